// Strokes and shapes on the screen: a shown canvas with its real GPU viewport (OpenGL on
// the test run's Xvfb), pixels read back from the X screen. A style change alone, with
// nothing else asking for a frame, must reach the screen.

#include "TestMain.h"

#include "GlDriverPin.h"
#include "canvas/ImageCanvas.h"
#include "items/AnnotationItem.h"
#include "items/DrawItem.h"
#include "render/FrameContext.h"
#include "render/RhiViewport.h"

#include "ScreenPixels.h"

#include <QGraphicsScene>
#include <QScreen>
#include <QSignalSpy>

#include <cmath>

using corvana::test::screenPixel;

#define WAIT_FOR_SCREEN(widget, at, wanted) WAIT_FOR_SCREEN_WITHIN(widget, at, wanted, 6)

class TestStrokeShapesViewportGl : public QObject
{
    Q_OBJECT
private slots:
    void cleanupTestCase()
    {
        corvana::test::pinLoadedGlDrivers();
    }

    void strokesAndShapesShowAndFollowTheirStyle()
    {
        ImageCanvas canvas;
        showAtZoomOne(canvas);
        if (QTest::currentTestFailed())
            return;

        auto *stroke = new DrawItem(24, QColor(220, 30, 30), Qt::SolidLine, Qt::FlatCap);
        stroke->setPoints({QPointF(0, 0), QPointF(200, 0)});
        stroke->setPos(0, 0);
        canvas.addItem(stroke);
        auto *shape = new AnnotationItem(AnnotationItem::Rectangle);
        shape->setRect(QRectF(0, 0, 120, 80));
        shape->setStrokeEnabled(false);
        shape->setFillColor(QColor(30, 60, 220));
        shape->setPos(0, 60);
        canvas.addItem(shape);
        canvas.centerOn(100, 60);
        canvas.scene->clearSelection();

        QWidget *view = canvas.viewport();
        const auto at = [&canvas](QPointF scene) { return canvas.viewportTransform().map(scene).toPoint(); };
        const QPoint onStroke = at(QPointF(100, 0));
        const QPoint inShape = at(QPointF(60, 100));
        WAIT_FOR_SCREEN(view, onStroke, QColor(220, 30, 30));
        WAIT_FOR_SCREEN(view, inShape, QColor(30, 60, 220));

        // Only the items change: their own signal has to bring the next frame.
        QTest::qWait(50);
        stroke->setColor(QColor(20, 200, 40));
        WAIT_FOR_SCREEN(view, onStroke, QColor(20, 200, 40));
        shape->setFillColor(QColor(240, 220, 20));
        WAIT_FOR_SCREEN(view, inShape, QColor(240, 220, 20));

        // Off the board it leaves the screen.
        canvas.removeItem(stroke);
        canvas.repaintViewport();
        WAIT_FOR_SCREEN(view, onStroke, canvas.canvasColor);
        delete stroke;
    }

    // A stroke drawn point by point: after the first raster each frame paints only the new
    // segments into the kept raster and uploads their rectangle. The screen must then show
    // exactly what a raster of the finished stroke shows, also where a translucent stroke
    // crosses itself (the overlap is drawn once, not twice).
    void appendedPointsShowAsTheWholeStrokeWould()
    {
        ImageCanvas canvas;
        showAtZoomOne(canvas);
        if (QTest::currentTestFailed())
            return;

        // The first points span the whole box, so the later ones leave the bounds alone.
        auto *stroke = new DrawItem(14, QColor(200, 40, 40, 150), Qt::SolidLine, Qt::RoundCap);
        stroke->setPoints({QPointF(0, 0), QPointF(300, 0), QPointF(300, 200), QPointF(0, 200)});
        canvas.addItem(stroke);
        canvas.centerOn(150, 100);
        canvas.scene->clearSelection();
        nextFrame(canvas);
        stroke->addPoint(QPointF(20, 20)); // content changed: raster made again and kept
        nextFrame(canvas);
        const QRectF bounds = stroke->boundingRect();
        const qint64 wholeBytes = qint64(std::ceil(bounds.width())) * qint64(std::ceil(bounds.height())) * 4;
        const QList<QPointF> crossing{QPointF(280, 180), QPointF(40, 170), QPointF(260, 30), QPointF(150, 190)};
        for (const QPointF &p : crossing) {
            stroke->addPoint(p);
            nextFrame(canvas);
            const FrameContext &frame = canvas.rhiViewport->lastFrame();
            QCOMPARE(frame.vectorRastersUploaded, 1);
            QVERIFY2(frame.bytesUploaded < wholeBytes * 3 / 4,
                     qPrintable(QStringLiteral("%1 bytes uploaded for one segment").arg(frame.bytesUploaded)));
        }
        QCOMPARE(stroke->boundingRect(), bounds);

        const QRect area(canvas.viewport()->mapToGlobal(canvas.viewportTransform().map(QPointF(-10, -10)).toPoint()),
                         QSize(322, 222));
        QImage drawnByPoints;
        QImage drawnWhole;
        grabByPointsAndWhole(canvas, stroke, area, &drawnByPoints, &drawnWhole);
        QCOMPARE(drawnByPoints.size(), drawnWhole.size());
        QCOMPARE(differingPixels(drawnByPoints, drawnWhole), 0);
        // The crossing is really drawn: a pixel on the last segment shows the stroke.
        const QColor onLast = drawnWhole.pixelColor(QPoint(10 + 205, 10 + 110));
        QVERIFY2(onLast.red() > onLast.green() + 40, qPrintable(onLast.name()));
    }

