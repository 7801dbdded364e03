// An animation cropped on the board has no file bytes: whatever stores it first writes its
// "CRVF" frame blob. The auto-backup and Ctrl+C write it on a worker while the window
// keeps answering, store exactly the bytes a one-by-one encode on the window's thread
// gives, and the item keeps the blob only while it still shows the frames written.
// Dragging the item out sends a PNG of the frame shown and writes no blob at all.
#include "TestMain.h"

#include "AnimationFixtures.h"
#include "ProjectTestLoader.h"
#include "SaveStepWatch.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "commands/LifecycleCommands.h"
#include "items/AnimatedImageItem.h"
#include "items/FrameBlob.h"
#include "project/CrashRecovery.h"
#include "project/CrvFragment.h"
#include "transfer/CanvasDragExport.h"

#include <QBuffer>
#include <QClipboard>
#include <QDataStream>
#include <QFile>
#include <QGraphicsScene>
#include <QMimeData>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QUndoStack>

#include <memory>

using namespace corvana::test;

namespace {

// The GIF's frames: distinct colours, so every frame's PNG differs.
const QList<QColor> kFrameColours = {QColor(200, 30, 30), QColor(30, 200, 30), QColor(30, 30, 200),
                                     QColor(200, 200, 30), QColor(30, 200, 200), QColor(200, 30, 200)};

// A frame blob as the board wrote it before frames were encoded in parallel: each frame
// encoded in turn on the calling thread. Magic, version 1, count, then per frame its delay
// (100 without one), the PNG's length and the PNG; 32-bit little-endian integers.
QByteArray frameBlobOneByOne(const QList<QImage> &frames, const QList<int> &delays)
{
    QByteArray blob;
    QDataStream stream(&blob, QIODevice::WriteOnly);
    stream.setByteOrder(QDataStream::LittleEndian);
    stream.writeRawData("CRVF", 4);
    stream << qint32(1) << qint32(frames.size());
    for (qsizetype i = 0; i < frames.size(); ++i) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        frames.at(i).save(&buffer, "PNG", -1);
        stream << qint32(i < delays.size() ? delays.at(i) : 100) << qint32(png.size());
        stream.writeRawData(png.constData(), int(png.size()));
    }
    return blob;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray pngOf(const QImage &image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Crops the selection as the crop tool does: C mode, a rectangle dragged, applied.
void cropSelection(ImageCanvas *canvas, QPointF from, QPointF to)
{
    canvas->enterCropMode();
    canvas->cropSession.beginDrag(from);
    canvas->cropSession.updateDrag(to);
    canvas->applyCrop();
}

// The fragment Ctrl+C put on the clipboard, when it is there.
std::optional<CrvFragment::Fragment> clipboardFragment()
{
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    const QString type = QString::fromLatin1(CrvFragment::kMimeType);
    if (!mime || !mime->hasFormat(type))
        return std::nullopt;
    return CrvFragment::decode(mime->data(type));
}

} // namespace

class TestAnimationBlobEncode : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> temp;
    QString gifPath;
    std::unique_ptr<MainWindow> window;
    AnimatedImageItem *animation = nullptr;

    // A board holding the GIF (as an import leaves it), selected and cropped to
    // 120 x 80: frames without file bytes.
    void cropOnBoard()
    {
        window = std::make_unique<MainWindow>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        ImageCanvas *canvas = window->canvas;
        animation = new AnimatedImageItem(gifPath);
        QCOMPARE(animation->frames.size(), kFrameColours.size());
        canvas->addItem(animation);
        canvas->pushUndoCommand(new ImportItemsCommand(canvas, {animation}));
        canvas->scene->clearSelection();
        animation->setSelected(true);
        cropSelection(canvas, QPointF(40, 20), QPointF(160, 100));
        QCOMPARE(animation->fullSize, QSize(120, 80));
        QVERIFY(animation->encodedAnimation.isEmpty());
    }

