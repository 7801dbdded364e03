/*
 * Converts between QImage and the byte layout of Windows device-independent bitmaps. Both writers
 * size the output up front, fill it with zeros, store header fields at fixed offsets, then walk
 * the image from its last row to its first. The reader checks the header against the byte count
 * before it allocates an image, gathers facts about alpha while copying pixels, and picks the
 * result format from them. Failure is reported as an empty array or a null image, and no state is
 * kept between calls.
 */
#include "transfer/DibCodec.h"

#include <QtEndian>

#include <cstring>
#include <limits>

namespace {

// Resolution written when the image carries none: 72 dots per inch.
constexpr quint32 kDefaultDotsPerMeter = 2835;
constexpr quint32 kDibHeaderSize = 40;
constexpr quint32 kDibV5HeaderSize = 124;
// The V5 header is followed by the three colour masks once more, so pixels start here.
constexpr int kDibV5PixelOffset = 136;
constexpr quint32 kRedMask = 0x00FF0000u;
constexpr quint32 kGreenMask = 0x0000FF00u;
constexpr quint32 kBlueMask = 0x000000FFu;
constexpr quint32 kAlphaMask = 0xFF000000u;
constexpr quint32 kBiRgb = 0;
constexpr quint32 kBiBitfields = 3;
constexpr quint32 kLcsSrgb = 0x73524742u;  // the letters "sRGB"
constexpr quint32 kLcsGmImages = 4;
// The reader's limit on either side, in pixels.
constexpr qint64 kMaxDibSide = 100000;

// Stores the low byte first whatever the machine's byte order; the address need not be aligned.
void put32(char *at, quint32 value)
{
    qToLittleEndian<quint32>(value, at);
}

void put16(char *at, quint16 value)
{
    qToLittleEndian<quint16>(value, at);
}

quint32 get32(const char *at)
{
    return qFromLittleEndian<quint32>(at);
}

quint16 get16(const char *at)
{
    return qFromLittleEndian<quint16>(at);
}

// Zero and negative resolutions take the default, so the cast to unsigned never sees a negative
// value.
quint32 dotsPerMeter(int value)
{
    return value > 0 ? quint32(value) : kDefaultDotsPerMeter;
}

} // namespace

QByteArray encodeDib(const QImage &image)
{
    const qint64 w = image.width();
    const qint64 h = image.height();
    if (w <= 0 || h <= 0)
        return {};
    // Rounds the row up to whole 32-bit units: a width of 5 gives (120 + 31) / 32 = 4 units, so 16
    // bytes for 15 bytes of colour.
    const qint64 stride = ((w * 24 + 31) / 32) * 4;
    const qint64 pixelBytes = h * stride;
    // The size goes into a 32-bit header field below, so a larger one could not be stated.
    if (pixelBytes > qint64(std::numeric_limits<quint32>::max()))
        return {};
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    if (rgb.isNull())
        return {};

    // The zero fill supplies the row padding and the header fields not set below.
    QByteArray out(qsizetype(kDibHeaderSize + pixelBytes), '\0');
    char *d = out.data();
    put32(d + 0, kDibHeaderSize);
    put32(d + 4, quint32(w));
    put32(d + 8, quint32(h)); // positive: rows bottom-up
    put16(d + 12, 1);
    put16(d + 14, 24);
    put32(d + 16, kBiRgb);
    put32(d + 20, quint32(pixelBytes));
    put32(d + 24, dotsPerMeter(image.dotsPerMeterX()));
    put32(d + 28, dotsPerMeter(image.dotsPerMeterY()));
    char *row = d + kDibHeaderSize;
    // The output pointer moves forward while y runs backwards, which puts the bottom row first.
    for (qint64 y = h - 1; y >= 0; --y, row += stride) {
        const auto *src = reinterpret_cast<const QRgb *>(rgb.constScanLine(int(y)));
        char *px = row;
        for (qint64 x = 0; x < w; ++x, px += 3) {
            px[0] = char(qBlue(src[x]));
            px[1] = char(qGreen(src[x]));
            px[2] = char(qRed(src[x]));
        }
    }
    return out;
}

