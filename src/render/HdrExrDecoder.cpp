#include "render/HdrExrDecoder.h"

#include "render/ParallelRows.h"
#include "transfer/DecodeBudget.h"

#include <stb_image.h>
#include <tinyexr.h>

#include <QFile>
#include <QFileInfo>
#include <QtNumeric>
#include <qfloat16.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

// 1 / 2.2 in single precision.
constexpr float kToneGamma = 0.45454544f;
// Positive finite floats grouped by their top 16 bits (sign, exponent, 7 mantissa bits):
// 0x7F80 groups below infinity.
constexpr quint32 kToneBuckets = 0x7F80;
// Floats on each side of a step of the curve that are checked against the formula.
constexpr quint32 kToneStepWindow = 1024;

float floatFromBits(quint32 bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

quint32 bitsFromFloat(float value)
{
    quint32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The curve as specified, in single precision, for a finite positive value.
int toneFormula(float x)
{
    const float ratio = x / (x + 1.0f);
    const float t = ::powf(ratio, kToneGamma);
    return int(std::min(t * 255.0f + 0.5f, 255.0f));
}

// The curve as tables, so that a value costs a few comparisons instead of a power: the
// output is a step function of the value, so the byte is the number of steps at or below
// it. step[k] is the smallest float whose byte is at least k; every group of floats knows
// how many steps lie at or below its smallest member. Rounding makes the formula step
// back down by one at a handful of floats just above some steps; the groups holding such
// floats (found by checking the floats around every step) are computed by the formula.
struct ToneCurve
{
    float step[256] = {};
    uchar groupStart[kToneBuckets] = {};
    uchar groupByFormula[kToneBuckets] = {};
    // Every half-float bit pattern (OpenEXR's usual sample) mapped once.
    uchar halfColour[65536] = {};
    uchar halfAlpha[65536] = {};

    int steps(float x) const
    {
        int byte = groupStart[bitsFromFloat(x) >> 16];
        while (byte < 255 && x >= step[byte + 1])
            ++byte;
        return byte;
    }

    uchar colour(float x) const
    {
        if (!(x > 0.0f)) // negative, zero and NaN
            return 0;
        if (x > FLT_MAX)
            return 255;
        const quint32 group = bitsFromFloat(x) >> 16;
        return uchar(groupByFormula[group] ? toneFormula(x) : steps(x));
    }

    ToneCurve()
    {
        constexpr quint32 kLargestFinite = 0x7F7FFFFF;
        for (int k = 1; k < 256; ++k) {
            quint32 low = 1, high = kLargestFinite;
            while (low < high) {
                const quint32 mid = low + (high - low) / 2;
                if (toneFormula(floatFromBits(mid)) >= k)
                    high = mid;
                else
                    low = mid + 1;
            }
            step[k] = floatFromBits(low);
        }
        for (quint32 group = 0; group < kToneBuckets; ++group) {
            const float first = floatFromBits(group << 16);
            int count = 0;
            while (count < 255 && first >= step[count + 1])
                ++count;
            groupStart[group] = uchar(count);
        }
        for (int k = 1; k < 256; ++k) {
            const quint32 at = bitsFromFloat(step[k]);
            const quint32 from = at > kToneStepWindow ? at - kToneStepWindow : 1;
            const quint32 to = qMin(at + kToneStepWindow, kLargestFinite);
            for (quint32 bits = from; bits <= to; ++bits) {
                const float x = floatFromBits(bits);
                if (toneFormula(x) != steps(x))
                    groupByFormula[bits >> 16] = 1;
            }
        }
        for (quint32 bits = 0; bits < 65536; ++bits) {
            qfloat16 half;
            const quint16 pattern = quint16(bits);
            std::memcpy(&half, &pattern, sizeof pattern);
            const float value = float(half);
            halfColour[bits] = colour(value);
            halfAlpha[bits] = toneMapAlpha(value);
        }
    }
};

const ToneCurve &toneCurve()
{
    static const std::unique_ptr<const ToneCurve> curve = std::make_unique<const ToneCurve>();
    return *curve;
}

// ---- OpenEXR ----

// Frees what tinyexr allocated for a header, an image and an error text.
struct ExrParts
{
    EXRHeader header;
    EXRImage image;
    bool imageLoaded = false;
    const char *error = nullptr;

    ExrParts()
    {
        InitEXRHeader(&header);
        InitEXRImage(&image);
    }
    ~ExrParts()
    {
        if (imageLoaded)
            FreeEXRImage(&image);
        // tinyexr fills the header even when parsing fails: it is always freed.
        FreeEXRHeader(&header);
        if (error)
            FreeEXRErrorMessage(error);
    }
    ExrParts(const ExrParts &) = delete;
    ExrParts &operator=(const ExrParts &) = delete;
};

const unsigned char *exrBytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

// Parses the version and the header; false when either fails or the file is multi-part
// or deep (which tinyexr's single-image loading refuses as well).
bool exrParseHeader(const QByteArray &data, ExrParts &parts)
{
    if (data.isEmpty())
        return false;
    EXRVersion version;
    if (ParseEXRVersionFromMemory(&version, exrBytes(data), size_t(data.size())) != TINYEXR_SUCCESS)
        return false;
    if (version.multipart || version.non_image)
        return false;
    if (ParseEXRHeaderFromMemory(&parts.header, &version, exrBytes(data), size_t(data.size()), &parts.error)
        != TINYEXR_SUCCESS)
        return false;
    return true;
}

// The data window's size, in 64 bits; 0 x 0 when it is empty or inverted.
void exrWindowSize(const EXRHeader &header, qint64 *width, qint64 *height)
{
    *width = qint64(header.data_window.max_x) - header.data_window.min_x + 1;
    *height = qint64(header.data_window.max_y) - header.data_window.min_y + 1;
    if (*width < 1 || *height < 1)
        *width = *height = 0;
}

int exrSampleBytes(int pixelType)
{
    return pixelType == TINYEXR_PIXELTYPE_HALF ? 2 : 4;
}

// One channel's samples as tinyexr delivers them (halves stay halves).
struct ExrChannel
{
    int type = TINYEXR_PIXELTYPE_FLOAT;
    int index = -1;

    uchar colour(const unsigned char *const *images, size_t at, const ToneCurve &curve) const
    {
        const unsigned char *samples = images[index];
        if (type == TINYEXR_PIXELTYPE_HALF)
            return curve.halfColour[reinterpret_cast<const quint16 *>(samples)[at]];
        return curve.colour(value(samples, at));
    }
    uchar alpha(const unsigned char *const *images, size_t at, const ToneCurve &curve) const
    {
        const unsigned char *samples = images[index];
        if (type == TINYEXR_PIXELTYPE_HALF)
            return curve.halfAlpha[reinterpret_cast<const quint16 *>(samples)[at]];
        return toneMapAlpha(value(samples, at));
    }
    float value(const unsigned char *samples, size_t at) const
    {
        if (type == TINYEXR_PIXELTYPE_UINT)
            return float(reinterpret_cast<const quint32 *>(samples)[at]);
        return reinterpret_cast<const float *>(samples)[at];
    }
};

// Which channels make the picture: R, G, B (A when present, else opaque), or a single
// channel shown as grey with the same value as alpha.
struct ExrLayout
{
    ExrChannel red, green, blue, alpha;
    bool hasAlpha = false;
};

bool exrLayout(const EXRHeader &header, ExrLayout *layout)
{
    const auto channelAt = [&](int c) {
        ExrChannel channel;
        channel.index = c;
        channel.type = header.requested_pixel_types[c];
        return channel;
    };
    if (header.num_channels == 1) {
        layout->red = layout->green = layout->blue = layout->alpha = channelAt(0);
        layout->hasAlpha = true;
        return true;
    }
    int r = -1, g = -1, b = -1, a = -1;
    for (int c = 0; c < header.num_channels; ++c) {
        const char *name = header.channels[c].name;
        if (std::strcmp(name, "R") == 0)
            r = c;
        else if (std::strcmp(name, "G") == 0)
            g = c;
        else if (std::strcmp(name, "B") == 0)
            b = c;
        else if (std::strcmp(name, "A") == 0)
            a = c;
    }
    if (r < 0 || g < 0 || b < 0)
        return false;
    layout->red = channelAt(r);
    layout->green = channelAt(g);
    layout->blue = channelAt(b);
    layout->hasAlpha = a >= 0;
    if (layout->hasAlpha)
        layout->alpha = channelAt(a);
    return true;
}

void exrPixel(const ExrLayout &layout, const unsigned char *const *images, size_t at, const ToneCurve &curve,
              uchar *out)
{
    out[0] = layout.red.colour(images, at, curve);
    out[1] = layout.green.colour(images, at, curve);
    out[2] = layout.blue.colour(images, at, curve);
    out[3] = layout.hasAlpha ? layout.alpha.alpha(images, at, curve) : 255;
}

QImage exrDecodeUnchecked(const QByteArray &data)
{
    ExrParts parts;
    if (!exrParseHeader(data, parts))
        return QImage();
    EXRHeader &header = parts.header;
    if (header.num_channels < 1)
        return QImage();

    qint64 width = 0, height = 0;
    exrWindowSize(header, &width, &height);
    if (width < 1 || width > INT_MAX || height < 1 || height > INT_MAX || width * height > kMaxHdrPixels)
        return QImage();
    // Halves are kept as halves (the tone curve reads them through a table), so the
    // samples need no more than the float pixels would.
    qint64 sampleBytes = 0;
    for (int c = 0; c < header.num_channels; ++c)
        sampleBytes += exrSampleBytes(header.requested_pixel_types[c]);
    const qint64 pixels = width * height;
    if (!fitsDecodeBudget(pixels * sampleBytes + pixels * 4))
        return QImage();
    ExrLayout layout;
    if (!exrLayout(header, &layout))
        return QImage();

    // tinyexr sets the image's channel count only once decoding succeeded, but frees the
    // channel buffers of a failed decode by that count: given beforehand, a damaged file
    // leaks nothing.
    parts.image.num_channels = header.num_channels;
    if (LoadEXRImageFromMemory(&parts.image, &header, exrBytes(data), size_t(data.size()), &parts.error)
        != TINYEXR_SUCCESS)
        return QImage();
    parts.imageLoaded = true;
    const EXRImage &exr = parts.image;
    if (exr.width != width || exr.height != height || exr.num_channels != header.num_channels)
        return QImage();

    QImage image = newLargeImage(exr.width, exr.height, QImage::Format_RGBA8888);
    if (image.isNull())
        return QImage();
    uchar *bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const ToneCurve &curve = toneCurve();
    if (!header.tiled) {
        if (!exr.images)
            return QImage();
        forEachRowBand(exr.height, exr.width, [&](int first, int end) {
            for (int y = first; y < end; ++y) {
                uchar *out = bits + y * stride;
                const size_t row = size_t(y) * size_t(exr.width);
                for (int x = 0; x < exr.width; ++x, out += 4)
                    exrPixel(layout, exr.images, row + size_t(x), curve, out);
            }
            return true;
        });
        return image;
    }

    // Tiles of the first level; their offsets count tiles.
    if (!exr.tiles || header.tile_size_x < 1 || header.tile_size_y < 1)
        return QImage();
    image.fill(Qt::transparent);
    bits = image.bits();
    const int tileW = header.tile_size_x, tileH = header.tile_size_y;
    forEachRowBand(exr.num_tiles, tileW * tileH, [&](int first, int end) {
        for (int t = first; t < end; ++t) {
            const EXRTile &tile = exr.tiles[t];
            for (int j = 0; j < tileH; ++j) {
                const qint64 y = qint64(tile.offset_y) * tileH + j;
                if (y < 0 || y >= exr.height)
                    continue;
                for (int i = 0; i < tileW; ++i) {
                    const qint64 x = qint64(tile.offset_x) * tileW + i;
                    if (x < 0 || x >= exr.width)
                        continue;
                    exrPixel(layout, tile.images, size_t(i + j * tileW), curve, bits + y * stride + x * 4);
                }
            }
        }
        return true;
    }, 0);
    return image;
}

// ---- Radiance HDR ----

const stbi_uc *stbBytes(const QByteArray &data)
{
    return reinterpret_cast<const stbi_uc *>(data.constData());
}

// A Radiance image's linear floats as stb_image gives them.
struct HdrFloats
{
    std::unique_ptr<float, void (*)(void *)> pixels{nullptr, stbi_image_free};
    int width = 0;
    int height = 0;
    int channels = 0;
};

// The floats of a Radiance file, after its header passed the pixel limit and the budget
// (floats plus the 8-bit result); false on any failure.
bool hdrDecodeFloats(const QByteArray &data, HdrFloats *floats)
{
    if (!isHdrData(data))
        return false;
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(stbBytes(data), int(data.size()), &width, &height, &channels))
        return false;
    const qint64 pixels = qint64(width) * height;
    if (width < 1 || height < 1 || channels < 1 || pixels > kMaxHdrPixels)
        return false;
    if (!fitsDecodeBudget(pixels * channels * qint64(sizeof(float)) + pixels * 4))
        return false;

    int decodedWidth = 0, decodedHeight = 0, decodedChannels = 0;
    floats->pixels.reset(
        stbi_loadf_from_memory(stbBytes(data), int(data.size()), &decodedWidth, &decodedHeight, &decodedChannels, 0));
    if (!floats->pixels || decodedWidth != width || decodedHeight != height || decodedChannels != channels)
        return false;
    floats->width = width;
    floats->height = height;
    floats->channels = channels;
    return true;
}

QImage hdrDecodeUnchecked(const QByteArray &data)
{
    HdrFloats floats;
    if (!hdrDecodeFloats(data, &floats))
        return QImage();
    return toneMapFloatImage(floats.pixels.get(), floats.width, floats.height, floats.channels);
}

// A Radiance file read whole; its bytes are released once the floats exist, so that the
// file, the floats and the 8-bit result are never held all at once.
QImage hdrLoadUnchecked(QByteArray data)
{
    HdrFloats floats;
    if (!hdrDecodeFloats(data, &floats))
        return QImage();
    data = QByteArray();
    return toneMapFloatImage(floats.pixels.get(), floats.width, floats.height, floats.channels);
}

} // namespace

