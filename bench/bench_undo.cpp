// Undo history on a large board: push, undo and redo of 1,000 move commands on a board
// of 5,000 items, and budget eviction with 1,000 memory-aware commands.
//
// Each figure is printed per operation and as a ratio against a baseline measured in
// the same run: the moves against moving the same items with no undo machinery, the
// eviction against pushing the same commands under a budget that never evicts.

#include "canvas/ImageCanvas.h"
#include "commands/LifecycleCommands.h"
#include "commands/PlacementCommands.h"
#include "items/MovableImageItem.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QSettings>
#include <QTemporaryDir>
#include <QUndoStack>

#include <cstdio>
#include <vector>

namespace {

constexpr int kBoardItems = 5000;
constexpr int kCommands = 1000;

std::vector<MovableImageItem *> fillBoard(ImageCanvas &canvas, int count)
{
    // Small shared pixels: the board's size in items is what matters here, not bytes.
    QImage pixels(32, 32, QImage::Format_RGBA8888);
    pixels.fill(Qt::gray);
    std::vector<MovableImageItem *> items;
    items.reserve(count);
    for (int i = 0; i < count; ++i) {
        auto *item = new MovableImageItem(pixels, QImage::Format_RGBA8888);
        item->setPos((i % 100) * 40.0, (i / 100) * 40.0);
        canvas.addItem(item);
        items.push_back(item);
    }
    return items;
}

double nsPer(qint64 ns, int ops)
{
    return static_cast<double>(ns) / ops;
}

void report(const char *what, qint64 ns, int ops, qint64 baselineNs)
{
    std::printf("%-44s %10.0f ns/op   x%.2f of baseline\n", what, nsPer(ns, ops),
                baselineNs > 0 ? static_cast<double>(ns) / baselineNs : 0.0);
}

void benchMoves()
{
    ImageCanvas canvas;
    canvas.undoStack->setUndoLimit(0); // keep all 1,000 entries
    std::vector<MovableImageItem *> items = fillBoard(canvas, kBoardItems);
    const QPointF step(3, 1);

    // Baseline: the same item moves, forth and back, with no undo machinery.
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kCommands; ++i) {
        MovableImageItem *item = items[static_cast<std::size_t>(i * 5)];
        item->setPos(item->pos() + step);
    }
    for (int i = kCommands - 1; i >= 0; --i) {
        MovableImageItem *item = items[static_cast<std::size_t>(i * 5)];
        item->setPos(item->pos() - step);
    }
    const qint64 baselineNs = timer.nsecsElapsed() / 2; // per direction

    timer.restart();
    for (int i = 0; i < kCommands; ++i) {
        MovableImageItem *item = items[static_cast<std::size_t>(i * 5)];
        const QPointF from = item->pos();
        item->setPos(from + step);
        canvas.pushUndoCommand(new MoveCommand({{item, from, from + step}}));
    }
    const qint64 pushNs = timer.nsecsElapsed();

    timer.restart();
    for (int i = 0; i < kCommands; ++i)
        canvas.performUndo();
    const qint64 undoNs = timer.nsecsElapsed();

    timer.restart();
    for (int i = 0; i < kCommands; ++i)
        canvas.performRedo();
    const qint64 redoNs = timer.nsecsElapsed();

    std::printf("Move commands: %d on a board of %d items\n", kCommands, kBoardItems);
    report("baseline: move without undo", baselineNs, kCommands, baselineNs);
    report("move + push MoveCommand", pushNs, kCommands, baselineNs);
    report("undo", undoNs, kCommands, baselineNs);
    report("redo", redoNs, kCommands, baselineNs);

    // The same undo and redo through TransformCommand, which checks every entry
    // against the board before touching it.
    canvas.undoStack->clear();
    canvas.undoBudget.reset();
    for (int i = 0; i < kCommands; ++i) {
        MovableImageItem *item = items[static_cast<std::size_t>(i * 5)];
        const QPointF from = item->pos();
        item->setRotation(item->rotation() + 1);
        canvas.pushUndoCommand(new TransformCommand(
            &canvas, {{item, from, from, item->rotation() - 1, item->rotation(), 1.0, 1.0}}));
    }
    timer.restart();
    for (int i = 0; i < kCommands; ++i)
        canvas.performUndo();
    const qint64 transformUndoNs = timer.nsecsElapsed();
    report("undo TransformCommand (1 entry)", transformUndoNs, kCommands, baselineNs);
}

// Pushes kCommands deletions of one 256 x 256 image each (256 KiB of snapshot) under
// the given budget; returns the elapsed nanoseconds of the pushes.
qint64 pushDeletions(int budgetMiB, int *floorOut)
{
    QSettings().setValue(QStringLiteral("undo/memoryBudgetMB"), budgetMiB);
    ImageCanvas canvas;
    canvas.undoStack->setUndoLimit(0);
    canvas.applyUndoMemoryBudget();
    std::vector<MovableImageItem *> items;
    items.reserve(kCommands);
    for (int i = 0; i < kCommands; ++i) {
        QImage pixels(256, 256, QImage::Format_RGBA8888);
        pixels.fill(Qt::darkCyan);
        auto *item = new MovableImageItem(pixels, QImage::Format_RGBA8888);
        canvas.addItem(item);
        items.push_back(item);
    }
    QElapsedTimer timer;
    timer.start();
    for (MovableImageItem *item : items)
        canvas.pushUndoCommand(new DeleteCommand(&canvas, {item}));
    const qint64 ns = timer.nsecsElapsed();
    *floorOut = canvas.undoBudget.floorIndex;
    return ns;
}

void benchEviction()
{
    int floorWithoutEviction = 0;
    int floorWithEviction = 0;
    // 1,000 x 256 KiB = 250 MiB: under 1 GiB nothing is released; under 64 MiB every
    // push past the 256th releases one older command.
    const qint64 baselineNs = pushDeletions(1024, &floorWithoutEviction);
    const qint64 evictNs = pushDeletions(64, &floorWithEviction);
    std::printf("\nMemory-aware commands: %d deletions of 256 KiB each\n", kCommands);
    report("baseline: push under 1 GiB (no eviction)", baselineNs, kCommands, baselineNs);
    report("push under 64 MiB (evicting)", evictNs, kCommands, baselineNs);
    std::printf("floor after the pushes: %d without eviction, %d with\n", floorWithoutEviction, floorWithEviction);
}

} // namespace

int main(int argc, char **argv)
{
    // Settings go to a throw-away folder, never to the user's own store.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("Quiltane"));
    app.setApplicationName(QStringLiteral("Corvana"));

    benchMoves();
    benchEviction();
    return 0;
}
