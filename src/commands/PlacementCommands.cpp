#include "commands/PlacementCommands.h"

#include "canvas/ImageCanvas.h"
#include "canvas/ItemQueries.h"
#include "commands/CommandText.h"
#include "dialogs/TextPreferences.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"

#include <QCoreApplication>
#include <QGraphicsScene>
#include <QSet>
#include <QSettings>

#include <algorithm>

void setItemPosition(QGraphicsItem *item, QPointF pos)
{
    if (!item)
        return;
    item->setPos(pos);
    if (GroupItem *group = GroupItem::fromItem(item))
        group->hasDragStart = false;
}

void prepareBulkMove(QGraphicsScene *scene)
{
    if (scene)
        scene->update();
}

namespace {

// The scene of the first entry that has one.
template<typename Entries>
QGraphicsScene *sceneOfEntries(const Entries &entries)
{
    for (const auto &e : entries) {
        if (e.item && e.item->scene())
            return e.item->scene();
    }
    return nullptr;
}

// Lays out at once every group that holds one of the items, directly or further up,
// innermost first: a group's extent follows from where its members are, so once the
// members are back where they were the groups are too, and a save made right after the
// undo or redo already sees them so.
template<typename Items, typename ItemOf>
void relayoutHoldingGroups(const Items &items, ItemOf itemOf)
{
    std::vector<std::pair<int, GroupItem *>> groups;
    QSet<GroupItem *> seen;
    for (const auto &entry : items) {
        QGraphicsItem *item = itemOf(entry);
        for (QGraphicsItem *a = item ? item->parentItem() : nullptr; a; a = a->parentItem()) {
            GroupItem *group = GroupItem::fromItem(a);
            if (!group || seen.contains(group))
                continue;
            seen.insert(group);
            int depth = 0;
            for (QGraphicsItem *up = group->parentItem(); up; up = up->parentItem())
                ++depth;
            groups.push_back({depth, group});
        }
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &entry : groups)
        entry.second->relayoutNow();
}

QGraphicsItem *moveItem(const MoveCommand::Entry &e)
{
    return e.item;
}

QGraphicsItem *itself(QGraphicsItem *item)
{
    return item;
}

// Lays out the groups holding the entries' items and the titles put back with them.
template<typename Entries, typename ItemOf>
void relayoutAfterApply(const Entries &entries, ItemOf itemOf, const FollowingTitles &following)
{
    if (following.empty()) {
        relayoutHoldingGroups(entries, itemOf);
        return;
    }
    std::vector<QGraphicsItem *> items = following.items();
    items.reserve(items.size() + entries.size());
    for (const auto &entry : entries)
        items.push_back(itemOf(entry));
    relayoutHoldingGroups(items, itself);
}

// The titles that follow `item` directly: a board item's or a group's own.
const std::vector<MovableTextItem *> *directTitles(QGraphicsItem *item)
{
    if (const MovableImageItem *board = boardItemOf(item))
        return &board->attachedTitles;
    if (const GroupItem *group = GroupItem::fromItem(item))
        return &group->titles;
    return nullptr;
}

// Moves the item to exactly `pos`. Qt takes a move to a point that compares equal to the
// present one within its fuzzy tolerance for no move at all, which would leave a title
// that followed its host a rounding step (about 1e-12 of its coordinates) off the place
// it had; such an item is moved off and back.
void setExactPos(QGraphicsItem *item, QPointF pos)
{
    const QPointF now = item->pos();
    if (now.x() == pos.x() && now.y() == pos.y())
        return;
    if (now == pos)
        item->setPos(pos + QPointF(1, 1));
    item->setPos(pos);
}

// Title links from `title` up to a host that is no title (0 for a title of an image).
int titleDepth(const MovableTextItem *title)
{
    int depth = 0;
    // A chain of titles is never circular (a note never hosts a title of itself), but a
    // bound keeps a damaged link from looping.
    for (const MovableTextItem *host = textItemOf(title->host); host && host->host && depth < 64;
         host = textItemOf(host->host))
        ++depth;
    return depth;
}

} // namespace

// ---- FollowingTitles ----

FollowingTitles::State FollowingTitles::stateOf(const MovableTextItem *title)
{
    return {title->pos(), title->rotation(), title->scale(), title->titleOffset, title->userPositioned};
}

