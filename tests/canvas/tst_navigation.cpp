/*
 * Drives zooming, panning and framing on an ImageCanvas with wheel, mouse, pen and key events, and
 * checks the view that results. Each test gets a fresh canvas from shownCanvas(), and the event
 * helpers deliver synchronously, so the state can be read straight after each call. The usual
 * check is to note the scene point under a pixel, send the events, and then ask where that point
 * is on screen, within a small tolerance because the view scrolls in whole pixels. The zoom is
 * read from the view's transform. Some tests also watch the smooth filtering that is switched off
 * while the view changes and restored by a timer.
 */
#include "TestMain.h"

#include "BoardItemKinds.h"
#include "app/ShortcutManager.h"
#include "canvas/ImageCanvas.h"

#include <QGraphicsScene>
#include <QScrollBar>
#include <QSignalSpy>

#include <cmath>
#include <memory>

namespace {

// Kept as ints so that they can be combined and passed through the helpers' int parameters and the
// int data columns.
constexpr int Alt = Qt::AltModifier;
constexpr int Ctrl = Qt::ControlModifier;

// The canvas as the user sees it: shown at 800 x 600, centred on the origin at 1:1.
std::unique_ptr<ImageCanvas> shownCanvas()
{
    auto canvas = std::make_unique<ImageCanvas>();
    canvas->resize(800, 600);
    canvas->show();
    // A null result makes the caller's QVERIFY fail, where a view that was never shown would give
    // misleading positions.
    if (!QTest::qWaitForWindowExposed(canvas.get()))
        return nullptr;
    canvas->setViewState(0, 0, 1.0);
    return canvas;
}

// Sends one wheel event with an empty pixel delta, so only the angle delta can drive the zoom. One
// notch of an ordinary mouse wheel is 120.
void wheel(ImageCanvas &canvas, QPoint pos, QPoint angleDelta)
{
    QWidget *vp = canvas.viewport();
    QWheelEvent event(QPointF(pos), QPointF(vp->mapToGlobal(pos)), QPoint(), angleDelta, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(vp, &event);
}

// button is the one that changed and buttons is what is held after the event. A modifier counts
// only for the event that carries it, which lets a test release Alt in the middle of a drag.
void mouse(ImageCanvas &canvas, QEvent::Type type, QPoint pos, int button, int buttons, int modifiers)
{
    QWidget *vp = canvas.viewport();
    QMouseEvent event(type, QPointF(pos), QPointF(vp->mapToGlobal(pos)), Qt::MouseButton(button),
                      Qt::MouseButtons(buttons), Qt::KeyboardModifiers(modifiers));
    QApplication::sendEvent(vp, &event);
}

// The horizontal scale, which equals the zoom as long as the view is scaled evenly and not
// rotated.
double zoomOf(const ImageCanvas &canvas)
{
    return canvas.transform().m11();
}

// Where a scene point sits on screen, in viewport pixels.
QPointF onScreen(const ImageCanvas &canvas, QPointF scenePoint)
{
    // Includes the scroll position, which transform() alone leaves out. The result keeps its
    // fractions, where mapFromScene() would round to whole pixels and blur the half-pixel checks.
    return canvas.viewportTransform().map(scenePoint);
}

// Compares each axis by itself, and a difference equal to the tolerance still passes.
bool within(QPointF a, QPointF b, double tolerance)
{
    return std::abs(a.x() - b.x()) <= tolerance && std::abs(a.y() - b.y()) <= tolerance;
}

} // namespace

class TestNavigation : public QObject
{
    Q_OBJECT
private slots:
    // Runs before each test function and data row, so the canvas does not start from settings left
    // by an earlier one.
    void init() { QSettings().clear(); }

