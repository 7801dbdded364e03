#include "TestMain.h"

#include "BoardFixtures.h"
#include "MenuInput.h"
#include "ModalDialogs.h"
#include "app/MainWindow.h"
#include "app/OptionsMenuAction.h"
#include "canvas/ImageCanvas.h"
#include "commands/DensePack.h"
#include "commands/SelectionSets.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"

#include <QDialog>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QToolButton>
#include <QUndoStack>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

using corvana::test::solidImage;

namespace {

const QString kModeKey = QStringLiteral("densePack/mode");

MovableImageItem *addImage(ImageCanvas &canvas, QPointF pos, QSizeF size)
{
    auto *item = new MovableImageItem(solidImage(size.toSize()));
    item->setPos(pos);
    canvas.addItem(item);
    return item;
}

void selectOnly(ImageCanvas &canvas, const std::vector<MovableImageItem *> &items)
{
    canvas.scene->clearSelection();
    for (MovableImageItem *item : items)
        item->setSelected(true);
}

bool near(double a, double b, double eps)
{
    return std::abs(a - b) <= eps;
}

bool near(QPointF a, QPointF b, double eps)
{
    return near(a.x(), b.x(), eps) && near(a.y(), b.y(), eps);
}

QString describe(const QRectF &r)
{
    return QStringLiteral("(%1, %2, %3 x %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Two rectangles share area (touching edges do not count).
bool overlap(const QRectF &a, const QRectF &b)
{
    return a.left() < b.right() - 1e-6 && b.left() < a.right() - 1e-6 && a.top() < b.bottom() - 1e-6
        && b.top() < a.bottom() - 1e-6;
}

QRectF unionOf(const std::vector<MovableImageItem *> &items)
{
    QRectF united;
    for (MovableImageItem *item : items)
        united = united.isEmpty() ? sceneRectWithTitles(item) : united.united(sceneRectWithTitles(item));
    return united;
}

struct Pose
{
    QPointF pos;
    double scale;
    bool operator==(const Pose &o) const { return pos == o.pos && scale == o.scale; }
};

std::vector<Pose> posesOf(const std::vector<MovableImageItem *> &items)
{
    std::vector<Pose> poses;
    for (MovableImageItem *item : items)
        poses.push_back({item->pos(), item->scale()});
    return poses;
}

// An item of the rescaling layout at scale 1: an image of w x h with, when titleWidth is
// above 0, a title of titleWidth x titleHeight at its own size centred above it.
DensePackItem layoutItem(double w, double h, double titleWidth, double titleHeight)
{
    DensePackItem item;
    item.baseWidth = w;
    item.baseHeight = h;
    item.baseRect = QRectF(0, 0, w, h);
    if (titleWidth > 0) {
        item.titles.push_back({QPointF(w / 2, 0), QRectF(-titleWidth / 2, -titleHeight, titleWidth, titleHeight)});
        item.uprightHeight = h;
        item.uprightTitlesHeight = titleHeight;
    }
    item.measureTitledSizes();
    item.rect = item.rectAt(1);
    item.extraWidth = item.rect.width() - w;
    item.extraHeight = item.rect.height() - h;
    return item;
}

// What a rescaled block must be, whatever its titles: every item placed at the size its
// image and titles span at its scale, no two places overlapping (so no title covers
// another item), and no titled image shrunk or grown far from the others or shrunk to
// nothing under its title. Titles of one height leave the same height to every titled
// image at the nominal row height, and a row keeps each titled scale within a factor of
// two of it: so the titled images' heights are within a factor of four of one another,
// but for an image that was already shorter than a sixth of its title, which is not
// grown.
// Empty when it holds, else what is wrong.
QString rescaledBlockFault(const std::vector<DensePackItem> &items, const std::vector<DensePlacement> &placed)
{
    if (placed.size() != items.size())
        return QStringLiteral("%1 placements for %2 items").arg(placed.size()).arg(items.size());
    double lowest = std::numeric_limits<double>::infinity();
    double highest = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const DensePackItem &item = items[i];
        const double k = placed[i].scale;
        if (!(k > 0) || !std::isfinite(k))
            return QStringLiteral("item %1 at scale %2").arg(i).arg(k);
        const QSizeF spans = item.rectAt(k).size();
        if (!near(placed[i].rect.width(), spans.width(), 1e-6 * spans.width())
            || !near(placed[i].rect.height(), spans.height(), 1e-6 * spans.height()))
            return QStringLiteral("item %1 placed at %2, spans %3 x %4")
                .arg(i)
                .arg(describe(placed[i].rect))
                .arg(spans.width())
                .arg(spans.height());
        for (size_t j = i + 1; j < items.size(); ++j) {
            if (overlap(placed[i].rect, placed[j].rect))
                return QStringLiteral("items %1 and %2 overlap: %3 %4")
                    .arg(i)
                    .arg(j)
                    .arg(describe(placed[i].rect), describe(placed[j].rect));
        }
        if (!item.titles.empty()) {
            // No image is squeezed below a sixth of its title's height, or, when it
            // was already shorter, below its height before.
            const double titleHeight = item.rectAt(1e-9).height();
            const double sixth = titleHeight / 6 * (1 - 1e-6);
            if (k * item.baseHeight < std::min(sixth, item.scale * item.baseHeight * (1 - 1e-6)))
                return QStringLiteral("item %1 is %2 high under a title %3 high")
                    .arg(i)
                    .arg(k * item.baseHeight)
                    .arg(titleHeight);
            if (k * item.baseHeight >= sixth) {
                lowest = std::min(lowest, k * item.baseHeight);
                highest = std::max(highest, k * item.baseHeight);
            }
        }
    }
    if (highest > 4 * lowest * (1 + 1e-6))
        return QStringLiteral("titled images from %1 to %2 high").arg(lowest).arg(highest);
    return {};
}

} // namespace

class TestDensePack : public QObject
{
    Q_OBJECT
private:
    MainWindow *m_window = nullptr;

