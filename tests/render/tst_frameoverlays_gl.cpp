// Pixels of the interaction overlays on real OpenGL (the Xvfb of the test run): the
// selection frame's handles and the rubber band, blended over what lies beneath.

#include "TestMain.h"

#include "BoardFixtures.h"
#include "GlDriverPin.h"
#include "PointerEvents.h"

#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "render/RhiViewport.h"

#include <QGraphicsScene>

#include <cmath>

using corvana::test::leftDrag;
using corvana::test::sendMouse;

namespace {

// The overlay blue of the outlines, handles and rubber band.
const QColor kBlue(56, 164, 242);

// `over` drawn with `alpha` on top of `under` (straight alpha, opaque result).
QColor blend(QColor over, double alpha, QColor under)
{
    const auto mix = [alpha](int a, int b) { return int(std::lround(alpha * a + (1 - alpha) * b)); };
    return QColor(mix(over.red(), under.red()), mix(over.green(), under.green()), mix(over.blue(), under.blue()));
}

bool near(QColor a, QColor b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

QByteArray describe(QColor got, QColor wanted)
{
    return QStringLiteral("got (%1, %2, %3), wanted (%4, %5, %6)")
        .arg(got.red()).arg(got.green()).arg(got.blue())
        .arg(wanted.red()).arg(wanted.green()).arg(wanted.blue())
        .toUtf8();
}


} // namespace

class TestFrameOverlaysGl : public QObject
{
    Q_OBJECT
private slots:
    void cleanupTestCase()
    {
        // The driver's own allocations must stay attributable to it for the leak check.
        corvana::test::pinLoadedGlDrivers();
    }

    void handlesAndRubberBandOverTheBoard()
    {
        ImageCanvas canvas;
        canvas.setAttribute(Qt::WA_DontShowOnScreen);
        canvas.resize(400, 300);
        canvas.show();
        canvas.setTransform(QTransform());
        canvas.centerOn(QPointF(0, 0));

        // A red image in the upper half of the view, selected.
        auto *red = new MovableImageItem(corvana::test::solidImage(QSize(200, 100), Qt::red));
        canvas.addItem(red);
        red->setPos(-100, -120);
        red->setSelected(true);
        canvas.updateSelectionOverlays();
        QVERIFY(canvas.selectionFrame.valid);

        RhiViewport viewport(&canvas);
        QVERIFY2(viewport.startDetached(RhiViewport::Api::OpenGL, canvas.viewport()->size()), "no OpenGL QRhi");
        viewport.itemAdded(red);
        viewport.markAtlasDirty();
        const QColor background = canvas.canvasColor;

        // The top-left handle: a disc of radius 6 in the frame's blue at 90 %. Just
        // outside the image's corner it lies over the background.
        {
            const QImage frame = viewport.renderDetachedFrame();
            const QPointF corner = canvas.selectionFrame.handleRects(canvas.viewportTransform()).first().center();
            const QPoint onDisc = (corner + QPointF(-3, -3)).toPoint();
            const QColor wanted = blend(kBlue, 0.9, background);
            QVERIFY2(near(frame.pixelColor(onDisc), wanted), describe(frame.pixelColor(onDisc), wanted));
            // Inside the image, away from the frame: the image itself.
            const QPoint inside = (corner + QPointF(40, 40)).toPoint();
            QVERIFY2(near(frame.pixelColor(inside), Qt::red), describe(frame.pixelColor(inside), Qt::red));
        }

        // A rubber band dragged over the lower half: the blue at 15 % over the
        // background, and over the image where it reaches into it.
        QWidget *target = canvas.viewport();
        const QPoint imageBottom = canvas.mapFromScene(QPointF(0, -20)); // just inside the image
        const QPoint from(imageBottom.x() - 150, imageBottom.y() - 20);
        const QPoint to(imageBottom.x() + 150, imageBottom.y() + 100);
        leftDrag(target, from, from + QPoint(20, 20), to, false);
        QVERIFY(!canvas.rubberBandRect().isNull());
        {
            const QImage frame = viewport.renderDetachedFrame();
            const QPoint overBackground(imageBottom.x(), imageBottom.y() + 60);
            const QColor onBackground = blend(kBlue, 0.15, background);
            QVERIFY2(near(frame.pixelColor(overBackground), onBackground),
                     describe(frame.pixelColor(overBackground), onBackground));
            const QPoint overImage(imageBottom.x() - 40, imageBottom.y() - 10);
            const QColor onImage = blend(kBlue, 0.15, Qt::red);
            QVERIFY2(near(frame.pixelColor(overImage), onImage), describe(frame.pixelColor(overImage), onImage));
            // Outside the band the background is untouched.
            const QPoint outside(to.x() + 20, to.y());
            QVERIFY2(near(frame.pixelColor(outside), background), describe(frame.pixelColor(outside), background));
        }
        sendMouse(target, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
        viewport.stopDetached();
    }
};

CORVANA_TEST_MAIN(TestFrameOverlaysGl)
#include "tst_frameoverlays_gl.moc"