    void oneWheelEventIsOneStep_data()
    {
        // Only the sign of the delta matters, not its size: 1 and 2400 both zoom by 1.15. The axis
        // with the larger magnitude supplies the sign, so (-50, 20) zooms out, and on a tie the
        // vertical one is used.
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<double>("zoom");
        QTest::newRow("notch up") << QPoint(0, 120) << 1.15;
        QTest::newRow("touchpad sliver") << QPoint(0, 1) << 1.15;
        QTest::newRow("huge flick") << QPoint(0, 2400) << 1.15;
        QTest::newRow("down") << QPoint(0, -3) << 1 / 1.15;
        QTest::newRow("horizontal wins when larger") << QPoint(-50, 20) << 1 / 1.15;
        QTest::newRow("vertical wins a tie") << QPoint(-50, 50) << 1.15;
        QTest::newRow("no delta") << QPoint(0, 0) << 1.0;
    }
    void oneWheelEventIsOneStep()
    {
        QFETCH(QPoint, delta);
        QFETCH(double, zoom);
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        wheel(*canvas, QPoint(400, 300), delta);
        // Compared with a relative tolerance, since 1 / 1.15 has no exact value in floating point.
        QVERIFY(qFuzzyCompare(zoomOf(*canvas), zoom));
    }

    void pointUnderTheCursorStaysPut()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        // The view's position is whole pixels, so each step holds the point to within a
        // pixel.
        const QPoint cursor(130, 470);
        // Six steps in and nine out leave a net three out, hence the power of -3 below. The cursor
        // is far from the centre, so a zoom about the middle of the view would fail.
        for (int i = 0; i < 15; ++i) {
            // Measured again before every step, so the rounding of one step is not carried into
            // the check of the next.
            const QPointF under = canvas->mapToScene(cursor);
            wheel(*canvas, cursor, QPoint(0, i < 6 ? 120 : -120));
            QVERIFY(within(onScreen(*canvas, under), cursor, 1.0));
        }
        QVERIFY(qFuzzyCompare(zoomOf(*canvas), std::pow(1.15, -3)));
    }

    void zoomIsClampedWithNoSideEffectAtALimit_data()
    {
        QTest::addColumn<double>("step");
        QTest::addColumn<double>("limit");
        QTest::newRow("in") << 1.15 << 10.0;
        QTest::newRow("out") << 1 / 1.15 << 0.001;
    }
    void zoomIsClampedWithNoSideEffectAtALimit()
    {
        QFETCH(double, step);
        QFETCH(double, limit);
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        // More steps than either limit needs. From 1:1, zooming in passes 10 at the 17th step and
        // zooming out passes 0.001 at the 50th, so the rest of the loop pushes against the limit.
        for (int i = 0; i < 80; ++i)
            canvas->zoomAt(QPoint(400, 300), step);
        QCOMPARE(zoomOf(*canvas), limit);
        QVERIFY(canvas->smoothSuspended);
        QVERIFY(!canvas->renderHints().testFlag(QPainter::SmoothPixmapTransform));

        // Filtering comes back after the last step; a step at the limit then changes nothing.
        QTRY_VERIFY(!canvas->smoothSuspended);
        QVERIFY(canvas->renderHints().testFlag(QPainter::SmoothPixmapTransform));
        // Taken after filtering is back, so whatever differs later comes from the one wheel event
        // below.
        const QTransform before = canvas->transform();
        const int h = canvas->horizontalScrollBar()->value();
        const int v = canvas->verticalScrollBar()->value();
        // Turned in the direction that is already at its limit, and away from the centre. A step
        // that kept the scale but still re-anchored the view would shift the scroll bars.
        wheel(*canvas, QPoint(100, 100), QPoint(0, step > 1 ? 120 : -120));
        QCOMPARE(canvas->transform(), before);
        QCOMPARE(canvas->horizontalScrollBar()->value(), h);
        QCOMPARE(canvas->verticalScrollBar()->value(), v);
        QVERIFY(!canvas->smoothSuspended);
        // An idle timer means the step was dropped before it could suspend filtering, not merely
        // that filtering came back quickly.
        QVERIFY(!canvas->smoothRestoreTimer.isActive());
    }

    void framingFitsTheItemsWithAMargin()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        const QTransform before = canvas->transform();
        // With nothing to frame there is no rectangle to fit, and the view has to stay as it was.
        canvas->frameItems(false); // empty board
        QCOMPARE(canvas->transform(), before);

