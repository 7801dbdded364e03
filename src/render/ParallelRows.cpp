#include "render/ParallelRows.h"

#include <QThread>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <atomic>
#include <vector>

bool forEachRowBand(int height, int width, const std::function<bool(int, int)> &band, long long serialPixels)
{
    if (height <= 0 || width <= 0)
        return true;
    if (static_cast<long long>(height) * width <= serialPixels || QThread::idealThreadCount() < 2)
        return band(0, height);

    // Bands of roughly 64 K pixels: enough of them that the threads share the work evenly,
    // few enough that scheduling costs nothing next to the rows.
    const int rowsPerBand = std::clamp(65536 / width, 1, 256);
    std::vector<int> starts;
    starts.reserve(static_cast<size_t>(height / rowsPerBand + 1));
    for (int row = 0; row < height; row += rowsPerBand)
        starts.push_back(row);
    std::atomic<bool> ok{true};
    QtConcurrent::blockingMap(starts, [&](int start) {
        if (!ok.load(std::memory_order_relaxed))
            return;
        if (!band(start, std::min(start + rowsPerBand, height)))
            ok.store(false, std::memory_order_relaxed);
    });
    return ok.load();
}
