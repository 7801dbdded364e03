// Image files that import refuses: too large for the decode budget (alone, as a
// compression bomb, or beside the files before them), empty, truncated, an animation wider
// than the animated side limit. Each
// refused file is named, with the reason, in one hint after the import; the files that
// could be read are imported as usual. The longest GUI-thread stall is reported.
#include "TestMain.h"

#include "BoardLoading.h"

#include "AnimationFixtures.h"
#include "StallMeter.h"
#include "TestImages.h"
#include "app/Startup.h"
#include "canvas/ImageCanvas.h"
#include "canvas/ImportFileWatch.h"
#include "items/MovableImageItem.h"
#include "platform/NativeFileNames.h"
#include "render/SourceCache.h"
#include "transfer/FileImport.h"
#include "transfer/DecodeBudget.h"

#include <QDir>
#include <QFile>
#include <QGraphicsScene>
#include <QLabel>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoStack>

#include <memory>

#include <fcntl.h>
#include <unistd.h>

using namespace corvana::test;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
const QString kTooLarge = QStringLiteral("The image is too large - please reduce the size and try again");

QString writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// A GIF of two frames 16385 pixels wide: one more than an animation may have.
QByteArray animatedGif()
{
    return solidColourGifFrames(QSize(16385, 1), {Qt::red, Qt::blue});
}

// The bytes of each kind of refused file the tests write.
QByteArray refusedFileBytes(const QString &kind)
{
    if (kind == QLatin1String("huge"))
        return pngHeaderOnly(QSize(65535, 65535)); // 17 GB of pixels: beyond any budget
    if (kind == QLatin1String("empty"))
        return QByteArray();
    if (kind == QLatin1String("truncated")) {
        const QByteArray whole = losslessPattern(QSize(64, 48), 5).png;
        return whole.left(whole.size() / 2);
    }
    if (kind == QLatin1String("animated"))
        return animatedGif();
    qFatal("unknown kind %s", qPrintable(kind));
    return {};
}

QList<QUrl> urlsOf(const QStringList &paths)
{
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    return urls;
}


QStringList sourcePaths(ImageCanvas &canvas)
{
    QStringList paths;
    for (MovableImageItem *image : boardImages(canvas))
        paths.append(image->sourcePath);
    paths.sort();
    return paths;
}

QStringList undoTexts(const ImageCanvas &canvas)
{
    QStringList texts;
    for (int i = 0; i < canvas.undoStack->count(); ++i)
        texts.append(canvas.undoStack->command(i)->text());
    return texts;
}

// The text of the hint when it shows for the refusal's 5 s; empty otherwise.
QString shownHint(const ImageCanvas &canvas)
{
    if (!canvas.hintLabel || !canvas.hintLabel->isVisible() || !canvas.hintTimer.isActive()
        || canvas.hintTimer.interval() != 5000)
        return QString();
    return canvas.hintLabel->text();
}




} // namespace

class TestImportRefusals : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.filePath(name); }

