// Selection queries, hit tests, the selection frame and order, and smart guides.
// None of the queries changes the board; the drop target and the guide lines are
// highlight state only.

#include "canvas/ImageCanvas.h"

#include "canvas/ItemQueries.h"
#include "canvas/OverlayRebuilds.h"
#include "canvas/SelectionOrder.h"
#include "items/DrawItem.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"

#include <QGraphicsScene>

#include <algorithm>

namespace {

// Screen distance within which dragged items and crop points snap, in viewport pixels.
constexpr double kGuideSnapPixels = 8.0;

} // namespace

// ---- selection queries ----------------------------------------------------------------

int ImageCanvas::selectedBoardItemCount() const
{
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    return int(std::count_if(selected.begin(), selected.end(), [](QGraphicsItem *i) { return boardItemOf(i); }));
}

bool ImageCanvas::canExtractFrames() const
{
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    return !selected.isEmpty() && std::all_of(selected.begin(), selected.end(), [](QGraphicsItem *i) {
        MovableImageItem *board = boardItemOf(i);
        return board && board->isAnimated();
    });
}

bool ImageCanvas::canGroupSelection() const
{
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    return std::any_of(selected.begin(), selected.end(), [](QGraphicsItem *i) { return isGroupableItem(i); });
}

bool ImageCanvas::canMergeSelection() const
{
    return selectedBoardItemCount() > 1;
}

bool ImageCanvas::canSeparateSelection() const
{
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    if (selected.size() != 1)
        return false;
    MovableImageItem *board = boardItemOf(selected.front());
    return board && !board->isAnimated() && !board->isTextItem();
}

bool ImageCanvas::canShowProperties() const
{
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    return std::any_of(selected.begin(), selected.end(), [](QGraphicsItem *i) {
        MovableImageItem *board = boardItemOf(i);
        // Typed text has no file behind it; text read from a file does.
        return board && (!board->isTextItem() || !board->sourcePath.isEmpty());
    });
}

bool ImageCanvas::canSyncAnimations() const
{
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    return std::count_if(selected.begin(), selected.end(), [](QGraphicsItem *i) {
               MovableImageItem *board = boardItemOf(i);
               return board && board->isAnimated();
           })
        > 1;
}

bool ImageCanvas::canUngroupSelection() const
{
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    return std::any_of(selected.begin(), selected.end(), [](QGraphicsItem *i) {
        if (GroupItem::fromItem(i))
            return true;
        return boardItemOf(i) && i->parentItem() && GroupItem::fromItem(i->parentItem());
    });
}

bool ImageCanvas::selectionIsAllStrokes() const
{
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    return !selected.isEmpty() && std::all_of(selected.begin(), selected.end(), [](QGraphicsItem *i) {
        MovableImageItem *board = boardItemOf(i);
        return board && board->isDrawItem();
    });
}

bool ImageCanvas::isTextBeingEdited(const QGraphicsItem *item) const
{
    return item && textInEdit && item == static_cast<const QGraphicsItem *>(textInEdit);
}

// ---- hit tests ------------------------------------------------------------------------

bool ImageCanvas::hasItemAtByShape(QPointF scenePoint) const
{
    const QList<QGraphicsItem *> items =
        scene->items(scenePoint, Qt::IntersectsItemShape, Qt::DescendingOrder, viewportTransform());
    for (QGraphicsItem *item : items) {
        if (!item->isVisible() || item->acceptedMouseButtons() == Qt::NoButton)
            continue;
        if (groupMarqueeMode && GroupItem::fromItem(item))
            continue;
        // A stroke counts only where its drawn line is (with some slack), not anywhere in
        // its bounds.
        if (auto *stroke = dynamic_cast<DrawItem *>(item);
            stroke && !stroke->hitShape().contains(stroke->mapFromScene(scenePoint)))
            continue;
        // An item that is neither movable nor selectable (locked or filtered out) is
        // looked through.
        if (item->flags() & (QGraphicsItem::ItemIsMovable | QGraphicsItem::ItemIsSelectable))
            return true;
    }
    return false;
}

