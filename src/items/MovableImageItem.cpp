/*
 * Keeps a still image in step across its full-size pixels, its mip chain and its encoded bytes,
 * and lets it go cold by dropping what the bytes can reproduce. New pixels raise pixelGeneration,
 * and the bytes count as current while encodedGeneration equals it. Chains are built lazily by the
 * level getters or handed in ready-made. While an item is cold, pixels is null and the levels
 * before firstResidentLevel are dropped; a getter that needs them goes through rehydrate and the
 * source cache, which returns them by installRehydrated. Moves and transforms are passed on to
 * attached titles and the holding group.
 */
#include "items/MovableImageItem.h"

#include "items/GroupItem.h"
#include "items/MovableTextItem.h"
#include "items/GroupRelayout.h"
#include "render/SourceCache.h"

#include <QElapsedTimer>
#include <QPainterPath>

#include <atomic>

namespace {

// Serial 0 is never handed out, so a default-initialised remembered serial matches nothing.
std::atomic<quint64> nextItemSerial{1};

// An image already in RGBA8888 is returned sharing its storage, so that case costs no pixel copy.
QImage toRgba8888(const QImage &image)
{
    return image.format() == QImage::Format_RGBA8888 ? image : image.convertToFormat(QImage::Format_RGBA8888);
}

} // namespace

void MovableImageItem::initCommon()
{
    // ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges
    setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges);
    setCacheMode(NoCache);
    uuid = QUuid::createUuid();
    // Relaxed order is enough: the serials have to differ, but nothing else is synchronised
    // through the counter.
    serial = nextItemSerial.fetch_add(1, std::memory_order_relaxed);
}

MovableImageItem::MovableImageItem(const QImage &image, QGraphicsItem *parent)
    : QGraphicsItem(parent)
{
    initCommon();
    inputFormat = image.format();
    pixels = toRgba8888(image);
    fullSize = pixels.size();
}

MovableImageItem::MovableImageItem(const QImage &pixelsIn, QImage::Format inputFormatIn, QGraphicsItem *parent)
    : QGraphicsItem(parent)
{
    initCommon();
    inputFormat = inputFormatIn;
    pixels = pixelsIn;
    fullSize = pixels.size();
}

// Leaves pixels null with fullSize set, so the item has its extent on the scene at once, while
// buildMipsSync does nothing until pixels arrive.
MovableImageItem::MovableImageItem(QSize fullSizeIn, QImage::Format inputFormatIn, QGraphicsItem *parent)
    : QGraphicsItem(parent)
{
    initCommon();
    inputFormat = inputFormatIn;
    fullSize = fullSizeIn;
}

MovableImageItem::MovableImageItem(const MovableImageItem &other)
    : QGraphicsItem(nullptr)
{
    initCommon();
    pixels = other.pixels;
    fullSize = other.fullSize;
    inputFormat = other.inputFormat;
    bytesVerified = other.bytesVerified;
    cold = other.cold;
    firstResidentLevel = other.firstResidentLevel;
    sourcePath = other.sourcePath;
    exportName = other.exportName;
    encodedBytes = other.encodedBytes;
    encodedFormat = other.encodedFormat;
    exifOrientation = other.exifOrientation;
    flippedH = other.flippedH;
    flippedV = other.flippedV;
    greyscale = other.greyscale;
    // The copy counts its generations from zero. Bytes that were current stay so (0 equals 0), and
    // stale or absent ones get -1, which cannot match.
    pixelGeneration = 0;
    encodedGeneration = other.hasCurrentEncodedSource() ? 0 : -1;
    // A preview chain (level 0 smaller than the image) is not copied: the copy builds its own.
    if (!other.mipLevels.empty() && (other.cold || other.mipLevels.front().size() == other.fullSize))
        mipLevels = other.mipLevels;
}

MovableImageItem::~MovableImageItem()
{
    // Titles outlive their host as free notes: none may keep pointing at this item.
    // Moved out first, since each detach edits the list.
    const std::vector<MovableTextItem *> titles = std::move(attachedTitles);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly before the
    // detaches search it.
    attachedTitles.clear();
    for (MovableTextItem *title : titles) {
        // A title that already names another host is left alone.
        if (title && title->host == static_cast<QGraphicsItem *>(this))
            title->attachTo(nullptr);
    }
}

