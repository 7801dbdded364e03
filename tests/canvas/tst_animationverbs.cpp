// Animation verbs on a board in the main window: extracting frames into stills (menu row,
// the bar's button, the Space, E chord), one entry for one animation or for several, undo
// and redo, the progress overlay only after 100 ms, Escape cancelling the whole batch with
// input held back meanwhile, the decode budget refusal, and playing in step (the majority
// vote, the common start, the lock) and the play/pause key.

#include "TestMain.h"

#include "AnimationFixtures.h"
#include "MenuInput.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "commands/MemoryAwareUndoCommand.h"
#include "items/AnimatedImageItem.h"
#include "items/AnimationClock.h"
#include "project/ProgressOverlay.h"
#include "transfer/DecodeBudget.h"
#include "widgets/GifControls.h"

#include <QGraphicsScene>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUndoStack>

#include <algorithm>

namespace {

const QList<QColor> kColours = {QColor(220, 30, 30), QColor(30, 200, 40), QColor(40, 60, 230),
                                QColor(240, 220, 20), QColor(200, 40, 210)};

// Counts the key presses and mouse presses that reach the watched widget.
class InputCounter : public QObject
{
public:
    int presses = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::MouseButtonPress)
            ++presses;
        return QObject::eventFilter(watched, event);
    }
};

// The still images on the board (not animations), left to right, then top to bottom.
QList<MovableImageItem *> stills(ImageCanvas *canvas)
{
    QList<MovableImageItem *> result;
    for (QGraphicsItem *item : canvas->scene->items()) {
        auto *image = dynamic_cast<MovableImageItem *>(item);
        if (image && !dynamic_cast<AnimatedImageItem *>(item))
            result.append(image);
    }
    std::sort(result.begin(), result.end(), [](MovableImageItem *a, MovableImageItem *b) {
        if (a->pos().y() != b->pos().y())
            return a->pos().y() < b->pos().y();
        return a->pos().x() < b->pos().x();
    });
    return result;
}

} // namespace

class TestAnimationVerbs : public QObject
{
    Q_OBJECT
private:
    MainWindow *m_window = nullptr;
    QTemporaryDir m_dir;
    qint64 m_now = 1000; // the animation clock's time, driven by the tests

    ImageCanvas *canvas() const { return m_window->canvas; }

    // A gifsicle animation of `frames` solid 100 x 80 frames, delays 50 ms, on the board at
    // `pos` and `scale`, paused on `frame`.
    AnimatedImageItem *addAnimation(const QString &name, int frames, QPointF pos, double scale = 1.0,
                                    int frame = 0)
    {
        const QString path = corvana::test::gifsicleAnimation(m_dir.path(), name, QSize(100, 80),
                                                              kColours.mid(0, frames), QList<int>(frames, 5));
        if (path.isEmpty())
            return nullptr;
        auto *item = new AnimatedImageItem(path);
        item->setPos(pos);
        item->setScale(scale);
        item->pause();
        item->setCurrentFrame(frame);
        canvas()->addItem(item);
        return item;
    }

    void select(const QList<AnimatedImageItem *> &items)
    {
        canvas()->scene->clearSelection();
        for (AnimatedImageItem *item : items)
            item->setSelected(true);
    }

    int animationCount() const
    {
        const QList<QGraphicsItem *> items = canvas()->scene->items();
        return int(std::count_if(items.begin(), items.end(),
                                 [](QGraphicsItem *i) { return dynamic_cast<AnimatedImageItem *>(i); }));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QSettings().clear();
        AnimationClock::instance()->setTimeSource([this] { return m_now; });
        m_window = new MainWindow;
        m_window->show();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
    }
    void cleanupTestCase()
    {
        canvas()->clearCanvas();
        canvas()->undoStack->setClean();
        delete m_window;
        AnimationClock::instance()->setTimeSource({});
    }
    void cleanup()
    {
        canvas()->extractionClock = {};
        DecodeBudget::setDefaultLimit(0);
        if (canvas()->canvasLocked)
            canvas()->toggleCanvasLockAction();
        canvas()->clearCanvas();
    }

