// Pixels from the GPU viewport on real OpenGL (the Xvfb of the test run).

#include "TestMain.h"

#include "GlDriverPin.h"

#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "render/RhiShim.h"
#include "render/RhiViewport.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLabel>

namespace {

QImage solidImage(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

// Channel distance, tolerant of filtering at the edges of quads.
bool near(QColor a, QColor b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

QByteArray describe(QColor c)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha()).toUtf8();
}

// Records each QRhiWidget-style call with the render target's pixel size.
class RecordingViewport : public RhiViewport
{
public:
    using RhiViewport::RhiViewport;
    QStringList calls;

protected:
    QString sized(const char *what) const
    {
        const QSize size = colorTexture() ? colorTexture()->pixelSize() : QSize();
        return QStringLiteral("%1 %2x%3").arg(QLatin1String(what)).arg(size.width()).arg(size.height());
    }
    void initialize(QRhiCommandBuffer *cb) override
    {
        calls << sized("initialize");
        RhiViewport::initialize(cb);
    }
    void render(QRhiCommandBuffer *cb) override
    {
        calls << sized("render");
        RhiViewport::render(cb);
    }
    void releaseResources() override
    {
        calls << QStringLiteral("release");
        RhiViewport::releaseResources();
    }
};

} // namespace

class TestRhiViewportGl : public QObject
{
    Q_OBJECT
private slots:
    void cleanupTestCase()
    {
        // The driver's own allocations must stay attributable to it for the leak check.
        corvana::test::pinLoadedGlDrivers();
    }

    void redQuadOverTheTopHalf()
    {
        // A view whose scene maps one to one onto its 400 x 300 viewport.
        QGraphicsScene scene(0, 0, 400, 300);
        QGraphicsView view(&scene);
        view.setFrameShape(QFrame::NoFrame);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.resize(400, 300);
        view.show();
        QCOMPARE(view.viewport()->size(), QSize(400, 300));
        QCOMPARE(view.mapFromScene(QPointF(0, 0)), QPoint(0, 0));

        auto *red = new MovableImageItem(solidImage(400, 150, Qt::red));
        scene.addItem(red);

        RhiViewport viewport(&view);
        QVERIFY2(viewport.startDetached(RhiViewport::Api::OpenGL, QSize(400, 300)), "no OpenGL QRhi");
        QCOMPARE(viewport.backendName(), QStringLiteral("OpenGL"));
        QVERIFY(viewport.resourcesReady() == false);
        viewport.itemAdded(red);
        viewport.markAtlasDirty();
        const QImage frame = viewport.renderDetachedFrame();
        QCOMPARE(frame.size(), QSize(400, 300));
        QVERIFY(viewport.atlas.hasSlot(red));

        const QColor clear(19, 19, 19);
        for (const QPoint p : {QPoint(10, 10), QPoint(200, 75), QPoint(390, 140)})
            QVERIFY2(near(frame.pixelColor(p), Qt::red), describe(frame.pixelColor(p)));
        for (const QPoint p : {QPoint(10, 160), QPoint(200, 225), QPoint(390, 290)})
            QVERIFY2(near(frame.pixelColor(p), clear), describe(frame.pixelColor(p)));
        viewport.stopDetached();
    }

    // A load's arrivals ask for frames at the load's pace: an ask within
    // kLoadFrameIntervalMs of the last frame waits for that time to pass and the asks
    // meanwhile join it; any frame that comes stops the wait (it draws what was asked);
    // an ask once that time has passed is answered at once.
    void loadFramesComeAtTheLoadsPace()
    {
        QGraphicsScene scene(0, 0, 100, 100);
        QGraphicsView view(&scene);
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.resize(100, 100);
        view.show();
        RhiViewport viewport(&view);
        qint64 nowNs = 0;
        viewport.setFrameClock([&nowNs] { return nowNs; });
        QVERIFY2(viewport.startDetached(RhiViewport::Api::OpenGL, QSize(100, 100)), "no OpenGL QRhi");
        constexpr qint64 kMs = 1'000'000;
        QVERIFY(!viewport.renderDetachedFrame().isNull());

        nowNs = 10 * kMs;
        viewport.requestLoadFrame();
        QVERIFY(viewport.loadFrameWaiting());
        nowNs = 60 * kMs;
        viewport.requestLoadFrame();
        QVERIFY(viewport.loadFrameWaiting());

        // A frame drawn for another reason shows the load's pixels as well.
        QVERIFY(!viewport.renderDetachedFrame().isNull());
        QVERIFY(!viewport.loadFrameWaiting());

        nowNs += RhiViewport::kLoadFrameIntervalMs * kMs;
        viewport.requestLoadFrame();
        QVERIFY(!viewport.loadFrameWaiting());
        viewport.stopDetached();
    }