const QImage &MovableImageItem::displayImage()
{
    buildMipsSync();
    if (mipLevels.empty())
        return nullMipImage();
    // Level 0 is among the dropped levels of a cold item, so the pixels must come back first; if
    // they don't, the null level is returned.
    if (cold)
        rehydrate();
    return mipLevels.front();
}

QImage MovableImageItem::renderToImage(double)
{
    return QImage();
}

bool MovableImageItem::paintContent(QPainter *)
{
    return false;
}

void MovableImageItem::setGreyscale(bool on)
{
    if (greyscale == on)
        return;
    greyscale = on;
    update();
}

QRectF MovableImageItem::boundingRect() const
{
    // Taken from fullSize rather than pixels, so the extent stays the same while a cold item holds
    // no pixels.
    return QRectF(QPointF(0, 0), QSizeF(fullSize));
}

QPainterPath MovableImageItem::shape() const
{
    QPainterPath path;
    path.addRect(boundingRect());
    return path;
}

void MovableImageItem::paint(QPainter *, const QStyleOptionGraphicsItem *, QWidget *)
{
    // Image pixels reach the screen only through the GPU viewport.
}

void MovableImageItem::setAxisLock(int mode, QPointF origin)
{
    axisLockMode = mode;
    axisLockOrigin = origin;
}

// The position change arrives before the move and the returned value replaces the proposed
// position; the "has changed" notices arrive after it, so titles and group see the locked
// position. With a horizontal lock from (100, 50), a proposed (130, 70) becomes (130, 50).
QVariant MovableImageItem::itemChange(GraphicsItemChange change, const QVariant &value)
{
    if (change == ItemPositionChange && axisLockMode != AxisNone) {
        QPointF p = value.toPointF();
        if (axisLockMode == AxisHorizontal)
            p.setY(axisLockOrigin.y());
        else
            p.setX(axisLockOrigin.x());
        return p;
    }
    if (change == ItemPositionHasChanged || change == ItemTransformHasChanged
        || change == ItemRotationHasChanged || change == ItemScaleHasChanged) {
        for (MovableTextItem *title : attachedTitles)
            title->followHost();
        if (auto *group = GroupItem::fromItem(parentItem()))
            group->scheduleRelayout();
    }
    return QGraphicsItem::itemChange(change, value);
}

void MovableImageItem::setFlippedH(bool on)
{
    flippedH = on;
    update();
}

void MovableImageItem::setFlippedV(bool on)
{
    flippedV = on;
    update();
}

void MovableImageItem::setSourceImage(const QImage &image)
{
    if (image.isNull() && cold) {
        qWarning("setSourceImage: refusing null pixels for a cold image");
        return;
    }
    // Must come before fullSize changes, because boundingRect is derived from it and the scene
    // needs to index the old area out.
    prepareGeometryChange();
    scheduleHoldingGroupRelayout(this);
    inputFormat = image.format();
    pixels = toRgba8888(image);
    fullSize = pixels.size();
    mipLevels.clear();
    // This makes the stored encoded bytes stale without clearing them; a following
    // setEncodedSource makes bytes current again.
    ++pixelGeneration;
    firstResidentLevel = 0;
    bytesVerified = false;
    cold = false;
}

void MovableImageItem::setEncodedSource(const QByteArray &bytes, const QString &format)
{
    encodedBytes = bytes;
    encodedGeneration = pixelGeneration;
    // New bytes start unverified, and makeCold refuses until something sets this flag.
    bytesVerified = false;
    encodedFormat = format.toLower();
    if (encodedFormat == QLatin1String("tiff"))
        encodedFormat = QStringLiteral("tif");
    else if (encodedFormat == QLatin1String("jpeg"))
        encodedFormat = QStringLiteral("jpg");
}

bool MovableImageItem::hasCurrentEncodedSource() const
{
    return !encodedBytes.isEmpty() && encodedGeneration == pixelGeneration;
}

void MovableImageItem::markPixelsEdited()
{
    // A cold item's pixels exist only as these bytes, so clearing them would lose the image.
    if (cold)
        return;
    pixelsEdited = true;
    encodedBytes.clear();
    encodedFormat.clear();
}