    void emptyBoard()
    {
        ImageCanvas *canvas = m_window->canvas;
        if (canvas->canvasLocked)
            canvas->toggleCanvasLockAction();
        canvas->undoStack->clear();
        for (QGraphicsItem *item : canvas->scene->items()) {
            if (!item->parentItem()) {
                canvas->scene->removeItem(item);
                delete item;
            }
        }
        QSettings().remove(kModeKey);
    }

    // Clicks the settings gear of the Transform menu's "Pack Densely" row.
    bool clickPackDenselyGear()
    {
        QMenu *menu = corvana::test::openMenuBarMenu(m_window->menuBar(), QStringLiteral("Transform"));
        if (!menu)
            return false;
        // The row's gear is the menu's only settings button with this tooltip.
        for (QToolButton *gear : menu->findChildren<QToolButton *>(QStringLiteral("settingsButton"))) {
            if (gear->toolTip() == QLatin1String("Packing mode...") && gear->isVisible()) {
                QTest::mouseClick(gear, Qt::LeftButton);
                return true;
            }
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        QSettings().clear();
        // Neighbours touch: the layouts' own figures without padding.
        QSettings().setValue(QStringLiteral("layout/spacing"), 0);
        m_window = new MainWindow;
        m_window->show();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
    }
    void cleanupTestCase()
    {
        emptyBoard();
        m_window->canvas->undoStack->setClean();
        delete m_window;
    }
    void cleanup()
    {
        corvana::test::dropPendingPollers();
        emptyBoard();
        m_window->canvas->layoutSpacing = 0;
    }

    // Ctrl+P on four squares in a line: with rescaling (the mode when nothing is stored),
    // two rows of two squares of the old size, centred where the line was centred.
    void ctrlPPacksFourSquaresIntoTwoRowsOfTwo()
    {
        ImageCanvas *canvas = m_window->canvas;
        std::vector<MovableImageItem *> items;
        for (int i = 0; i < 4; ++i)
            items.push_back(addImage(*canvas, QPointF(150.0 * i, 0), QSizeF(100, 100)));
        selectOnly(*canvas, items);
        const std::vector<Pose> before = posesOf(items);
        QCOMPARE(unionOf(items).center(), QPointF(275, 50));

        canvas->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(m_window->windowHandle(), Qt::Key_P, Qt::ControlModifier);

        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Pack densely"));
        // Reading order A B C D: A B on the first row, C D on the second.
        const QPointF expected[] = {{175, -50}, {275, -50}, {175, 50}, {275, 50}};
        for (int i = 0; i < 4; ++i) {
            const QRectF r = sceneRectWithTitles(items[size_t(i)]);
            QVERIFY2(near(r.topLeft(), expected[i], 0.5) && near(r.width(), 100, 0.5) && near(r.height(), 100, 0.5),
                     qPrintable(QString::number(i) + describe(r)));
        }
        QVERIFY(near(unionOf(items).center(), QPointF(275, 50), 1e-6));
        const std::vector<Pose> after = posesOf(items);

        canvas->performUndo();
        QVERIFY(posesOf(items) == before);
        canvas->performRedo();
        QVERIFY(posesOf(items) == after);
    }

    // A pack that rescales an image where it already stands (it moves by less than half
    // a unit) records it all the same: undo gives it back its scale, redo the packed one.
    // Four squares at the corners and a small image between them; the small image is put
    // where a first pack puts it, inside the corners, so that the board's outline and
    // reading order, and with them the layout, stay as they were.
    void anImageRescaledInPlaceIsUndone()
    {
        ImageCanvas *canvas = m_window->canvas;
        std::vector<MovableImageItem *> items;
        for (const QPointF corner : {QPointF(0, 0), QPointF(600, 0), QPointF(0, 600), QPointF(600, 600)})
            items.push_back(addImage(*canvas, corner, QSizeF(100, 100)));
        MovableImageItem *small = addImage(*canvas, QPointF(300, 300), QSizeF(40, 30));
        items.push_back(small);
        selectOnly(*canvas, items);
        canvas->packDenseSelected();
        QCOMPARE(canvas->undoStack->count(), 1);
        const QPointF packedAt = small->pos();
        canvas->performUndo();
        canvas->undoStack->clear();
        small->setPos(packedAt);
        selectOnly(*canvas, items);
        const std::vector<Pose> before = posesOf(items);

        canvas->packDenseSelected();

        QCOMPARE(canvas->undoStack->count(), 1);
        // The case at hand: rescaled, and moved by less than half a unit.
        const QPointF moved = small->pos() - packedAt;
        QVERIFY2(!near(small->scale(), 1.0, 1e-3) && std::abs(moved.x()) + std::abs(moved.y()) < 0.5,
                 qPrintable(QStringLiteral("scale %1, moved by (%2, %3)").arg(small->scale()).arg(moved.x()).arg(moved.y())));
        const std::vector<Pose> after = posesOf(items);
        canvas->performUndo();
        QVERIFY2(posesOf(items) == before, qPrintable(QStringLiteral("the small image at scale %1").arg(small->scale())));
        canvas->performRedo();
        QVERIFY(posesOf(items) == after);
    }

    // Without rescaling: the longer side goes first; at the strip width the search settles
    // on (just under 170) the padded smaller square no longer fits beside the larger one.
    void withoutRescalingTheSmallerSquareGoesBelow()
    {
        QSettings().setValue(kModeKey, 0);
        ImageCanvas *canvas = m_window->canvas;
        canvas->layoutSpacing = 10;
        MovableImageItem *small = addImage(*canvas, QPointF(300, 0), QSizeF(50, 50));
        MovableImageItem *large = addImage(*canvas, QPointF(0, 0), QSizeF(100, 100));
        selectOnly(*canvas, {small, large});

        canvas->packDenseSelected();

        // Layout (0, 0) and (0, 110), block 100 x 160, centred on the old centre (175, 50).
        QCOMPARE(large->pos(), QPointF(125, -30));
        QCOMPARE(small->pos(), QPointF(125, 80));
        QCOMPARE(large->scale(), 1.0);
        QCOMPARE(small->scale(), 1.0);
        QCOMPARE(canvas->undoStack->count(), 1);

        // Packed already: nothing moves by half a unit, so no second entry.
        canvas->packDenseSelected();
        QCOMPARE(canvas->undoStack->count(), 1);
    }

    // The strip packing itself on the same pair, either side of the width where the
    // smaller item stops fitting beside the larger one.
    void stripPackingOfTheSamePair_data()
    {
        QTest::addColumn<double>("stripWidth");
        QTest::addColumn<double>("height");
        QTest::addColumn<QPointF>("smallAt");
        QTest::newRow("169: below") << 169.0 << 170.0 << QPointF(0, 110);
        QTest::newRow("170: beside") << 170.0 << 110.0 << QPointF(110, 0);
        QTest::newRow("109: too narrow") << 109.0 << qInf() << QPointF();
    }
    void stripPackingOfTheSamePair()
    {
        QFETCH(double, stripWidth);
        QFETCH(double, height);
        QFETCH(QPointF, smallAt);
        std::vector<QRectF> placed;
        QCOMPARE(maxRectsPlace({QSizeF(100, 100), QSizeF(50, 50)}, stripWidth, 10, &placed), height);
        if (std::isinf(height)) {
            QVERIFY(placed.empty());
            return;
        }
        QCOMPARE(placed, (std::vector<QRectF>{QRectF(0, 0, 100, 100), QRectF(smallAt, QSizeF(50, 50))}));
    }

    // Splitting the free list: the parts of every free rectangle the placed one overlaps,
    // without those another free rectangle contains.
    // Reading order: bands from the tops, left to right in a band; two items with the same
    // top and left keep their incoming order, whichever way round they come in.
    void readingOrderKeepsTiesInIncomingOrder()
    {
        QGraphicsRectItem a, b, c, d, e;
        const auto entry = [](QGraphicsItem *item, QRectF rect) {
            DensePackItem packed;
            packed.item = item;
            packed.rect = rect;
            return packed;
        };
        // b and a are the same rectangle; c shares their band (2 lower, less than half of
        // 10); e and d open the next band, e further left.
        std::vector<DensePackItem> items{entry(&d, QRectF(5, 30, 10, 10)), entry(&b, QRectF(0, 0, 10, 10)),
                                         entry(&c, QRectF(20, 2, 10, 10)), entry(&e, QRectF(-5, 31, 10, 10)),
                                         entry(&a, QRectF(0, 0, 10, 10))};
        sortIntoReadingOrder(items);
        std::vector<QGraphicsItem *> order;
        for (const DensePackItem &item : items)
            order.push_back(item.item);
        QCOMPARE(order, (std::vector<QGraphicsItem *>{&b, &a, &c, &e, &d}));

        std::swap(items[0], items[1]);
        sortIntoReadingOrder(items);
        QCOMPARE(items[0].item, static_cast<QGraphicsItem *>(&a));
        QCOMPARE(items[1].item, static_cast<QGraphicsItem *>(&b));
    }

    void freeListSplitsIntoMaximalParts()
    {
        std::vector<QRectF> freeRects{QRectF(0, 0, 200, 1000)};
        splitFreeRects(freeRects, QRectF(0, 0, 110, 110));
        QCOMPARE(freeRects, (std::vector<QRectF>{QRectF(110, 0, 90, 1000), QRectF(0, 110, 200, 890)}));

        // A second cell where both free rectangles meet: each splits, and the parts that
        // lie inside another part (the right one's below the cell, the bottom one's right
        // of it) go.
        splitFreeRects(freeRects, QRectF(110, 0, 60, 120));
        QCOMPARE(freeRects, (std::vector<QRectF>{QRectF(170, 0, 30, 1000), QRectF(0, 110, 110, 890),
                                                 QRectF(0, 120, 200, 880)}));
    }

    // A large packing of mixed sizes: every item keeps its size, no two cells (each item
    // with its gap to the right and below) overlap, and the block is about square.
    void packedCellsNeverOverlap_data()
    {
        QTest::addColumn<double>("gap");
        QTest::newRow("gap 10") << 10.0;
        QTest::newRow("no gap") << 0.0;
    }
    void packedCellsNeverOverlap()
    {
        QFETCH(double, gap);
        std::mt19937 random(7);
        std::uniform_int_distribution<int> side(4, 120);
        std::vector<DensePackItem> items;
        for (int i = 0; i < 400; ++i) {
            DensePackItem item;
            item.rect = QRectF(i * 3.0, i * 2.0, side(random), side(random));
            items.push_back(item);
        }
        const std::vector<QRectF> rects = packWithoutRescaling(items, gap);
        QCOMPARE(rects.size(), items.size());
        QRectF united;
        for (size_t i = 0; i < rects.size(); ++i) {
            QCOMPARE(rects[i].size(), items[i].rect.size());
            united |= rects[i];
            const QRectF cell = rects[i].adjusted(0, 0, gap, gap);
            for (size_t j = i + 1; j < rects.size(); ++j) {
                if (cell.intersects(rects[j].adjusted(0, 0, gap, gap)))
                    QFAIL(qPrintable(QStringLiteral("items %1 and %2 overlap").arg(i).arg(j)));
            }
        }
        QVERIFY2(united.width() / united.height() > 0.8 && united.width() / united.height() < 1.25,
                 qPrintable(QStringLiteral("%1 x %2").arg(united.width()).arg(united.height())));
    }

    // Justified rows of small random titled items against a brute force from the titles'
    // geometry alone: every item is placed at the size its host and titles span at its
    // scale (so no title reaches past its cell), no two cells overlap, every titled scale
    // stays within a factor of two of its scale at the row height, and every full row
    // takes the largest common height at which it still fits its width (a little more
    // makes it overflow), or, when that lies beyond the factor, the row height itself.
    void titledRowsFillTheirWidth_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("gap");
        QTest::newRow("titles above, often wider than the host") << 0 << 0.0;
        QTest::newRow("titles above, with a gap") << 0 << 8.0;
        QTest::newRow("tall titles beside the host") << 1 << 0.0;
        QTest::newRow("titles above and below, some items without") << 2 << 5.0;
    }
    void titledRowsFillTheirWidth()
    {
        QFETCH(int, kind);
        QFETCH(double, gap);
        std::mt19937 random(11 + kind);
        std::uniform_real_distribution<double> side(10, 120);
        std::uniform_real_distribution<double> titleWidth(5, 200);
        std::uniform_real_distribution<double> titleHeight(8, 20);
        std::uniform_real_distribution<double> tallTitle(20, 150);
        std::uniform_int_distribution<int> count(2, 9);
        const auto titleAbove = [&](double w, double top) {
            const double tw = titleWidth(random);
            const double th = titleHeight(random);
            return DensePackTitle{QPointF(w / 2, top), QRectF(-tw / 2, top > 0 ? 0 : -th, tw, th)};
        };
        // The largest scale at which the item, titles included, is no taller than e, by
        // bisection on the rectangle the host and its titles span.
        const auto bruteScale = [](const DensePackItem &item, double e) {
            double lo = 1e-6;
            if (item.rectAt(lo).height() > e)
                return lo;
            double hi = 1;
            while (item.rectAt(hi).height() <= e)
                hi *= 2;
            for (int step = 0; step < 200; ++step) {
                const double mid = (lo + hi) / 2;
                (item.rectAt(mid).height() <= e ? lo : hi) = mid;
            }
            return lo;
        };
        for (int trial = 0; trial < 300; ++trial) {
            std::vector<DensePackItem> items(size_t(count(random)));
            double natural = 0;
            for (DensePackItem &item : items) {
                item.baseWidth = side(random);
                item.baseHeight = side(random);
                item.baseRect = QRectF(0, 0, item.baseWidth, item.baseHeight);
                if (kind == 0) {
                    item.titles.push_back(titleAbove(item.baseWidth, 0));
                } else if (kind == 1) {
                    item.titles.push_back(
                        {QPointF(item.baseWidth, 0), QRectF(2, 0, titleWidth(random), tallTitle(random))});
                } else if (random() % 3 != 0) {
                    item.titles.push_back(titleAbove(item.baseWidth, 0));
                    if (random() % 2)
                        item.titles.push_back(titleAbove(item.baseWidth, item.baseHeight));
                }
                item.measureTitledSizes();
                const QRectF atOne = item.rectAt(1);
                item.extraWidth = atOne.width() - item.baseWidth;
                item.extraHeight = atOne.height() - item.baseHeight;
                item.rect = QRectF(0, 0, atOne.width(), atOne.height());
                natural += atOne.width() + gap;
            }
            // At least what the layout itself takes: no title three quarters of the row.
            double rowHeight = 60;
            for (const DensePackItem &item : items)
                rowHeight = std::max(rowHeight, item.rectAt(1e-6).height() * 4 / 3);
            const double width = natural / std::uniform_real_distribution<double>(1.2, 3.0)(random);
            const std::vector<DensePlacement> placed = layoutJustifiedRows(items, width, gap, rowHeight);
            QCOMPARE(placed.size(), items.size());
            const QString where = QStringLiteral("trial %1, width %2").arg(trial).arg(width);
            // A titled item's scale at the row height, and the row heights that keep it
            // within a factor of two of that.
            std::vector<double> nominal(items.size()), lowest(items.size()), highest(items.size());
            for (size_t i = 0; i < items.size(); ++i) {
                const DensePackItem &item = items[i];
                nominal[i] = bruteScale(item, rowHeight);
                const bool titled = !item.titles.empty();
                lowest[i] = titled ? item.rectAt(nominal[i] / 2).height() : 0.0;
                highest[i] = titled ? item.rectAt(nominal[i] * 2).height() : std::numeric_limits<double>::infinity();
            }
            for (size_t i = 0; i < items.size(); ++i) {
                const QSizeF spans = items[i].rectAt(placed[i].scale).size();
                QVERIFY2(near(placed[i].rect.width(), spans.width(), 1e-6 * spans.width())
                             && near(placed[i].rect.height(), spans.height(), 1e-6 * spans.height()),
                         qPrintable(where + QStringLiteral(", item %1: ").arg(i) + describe(placed[i].rect)));
                if (!items[i].titles.empty()) {
                    QVERIFY2(placed[i].scale >= nominal[i] / 2 * (1 - 1e-6)
                                 && placed[i].scale <= nominal[i] * 2 * (1 + 1e-6),
                             qPrintable(where + QStringLiteral(", item %1 at scale %2, %3 at the row height")
                                                    .arg(i)
                                                    .arg(placed[i].scale)
                                                    .arg(nominal[i])));
                }
                for (size_t j = i + 1; j < items.size(); ++j) {
                    QVERIFY2(!overlap(placed[i].rect, placed[j].rect),
                             qPrintable(where + describe(placed[i].rect) + describe(placed[j].rect)));
                }
            }
            // Rows start at x = 0; the last keeps its natural widths and is not checked.
            std::vector<size_t> rowStarts;
            for (size_t i = 0; i < placed.size(); ++i) {
                if (placed[i].rect.left() == 0)
                    rowStarts.push_back(i);
            }
            for (size_t r = 0; r + 1 < rowStarts.size(); ++r) {
                const size_t first = rowStarts[r];
                const size_t end = rowStarts[r + 1];
                // The row's common height, and the heights its titled items allow.
                double e = std::numeric_limits<double>::infinity();
                double low = 0;
                double high = std::numeric_limits<double>::infinity();
                for (size_t j = first; j < end; ++j) {
                    e = std::min(e, placed[j].rect.height());
                    low = std::max(low, lowest[j]);
                    high = std::min(high, highest[j]);
                }
                const auto bruteWidth = [&](double h) {
                    double sum = double(end - first - 1) * gap;
                    for (size_t j = first; j < end; ++j)
                        sum += items[j].rectAt(bruteScale(items[j], h)).width();
                    return sum;
                };
                const QString row = where + QStringLiteral(", row %1 at %2 (from %3 to %4)").arg(r).arg(e).arg(low).arg(high);
                // Only an item alone reaches past the width, at the row height: its
                // title is wider than the row even with its image at the smallest the
                // row allows.
                if (placed[end - 1].rect.right() > width * (1 + 1e-9)) {
                    QVERIFY2(end - first == 1 && near(e, rowHeight, 1e-9 * rowHeight) && bruteWidth(low) > width,
                             qPrintable(row));
                    continue;
                }
                QVERIFY2(bruteWidth(e * (1 - 1e-9)) <= width * (1 + 1e-9), qPrintable(row));
                // It fills the width, unless its images would have to grow too far for
                // that: then it keeps the row height.
                if (bruteWidth(e * (1 + 1e-6)) <= width) {
                    QVERIFY2(near(e, rowHeight, 1e-9 * rowHeight) && bruteWidth(high * (1 - 1e-6)) < width,
                             qPrintable(row + QStringLiteral(" could be taller")));
                }
            }
        }
    }

