#include "items/AnimatedImageItem.h"

#include "items/AnimationClock.h"
#include "items/MipChain.h"
#include "platform/RegularFile.h"
#include "render/AvifDecoder.h"
#include "render/SvgDocument.h"
#include "transfer/DecodeBudget.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QtEndian>

#include <algorithm>
#include <limits>

namespace {

// Frames never play shorter than this (a GIF delay of 0 plays at 20 ms).
constexpr int kMinFrameDelayMs = 20;
// The delay of a frame that has none, and of the single-image fallback.
constexpr int kDefaultFrameDelayMs = 100;

QImage toRgba8888(const QImage &image)
{
    return image.format() == QImage::Format_RGBA8888 ? image : image.convertToFormat(QImage::Format_RGBA8888);
}

qint64 clockNow()
{
    return AnimationClock::instance()->nowMs();
}

// The index of the first entry greater than t.
int upperBoundIndex(const QList<qint64> &ends, qint64 t)
{
    return int(std::upper_bound(ends.cbegin(), ends.cend(), t) - ends.cbegin());
}

qint32 readLe32(const QByteArray &bytes, qsizetype pos)
{
    return qFromLittleEndian<qint32>(bytes.constData() + pos);
}

} // namespace

// ---- decoding ----

namespace {

// The pixel bytes of one RGBA8888 frame of `size`: 0 when unknown, the largest value
// when the product overflows.
qint64 frameBytes(QSize size)
{
    if (!size.isValid() || size.isEmpty())
        return 0;
    qint64 bytes = 0;
    if (qMulOverflow(qint64(size.width()), qint64(size.height()), &bytes) || qMulOverflow(bytes, qint64(4), &bytes))
        return std::numeric_limits<qint64>::max();
    return bytes;
}

// Takes `bytes` for the animation's frames; false, taking nothing, when they do not fit.
bool takeForFrames(DecodedAnimation &out, DecodeBudget &budget, qint64 bytes)
{
    if (bytes <= 0)
        return true;
    if (!budget.take(bytes))
        return false;
    out.takenBytes += bytes;
    return true;
}

// The animation does not fit: no frame is kept, and what they took goes back.
void refuseAnimation(DecodedAnimation &out, DecodeBudget &budget)
{
    out.frames.clear();
    out.delays.clear();
    budget.giveBack(out.takenBytes);
    out.takenBytes = 0;
    out.refusedByBudget = true;
}

enum class BlobRead { Whole, Damaged, OverBudget };

// The frames of a "CRVF" blob, each counted before it is decoded.
BlobRead readFrameBlob(const QByteArray &blob, DecodedAnimation &out, DecodeBudget &budget)
{
    if (blob.size() < 12 || !blob.startsWith("CRVF"))
        return BlobRead::Damaged;
    if (readLe32(blob, 4) != 1)
        return BlobRead::Damaged;
    // The count is not checked against the blob's length: nothing is set aside for it, and
    // every record is checked against the bytes that remain before it is read.
    const quint32 count = quint32(readLe32(blob, 8));
    if (count == 0)
        return BlobRead::Damaged;
    qsizetype pos = 12;
    for (quint32 i = 0; i < count; ++i) {
        if (blob.size() - pos < 8)
            return BlobRead::Damaged;
        const qint32 delay = readLe32(blob, pos);
        const qint32 length = readLe32(blob, pos + 4);
        pos += 8;
        if (length < 0 || length > blob.size() - pos)
            return BlobRead::Damaged;
        // Read in place: the record's bytes are not copied (unless they are an SVG
        // document, which is read without the files it names).
        QByteArray record =
            SvgDocument::safeForImageReader(QByteArray::fromRawData(blob.constData() + pos, length));
        QBuffer buffer(&record);
        if (!buffer.open(QIODevice::ReadOnly))
            return BlobRead::Damaged;
        QImageReader reader(&buffer, "PNG");
        const qint64 claimed = frameBytes(reader.size());
        if (!takeForFrames(out, budget, claimed))
            return BlobRead::OverBudget;
        QImage image = reader.read();
        if (image.isNull()) {
            budget.giveBack(claimed);
            out.takenBytes -= claimed;
            return BlobRead::Damaged;
        }
        const QImage frame = toRgba8888(image);
        image = QImage();
        // A frame larger than its header said is counted for the rest once decoded.
        if (!takeForFrames(out, budget, frame.sizeInBytes() - claimed))
            return BlobRead::OverBudget;
        out.frames.append(frame);
        out.delays.append(qMax(delay, kMinFrameDelayMs));
        pos += length;
    }
    return BlobRead::Whole;
}

// Every frame Qt's reader gives. Where the header tells the frame count and size, all the
// frames are taken from the ledger before the first is decoded; frames past that count
// (or of an unknown count) are taken one by one before each is decoded.
void readReaderFrames(QImageReader &reader, DecodedAnimation &out, DecodeBudget &budget)
{
    const int count = reader.imageCount();
    const qint64 each = frameBytes(reader.size());
    qint64 counted = 0; // frames whose share the ledger already holds
    if (count > 0 && each > 0) {
        qint64 all = 0;
        if (qMulOverflow(each, qint64(count), &all) || !takeForFrames(out, budget, all)) {
            refuseAnimation(out, budget);
            return;
        }
        counted = count;
    }
    // Some plug-ins stop answering canRead() before their last frame; the reported count
    // keeps the loop going, and a null image ends it either way.
    while (reader.canRead() || out.frames.size() < count) {
        qint64 share = each;
        if (out.frames.size() >= counted) {
            share = frameBytes(reader.size());
            if (!takeForFrames(out, budget, share)) {
                refuseAnimation(out, budget);
                return;
            }
            ++counted;
        }
        QImage image = reader.read();
        if (image.isNull())
            break;
        const QImage frame = toRgba8888(image);
        image = QImage();
        if (!takeForFrames(out, budget, frame.sizeInBytes() - share)) {
            refuseAnimation(out, budget);
            return;
        }
        out.frames.append(frame);
        out.delays.append(reader.nextImageDelay());
    }
    // Shares of frames the file did not hold after all go back.
    if (counted > out.frames.size() && each > 0) {
        const qint64 unused = (counted - out.frames.size()) * each;
        budget.giveBack(unused);
        out.takenBytes -= unused;
    }
}

void readAvifFrames(const QByteArray &data, DecodedAnimation &out, DecodeBudget &budget)
{
    // The decoder applies a budget itself: here it gets what the ledger gave the frames
    // the container tells of, or what the ledger has left.
    const int count = avifFrameCount(data);
    const qint64 each = frameBytes(avifImageSize(data));
    qint64 allowed = budget.limit() - budget.taken();
    if (count > 0 && each > 0) {
        qint64 all = 0;
        if (qMulOverflow(each, qint64(count), &all) || !takeForFrames(out, budget, all)) {
            refuseAnimation(out, budget);
            return;
        }
        allowed = all;
    }
    const QList<AvifFrame> decoded = decodeAvifFrames(data, qMax<qint64>(allowed, 0));
    qint64 held = 0;
    for (const AvifFrame &frame : decoded) {
        out.frames.append(toRgba8888(frame.image));
        out.delays.append(frame.delay);
        held += out.frames.last().sizeInBytes();
    }
    // The ledger ends up holding what the kept frames hold.
    if (held > out.takenBytes) {
        if (!takeForFrames(out, budget, held - out.takenBytes))
            refuseAnimation(out, budget);
    } else {
        budget.giveBack(out.takenBytes - held);
        out.takenBytes = held;
    }
    if (out.frames.isEmpty() && count > 0 && each > 0 && allowed <= 0)
        out.refusedByBudget = true;
}

// One still image of the data (what is not an animation after all), counted first.
void readSingleFrame(const QByteArray &data, DecodedAnimation &out, DecodeBudget &budget)
{
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly))
        return;
    QImageReader reader(&buffer);
    const qint64 claimed = frameBytes(reader.size());
    if (!takeForFrames(out, budget, claimed)) {
        refuseAnimation(out, budget);
        return;
    }
    QImage image = reader.read();
    if (image.isNull()) {
        budget.giveBack(out.takenBytes);
        out.takenBytes = 0;
        return;
    }
    const QImage frame = toRgba8888(image);
    image = QImage();
    if (!takeForFrames(out, budget, frame.sizeInBytes() - claimed)) {
        refuseAnimation(out, budget);
        return;
    }
    out.frames.append(frame);
    out.delays.append(kDefaultFrameDelayMs);
}

} // namespace