    // The watch of the blob's encode: where it ran and whether the window took an event
    // meanwhile. With `cropAgain`, the animation is cropped once more on the window's
    // thread while the encode is held up, so the blob is of frames the item no longer has.
    void watchEncode(Step &step, bool cropAgain)
    {
        frameBlobEncodeWatcherForTests() = [this, &step, cropAgain, held = watchStep(*window, step)](QSize) {
            held();
            if (!cropAgain)
                return;
            ImageCanvas *canvas = window->canvas;
            const auto crop = [canvas] { cropSelection(canvas, QPointF(50, 30), QPointF(110, 70)); };
            if (QThread::currentThread() == window->thread())
                crop();
            else
                QMetaObject::invokeMethod(canvas, crop, Qt::BlockingQueuedConnection);
        };
    }

private slots:
    void initTestCase()
    {
        temp = std::make_unique<QTemporaryDir>();
        QVERIFY(temp->isValid());
        gifPath = gifsicleAnimation(temp->path(), QStringLiteral("six"), QSize(200, 120), kFrameColours,
                                    {4, 6, 8, 10, 12, 14});
        QVERIFY(!gifPath.isEmpty());
    }

    void init()
    {
        QSettings().clear();
        QGuiApplication::clipboard()->clear();
    }

    void cleanup()
    {
        frameBlobEncodeWatcherForTests() = nullptr;
        if (window) {
            window->canvas->undoStack->setClean(); // no save question
            window->close();
        }
        window.reset();
        animation = nullptr;
    }

    // The parallel writer gives the bytes of the one-by-one encode: frames without a
    // delay entry get 100, and the blob reads back as the frames.
    void parallelBlobIsTheOneByOneBlob_data()
    {
        QTest::addColumn<int>("frameCount");
        QTest::addColumn<QList<int>>("delays");
        QTest::newRow("one frame") << 1 << QList<int>{70};
        QTest::newRow("six frames, all delays") << 6 << QList<int>{20, 30, 40, 50, 60, 70};
        QTest::newRow("five frames, three delays") << 5 << QList<int>{25, 35, 45};
    }
    void parallelBlobIsTheOneByOneBlob()
    {
        QFETCH(int, frameCount);
        QFETCH(QList<int>, delays);
        QList<QImage> frames;
        for (int i = 0; i < frameCount; ++i) {
            QImage frame(QSize(64, 40), QImage::Format_RGBA8888);
            for (int y = 0; y < frame.height(); ++y) {
                for (int x = 0; x < frame.width(); ++x)
                    frame.setPixelColor(x, y, QColor((x * 7 + i * 40) % 256, (y * 5 + i) % 256, (x ^ y) % 256));
            }
            frames.append(frame);
        }
        const QByteArray blob = encodeFrameBlob(frames, delays);
        QCOMPARE(blob, frameBlobOneByOne(frames, delays));
        QList<QImage> read;
        QList<int> readDelays;
        QVERIFY(decodeFrameBlob(blob, &read, &readDelays));
        QCOMPARE(read, frames);
    }

    // The auto-backup's capture encodes nothing; its worker writes the blob while the
    // window answers, the backup's animation row holds the blob of the frames captured,
    // and the item keeps that blob only when it still shows those frames.
    void backupWritesTheBlobOnItsWorker_data()
    {
        QTest::addColumn<bool>("cropAgain");
        QTest::newRow("frames kept") << false;
        QTest::newRow("cropped again during the encode") << true;
    }
    void backupWritesTheBlobOnItsWorker()
    {
        QFETCH(bool, cropAgain);
        cropOnBoard();
        const QByteArray captured = frameBlobOneByOne(animation->frames, animation->delays);
        Step encode;
        watchEncode(encode, cropAgain);

        window->autoBackup();
        QVERIFY(window->autoBackupRunning());
        QVERIFY2(animation->encodedAnimation.isEmpty(), "the backup's capture wrote the frame blob");
        QTRY_VERIFY_WITH_TIMEOUT(!window->autoBackupRunning(), 60000);

        QCOMPARE(encode.count, 1);
        QVERIFY2(encode.thread && encode.thread != window->thread(), "the frame blob was written on the GUI thread");
        QVERIFY2(encode.answered, "the window took no event while the frame blob was written");
        const QString backup = window->crashRecovery->autobackPath(window->currentProjectPath());
        QCOMPARE(readRows(backup, "gifs").value(0), captured);
        if (cropAgain) {
            QCOMPARE(animation->fullSize, QSize(60, 40));
            QVERIFY2(animation->encodedAnimation.isEmpty(), "the item kept a blob of frames it no longer shows");
        } else {
            QCOMPARE(animation->encodedAnimation, captured);
            // The next backup stores the kept blob and encodes nothing.
            window->canvas->nudgeSelection(1, 0);
            window->autoBackup();
            window->waitForAutoBackup();
            QCOMPARE(encode.count, 1);
            QCOMPARE(readRows(backup, "gifs").value(0), captured);
        }
    }

