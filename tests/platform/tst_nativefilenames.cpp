/*
 * Checks that file names made of arbitrary bytes survive the trip through QString paths and file
 * URLs, and that real files with such names can be found and read. Bytes go in through
 * pathFromNativeBytes and come back through nativePathBytes; the URL tests put urlOfLocalPath and
 * localPathOfUrl between the two. The last test builds a folder with POSIX calls, then compares
 * the folder walk, the path kinds and the reader against it.
 */
#include "TestMain.h"

#include "platform/NativeFileNames.h"
#include "platform/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Takes the name as raw bytes and hands it straight to the system, so no QString conversion can
// alter it. A short write counts as failure.
bool writeNative(const QByteArray &path, const QByteArray &bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    // close stands first in the condition so that the descriptor is released even when the write
    // failed.
    return ::close(fd) == 0 && written;
}

} // namespace

class TestNativeFileNames : public QObject
{
    Q_OBJECT
private slots:
    // Every string of bytes comes back from its path as it was; valid UTF-8 reads as Qt
    // reads it, and only bytes outside it are escaped.
    void bytesRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("escaped");
        QTest::newRow("ascii") << QByteArray("/a/b c.png") << false;
        // After the one-byte slash come sequences of two, three and four bytes: U+00E9, U+4E2D and
        // U+1F600.
        QTest::newRow("utf-8 of every length") << QByteArray("/\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80") << false;
        // E9 announces a three-byte sequence, but the dot after it is no continuation byte.
        QTest::newRow("latin-1") << QByteArray("/caf\xe9.png") << true;
        QTest::newRow("ff fe") << QByteArray("bad\xff\xfe.png") << true;
        // Decoded loosely, C0 AF gives 2F, a slash. UTF-8 forbids this longer form, and accepting
        // it would lose the original two bytes.
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << true;
        // These bytes work out to U+DC80, a lone low surrogate, which UTF-8 does not allow.
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xb2\x80") << true;
        // F4 90 80 80 works out to 0x110000, one past the last code point.
        QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << true;
        QTest::newRow("cut sequence at the end") << QByteArray("a\xe4\xb8") << true;
        QTest::newRow("lead bytes alone") << QByteArray("\xc3 \xe4 \xf0") << true;
    }
    void bytesRoundTrip()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, escaped);
        const QString path = pathFromNativeBytes(bytes);
        QCOMPARE(nativePathBytes(path), bytes);
        QCOMPARE(hasEscapedBytes(path), escaped);
        // Escaped rows are left out because fromUtf8 puts replacement characters where bytes are
        // invalid.
        if (!escaped)
            QCOMPARE(path, QString::fromUtf8(bytes));
        // The form for display holds no escapes, yet keeps the length of the path in UTF-16 units.
        QVERIFY(!hasEscapedBytes(shownPath(path)));
        QCOMPARE(shownPath(path).size(), path.size());
    }

    void randomBytesRoundTrip()
    {
        // The fixed seed gives the same 2000 names on every run, so a failure can be repeated.
        QRandomGenerator random(65);
        for (int round = 0; round < 2000; ++round) {
            // The upper bound is exclusive: names have 1 to 39 bytes. The loop below fills each
            // one, so none stays uninitialized.
            QByteArray bytes(int(random.bounded(1, 40)), Qt::Uninitialized);
            // About one byte in four is printable ASCII, 0x20 to 0x7e, which includes characters
            // special in URLs such as % and #. Zero cannot occur, as no file name can hold it.
            for (char &b : bytes) {
                // Mostly the bytes of multi-byte sequences, so that valid and broken ones mix.
                b = char(random.bounded(4) == 0 ? random.bounded(0x20, 0x7f) : random.bounded(0x80, 0x100));
            }
            const QString path = pathFromNativeBytes(bytes);
            QCOMPARE(nativePathBytes(path), bytes);
            QCOMPARE(urlOfLocalPath(QLatin1Char('/') + path).isLocalFile(), true);
            QCOMPARE(localPathOfUrl(urlOfLocalPath(QLatin1Char('/') + path)), QLatin1Char('/') + path);
        }
    }

    // A file URL names the bytes of its percent-encoding, as a file manager writes it.
    void fileUrlsKeepTheirBytes_data()
    {
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("plain") << QByteArray("file:///tmp/a%20b.png") << QByteArray("/tmp/a b.png");
        QTest::newRow("utf-8") << QByteArray("file:///tmp/caf%C3%A9.png") << QByteArray("/tmp/caf\xc3\xa9.png");
        QTest::newRow("latin-1") << QByteArray("file:///tmp/caf%E9.png") << QByteArray("/tmp/caf\xe9.png");
        QTest::newRow("ff fe") << QByteArray("file:///d/bad%FF%FE.png") << QByteArray("/d/bad\xff\xfe.png");
    }
    void fileUrlsKeepTheirBytes()
    {
        QFETCH(QByteArray, url);
        QFETCH(QByteArray, bytes);
        QCOMPARE(nativePathBytes(localPathOfUrl(QUrl::fromEncoded(url))), bytes);
        // Compares bytes rather than URL text, since two URLs may percent-encode different
        // characters and still name the same file.
        QCOMPARE(nativePathBytes(localPathOfUrl(urlOfLocalPath(pathFromNativeBytes(bytes)))), bytes);
    }

    // The program's own readers and the folder walk find the files Qt's listings leave
    // out; hidden entries and links to folders are passed over, every folder once.
    void filesAreFoundAndReadByTheirBytes()
    {
        QTemporaryDir dir;
        const QByteArray root = QFile::encodeName(dir.path());
        QVERIFY(writeNative(root + "/bad\xff\xfe.png", "one"));
        QVERIFY(writeNative(root + "/plain.png", "two"));
        QVERIFY(writeNative(root + "/.hidden\xff.png", "hidden"));
        // A folder name outside UTF-8 makes the walk descend by bytes too, or inner.png would be
        // missed.
        QVERIFY(::mkdir((root + "/sub\xe9").constData(), 0755) == 0);
        QVERIFY(writeNative(root + "/sub\xe9/inner.png", "three"));
        QVERIFY(::mkdir((root + "/.secret").constData(), 0755) == 0);
        QVERIFY(writeNative(root + "/.secret/no.png", "no"));
        // Following this link would list inner.png a second time. The link to a file below it is
        // expected in the result.
        QVERIFY(::symlink((root + "/sub\xe9").constData(), (root + "/link").constData()) == 0);
        QVERIFY(::symlink((root + "/plain.png").constData(), (root + "/alias.png").constData()) == 0);
        QVERIFY(::symlink((root + "/gone.png").constData(), (root + "/broken.png").constData()) == 0);
        // Opening a FIFO for reading normally blocks until a writer comes, so a pipe named like an
        // image must not be taken for a file.
        QVERIFY(::mkfifo((root + "/pipe.png").constData(), 0644) == 0);

        QList<QByteArray> found;
        for (const QString &path : filesBelowFolder(dir.path()))
            found.append(nativePathBytes(path));
        // Folder entries come in no fixed order.
        std::sort(found.begin(), found.end());
        QCOMPARE(found, (QList<QByteArray>{root + "/alias.png", root + "/bad\xff\xfe.png", root + "/plain.png",
                                           root + "/sub\xe9/inner.png"}));

        const QString bad = pathFromNativeBytes(root + "/bad\xff\xfe.png");
        // Only direct, visible files count here: the hidden name and the folder with an E9 byte
        // are left out, though both need escapes.
        QCOMPARE(escapedFilesInFolder(dir.path()), QStringList{bad});
        QCOMPARE(int(pathKind(bad)), int(PathKind::File));
        QCOMPARE(int(pathKind(pathFromNativeBytes(root + "/sub\xe9"))), int(PathKind::Folder));
        QCOMPARE(int(pathKind(pathFromNativeBytes(root + "/pipe.png"))), int(PathKind::Other));
        // decodeName does not keep the invalid bytes, so its path names a file that does not
        // exist.
        QCOMPARE(int(pathKind(QFile::decodeName(root + "/bad\xff\xfe.png"))), int(PathKind::Missing));
        QByteArray bytes;
        QCOMPARE(int(readRegularFile(bad, 100, &bytes)), int(RegularFileRead::Ok));
        QCOMPARE(bytes, QByteArray("one"));
        QCOMPARE(int(regularFileStatus(bad)), int(RegularFileRead::Ok));
    }
};

CORVANA_TEST_MAIN(TestNativeFileNames)
#include "tst_nativefilenames.moc"