DecodedAnimation decodeAnimation(const QByteArray &given, DecodeBudget *budget)
{
    // An SVG document is drawn without the files and addresses it names.
    const QByteArray data = SvgDocument::safeForImageReader(given);
    DecodeBudget own;
    DecodeBudget &ledger = budget ? *budget : own;
    DecodedAnimation out;
    if (data.size() >= 12 && data.startsWith("CRVF")) {
        // A damaged blob keeps the frames read before the damage.
        if (readFrameBlob(data, out, ledger) == BlobRead::OverBudget)
            refuseAnimation(out, ledger);
        return out;
    }
    if (isAvifFile(data)) {
        readAvifFrames(data, out, ledger);
    } else {
        QByteArray format;
        if (data.size() >= 12 && data.startsWith("RIFF") && data.mid(8, 4) == "WEBP")
            format = "webp";
        else if (data.size() >= 6 && (data.startsWith("GIF87a") || data.startsWith("GIF89a")))
            format = "gif";
        QBuffer buffer;
        buffer.setData(data);
        if (buffer.open(QIODevice::ReadOnly)) {
            QImageReader reader(&buffer, format);
            readReaderFrames(reader, out, ledger);
        }
    }
    if (out.frames.isEmpty() && !out.refusedByBudget)
        readSingleFrame(data, out, ledger);
    return out;
}

