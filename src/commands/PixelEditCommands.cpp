/*
 * Switches items between their pixels before and after a crop, and exchanges vector items for
 * raster copies and back. The commands only store both sides; the two apply functions put one side
 * on an item, with redo passing the new values and undo the old ones plus the encoded source to
 * restore. Each command lets its first redo pass without touching pixels. The multi crop also
 * tracks in one flag whether its copies are on the board, and that flag decides which items swapIn
 * and swapOut move and which the destructor deletes.
 */
#include "commands/PixelEditCommands.h"

#include "canvas/ImageCanvas.h"
#include "commands/CommandText.h"
#include "items/AnimatedImageItem.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"

#include <vector>

namespace {

// Takes the item out of every group that encloses it, innermost first, keeping its place.
void removeFromAllGroups(QGraphicsItem *item)
{
    // The parent is read anew on each pass, and the loop ends when it is no longer a group. It
    // therefore relies on removeItem giving the item a new parent.
    while (item) {
        GroupItem *group = GroupItem::fromItem(item->parentItem());
        if (!group)
            return;
        group->removeItem(item);
    }
}

// The titles of `from` become titles of `to`, placed above their new host.
void moveTitlesTo(MovableImageItem *from, MovableImageItem *to)
{
    // The swaps pass the result of a dynamic_cast, so a vector item of another type arrives as
    // null and no titles move.
    if (!from || !to)
        return;
    // attachTo edits the hosts' title lists: walk a copy.
    const std::vector<MovableTextItem *> titles = from->attachedTitles;
    for (MovableTextItem *title : titles) {
        if (!title)
            continue;
        title->attachTo(to);
        title->repositionTitle();
    }
}

// Frames that share one pixel buffer are each counted in full.
qint64 framesBytes(const QList<QImage> &frames)
{
    qint64 bytes = 0;
    for (const QImage &frame : frames)
        bytes += imageBytes(frame);
    return bytes;
}

void placeCroppedItem(MovableImageItem *item, QPointF pos, double rotation, double scale, bool flipH, bool flipV)
{
    item->setPos(pos);
    item->setRotation(rotation);
    item->setScale(scale);
    item->setFlippedH(flipH); // each flag change updates the item
    item->setFlippedV(flipV);
}

void relayoutAndPlaceTitles(MovableImageItem *item, bool repositionTitles)
{
    if (GroupItem *group = GroupItem::fromItem(item->parentItem()))
        group->scheduleRelayout();
    // The group's relayout is requested either way; the flag governs the titles alone.
    if (!repositionTitles)
        return;
    const std::vector<MovableTextItem *> titles = item->attachedTitles;
    for (MovableTextItem *title : titles) {
        if (title)
            title->repositionTitle();
    }
}

} // namespace

// The pixels and placement are set before the source is marked or restored, and the refresh
// follows, so it works from the finished item. A null item ends the call, while a null canvas only
// skips the refresh.
void applyStillCropSide(ImageCanvas *canvas, MovableImageItem *item, const QImage &image, QPointF pos,
                        double rotation, double scale, bool flipH, bool flipV, const EncodedSource *restored)
{
    if (!item)
        return;
    item->setSourceImage(image);
    item->setPos(pos);
    item->setRotation(rotation);
    item->setScale(scale);
    item->setFlippedH(flipH); // each flag change updates the item
    item->setFlippedV(flipV);
    // Undo passes the saved source and redo passes none, so undo gives the item its former encoded
    // source back while redo marks the pixels as changed.
    if (restored)
        item->restoreEncodedSource(*restored);
    else
        item->markPixelsEdited();
    if (canvas)
        canvas->refreshItemPixels(item);
    if (GroupItem *group = GroupItem::fromItem(item->parentItem()))
        group->scheduleRelayout();
    const std::vector<MovableTextItem *> titles = item->attachedTitles;
    for (MovableTextItem *title : titles) {
        if (title)
            title->repositionTitle();
    }
}

