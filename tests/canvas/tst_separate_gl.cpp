// Image separation in a shown main window: the Image menu's "Separate Images" row splits
// a flipped image into parts that the screen shows exactly as it showed the image, and
// undo brings the image back; an opaque photo stays whole, with a toast, while paper with
// drawings on it still splits. The compute shader on the board's own QRhi labels exactly
// as the CPU does, with the plain and the smart threshold, and on a spiral that needs
// more merge passes than one frame's share; a labelling the GPU cannot do (no QRhi, a
// shader pack that is missing or makes no compute pipeline, read-backs without labels)
// falls back to the same result. The canvas labels large images on the GPU only where
// that pays, or when a test forces it, and a forced 3,000 x 2,000 image gives the board
// the same parts.

#include "TestMain.h"
#include "ShownMainWindow.h"

#include "GlDriverPin.h"
#include "MenuInput.h"
#include "NullRhi.h"
#include "ScreenPixels.h"
#include "TestImages.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "commands/ImageSeparation.h"
#include "items/MovableImageItem.h"
#include "render/RhiShim.h"
#include "render/RhiViewport.h"
#include "widgets/ToastNotification.h"

#include <QGraphicsScene>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QRandomGenerator>
#include <QSettings>
#include <QUndoStack>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// The tests' software OpenGL driver (llvmpipe) gives each of its threads one band of a
// dispatch's work groups. Where the bands meet, the merge trees of one component come out
// shallower or deeper depending on which thread ran first, so the number of merge passes
// a spiral needs would change from run to run. One driver thread runs the groups in
// order, the same in every run; it is set before the driver loads.
const bool kDriverThreadPinned = qputenv("LP_NUM_THREADS", "1");

const QColor kRed(220, 30, 30);
const QColor kBlue(30, 60, 220);
// A photo's grain differs from pixel to pixel by up to 12 levels, and the screen filters
// the picture it shows: one of its pixels reads within this of what the file holds. The
// board's own grey is further from every colour of the photo.
constexpr int kPhotoTolerance = 30;

// Many parts of every shape: rectangles and ellipses, some touching, some diagonal, specks.
QImage manyPartsImage(QSize size, quint32 seed, int shapes = 3000)
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QRandomGenerator random(seed);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < shapes; ++i) {
        const QRect rect(random.bounded(size.width()), random.bounded(size.height()), 1 + random.bounded(60),
                         1 + random.bounded(60));
        painter.setBrush(QColor(random.bounded(256), random.bounded(256), random.bounded(256), 1 + random.bounded(255)));
        if (i % 2)
            painter.drawEllipse(rect);
        else
            painter.fillRect(rect, painter.brush());
    }
    return image;
}

// One line of pixels winding inwards with a one-pixel gap between its turns: a single
// component whose pixels join up only along a path of about side * side / 2 pixels.
QImage spiralImage(int side)
{
    QImage image(side, side, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    const QPoint directions[] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    QPoint at(0, 0);
    image.setPixelColor(at, kRed);
    // Segment lengths: side - 1 three times, then two of each next shorter length.
    int length = side - 1;
    int segment = 0;
    while (length > 0) {
        const QPoint step = directions[segment % 4];
        for (int i = 0; i < length; ++i) {
            at += step;
            image.setPixelColor(at, kRed);
        }
        ++segment;
        if (segment >= 3 && segment % 2 == 1)
            length -= 2;
    }
    return image;
}

int passesPerFrame(QSize size)
{
    const int longer = std::max(size.width(), size.height());
    int k = 0;
    while ((1 << k) < longer)
        ++k;
    return std::clamp(k, 4, 32);
}

} // namespace

class TestSeparateGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;

    QRhi *boardRhi() const { return canvas->rhiViewport ? canvas->rhiViewport->rhi() : nullptr; }

