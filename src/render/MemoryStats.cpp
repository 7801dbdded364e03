#include "render/MemoryStats.h"

#include "canvas/ImageCanvas.h"
#include "items/AnimatedImageItem.h"
#include "items/MovableImageItem.h"
#include "platform/SystemMemory.h"
#include "render/RhiViewport.h"

#include <QGraphicsScene>
#include <QSet>

namespace {

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / 1048576.0, 'f', 1);
}

// Adds an image's bytes once per distinct pixel buffer.
void addBuffer(const QImage &image, QSet<const void *> &seen, qint64 &total)
{
    if (image.isNull())
        return;
    const void *buffer = image.constBits();
    if (seen.contains(buffer))
        return;
    seen.insert(buffer);
    total += image.sizeInBytes();
}

} // namespace

MemoryStats collectMemoryStats(ImageCanvas *canvas)
{
    MemoryStats stats;
    if (!canvas)
        return stats;
    // Implicitly shared buffers (copies, duplicates, a level 0 that is the pixels) are
    // counted once: pixel buffers in one set, encoded byte arrays in another.
    QSet<const void *> pixelBuffers;
    QSet<const void *> byteArrays;
    if (canvas->scene) {
        for (QGraphicsItem *graphicsItem : canvas->scene->items()) {
            auto *item = dynamic_cast<MovableImageItem *>(graphicsItem);
            if (!item)
                continue;
            const bool vector =
                item->isTextItem() || item->isDrawItem() || item->isAnnotationItem() || item->isTableItem();
            const bool waitingForPixels = item->pixels.isNull() && !item->cold;
            if (!vector && !waitingForPixels) {
                if (item->isAnimated()) {
                    // Frames go first: the first frame is also the item's pixels, so its
                    // buffer counts here and not again under sourceBytes.
                    if (const auto *animation = dynamic_cast<const AnimatedImageItem *>(item)) {
                        for (const QImage &frame : animation->frames)
                            addBuffer(frame, pixelBuffers, stats.animationBytes);
                    }
                } else {
                    ++stats.stillImageCount;
                }
            }
            if (item->cold)
                ++stats.coldImageCount;
            addBuffer(item->pixels, pixelBuffers, stats.sourceBytes);
            for (const QImage &level : item->mipLevels)
                addBuffer(level, pixelBuffers, stats.mipBytes);
            if (!item->encodedBytes.isEmpty() && !byteArrays.contains(item->encodedBytes.constData())) {
                byteArrays.insert(item->encodedBytes.constData());
                stats.encodedBytes += item->encodedBytes.size();
            }
        }
    }
    stats.undoBytes = canvas->undoBudget.totalBytes;
    if (const RhiViewport *viewport = canvas->rhiViewport) {
        stats.atlasBytes = viewport->atlasStats().pageBytes;
        const RhiViewport::TextureStats textures = viewport->textureStats();
        stats.itemTextureBytes = textures.itemTextureBytes;
        stats.itemTextureCount = textures.itemTextureCount;
        stats.tileBytes = textures.tileBytes;
        stats.tileCount = textures.tileCount;
    }
    collectProcessMemory(stats);
    // Software GL is an adapter whose only memory is the process's own: every texture's
    // texels are a second copy of pixels in system memory, counted in the RSS above.
    // They are reported as the adapter's shared (non-local) usage.
    if (canvas->rhiViewport && canvas->rhiViewport->texturesInProcessMemory())
        stats.dxgiSharedBytes = stats.atlasBytes + stats.itemTextureBytes + stats.tileBytes;
    return stats;
}

void collectProcessMemory(MemoryStats &stats)
{
    const ProcessMemory process = queryProcessMemory();
    stats.rssBytes = process.rssBytes;
    stats.peakRssBytes = process.peakRssBytes;
    stats.privateBytes = process.privateBytes;
}

QString memoryStatsText(const MemoryStats &stats)
{
    QString text = QStringLiteral("Mem CPU: src %1 | mip %2 | enc %3 | anim %4 | undo %5 MB")
                       .arg(megabytes(stats.sourceBytes), megabytes(stats.mipBytes), megabytes(stats.encodedBytes),
                            megabytes(stats.animationBytes), megabytes(stats.undoBytes));
    if (stats.coldImageCount > 0)
        text += QStringLiteral(" | cold %1/%2").arg(stats.coldImageCount).arg(stats.stillImageCount);
    text += QLatin1Char('\n');
    text += QStringLiteral("GPU: atlas %1 | itemTex %2 (%3) | tiles %4 (%5) MB")
                .arg(megabytes(stats.atlasBytes), megabytes(stats.itemTextureBytes))
                .arg(stats.itemTextureCount)
                .arg(megabytes(stats.tileBytes))
                .arg(stats.tileCount);
    if (stats.dxgiLocalBytes != 0 || stats.dxgiSharedBytes != 0) {
        text += QStringLiteral(" | dxgi local %1 / shared %2 MB")
                    .arg(megabytes(stats.dxgiLocalBytes), megabytes(stats.dxgiSharedBytes));
    }
    text += QStringLiteral("\nOS: rss %1 (peak %2) | private %3 MB")
                .arg(megabytes(stats.rssBytes), megabytes(stats.peakRssBytes), megabytes(stats.privateBytes));
    return text;
}
