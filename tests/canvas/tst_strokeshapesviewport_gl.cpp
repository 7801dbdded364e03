// Strokes and shapes on the screen: a shown canvas with its real GPU viewport (OpenGL on
// the test run's Xvfb), pixels read back from the X screen. A style change alone, with
// nothing else asking for a frame, must reach the screen.

#include "TestMain.h"

#include "GlDriverPin.h"
#include "canvas/ImageCanvas.h"
#include "items/AnnotationItem.h"
#include "items/DrawItem.h"

#include "ScreenPixels.h"

#include <QGraphicsScene>
#include <QScreen>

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
        canvas.resize(520, 380);
        canvas.show();
        canvas.setTransform(QTransform());
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        QVERIFY2(canvas.rhiViewport, "no GPU viewport on xcb");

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
};

CORVANA_TEST_MAIN(TestStrokeShapesViewportGl)
#include "tst_strokeshapesviewport_gl.moc"
