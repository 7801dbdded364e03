// Undo commands that put items on the board or take them off: merge, import, duplicate,
// paste, delete and image separation; and the release of titles from their hosts.
//
// A command holds plain pointers to its items and adds or removes them through the
// canvas (ImageCanvas::addItem = scene add plus registration, ImageCanvas::removeItem =
// unregistration plus scene removal). It owns exactly the items it has taken out of the
// scene and deletes them when it is dropped while it owns them; before its first redo it
// owns nothing, so a command the push path refuses leaves the board untouched.
//
// Adding and removing items does not keep the links between titles and their hosts: a
// title is freed before either side leaves the board, and each command puts back the
// links it recorded when the items return.
#pragma once

#include "commands/MemoryAwareUndoCommand.h"

#include <QImage>
#include <QPointF>
#include <QUndoCommand>

#include <vector>

class AnimatedImageItem;
class GroupItem;
class ImageCanvas;
class MovableImageItem;
class MovableTextItem;
class QGraphicsItem;

// A title with its host (an image-type item or a group) and its offset in the host's
// coordinates.
struct TitleAttachment
{
    MovableTextItem *title = nullptr;
    QGraphicsItem *host = nullptr;
    QPointF offset;
};

// A title among a command's own items (`index` in its item list) with its host and offset.
struct HostedTitle
{
    int index = -1;
    QGraphicsItem *host = nullptr;
    QPointF offset;
};

// A title and its host, both among a command's own items (positions in its item list).
struct TitleIndexLink
{
    int titleIndex = -1;
    int hostIndex = -1;
    QPointF offset;
};

// The animations among `items` and inside `groups` that are playing now. An animation
// stops when it leaves the board; a command notes these as it takes items off and lets
// them play again (playAgain) when it brings them back.
std::vector<AnimatedImageItem *> playingAnimations(const std::vector<MovableImageItem *> &items,
                                                   const std::vector<GroupItem *> &groups = {});
void playAgain(const std::vector<AnimatedImageItem *> &animations);

// One new item that the caller already put on the board: the first redo is skipped,
// undo takes it off (and owns it), later redos put it back. The body of the merge and
// of the drawing tools' create commands.
class AddedItemCommand : public QUndoCommand
{
public:
    ~AddedItemCommand() override;
    void undo() override;
    void redo() override;

protected:
    AddedItemCommand(ImageCanvas *canvas, MovableImageItem *item, const QString &text, QUndoCommand *parent);

private:
    ImageCanvas *canvas = nullptr;
    MovableImageItem *item = nullptr;
    bool skipFirstRedo = true;
    bool ownsItems = false;
};

class MergeItemsCommand : public AddedItemCommand
{
public:
    // Text "Merge Items". The items the merge was made from are never touched.
    MergeItemsCommand(ImageCanvas *canvas, MovableImageItem *merged, QUndoCommand *parent = nullptr);
};

class ImportItemsCommand : public QUndoCommand
{
public:
    // Text "Import %1 image(s)". The items are already on the board, titles among them
    // already attached; undo frees those titles, redo attaches them again at their offsets.
    ImportItemsCommand(ImageCanvas *canvas, std::vector<MovableImageItem *> items, QUndoCommand *parent = nullptr);
    ~ImportItemsCommand() override;
    void undo() override;
    void redo() override;

private:
    ImageCanvas *canvas = nullptr;
    std::vector<MovableImageItem *> items;
    bool skipFirstRedo = true;
    bool ownsItems = false;
    std::vector<HostedTitle> hostedTitles;
    std::vector<AnimatedImageItem *> playingWhenTaken; // noted by undo, played by redo
};

// The shared body of duplicate and paste: new items and new groups already on the
// board. Items inside one of the new groups travel with their group.
class NewItemsCommand : public QUndoCommand
{
public:
    ~NewItemsCommand() override;
    void undo() override;
    void redo() override;

protected:
    NewItemsCommand(ImageCanvas *canvas, std::vector<MovableImageItem *> items, std::vector<GroupItem *> groups,
                    std::vector<TitleAttachment> companionTitles, QUndoCommand *parent);
    // True when one of the item's ancestors is one of the new groups.
    bool insideNewGroup(const QGraphicsItem *item) const;

