// Animated files from Debian's tools reach the board the ways a user brings them - the
// import of files, a drop of files from a file manager, a drop of animation bytes from
// another program, and a paste of them - and each plays as one animated item. A GIF of one
// frame is a still that never plays. In a shown main window every stepped frame's colour
// is on the X screen, and an animation deleted or taken away while playing plays again
// when undo or redo brings it back.

#include "TestMain.h"
#include "ShownMainWindow.h"

#include "AnimationFixtures.h"
#include "GlDriverPin.h"
#include "ScreenPixels.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/AnimatedImageItem.h"
#include "render/FrameContext.h"
#include "render/RhiViewport.h"

#include <QClipboard>
#include <QDropEvent>
#include <QFile>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUndoStack>

#include <memory>

using namespace corvana::test;

namespace {

constexpr QSize kFrameSize(64, 48);
// GIF and lossless WebP keep the colours exactly; avifenc's near-lossless AV1 comes within
// a few levels, and the screen adds its own rounding.
constexpr int kTolerance = 12;
const QList<QColor> kColours{Qt::red, Qt::green, Qt::blue};
// Every fixture is made with delays of 0, 50 and 30 ms (4 ms in place of 0 for AVIF, whose
// encoder refuses 0). Qt's GIF reader reports a GIF delay of 0 as 100 ms, and gif2webp
// writes it so; the AVIF frame under 20 ms plays for 20 ms.
const QList<int> kAvifPlayedDelays{20, 50, 30};
const QList<int> kGifPlayedDelays{100, 50, 30};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString mimeTypeOf(const QString &format)
{
    return QStringLiteral("image/") + format;
}

QColor centreColour(const QImage &image)
{
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

} // namespace

class TestAnimatedImportGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QTemporaryDir temp;
    QHash<QString, QString> fixtures; // format -> path
    QString stillGif;

    std::vector<MovableImageItem *> boardImages() const
    {
        std::vector<MovableImageItem *> items;
        for (QGraphicsItem *item : canvas->scene->items()) {
            if (auto *image = dynamic_cast<MovableImageItem *>(item))
                items.push_back(image);
        }
        return items;
    }