// ---- construction ----

AnimatedImageItem::AnimatedImageItem(const QByteArray &data, QGraphicsItem *parent)
    : QObject(nullptr)
    , MovableImageItem(QSize(), QImage::Format_RGBA8888, parent)
{
    encodedAnimation = data;
    // Alone, the animation may take the whole decode budget.
    DecodeBudget budget;
    adopt(decodeAnimation(data, &budget));
    finishConstruction();
}

AnimatedImageItem::AnimatedImageItem(const QString &path, QGraphicsItem *parent)
    : QObject(nullptr)
    , MovableImageItem(QSize(), QImage::Format_RGBA8888, parent)
{
    // A FIFO or a device is not read: it could block or never end.
    if (readRegularFile(path, DecodeBudget::defaultLimit(), &encodedAnimation) == RegularFileRead::Ok
        && !encodedAnimation.isEmpty()) {
        DecodeBudget budget;
        adopt(decodeAnimation(encodedAnimation, &budget));
    }
    sourcePath = path;
    finishConstruction();
}

AnimatedImageItem::AnimatedImageItem(DecodedAnimation &&decoded, const QByteArray &data, QGraphicsItem *parent)
    : QObject(nullptr)
    , MovableImageItem(QSize(), QImage::Format_RGBA8888, parent)
{
    encodedAnimation = data;
    adopt(std::move(decoded));
    finishConstruction();
}

AnimatedImageItem::AnimatedImageItem(const AnimatedImageItem &other)
    : QObject(nullptr)
    , MovableImageItem(other)
    , frames(other.frames)
    , delays(other.delays)
    , currentFrame(other.currentFrame)
    , encodedAnimation(other.encodedAnimation)
    , frameEnds(other.frameEnds)
    , totalMs(other.totalMs)
    , originMs(other.originMs)
    , pausedPosMs(other.pausedPosMs)
{
    // Keeping the source's origin keeps the copy in step with it.
    if (other.playing && frames.size() > 1) {
        playing = true;
        AnimationClock::instance()->add(this);
    }
}

