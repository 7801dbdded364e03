#include "commands/LifecycleCommands.h"

#include "canvas/ImageCanvas.h"
#include "commands/CommandText.h"
#include "items/AnimatedImageItem.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"

#include <QCoreApplication>
#include <QGraphicsScene>

#include <algorithm>

namespace {

// The innermost group around the item, or null for a top-level item.
GroupItem *innermostGroup(QGraphicsItem *item)
{
    for (QGraphicsItem *p = item ? item->parentItem() : nullptr; p; p = p->parentItem()) {
        if (GroupItem *group = GroupItem::fromItem(p))
            return group;
    }
    return nullptr;
}

// Selects or deselects the items as one selection change: every listener of the scene's
// selection walks the whole selection, so one change per item would cost the square of
// the count.
template <typename Item>
void setSelectedTogether(QGraphicsScene *scene, const std::vector<Item *> &items, bool selected)
{
    const bool wasBlocked = scene->blockSignals(true);
    for (Item *item : items) {
        if (item)
            item->setSelected(selected);
    }
    scene->blockSignals(wasBlocked);
    emit scene->selectionChanged();
}

MovableTextItem *asTitle(MovableImageItem *item)
{
    return item && item->isTextItem() ? static_cast<MovableTextItem *>(item) : nullptr;
}

// Attaches the title to the host at the recorded offset and puts it there; a host that
// is no longer on the board leaves the title free.
void reattachTitle(MovableTextItem *title, QGraphicsItem *host, QPointF offset)
{
    if (!title || !host || !host->scene())
        return;
    title->attachTo(host);
    title->titleOffset = offset;
    title->followHost();
}

void collectPlaying(QGraphicsItem *item, std::vector<AnimatedImageItem *> &playing)
{
    if (auto *animation = dynamic_cast<AnimatedImageItem *>(item)) {
        if (animation->isPlaying())
            playing.push_back(animation);
        return;
    }
    if (item && GroupItem::fromItem(item)) {
        for (QGraphicsItem *child : item->childItems())
            collectPlaying(child, playing);
    }
}

} // namespace

// The canvas stops every animation that leaves the board; the commands note which of theirs
// were playing when they took them off, and let those play on when they bring them back.
std::vector<AnimatedImageItem *> playingAnimations(const std::vector<MovableImageItem *> &items,
                                                   const std::vector<GroupItem *> &groups)
{
    std::vector<AnimatedImageItem *> playing;
    for (MovableImageItem *item : items)
        collectPlaying(item, playing);
    for (GroupItem *group : groups)
        collectPlaying(group, playing);
    // A member listed beside its group is found twice.
    std::sort(playing.begin(), playing.end());
    playing.erase(std::unique(playing.begin(), playing.end()), playing.end());
    return playing;
}

void playAgain(const std::vector<AnimatedImageItem *> &animations)
{
    for (AnimatedImageItem *animation : animations)
        animation->play();
}

namespace {

void freeTitle(MovableTextItem *title)
{
    if (title)
        title->attachTo(nullptr);
}

} // namespace

// ---- AddedItemCommand ----

AddedItemCommand::AddedItemCommand(ImageCanvas *canvasIn, MovableImageItem *itemIn, const QString &text,
                                   QUndoCommand *parent)
    : QUndoCommand(text, parent)
    , canvas(canvasIn)
    , item(itemIn)
{
}

AddedItemCommand::~AddedItemCommand()
{
    if (ownsItems)
        delete item;
}

void AddedItemCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    if (!canvas || !item)
        return;
    canvas->addItem(item);
    ownsItems = false;
}

void AddedItemCommand::undo()
{
    if (!canvas || !item)
        return;
    canvas->removeItem(item);
    ownsItems = true;
}

MergeItemsCommand::MergeItemsCommand(ImageCanvas *canvasIn, MovableImageItem *merged, QUndoCommand *parent)
    : AddedItemCommand(canvasIn, merged, commandText("Merge Items"), parent)
{
}

// ---- ImportItemsCommand ----

