/*
 * Fills images pixel by pixel, repeatably for a given seed, and encodes them in memory.
 */
#include "ImageFiles.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>

namespace corvana::test {

QImage patternImage(QSize size, int seed)
{
    QImage image(size, QImage::Format_RGBA8888);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // qMax keeps the divisor at 1 for an image one pixel wide.
            const int r = (x * 255) / qMax(1, size.width() - 1);
            const int g = (y * 255) / qMax(1, size.height() - 1);
            // Squares of 16 pixels: with seed 1, x = 0, y = 0 gives an odd sum and 200, x = 16 an
            // even one and 37.
            const int b = ((x / 16 + y / 16 + seed) % 2) ? 200 : (seed * 37) % 256;
            line[x] = qToLittleEndian(quint32(r) | (quint32(g) << 8) | (quint32(b) << 16) | (0xffu << 24));
        }
    }
    return image;
}

QImage noiseImage(QSize size, quint32 seed)
{
    QImage image(size, QImage::Format_RGBA8888);
    QRandomGenerator random(seed);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        // On a little-endian machine the mask sets the alpha byte, so the noise is opaque.
        for (int x = 0; x < size.width(); ++x)
            line[x] = random.generate() | 0xff000000u;
    }
    return image;
}

QByteArray encodeImage(const QImage &image, const char *format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

} // namespace corvana::test