private slots:
    void initTestCase()
    {
        QSettings().clear();
        window = std::make_unique<MainWindow>();
        canvas = window->canvas;
        QVERIFY(corvana::test::showWithGpuBoard(*window));
        QTRY_VERIFY(boardRhi());
        QVERIFY(boardRhi()->isFeatureSupported(QRhi::Compute));
    }

    void cleanupTestCase()
    {
        canvas->undoStack->clear();
        window.reset();
        corvana::test::pinLoadedGlDrivers();
    }

    void cleanup()
    {
        canvas->forceGpuSeparation = false;
        separationShaderPathForTests() = QStringLiteral(":/shaders/src/shaders/separate.comp.qsb");
        canvas->undoStack->clear();
        for (QGraphicsItem *item : canvas->scene->items()) {
            if (auto *image = dynamic_cast<MovableImageItem *>(item); image && !image->parentItem()) {
                canvas->removeItem(image);
                delete image;
            }
        }
    }

    // The row splits the flipped image; the screen shows the same colours where it did,
    // and the board between the parts; undo shows the image again, selected.
    void menuRowSplitsAsTheBoardShows()
    {
        QImage image(QSize(200, 100), QImage::Format_RGBA8888);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.fillRect(QRect(10, 10, 40, 40), kRed);
            painter.fillRect(QRect(100, 30, 60, 50), kBlue);
        }
        auto *item = new MovableImageItem(image);
        item->setFlippedH(true);
        canvas->addItem(item);
        canvas->setTransform(QTransform());
        canvas->centerOn(100, 50);
        item->setSelected(true);
        QWidget *view = canvas->viewport();
        // Flipped, the blue block shows at x 40..99, the red one at 150..189.
        const QPoint blueAt = canvas->mapFromScene(QPointF(70, 60));
        const QPoint redAt = canvas->mapFromScene(QPointF(170, 30));
        const QPoint gapAt = canvas->mapFromScene(QPointF(125, 30));
        WAIT_FOR_SCREEN_WITHIN(view, blueAt, kBlue, 12);
        WAIT_FOR_SCREEN_WITHIN(view, redAt, kRed, 12);

        QMenu *imageMenu = corvana::test::openMenuBarMenu(window->menuBar(), QStringLiteral("Image"));
        QVERIFY(imageMenu);
        QVERIFY(corvana::test::clickMenuRow(imageMenu, QStringLiteral("Separate Images")));
        QTRY_COMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Separate Images (2 parts)"));
        QVERIFY(!item->scene());
        QCOMPARE(canvas->scene->selectedItems().size(), 2);
        canvas->scene->clearSelection();
        canvas->updateSelectionOverlays();
        WAIT_FOR_SCREEN_WITHIN(view, blueAt, kBlue, 12);
        WAIT_FOR_SCREEN_WITHIN(view, redAt, kRed, 12);
        WAIT_FOR_SCREEN_WITHIN(view, gapAt, canvas->canvasColor, 12);

        canvas->performUndo();
        QCOMPARE(item->scene(), canvas->scene);
        QVERIFY(item->isSelected());
        WAIT_FOR_SCREEN_WITHIN(view, blueAt, kBlue, 12);
    }

    // An opaque photo has no background to take away: the row leaves it whole, with no
    // entry, says so in a toast, and the screen shows the photo where it was. Paper with
    // two drawings on it still splits into the drawings, the paper gone between them.
    void menuRowSplitsOnlyAClearBackground_data()
    {
        QTest::addColumn<bool>("photo");
        QTest::newRow("photo") << true;
        QTest::newRow("paper") << false;
    }
    void menuRowSplitsOnlyAClearBackground()
    {
        QFETCH(bool, photo);
        QImage image = corvana::test::photoImage(QSize(300, 200), 21);
        if (!photo) {
            image.fill(QColor(240, 238, 230));
            QPainter painter(&image);
            painter.fillRect(QRect(20, 30, 80, 60), kRed);
            painter.fillRect(QRect(180, 90, 90, 80), kBlue);
        }
        auto *item = new MovableImageItem(image);
        canvas->addItem(item);
        canvas->setTransform(QTransform());
        canvas->centerOn(150, 100);
        canvas->scene->clearSelection();
        item->setSelected(true);
        QWidget *view = canvas->viewport();
        // Points all over the picture, between the drawings on the paper.
        QList<QPoint> points;
        for (int y = 10; y < 200; y += 45) {
            for (int x = 10; x < 300; x += 45) {
                if (!QRect(20, 30, 80, 60).contains(x, y) && !QRect(180, 90, 90, 80).contains(x, y))
                    points.append(QPoint(x, y));
            }
        }
        for (const QPoint &p : std::as_const(points))
            WAIT_FOR_SCREEN_WITHIN(view, canvas->mapFromScene(QPointF(p) + QPointF(0.5, 0.5)), image.pixelColor(p),
                                   kPhotoTolerance);

        QMenu *imageMenu = corvana::test::openMenuBarMenu(window->menuBar(), QStringLiteral("Image"));
        QVERIFY(imageMenu);
        QVERIFY(corvana::test::clickMenuRow(imageMenu, QStringLiteral("Separate Images")));
        if (photo) {
            QTRY_VERIFY(window->toast->isVisible());
            QCOMPARE(window->toast->text(), QStringLiteral("No separate parts were found"));
            QCOMPARE(canvas->undoStack->count(), 0);
            QCOMPARE(item->scene(), canvas->scene);
            QCOMPARE(item->pixels, image);
            window->toast->hide(); // it floats over the board
        } else {
            QTRY_COMPARE(canvas->undoStack->count(), 1);
            QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Separate Images (2 parts)"));
            QVERIFY(!item->scene());
        }
        canvas->scene->clearSelection();
        canvas->updateSelectionOverlays();
        for (const QPoint &p : std::as_const(points)) {
            const QColor wanted = photo ? image.pixelColor(p) : canvas->canvasColor;
            WAIT_FOR_SCREEN_WITHIN(view, canvas->mapFromScene(QPointF(p) + QPointF(0.5, 0.5)), wanted, kPhotoTolerance);
        }
        if (!photo) {
            WAIT_FOR_SCREEN_WITHIN(view, canvas->mapFromScene(QPointF(60, 60)), kRed, 12);
            WAIT_FOR_SCREEN_WITHIN(view, canvas->mapFromScene(QPointF(225, 130)), kBlue, 12);
        }
    }

    // The board's compute shader labels an image of many parts exactly as the CPU does,
    // with the plain threshold and the smart one (alpha up to 8 is faint).
    void gpuLabelsAsTheCpuDoes_data()
    {
        QTest::addColumn<int>("threshold");
        QTest::newRow("plain") << 0;
        QTest::newRow("smart") << 8;
    }

    void gpuLabelsAsTheCpuDoes()
    {
        QFETCH(int, threshold);
        const QImage image = manyPartsImage(QSize(1000, 700), 11, 500);
        SeparationReport report;
        const std::vector<qint64> gpu = labelByAlphaGpu(boardRhi(), image, threshold, &report);
        QVERIFY(report.ranOnGpu);
        const std::vector<qint64> cpu = labelByAlphaCpu(image, threshold);
        QCOMPARE(gpu.size(), cpu.size());
        QVERIFY(gpu == cpu);
    }

    // A spiral settles only after more merge passes than one frame runs: the passes go on
    // until one changes nothing, and the labels still equal the CPU's (one component).
    void spiralNeedsMorePassesThanOneFrame()
    {
        // Run in row order, the first merge pass hangs each of the 192 turns under the
        // next outer one: a tree deeper than the 128 steps a merge pass follows, which
        // merge passes alone never make shallower.
        QVERIFY(kDriverThreadPinned);
        const QImage image = spiralImage(768);
        SeparationReport report;
        const std::vector<qint64> gpu = labelByAlphaGpu(boardRhi(), image, 0, &report);
        QVERIFY(report.ranOnGpu);
        QVERIFY2(report.gpuMergePasses > passesPerFrame(image.size()),
                 QByteArray::number(report.gpuMergePasses).constData());
        QVERIFY(gpu == labelByAlphaCpu(image, 0));
        QCOMPARE(extractParts(image, gpu, image.width(), image.height(), 4).size(), std::size_t(1));
    }

    // Without a QRhi, with a shader pack that is missing or makes no compute pipeline, or
    // with read-backs that carry no labels, the CPU labels, with the same parts.
    void fallbacksGiveTheSameParts()
    {
        const QImage image = manyPartsImage(QSize(600, 400), 5, 120);
        const std::vector<ImagePart> cpu = separateByAlphaCpu(image, 0, 4);
        QVERIFY(cpu.size() > 20);
        const auto sameParts = [&](const std::vector<ImagePart> &parts) {
            if (parts.size() != cpu.size())
                return false;
            for (std::size_t i = 0; i < parts.size(); ++i) {
                if (parts[i].offset != cpu[i].offset || parts[i].image != cpu[i].image)
                    return false;
            }
            return true;
        };
        // Each case: whether the GPU labelled, and whether the parts equal the CPU's.
        const auto separateOn = [&](QRhi *rhi) {
            SeparationReport report;
            const bool same = sameParts(separateByAlphaGpu(rhi, image, 0, 4, &report));
            return std::make_pair(report.ranOnGpu, same);
        };
        const auto cpuFallback = std::make_pair(false, true);
        QCOMPARE(separateOn(nullptr), cpuFallback);

        // A QRhi that runs every pass but whose read-backs carry no labels (the Null
        // backend): the labels do not hold together, and the CPU labels instead.
        {
            NullRhi nullRhi;
            QCOMPARE(separateOn(nullRhi.rhi), cpuFallback);
        }

        separationShaderPathForTests() = QStringLiteral(":/shaders/src/shaders/no-such-pack.qsb");
        QCOMPARE(separateOn(boardRhi()), cpuFallback);
        // A valid pack of another stage: the compute pipeline cannot be made from it (the
        // driver says why in a warning).
        separationShaderPathForTests() = QStringLiteral(":/shaders/src/shaders/atlas.frag.qsb");
        QCOMPARE(separateOn(boardRhi()), cpuFallback);

        separationShaderPathForTests() = QStringLiteral(":/shaders/src/shaders/separate.comp.qsb");
        QCOMPARE(separateOn(boardRhi()), std::make_pair(true, true));
    }

    // On a CPU rasteriser the canvas labels large images on the CPU unless a test forces
    // the GPU; a forced 3,000 x 2,000 image of many parts gives the board the same parts,
    // each with the same pixels at the same place.
    void canvasChoosesTheLabelling()
    {
        QVERIFY(!gpuLabellingPreferred(boardRhi())); // the tests' Xvfb renders with llvmpipe
        const QImage image = manyPartsImage(QSize(3000, 2000), 23);
        auto *source = new MovableImageItem(image);
        canvas->addItem(source);
        QVERIFY(canvas->separateImage(source, false));
        QVERIFY(!canvas->lastSeparationReport.ranOnGpu);
        const QList<PartOnBoard> cpuParts = partsOnBoard();
        QVERIFY(cpuParts.size() > 500);

        canvas->performUndo();
        QCOMPARE(source->scene(), canvas->scene);
        canvas->forceGpuSeparation = true;
        QVERIFY(canvas->separateImage(source, false));
        QVERIFY(canvas->lastSeparationReport.ranOnGpu);
        const QList<PartOnBoard> gpuParts = partsOnBoard();
        QCOMPARE(gpuParts.size(), cpuParts.size());
        for (qsizetype i = 0; i < gpuParts.size(); ++i) {
            QCOMPARE(gpuParts[i].place, cpuParts[i].place);
            QVERIFY(gpuParts[i].pixels == cpuParts[i].pixels);
        }
    }

