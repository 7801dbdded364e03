#include "items/MipChain.h"

#include "render/ParallelRows.h"

#include <QRgb>
#include <QSysInfo>

#include <cstring>
#include <optional>
#include <vector>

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

// The source pixels one output pixel covers along one axis when `from` pixels are
// resampled to `to` (at most three to one, so at most three pixels, as a span of at
// most three starts on a multiple of 1/to), with the share of each in 1/4096ths.
struct AreaTaps
{
    int first = 0;
    int count = 0;
    quint32 weight[3] = {};
};

constexpr int kWeightBits = 12;
constexpr quint32 kWeightOne = 1u << kWeightBits;

// The longest side, in pixels, that odd halvings leave to the smooth scaler.
constexpr int kOwnAreaFilterLongSide = 16384;

// Output pixel i covers source [i * from / to, (i + 1) * from / to): counted in 1/to of
// a source pixel, [i * from, (i + 1) * from), and source pixel j covers [j * to, (j + 1) * to).
// Each share is rounded; whatever rounding leaves over goes to the largest share, so
// the shares always sum to one.
std::vector<AreaTaps> areaTaps(int from, int to)
{
    std::vector<AreaTaps> taps(size_t(qMax(to, 0)));
    for (int i = 0; i < to; ++i) {
        const qint64 begin = qint64(i) * from;
        const qint64 end = begin + from;
        AreaTaps &t = taps[size_t(i)];
        t.first = int(begin / to);
        t.count = int((end - 1) / to) - t.first + 1;
        quint32 sum = 0;
        int largest = 0;
        for (int k = 0; k < t.count; ++k) {
            const qint64 pixelBegin = qint64(t.first + k) * to;
            const qint64 overlap = qMin(end, pixelBegin + to) - qMax(begin, pixelBegin);
            t.weight[k] = quint32((overlap * kWeightOne + from / 2) / from);
            sum += t.weight[k];
            if (t.weight[k] > t.weight[largest])
                largest = k;
        }
        t.weight[largest] += kWeightOne - sum;
    }
    return taps;
}

// Adds the four channels of `p`, weighed by `w`, to `sums`.
inline void addWeighed(quint32 *sums, quint32 p, quint32 w)
{
    sums[0] += (p & 0xff) * w;
    sums[1] += ((p >> 8) & 0xff) * w;
    sums[2] += ((p >> 16) & 0xff) * w;
    sums[3] += (p >> 24) * w;
}

// Adds `Rows` source rows, premultiplied and weighed by `weights`, into per-channel sums
// for the source columns [first, end): each at most 255 * 4096. `Opaque`: every pixel
// there is opaque, so premultiplying would leave it as it is. The rows are written out,
// not looped over: this is the hot loop.
template <int Rows, bool Opaque>
void addRows(const quint32 *const *lines, const quint32 *weights, int first, int end, quint32 *sums)
{
    static_assert(Rows >= 1 && Rows <= 3);
    const auto pixel = [](quint32 p) { return Opaque ? p : qPremultiply(p); };
    for (int c = first; c < end; ++c, sums += 4) {
        sums[0] = sums[1] = sums[2] = sums[3] = 0;
        addWeighed(sums, pixel(lines[0][c]), weights[0]);
        if constexpr (Rows > 1)
            addWeighed(sums, pixel(lines[1][c]), weights[1]);
        if constexpr (Rows > 2)
            addWeighed(sums, pixel(lines[2][c]), weights[2]);
    }
}

// True when the pixels of the source columns [first, end) of every row in `lines` are opaque.
bool opaqueColumns(const quint32 *const *lines, int rows, int first, int end)
{
    quint32 all = ~0u;
    for (int r = 0; r < rows; ++r)
        for (int c = first; c < end; ++c)
            all &= lines[r][c];
    return all >= 0xff000000u;
}

template <bool Opaque>
void addRowsOf(int rows, const quint32 *const *lines, const quint32 *weights, int first, int end, quint32 *sums)
{
    switch (rows) {
    case 1:
        addRows<1, Opaque>(lines, weights, first, end, sums);
        break;
    case 2:
        addRows<2, Opaque>(lines, weights, first, end, sums);
        break;
    default:
        addRows<3, Opaque>(lines, weights, first, end, sums);
        break;
    }
}

