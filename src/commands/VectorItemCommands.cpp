/*
 * Makes the creation and style changes of shapes, strokes and tables undoable. The property
 * commands read the old values from the items in their constructor, so they have to be built
 * before the items change; the base class then handles merging, the skipped first redo and the
 * check for a real change, while the subclasses read and write their own item type. Fill and
 * outline changes work from a snapshot instead: captureShapeChannel() before the change,
 * changesSince() after it, and the resulting entries go into the command. Geometry changes keep
 * two complete states of one shape.
 */
#include "commands/VectorItemCommands.h"

#include "canvas/ImageCanvas.h"
#include "commands/CommandText.h"
#include "items/AnnotationItem.h"
#include "items/DrawItem.h"
#include "items/TableItem.h"

#include <QtGlobal>

namespace {

// Added to the property number to form the merge id, so a stroke property numbered 3 gets 9003 and
// a shape property numbered 3 gets 9103. QUndoStack tries to merge neighbours with equal ids, so
// the two ranges must not overlap: stroke property numbers have to stay below 100.
constexpr int kStrokeMergeBase = 9000;
constexpr int kShapeMergeBase = 9100;

// Equal as the item setters see it: doubles (which may be 0) fuzzily after adding 1,
// everything else exactly.
bool sameValue(const QVariant &a, const QVariant &b)
{
    // qFuzzyCompare is relative to the smaller value and so useless next to 0. With 1 added, 0 and
    // 1e-13 count as equal (a difference of 1e-13 against a tolerance of about 1e-12), while 0 and
    // 0.001 do not.
    if (a.typeId() == QMetaType::Double && b.typeId() == QMetaType::Double)
        return qFuzzyCompare(1.0 + a.toDouble(), 1.0 + b.toDouble());
    return a == b;
}

// Gives the old side when the command is built and the present side in changedAnything(). An
// unknown property gives an invalid QVariant, which the callers treat as nothing to compare or
// write. A new property needs a case here as well as in setShapeProperty().
QVariant shapeValue(const AnnotationItem *shape, int property)
{
    switch (property) {
    case OutlineWidth:
        return shape->strokeWidth;
    case CornerRadius:
        return shape->cornerRadius;
    case ArrowStart:
        return shape->arrowStart;
    case ArrowEnd:
        return shape->arrowEnd;
    case ArrowheadRoundness:
        return shape->arrowRoundness;
    default:
        return {};
    }
}

// The stroke counterpart of shapeValue(). The types returned here have to suit the conversions in
// setStrokeProperty(), because undo feeds these values back through it.
QVariant strokeValue(const DrawItem *stroke, int property)
{
    switch (property) {
    case StrokeWidth:
        return stroke->strokeWidth;
    case StrokeColor:
        return stroke->color;
    case LineStyle:
        return stroke->penStyle;
    case CapStyle:
        return stroke->capStyle;
    default:
        return {};
    }
}

// The sentence and the property name go through commandText() separately and are then joined,
// giving for example "Change Outline Width".
QString shapePropertyText(int property)
{
    switch (property) {
    case OutlineWidth:
        return commandText("Change %1").arg(commandText("Outline Width"));
    case CornerRadius:
        return commandText("Change %1").arg(commandText("Corner Radius"));
    case ArrowStart:
        return commandText("Change %1").arg(commandText("Arrow Start"));
    case ArrowEnd:
        return commandText("Change %1").arg(commandText("Arrow End"));
    case ArrowheadRoundness:
        return commandText("Change %1").arg(commandText("Arrowhead Roundness"));
    default:
        return commandText("Change %1").arg(commandText("Modify Shape"));
    }
}

QString strokePropertyText(int property)
{
    switch (property) {
    case StrokeWidth:
        return commandText("Change %1").arg(commandText("Stroke Width"));
    case StrokeColor:
        return commandText("Change %1").arg(commandText("Stroke Color"));
    case LineStyle:
        return commandText("Change %1").arg(commandText("Line Style"));
    case CapStyle:
        return commandText("Change %1").arg(commandText("Cap Style"));
    default:
        return commandText("Change %1").arg(commandText("Modify Stroke"));
    }
}

// After a style change shows on the board. The create tool bar, which shows the selected
// item's values, follows the selection and the canvas's own refreshes.
void styleChanged(ImageCanvas *canvas)
{
    if (canvas)
        canvas->repaintViewport();
}

// Runs while the base class is being constructed, before the derived constructor moves the same
// list into its items member; that order is what lets both use one argument.
template <typename Item, typename Reader>
QList<QVariant> recordValues(const QList<Item *> &items, int property, Reader read)
{
    QList<QVariant> values;
    values.reserve(items.size());
    // A null item still gets an entry, an invalid one, so that index i means the same item in both
    // lists.
    for (const Item *item : items)
        values.append(item ? read(item, property) : QVariant());
    return values;
}

} // namespace

