/*
 * Exercises the undo commands for vector items on an ImageCanvas: creating shapes and strokes,
 * changing a property, cancelling or committing a colour pick, and adjusting a shape's geometry.
 * The usual path is to place items, copy their state by value, change them through their setters,
 * push a command, and compare the state after undo and redo with the copies. Property commands
 * have to be built before the setters run, because they record the old values from the items.
 * Colour pick and geometry commands instead receive an earlier snapshot and are built after the
 * change. Items are placed without a command, so the entry counts cover just what a test pushed.
 */
#include "TestMain.h"

#include "canvas/ImageCanvas.h"
#include "commands/VectorItemCommands.h"
#include "items/AnnotationItem.h"
#include "items/DrawItem.h"

#include <QGraphicsScene>
#include <QLineF>
#include <QPointer>
#include <QUndoStack>

namespace {

// Arrows get their geometry as two end points and the other types as a box. Both are in item
// coordinates, so `pos` moves the shape without changing p1, p2 or rect.
AnnotationItem *placeShape(ImageCanvas &canvas, int type, QPointF pos)
{
    auto *shape = new AnnotationItem(type);
    shape->setPos(pos);
    if (type == AnnotationItem::Arrow)
        shape->setLine(QPointF(0, 0), QPointF(120, 40));
    else
        shape->setRect(QRectF(0, 0, 100, 60));
    canvas.addItem(shape);
    return shape;
}

// The points span 80 by 10 in item coordinates, so strokes placed 50 apart vertically stay clear
// of each other at the widths used here.
DrawItem *placeStroke(ImageCanvas &canvas, QPointF pos, double width, const QColor &color)
{
    auto *stroke = new DrawItem(width, color, Qt::SolidLine, Qt::RoundCap);
    stroke->setPos(pos);
    stroke->setPoints({QPointF(0, 0), QPointF(40, 10), QPointF(80, 0)});
    canvas.addItem(stroke);
    return stroke;
}

// Two shapes (an arrow and a rectangle) with different values of every property.
struct TwoShapes
{
    // Has to stay declared before the shapes: members are initialised in declaration order, and
    // the initialisers below already add their shapes to this canvas.
    ImageCanvas canvas;
    AnnotationItem *arrow = placeShape(canvas, AnnotationItem::Arrow, QPointF(0, 0));
    AnnotationItem *box = placeShape(canvas, AnnotationItem::Rectangle, QPointF(200, 0));

    // The shapes differ so that an undo which gave both of them one shape's old value would be
    // noticed. With widths 3 and 6, for example, restoring 3 to both would fail the comparison for
    // the box.
    TwoShapes()
    {
        arrow->setStrokeWidth(3);
        arrow->setArrowEnd(AnnotationItem::ArrowFilled);
        arrow->setArrowRoundness(0.3);
        arrow->setStrokeColor(QColor(200, 10, 10));
        box->setStrokeWidth(6);
        box->setCornerRadius(8);
        box->setArrowStart(AnnotationItem::ArrowOpen);
        box->setFillColor(QColor(10, 200, 10, 90));
        box->setStrokeEnabled(false);
    }

    QList<AnnotationItem *> both() const { return {arrow, box}; }
    QUndoStack *stack() const { return canvas.undoStack; }
};

// Every property a shape command may touch, for comparing whole states.
struct ShapeState
{
    double strokeWidth, cornerRadius, arrowRoundness;
    int arrowStart, arrowEnd;
    QColor strokeColor, fillColor;
    bool strokeEnabled, fillEnabled;
    QRectF rect;
    QPointF p1, p2;

