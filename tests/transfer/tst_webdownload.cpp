// Web image downloads through the real curl against a local HTTP server started by the
// test: the image lands centred on the drop point sourced by its address; failures give
// the hint with the host and the reason; the pill counts running downloads after half a
// second and cancels them; a missing curl, a redirect to a local file, a body above the
// most a download takes (named with the address and that size) and an image whose header
// states an over-budget size are refused without adding anything. A still image decodes on a
// worker while the window answers. Also the address finders and the blocking fetch.

#include "TestMain.h"

#include "BoardLoading.h"
#include "DecodeThreadLog.h"
#include "LocalHttpServer.h"
#include "AnimationFixtures.h"
#include "TestImages.h"

#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "transfer/DecodeBudget.h"
#include "transfer/FileImport.h"
#include "transfer/WebImageIntake.h"
#include "widgets/DownloadPill.h"

#include <QFile>
#include <QGraphicsScene>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUndoStack>
#include <QtEndian>

using corvana::test::DecodeThreadLog;
using corvana::test::LocalHttpServer;
using corvana::test::ShownCanvas;

namespace {

// Where the test drops its addresses, in scene units.
const QPointF kDropPoint(120, -40);
// Download hints can wait this long for curl (ms): well above a local transfer.
constexpr int kCurlWaitMs = 10000;

std::vector<MovableImageItem *> boardItems(ImageCanvas &canvas)
{
    return corvana::test::boardImages(canvas);
}

QString hintText(const ImageCanvas &canvas)
{
    return canvas.hintLabel && canvas.hintLabel->isVisible() ? canvas.hintLabel->text() : QString();
}

LocalHttpServer::Reply imageReply(const QByteArray &bytes, const QByteArray &type = "image/png")
{
    LocalHttpServer::Reply reply;
    reply.body = bytes;
    reply.contentType = type;
    return reply;
}

// An animated WebP of two frames (gif2webp's, of a GIF of two solid frames) whose frames'
// coded data is overwritten past their headers: its container and frame headers read, so
// it counts as an animation, but no frame decodes. Empty when gif2webp failed.
QByteArray damagedWebpAnimation()
{
    QTemporaryDir dir;
    QFile gif(dir.filePath(QStringLiteral("two.gif")));
    if (!gif.open(QIODevice::WriteOnly))
        return {};
    gif.write(corvana::test::solidColourGifFrames(QSize(16, 16), {Qt::red, Qt::blue}));
    gif.close();
    QFile webp(corvana::test::gif2webpAnimation(gif.fileName()));
    if (!webp.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = webp.readAll();
    for (const QByteArray tag : {QByteArray("VP8L"), QByteArray("VP8 ")}) {
        // The lossless header is 5 bytes, the lossy frame header 10.
        const qsizetype header = tag == "VP8L" ? 5 : 10;
        for (qsizetype at = bytes.indexOf(tag); at >= 0; at = bytes.indexOf(tag, at + 8)) {
            const qsizetype size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
            for (qsizetype i = at + 8 + header; i < at + 8 + size && i < bytes.size(); ++i)
                bytes[i] = char(0xFF);
        }
    }
    return bytes;
}

// Sets the decode budget of the test for as long as it lives.
struct BudgetOverride
{
    explicit BudgetOverride(qint64 bytes) { DecodeBudget::setDefaultLimit(bytes); }
    ~BudgetOverride() { DecodeBudget::setDefaultLimit(0); }
};

} // namespace

class TestWebDownload : public QObject
{
    Q_OBJECT
private slots:
    void theImageLandsOnTheDropPointSourcedByItsAddress_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("redirected");
        QTest::newRow("png") << "png" << false;
        QTest::newRow("png behind an http redirect") << "png" << true;
        QTest::newRow("bmp") << "bmp" << false;
    }
    void theImageLandsOnTheDropPointSourcedByItsAddress()
    {
        QFETCH(QString, format);
        QFETCH(bool, redirected);
        LocalHttpServer server;
        const QImage pixels = corvana::test::patternImage(QSize(64, 40), 3);
        server.setReply(QStringLiteral("/pics/a.") + format,
                        imageReply(corvana::test::encodeImage(pixels, qPrintable(format))));
        QString address = server.url(QStringLiteral("/pics/a.") + format);
        if (redirected) {
            LocalHttpServer::Reply moved;
            moved.status = 302;
            moved.location = address.toLatin1();
            server.setReply(QStringLiteral("/moved"), moved);
            address = server.url(QStringLiteral("/moved"));
        }

        ShownCanvas canvas;
        canvas.startWebImageDownload(address, kDropPoint);
        QTRY_COMPARE_WITH_TIMEOUT(boardItems(canvas).size(), size_t(1), kCurlWaitMs);

        MovableImageItem *item = boardItems(canvas).front();
        QCOMPARE(item->sourcePath, address);
        QCOMPARE(item->sourceImage().size(), QSize(64, 40));
        QCOMPARE(item->sourceImage(), pixels.convertToFormat(QImage::Format_RGBA8888));
        // Centred on the drop point.
        QCOMPARE(item->pos(), kDropPoint - QPointF(32, 20));
        QVERIFY(item->isSelected());
        QCOMPARE(canvas.undoStack->count(), 1);
        QCOMPARE(canvas.undoStack->text(0), QStringLiteral("Import 1 image(s)"));
        QVERIFY(canvas.webFetchers.isEmpty());
        QCOMPARE(server.requestCount(QStringLiteral("/pics/a.") + format), 1);
    }

