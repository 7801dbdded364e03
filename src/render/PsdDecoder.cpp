#include "render/PsdDecoder.h"

#include "render/ParallelRows.h"
#include "transfer/DecodeBudget.h"

#include <QFile>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr qint64 kPsdHeaderBytes = 26;
constexpr int kPsdMaxChannels = 56;
// Indexed documents keep their palette in the first 768 bytes of the colour mode data.
constexpr qint64 kPsdPaletteBytes = 768;
// One PackBits header byte and its operand expand to at most 128 bytes.
constexpr qint64 kPackBitsMaxRun = 128;

quint16 psdBe16(const uchar *p)
{
    return quint16((p[0] << 8) | p[1]);
}

quint32 psdBe32(const uchar *p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

bool psdRead16(PsdReader &reader, quint16 *value)
{
    if (reader.remaining() < 2)
        return false;
    *value = psdBe16(reader.pos);
    reader.pos += 2;
    return true;
}

bool psdRead32(PsdReader &reader, quint32 *value)
{
    if (reader.remaining() < 4)
        return false;
    *value = psdBe32(reader.pos);
    reader.pos += 4;
    return true;
}

// Reads a section length and skips the section; false when it does not fit the data.
bool psdSkipSection(PsdReader &reader, const uchar **start = nullptr, quint32 *length = nullptr)
{
    quint32 bytes = 0;
    if (!psdRead32(reader, &bytes) || qint64(bytes) > reader.remaining())
        return false;
    if (start)
        *start = reader.pos;
    if (length)
        *length = bytes;
    reader.pos += bytes;
    return true;
}

// One row of RGBA8888 from the rows of the planes (`rows[c]` is the row of plane c).
// Every sample is its first (high) byte: `step` is the bytes per sample.
void psdConvertRow(const PsdHeader &header, const uchar *const *rows, const uchar *palette, uchar *out)
{
    const int width = header.width;
    const int step = header.bytesPerSample;
    switch (header.mode) {
    case PsdColorMode::Greyscale:
    case PsdColorMode::Duotone: {
        const uchar *grey = rows[0];
        const uchar *alpha = header.channels >= 2 ? rows[1] : nullptr;
        for (int x = 0; x < width; ++x, out += 4) {
            const uchar g = grey[x * step];
            out[0] = out[1] = out[2] = g;
            out[3] = alpha ? alpha[x * step] : 255;
        }
        break;
    }
    case PsdColorMode::Indexed: {
        const uchar *index = rows[0];
        for (int x = 0; x < width; ++x, out += 4) {
            const int i = index[x * step];
            out[0] = palette[i];
            out[1] = palette[256 + i];
            out[2] = palette[512 + i];
            out[3] = 255;
        }
        break;
    }
    case PsdColorMode::Rgb: {
        const uchar *alpha = header.channels >= 4 ? rows[3] : nullptr;
        for (int x = 0; x < width; ++x, out += 4) {
            const int at = x * step;
            out[0] = rows[0][at];
            out[1] = rows[1][at];
            out[2] = rows[2][at];
            out[3] = alpha ? alpha[at] : 255;
        }
        break;
    }
    case PsdColorMode::Cmyk: {
        const uchar *alpha = header.channels >= 5 ? rows[4] : nullptr;
        for (int x = 0; x < width; ++x, out += 4) {
            const int at = x * step;
            const int k = rows[3][at];
            out[0] = uchar(rows[0][at] * k / 255);
            out[1] = uchar(rows[1][at] * k / 255);
            out[2] = uchar(rows[2][at] * k / 255);
            out[3] = alpha ? alpha[at] : 255;
        }
        break;
    }
    }
}

// How many planes a mode's conversion reads.
int psdPlanesUsed(const PsdHeader &header)
{
    switch (header.mode) {
    case PsdColorMode::Greyscale:
    case PsdColorMode::Duotone:
        return qMin(header.channels, 2);
    case PsdColorMode::Indexed:
        return 1;
    case PsdColorMode::Rgb:
        return qMin(header.channels, 4);
    case PsdColorMode::Cmyk:
        return qMin(header.channels, 5);
    }
    return 1;
}

// The whole conversion, rows spread over the cores. Scan lines are addressed from bits()
// taken once here, so the bands never call into the shared image.
QImage psdConvertPlanes(const PsdPlanes &planes, const uchar *palette)
{
    const PsdHeader &header = planes.header;
    QImage image(header.width, header.height, QImage::Format_RGBA8888);
    if (image.isNull())
        return QImage();
    uchar *bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const qint64 rowBytes = header.rowBytes();
    const qint64 planeBytes = rowBytes * header.height;
    const int used = psdPlanesUsed(header);
    forEachRowBand(header.height, header.width, [&](int first, int end) {
        const uchar *rows[5] = {};
        for (int y = first; y < end; ++y) {
            for (int c = 0; c < used; ++c)
                rows[c] = planes.data + c * planeBytes + y * rowBytes;
            psdConvertRow(header, rows, palette, bits + y * stride);
        }
        return true;
    });
    return image;
}

// PackBits with a row-count table that tells where every row starts: the rows of each
// band are expanded into a small scratch buffer and converted at once, in parallel, so
// the planes are never held in full. Taken only when every row uses exactly its counted
// bytes; then the sequential decode reads the very same bytes the same way, so the
// result is the same. Null when the counts do not hold (the caller decodes sequentially).
QImage psdDecodeCountedRows(const PsdHeader &header, const uchar *counts, const uchar *rowsStart,
                            const uchar *dataEnd, const uchar *palette)
{
    const qint64 rowCount = qint64(header.channels) * header.height;
    std::vector<qint64> offsets(static_cast<size_t>(rowCount) + 1);
    qint64 total = 0;
    for (qint64 i = 0; i < rowCount; ++i) {
        offsets[static_cast<size_t>(i)] = total;
        total += psdBe16(counts + 2 * i);
    }
    offsets[static_cast<size_t>(rowCount)] = total;
    if (total > dataEnd - rowsStart)
        return QImage();

    QImage image(header.width, header.height, QImage::Format_RGBA8888);
    if (image.isNull())
        return QImage();
    uchar *bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const qint64 rowBytes = header.rowBytes();
    const bool ok = forEachRowBand(header.height, header.width, [&](int first, int end) {
        std::unique_ptr<uchar[]> scratch(new (std::nothrow) uchar[static_cast<size_t>(rowBytes * header.channels)]);
        if (!scratch)
            return false;
        const uchar *rows[kPsdMaxChannels] = {};
        for (int y = first; y < end; ++y) {
            for (int c = 0; c < header.channels; ++c) {
                const size_t row = static_cast<size_t>(qint64(c) * header.height + y);
                PsdReader reader{rowsStart + offsets[row], rowsStart + offsets[row + 1], false};
                uchar *into = scratch.get() + c * rowBytes;
                if (!unpackBits(reader, into, rowBytes) || reader.pos != reader.end)
                    return false;
                rows[c] = into;
            }
            psdConvertRow(header, rows, palette, bits + y * stride);
        }
        return true;
    });
    return ok ? image : QImage();
}

QImage psdConvertByMode(const PsdPlanes &planes, const uchar *palette)
{
    switch (planes.header.mode) {
    case PsdColorMode::Greyscale:
    case PsdColorMode::Duotone:
        return psdGreyToRgba(planes);
    case PsdColorMode::Indexed:
        return psdIndexedToRgba(planes, palette);
    case PsdColorMode::Rgb:
        return psdRgbToRgba(planes);
    case PsdColorMode::Cmyk:
        return psdCmykToRgba(planes);
    }
    return QImage();
}

QImage psdDecodeUnchecked(const QByteArray &data)
{
    PsdHeader header;
    if (!parsePsdHeader(data, &header))
        return QImage();
    const auto *begin = reinterpret_cast<const uchar *>(data.constData());
    PsdReader reader{begin + kPsdHeaderBytes, begin + data.size(), false};

    // Colour mode data: the palette of indexed documents, skipped otherwise.
    const uchar *colorData = nullptr;
    quint32 colorLength = 0;
    if (!psdSkipSection(reader, &colorData, &colorLength))
        return QImage();
    const uchar *palette = nullptr;
    if (header.mode == PsdColorMode::Indexed) {
        if (colorLength < kPsdPaletteBytes)
            return QImage();
        palette = colorData;
    }
    // Image resources, then the layer and mask information.
    if (!psdSkipSection(reader) || !psdSkipSection(reader))
        return QImage();
    quint16 compression = 0;
    if (!psdRead16(reader, &compression))
        return QImage();

    // Everything below is sized from the header: the planes and the result must fit the
    // decode budget before either exists (all in 64 bits: T is at most 2 GiB, the result
    // at most 3.6 GB).
    const qint64 composite = header.compositeBytes();
    const qint64 resultBytes = qint64(header.width) * header.height * 4;
    if (!fitsDecodeBudget(composite + resultBytes))
        return QImage();

    if (compression == 0) {
        // Raw: the planes are the file's own bytes, converted straight from them.
        if (reader.remaining() < composite)
            return QImage();
        return psdConvertByMode(PsdPlanes{reader.pos, header}, palette);
    }
    if (compression != 1)
        return QImage();

    // PackBits: the row-count table must fit before it is read, and the rows after it
    // cannot be shorter than two bytes per 128 bytes they expand to.
    const qint64 rowCount = qint64(header.channels) * header.height;
    if (reader.remaining() < rowCount * 2)
        return QImage();
    const uchar *counts = reader.pos;
    reader.pos += rowCount * 2;
    const qint64 leastRowInput = 2 * ((header.rowBytes() + kPackBitsMaxRun - 1) / kPackBitsMaxRun);
    if (reader.remaining() / leastRowInput < rowCount)
        return QImage();

    QImage counted = psdDecodeCountedRows(header, counts, reader.pos, reader.end, palette);
    if (!counted.isNull())
        return counted;

    std::unique_ptr<uchar[]> planes(new (std::nothrow) uchar[static_cast<size_t>(composite)]);
    if (!planes)
        return QImage();
    const qint64 rowBytes = header.rowBytes();
    for (qint64 row = 0; row < rowCount; ++row) {
        if (!unpackBits(reader, planes.get() + row * rowBytes, rowBytes))
            return QImage();
    }
    return psdConvertByMode(PsdPlanes{planes.get(), header}, palette);
}

} // namespace