    // Ctrl+C takes the frames and returns; a worker writes the blob while the window
    // answers, the clipboard's fragment carries the blob of the frames copied, and the
    // item keeps it only when it still shows those frames.
    void copyWritesTheBlobOnAWorker_data()
    {
        QTest::addColumn<bool>("cropAgain");
        QTest::newRow("frames kept") << false;
        QTest::newRow("cropped again during the encode") << true;
    }
    void copyWritesTheBlobOnAWorker()
    {
        QFETCH(bool, cropAgain);
        cropOnBoard();
        const QByteArray copied = frameBlobOneByOne(animation->frames, animation->delays);
        Step encode;
        watchEncode(encode, cropAgain);

        window->canvas->copySelected(); // what Ctrl+C calls
        QVERIFY2(animation->encodedAnimation.isEmpty(), "Ctrl+C wrote the frame blob before returning");
        QTRY_VERIFY_WITH_TIMEOUT(clipboardFragment().has_value(), 60000);

        QCOMPARE(encode.count, 1);
        QVERIFY2(encode.thread && encode.thread != window->thread(), "the frame blob was written on the GUI thread");
        QVERIFY2(encode.answered, "the window took no event while the frame blob was written");
        const std::optional<CrvFragment::Fragment> fragment = clipboardFragment();
        QCOMPARE(fragment->data.gifs.size(), 1);
        QCOMPARE(fragment->data.gifs.first().bytes, copied);
        if (cropAgain) {
            QCOMPARE(animation->fullSize, QSize(60, 40));
            QVERIFY2(animation->encodedAnimation.isEmpty(), "the item kept a blob of frames it no longer shows");
        } else {
            QCOMPARE(animation->encodedAnimation, copied);
        }
    }

    // A frame blob is no file another program reads: dragged out, a cropped animation
    // goes as a PNG of the frame it shows, and nothing writes its blob for that.
    void dragOutSendsTheShownFrameWithoutABlob()
    {
        cropOnBoard();
        animation->pause();
        animation->setCurrentFrame(2);
        Step encode;
        watchEncode(encode, false);

        const CanvasDragExport::Payload payload = CanvasDragExport::makePayload(animation, 0);
        QCOMPARE(encode.count, 0);
        QVERIFY(animation->encodedAnimation.isEmpty());
        QVERIFY(payload.bytes.isEmpty());
        QCOMPARE(payload.image, animation->frames.at(2));
        const CanvasDragExport::Payload file = CanvasDragExport::encodePng(payload);
        QCOMPARE(file.extension, QStringLiteral("png"));
        QCOMPARE(file.bytes, pngOf(animation->frames.at(2)));

        // Uncropped, the animation goes as its GIF file.
        window->canvas->performUndo();
        QVERIFY(!animation->encodedAnimation.isEmpty());
        const CanvasDragExport::Payload gif = CanvasDragExport::makePayload(animation, 0);
        QCOMPARE(gif.extension, QStringLiteral("gif"));
        QCOMPARE(gif.bytes, fileBytes(gifPath));
        QCOMPARE(encode.count, 0);
    }
};

CORVANA_TEST_MAIN(TestAnimationBlobEncode)
#include "tst_animationblobencode.moc"