    void failuresGiveTheHintAndAddNothing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<QString>("hint");
        QTest::newRow("404") << "/missing.png" << 404 << QByteArray("gone") << QByteArray()
                             << "Couldn't download image from 127.0.0.1 (network error)";
        QTest::newRow("500") << "/broken.png" << 500 << QByteArray("oops") << QByteArray()
                             << "Couldn't download image from 127.0.0.1 (network error)";
        QTest::newRow("empty body") << "/empty.png" << 200 << QByteArray() << QByteArray()
                                    << "Couldn't download image from 127.0.0.1 (empty response)";
        QTest::newRow("not an image") << "/page.png" << 200 << QByteArray("<html>hello</html>") << QByteArray()
                                      << "Unsupported image format";
        // The redirect names a real image on this machine: it must not be read.
        QTest::newRow("redirect to a local file")
            << "/to-file.png" << 302 << QByteArray() << QByteArray("LOCAL_FILE")
            << "Couldn't download image from 127.0.0.1 (network error)";
    }
    void failuresGiveTheHintAndAddNothing()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, location);
        QFETCH(QString, hint);
        QTemporaryDir dir;
        const QString localImage = dir.filePath(QStringLiteral("secret.png"));
        QVERIFY(corvana::test::patternImage(QSize(20, 20), 9).save(localImage));

        LocalHttpServer server;
        LocalHttpServer::Reply reply;
        reply.status = status;
        reply.body = body;
        if (location == "LOCAL_FILE")
            reply.location = QUrl::fromLocalFile(localImage).toEncoded();
        server.setReply(path, reply);

        ShownCanvas canvas;
        canvas.startWebImageDownload(server.url(path), kDropPoint);
        QTRY_COMPARE_WITH_TIMEOUT(hintText(canvas), hint, kCurlWaitMs);
        QVERIFY(boardItems(canvas).empty());
        QCOMPARE(canvas.undoStack->count(), 0);
        QVERIFY(canvas.webFetchers.isEmpty());
        QVERIFY(!canvas.downloadPill->isVisible());
    }

    // A downloaded animation that cannot be taken says why: one whose frames do not decode
    // is an unsupported image; one wider than an animation may be, or whose frames do not
    // fit the decode budget, gets its size hint, not the damage one.
    void animationFailuresGiveTheirOwnHint_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("hint");
        QTest::newRow("damaged frames") << damagedWebpAnimation() << QStringLiteral("Unsupported image format");
        QTest::newRow("wider than an animation may be")
            << corvana::test::solidColourGifFrames(QSize(16385, 1), {Qt::red, Qt::blue})
            << QStringLiteral("Animated images this large aren't supported - the longest side is limited to 16384 pixels");
        // 1000 x 1000 frames, 4 MB each: three do not fit 1 MiB.
        QTest::newRow("frames over the budget") << corvana::test::tinyFramesOnLargeScreen(QSize(1000, 1000), 3)
                                                << tooLargeImageHint();
    }
    void animationFailuresGiveTheirOwnHint()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, hint);
        QVERIFY(isAnimatedImageData(body));
        BudgetOverride budget(1 << 20);
        LocalHttpServer server;
        server.setReply(QStringLiteral("/moving.gif"), imageReply(body, "image/gif"));
        ShownCanvas canvas;
        canvas.startWebImageDownload(server.url(QStringLiteral("/moving.gif")), kDropPoint);
        QTRY_VERIFY_WITH_TIMEOUT(canvas.webFetchers.isEmpty() && !hintText(canvas).isEmpty(), kCurlWaitMs);
        QTRY_VERIFY(!canvas.boardBusy());
        QCOMPARE(hintText(canvas), hint);
        QVERIFY(boardItems(canvas).empty());
        QCOMPARE(canvas.undoStack->count(), 0);
        QCOMPARE(server.requestCount(QStringLiteral("/moving.gif")), 1);
    }

    void withoutCurlTheDownloadToolIsUnavailable()
    {
        LocalHttpServer server;
        server.setReply(QStringLiteral("/a.png"),
                        imageReply(corvana::test::encodeImage(corvana::test::patternImage(QSize(8, 8)), "png")));
        QTemporaryDir emptyBin;
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", emptyBin.path().toLocal8Bit());
        ShownCanvas canvas;
        canvas.startWebImageDownload(server.url(QStringLiteral("/a.png")), kDropPoint);
        QTRY_COMPARE_WITH_TIMEOUT(hintText(canvas),
                                  QStringLiteral("Couldn't download image from 127.0.0.1 (download tool unavailable)"),
                                  kCurlWaitMs);
        qputenv("PATH", path);
        QVERIFY(boardItems(canvas).empty());
        QCOMPARE(server.requestCount(QStringLiteral("/a.png")), 0);
    }

    void overBudgetImagesAreRefusedBeforeDecoding_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("sendLength");
        QTest::addColumn<QList<int>>("holds");
        QTest::addColumn<bool>("bodyRefused"); // by the download, else by the decode
        // The budget is 1 MiB here, so a download takes at most 512 KiB.
        // curl is told the limit and refuses a body whose length the server states.
        QTest::newRow("stated length above the limit")
            << corvana::test::encodeImage(corvana::test::noiseImage(QSize(700, 700), 1), "bmp") << true << QList<int>()
            << true;
        // Without a stated length the reading stops at the limit: the server never ends
        // this body, so only that stop ends the download.
        QTest::newRow("endless body without a length")
            << corvana::test::encodeImage(corvana::test::noiseImage(QSize(700, 700), 2), "bmp") << false
            << QList<int>{1200000} << true;
        // A few kilobytes whose header states 2000 x 2000 pixels (16 MB decoded).
        QTest::newRow("header states an over-budget size")
            << corvana::test::pngBomb(QSize(2000, 2000)) << true << QList<int>() << false;
        // A bomb: about 140 KB of one grey whose pixels come to 576 MB.
        QTest::newRow("12000 x 12000 of one grey")
            << corvana::test::pngBomb(QSize(12000, 12000)) << true << QList<int>() << false;
    }
    void overBudgetImagesAreRefusedBeforeDecoding()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, sendLength);
        QFETCH(QList<int>, holds);
        QFETCH(bool, bodyRefused);
        BudgetOverride budget(1 << 20);
        LocalHttpServer server;
        LocalHttpServer::Reply reply = imageReply(body);
        reply.sendLength = sendLength;
        reply.holds = holds;
        server.setReply(QStringLiteral("/big"), reply);

        ShownCanvas canvas;
        DecodeThreadLog decodeLog;
        canvas.startWebImageDownload(server.url(QStringLiteral("/big")), kDropPoint);
        const QString address = server.url(QStringLiteral("/big"));
        QTRY_COMPARE_WITH_TIMEOUT(hintText(canvas),
                                  bodyRefused ? QStringLiteral("Couldn't download %1: the image is larger than 512.0 kB")
                                                    .arg(address)
                                              : tooLargeImageHint(),
                                  kCurlWaitMs);
        QVERIFY(boardItems(canvas).empty());
        QCOMPARE(canvas.undoStack->count(), 0);
        QVERIFY(canvas.webFetchers.isEmpty());
        QVERIFY(!canvas.boardBusy());
        // A body that arrived was refused by the decoder's worker, from its header.
        if (!bodyRefused) {
            QVERIFY(decodeLog.thread());
            QVERIFY(decodeLog.thread() != QThread::currentThread());
        }
        server.release(QStringLiteral("/big"));
    }

    // A large still download decodes on a worker (the decoder's own log line comes from a
    // thread other than the GUI thread) while the window's event loop runs with the board
    // counting as busy; the image then arrives whole, centred on the drop point, as one
    // import entry.
    void aLargeDownloadDecodesOffTheGuiThread()
    {
        const QSize size(4000, 3000);
        LocalHttpServer server;
        server.setReply(QStringLiteral("/large.png"), imageReply(corvana::test::pngBomb(size, 0x40)));
        const QString address = server.url(QStringLiteral("/large.png"));

        ShownCanvas canvas;
        // The decoding thread is held after its decode until the window's events have run
        // with the board busy, so the decode is still under way when they run however the
        // threads are scheduled.
        DecodeThreadLog decodeLog;
        decodeLog.holdDecodes();
        bool loopRanWhileBusy = false;
        QTimer watch;
        watch.setInterval(0);
        connect(&watch, &QTimer::timeout, this, [&] {
            if (!loopRanWhileBusy && canvas.boardBusy()) {
                loopRanWhileBusy = true;
                decodeLog.release();
            }
        });
        watch.start();
        canvas.startWebImageDownload(address, kDropPoint);
        QTRY_COMPARE_WITH_TIMEOUT(boardItems(canvas).size(), size_t(1), kCurlWaitMs);
        watch.stop();
        QVERIFY(loopRanWhileBusy);
        QVERIFY(!canvas.boardBusy());

        MovableImageItem *item = boardItems(canvas).front();
        QCOMPARE(item->fullSize, size);
        QCOMPARE(item->sourcePath, address);
        QCOMPARE(item->sceneBoundingRect().center(), kDropPoint);
        QVERIFY(item->isSelected());
        QCOMPARE(item->sourceImage().pixel(3999, 2999), qRgb(0x40, 0x40, 0x40));
        QCOMPARE(canvas.undoStack->count(), 1);
        QCOMPARE(canvas.undoStack->text(0), QStringLiteral("Import 1 image(s)"));
        QCOMPARE(hintText(canvas), QString());
        QVERIFY(decodeLog.thread());
        QVERIFY(decodeLog.thread() != QThread::currentThread());
    }

    void thePillCountsRunningDownloadsAndShowsALoneOnesPercentage()
    {
        LocalHttpServer server;
        const QByteArray png = corvana::test::encodeImage(corvana::test::noiseImage(QSize(200, 150), 4), "png");
        for (const char *path : {"/a.png", "/b.png"}) {
            LocalHttpServer::Reply held = imageReply(png);
            held.holds = {0};
            server.setReply(QString::fromLatin1(path), held);
        }
        // The third sends a quarter, waits, sends up to half, waits, then the rest.
        LocalHttpServer::Reply stepped = imageReply(png);
        stepped.holds = {int(png.size() / 4), int(png.size() / 2)};
        server.setReply(QStringLiteral("/c.png"), stepped);

        ShownCanvas canvas;
        for (const char *path : {"/a.png", "/b.png", "/c.png"})
            canvas.startWebImageDownload(server.url(QString::fromLatin1(path)), kDropPoint);
        // Not before half a second has passed.
        QVERIFY(!canvas.downloadPill->isVisible());
        QVERIFY(canvas.downloadPillTimer.isActive());
        QCOMPARE(canvas.downloadPillTimer.interval(), 500);
        QTRY_VERIFY_WITH_TIMEOUT(canvas.downloadPill->isVisible(), kCurlWaitMs);
        QCOMPARE(canvas.downloadPill->text(), QStringLiteral("Downloading 3 images…"));
        QCOMPARE(canvas.downloadPill->progressBar()->maximum(), 0); // busy
        // The pill sits 16 px from the right edge and 60 px above the bottom.
        QCOMPARE(canvas.downloadPill->geometry().right() + 1, canvas.width() - 16);
        QCOMPARE(canvas.downloadPill->geometry().bottom() + 1, canvas.height() - 60);

        QTRY_COMPARE_WITH_TIMEOUT(server.heldCount(QStringLiteral("/a.png")) + server.heldCount(QStringLiteral("/b.png")),
                                  2, kCurlWaitMs);
        server.release(QStringLiteral("/a.png"));
        server.release(QStringLiteral("/b.png"));
        QTRY_COMPARE_WITH_TIMEOUT(canvas.downloadPill->text(), QStringLiteral("Downloading image…"), kCurlWaitMs);
        // Each decodes on a worker; one that ends during the other's decode follows it.
        QTRY_COMPARE_WITH_TIMEOUT(boardItems(canvas).size(), size_t(2), kCurlWaitMs);

        // The lone download's next report shows its percentage.
        QTRY_COMPARE_WITH_TIMEOUT(server.heldCount(QStringLiteral("/c.png")), 1, kCurlWaitMs);
        server.release(QStringLiteral("/c.png"));
        QTRY_COMPARE_WITH_TIMEOUT(canvas.downloadPill->progressBar()->maximum(), 100, kCurlWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(canvas.downloadPill->progressBar()->value(), 50, kCurlWaitMs);

        QTRY_COMPARE_WITH_TIMEOUT(server.heldCount(QStringLiteral("/c.png")), 1, kCurlWaitMs);
        server.release(QStringLiteral("/c.png"));
        QTRY_VERIFY_WITH_TIMEOUT(!canvas.downloadPill->isVisible(), kCurlWaitMs);
        QCOMPARE(boardItems(canvas).size(), size_t(3));
        QCOMPARE(canvas.undoStack->count(), 3);
    }

    void cancelAddsNothing()
    {
        LocalHttpServer server;
        LocalHttpServer::Reply held =
            imageReply(corvana::test::encodeImage(corvana::test::patternImage(QSize(30, 30)), "png"));
        held.holds = {0};
        server.setReply(QStringLiteral("/a.png"), held);
        server.setReply(QStringLiteral("/b.png"), held);

        ShownCanvas canvas;
        canvas.startWebImageDownload(server.url(QStringLiteral("/a.png")), kDropPoint);
        canvas.startWebImageDownload(server.url(QStringLiteral("/b.png")), kDropPoint);
        QTRY_VERIFY_WITH_TIMEOUT(canvas.downloadPill->isVisible(), kCurlWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(server.heldCount(QStringLiteral("/a.png")) + server.heldCount(QStringLiteral("/b.png")),
                                  2, kCurlWaitMs);
        QCOMPARE(canvas.downloadPill->text(), QStringLiteral("Downloading 2 images…"));

        QToolButton *cancel = canvas.downloadPill->cancelButton();
        QTest::mouseClick(cancel, Qt::LeftButton, Qt::NoModifier, cancel->rect().center());
        QVERIFY(!canvas.downloadPill->isVisible());
        QVERIFY(canvas.webFetchers.isEmpty());
        // The killed curls close their connections; what the server still sends reaches
        // nobody.
        QTRY_COMPARE_WITH_TIMEOUT(server.closedByClient(), 2, kCurlWaitMs);
        server.release(QStringLiteral("/a.png"));
        server.release(QStringLiteral("/b.png"));
        QTest::qWait(300);
        QVERIFY(boardItems(canvas).empty());
        QCOMPARE(canvas.undoStack->count(), 0);
        QCOMPARE(hintText(canvas), QString());
    }

    void aDownloadEndingOnALockedCanvasIsDiscarded()
    {
        LocalHttpServer server;
        LocalHttpServer::Reply held =
            imageReply(corvana::test::encodeImage(corvana::test::patternImage(QSize(30, 30)), "png"));
        held.holds = {0};
        server.setReply(QStringLiteral("/a.png"), held);

        ShownCanvas canvas;
        QSignalSpy toasts(&canvas, &ImageCanvas::undoToastRequested);
        canvas.startWebImageDownload(server.url(QStringLiteral("/a.png")), kDropPoint);
        QTRY_COMPARE_WITH_TIMEOUT(server.heldCount(QStringLiteral("/a.png")), 1, kCurlWaitMs);
        canvas.toggleCanvasLockAction();
        QVERIFY(canvas.canvasLocked);
        server.release(QStringLiteral("/a.png"));
        QTRY_VERIFY_WITH_TIMEOUT(canvas.webFetchers.isEmpty(), kCurlWaitMs);
        QCOMPARE(toasts.size(), 1);
        QVERIFY(toasts.front().front().toString().contains(QStringLiteral("locked"), Qt::CaseInsensitive));
        QVERIFY(boardItems(canvas).empty());
        QCOMPARE(canvas.undoStack->count(), 0);
    }

    void theBlockingFetchReturnsTheBodyOrNothing()
    {
        LocalHttpServer server;
        const QByteArray png = corvana::test::encodeImage(corvana::test::patternImage(QSize(16, 16)), "png");
        server.setReply(QStringLiteral("/a.png"), imageReply(png));
        QCOMPARE(fetchUrlBlocking(server.url(QStringLiteral("/a.png"))), png);
        QCOMPARE(fetchUrlBlocking(server.url(QStringLiteral("/none.png"))), QByteArray());
        {
            BudgetOverride budget(1000);
            LocalHttpServer::Reply endless = imageReply(QByteArray(5000, 'x'));
            endless.sendLength = false;
            endless.holds = {4000};
            server.setReply(QStringLiteral("/endless"), endless);
            QCOMPARE(fetchUrlBlocking(server.url(QStringLiteral("/endless"))), QByteArray());
            server.release(QStringLiteral("/endless"));
        }
        QCOMPARE(fetchUrlBlocking(QStringLiteral("file:///etc/hostname")), QByteArray());
    }

    void addressesAreFoundInWhatBrowsersHandOver_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("address");
        const QString moz = QStringLiteral("https://cdn.example.com/a.png\nA picture");
        QTest::newRow("text/x-moz-url") << "text/x-moz-url"
                                        << QByteArray(reinterpret_cast<const char *>(moz.utf16()), moz.size() * 2)
                                        << "https://cdn.example.com/a.png";
        QTest::newRow("html with &amp;")
            << "text/html" << QByteArray("<p><img alt=x src=\"https://e.com/i.jpg?a=1&amp;b=2\"></p>")
            << "https://e.com/i.jpg?a=1&b=2";
        QTest::newRow("html single quotes") << "text/html" << QByteArray("<IMG SRC='http://e.com/b.gif'>")
                                            << "http://e.com/b.gif";
        QTest::newRow("html relative src") << "text/html" << QByteArray("<img src=\"/b.gif\">") << "";
        QTest::newRow("uri-list") << "text/uri-list"
                                  << QByteArray("# comment\r\nfile:///tmp/x.png\r\nhttps://e.com/c.webp\r\n")
                                  << "https://e.com/c.webp";
        QTest::newRow("ftp is no web address") << "text/plain" << QByteArray("ftp://e.com/a.png") << "";
    }
    void addressesAreFoundInWhatBrowsersHandOver()
    {
        QFETCH(QString, format);
        QFETCH(QByteArray, data);
        QFETCH(QString, address);
        QMimeData mime;
        mime.setData(format, data);
        QCOMPARE(extractImageUrl(&mime), address);
        QCOMPARE(mimeHasWebImage(&mime), !address.isEmpty());
    }
};

CORVANA_TEST_MAIN(TestWebDownload)
#include "tst_webdownload.moc"