    // One animation from the Image menu: a still per frame, the size the animation shows
    // on the board, in a row under it with the shown frame centred; one entry; undo and
    // redo take the same stills off and put them back; no overlay for a quick extraction.
    void extractOneAnimationFromTheMenu()
    {
        AnimatedImageItem *source = addAnimation(QStringLiteral("clip"), 5, QPointF(0, 0), 2.0, 2);
        QVERIFY(source);
        select({source});
        bool overlayEverShown = false;
        canvas()->extractionClock = [&] {
            overlayEverShown = overlayEverShown || canvas()->progressOverlay->isVisible();
            return qint64(0);
        };

        QMenu *menu = corvana::test::openMenuBarMenu(m_window->menuBar(), QStringLiteral("Image"));
        QVERIFY(menu);
        QVERIFY(corvana::test::clickMenuRow(menu, QStringLiteral("Extract Frames")));

        QList<MovableImageItem *> made = stills(canvas());
        QCOMPARE(made.size(), 5);
        const QList<double> xs = {-420, -210, 0, 210, 420};
        for (int i = 0; i < 5; ++i) {
            MovableImageItem *still = made.at(i);
            QCOMPARE(still->pos(), QPointF(xs.at(i), 180));
            QCOMPARE(still->fullSize, QSize(200, 160));
            QCOMPARE(still->scale(), 1.0);
            QCOMPARE(still->displayImage().pixelColor(100, 80), kColours.at(i));
            QCOMPARE(still->sourcePath, m_dir.filePath(QStringLiteral("clip_%1.gif").arg(i)));
            QVERIFY(still->isSelected());
        }
        QVERIFY(!source->isSelected());
        QCOMPARE(source->frames.size(), 5);
        QCOMPARE(source->currentFrame, 2);
        QVERIFY(!overlayEverShown);
        QCOMPARE(canvas()->undoStack->count(), 1);
        QCOMPARE(canvas()->undoStack->text(0), QStringLiteral("Extract 5 GIF frames"));
        // The entry holds the animation's frames: 5 x 100 x 80 x 4 bytes.
        QCOMPARE(undoCommandBytes(canvas()->undoStack->command(0)), qint64(5 * 100 * 80 * 4));

        canvas()->undoStack->undo();
        QVERIFY(stills(canvas()).isEmpty());
        QCOMPARE(animationCount(), 1);
        canvas()->undoStack->redo();
        const QList<MovableImageItem *> again = stills(canvas());
        QCOMPARE(again, made);
        QVERIFY(std::all_of(again.begin(), again.end(), [](MovableImageItem *s) { return s->isSelected(); }));
    }

    // Three animations from the bar's extract button: one entry for all of them; undo takes
    // every still away, redo brings them all back selected.
    void extractThreeAnimationsFromTheBar()
    {
        QList<AnimatedImageItem *> sources = {addAnimation(QStringLiteral("a"), 5, QPointF(0, 0)),
                                              addAnimation(QStringLiteral("b"), 3, QPointF(0, 400)),
                                              addAnimation(QStringLiteral("c"), 4, QPointF(0, 800))};
        QVERIFY(!sources.contains(nullptr));
        select(sources);
        QTRY_VERIFY(canvas()->gifControls->isVisible());
        QTest::mouseClick(canvas()->gifControls->extractButton(), Qt::LeftButton);

        QCOMPARE(stills(canvas()).size(), 12);
        QCOMPARE(canvas()->undoStack->count(), 1);
        QCOMPARE(canvas()->undoStack->text(0), QStringLiteral("Extract frames from 3 animations"));
        canvas()->undoStack->undo();
        QVERIFY(stills(canvas()).isEmpty());
        canvas()->undoStack->redo();
        const QList<MovableImageItem *> made = stills(canvas());
        QCOMPARE(made.size(), 12);
        QVERIFY(std::all_of(made.begin(), made.end(), [](MovableImageItem *s) { return s->isSelected(); }));
        QCOMPARE(canvas()->scene->selectedItems().size(), 12);
    }

