// The canvas colour sampler on a real canvas: the board's colour under a scene point
// from images (flipped, stacked, scaled, cold, animated), from the scene's own painting
// for strokes, and the canvas colour for empty board; the copy to the clipboard and the
// settings; and the chip that follows the pointer.

#include "TestMain.h"

#include "BoardFixtures.h"
#include "BoardItemKinds.h"

#include "canvas/ImageCanvas.h"
#include "items/DrawItem.h"
#include "items/MipChain.h"
#include "items/MovableImageItem.h"
#include "widgets/ColorPreview.h"
#include "widgets/ColorSampler.h"

#include <QBuffer>
#include <QClipboard>
#include <QGraphicsScene>
#include <QSettings>
#include <QTimer>

using corvana::test::solidImage;

namespace {

const QColor kCanvas(12, 34, 56);
const QColor kRed(220, 30, 40);
const QColor kBlue(30, 60, 210);
const QColor kGreen(20, 200, 60);
const QColor kYellow(240, 220, 20);
const QColor kOrange(250, 140, 10);
const QColor kPurple(120, 20, 160);
const QColor kMarker(250, 0, 250);
const QColor kStroke(0, 255, 0);
const QColor kKind(90, 120, 200); // the fill of the test's kind items

// 100 x 50: red top-left, blue top-right, green bottom-left, yellow bottom-right.
QImage quadrants(QSize size = QSize(100, 50))
{
    QImage image(size, QImage::Format_RGBA8888);
    const int w = size.width() / 2;
    const int h = size.height() / 2;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixelColor(x, y, y < h ? (x < w ? kRed : kBlue) : (x < w ? kGreen : kYellow));
    return image;
}

QByteArray pngBytes(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

MovableImageItem *imageAt(ImageCanvas &canvas, const QImage &image, QPointF pos, double z)
{
    auto *item = new MovableImageItem(image);
    canvas.addItem(item);
    item->setPos(pos);
    item->setZValue(z);
    return item;
}

// A cold image: encoded bytes, and only the levels from `level` up held.
MovableImageItem *coldImageAt(ImageCanvas &canvas, QSize fullSize, MipChain levels, int level, QPointF pos)
{
    auto *item = new MovableImageItem(fullSize, QImage::Format_RGBA8888);
    item->setEncodedSource(pngBytes(levels[static_cast<size_t>(level)]), QStringLiteral("png"));
    for (int i = 0; i < level; ++i)
        levels[static_cast<size_t>(i)] = QImage();
    if (!item->adoptColdMips(fullSize, QImage::Format_RGBA8888, std::move(levels), level)) {
        delete item;
        return nullptr;
    }
    canvas.addItem(item);
    item->setPos(pos);
    return item;
}

} // namespace

class TestColorSampler : public QObject
{
    Q_OBJECT

