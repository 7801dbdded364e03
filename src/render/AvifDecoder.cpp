#include "render/AvifDecoder.h"

#include "transfer/DecodeBudget.h"

#include <avif/avif.h>

#include <QFile>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace {

// Only the first 256 bytes of the data are ever examined for the file-type box.
constexpr int kBrandScanLimit = 256;
// Frames shorter than this play for this long (ms); a frame without a usable duration
// plays for kUntimedFrameMs.
constexpr double kMinFrameMs = 20.0;
constexpr int kUntimedFrameMs = 100;

// Decoded bytes of one RGBA8888 frame of a libavif image; -1 when the size cannot be a QImage.
qint64 rgbaFrameBytes(const avifImage *image)
{
    if (!image || image->width == 0 || image->height == 0 || image->width > INT_MAX || image->height > INT_MAX)
        return -1;
    return qint64(image->width) * qint64(image->height) * 4;
}

quint32 readBigEndian32(const QByteArray &data, int offset)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data.constData() + offset);
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

bool brandIs(const QByteArray &data, int offset, const char *brand)
{
    return std::memcmp(data.constData() + offset, brand, 4) == 0;
}

// Owns one libavif decoder set up on the bytes (which must outlive it).
class ParsedAvif
{
public:
    explicit ParsedAvif(const QByteArray &data)
        : decoder(avifDecoderCreate())
    {
        if (!decoder)
            return;
        if (avifDecoderSetIOMemory(decoder, reinterpret_cast<const uint8_t *>(data.constData()),
                                   static_cast<size_t>(data.size()))
            != AVIF_RESULT_OK)
            return;
        parsed = avifDecoderParse(decoder) == AVIF_RESULT_OK;
    }
    ~ParsedAvif()
    {
        if (decoder)
            avifDecoderDestroy(decoder);
    }
    ParsedAvif(const ParsedAvif &) = delete;
    ParsedAvif &operator=(const ParsedAvif &) = delete;

    avifDecoder *decoder = nullptr;
    bool parsed = false;
};

// Whether the file-type box names one of `majors` as major brand or one of `compatibles`
// among its compatible brands (read up to the box end, at most 256 bytes).
bool fileTypeNames(const QByteArray &data, std::initializer_list<const char *> majors,
                   std::initializer_list<const char *> compatibles)
{
    if (data.size() < 12 || !brandIs(data, 4, "ftyp"))
        return false;
    for (const char *brand : majors) {
        if (brandIs(data, 8, brand))
            return true;
    }
    const qint64 limit = qMin<qint64>(qMin<qint64>(readBigEndian32(data, 0), data.size()), kBrandScanLimit);
    for (int offset = 16; offset + 4 <= limit; offset += 4) {
        for (const char *brand : compatibles) {
            if (brandIs(data, offset, brand))
                return true;
        }
    }
    return false;
}

} // namespace

bool isAvifFile(const QByteArray &data)
{
    return fileTypeNames(data, {"avif", "avis", "mif1"}, {"avif", "avis"});
}

bool isAvifSequence(const QByteArray &data)
{
    return fileTypeNames(data, {"avis"}, {"avis"});
}

int avifFrameCount(const QByteArray &data)
{
    ParsedAvif avif(data);
    if (!avif.parsed)
        return 0;
    return qMax(0, avif.decoder->imageCount);
}

QImage loadAvifImage(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    return decodeAvifImage(file.readAll());
}

QSize avifImageSize(const QByteArray &data)
{
    {
        ParsedAvif avif(data);
        if (avif.parsed && avif.decoder->image && avif.decoder->image->width > 0 && avif.decoder->image->height > 0)
            return QSize(static_cast<int>(avif.decoder->image->width), static_cast<int>(avif.decoder->image->height));
    }
    const QImage first = decodeAvifImage(data);
    return first.isNull() ? QSize() : first.size();
}

QImage decodeAvifImage(const QByteArray &data)
{
    ParsedAvif avif(data);
    if (!avif.parsed || avifDecoderNextImage(avif.decoder) != AVIF_RESULT_OK)
        return QImage();
    return convertAvifImage(avif.decoder->image);
}

QImage convertAvifImage(avifImage *image)
{
    if (!image)
        return QImage();
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = 8;
    avifRGBImageAllocatePixels(&rgb);
    if (!rgb.pixels || avifImageYUVToRGB(image, &rgb) != AVIF_RESULT_OK) {
        avifRGBImageFreePixels(&rgb);
        return QImage();
    }
    QImage out(static_cast<int>(image->width), static_cast<int>(image->height), QImage::Format_RGBA8888);
    if (!out.isNull()) {
        // libavif's row stride may differ from the QImage's: copy row by row.
        const size_t rowBytes = size_t(image->width) * 4;
        for (int y = 0; y < out.height(); ++y)
            std::memcpy(out.scanLine(y), rgb.pixels + size_t(y) * rgb.rowBytes, rowBytes);
    }
    avifRGBImageFreePixels(&rgb);
    return out;
}

int avifFrameDelayMs(double seconds)
{
    const double ms = seconds * 1000.0;
    if (!std::isfinite(ms))
        return kUntimedFrameMs;
    // Clamped while still a double: a huge or negative duration cannot overflow the int.
    return static_cast<int>(std::clamp(ms + 0.5, kMinFrameMs, double(INT_MAX)));
}

QList<AvifFrame> decodeAvifFrames(const QByteArray &data)
{
    return decodeAvifFrames(data, DecodeBudget::defaultLimit());
}

QList<AvifFrame> decodeAvifFrames(const QByteArray &data, qint64 budgetBytes)
{
    QList<AvifFrame> frames;
    ParsedAvif avif(data);
    if (!avif.parsed)
        return frames;
    // The whole sequence at the container's size is refused before any frame is decoded.
    const avifImage *header = avif.decoder->image;
    if (avif.decoder->imageCount > 0 && header && header->width > 0 && header->height > 0) {
        if (header->width > INT_MAX || header->height > INT_MAX
            || !fitsBudget(QSize(int(header->width), int(header->height)), avif.decoder->imageCount, budgetBytes))
            return frames;
    }
    qint64 kept = 0;
    while (avifDecoderNextImage(avif.decoder) == AVIF_RESULT_OK) {
        // Frames may differ from the header's size: each is counted before it is converted.
        const qint64 bytes = rgbaFrameBytes(avif.decoder->image);
        if (bytes < 0 || bytes > budgetBytes - kept)
            break;
        QImage image = convertAvifImage(avif.decoder->image);
        if (image.isNull())
            continue;
        kept += bytes;
        frames.append({std::move(image), avifFrameDelayMs(avif.decoder->imageTiming.duration)});
    }
    return frames;
}