FollowingTitles FollowingTitles::of(const std::vector<QGraphicsItem *> &items)
{
    FollowingTitles result;
    QSet<const QGraphicsItem *> seen;
    std::vector<QGraphicsItem *> pending(items);
    while (!pending.empty()) {
        QGraphicsItem *item = pending.back();
        pending.pop_back();
        if (!item || seen.contains(item))
            continue;
        seen.insert(item);
        if (MovableTextItem *title = textItemOf(item); title && title->host)
            result.titles.push_back({title, titleDepth(title), stateOf(title), {}});
        if (const std::vector<MovableTextItem *> *titles = directTitles(item)) {
            for (MovableTextItem *title : *titles)
                pending.push_back(title);
        }
        // A group's members move with it, and their titles with them.
        if (GroupItem::fromItem(item)) {
            for (QGraphicsItem *child : item->childItems())
                pending.push_back(child);
        }
    }
    // Hosts before their titles; among equals the order found.
    std::stable_sort(result.titles.begin(), result.titles.end(),
                     [](const Title &a, const Title &b) { return a.depth < b.depth; });
    return result;
}

void FollowingTitles::takeAfter()
{
    // Exact: a title that moved by a rounding step is put back too.
    const auto samePoint = [](QPointF a, QPointF b) { return a.x() == b.x() && a.y() == b.y(); };
    const auto same = [&](const State &a, const State &b) {
        return samePoint(a.pos, b.pos) && a.rotation == b.rotation && a.scale == b.scale
            && samePoint(a.offset, b.offset) && a.userPositioned == b.userPositioned;
    };
    std::vector<Title> changed;
    for (Title &t : titles) {
        t.after = stateOf(t.title);
        if (!same(t.before, t.after))
            changed.push_back(t);
    }
    titles = std::move(changed);
}

void FollowingTitles::apply(bool after) const
{
    for (const Title &t : titles) {
        if (!t.title->scene() || !t.title->host)
            continue;
        const State &s = after ? t.after : t.before;
        // Set as the title places itself, so the move neither takes its offset from the
        // host nor marks it as placed by hand; both are then given back as they were.
        t.title->repositioning = true;
        setExactPos(t.title, s.pos);
        t.title->setRotation(s.rotation);
        t.title->setScale(s.scale);
        t.title->repositioning = false;
        t.title->titleOffset = s.offset;
        t.title->userPositioned = s.userPositioned;
    }
}

std::vector<QGraphicsItem *> FollowingTitles::items() const
{
    std::vector<QGraphicsItem *> list;
    list.reserve(titles.size());
    for (const Title &t : titles)
        list.push_back(t.title);
    return list;
}

// ---- MoveCommand ----

MoveCommand::MoveCommand(std::vector<Entry> entriesIn, QUndoCommand *parent)
    : QUndoCommand(parent)
    , entries(std::move(entriesIn))
{
    setText(countedText("Move %1 item(s)", entries.size()));
}

void MoveCommand::undo()
{
    apply(false);
}

void MoveCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    apply(true);
}

void MoveCommand::apply(bool newSide)
{
    prepareBulkMove(sceneOfEntries(entries));
    for (const Entry &e : entries)
        e.item->setPos(newSide ? e.newPos : e.oldPos);
    following.apply(newSide);
    relayoutAfterApply(entries, moveItem, following);
}

// ---- AlignCommand ----

AlignCommand::AlignCommand(ImageCanvas *canvasIn, std::vector<MoveCommand::Entry> entriesIn,
                           const QString &direction, QUndoCommand *parent)
    : QUndoCommand(parent)
    , canvas(canvasIn)
    , entries(std::move(entriesIn))
{
    setText(commandText("Stack %1").arg(direction));
}

void AlignCommand::undo()
{
    apply(false);
}

void AlignCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    apply(true);
}

void AlignCommand::apply(bool newSide)
{
    prepareBulkMove(sceneOfEntries(entries));
    for (const MoveCommand::Entry &e : entries)
        setItemPosition(e.item, newSide ? e.newPos : e.oldPos);
    following.apply(newSide);
    relayoutAfterApply(entries, moveItem, following);
}

// ---- TransformCommand ----

TransformCommand::TransformCommand(ImageCanvas *canvasIn, std::vector<Entry> entriesIn, QUndoCommand *parent)
    : QUndoCommand(parent)
    , canvas(canvasIn)
    , entries(std::move(entriesIn))
{
    setText(countedText("Transform %1 item(s)", entries.size()));
    // Set before its host, a title would take its offset from the host's other side of
    // the change (and the hand-placed mark), and the host's change would then carry it
    // off by that offset.
    const auto isFollowingTitle = [](const Entry &e) {
        const MovableTextItem *text = textItemOf(e.item);
        return text && text->host;
    };
    std::stable_partition(entries.begin(), entries.end(), [&](const Entry &e) { return !isFollowingTitle(e); });
}