    // Copies each value out of the shape, so the state stays as it was while the shape is changed,
    // undone and redone.
    explicit ShapeState(const AnnotationItem *s)
        : strokeWidth(s->strokeWidth), cornerRadius(s->cornerRadius), arrowRoundness(s->arrowRoundness),
          arrowStart(s->arrowStart), arrowEnd(s->arrowEnd), strokeColor(s->strokeColor), fillColor(s->fillColor),
          strokeEnabled(s->strokeEnabled), fillEnabled(s->fillEnabled), rect(s->rect), p1(s->p1), p2(s->p2)
    {
    }
    // The double members are compared exactly: undo is expected to put back the stored number, not
    // one recalculated to nearly the same value. Qt's own operators compare the rectangle and
    // points.
    bool operator==(const ShapeState &o) const
    {
        return strokeWidth == o.strokeWidth && cornerRadius == o.cornerRadius && arrowRoundness == o.arrowRoundness
            && arrowStart == o.arrowStart && arrowEnd == o.arrowEnd && strokeColor == o.strokeColor
            && fillColor == o.fillColor && strokeEnabled == o.strokeEnabled && fillEnabled == o.fillEnabled
            && rect == o.rect && p1 == o.p1 && p2 == o.p2;
    }
};

} // namespace

// Qt Test runs a slot once for each row that its `_data` partner supplies. Each run builds its own
// canvas, so neither items nor undo entries carry over from one row to the next.
class TestVectorItemCommands : public QObject
{
    Q_OBJECT
private slots:
    // Both kinds of item are tried with the history dropped while the creation is done and while
    // it is undone. The outcome depends on that state alone, not on the kind of item.
    void creationIsOneEntryAndTheUndoneCommandOwnsTheItem_data()
    {
        QTest::addColumn<bool>("stroke");
        QTest::addColumn<bool>("undoFirst");
        QTest::addColumn<bool>("deletedWithHistory");
        QTest::newRow("shape, dropped while done: stays") << false << false << false;
        QTest::newRow("shape, dropped while undone: deleted") << false << true << true;
        QTest::newRow("stroke, dropped while done: stays") << true << false << false;
        QTest::newRow("stroke, dropped while undone: deleted") << true << true << true;
    }
    void creationIsOneEntryAndTheUndoneCommandOwnsTheItem()
    {
        QFETCH(bool, stroke);
        QFETCH(bool, undoFirst);
        QFETCH(bool, deletedWithHistory);
        ImageCanvas canvas;
        MovableImageItem *item = nullptr;
        // Becomes null when the object is destroyed, so it can still be asked after the history is
        // cleared. The raw `item` pointer may dangle by then and must not be used.
        QPointer<QObject> alive;
        if (stroke) {
            DrawItem *drawn = placeStroke(canvas, QPointF(10, 20), 4, Qt::red);
            alive = drawn;
            item = drawn;
            // The stroke is already on the canvas here. QUndoStack calls redo() as part of a push,
            // so the command's first redo meets an item that is in the scene.
            canvas.pushUndoCommand(new CreateStrokeCommand(&canvas, drawn));
        } else {
            AnnotationItem *shape = placeShape(canvas, AnnotationItem::Ellipse, QPointF(10, 20));
            alive = shape;
            item = shape;
            canvas.pushUndoCommand(new CreateShapeCommand(&canvas, shape));
        }
        QCOMPARE(canvas.undoStack->count(), 1);
        QCOMPARE(canvas.undoStack->text(0), stroke ? QStringLiteral("Draw Stroke") : QStringLiteral("Create Shape"));
        QCOMPARE(item->scene(), canvas.scene); // the first redo added nothing twice
        QCOMPARE(canvas.scene->items().count(item), 1);

        canvas.performUndo();
        // The item has left the scene but must still exist: this line and the redo below use the
        // same pointer.
        QVERIFY(!item->scene());
        canvas.performRedo();
        QCOMPARE(item->scene(), canvas.scene);
        QCOMPARE(item->pos(), QPointF(10, 20));

        if (undoFirst)
            canvas.performUndo();
        // Clearing deletes the commands without undoing them. An item whose creation is done stays
        // with the scene, while one whose creation is undone has no scene and goes with its
        // command.
        canvas.undoStack->clear();
        QCOMPARE(alive.isNull(), deletedWithHistory);
    }

