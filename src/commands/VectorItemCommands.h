// Undo commands of freehand strokes and shapes: creating them with the drawing tools,
// changing a style property of the selected ones, their stroke and fill colours, and
// their geometry after a handle drag.
//
// Every command here is pushed after the caller has applied the change: the first
// redo() only clears the skip flag, every later redo() and undo() does the work. The
// property commands record the old values in their constructor, so they are built
// before the caller applies the new value; consecutive changes of one property on the
// same items merge into one entry whose undo returns the values before the whole run.
#pragma once

#include "commands/LifecycleCommands.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QUndoCommand>
#include <QVariant>

#include <vector>

class AnnotationItem;
class DrawItem;
class ImageCanvas;
class TableItem;

// "Create Shape": a shape the shape tool already put on the board.
class CreateShapeCommand : public AddedItemCommand
{
public:
    CreateShapeCommand(ImageCanvas *canvas, AnnotationItem *shape, QUndoCommand *parent = nullptr);
};

// "Draw Stroke": a stroke the pen tool already put on the board.
class CreateStrokeCommand : public AddedItemCommand
{
public:
    CreateStrokeCommand(ImageCanvas *canvas, DrawItem *stroke, QUndoCommand *parent = nullptr);
};

// "Create Table": a table the table tool already put on the board.
class CreateTableCommand : public AddedItemCommand
{
public:
    CreateTableCommand(ImageCanvas *canvas, TableItem *table, QUndoCommand *parent = nullptr);
};

// Properties the create tool bar changes on selected shapes and strokes.
enum ShapeProperty { OutlineWidth = 0, CornerRadius = 1, ArrowStart = 2, ArrowEnd = 3, ArrowheadRoundness = 4 };
enum StrokeProperty { StrokeWidth = 0, StrokeColor = 1, LineStyle = 2, CapStyle = 3 };

// Sets one ShapeProperty on the shape: widths and radii as doubles (item units), head
// styles as ints; a flipped arrow keeps its drawn ends. Another property number changes
// nothing.
void setShapeProperty(AnnotationItem *shape, int property, const QVariant &value);
// Sets one StrokeProperty on the stroke: the width as a double (item units), the colour
// as a QColor (converted from another type), pen and cap style as ints.
void setStrokeProperty(DrawItem *stroke, int property, const QVariant &value);

// The merging family of the two property commands.
class ItemPropertyCommand : public QUndoCommand
{
public:
    int id() const override { return mergeId; }
    // Takes the newer value of a command of the same property on the same items.
    bool mergeWith(const QUndoCommand *other) override;
    void undo() override;
    void redo() override;
    // True when at least one item now holds a value other than the one recorded at
    // construction. The canvas applies the change and pushes the command only then, so a
    // change to the value the items already have leaves no entry.
    bool changedAnything() const;

protected:
    ItemPropertyCommand(ImageCanvas *canvas, int property, int mergeId, QList<QVariant> oldValues,
                        QVariant newValue, const QString &text, QUndoCommand *parent);
    // The property's current value on the item at `index`; invalid for an unknown property.
    virtual QVariant currentValue(qsizetype index) const = 0;
    virtual const void *itemAt(qsizetype index) const = 0;
    virtual qsizetype itemCount() const = 0;
    // Sets every item to the new value, or back to its own recorded old value.
    virtual void apply(bool newSide) = 0;

    ImageCanvas *canvas = nullptr;
    int property = 0;
    QList<QVariant> oldValues; // one per item, in item order
    QVariant newValue;
    bool skipFirstRedo = true;

private:
    int mergeId = -1;
};

class ModifyShapePropertyCommand : public ItemPropertyCommand
{
public:
    // Text "Change %1" with "Outline Width", "Corner Radius", "Arrow Start", "Arrow End"
    // or "Arrowhead Roundness" ("Modify Shape" for another number); id 9100 + property.
    ModifyShapePropertyCommand(ImageCanvas *canvas, QList<AnnotationItem *> items, int property,
                               QVariant newValue, QUndoCommand *parent = nullptr);

protected:
    QVariant currentValue(qsizetype index) const override;
    const void *itemAt(qsizetype index) const override { return items.at(index); }
    qsizetype itemCount() const override { return items.size(); }
    void apply(bool newSide) override;

private:
    QList<AnnotationItem *> items;
};

class ModifyStrokeCommand : public ItemPropertyCommand
{
public:
    // Text "Change %1" with "Stroke Width", "Stroke Color", "Line Style" or "Cap Style"
    // ("Modify Stroke" for another number); id 9000 + property.
    ModifyStrokeCommand(ImageCanvas *canvas, QList<DrawItem *> items, int property, QVariant newValue,
                        QUndoCommand *parent = nullptr);

protected:
    QVariant currentValue(qsizetype index) const override;
    const void *itemAt(qsizetype index) const override { return items.at(index); }
    qsizetype itemCount() const override { return items.size(); }
    void apply(bool newSide) override;

private:
    QList<DrawItem *> items;
};

// One shape's colour and on/off flag of one channel (stroke or fill): the canvas keeps
// these for the selected shapes while a colour popover previews on them.
struct ShapeChannelState {
    AnnotationItem *item = nullptr;
    QColor color;
    bool enabled = true;
};

// The channel's colour and flag of each shape.
std::vector<ShapeChannelState> captureShapeChannel(const QList<AnnotationItem *> &shapes, bool stroke);
// Gives every recorded shape back its own recorded colour and flag (a cancelled pick).
void restoreShapeChannel(const std::vector<ShapeChannelState> &snapshot, bool stroke);

class ModifyShapeStyleCommand : public QUndoCommand
{
public:
    struct Entry {
        AnnotationItem *item = nullptr;
        QColor oldColor;
        bool oldEnabled = true;
        QColor newColor;
        bool newEnabled = true;
    };

    // Text "Change Stroke" when `stroke`, else "Change Fill".
    ModifyShapeStyleCommand(ImageCanvas *canvas, bool stroke, std::vector<Entry> entries,
                            QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

    // An entry for every recorded shape whose channel colour or flag now differs from the
    // snapshot; empty when the pick changed nothing (then no command is pushed).
    static std::vector<Entry> changesSince(const std::vector<ShapeChannelState> &snapshot, bool stroke);

private:
    void apply(bool newSide);
    ImageCanvas *canvas = nullptr;
    bool stroke = true;
    std::vector<Entry> entries;
    bool skipFirstRedo = true;
};

// The geometry a shape handle drag changes (item coordinates).
struct ShapeGeometry {
    QRectF rect;
    QPointF p1;
    QPointF p2;
    double cornerRadius = 0;
    double arrowRoundness = 0;
};

// The shape's current geometry.
ShapeGeometry shapeGeometryOf(const AnnotationItem *shape);

class AdjustShapeGeometryCommand : public QUndoCommand
{
public:
    // Text "Adjust Shape".
    AdjustShapeGeometryCommand(ImageCanvas *canvas, AnnotationItem *item, const ShapeGeometry &before,
                               const ShapeGeometry &after, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    void apply(const ShapeGeometry &geometry);
    ImageCanvas *canvas = nullptr;
    AnnotationItem *item = nullptr;
    ShapeGeometry before;
    ShapeGeometry after;
    bool skipFirstRedo = true;
};
