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
#include "XInput.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/AnimatedImageItem.h"
#include "widgets/GifControls.h"
#include "render/FrameContext.h"
#include "render/RhiViewport.h"

#include <QClipboard>
#include <QDropEvent>
#include <QFile>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QKeyEvent>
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

// While alive, notes a press or release (as given) of Space that is not an auto-repeat,
// anywhere in the program, ahead of every filter installed before it (one that holds
// input back included).
struct SpaceKeySeen : QObject
{
    explicit SpaceKeySeen(QEvent::Type type = QEvent::KeyRelease)
        : type(type)
    {
        qApp->installEventFilter(this);
    }
    ~SpaceKeySeen() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == type && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Space
            && !static_cast<QKeyEvent *>(event)->isAutoRepeat())
            seen = true;
        return QObject::eventFilter(watched, event);
    }
    QEvent::Type type;
    bool seen = false;
};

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

    // Space held for a pan on the X keyboard (repeating as the server repeats it) and let
    // go after the drag: the pan used the key, so the selected animation plays on. A plain
    // tap of Space still toggles playback.
    void spacePanLeavesPlaybackAlone()
    {
        QVERIFY2(xdotool({QStringLiteral("version")}), "xdotool is needed for the X keyboard");
        bring(QStringLiteral("gif"), QStringLiteral("import"));
        QTRY_COMPARE(boardImages().size(), size_t(1));
        auto *item = dynamic_cast<AnimatedImageItem *>(boardImages().front());
        QVERIFY(item && item->isSelected() && item->isPlaying());
        QWidget *view = canvas->viewport();
        canvas->setFocus();
        QTRY_VERIFY(window->isActiveWindow() && canvas->hasFocus());
        const QPoint empty(view->width() / 4, view->height() / 4);
        QVERIFY(xPointerTo(view, empty));

        KeyReleaseCounter repeats(canvas, Qt::Key_Space);
        HeldXKey space(QStringLiteral("space"));
        QTRY_VERIFY(canvas->spaceHeld);
        QTRY_VERIFY_WITH_TIMEOUT(repeats.count >= 3, 5000);
        const QPointF centreBefore = canvas->mapToScene(view->rect().center());
        QVERIFY(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
        QTRY_VERIFY(canvas->panning);
        QVERIFY(xPointerTo(view, empty + QPoint(120, 60)));
        QTRY_VERIFY(canvas->mapToScene(view->rect().center()) != centreBefore);
        QVERIFY(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
        QTRY_VERIFY(!canvas->panning);
        const int afterPan = repeats.count;
        QTRY_VERIFY_WITH_TIMEOUT(repeats.count >= afterPan + 3, 5000);
        QVERIFY(space.release());
        QTRY_VERIFY(!canvas->spaceHeld);
        QVERIFY(canvas->heldHoldKeys.isEmpty());
        QVERIFY(item->isPlaying());

        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("space")}));
        QTRY_VERIFY(!item->isPlaying());
    }

    // Space, E extracts the frames while the board holds the input back; Space let go
    // meanwhile is let go on the board too: afterwards F frames the view instead of
    // flipping the stills (Space, F) and a click selects the still under it. Let go and
    // pressed again meanwhile, Space is still held on the board when the extraction ends
    // (no release reaches it), until it is let go.
    void spaceLetGoDuringExtractionIsReleased_data()
    {
        QTest::addColumn<bool>("pressedAgain");
        QTest::newRow("let go") << false;
        QTest::newRow("let go and pressed again") << true;
    }
    void spaceLetGoDuringExtractionIsReleased()
    {
        QFETCH(bool, pressedAgain);
        QVERIFY2(xdotool({QStringLiteral("version")}), "xdotool is needed for the X keyboard");
        QList<QColor> colours;
        for (int i = 0; i < 12; ++i)
            colours.append(QColor::fromHsv(i * 30, 200, 220));
        auto *animation = new AnimatedImageItem(solidColourGifFrames(kFrameSize, colours));
        QCOMPARE(animation->frames.size(), 12);
        canvas->addItem(animation);
        animation->setSelected(true);
        QVERIFY(canvas->canExtractFrames());
        canvas->setTransform(QTransform());
        canvas->centerOn(animation);
        canvas->setFocus();
        QTRY_VERIFY(window->isActiveWindow() && canvas->hasFocus());

        // The extraction asks its clock once before the first still and once after each:
        // after the first still (input held back by then) Space is let go on the X
        // keyboard (and pressed again), and the extraction goes on once the keys have
        // reached the program.
        auto space = std::make_unique<HeldXKey>(QStringLiteral("space"));
        QTRY_VERIFY(canvas->spaceHeld);
        int clockCalls = 0;
        bool keysArrived = false;
        canvas->extractionClock = [&]() -> qint64 {
            if (++clockCalls != 2)
                return 0;
            SpaceKeySeen released;
            space->release();
            keysArrived = QTest::qWaitFor([&] { return released.seen; }, 5000);
            if (pressedAgain && keysArrived) {
                SpaceKeySeen pressed(QEvent::KeyPress);
                space = std::make_unique<HeldXKey>(QStringLiteral("space"));
                keysArrived = QTest::qWaitFor([&] { return pressed.seen; }, 5000);
            }
            return 0;
        };
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("e")}));
        QTRY_COMPARE(boardImages().size(), size_t(13));
        canvas->extractionClock = nullptr;
        QVERIFY(keysArrived);
        QCOMPARE(canvas->undoStack->count(), 1);

        if (pressedAgain) {
            // The board's release of the keys let go meanwhile is queued when the
            // operation ends: this runs after it.
            bool queuedAfter = false;
            QMetaObject::invokeMethod(canvas, [&] { queuedAfter = true; }, Qt::QueuedConnection);
            QTRY_VERIFY(queuedAfter);
            QVERIFY2(canvas->spaceHeld, "Space, pressed again, was let go on the board");
            QVERIFY(space->release());
        }
        QTRY_VERIFY(!canvas->spaceHeld);
        QVERIFY(canvas->heldHoldKeys.isEmpty());
        const QList<QGraphicsItem *> stills = canvas->scene->selectedItems();
        QCOMPARE(stills.size(), 12);
        canvas->setTransform(QTransform::fromScale(0.25, 0.25));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("f")}));
        QTRY_VERIFY(canvas->transform().m11() != 0.25 || canvas->undoStack->count() != 1);
        for (QGraphicsItem *still : stills)
            QVERIFY(!static_cast<MovableImageItem *>(still)->flippedH);
        QCOMPARE(canvas->undoStack->count(), 1);
        auto *first = static_cast<MovableImageItem *>(stills.front());
        QVERIFY(xPointerTo(canvas->viewport(), canvas->mapFromScene(first->sceneBoundingRect().center())));
        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
        QTRY_VERIFY(canvas->scene->selectedItems().size() == 1 && canvas->scene->selectedItems().front() == first);
    }

    // Two animated files dropped together: the import's progress overlay takes the
    // keyboard while it runs and gives it back to the board, so Right steps the
    // animations a frame and Space toggles their playback - also after Tab, since the
    // animation bar's buttons never take the keyboard.
    void keysDriveTheBoardAfterAnimationsAreDropped()
    {
        QVERIFY2(xdotool({QStringLiteral("version")}), "xdotool is needed for the X keyboard");
        canvas->setFocus();
        QTRY_VERIFY(window->isActiveWindow() && canvas->hasFocus());
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(fixtures.value(QStringLiteral("gif"))),
                      QUrl::fromLocalFile(fixtures.value(QStringLiteral("webp")))});
        dropOnBoard(&mime);
        QTRY_COMPARE(boardImages().size(), size_t(2));
        QTRY_COMPARE(canvas->gifControls->trackedItems().size(), 2);
        QTRY_VERIFY(canvas->gifControls->isVisible());
        QCOMPARE(QApplication::focusWidget(), canvas);

        const QList<AnimatedImageItem *> items = canvas->gifControls->trackedItems();
        for (const QString &first : {QString(), QStringLiteral("Tab")}) {
            if (!first.isEmpty())
                QVERIFY(xdotool({QStringLiteral("key"), first}));
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Right")}));
            QTRY_VERIFY(std::none_of(items.cbegin(), items.cend(), [](AnimatedImageItem *i) { return i->isPlaying(); }));
            const int frame = items.front()->currentFrame;
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Right")}));
            QTRY_COMPARE(items.front()->currentFrame, (frame + 1) % 3);
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("space")}));
            QTRY_VERIFY(std::all_of(items.cbegin(), items.cend(), [](AnimatedImageItem *i) { return i->isPlaying(); }));
            QCOMPARE(QApplication::focusWidget(), canvas);
        }
    }

    // An animation that played when it left the board plays again when undo (or redo)
    // brings it back: deleted with the Delete key and back with Ctrl+Z; duplicated with
    // Ctrl+D, the copy taken away with Ctrl+Z and back with Ctrl+Shift+Z; imported, the
    // import taken back with Ctrl+Z and made again with Ctrl+Shift+Z. Its frames show one
    // after the other on the X screen.
    void animationsComeBackPlaying_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::newRow("delete, undo") << "delete";
        QTest::newRow("duplicate, undo, redo") << "duplicate";
        QTest::newRow("import, undo, redo") << "import";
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
        if (steps == QLatin1String("import")) {
            QCOMPARE(canvas->undoStack->text(canvas->undoStack->index() - 1), QStringLiteral("Import 1 image(s)"));
            QTest::keyClick(window->windowHandle(), Qt::Key_Z, Qt::ControlModifier);
            QVERIFY(!item->scene());
            QVERIFY(!item->isPlaying());
            QTest::keyClick(window->windowHandle(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
            QCOMPARE(item->scene(), canvas->scene);
        } else if (steps == QLatin1String("delete")) {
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