    // A stroke drawn outwards grows past its raster again and again. The raster is then
    // made with room on the side it grew past, so most of the points that follow are only
    // painted into it; the screen still shows what a raster of the finished stroke shows,
    // also for a mirrored stroke, whose larger raster lies on the mirrored side.
    void aStrokeGrowingOutwardsIsRasteredWithRoom_data()
    {
        QTest::addColumn<bool>("mirrored");
        QTest::newRow("plain") << false;
        QTest::newRow("mirrored both ways") << true;
    }

    void aStrokeGrowingOutwardsIsRasteredWithRoom()
    {
        QFETCH(bool, mirrored);
        ImageCanvas canvas;
        showAtZoomOne(canvas);
        if (QTest::currentTestFailed())
            return;

        auto *stroke = new DrawItem(8, QColor(40, 90, 200), Qt::SolidLine, Qt::RoundCap);
        stroke->setPoints({QPointF(0, 0), QPointF(10, 4)});
        stroke->setFlippedH(mirrored);
        stroke->setFlippedV(mirrored);
        canvas.addItem(stroke);
        canvas.centerOn(140, 60);
        canvas.scene->clearSelection();
        nextFrame(canvas);

        // Outwards to the right and down, one point a frame, every point past the bounds.
        int wholeRasters = 0;
        const int points = 30;
        for (int i = 1; i <= points; ++i) {
            stroke->addPoint(QPointF(10 + 9 * i, 4 + (i % 2 == 0 ? 3 * i : i)));
            nextFrame(canvas);
            const FrameContext &frame = canvas.rhiViewport->lastFrame();
            QCOMPARE(frame.vectorRastersUploaded, 1);
            const QRectF bounds = stroke->boundingRect();
            if (frame.bytesUploaded >= qint64(bounds.width() * bounds.height() * 4 / 2))
                ++wholeRasters;
        }
        QVERIFY2(wholeRasters <= points / 3, qPrintable(QStringLiteral("%1 whole rasters for %2 points")
                                                            .arg(wholeRasters)
                                                            .arg(points)));

        const QRectF bounds = stroke->mapRectToScene(stroke->boundingRect());
        const QRect area(canvas.viewport()->mapToGlobal(canvas.viewportTransform().map(bounds.topLeft()).toPoint())
                             - QPoint(20, 20),
                         bounds.size().toSize() + QSize(40, 40));
        QImage drawnByPoints;
        QImage drawnWhole;
        grabByPointsAndWhole(canvas, stroke, area, &drawnByPoints, &drawnWhole);
        QCOMPARE(drawnByPoints.size(), drawnWhole.size());
        QCOMPARE(differingPixels(drawnByPoints, drawnWhole), 0);
        int inked = 0;
        for (int y = 0; y < drawnWhole.height(); ++y)
            for (int x = 0; x < drawnWhole.width(); ++x)
                if (corvana::test::nearColour(drawnWhole.pixelColor(x, y), QColor(40, 90, 200), 2))
                    ++inked;
        QVERIFY2(inked > 500, qPrintable(QString::number(inked)));
    }

private:
    // A shown canvas at zoom 1 with its GPU viewport.
    static void showAtZoomOne(ImageCanvas &canvas)
    {
        canvas.resize(520, 380);
        canvas.show();
        canvas.setTransform(QTransform());
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        QVERIFY2(canvas.rhiViewport, "no GPU viewport on xcb");
    }

    // Asks the viewport for a frame and waits until one is submitted.
    static void nextFrame(ImageCanvas &canvas)
    {
        QSignalSpy frames(canvas.rhiViewport, &RhiViewport::frameSubmitted);
        canvas.rhiViewport->update();
        QTRY_VERIFY_WITH_TIMEOUT(frames.count() > 0, 5000);
    }

    // The screen in `area` as the stroke's kept raster shows it, then after the stroke
    // was rastered whole again.
    static void grabByPointsAndWhole(ImageCanvas &canvas, DrawItem *stroke, const QRect &area, QImage *byPoints,
                                     QImage *whole)
    {
        const auto grab = [&] {
            return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
        };
        QTest::qWait(50);
        *byPoints = grab();
        canvas.refreshItemInViewport(stroke);
        nextFrame(canvas);
        QTest::qWait(50);
        *whole = grab();
    }

    // Pixels of two images of one size more than two levels apart.
    static int differingPixels(const QImage &a, const QImage &b)
    {
        int differing = 0;
        for (int y = 0; y < b.height(); ++y)
            for (int x = 0; x < b.width(); ++x)
                if (!corvana::test::nearColour(a.pixelColor(x, y), b.pixelColor(x, y), 2))
                    ++differing;
        return differing;
    }
};

CORVANA_TEST_MAIN(TestStrokeShapesViewportGl)
#include "tst_strokeshapesviewport_gl.moc"
