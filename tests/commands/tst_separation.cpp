// Image separation: the parts the CPU labelling finds (gaps, diagonal contact, specks,
// faint pixels, overlapping rectangles, a white sheet split by its background colour,
// and no split where the background is not clear: photos, colour bands, crumbling texture),
// merging of overlapping parts, the decode-budget refusal; and the verb on the board:
// one "Separate Images (%1 parts)" entry that undoes to the selected source, parts that
// look as the board showed a flipped image, parts that stay in a rotated, scaled group
// where the board showed them, the smart split after a paste, and the refusals.

#include "TestMain.h"

#include "TestImages.h"
#include "canvas/ImageCanvas.h"
#include "commands/ImageSeparation.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "transfer/DecodeBudget.h"

#include <QGraphicsScene>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>
#include <QUndoStack>

#include <cmath>

namespace {

const QColor kRed(220, 30, 30);
const QColor kBlue(30, 60, 220);
const QColor kGreen(40, 200, 60);

struct Block
{
    QRect rect;
    QColor color;
};

// A transparent RGBA8888 image with the blocks painted in (alpha from their colours).
QImage blocksImage(QSize size, const std::vector<Block> &blocks, const QColor &background = Qt::transparent)
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(background);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const Block &block : blocks)
        painter.fillRect(block.rect, block.color);
    return image;
}

QList<QRect> rectsOf(const std::vector<ImagePart> &parts)
{
    QList<QRect> rects;
    for (const ImagePart &part : parts)
        rects.append(QRect(part.offset, part.image.size()));
    return rects;
}

// The part holds the image's pixels where `inside` says so and transparent ones elsewhere.
bool partHolds(const ImagePart &part, const QImage &image, const std::function<bool(QPoint)> &inside)
{
    for (int y = 0; y < part.image.height(); ++y) {
        for (int x = 0; x < part.image.width(); ++x) {
            const QPoint at = part.offset + QPoint(x, y);
            const QRgb wanted = inside(at) ? image.pixel(at) : qRgba(0, 0, 0, 0);
            if (part.image.pixel(x, y) != wanted)
                return false;
        }
    }
    return true;
}

QList<MovableImageItem *> boardImages(const ImageCanvas &canvas)
{
    QList<MovableImageItem *> images;
    for (QGraphicsItem *item : canvas.scene->items()) {
        if (auto *image = dynamic_cast<MovableImageItem *>(item))
            images.append(image);
    }
    return images;
}

