// Mip-chain builds of very large images: one thread building every chain in turn
// (the baseline) against the canvas's mip pool building them side by side. Then chains
// of photo-sized images with odd sides: the chain's own halvings against the same
// chain made with QImage's smooth scaler for every odd halving (the baseline), and a
// very wide strip, for which the smooth scaler takes tens of seconds.
// Prints the times and their ratio; run from a Release build.

#include "items/MipChain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QtConcurrent>

#include <cstdio>

namespace {

QImage gradientImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = 0xff000000u | (quint32(x & 0xff) << 16) | (quint32(y & 0xff) << 8) | quint32((x ^ y) & 0xff);
    }
    return image;
}

void run(int side, int images)
{
    const QImage source = gradientImage(side, side);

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

// The chain as made with QImage's smooth scaler for each odd halving (an opaque level
// handed to it as RGBX8888, so it scales the bytes as they are), exact halvings by
// 2x2 averages.
MipChain smoothScalerChain(const QImage &image)
{
    MipChain chain{image};
    for (int level = 1; level < mipLevelCount(image.size()); ++level) {
        const QImage &last = chain.back();
        const QSize next = mipLevelSize(image.size(), level);
        if (last.width() == 2 * next.width() && last.height() == 2 * next.height()) {
            QImage half(next, QImage::Format_RGBA8888);
            halveRectByBox(last, half, half.rect());
            chain.push_back(half);
            continue;
        }
        const QImage asRgbx(last.constBits(), last.width(), last.height(), last.bytesPerLine(),
                            QImage::Format_RGBX8888);
        QImage scaled = asRgbx.scaled(next, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        scaled.reinterpretAsFormat(QImage::Format_RGBA8888);
        chain.push_back(scaled);
    }
    return chain;
}

void runOddSides(QSize size, int images)
{
    const QImage source = gradientImage(size.width(), size.height());
    QElapsedTimer timer;
    timer.start();
    size_t baselineLevels = 0;
    for (int i = 0; i < images; ++i)
        baselineLevels += smoothScalerChain(source).size();
    const qint64 baselineMs = timer.elapsed();
    timer.restart();
    size_t levels = 0;
    for (int i = 0; i < images; ++i)
        levels += buildMipChain(source).size();
    const qint64 ownMs = timer.elapsed();
    std::printf("%dx%d, %d images (%zu/%zu levels): smooth scaler %lld ms, own halving %lld ms, ratio %.2f\n",
                size.width(), size.height(), images, baselineLevels, levels, static_cast<long long>(baselineMs),
                static_cast<long long>(ownMs), ownMs > 0 ? double(baselineMs) / double(ownMs) : 0.0);
}

void runWideStrip(QSize size)
{
    const QImage source = gradientImage(size.width(), size.height());
    QElapsedTimer timer;
    timer.start();
    const size_t levels = buildMipChain(source).size();
    std::printf("%dx%d strip (%zu levels): own halving %lld ms\n", size.width(), size.height(), levels,
                static_cast<long long>(timer.elapsed()));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int poolThreads = qBound(1, QThread::idealThreadCount() / 2, 4);
    run(8192, poolThreads);
    // 20000 x 20000 is 1.6 GB per image: build two, so the run stays within memory.
    run(20000, qMin(poolThreads, 2));
    // Photos whose full size has odd sides (every level halves oddly), and one whose odd
    // sides come a few levels down.
    runOddSides(QSize(4001, 3001), 5);
    runOddSides(QSize(6001, 4001), 3);
    runOddSides(QSize(5000, 3000), 5);
    runWideStrip(QSize(2621697, 16));
    return 0;
}