    // Titles wider than their images, as a board gets them when titles are typed at a
    // far zoom: a title keeps its size, so a row of them hardly narrows when its images
    // shrink. The layout keeps every image (none shrunk to nothing under a title wider
    // than its row, none blown up until it passes its title), and the block stays about
    // square instead of coming apart into one column. Then random boards reaching the
    // extremes: titles from a few units to far wider than any image, images from tiny to
    // huge, of any shape, some without titles.
    void rescaledTitlesKeepEveryImage_data()
    {
        QTest::addColumn<double>("gap");
        QTest::newRow("no gap") << 0.0;
        QTest::newRow("gap 10") << 10.0;
    }
    void rescaledTitlesKeepEveryImage()
    {
        QFETCH(double, gap);
        // Six images under titles of 45 to 55 characters typed at a zoom of about 0.26.
        const std::vector<DensePackItem> board{
            layoutItem(320, 240, 1490, 110), layoutItem(500, 380, 1720, 110), layoutItem(260, 420, 1560, 110),
            layoutItem(640, 300, 1610, 110), layoutItem(380, 380, 1450, 110), layoutItem(220, 160, 1680, 110)};
        const std::vector<DensePlacement> packed = packWithRescaling(board, gap);
        QString fault = rescaledBlockFault(board, packed);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QRectF block;
        for (const DensePlacement &p : packed)
            block |= p.rect;
        QVERIFY2(block.width() / block.height() > 0.5 && block.width() / block.height() < 2,
                 qPrintable(describe(block)));
        // It keeps the board's area (the layout scales the block back until it is within
        // 2 x 10^-4 of it).
        double areaBefore = 0;
        double areaAfter = 0;
        for (size_t i = 0; i < board.size(); ++i) {
            areaBefore += board[i].rect.width() * board[i].rect.height();
            areaAfter += packed[i].rect.width() * packed[i].rect.height();
        }
        QVERIFY2(std::abs(areaAfter / areaBefore - 1) <= 1e-3, qPrintable(QStringLiteral("area %1 before, %2 after").arg(areaBefore).arg(areaAfter)));

        std::mt19937 random(23);
        const auto logUniform = [&random](double lo, double hi) {
            return std::exp(std::uniform_real_distribution<double>(std::log(lo), std::log(hi))(random));
        };
        for (int trial = 0; trial < 400; ++trial) {
            const double titleHeight = logUniform(8, 120);
            std::vector<DensePackItem> items;
            const int count = std::uniform_int_distribution<int>(2, 14)(random);
            for (int i = 0; i < count; ++i) {
                const bool titled = random() % 5 != 0;
                items.push_back(layoutItem(logUniform(1, 4000), logUniform(1, 4000),
                                           titled ? logUniform(3, 8000) : 0.0, titleHeight));
            }
            const std::vector<DensePlacement> placed = packWithRescaling(items, gap);
            fault = rescaledBlockFault(items, placed);
            QVERIFY2(fault.isEmpty(), qPrintable(QStringLiteral("trial %1: ").arg(trial) + fault));
        }
    }

