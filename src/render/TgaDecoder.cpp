#include "render/TgaDecoder.h"

#include "transfer/DecodeBudget.h"

#include <stb_image.h>

#include <climits>

namespace {

constexpr int kTgaHeaderBytes = 18;

int tgaLe16(const uchar *p)
{
    return p[0] | (p[1] << 8);
}

const stbi_uc *tgaBytes(const QByteArray &data)
{
    return reinterpret_cast<const stbi_uc *>(data.constData());
}

void freeStbPixels(void *pixels)
{
    stbi_image_free(pixels);
}

// Whether the bytes after the header can hold the pixels the header claims. TGA has no
// length field: stb_image fills what the file lacks with zeros, so a header of a few bytes
// claiming a huge image would allocate and fill all of it. Raw pixel data is exactly
// width x height pixels; run-length data is at least one packet (a header byte and one
// pixel) per 128 pixels. The identifier and the colour map are not counted, so this
// never refuses a whole file.
bool tgaHoldsItsPixels(const QByteArray &data, QSize size)
{
    const auto *p = reinterpret_cast<const uchar *>(data.constData());
    const bool runLength = p[2] >= 9;
    const qint64 pixelBytes = (p[16] + 7) / 8;
    const qint64 pixels = qint64(size.width()) * size.height();
    const qint64 least = runLength ? (pixels + 127) / 128 * (1 + pixelBytes) : pixels * pixelBytes;
    return least <= qint64(data.size()) - kTgaHeaderBytes;
}

} // namespace

bool looksLikeTga(const QByteArray &data)
{
    if (data.size() < kTgaHeaderBytes || data.size() > INT_MAX)
        return false;
    const auto *p = reinterpret_cast<const uchar *>(data.constData());
    const int mapType = p[1];
    const int imageType = p[2];
    const int mapEntryBits = p[7];
    const int bits = p[16];
    const bool mapped = imageType == 1 || imageType == 9;
    const bool trueColour = imageType == 2 || imageType == 10;
    const bool grey = imageType == 3 || imageType == 11;
    if (mapType > 1 || !(mapped || trueColour || grey))
        return false;
    if (mapped) {
        if (mapType != 1 || (bits != 8 && bits != 16))
            return false;
        if (mapEntryBits != 15 && mapEntryBits != 16 && mapEntryBits != 24 && mapEntryBits != 32)
            return false;
    } else if (trueColour) {
        if (bits != 15 && bits != 16 && bits != 24 && bits != 32)
            return false;
    } else if (bits != 8 && bits != 16) {
        return false;
    }
    return tgaLe16(p + 12) >= 1 && tgaLe16(p + 14) >= 1;
}

QSize tgaImageSize(const QByteArray &data)
{
    if (!looksLikeTga(data))
        return QSize();
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(tgaBytes(data), int(data.size()), &width, &height, &channels) || width < 1
        || height < 1 || !tgaHoldsItsPixels(data, QSize(width, height)))
        return QSize();
    return QSize(width, height);
}

QImage decodeTgaImage(const QByteArray &data)
{
    const QSize size = tgaImageSize(data);
    if (!size.isValid() || !fitsRamBudget(size, 1))
        return QImage();
    int width = 0, height = 0, channels = 0;
    stbi_uc *pixels = stbi_load_from_memory(tgaBytes(data), int(data.size()), &width, &height, &channels, 4);
    if (!pixels)
        return QImage();
    if (width != size.width() || height != size.height()) {
        stbi_image_free(pixels);
        return QImage();
    }
    // The image takes stb's buffer as it is (RGBA, rows packed): no copy; it is freed with
    // the last copy of the image (a change detaches into a buffer of Qt's own).
    QImage image(pixels, width, height, qsizetype(width) * 4, QImage::Format_RGBA8888, freeStbPixels, pixels);
    if (image.isNull()) {
        stbi_image_free(pixels);
        return QImage();
    }
    return image;
}