    void canvasGrabShowsTheGpuPictureUnderItsLabels()
    {
        ImageCanvas canvas;
        canvas.setFrameShape(QFrame::NoFrame);
        canvas.resize(400, 300);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        QVERIFY2(canvas.rhiViewport, "the canvas made no GPU viewport on xcb");
        RhiViewport *viewport = canvas.rhiViewport;
        QTRY_COMPARE(viewport->size(), canvas.viewport()->size());

        // A red image over the top half of what the canvas shows.
        const QSize area = canvas.viewport()->size();
        auto *red = new MovableImageItem(solidImage(area.width(), area.height() / 2, Qt::red));
        red->setPos(canvas.mapToScene(QPoint(0, 0)));
        canvas.addItem(red);
        canvas.updateViewport();

        // A sibling widget over the GPU picture, as the canvas's bars and labels are.
        auto *label = new QLabel(canvas.viewport());
        label->setStyleSheet(QStringLiteral("background: rgb(0, 200, 0);"));
        label->setGeometry(20, 20, 60, 30);
        label->show();
        label->raise();

        QTRY_VERIFY_WITH_TIMEOUT(viewport->rhi() && viewport->atlas.hasSlot(red), 10000);
        QCOMPARE(viewport->backendName(), QStringLiteral("OpenGL"));
        QVERIFY(!viewport->gpuName().isEmpty());

        // The GPU picture takes no input: a click lands on the canvas's viewport.
        int presses = 0;
        struct PressCounter : QObject
        {
            int *count;
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::MouseButtonPress)
                    ++*count;
                return false;
            }
        } counter;
        counter.count = &presses;
        canvas.viewport()->installEventFilter(&counter);
        QTest::mouseClick(canvas.windowHandle(), Qt::LeftButton, {}, canvas.viewport()->mapTo(&canvas, QPoint(300, 200)));
        QCOMPARE(presses, 1);
        canvas.viewport()->removeEventFilter(&counter);

        const QImage shot = canvas.grab().toImage();
        const auto at = [&](QPoint p) { return shot.pixelColor(p * shot.devicePixelRatio()); };
        QVERIFY2(near(at(QPoint(40, 35)), QColor(0, 200, 0)), describe(at(QPoint(40, 35))));
        QVERIFY2(near(at(QPoint(200, 40)), Qt::red), describe(at(QPoint(200, 40))));
        QVERIFY2(near(at(QPoint(200, area.height() - 20)), QColor(19, 19, 19)),
                 describe(at(QPoint(200, area.height() - 20))));
    }

    void hostedViewportInitializesOncePerRenderTarget()
    {
        QGraphicsScene scene;
        QGraphicsView view(&scene);
        QWidget host;
        host.resize(200, 150);
        auto *viewport = new RecordingViewport(&view, &host);
        viewport->setGeometry(host.rect());
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        const auto pixels = [viewport](int w, int h) {
            const QSize size = (QSizeF(w, h) * viewport->devicePixelRatioF()).toSize();
            return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        };
        const QString small = pixels(200, 150);
        QTRY_VERIFY(viewport->calls.contains("render " + small));
        QCOMPARE(viewport->calls.first(), "initialize " + small);
        QVERIFY(viewport->resourcesReady());

        // A resize gives the widget a new framebuffer texture: initialize runs again
        // before the first frame of the new size, without a release in between.
        host.resize(260, 190); // the viewport follows its parent
        QTRY_COMPARE(viewport->size(), QSize(260, 190));
        viewport->update();
        const QString large = pixels(260, 190);
        QTRY_VERIFY(viewport->calls.contains("render " + large));
        const int firstLarge = int(std::find_if(viewport->calls.cbegin(), viewport->calls.cend(),
                                                [&](const QString &call) { return call.endsWith(large); })
                                   - viewport->calls.cbegin());
        QCOMPARE(viewport->calls.at(firstLarge), "initialize " + large);
        QCOMPARE(viewport->calls.count("initialize " + small), 1);
        QVERIFY(!viewport->calls.contains(QStringLiteral("release")));
    }
};

CORVANA_TEST_MAIN(TestRhiViewportGl)
#include "tst_rhiviewport_gl.moc"