uchar toneMapChannel(float value)
{
    return toneCurve().colour(value);
}

uchar toneMapAlpha(float value)
{
    if (!(value > 0.0f)) // negative, zero and NaN
        return 0;
    // +Inf and very large values saturate (the product may be infinite, never NaN).
    return uchar(int(std::min(value * 255.0f + 0.5f, 255.0f)));
}

QImage toneMapFloatImage(const float *pixels, int width, int height, int channels)
{
    if (!pixels || width < 1 || height < 1 || channels < 1)
        return QImage();
    QImage image = newLargeImage(width, height, QImage::Format_RGBA8888);
    if (image.isNull())
        return QImage();
    uchar *bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const ToneCurve &curve = toneCurve();
    // One or two channels: the first is grey.
    const int g = channels >= 3 ? 1 : 0;
    const int b = channels >= 3 ? 2 : 0;
    forEachRowBand(height, width, [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            const float *in = pixels + size_t(y) * size_t(width) * size_t(channels);
            uchar *out = bits + y * stride;
            for (int x = 0; x < width; ++x, in += channels, out += 4) {
                out[0] = curve.colour(in[0]);
                out[1] = curve.colour(in[g]);
                out[2] = curve.colour(in[b]);
                out[3] = channels >= 4 ? toneMapAlpha(in[3]) : 255;
            }
        }
        return true;
    });
    return image;
}