private:
    struct PartOnBoard
    {
        QPointF place;
        QImage pixels;
    };

    // The images on the board, by place (top, then left); parts whose rectangles start at
    // the same place (two components can share a bounding corner) by their bytes.
    QList<PartOnBoard> partsOnBoard() const
    {
        QList<PartOnBoard> parts;
        for (QGraphicsItem *item : canvas->scene->items()) {
            if (auto *image = dynamic_cast<MovableImageItem *>(item))
                parts.append({image->pos(), image->pixels});
        }
        const auto bytesOf = [](const QImage &image) {
            return QByteArray::fromRawData(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes());
        };
        std::sort(parts.begin(), parts.end(), [&](const PartOnBoard &a, const PartOnBoard &b) {
            if (a.place.y() != b.place.y())
                return a.place.y() < b.place.y();
            if (a.place.x() != b.place.x())
                return a.place.x() < b.place.x();
            if (a.pixels.size() != b.pixels.size())
                return a.pixels.width() != b.pixels.width() ? a.pixels.width() < b.pixels.width()
                                                            : a.pixels.height() < b.pixels.height();
            return bytesOf(a.pixels) < bytesOf(b.pixels);
        });
        return parts;
    }
};

CORVANA_TEST_MAIN(TestSeparateGl)
#include "tst_separate_gl.moc"