    // Past 100 ms the overlay counts the stills; it is gone when the extraction is done.
    void overlayShowsAfterAHundredMilliseconds()
    {
        AnimatedImageItem *source = addAnimation(QStringLiteral("slow"), 5, QPointF(0, 0));
        QVERIFY(source);
        select({source});
        int calls = 0;
        QString labelSeen;
        int valueSeen = -1;
        canvas()->extractionClock = [&]() -> qint64 {
            if (calls++ == 0)
                return 0;
            // Read once the events after this still have run.
            QTimer::singleShot(0, canvas(), [&] {
                if (canvas()->progressOverlay->isVisible()) {
                    labelSeen = canvas()->progressOverlay->labelText();
                    valueSeen = canvas()->progressOverlay->value();
                }
            });
            return 150;
        };
        canvas()->extractGifFrames();
        QCOMPARE(labelSeen, QStringLiteral("Extracting frames... (Esc to cancel)"));
        QCOMPARE(valueSeen, 1);
        QCOMPARE(canvas()->progressOverlay->maximum(), 6);
        QVERIFY(!canvas()->progressOverlay->isVisible());
        QCOMPARE(stills(canvas()).size(), 5);
        QCOMPARE(canvas()->undoStack->count(), 1);
    }

    // Escape in the middle of the second of three animations: no still of any of them
    // stays and there is no entry. Meanwhile no key or click reached the board, while
    // timers still ran.
    void escapeCancelsTheWholeBatch()
    {
        QList<AnimatedImageItem *> sources = {addAnimation(QStringLiteral("a"), 5, QPointF(0, 0)),
                                              addAnimation(QStringLiteral("b"), 5, QPointF(0, 400)),
                                              addAnimation(QStringLiteral("c"), 5, QPointF(0, 800))};
        QVERIFY(!sources.contains(nullptr));
        select(sources);
        InputCounter counter;
        canvas()->installEventFilter(&counter);
        canvas()->viewport()->installEventFilter(&counter);
        bool timerRan = false;
        int calls = 0;
        canvas()->extractionClock = [&]() -> qint64 {
            if (++calls == 7) {
                // A key and a click the board would act on, then Escape.
                QTest::mouseClick(canvas()->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
                QCoreApplication::postEvent(canvas(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Delete, {}));
                QTimer::singleShot(0, canvas(), [&] { timerRan = true; });
                QCoreApplication::postEvent(canvas(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, {}));
            }
            return 0;
        };
        canvas()->extractGifFrames();
        canvas()->removeEventFilter(&counter);
        canvas()->viewport()->removeEventFilter(&counter);

        // Cancelled while the second animation's stills were made (16 calls when never).
        QVERIFY(calls >= 7 && calls < 16);
        QVERIFY(stills(canvas()).isEmpty());
        QCOMPARE(animationCount(), 3);
        QCOMPARE(canvas()->undoStack->count(), 0);
        QCOMPARE(counter.presses, 0);
        QVERIFY(timerRan);
        // The board takes input again.
        QVERIFY(!canvas()->boardBusy());
    }

    // A close request while frames are extracted (the window manager's, or the title
    // bar's button) is refused in words that name the extraction; the window stays and
    // the extraction ends with every still.
    void closeDuringExtractionNamesTheExtraction()
    {
        AnimatedImageItem *source = addAnimation(QStringLiteral("long"), 4, QPointF(0, 0));
        QVERIFY(source);
        select({source});
        QSignalSpy toasts(canvas(), &ImageCanvas::undoToastRequested);
        bool closed = true;
        int calls = 0;
        canvas()->extractionClock = [&]() -> qint64 {
            if (++calls == 3)
                closed = m_window->close();
            return 0;
        };
        canvas()->extractGifFrames();

        QVERIFY(calls >= 3);
        QVERIFY(!closed);
        QVERIFY(m_window->isVisible());
        QVERIFY(!toasts.isEmpty());
        QCOMPARE(toasts.last().at(0).toString(), QStringLiteral("Please wait until the current frame extraction has finished."));
        QCOMPARE(stills(canvas()).size(), 4);
        QCOMPARE(canvas()->undoStack->count(), 1);
        canvas()->undoStack->setClean();
    }

    // Stills that would not fit the decode budget are refused with its hint before one
    // is made; the same animation at a size that fits is extracted.
    void decodeBudgetRefusal_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("stillsMade");
        // 5 frames: at scale 2 5 x 200 x 160 x 4 = 640000 bytes, at 1 160000 bytes.
        QTest::newRow("past the budget") << 2.0 << 0;
        QTest::newRow("within it") << 1.0 << 5;
    }
    void decodeBudgetRefusal()
    {
        QFETCH(double, scale);
        QFETCH(int, stillsMade);
        DecodeBudget::setDefaultLimit(500000);
        AnimatedImageItem *source = addAnimation(QStringLiteral("big"), 5, QPointF(0, 0), scale);
        QVERIFY(source);
        select({source});
        canvas()->extractGifFrames();
        QCOMPARE(stills(canvas()).size(), stillsMade);
        QCOMPARE(canvas()->undoStack->count(), stillsMade ? 1 : 0);
        const QLabel *hint = canvas()->hintLabel; // made on the first hint
        QCOMPARE(hint && hint->isVisible() && hint->text() == tooLargeImageHint(), stillsMade == 0);
        canvas()->hideHint();
    }

