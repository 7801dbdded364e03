// The handles of a single selected shape in a shown main window: an arrow's end points,
// a rectangle's corner radius, an arrow's head roundness and the sides and corners of a
// rectangle. Each drag with the real mouse is one "Adjust Shape" entry that undo and redo
// take back and forth exactly, that a save keeps, and whose result the screen shows.
// Escape, undo, redo and Delete in the middle of a drag end it with the shape as the
// press found it and leave no entry behind; a locked board shows and offers no handles.
// A flipped arrow, dragged with the X pointer, is hit along the line it shows and has its
// handles on the ends it shows.

#include "TestMain.h"
#include "ShownMainWindow.h"

#include "BoardLoading.h"
#include "BoardRecord.h"
#include "GlDriverPin.h"
#include "PointerEvents.h"
#include "ScreenPixels.h"
#include "XInput.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/AnnotationItem.h"
#include "project/CrvFormat.h"
#include "render/RhiViewport.h"

#include <QGraphicsScene>
#include <QLineF>
#include <QTemporaryDir>
#include <QUndoStack>

#include <cmath>
#include <memory>

using namespace corvana::test;

#define WAIT_FOR_SCREEN(widget, at, wanted) WAIT_FOR_SCREEN_WITHIN(widget, at, wanted, 10)

namespace {

const QColor kFill(40, 200, 90);
const QColor kArrow(230, 160, 30);
// The opaque blue of the point handles.
const QColor kHandleBlue(56, 164, 242);

bool near(QPointF a, QPointF b, double tolerance = 0.01)
{
    return QLineF(a, b).length() <= tolerance;
}

QByteArray describe(QPointF p)
{
    return QByteArray::number(p.x()) + ", " + QByteArray::number(p.y());
}

// `p` turned over about the centre of `bounds` on the flipped axes: where a flipped
// shape shows its own point.
QPointF mirrored(QPointF p, const QRectF &bounds, bool flipH, bool flipV)
{
    const QPointF c = bounds.center();
    return QPointF(flipH ? 2 * c.x() - p.x() : p.x(), flipV ? 2 * c.y() - p.y() : p.y());
}

// Distance from `p` to the line through `a` and `b`.
double distanceToLine(QPointF p, QPointF a, QPointF b)
{
    const QPointF ab = b - a;
    return std::abs(ab.x() * (p.y() - a.y()) - ab.y() * (p.x() - a.x())) / QLineF(a, b).length();
}

QByteArray describe(const QRectF &r)
{
    return QByteArray::number(r.x()) + ", " + QByteArray::number(r.y()) + " " + QByteArray::number(r.width()) + " x "
        + QByteArray::number(r.height());
}

} // namespace

class TestShapeHandlesGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;
    QTemporaryDir folder;

    // The viewport pixel showing the scene point.
    QPoint at(QPointF scenePoint) const { return canvas->mapFromScene(scenePoint); }

    void press(QPoint pos) { sendMouse(view, QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton); }
    void moveHeld(QPoint pos, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        sendMouse(view, QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton, mods);
    }
    void release(QPoint pos) { sendMouse(view, QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton); }
    // A drag from `from` to `to` in `steps` moves with the button held, Shift on every
    // event when asked.
    void dragHandle(QPoint from, QPoint to, Qt::KeyboardModifiers mods = Qt::NoModifier, int steps = 6)
    {
        sendMouse(view, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, mods);
        for (int i = 1; i <= steps; ++i)
            moveHeld(from + (to - from) * i / steps, mods);
        sendMouse(view, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, mods);
    }
    // A drag with the X server's pointer: press at `from`, `steps` moves to `to`, release.
    bool xDrag(QPoint from, QPoint to, int steps = 6)
    {
        if (!xPointerTo(view, from))
            return false;
        QTest::qWait(40);
        if (!xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}))
            return false;
        QTest::qWait(40);
        for (int i = 1; i <= steps; ++i) {
            if (!xPointerTo(view, from + (to - from) * i / steps))
                break;
            QTest::qWait(25);
        }
        const bool released = xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        QTest::qWait(40);
        return released;
    }
    // The pointer resting over `pos` with no button down.
    void hover(QPoint pos) { sendMouse(view, QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton); }

    AnnotationItem *addSelected(AnnotationItem *shape, QPointF pos)
    {
        shape->setPos(pos);
        canvas->addItem(shape);
        shape->setSelected(true);
        canvas->updateSelectionOverlays();
        canvas->repaintViewport();
        return shape;
    }

    // A filled rectangle of 200 x 120 without an outline, centred on the origin.
    AnnotationItem *addRectangle()
    {
        auto *shape = new AnnotationItem(AnnotationItem::Rectangle);
        shape->setRect(QRectF(0, 0, 200, 120));
        shape->setStrokeEnabled(false);
        shape->setFillColor(kFill);
        return addSelected(shape, QPointF(-100, -60));
    }

    AnnotationItem *addArrow(QPointF end, double width, int endHead)
    {
        auto *shape = new AnnotationItem(AnnotationItem::Arrow);
        shape->setLine(QPointF(0, 0), end);
        shape->setStrokeWidth(width);
        shape->setStrokeColor(kArrow);
        shape->setArrowEnd(endHead);
        return addSelected(shape, QPointF(-end.x() / 2, 0));
    }

    AnnotationItem *onlyShape() const
    {
        AnnotationItem *found = nullptr;
        for (QGraphicsItem *item : canvas->scene->items()) {
            if (auto *shape = dynamic_cast<AnnotationItem *>(item)) {
                if (found)
                    return nullptr;
                found = shape;
            }
        }
        return found;
    }

    // The board saved, then opened by each loader: everything the writer wrote comes
    // back, and the shape shows the geometry the drag left.
    void checkSavedAndReloaded(const ShapeGeometry &expected)
    {
        const QString path = folder.filePath(QStringLiteral("shape.crv"));
        SaveError error;
        QVERIFY2(CrvFormat::save(path, canvas, {}, &error), qPrintable(error.message));
        const QJsonObject before = recordBoard(canvas);
        for (Loader loader : {Loader::Blocking, Loader::Progressive}) {
            canvas->clearCanvas();
            QVERIFY(loadWith(loader, path, *canvas));
            const QStringList differences = boardDifferences(before, recordBoard(canvas), false);
            QVERIFY2(differences.isEmpty(), qPrintable(differences.join(QLatin1Char('\n'))));
            AnnotationItem *shape = onlyShape();
            QVERIFY(shape);
            QVERIFY2(near(shape->rect.topLeft(), expected.rect.topLeft()) && near(shape->rect.bottomRight(), expected.rect.bottomRight()),
                     describe(shape->rect));
            QVERIFY2(near(shape->p1, expected.p1) && near(shape->p2, expected.p2), describe(shape->p2));
            QCOMPARE(shape->cornerRadius, expected.cornerRadius);
            QCOMPARE(shape->arrowRoundness, expected.arrowRoundness);
        }
    }

    void checkOneAdjustEntry()
    {
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->index(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Adjust Shape"));
        QCOMPARE(canvas->toolMode, int(ModeIdle));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        QVERIFY2(xdotool({QStringLiteral("version")}), "xdotool is needed for the X pointer");
        window = std::make_unique<MainWindow>();
        canvas = window->canvas;
        view = canvas->viewport();
        QVERIFY(corvana::test::showWithGpuBoard(*window));
    }

    void init()
    {
        canvas->setTransform(QTransform());
        canvas->centerOn(0, 0);
        canvas->setFocus();
    }

    void cleanup()
    {
        if (canvas->canvasLocked)
            canvas->toggleCanvasLockAction();
        canvas->clearCanvas();
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QVERIFY(!canvas->shapeHandleDragActive());
    }

    void cleanupTestCase()
    {
        canvas->undoStack->clear(); // nothing to ask about on close
        window.reset();
        corvana::test::pinLoadedGlDrivers();
    }

    // An arrow's end follows the pointer (Shift: in 45-degree steps about the other end);
    // the screen shows the new line and no longer the old one.
    void arrowEndDrag_data()
    {
        QTest::addColumn<bool>("dragStart");
        QTest::addColumn<QPointF>("target"); // scene point the pointer goes to
        QTest::addColumn<bool>("shift");
        QTest::newRow("end, free") << false << QPointF(100, 120) << false;
        QTest::newRow("start, Shift snaps to 45 degrees") << true << QPointF(-60, -150) << true;
    }
    void arrowEndDrag()
    {
        QFETCH(bool, dragStart);
        QFETCH(QPointF, target);
        QFETCH(bool, shift);
        AnnotationItem *arrow = addArrow(QPointF(200, 0), 6, AnnotationItem::ArrowNone);
        const QPointF fixedEnd = dragStart ? QPointF(100, 0) : QPointF(-100, 0); // scene
        const QPointF movedEnd = dragStart ? QPointF(-100, 0) : QPointF(100, 0);

        dragHandle(at(movedEnd), at(target), shift ? Qt::ShiftModifier : Qt::NoModifier);
        checkOneAdjustEntry();

        // Where the pointer ended, on whole viewport pixels.
        const QPointF pointer = canvas->mapToScene(at(target));
        const QPointF fixedNow = arrow->mapToScene(dragStart ? arrow->p2 : arrow->p1);
        const QPointF movedNow = arrow->mapToScene(dragStart ? arrow->p1 : arrow->p2);
        QVERIFY2(near(fixedNow, fixedEnd), describe(fixedNow));
        const QLineF wanted(fixedEnd, pointer);
        const QLineF got(fixedEnd, movedNow);
        QVERIFY2(std::abs(got.length() - wanted.length()) < 0.01, describe(movedNow));
        if (shift) {
            const double steps = got.angle() / 45.0;
            QVERIFY2(std::abs(steps - std::round(steps)) < 1e-9, QByteArray::number(got.angle()));
            QVERIFY(std::abs(got.angle() - wanted.angle()) < 22.5);
        } else {
            QVERIFY2(near(movedNow, pointer), describe(movedNow));
        }
        const ShapeGeometry after = shapeGeometryOf(arrow);

        // On screen: the middle of the new line; beside it, where the old line ran.
        const QPoint newMiddle = at((fixedNow + movedNow) / 2);
        const QPoint oldStretch = at(fixedEnd + (movedEnd - fixedEnd) * 0.8);
        WAIT_FOR_SCREEN(view, newMiddle, kArrow);
        WAIT_FOR_SCREEN(view, oldStretch, canvas->canvasColor);

        canvas->performUndo();
        QCOMPARE(arrow->p1, QPointF(0, 0));
        QCOMPARE(arrow->p2, QPointF(200, 0));
        WAIT_FOR_SCREEN(view, oldStretch, kArrow);
        canvas->performRedo();
        QCOMPARE(arrow->p1, after.p1);
        QCOMPARE(arrow->p2, after.p2);
        WAIT_FOR_SCREEN(view, newMiddle, kArrow);
        WAIT_FOR_SCREEN(view, oldStretch, canvas->canvasColor);

        checkSavedAndReloaded(after);
    }

    // A flipped arrow, also turned: a click on the line it shows selects it, its end and
    // roundness handles sit on the ends and the head it shows, and the X pointer dragging
    // the handle of one end moves that end while the other stays where it is drawn. Undo,
    // redo and a save give back exactly what the drag left, flips and all.
    void flippedArrowEndDrag_data()
    {
        QTest::addColumn<bool>("flipH");
        QTest::addColumn<bool>("flipV");
        QTest::addColumn<double>("rotation");
        QTest::addColumn<bool>("dragStart");
        QTest::newRow("horizontal, start") << true << false << 0.0 << true;
        QTest::newRow("vertical, start") << false << true << 0.0 << true;
        QTest::newRow("both, end") << true << true << 0.0 << false;
        QTest::newRow("horizontal, turned 30 degrees, end") << true << false << 30.0 << false;
        QTest::newRow("both, turned -60 degrees, start") << true << true << -60.0 << true;
    }
    void flippedArrowEndDrag()
    {
        QFETCH(bool, flipH);
        QFETCH(bool, flipV);
        QFETCH(double, rotation);
        QFETCH(bool, dragStart);
        // A diagonal arrow with a wide head at its end: the head makes the bounds lopsided.
        AnnotationItem *arrow = addArrow(QPointF(280, 160), 10, AnnotationItem::ArrowFilled);
        arrow->setPos(-140, -80);
        arrow->setRotation(rotation);
        if (flipH)
            canvas->flipHorizontal();
        if (flipV)
            canvas->flipVertical();
        QCOMPARE(arrow->flippedH, flipH);
        QCOMPARE(arrow->flippedV, flipV);
        QCOMPARE(arrow->pos(), QPointF(-140, -80));
        QCOMPARE(canvas->undoStack->count(), int(flipH) + int(flipV));
        canvas->undoStack->clear();

        const QRectF bounds = arrow->boundingRect();
        const auto drawnAt = [&](QPointF itemPoint) { return arrow->mapToScene(mirrored(itemPoint, bounds, flipH, flipV)); };
        const QPointF start = drawnAt(arrow->p1);
        const QPointF end = drawnAt(arrow->p2);
        const QPointF moved = dragStart ? start : end;
        const QPointF fixed = dragStart ? end : start;
        // The screen shows the mirrored arrow: its line, and its head's roundness handle
        // beside the drawn head (120 back from the tip and 20 + 6 off the line).
        WAIT_FOR_SCREEN(view, at(start + (end - start) * 0.3), kArrow);
        WAIT_FOR_SCREEN(view, at(start + (end - start) * 0.6), kArrow);
        const QPointF d = (arrow->p2 - arrow->p1) / QLineF(arrow->p1, arrow->p2).length();
        const QPointF roundness = drawnAt(arrow->p2 - d * 40 + QPointF(-d.y(), d.x()) * 26);
        WAIT_FOR_SCREEN(view, at(roundness), kHandleBlue);

        // A click with the X pointer on the drawn line, away from its middle, selects it.
        canvas->scene->clearSelection();
        canvas->updateSelectionOverlays();
        QVERIFY(xPointerTo(view, at(start + (end - start) * 0.2)));
        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
        QTRY_VERIFY(arrow->isSelected());
        QTRY_COMPARE(canvas->toolMode, int(ModeIdle));
        QTest::qWait(QApplication::doubleClickInterval()); // the next press is no double click

        // The pointer takes the handle on the drawn end and leaves it well off the old line.
        const QPointF target = moved + QPointF(-70, 110);
        QVERIFY(view->rect().contains(at(target)) && view->rect().contains(at(moved)));
        QVERIFY(xDrag(at(moved), at(target)));
        QTRY_COMPARE(canvas->undoStack->count(), 1);
        checkOneAdjustEntry();
        const QPointF pointer = canvas->mapToScene(at(target));
        const QPointF startNow = arrow->mapToScene(mirrored(arrow->p1, arrow->boundingRect(), flipH, flipV));
        const QPointF endNow = arrow->mapToScene(mirrored(arrow->p2, arrow->boundingRect(), flipH, flipV));
        QVERIFY2(near(dragStart ? startNow : endNow, pointer, 1e-6), describe(dragStart ? startNow : endNow));
        QVERIFY2(near(dragStart ? endNow : startNow, fixed, 1e-6), describe(dragStart ? endNow : startNow));
        QCOMPARE(arrow->flippedH, flipH);
        QCOMPARE(arrow->flippedV, flipV);
        QCOMPARE(arrow->pos(), QPointF(-140, -80));
        QCOMPARE(arrow->rotation(), rotation);
        // The handles went along with the ends.
        QVERIFY(near(canvas->selectionFrame.arrowStart, startNow, 1e-6));
        QVERIFY(near(canvas->selectionFrame.arrowEnd, endNow, 1e-6));
        const ShapeGeometry after = shapeGeometryOf(arrow);

        // On screen: the new line from the end that stayed, no longer the old one.
        const QPoint newStretch = at(fixed + (pointer - fixed) * 0.6);
        const QPoint oldStretch = at(fixed + (moved - fixed) * 0.75);
        // (Each of the two points lies well off the other line.)
        QVERIFY(distanceToLine(canvas->mapToScene(newStretch), fixed, moved) > 20);
        QVERIFY(distanceToLine(canvas->mapToScene(oldStretch), fixed, pointer) > 20);
        WAIT_FOR_SCREEN(view, newStretch, kArrow);
        WAIT_FOR_SCREEN(view, oldStretch, canvas->canvasColor);

        canvas->performUndo();
        WAIT_FOR_SCREEN(view, oldStretch, kArrow);
        canvas->performRedo();
        QCOMPARE(arrow->p1, after.p1);
        QCOMPARE(arrow->p2, after.p2);
        WAIT_FOR_SCREEN(view, newStretch, kArrow);
        WAIT_FOR_SCREEN(view, oldStretch, canvas->canvasColor);

        checkSavedAndReloaded(after);
        AnnotationItem *reloaded = onlyShape();
        QVERIFY(reloaded);
        QCOMPARE(reloaded->flippedH, flipH);
        QCOMPARE(reloaded->flippedV, flipV);
        reloaded->setSelected(true);
        canvas->updateSelectionOverlays();
        WAIT_FOR_SCREEN(view, newStretch, kArrow);
        WAIT_FOR_SCREEN(view, oldStretch, canvas->canvasColor);
    }

    // The corner-radius handle: one screen pixel of travel is one screen pixel of radius,
    // at most half the shorter side and never below 0 (which changes nothing).
    void cornerRadiusDrag_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("travel"); // viewport pixels to the right
        QTest::addColumn<double>("radius");
        QTest::newRow("40 px at zoom 1") << 1.0 << 40 << 40.0;
        QTest::newRow("40 px at zoom 2") << 2.0 << 40 << 20.0;
        QTest::newRow("far right: half the shorter side") << 1.0 << 300 << 60.0;
        QTest::newRow("left of 0: nothing changes") << 1.0 << -50 << 0.0;
    }
    void cornerRadiusDrag()
    {
        QFETCH(double, zoom);
        QFETCH(int, travel);
        QFETCH(double, radius);
        canvas->setTransform(QTransform::fromScale(zoom, zoom));
        canvas->centerOn(0, 0);
        AnnotationItem *rect = addRectangle();

        // The handle lies on the diagonal, 28 units in from the left side.
        const QPoint handle = at(rect->mapToScene(QPointF(28, 28 * 120.0 / 200.0)));
        WAIT_FOR_SCREEN(view, handle, kHandleBlue);
        // Close to the corner, inside where a rounded corner cuts it away.
        const QPoint corner = at(rect->mapToScene(QPointF(0.15, 0.15) * std::max(radius, 20.0)));
        WAIT_FOR_SCREEN(view, corner, kFill);

        dragHandle(handle, handle + QPoint(travel, 0));
        QCOMPARE(rect->cornerRadius, radius);
        if (radius == 0.0) {
            QCOMPARE(canvas->undoStack->count(), 0);
            QCOMPARE(canvas->toolMode, int(ModeIdle));
            return;
        }
        checkOneAdjustEntry();
        WAIT_FOR_SCREEN(view, corner, canvas->canvasColor);

        canvas->performUndo();
        QCOMPARE(rect->cornerRadius, 0.0);
        WAIT_FOR_SCREEN(view, corner, kFill);
        canvas->performRedo();
        QCOMPARE(rect->cornerRadius, radius);
        WAIT_FOR_SCREEN(view, corner, canvas->canvasColor);

        checkSavedAndReloaded(shapeGeometryOf(rect));
    }

    // The roundness handle beside a filled head: 80 px of travel go from sharp to fully
    // round, which pulls the head's tip back.
    void arrowRoundnessDrag_data()
    {
        QTest::addColumn<int>("travel");
        QTest::addColumn<double>("roundness");
        QTest::newRow("40 px: half round") << 40 << 0.5;
        QTest::newRow("200 px: fully round") << 200 << 1.0;
    }
    void arrowRoundnessDrag()
    {
        QFETCH(int, travel);
        QFETCH(double, roundness);
        // Width 30: the head is 120 long and 120 wide at its base.
        AnnotationItem *arrow = addArrow(QPointF(300, 0), 30, AnnotationItem::ArrowFilled);
        // Beside the head: 120 back from the tip and 60 + 6 off the line.
        const QPoint handle = at(arrow->mapToScene(QPointF(300 - 120, 66)));
        WAIT_FOR_SCREEN(view, handle, kHandleBlue);
        const QPoint nearTip = at(arrow->mapToScene(QPointF(300 - 9, 0)));
        WAIT_FOR_SCREEN(view, nearTip, kArrow);

        dragHandle(handle, handle + QPoint(travel, 0));
        QCOMPARE(arrow->arrowRoundness, roundness);
        checkOneAdjustEntry();
        WAIT_FOR_SCREEN(view, nearTip, canvas->canvasColor);

        canvas->performUndo();
        QCOMPARE(arrow->arrowRoundness, 0.0);
        WAIT_FOR_SCREEN(view, nearTip, kArrow);
        canvas->performRedo();
        QCOMPARE(arrow->arrowRoundness, roundness);
        WAIT_FOR_SCREEN(view, nearTip, canvas->canvasColor);

        checkSavedAndReloaded(shapeGeometryOf(arrow));
    }

    // Corners and sides of a rectangle move the sides on the pressed side of the centre;
    // a side dragged past the opposite one gives the normalised rectangle.
    void resizeDrag_data()
    {
        QTest::addColumn<QPointF>("from"); // item coordinates of the press
        QTest::addColumn<QPoint>("travel");
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QPointF>("filled");  // item points that show the fill afterwards ...
        QTest::addColumn<QPointF>("cleared"); // ... and that no longer do
        QTest::newRow("bottom-right corner out") << QPointF(200, 120) << QPoint(60, 40) << QRectF(0, 0, 260, 160)
                                                 << QPointF(240, 140) << QPointF(-10, -10);
        QTest::newRow("left side in") << QPointF(0, 60) << QPoint(50, 30) << QRectF(50, 0, 150, 120)
                                      << QPointF(100, 100) << QPointF(30, 60);
        QTest::newRow("top side past the bottom") << QPointF(100, 0) << QPoint(0, 200) << QRectF(0, 120, 200, 80)
                                                  << QPointF(100, 160) << QPointF(100, 60);
    }
    void resizeDrag()
    {
        QFETCH(QPointF, from);
        QFETCH(QPoint, travel);
        QFETCH(QRectF, rect);
        QFETCH(QPointF, filled);
        QFETCH(QPointF, cleared);
        AnnotationItem *shape = addRectangle();
        const QPoint filledAt = at(shape->mapToScene(filled));
        const QPoint clearedAt = at(shape->mapToScene(cleared));

        const QPoint start = at(shape->mapToScene(from));
        dragHandle(start, start + travel);
        checkOneAdjustEntry();
        QVERIFY2(shape->rect == rect, describe(shape->rect));
        WAIT_FOR_SCREEN(view, filledAt, kFill);
        WAIT_FOR_SCREEN(view, clearedAt, canvas->canvasColor);

        canvas->performUndo();
        QCOMPARE(shape->rect, QRectF(0, 0, 200, 120));
        canvas->performRedo();
        QCOMPARE(shape->rect, rect);
        WAIT_FOR_SCREEN(view, filledAt, kFill);
        WAIT_FOR_SCREEN(view, clearedAt, canvas->canvasColor);

        checkSavedAndReloaded(shapeGeometryOf(shape));
    }

    // A drag cut short by Escape, undo, redo or Delete puts the shape back as the press
    // found it; the rest of the drag and its release add nothing.
    void interruptedDrag_data()
    {
        QTest::addColumn<QString>("interruption");
        QTest::addColumn<QRectF>("rect"); // the rectangle afterwards
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("index");
        QTest::newRow("Escape") << "escape" << QRectF(0, 0, 260, 160) << 1 << 1;
        QTest::newRow("undo") << "undo" << QRectF(0, 0, 200, 120) << 1 << 0;
        QTest::newRow("redo") << "redo" << QRectF(0, 0, 260, 160) << 1 << 1;
        QTest::newRow("Delete") << "delete" << QRectF(0, 0, 260, 160) << 2 << 2;
    }
    void interruptedDrag()
    {
        QFETCH(QString, interruption);
        QFETCH(QRectF, rect);
        QFETCH(int, entries);
        QFETCH(int, index);
        AnnotationItem *shape = addRectangle();
        // One finished resize first, so undo and redo have an entry to act on.
        const QPoint corner = at(shape->mapToScene(QPointF(200, 120)));
        dragHandle(corner, corner + QPoint(60, 40));
        QCOMPARE(canvas->undoStack->count(), 1);
        if (interruption == QLatin1String("redo"))
            canvas->performUndo();
        canvas->updateSelectionOverlays();

        const QPoint handle = at(shape->mapToScene(QPointF(28, 28 * shape->rect.height() / shape->rect.width())));
        press(handle);
        QCOMPARE(canvas->toolMode, int(ModeShapeParameter));
        moveHeld(handle + QPoint(15, 0));
        moveHeld(handle + QPoint(30, 0));
        QCOMPARE(shape->cornerRadius, 30.0);

        if (interruption == QLatin1String("escape")) {
            QTest::keyClick(canvas, Qt::Key_Escape);
        } else if (interruption == QLatin1String("undo")) {
            canvas->performUndo();
        } else if (interruption == QLatin1String("redo")) {
            canvas->performRedo();
        } else {
            canvas->deleteSelected(); // the Delete menu command
            QVERIFY(!shape->scene());
        }
        QVERIFY(!canvas->shapeHandleDragActive());
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QCOMPARE(shape->cornerRadius, 0.0);

        // The rest of the drag changes nothing and leaves no entry.
        moveHeld(handle + QPoint(60, 0));
        release(handle + QPoint(60, 0));
        QCOMPARE(canvas->undoStack->count(), entries);
        QCOMPARE(canvas->undoStack->index(), index);
        if (interruption == QLatin1String("delete")) {
            canvas->performUndo();
            QCOMPARE(shape->scene(), canvas->scene);
        }
        QCOMPARE(shape->cornerRadius, 0.0);
        QCOMPARE(shape->rect, rect);
        // The sharp corner shows.
        WAIT_FOR_SCREEN(view, at(shape->mapToScene(QPointF(4, 4))), kFill);
    }

    // Locking clears the selection: the handles vanish from the screen, and a drag where
    // one was changes nothing.
    void lockedBoardOffersNoHandles()
    {
        AnnotationItem *rect = addRectangle();
        const QPoint handle = at(rect->mapToScene(QPointF(28, 16.8)));
        WAIT_FOR_SCREEN(view, handle, kHandleBlue);

        canvas->toggleCanvasLockAction();
        QVERIFY(canvas->canvasLocked);
        WAIT_FOR_SCREEN(view, handle, kFill);
        hover(handle);
        QVERIFY(!canvas->ownsOverrideCursor);
        rect->setSelected(true); // not selectable while locked
        dragHandle(handle, handle + QPoint(40, 0));
        const QPoint corner = at(rect->mapToScene(QPointF(200, 120)));
        dragHandle(corner, corner + QPoint(60, 40));
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QCOMPARE(rect->cornerRadius, 0.0);
        QCOMPARE(rect->rect, QRectF(0, 0, 200, 120));
        QCOMPARE(rect->pos(), QPointF(-100, -60));
        QCOMPARE(canvas->undoStack->count(), 0);
    }
};

CORVANA_TEST_MAIN(TestShapeHandlesGl)
#include "tst_shapehandles_gl.moc"
