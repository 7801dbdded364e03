// Pack Densely on boards of 500, 2,000 and 5,000 selected images of mixed sizes, in both
// modes, and with rescaling on the same board with a numbered title on every image,
// against Sort Selection of the same items in the same run.
//
// Each verb starts from the same scattered layout and runs through the canvas slot, undo
// entry included; the fastest of a few runs counts. Printed per size: the times, each
// mode's ratio to the sort, and from 500 to 5,000 items how much each grew against the
// sort's growth. Targets: rescaling within 1x the sort, no rescaling within 5x, neither
// growing faster than the sort.

#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QSettings>
#include <QTemporaryDir>
#include <QUndoStack>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

constexpr int kRuns = 3;

struct Pose
{
    QPointF pos;
    double scale;
};

struct Board
{
    ImageCanvas canvas;
    std::vector<MovableImageItem *> items;
    std::vector<Pose> start;
    std::vector<MovableTextItem *> titles;
    std::vector<QPointF> titleOffsets;

    explicit Board(int count, bool titled = false)
    {
        // Mixed sizes from a few shared pixel buffers; the layouts see only the sizes.
        std::mt19937 random(2024);
        std::uniform_int_distribution<int> side(12, 96);
        std::uniform_real_distribution<double> jitter(0.0, 40.0);
        const int columns = 80;
        for (int i = 0; i < count; ++i) {
            QImage pixels(side(random), side(random), QImage::Format_RGBA8888);
            pixels.fill(Qt::gray);
            auto *item = new MovableImageItem(pixels, QImage::Format_RGBA8888);
            item->setPos((i % columns) * 140.0 + jitter(random), (i / columns) * 140.0 + jitter(random));
            canvas.addItem(item);
            item->setSelected(true);
            items.push_back(item);
            start.push_back({item->pos(), item->scale()});
            if (titled) {
                auto *title = new MovableTextItem(QString::number(i + 1));
                canvas.addItem(title);
                title->attachTo(item);
                title->repositionTitle();
                titles.push_back(title);
                titleOffsets.push_back(title->titleOffset);
            }
        }
        canvas.undoStack->setUndoLimit(0);
    }

    void reset()
    {
        canvas.undoStack->clear();
        for (size_t i = 0; i < items.size(); ++i) {
            items[i]->setScale(start[i].scale);
            items[i]->setPos(start[i].pos);
        }
        for (size_t i = 0; i < titles.size(); ++i) {
            titles[i]->titleOffset = titleOffsets[i];
            titles[i]->followHost();
        }
    }

    // The fastest of kRuns runs of `verb`, each from the starting layout, in milliseconds.
    double fastest(const std::function<void()> &verb)
    {
        double best = 1e300;
        for (int run = 0; run < kRuns; ++run) {
            reset();
            QElapsedTimer timer;
            timer.start();
            verb();
            best = std::min(best, timer.nsecsElapsed() / 1e6);
            if (canvas.undoStack->count() != 1)
                std::printf("  (warning: %d undo entries after one run)\n", canvas.undoStack->count());
        }
        return best;
    }
};

struct Figures
{
    int count = 0;
    double sortMs = 0;
    double rescaleMs = 0;
    double keepSizeMs = 0;
    double titledMs = 0;
};

Figures measure(int count)
{
    Board board(count);
    Figures f;
    f.count = count;
    f.sortMs = board.fastest([&board] { board.canvas.sortSelected(); });
    QSettings().setValue(QStringLiteral("densePack/mode"), 1);
    f.rescaleMs = board.fastest([&board] { board.canvas.packDenseSelected(); });
    QSettings().setValue(QStringLiteral("densePack/mode"), 0);
    f.keepSizeMs = board.fastest([&board] { board.canvas.packDenseSelected(); });
    Board titled(count, true);
    QSettings().setValue(QStringLiteral("densePack/mode"), 1);
    f.titledMs = titled.fastest([&titled] { titled.canvas.packDenseSelected(); });
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quiltane"));
    QCoreApplication::setApplicationName(QStringLiteral("CorvanaBench"));

    std::vector<Figures> all;
    std::printf("%7s %10s %12s %12s %12s %10s %10s %10s\n", "items", "sort ms", "rescale ms", "keep ms", "titled ms",
                "rescale/x", "keep/x", "titled/x");
    for (int count : {500, 2000, 5000}) {
        const Figures f = measure(count);
        all.push_back(f);
        std::printf("%7d %10.1f %12.1f %12.1f %12.1f %10.2f %10.2f %10.2f\n", f.count, f.sortMs, f.rescaleMs,
                    f.keepSizeMs, f.titledMs, f.rescaleMs / f.sortMs, f.keepSizeMs / f.sortMs, f.titledMs / f.sortMs);
    }
    const Figures &small = all.front();
    const Figures &large = all.back();
    const double sortGrowth = large.sortMs / small.sortMs;
    const double rescaleGrowth = large.rescaleMs / small.rescaleMs;
    const double keepGrowth = large.keepSizeMs / small.keepSizeMs;
    std::printf("growth 500 -> 5,000: sort x%.1f, rescale x%.1f (%.2f of sort's), keep sizes x%.1f (%.2f of sort's)\n",
                sortGrowth, rescaleGrowth, rescaleGrowth / sortGrowth, keepGrowth, keepGrowth / sortGrowth);
    std::printf("targets: rescale/x <= 1, keep/x <= 5, growth no faster than the sort's\n");
    return 0;
}