    // Each value has to differ from the one the arrow starts with, since the test demands a
    // visible change on the arrow. Outline width 5, for instance, replaces the arrow's 3 and the
    // box's 6.
    void shapePropertyUndoGivesEachShapeItsOwnValue_data()
    {
        QTest::addColumn<int>("property");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("outline width") << int(OutlineWidth) << QVariant(5.0) << "Change Outline Width";
        QTest::newRow("corner radius") << int(CornerRadius) << QVariant(12.0) << "Change Corner Radius";
        QTest::newRow("arrow start") << int(ArrowStart) << QVariant(2) << "Change Arrow Start";
        QTest::newRow("arrow end") << int(ArrowEnd) << QVariant(1) << "Change Arrow End";
        QTest::newRow("roundness") << int(ArrowheadRoundness) << QVariant(0.75) << "Change Arrowhead Roundness";
    }
    void shapePropertyUndoGivesEachShapeItsOwnValue()
    {
        QFETCH(int, property);
        QFETCH(QVariant, value);
        QFETCH(QString, text);
        TwoShapes board;
        const ShapeState arrowBefore(board.arrow), boxBefore(board.box);

        // The canvas's way: build (records the old values), apply, push.
        auto *command = new ModifyShapePropertyCommand(&board.canvas, board.both(), property, value);
        // Must come after the command is built. In the other order the command would record the
        // new values as the old ones, and undo would have nothing to go back to.
        for (AnnotationItem *shape : board.both())
            setShapeProperty(shape, property, value);
        // Asked before the push, because from then on the stack owns the command and may delete it
        // when it merges with the entry below.
        QVERIFY(command->changedAnything());
        board.canvas.pushUndoCommand(command);
        QCOMPARE(board.stack()->text(0), text);
        const ShapeState arrowAfter(board.arrow), boxAfter(board.box);
        // Guards the checks that follow: had the value changed nothing, the comparisons after undo
        // would pass without undo doing any work.
        QVERIFY(!(arrowAfter == arrowBefore));

        board.canvas.performUndo();
        QVERIFY(ShapeState(board.arrow) == arrowBefore);
        QVERIFY(ShapeState(board.box) == boxBefore);
        board.canvas.performRedo();
        QVERIFY(ShapeState(board.arrow) == arrowAfter);
        QVERIFY(ShapeState(board.box) == boxAfter);
    }