    ImageCanvas *canvas = nullptr;
    std::vector<MovableImageItem *> items;
    std::vector<GroupItem *> groups;
    // New titles of hosts that are not new items (the titles of new groups): added,
    // attached and removed by the command beside the items.
    std::vector<TitleAttachment> companionTitles;
    bool skipFirstRedo = true;
    bool ownsItems = false;
    // New titles whose hosts are new images too.
    std::vector<TitleIndexLink> titleLinks;
    std::vector<AnimatedImageItem *> playingWhenTaken; // noted by undo, played by redo
};

class DuplicateCommand : public NewItemsCommand
{
public:
    // Text "Duplicate %1 item(s)" with items + groups.
    DuplicateCommand(ImageCanvas *canvas, std::vector<MovableImageItem *> items, std::vector<GroupItem *> groups,
                     std::vector<TitleAttachment> companionTitles = {}, QUndoCommand *parent = nullptr);
};

class PasteCommand : public NewItemsCommand
{
public:
    // Text "Paste %1 item(s)" with items + groups.
    PasteCommand(ImageCanvas *canvas, std::vector<MovableImageItem *> items, std::vector<GroupItem *> groups,
                 std::vector<TitleAttachment> companionTitles = {}, QUndoCommand *parent = nullptr);
};

class DeleteCommand : public MemoryAwareUndoCommand
{
public:
    // Text "Delete %1 item(s)". Built while the items are on the board; the first redo
    // takes them out of their groups and off the board. Undo puts each back into its
    // innermost group (when that group is on the board) and selects it; an animation
    // that was playing when it was deleted plays on.
    // Titles: a title of a deleted image that is not deleted itself stays on the board,
    // freed, and undo attaches it again where it then is; a deleted title comes back
    // attached at its old offset (when its host is on the board).
    DeleteCommand(ImageCanvas *canvas, std::vector<MovableImageItem *> items, QUndoCommand *parent = nullptr);
    ~DeleteCommand() override;

    // The snapshots: the deleted items' pixels, shared with the items.
    void releaseMemory() override;
    qint64 memoryBytes() const override;

protected:
    void undoChange() override;
    void redoChange() override;

private:
    ImageCanvas *canvas = nullptr;
    std::vector<QImage> snapshots; // one per item, null for a cold item
    std::vector<MovableImageItem *> items;
    bool ownsItems = false;
    std::vector<TitleAttachment> keptTitles; // offsets unused: taken from the place on undo
    std::vector<HostedTitle> hostedTitles;
    std::vector<GroupItem *> groups; // one per item: its innermost group, or null
    std::vector<AnimatedImageItem *> playingWhenTaken; // noted by redo, played by undo
};

class DetachTitleCommand : public QUndoCommand
{
public:
    // Text "Release Title". Built while the titles are still attached; the first redo
    // frees them where they stand, undo attaches each again at its recorded offset (when
    // its host is on the board).
    DetachTitleCommand(ImageCanvas *canvas, std::vector<TitleAttachment> titles, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    void refreshBoard();

    ImageCanvas *canvas = nullptr;
    std::vector<TitleAttachment> titles;
};

class SeparateImagesCommand : public QUndoCommand
{
public:
    // Text "Separate Images (%1 parts)". The source is already off the board and the
    // parts on it. Dropped while done it deletes the source; while undone, the parts.
    // Parts built inside a group make the group the home of both sides: undo puts the
    // source back into it, redo the parts (each keeping its numbers in the group's
    // coordinates), while the group is on the board.
    SeparateImagesCommand(ImageCanvas *canvas, MovableImageItem *source, std::vector<MovableImageItem *> parts,
                          QUndoCommand *parent = nullptr);
    ~SeparateImagesCommand() override;
    void undo() override;
    void redo() override;

private:
    ImageCanvas *canvas = nullptr;
    MovableImageItem *source = nullptr;
    std::vector<MovableImageItem *> parts;
    bool skipFirstRedo = true;
    bool applied = true; // source off the board, parts on it
    GroupItem *group = nullptr; // the group the parts were made in; null at top level
};