QByteArray encodeDibV5(const QImage &image)
{
    const qint64 w = image.width();
    const qint64 h = image.height();
    if (w <= 0 || h <= 0)
        return {};
    // Four bytes per pixel always end on a 4-byte boundary, so rows need no padding.
    const qint64 pixelBytes = h * w * 4;
    if (pixelBytes > qint64(std::numeric_limits<quint32>::max()))
        return {};
    // Asked of the source image, because the ARGB32 copy has an alpha channel in any case.
    const bool hasAlpha = image.hasAlphaChannel();
    // This format holds straight alpha, so premultiplied sources have their colours divided back
    // here.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    if (argb.isNull())
        return {};

    QByteArray out(qsizetype(kDibV5PixelOffset + pixelBytes), '\0');
    char *d = out.data();
    put32(d + 0, kDibV5HeaderSize);
    put32(d + 4, quint32(w));
    put32(d + 8, quint32(h));
    put16(d + 12, 1);
    put16(d + 14, 32);
    put32(d + 16, kBiBitfields);
    put32(d + 20, quint32(pixelBytes));
    put32(d + 24, dotsPerMeter(image.dotsPerMeterX()));
    put32(d + 28, dotsPerMeter(image.dotsPerMeterY()));
    put32(d + 40, kRedMask);
    put32(d + 44, kGreenMask);
    put32(d + 48, kBlueMask);
    put32(d + 52, kAlphaMask);
    put32(d + 56, kLcsSrgb);
    put32(d + 108, kLcsGmImages);
    // The second copy of the masks fills bytes 124 to 135, between the header and the first pixel.
    put32(d + 124, kRedMask);
    put32(d + 128, kGreenMask);
    put32(d + 132, kBlueMask);

    const qint64 rowBytes = w * 4;
    char *row = d + kDibV5PixelOffset;
    for (qint64 y = h - 1; y >= 0; --y, row += rowBytes) {
        const auto *src = reinterpret_cast<const QRgb *>(argb.constScanLine(int(y)));
        if (!hasAlpha) {
            // ARGB32 in memory is already blue, green, red, alpha (little-endian).
            for (qint64 x = 0; x < w; ++x)
                put32(row + x * 4, src[x]);
            continue;
        }
        char *px = row;
        for (qint64 x = 0; x < w; ++x, px += 4) {
            const QRgb p = src[x];
            if (qAlpha(p) == 0) {
                // Readers that ignore alpha show transparent areas white, not black.
                px[0] = px[1] = px[2] = char(0xFF);
                px[3] = 0;
            } else {
                px[0] = char(qBlue(p));
                px[1] = char(qGreen(p));
                px[2] = char(qRed(p));
                px[3] = char(qAlpha(p));
            }
        }
    }
    return out;
}

QImage decodeDib(const QByteArray &bytes)
{
    // Every size below is computed in 64 bits: a header may claim any 32-bit values, and
    // a product that wraps around in 32 bits would pass the length check.
    const qint64 total = bytes.size();
    // The smallest accepted header is 40 bytes, so the fixed fields read below lie inside the
    // data.
    if (total < 40)
        return {};
    const char *d = bytes.constData();
    const quint32 headerSize = get32(d + 0);
    if (headerSize != 40 && headerSize != 108 && headerSize != 124)
        return {};
    // Going through qint32 keeps the sign: a negative height marks rows stored top-down.
    const qint64 width = qint32(get32(d + 4));
    const qint64 height = qint32(get32(d + 8));
    if (width < 1 || width > kMaxDibSide || height == 0 || height < -kMaxDibSide || height > kMaxDibSide)
        return {};
    if (get16(d + 12) != 1 || get16(d + 14) != 32)
        return {};
    const quint32 compression = get32(d + 16);
    qint64 pixelStart = headerSize;
    if (compression == kBiBitfields) {
        // The masks occupy bytes 40 to 51, which the earlier 40-byte check does not cover.
        if (total < 52 || get32(d + 40) != kRedMask || get32(d + 44) != kGreenMask || get32(d + 48) != kBlueMask)
            return {};
        if (headerSize == 40)
            pixelStart = 52; // the masks follow the small header
    } else if (compression != kBiRgb) {
        return {};
    }
    const qint64 rows = height < 0 ? -height : height;
    const qint64 rowBytes = width * 4;
    // Tested before allocating, so a header cannot claim more pixels than the data holds; extra
    // bytes at the end are accepted.
    if (pixelStart + rows * rowBytes > total)
        return {};

    QImage image(int(width), int(rows), QImage::Format_ARGB32);
    if (image.isNull())
        return {};
    // These flags gather over the whole image, since one pixel cannot tell how the alpha is meant.
    bool someNotOpaque = false;
    bool someNotClear = false;
    bool colourWithinAlpha = true;
    const bool bottomUp = height > 0;
    for (qint64 y = 0; y < rows; ++y) {
        // The result is top-down: with 3 bottom-up rows, y = 0 reads stored row 2.
        const char *src = d + pixelStart + (bottomUp ? rows - 1 - y : y) * rowBytes;
        auto *dst = reinterpret_cast<QRgb *>(image.scanLine(int(y)));
        for (qint64 x = 0; x < width; ++x) {
            const QRgb p = get32(src + x * 4);
            dst[x] = p;
            const int a = qAlpha(p);
            someNotOpaque |= a != 255;
            someNotClear |= a != 0;
            // A premultiplied channel cannot exceed its alpha, so a single pixel with red 200 and
            // alpha 128 settles that the colours are straight.
            if (qRed(p) > a || qGreen(p) > a || qBlue(p) > a)
                colourWithinAlpha = false;
        }
    }
    // Alpha 255 everywhere, or 0 everywhere (an unused fourth byte), carries nothing.
    if (!(someNotOpaque && someNotClear))
        return {};
    if (colourWithinAlpha) {
        // Relabels the same pixels as premultiplied without converting their values.
        QImage premultiplied(image.constBits(), image.width(), image.height(), image.bytesPerLine(),
                             QImage::Format_ARGB32_Premultiplied);
        // The wrapper only borrows the pixels of the local image, so a deep copy must be made
        // before that image is destroyed on return.
        return premultiplied.copy();
    }
    return image;
}