        auto *item = new KindItem(KindItem::Still, QSize(100, 50));
        item->setPos(1000, 2000);
        canvas->addItem(item);
        // Far away and not selected. If it were framed too, the zoom would drop far below the 7
        // checked further down.
        auto *far = new KindItem(KindItem::Still, QSize(10, 10));
        far->setPos(-3000, 0);
        canvas->addItem(far);
        item->setSelected(true);
        canvas->frameViewAction();

        // The 100 x 50 item with 5% on each side, 110 x 55, fills the viewport's width.
        const QRectF framed(995, 1997.5, 110, 55);
        const QRectF shown = canvas->viewportTransform().mapRect(framed);
        const QRect viewport = canvas->viewport()->rect();
        // Half a pixel of slack on each side allows for the rounding of the scroll position.
        QVERIFY(QRectF(viewport).adjusted(-0.5, -0.5, 0.5, 0.5).contains(shown));
        QVERIFY(shown.width() >= viewport.width() - 6);
        QVERIFY(within(shown.center(), QRectF(viewport).center(), 1.0));
        // Width is the tighter side: 800 / 110 is about 7.3, while 600 / 55 is about 10.9.
        QVERIFY(zoomOf(*canvas) > 7.0);
        // Framing is a single jump, so it must not switch filtering off the way zoom steps do.
        QVERIFY(!canvas->smoothSuspended);

