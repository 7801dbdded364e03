// Undo commands that change where items are or how they look, without adding or
// removing items and without touching pixels: moves, alignment, transforms, flips,
// stacking order, opacity, greyscale, visibility, the canvas colour preferences and
// image names.
//
// Each records old and new values and writes one side back. Except for
// PreferenceColorCommand and RenameImagesCommand, the caller applies the change before
// pushing, so the first redo() only clears the skip flag (the change is on the board
// already); every later redo() and undo() does the work.
//
// The commands hold plain pointers to items they do not own; an item never dies while
// a command on the stack refers to it (the lifecycle commands own removed items).
#pragma once

#include <QColor>
#include <QPointer>
#include <QPointF>
#include <QString>
#include <QUndoCommand>

#include <vector>

class GroupItem;
class ImageCanvas;
class MovableImageItem;
class MovableTextItem;
class QGraphicsItem;
class QGraphicsScene;

// Moves the item; a group also forgets its remembered drag origin, so its next drag
// starts from where it now is. Alignment and stacking move items only through this.
void setItemPosition(QGraphicsItem *item, QPointF pos);

// To be called before moving many items in one go. A scene whose change signal has
// listeners notes the old and the new area of every moved item and hands them all to
// every listener on the next event-loop turn: work that grows with the count, for a board
// that is redrawn whole anyway. Once a whole-scene update is pending the scene notes no
// single areas, so one is asked for first. Harmless for a handful of items.
void prepareBulkMove(QGraphicsScene *scene);

class MoveCommand : public QUndoCommand
{
public:
    struct Entry {
        QGraphicsItem *item = nullptr;
        QPointF oldPos;
        QPointF newPos;
    };

    // Text "Move %1 item(s)" with the number of entries.
    explicit MoveCommand(std::vector<Entry> entries, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

    const std::vector<Entry> &moves() const { return entries; }

private:
    std::vector<Entry> entries;
    bool skipFirstRedo = true;
};

class AlignCommand : public QUndoCommand
{
public:
    // Text "Stack %1" with the direction word; align retitles it "Align %1".
    AlignCommand(ImageCanvas *canvas, std::vector<MoveCommand::Entry> entries, const QString &direction,
                 QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    ImageCanvas *canvas = nullptr;
    std::vector<MoveCommand::Entry> entries;
    bool skipFirstRedo = true;
};

class TransformCommand : public QUndoCommand
{
public:
    struct Entry {
        QGraphicsItem *item = nullptr;
        QPointF oldPos;
        QPointF newPos;
        double oldRotation = 0.0;
        double newRotation = 0.0;
        double oldScale = 1.0;
        double newScale = 1.0;
    };

    // A title the operation placed anew on its host (its offset in the host's coordinates
    // before and after), without marking it as placed by the user.
    struct TitlePlacement {
        MovableTextItem *title = nullptr;
        QPointF oldOffset;
        QPointF newOffset;
    };

    // Text "Transform %1 item(s)". Entries whose item has left the scene are skipped.
    TransformCommand(ImageCanvas *canvas, std::vector<Entry> entries, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

    // Titles to put back on their old offsets on undo and on the new ones on redo, after
    // the entries have their transforms.
    void setTitlePlacements(std::vector<TitlePlacement> placements) { titlePlacements = std::move(placements); }

private:
    void apply(bool newSide);

    ImageCanvas *canvas = nullptr;
    std::vector<Entry> entries;
    std::vector<TitlePlacement> titlePlacements;
    bool skipFirstRedo = true;
};

class FlipCommand : public QUndoCommand
{
public:
    // Text "Flip horizontal" or "Flip vertical". Both directions invert the flag.
    FlipCommand(ImageCanvas *canvas, std::vector<MovableImageItem *> items, bool horizontal,
                QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    void invert();

    ImageCanvas *canvas = nullptr;
    std::vector<MovableImageItem *> items;
    bool horizontal = true;
    bool skipFirstRedo = true;
};

class ZOrderCommand : public QUndoCommand
{
public:
    struct Entry {
        QGraphicsItem *item = nullptr;
        double oldZ = 0.0;
        double newZ = 0.0;
    };

    // Text "Change Z-order".
    explicit ZOrderCommand(std::vector<Entry> entries, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    std::vector<Entry> entries;
    bool skipFirstRedo = true;
};

class ChangeOpacityCommand : public QUndoCommand
{
public:
    struct Entry {
        QGraphicsItem *item = nullptr;
        double oldOpacity = 1.0;
        double newOpacity = 1.0;
    };

    // Text "Change opacity".
    explicit ChangeOpacityCommand(std::vector<Entry> entries, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    std::vector<Entry> entries;
    bool skipFirstRedo = true;
};

class ToggleGreyscaleCommand : public QUndoCommand
{
public:
    // Text "Toggle Greyscale". Both directions invert each item's greyscale flag.
    ToggleGreyscaleCommand(ImageCanvas *canvas, std::vector<MovableImageItem *> items,
                           QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    void invert();

    ImageCanvas *canvas = nullptr;
    std::vector<MovableImageItem *> items;
    bool skipFirstRedo = true;
};

class ToggleVisibilityCommand : public QUndoCommand
{
public:
    // Text "Hide %1 item(s)" or "Unhide %1 item(s)". Showing an item also selects it.
    ToggleVisibilityCommand(std::vector<QGraphicsItem *> items, bool hide, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    void setShown(bool shown);

    std::vector<QGraphicsItem *> items;
    bool hide = true;
    bool skipFirstRedo = true;
};

class PreferenceColorCommand : public QUndoCommand
{
public:
    enum Kind {
        CanvasColor = 0,
        GradientColor1 = 1,
        GradientColor2 = 2,
        GroupBackgroundColor = 3,
        TextBackgroundColor = 4,
        GridDotColor = 5,
    };
    // A group's own colour before a group-colour change; the pointer goes null with the group.
    struct GroupColor {
        QPointer<GroupItem> group;
        QColor color;
    };

    // The text names the kind. The first redo applies the new colour and writes its key.
    PreferenceColorCommand(ImageCanvas *canvas, Kind kind, const QColor &oldColor, const QColor &newColor,
                           std::vector<GroupColor> groupColors, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    void apply(const QColor &color, bool undoing);

    ImageCanvas *canvas = nullptr;
    Kind kind = CanvasColor;
    QColor oldColor;
    QColor newColor;
    std::vector<GroupColor> groupColors;
};

class RenameImagesCommand : public QUndoCommand
{
public:
    struct Entry {
        MovableImageItem *item = nullptr;
        QString oldName;
        QString newName;
    };

    // Plural text "Rename %n image(s)". The first redo sets the new export names.
    explicit RenameImagesCommand(std::vector<Entry> entries, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    std::vector<Entry> entries;
};
