// The board's own cursors: sizes and hot spots of the pen's pencil and width circle, the
// eraser's ring and the eyedroppers; the ring following the zoom in erase mode; the pen
// cursor after width changes and for the left hand; the selection frame's handle cursors
// turning in 5-degree steps with the frame; and the bounds on huge sizes and angles.

#include "TestMain.h"

#include "BoardFixtures.h"
#include "PointerEvents.h"

#include "canvas/ImageCanvas.h"
#include "canvas/ToolCursors.h"
#include "widgets/CreateToolBar.h"

#include <QGraphicsScene>
#include <QGuiApplication>

#include <cmath>
#include <limits>

using corvana::test::sendMouse;
using corvana::test::solidImage;

namespace {

// The cursor the pointer shows over the board.
QCursor boardCursor(ImageCanvas &canvas)
{
    return canvas.viewport()->cursor();
}

MovableImageItem *addSelectedImage(ImageCanvas &canvas, QSize size)
{
    auto *item = new MovableImageItem(solidImage(size, QColor(90, 140, 60)));
    canvas.addItem(item);
    item->setPos(-size.width() / 2.0, -size.height() / 2.0);
    item->setSelected(true);
    canvas.updateSelectionOverlays();
    return item;
}

// The viewport point on the selection frame's corner (1 top-left ... 4 bottom-right).
QPoint frameCorner(const ImageCanvas &canvas, int corner)
{
    QPointF c[4];
    canvas.selectionFrame.corners(c[0], c[1], c[2], c[3]);
    return canvas.viewportTransform().map(c[corner - 1]).toPoint();
}

qint64 overrideCursorKey()
{
    const QCursor *cursor = QGuiApplication::overrideCursor();
    return cursor ? cursor->pixmap().cacheKey() : 0;
}

// Every pixel of `image` that is not transparent is white: a silhouette.
bool isWhiteSilhouette(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int painted = 0;
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QColor c = argb.pixelColor(x, y);
            if (c.alpha() < 128)
                continue;
            ++painted;
            if (c.red() < 245 || c.green() < 245 || c.blue() < 245)
                return false;
        }
    }
    return painted > 20;
}

// The pencil's tip: some painted pixel within 2 pixels of the hot spot.
bool paintedNear(const QImage &image, QPoint at)
{
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            if (image.rect().contains(at + QPoint(dx, dy)) && image.pixelColor(at + QPoint(dx, dy)).alpha() > 100)
                return true;
    return false;
}

} // namespace

class TestToolCursors : public QObject
{
    Q_OBJECT
private slots:
    void init() { QSettings().clear(); }