bool isPsdData(const QByteArray &data)
{
    return data.startsWith("8BPS");
}

bool parsePsdHeader(const QByteArray &data, PsdHeader *header)
{
    if (data.size() < kPsdHeaderBytes || !isPsdData(data))
        return false;
    const auto *p = reinterpret_cast<const uchar *>(data.constData());
    if (psdBe16(p + 4) != 1) // 2 is the large-document format
        return false;
    const int channels = psdBe16(p + 12);
    const quint32 height = psdBe32(p + 14);
    const quint32 width = psdBe32(p + 18);
    const int depth = psdBe16(p + 22);
    const int mode = psdBe16(p + 24);
    if (channels < 1 || channels > kPsdMaxChannels || height < 1 || height > kPsdMaxSide || width < 1
        || width > kPsdMaxSide || (depth != 8 && depth != 16))
        return false;
    PsdHeader h;
    h.channels = channels;
    h.width = int(width);
    h.height = int(height);
    h.bytesPerSample = depth / 8;
    switch (mode) {
    case int(PsdColorMode::Greyscale):
    case int(PsdColorMode::Duotone):
        break;
    case int(PsdColorMode::Indexed):
        if (depth != 8)
            return false;
        break;
    case int(PsdColorMode::Rgb):
        if (channels < 3)
            return false;
        break;
    case int(PsdColorMode::Cmyk):
        if (channels < 4)
            return false;
        break;
    default: // bitmap, multichannel, Lab
        return false;
    }
    h.mode = PsdColorMode(mode);
    if (h.compositeBytes() > kPsdMaxCompositeBytes)
        return false;
    if (header)
        *header = h;
    return true;
}