    // A flipped arrow is mirrored about the centre of its bounds, which a new width or
    // head moves: the change, its undo and its redo leave the ends where they are drawn,
    // and undo gives back the stored ends.
    void flippedArrowKeepsItsDrawnEnds_data()
    {
        // Each row changes something that alters the arrow's bounds: the width grows from 3 to 14,
        // a start head appears, or the end head goes. The rows also cover each flip alone and both
        // together.
        QTest::addColumn<bool>("flipH");
        QTest::addColumn<bool>("flipV");
        QTest::addColumn<int>("property");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("horizontal, outline width") << true << false << int(OutlineWidth) << QVariant(14.0);
        QTest::newRow("vertical, start head") << false << true << int(ArrowStart) << QVariant(2);
        QTest::newRow("both, end head off") << true << true << int(ArrowEnd) << QVariant(0);
    }
    void flippedArrowKeepsItsDrawnEnds()
    {
        QFETCH(bool, flipH);
        QFETCH(bool, flipV);
        QFETCH(int, property);
        QFETCH(QVariant, value);
        TwoShapes board;
        AnnotationItem *arrow = board.arrow;
        // The flips are set before the positions are noted and the command is built, so they
        // belong to the starting state and are not part of the undoable change.
        arrow->setFlippedH(flipH);
        arrow->setFlippedV(flipV);
        // The item points where the arrow shows its ends: mirrored about its bounds' centre.
        const auto drawnEnds = [&] {
            // Read anew at each call, so the result reflects the bounds as they are at that moment
            // and not those from the start of the test.
            const QPointF c = arrow->boundingRect().center();
            const auto mirror = [&](QPointF p) {
                // Say the centre is at x = 60: a stored end at 0 is drawn at 120. If the centre
                // moves to 63, the same stored end would be drawn at 126, so it has to become 6 to
                // stay at 120.
                return QPointF(flipH ? 2 * c.x() - p.x() : p.x(), flipV ? 2 * c.y() - p.y() : p.y());
            };
            return std::make_pair(mirror(arrow->p1), mirror(arrow->p2));
        };
        // Allows for rounding, as the ends go through mirror arithmetic. The pairs are compared in
        // order, so swapped ends do not count as near.
        const auto near = [](std::pair<QPointF, QPointF> a, std::pair<QPointF, QPointF> b) {
            return QLineF(a.first, b.first).length() < 1e-9 && QLineF(a.second, b.second).length() < 1e-9;
        };
        const auto drawnBefore = drawnEnds();
        const QPointF p1 = arrow->p1, p2 = arrow->p2;
        // Kept to show that the change shifts the centre by more than 1 unit. With a fixed centre
        // the drawn ends would stay in place without any correction, and the test would prove
        // nothing.
        const QPointF centreBefore = arrow->boundingRect().center();

        auto *command = new ModifyShapePropertyCommand(&board.canvas, {arrow}, property, value);
        setShapeProperty(arrow, property, value);
        board.canvas.pushUndoCommand(command);
        // (The change moved the centre the arrow is mirrored about.)
        QVERIFY(QLineF(arrow->boundingRect().center(), centreBefore).length() > 1);
        // Checked after the push, so it is the setter and the command's first redo together that
        // have to keep the ends in place.
        QVERIFY(near(drawnEnds(), drawnBefore));

        board.canvas.performUndo();
        QVERIFY(near(drawnEnds(), drawnBefore));
        // The drawn ends depend on both the stored ends and the centre, so they could match while
        // both were shifted. Comparing the stored ends as well rules that out.
        QVERIFY(QLineF(arrow->p1, p1).length() < 1e-9 && QLineF(arrow->p2, p2).length() < 1e-9);
        // All three properties are checked in every row, so undoing one of them must not disturb
        // the other two.
        QCOMPARE(arrow->strokeWidth, 3.0);
        QCOMPARE(arrow->arrowStart, int(AnnotationItem::ArrowNone));
        QCOMPARE(arrow->arrowEnd, int(AnnotationItem::ArrowFilled));
        board.canvas.performRedo();
        QVERIFY(near(drawnEnds(), drawnBefore));
        QCOMPARE(arrow->flippedH, flipH);
        QCOMPARE(arrow->flippedV, flipV);
    }

