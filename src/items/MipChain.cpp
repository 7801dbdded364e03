#include "items/MipChain.h"

#include <QRgb>
#include <QSysInfo>

#include <cstring>
#include <optional>

Q_LOGGING_CATEGORY(lcCropPerf, "corvana.cropperf", QtInfoMsg)

namespace {

// The chain stops at a level whose shorter side is at most 128 px, as long as the longer
// side also fits the 16384 px texture limit; a long thin image keeps halving until it does.
constexpr int kSmallSide = 128;
constexpr int kMaxSide = 16384;

bool isLastLevel(QSize s)
{
    return (s.width() <= kSmallSide || s.height() <= kSmallSide) && qMax(s.width(), s.height()) <= kMaxSide;
}

QSize halved(QSize s)
{
    return QSize(qMax(s.width() / 2, 1), qMax(s.height() / 2, 1));
}

// The average of four pixels, each channel rounded to nearest. The pixels are four
// bytes; each pair of channels is summed in two 16-bit lanes (at most 4 * 255 + 2 each).
inline quint32 average4(quint32 a, quint32 b, quint32 c, quint32 d)
{
    constexpr quint32 kLanes = 0x00ff00ffu;
    constexpr quint32 kHalf = 0x00020002u; // +2 before the shift by 2 rounds to nearest
    const quint32 even = (a & kLanes) + (b & kLanes) + (c & kLanes) + (d & kLanes) + kHalf;
    const quint32 odd = ((a >> 8) & kLanes) + ((b >> 8) & kLanes) + ((c >> 8) & kLanes) + ((d >> 8) & kLanes) + kHalf;
    return ((even >> 2) & kLanes) | (((odd >> 2) & kLanes) << 8);
}

} // namespace

// Each output pixel is the exact average of its 2x2 source block, rounded to nearest.
// That is the smooth halving QImage::scaled makes for an exact factor of two (its
// fixed-point rounding differs at most by one grey level), at a fraction of its cost. As
// there, colours are averaged premultiplied (a transparent pixel adds no colour) and
// stored straight again. On little-endian hosts an RGBA8888 pixel read as a 32-bit word
// has alpha in the top byte like a QRgb, with red and blue swapped; qPremultiply and
// qUnpremultiply treat red and blue alike, so the swap is harmless.
void halveRectByBox(const QImage &src, QImage &dst, const QRect &rect)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const auto *top = reinterpret_cast<const quint32 *>(src.constScanLine(2 * y)) + 2 * rect.left();
        const auto *bottom = reinterpret_cast<const quint32 *>(src.constScanLine(2 * y + 1)) + 2 * rect.left();
        auto *out = reinterpret_cast<quint32 *>(dst.scanLine(y));
        for (int x = rect.left(); x <= rect.right(); ++x, top += 2, bottom += 2) {
            const quint32 p0 = top[0], p1 = top[1], p2 = bottom[0], p3 = bottom[1];
            if ((p0 & p1 & p2 & p3) >= 0xff000000u) // opaque: straight equals premultiplied
                out[x] = average4(p0, p1, p2, p3);
            else
                out[x] = qUnpremultiply(
                    average4(qPremultiply(p0), qPremultiply(p1), qPremultiply(p2), qPremultiply(p3)));
        }
    }
}

bool everyPixelOpaque(const QImage &image)
{
    if (image.format() != QImage::Format_RGBA8888 || image.isNull())
        return false;
    const int width = image.width();
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const quint32 *>(image.constScanLine(y));
        quint32 all = ~0u;
        for (int x = 0; x < width; ++x)
            all &= line[x];
        uchar bytes[4];
        std::memcpy(bytes, &all, sizeof(bytes));
        if (bytes[3] != 0xff)
            return false;
    }
    return true;
}

