// The crop tool: the session record, the renderers that cut items to a scene rectangle,
// entering and leaving crop mode, its pointer and key steps, and applying a finished
// rectangle as one undo entry.
//
// A session holds one selected animation (a single session, cut frame by frame), or the
// selected still images, animations, strokes and shapes (deselected while it runs). The user drags an axis-aligned rectangle in scene coordinates; on release each
// image is cut to what it shows inside the rectangle (rotation and flips baked into the
// new pixels, the item then standing upright on the board where the cut was), and each
// stroke or shape inside it is painted into a raster copy that takes its place or shows
// beside it. Nothing changes before the release: Escape, a tap without a drag, locking or
// an item leaving the board end the session with the board untouched.

#include "canvas/ImageCanvas.h"

#include "canvas/ItemQueries.h"
#include "commands/PixelEditCommands.h"
#include "dialogs/CropVectorDialog.h"
#include "items/AnimatedImageItem.h"
#include "items/GroupItem.h"
#include "items/MipChain.h"
#include "items/MovableImageItem.h"
#include "render/ParallelRows.h"
#include "transfer/DecodeBudget.h"

#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSettings>

#include <cmath>
#include <cstring>

namespace {

// Raster copies of strokes and shapes never exceed this many pixels on the longer side.
constexpr double kMaxVectorRasterSide = 8192.0;
// A cut narrower or lower than this (scene units) cuts nothing.
constexpr double kMinCropSide = 2.0;
// Scales and angles closer to these than this are taken as exact.
constexpr double kExactEpsilon = 1e-9;
// Translations this close to a whole pixel are whole pixels.
constexpr double kWholePixelEpsilon = 1e-6;

bool tooThin(const QRectF &r)
{
    return r.width() < kMinCropSide || r.height() < kMinCropSide;
}

// Halves rounded away from zero, at least 1.
int roundedSide(double v)
{
    if (!std::isfinite(v))
        return 1;
    return std::max(1, int(std::min(std::round(v), 2147483647.0)));
}

bool isStrokeOrShape(const MovableImageItem *item)
{
    return item && (item->isDrawItem() || item->isAnnotationItem());
}

// Animated items are cut frame by frame, also while they hold a single frame: they show
// and save their frame list, so a cut of their still pixels alone would neither show nor
// last.
AnimatedImageItem *cutFrameByFrame(QGraphicsItem *item)
{
    return dynamic_cast<AnimatedImageItem *>(item);
}

// The scale of the parent's scene transform: hypot(m11, m12), or 1.
double parentSceneScale(const QGraphicsItem *item)
{
    const QGraphicsItem *parent = item ? item->parentItem() : nullptr;
    if (!parent)
        return 1.0;
    const QTransform t = parent->sceneTransform();
    const double s = std::hypot(t.m11(), t.m12());
    return (s > kExactEpsilon && std::isfinite(s)) ? s : 1.0;
}

// Item pixels per scene unit turned into scene units per item pixel.
double itemDensity(const QGraphicsItem *item)
{
    const double c = std::abs(item->scale()) * parentSceneScale(item);
    return (c > 0.0 && std::isfinite(c)) ? c : 1.0;
}

// The mirror of the item's flips about the centre of `rect` (item coordinates).
QTransform flipMirror(const QRectF &rect, bool flipH, bool flipV)
{
    if (!flipH && !flipV)
        return QTransform();
    const QPointF c = rect.center();
    return QTransform::fromTranslate(-c.x(), -c.y()) * QTransform::fromScale(flipH ? -1 : 1, flipV ? -1 : 1)
        * QTransform::fromTranslate(c.x(), c.y());
}

// The whole-pixel source rectangle when `m` only moves pixels by whole pixels (no
// rotation, scale, mirror or fraction); an invalid rectangle otherwise.
QRect wholePixelSource(const QTransform &m, QSize size)
{
    if (m.type() > QTransform::TxTranslate)
        return QRect();
    const double dx = m.dx();
    const double dy = m.dy();
    if (std::abs(dx - std::round(dx)) > kWholePixelEpsilon || std::abs(dy - std::round(dy)) > kWholePixelEpsilon)
        return QRect();
    return QRect(int(-std::round(dx)), int(-std::round(dy)), size.width(), size.height());
}

} // namespace

// ---- the session ------------------------------------------------------------------------

