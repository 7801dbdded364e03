// The edge crop and extend drag (tool mode 6): Shift + an edge handle of the selection
// frame on a single plain still image moves that edge of the image's pixel grid. Inwards
// it cuts whole rows or columns, outwards it repeats the outermost one. The drag works in
// the image's own pixel units and axes, whatever its rotation, scale and flips; the GPU
// viewport previews the moved rectangle, and the release commits one undo entry.
//
// Item coordinates are image pixels: the item's box is (0, 0, width, height). Flips are
// painted mirrors about its centre, so the edge under a handle is found in the unflipped
// frame and mirrored into pixel terms only when the pixels are built.

#include "canvas/ImageCanvas.h"

#include "canvas/ItemQueries.h"
#include "commands/CommandText.h"
#include "commands/EdgeCropCommands.h"
#include "commands/PixelEditCommands.h"
#include "items/AnimatedImageItem.h"
#include "items/MovableImageItem.h"
#include "render/RhiViewport.h"
#include "transfer/DecodeBudget.h"

#include <QGraphicsScene>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Edges in the image's pixel frame.
constexpr int kEdgeLeft = 0;
constexpr int kEdgeTop = 1;
constexpr int kEdgeRight = 2;
constexpr int kEdgeBottom = 3;

// QImage refuses rows whose bit count could overflow an int: at 32 bits a pixel an image
// is at most (INT_MAX - 31) / 32 pixels wide. Its height is bounded by the int range only.
constexpr qint64 kMaxImageWidth32 = (qint64(std::numeric_limits<int>::max()) - 31) / 32;
constexpr qint64 kMaxImageHeight = std::numeric_limits<int>::max();

bool changesWidth(int edge)
{
    return edge == kEdgeLeft || edge == kEdgeRight;
}

// The largest outward move of the edge: the grown image, at 4 bytes a pixel, fits the
// decode budget, an int and what QImage allocates. Never negative: an image already past
// the budget can still be cropped. Computed in 64 bits (the budget alone exceeds an int).
int largestEdgeGrowth(QSize size, int edge)
{
    const qint64 extent = changesWidth(edge) ? size.width() : size.height();
    const qint64 other = std::max<qint64>(changesWidth(edge) ? size.height() : size.width(), 1);
    const qint64 budgetExtent = DecodeBudget::defaultLimit() / (other * 4);
    qint64 largest = std::max(extent, budgetExtent);
    largest = std::min(largest, changesWidth(edge) ? kMaxImageWidth32 : kMaxImageHeight);
    return int(std::clamp<qint64>(largest - extent, 0, std::numeric_limits<int>::max()));
}

// A single selected plain still image that holds its full-size pixels (or can decode
// them back), with a size; null otherwise.
MovableImageItem *edgeDragCandidate(const QList<QGraphicsItem *> &selected)
{
    if (selected.size() != 1)
        return nullptr;
    auto *item = dynamic_cast<MovableImageItem *>(selected.first());
    // Animated items are no plain still images, also while they hold a single frame: they
    // take new content only as whole frame lists.
    if (!item || isNonRasterItem(item) || item->isAnimated() || dynamic_cast<AnimatedImageItem *>(item))
        return nullptr;
    if (item->fullSize.isEmpty())
        return nullptr;
    const bool fullPixels = !item->pixels.isNull() && item->pixels.size() == item->fullSize;
    return fullPixels || item->cold ? item : nullptr;
}

} // namespace

bool ImageCanvas::beginEdgeDrag(int handle, QPointF scenePoint)
{
    if (handle < int(SelectionHandle::TopEdge) || handle > int(SelectionHandle::RightEdge))
        return false;
    if (rejectIfLocked())
        return false;
    MovableImageItem *item = edgeDragCandidate(scene->selectedItems());
    if (!item)
        return false;

    // The handle's outward direction along the frame's own axes, turned with the frame.
    QPointF outward;
    switch (SelectionHandle(handle)) {
    case SelectionHandle::TopEdge: outward = QPointF(0, -1); break;
    case SelectionHandle::BottomEdge: outward = QPointF(0, 1); break;
    case SelectionHandle::LeftEdge: outward = QPointF(-1, 0); break;
    default: outward = QPointF(1, 0); break;
    }
    const double theta = qDegreesToRadians(selectionFrame.angle);
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const QPointF turned(outward.x() * c - outward.y() * s, outward.x() * s + outward.y() * c);

    // The same direction in the image's own pixel axes picks the image edge under the
    // handle, also when the image is turned against the frame.
    const QPointF start = item->mapFromScene(scenePoint);
    const QPointF d = item->mapFromScene(scenePoint + turned) - start;
    if (!std::isfinite(d.x()) || !std::isfinite(d.y()) || !std::isfinite(start.x()) || !std::isfinite(start.y()))
        return false;
    int edge;
    if (std::abs(d.x()) >= std::abs(d.y()))
        edge = d.x() < 0 ? kEdgeLeft : kEdgeRight;
    else
        edge = d.y() < 0 ? kEdgeTop : kEdgeBottom;

    edgeDragEdge = edge;
    edgeDragItem = item;
    edgeDragStart = start;
    edgeDragAmount = 0;
    toolMode = ModeEdgeDrag;
    if (rhiViewport)
        rhiViewport->setCropPreview(item, edgeDragRect());
    return true;
}

