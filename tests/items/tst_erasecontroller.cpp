// The eraser on a shown canvas (no GPU viewport), driven by real mouse events: how wide
// the brush erases at each zoom, size mode and group scale, the settings it reads, the
// flipped and cold images, the image whose pixels cannot be had, smoothing, and the
// preview uploads it asks for while a stroke runs.

#include "TestMain.h"

#include "PointerEvents.h"
#include "TestImages.h"
#include "canvas/ImageCanvas.h"
#include "items/EraseController.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"

#include <QGraphicsScene>
#include <QUndoStack>

#include <memory>

using corvana::test::sendMouse;

namespace {

const QColor kOpaque(240, 240, 240);

// The number of pixels along row `y` (column `x` when vertical) that are mostly erased.
int erasedRun(const QImage &image, int y)
{
    int n = 0;
    for (int x = 0; x < image.width(); ++x)
        n += qAlpha(image.pixel(x, y)) < 128;
    return n;
}

int erasedColumnRun(const QImage &image, int x)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        n += qAlpha(image.pixel(x, y)) < 128;
    return n;
}

struct Board
{
    ImageCanvas canvas;

    Board()
    {
        canvas.resize(900, 700);
        canvas.show();
    }

    MovableImageItem *addImage(QSize size, QPointF pos = QPointF(0, 0))
    {
        QImage pixels(size, QImage::Format_RGBA8888);
        pixels.fill(kOpaque);
        auto *item = new MovableImageItem(pixels);
        item->setPos(pos);
        canvas.addItem(item);
        return item;
    }

    // The view at `zoom` with the scene point in the middle of the viewport.
    void look(double zoom, QPointF centre)
    {
        canvas.setTransform(QTransform::fromScale(zoom, zoom));
        canvas.centerOn(centre);
    }

    QWidget *view() { return canvas.viewport(); }
    QPoint onScreen(QPointF scenePoint) { return canvas.mapFromScene(scenePoint); }