bool isExrData(const QByteArray &data)
{
    return data.startsWith(QByteArray::fromRawData("\x76\x2f\x31\x01", 4));
}

bool isHdrData(const QByteArray &data)
{
    // stb's float loader takes PNG and JPEG too: only Radiance files are let through.
    return data.startsWith("#?") && data.size() <= INT_MAX
           && stbi_is_hdr_from_memory(stbBytes(data), int(data.size())) != 0;
}

QSize exrImageSize(const QByteArray &data)
{
    try {
        ExrParts parts;
        if (!exrParseHeader(data, parts))
            return QSize();
        qint64 width = 0, height = 0;
        exrWindowSize(parts.header, &width, &height);
        if (width < 1 || width > INT_MAX || height < 1 || height > INT_MAX)
            return QSize();
        return QSize(int(width), int(height));
    } catch (...) {
        return QSize();
    }
}

QSize hdrImageSize(const QByteArray &data)
{
    if (!isHdrData(data))
        return QSize();
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(stbBytes(data), int(data.size()), &width, &height, &channels) || width < 1
        || height < 1)
        return QSize();
    return QSize(width, height);
}

QImage decodeExrImage(const QByteArray &data)
{
    if (data.isEmpty())
        return QImage();
    try {
        return exrDecodeUnchecked(data);
    } catch (...) {
        return QImage();
    }
}

QImage decodeHdrImage(const QByteArray &data)
{
    try {
        return hdrDecodeUnchecked(data);
    } catch (...) {
        return QImage();
    }
}

QImage loadHdrOrExrImage(const QString &path)
{
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return QImage();
        QByteArray data = readWholeLargeFile(file);
        file.close();
        if (data.isEmpty())
            return QImage();
        if (QFileInfo(path).suffix().toLower() == QLatin1String("exr"))
            return exrDecodeUnchecked(data);
        return hdrLoadUnchecked(std::move(data));
    } catch (...) {
        return QImage();
    }
}
