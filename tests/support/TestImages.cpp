/*
 * Makes image fixtures in memory, from plain pixel patterns to whole files put together byte by
 * byte. The pixel makers depend only on size and seed, so a test can build the same picture again.
 * patternByte feeds the PSD, EXR, HDR and TGA makers, while pngChunk and deflatedRows carry the
 * hand-built PNG and TIFF files. Several of those claim far more pixels than their bytes suggest,
 * and are built without holding those pixels.
 */
#include "TestImages.h"

#include <QBuffer>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QtEndian>

#include <stb_image_write.h>
#include <tinyexr.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace corvana::test {

QImage patternImage(QSize size, int seed)
{
    QImage image(size, QImage::Format_RGBA8888);
    for (int y = 0; y < size.height(); ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            // Each channel wraps at 256 and follows another rule, so swapped channels or axes show
            // up. Seed 3 at (10, 4) gives red 70 + 93 = 163, green 20 + 51 = 71 and blue 14 + 33 =
            // 47.
            line[4 * x + 0] = uchar((x * 7 + seed * 31) & 0xff);
            line[4 * x + 1] = uchar((y * 5 + seed * 17) & 0xff);
            line[4 * x + 2] = uchar(((x ^ y) + seed * 11) & 0xff);
            line[4 * x + 3] = 0xff;
        }
    }
    return image;
}

QImage noiseImage(QSize size, quint32 seed)
{
    QImage image(size, QImage::Format_RGBA8888);
    QRandomGenerator random(seed);
    for (int y = 0; y < size.height(); ++y) {
        // One 32-bit draw fills a whole pixel. The mask is converted to little endian so that it
        // sets the fourth byte in memory, the alpha, on any host.
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = random.generate() | qToLittleEndian(0xff000000u);
    }
    return image;
}

QImage photoImage(QSize size, quint32 seed)
{
    QImage image(size, QImage::Format_RGBA8888);
    QRandomGenerator random(seed);
    const double w = std::max(size.width(), 1);
    const double h = std::max(size.height(), 1);
    for (int y = 0; y < size.height(); ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            const double u = x / w;
            const double v = y / h;
            // The draws inside braces run left to right, so a seed gives the same grain every
            // time. The upper bound is exclusive: each value lies in -6 to 6.
            const double grain[3] = {random.bounded(-6, 7) * 1.0, random.bounded(-6, 7) * 1.0,
                                     random.bounded(-6, 7) * 1.0};
            const double rgb[3] = {40 + 170 * u + 20 * std::sin(9 * v), 50 + 150 * v + 25 * std::cos(7 * u),
                                   90 + 80 * std::sin(5 * u + 4 * v)};
            // Red stays between 40 - 20 - 6 = 14 and 40 + 170 + 20 + 6 = 236; the clamp matters
            // only if the factors grow, as casting a double outside the range of uchar is
            // undefined.
            for (int c = 0; c < 3; ++c)
                line[4 * x + c] = uchar(std::clamp(rgb[c] + grain[c], 0.0, 255.0));
            line[4 * x + 3] = 0xff;
        }
    }
    return image;
}

namespace {

// Appends the high byte first, the order PSD uses; put32 builds on it with the high half first.
void put16(QByteArray &out, quint16 v)
{
    out.append(char(v >> 8)).append(char(v & 0xff));
}

void put32(QByteArray &out, quint32 v)
{
    put16(out, quint16(v >> 16));
    put16(out, quint16(v & 0xffff));
}

// The x / 16 term adds a jump at every 16th column: with y, c and seed 0, column 15 gives 45 and
// column 16 gives 48 + 40 = 88. The result is 0 to 255 as long as no argument is negative.
int patternByte(int x, int y, int c, int seed)
{
    return (x * (c + 1) * 3 + y * 5 + (x / 16) * 40 + seed * 57) % 256;
}

// Ranges from 0 to 255 / 64, about 3.98, so the float formats get values well above 1.
float patternFloat(int x, int y, int c, int seed)
{
    return float(patternByte(x, y, c, seed)) / 64.0f;
}

// Write callback for stb_image_write, which may hand over a file in several pieces; `context` is
// the QByteArray that collects them.
void appendBytes(void *context, void *data, int size)
{
    static_cast<QByteArray *>(context)->append(static_cast<const char *>(data), size);
}

} // namespace