    // Refusals: a selection with a still image, and a locked board, make nothing.
    void extractionRefusals()
    {
        AnimatedImageItem *source = addAnimation(QStringLiteral("r"), 3, QPointF(0, 0));
        QVERIFY(source);
        auto *still = new MovableImageItem(QImage(10, 10, QImage::Format_RGBA8888));
        canvas()->addItem(still);
        select({source});
        still->setSelected(true);
        canvas()->extractGifFrames();
        QCOMPARE(stills(canvas()).size(), 1);

        still->setSelected(false);
        canvas()->toggleCanvasLockAction();
        canvas()->extractGifFrames();
        QCOMPARE(stills(canvas()).size(), 1);
        QCOMPARE(canvas()->undoStack->count(), 0);
    }

    // The Space, E chord extracts; the Space held for it does not toggle playback.
    void spaceEChordExtracts()
    {
        AnimatedImageItem *source = addAnimation(QStringLiteral("k"), 3, QPointF(0, 0));
        QVERIFY(source);
        source->play();
        select({source});
        canvas()->setFocus();
        QTest::keyPress(canvas(), Qt::Key_Space);
        QTest::keyClick(canvas(), Qt::Key_E);
        QTest::keyRelease(canvas(), Qt::Key_Space);
        QCOMPARE(stills(canvas()).size(), 3);
        QVERIFY(source->isPlaying());
    }

    // Space alone pauses the selected animations when any plays, else plays them all.
    void spaceTogglesPlayback()
    {
        AnimatedImageItem *a = addAnimation(QStringLiteral("p"), 3, QPointF(0, 0));
        AnimatedImageItem *b = addAnimation(QStringLiteral("q"), 3, QPointF(300, 0));
        QVERIFY(a && b);
        a->play();
        select({a, b});
        canvas()->setFocus();
        QTest::keyClick(canvas(), Qt::Key_Space);
        QVERIFY(!a->isPlaying() && !b->isPlaying());
        QVERIFY(!canvas()->gifControls->showsPauseIcon());
        QTest::keyClick(canvas(), Qt::Key_Space);
        QVERIFY(a->isPlaying() && b->isPlaying());
        QVERIFY(canvas()->gifControls->showsPauseIcon());
    }