    // The gear opens the mode dialog with the stored mode (rescaling when none is
    // stored); Cancel writes and packs nothing, OK stores the choice and packs at once.
    void gearDialogStoresTheModeOnlyOnOkAndPacksAtOnce()
    {
        ImageCanvas *canvas = m_window->canvas;
        canvas->layoutSpacing = 10;
        MovableImageItem *small = addImage(*canvas, QPointF(300, 0), QSizeF(50, 50));
        MovableImageItem *large = addImage(*canvas, QPointF(0, 0), QSizeF(100, 100));
        selectOnly(*canvas, {small, large});

        QString title;
        QStringList choices;
        bool rescaleChecked = false;
        QWidget *dialogParent = nullptr;
        corvana::test::whenModal<QDialog>([&](QDialog *dialog) {
            title = dialog->windowTitle();
            dialogParent = dialog->parentWidget();
            for (QRadioButton *radio : dialog->findChildren<QRadioButton *>()) {
                choices.append(radio->text() + QLatin1Char('|') + radio->toolTip());
                if (radio->text() == QLatin1String("Allow Rescaling"))
                    rescaleChecked = radio->isChecked();
            }
            for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
                if (button->text() == QLatin1String("Cancel"))
                    QTest::mouseClick(button, Qt::LeftButton);
            }
        });
        QVERIFY(clickPackDenselyGear());
        QTRY_VERIFY(!title.isEmpty());
        QCOMPARE(title, QStringLiteral("Pack Densely \u2014 Mode"));
        QCOMPARE(dialogParent, m_window);
        QCOMPARE(choices, QStringList({"No Rescaling|Fills gaps around items at their current sizes.",
                                       "Allow Rescaling|Scales items so rows share a height and fill a common width."}));
        QVERIFY(rescaleChecked);
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QVERIFY(!QSettings().contains(kModeKey));
        QCOMPARE(canvas->undoStack->count(), 0);

