// The ready-frame wait against a real GPU viewport (OpenGL on the test run's Xvfb).

#include "TestMain.h"

#include "BoardFixtures.h"
#include "GlDriverPin.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "render/RhiViewport.h"

#include <QSignalSpy>

using namespace corvana::test;

class TestCanvasLoadingGl : public QObject
{
    Q_OBJECT
private slots:
    void cleanupTestCase() { pinLoadedGlDrivers(); }

    void waitEndsWithTheFirstCompleteFrame()
    {
        ImageCanvas canvas;
        canvas.resize(400, 300);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        QVERIFY2(canvas.rhiViewport, "the canvas made no GPU viewport on xcb");
        RhiViewport *viewport = canvas.rhiViewport;
        QTRY_VERIFY_WITH_TIMEOUT(viewport->rhi(), 10000);

        // Nothing queued: returns at once, without asking for a ready frame.
        QVERIFY(viewport->atlas.pending().isEmpty() && !viewport->atlasDirty);
        canvas.waitForReadyFrame(10000);
        QVERIFY(!viewport->readyFrameRequested);

        for (int i = 0; i < 5; ++i) {
            auto *image = new MovableImageItem(solidImage(QSize(64, 48), QColor(20 * i, 90, 200)));
            image->setPos(i * 70, 0);
            canvas.addItem(image);
        }
        viewport->markAtlasDirty();
        QVERIFY(!viewport->atlas.pending().isEmpty() || viewport->atlasDirty);
        QSignalSpy ready(viewport, &RhiViewport::firstReadyFrameRendered);
        canvas.waitForReadyFrame(60000);
        QCOMPARE(ready.count(), 1);
        QVERIFY(viewport->atlas.pending().isEmpty());
        QVERIFY(!viewport->readyFrameRequested);
    }
};

CORVANA_TEST_MAIN(TestCanvasLoadingGl)
#include "tst_canvasloading_gl.moc"