    void click(QPoint at)
    {
        sendMouse(view(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        sendMouse(view(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    }
};

} // namespace

class TestEraseController : public QObject
{
    Q_OBJECT
private slots:
    void init() { QSettings().clear(); }

    void settingsAreReadAndClamped_data()
    {
        QTest::addColumn<QVariant>("storedSize");
        QTest::addColumn<QVariant>("storedMode");
        QTest::addColumn<QVariant>("storedSmoothing");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("smoothing");
        QTest::newRow("nothing stored") << QVariant() << QVariant() << QVariant() << 30 << 0 << true;
        QTest::newRow("500 reads 200") << QVariant(500) << QVariant(1) << QVariant(false) << 200 << 1 << false;
        QTest::newRow("0 reads 1") << QVariant(0) << QVariant(0) << QVariant(true) << 1 << 0 << true;
        QTest::newRow("size mode 2 reads image pixels") << QVariant(45) << QVariant(2) << QVariant() << 45 << 0 << true;
        QTest::newRow("size mode -1 reads image pixels") << QVariant(45) << QVariant(-1) << QVariant() << 45 << 0 << true;
    }
    void settingsAreReadAndClamped()
    {
        QFETCH(QVariant, storedSize);
        QFETCH(QVariant, storedMode);
        QFETCH(QVariant, storedSmoothing);
        QSettings settings;
        if (storedSize.isValid())
            settings.setValue(QStringLiteral("erase/brushSize"), storedSize);
        if (storedMode.isValid())
            settings.setValue(QStringLiteral("erase/sizeMode"), storedMode);
        if (storedSmoothing.isValid())
            settings.setValue(QStringLiteral("erase/smoothing"), storedSmoothing);
        EraseController eraser;
        QTEST(eraser.brushSize, "size");
        QTEST(eraser.sizeMode, "mode");
        QTEST(eraser.smoothing, "smoothing");
    }

    void settersStoreAndWrite()
    {
        EraseController eraser;
        eraser.setBrushSize(500);
        QCOMPARE(eraser.brushSize, 200);
        eraser.setBrushSize(-3);
        QCOMPARE(eraser.brushSize, 1);
        eraser.setBrushSize(77);
        eraser.setSmoothing(false);
        eraser.setSizeMode(EraseController::ScreenPixels);
        QSettings settings;
        QCOMPARE(settings.value(QStringLiteral("erase/brushSize")).toInt(), 77);
        QCOMPARE(settings.value(QStringLiteral("erase/smoothing")).toBool(), false);
        QCOMPARE(settings.value(QStringLiteral("erase/sizeMode")).toInt(), 1);
        EraseController next;
        QCOMPARE(next.brushSize, 77);
        QCOMPARE(next.smoothing, false);
        QCOMPARE(next.sizeMode, int(EraseController::ScreenPixels));
    }

    // A click erases one round dot. Its width in image pixels, and that width as it shows
    // on screen, which is the ring the cursor draws.
    void brushWidth_data()
    {
        QTest::addColumn<int>("sizeMode");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<double>("groupScale"); // 0: no group
        QTest::addColumn<int>("imageWidth");
        QTest::addColumn<int>("screenWidth");
        QTest::newRow("image px, zoom 1") << 0 << 1.0 << 0.0 << 30 << 30;
        QTest::newRow("image px, zoom 2") << 0 << 2.0 << 0.0 << 30 << 60;
        QTest::newRow("image px, zoom 0.5") << 0 << 0.5 << 0.0 << 30 << 15;
        QTest::newRow("screen px, zoom 1") << 1 << 1.0 << 0.0 << 30 << 30;
        QTest::newRow("screen px, zoom 2") << 1 << 2.0 << 0.0 << 15 << 30;
        QTest::newRow("screen px, zoom 0.5") << 1 << 0.5 << 0.0 << 60 << 30;
        QTest::newRow("image px, group x2") << 0 << 1.0 << 2.0 << 30 << 60;
        QTest::newRow("screen px, group x2") << 1 << 1.0 << 2.0 << 15 << 30;
        QTest::newRow("screen px, group x2, zoom 2") << 1 << 2.0 << 2.0 << 8 << 30;
    }
    void brushWidth()
    {
        QFETCH(int, sizeMode);
        QFETCH(double, zoom);
        QFETCH(double, groupScale);
        QFETCH(int, imageWidth);
        QFETCH(int, screenWidth);
        Board board;
        MovableImageItem *image = board.addImage(QSize(200, 200));
        if (groupScale > 0) {
            auto *group = new GroupItem(&board.canvas);
            board.canvas.addGroupItem(group);
            group->addItem(image);
            group->setScale(groupScale);
        }
        image->setSelected(true);
        board.canvas.eraseController.setBrushSize(30);
        board.canvas.eraseController.setSizeMode(sizeMode);
        const QPointF centre = image->mapToScene(QPointF(100, 100));
        board.look(zoom, centre);
        board.canvas.toggleEraseMode();
        QCOMPARE(board.canvas.toolMode, int(ModeErase));

        board.click(board.onScreen(centre));
        QCOMPARE(board.canvas.undoStack->count(), 1);
        const QImage &pixels = image->pixels;
        // Antialiased edges: within a pixel of the brush on each side.
        const int across = erasedRun(pixels, 100);
        const int down = erasedColumnRun(pixels, 100);
        QVERIFY2(qAbs(across - imageWidth) <= 1, qPrintable(QString::number(across)));
        QVERIFY2(qAbs(down - imageWidth) <= 1, qPrintable(QString::number(down)));
        const double ringOnScreen = board.canvas.eraseController.brushDiameterOnScreen(image);
        QVERIFY2(qAbs(ringOnScreen - screenWidth) < 0.01, qPrintable(QString::number(ringOnScreen)));
        const double erasedOnScreen = across * groupScaleOr1(groupScale) * zoom;
        QVERIFY2(qAbs(erasedOnScreen - screenWidth) <= 2.0 * groupScaleOr1(groupScale) * zoom,
                 qPrintable(QString::number(erasedOnScreen)));
    }

    // Flips are painted mirrors: the erased pixels are those under the pointer.
    void flippedImageLosesThePixelsUnderThePointer_data()
    {
        QTest::addColumn<bool>("flipH");
        QTest::addColumn<bool>("flipV");
        QTest::newRow("horizontal") << true << false;
        QTest::newRow("vertical") << false << true;
        QTest::newRow("both") << true << true;
    }
    void flippedImageLosesThePixelsUnderThePointer()
    {
        QFETCH(bool, flipH);
        QFETCH(bool, flipV);
        Board board;
        MovableImageItem *image = board.addImage(QSize(300, 200));
        image->setFlippedH(flipH);
        image->setFlippedV(flipV);
        image->setSelected(true);
        board.canvas.eraseController.setBrushSize(20);
        board.look(1.0, QPointF(150, 100));
        board.canvas.toggleEraseMode();
        // The pointer over the board point (50, 40) of the image.
        board.click(board.onScreen(QPointF(50, 40)));
        const int x = flipH ? 300 - 50 : 50;
        const int y = flipV ? 200 - 40 : 40;
        QCOMPARE(qAlpha(image->pixels.pixel(x, y)), 0);
        // The pixel at the unflipped spot is not the one under the pointer: it stays.
        QCOMPARE(qAlpha(image->pixels.pixel(50, 40)), 255);
    }

    // A cold image is decoded before the first stamp; the stroke works on its full pixels.
    void coldImageIsDecodedFirst()
    {
        Board board;
        const corvana::test::EncodedPattern pattern = corvana::test::losslessPattern(QSize(600, 400), 3);
        auto *image = new MovableImageItem(pattern.pixels);
        image->setEncodedSource(pattern.png, QStringLiteral("png"));
        image->bytesVerified = true;
        image->buildMipsSync();
        board.canvas.addItem(image);
        QVERIFY(image->makeCold(1));
        QVERIFY(image->pixels.isNull());
        image->setSelected(true);
        board.look(1.0, QPointF(300, 200));
        board.canvas.toggleEraseMode();
        board.click(board.onScreen(QPointF(300, 200)));
        QVERIFY(!image->cold);
        QCOMPARE(image->pixels.size(), QSize(600, 400));
        QCOMPARE(qAlpha(image->pixels.pixel(300, 200)), 0);
        // Everything away from the dot is the decoded picture.
        QCOMPARE(image->pixels.pixel(20, 20), pattern.pixels.pixel(20, 20));
        QCOMPARE(image->pixels.pixel(590, 390), pattern.pixels.pixel(590, 390));
        QCOMPARE(board.canvas.undoStack->count(), 1);
    }

    // An item without pixels gives no stroke: nothing stamped, nothing pushed.
    void itemWithoutPixelsIsRefused()
    {
        Board board;
        auto *image = new MovableImageItem(QSize(100, 80), QImage::Format_RGBA8888);
        board.canvas.addItem(image);
        EraseController &eraser = board.canvas.eraseController;
        eraser.activate(&board.canvas);
        QVERIFY(!eraser.beginStroke(image, QPointF(10, 10)));
        QCOMPARE(eraser.refusal, EraseController::Refusal::NoPixels);
        QVERIFY(!eraser.stroking());
        QVERIFY(eraser.working.isNull());
        QVERIFY(!eraser.finishStroke().item);
        eraser.deactivate();
        QVERIFY(!eraser.beginStroke(image, QPointF(10, 10)));
        QCOMPARE(eraser.refusal, EraseController::Refusal::NotReady);
    }

    // With smoothing off the stamped line passes through every accepted sample; with it
    // on a sharp turn is cut short of the corner.
    void smoothingFollowsOrCutsTheCorner_data()
    {
        QTest::addColumn<bool>("smoothing");
        QTest::newRow("off: through the corner") << false;
        QTest::newRow("on: inside the corner") << true;
    }
    void smoothingFollowsOrCutsTheCorner()
    {
        QFETCH(bool, smoothing);
        Board board;
        MovableImageItem *image = board.addImage(QSize(400, 400));
        image->setSelected(true);
        board.canvas.eraseController.setBrushSize(4);
        board.canvas.eraseController.setSmoothing(smoothing);
        board.look(1.0, QPointF(200, 200));
        board.canvas.toggleEraseMode();
        const QPoint start = board.onScreen(QPointF(50, 50));
        const QPoint corner = board.onScreen(QPointF(300, 50));
        const QPoint end = board.onScreen(QPointF(300, 300));
        sendMouse(board.view(), QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
        // Slow samples (5 px apart) along the top to the corner, then straight down.
        for (QPoint p = start + QPoint(5, 0); p.x() <= corner.x(); p.rx() += 5)
            sendMouse(board.view(), QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
        for (QPoint p = corner + QPoint(0, 5); p.y() <= end.y(); p.ry() += 5)
            sendMouse(board.view(), QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
        sendMouse(board.view(), QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
        const bool cornerErased = qAlpha(image->pixels.pixel(300, 50)) < 128;
        QCOMPARE(cornerErased, !smoothing);
        QCOMPARE(board.canvas.undoStack->count(), 1);
    }

    // The preview starts with the whole image at the press; afterwards only stamped
    // rectangles go up, and only once 32 ms have passed since the last upload.
    void previewUploadsAreThrottledStampedRectangles()
    {
        Board board;
        MovableImageItem *image = board.addImage(QSize(500, 300));
        image->setSelected(true);
        board.look(1.0, QPointF(250, 150));
        board.canvas.toggleEraseMode();
        qint64 now = 1000;
        board.canvas.eraseController.flushClock = [&now] { return now; };
        board.canvas.eraseController.setBrushSize(10);
        board.canvas.eraseController.setSmoothing(false);
        struct Upload
        {
            QRect rect;
            bool whole;
        };
        QList<Upload> uploads;
        board.canvas.eraseOverlayProbe = [&uploads](const QRect &rect, bool whole) { uploads.append({rect, whole}); };

        const int y = board.onScreen(QPointF(0, 150)).y();
        auto moveTo = [&](double sceneX) {
            sendMouse(board.view(), QEvent::MouseMove, QPoint(board.onScreen(QPointF(sceneX, 150)).x(), y),
                      Qt::NoButton, Qt::LeftButton);
        };
        sendMouse(board.view(), QEvent::MouseButtonPress, board.onScreen(QPointF(100, 150)), Qt::LeftButton,
                  Qt::LeftButton);
        QCOMPARE(uploads.size(), 1);
        QVERIFY(uploads[0].whole);
        QCOMPARE(uploads[0].rect, QRect(0, 0, 500, 300));

        // Within 32 ms of that upload nothing goes up, however far the pointer moves.
        now += 10;
        moveTo(120);
        now += 22; // exactly 32 ms
        moveTo(140);
        QCOMPARE(uploads.size(), 1);
        // The item's pixels stay put while the stroke runs.
        QCOMPARE(qAlpha(image->pixels.pixel(100, 150)), 255);
        const int generation = image->pixelGeneration;

        // Past 32 ms: one upload of what was stamped since: x 100..160 and y 150, grown
        // by the brush radius and 2 px.
        now += 1;
        moveTo(160);
        QCOMPARE(uploads.size(), 2);
        QVERIFY(!uploads[1].whole);
        const QRect sent = uploads[1].rect;
        QVERIFY2(sent.left() >= 90 && sent.left() <= 95 && sent.right() >= 165 && sent.right() <= 170
                     && sent.top() >= 140 && sent.top() <= 145 && sent.bottom() >= 155 && sent.bottom() <= 160,
                 qPrintable(QStringLiteral("%1,%2 %3x%4").arg(sent.x()).arg(sent.y()).arg(sent.width()).arg(sent.height())));
        // The next sample right after is held back again.
        now += 5;
        moveTo(180);
        QCOMPARE(uploads.size(), 2);
        QCOMPARE(image->pixelGeneration, generation);

        sendMouse(board.view(), QEvent::MouseButtonRelease, board.onScreen(QPointF(180, 150)), Qt::LeftButton,
                  Qt::NoButton);
        QCOMPARE(uploads.size(), 2);
        QCOMPARE(image->pixelGeneration, generation + 1);
        QCOMPARE(qAlpha(image->pixels.pixel(100, 150)), 0);
        QCOMPARE(qAlpha(image->pixels.pixel(180, 150)), 0);
        QCOMPARE(qAlpha(image->pixels.pixel(250, 150)), 255);
    }

private:
    static double groupScaleOr1(double scale) { return scale > 0 ? scale : 1.0; }
};

CORVANA_TEST_MAIN(TestEraseController)
#include "tst_erasecontroller.moc"
