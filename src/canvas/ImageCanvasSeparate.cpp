// Image separation on the board: the selected still image (or a pasted one, in smart
// mode) is replaced by one new image item per visually separate part of it, as one
// "Separate Images (%1 parts)" entry.
//
// The parts are cut from the pixels as the board shows them (mirrored when the image is
// flipped), so no part is flipped itself. Each part sits where its pixels were: the
// source's mapping of the part's offset, at the source's own rotation and scale, in the
// same parent (a group's members stay members of that group).

#include "canvas/ImageCanvas.h"

#include "canvas/ItemQueries.h"
#include "commands/ImageSeparation.h"
#include "commands/LifecycleCommands.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "render/RhiViewport.h"
#include "transfer/DecodeBudget.h"
#include "transfer/MimeImage.h"

#include <QDebug>
#include <QGraphicsScene>

namespace {

// Above this many pixels a board with a GPU viewport may label on the GPU.
constexpr qint64 kGpuLabellingPixels = 4194304;

// Plain mode: every pixel that is not fully transparent counts, specks of fewer than 4
// pixels are dropped. Smart mode (after a paste): alpha up to 8 is faint, parts need 16
// pixels, and an image of more than 32 parts stays whole.
constexpr int kPlainThreshold = 0;
constexpr int kPlainSmallest = 4;
constexpr int kSmartThreshold = 8;
constexpr int kSmartSmallest = 16;
constexpr int kSmartMostParts = 32;
// The background method's colour tolerance on red, green and blue.
constexpr int kBackgroundTolerance = 15;

// Still raster images only: animations, texts, strokes, shapes and tables are no source.
bool isSeparableImage(const MovableImageItem *item)
{
    return item && !item->isAnimated() && !item->isTextItem() && !item->isDrawItem() && !item->isAnnotationItem()
        && !item->isTableItem();
}

} // namespace

void ImageCanvas::separateSelectedImages()
{
    if (refuseToolEntry())
        return;
    if (!canSeparateSelection())
        return;
    separateImage(scene->selectedItems().front(), false);
}

bool ImageCanvas::separateImage(QGraphicsItem *graphicsItem, bool smart)
{
    MovableImageItem *source = boardItemOf(graphicsItem);
    if (!isSeparableImage(source) || source->scene() != scene)
        return false;
    // Refused before anything changes: the push path would drop the command with the
    // parts already on the board.
    if (rejectIfLocked() || rejectIfBoardBusy())
        return false;

    // The pixels as the board shows them (a cold image is decoded first).
    const QImage &full = source->sourceImage();
    if (full.isNull())
        return false;
    QImage image = full.convertToFormat(QImage::Format_RGBA8888);
    if (source->flippedH || source->flippedV)
        image = image.mirrored(source->flippedH, source->flippedV);
    if (image.isNull())
        return false;

    const int threshold = smart ? kSmartThreshold : kPlainThreshold;
    const int smallest = smart ? kSmartSmallest : kPlainSmallest;
    SeparationReport report;
    std::vector<ImagePart> parts;
    QRhi *rhi = rhiViewport ? rhiViewport->rhi() : nullptr;
    const qint64 pixelCount = qint64(image.width()) * image.height();
    if (rhi && pixelCount > kGpuLabellingPixels && (forceGpuSeparation || gpuLabellingPreferred(rhi)))
        parts = separateByAlphaGpu(rhi, image, threshold, smallest, &report);
    else
        parts = separateByAlphaCpu(image, threshold, smallest, &report);
    if (smart && !report.overBudget)
        parts = mergeOverlappingParts(image, parts, &report);
    qCDebug(lcDragIn()) << "split" << image.size() << "smart" << smart << "->" << parts.size() << "parts";
    if (!smart && !report.overBudget && parts.size() < 2) {
        parts = separateByBackground(image, kBackgroundTolerance, kPlainSmallest, &report);
        qCDebug(lcDragIn()) << "split" << image.size() << "background ->" << parts.size() << "parts";
    }
    lastSeparationReport = report;
    if (report.overBudget) {
        emit undoToastRequested(tooLargeImageHint());
        return false;
    }
    if (parts.size() < 2 || (smart && parts.size() > std::size_t(kSmartMostParts))) {
        // The explicit command says why the image stayed whole; a paste stays whole quietly.
        if (!smart)
            emit undoToastRequested(tr("No separate parts were found"));
        return false;
    }

    // The parts take the source's place: same parent, same turn and scale, each at the
    // source's mapping of its offset.
    GroupItem *group = GroupItem::fromItem(source->parentItem());
    scene->clearSelection();
    std::vector<MovableImageItem *> made;
    made.reserve(parts.size());
    for (const ImagePart &part : parts) {
        auto *item = new MovableImageItem(part.image);
        item->setPos(source->mapToParent(QPointF(part.offset)));
        item->setRotation(source->rotation());
        item->setScale(source->scale());
        item->setZValue(source->zValue());
        item->setOpacity(source->opacity());
        item->setGreyscale(source->greyscale);
        item->sourcePath = source->sourcePath;
        addItemToScene(item, true);
        if (group)
            item->setParentItem(group);
        made.push_back(item);
    }
    selectItems(made);
    // Off the board, the source keeps its numbers in its parent's coordinates, so that
    // undo can put it back into the group exactly.
    removeItem(source);
    if (group)
        group->scheduleRelayout();
    pushUndoCommand(new SeparateImagesCommand(this, source, std::move(made)));
    if (rhiViewport)
        rhiViewport->markAtlasDirty();
    updateSelectionOverlays();
    updateViewport();
    return true;
}