ImportItemsCommand::ImportItemsCommand(ImageCanvas *canvasIn, std::vector<MovableImageItem *> itemsIn,
                                       QUndoCommand *parent)
    : QUndoCommand(parent)
    , canvas(canvasIn)
    , items(std::move(itemsIn))
{
    setText(countedText("Import %1 image(s)", items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (MovableTextItem *text = asTitle(items[i]); text && text->host)
            hostedTitles.push_back({static_cast<int>(i), text->host, text->titleOffset});
    }
}

ImportItemsCommand::~ImportItemsCommand()
{
    if (!ownsItems)
        return;
    for (MovableImageItem *item : items)
        delete item; // deleting null is a no-op
}

void ImportItemsCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    if (!canvas)
        return;
    for (MovableImageItem *item : items)
        canvas->addItem(item);
    for (const HostedTitle &hosted : hostedTitles)
        reattachTitle(asTitle(items[static_cast<std::size_t>(hosted.index)]), hosted.host, hosted.offset);
    playAgain(playingWhenTaken);
    ownsItems = false;
    canvas->updateViewport();
}

void ImportItemsCommand::undo()
{
    if (!canvas)
        return;
    setSelectedTogether(canvas->scene, items, false);
    for (const HostedTitle &hosted : hostedTitles)
        freeTitle(asTitle(items[static_cast<std::size_t>(hosted.index)]));
    playingWhenTaken = playingAnimations(items);
    for (MovableImageItem *item : items)
        canvas->removeItem(item);
    ownsItems = true;
    canvas->updateViewport();
}

// ---- DuplicateCommand and PasteCommand ----

NewItemsCommand::NewItemsCommand(ImageCanvas *canvasIn, std::vector<MovableImageItem *> itemsIn,
                                 std::vector<GroupItem *> groupsIn, std::vector<TitleAttachment> companionTitlesIn,
                                 QUndoCommand *parent)
    : QUndoCommand(parent)
    , canvas(canvasIn)
    , items(std::move(itemsIn))
    , groups(std::move(groupsIn))
    , companionTitles(std::move(companionTitlesIn))
{
    // Titles whose hosts are new images as well; an item listed twice counts at its
    // last position.
    for (std::size_t i = 0; i < items.size(); ++i) {
        MovableTextItem *text = asTitle(items[i]);
        if (!text || !text->hostImage())
            continue;
        const auto last = std::find(items.rbegin(), items.rend(), text->hostImage());
        if (last == items.rend())
            continue;
        const int hostIndex = static_cast<int>(items.rend() - last) - 1;
        titleLinks.push_back({static_cast<int>(i), hostIndex, text->titleOffset});
    }
}

NewItemsCommand::~NewItemsCommand()
{
    if (!ownsItems)
        return;
    for (const TitleAttachment &companion : companionTitles)
        delete companion.title;
    // What sits inside one of the new groups dies with that group; only the roots of
    // what the command holds are deleted directly, so nothing is deleted twice.
    std::vector<QGraphicsItem *> roots;
    for (MovableImageItem *item : items) {
        if (item && !insideNewGroup(item))
            roots.push_back(item);
    }
    for (GroupItem *group : groups) {
        if (group && !insideNewGroup(group))
            roots.push_back(group);
    }
    for (QGraphicsItem *root : roots)
        delete root;
}

bool NewItemsCommand::insideNewGroup(const QGraphicsItem *item) const
{
    for (const QGraphicsItem *p = item->parentItem(); p; p = p->parentItem()) {
        if (std::find(groups.begin(), groups.end(), p) != groups.end())
            return true;
    }
    return false;
}

void NewItemsCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    if (!canvas)
        return;
    // Groups bring their members (registered by addGroupItem); loose items come alone.
    for (GroupItem *group : groups) {
        if (group && !insideNewGroup(group))
            canvas->addGroupItem(group);
    }
    for (MovableImageItem *item : items) {
        if (item && !insideNewGroup(item))
            canvas->addItem(item);
    }
    for (const TitleIndexLink &link : titleLinks) {
        reattachTitle(asTitle(items[static_cast<std::size_t>(link.titleIndex)]),
                      items[static_cast<std::size_t>(link.hostIndex)], link.offset);
    }
    for (const TitleAttachment &companion : companionTitles) {
        if (!companion.title)
            continue;
        canvas->addItem(companion.title);
        reattachTitle(companion.title, companion.host, companion.offset);
    }
    playAgain(playingWhenTaken);
    ownsItems = false;
    canvas->scene->clearSelection();
    std::vector<QGraphicsItem *> selected(items.begin(), items.end());
    selected.insert(selected.end(), groups.begin(), groups.end());
    canvas->selectItems(selected);
    canvas->updateViewport();
}

