// The canvas's per-event interaction work on a board of 5,000 items: smart-guide
// snapping of a dragged item, the selection frame and the selection order for a board
// fully selected, a rubber band sweeping the board, the press hit test, and items leaving
// selected (Delete and its undo).
//
// Each figure is printed per operation and as a ratio against a baseline measured in the
// same run: the scene walk that the operation cannot avoid (the items in view, the
// selection list, the items under the point), or, for Delete and its undo, taking the
// same items off the board and putting them on with nothing selected.

#include "canvas/ImageCanvas.h"
#include "canvas/SelectionOrder.h"
#include "items/MovableImageItem.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

constexpr int kBoardItems = 5000;
constexpr int kColumns = 100;
constexpr double kPitch = 40.0;

std::vector<MovableImageItem *> fillBoard(ImageCanvas &canvas)
{
    QImage pixels(32, 32, QImage::Format_RGBA8888);
    pixels.fill(Qt::gray);
    std::vector<MovableImageItem *> items;
    items.reserve(kBoardItems);
    for (int i = 0; i < kBoardItems; ++i) {
        auto *item = new MovableImageItem(pixels, QImage::Format_RGBA8888);
        item->setPos((i % kColumns) * kPitch, (i / kColumns) * kPitch);
        canvas.addItem(item);
        items.push_back(item);
    }
    return items;
}

// The whole board in view.
void showBoard(ImageCanvas &canvas)
{
    canvas.resize(1600, 1000);
    canvas.show();
    QApplication::processEvents();
    canvas.frameItems(false);
}

template<typename F>
qint64 timeNs(int repeats, F &&f)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < repeats; ++i)
        f(i);
    return timer.nsecsElapsed();
}

void report(const char *what, qint64 ns, int ops, qint64 baselineNs)
{
    std::printf("%-48s %12.0f ns/op   x%.2f of baseline\n", what, double(ns) / ops,
                baselineNs > 0 ? double(ns) / double(baselineNs) : 0.0);
}

void benchGuidesAndHits()
{
    ImageCanvas canvas;
    std::vector<MovableImageItem *> items = fillBoard(canvas);
    showBoard(canvas);
    canvas.smartGuides.setEnabled(true);
    MovableImageItem *dragged = items[kBoardItems / 2];
    dragged->setSelected(true);
    const QRectF area = canvas.mapToScene(canvas.viewport()->rect()).boundingRect();
    constexpr int kMoves = 200;

    volatile qsizetype sink = 0;
    const qint64 walk = timeNs(kMoves, [&](int) {
        sink = sink + canvas.scene->items(area, Qt::IntersectsItemBoundingRect, Qt::DescendingOrder).size();
    });
    const QPointF start = dragged->pos();
    const qint64 snap = timeNs(kMoves, [&](int i) {
        dragged->setPos(start + QPointF(i % 7, i % 5));
        canvas.snapSelectionToGuides();
    });
    report("snap a dragged item (per move)", snap, kMoves, walk);

    const QPointF point = items[1234]->sceneBoundingRect().center();
    const QTransform view = canvas.viewportTransform();
    const qint64 under = timeNs(kMoves, [&](int) {
        sink = sink + canvas.scene->items(point, Qt::IntersectsItemShape, Qt::DescendingOrder, view).size();
    });
    volatile bool hit = false;
    const qint64 press = timeNs(kMoves, [&](int) { hit = canvas.hasItemAtByShape(point); });
    report("press hit test", press, kMoves, under);
    (void)hit;
}

void benchSelection()
{
    ImageCanvas canvas;
    std::vector<MovableImageItem *> items = fillBoard(canvas);
    constexpr int kRepeats = 20;

    volatile qsizetype sink = 0;
    canvas.selectAll();
    const qint64 list = timeNs(kRepeats, [&](int) { sink = sink + canvas.scene->selectedItems().size(); });
    const qint64 frame = timeNs(kRepeats, [&](int) { canvas.selectionFrame.rebuild(canvas.scene); });
    report("selection frame of 5,000 selected items", frame, kRepeats, list);

    const qint64 selectAll = timeNs(kRepeats, [&](int) {
        canvas.deselectAll();
        canvas.selectAll();
    });
    report("Select All with the order re-sorted", selectAll, kRepeats, list);

    // A band growing row by row down the board, then released.
    constexpr int kRows = kBoardItems / kColumns;
    canvas.deselectAll();
    const qint64 band = timeNs(1, [&](int) {
        canvas.selectionOrder->beginBatch();
        std::vector<QGraphicsItem *> inside;
        for (int row = 0; row < kRows; ++row) {
            for (int c = 0; c < kColumns; ++c)
                inside.push_back(items[row * kColumns + c]);
            canvas.selectionOrder->setBatchOrder(QPointF(-10, -10), QPointF(kColumns * kPitch, (row + 1) * kPitch), inside);
        }
        canvas.selectAll();
        canvas.selectionOrder->endBatch();
    });
    report("band over 50 rows (per band change)", band, kRows, list);
}

void benchLeaving()
{
    // Baselines: the same items put on the board, and taken off one by one, with nothing
    // selected.
    qint64 added = 0;
    qint64 removed = 0;
    {
        ImageCanvas canvas;
        std::vector<MovableImageItem *> items;
        added = timeNs(1, [&](int) { items = fillBoard(canvas); });
        removed = timeNs(kBoardItems, [&](int i) { canvas.removeItem(items[i]); });
        for (MovableImageItem *item : items)
            delete item;
    }
    ImageCanvas canvas;
    fillBoard(canvas);
    canvas.selectAll();
    const qint64 deleted = timeNs(1, [&](int) { canvas.deleteSelected(); });
    report("Delete of 5,000 selected items (per item)", deleted, kBoardItems, removed);
    const qint64 undone = timeNs(1, [&](int) { canvas.undoStack->undo(); });
    report("its undo, all selected again (per item)", undone, kBoardItems, added);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quiltane"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvana"));

    benchGuidesAndHits();
    benchSelection();
    benchLeaving();
    return 0;
}
