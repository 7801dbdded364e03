// Background mip-chain builds for very large images. While a build runs the item shows a
// single preview level of at most 2048 x 2048; the full chain is installed on the GUI
// thread only when the item is still on the board with the same pixels.

#include "canvas/ImageCanvas.h"

#include "items/MovableImageItem.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QGraphicsScene>
#include <QThreadPool>
#include <QtConcurrent>

namespace {

// Images whose pixels are replaced while their longer side exceeds this rebuild on the pool.
constexpr int kAsyncRebuildSide = 4096;
constexpr int kBackgroundMipSide = 16384;

MipChain asyncMipBuildTask(const QImage &pixels)
{
    try {
        return buildMipChain(pixels);
    } catch (...) {
        return MipChain();
    }
}

} // namespace

void ImageCanvas::startAsyncMipBuild(MovableImageItem *item)
{
    if (!item)
        return;
    if (item->cold) {
        item->rehydrate();
        if (item->pixels.isNull())
            return;
    }
    if (!mipBuildPool) {
        mipBuildPool = new QThreadPool(this);
        mipBuildPool->setMaxThreadCount(qBound(1, QThread::idealThreadCount() / 2, 4));
    }
    item->setPreviewLevel();
    refreshItemInViewport(item);

    // The result is matched by the item's serial, never by its address: the item may be
    // deleted and another allocated at the same place before the build finishes.
    const quint64 serial = item->itemSerial();
    const int generation = item->pixelGeneration;
    const QImage pixels = item->pixels; // shared copy, stays valid if the item's pixels change
    const QSize size = pixels.size();
    QElapsedTimer timer;
    timer.start();

    auto *watcher = new QFutureWatcher<MipChain>(this);
    connect(watcher, &QFutureWatcher<MipChain>::finished, this, [this, watcher, serial, generation, timer, size] {
        MipChain chain = watcher->result();
        watcher->deleteLater();
        qCInfo(lcCropPerf, "async mip build %dx%d (%zu levels) ready after %lld ms", size.width(), size.height(),
               chain.size(), static_cast<long long>(timer.elapsed()));
        if (!scene)
            return;
        MovableImageItem *target = nullptr;
        for (QGraphicsItem *candidate : scene->items()) {
            auto *image = dynamic_cast<MovableImageItem *>(candidate);
            if (image && image->itemSerial() == serial) {
                target = image;
                break;
            }
        }
        if (!target || target->pixelGeneration != generation)
            return;
        // A chain that does not start at the item's full size would leave it incomplete
        // for good; keep the preview and let the next use build synchronously instead.
        if (chain.empty() || chain.front().size() != target->fullSize)
            return;
        target->installMipChain(std::move(chain));
        refreshItemInViewport(target);
    });
    watcher->setFuture(QtConcurrent::run(mipBuildPool, asyncMipBuildTask, pixels));
}

void ImageCanvas::refreshItemPixels(MovableImageItem *item)
{
    if (!item)
        return;
    const bool large = qMax(item->fullSize.width(), item->fullSize.height()) > kAsyncRebuildSide;
    if (!item->isAnimated() && large)
        startAsyncMipBuild(item);
    else
        refreshItemInViewport(item);
}

void ImageCanvas::buildMipsIfOversized(MovableImageItem *item)
{
    if (!item || item->isAnimated())
        return;
    if (item->fullSize.width() <= kBackgroundMipSide && item->fullSize.height() <= kBackgroundMipSide)
        return;
    if (item->pixels.isNull() && !item->cold)
        return;
    if (item->mipLevels.empty() || (!item->cold && !item->hasCompleteMipChain()))
        startAsyncMipBuild(item);
}
