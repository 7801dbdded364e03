#include "items/AnimatedImageItem.h"

#include "items/AnimationClock.h"
#include "items/MipChain.h"
#include "render/AvifDecoder.h"
#include "transfer/DecodeBudget.h"

#include <QBuffer>
#include <QDataStream>
#include <QElapsedTimer>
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

// ---- construction ----

AnimatedImageItem::AnimatedImageItem(const QByteArray &data, QGraphicsItem *parent)
    : QObject(nullptr)
    , MovableImageItem(QSize(), QImage::Format_RGBA8888, parent)
{
    encodedAnimation = data;
    if (data.size() >= 12 && data.startsWith("CRVF")) {
        // A damaged blob keeps the frames read before the damage.
        decodeFrameBlob(data, &frames, &delays);
    } else if (isAvifFile(data)) {
        decodeAvif(data);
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
            decodeReader(reader);
        }
    }
    if (frames.isEmpty() && !refusedByBudget) {
        QImage single;
        if (single.loadFromData(data)) {
            frames.append(toRgba8888(single));
            delays.append(kDefaultFrameDelayMs);
        }
    }
    finishConstruction();
}

AnimatedImageItem::AnimatedImageItem(const QString &path, QGraphicsItem *parent)
    : QObject(nullptr)
    , MovableImageItem(QSize(), QImage::Format_RGBA8888, parent)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        encodedAnimation = file.readAll();
    if (isAvifFile(encodedAnimation)) {
        decodeAvif(encodedAnimation);
    } else {
        QImageReader reader(path);
        decodeReader(reader);
    }
    if (frames.isEmpty() && !refusedByBudget) {
        QImage single;
        if (single.load(path)) {
            frames.append(toRgba8888(single));
            delays.append(kDefaultFrameDelayMs);
        }
    }
    sourcePath = path;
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

void AnimatedImageItem::decodeReader(QImageReader &reader)
{
    // The frame count is known up front for most formats: refuse the whole animation when
    // all of its frames would not fit the decode budget, and otherwise stop at the first
    // frame that would not fit beside those already decoded.
    const qint64 budget = DecodeBudget::defaultLimit();
    const int count = reader.imageCount();
    const QSize size = reader.size();
    if (count > 0 && size.isValid() && !fitsBudget(size, count, budget)) {
        refusedByBudget = true;
        return;
    }
    qint64 used = 0;
    // Some plug-ins stop answering canRead() before their last frame; the reported count
    // keeps the loop going, and a null image ends it either way.
    while (reader.canRead() || frames.size() < count) {
        const QSize next = reader.size();
        if (next.isValid() && used + qint64(next.width()) * next.height() * 4 > budget) {
            refusedByBudget = true;
            return;
        }
        const QImage image = reader.read();
        if (image.isNull())
            break;
        frames.append(toRgba8888(image));
        delays.append(reader.nextImageDelay());
        used += frames.last().sizeInBytes();
    }
}

void AnimatedImageItem::decodeAvif(const QByteArray &data)
{
    // The decoder applies the decode budget itself: nothing when every frame would not
    // fit, else it stops before the first frame that would not fit.
    const qint64 budget = DecodeBudget::defaultLimit();
    const QList<AvifFrame> decoded = decodeAvifFrames(data, budget);
    for (const AvifFrame &frame : decoded) {
        frames.append(toRgba8888(frame.image));
        delays.append(frame.delay);
    }
    if (frames.isEmpty()) {
        const int count = avifFrameCount(data);
        const QSize size = avifImageSize(data);
        refusedByBudget = count > 0 && size.isValid() && !fitsBudget(size, count, budget);
    }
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
    QElapsedTimer timer;
    timer.start();
    encodedAnimation = encodeFrameBlob(frames, delays);
    const QSize size = frames.first().size();
    qCInfo(lcCropPerf, "lazy CRVF encode %d frames %dx%d in %lld ms", int(frames.size()), size.width(),
           size.height(), timer.elapsed());
    return encodedAnimation;
}

// ---- the frame blob ----

QByteArray encodeFrameBlob(const QList<QImage> &frames, const QList<int> &delays)
{
    QByteArray blob;
    QDataStream stream(&blob, QIODevice::WriteOnly);
    stream.setByteOrder(QDataStream::LittleEndian);
    stream.writeRawData("CRVF", 4);
    stream << qint32(1) << qint32(frames.size());
    for (qsizetype i = 0; i < frames.size(); ++i) {
        QByteArray png;
        QBuffer buffer(&png);
        if (buffer.open(QIODevice::WriteOnly))
            frames.at(i).save(&buffer, "PNG", -1);
        const qint32 delay = i < delays.size() ? delays.at(i) : kDefaultFrameDelayMs;
        stream << delay << qint32(png.size());
        stream.writeRawData(png.constData(), int(png.size()));
    }
    return blob;
}

bool decodeFrameBlob(const QByteArray &blob, QList<QImage> *frames, QList<int> *delays)
{
    if (blob.size() < 12 || !blob.startsWith("CRVF"))
        return false;
    if (readLe32(blob, 4) != 1)
        return false;
    // The count is not checked against the blob's length: nothing is set aside for it, and
    // every record is checked against the bytes that remain before it is read.
    const quint32 count = quint32(readLe32(blob, 8));
    if (count == 0)
        return false;
    const qint64 budget = DecodeBudget::defaultLimit();
    qint64 used = 0;
    qsizetype pos = 12;
    for (quint32 i = 0; i < count; ++i) {
        if (blob.size() - pos < 8)
            return false;
        const qint32 delay = readLe32(blob, pos);
        const qint32 length = readLe32(blob, pos + 4);
        pos += 8;
        if (length < 0 || length > blob.size() - pos)
            return false;
        // Read in place: the record's bytes are not copied.
        QByteArray record = QByteArray::fromRawData(blob.constData() + pos, length);
        QBuffer buffer(&record);
        if (!buffer.open(QIODevice::ReadOnly))
            return false;
        QImageReader reader(&buffer, "PNG");
        const QSize size = reader.size();
        if (size.isValid() && used + qint64(size.width()) * size.height() * 4 > budget)
            return false;
        const QImage image = reader.read();
        if (image.isNull())
            return false;
        frames->append(toRgba8888(image));
        delays->append(qMax(delay, kMinFrameDelayMs));
        used += frames->last().sizeInBytes();
        pos += length;
    }
    return true;
}