namespace {

// Halves an RGBA8888 image of even width and height by its 2x2 box averages.
QImage halvedByBox(const QImage &src)
{
    QImage dst(src.width() / 2, src.height() / 2, QImage::Format_RGBA8888);
    if (!dst.isNull())
        halveRectByBox(src, dst, dst.rect());
    return dst;
}

// `opaque`: what is known of the alpha of `last` and every level below it: unknown
// until the first odd halving looks (the levels of an opaque level are opaque too).
QImage halvedLevel(const QImage &last, QSize next, std::optional<bool> &opaque)
{
    const bool littleEndianRgba = last.format() == QImage::Format_RGBA8888 && QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    const bool exactHalf = last.width() == 2 * next.width() && last.height() == 2 * next.height();
    if (exactHalf && littleEndianRgba)
        return halvedByBox(last);
    // An odd side spreads each output pixel over more than two source pixels: the
    // smooth scaler weighs those fractions. It works on premultiplied pixels, so an
    // RGBA8888 level would be converted there and back, two copies of the level. An
    // opaque level is handed to it as the same bytes read as RGBX8888 instead, which it
    // scales as they are. For a halving with an odd side both ways give the same pixels;
    // they part where a side shrinks exactly by half (a grey level) or by less (far
    // more), neither of which comes here.
    if (littleEndianRgba) {
        if (!opaque.has_value())
            opaque = everyPixelOpaque(last);
        if (*opaque) {
            const QImage asRgbx(last.constBits(), last.width(), last.height(), last.bytesPerLine(),
                                QImage::Format_RGBX8888);
            QImage scaled = asRgbx.scaled(next, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            if (scaled.format() == QImage::Format_RGBX8888 && scaled.reinterpretAsFormat(QImage::Format_RGBA8888))
                return scaled;
        }
    }
    return last.scaled(next, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

MipChain buildMipChain(const QImage &image)
{
    MipChain chain;
    if (image.isNull())
        return chain;
    chain.push_back(image.format() == QImage::Format_RGBA8888 ? image
                                                               : image.convertToFormat(QImage::Format_RGBA8888));
    std::optional<bool> opaque;
    for (;;) {
        const QImage &last = chain.back();
        if (isLastLevel(last.size()))
            break;
        const QSize next = halved(last.size());
        if (next == last.size())
            break;
        QImage level = halvedLevel(last, next, opaque);
        if (level.format() != QImage::Format_RGBA8888)
            level = level.convertToFormat(QImage::Format_RGBA8888);
        if (level.isNull()) // allocation failed: a shorter chain is still a usable chain
            break;
        chain.push_back(std::move(level));
    }
    return chain;
}

QImage mipLevelForExtent(const QImage &image, int extent)
{
    if (image.isNull())
        return QImage();
    QImage level = image.format() == QImage::Format_RGBA8888 ? image : image.convertToFormat(QImage::Format_RGBA8888);
    std::optional<bool> opaque;
    for (;;) {
        if (isLastLevel(level.size()))
            break;
        const QSize next = halved(level.size());
        // The next level would be too small: this one is the smallest long enough.
        if (next == level.size() || qMax(next.width(), next.height()) < extent)
            break;
        QImage smaller = halvedLevel(level, next, opaque);
        if (smaller.format() != QImage::Format_RGBA8888)
            smaller = smaller.convertToFormat(QImage::Format_RGBA8888);
        if (smaller.isNull())
            break;
        level = std::move(smaller);
    }
    return level;
}

int mipLevelCount(QSize size)
{
    if (size.isEmpty())
        return 0;
    int count = 1;
    for (QSize s = size; !isLastLevel(s); ++count) {
        const QSize next = halved(s);
        if (next == s)
            break;
        s = next;
    }
    return count;
}

QSize mipLevelSize(QSize size, int level)
{
    if (level < 0 || level >= mipLevelCount(size))
        return QSize();
    QSize s = size;
    for (int i = 0; i < level; ++i)
        s = halved(s);
    return s;
}

int mipLevelForFloor(QSize size, int floor)
{
    const int count = mipLevelCount(size);
    if (count == 0)
        return -1;
    QSize s = size;
    for (int level = 0; level < count; ++level) {
        if (qMax(s.width(), s.height()) <= floor)
            return level;
        s = halved(s);
    }
    return count - 1;
}

const QImage &nullMipImage()
{
    static const QImage null;
    return null;
}