    void dropOnBoard(QMimeData *mime)
    {
        const QPoint at = canvas->viewport()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas->viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas->viewport(), &drop);
        QVERIFY(drop.isAccepted());
    }

    // Brings the fixture onto the cleared board by `route`.
    void bring(const QString &format, const QString &route)
    {
        const QString path = fixtures.value(format);
        const QPointF centre = canvas->mapToScene(canvas->viewport()->rect().center());
        if (route == QLatin1String("import")) {
            canvas->importDroppedUrls({QUrl::fromLocalFile(path)}, centre);
        } else if (route == QLatin1String("drop file")) {
            QMimeData mime;
            mime.setUrls({QUrl::fromLocalFile(path)});
            dropOnBoard(&mime);
        } else if (route == QLatin1String("drop bytes")) {
            QMimeData mime;
            mime.setData(mimeTypeOf(format), readAll(path));
            dropOnBoard(&mime);
        } else if (route == QLatin1String("paste bytes")) {
            auto *mime = new QMimeData;
            mime->setData(mimeTypeOf(format), readAll(path));
            QGuiApplication::clipboard()->setMimeData(mime);
            QTRY_VERIFY(QGuiApplication::clipboard()->mimeData()->hasFormat(mimeTypeOf(format)));
            QVERIFY(canvas->canPaste());
            canvas->pasteAtCursor();
        } else {
            QFAIL("unknown route");
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(temp.isValid());
        const QString gif =
            gifsicleAnimation(temp.path(), QStringLiteral("anim"), kFrameSize, kColours, {0, 5, 3});
        QVERIFY2(!gif.isEmpty(), "gifsicle (Debian package gifsicle) must make the fixture");
        const QString webp = gif2webpAnimation(gif);
        QVERIFY2(!webp.isEmpty(), "gif2webp (Debian package webp) must make the fixture");
        const QString avif =
            avifencSequence(temp.path(), QStringLiteral("anim"), kFrameSize, kColours, {4, 50, 30}, 1000);
        QVERIFY2(!avif.isEmpty(), "avifenc (Debian package libavif-bin) must make the fixture");
        fixtures = {{QStringLiteral("gif"), gif}, {QStringLiteral("webp"), webp}, {QStringLiteral("avif"), avif}};
        stillGif = gifsicleAnimation(temp.path(), QStringLiteral("still"), kFrameSize, {Qt::blue}, {5});
        QVERIFY(!stillGif.isEmpty());

        window = std::make_unique<MainWindow>();
        canvas = window->canvas;
        QVERIFY(showWithGpuBoard(*window));
    }

    void cleanupTestCase()
    {
        if (!canvas)
            return;
        canvas->clearCanvas();
        canvas->undoStack->clear();
        window.reset();
        pinLoadedGlDrivers();
    }

    void init()
    {
        canvas->clearCanvas();
        canvas->undoStack->clear();
    }

    void eachFixturePlaysAsOneItem_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("entry");
        for (const char *format : {"gif", "webp", "avif"}) {
            QTest::addRow("%s imported", format) << format << "import" << "Import 1 image(s)";
            QTest::addRow("%s file dropped", format) << format << "drop file" << "Import 1 image(s)";
            QTest::addRow("%s bytes dropped", format) << format << "drop bytes" << "Import 1 image(s)";
            QTest::addRow("%s bytes pasted", format) << format << "paste bytes" << "Paste 1 item(s)";
        }
    }
    void eachFixturePlaysAsOneItem()
    {
        QFETCH(QString, format);
        QFETCH(QString, route);
        QFETCH(QString, entry);
        bring(format, route);
        QTRY_COMPARE(boardImages().size(), size_t(1));
        auto *item = dynamic_cast<AnimatedImageItem *>(boardImages().front());
        QVERIFY(item);
        QVERIFY(item->isAnimated());
        QVERIFY(item->isPlaying());
        QVERIFY(item->isSelected());
        QCOMPARE(item->frames.size(), 3);
        const QList<int> delays = format == QLatin1String("avif") ? kAvifPlayedDelays : kGifPlayedDelays;
        QCOMPARE(item->delays, delays);
        QCOMPARE(item->totalMs, qint64(delays.at(0) + delays.at(1) + delays.at(2)));
        QCOMPARE(item->fullSize, kFrameSize);
        for (int i = 0; i < 3; ++i)
            QVERIFY2(nearColour(centreColour(item->frames.at(i)), kColours.at(i), kTolerance),
                     describeColours(centreColour(item->frames.at(i)), kColours.at(i)));
        // The file's own bytes are kept for saving and copying.
        QCOMPARE(item->encodedAnimation, readAll(fixtures.value(format)));
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), entry);
        canvas->undoStack->undo();
        QVERIFY(boardImages().empty());
    }

    void aOneFrameGifNeverPlays_data()
    {
        QTest::addColumn<QString>("route");
        QTest::newRow("imported") << "import";
        QTest::newRow("dropped") << "drop file";
    }
    void aOneFrameGifNeverPlays()
    {
        QFETCH(QString, route);
        fixtures.insert(QStringLiteral("still"), stillGif);
        bring(QStringLiteral("still"), route);
        QTRY_COMPARE(boardImages().size(), size_t(1));
        MovableImageItem *item = boardImages().front();
        QVERIFY(!item->isAnimated());
        if (auto *animated = dynamic_cast<AnimatedImageItem *>(item))
            QVERIFY(!animated->isPlaying());
        QVERIFY(nearColour(centreColour(item->displayImage()), Qt::blue, 0));
    }

    void steppedFramesShowOnScreen_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("gif") << "gif";
        QTest::newRow("webp") << "webp";
        QTest::newRow("avif") << "avif";
    }
    void steppedFramesShowOnScreen()
    {
        QFETCH(QString, format);
        canvas->setTransform(QTransform::fromScale(3, 3));
        bring(format, QStringLiteral("import"));
        QTRY_COMPARE(boardImages().size(), size_t(1));
        auto *item = dynamic_cast<AnimatedImageItem *>(boardImages().front());
        QVERIFY(item);
        canvas->centerOn(item);
        QWidget *view = canvas->viewport();
        const QPoint at = canvas->mapFromScene(item->sceneBoundingRect().center());

        // Stepping pauses; each step forward, and the wrap back to the first frame, is drawn.
        item->stepForward();
        QVERIFY(!item->isPlaying());
        for (int step = 1; step <= 4; ++step) {
            const int shown = step % 3;
            QCOMPARE(item->currentFrame, shown);
            WAIT_FOR_SCREEN_WITHIN(view, at, kColours.at(shown), kTolerance);
            item->stepForward();
        }
        // And backward from the first frame to the last.
        item->setCurrentFrame(0);
        WAIT_FOR_SCREEN_WITHIN(view, at, kColours.at(0), kTolerance);
        item->stepBackward();
        QCOMPARE(item->currentFrame, 2);
        WAIT_FOR_SCREEN_WITHIN(view, at, kColours.at(2), kTolerance);
        canvas->setTransform(QTransform());
    }

    // An animation that played when it left the board plays again when undo (or redo)
    // brings it back: deleted with the Delete key and back with Ctrl+Z; duplicated with
    // Ctrl+D, the copy taken away with Ctrl+Z and back with Ctrl+Shift+Z. Its frames show
    // one after the other on the X screen.
    void animationsComeBackPlaying_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::newRow("delete, undo") << "delete";
        QTest::newRow("duplicate, undo, redo") << "duplicate";
    }
    void animationsComeBackPlaying()
    {
        QFETCH(QString, steps);
        canvas->setTransform(QTransform::fromScale(3, 3));
        bring(QStringLiteral("gif"), QStringLiteral("import"));
        QTRY_COMPARE(boardImages().size(), size_t(1));
        auto *item = dynamic_cast<AnimatedImageItem *>(boardImages().front());
        QVERIFY(item && item->isPlaying());
        QWidget *view = canvas->viewport();
        // Keys reach the board's window as X delivers them, the board holding the focus.
        QApplication::setActiveWindow(window.get());
        canvas->setFocus();
        QTRY_VERIFY(canvas->hasFocus());

        AnimatedImageItem *back = item;
        if (steps == QLatin1String("delete")) {
            QTest::keyClick(window->windowHandle(), Qt::Key_Delete);
            QVERIFY(!item->scene());
            QVERIFY(!item->isPlaying());
            QTest::keyClick(window->windowHandle(), Qt::Key_Z, Qt::ControlModifier);
            QCOMPARE(item->scene(), canvas->scene);
        } else {
            QTest::keyClick(window->windowHandle(), Qt::Key_D, Qt::ControlModifier);
            QTRY_COMPARE(boardImages().size(), size_t(2));
            auto *copy = dynamic_cast<AnimatedImageItem *>(canvas->scene->selectedItems().value(0));
            QVERIFY(copy && copy != item && copy->isPlaying());
            QTest::keyClick(window->windowHandle(), Qt::Key_Z, Qt::ControlModifier);
            QVERIFY(!copy->scene());
            QVERIFY(!copy->isPlaying());
            QTest::keyClick(window->windowHandle(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
            QCOMPARE(copy->scene(), canvas->scene);
            // Only the copy shows where it stands.
            item->setVisible(false);
            back = copy;
        }
        QVERIFY(back->isPlaying());
        canvas->centerOn(back);
        const QPoint at = canvas->mapFromScene(back->sceneBoundingRect().center());
        // The two longer frames, red (100 ms) and green (50 ms), come and go.
        for (int round = 0; round < 2; ++round) {
            WAIT_FOR_SCREEN_WITHIN(view, at, kColours.at(0), kTolerance);
            WAIT_FOR_SCREEN_WITHIN(view, at, kColours.at(1), kTolerance);
        }
        canvas->setTransform(QTransform());
    }

    // Many animations changing frame together: each new frame goes into the texture its
    // item already has, all in the next frame, rather than a few new textures per frame.
    void animationsSteppingTogetherShowInOneFrame()
    {
        const QByteArray bytes = solidColourGifFrames(kFrameSize, kColours);
        std::vector<AnimatedImageItem *> items;
        for (int i = 0; i < 6; ++i) {
            auto *item = new AnimatedImageItem(bytes);
            QCOMPARE(item->frames.size(), kColours.size());
            item->pause();
            item->setPos(i * (kFrameSize.width() + 10), 0);
            canvas->addItem(item);
            items.push_back(item);
        }
        canvas->scene->clearSelection();
        canvas->setTransform(QTransform());
        canvas->centerOn(QPointF(3 * (kFrameSize.width() + 10), kFrameSize.height() / 2.0));
        QWidget *view = canvas->viewport();
        const auto at = [&](AnimatedImageItem *item) {
            return canvas->mapFromScene(item->sceneBoundingRect().center());
        };
        for (AnimatedImageItem *item : items)
            WAIT_FOR_SCREEN_WITHIN(view, at(item), kColours.at(0), kTolerance);

        QSignalSpy frames(canvas->rhiViewport, &RhiViewport::frameSubmitted);
        for (AnimatedImageItem *item : items)
            item->stepForward();
        QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty(), 5000);
        const FrameContext &frame = canvas->rhiViewport->lastFrame();
        QCOMPARE(frame.texturesUploaded, int(items.size()));
        QVERIFY(!frame.deferred);
        QCOMPARE(frame.animationBytesUploaded, qint64(items.size()) * kFrameSize.width() * kFrameSize.height() * 4);
        for (AnimatedImageItem *item : items)
            WAIT_FOR_SCREEN_WITHIN(view, at(item), kColours.at(1), kTolerance);
    }
};

CORVANA_TEST_MAIN(TestAnimatedImportGl)
#include "tst_animatedimport_gl.moc"
