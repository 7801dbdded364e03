// The arrange verbs: sort.

#include "canvas/ImageCanvas.h"

#include "commands/PackLayout.h"
#include "commands/PlacementCommands.h"
#include "commands/SelectionSets.h"
#include "items/MovableImageItem.h"
#include "render/RhiViewport.h"

#include <QGraphicsScene>

void ImageCanvas::sortSelected()
{
    if (rejectIfLocked())
        return;
    std::vector<MovableImageItem *> selected;
    for (QGraphicsItem *item : scene->selectedItems()) {
        if (auto *board = dynamic_cast<MovableImageItem *>(item))
            selected.push_back(board);
    }
    const std::vector<MovableImageItem *> items = excludeCompanionTitles(selected);
    if (items.size() < 2)
        return;

    std::vector<QGraphicsItem *> packed(items.begin(), items.end());
    const auto rectOf = [](QGraphicsItem *item) {
        return sceneRectWithTitles(static_cast<MovableImageItem *>(item));
    };
    QRectF before;
    for (MovableImageItem *item : items)
        before |= sceneRectWithTitles(item);
    const QPointF c0 = before.center();

    const std::vector<PackPlacement> placements = packItems(packed, rectOf, layoutSpacing);

    // Offsets of the rectangles from the positions, taken before anything moves.
    std::vector<QPointF> offsets;
    QRectF after;
    for (size_t i = 0; i < items.size(); ++i) {
        const QRectF rect = sceneRectWithTitles(items[i]);
        offsets.push_back(rect.topLeft() - items[i]->pos());
        after |= QRectF(placements[i].topLeft, rect.size());
    }
    const QPointF shift = c0 - after.center();

    std::vector<MoveCommand::Entry> entries;
    entries.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const QPointF oldPos = items[i]->pos();
        const QPointF newPos = shift + placements[i].topLeft - offsets[i];
        entries.push_back({items[i], oldPos, newPos});
        items[i]->setPos(newPos);
    }
    pushUndoCommand(new MoveCommand(std::move(entries)));
    if (rhiViewport)
        rhiViewport->markAtlasDirty();
    updateSelectionOverlays();
}