void ImageCanvas::updateEdgeDrag(QPointF scenePoint)
{
    if (!edgeDragItem)
        return;
    const QPointF q = edgeDragItem->mapFromScene(scenePoint);
    double raw;
    switch (edgeDragEdge) {
    case kEdgeLeft: raw = edgeDragStart.x() - q.x(); break;
    case kEdgeTop: raw = edgeDragStart.y() - q.y(); break;
    case kEdgeRight: raw = q.x() - edgeDragStart.x(); break;
    default: raw = q.y() - edgeDragStart.y(); break;
    }
    if (!std::isfinite(raw))
        return;

    const QSize size = edgeDragItem->fullSize;
    const int extent = changesWidth(edgeDragEdge) ? size.width() : size.height();
    const int smallest = 1 - extent; // one row or column always stays
    const int largest = largestEdgeGrowth(size, edgeDragEdge);
    // Rounded half away from zero, and clamped as a double first, so that a travel far
    // beyond the int range never reaches a conversion.
    const double rounded = std::round(raw);
    int amount;
    if (rounded < double(smallest))
        amount = smallest;
    else if (rounded > double(largest))
        amount = largest;
    else
        amount = int(rounded);

    if (amount == edgeDragAmount)
        return;
    edgeDragAmount = amount;
    if (rhiViewport)
        rhiViewport->setCropPreview(edgeDragItem, edgeDragRect());
    updateSelectionOverlays();
    repaintViewport();
}

QRectF ImageCanvas::edgeDragRect() const
{
    if (!edgeDragItem)
        return QRectF();
    const double w = edgeDragItem->fullSize.width();
    const double h = edgeDragItem->fullSize.height();
    const double a = edgeDragAmount;
    switch (edgeDragEdge) {
    case kEdgeLeft: return QRectF(-a, 0, w + a, h);
    case kEdgeTop: return QRectF(0, -a, w, h + a);
    case kEdgeRight: return QRectF(0, 0, w + a, h);
    default: return QRectF(0, 0, w, h + a);
    }
}

void ImageCanvas::cropOrExtendEdge()
{
    const QRectF rect = edgeDragRect();
    MovableImageItem *item = edgeDragItem;
    const int amount = edgeDragAmount;
    // The pixels of a flipped image are the mirror of what the board shows: the edge seen
    // on one side is the pixel edge on the other.
    int edge = edgeDragEdge;
    if (item && item->flippedH && changesWidth(edge))
        edge = 2 - edge;
    if (item && item->flippedV && !changesWidth(edge))
        edge = 4 - edge;
    edgeDragItem = nullptr;
    edgeDragAmount = 0;

    if (!item || amount == 0 || rejectIfLocked()) {
        endEdgeDrag();
        return;
    }
    // A cold image decodes its full pixels back first.
    if (item->cold)
        item->rehydrate();
    const QImage oldImage = item->sourceImage();
    if (oldImage.isNull()) {
        endEdgeDrag();
        return;
    }
    const EncodedSource oldSource = item->encodedSource();
    const QImage result = extendOrCropImageEdge(oldImage, edge, amount);
    if (result.isNull()) {
        endEdgeDrag();
        showHint(tooLargeImageHint(), kTooLargeHintMs);
        return;
    }

    const QPointF oldPos = item->pos();
    const double rotation = item->rotation();
    const double scale = item->scale();
    const bool flipH = item->flippedH;
    const bool flipV = item->flippedV;
    // The edges that did not move stay where they are on the board.
    const QPointF newPos = item->mapToParent(rect.topLeft());
    applyStillCropSide(this, item, result, newPos, rotation, scale, flipH, flipV);
    if (rhiViewport)
        rhiViewport->invalidateItemTexture(item);

    auto *command = new CropCommand(this, item, result, newPos, rotation, oldImage, oldPos, rotation, scale, flipH,
                                    flipV);
    command->setNewFlips(flipH, flipV);
    command->setOldSource(oldSource);
    command->setText(commandText(amount < 0 ? "Crop Edge" : "Extend Edge"));
    pushUndoCommand(command);
    endEdgeDrag();
}

void ImageCanvas::cancelEdgeDrag()
{
    edgeDragItem = nullptr;
    edgeDragAmount = 0;
    endEdgeDrag();
}

void ImageCanvas::endEdgeDrag()
{
    if (rhiViewport)
        rhiViewport->setCropPreview(nullptr, QRectF());
    // The drag never changed the drag mode or the cursor; idle gets its own back in case
    // the mode was entered some other way.
    if (toolMode == ModeEdgeDrag) {
        if (createModePinned)
            toolMode = ModeCreate;
        else
            leaveToolMode();
    }
    updateSelectionOverlays();
    repaintViewport();
}

void ImageCanvas::fitFrameToEdgeDrag()
{
    if (toolMode != ModeEdgeDrag || !edgeDragItem)
        return;
    selectionFrame.addCropTarget(edgeDragItem->mapToScene(edgeDragRect()));
}

void ImageCanvas::forgetEdgeDragTarget(const QSet<QGraphicsItem *> &leaving)
{
    if (edgeDragItem && leaving.contains(edgeDragItem))
        cancelEdgeDrag();
}
