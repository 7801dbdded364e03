// Which item a click on the board takes where strokes and shapes lie over other items:
// a stroke only where its line is, a shape anywhere inside it.

#include "TestMain.h"

#include "BoardFixtures.h"
#include "BoardLoading.h"
#include "items/AnnotationItem.h"
#include "items/DrawItem.h"
#include "items/MovableImageItem.h"

#include <QGraphicsScene>

using namespace corvana::test;

// Each data row names a scene point and the item expected there. The test builds a fresh canvas
// with an image, a stroke and an ellipse, sends one left click through the viewport, then compares
// the scene's selection and the canvas's own shape lookup with that row.
class TestStrokeHits : public QObject
{
    Q_OBJECT
private slots:
    void clicksPickStrokesByTheirLine_data()
    {
        QTest::addColumn<QPointF>("scenePoint");
        QTest::addColumn<QString>("selected");
        QTest::newRow("on the stroke's line") << QPointF(100, 100) << "stroke";
        QTest::newRow("beside a thin stroke, over the image") << QPointF(150, 50) << "image";
        // The line runs along x = y, so (104, 100) is 4/√2, about 2.8 units, from its centre, past
        // the half width of 1.
        QTest::newRow("within the slack of the line") << QPointF(104, 100) << "stroke";
        QTest::newRow("inside an unfilled ellipse") << QPointF(350, 100) << "ellipse";
        // Still within the stroke's bounds, which reach 280 both ways, but left of the ellipse,
        // which starts at x = 300.
        QTest::newRow("beside the stroke, over nothing else") << QPointF(250, 60) << "";
        QTest::newRow("empty board") << QPointF(250, 300) << "";
    }
    void clicksPickStrokesByTheirLine()
    {
        QFETCH(QPointF, scenePoint);
        QFETCH(QString, selected);
        ShownCanvas canvas;
        auto *image = new MovableImageItem(solidImage(QSize(200, 200)));
        canvas.addItem(image);
        // A thin diagonal stroke over the image and beyond: its bounds cover nearly all of it.
        auto *stroke = new DrawItem(2, Qt::black, Qt::SolidLine, Qt::RoundCap);
        stroke->setPoints({QPointF(0, 0), QPointF(260, 260)});
        // Moves the line to run from (20, 20) to (280, 280) in the scene.
        stroke->setPos(20, 20);
        canvas.addItem(stroke);
        auto *ellipse = new AnnotationItem(AnnotationItem::Ellipse);
        ellipse->setRect(QRectF(0, 0, 100, 100));
        ellipse->setFillEnabled(false);
        ellipse->setPos(300, 50);
        canvas.addItem(ellipse);
        canvas.centerOn(200, 150);

        // Read before the click, so the last check has the untouched value to compare with.
        const Qt::MouseButtons strokeButtons = stroke->acceptedMouseButtons();
        const QPoint at = canvas.mapFromScene(scenePoint);
        QTest::mouseClick(canvas.viewport(), Qt::LeftButton, Qt::NoModifier, at);
        const QList<QGraphicsItem *> chosen = canvas.scene->selectedItems();
        if (selected.isEmpty()) {
            QVERIFY(chosen.isEmpty());
        } else {
            QCOMPARE(chosen.size(), 1);
            // The casts give the branches one common pointer type; any name other than "stroke" or
            // "image" means the ellipse.
            QGraphicsItem *expected = selected == "stroke" ? static_cast<QGraphicsItem *>(stroke)
                                    : selected == "image"  ? static_cast<QGraphicsItem *>(image)
                                                           : static_cast<QGraphicsItem *>(ellipse);
            QCOMPARE(chosen.front(), expected);
        }
        // The lookup by shape must agree with the click, also where nothing is hit.
        QCOMPARE(canvas.hasItemAtByShape(scenePoint), !selected.isEmpty());
        // The press gave the stroke its buttons back.
        QCOMPARE(stroke->acceptedMouseButtons(), strokeButtons);
    }
};

CORVANA_TEST_MAIN(TestStrokeHits)
#include "tst_strokehits.moc"