bool CropSession::beginSingle(QGraphicsItem *item)
{
    if (!item)
        return false;
    target = item;
    bounds = QRectF();
    cropRect = QRectF();
    kind = 0;
    active = true;
    dragging = false;
    return true;
}

bool CropSession::beginMulti(const QList<QGraphicsItem *> &sessionItems, const QRectF &sessionBounds)
{
    if (sessionItems.isEmpty())
        return false;
    target = nullptr;
    items = sessionItems;
    bounds = sessionBounds;
    cropRect = QRectF();
    kind = 1;
    active = true;
    dragging = false;
    return true;
}

void CropSession::beginDrag(QPointF scenePoint)
{
    anchor = scenePoint;
    cropRect = QRectF(scenePoint, QSizeF(0, 0));
    dragging = true;
}

void CropSession::updateDrag(QPointF scenePoint)
{
    cropRect = QRectF(anchor, scenePoint).normalized();
}

void CropSession::reset()
{
    target = nullptr;
    items.clear();
    bounds = QRectF();
    cropRect = QRectF();
    kind = 0;
    active = false;
    dragging = false;
}

bool CropSession::hasValidCrop() const
{
    if (!active || cropRect.isEmpty())
        return false;
    QRectF r = cropRect;
    if (kind == 0) {
        if (!target)
            return false;
        r = r.intersected(target->sceneBoundingRect());
    }
    return r.width() >= kMinCropSide && r.height() >= kMinCropSide;
}

QRectF CropSession::sceneBounds() const
{
    if (kind == 1)
        return bounds;
    return target ? target->sceneBoundingRect() : QRectF();
}

AnimatedCropResult CropSession::cropTargetAnimated() const
{
    return cropAnimatedItem(dynamic_cast<AnimatedImageItem *>(target), cropRect);
}

QList<QGraphicsItem *> CropSession::sessionItems() const
{
    if (kind == 0)
        return target ? QList<QGraphicsItem *>{target} : QList<QGraphicsItem *>();
    return items;
}

// ---- renderers --------------------------------------------------------------------------

void parentSceneRotation(QGraphicsItem *item, double *angle, double *scale)
{
    double a = 0.0;
    double s = 1.0;
    if (QGraphicsItem *parent = item ? item->parentItem() : nullptr) {
        const QTransform t = parent->sceneTransform();
        const double h = std::hypot(t.m11(), t.m12());
        if (h > kExactEpsilon && std::isfinite(h)) {
            s = h;
            a = std::atan2(t.m12(), t.m11()) * 57.29577951308232;
        }
    }
    if (angle)
        *angle = a;
    if (scale)
        *scale = s;
}

QSize croppedFrameSize(QGraphicsItem *item, const QRectF &rect)
{
    if (!item)
        return QSize();
    const double c = itemDensity(item);
    return QSize(roundedSide(rect.width() / c), roundedSide(rect.height() / c));
}

QImage renderCroppedFrame(QGraphicsItem *item, const QImage &image, const QRectF &rect)
{
    if (!item || image.isNull())
        return QImage();
    const QSize size = croppedFrameSize(item, rect);
    // The cut is refused before anything is allocated when it would not fit.
    if (!fitsDecodeBudget(qint64(size.width()) * size.height() * 4))
        return QImage();

    const double c = itemDensity(item);
    const auto *imageItem = dynamic_cast<const MovableImageItem *>(item);
    const bool flipH = imageItem && imageItem->flippedH;
    const bool flipV = imageItem && imageItem->flippedV;
    const QRectF pixelRect(0, 0, imageItem ? imageItem->fullSize.width() : image.width(),
                           imageItem ? imageItem->fullSize.height() : image.height());
    // Item pixels -> scene -> the cut's pixels.
    const QTransform toCut = flipMirror(pixelRect, flipH, flipV) * item->sceneTransform()
        * QTransform::fromTranslate(-rect.left(), -rect.top()) * QTransform::fromScale(1.0 / c, 1.0 / c);

    // An upright, unscaled, unmirrored item cut on whole pixels is a plain copy: painting
    // it would move the same pixels one by one.
    const QRect source = wholePixelSource(toCut, size);
    if (source.isValid() && image.rect().contains(source))
        return image.copy(source).convertToFormat(QImage::Format_RGBA8888);

    QImage cut = newLargeImage(size.width(), size.height(), QImage::Format_RGBA8888);
    if (cut.isNull())
        return QImage();
    uchar *bits = cut.bits();
    const qsizetype stride = cut.bytesPerLine();
    const QImage sourceImage = image;
    // Each band of rows is painted on its own through a view of the result's rows.
    forEachRowBand(size.height(), size.width(), [&](int firstRow, int endRow) {
        uchar *first = bits + stride * firstRow;
        std::memset(first, 0, size_t(stride) * size_t(endRow - firstRow));
        QImage band(first, size.width(), endRow - firstRow, stride, QImage::Format_RGBA8888);
        const QImage shared = sourceImage; // this thread's own reference
        QPainter painter(&band);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.setTransform(toCut * QTransform::fromTranslate(0, -firstRow));
        painter.drawImage(QPointF(0, 0), shared);
        return true;
    }, 1 << 16);
    return cut;
}