AnimatedImageItem::~AnimatedImageItem()
{
    AnimationClock::instance()->remove(this);
}

void AnimatedImageItem::adopt(DecodedAnimation &&decoded)
{
    frames = std::move(decoded.frames);
    delays = std::move(decoded.delays);
    refusedByBudget = decoded.refusedByBudget;
}

void AnimatedImageItem::finishConstruction()
{
    if (!frames.isEmpty())
        setSourceImage(frames.first());
    rebuildTiming();
    if (frames.size() > 1 && totalMs > 0)
        play();
}

// ---- MovableImageItem ----

bool AnimatedImageItem::isAnimated() const
{
    return frames.size() > 1;
}

int AnimatedImageItem::displaySerial() const
{
    return serial;
}

const QImage &AnimatedImageItem::displayImage()
{
    static const QImage noFrame;
    if (frames.isEmpty())
        return noFrame;
    return frames.at(qBound(0, currentFrame, int(frames.size()) - 1));
}

void AnimatedImageItem::setGreyscale(bool on)
{
    if (greyscale == on)
        return;
    MovableImageItem::setGreyscale(on);
    ++serial;
    emit frameChanged();
}

// ---- timing ----

void AnimatedImageItem::rebuildTiming()
{
    for (int &delay : delays)
        delay = qMax(delay, kMinFrameDelayMs);
    frameEnds.clear();
    totalMs = 0;
    if (frames.size() < 2)
        return;
    frameEnds.reserve(frames.size());
    qint64 sum = 0;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        sum += i < delays.size() ? delays.at(i) : kDefaultFrameDelayMs;
        frameEnds.append(sum);
    }
    totalMs = sum;
}

qint64 AnimatedImageItem::loopPosition(qint64 now) const
{
    qint64 t = (now - originMs) % totalMs;
    if (t < 0)
        t += totalMs;
    return t;
}

int AnimatedImageItem::frameAtTime(qint64 now) const
{
    if (totalMs <= 0)
        return 0;
    return upperBoundIndex(frameEnds, loopPosition(now));
}

qint64 AnimatedImageItem::msUntilNextFrame(qint64 now) const
{
    if (totalMs <= 0)
        return std::numeric_limits<qint64>::max();
    const qint64 t = loopPosition(now);
    return frameEnds.at(upperBoundIndex(frameEnds, t)) - t;
}

void AnimatedImageItem::showFrame(int index)
{
    if (index == currentFrame)
        return;
    ++serial;
    currentFrame = index;
    emit frameChanged();
}

void AnimatedImageItem::advanceTo(qint64 now)
{
    if (totalMs <= 0)
        return;
    showFrame(frameAtTime(now));
}

// ---- being seen ----

void AnimatedImageItem::setInView(bool shown)
{
    if (inView == shown)
        return;
    inView = shown;
    if (!playing)
        return;
    // Back in view, the frame due now shows at once (the clock left it where it was).
    if (shown && totalMs > 0)
        showFrame(frameAtTime(clockNow()));
    AnimationClock::instance()->reschedule();
}

// ---- playback ----

void AnimatedImageItem::play()
{
    if (frames.size() <= 1 || totalMs <= 0)
        return;
    if (!playing) {
        originMs = clockNow() - pausedPosMs;
        playing = true;
    }
    AnimationClock::instance()->add(this);
}

void AnimatedImageItem::pause()
{
    if (!playing) {
        AnimationClock::instance()->remove(this);
        return;
    }
    playing = false;
    // Unregister before announcing the frame: a frameChanged slot may delete the item.
    AnimationClock::instance()->remove(this);
    if (totalMs > 0) {
        const qint64 now = clockNow();
        pausedPosMs = loopPosition(now);
        showFrame(frameAtTime(now));
    } else {
        pausedPosMs = 0;
    }
}