QByteArray psdFile(QSize size, int seed)
{
    QByteArray out("8BPS");
    put16(out, 1);
    out.append(QByteArray(6, '\0'));
    put16(out, 4); // channels
    // PSD stores the height before the width.
    put32(out, quint32(size.height()));
    put32(out, quint32(size.width()));
    put16(out, 8); // depth
    put16(out, 3); // RGB
    put32(out, 0); // colour mode data
    put32(out, 0); // image resources
    put32(out, 0); // layers
    put16(out, 0); // raw composite
    // The samples are planar: all of red, then green, blue and alpha. Alpha falls from 255 to 192
    // over 64 rows and starts again, so row 63 has 192 and row 64 has 255.
    for (int c = 0; c < 4; ++c) {
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x)
                out.append(char(c == 3 ? 255 - (y % 64) : patternByte(x, y, c, seed)));
        }
    }
    return out;
}

QByteArray exrFile(QSize size, int seed)
{
    const int w = size.width();
    const int h = size.height();
    // The planes are in the order B, G, R, matching the names below, since EXR keeps its channels
    // sorted by name. Hence 2 - c: plane 0 takes the pattern's channel 2, blue.
    std::vector<float> planes[3];
    for (int c = 0; c < 3; ++c) {
        planes[c].resize(size_t(w) * size_t(h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                planes[c][size_t(y) * size_t(w) + size_t(x)] = patternFloat(x, y, 2 - c, seed);
    }
    EXRHeader header;
    InitEXRHeader(&header);
    EXRImage image;
    InitEXRImage(&image);
    EXRChannelInfo infos[3];
    std::memset(infos, 0, sizeof infos);
    std::strcpy(infos[0].name, "B");
    std::strcpy(infos[1].name, "G");
    std::strcpy(infos[2].name, "R");
    // The samples are 32-bit floats in memory and are stored as 16-bit halves, so a reader gets
    // values rounded to half precision.
    int given[3] = {TINYEXR_PIXELTYPE_FLOAT, TINYEXR_PIXELTYPE_FLOAT, TINYEXR_PIXELTYPE_FLOAT};
    int stored[3] = {TINYEXR_PIXELTYPE_HALF, TINYEXR_PIXELTYPE_HALF, TINYEXR_PIXELTYPE_HALF};
    unsigned char *data[3] = {reinterpret_cast<unsigned char *>(planes[0].data()),
                              reinterpret_cast<unsigned char *>(planes[1].data()),
                              reinterpret_cast<unsigned char *>(planes[2].data())};
    // The header and the image only borrow the local arrays, so neither may go to tinyexr's own
    // free functions, which would try to free them.
    header.num_channels = 3;
    header.channels = infos;
    header.pixel_types = given;
    header.requested_pixel_types = stored;
    header.compression_type = TINYEXR_COMPRESSIONTYPE_ZIP;
    image.num_channels = 3;
    image.images = data;
    image.width = w;
    image.height = h;
    unsigned char *memory = nullptr;
    const char *error = nullptr;
    // On failure the size is 0 and the result is an empty array. The buffer is malloc'ed by
    // tinyexr and is freed after the copy.
    const size_t written = SaveEXRImageToMemory(&image, &header, &memory, &error);
    if (error)
        FreeEXRErrorMessage(error);
    QByteArray out(reinterpret_cast<const char *>(memory), qsizetype(written));
    std::free(memory);
    return out;
}

QByteArray hdrFile(QSize size, int seed)
{
    const int w = size.width();
    const int h = size.height();
    // Interleaved RGB, three floats per pixel. Halving the pattern leaves a top value of about
    // 1.99, still above 1.
    std::vector<float> rgb(size_t(w) * size_t(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)] = patternFloat(x, y, c, seed) * 0.5f;
    QByteArray out;
    stbi_write_hdr_to_func(appendBytes, &out, w, h, 3, rgb.data());
    return out;
}

QByteArray rleTgaFile(QSize size, int seed)
{
    const int w = size.width();
    const int h = size.height();
    // Using x / 8 for the column makes runs of eight equal pixels, which gives the run-length
    // encoder something to pack; alpha is 200 throughout.
    std::vector<uchar> rgba(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                rgba[(size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(c)] =
                    uchar(c == 3 ? 200 : patternByte(x / 8, y, c, seed));
    QByteArray out;
    // A global switch of stb_image_write: it stays on for later TGA writes in the same process.
    stbi_write_tga_with_rle = 1;
    stbi_write_tga_to_func(appendBytes, &out, w, h, 4, rgba.data());
    return out;
}

QByteArray encodeImage(const QImage &image, const char *format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    // A format without a writer plugin, or a failed write, gives an empty array; callers have to
    // check for it.
    if (!writer.write(image))
        return QByteArray();
    return bytes;
}

EncodedPattern losslessPattern(QSize size, int seed)
{
    EncodedPattern result;
    // The source pixels are returned beside the PNG, so a test can compare a decoded image with
    // them exactly.
    result.pixels = patternImage(size, seed);
    result.png = encodeImage(result.pixels, "png");
    return result;
}

QByteArray withExifOrientation(const QByteArray &jpeg, int orientation)
{
    // "Exif\0\0", a big-endian TIFF header, and one IFD with the single Orientation entry.
    QByteArray exif("Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01", 24);
    // The entry's value is a big-endian 16-bit number, so a zero byte goes before the orientation.
    exif.append(char(0));
    exif.append(char(orientation));
    exif.append(QByteArray(6, '\0')); // value padding and "no next IFD"
    QByteArray segment("\xff\xe1", 2);
    char length[2];
    // A JPEG segment length counts its own two bytes but not the marker: 24 + 2 + 6 = 32 bytes of
    // data give 34.
    qToBigEndian<quint16>(quint16(exif.size() + 2), length);
    segment.append(length, 2);
    segment.append(exif);
    // The segment goes right behind the two-byte start-of-image marker, ahead of everything else
    // in the file.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

namespace {

QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    // The checksum covers the type and the data, while the length written in front counts the data
    // alone.
    const QByteArray body = type + data;
    char length[4];
    qToBigEndian<quint32>(quint32(data.size()), length);
    char crc[4];
    qToBigEndian<quint32>(quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))), crc);
    return QByteArray(length, 4) + body + QByteArray(crc, 4);
}

// `rows` copies of `row`, deflated (zlib) one row at a time, so that a fixture of a huge
// image never holds its pixels.
QByteArray deflatedRows(QByteArray row, int rows)
{
    z_stream stream{};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    QByteArray compressed;
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    for (int y = 0; y < rows; ++y) {
        // The same row is fed again each time, so the input pointer and count must be set anew
        // after deflate has moved them.
        stream.next_in = reinterpret_cast<Bytef *>(row.data());
        stream.avail_in = uInt(row.size());
        // Only the last row finishes the stream. With `rows` at 0 the loop never runs and the
        // result is empty, not a valid zlib stream.
        const int flush = y + 1 == rows ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled chunk may mean that more output is waiting, so deflate is called
        // again until it leaves some room.
        do {
            stream.next_out = reinterpret_cast<Bytef *>(chunk.data());
            stream.avail_out = uInt(chunk.size());
            deflate(&stream, flush);
            compressed.append(chunk.constData(), chunk.size() - int(stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return compressed;
}

} // namespace

QByteArray pngHeaderOnly(QSize size)
{
    char wh[8];
    qToBigEndian<quint32>(quint32(size.width()), wh);
    qToBigEndian<quint32>(quint32(size.height()), wh + 4);
    // 8 bits per channel, RGBA, no interlace; an empty data chunk and the end chunk, so a
    // reader finds a complete header and nothing to decode.
    const QByteArray header = QByteArray(wh, 8) + QByteArray("\x08\x06\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", QByteArray())
        + pngChunk("IEND", QByteArray());
}

QByteArray footerlessTga(QSize size)
{
    // An 18-byte header followed directly by pixels, with nothing after them. Sizes are little
    // endian: a width of 300 becomes 44, then 1.
    QByteArray tga(18, '\0');
    tga[2] = 2; // uncompressed true colour
    tga[12] = char(size.width() & 0xff);
    tga[13] = char(size.width() >> 8);
    tga[14] = char(size.height() & 0xff);
    tga[15] = char(size.height() >> 8);
    tga[16] = 24;
    tga[17] = 0x20; // the first row is the top one
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            // TGA stores blue first: blue is constant, green follows the row and red the column,
            // each wrapping at 256.
            const char bgr[3] = {char(0x80), char(y & 0xff), char(x & 0xff)};
            tga.append(bgr, 3);
        }
    }
    return tga;
}

QByteArray pngBomb(QSize size, quint8 grey)
{
    char wh[8];
    qToBigEndian<quint32>(quint32(size.width()), wh);
    qToBigEndian<quint32>(quint32(size.height()), wh + 4);
    // 8-bit greyscale, no interlace: one filter byte (none) and one byte per pixel a row.
    const QByteArray header = QByteArray(wh, 8) + QByteArray("\x08\x00\x00\x00\x00", 5);
    // Filled with the grey value whole, then the first byte is set back to the filter type. A
    // 20000 x 20000 image would be 400 MB of pixels, yet only this row of 20001 bytes and the
    // compressed data are held.
    QByteArray row(1 + size.width(), char(grey));
    row[0] = 0;
    const QByteArray compressed = deflatedRows(row, size.height());
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", compressed)
        + pngChunk("IEND", QByteArray());
}

QByteArray colourTablePng(QSize size, QImage::Format format, const QList<QRgb> &table)
{
    QImage image(size, format);
    // `format` has to be an indexed one, as setPixel below is given table indexes. The table must
    // not be empty, because the index is taken modulo its size; three entries make stripes of four
    // pixels that repeat every 12.
    image.setColorTable(table);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, uint((x / 4) % table.size()));
    }
    return encodeImage(image, "png");
}

QByteArray greyscalePng(QSize size, int bitDepth)
{
    char header[13];
    qToBigEndian<quint32>(quint32(size.width()), header);
    qToBigEndian<quint32>(quint32(size.height()), header + 4);
    header[8] = char(bitDepth);
    header[9] = 0; // greyscale
    header[10] = header[11] = header[12] = 0;
    // Each row: filter byte 0, then the samples packed from the high bit; a stripe of
    // 8 pixels black, 8 white (the top value).
    const int rowBytes = (size.width() * bitDepth + 7) / 8;
    const int top = (1 << bitDepth) - 1;
    QByteArray rows;
    for (int y = 0; y < size.height(); ++y) {
        QByteArray row(1 + rowBytes, '\0');
        for (int x = 0; x < size.width(); ++x) {
            const int value = (x / 8) % 2 ? top : 0;
            const int bit = x * bitDepth;
            // At depth 2, pixel 9 starts at bit 18: byte 2 of the samples, shifted left by 8 - 2 -
            // 2 = 4, so the value 3 becomes 0x30. This holds for depths 1, 2, 4 and 8, where a
            // sample never crosses a byte.
            row[1 + bit / 8] = char(uchar(row[1 + bit / 8]) | (value << (8 - bitDepth - bit % 8)));
        }
        rows.append(row);
    }
    // qCompress's zlib stream, less its four-byte length prefix.
    const QByteArray compressed = qCompress(rows).mid(4);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", QByteArray(header, 13))
        + pngChunk("IDAT", compressed) + pngChunk("IEND", QByteArray());
}

QByteArray apngBomb(QSize size, int frames)
{
    const QByteArray still = pngBomb(size);
    // The bomb's IHDR and IDAT chunks, between its signature and its IEND.
    const qsizetype idat = still.indexOf("IDAT") - 4;
    const QByteArray ihdr = still.mid(8, idat - 8);
    // The 12 bytes left off are the empty IEND chunk: length, type and checksum of four bytes
    // each.
    const QByteArray data = still.mid(idat, still.size() - 12 - idat);
    const auto be32 = [](quint32 v) {
        char b[4];
        qToBigEndian<quint32>(v, b);
        return QByteArray(b, 4);
    };
    const auto be16 = [](quint16 v) {
        char b[2];
        qToBigEndian<quint16>(v, b);
        return QByteArray(b, 2);
    };
    // Shared by the fcTL and fdAT chunks, which must be numbered in file order: the first frame
    // takes 0, the second 1 and 2, the third 3 and 4.
    quint32 sequence = 0;
    // Frame control: sequence, size, offset, delay 1/10 s, no disposal, source blending.
    const auto fctl = [&](QSize frame) {
        return pngChunk("fcTL", be32(sequence++) + be32(quint32(frame.width())) + be32(quint32(frame.height()))
                                    + be32(0) + be32(0) + be16(1) + be16(10) + QByteArray(2, '\0'));
    };
    // The first frame is the still's own full-size IDAT. Later frames are 1 x 1 patches at the
    // corner, so each adds few bytes while the canvas keeps its full size.
    QByteArray out = QByteArray("\x89PNG\r\n\x1a\n", 8) + ihdr
                     + pngChunk("acTL", be32(quint32(frames)) + be32(0)) + fctl(size) + data;
    // A 1 x 1 grey patch: a filter byte and one pixel.
    const uchar patch[2] = {0, 0x20};
    // Starts as the upper bound for the buffer; compress2 replaces it with the real length, to
    // which the array is then cut.
    uLongf length = compressBound(sizeof patch);
    QByteArray deflated(int(length), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef *>(deflated.data()), &length, patch, sizeof patch, 9);
    deflated.resize(int(length));
    for (int i = 1; i < frames; ++i) {
        out += fctl(QSize(1, 1));
        out += pngChunk("fdAT", be32(sequence++) + deflated);
    }
    return out + pngChunk("IEND", QByteArray());
}

QByteArray multiPageTiff(QSize pageSize, int pages)
{
    // One strip of grey rows.
    const QByteArray strip = deflatedRows(QByteArray(pageSize.width(), char(0x80)), pageSize.height());

    QByteArray out("II*\0", 4);
    const auto le16 = [&out](quint16 v) {
        char b[2];
        qToLittleEndian<quint16>(v, b);
        out.append(b, 2);
    };
    const auto le32 = [&out](quint32 v) {
        char b[4];
        qToLittleEndian<quint32>(v, b);
        out.append(b, 4);
    };
    // Offset of the first directory: it follows the 8-byte header and the strip.
    le32(quint32(8 + strip.size()));
    out += strip;
    constexpr int kEntries = 9;
    // The entry count, nine entries of 12 bytes and the offset of the next directory: 2 + 108 + 4
    // = 114.
    constexpr int kDirectoryBytes = 2 + kEntries * 12 + 4;
    for (int page = 0; page < pages; ++page) {
        const quint32 at = quint32(out.size());
        le16(kEntries);
        // Writes one 12-byte entry holding a single value. The calls below must stay in ascending
        // tag order, as TIFF requires, and their number must match kEntries.
        const auto entry = [&](quint16 tag, quint16 type, quint32 value) {
            le16(tag);
            le16(type);
            le32(1);
            if (type == 3) { // SHORT: the value in the first two bytes
                le16(quint16(value));
                le16(0);
            } else {
                le32(value);
            }
        };
        entry(256, 4, quint32(pageSize.width()));  // ImageWidth
        entry(257, 4, quint32(pageSize.height())); // ImageLength
        entry(258, 3, 8);                          // BitsPerSample
        entry(259, 3, 8);                          // Compression: Deflate
        entry(262, 3, 1);                          // Photometric: black is zero
        entry(273, 4, 8);                          // StripOffsets: the shared strip
        entry(277, 3, 1);                          // SamplesPerPixel
        entry(278, 4, quint32(pageSize.height())); // RowsPerStrip
        entry(279, 4, quint32(strip.size()));      // StripByteCounts
        // Links to the next directory, or ends the chain with 0. With a strip of 100 bytes the
        // directories start at 108, 222, 336 and so on, and all of them point at the one strip.
        le32(page + 1 < pages ? at + kDirectoryBytes : 0);
    }
    return out;
}

QByteArray jpegWithRandomScan(QSize claimed, int scanBytes, quint32 seed)
{
    // A small real JPEG supplies valid tables and headers; only its size fields and scan data are
    // replaced.
    const QByteArray small = encodeImage(patternImage(QSize(16, 16), 3), "jpg", 90);
    const qsizetype sof = small.indexOf("\xFF\xC0");
    const qsizetype sos = small.indexOf("\xFF\xDA");
    // Empty when encoding failed or the file has no baseline frame header or no scan.
    if (sof < 0 || sos < 0)
        return QByteArray();
    QByteArray out = small.left(sos);
    // SOF0: marker, length, precision, then height and width.
    qToBigEndian<quint16>(quint16(claimed.height()), out.data() + sof + 5);
    qToBigEndian<quint16>(quint16(claimed.width()), out.data() + sof + 7);
    // The length counts itself but not the marker, so the whole scan header is 2 + sosLength
    // bytes; the original scan data after it is dropped.
    const quint16 sosLength = qFromBigEndian<quint16>(small.constData() + sos + 2);
    out += small.mid(sos, 2 + sosLength);
    QRandomGenerator random(seed);
    for (int i = 0; i < scanBytes; ++i)
        out.append(char(random.bounded(0, 0xFF))); // never 0xFF: no marker inside
    return out + QByteArray("\xFF\xD9", 2);
}

} // namespace corvana::test