// ---- creation ----

CreateShapeCommand::CreateShapeCommand(ImageCanvas *canvasIn, AnnotationItem *shape, QUndoCommand *parent)
    : AddedItemCommand(canvasIn, shape, commandText("Create Shape"), parent)
{
}

CreateStrokeCommand::CreateStrokeCommand(ImageCanvas *canvasIn, DrawItem *stroke, QUndoCommand *parent)
    : AddedItemCommand(canvasIn, stroke, commandText("Draw Stroke"), parent)
{
}

CreateTableCommand::CreateTableCommand(ImageCanvas *canvasIn, TableItem *table, QUndoCommand *parent)
    : AddedItemCommand(canvasIn, table, commandText("Create Table"), parent)
{
}

// ---- property setters ----

void setShapeProperty(AnnotationItem *shape, int property, const QVariant &value)
{
    if (!shape)
        return;
    // A flipped arrow is mirrored about the centre of its bounds, which its width and
    // heads move: its ends stay where they are drawn.
    const bool keepDrawnEnds = shape->shapeType == AnnotationItem::Arrow && (shape->flippedH || shape->flippedV);
    // Read before the switch, because a setter may shift the mirror axis. With bounds from 0 to
    // 100 the axis is at 50 and x = 10 is drawn at 90; if the bounds grew to 110, the axis would
    // be at 55 and the same point would be drawn at 100.
    const QPointF drawnStart = shape->drawnStart();
    const QPointF drawnEnd = shape->drawnEnd();
    switch (property) {
    case OutlineWidth:
        shape->setStrokeWidth(value.toDouble());
        break;
    case CornerRadius:
        shape->setCornerRadius(value.toDouble());
        break;
    case ArrowStart:
        shape->setArrowStart(value.toInt());
        break;
    case ArrowEnd:
        shape->setArrowEnd(value.toInt());
        break;
    case ArrowheadRoundness:
        shape->setArrowRoundness(value.toDouble());
        break;
    default:
        break;
    }
    // Has to follow the setter: the ends are fitted to the bounds the arrow has now.
    if (keepDrawnEnds)
        shape->setDrawnLine(drawnStart, drawnEnd);
}

// Values arrive as QVariant from both sides of the command, so the conversion to the setter's type
// happens here. An unknown property leaves the stroke as it is.
void setStrokeProperty(DrawItem *stroke, int property, const QVariant &value)
{
    if (!stroke)
        return;
    switch (property) {
    case StrokeWidth:
        stroke->setStrokeWidth(value.toDouble());
        break;
    case StrokeColor:
        stroke->setColor(value.value<QColor>());
        break;
    case LineStyle:
        stroke->setPenStyle(value.toInt());
        break;
    case CapStyle:
        stroke->setCapStyle(value.toInt());
        break;
    default:
        break;
    }
}

// ---- ItemPropertyCommand ----

ItemPropertyCommand::ItemPropertyCommand(ImageCanvas *canvasIn, int propertyIn, int mergeIdIn,
                                         QList<QVariant> oldValuesIn, QVariant newValueIn, const QString &text,
                                         QUndoCommand *parent)
    : QUndoCommand(text, parent)
    , canvas(canvasIn)
    , property(propertyIn)
    , oldValues(std::move(oldValuesIn))
    , newValue(std::move(newValueIn))
    , mergeId(mergeIdIn)
{
}

// Called by the stack on the older command with the one just pushed. A width going from 2 to 3 and
// then from 3 to 5 becomes one step from 2 to 5. Merging needs the same property and the same
// items in the same order, as the old values are matched to the items by position.
bool ItemPropertyCommand::mergeWith(const QUndoCommand *other)
{
    const auto *next = dynamic_cast<const ItemPropertyCommand *>(other);
    if (!next || next->id() != id() || next->property != property || next->itemCount() != itemCount())
        return false;
    for (qsizetype i = 0; i < itemCount(); ++i) {
        if (next->itemAt(i) != itemAt(i))
            return false;
    }
    // The old values stay those before the first change of the run.
    newValue = next->newValue;
    // True tells the stack that the newer command is absorbed and can be deleted, so what is
    // needed from it has been copied by now.
    return true;
}