    // While the bar shows, Left and Right step every selected animation a frame (paused,
    // wrapping round) instead of nudging; Up still nudges.
    void arrowKeysStepAnimations()
    {
        AnimatedImageItem *a = addAnimation(QStringLiteral("l"), 3, QPointF(0, 0), 1.0, 0);
        AnimatedImageItem *b = addAnimation(QStringLiteral("m"), 4, QPointF(300, 0), 1.0, 2);
        QVERIFY(a && b);
        b->play();
        select({a, b});
        QTRY_VERIFY(canvas()->gifControls->isVisible());
        canvas()->setFocus();
        QTest::keyClick(canvas(), Qt::Key_Left);
        QCOMPARE(a->currentFrame, 2);
        QVERIFY(!b->isPlaying());
        QTest::keyClick(canvas(), Qt::Key_Right);
        QTest::keyClick(canvas(), Qt::Key_Right);
        QCOMPARE(a->currentFrame, 1);
        QCOMPARE(a->pos(), QPointF(0, 0));
        QCOMPARE(canvas()->undoStack->count(), 0);
        QTest::keyClick(canvas(), Qt::Key_Up);
        QCOMPARE(a->pos(), QPointF(0, -canvas()->gridSettings.spacing));
    }

    // Sync from the menu: all play when more than half played, else all pause; either way
    // all start their first frame now and run in step; a locked board changes nothing.
    void syncPlayback_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("playingCount");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("allPlay");
        QTest::newRow("three, two playing") << 3 << 2 << false << true;
        QTest::newRow("four, two playing") << 4 << 2 << false << false;
        QTest::newRow("three, one playing") << 3 << 1 << false << false;
        QTest::newRow("locked") << 3 << 2 << true << false;
    }
    void syncPlayback()
    {
        QFETCH(int, count);
        QFETCH(int, playingCount);
        QFETCH(bool, locked);
        QFETCH(bool, allPlay);
        m_now = 1000;
        QList<AnimatedImageItem *> items;
        for (int i = 0; i < count; ++i) {
            AnimatedImageItem *item = addAnimation(QStringLiteral("s%1").arg(i), 4, QPointF(i * 150, 0), 1.0, 1 + i % 3);
            QVERIFY(item);
            if (i < playingCount)
                item->play();
            items.append(item);
        }
        select(items);
        if (locked)
            canvas()->toggleCanvasLockAction();
        m_now = 1237; // an instant inside a frame of every animation

        QMenu *menu = corvana::test::openMenuBarMenu(m_window->menuBar(), QStringLiteral("Image"));
        QVERIFY(menu);
        QVERIFY(corvana::test::clickMenuRow(menu, QStringLiteral("Sync playback")));

        if (locked) {
            // Locking cleared the selection; whatever plays goes on, the paused keep
            // their frames.
            for (int i = 0; i < count; ++i) {
                QCOMPARE(items.at(i)->isPlaying(), i < playingCount);
                if (i >= playingCount)
                    QCOMPARE(items.at(i)->currentFrame, 1 + i % 3);
            }
            return;
        }
        for (AnimatedImageItem *item : std::as_const(items)) {
            QCOMPARE(item->isPlaying(), allPlay);
            QCOMPARE(item->currentFrame, 0);
        }
        // 60 ms on (frames of 50 ms): players show frame 1 together, paused ones frame 0.
        m_now += 60;
        AnimationClock::instance()->onTimeout();
        for (AnimatedImageItem *item : std::as_const(items))
            QCOMPARE(item->currentFrame, allPlay ? 1 : 0);
        QCOMPARE(canvas()->undoStack->count(), 0);
    }
};

CORVANA_TEST_MAIN(TestAnimationVerbs)
#include "tst_animationverbs.moc"
