// Photo-like JPEG bytes for the benchmarks: a gradient, a few coloured patches and fine
// grain. Without the grain the files would be unrealistically small and fast to decode.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>

// Different seeds give different pictures; the same seed the same bytes. The grain is
// the largest change of a pixel's channels either way; a lighter grain gives smaller files.
inline QByteArray benchPhotoJpeg(QSize size, int seed, int grain = 12, int quality = 88)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor::fromHsv(seed * 37 % 360, 200, 220));
    gradient.setColorAt(1, QColor::fromHsv(seed * 91 % 360, 180, 90));
    painter.fillRect(image.rect(), gradient);
    const int patch = std::max(8, size.width() / 40);
    for (int i = 0; i < 40; ++i) {
        painter.fillRect(QRect((seed * 13 + i * 97) % std::max(1, size.width() - patch),
                               (i * 53 + seed) % std::max(1, size.height() - patch), patch, patch),
                         QColor::fromHsv(i * 9, 255, 255));
    }
    painter.end();
    QRandomGenerator random(quint32(seed) + 1);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = int(random.bounded(quint32(2 * grain + 1))) - grain;
            const QRgb p = line[x];
            line[x] = qRgb(qBound(0, qRed(p) + n, 255), qBound(0, qGreen(p) + n, 255), qBound(0, qBlue(p) + n, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpg");
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}