        // OK with "No Rescaling": stored as 0, packed at once at the items' sizes.
        corvana::test::whenModal<QDialog>([](QDialog *dialog) {
            for (QRadioButton *radio : dialog->findChildren<QRadioButton *>()) {
                if (radio->text() == QLatin1String("No Rescaling"))
                    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(8, radio->height() / 2));
            }
            QTest::keyClick(dialog, Qt::Key_Return); // OK is the default button
        });
        QVERIFY(clickPackDenselyGear());
        QTRY_COMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(QSettings().value(kModeKey).toInt(), 0);
        QCOMPARE(large->pos(), QPointF(125, -30));
        QCOMPARE(small->pos(), QPointF(125, 80));
        QCOMPARE(small->scale(), 1.0);

        // Reopened, it shows the stored choice; OK with "Allow Rescaling" stores 1.
        bool keepChecked = false;
        corvana::test::whenModal<QDialog>([&keepChecked](QDialog *dialog) {
            for (QRadioButton *radio : dialog->findChildren<QRadioButton *>()) {
                if (radio->text() == QLatin1String("No Rescaling"))
                    keepChecked = radio->isChecked();
                else
                    QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(8, radio->height() / 2));
            }
            QTest::keyClick(dialog, Qt::Key_Return);
        });
        QVERIFY(clickPackDenselyGear());
        QTRY_COMPARE(canvas->undoStack->count(), 2);
        QVERIFY(keepChecked);
        QCOMPARE(QSettings().value(kModeKey).toInt(), 1);
        QVERIFY(small->scale() != 1.0); // rescaled into one row height
    }

    // A companion title is packed with its host: the host is scaled so that image and
    // title together reach the row height, and the title is never placed on its own.
    void aTitleIsPackedWithItsHost()
    {
        ImageCanvas *canvas = m_window->canvas;
        std::vector<MovableImageItem *> items;
        for (int i = 0; i < 6; ++i)
            items.push_back(addImage(*canvas, QPointF(150.0 * i, 0), QSizeF(100, 100)));
        auto *title = new MovableTextItem(QStringLiteral("Title"));
        canvas->addItem(title);
        title->attachTo(items[0]);
        title->repositionTitle();
        const QPointF titleOnHost = items[0]->mapFromScene(title->scenePos());
        // What the title adds to its host's height.
        const double extraHeight = sceneRectWithTitles(items[0]).height() - 100;
        QVERIFY(extraHeight > 5);
        selectOnly(*canvas, items);
        title->setSelected(true);

        canvas->packDenseSelected();

        QCOMPARE(canvas->undoStack->count(), 1);
        // The titled host shares the first row with its neighbour: its own height and
        // what the title adds reach the row height, and its title starts the row.
        const QRectF titled = sceneRectWithTitles(items[0]);
        const QRectF neighbour = sceneRectWithTitles(items[1]);
        const QString rects = describe(titled) + describe(neighbour);
        QVERIFY2(near(items[0]->sceneBoundingRect().height() + extraHeight, neighbour.height(), 1e-6),
                 qPrintable(rects));
        QVERIFY2(near(titled.top(), neighbour.top(), 1e-6), qPrintable(rects));
        QVERIFY(items[0]->scale() < items[1]->scale());
        // The title is not placed on its own: it stays centred above its host at its own
        // size, set anew for the host's new scale.
        QCOMPARE(title->host, items[0]);
        const QRectF host = items[0]->sceneBoundingRect();
        const QRectF titleRect = title->sceneBoundingRect();
        QVERIFY2(near(titleRect.center().x(), host.center().x(), 1e-6), qPrintable(describe(titleRect) + describe(host)));
        QVERIFY(titleRect.bottom() <= host.top() + 1e-6);
        QVERIFY(!title->userPositioned);
        canvas->performUndo();
        QVERIFY(near(items[0]->mapFromScene(title->scenePos()), titleOnHost, 1e-6));
        for (size_t a = 0; a < items.size(); ++a) {
            for (size_t b = a + 1; b < items.size(); ++b)
                QVERIFY(!overlap(sceneRectWithTitles(items[a]), sceneRectWithTitles(items[b])));
        }
    }

    // A selected group with a title is one block of the packing, title included, in
    // both modes: the group's members keep their places in it, and neither the group, its
    // title nor the loose items overlap.
    void aTitledGroupIsPackedAsOneBlock_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("no rescaling") << 0;
        QTest::newRow("rescaling") << 1;
    }
    void aTitledGroupIsPackedAsOneBlock()
    {
        QFETCH(int, mode);
        QSettings().setValue(kModeKey, mode);
        ImageCanvas *canvas = m_window->canvas;
        canvas->layoutSpacing = 10;
        MovableImageItem *first = addImage(*canvas, QPointF(0, 0), QSizeF(120, 60));
        MovableImageItem *second = addImage(*canvas, QPointF(0, 100), QSizeF(60, 60));
        auto *group = new GroupItem(canvas);
        canvas->scene->addItem(group);
        group->addItem(first);
        group->addItem(second);
        group->relayoutNow();
        auto *title = new MovableTextItem(QStringLiteral("Group title"));
        canvas->addItem(title);
        title->attachTo(group);
        title->repositionTitle();
        MovableImageItem *loose = addImage(*canvas, QPointF(400, 200), QSizeF(80, 80));
        MovableImageItem *looser = addImage(*canvas, QPointF(700, 300), QSizeF(50, 90));
        canvas->scene->clearSelection();
        for (QGraphicsItem *item : std::initializer_list<QGraphicsItem *>{group, first, second, title, loose, looser})
            item->setSelected(true);
        const QPointF firstIn = first->pos();
        const QPointF secondIn = second->pos();
        const QRectF extent = group->extent;
        const QPointF groupAt = group->pos();

        canvas->packDenseSelected();

        QCOMPARE(canvas->undoStack->count(), 1);
        QVERIFY(group->pos() != groupAt);
        QCOMPARE(first->pos(), firstIn);
        QCOMPARE(second->pos(), secondIn);
        QCOMPARE(group->extent, extent);
        QCOMPARE(title->host, static_cast<QGraphicsItem *>(group));
        const QRectF block = itemArrangeRect(group, true);
        QVERIFY(block.contains(title->sceneBoundingRect()));
        QVERIFY2(title->sceneBoundingRect().bottom() <= group->sceneBoundingRect().top() + 1e-6,
                 qPrintable(describe(title->sceneBoundingRect()) + describe(group->sceneBoundingRect())));
        const std::vector<QRectF> rects{block, sceneRectWithTitles(loose), sceneRectWithTitles(looser)};
        for (size_t a = 0; a < rects.size(); ++a) {
            for (size_t b = a + 1; b < rects.size(); ++b)
                QVERIFY2(!overlap(rects[a], rects[b]), qPrintable(describe(rects[a]) + describe(rects[b])));
        }

        canvas->performUndo();
        QCOMPARE(group->pos(), groupAt);
        QCOMPARE(group->scale(), 1.0);
        QCOMPARE(group->extent, extent);
    }

    // A member selected without its group is not packed on its own: it stays where its
    // group holds it, and the group keeps its extent; the loose items are packed.
    void aMemberOfAnUnselectedGroupStaysInItsGroup()
    {
        QSettings().setValue(kModeKey, 0);
        ImageCanvas *canvas = m_window->canvas;
        canvas->layoutSpacing = 10;
        MovableImageItem *member = addImage(*canvas, QPointF(0, 0), QSizeF(120, 60));
        MovableImageItem *other = addImage(*canvas, QPointF(0, 100), QSizeF(60, 60));
        auto *group = new GroupItem(canvas);
        canvas->scene->addItem(group);
        group->addItem(member);
        group->addItem(other);
        group->relayoutNow();
        group->setRotation(30);
        const QRectF extent = group->extent;
        MovableImageItem *loose = addImage(*canvas, QPointF(400, 200), QSizeF(80, 80));
        MovableImageItem *looser = addImage(*canvas, QPointF(700, 300), QSizeF(50, 90));
        selectOnly(*canvas, {member, loose, looser});

        canvas->packDenseSelected();

        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(member->pos(), QPointF(0, 0));
        QCOMPARE(member->parentItem(), static_cast<QGraphicsItem *>(group));
        QTRY_VERIFY(!group->relayoutTimer.isActive());
        QCOMPARE(group->extent, extent);
        QVERIFY(loose->pos() != QPointF(400, 200) || looser->pos() != QPointF(700, 300));
        QVERIFY(!overlap(sceneRectWithTitles(loose), sceneRectWithTitles(looser)));

        canvas->performUndo();
        QCOMPARE(loose->pos(), QPointF(400, 200));
        QCOMPARE(looser->pos(), QPointF(700, 300));
    }

    // Items whose tops step down by less than half their height chain their reading-order
    // bands (each shares a band with the next, not with the one after): the order is still
    // total, and every item is packed.
    void aChainedStaircasePacksEveryItem()
    {
        ImageCanvas *canvas = m_window->canvas;
        canvas->layoutSpacing = 2;
        std::vector<MovableImageItem *> items;
        for (int i = 0; i < 200; ++i) {
            const QSizeF size(20 + (i * 7) % 23, 20);
            items.push_back(addImage(*canvas, QPointF(25.0 * i, 9.0 * i), size));
        }
        // Selected in a scrambled order: the reading order must not depend on it.
        std::vector<MovableImageItem *> scrambled = items;
        std::shuffle(scrambled.begin(), scrambled.end(), std::mt19937(7));
        selectOnly(*canvas, scrambled);

        std::vector<DensePackItem> order = collectDensePackItems(canvas->scene);
        QCOMPARE(order.size(), size_t(200));
        // Bands of two: an item joins the band of the item above it, the next one opens
        // a new band (18 below the band's first item, more than half of 20).
        for (size_t i = 0; i < order.size(); ++i)
            QCOMPARE(order[i].item, static_cast<QGraphicsItem *>(items[i]));

        const QPointF centre = unionOf(items).center();
        canvas->packDenseSelected();

        QCOMPARE(canvas->undoStack->count(), 1);
        const QRectF block = unionOf(items);
        QVERIFY(near(block.center(), centre, 1e-6));
        QVERIFY2(block.width() / block.height() > 0.5 && block.width() / block.height() < 2.0,
                 qPrintable(describe(block)));
        for (size_t a = 0; a < items.size(); ++a) {
            QVERIFY(std::isfinite(items[a]->scale()) && items[a]->scale() > 0);
            for (size_t b = a + 1; b < items.size(); ++b)
                QVERIFY2(!overlap(sceneRectWithTitles(items[a]), sceneRectWithTitles(items[b])),
                         qPrintable(QStringLiteral("%1 %2").arg(a).arg(b)));
        }
    }

    // An item without area cannot be scaled or placed: it stays where it is, and the
    // others are packed as if it were not selected.
    void aZeroSizeItemStaysPut()
    {
        QSettings().setValue(kModeKey, 0);
        ImageCanvas *canvas = m_window->canvas;
        canvas->layoutSpacing = 10;
        MovableImageItem *small = addImage(*canvas, QPointF(300, 0), QSizeF(50, 50));
        MovableImageItem *large = addImage(*canvas, QPointF(0, 0), QSizeF(100, 100));
        auto *empty = new MovableImageItem(QImage());
        empty->setPos(40, 500);
        canvas->addItem(empty);
        QVERIFY(empty->sceneBoundingRect().isEmpty());
        selectOnly(*canvas, {small, large, empty});

        canvas->packDenseSelected();

        QCOMPARE(empty->pos(), QPointF(40, 500));
        QCOMPARE(empty->scale(), 1.0);
        QCOMPARE(large->pos(), QPointF(125, -30));
        QCOMPARE(small->pos(), QPointF(125, 80));

        // With the empty item and one other, there is nothing to pack.
        canvas->undoStack->clear();
        selectOnly(*canvas, {small, empty});
        canvas->packDenseSelected();
        QCOMPARE(canvas->undoStack->count(), 0);
    }

    // Refusals: a locked canvas shows its toast and changes nothing; a running tool mode
    // and fewer than two items change nothing either, without a message.
    void refusalsChangeNothing()
    {
        ImageCanvas *canvas = m_window->canvas;
        MovableImageItem *a = addImage(*canvas, QPointF(0, 0), QSizeF(100, 100));
        MovableImageItem *b = addImage(*canvas, QPointF(300, 0), QSizeF(100, 60));
        selectOnly(*canvas, {a, b});
        const std::vector<Pose> before = posesOf({a, b});

        canvas->toggleCanvasLockAction();
        QVERIFY(canvas->canvasLocked);
        canvas->lockToastShownMs = -1;
        canvas->packDenseSelected();
        QVERIFY(canvas->lockToastShownMs >= 0);
        QVERIFY(posesOf({a, b}) == before);
        QCOMPARE(canvas->undoStack->count(), 0);
        canvas->toggleCanvasLockAction();
        QVERIFY(!canvas->canvasLocked);
        selectOnly(*canvas, {a, b});

        canvas->toolMode = ModeRotate;
        canvas->packDenseSelected();
        QVERIFY(!QApplication::activeModalWidget());
        canvas->openDensePackSettings(); // no dialog: the poller below would answer it
        QVERIFY(!QApplication::activeModalWidget());
        canvas->toolMode = ModeIdle;
        QVERIFY(posesOf({a, b}) == before);
        QCOMPARE(canvas->undoStack->count(), 0);

        selectOnly(*canvas, {a});
        canvas->packDenseSelected();
        QCOMPARE(canvas->undoStack->count(), 0);
        QVERIFY(posesOf({a, b}) == before);
    }
};

CORVANA_TEST_MAIN(TestDensePack)
#include "tst_densepack.moc"