    // Each value differs from what both strokes start with, so both change in every row. The
    // colour is passed as text to cover the conversion from a name to a QColor.
    void strokePropertyUndoGivesEachStrokeItsOwnValue_data()
    {
        QTest::addColumn<int>("property");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("width") << int(StrokeWidth) << QVariant(5.0) << "Change Stroke Width";
        QTest::newRow("colour given as a name") << int(StrokeColor) << QVariant(QStringLiteral("#3060a0"))
                                                << "Change Stroke Color";
        QTest::newRow("line style") << int(LineStyle) << QVariant(int(Qt::DashLine)) << "Change Line Style";
        QTest::newRow("cap style") << int(CapStyle) << QVariant(int(Qt::FlatCap)) << "Change Cap Style";
    }
    void strokePropertyUndoGivesEachStrokeItsOwnValue()
    {
        QFETCH(int, property);
        QFETCH(QVariant, value);
        QFETCH(QString, text);
        ImageCanvas canvas;
        // The two strokes differ in width, colour, line style and cap style, so an undo that mixed
        // up their old values would show for whichever property a row changes.
        DrawItem *thin = placeStroke(canvas, QPointF(0, 0), 2, QColor(250, 0, 0));
        DrawItem *thick = placeStroke(canvas, QPointF(0, 50), 9, QColor(0, 0, 250));
        thick->setPenStyle(Qt::DotLine);
        thick->setCapStyle(Qt::SquareCap);
        // Positions 0 to 3 hold the undoable properties. Position 4 is the content serial, which
        // is expected to rise and not return to its old value on undo, so value comparisons cut it
        // off with mid(0, 4).
        auto state = [](const DrawItem *s) {
            return QVariantList{s->strokeWidth, s->color, s->penStyle, s->capStyle, s->contentSerial()};
        };
        const QVariantList thinBefore = state(thin), thickBefore = state(thick);

        auto *command = new ModifyStrokeCommand(&canvas, {thin, thick}, property, value);
        setStrokeProperty(thin, property, value);
        setStrokeProperty(thick, property, value);
        QVERIFY(command->changedAnything());
        canvas.pushUndoCommand(command);
        QCOMPARE(canvas.undoStack->text(0), text);
        // The stored value must be the parsed colour: the text "#3060a0" gives red 0x30, green
        // 0x60 and blue 0xa0.
        if (property == StrokeColor)
            QCOMPARE(thin->color, QColor(0x30, 0x60, 0xa0));
        const QVariantList thinAfter = state(thin).mid(0, 4), thickAfter = state(thick).mid(0, 4);

        canvas.performUndo();
        QCOMPARE(state(thin).mid(0, 4), thinBefore.mid(0, 4));
        QCOMPARE(state(thick).mid(0, 4), thickBefore.mid(0, 4));
        QVERIFY(state(thin).at(4).toInt() > thinBefore.at(4).toInt()); // redrawn
        canvas.performRedo();
        QCOMPARE(state(thin).mid(0, 4), thinAfter);
        QCOMPARE(state(thick).mid(0, 4), thickAfter);
    }