bool ImageCanvas::hasSelectableItemAt(QPointF scenePoint) const
{
    const QList<QGraphicsItem *> items =
        scene->items(scenePoint, Qt::IntersectsItemShape, Qt::DescendingOrder, viewportTransform());
    for (QGraphicsItem *item : items) {
        if (!item->isVisible() || GroupItem::fromItem(item))
            continue;
        if (item->flags() & (QGraphicsItem::ItemIsMovable | QGraphicsItem::ItemIsSelectable))
            return true;
    }
    return false;
}

QGraphicsItem *ImageCanvas::pressTargetAt(QPointF scenePoint) const
{
    QGraphicsItem *item = scene->itemAt(scenePoint, viewportTransform());
    if (item && groupMarqueeMode && GroupItem::fromItem(item))
        return nullptr;
    return item;
}

GroupItem *ImageCanvas::groupAtPoint(QPointF scenePoint, const QList<QGraphicsItem *> &excluded) const
{
    // A group's bounding rectangle is its extent, so the groups under the point are the
    // candidates; the point query also gives them in stacking order, topmost (innermost)
    // first, which the whole-scene list does not.
    const QList<QGraphicsItem *> under =
        scene->items(scenePoint, Qt::IntersectsItemBoundingRect, Qt::DescendingOrder, viewportTransform());
    for (QGraphicsItem *item : under) {
        GroupItem *group = GroupItem::fromItem(item);
        if (!group)
            continue;
        const std::vector<MovableImageItem *> members = group->memberImageItems();
        const bool onlyExcluded = std::all_of(members.begin(), members.end(),
                                              [&](MovableImageItem *m) { return excluded.contains(m); });
        // An empty group, or one holding only the dragged items, takes nothing in.
        if (members.empty() || onlyExcluded)
            continue;
        if (group->containsScenePoint(scenePoint))
            return group;
    }
    return nullptr;
}

void ImageCanvas::updateGroupDropTarget(QPointF scenePoint)
{
    QList<QGraphicsItem *> moved;
    for (QGraphicsItem *item : scene->selectedItems()) {
        MovableImageItem *board = boardItemOf(item);
        if (!board || item->parentItem())
            continue;
        const QPointF start = board->hasDragStart ? board->dragStartPos : board->pos();
        if (board->pos() != start)
            moved.append(item);
    }

    GroupItem *candidate = moved.isEmpty() ? nullptr : groupAtPoint(scenePoint, moved);
    if (candidate == dropTargetGroup)
        return;
    if (dropTargetGroup)
        dropTargetGroup->setDropHighlight(false);
    if (candidate)
        candidate->setDropHighlight(true);
    dropTargetGroup = candidate;
}

QList<QRectF> ImageCanvas::visibleItemRects(const std::function<bool(const QGraphicsItem *)> &skip) const
{
    QList<QRectF> rects;
    const QRectF area = mapToScene(viewport()->rect()).boundingRect();
    for (QGraphicsItem *item : scene->items(area, Qt::IntersectsItemBoundingRect, Qt::DescendingOrder)) {
        if (!item->isVisible() || (skip && skip(item)))
            continue;
        if (boardItemOf(item) || GroupItem::fromItem(item))
            collectItemSceneRect(item, rects);
    }
    return rects;
}

// ---- items leaving the board ----------------------------------------------------------

void ImageCanvas::forgetLeavingItem(QGraphicsItem *item)
{
    if (!item)
        return;
    // The item and everything inside it leave together.
    QSet<QGraphicsItem *> leaving{item};
    QList<QGraphicsItem *> pending = item->childItems();
    while (!pending.isEmpty()) {
        QGraphicsItem *child = pending.takeLast();
        leaving.insert(child);
        pending.append(child->childItems());
    }
    if (dropTargetGroup && leaving.contains(dropTargetGroup)) {
        dropTargetGroup->setDropHighlight(false);
        dropTargetGroup = nullptr;
    }
    if (selectionOrder)
        selectionOrder->forgetItems(leaving);
    forgetPointerTargets(leaving);
}

// ---- selection frame and order --------------------------------------------------------

void ImageCanvas::createSelectionOrder()
{
    selectionOrder = new SelectionOrder(scene, this);
}