StillCropResult cropStaticItem(QGraphicsItem *graphicsItem, const QRectF &crop)
{
    StillCropResult result;
    auto *item = dynamic_cast<MovableImageItem *>(graphicsItem);
    if (!item)
        return result;
    if (item->cold)
        item->rehydrate();
    result.oldImage = item->pixels;
    result.oldSource = item->encodedSource();
    result.oldPos = item->pos();
    result.oldRotation = item->rotation();
    result.oldScale = item->scale();
    result.oldFlipH = item->flippedH;
    result.oldFlipV = item->flippedV;

    const QRectF r = crop.intersected(item->sceneBoundingRect());
    if (tooThin(r))
        return result;

    QElapsedTimer timer;
    timer.start();
    if (item->cold)
        item->rehydrate();
    result.newImage = renderCroppedFrame(item, item->pixels, r);

    double angle = 0.0;
    parentSceneRotation(item, &angle, nullptr);
    result.newRotation = angle == 0.0 ? 0.0 : -angle;
    QGraphicsItem *parent = item->parentItem();
    result.newPos = parent ? parent->mapFromScene(r.topLeft()) : r.topLeft();
    qCInfo(lcCropPerf, "crop render %dx%d -> %dx%d in %lld ms", item->fullSize.width(), item->fullSize.height(),
           result.newImage.width(), result.newImage.height(), static_cast<long long>(timer.elapsed()));
    return result;
}

AnimatedCropResult cropAnimatedItem(AnimatedImageItem *item, const QRectF &crop)
{
    AnimatedCropResult result;
    if (!item)
        return result;
    result.oldFrames = item->frames;
    result.oldDelays = item->delays;
    result.oldEncoded = item->encodedAnimation;
    result.oldSource = item->encodedSource();
    result.oldPos = item->pos();
    result.oldRotation = item->rotation();
    result.oldScale = item->scale();
    result.oldFlipH = item->flippedH;
    result.oldFlipV = item->flippedV;

    const QRectF r = crop.intersected(item->sceneBoundingRect());
    if (tooThin(r))
        return result;

    QElapsedTimer timer;
    timer.start();
    QList<QImage> cut;
    cut.reserve(result.oldFrames.size());
    for (const QImage &frame : std::as_const(result.oldFrames)) {
        QImage piece = renderCroppedFrame(item, frame, r);
        // A frame that cannot be cut would leave the animation with a hole: nothing is cut.
        if (piece.isNull())
            return result;
        cut.append(std::move(piece));
    }
    result.newFrames = std::move(cut);
    result.newDelays = result.oldDelays;

    double angle = 0.0;
    parentSceneRotation(item, &angle, nullptr);
    result.newRotation = angle == 0.0 ? 0.0 : -angle;
    QGraphicsItem *parent = item->parentItem();
    result.newPos = parent ? parent->mapFromScene(r.topLeft()) : r.topLeft();
    const QSize first = result.newFrames.isEmpty() ? QSize(0, 0) : result.newFrames.first().size();
    qCInfo(lcCropPerf, "animated crop %d frames %dx%d -> %dx%d: render %lld ms", int(result.oldFrames.size()),
           item->fullSize.width(), item->fullSize.height(), first.width(), first.height(),
           static_cast<long long>(timer.elapsed()));
    return result;
}

