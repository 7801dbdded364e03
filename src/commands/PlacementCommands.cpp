#include "commands/PlacementCommands.h"

#include "canvas/ImageCanvas.h"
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

} // namespace

// ---- MoveCommand ----

MoveCommand::MoveCommand(std::vector<Entry> entriesIn, QUndoCommand *parent)
    : QUndoCommand(parent)
    , entries(std::move(entriesIn))
{
    setText(countedText("Move %1 item(s)", entries.size()));
}

void MoveCommand::undo()
{
    prepareBulkMove(sceneOfEntries(entries));
    for (const Entry &e : entries)
        e.item->setPos(e.oldPos);
    relayoutHoldingGroups(entries, moveItem);
}

void MoveCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    prepareBulkMove(sceneOfEntries(entries));
    for (const Entry &e : entries)
        e.item->setPos(e.newPos);
    relayoutHoldingGroups(entries, moveItem);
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
    prepareBulkMove(sceneOfEntries(entries));
    for (const MoveCommand::Entry &e : entries)
        setItemPosition(e.item, e.oldPos);
    relayoutHoldingGroups(entries, moveItem);
}

void AlignCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    prepareBulkMove(sceneOfEntries(entries));
    for (const MoveCommand::Entry &e : entries)
        setItemPosition(e.item, e.newPos);
    relayoutHoldingGroups(entries, moveItem);
}

// ---- TransformCommand ----

TransformCommand::TransformCommand(ImageCanvas *canvasIn, std::vector<Entry> entriesIn, QUndoCommand *parent)
    : QUndoCommand(parent)
    , canvas(canvasIn)
    , entries(std::move(entriesIn))
{
    setText(countedText("Transform %1 item(s)", entries.size()));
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
    // The hosts have their transforms; their titles go to the offsets of that side. The
    // title is not reparented or moved by the user, so its own mark stays as it is.
    for (const TitlePlacement &t : titlePlacements) {
        if (!onBoard.contains(t.title) || !t.title->host)
            continue;
        t.title->titleOffset = newSide ? t.newOffset : t.oldOffset;
        t.title->followHost();
    }
    // Parent groups relayout once each, after every member has its place.
    relayoutHoldingGroups(applied, [](QGraphicsItem *item) { return item; });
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