void applyAnimatedCropSide(ImageCanvas *canvas, AnimatedImageItem *item, const QList<QImage> &frames,
                           const QList<int> &delays, const QByteArray &encoded, QPointF pos, double rotation,
                           double scale, bool flipH, bool flipV, bool repositionTitles,
                           const EncodedSource *restored)
{
    if (!item)
        return;
    // The lists are shared, not copied: the command keeps its own reference.
    item->setFrames(QList<QImage>(frames), QList<int>(delays), encoded);
    placeCroppedItem(item, pos, rotation, scale, flipH, flipV);
    if (restored)
        item->restoreEncodedSource(*restored);
    else
        item->markPixelsEdited();
    if (canvas)
        canvas->refreshItemInViewport(item);
    relayoutAndPlaceTitles(item, repositionTitles);
}

// ---- CropCommand ------------------------------------------------------------------------

CropCommand::CropCommand(ImageCanvas *canvasIn, MovableImageItem *itemIn, const QImage &newImageIn, QPointF newPosIn,
                         double newRotationIn, const QImage &oldImageIn, QPointF oldPosIn, double oldRotationIn,
                         double scaleIn, bool oldFlipHIn, bool oldFlipVIn, QUndoCommand *parent)
    : MemoryAwareUndoCommand(parent)
    , canvas(canvasIn)
    , item(itemIn)
    , newImage(newImageIn)
    , oldImage(oldImageIn)
    , newPos(newPosIn)
    , oldPos(oldPosIn)
    , newRotation(newRotationIn)
    , oldRotation(oldRotationIn)
    , scale(scaleIn)
    , oldFlipH(oldFlipHIn)
    , oldFlipV(oldFlipVIn)
{
    setText(commandText("Crop"));
}

void CropCommand::redoChange()
{
    // QUndoStack::push calls redo at once, which uses up this flag; later redos do the work.
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    applyStillCropSide(canvas, item, newImage, newPos, newRotation, scale, newFlipH, newFlipV);
}

void CropCommand::undoChange()
{
    // The address is never null, so undo takes the restoring branch even if setOldSource was not
    // called; the source is then a default-constructed one.
    applyStillCropSide(canvas, item, oldImage, oldPos, oldRotation, scale, oldFlipH, oldFlipV, &oldSource);
}

// Go through releaseUndoCommandMemory, which sets `released` afterwards. Called directly, this
// would leave undo and redo active, and they would put null images on the item.
void CropCommand::releaseMemory()
{
    // QImage shares its pixels, so this drops the command's references; a buffer that an item
    // still uses stays alive.
    newImage = QImage();
    oldImage = QImage();
    oldSource = EncodedSource();
}

qint64 CropCommand::memoryBytes() const
{
    return imageBytes(newImage) + imageBytes(oldImage) + oldSource.bytes.size();
}

// ---- CropAnimatedCommand ----------------------------------------------------------------

CropAnimatedCommand::CropAnimatedCommand(ImageCanvas *canvasIn, AnimatedImageItem *itemIn,
                                         QList<QImage> &&newFramesIn, QList<int> &&newDelaysIn, QPointF newPosIn,
                                         double newRotationIn, QList<QImage> &&oldFramesIn, QList<int> &&oldDelaysIn,
                                         QByteArray &&oldEncodedIn, QPointF oldPosIn, double oldRotationIn,
                                         double scaleIn, bool oldFlipHIn, bool oldFlipVIn, EncodedSource oldSourceIn,
                                         QUndoCommand *parent)
    : MemoryAwareUndoCommand(parent)
    , canvas(canvasIn)
    , item(itemIn)
    , newFrames(std::move(newFramesIn))
    , oldFrames(std::move(oldFramesIn))
    , newDelays(std::move(newDelaysIn))
    , oldDelays(std::move(oldDelaysIn))
    , oldEncoded(std::move(oldEncodedIn))
    , newPos(newPosIn)
    , oldPos(oldPosIn)
    , newRotation(newRotationIn)
    , oldRotation(oldRotationIn)
    , scale(scaleIn)
    , oldFlipH(oldFlipHIn)
    , oldFlipV(oldFlipVIn)
    , oldSource(std::move(oldSourceIn))
{
    setText(commandText("Crop Animation"));
}

