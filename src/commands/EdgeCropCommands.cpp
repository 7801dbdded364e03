#include "commands/EdgeCropCommands.h"

#include <algorithm>
#include <cstring>
#include <limits>

QImage extendOrCropImageEdge(const QImage &image, int edge, int amount)
{
    if (image.isNull() || amount == 0 || edge < 0 || edge > 3)
        return QImage();
    const int w = image.width();
    const int h = image.height();
    const bool changesWidth = edge == 0 || edge == 2;
    const qint64 newExtent = qint64(changesWidth ? w : h) + amount;
    if (newExtent <= 0 || newExtent > std::numeric_limits<int>::max())
        return QImage();
    const int extent = int(newExtent);

    if (amount < 0) {
        QRect keep;
        switch (edge) {
        case 0: keep = QRect(-amount, 0, extent, h); break;
        case 1: keep = QRect(0, -amount, w, extent); break;
        case 2: keep = QRect(0, 0, extent, h); break;
        default: keep = QRect(0, 0, w, extent); break;
        }
        // copy() keeps the format, the colour table and the metadata.
        return image.copy(keep);
    }

    // Pixels move as whole 32-bit values, so narrower formats are widened first.
    const QImage source = image.depth() == 32 ? image : image.convertToFormat(QImage::Format_RGBA8888);
    if (source.isNull())
        return QImage();
    QImage out(changesWidth ? extent : w, changesWidth ? h : extent, source.format());
    if (out.isNull())
        return QImage();
    out.setColorSpace(image.colorSpace());
    out.setDotsPerMeterX(image.dotsPerMeterX());
    out.setDotsPerMeterY(image.dotsPerMeterY());

    const size_t rowBytes = size_t(w) * sizeof(quint32);
    switch (edge) {
    case 1: // top: the source moves down by `amount`; the new rows repeat row 0
        for (int y = 0; y < h; ++y)
            std::memcpy(out.scanLine(y + amount), source.constScanLine(y), rowBytes);
        for (int y = 0; y < amount; ++y)
            std::memcpy(out.scanLine(y), source.constScanLine(0), rowBytes);
        break;
    case 3: // bottom: the new rows repeat the last row
        for (int y = 0; y < h; ++y)
            std::memcpy(out.scanLine(y), source.constScanLine(y), rowBytes);
        for (int y = h; y < extent; ++y)
            std::memcpy(out.scanLine(y), source.constScanLine(h - 1), rowBytes);
        break;
    case 0: // left: each row moves right by `amount`; the new columns repeat pixel 0
        for (int y = 0; y < h; ++y) {
            const auto *from = reinterpret_cast<const quint32 *>(source.constScanLine(y));
            auto *to = reinterpret_cast<quint32 *>(out.scanLine(y));
            std::fill(to, to + amount, from[0]);
            std::memcpy(to + amount, from, rowBytes);
        }
        break;
    default: // right: the new columns repeat the row's last pixel
        for (int y = 0; y < h; ++y) {
            const auto *from = reinterpret_cast<const quint32 *>(source.constScanLine(y));
            auto *to = reinterpret_cast<quint32 *>(out.scanLine(y));
            std::memcpy(to, from, rowBytes);
            std::fill(to + w, to + extent, from[w - 1]);
        }
        break;
    }
    return out;
}