    // What counts is the value an item holds after its setter has run, compared with the one it
    // held before. The requested value alone does not decide, and one changed item out of two is
    // enough.
    void onlyARealChangeCounts_data()
    {
        QTest::addColumn<bool>("stroke");
        QTest::addColumn<double>("widthA");
        QTest::addColumn<double>("widthB");
        QTest::addColumn<int>("property");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("changed");
        // Two items of the given widths; shapes have no corner radius and roundness 0,
        // strokes are red.
        QTest::newRow("shape width 3 on 5 and 4") << false << 5.0 << 4.0 << int(OutlineWidth) << QVariant(3.0)
                                                 << true;
        // The first shape stays at 6 while the second goes from 3 to 6, so the command as a whole
        // has changed something.
        QTest::newRow("shape width 6, one already at it") << false << 6.0 << 3.0 << int(OutlineWidth)
                                                         << QVariant(6.0) << true;
        QTest::newRow("shape width 6, both at it") << false << 6.0 << 6.0 << int(OutlineWidth) << QVariant(6.0)
                                                  << false;
        // The request differs from the current width, but the setter leaves 0.25 in place. Old and
        // stored values agree, so no change may be reported.
        QTest::newRow("shape width 0.1 on 0.25 (stored 0.25)") << false << 0.25 << 0.25 << int(OutlineWidth)
                                                              << QVariant(0.1) << false;
        QTest::newRow("shape corner radius 0 again") << false << 2.0 << 2.0 << int(CornerRadius) << QVariant(0.0)
                                                    << false;
        QTest::newRow("shape roundness -1 (stored 0)") << false << 2.0 << 2.0 << int(ArrowheadRoundness)
                                                      << QVariant(-1.0) << false;
        // Neither the command nor the setter may act on a property number they do not know, so the
        // result is the same as for an unchanged value.
        QTest::newRow("shape, unknown property") << false << 2.0 << 2.0 << 9 << QVariant(4.0) << false;
        QTest::newRow("stroke width 0.25 again") << true << 0.25 << 0.25 << int(StrokeWidth) << QVariant(0.25)
                                                << false;
        // A step of 0.05 is a real change; the comparison must not round it away.
        QTest::newRow("stroke width 0.3") << true << 0.25 << 0.25 << int(StrokeWidth) << QVariant(0.3) << true;
        QTest::newRow("stroke colour unchanged") << true << 1.0 << 1.0 << int(StrokeColor)
                                                << QVariant(QColor(Qt::red)) << false;
        // The value arrives as text while the stroke holds a QColor. Both mean the same red, so
        // the comparison has to be between colours and not between the variants as passed.
        QTest::newRow("stroke colour by name, unchanged") << true << 1.0 << 1.0 << int(StrokeColor)
                                                         << QVariant(QStringLiteral("#ff0000")) << false;
    }
    void onlyARealChangeCounts()
    {
        QFETCH(bool, stroke);
        QFETCH(double, widthA);
        QFETCH(double, widthB);
        QFETCH(int, property);
        QFETCH(QVariant, value);
        QFETCH(bool, changed);
        ImageCanvas canvas;
        // The base type is enough here, because changedAnything() can be called through it for
        // stroke and shape commands alike.
        ItemPropertyCommand *command = nullptr;
        if (stroke) {
            DrawItem *a = placeStroke(canvas, QPointF(0, 0), widthA, Qt::red);
            DrawItem *b = placeStroke(canvas, QPointF(0, 50), widthB, Qt::red);
            command = new ModifyStrokeCommand(&canvas, {a, b}, property, value);
            setStrokeProperty(a, property, value);
            setStrokeProperty(b, property, value);
        } else {
            AnnotationItem *a = placeShape(canvas, AnnotationItem::Arrow, QPointF(0, 0));
            AnnotationItem *b = placeShape(canvas, AnnotationItem::Rectangle, QPointF(0, 100));
            // The starting widths must be in place before the command is built, as it records them
            // as the old values.
            a->setStrokeWidth(widthA);
            b->setStrokeWidth(widthB);
            command = new ModifyShapePropertyCommand(&canvas, {a, b}, property, value);
            setShapeProperty(a, property, value);
            setShapeProperty(b, property, value);
        }
        QCOMPARE(command->changedAnything(), changed);
        // This command was never pushed, so no stack owns it and the test has to delete it.
        delete command;
    }

    // A merged entry has to keep the old values of its first change and the new values of its
    // last. Merging needs the same property and the same set of shapes; a difference in either
    // starts a new entry.
    void consecutiveChangesOfOnePropertyMerge()
    {
        TwoShapes board;
        const ShapeState arrowBefore(board.arrow), boxBefore(board.box);
        // Keeps the order the commands rely on: build, apply to the shapes, then push.
        auto change = [&](QList<AnnotationItem *> shapes, int property, double value) {
            auto *command = new ModifyShapePropertyCommand(&board.canvas, shapes, property, value);
            for (AnnotationItem *shape : shapes)
                setShapeProperty(shape, property, value);
            board.canvas.pushUndoCommand(command);
        };
        // The widths start at 3 and 6 and pass through 4 and 7 to 9. Undoing the single entry must
        // lead straight back to 3 and 6, not to 7.
        change(board.both(), OutlineWidth, 4);
        change(board.both(), OutlineWidth, 7); // a scrub: same property, same shapes
        change(board.both(), OutlineWidth, 9);
        QCOMPARE(board.stack()->count(), 1);
        QCOMPARE(board.stack()->text(0), QStringLiteral("Change Outline Width"));
        change(board.both(), CornerRadius, 3); // another property: a second entry
        change({board.box}, CornerRadius, 5); // another selection: a third
        QCOMPARE(board.stack()->count(), 3);

        // These two undos take back the corner radius entries, first the one for the box alone and
        // then the one for both shapes. The width is still 9 afterwards.
        board.canvas.performUndo();
        board.canvas.performUndo();
        QCOMPARE(board.arrow->strokeWidth, 9.0);
        board.canvas.performUndo(); // the whole scrub at once
        QVERIFY(ShapeState(board.arrow) == arrowBefore);
        QVERIFY(ShapeState(board.box) == boxBefore);
        board.canvas.performRedo();
        // Redo goes to the final width of the scrub in one step, without stopping at 4 or 7.
        QCOMPARE(board.arrow->strokeWidth, 9.0);
        QCOMPARE(board.box->strokeWidth, 9.0);

        // Strokes merge the same way, under their own ids.
        DrawItem *stroke = placeStroke(board.canvas, QPointF(0, 300), 2, Qt::white);
        for (double width : {3.0, 4.0}) {
            auto *command = new ModifyStrokeCommand(&board.canvas, {stroke}, StrokeWidth, width);
            stroke->setStrokeWidth(width);
            board.canvas.pushUndoCommand(command);
        }
        // Only the width entry was redone, so the first stroke push discards the two undone corner
        // radius entries. That leaves the shape width entry plus one merged stroke entry, which
        // makes 2.
        QCOMPARE(board.stack()->count(), 2);
        board.canvas.performUndo();
        // Back to the width before the first of the two changes; 3 would mean that the merged
        // command had kept the later old value.
        QCOMPARE(stroke->strokeWidth, 2.0);
    }