        // Without a selection every item is framed.
        canvas->scene->clearSelection();
        canvas->frameViewAction();
        // The small item's corner was far outside the view while only the selection was framed, so
        // seeing it now means the view was fitted to both items.
        QVERIFY(QRectF(canvas->viewport()->rect()).contains(onScreen(*canvas, QPointF(-3000, 0))));
    }

    // A press with the binding at (400, 300), one move to (430, 270) with the same keys
    // held, and the release: which drag ran and which way it zoomed.
    void dragBindingsFollowThePreset_data()
    {
        QTest::addColumn<int>("preset");
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("mods");
        QTest::addColumn<QString>("drag");
        QTest::addColumn<int>("cursor");
        const int hor = Qt::SizeHorCursor, ver = Qt::SizeVerCursor, hand = Qt::ClosedHandCursor;
        //                                         preset button            mods         drag      cursor while dragging
        QTest::newRow("maya zoom") << 0 << int(Qt::RightButton) << Alt << "zoom in" << hor;
        QTest::newRow("maya pan") << 0 << int(Qt::MiddleButton) << Alt << "pan" << hand;
        // Qt adds the keypad modifier to some events, and it must not stop a binding from
        // matching.
        QTest::newRow("maya keypad bit") << 0 << int(Qt::RightButton) << (Alt | int(Qt::KeypadModifier)) << "zoom in" << hor;
        QTest::newRow("blender zoom") << 1 << int(Qt::MiddleButton) << Ctrl << "zoom in" << ver;
        QTest::newRow("blender pan") << 1 << int(Qt::MiddleButton) << 0 << "pan" << hand;
        QTest::newRow("zbrush pans while Alt is held") << 2 << int(Qt::LeftButton) << Alt << "pan" << hand;
        QTest::newRow("custom zoom") << 3 << int(Qt::RightButton) << Alt << "zoom in" << hor;
        QTest::newRow("blender pen zoom") << 4 << int(Qt::LeftButton) << (Ctrl | Alt) << "zoom in" << ver;
        QTest::newRow("blender pen pan") << 4 << int(Qt::LeftButton) << Alt << "pan" << hand;
        // Without Alt this preset binds nothing to the right button, so the cursor, the zoom and
        // the position all stay as they are.
        QTest::newRow("maya plain right does nothing") << 0 << int(Qt::RightButton) << 0 << "none" << int(Qt::ArrowCursor);
    }
    void dragBindingsFollowThePreset()
    {
        QFETCH(int, preset);
        QFETCH(int, button);
        QFETCH(int, mods);
        QFETCH(QString, drag);
        QFETCH(int, cursor);
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        canvas->navGesture.settings = NavSettings::forPreset(preset);
        // The move goes 30 to the right and 30 up, so presets that zoom by sideways travel and
        // those that zoom by vertical travel both zoom in by the same amount.
        const QPoint press(400, 300), to(430, 270);
        const QPointF underPress = canvas->mapToScene(press);

        mouse(*canvas, QEvent::MouseButtonPress, press, button, button, mods);
        mouse(*canvas, QEvent::MouseMove, to, Qt::NoButton, button, mods);
        // Read while the button is down, as the release puts the arrow back. The zoom and the
        // position are also taken before the release.
        QCOMPARE(int(canvas->cursor().shape()), cursor);
        const double zoom = zoomOf(*canvas);
        const QPointF pressNow = onScreen(*canvas, underPress);
        mouse(*canvas, QEvent::MouseButtonRelease, to, button, Qt::NoButton, mods);
        QCOMPARE(canvas->cursor().shape(), Qt::ArrowCursor);

        if (drag == "pan") {
            QCOMPARE(zoom, 1.0);
            QVERIFY(within(pressNow, to, 0.5)); // the board followed the pointer
        } else if (drag == "zoom in") {
            // Every 150 pixels of travel double the zoom, so 30 pixels give 2 to the power 0.2,
            // about 1.15.
            QVERIFY(qFuzzyCompare(zoom, std::pow(2.0, 30.0 / 150.0)));
            QVERIFY(within(pressNow, press, 1.0)); // about the press point
        } else {
            QCOMPARE(zoom, 1.0);
            QVERIFY(within(pressNow, press, 0.5));
        }
    }

    // One press goes through two drags. It pans while Alt is down and turns into a zoom when a
    // move arrives without Alt, with the button held all along.
    void zbrushZoomsAboutWhereAltWasReleased()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        canvas->navGesture.settings = NavSettings::forPreset(NavZBrush);
        const int L = Qt::LeftButton;
        mouse(*canvas, QEvent::MouseButtonPress, QPoint(300, 300), L, L, Alt);
        mouse(*canvas, QEvent::MouseMove, QPoint(320, 300), Qt::NoButton, L, Alt);
        QCOMPARE(canvas->cursor().shape(), Qt::ClosedHandCursor);
        QCOMPARE(zoomOf(*canvas), 1.0);

        const QPoint release(340, 310);
        // This move only makes the switch. The zoom is still 1.0, and the pointer's position here
        // becomes both the anchor and the start for measuring travel.
        mouse(*canvas, QEvent::MouseMove, release, Qt::NoButton, L, 0);
        QCOMPARE(canvas->cursor().shape(), Qt::SizeHorCursor);
        QCOMPARE(zoomOf(*canvas), 1.0);
        // Taken after the switch, because the pan before it has changed which scene point lies
        // under each pixel.
        const QPointF anchor = canvas->mapToScene(release);
        // 150 pixels to the right of the switch point, which doubles the zoom. The 20 pixels down
        // do not count for this preset.
        mouse(*canvas, QEvent::MouseMove, QPoint(490, 330), Qt::NoButton, L, 0);
        QVERIFY(qFuzzyCompare(zoomOf(*canvas), 2.0));
        QVERIFY(within(onScreen(*canvas, anchor), release, 1.0));

        mouse(*canvas, QEvent::MouseButtonRelease, QPoint(490, 330), L, Qt::NoButton, 0);
        QVERIFY(!canvas->navGesture.active());
        // With the button up, a move must not carry on with the zoom that has just ended.
        mouse(*canvas, QEvent::MouseMove, QPoint(100, 100), Qt::NoButton, Qt::NoButton, 0);
        QVERIFY(qFuzzyCompare(zoomOf(*canvas), 2.0));
    }

    void middleAndSpaceDragsPan()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        const int M = Qt::MiddleButton, L = Qt::LeftButton;
        // A pan keeps the scene point under the pointer, so this point should end where the drag
        // does, at (260, 150).
        const QPointF under = canvas->mapToScene(QPoint(200, 200));
        mouse(*canvas, QEvent::MouseButtonPress, QPoint(200, 200), M, M, 0);
        QVERIFY(canvas->panning);
        mouse(*canvas, QEvent::MouseMove, QPoint(260, 150), Qt::NoButton, M, 0);
        mouse(*canvas, QEvent::MouseButtonRelease, QPoint(260, 150), M, Qt::NoButton, 0);
        QVERIFY(!canvas->panning);
        QVERIFY(within(onScreen(*canvas, under), QPoint(260, 150), 0.5));

        // Ctrl + middle is no pan.
        mouse(*canvas, QEvent::MouseButtonPress, QPoint(200, 200), M, M, Ctrl);
        QVERIFY(!canvas->panning);
        mouse(*canvas, QEvent::MouseButtonRelease, QPoint(200, 200), M, Qt::NoButton, Ctrl);

        canvas->setFocus();
        // Sent to the canvas itself, not to its viewport, and left pressed during the whole drag
        // that follows.
        QTest::keyPress(canvas.get(), Qt::Key_Space);
        QVERIFY(canvas->spaceHeld);
        QCOMPARE(canvas->cursor().shape(), Qt::OpenHandCursor);
        const QPointF under2 = canvas->mapToScene(QPoint(100, 100));
        mouse(*canvas, QEvent::MouseButtonPress, QPoint(100, 100), L, L, 0);
        QCOMPARE(canvas->cursor().shape(), Qt::ClosedHandCursor);
        mouse(*canvas, QEvent::MouseMove, QPoint(90, 140), Qt::NoButton, L, 0);
        mouse(*canvas, QEvent::MouseButtonRelease, QPoint(90, 140), L, Qt::NoButton, 0);
        QVERIFY(within(onScreen(*canvas, under2), QPoint(90, 140), 0.5));
        // Space is still down after the button is released, so the hand opens again. The arrow
        // comes back only when the key goes up.
        QCOMPARE(canvas->cursor().shape(), Qt::OpenHandCursor);
        QTest::keyRelease(canvas.get(), Qt::Key_Space);
        QVERIFY(!canvas->spaceHeld);
        QCOMPARE(canvas->cursor().shape(), Qt::ArrowCursor);
    }

    void penDrivesTheSameDrags()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        // A stand-alone device object is enough, since QTabletEvent only needs a device to refer
        // to. It must outlive the events built from it.
        const QPointingDevice pen(QStringLiteral("pen"), 7, QInputDevice::DeviceType::Stylus,
                                  QPointingDevice::PointerType::Pen, QInputDevice::Capability::Position, 1, 2);
        // Returns whether the canvas accepted the event. In normal use Qt follows an unaccepted
        // pen event with a mouse event, so accepting it is how the canvas claims the pen.
        auto tablet = [&](QEvent::Type type, QPointF pos, int button, int buttons, int mods) {
            QWidget *vp = canvas->viewport();
            QTabletEvent event(type, &pen, pos, vp->mapToGlobal(pos), 0.5, 0, 0, 0, 0, 0,
                               Qt::KeyboardModifiers(mods), Qt::MouseButton(button), Qt::MouseButtons(buttons));
            QApplication::sendEvent(vp, &event);
            return event.isAccepted();
        };
        const int R = Qt::RightButton;
        // A pen press that matches no binding is left to the mouse path.
        QVERIFY(!tablet(QEvent::TabletPress, QPointF(300, 300), R, R, 0));
        QVERIFY(!canvas->tabletNavActive);
        tablet(QEvent::TabletRelease, QPointF(300, 300), R, 0, 0);

        // Pen positions have fractions, while the gesture works in whole pixels. (299.5, 300.4)
        // rounds to the (300, 300) checked below.
        QVERIFY(tablet(QEvent::TabletPress, QPointF(299.5, 300.4), R, R, Alt));
        QVERIFY(canvas->tabletNavActive);
        QCOMPARE(canvas->navGesture.startPos, QPoint(300, 300));
        // Mouse events arriving meanwhile are swallowed.
        mouse(*canvas, QEvent::MouseMove, QPoint(600, 300), Qt::NoButton, R, Alt);
        // The mouse move was 300 pixels from the press and would have zoomed by 4 had it reached
        // the gesture.
        QCOMPARE(zoomOf(*canvas), 1.0);
        // 150 pixels to the right of the press, so the pen zooms by the same rule as the mouse and
        // reaches 2.0.
        QVERIFY(tablet(QEvent::TabletMove, QPointF(450, 300), Qt::NoButton, R, Alt));
        QVERIFY(qFuzzyCompare(zoomOf(*canvas), 2.0));
        QVERIFY(tablet(QEvent::TabletRelease, QPointF(450, 300), R, Qt::NoButton, Alt));
        QVERIFY(!canvas->tabletNavActive);
        QVERIFY(!canvas->navGesture.active());
        QCOMPARE(canvas->cursor().shape(), Qt::ArrowCursor);
    }

    // The view's canvas keys, pressed on the canvas as the user would.
    void viewKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<double>("zoom");
        QTest::newRow("equals zooms in") << int(Qt::Key_Equal) << 0 << 1.15;
        QTest::newRow("keypad plus zooms in") << int(Qt::Key_Plus) << int(Qt::KeypadModifier) << 1.15;
        QTest::newRow("minus zooms out") << int(Qt::Key_Minus) << 0 << 1 / 1.15;
        QTest::newRow("an unbound key does nothing") << int(Qt::Key_Q) << 0 << 1.0;
    }
    void viewKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(double, zoom);
        // The static makes the registration run once for all the rows. frameAndGuideKeys() has a
        // flag of its own, so either test can run alone, and in a full run registerCanvasKeys() is
        // called twice.
        static const bool registered = [] { registerCanvasKeys(); return true; }();
        QVERIFY(registered);
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        // A key has no pointer position to zoom about, so the middle of the viewport is the point
        // that must hold still.
        const QPoint centre = canvas->viewport()->rect().center();
        const QPointF under = canvas->mapToScene(centre);
        QTest::keyClick(canvas.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QVERIFY(qFuzzyCompare(zoomOf(*canvas), zoom));
        QVERIFY(within(onScreen(*canvas, under), centre, 1.0));
    }

    void frameAndGuideKeys()
    {
        static const bool registered = [] { registerCanvasKeys(); return true; }();
        QVERIFY(registered);
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        auto *item = new KindItem(KindItem::Still, QSize(100, 50));
        // Well outside the starting view, so its centre, (5050, 5025), can only be visible if the
        // key framed it.
        item->setPos(5000, 5000);
        canvas->addItem(item);
        QTest::keyClick(canvas.get(), Qt::Key_F);
        QVERIFY(QRectF(canvas->viewport()->rect()).contains(onScreen(*canvas, QPointF(5050, 5025))));
        QVERIFY(zoomOf(*canvas) > 7.0);

        // Created before the key press, because a spy only records signals sent after it has been
        // connected.
        QSignalSpy toggled(canvas.get(), &ImageCanvas::smartGuidesToggled);
        QTest::keyClick(canvas.get(), Qt::Key_X, Qt::ShiftModifier);
        QCOMPARE(toggled.size(), 1);
        QVERIFY(canvas->smartGuides.enabled);
    }

    // The lock holds the items in place, not the view, so one wheel notch still zooms to 1.15.
    void navigationStillWorksWhileLocked()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        canvas->toggleCanvasLockAction();
        wheel(*canvas, QPoint(400, 300), QPoint(0, 120));
        QVERIFY(qFuzzyCompare(zoomOf(*canvas), 1.15));
        canvas->panBy(QPoint(10, 0));
        QVERIFY(canvas->smoothSuspended);
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so its moc code is
// included below, after the class.
CORVANA_TEST_MAIN(TestNavigation)
#include "tst_navigation.moc"