    ImageCanvas *canvas = nullptr;
    ColorSampler sampler;
    std::vector<MovableImageItem *> coldItems;

private slots:
    // One board holding every case at its own place; the table rows name the places.
    void initTestCase()
    {
        canvas = new ImageCanvas;
        canvas->resize(400, 300);
        canvas->setCanvasColor(kCanvas);

        // Quadrant images at x = 0, 200, 400, 600: plain, mirrored, upside down, both.
        for (int i = 0; i < 4; ++i) {
            MovableImageItem *item = imageAt(*canvas, quadrants(), QPointF(200 * i, 0), 1);
            item->setFlippedH(i == 1 || i == 3);
            item->setFlippedV(i == 2 || i == 3);
        }

        // At (0, 200): orange below, above it an image transparent on its left half.
        imageAt(*canvas, solidImage(QSize(100, 100), kOrange), QPointF(0, 200), 1);
        QImage halfClear(100, 100, QImage::Format_RGBA8888);
        halfClear.fill(Qt::transparent);
        for (int y = 0; y < 100; ++y)
            for (int x = 50; x < 100; ++x)
                halfClear.setPixelColor(x, y, x < 75 ? kPurple : QColor(40, 80, 120, 128));
        imageAt(*canvas, halfClear, QPointF(0, 200), 2);

        // At (0, 400): an image scaled 2x with a marker at its pixel (10, 10).
        QImage marked = solidImage(QSize(50, 50), kBlue);
        marked.setPixelColor(10, 10, kMarker);
        imageAt(*canvas, marked, QPointF(0, 400), 1)->setScale(2.0);

        // At (0, 600): a lone fully transparent image.
        QImage clear(100, 100, QImage::Format_RGBA8888);
        clear.fill(Qt::transparent);
        imageAt(*canvas, clear, QPointF(0, 600), 1);

        // At (0, 800): an animated item (its current frame is a plain fill).
        auto *animated = new KindItem(KindItem::Animated);
        canvas->addItem(animated);
        animated->setPos(0, 800);

        // A stroke 20 units wide from (0, 1000) to (200, 1000), and a text-kind item
        // (which paints nothing) at (0, 1200).
        auto *stroke = new DrawItem(20, kStroke, Qt::SolidLine, Qt::RoundCap);
        canvas->addItem(stroke);
        stroke->setPos(0, 1000);
        stroke->addPoint(QPointF(0, 1000));
        stroke->addPoint(QPointF(200, 1000));
        auto *text = new KindItem(KindItem::Text);
        canvas->addItem(text);
        text->setPos(0, 1200);

        // At (2000, 0): a cold 1024 x 768 quadrant image holding levels 2 and up.
        const QSize coldSize(1024, 768);
        coldItems.push_back(coldImageAt(*canvas, coldSize, buildMipChain(quadrants(coldSize)), 2, QPointF(2000, 0)));

        // At (0, 5000): a cold 80000 x 200 image holding level 1 (40000 x 100) and up,
        // red with its last 1000 level columns blue: positions far right times the
        // level's width do not fit in 32 bits.
        const QSize wide(80000, 200);
        MipChain wideLevels(static_cast<size_t>(mipLevelCount(wide)));
        QSize levelSize = wide;
        for (size_t i = 1; i < wideLevels.size(); ++i) {
            levelSize = QSize(qMax(1, levelSize.width() / 2), qMax(1, levelSize.height() / 2));
            QImage level(levelSize, QImage::Format_RGBA8888);
            level.fill(kRed);
            wideLevels[i] = level;
        }
        {
            QImage &first = wideLevels[1];
            for (int y = 0; y < first.height(); ++y)
                for (int x = first.width() - 1000; x < first.width(); ++x)
                    first.setPixelColor(x, y, kBlue);
        }
        coldItems.push_back(coldImageAt(*canvas, wide, std::move(wideLevels), 1, QPointF(0, 5000)));
        for (MovableImageItem *item : coldItems)
            QVERIFY(item && item->cold);

        canvas->show();
        QVERIFY(QTest::qWaitForWindowExposed(canvas));
        sampler.activate(canvas);
    }

    void cleanupTestCase()
    {
        sampler.deactivate();
        delete canvas;
    }

    void colourUnderThePoint_data()
    {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("empty board: the canvas colour") << QPointF(-5000, -5000) << kCanvas;
        QTest::newRow("image pixel") << QPointF(10, 5) << kRed;
        QTest::newRow("image, other quadrant") << QPointF(90.7, 45.9) << kYellow;
        QTest::newRow("mirrored: the pixel across the vertical centre") << QPointF(210, 5) << kBlue;
        QTest::newRow("upside down") << QPointF(410, 5) << kGreen;
        QTest::newRow("mirrored both ways") << QPointF(610, 5) << kYellow;
        QTest::newRow("transparent pixel: the image below") << QPointF(20, 250) << kOrange;
        QTest::newRow("opaque pixel above") << QPointF(60, 250) << kPurple;
        QTest::newRow("half-transparent pixel, alpha kept") << QPointF(90, 250) << QColor(40, 80, 120, 128);
        QTest::newRow("scaled item: its own pixel") << QPointF(21, 421) << kMarker;
        QTest::newRow("scaled item beside it") << QPointF(23, 421) << kBlue;
        QTest::newRow("lone transparent image: the canvas colour") << QPointF(50, 650) << kCanvas;
        QTest::newRow("animated item: its frame") << QPointF(50, 820) << kKind;
        QTest::newRow("stroke: the scene's own painting") << QPointF(100, 1000) << kStroke;
        QTest::newRow("text kind painting nothing: the canvas colour") << QPointF(50, 1220) << kCanvas;
        QTest::newRow("cold image: top-right of its level 2") << QPointF(2700, 100) << kBlue;
        QTest::newRow("cold image: bottom-left of its level 2") << QPointF(2100, 700) << kGreen;
        QTest::newRow("very wide cold image, far right") << QPointF(79500, 5100) << kBlue;
        QTest::newRow("very wide cold image, left") << QPointF(70000, 5100) << kRed;
    }

    void colourUnderThePoint()
    {
        QFETCH(QPointF, point);
        QFETCH(QColor, expected);
        QCOMPARE(sampler.colorAt(point), expected);
        // Sampling never makes a cold image resident.
        for (MovableImageItem *item : coldItems) {
            QVERIFY(item->cold);
            QVERIFY(item->pixels.isNull());
        }
    }

    void withoutACanvasThereIsNoColour()
    {
        ColorSampler idle;
        QVERIFY(!idle.colorAt(QPointF(10, 5)).isValid());
        QVERIFY(idle.copyColorAt(QPointF(10, 5)).isEmpty());
        idle.updatePreview(QPointF(10, 5), QPoint(10, 10)); // no chip, nothing happens
        QVERIFY(!idle.lastColor.isValid());
    }