EncodedSource MovableImageItem::encodedSource() const
{
    EncodedSource source;
    if (hasCurrentEncodedSource()) {
        source.bytes = encodedBytes;
        source.format = encodedFormat;
    }
    // Passed on even when the bytes are stale, so restoreEncodedSource can bring the mark back
    // without them.
    source.pixelsEdited = pixelsEdited;
    return source;
}

void MovableImageItem::restoreEncodedSource(const EncodedSource &source)
{
    if (source.bytes.isEmpty()) {
        encodedBytes.clear();
        encodedFormat.clear();
    } else {
        setEncodedSource(source.bytes, source.format);
    }
    // Set last for both branches, since setEncodedSource does not touch the mark.
    pixelsEdited = source.pixelsEdited;
}

const QImage &MovableImageItem::sourceImage()
{
    if (cold)
        rehydrate();
    return pixels;
}

void MovableImageItem::attachTitle(MovableTextItem *title)
{
    if (title && std::find(attachedTitles.begin(), attachedTitles.end(), title) == attachedTitles.end())
        attachedTitles.push_back(title);
}

void MovableImageItem::detachTitle(MovableTextItem *title)
{
    attachedTitles.erase(std::remove(attachedTitles.begin(), attachedTitles.end(), title), attachedTitles.end());
}

void MovableImageItem::buildMipsSync()
{
    // A preview or cold chain is not empty, so it is kept; rebuilding a cold one would fail anyway
    // with pixels null.
    if (!mipLevels.empty() || pixels.isNull())
        return;
    QElapsedTimer timer;
    timer.start();
    mipLevels = buildMipChain(pixels);
    const qint64 ms = timer.elapsed();
    if (ms >= 20) {
        qCInfo(lcCropPerf, "sync mip build %dx%d (%zu levels) took %lld ms on the GUI thread",
               fullSize.width(), fullSize.height(), mipLevels.size(), static_cast<long long>(ms));
    }
}

const QImage &MovableImageItem::mipLevel(int level)
{
    buildMipsSync();
    if (level < 0 || level >= static_cast<int>(mipLevels.size()))
        return nullMipImage();
    // Resident levels are served without a decode. The reference is taken after rehydrate, which
    // fills the dropped entries.
    if (cold && level < firstResidentLevel)
        rehydrate();
    return mipLevels[static_cast<size_t>(level)];
}

// For levels with longer sides 4096, 2048, 1024, 512 and 256, an extent of 600 passes over 256 and
// 512 and returns 1024. If the item is cold from level 3 on, the walk stops at the null level 2
// and the 512 level is returned, smaller than asked but without a decode. An extent of 5000 on a
// resident item gets level 0.
const QImage &MovableImageItem::mipForExtent(int extent)
{
    buildMipsSync();
    if (mipLevels.empty())
        return nullMipImage();
    // Walk from the smallest level towards level 0; stop at the first dropped level.
    for (int i = static_cast<int>(mipLevels.size()) - 1; i >= 0; --i) {
        const QImage &level = mipLevels[static_cast<size_t>(i)];
        if (level.isNull())
            break;
        if (qMax(level.width(), level.height()) >= extent)
            return level;
    }
    if (cold && firstResidentLevel < static_cast<int>(mipLevels.size()))
        return mipLevels[static_cast<size_t>(firstResidentLevel)];
    return mipLevels.front();
}

