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

// The titles that follow the items an arrange moves or scales, as they were before the
// arrange and after it. A host's move carries its titles along (each keeps its offset on
// the host and takes the host's angle), so giving the host back its place alone cannot
// give a title back its own turn; and a title put back while its host still stands where
// the arrange left it would take its offset from the wrong host and be marked as placed
// by hand. The commands therefore put each title back whole - place, turn, scale, offset
// and mark - after every item of theirs has its place, whatever order the items came in.
class FollowingTitles
{
public:
    // The titles following `items` as they are now: the items' own, those of a group's
    // members at any depth, the items themselves where they are titles, and the titles
    // of all of these.
    static FollowingTitles of(const std::vector<QGraphicsItem *> &items);
    // Notes the same titles as they are after the arrange and keeps only those that changed.
    void takeAfter();
    // Puts every title to its state before (`after` false) or after the arrange; a title
    // no longer on the board is left alone. Titles of titles come after their hosts.
    void apply(bool after) const;
    // The titles that apply() sets.
    std::vector<QGraphicsItem *> items() const;
    bool empty() const { return titles.empty(); }

private:
    struct State {
        QPointF pos; // in the parent's coordinates
        double rotation = 0.0;
        double scale = 1.0;
        QPointF offset; // in the host's coordinates
        bool userPositioned = false;
    };
    struct Title {
        MovableTextItem *title = nullptr;
        int depth = 0; // title links between it and a host that is no title
        State before;
        State after;
    };
    static State stateOf(const MovableTextItem *title);

    std::vector<Title> titles;
};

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
    // Titles to put back after the entries have their places (FollowingTitles).
    void setFollowingTitles(FollowingTitles titles) { following = std::move(titles); }

private:
    void apply(bool newSide);

    std::vector<Entry> entries;
    FollowingTitles following;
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
    // Titles to put back after the entries have their places (FollowingTitles).
    void setFollowingTitles(FollowingTitles titles) { following = std::move(titles); }

private:
    void apply(bool newSide);

    ImageCanvas *canvas = nullptr;
    std::vector<MoveCommand::Entry> entries;
    FollowingTitles following;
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

    // Text "Transform %1 item(s)". Entries whose item has left the scene are skipped.
    // The entries of titles attached to a host are set after all others (the order among
    // each kind kept), so that a host's change, which carries its titles, never
    // overwrites what a title's own entry gives it.
    TransformCommand(ImageCanvas *canvas, std::vector<Entry> entries, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

    // Titles to put back after the entries have their transforms (FollowingTitles).
    void setFollowingTitles(FollowingTitles titles) { following = std::move(titles); }

private:
    void apply(bool newSide);

    ImageCanvas *canvas = nullptr;
    std::vector<Entry> entries;
    FollowingTitles following;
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
