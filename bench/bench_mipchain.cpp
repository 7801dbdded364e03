// Mip-chain builds of very large images: one thread building every chain in turn
// (the baseline) against the canvas's mip pool building them side by side.
// Prints the times and their ratio; run from a Release build.

#include "items/MipChain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QtConcurrent>

#include <cstdio>

namespace {

QImage gradientImage(int side)
{
    QImage image(side, side, QImage::Format_RGBA8888);
    for (int y = 0; y < side; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < side; ++x)
            line[x] = 0xff000000u | (quint32(x & 0xff) << 16) | (quint32(y & 0xff) << 8) | quint32((x ^ y) & 0xff);
    }
    return image;
}

void run(int side, int images)
{
    const QImage source = gradientImage(side);

    QElapsedTimer timer;
    timer.start();
    size_t levels = 0;
    for (int i = 0; i < images; ++i)
        levels += buildMipChain(source).size();
    const qint64 serialMs = timer.elapsed();

    // The same pool size the canvas gives its mip builds.
    QThreadPool pool;
    pool.setMaxThreadCount(qBound(1, QThread::idealThreadCount() / 2, 4));
    timer.restart();
    QList<QFuture<MipChain>> futures;
    for (int i = 0; i < images; ++i)
        futures.append(QtConcurrent::run(&pool, buildMipChain, source));
    size_t pooledLevels = 0;
    for (auto &f : futures)
        pooledLevels += f.result().size();
    const qint64 pooledMs = timer.elapsed();

    std::printf("%dx%d, %d images (%zu/%zu levels): one thread %lld ms, pool of %d %lld ms, ratio %.2f\n", side,
                side, images, levels, pooledLevels, static_cast<long long>(serialMs), pool.maxThreadCount(),
                static_cast<long long>(pooledMs), pooledMs > 0 ? double(serialMs) / double(pooledMs) : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int poolThreads = qBound(1, QThread::idealThreadCount() / 2, 4);
    run(8192, poolThreads);
    // 20000 x 20000 is 1.6 GB per image: build two, so the run stays within memory.
    run(20000, qMin(poolThreads, 2));
    return 0;
}