QSize vectorRasterSize(QGraphicsItem *item, const QRectF &crop, double scale)
{
    if (!item)
        return QSize();
    const QRectF r = crop.intersected(item->sceneBoundingRect());
    if (tooThin(r))
        return QSize();
    if (!(scale > 0.0) || !std::isfinite(scale))
        scale = 1.0;
    double a = std::max(scale, 1.0);
    const double longer = std::max(r.width(), r.height());
    if (longer * a > kMaxVectorRasterSide)
        a = kMaxVectorRasterSide / longer;
    return QSize(roundedSide(r.width() * a), roundedSide(r.height() * a));
}

VectorRaster rasterizeForCrop(QGraphicsItem *graphicsItem, const QRectF &crop, double scale)
{
    VectorRaster result;
    auto *item = dynamic_cast<MovableImageItem *>(graphicsItem);
    const QSize size = vectorRasterSize(item, crop, scale);
    if (!item || size.isEmpty())
        return result;
    if (!fitsDecodeBudget(qint64(size.width()) * size.height() * 4))
        return result;
    const QRectF r = crop.intersected(item->sceneBoundingRect());
    if (!(scale > 0.0) || !std::isfinite(scale))
        scale = 1.0;
    double a = std::max(scale, 1.0);
    const double longer = std::max(r.width(), r.height());
    if (longer * a > kMaxVectorRasterSide)
        a = kMaxVectorRasterSide / longer;

    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return result;
    image.fill(Qt::transparent);
    bool painted = false;
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.scale(a, a);
        painter.translate(-r.topLeft());
        painter.setTransform(flipMirror(item->boundingRect(), item->flippedH, item->flippedV) * item->sceneTransform()
                                 * painter.transform());
        painted = item->paintContent(&painter);
    }
    if (!painted)
        return result;
    result.image = image;
    result.topLeft = r.topLeft();
    result.scale = 1.0 / a;
    return result;
}

// ---- entering and leaving ---------------------------------------------------------------

void ImageCanvas::enterCropModeAction()
{
    if (toolMode == ModeIdle)
        enterCropMode();
}

void ImageCanvas::enterCropMode()
{
    if (refuseToolEntry())
        return;
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    // One animation alone gets a session of its own, cut frame by frame.
    if (selected.size() == 1) {
        auto *item = dynamic_cast<MovableImageItem *>(selected.first());
        if (item && item->isAnimated() && cropSession.beginSingle(item)) {
            item->setSelected(false);
            selectionFrame.rebuild(scene);
            enterToolMode(ModeCrop, Qt::CrossCursor);
            return;
        }
    }
    // Still images, animations, strokes and shapes take part; text and tables hold nothing
    // to cut and groups are no image items.
    QList<QGraphicsItem *> taking;
    QRectF bounds;
    for (QGraphicsItem *graphicsItem : selected) {
        auto *item = dynamic_cast<MovableImageItem *>(graphicsItem);
        if (!item || item->isTextItem() || item->isTableItem())
            continue;
        if (isNonRasterItem(item) && !isStrokeOrShape(item))
            continue;
        taking.append(item);
        bounds = bounds.united(item->sceneBoundingRect());
    }
    if (taking.isEmpty() || bounds.isEmpty())
        return;
    if (!cropSession.beginMulti(taking, bounds))
        return;
    scene->clearSelection();
    selectionFrame.rebuild(scene);
    enterToolMode(ModeCrop, Qt::CrossCursor);
}

void ImageCanvas::exitCropMode()
{
    clearGuideLines();
    cropSession.reset();
    if (toolMode == ModeCrop)
        leaveToolMode();
    else
        updateViewport();
}

void ImageCanvas::forgetCropTarget(MovableImageItem *item)
{
    if (!item || !cropSession.active)
        return;
    // The target of a single session leaving ends it; in a multi session any item
    // leaving does, so that no pointer the session keeps can outlive its item.
    if (cropSession.kind == 1 || cropSession.target == item)
        exitCropMode();
}

QList<QRectF> ImageCanvas::cropSnapRects() const
{
    QList<QRectF> rects;
    if (!cropSession.active)
        return rects;
    for (QGraphicsItem *item : cropSession.sessionItems()) {
        const QRectF r = item ? item->sceneBoundingRect() : QRectF();
        if (r.isValid())
            rects.append(r);
    }
    return rects;
}

// ---- pointer and keys -------------------------------------------------------------------

