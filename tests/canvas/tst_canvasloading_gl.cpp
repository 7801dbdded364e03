// The ready-frame wait against a real GPU viewport (OpenGL on the test run's Xvfb).

#include "TestMain.h"

#include "BoardFixtures.h"
#include "BoardLoading.h"
#include "GlDriverPin.h"
#include "ProjectFiles.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "project/CrvFormat.h"
#include "project/CrvLoadSession.h"
#include "project/ProgressOverlay.h"
#include "render/RhiViewport.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace corvana::test;

namespace {

// Shows the canvas at 400 x 300 in a window of its own and waits until its GPU viewport
// has its rendering backend. False (with a warning saying why) when the window never
// appeared or the canvas made no GPU viewport.
bool showWithGpuViewport(ImageCanvas &canvas)
{
    canvas.resize(400, 300);
    canvas.show();
    if (!QTest::qWaitForWindowExposed(&canvas)) {
        qWarning("the canvas was never exposed");
        return false;
    }
    if (!canvas.rhiViewport) {
        qWarning("the canvas made no GPU viewport on xcb");
        return false;
    }
    if (!QTest::qWaitFor([&canvas] { return canvas.rhiViewport->rhi() != nullptr; }, 10000)) {
        qWarning("the GPU viewport never got its rendering backend");
        return false;
    }
    return true;
}

} // namespace

class TestCanvasLoadingGl : public QObject
{
    Q_OBJECT
private slots:
    void cleanupTestCase() { pinLoadedGlDrivers(); }

    void waitEndsWithTheFirstCompleteFrame()
    {
        ImageCanvas canvas;
        QVERIFY(showWithGpuViewport(canvas));
        RhiViewport *viewport = canvas.rhiViewport;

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

    // A project opened on a shown board: no image is decoded while the frame with its
    // placeholders is made, the decodes start as that frame reaches the screen, and every
    // image gets its pixels.
    void openedProjectDecodesFromTheFrameOfItsPlaceholders()
    {
        QTemporaryDir dir;
        const QString project = dir.filePath(QStringLiteral("row.crv"));
        QVERIFY(writePatternProject(project, 3, QSize(64, 48)));
        ImageCanvas canvas;
        QVERIFY(showWithGpuViewport(canvas));

        QVERIFY(openProgressive(project, &canvas));
        QPointer<CrvLoadSession> session = canvas.loadSession;
        QVERIFY(session);
        QVERIFY(!session->decodesStarted());
        QCOMPARE(boardItemsOf<MovableImageItem>(canvas).size(), size_t(3));
        // The session heard of the frame before this spy, which was connected after it.
        QSignalSpy swapped(canvas.rhiViewport, &QOpenGLWidget::frameSwapped);
        QVERIFY(swapped.wait(60000));
        QVERIFY(!session || session->decodesStarted());

        QTRY_VERIFY_WITH_TIMEOUT(!canvas.loadSession, 60000);
        for (MovableImageItem *image : boardItemsOf<MovableImageItem>(canvas))
            QVERIFY(!image->pixels.isNull() || image->cold);
    }

    // The blocking load (the crash recovery's) puts the board's items on it once they are
    // built: its progress reports run the events after each item, and an item put on the
    // board before its report would have the whole board drawn again for every image.
    void blockingLoadDrawsTheBoardOnceItIsBuilt()
    {
        QTemporaryDir dir;
        const QString project = dir.filePath(QStringLiteral("many.crv"));
        constexpr int kImages = 200;
        QVERIFY(writePatternProject(project, kImages, QSize(16, 16)));
        ImageCanvas canvas;
        QVERIFY(showWithGpuViewport(canvas));
        QTest::qWait(50);

        int frames = 0;
        connect(canvas.rhiViewport, &RhiViewport::frameRendered, &canvas, [&frames] { ++frames; });
        QVERIFY(CrvFormat::load(project, &canvas, createLoadProgressCallback(canvas.progressOverlay, 100)));
        const std::vector<MovableImageItem *> images = boardItemsOf<MovableImageItem>(canvas);
        QCOMPARE(images.size(), size_t(kImages));
        for (MovableImageItem *image : images)
            QVERIFY(!image->pixels.isNull() || image->cold);
        qInfo("%d frame(s) for %d images", frames, kImages);
        QVERIFY2(frames <= kImages / 10, qPrintable(QString::number(frames)));
    }
};

CORVANA_TEST_MAIN(TestCanvasLoadingGl)
#include "tst_canvasloading_gl.moc"