    // A copy writes "#RRGGBB" without alpha to the clipboard and "tool/color", and the
    // chip reads "Copied!" until its 1200 ms are over.
    void copyWritesUpperCaseHexWithoutAlpha()
    {
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        const QString text = sampler.copyColorAt(QPointF(90, 250));
        QCOMPARE(text, QStringLiteral("#285078"));
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
        QCOMPARE(QSettings().value(QStringLiteral("tool/color")).toString(), text);
        QCOMPARE(sampler.copyColorAt(QPointF(60, 5)), QStringLiteral("#1E3CD2"));

        ColorPreview *chip = sampler.preview;
        QVERIFY(chip->showsCopied());
        QCOMPARE(chip->hexText(), QStringLiteral("#1E3CD2"));
        auto *flash = chip->findChild<QTimer *>();
        QVERIFY(flash && flash->isActive() && flash->isSingleShot());
        QCOMPARE(flash->interval(), 1200);
        QTRY_VERIFY_WITH_TIMEOUT(!chip->showsCopied(), 3000);
    }

    // The chip sits up and to the right of the pointer and never leaves the viewport.
    void chipFollowsThePointerInsideTheViewport_data()
    {
        QTest::addColumn<QPoint>("pointer"); // as a fraction of the viewport: 0 left/top, 2 right/bottom
        QTest::addColumn<int>("xPlace");
        QTest::addColumn<int>("yPlace");
        QTest::newRow("middle") << QPoint(1, 1) << 0 << 0;
        QTest::newRow("top edge") << QPoint(1, 0) << 0 << 1;
        QTest::newRow("right edge") << QPoint(2, 1) << 1 << 0;
        QTest::newRow("top-right corner") << QPoint(2, 0) << 1 << 1;
    }

    void chipFollowsThePointerInsideTheViewport()
    {
        QFETCH(QPoint, pointer);
        QWidget *viewport = canvas->viewport();
        const QPoint v(pointer.x() * (viewport->width() - 1) / 2, pointer.y() * (viewport->height() - 1) / 2);
        sampler.updatePreview(QPointF(10, 5), v);
        ColorPreview *chip = sampler.preview;
        QCOMPARE(chip->parentWidget(), viewport);
        QVERIFY(chip->isVisible());
        QCOMPARE(chip->size(), QSize(100, 32));
        QCOMPARE(chip->color(), kRed);
        QCOMPARE(sampler.lastColor, kRed);
        QVERIFY2(viewport->rect().contains(chip->geometry()),
                 qPrintable(QStringLiteral("chip at %1,%2").arg(chip->x()).arg(chip->y())));
        if (pointer == QPoint(1, 1))
            QCOMPARE(chip->pos(), v + QPoint(28, -32));
    }

    void chipPaintsSwatchAndText()
    {
        sampler.updatePreview(QPointF(10, 5), QPoint(100, 100));
        ColorPreview *chip = sampler.preview;
        const auto countNear = [](const QImage &image, const QColor &wanted) {
            int n = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 32; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    n += qAbs(c.red() - wanted.red()) + qAbs(c.green() - wanted.green())
                                 + qAbs(c.blue() - wanted.blue()) < 30 ? 1 : 0;
                }
            return n;
        };
        QImage drawn = chip->grab().toImage();
        QCOMPARE(drawn.pixelColor(16, 16), kRed);
        QVERIFY(countNear(drawn, Qt::white) > 20);
        QCOMPARE(countNear(drawn, QColor(144, 238, 144)), 0);

        sampler.copyColorAt(QPointF(10, 5));
        drawn = chip->grab().toImage();
        QVERIFY(countNear(drawn, QColor(144, 238, 144)) > 20);
        QCOMPARE(countNear(drawn, Qt::white), 0);
    }

    // Activation happens once: a second one keeps the canvas; deactivation hides the
    // chip, and the next activation forgets the last colour and reuses the chip.
    void activationIsIdempotent()
    {
        ImageCanvas other;
        sampler.updatePreview(QPointF(10, 5), QPoint(100, 100));
        ColorPreview *chip = sampler.preview;
        sampler.activate(&other);
        QCOMPARE(sampler.canvas, canvas);
        QVERIFY(sampler.lastColor.isValid());
        sampler.deactivate();
        QVERIFY(!sampler.active);
        QVERIFY(chip->isHidden());
        sampler.activate(canvas);
        QVERIFY(sampler.active);
        QVERIFY(!sampler.lastColor.isValid());
        QCOMPARE(sampler.preview, chip);
        QVERIFY(chip->isHidden());
    }
};

CORVANA_TEST_MAIN(TestColorSampler)
#include "tst_colorsampler.moc"