bool ImageCanvas::cropModePress(QMouseEvent *event, QPointF scenePoint)
{
    if (toolMode != ModeCrop)
        return false;
    event->accept();
    if (event->button() == Qt::LeftButton)
        cropSession.beginDrag(snapPointToGuides(scenePoint, event->modifiers() & Qt::ShiftModifier));
    repaintViewport();
    return true;
}

bool ImageCanvas::cropModeMove(QMouseEvent *event, QPointF scenePoint)
{
    if (toolMode != ModeCrop)
        return false;
    if (cropSession.dragging && (event->buttons() & Qt::LeftButton)) {
        cropSession.updateDrag(snapPointToGuides(scenePoint, event->modifiers() & Qt::ShiftModifier));
        repaintViewport();
    }
    return true;
}

bool ImageCanvas::cropModeRelease(QMouseEvent *event)
{
    if (toolMode != ModeCrop || event->button() != Qt::LeftButton)
        return false;
    event->accept();
    applyCrop();
    return true;
}

bool ImageCanvas::cropModeKeyPress(QKeyEvent *event)
{
    if (toolMode != ModeCrop || (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter))
        return false;
    event->accept();
    applyCrop();
    return true;
}

// ---- applying ---------------------------------------------------------------------------

void ImageCanvas::applyCrop()
{
    clearGuideLines();
    // A save or load pumping events must not see pixels change under it: the crop is
    // dropped with the busy notice.
    if (!cropSession.hasValidCrop() || rejectIfLocked() || rejectIfBoardBusy()) {
        exitCropMode();
        return;
    }
    QElapsedTimer timer;
    timer.start();
    QList<QGraphicsItem *> applied;
    const QRectF crop = cropSession.cropRect;

    if (cropSession.kind != 1) {
        applyAnimatedCrop(timer);
        return;
    }

    // One question per crop, and only when a stroke or shape is really cut.
    bool copyVectors = false;
    for (QGraphicsItem *graphicsItem : std::as_const(cropSession.items)) {
        auto *item = dynamic_cast<MovableImageItem *>(graphicsItem);
        if (!isStrokeOrShape(item) || tooThin(crop.intersected(item->sceneBoundingRect())))
            continue;
        int mode = cropVectorMode;
        if (mode == 0) {
            bool dontAskAgain = false;
            mode = CropVectorDialog::ask(this, &dontAskAgain);
            // The question ran its own event loop: the session may have ended meanwhile
            // (an item left the board, the canvas was locked).
            if (!cropSession.active || lockApplied) {
                exitCropMode();
                return;
            }
            if (mode == 0) {
                exitCropMode();
                return;
            }
            if (dontAskAgain) {
                cropVectorMode = mode;
                QSettings().setValue(QStringLiteral("crop/vectorMode"),
                                     mode == 1 ? QStringLiteral("convert") : QStringLiteral("copy"));
            }
        }
        copyVectors = mode == 2;
        break;
    }

    const double rasterScale = std::max(devicePixelRatioF() * transform().m11(), 1.0);
    auto *command = new MultiCropCommand(this);
    bool tooLarge = false;
    for (QGraphicsItem *graphicsItem : std::as_const(cropSession.items)) {
        auto *item = dynamic_cast<MovableImageItem *>(graphicsItem);
        if (!item || item->isTextItem() || item->isTableItem())
            continue;
        if (AnimatedImageItem *animation = cutFrameByFrame(item)) {
            const QRectF r = crop.intersected(animation->sceneBoundingRect());
            if (tooThin(r))
                continue;
            // Every frame is cut at the same size: all of them must fit at once.
            if (!fitsBudget(croppedFrameSize(animation, r), int(animation->frames.size()),
                            DecodeBudget::defaultLimit())) {
                tooLarge = true;
                continue;
            }
            AnimatedCropResult cut = cropAnimatedItem(animation, crop);
            if (cut.newFrames.isEmpty())
                continue;
            applyAnimatedCropSide(this, animation, cut.newFrames, cut.newDelays, QByteArray(), cut.newPos,
                                  cut.newRotation, cut.oldScale, false, false);
            command->addAnimatedCrop({animation, std::move(cut.newFrames), std::move(cut.oldFrames),
                                      std::move(cut.newDelays), std::move(cut.oldDelays), std::move(cut.oldEncoded),
                                      cut.newPos, cut.oldPos, cut.newRotation, cut.oldRotation, cut.oldScale,
                                      cut.oldFlipH, cut.oldFlipV, std::move(cut.oldSource)});
            applied.append(animation);
            continue;
        }
        if (isStrokeOrShape(item)) {
            const QSize size = vectorRasterSize(item, crop, rasterScale);
            if (!size.isEmpty() && !fitsDecodeBudget(qint64(size.width()) * size.height() * 4)) {
                tooLarge = true;
                continue;
            }
            VectorRaster raster = rasterizeForCrop(item, crop, rasterScale);
            if (raster.image.isNull())
                continue;
            auto *copy = new MovableImageItem(raster.image);
            copy->setPos(raster.topLeft);
            copy->setScale(raster.scale);
            copy->setOpacity(item->opacity());
            copy->setGreyscale(item->greyscale);
            copy->exportName = item->exportName;
            GroupItem *group = nullptr;
            for (QGraphicsItem *up = item->parentItem(); up && !group; up = up->parentItem())
                group = GroupItem::fromItem(up);
            command->addRasterSwap({item, copy, group, item->zValue(), copyVectors});
            applied.append(copy);
            continue;
        }
        const QRectF r = crop.intersected(item->sceneBoundingRect());
        if (tooThin(r))
            continue;
        const QSize size = croppedFrameSize(item, r);
        if (!fitsDecodeBudget(qint64(size.width()) * size.height() * 4)) {
            tooLarge = true;
            continue;
        }
        StillCropResult cut = cropStaticItem(item, crop);
        if (cut.newImage.isNull())
            continue;
        applyStillCropSide(this, item, cut.newImage, cut.newPos, cut.newRotation, cut.oldScale, false, false);
        command->addStillCrop({item, cut.newImage, cut.oldImage, cut.newPos, cut.oldPos, cut.newRotation,
                               cut.oldRotation, cut.oldScale, cut.oldFlipH, cut.oldFlipV, std::move(cut.oldSource)});
        applied.append(item);
    }
    if (tooLarge)
        showHint(tooLargeImageHint(), kTooLargeHintMs);
    if (command->isEmpty()) {
        delete command;
        exitCropMode();
        return;
    }
    cropSession.reset();
    pushUndoCommand(command);
    finishCrop(timer, applied);
}