void ImageCanvas::selectItems(const std::vector<QGraphicsItem *> &items)
{
    // Each setSelected would otherwise emit a change that every follower answers by
    // walking the whole selection: a cost that grows with the square of the count.
    const bool wasBlocked = scene->blockSignals(true);
    for (QGraphicsItem *item : items) {
        if (item && item->scene() == scene)
            item->setSelected(true);
    }
    scene->blockSignals(wasBlocked);
    if (wasBlocked)
        return;
    if (selectionOrder)
        selectionOrder->takeInOrder(items);
    emit scene->selectionChanged();
}

QList<QGraphicsItem *> ImageCanvas::selectionList() const
{
    if (heldStep)
        return heldStep->items;
    ++selectionWalkCount();
    return scene->selectedItems();
}

const ImageCanvas::StepSelection &ImageCanvas::stepSelection()
{
    if (!keptStepSelection) {
        StepSelection kept;
        kept.items = selectionList();
        for (QGraphicsItem *item : std::as_const(kept.items)) {
            if (const MovableImageItem *board = boardItemOf(item)) {
                kept.anyText = kept.anyText || board->isTextItem();
                kept.anyVector = kept.anyVector || board->isDrawItem() || board->isAnnotationItem();
            }
        }
        keptStepSelection = std::move(kept);
    }
    return *keptStepSelection;
}

void ImageCanvas::dropStepSelection()
{
    heldStep = nullptr;
    heldFrameShift.reset();
    keptStepSelection.reset();
}

void ImageCanvas::updateSelectionOverlays()
{
    ++selectionOverlayRebuildCount();
    if (heldStep && heldFrameShift) {
        selectionFrame.translate(*heldFrameShift);
    } else {
        ++selectionFrameMeasureCount();
        selectionFrame.rebuild(selectionList());
    }
    fitFrameToEdgeDrag();
    updateViewport();
    placeAnimationControls();
    // The text format bar follows the selected texts and the text in edit.
    updateTextFormatBar();
    placeVisibleTextFormatBar();
}

// ---- smart guides ---------------------------------------------------------------------

void ImageCanvas::updateGuideOverlay()
{
    // The guide lines are drawn above the board, from `smartGuides.guides`.
    updateViewport();
}

void ImageCanvas::clearGuideLines()
{
    if (smartGuides.guides.isEmpty())
        return;
    smartGuides.guides.clear();
    updateGuideOverlay();
}

void ImageCanvas::toggleSmartGuidesAction()
{
    const bool wasOn = smartGuides.enabled;
    smartGuides.setEnabled(!wasOn);
    if (wasOn) {
        guidesArmed = false;
        updateGuideOverlay();
    }
    emit smartGuidesToggled(!wasOn);
}

void ImageCanvas::snapSelectionToGuides()
{
    // A selected group carries its selected members: only the outermost selected items move.
    std::vector<QGraphicsItem *> moving;
    QRectF movingRect;
    for (QGraphicsItem *item : scene->selectedItems()) {
        if (item->parentItem() && isEffectivelySelected(item->parentItem()))
            continue;
        moving.push_back(item);
        movingRect |= item->sceneBoundingRect();
    }
    if (moving.empty() || !movingRect.isValid()) {
        clearGuideLines();
        return;
    }

    const QList<QRectF> others = visibleItemRects(isEffectivelySelected);
    const double scale = transform().m11();
    const double threshold = scale > 0.0 ? kGuideSnapPixels / scale : 0.0;
    const QPointF offset = smartGuides.snapRect(movingRect, others, threshold);
    // The base view places dragged items from their press positions plus the pointer's
    // travel, so this offset is recomputed on every move and never accumulates.
    if (!offset.isNull()) {
        for (QGraphicsItem *item : moving)
            item->setPos(item->pos() + sceneToParentOffset(offset, item));
    }
    updateGuideOverlay();
}

QPointF ImageCanvas::snapPointToGuides(QPointF scenePoint, bool force)
{
    if (!force && !smartGuides.enabled) {
        clearGuideLines();
        return scenePoint;
    }
    // The items being cropped first, then every item in view.
    const QList<QRectF> rects = cropSnapRects() + visibleItemRects();
    const double scale = transform().m11();
    const double threshold = scale > 0.0 ? kGuideSnapPixels / scale : 0.0;
    const QPointF result = smartGuides.snapPoint(scenePoint, rects, threshold);
    updateGuideOverlay();
    return result;
}
