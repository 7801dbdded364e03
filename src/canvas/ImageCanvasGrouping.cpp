// Grouping verbs and the release of titles.
//
// Group and ungroup change the item tree at once and then push the group commands that
// record the change (their first redo does nothing), except DeleteGroupCommand, whose
// first redo itself frees the group's titles, takes its members out and removes it.
// GroupItem::addItem and GroupItem::removeItem keep every item's place on the board.
//
// Titles are not children of their hosts: a title is a top-level item or a member of a
// group of its own, and follows its host by position. So wherever a host changes group,
// its titles that stand beside it (in the same group, or at the top level) change with
// it, and a title is never taken twice.

#include "canvas/ImageCanvas.h"

#include "canvas/ItemQueries.h"
#include "commands/CommandText.h"
#include "commands/GroupCommands.h"
#include "commands/LifecycleCommands.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"

#include <QGraphicsScene>
#include <QSet>

#include <vector>

namespace {

// The titles attached to a board item or a group (a copy: moving members may not touch
// the lists, but the caller never depends on that).
std::vector<MovableTextItem *> titlesAttachedTo(QGraphicsItem *item)
{
    if (GroupItem *group = GroupItem::fromItem(item))
        return group->titles;
    if (auto *board = dynamic_cast<MovableImageItem *>(item))
        return board->attachedTitles;
    return {};
}

// The items each group loses, in the order they were listed; groups in the order they
// first lost an item.
class GroupRemovals
{
public:
    void add(GroupItem *group, QGraphicsItem *item)
    {
        for (Entry &entry : entries) {
            if (entry.group == group) {
                entry.items.push_back(item);
                return;
            }
        }
        entries.push_back({group, {item}});
    }
    bool empty() const { return entries.empty(); }

    struct Entry
    {
        GroupItem *group = nullptr;
        std::vector<QGraphicsItem *> items;
    };
    std::vector<Entry> entries;
};

} // namespace

void appendTopLevelTitles(std::vector<QGraphicsItem *> &members)
{
    const std::size_t count = members.size();
    QSet<QGraphicsItem *> seen(members.begin(), members.end());
    for (std::size_t i = 0; i < count; ++i) {
        for (MovableTextItem *title : titlesAttachedTo(members[i])) {
            if (title->parentItem() || seen.contains(title))
                continue;
            members.push_back(title);
            seen.insert(title);
        }
    }
}

void ImageCanvas::groupSelected()
{
    // The tree changes before the entry is pushed, so a board that could not take the
    // entry (busy with a save or load) must not change either.
    if (rejectIfLocked() || rejectIfBoardBusy())
        return;

    std::vector<QGraphicsItem *> members;
    GroupRemovals removals;
    for (QGraphicsItem *item : scene->selectedItems()) {
        if (!isGroupableItem(item))
            continue;
        members.push_back(item);
        GroupItem *from = GroupItem::fromItem(item->parentItem());
        if (!from)
            continue;
        removals.add(from, item);
        // Its unselected titles in the same group leave with it.
        for (MovableTextItem *title : titlesAttachedTo(item)) {
            if (title->parentItem() == from && !title->isSelected()) {
                removals.add(from, title);
                members.push_back(title);
            }
        }
    }
    if (members.empty())
        return;

    appendTopLevelTitles(members);

    QUndoCommand *parent = nullptr;
    if (!removals.empty()) {
        parent = new QUndoCommand(commandText("Group Items"));
        for (const GroupRemovals::Entry &entry : removals.entries) {
            for (QGraphicsItem *item : entry.items)
                entry.group->removeItem(item);
            new RemoveItemsFromGroupCommand(entry.group, entry.items, this, parent);
            // A top-level group left empty goes with the same entry (and comes back on
            // undo); an emptied nested group stays, framed by its own parent.
            if (entry.group->childItems().isEmpty() && !entry.group->parentItem())
                new DeleteGroupCommand(entry.group, this, parent);
        }
    }

    auto *group = new GroupItem(this);
    group->setColor(groupColor);
    group->setCornerRadius(groupCornerRadius);
    scene->addItem(group);
    for (QGraphicsItem *member : members)
        group->addItem(member);
    group->relayoutNow();

    auto *create = new CreateGroupCommand(group, this, parent);
    pushUndoCommand(parent ? parent : create);
    updateSelectionOverlays();
    repaintViewport();
}

void ImageCanvas::ungroupSelected()
{
    if (rejectIfLocked())
        return;
    const QList<QGraphicsItem *> selection = scene->selectedItems();
    bool groupInvolved = false;
    for (QGraphicsItem *item : selection) {
        if (GroupItem::fromItem(item)
            || (boardItemOf(item) && GroupItem::fromItem(item->parentItem()))) {
            groupInvolved = true;
            break;
        }
    }
    if (!groupInvolved) {
        releaseSelectedTitles();
        return;
    }
    if (rejectIfBoardBusy())
        return;

    // Selected top-level groups dissolve, one entry each: their members move to the top
    // level where they are (a selected nested group among them is top-level afterwards).
    for (QGraphicsItem *item : selection) {
        GroupItem *group = GroupItem::fromItem(item);
        if (group && group->scene() && !group->parentItem())
            pushUndoCommand(new DeleteGroupCommand(group, this));
    }

    // Then selected nested groups, then selected grouped items, each one level out,
    // taking along their titles that stand beside them in the same group.
    QSet<QGraphicsItem *> seen;
    const auto takeOneLevelOut = [this, &selection, &seen](bool groups) {
        GroupRemovals removals;
        for (QGraphicsItem *item : selection) {
            if (!item->scene() || seen.contains(item))
                continue;
            const bool isGroup = GroupItem::fromItem(item) != nullptr;
            if (isGroup != groups || (!isGroup && !boardItemOf(item)))
                continue;
            GroupItem *from = GroupItem::fromItem(item->parentItem());
            if (!from)
                continue;
            seen.insert(item);
            removals.add(from, item);
            for (MovableTextItem *title : titlesAttachedTo(item)) {
                if (title->parentItem() == from && !seen.contains(title)) {
                    seen.insert(title);
                    removals.add(from, title);
                }
            }
        }
        for (const GroupRemovals::Entry &entry : removals.entries) {
            for (QGraphicsItem *item : entry.items)
                entry.group->removeItem(item);
            pushUndoCommand(new RemoveItemsFromGroupCommand(entry.group, entry.items, this));
        }
    };
    takeOneLevelOut(true);
    takeOneLevelOut(false);

    updateSelectionOverlays();
    repaintViewport();
}

void ImageCanvas::releaseSelectedTitles()
{
    if (rejectIfLocked())
        return;
    std::vector<TitleAttachment> titles;
    for (QGraphicsItem *item : scene->selectedItems()) {
        auto *text = dynamic_cast<MovableTextItem *>(item);
        if (text && text->isTitle && text->host)
            titles.push_back({text, text->host, text->titleOffset});
    }
    // The command's first redo frees them.
    if (!titles.empty())
        pushUndoCommand(new DetachTitleCommand(this, std::move(titles)));
}