// Compares the items as they are now with the values recorded at construction, so it is meaningful
// only after the change has been made to the items. One item that differs is enough; null items
// and unreadable properties do not count.
bool ItemPropertyCommand::changedAnything() const
{
    for (qsizetype i = 0; i < itemCount(); ++i) {
        if (!itemAt(i))
            continue;
        const QVariant now = currentValue(i);
        if (now.isValid() && !sameValue(now, oldValues.value(i)))
            return true;
    }
    return false;
}

void ItemPropertyCommand::redo()
{
    // A command that absorbed later ones has had its own first redo already, so a redo after an
    // undo does write the merged value.
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    apply(true);
}

void ItemPropertyCommand::undo()
{
    apply(false);
}

// ---- ModifyShapePropertyCommand ----

ModifyShapePropertyCommand::ModifyShapePropertyCommand(ImageCanvas *canvasIn, QList<AnnotationItem *> itemsIn,
                                                       int propertyIn, QVariant newValueIn, QUndoCommand *parent)
    : ItemPropertyCommand(canvasIn, propertyIn, kShapeMergeBase + propertyIn,
                          recordValues(itemsIn, propertyIn, shapeValue), std::move(newValueIn),
                          shapePropertyText(propertyIn), parent)
    , items(std::move(itemsIn))
{
}

QVariant ModifyShapePropertyCommand::currentValue(qsizetype index) const
{
    const AnnotationItem *shape = items.at(index);
    return shape ? shapeValue(shape, property) : QVariant();
}

// The new side is one value shared by the items, the old side one value per item: widths 1 and 4
// both set to 3 return to 1 and 4 on undo.
void ModifyShapePropertyCommand::apply(bool newSide)
{
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QVariant &value = newSide ? newValue : oldValues.at(i);
        // Old values are invalid for items that were null at construction and for unknown
        // properties. Writing one would convert it to 0 and change the shape.
        if (value.isValid())
            setShapeProperty(items.at(i), property, value);
    }
    styleChanged(canvas);
}

// ---- ModifyStrokeCommand ----

ModifyStrokeCommand::ModifyStrokeCommand(ImageCanvas *canvasIn, QList<DrawItem *> itemsIn, int propertyIn,
                                         QVariant newValueIn, QUndoCommand *parent)
    : ItemPropertyCommand(canvasIn, propertyIn, kStrokeMergeBase + propertyIn,
                          recordValues(itemsIn, propertyIn, strokeValue), std::move(newValueIn),
                          strokePropertyText(propertyIn), parent)
    , items(std::move(itemsIn))
{
}

// Reads the live stroke and not the recorded value, which is what changedAnything() needs for its
// comparison.
QVariant ModifyStrokeCommand::currentValue(qsizetype index) const
{
    const DrawItem *stroke = items.at(index);
    return stroke ? strokeValue(stroke, property) : QVariant();
}

void ModifyStrokeCommand::apply(bool newSide)
{
    // A stroke's new content serial makes the viewport draw its raster anew.
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QVariant &value = newSide ? newValue : oldValues.at(i);
        // Skips entries that recordValues() could not fill, as a converted invalid value would
        // reach the setter as 0 or an invalid colour.
        if (value.isValid())
            setStrokeProperty(items.at(i), property, value);
    }
    styleChanged(canvas);
}

// ---- shape colour channels ----

std::vector<ShapeChannelState> captureShapeChannel(const QList<AnnotationItem *> &shapes, bool stroke)
{
    // Null shapes are left out, so the snapshot can be shorter than the list. That does no harm,
    // as an entry carries its own item pointer and is not matched by position.
    std::vector<ShapeChannelState> snapshot;
    snapshot.reserve(shapes.size());
    for (AnnotationItem *shape : shapes) {
        if (!shape)
            continue;
        snapshot.push_back(stroke ? ShapeChannelState{shape, shape->strokeColor, shape->strokeEnabled}
                                  : ShapeChannelState{shape, shape->fillColor, shape->fillEnabled});
    }
    return snapshot;
}