void TransformCommand::undo()
{
    apply(false);
}

void TransformCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    apply(true);
}

void TransformCommand::apply(bool newSide)
{
    if (!canvas || !canvas->scene)
        return;
    // One pass over the scene builds a set of what is on the board; each entry is then a
    // hash lookup. An item that left the scene is skipped without being touched.
    const QList<QGraphicsItem *> sceneItems = canvas->scene->items();
    QSet<QGraphicsItem *> onBoard;
    onBoard.reserve(sceneItems.size());
    for (QGraphicsItem *item : sceneItems)
        onBoard.insert(item);

    std::vector<QGraphicsItem *> applied;
    applied.reserve(entries.size());
    for (const Entry &e : entries) {
        if (!onBoard.contains(e.item))
            continue;
        e.item->setPos(newSide ? e.newPos : e.oldPos);
        e.item->setRotation(newSide ? e.newRotation : e.oldRotation);
        e.item->setScale(newSide ? e.newScale : e.oldScale);
        applied.push_back(e.item);
    }
    // The hosts have their transforms; their titles get theirs of that side.
    following.apply(newSide);
    // Parent groups relayout once each, after every member has its place.
    relayoutAfterApply(applied, itself, following);
}

// ---- FlipCommand ----

FlipCommand::FlipCommand(ImageCanvas *canvasIn, std::vector<MovableImageItem *> itemsIn, bool horizontalIn,
                         QUndoCommand *parent)
    : QUndoCommand(parent)
    , canvas(canvasIn)
    , items(std::move(itemsIn))
    , horizontal(horizontalIn)
{
    setText(commandText(horizontal ? "Flip horizontal" : "Flip vertical"));
}

void FlipCommand::undo()
{
    invert();
}

void FlipCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    invert();
}

void FlipCommand::invert()
{
    // Flips are painted mirrors, not transforms: the item's geometry stays.
    for (MovableImageItem *item : items) {
        if (horizontal)
            item->setFlippedH(!item->flippedH);
        else
            item->setFlippedV(!item->flippedV);
    }
    if (canvas)
        canvas->updateViewport();
}

// ---- ZOrderCommand ----

ZOrderCommand::ZOrderCommand(std::vector<Entry> entriesIn, QUndoCommand *parent)
    : QUndoCommand(parent)
    , entries(std::move(entriesIn))
{
    setText(commandText("Change Z-order"));
}

void ZOrderCommand::undo()
{
    for (const Entry &e : entries)
        e.item->setZValue(e.oldZ);
}

void ZOrderCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    for (const Entry &e : entries)
        e.item->setZValue(e.newZ);
}

// ---- ChangeOpacityCommand ----

ChangeOpacityCommand::ChangeOpacityCommand(std::vector<Entry> entriesIn, QUndoCommand *parent)
    : QUndoCommand(parent)
    , entries(std::move(entriesIn))
{
    setText(commandText("Change opacity"));
}

void ChangeOpacityCommand::undo()
{
    for (const Entry &e : entries)
        e.item->setOpacity(e.oldOpacity);
}

void ChangeOpacityCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    for (const Entry &e : entries)
        e.item->setOpacity(e.newOpacity);
}

// ---- ToggleGreyscaleCommand ----

ToggleGreyscaleCommand::ToggleGreyscaleCommand(ImageCanvas *canvasIn, std::vector<MovableImageItem *> itemsIn,
                                               QUndoCommand *parent)
    : QUndoCommand(parent)
    , canvas(canvasIn)
    , items(std::move(itemsIn))
{
    setText(commandText("Toggle Greyscale"));
}

void ToggleGreyscaleCommand::undo()
{
    invert();
}

void ToggleGreyscaleCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    invert();
}

void ToggleGreyscaleCommand::invert()
{
    for (MovableImageItem *item : items) {
        item->setGreyscale(!item->greyscale);
        if (canvas)
            canvas->refreshItemInViewport(item);
    }
}

// ---- ToggleVisibilityCommand ----

ToggleVisibilityCommand::ToggleVisibilityCommand(std::vector<QGraphicsItem *> itemsIn, bool hideIn,
                                                 QUndoCommand *parent)
    : QUndoCommand(parent)
    , items(std::move(itemsIn))
    , hide(hideIn)
{
    setText(countedText(hide ? "Hide %1 item(s)" : "Unhide %1 item(s)", items.size()));
}

void ToggleVisibilityCommand::undo()
{
    setShown(hide);
}

void ToggleVisibilityCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    setShown(!hide);
}

void ToggleVisibilityCommand::setShown(bool shown)
{
    // Items coming back are selected so the user sees what reappeared; hiding leaves
    // the rest of the selection alone (a hidden item is no longer selected). All of it
    // is one selection change: one per item would make every follower of the selection
    // walk it once per item.
    QGraphicsScene *scene = nullptr;
    for (QGraphicsItem *item : items) {
        if (item && item->scene()) {
            scene = item->scene();
            break;
        }
    }
    const bool wasBlocked = scene && scene->blockSignals(true);
    for (QGraphicsItem *item : items) {
        item->setVisible(shown);
        if (shown)
            item->setSelected(true);
    }
    if (scene) {
        scene->blockSignals(wasBlocked);
        emit scene->selectionChanged(); // dropped while a caller still holds the signals
    }
}

// ---- PreferenceColorCommand ----

namespace {

const char *preferenceColorText(PreferenceColorCommand::Kind kind)
{
    switch (kind) {
    case PreferenceColorCommand::CanvasColor:
        return "Canvas Color";
    case PreferenceColorCommand::GradientColor1:
        return "Gradient Color 1";
    case PreferenceColorCommand::GradientColor2:
        return "Gradient Color 2";
    case PreferenceColorCommand::GroupBackgroundColor:
        return "Group Background Color";
    case PreferenceColorCommand::TextBackgroundColor:
        return "Text Background Color";
    case PreferenceColorCommand::GridDotColor:
        return "Grid Dot Color";
    }
    return nullptr;
}

} // namespace

PreferenceColorCommand::PreferenceColorCommand(ImageCanvas *canvasIn, Kind kindIn, const QColor &oldColorIn,
                                               const QColor &newColorIn, std::vector<GroupColor> groupColorsIn,
                                               QUndoCommand *parent)
    : QUndoCommand(parent)
    , canvas(canvasIn)
    , kind(kindIn)
    , oldColor(oldColorIn)
    , newColor(newColorIn)
    , groupColors(std::move(groupColorsIn))
{
    const char *text = preferenceColorText(kind);
    setText(text ? commandText(text) : QString());
}

void PreferenceColorCommand::undo()
{
    apply(oldColor, true);
}

void PreferenceColorCommand::redo()
{
    apply(newColor, false);
}

void PreferenceColorCommand::apply(const QColor &color, bool undoing)
{
    if (!canvas)
        return;
    QSettings settings;
    switch (kind) {
    case CanvasColor:
        canvas->setCanvasColor(color);
        settings.setValue(QStringLiteral("canvas/bgColor"), color);
        break;
    case GradientColor1:
        canvas->setGradientColor1(color);
        settings.setValue(QStringLiteral("canvas/gradientColor1"), color);
        break;
    case GradientColor2:
        canvas->setGradientColor2(color);
        settings.setValue(QStringLiteral("canvas/gradientColor2"), color);
        break;
    case GroupBackgroundColor:
        canvas->setGroupColor(color);
        // Groups coloured by hand before the change get their own colour back.
        if (undoing) {
            for (const GroupColor &gc : groupColors) {
                if (gc.group)
                    gc.group->setColor(gc.color);
            }
        }
        settings.setValue(QStringLiteral("group/bgColor"), color);
        break;
    case TextBackgroundColor:
        if (canvas->textPreferences) {
            canvas->textPreferences->setBackgroundColor(color);
            canvas->textPreferences->save();
        }
        break;
    case GridDotColor:
        // An invalid colour means automatic, which is the absence of the key.
        canvas->gridSettings.dotColor = color;
        if (color.isValid())
            settings.setValue(QStringLiteral("grid/dotColor"), color);
        else
            settings.remove(QStringLiteral("grid/dotColor"));
        break;
    }
    canvas->repaintViewport();
}

// ---- RenameImagesCommand ----

RenameImagesCommand::RenameImagesCommand(std::vector<Entry> entriesIn, QUndoCommand *parent)
    : QUndoCommand(parent)
    , entries(std::move(entriesIn))
{
    setText(QCoreApplication::translate("QObject", "Rename %n image(s)", "", static_cast<int>(entries.size())));
}

void RenameImagesCommand::undo()
{
    for (const Entry &e : entries) {
        if (e.item)
            e.item->exportName = e.oldName;
    }
}

void RenameImagesCommand::redo()
{
    for (const Entry &e : entries) {
        if (e.item)
            e.item->exportName = e.newName;
    }
}