    void cancelledPickRestoresEachShapeFromTheSnapshot_data()
    {
        QTest::addColumn<bool>("stroke");
        QTest::newRow("stroke pick") << true;
        QTest::newRow("fill pick") << false;
    }
    void cancelledPickRestoresEachShapeFromTheSnapshot()
    {
        QFETCH(bool, stroke);
        TwoShapes board;
        const ShapeState arrowBefore(board.arrow), boxBefore(board.box);
        // Taken before the first preview, because it is the sole record of each shape's own colour
        // and enabled flag. The previews give both shapes the same colour.
        const std::vector<ShapeChannelState> snapshot = captureShapeChannel(board.both(), stroke);
        // Previews on both shapes, as the popover sends them.
        for (const QColor &preview : {QColor(1, 2, 3), QColor(40, 50, 60, 70)}) {
            for (AnnotationItem *shape : board.both())
                stroke ? shape->setStrokeColor(preview) : shape->setFillColor(preview);
        }
        // The channel includes the enabled flag, so that is disturbed as well. The stroke flag is
        // toggled because the box starts with its stroke off, where setting false would change
        // nothing.
        for (AnnotationItem *shape : board.both())
            stroke ? shape->setStrokeEnabled(!shape->strokeEnabled) : shape->setFillEnabled(false);

        restoreShapeChannel(snapshot, stroke);
        QVERIFY(ShapeState(board.arrow) == arrowBefore);
        QVERIFY(ShapeState(board.box) == boxBefore);
        // An empty list means that no shape differs from the snapshot, so a cancelled pick leaves
        // nothing to push.
        QVERIFY(ModifyShapeStyleCommand::changesSince(snapshot, stroke).empty());
        QCOMPARE(board.stack()->count(), 0);
    }