// The board's parts ordered by their scene position (top, then left).
QList<MovableImageItem *> partsByPlace(const ImageCanvas &canvas, const MovableImageItem *except = nullptr)
{
    QList<MovableImageItem *> parts = boardImages(canvas);
    parts.removeAll(const_cast<MovableImageItem *>(except));
    std::sort(parts.begin(), parts.end(), [](MovableImageItem *a, MovableImageItem *b) {
        const QPointF pa = a->scenePos();
        const QPointF pb = b->scenePos();
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return parts;
}

bool near(QPointF a, QPointF b)
{
    return std::abs(a.x() - b.x()) < 1e-6 && std::abs(a.y() - b.y()) < 1e-6;
}

// Two opaque squares on either side of `between`: the fixture of most board cases.
QImage twoSquares(QSize size = QSize(200, 100))
{
    return blocksImage(size, {{QRect(10, 10, 40, 40), kRed}, {QRect(100, 30, 60, 50), kBlue}});
}

} // namespace

class TestSeparation : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        DecodeBudget::setDefaultLimit(0);
        QSettings().clear();
    }

    // Each row: the image, the labelling's threshold and smallest part, and the parts'
    // rectangles in the order they come.
    void componentsByAlpha_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<int>("threshold");
        QTest::addColumn<int>("smallest");
        QTest::addColumn<QList<QRect>>("expected");

        const QRect left(10, 10, 40, 40);
        const QRect right(51, 10, 40, 40); // one transparent column (x = 50) between them
        QTest::newRow("one-column gap") << blocksImage({200, 100}, {{left, kRed}, {right, kBlue}}) << 0 << 4
                                        << QList<QRect>{left, right};
        const QRect below(50, 50, 20, 20); // touches `left` at one corner only
        QTest::newRow("diagonal contact") << blocksImage({200, 100}, {{left, kRed}, {below, kBlue}}) << 0 << 4
                                          << QList<QRect>{left, below};
        const QImage speck3 = blocksImage(
            {200, 100}, {{left, kRed}, {right, kBlue}, {QRect(150, 80, 2, 1), kGreen}, {QRect(150, 81, 1, 1), kGreen}});
        QTest::newRow("3-pixel speck dropped") << speck3 << 0 << 4 << QList<QRect>{left, right};
        const QImage speck4 = blocksImage({200, 100}, {{left, kRed}, {right, kBlue}, {QRect(150, 80, 2, 2), kGreen}});
        QTest::newRow("4-pixel speck kept") << speck4 << 0 << 4
                                            << QList<QRect>{left, right, QRect(150, 80, 2, 2)};
        const QImage speck12 = blocksImage({200, 100}, {{left, kRed}, {right, kBlue}, {QRect(150, 80, 4, 3), kGreen}});
        QTest::newRow("12-pixel speck, plain") << speck12 << 0 << 4
                                               << QList<QRect>{left, right, QRect(150, 80, 4, 3)};
        QTest::newRow("12-pixel speck, smart") << speck12 << 8 << 16 << QList<QRect>{left, right};
        // A bridge of faint pixels (alpha 1 to 8) joins the two squares.
        QImage bridged = blocksImage({200, 100}, {{left, kRed}, {QRect(60, 10, 40, 40), kBlue}});
        for (int x = 50; x < 60; ++x)
            bridged.setPixelColor(x, 20, QColor(0, 0, 0, 1 + (x - 50) % 8));
        QTest::newRow("alpha 1..8, plain") << bridged << 0 << 4 << QList<QRect>{QRect(10, 10, 90, 40)};
        QTest::newRow("alpha 1..8, smart") << bridged << 8 << 16
                                           << QList<QRect>{left, QRect(60, 10, 40, 40)};
        // Ordered by top edge, then left edge.
        QTest::newRow("top, then left")
            << blocksImage({200, 100}, {{QRect(150, 5, 10, 10), kRed}, {QRect(10, 40, 10, 10), kBlue},
                                        {QRect(100, 40, 10, 10), kGreen}})
            << 0 << 4 << QList<QRect>{QRect(150, 5, 10, 10), QRect(10, 40, 10, 10), QRect(100, 40, 10, 10)};
    }

    void componentsByAlpha()
    {
        QFETCH(QImage, image);
        QFETCH(int, threshold);
        QFETCH(int, smallest);
        QFETCH(QList<QRect>, expected);
        SeparationReport report;
        const std::vector<ImagePart> parts = separateByAlphaCpu(image, threshold, smallest, &report);
        QCOMPARE(rectsOf(parts), expected);
        QVERIFY(!report.overBudget);
        for (const ImagePart &part : parts)
            QCOMPARE(part.image.format(), QImage::Format_RGBA8888);
    }

    // The label map names each component by its first pixel in row order.
    void labelsNameFirstPixels()
    {
        const QImage image = blocksImage({8, 4}, {{QRect(1, 0, 2, 2), kRed}, {QRect(5, 1, 2, 3), kBlue}});
        const std::vector<qint64> labels = labelByAlphaCpu(image, 0);
        QCOMPARE(labels.size(), std::size_t(32));
        QCOMPARE(labels[0], qint64(-1));
        QCOMPARE(labels[1], qint64(1));
        QCOMPARE(labels[8 + 2], qint64(1));
        QCOMPARE(labels[8 + 5], qint64(13));
        QCOMPARE(labels[3 * 8 + 6], qint64(13));
        QCOMPARE(labels[3 * 8 + 7], qint64(-1));
    }

    // A part's rectangle may hold another part: plain, each keeps only its own pixels;
    // merging makes one plain rectangle of everything inside, faint pixels included.
    void overlappingParts()
    {
        // A frame (a ring) around a square, and a square apart.
        QImage image = blocksImage({200, 100}, {{QRect(10, 10, 60, 60), kRed}, {QRect(14, 14, 52, 52), Qt::transparent},
                                                {QRect(30, 30, 10, 10), kBlue}, {QRect(120, 20, 30, 30), kGreen}});
        image.setPixelColor(20, 20, QColor(0, 0, 0, 5)); // faint, inside the frame
        const std::vector<ImagePart> plain = separateByAlphaCpu(image, 0, 4);
        QCOMPARE(rectsOf(plain),
                 (QList<QRect>{QRect(10, 10, 60, 60), QRect(120, 20, 30, 30), QRect(30, 30, 10, 10)}));
        const QRect inner(14, 14, 52, 52);
        QVERIFY(partHolds(plain[0], image, [&](QPoint p) { return !inner.contains(p); }));
        QVERIFY(partHolds(plain[2], image, [](QPoint) { return true; }));

        const std::vector<ImagePart> smart = mergeOverlappingParts(image, separateByAlphaCpu(image, 8, 16));
        QCOMPARE(rectsOf(smart), (QList<QRect>{QRect(10, 10, 60, 60), QRect(120, 20, 30, 30)}));
        QCOMPARE(smart[0].image, image.copy(QRect(10, 10, 60, 60)));
        QCOMPARE(qAlpha(smart[0].image.pixel(10, 10)), 5);
    }

    // Merging repeats until nothing overlaps: a rectangle that grew may now reach others.
    void mergingRepeatsUntilNothingOverlaps()
    {
        const QImage image = corvana::test::patternImage(QSize(120, 60));
        const auto partAt = [&](QRect r) { return ImagePart{image.copy(r), r.topLeft()}; };
        const std::vector<ImagePart> parts = {
            partAt(QRect(0, 0, 10, 10)),  partAt(QRect(30, 0, 10, 10)), partAt(QRect(8, 20, 25, 5)),
            partAt(QRect(5, 8, 5, 15)),   partAt(QRect(90, 40, 10, 10)),
        };
        const std::vector<ImagePart> merged = mergeOverlappingParts(image, parts);
        QCOMPARE(rectsOf(merged), (QList<QRect>{QRect(0, 0, 40, 25), QRect(90, 40, 10, 10)}));
        QCOMPARE(merged[0].image, image.copy(QRect(0, 0, 40, 25)));
    }

    // A white sheet with three dark drawings: alpha sees one part, the background method
    // takes the white away and finds three, each with only its drawing opaque.
    void whiteSheetSplitByBackground()
    {
        const QImage sheet = blocksImage({300, 200},
                                         {{QRect(20, 20, 50, 40), QColor(20, 20, 30)},
                                          {QRect(120, 60, 40, 80), QColor(60, 10, 10)},
                                          {QRect(200, 30, 60, 30), QColor(10, 40, 10)}},
                                         QColor(250, 250, 250));
        QCOMPARE(separateByAlphaCpu(sheet, 0, 4).size(), std::size_t(1));
        const std::vector<ImagePart> parts = separateByBackground(sheet, 15, 4);
        QCOMPARE(rectsOf(parts), (QList<QRect>{QRect(20, 20, 50, 40), QRect(200, 30, 60, 30), QRect(120, 60, 40, 80)}));
        QVERIFY(partHolds(parts[0], sheet, [](QPoint) { return true; }));
        // A border of many colours has no background: nothing comes out.
        QVERIFY(separateByBackground(corvana::test::noiseImage(QSize(64, 64), 7), 15, 4).empty());
        QVERIFY(separateByBackground(QImage(), 15, 4).empty());
    }

    // The background method takes a colour away only where it is a clear background: a
    // flat border colour around parts that stay whole. A photo, bands of colour none of
    // which holds half the border, and a texture that crumbles where the background
    // colour runs into it give nothing.
    void backgroundMustBeClear_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<int>("parts");
        const QColor paper(235, 232, 228);
        QTest::newRow("flat border, two blobs")
            << blocksImage({240, 160}, {{QRect(30, 40, 60, 50), kRed}, {QRect(140, 60, 70, 70), kBlue}}, paper) << 2;
        QTest::newRow("photo") << corvana::test::photoImage(QSize(300, 200), 11) << 0;
        // Bands of 42 %, 23 % and 35 % of the border; two dots inside the first band.
        QTest::newRow("bands") << blocksImage({300, 100},
                                              {{QRect(0, 0, 120, 100), paper},
                                               {QRect(120, 0, 90, 100), kGreen},
                                               {QRect(210, 0, 90, 100), kBlue},
                                               {QRect(20, 20, 20, 20), kRed},
                                               {QRect(70, 50, 20, 20), kRed}})
                               << 0;
        // Paper around a grainy square: seven in ten of its pixels are paper-coloured, the
        // rest grey, so the paper runs all through it and leaves grey crumbs.
        QImage grainy = blocksImage({200, 200}, {{QRect(20, 20, 40, 40), kRed}}, paper);
        QRandomGenerator random(3);
        for (int y = 80; y < 180; ++y) {
            for (int x = 80; x < 180; ++x)
                grainy.setPixelColor(x, y, random.bounded(10) < 7 ? paper : QColor(150, 150, 150));
        }
        QTest::newRow("crumbling texture") << grainy << 0;
    }
    void backgroundMustBeClear()
    {
        QFETCH(QImage, image);
        QFETCH(int, parts);
        QVERIFY(separateByAlphaCpu(image, 0, 4).size() < std::size_t(2));
        QCOMPARE(int(separateByBackground(image, 15, 4).size()), parts);
    }

    // Parts that would not fit the decode budget are refused before any is made.
    void partsBeyondTheBudgetAreRefused()
    {
        const QImage image = twoSquares();
        DecodeBudget::setDefaultLimit(10000); // the squares need 6,400 + 12,000 bytes
        SeparationReport report;
        QVERIFY(separateByAlphaCpu(image, 0, 4, &report).empty());
        QVERIFY(report.overBudget);
        SeparationReport mergeReport;
        const std::vector<ImagePart> one = {ImagePart{image.copy(0, 0, 60, 60), QPoint(0, 0)}};
        QVERIFY(mergeOverlappingParts(image, one, &mergeReport).empty());
        QVERIFY(mergeReport.overBudget);
        DecodeBudget::setDefaultLimit(0);
        QCOMPARE(separateByAlphaCpu(image, 0, 4).size(), std::size_t(2));
    }

    // ---- the verb on the board ----

    void separateUndoRedo()
    {
        ImageCanvas canvas;
        const QImage image = blocksImage(
            {200, 100}, {{QRect(10, 10, 40, 40), kRed}, {QRect(100, 30, 60, 50), kBlue}, {QRect(170, 5, 20, 20), kGreen}});
        auto *source = new MovableImageItem(image);
        source->setPos(100, 50);
        source->setZValue(3);
        source->sourcePath = QStringLiteral("/tmp/sheet.png");
        canvas.addItem(source);
        source->setSelected(true);

        canvas.separateSelectedImages();
        QCOMPARE(canvas.undoStack->count(), 1);
        QCOMPARE(canvas.undoStack->text(0), QStringLiteral("Separate Images (3 parts)"));
        QVERIFY(!source->scene());
        const QList<MovableImageItem *> parts = partsByPlace(canvas);
        QCOMPARE(parts.size(), 3);
        const QList<QRect> rects = {QRect(170, 5, 20, 20), QRect(10, 10, 40, 40), QRect(100, 30, 60, 50)};
        for (int i = 0; i < 3; ++i) {
            QVERIFY(parts[i]->isSelected());
            QCOMPARE(parts[i]->pos(), QPointF(100, 50) + QPointF(rects[i].topLeft()));
            QCOMPARE(parts[i]->pixels, image.copy(rects[i]));
            QCOMPARE(parts[i]->sourcePath, source->sourcePath);
            QCOMPARE(parts[i]->zValue(), 3.0);
        }

        canvas.performUndo();
        QCOMPARE(source->scene(), canvas.scene);
        QCOMPARE(canvas.scene->selectedItems(), QList<QGraphicsItem *>{source});
        QCOMPARE(boardImages(canvas).size(), 1);
        QCOMPARE(source->pixels, image);
        canvas.performRedo();
        QVERIFY(!source->scene());
        QCOMPARE(partsByPlace(canvas), parts);
        QCOMPARE(canvas.scene->selectedItems().size(), 3);
    }

    // A flipped image gives parts that look as the board showed it, none of them flipped.
    void flippedSourceGivesUnflippedParts()
    {
        ImageCanvas canvas;
        const QImage image = blocksImage({200, 100}, {{QRect(10, 10, 40, 40), kRed}, {QRect(100, 30, 60, 50), kBlue}});
        auto *source = new MovableImageItem(image);
        source->setFlippedH(true);
        canvas.addItem(source);
        QVERIFY(canvas.separateImage(source, false));
        const QList<MovableImageItem *> parts = partsByPlace(canvas);
        QCOMPARE(parts.size(), 2);
        const QImage shown = image.mirrored(true, false);
        // Mirrored, the blue block is at x 40..99 and the red one at 150..189.
        QCOMPARE(parts[0]->pos(), QPointF(150, 10));
        QCOMPARE(parts[1]->pos(), QPointF(40, 30));
        for (MovableImageItem *part : parts) {
            QVERIFY(!part->flippedH);
            QVERIFY(!part->flippedV);
            QCOMPARE(part->pixels, shown.copy(QRect(part->pos().toPoint(), part->fullSize)));
        }
    }

    // In a rotated, scaled group the parts join the group at the source's own rotation and
    // scale, each pixel where the board showed it; undo puts the source back exactly.
    void groupedSourceStaysInItsGroup()
    {
        ImageCanvas canvas;
        auto *other = new MovableImageItem(corvana::test::patternImage(QSize(30, 30)));
        canvas.addItem(other);
        auto *group = new GroupItem(&canvas);
        canvas.scene->addItem(group);
        group->addItem(other);
        group->setRotation(30);
        group->setScale(1.5);
        group->setPos(40, -20);
        auto *source = new MovableImageItem(twoSquares());
        canvas.addItem(source);
        group->addItem(source);
        source->setPos(50, 60);
        source->setRotation(10);
        source->setScale(0.5);
        const QTransform shownBefore = source->sceneTransform();

        QVERIFY(canvas.separateImage(source, false));
        QVERIFY(!source->scene());
        std::vector<MovableImageItem *> parts;
        for (QGraphicsItem *child : group->childItems()) {
            if (auto *part = dynamic_cast<MovableImageItem *>(child); part && part != other)
                parts.push_back(part);
        }
        QCOMPARE(parts.size(), std::size_t(2));
        for (MovableImageItem *part : parts) {
            QCOMPARE(part->rotation(), 10.0);
            QCOMPARE(part->scale(), 0.5);
            // The part's corners are the source's pixels' corners on the board.
            const QPointF offset = source->mapFromParent(part->pos());
            for (QPointF corner : {QPointF(0, 0), QPointF(part->fullSize.width(), 0),
                                   QPointF(0, part->fullSize.height()), QPointF(part->fullSize.width(), part->fullSize.height())})
                QVERIFY(near(part->mapToScene(corner), shownBefore.map(offset + corner)));
        }

        canvas.performUndo();
        QCOMPARE(source->parentItem(), static_cast<QGraphicsItem *>(group));
        QCOMPARE(source->pos(), QPointF(50, 60));
        QCOMPARE(source->rotation(), 10.0);
        QCOMPARE(source->scale(), 0.5);
        QCOMPARE(source->sceneTransform(), shownBefore);
        for (MovableImageItem *part : parts)
            QVERIFY(!part->scene());
        canvas.performRedo();
        for (MovableImageItem *part : parts)
            QCOMPARE(part->parentItem(), static_cast<QGraphicsItem *>(group));
        QVERIFY(!source->scene());
    }

    // Smart mode: a 12-pixel speck is dropped and overlapping parts merge into plain
    // rectangles; over 32 parts, or an opaque sheet, give no split.
    void smartSplit()
    {
        ImageCanvas canvas;
        QImage cutOut = blocksImage({200, 100}, {{QRect(10, 10, 60, 60), kRed}, {QRect(14, 14, 52, 52), Qt::transparent},
                                                 {QRect(30, 30, 10, 10), kBlue}, {QRect(120, 20, 30, 30), kGreen},
                                                 {QRect(180, 80, 4, 3), kGreen}});
        auto *source = new MovableImageItem(cutOut);
        canvas.addItem(source);
        QVERIFY(canvas.separateImage(source, true));
        QCOMPARE(canvas.undoStack->text(0), QStringLiteral("Separate Images (2 parts)"));
        const QList<MovableImageItem *> parts = partsByPlace(canvas);
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts[0]->pixels, cutOut.copy(QRect(10, 10, 60, 60)));
        QCOMPARE(parts[1]->pixels, cutOut.copy(QRect(120, 20, 30, 30)));

        // 33 dots: no split in smart mode, a split in plain mode.
        std::vector<Block> dots;
        for (int i = 0; i < 33; ++i)
            dots.push_back({QRect(10 + (i % 11) * 10, 10 + (i / 11) * 10, 5, 5), kRed});
        auto *dotted = new MovableImageItem(blocksImage({130, 50}, dots));
        canvas.addItem(dotted);
        QVERIFY(!canvas.separateImage(dotted, true));
        QCOMPARE(canvas.undoStack->count(), 1);
        QCOMPARE(dotted->scene(), canvas.scene);

        auto *sheet = new MovableImageItem(blocksImage({100, 80}, {{QRect(10, 10, 20, 20), Qt::black}, {QRect(50, 40, 20, 20), Qt::black}},
                                                       Qt::white));
        canvas.addItem(sheet);
        QVERIFY(!canvas.separateImage(sheet, true));
        QCOMPARE(canvas.undoStack->count(), 1);
        QVERIFY(canvas.separateImage(sheet, false));
        QCOMPARE(canvas.undoStack->text(1), QStringLiteral("Separate Images (2 parts)"));
        QVERIFY(canvas.separateImage(dotted, false));
        QCOMPARE(canvas.undoStack->text(2), QStringLiteral("Separate Images (33 parts)"));
    }

    // Nothing changes without two parts (toast), for other selections, in a tool mode, on
    // a locked canvas (toast) and when the parts would not fit the decode budget (toast).
    void refusals()
    {
        ImageCanvas canvas;
        QSignalSpy toasts(&canvas, &ImageCanvas::undoToastRequested);
        const auto tryOnly = [&](MovableImageItem *item) {
            canvas.scene->clearSelection();
            item->setSelected(true);
            canvas.separateSelectedImages();
        };
        auto *busy = new MovableImageItem(corvana::test::noiseImage(QSize(64, 64), 3));
        canvas.addItem(busy);
        tryOnly(busy);
        QImage clear(QSize(50, 50), QImage::Format_RGBA8888);
        clear.fill(Qt::transparent);
        auto *blank = new MovableImageItem(clear);
        canvas.addItem(blank);
        tryOnly(blank);
        MovableTextItem *text = canvas.addTextItemAt(QStringLiteral("a b"), QPointF(0, 0));
        canvas.scene->clearSelection();
        text->setSelected(true);
        canvas.separateSelectedImages();
        QCOMPARE(canvas.undoStack->count(), 0);
        // The noise and the empty image: the user is told that nothing was found.
        QCOMPARE(toasts.count(), 2);
        for (const QList<QVariant> &toast : std::as_const(toasts))
            QCOMPARE(toast.at(0).toString(), QStringLiteral("No separate parts were found"));

        auto *source = new MovableImageItem(twoSquares());
        canvas.addItem(source);
        canvas.scene->clearSelection();
        busy->setSelected(true);
        source->setSelected(true);
        canvas.separateSelectedImages(); // two selected
        QCOMPARE(canvas.undoStack->count(), 0);
        busy->setSelected(false);
        canvas.toolMode = ModeRotate;
        canvas.separateSelectedImages();
        canvas.toolMode = ModeIdle;
        QCOMPARE(canvas.undoStack->count(), 0);
        QCOMPARE(toasts.count(), 2);

        canvas.lockApplied = true;
        canvas.separateSelectedImages();
        canvas.lockApplied = false;
        QCOMPARE(toasts.count(), 3);
        QCOMPARE(canvas.undoStack->count(), 0);

        DecodeBudget::setDefaultLimit(10000);
        QVERIFY(!canvas.separateImage(source, false));
        QCOMPARE(toasts.count(), 4);
        QCOMPARE(toasts.last().at(0).toString(), tooLargeImageHint());
        QCOMPARE(source->scene(), canvas.scene);
        QCOMPARE(boardImages(canvas).size(), 4); // the text is one too
        QCOMPARE(canvas.undoStack->count(), 0);
        DecodeBudget::setDefaultLimit(0);
        QVERIFY(canvas.separateImage(source, false));
    }
};

CORVANA_TEST_MAIN(TestSeparation)
#include "tst_separation.moc"