// Writes a snapshot back directly, without a command. stroke has to be the value used for the
// capture, or fill colours would end up on the outline.
void restoreShapeChannel(const std::vector<ShapeChannelState> &snapshot, bool stroke)
{
    for (const ShapeChannelState &state : snapshot) {
        if (!state.item)
            continue;
        if (stroke) {
            state.item->setStrokeColor(state.color);
            state.item->setStrokeEnabled(state.enabled);
        } else {
            state.item->setFillColor(state.color);
            state.item->setFillEnabled(state.enabled);
        }
    }
}

ModifyShapeStyleCommand::ModifyShapeStyleCommand(ImageCanvas *canvasIn, bool strokeIn, std::vector<Entry> entriesIn,
                                                 QUndoCommand *parent)
    : QUndoCommand(strokeIn ? commandText("Change Stroke") : commandText("Change Fill"), parent)
    , canvas(canvasIn)
    , stroke(strokeIn)
    , entries(std::move(entriesIn))
{
}

std::vector<ModifyShapeStyleCommand::Entry>
ModifyShapeStyleCommand::changesSince(const std::vector<ShapeChannelState> &snapshot, bool stroke)
{
    // The snapshot supplies the old side and the live shapes the new one. As with restoring,
    // stroke must match the capture.
    std::vector<Entry> changes;
    for (const ShapeChannelState &state : snapshot) {
        if (!state.item)
            continue;
        const QColor color = stroke ? state.item->strokeColor : state.item->fillColor;
        const bool enabled = stroke ? state.item->strokeEnabled : state.item->fillEnabled;
        // Colour and enabled flag are recorded together if either differs, so switching a fill off
        // without touching its colour still gives an entry. An empty result means that no shape
        // changed.
        if (color != state.color || enabled != state.enabled)
            changes.push_back({state.item, state.color, state.enabled, color, enabled});
    }
    return changes;
}

// Both sides are complete pairs of colour and flag, so applying one does not depend on what the
// shape holds at the time.
void ModifyShapeStyleCommand::apply(bool newSide)
{
    for (const Entry &entry : entries) {
        if (!entry.item)
            continue;
        const QColor &color = newSide ? entry.newColor : entry.oldColor;
        const bool enabled = newSide ? entry.newEnabled : entry.oldEnabled;
        if (stroke) {
            entry.item->setStrokeColor(color);
            entry.item->setStrokeEnabled(enabled);
        } else {
            entry.item->setFillColor(color);
            entry.item->setFillEnabled(enabled);
        }
    }
    styleChanged(canvas);
}

void ModifyShapeStyleCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    apply(true);
}

void ModifyShapeStyleCommand::undo()
{
    apply(false);
}

// ---- AdjustShapeGeometryCommand ----

ShapeGeometry shapeGeometryOf(const AnnotationItem *shape)
{
    // Without a shape the result is a value-initialised geometry, so callers need no null check of
    // their own.
    if (!shape)
        return {};
    return {shape->rect, shape->p1, shape->p2, shape->cornerRadius, shape->arrowRoundness};
}

AdjustShapeGeometryCommand::AdjustShapeGeometryCommand(ImageCanvas *canvasIn, AnnotationItem *itemIn,
                                                       const ShapeGeometry &beforeIn, const ShapeGeometry &afterIn,
                                                       QUndoCommand *parent)
    : QUndoCommand(commandText("Adjust Shape"), parent)
    , canvas(canvasIn)
    , item(itemIn)
    , before(beforeIn)
    , after(afterIn)
{
}

// Writes the five recorded values whatever the shape's type, so the command need not know which of
// them the adjustment moved.
void AdjustShapeGeometryCommand::apply(const ShapeGeometry &geometry)
{
    if (!item)
        return;
    item->setRect(geometry.rect);
    item->setLine(geometry.p1, geometry.p2);
    item->setCornerRadius(geometry.cornerRadius);
    item->setArrowRoundness(geometry.arrowRoundness);
    if (canvas) {
        // The selection frame's handles sit on the shape's ends and corners.
        canvas->updateSelectionOverlays();
        canvas->repaintViewport();
    }
}

void AdjustShapeGeometryCommand::redo()
{
    // The shape already has the after geometry when the command is pushed, so the redo() made by
    // push() has nothing to write.
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    apply(after);
}

void AdjustShapeGeometryCommand::undo()
{
    apply(before);
}