// Resamples an RGBA8888 level (little-endian host) to `next`, at least half as large on
// each side but never below a third: each output pixel is the area-weighted average of
// the source pixels it covers, the last row and column included, so an odd side neither
// drops its last pixels nor shifts the image. As QImage::scaled's smooth scaler does
// for a reduction (it differs by up to two grey levels), colours are averaged premultiplied
// and stored straight again. Each output row sums its source rows column by column, a
// block of columns at a time, then each output pixel sums the columns it covers: the
// cost follows the pixel count whatever the shape, and the sums take a few kilobytes.
QImage halvedByArea(const QImage &src, QSize next)
{
    QImage dst(next, QImage::Format_RGBA8888);
    if (dst.isNull())
        return dst;
    const std::vector<AreaTaps> across = areaTaps(src.width(), next.width());
    const std::vector<AreaTaps> down = areaTaps(src.height(), next.height());
    // A large level is made in bands of rows on every core, as QImage's smooth scaler made it.
    forEachRowBand(next.height(), next.width(), [&](int fromRow, int toRow) {
        constexpr int kBlock = 1024; // output columns per block: at most 3 * 1024 source columns
        // Room for a block's source columns plus two: a narrow strip's bands need only a few.
        std::vector<quint32> sums(size_t(4 * (qMin(src.width(), 3 * kBlock) + 2)));
        for (int y = fromRow; y < toRow; ++y) {
            const AreaTaps &rows = down[size_t(y)];
            const quint32 *lines[3] = {};
            for (int r = 0; r < rows.count; ++r)
                lines[r] = reinterpret_cast<const quint32 *>(src.constScanLine(rows.first + r));
            auto *out = reinterpret_cast<quint32 *>(dst.scanLine(y));
            for (int x0 = 0; x0 < next.width(); x0 += kBlock) {
                const int x1 = qMin(x0 + kBlock, next.width());
                const int first = across[size_t(x0)].first;
                const int end = across[size_t(x1 - 1)].first + across[size_t(x1 - 1)].count;
                if (opaqueColumns(lines, rows.count, first, end))
                    addRowsOf<true>(rows.count, lines, rows.weight, first, end, sums.data());
                else
                    addRowsOf<false>(rows.count, lines, rows.weight, first, end, sums.data());
                for (int x = x0; x < x1; ++x) {
                    const AreaTaps &columns = across[size_t(x)];
                    const quint32 *column = sums.data() + 4 * (columns.first - first);
                    // Always three columns: a share past `count` is zero (the sums hold room
                    // for them). At most 255 * 4096^2 per channel.
                    const quint32 w0 = columns.weight[0], w1 = columns.weight[1], w2 = columns.weight[2];
                    const quint32 t0 = column[0] * w0 + column[4] * w1 + column[8] * w2;
                    const quint32 t1 = column[1] * w0 + column[5] * w1 + column[9] * w2;
                    const quint32 t2 = column[2] * w0 + column[6] * w1 + column[10] * w2;
                    const quint32 t3 = column[3] * w0 + column[7] * w1 + column[11] * w2;
                    constexpr int kShift = 2 * kWeightBits;
                    constexpr quint32 kHalf = 1u << (kShift - 1);
                    const quint32 p = ((t0 + kHalf) >> kShift) | (((t1 + kHalf) >> kShift) << 8)
                                      | (((t2 + kHalf) >> kShift) << 16) | (((t3 + kHalf) >> kShift) << 24);
                    out[x] = qUnpremultiply(p);
                }
            }
        }
        return true;
    });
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
    // A level longer than a texture can be (a strip thousands of times longer than it is
    // high) is halved by our own area average: the smooth scaler's cost grows far faster
    // than the pixels for such shapes (a 2621697 x 16 halving took over half a minute).
    // Photos keep the scaler, which is faster on them.
    if (littleEndianRgba && qMax(last.width(), last.height()) > kOwnAreaFilterLongSide
        && last.width() <= 3 * next.width() && last.height() <= 3 * next.height())
        return halvedByArea(last, next);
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
