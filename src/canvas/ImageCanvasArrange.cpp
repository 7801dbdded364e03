// The arrange verbs: sort, compact rows and distribute. Each moves every item by a scene
// displacement expressed in its parent's coordinates (sceneToParentOffset), so members of
// rotated or scaled groups land where the layout puts their rectangles.

#include "canvas/ImageCanvas.h"

#include "canvas/ItemQueries.h"
#include "commands/CommandText.h"
#include "commands/PackLayout.h"
#include "commands/PlacementCommands.h"
#include "commands/RowLayout.h"
#include "commands/SelectionSets.h"
#include "items/MovableImageItem.h"
#include "render/RhiViewport.h"

#include <QGraphicsScene>

namespace {

// The selected board items (images, notes and the other content kinds; no groups), whose
// titles a layout of the selection may carry along.
std::vector<QGraphicsItem *> selectedBoardItems(QGraphicsScene *scene)
{
    std::vector<QGraphicsItem *> items;
    for (QGraphicsItem *item : scene->selectedItems()) {
        if (boardItemOf(item))
            items.push_back(item);
    }
    return items;
}

} // namespace

// Packs the selected items afresh and keeps the centre of their joint bounds where it was. The
// layout is worked out in full from the old rectangles first; only then does the second loop move
// the items, and one command records all the moves.
void ImageCanvas::sortSelected()
{
    if (rejectIfLocked())
        return;
    std::vector<MovableImageItem *> selected;
    for (QGraphicsItem *item : scene->selectedItems()) {
        if (auto *board = dynamic_cast<MovableImageItem *>(item))
            selected.push_back(board);
    }
    // Titles taken out here get no slot of their own: sceneRectWithTitles counts them in their
    // item's rectangle. With fewer than two items left nothing moves and no entry is pushed.
    const std::vector<MovableImageItem *> items = excludeCompanionTitles(selected);
    if (items.size() < 2)
        return;

    std::vector<QGraphicsItem *> packed(items.begin(), items.end());
    // The static_cast holds because packed is filled from items, which contains MovableImageItem
    // pointers only.
    const auto rectOf = [](QGraphicsItem *item) {
        return sceneRectWithTitles(static_cast<MovableImageItem *>(item));
    };
    QRectF before;
    for (MovableImageItem *item : items)
        before |= sceneRectWithTitles(item);
    const QPointF c0 = before.center();

    const std::vector<PackPlacement> placements = packItems(packed, rectOf, layoutSpacing);

    // The rectangles' corners, taken before anything moves.
    std::vector<QPointF> corners;
    // Bounds of the packed layout in the packer's own coordinates; placements[i] belongs to
    // items[i].
    QRectF after;
    for (size_t i = 0; i < items.size(); ++i) {
        const QRectF rect = sceneRectWithTitles(items[i]);
        corners.push_back(rect.topLeft());
        after |= QRectF(placements[i].topLeft, rect.size());
    }
    // With old bounds from (100,100) to (300,200) and packed bounds from (0,0) to (160,120), the
    // centres are (200,150) and (80,60), so shift is (120,90).
    const QPointF shift = c0 - after.center();

    // Must be built before the first setPos, with takeAfter following the last one, so that it
    // sees both states.
    FollowingTitles titles = FollowingTitles::of(packed);
    std::vector<MoveCommand::Entry> entries;
    entries.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const QPointF oldPos = items[i]->pos();
        // A displacement, not a target for pos(), since the rectangle's corner may differ from the
        // item's position. With the shift above, a corner at (100,100) placed at (0,0) moves by
        // (20,-10) and ends at (120,90).
        const QPointF sceneDelta = shift + placements[i].topLeft - corners[i];
        const QPointF newPos = oldPos + sceneToParentOffset(sceneDelta, items[i]);
        entries.push_back({items[i], oldPos, newPos});
        items[i]->setPos(newPos);
    }
    titles.takeAfter();
    auto *command = new MoveCommand(std::move(entries));
    command->setFollowingTitles(std::move(titles));
    pushUndoCommand(command);
    if (rhiViewport)
        rhiViewport->markAtlasDirty();
    updateSelectionOverlays();
}

void ImageCanvas::packSelected()
{
    if (refuseToolEntry())
        return;
    // Gathered before compactRows runs, the same order as around the moves in sortSelected.
    FollowingTitles titles = FollowingTitles::of(selectedBoardItems(scene));
    std::vector<MoveCommand::Entry> entries = compactRows(scene, layoutSpacing);
    // No entries means no undo step; the overlays are still refreshed below.
    if (!entries.empty()) {
        titles.takeAfter();
        auto *command = new MoveCommand(std::move(entries));
        command->setText(commandText("Compact rows"));
        command->setFollowingTitles(std::move(titles));
        pushUndoCommand(command);
        if (rhiViewport)
            rhiViewport->markAtlasDirty();
    }
    updateSelectionOverlays();
}

void ImageCanvas::distributeSelected()
{
    if (refuseToolEntry())
        return;
    FollowingTitles titles = FollowingTitles::of(selectedBoardItems(scene));
    std::vector<MoveCommand::Entry> entries = distributeItems(scene, layoutSpacing);
    if (!entries.empty()) {
        titles.takeAfter();
        auto *command = new MoveCommand(std::move(entries));
        command->setFollowingTitles(std::move(titles));
        pushUndoCommand(command);
        if (rhiViewport)
            rhiViewport->markAtlasDirty();
    }
    updateSelectionOverlays();
}