QSize psdImageSize(const QByteArray &data)
{
    PsdHeader header;
    return parsePsdHeader(data, &header) ? QSize(header.width, header.height) : QSize();
}

QImage decodePsdImage(const QByteArray &data)
{
    try {
        return psdDecodeUnchecked(data);
    } catch (...) {
        return QImage();
    }
}

QImage loadPsdImage(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    const QByteArray data = file.readAll();
    file.close();
    return decodePsdImage(data);
}

bool unpackBits(PsdReader &reader, uchar *destination, qint64 length)
{
    qint64 written = 0;
    while (written < length) {
        if (reader.error)
            return false;
        if (reader.pos >= reader.end) {
            reader.error = true;
            return false;
        }
        const int n = static_cast<signed char>(*reader.pos++);
        if (n >= 0) {
            const qint64 count = n + 1;
            if (written + count > length)
                return false;
            if (reader.remaining() < count) {
                reader.error = true;
                return false;
            }
            std::memcpy(destination + written, reader.pos, static_cast<size_t>(count));
            reader.pos += count;
            written += count;
        } else if (n != -128) {
            const qint64 count = 1 - n;
            if (written + count > length)
                return false;
            if (reader.remaining() < 1) {
                reader.error = true;
                return false;
            }
            std::memset(destination + written, *reader.pos++, static_cast<size_t>(count));
            written += count;
        }
    }
    return written == length;
}

QImage psdGreyToRgba(const PsdPlanes &planes)
{
    const PsdColorMode mode = planes.header.mode;
    if (!planes.data || (mode != PsdColorMode::Greyscale && mode != PsdColorMode::Duotone))
        return QImage();
    return psdConvertPlanes(planes, nullptr);
}

QImage psdIndexedToRgba(const PsdPlanes &planes, const uchar *palette)
{
    if (!planes.data || !palette || planes.header.mode != PsdColorMode::Indexed)
        return QImage();
    return psdConvertPlanes(planes, palette);
}

QImage psdRgbToRgba(const PsdPlanes &planes)
{
    if (!planes.data || planes.header.mode != PsdColorMode::Rgb || planes.header.channels < 3)
        return QImage();
    return psdConvertPlanes(planes, nullptr);
}

QImage psdCmykToRgba(const PsdPlanes &planes)
{
    if (!planes.data || planes.header.mode != PsdColorMode::Cmyk || planes.header.channels < 4)
        return QImage();
    return psdConvertPlanes(planes, nullptr);
}