void NewItemsCommand::undo()
{
    if (!canvas)
        return;
    // Deselected before they leave: a selected item leaving the scene is a selection
    // change of its own.
    std::vector<QGraphicsItem *> leaving(items.begin(), items.end());
    leaving.insert(leaving.end(), groups.begin(), groups.end());
    setSelectedTogether(canvas->scene, leaving, false);
    for (const TitleIndexLink &link : titleLinks)
        freeTitle(asTitle(items[static_cast<std::size_t>(link.titleIndex)]));
    for (const TitleAttachment &companion : companionTitles) {
        if (!companion.title)
            continue;
        freeTitle(companion.title);
        canvas->removeItem(companion.title);
    }
    playingWhenTaken = playingAnimations(items, groups);
    for (MovableImageItem *item : items) {
        if (item && !insideNewGroup(item))
            canvas->removeItem(item);
    }
    for (GroupItem *group : groups) {
        if (group && !insideNewGroup(group))
            canvas->removeGroupItem(group);
    }
    ownsItems = true;
    canvas->updateViewport();
}

DuplicateCommand::DuplicateCommand(ImageCanvas *canvasIn, std::vector<MovableImageItem *> itemsIn,
                                   std::vector<GroupItem *> groupsIn, std::vector<TitleAttachment> companionTitlesIn,
                                   QUndoCommand *parent)
    : NewItemsCommand(canvasIn, std::move(itemsIn), std::move(groupsIn), std::move(companionTitlesIn), parent)
{
    setText(countedText("Duplicate %1 item(s)", items.size() + groups.size()));
}

PasteCommand::PasteCommand(ImageCanvas *canvasIn, std::vector<MovableImageItem *> itemsIn,
                           std::vector<GroupItem *> groupsIn, std::vector<TitleAttachment> companionTitlesIn,
                           QUndoCommand *parent)
    : NewItemsCommand(canvasIn, std::move(itemsIn), std::move(groupsIn), std::move(companionTitlesIn), parent)
{
    setText(countedText("Paste %1 item(s)", items.size() + groups.size()));
}

// ---- DeleteCommand ----

DeleteCommand::DeleteCommand(ImageCanvas *canvasIn, std::vector<MovableImageItem *> itemsIn, QUndoCommand *parent)
    : MemoryAwareUndoCommand(parent)
    , canvas(canvasIn)
{
    setText(countedText("Delete %1 item(s)", itemsIn.size()));
    snapshots.reserve(itemsIn.size());
    items.reserve(itemsIn.size());
    groups.reserve(itemsIn.size());
    for (MovableImageItem *item : itemsIn) {
        if (!item)
            continue;
        // Shares the pixel storage: no copy, and null while the item is cold.
        snapshots.push_back(item->pixels);
        items.push_back(item);
        groups.push_back(innermostGroup(item));
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        MovableImageItem *item = items[i];
        if (MovableTextItem *text = asTitle(item)) {
            if (text->host)
                hostedTitles.push_back({static_cast<int>(i), text->host, text->titleOffset});
            continue;
        }
        for (MovableTextItem *title : item->attachedTitles) {
            if (std::find(items.begin(), items.end(), title) == items.end())
                keptTitles.push_back({title, item, QPointF()});
        }
    }
}

DeleteCommand::~DeleteCommand()
{
    if (!ownsItems)
        return;
    for (MovableImageItem *item : items)
        delete item;
}

void DeleteCommand::redoChange()
{
    if (!canvas)
        return;
    setSelectedTogether(canvas->scene, items, false);
    for (const TitleAttachment &kept : keptTitles)
        freeTitle(kept.title);
    for (const HostedTitle &hosted : hostedTitles)
        freeTitle(asTitle(items[static_cast<std::size_t>(hosted.index)]));
    playingWhenTaken = playingAnimations(items);
    for (MovableImageItem *item : items) {
        // Out of every enclosing group, keeping the scene place, so the item is top-level
        // when it leaves and comes back where it was.
        while (GroupItem *group = GroupItem::fromItem(item->parentItem()))
            group->removeItem(item);
        canvas->removeItem(item);
    }
    ownsItems = true;
    canvas->updateViewport();
}