void AnimatedImageItem::setCurrentFrame(int index)
{
    if (frames.isEmpty())
        return;
    currentFrame = qBound(0, index, int(frames.size()) - 1);
    // The start of the shown frame in the loop, from the clamped index.
    qint64 start = 0;
    if (currentFrame > 0 && !frameEnds.isEmpty())
        start = frameEnds.at(qMin(currentFrame, int(frameEnds.size()) - 1) - 1);
    if (playing) {
        originMs = clockNow() - start;
        AnimationClock::instance()->reschedule();
    } else {
        pausedPosMs = start;
    }
    ++serial;
    emit frameChanged();
}

void AnimatedImageItem::stepForward()
{
    if (frames.isEmpty())
        return;
    pause();
    setCurrentFrame((currentFrame + 1) % int(frames.size()));
}

void AnimatedImageItem::stepBackward()
{
    if (frames.isEmpty())
        return;
    pause();
    const int count = int(frames.size());
    setCurrentFrame((count + currentFrame - 1) % count);
}

void AnimatedImageItem::syncStartTime(qint64 origin)
{
    originMs = origin;
    const qint64 now = clockNow();
    if (totalMs > 0)
        showFrame(frameAtTime(now));
    if (playing)
        AnimationClock::instance()->reschedule();
    else
        pausedPosMs = totalMs > 0 ? loopPosition(now) : 0;
}

void AnimatedImageItem::setFrames(QList<QImage> &&newFrames, QList<int> &&newDelays, const QByteArray &encoded)
{
    const bool wasPlaying = playing;
    pause();
    frames = std::move(newFrames);
    delays = std::move(newDelays);
    encodedAnimation = encoded;
    rebuildTiming();
    if (totalMs <= 0) {
        pausedPosMs = 0;
        currentFrame = 0;
    } else {
        pausedPosMs %= totalMs;
        currentFrame = upperBoundIndex(frameEnds, pausedPosMs);
    }
    if (!frames.isEmpty())
        setSourceImage(frames.first());
    ++serial;
    emit frameChanged();
    if (wasPlaying && frames.size() > 1 && totalMs > 0)
        play();
}

QByteArray AnimatedImageItem::encodedFrames()
{
    if (!encodedAnimation.isEmpty() || frames.isEmpty())
        return encodedAnimation;
    encodedAnimation = encodeFrameBlob(frameBlobJob());
    return encodedAnimation;
}

FrameBlobJob AnimatedImageItem::frameBlobJob() const
{
    FrameBlobJob job;
    if (!encodedAnimation.isEmpty() || frames.isEmpty())
        return job;
    job.frames = frames;
    job.delays = delays;
    job.generation = pixelGeneration;
    return job;
}

void AnimatedImageItem::adoptFrameBlob(const QByteArray &blob, int generation)
{
    // Every new set of frames starts a new pixel generation (setFrames installs the first).
    if (blob.isEmpty() || !encodedAnimation.isEmpty() || frames.isEmpty() || pixelGeneration != generation)
        return;
    encodedAnimation = blob;
}

void FrameBlobAdoption::expect(int index, AnimatedImageItem *item, const FrameBlobJob &job)
{
    if (item && !job.isEmpty())
        expected.push_back({index, item, job.generation});
}

void FrameBlobAdoption::adopt(const QList<QByteArray> &blobs) const
{
    for (const Expected &entry : expected) {
        if (entry.item && entry.index >= 0 && entry.index < blobs.size())
            entry.item->adoptFrameBlob(blobs.at(entry.index), entry.generation);
    }
}

// ---- the frame blob ----

bool decodeFrameBlob(const QByteArray &blob, QList<QImage> *frames, QList<int> *delays, DecodeBudget *budget)
{
    DecodeBudget own;
    DecodedAnimation out;
    const bool whole = readFrameBlob(blob, out, budget ? *budget : own) == BlobRead::Whole;
    frames->append(out.frames);
    delays->append(out.delays);
    return whole;
}