    void committedPickIsOneEntryForEveryChangedShape()
    {
        TwoShapes board;
        // Part of the snapshot but never changed, to show that unchanged shapes are left out of
        // the entry.
        AnnotationItem *untouched = placeShape(board.canvas, AnnotationItem::Ellipse, QPointF(0, 300));
        const ShapeState arrowBefore(board.arrow), boxBefore(board.box), untouchedBefore(untouched);
        // Passing false selects the fill; true would capture the stroke.
        const std::vector<ShapeChannelState> snapshot =
            captureShapeChannel({board.arrow, board.box, untouched}, false);
        for (const QColor &preview : {QColor(1, 2, 3), QColor(90, 80, 70, 60)}) {
            board.arrow->setFillColor(preview);
            board.box->setFillColor(preview);
        }
        // The arrow now differs in both colour and enabled flag, the box in colour alone. One
        // entry has to restore either combination.
        board.arrow->setFillEnabled(false);

        // Compares the shapes as they are now with the snapshot, so it has to run after the last
        // preview. The first preview colour leaves no trace in the changes.
        const std::vector<ModifyShapeStyleCommand::Entry> changes =
            ModifyShapeStyleCommand::changesSince(snapshot, false);
        QCOMPARE(changes.size(), size_t(2)); // the ellipse kept its fill
        board.canvas.pushUndoCommand(new ModifyShapeStyleCommand(&board.canvas, false, changes));
        QCOMPARE(board.stack()->count(), 1);
        QCOMPARE(board.stack()->text(0), QStringLiteral("Change Fill"));
        const ShapeState arrowAfter(board.arrow), boxAfter(board.box);

        board.canvas.performUndo();
        QVERIFY(ShapeState(board.arrow) == arrowBefore);
        QVERIFY(ShapeState(board.box) == boxBefore);
        QVERIFY(ShapeState(untouched) == untouchedBefore);
        board.canvas.performRedo();
        QVERIFY(ShapeState(board.arrow) == arrowAfter);
        QVERIFY(ShapeState(board.box) == boxAfter);
        QCOMPARE(board.box->fillColor, QColor(90, 80, 70, 60));
        QCOMPARE(board.arrow->fillEnabled, false);

        // An empty change list is enough to check the text for the stroke channel. It becomes a
        // second entry at index 1 and does not merge with the fill entry.
        board.canvas.pushUndoCommand(new ModifyShapeStyleCommand(&board.canvas, true, {}));
        QCOMPARE(board.stack()->text(1), QStringLiteral("Change Stroke"));
    }

    void adjustShapeRestoresTheWholeGeometry_data()
    {
        QTest::addColumn<int>("type");
        QTest::newRow("arrow ends and roundness") << int(AnnotationItem::Arrow);
        QTest::newRow("rectangle box and corner radius") << int(AnnotationItem::Rectangle);
    }
    // Geometry here means the ends or the box together with roundness and corner radius. Each row
    // changes two of these at once, and a single undo must bring both back.
    void adjustShapeRestoresTheWholeGeometry()
    {
        QFETCH(int, type);
        ImageCanvas canvas;
        AnnotationItem *shape = placeShape(canvas, type, QPointF(30, 40));
        // Both start away from zero, so an undo that merely reset them would not match the
        // starting state.
        shape->setCornerRadius(4);
        shape->setArrowRoundness(0.2);
        const ShapeState before(shape);
        const QRectF boundsBefore = shape->boundingRect();
        // Has to be taken before the drag. The command receives start and end geometry from
        // outside, and by the time it is built the shape already has its new form.
        const ShapeGeometry start = shapeGeometryOf(shape);

        // The handle drag changes the shape, then the canvas pushes.
        if (type == AnnotationItem::Arrow) {
            shape->setLine(QPointF(-20, 5), QPointF(200, -60));
            shape->setArrowRoundness(0.9);
        } else {
            shape->setRect(QRectF(-10, -20, 150, 90));
            shape->setCornerRadius(25);
        }
        const ShapeState after(shape);
        canvas.pushUndoCommand(new AdjustShapeGeometryCommand(&canvas, shape, start, shapeGeometryOf(shape)));
        QCOMPARE(canvas.undoStack->text(0), QStringLiteral("Adjust Shape"));
        QVERIFY(ShapeState(shape) == after); // the first redo did not apply anything again

        canvas.performUndo();
        QVERIFY(ShapeState(shape) == before);
        // The bounds are not part of ShapeState, so they are compared separately to show that they
        // follow the restored geometry.
        QCOMPARE(shape->boundingRect(), boundsBefore);
        canvas.performRedo();
        QVERIFY(ShapeState(shape) == after);
    }
};

// The .moc include that follows is needed because a class with Q_OBJECT is defined in a .cpp file;
// without it the meta-object code for the test class would be missing at link time.
CORVANA_TEST_MAIN(TestVectorItemCommands)
#include "tst_vectoritemcommands.moc"