private slots:
    void initTestCase()
    {
        // The image reader may allocate what the decode budget allows, as in the program.
        Startup::configureImageLimits();
    }

    void cleanup()
    {
        DecodeBudget::setDefaultLimit(0);
    }

    void refusedFilesAreNamedInOneMessage()
    {
        const QString fine = writeFile(path("many/fine.png"), losslessPattern(QSize(40, 30), 1).png);
        QStringList paths{fine};
        for (const char *kind : {"huge", "empty", "truncated", "animated"}) {
            const QString name = QStringLiteral("many/%1.%2").arg(kind, kind == QByteArray("animated") ? "gif" : "png");
            paths.append(writeFile(path(name), refusedFileBytes(kind)));
        }
        const QString later = writeFile(path("many/later.png"), losslessPattern(QSize(20, 30), 2).png);
        paths.append(later);

        ShownCanvas canvas;
        StallMeter stalls;
        canvas.importDroppedUrls(urlsOf(paths), QPointF());
        stalls.report("six files, four refused");
        QCOMPARE(sourcePaths(canvas), QStringList({fine, later}));
        QCOMPARE(undoTexts(canvas), QStringList({"Import 2 image(s)"}));
        // One message, in the order of the files, with the reason for each.
        QCOMPARE(shownHint(canvas), kTooLarge + "\nNot imported:"
                                                "\nhuge.png - too large"
                                                "\nempty.png - unreadable or damaged"
                                                "\ntruncated.png - unreadable or damaged"
                                                "\nanimated.gif - too large");
    }

    void aRefusedFileAloneIsNamed_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("message");
        QTest::newRow("over the budget") << "huge" << "big.png" << kTooLarge + "\nNot imported:\nbig.png - too large";
        QTest::newRow("empty") << "empty" << "nothing.png" << "Not imported:\nnothing.png - unreadable or damaged";
        QTest::newRow("truncated") << "truncated" << "half.png" << "Not imported:\nhalf.png - unreadable or damaged";
        QTest::newRow("animated, too wide") << "animated" << "moving.gif"
                                            << kTooLarge + "\nNot imported:\nmoving.gif - too large";
    }
    void aRefusedFileAloneIsNamed()
    {
        QFETCH(QString, kind);
        QFETCH(QString, file);
        const QString refused = writeFile(path("alone/" + file), refusedFileBytes(kind));
        ShownCanvas canvas;
        canvas.importDroppedUrls(urlsOf({refused}), QPointF());
        QVERIFY(boardImages(canvas).empty());
        QCOMPARE(canvas.undoStack->count(), 0);
        QTEST(shownHint(canvas), "message");
    }

    void aFolderNamesItsRefusedFiles()
    {
        const QString folder = path("folder");
        writeFile(folder + "/ok.png", losslessPattern(QSize(30, 30), 3).png);
        writeFile(folder + "/deeper/empty.png", QByteArray());
        ShownCanvas canvas;
        canvas.importDroppedUrls(urlsOf({folder}), QPointF());
        QCOMPARE(boardImages(canvas).size(), size_t(1));
        QCOMPARE(shownHint(canvas), QStringLiteral("Not imported:\nempty.png - unreadable or damaged"));
    }

    void manyRefusalsAreCounted()
    {
        QStringList paths;
        for (int i = 0; i < 11; ++i)
            paths.append(writeFile(path(QStringLiteral("counted/e%1.png").arg(i, 2, 10, QLatin1Char('0'))), {}));
        ShownCanvas canvas;
        canvas.importDroppedUrls(urlsOf(paths), QPointF());
        QStringList expected{"Not imported:"};
        for (int i = 0; i < 8; ++i)
            expected.append(QStringLiteral("e%1.png - unreadable or damaged").arg(i, 2, 10, QLatin1Char('0')));
        expected.append("and 3 more file(s)");
        QCOMPARE(shownHint(canvas), expected.join('\n'));
    }

    void theBudgetBoundsTheWholeImport_data()
    {
        QTest::addColumn<bool>("cold");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<qint64>("limit");
        // Two of the three pictures fit the limit together, three do not: 600 x 600 holds
        // 1.4 MiB of pixels; 2048 x 1536 imported cold keeps its 512 x 384 level and
        // smaller, 1 MiB. The bomb decodes to 256 MB.
        QTest::newRow("full") << false << QSize(600, 600) << 4 * kMiB;
        QTest::newRow("cold") << true << QSize(2048, 1536) << 5 * kMiB / 2;
    }
    void theBudgetBoundsTheWholeImport()
    {
        QFETCH(bool, cold);
        QFETCH(QSize, size);
        QFETCH(qint64, limit);
        const QString folder = path(cold ? "budget-cold" : "budget-full");
        QStringList paths;
        for (int i = 0; i < 3; ++i)
            paths.append(writeFile(folder + QStringLiteral("/p%1.png").arg(i), losslessPattern(size, 20 + i).png));
        const QByteArray bombBytes = pngBomb(QSize(8000, 8000));
        QVERIFY(bombBytes.size() < 300 * 1024);
        paths.append(writeFile(folder + "/bomb.png", bombBytes));

        DecodeBudget::setDefaultLimit(limit);
        SourceCacheSwitch cacheSwitch(cold);
        ShownCanvas canvas;
        QCOMPARE(canvas.sourceCache->bornColdFloor(), cold ? 512 : 0);
        StallMeter stalls;
        canvas.importDroppedUrls(urlsOf(paths), QPointF());
        stalls.report(QTest::currentDataTag());

        // The first two in list order are imported; the third and the bomb are refused.
        QCOMPARE(sourcePaths(canvas), paths.mid(0, 2));
        for (MovableImageItem *image : boardImages(canvas)) {
            QCOMPARE(image->fullSize, size);
            QCOMPARE(image->cold, cold);
        }
        QVERIFY(heldPixelBytes(canvas) <= limit);
        QCOMPARE(shownHint(canvas), kTooLarge + "\nNot imported:\np2.png - too large\nbomb.png - too large");
    }

    // Every frame of an animation counts against the import's one budget: two animations
    // that fit alone but not together are not both taken; the frames come decoded from
    // the import's worker, so the GUI thread only makes the item.
    void animationFramesShareTheImportsBudget()
    {
        // 200 x 200 frames hold 160,000 bytes each: three of them and four of them fit
        // 1 MiB alone, not together.
        const QList<QColor> colours{Qt::red, Qt::green, Qt::blue, Qt::yellow};
        const QString three = writeFile(path("frames/three.gif"), solidColourGifFrames(QSize(200, 200), colours.mid(0, 3)));
        const QString four = writeFile(path("frames/four.gif"), solidColourGifFrames(QSize(200, 200), colours));
        DecodeBudget::setDefaultLimit(kMiB);
        const ImageProbe probe = probeImageFile(four);
        QCOMPARE(probe.frameCount, 4);
        DecodeBudget ledger;
        const ImportedImageFile read = readImageFileForImport(four, probe, 0, importedImageBytes(four, probe, 0), &ledger);
        QCOMPARE(read.refusal, ImportRefusal::None);
        QCOMPARE(read.animation.frames.size(), 4);
        QCOMPARE(read.animation.frames.at(3).pixelColor(199, 199), QColor(Qt::yellow));

        ShownCanvas canvas;
        canvas.importDroppedUrls(urlsOf({three, four}), QPointF());
        QCOMPARE(sourcePaths(canvas), QStringList{three});
        QCOMPARE(shownHint(canvas), kTooLarge + "\nNot imported:\nfour.gif - too large");
    }

    // A JPEG cut short is imported as far as it goes (the rest grey), and the hint names
    // it as damaged; the whole file beside it is not named.
    void aJpegCutShortIsImportedAndNamed()
    {
        const QByteArray whole = encodeImage(patternImage(QSize(256, 192), 4), "jpg");
        // Cut half way through the scan: the headers are whole, the pixels are not.
        const qsizetype scan = whole.indexOf("\xFF\xDA");
        QVERIFY(scan > 0);
        const QString cut = writeFile(path("cut/half.jpg"), whole.left(scan + (whole.size() - scan) / 2));
        const QString fine = writeFile(path("cut/whole.jpg"), whole);
        ShownCanvas canvas;
        canvas.importDroppedUrls(urlsOf({cut, fine}), QPointF());
        QCOMPARE(sourcePaths(canvas), QStringList({cut, fine}));
        QCOMPARE(shownHint(canvas), QStringLiteral("Damaged, shown in part:\nhalf.jpg"));
    }

    // Files refused before anything of them is decoded: an animated PNG whose frames do
    // not fit the budget together (Qt's reader would show its first frame, which fits),
    // and a JPEG whose scan is far too short for the size its header claims (the decoder
    // would make a grey image of that size). Alone (the dialog's one-file import) and
    // beside a good file, each is named with its reason; the good file is imported.
    void refusedBeforeDecoding_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        const QString apng = kTooLarge + "\nNot imported:\nframes.png - too large";
        // 2000 x 2000: 16 MB a frame, 3.2 GB for the 200.
        QTest::newRow("animated png") << apngBomb(QSize(2000, 2000), 200) << "frames.png" << apng;
        QTest::newRow("damaged jpeg") << jpegWithRandomScan(QSize(16000, 16000), 1800) << "damaged.jpg"
                                      << QStringLiteral("Not imported:\ndamaged.jpg - unreadable or damaged");
    }

    void refusedBeforeDecoding()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, name);
        QFETCH(QString, message);
        DecodeBudget::setDefaultLimit(256 * kMiB);
        const QString folder = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        const QString refusedFile = writeFile(path(folder + '/' + name), bytes);
        const QString fine = writeFile(path(folder + "/fine.png"), losslessPattern(QSize(40, 30), 2).png);
        {
            ShownCanvas canvas;
            canvas.importDroppedUrls(urlsOf({refusedFile}), QPointF());
            QVERIFY(!canvas.boardBusy());
            QCOMPARE(sourcePaths(canvas), QStringList());
            QCOMPARE(shownHint(canvas), message);
            QCOMPARE(canvas.undoStack->count(), 0);
        }
        ShownCanvas canvas;
        canvas.importDroppedUrls(urlsOf({refusedFile, fine}), QPointF());
        QCOMPARE(sourcePaths(canvas), QStringList{fine});
        QCOMPARE(shownHint(canvas), message);
    }

    // JPEGs of one colour or a smooth gradient compress to a few bits a block: their scans
    // are short, but hold the image. Dropped as files (alone and beside another) and
    // pasted as bytes, they arrive whole, with nothing said.
    void highlyCompressibleJpegsAreImportedWhole_data()
    {
        QTest::addColumn<QImage>("image");
        QImage flat(2000, 1500, QImage::Format_RGB32);
        flat.fill(QColor(90, 140, 200));
        QImage gradient(2000, 1500, QImage::Format_RGB32);
        for (int y = 0; y < gradient.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(gradient.scanLine(y));
            for (int x = 0; x < gradient.width(); ++x)
                row[x] = qRgb(x * 255 / 1999, y * 255 / 1499, 128);
        }
        QTest::newRow("flat colour") << flat;
        QTest::newRow("gradient") << gradient;
    }
    void highlyCompressibleJpegsAreImportedWhole()
    {
        QFETCH(QImage, image);
        const QByteArray jpeg = encodeImage(image, "jpg", 90);
        // Fewer scan bytes than 8 x 8 blocks: only a count of bits tells them from damage.
        QVERIFY(jpeg.size() < (2000 / 8) * (1500 / 8) * 3);
        const QString folder = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        const QString file = writeFile(path("compressible-" + folder + "/smooth.jpg"), jpeg);
        const QString fine = writeFile(path("compressible-" + folder + "/fine.png"), losslessPattern(QSize(40, 30), 2).png);
        for (const QStringList &paths : {QStringList{file}, QStringList{file, fine}}) {
            ShownCanvas canvas;
            canvas.importDroppedUrls(urlsOf(paths), QPointF());
            QStringList sorted = paths;
            sorted.sort();
            QCOMPARE(sourcePaths(canvas), sorted);
            MovableImageItem *smooth = nullptr;
            for (MovableImageItem *item : boardImages(canvas)) {
                if (item->sourcePath == file)
                    smooth = item;
            }
            QVERIFY(smooth);
            QCOMPARE(smooth->fullSize, QSize(2000, 1500));
            QCOMPARE(shownHint(canvas), QString());
        }
        DecodeBudget budget;
        const ImportedImageFile pasted = readImageBytesForImport(jpeg, QStringLiteral("jpg"), 0, budget);
        QCOMPARE(int(pasted.refusal), int(ImportRefusal::None));
        QCOMPARE(pasted.decoded.image.size(), QSize(2000, 1500));
        const QColor middle = pasted.decoded.image.pixelColor(1000, 750);
        const QColor wanted = image.pixelColor(1000, 750);
        QVERIFY2(qAbs(middle.red() - wanted.red()) <= 6 && qAbs(middle.green() - wanted.green()) <= 6
                     && qAbs(middle.blue() - wanted.blue()) <= 6,
                 qPrintable(middle.name()));
    }

    // Files whose names are no valid UTF-8 (bytes Qt cannot keep in a path) are read by
    // their own bytes, in every format whose reader takes bytes (an SVG too); a name
    // whose bytes were already lost is refused as a name that cannot be read, never as a
    // file that is gone.
    void namesThatAreNoUtf8AreReadByTheirBytes_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size"); // invalid: refused
        QTest::newRow("png") << QByteArray("bad\xff\xfe.png") << losslessPattern(QSize(30, 20), 1).png << QSize(30, 20);
        QTest::newRow("jpeg turned by its exif")
            << QByteArray("caf\xe9.jpg") << withExifOrientation(encodeImage(patternImage(QSize(40, 20), 2), "jpg"), 6)
            << QSize(20, 40);
        QTest::newRow("run-length tga") << QByteArray("\xe4.tga") << rleTgaFile(QSize(12, 10)) << QSize(12, 10);
        QTest::newRow("psd") << QByteArray("\xff.psd") << psdFile(QSize(16, 8)) << QSize(16, 8);
        QTest::newRow("hdr") << QByteArray("\xfe.hdr") << hdrFile(QSize(8, 6)) << QSize(8, 6);
        QTest::newRow("animated gif") << QByteArray("\xfc.gif") << solidColourGifFrames(QSize(9, 7), {Qt::red, Qt::blue})
                                      << QSize(9, 7);
        QTest::newRow("svg") << QByteArray("\xe9.svg")
                             << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>")
                             << QSize(10, 10);
    }
    void namesThatAreNoUtf8AreReadByTheirBytes()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        const QString folder = path("bytes-" + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
        QVERIFY(QDir().mkpath(folder));
        const QString file = pathFromNativeBytes(nativePathBytes(folder) + '/' + name);
        {
            const int fd = ::open(nativePathBytes(file).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
            ::close(fd);
        }
        // As Qt would name it, its bytes lost: no such file.
        const QString lost = folder + QStringLiteral("/lost\uFFFD.png");
        const QString fine = writeFile(folder + "/fine.png", losslessPattern(QSize(40, 30), 2).png);
        const QString shownName = QFileInfo(shownPath(file)).fileName();
        const QString refusedLines = size.isValid() ? "Not imported:\nlost\uFFFD.png - its name cannot be read"
                                                    : "Not imported:\n" + shownName
                                                          + " - its name cannot be read\nlost\uFFFD.png - its name cannot be read";
        for (const bool alone : {true, false}) {
            ShownCanvas canvas;
            QList<QUrl> urls{urlOfLocalPath(file)};
            if (!alone)
                urls << urlOfLocalPath(lost) << QUrl::fromLocalFile(fine);
            canvas.importDroppedUrls(urls, QPointF());
            MovableImageItem *read = nullptr;
            for (MovableImageItem *item : boardImages(canvas)) {
                if (item->sourcePath == file)
                    read = item;
            }
            QCOMPARE(read != nullptr, size.isValid());
            if (read) {
                QCOMPARE(read->sceneBoundingRect().size().toSize(), size);
                QCOMPARE(nativePathBytes(read->sourcePath), nativePathBytes(folder) + '/' + name);
            }
            QCOMPARE(int(boardImages(canvas).size()), (read ? 1 : 0) + (alone ? 0 : 1));
            if (alone)
                QCOMPARE(shownHint(canvas), size.isValid() ? QString() : "Not imported:\n" + shownName + " - its name cannot be read");
            else
                QCOMPARE(shownHint(canvas), refusedLines);
        }
    }

    // A multi-page TIFF brings its first page, and the hint names how many pages stayed
    // behind. The pages are counted only so far: a file of more is not walked to its end.
    void aMultiPageTiffBringsItsFirstPage_data()
    {
        QTest::addColumn<int>("pages");
        QTest::addColumn<QString>("leftOut");
        QTest::newRow("three pages") << 3 << QStringLiteral("2 more page(s) left out");
        QTest::newRow("past the count") << kMaxCountedTiffPages + 500
                                        << QStringLiteral("%1 or more page(s) left out").arg(kMaxCountedTiffPages - 1);
    }

    void aMultiPageTiffBringsItsFirstPage()
    {
        QFETCH(int, pages);
        QFETCH(QString, leftOut);
        const QString folder = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        const QString file = writeFile(path(folder + "/pages.tif"), multiPageTiff(QSize(64, 48), pages));
        const QString fine = writeFile(path(folder + "/fine.png"), losslessPattern(QSize(40, 30), 2).png);
        {
            ShownCanvas canvas;
            canvas.importDroppedUrls(urlsOf({file}), QPointF());
            QCOMPARE(sourcePaths(canvas), QStringList{file});
            QCOMPARE(boardImages(canvas)[0]->fullSize, QSize(64, 48));
            QCOMPARE(boardImages(canvas)[0]->sourceImage().pixel(63, 47), qRgb(0x80, 0x80, 0x80));
            QCOMPARE(shownHint(canvas), "First page only:\npages.tif - " + leftOut);
        }
        ShownCanvas canvas;
        canvas.importDroppedUrls(urlsOf({fine, file}), QPointF());
        QCOMPARE(sourcePaths(canvas), QStringList({fine, file}));
        QCOMPARE(shownHint(canvas), "First page only:\npages.tif - " + leftOut);
    }

    void aLargeDecodeRunsOffTheGuiThread()
    {
        // A bomb that fits the process budget: 5000 x 5000 grey from a few kilobytes.
        const QSize size(5000, 5000);
        const QString bomb = writeFile(path("large/grey.png"), pngBomb(size, 0x40));
        SourceCacheSwitch cacheSwitch(false);
        ShownCanvas canvas;
        StallMeter stalls;
        // The window's event loop runs while the file decodes on a worker: the read is held
        // until the window has taken an event posted before the import, so it is still
        // under way when the event runs however the threads are scheduled.
        bool loopRanDuringImport = false;
        auto taken = std::make_shared<QSemaphore>();
        importFileReadWatcherForTests() = [taken](const QString &) { taken->tryAcquire(1, 20000); };
        const auto unwatch = qScopeGuard([] { importFileReadWatcherForTests() = nullptr; });
        QTimer::singleShot(0, &canvas, [&, taken] {
            loopRanDuringImport = canvas.boardBusy();
            taken->release();
        });
        canvas.importDroppedUrls(urlsOf({bomb}), QPointF());
        stalls.report("one 5000 x 5000 image");
        QVERIFY(loopRanDuringImport);
        QVERIFY(!canvas.boardBusy());
        const auto images = boardImages(canvas);
        QCOMPARE(images.size(), size_t(1));
        QCOMPARE(images[0]->fullSize, size);
        QCOMPARE(images[0]->pixels.pixel(4999, 4999), qRgb(0x40, 0x40, 0x40));
        // The chain came with the pixels; level 0 is the pixels themselves.
        QVERIFY(images[0]->hasCompleteMipChain());
        QCOMPARE(images[0]->mipLevels.front().constBits(), images[0]->pixels.constBits());
        QCOMPARE(shownHint(canvas), QString());
    }
};

CORVANA_TEST_MAIN(TestImportRefusals)
#include "tst_importrefusals.moc"