void ImageCanvas::applyAnimatedCrop(const QElapsedTimer &timer)
{
    auto *item = dynamic_cast<AnimatedImageItem *>(cropSession.target);
    if (!item) {
        exitCropMode();
        return;
    }
    const QRectF r = cropSession.cropRect.intersected(item->sceneBoundingRect());
    // Every frame is cut at the same size: all of them must fit at once.
    if (!fitsBudget(croppedFrameSize(item, r), int(item->frames.size()), DecodeBudget::defaultLimit())) {
        showHint(tooLargeImageHint(), kTooLargeHintMs);
        exitCropMode();
        return;
    }
    AnimatedCropResult cut = cropSession.cropTargetAnimated();
    if (cut.newFrames.isEmpty()) {
        exitCropMode();
        return;
    }
    // Titles follow the item's move as titles always do; they are not re-placed here.
    applyAnimatedCropSide(this, item, cut.newFrames, cut.newDelays, QByteArray(), cut.newPos, cut.newRotation,
                          cut.oldScale, false, false, false);
    cropSession.reset();
    pushUndoCommand(new CropAnimatedCommand(this, item, std::move(cut.newFrames), std::move(cut.newDelays),
                                            cut.newPos, cut.newRotation, std::move(cut.oldFrames),
                                            std::move(cut.oldDelays), std::move(cut.oldEncoded), cut.oldPos,
                                            cut.oldRotation, cut.oldScale, cut.oldFlipH, cut.oldFlipV,
                                            std::move(cut.oldSource)));
    finishCrop(timer, {item});
}

void ImageCanvas::finishCrop(const QElapsedTimer &timer, const QList<QGraphicsItem *> &applied)
{
    qCInfo(lcCropPerf, "applyCrop: %lld item(s) applied in %lld ms (before first paint)",
           static_cast<long long>(applied.size()), static_cast<long long>(timer.elapsed()));
    cropSession.reset();
    leaveToolMode();
    selectItems(std::vector<QGraphicsItem *>(applied.cbegin(), applied.cend()));
    updateSelectionOverlays();
    updateViewport();
}
