#include "render/ParallelRows.h"

#include <QFile>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#endif

namespace {

// True on the threads of the index pool.
thread_local bool t_indexPoolThread = false;

QThreadPool *indexPool()
{
    // Lives until the process exits, like the global pool: a worker may still decode
    // after the application object is gone.
    static QThreadPool pool;
    static const bool named = [] {
        pool.setObjectName(QStringLiteral("parallelIndexes"));
        pool.setMaxThreadCount(QThread::idealThreadCount());
        return true;
    }();
    Q_UNUSED(named);
    return &pool;
}

} // namespace

void forEachIndex(int count, const std::function<void(int)> &work)
{
    if (count <= 0)
        return;
    if (count == 1 || t_indexPoolThread || QThread::idealThreadCount() < 2) {
        for (int i = 0; i < count; ++i)
            work(i);
        return;
    }
    std::vector<int> indexes(static_cast<size_t>(count));
    std::iota(indexes.begin(), indexes.end(), 0);
    QtConcurrent::blockingMap(indexPool(), indexes, [&work](int index) {
        t_indexPoolThread = true;
        work(index);
    });
}

bool forEachRowBand(int height, int width, const std::function<bool(int, int)> &band, long long serialPixels)
{
    if (height <= 0 || width <= 0)
        return true;
    if (static_cast<long long>(height) * width <= serialPixels || QThread::idealThreadCount() < 2)
        return band(0, height);

    // Bands of roughly 64 K pixels: enough of them that the threads share the work evenly,
    // few enough that scheduling costs nothing next to the rows.
    const int rowsPerBand = std::clamp(65536 / width, 1, 256);
    const int bands = (height + rowsPerBand - 1) / rowsPerBand;
    std::atomic<bool> ok{true};
    forEachIndex(bands, [&](int index) {
        if (!ok.load(std::memory_order_relaxed))
            return;
        const int start = index * rowsPerBand;
        if (!band(start, std::min(start + rowsPerBand, height)))
            ok.store(false, std::memory_order_relaxed);
    });
    return ok.load();
}

void adviseLargePages(void *data, long long bytes)
{
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
    // Below a few huge pages the saving is nothing worth a system call.
    if (!data || bytes < static_cast<long long>(4 * kHugePage))
        return;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + std::uintptr_t(bytes)) & ~(kHugePage - 1);
    // Only whole pages inside the buffer: the process never holds memory beyond it. A
    // refusal (no transparent huge pages) leaves ordinary pages, which work the same.
    if (end > begin)
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    Q_UNUSED(data);
    Q_UNUSED(bytes);
#endif
}

QImage newLargeImage(int width, int height, QImage::Format format)
{
    QImage image(width, height, format);
    if (!image.isNull())
        adviseLargePages(image.bits(), static_cast<long long>(image.sizeInBytes()));
    return image;
}

QByteArray readWholeLargeFile(QFile &file)
{
    const qint64 size = file.size();
    if (size <= 0 || size > std::numeric_limits<qsizetype>::max() / 2)
        return file.readAll();
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    adviseLargePages(bytes.data(), size);
    qint64 got = 0;
    while (got < size) {
        const qint64 read = file.read(bytes.data() + got, size - got);
        if (read <= 0)
            break;
        got += read;
    }
    bytes.truncate(qsizetype(got));
    // The file may have grown since its size was taken: the rest is read as readAll would.
    if (got == size)
        bytes += file.readAll();
    return bytes;
}
