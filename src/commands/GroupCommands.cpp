#include "commands/GroupCommands.h"

#include "canvas/ImageCanvas.h"
#include "commands/CommandText.h"
#include "items/GroupItem.h"
#include "items/MovableTextItem.h"

#include <QCoreApplication>
#include <QGraphicsScene>

namespace {

std::vector<QGraphicsItem *> childItemsOf(GroupItem *group)
{
    std::vector<QGraphicsItem *> children;
    if (group) {
        const QList<QGraphicsItem *> list = group->childItems();
        children.assign(list.begin(), list.end());
    }
    return children;
}

void refreshCanvas(ImageCanvas *canvas)
{
    if (canvas)
        canvas->repaintViewport();
}

} // namespace

// ---- shared ownership rule ----

GroupOwningCommand::GroupOwningCommand(GroupItem *groupIn, ImageCanvas *canvasIn, QUndoCommand *parent)
    : QUndoCommand(parent)
    , group(groupIn)
    , canvas(canvasIn)
    , members(childItemsOf(groupIn))
{
}

GroupOwningCommand::~GroupOwningCommand()
{
    // Out of the scene because of this command, and the command is going: nobody else
    // can put the group back. Its members left it when it was taken off, so only the
    // empty frame goes (anything still inside it was off the board with it).
    if (ownsGroup && group && !group->scene())
        delete group;
}

void GroupOwningCommand::putGroupOnBoard()
{
    if (group && !group->scene()) {
        // A nested group goes back into its enclosing group, where its position (kept in
        // that group's coordinates) puts it exactly where it was; one whose enclosing
        // group left the board meanwhile comes back at the top level.
        if (enclosingGroup && enclosingGroup->scene())
            group->setParentItem(enclosingGroup);
        else if (canvas && canvas->scene)
            canvas->scene->addItem(group);
    }
    ownsGroup = false;
}

void GroupOwningCommand::takeGroupOffBoard()
{
    if (group && group->scene()) {
        // Leaving the scene also cuts the group from its parent; remember that parent.
        enclosingGroup = GroupItem::fromItem(group->parentItem());
        // Through the canvas, so that nothing it keeps still names the group.
        if (canvas)
            canvas->removeGroupItem(group);
        else
            group->scene()->removeItem(group);
        ownsGroup = true;
    }
}

void GroupOwningCommand::refreshBoard()
{
    refreshCanvas(canvas);
}

// ---- CreateGroupCommand ----

CreateGroupCommand::CreateGroupCommand(GroupItem *groupIn, ImageCanvas *canvasIn, QUndoCommand *parent)
    : GroupOwningCommand(groupIn, canvasIn, parent)
{
    setText(commandText("Group Items"));
}

void CreateGroupCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    if (!group)
        return;
    putGroupOnBoard();
    for (QGraphicsItem *member : members)
        group->addItem(member);
    group->relayoutNow();
    refreshBoard();
}

void CreateGroupCommand::undo()
{
    if (!group)
        return;
    for (QGraphicsItem *member : members)
        group->removeItem(member);
    takeGroupOffBoard();
    refreshBoard();
}

// ---- DeleteGroupCommand ----

DeleteGroupCommand::DeleteGroupCommand(GroupItem *groupIn, ImageCanvas *canvasIn, QUndoCommand *parent)
    : GroupOwningCommand(groupIn, canvasIn, parent)
{
    setText(commandText("Delete Group"));
    if (group) {
        for (MovableTextItem *title : group->titles)
            titles.push_back({title, title->titleOffset});
    }
}

void DeleteGroupCommand::redo()
{
    if (!group)
        return;
    for (const Title &t : titles)
        t.title->attachTo(nullptr);
    for (QGraphicsItem *member : members)
        group->removeItem(member);
    takeGroupOffBoard();
    refreshBoard();
}

void DeleteGroupCommand::undo()
{
    if (!group)
        return;
    putGroupOnBoard();
    for (QGraphicsItem *member : members)
        group->addItem(member);
    for (const Title &t : titles) {
        t.title->attachTo(group);
        t.title->titleOffset = t.offset;
        t.title->followHost();
    }
    group->relayoutNow();
    refreshBoard();
}

// ---- group membership ----

GroupMembershipCommand::GroupMembershipCommand(bool addsIn, GroupItem *groupIn, std::vector<QGraphicsItem *> itemsIn,
                                               ImageCanvas *canvasIn, QUndoCommand *parent)
    : QUndoCommand(parent)
    , adds(addsIn)
    , group(groupIn)
    , canvas(canvasIn)
    , items(std::move(itemsIn))
{
}

void GroupMembershipCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    apply(adds);
}

void GroupMembershipCommand::apply(bool add)
{
    if (!group)
        return;
    for (QGraphicsItem *item : items) {
        if (add)
            group->addItem(item);
        else
            group->removeItem(item);
    }
    refreshCanvas(canvas);
}

AddItemsToGroupCommand::AddItemsToGroupCommand(GroupItem *group, std::vector<QGraphicsItem *> items,
                                               ImageCanvas *canvas, QUndoCommand *parent)
    : GroupMembershipCommand(true, group, std::move(items), canvas, parent)
{
    setText(commandText("Add to Group"));
}

RemoveItemsFromGroupCommand::RemoveItemsFromGroupCommand(GroupItem *group, std::vector<QGraphicsItem *> items,
                                                         ImageCanvas *canvas, QUndoCommand *parent)
    : GroupMembershipCommand(false, group, std::move(items), canvas, parent)
{
    setText(commandText("Remove from Group"));
}

// ---- ResizeGroupCommand ----

ResizeGroupCommand::ResizeGroupCommand(GroupItem *groupIn, const QRectF &oldExtentIn, const QRectF &newExtentIn,
                                       ImageCanvas *canvasIn, QUndoCommand *parent)
    : QUndoCommand(parent)
    , group(groupIn)
    , canvas(canvasIn)
    , oldExtent(oldExtentIn)
    , newExtent(newExtentIn)
{
    setText(commandText("Resize Group"));
}

void ResizeGroupCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    if (!group)
        return;
    group->setExtent(newExtent);
    refreshCanvas(canvas);
}

void ResizeGroupCommand::undo()
{
    if (!group)
        return;
    group->setExtent(oldExtent);
    refreshCanvas(canvas);
}
