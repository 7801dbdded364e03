// Undo commands of groups: making one, deleting one, adding items to one, taking items
// out of one, and resizing a group's extent.
//
// Members never leave the board through these commands: GroupItem::addItem and
// GroupItem::removeItem reparent them keeping their scene place. Only the group itself
// is put into or taken out of the scene, directly (not through the canvas's
// registration). After every redo and undo that changes something the board repaints.
//
// Ownership of the group: CreateGroupCommand owns it while undone and DeleteGroupCommand
// while done, that is exactly while the group is out of the scene because of that
// command. When such a command is dropped from the stack in that state nothing can
// bring the group back, so the command deletes it; in every other state the board (or
// another command) has it and the command leaves it alone.
#pragma once

#include "items/GroupItem.h"

#include <QPointer>
#include <QRectF>
#include <QUndoCommand>

#include <vector>

class ImageCanvas;
class MovableTextItem;
class QGraphicsItem;

// The ownership rule shared by the two commands that take a group off the board.
class GroupOwningCommand : public QUndoCommand
{
public:
    ~GroupOwningCommand() override;

protected:
    GroupOwningCommand(GroupItem *group, ImageCanvas *canvas, QUndoCommand *parent);
    // Puts the group back into the canvas's scene when it is in none.
    void putGroupOnBoard();
    // Takes the group out of its scene.
    void takeGroupOffBoard();
    void refreshBoard();

    GroupItem *group = nullptr;
    ImageCanvas *canvas = nullptr;
    std::vector<QGraphicsItem *> members;
    bool ownsGroup = false; // true while the group is out of the scene because of this command
    QPointer<GroupItem> enclosingGroup; // the group's parent group when it was taken off
};

class CreateGroupCommand : public GroupOwningCommand
{
public:
    // Text "Group Items". Built after the caller put the members into the group (which
    // is in the scene); records the group's child items as the members.
    CreateGroupCommand(GroupItem *group, ImageCanvas *canvas, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    bool skipFirstRedo = true;
};

class DeleteGroupCommand : public GroupOwningCommand
{
public:
    // Text "Delete Group". Built while the group is still in the scene; records its child
    // items and its titles with their offsets. The first redo frees the titles (they stay
    // where they are), takes the members out and the group off the board; undo attaches
    // the titles again at their old offsets.
    DeleteGroupCommand(GroupItem *group, ImageCanvas *canvas, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    struct Title
    {
        MovableTextItem *title = nullptr;
        QPointF offset; // in the group's coordinates
    };
    std::vector<Title> titles;
};

// Items joining (adds = true) or leaving a group. Pushed after the caller changed the
// membership, so the first redo does nothing.
class GroupMembershipCommand : public QUndoCommand
{
public:
    void undo() override { apply(!adds); }
    void redo() override;

protected:
    GroupMembershipCommand(bool adds, GroupItem *group, std::vector<QGraphicsItem *> items, ImageCanvas *canvas,
                           QUndoCommand *parent);

private:
    void apply(bool add);

    const bool adds;
    GroupItem *group = nullptr;
    ImageCanvas *canvas = nullptr;
    std::vector<QGraphicsItem *> items;
    bool skipFirstRedo = true;
};

class AddItemsToGroupCommand : public GroupMembershipCommand
{
public:
    // Text "Add to Group". Pushed after the caller added the items.
    AddItemsToGroupCommand(GroupItem *group, std::vector<QGraphicsItem *> items, ImageCanvas *canvas,
                           QUndoCommand *parent = nullptr);
};

class RemoveItemsFromGroupCommand : public GroupMembershipCommand
{
public:
    // Text "Remove from Group". Pushed after the caller took the items out.
    RemoveItemsFromGroupCommand(GroupItem *group, std::vector<QGraphicsItem *> items, ImageCanvas *canvas,
                                QUndoCommand *parent = nullptr);
};

class ResizeGroupCommand : public QUndoCommand
{
public:
    // Text "Resize Group". Pushed after the resize handle set the new extent.
    ResizeGroupCommand(GroupItem *group, const QRectF &oldExtent, const QRectF &newExtent, ImageCanvas *canvas,
                       QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    GroupItem *group = nullptr;
    ImageCanvas *canvas = nullptr;
    QRectF oldExtent;
    QRectF newExtent;
    bool skipFirstRedo = true;
};