    void penCircleSizesAndHotSpots_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("leftHanded");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("hotSpot");
        QTest::newRow("7 right") << 7 << false << QSize(24, 25) << QPoint(5, 20);
        QTest::newRow("7 left") << 7 << true << QSize(23, 25) << QPoint(18, 20);
        QTest::newRow("50 right") << 50 << false << QSize(54, 54) << QPoint(27, 27);
        QTest::newRow("50 left") << 50 << true << QSize(54, 54) << QPoint(27, 27);
        QTest::newRow("1 right: radius at least 1") << 1 << false << QSize(22, 23) << QPoint(3, 20);
        QTest::newRow("0 left: radius at least 1") << 0 << true << QSize(22, 23) << QPoint(18, 20);
    }

    void penCircleSizesAndHotSpots()
    {
        QFETCH(int, width);
        QFETCH(bool, leftHanded);
        QFETCH(QSize, size);
        QFETCH(QPoint, hotSpot);
        QPoint got(-1, -1);
        const QPixmap pixmap = brushCursorPixmap(width, leftHanded, &got);
        QCOMPARE(pixmap.size(), size);
        QCOMPARE(got, hotSpot);
        // The circle's centre is empty; the pencil's tip touches it.
        QVERIFY(paintedNear(pixmap.toImage(), hotSpot));
    }

    void eraserRingSizes_data()
    {
        QTest::addColumn<int>("diameter");
        QTest::addColumn<int>("side");
        QTest::newRow("3 is drawn as 6") << 3 << 10;
        QTest::newRow("6") << 6 << 10;
        QTest::newRow("7") << 7 << 11;
        QTest::newRow("30") << 30 << 34;
        QTest::newRow("512") << 512 << 516;
        QTest::newRow("1000 is drawn as 512") << 1000 << 516;
        QTest::newRow("negative") << -5 << 10;
    }

    void eraserRingSizes()
    {
        QFETCH(int, diameter);
        QFETCH(int, side);
        const QCursor cursor = makeBrushCursor(diameter);
        QCOMPARE(cursor.pixmap().size(), QSize(side, side));
        QCOMPARE(cursor.hotSpot(), QPoint(side / 2, side / 2));
        const QImage ring = cursor.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        // Dark outside, light inside the ring's band, a dot in the middle, and clear
        // between the dot and the ring.
        const int c = side / 2;
        QVERIFY(ring.pixelColor(c, c).alpha() > 0 || ring.pixelColor(c - 1, c - 1).alpha() > 0);
        const int d = std::clamp(diameter, 6, 512);
        const QColor band = ring.pixelColor(c + int(std::lround(d / 2.0 - 0.5)) - 1, c);
        QVERIFY2(band.alpha() > 100, qPrintable(band.name(QColor::HexArgb)));
        if (d >= 20)
            QCOMPARE(ring.pixelColor(c + d / 4, c).alpha(), 0);
    }

    // Diameters from the eraser are doubles of any size: they are brought into the ring's
    // range before they become ints.
    void ringDiameterIsClampedBeforeConversion_data()
    {
        QTest::addColumn<double>("diameter");
        QTest::addColumn<int>("ring");
        QTest::newRow("2.4") << 2.4 << 6;
        QTest::newRow("29.5 rounds up") << 29.5 << 30;
        QTest::newRow("29.4 rounds down") << 29.4 << 29;
        QTest::newRow("511.6") << 511.6 << 512;
        QTest::newRow("1e12") << 1e12 << 512;
        QTest::newRow("1e300") << 1e300 << 512;
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << 512;
        QTest::newRow("-1e12") << -1e12 << 6;
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 6;
    }

    void ringDiameterIsClampedBeforeConversion()
    {
        QFETCH(double, diameter);
        QFETCH(int, ring);
        QCOMPARE(brushCursorDiameter(diameter), ring);
    }

    void pencilIsAWhiteSilhouetteMirroredForTheLeftHand()
    {
        const QImage right = pencilPixmap(false).toImage();
        const QImage left = pencilPixmap(true).toImage();
        QCOMPARE(right.size(), QSize(22, 22));
        QVERIFY(isWhiteSilhouette(right));
        QCOMPARE(left, right.mirrored(true, false));
        QCOMPARE(pencilCursor(false).hotSpot(), QPoint(3, 20));
        QCOMPARE(pencilCursor(true).hotSpot(), QPoint(18, 20));
        QVERIFY(paintedNear(right, QPoint(3, 20)));
        QVERIFY(paintedNear(left, QPoint(18, 20)));
        // Built once: the same pixmap every time.
        QCOMPARE(pencilCursor(true).pixmap().cacheKey(), pencilCursor(true).pixmap().cacheKey());
    }

    void eyedroppersAreWhiteSilhouettesWithTheTipAsHotSpot()
    {
        const QCursor plain = eyedropperCursor();
        const QCursor sample = eyedropperSampleCursor();
        for (const QCursor &cursor : {plain, sample}) {
            QCOMPARE(cursor.pixmap().size(), QSize(32, 32));
            QCOMPARE(cursor.hotSpot(), QPoint(6, 26));
            QVERIFY(isWhiteSilhouette(cursor.pixmap().toImage()));
            QVERIFY(paintedNear(cursor.pixmap().toImage(), QPoint(6, 26)));
        }
        QVERIFY(plain.pixmap().toImage() != sample.pixmap().toImage());
    }

    void handleAnglesFallOnFiveDegreeSteps_data()
    {
        QTest::addColumn<double>("angle");
        QTest::addColumn<int>("step");
        QTest::newRow("0") << 0.0 << 0;
        QTest::newRow("2 keeps 0") << 2.0 << 0;
        QTest::newRow("3 is the next") << 3.0 << 1;
        QTest::newRow("-2 keeps 0") << -2.0 << 0;
        QTest::newRow("-3 is the last") << -3.0 << 71;
        QTest::newRow("90") << 90.0 << 18;
        QTest::newRow("357 is the last") << 357.0 << 71;
        QTest::newRow("358 wraps to 0") << 358.0 << 0;
        QTest::newRow("360") << 360.0 << 0;
        QTest::newRow("725 is 5") << 725.0 << 1;
        QTest::newRow("-450 is 270") << -450.0 << 54;
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 0;
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << 0;
    }

    void handleAnglesFallOnFiveDegreeSteps()
    {
        QFETCH(double, angle);
        QFETCH(int, step);
        QCOMPARE(handleCursorStep(angle), step);
    }

    // Any angle at all lands on one of 72 steps: the caches stay bounded, and cursors of
    // one step are the same cursor.
    void handleCachesHoldOneCursorPerStep()
    {
        const int before = handleCursorCacheSize();
        for (double a = -3600.0; a <= 3600.0; a += 1.0) {
            resizeHandleCursor(a);
            rotateHandleCursor(a);
        }
        resizeHandleCursor(1e300);
        rotateHandleCursor(-1e300);
        rotateModeCursor();
        QVERIFY(handleCursorCacheSize() - before <= 72 + 72 + 1);
        QCOMPARE(resizeHandleCursor(2.0).pixmap().cacheKey(), resizeHandleCursor(362.0).pixmap().cacheKey());
        QVERIFY(resizeHandleCursor(2.0).pixmap().cacheKey() != resizeHandleCursor(3.0).pixmap().cacheKey());
        QCOMPARE(resizeHandleCursor(0.0).hotSpot(), QPoint(16, 16));
        QCOMPARE(rotateModeCursor().pixmap().size(), QSize(32, 32));
    }

    // In image-pixel mode the ring covers the same image area at every zoom; in
    // screen-pixel mode it keeps its size. A zoom that makes the ring absurdly large
    // still gives the largest ring.
    void eraserRingFollowsTheZoom()
    {
        ImageCanvas canvas;
        canvas.resize(800, 600);
        addSelectedImage(canvas, QSize(300, 200));
        canvas.eraseController.setBrushSize(30);
        canvas.eraseController.setSizeMode(EraseController::ImagePixels);
        canvas.toggleEraseMode();
        QCOMPARE(canvas.toolMode, int(ModeErase));
        QCOMPARE(boardCursor(canvas).pixmap().size(), QSize(34, 34));

        canvas.zoomAt(canvas.viewport()->rect().center(), 2.0);
        QCOMPARE(boardCursor(canvas).pixmap().size(), QSize(64, 64));
        canvas.zoomAt(canvas.viewport()->rect().center(), 0.25);
        QCOMPARE(boardCursor(canvas).pixmap().size(), QSize(19, 19));

        canvas.setTransform(QTransform::fromScale(1e9, 1e9));
        canvas.updateEraseCursor();
        QCOMPARE(boardCursor(canvas).pixmap().size(), QSize(516, 516));

        canvas.setTransform(QTransform());
        canvas.eraseController.setSizeMode(EraseController::ScreenPixels);
        canvas.updateEraseCursor();
        QCOMPARE(boardCursor(canvas).pixmap().size(), QSize(34, 34));
        canvas.zoomAt(canvas.viewport()->rect().center(), 2.0);
        QCOMPARE(boardCursor(canvas).pixmap().size(), QSize(34, 34));
        QCOMPARE(boardCursor(canvas).hotSpot(), QPoint(17, 17));
    }

    // The pen shows the pencil; a width change shows the width's circle with the pencil
    // until the next stroke; the left hand gets the mirrored pencil.
    void penCursorFollowsWidthAndHand()
    {
        ImageCanvas canvas;
        canvas.resize(800, 600);
        canvas.setCreateTool(CreateToolBar::Draw);
        QCOMPARE(boardCursor(canvas).pixmap().size(), QSize(22, 22));
        QCOMPARE(boardCursor(canvas).hotSpot(), QPoint(3, 20));

        canvas.createToolBar->setStrokeWidthValue(50);
        QCOMPARE(boardCursor(canvas).pixmap().size(), QSize(54, 54));
        QCOMPARE(boardCursor(canvas).hotSpot(), QPoint(27, 27));
        canvas.createToolBar->setStrokeWidthValue(7);
        QCOMPARE(boardCursor(canvas).pixmap().size(), QSize(24, 25));
        QCOMPARE(boardCursor(canvas).hotSpot(), QPoint(5, 20));
        canvas.setLeftHanded(true);
        QCOMPARE(boardCursor(canvas).pixmap().size(), QSize(23, 25));
        QCOMPARE(boardCursor(canvas).hotSpot(), QPoint(18, 20));

        // A stroke puts the pencil back.
        const QPoint from(300, 300);
        sendMouse(canvas.viewport(), QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        sendMouse(canvas.viewport(), QEvent::MouseMove, from + QPoint(40, 0), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(boardCursor(canvas).pixmap().size(), QSize(22, 22));
        sendMouse(canvas.viewport(), QEvent::MouseButtonRelease, from + QPoint(40, 0), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(boardCursor(canvas).pixmap().size(), QSize(22, 22));
        QCOMPARE(boardCursor(canvas).hotSpot(), QPoint(18, 20));

        // Shapes show the cross, the select tool the arrow.
        canvas.setCreateTool(CreateToolBar::Rectangle);
        QCOMPARE(boardCursor(canvas).shape(), Qt::CrossCursor);
        canvas.setCreateTool(CreateToolBar::Select);
        QCOMPARE(canvas.cursor().shape(), Qt::ArrowCursor);
    }

    // Hovering a corner shows the resize cursor turned with the frame: a frame turned by
    // 2 degrees keeps the cursor of the unturned one, 3 degrees switch to the next step.
    void handleCursorsTurnWithTheFrame()
    {
        ImageCanvas canvas;
        canvas.resize(800, 600);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        // A board of plain images tracks the pointer too: bare moves reach the hover code.
        QVERIFY(canvas.viewport()->hasMouseTracking());
        canvas.setTransform(QTransform());
        canvas.centerOn(0, 0);
        MovableImageItem *item = addSelectedImage(canvas, QSize(300, 200));
        QVERIFY(canvas.selectionFrame.valid);

        const auto hoverKey = [&](int corner) {
            sendMouse(canvas.viewport(), QEvent::MouseMove, frameCorner(canvas, corner), Qt::NoButton, Qt::NoButton);
            return overrideCursorKey();
        };
        const qint64 unturned = hoverKey(2);
        QVERIFY(unturned != 0);
        QVERIFY(hoverKey(1) != unturned); // another corner, another direction

        item->setTransformOriginPoint(item->boundingRect().center());
        item->setRotation(2.0);
        canvas.updateSelectionOverlays();
        QCOMPARE(hoverKey(2), unturned);

        item->setRotation(3.0);
        canvas.updateSelectionOverlays();
        const qint64 turned = hoverKey(2);
        QVERIFY(turned != 0);
        QVERIFY(turned != unturned);

        // Leaving the handle gives the pointer back.
        sendMouse(canvas.viewport(), QEvent::MouseMove, QPoint(5, 5), Qt::NoButton, Qt::NoButton);
        QVERIFY(!QGuiApplication::overrideCursor());
    }
};

CORVANA_TEST_MAIN(TestToolCursors)
#include "tst_toolcursors.moc"