void MovableImageItem::setPreviewLevel()
{
    if (pixels.isNull())
        return;
    MipChain preview;
    // A 4096 x 2048 image gives 2048 x 1024, which differs from fullSize, so hasCompleteMipChain
    // reports false. Smooth scaling may change the format, hence the second conversion.
    preview.push_back(toRgba8888(pixels.scaled(2048, 2048, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    mipLevels = std::move(preview);
}

void MovableImageItem::installMipChain(MipChain &&levels)
{
    // Nothing is compared with fullSize here: the caller must pass a chain built from this item's
    // present pixels.
    mipLevels = std::move(levels);
    cold = false;
    firstResidentLevel = 0;
}

bool MovableImageItem::hasCompleteMipChain() const
{
    // A cold item answers false too, as its level 0 is a null image of size 0 x 0.
    return !mipLevels.empty() && mipLevels.front().size() == fullSize;
}

bool MovableImageItem::makeCold(int level)
{
    const int count = static_cast<int>(mipLevels.size());
    // The range makes at least level 0 go and at least the smallest level stay. In a chain of
    // five, level 3 drops 0, 1 and 2 and keeps 3 and 4.
    if (cold || count == 0 || level < 1 || level >= count)
        return false;
    // A chain cut short (a level failed to allocate) could never take the rehydrated
    // chain back, which always has the full count.
    if (count != mipLevelCount(fullSize))
        return false;
    // Without current, verified bytes the pixels could never come back.
    if (!hasCurrentEncodedSource() || !bytesVerified)
        return false;
    for (int i = 0; i < level; ++i)
        mipLevels[static_cast<size_t>(i)] = QImage();
    pixels = QImage();
    cold = true;
    firstResidentLevel = level;
    return true;
}

bool MovableImageItem::releaseColdLevelsBelow(int level)
{
    const int count = static_cast<int>(mipLevels.size());
    // Moves the boundary towards smaller levels and refuses the reverse, since larger levels would
    // need a decode. The target level must be present, or mipForExtent would have nothing to fall
    // back on.
    if (!cold || level <= firstResidentLevel || level >= count || mipLevels[static_cast<size_t>(level)].isNull())
        return false;
    for (int i = firstResidentLevel; i < level; ++i)
        mipLevels[static_cast<size_t>(i)] = QImage();
    firstResidentLevel = level;
    return true;
}

// The bytes must be stored with setEncodedSource beforehand, as an item without them is refused.
// All checks come before the first change, so a refusal leaves the item as it was.
bool MovableImageItem::adoptColdMips(QSize fullSizeIn, QImage::Format inputFormatIn, MipChain &&levels, int level)
{
    MipChain taken = std::move(levels); // consumed whether or not accepted
    const int count = mipLevelCount(fullSizeIn);
    if (encodedBytes.isEmpty() || fullSizeIn.isEmpty() || static_cast<int>(taken.size()) != count
        || level < 1 || level >= count || taken[static_cast<size_t>(level)].isNull()) {
        return false;
    }
    prepareGeometryChange();
    inputFormat = inputFormatIn;
    fullSize = fullSizeIn;
    pixels = QImage();
    mipLevels = std::move(taken);
    ++pixelGeneration;
    bytesVerified = true;
    cold = true;
    firstResidentLevel = level;
    // The generation was just raised for the new content, so the bytes are tied to it again;
    // otherwise they would count as stale and the cold item could not be decoded from current
    // bytes.
    encodedGeneration = pixelGeneration;
    lastUseMs = 0;
    return true;
}

void MovableImageItem::installRehydrated(const QImage &full, const MipChain &levels)
{
    // Drops a result that no longer fits: the item may have become resident, or changed its size
    // or level count, since the decode was asked for.
    if (!cold || full.size() != fullSize || levels.size() != mipLevels.size())
        return;
    pixels = full;
    // Levels still resident are kept as they are. pixelGeneration is not raised, because these are
    // the same pixels, so the bytes remain current and the item can go cold again.
    for (int i = 0; i < firstResidentLevel; ++i)
        mipLevels[static_cast<size_t>(i)] = levels[static_cast<size_t>(i)];
    cold = false;
    firstResidentLevel = 0;
}

void MovableImageItem::rehydrate()
{
    SourceCache::rehydrateSync(this);
}

QImage greyscaleImage(const QImage &image)
{
    if (image.isNull())
        return QImage();
    // ARGB32 matches the QRgb layout and is not premultiplied, so alpha does not distort the grey.
    // The first scanLine detaches shared storage, which keeps the caller's image unchanged.
    QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(argb.scanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb p = line[x];
            // The weights add up to 1000, so the result stays within 0..255. For (200, 100, 50)
            // the sum is 124200, giving 124; the division rounds down.
            const int g = (299 * qRed(p) + 587 * qGreen(p) + 114 * qBlue(p)) / 1000;
            line[x] = qRgba(g, g, g, qAlpha(p));
        }
    }
    return argb.convertToFormat(QImage::Format_RGBA8888);
}