void CropAnimatedCommand::redoChange()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    // With no restored source passed, the item is marked edited; its titles are re-placed through
    // the default argument.
    applyAnimatedCropSide(canvas, item, newFrames, newDelays, QByteArray(), newPos, newRotation, scale, false, false);
}

void CropAnimatedCommand::undoChange()
{
    applyAnimatedCropSide(canvas, item, oldFrames, oldDelays, oldEncoded, oldPos, oldRotation, scale, oldFlipH,
                          oldFlipV, true, &oldSource);
}

void CropAnimatedCommand::releaseMemory()
{
    // Once the lists are empty, the base's `released` flag is what keeps undoChange and redoChange
    // from handing them to the item.
    newFrames.clear();
    oldFrames.clear();
    oldEncoded.clear();
    oldSource = EncodedSource();
}

qint64 CropAnimatedCommand::memoryBytes() const
{
    return framesBytes(newFrames) + framesBytes(oldFrames) + oldEncoded.size() + oldSource.bytes.size();
}

// ---- MultiCropCommand -------------------------------------------------------------------

MultiCropCommand::MultiCropCommand(ImageCanvas *canvasIn, QUndoCommand *parent)
    : MemoryAwareUndoCommand(parent)
    , canvas(canvasIn)
{
    setText(commandText("Crop"));
}

MultiCropCommand::~MultiCropCommand()
{
    // Whatever is off the board belongs to the command. A kept stroke or shape stays
    // hidden on the board and is never deleted here.
    for (const RasterSwap &swap : std::as_const(rasterSwaps)) {
        // One flag settles ownership for all swaps. It is false before the first redo, so a
        // command destroyed without being pushed deletes its copies, and it is false again after
        // an undo.
        if (swapped) {
            if (!swap.keepVectorItem)
                delete swap.vectorItem;
        } else {
            delete swap.rasterCopy;
        }
    }
}

void MultiCropCommand::addStillCrop(StillCrop &&crop)
{
    stillCrops.append(std::move(crop));
}

void MultiCropCommand::addAnimatedCrop(AnimatedCrop &&crop)
{
    animatedCrops.append(std::move(crop));
}

// Add swaps before the push. One added while `swapped` is true would be taken for a swap already
// made: swapIn would skip it, and the destructor would treat its vector item as off the board.
void MultiCropCommand::addRasterSwap(RasterSwap &&swap)
{
    rasterSwaps.append(std::move(swap));
}

void MultiCropCommand::swapIn()
{
    // Keeps a repeated call from adding the copies twice. Without a canvas `swapped` stays false,
    // so the copies remain the command's to delete.
    if (swapped || rasterSwaps.isEmpty() || !canvas)
        return;
    for (const RasterSwap &swap : std::as_const(rasterSwaps)) {
        auto *vector = dynamic_cast<MovableImageItem *>(swap.vectorItem);
        if (swap.keepVectorItem) {
            // Hiding leaves the item in its group and at its stacking value, so swapOut only has
            // to show it again.
            swap.vectorItem->setVisible(false);
        } else {
            // The item leaves its groups before it leaves the canvas; the group it returns to on
            // undo is the one recorded in the swap.
            removeFromAllGroups(swap.vectorItem);
            canvas->removeItem(vector);
        }
        canvas->addItem(swap.rasterCopy);
        // A group that is itself off the scene is passed over, and the copy stays directly on the
        // canvas.
        if (swap.group && swap.group->scene())
            swap.group->addItem(swap.rasterCopy);
        swap.rasterCopy->setZValue(swap.z);
        // Moved only now, because each title is positioned above its new host and the copy has
        // just taken its place.
        moveTitlesTo(vector, swap.rasterCopy);
    }
    swapped = true;
    canvas->updateViewport();
}