void DeleteCommand::undoChange()
{
    if (!canvas)
        return;
    for (std::size_t i = 0; i < items.size(); ++i) {
        MovableImageItem *item = items[i];
        canvas->addItem(item);
        // Back into the innermost group, which itself still sits in its own groups; a
        // group that left the board meanwhile is not re-entered.
        if (GroupItem *group = groups[i]; group && group->scene())
            group->addItem(item);
    }
    setSelectedTogether(canvas->scene, items, true);
    for (const HostedTitle &hosted : hostedTitles)
        reattachTitle(asTitle(items[static_cast<std::size_t>(hosted.index)]), hosted.host, hosted.offset);
    // A kept title stayed on the board, maybe moved: it is attached where it now is.
    for (const TitleAttachment &kept : keptTitles) {
        if (kept.title && kept.host && kept.host->scene()) {
            kept.title->attachTo(kept.host);
            kept.title->followHost();
        }
    }
    playAgain(playingWhenTaken);
    ownsItems = false;
    canvas->updateViewport();
}

void DeleteCommand::releaseMemory()
{
    // The items keep their own pixels; only the command's shares of them go.
    for (QImage &snapshot : snapshots)
        snapshot = QImage();
}

qint64 DeleteCommand::memoryBytes() const
{
    qint64 bytes = 0;
    for (const QImage &snapshot : snapshots)
        bytes += snapshot.sizeInBytes();
    return bytes;
}

// ---- SeparateImagesCommand ----

SeparateImagesCommand::SeparateImagesCommand(ImageCanvas *canvasIn, MovableImageItem *sourceIn,
                                             std::vector<MovableImageItem *> partsIn, QUndoCommand *parent)
    : QUndoCommand(parent)
    , canvas(canvasIn)
    , source(sourceIn)
    , parts(std::move(partsIn))
{
    setText(countedText("Separate Images (%1 parts)", parts.size()));
    if (!parts.empty() && parts.front())
        group = GroupItem::fromItem(parts.front()->parentItem());
}

namespace {

// Puts an item that was just added at the top level back into its group, with the
// numbers it kept in the group's coordinates; nothing when the group left the board.
void returnToGroup(MovableImageItem *item, GroupItem *group)
{
    if (!item || !group || !group->scene())
        return;
    item->setParentItem(group);
    group->scheduleRelayout();
}

} // namespace

SeparateImagesCommand::~SeparateImagesCommand()
{
    if (applied) {
        delete source;
    } else {
        for (MovableImageItem *part : parts)
            delete part;
    }
}

void SeparateImagesCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    if (!canvas)
        return;
    canvas->removeItem(source);
    canvas->scene->clearSelection();
    for (MovableImageItem *part : parts) {
        canvas->addItem(part);
        returnToGroup(part, group);
    }
    canvas->selectItems(parts);
    applied = true;
    canvas->updateViewport();
}

void SeparateImagesCommand::undo()
{
    if (!canvas)
        return;
    setSelectedTogether(canvas->scene, parts, false);
    for (MovableImageItem *part : parts)
        canvas->removeItem(part);
    if (group)
        group->scheduleRelayout();
    canvas->scene->clearSelection();
    canvas->addItem(source);
    returnToGroup(source, group);
    if (source)
        source->setSelected(true);
    applied = false;
    canvas->updateViewport();
}

// ---- DetachTitleCommand ----

DetachTitleCommand::DetachTitleCommand(ImageCanvas *canvasIn, std::vector<TitleAttachment> titlesIn,
                                       QUndoCommand *parent)
    : QUndoCommand(parent)
    , canvas(canvasIn)
    , titles(std::move(titlesIn))
{
    setText(commandText("Release Title"));
}

void DetachTitleCommand::redo()
{
    for (const TitleAttachment &attachment : titles)
        freeTitle(attachment.title);
    refreshBoard();
}

void DetachTitleCommand::undo()
{
    for (const TitleAttachment &attachment : titles)
        reattachTitle(attachment.title, attachment.host, attachment.offset);
    refreshBoard();
}

void DetachTitleCommand::refreshBoard()
{
    if (!canvas)
        return;
    canvas->updateSelectionOverlays();
    canvas->repaintViewport();
}