void MultiCropCommand::swapOut()
{
    if (!swapped || !canvas)
        return;
    // Walked backwards so the exchanges are undone in the opposite order: swaps A, B went in, so B
    // comes out before A.
    for (auto it = rasterSwaps.crbegin(); it != rasterSwaps.crend(); ++it) {
        const RasterSwap &swap = *it;
        auto *vector = dynamic_cast<MovableImageItem *>(swap.vectorItem);
        // Titles leave the copy first, so none is still attached to it when it goes off the board.
        moveTitlesTo(swap.rasterCopy, vector);
        removeFromAllGroups(swap.rasterCopy);
        canvas->removeItem(swap.rasterCopy);
        if (swap.keepVectorItem) {
            swap.vectorItem->setVisible(true);
        } else {
            canvas->addItem(vector);
            if (swap.group && swap.group->scene())
                swap.group->addItem(swap.vectorItem);
            // Written after the adds, as in swapIn, so the recorded stacking value is the one that
            // stands.
            swap.vectorItem->setZValue(swap.z);
        }
    }
    swapped = false;
    canvas->updateViewport();
}

void MultiCropCommand::redoChange()
{
    // Placed ahead of the skip test so that the push itself brings the copies onto the board. On
    // later redos the copies come back before the pixels are applied.
    swapIn();
    if (skipFirstRedo) {
        // The caller already applied the pixel crops.
        skipFirstRedo = false;
        return;
    }
    for (const StillCrop &crop : std::as_const(stillCrops))
        applyStillCropSide(canvas, crop.item, crop.newImage, crop.newPos, crop.newRotation, crop.scale, false, false);
    for (const AnimatedCrop &crop : std::as_const(animatedCrops))
        applyAnimatedCropSide(canvas, crop.item, crop.newFrames, crop.newDelays, QByteArray(), crop.newPos,
                              crop.newRotation, crop.scale, false, false);
}

void MultiCropCommand::undoChange()
{
    // The mirror of redoChange: pixels go back while the copies are still on the board, and the
    // swaps are reversed last.
    for (const StillCrop &crop : std::as_const(stillCrops))
        applyStillCropSide(canvas, crop.item, crop.oldImage, crop.oldPos, crop.oldRotation, crop.scale, crop.oldFlipH,
                           crop.oldFlipV, &crop.oldSource);
    for (const AnimatedCrop &crop : std::as_const(animatedCrops))
        applyAnimatedCropSide(canvas, crop.item, crop.oldFrames, crop.oldDelays, crop.oldEncoded, crop.oldPos,
                              crop.oldRotation, crop.scale, crop.oldFlipH, crop.oldFlipV, true, &crop.oldSource);
    swapOut();
}

void MultiCropCommand::releaseMemory()
{
    // The raster swaps are left alone. Their items are either on the board or waiting for the
    // destructor, which needs the pointers and `swapped` even after a release.
    for (StillCrop &crop : stillCrops) {
        crop.newImage = QImage();
        crop.oldImage = QImage();
        crop.oldSource = EncodedSource();
    }
    for (AnimatedCrop &crop : animatedCrops) {
        crop.newFrames.clear();
        crop.oldFrames.clear();
        crop.oldEncoded.clear();
        crop.oldSource = EncodedSource();
    }
}

qint64 MultiCropCommand::memoryBytes() const
{
    qint64 bytes = 0;
    for (const StillCrop &crop : stillCrops)
        bytes += imageBytes(crop.newImage) + imageBytes(crop.oldImage) + crop.oldSource.bytes.size();
    for (const AnimatedCrop &crop : animatedCrops)
        bytes += framesBytes(crop.newFrames) + framesBytes(crop.oldFrames) + crop.oldEncoded.size()
                 + crop.oldSource.bytes.size();
    for (const RasterSwap &swap : rasterSwaps) {
        // Widening the first factor keeps the product from being formed in 32-bit integers. A copy
        // of 1000 by 500 counts as 2,000,000 bytes.
        if (swap.rasterCopy)
            bytes += qint64(swap.rasterCopy->fullSize.width()) * swap.rasterCopy->fullSize.height() * 4;
    }
    return bytes;
}
