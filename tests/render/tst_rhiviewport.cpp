/*
 * Runs RhiViewport on the Null backend, and in places with no QRhi at all, so no pixels are
 * compared here; the checks look at state, signals and call order. A typical test goes
 * startDetached, one or more renderDetachedFrame calls, then a look at the atlas, the item
 * textures or the pulse list. Work is queued by calls such as itemAdded or updateEraseOverlay and
 * carried out by a later frame, so the position of a check relative to the frame matters.
 * RecordingViewport logs the virtual calls, and KindItem stands for the items that get no
 * thumbnail. Two tests go through ImageCanvas instead, once without a viewport and once with a
 * detached one put in by hand.
 */
#include "TestMain.h"

#include "NullRhi.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "render/RhiResourceCheck.h"
#include "render/RhiShim.h"
#include "render/RhiViewport.h"
#include "render/TileSet.h"

#include <QFile>
#include <QGraphicsScene>
#include <QGraphicsView>

#include <memory>

namespace {

// The QImage constructor leaves its pixels uninitialised, so the fill is what defines them. Each
// call allocates a new buffer: two images of equal size and colour still do not share pixels,
// which atlasFillsOverTwoFrames needs.
QImage solidImage(int w, int h, QColor colour = Qt::red)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

// An item answering true to one of the kind tests.
class KindItem : public MovableImageItem
{
public:
    // The values travel through the int column of onlyStillImagesAreQueued_data and are cast back
    // in the test, so a new kind needs a row there and an override below.
    enum Kind { Animated, Text, Draw, Table, Annotation };
    // The image is a valid 8 x 8 one, the same as the still item in the test uses, so only the
    // answer to a kind test can keep this item out of the queue.
    KindItem(Kind kind)
        : MovableImageItem(solidImage(8, 8))
        , kind(kind)
    {
    }
    // For any one kind exactly one of these five overrides returns true, so a row shows the effect
    // of a single answer.
    bool isAnimated() const override { return kind == Animated; }
    bool isTextItem() const override { return kind == Text; }
    bool isDrawItem() const override { return kind == Draw; }
    bool isTableItem() const override { return kind == Table; }
    bool isAnnotationItem() const override { return kind == Annotation; }
    Kind kind;
};

// Records the order of the QRhiWidget-style calls.
class RecordingViewport : public RhiViewport
{
public:
    using RhiViewport::RhiViewport;
    // Filled in call order and cleared by the test between two runs of the same viewport.
    QStringList calls;

protected:
    void initialize(QRhiCommandBuffer *cb) override
    {
        calls << QStringLiteral("initialize");
        RhiViewport::initialize(cb);
    }
    void render(QRhiCommandBuffer *cb) override
    {
        calls << QStringLiteral("render");
        RhiViewport::render(cb);
    }
    void releaseResources() override
    {
        // QRhi objects have to be destroyed while their QRhi still exists, so the entry notes
        // whether there was one at the time of the call.
        calls << (rhi() ? QStringLiteral("release with rhi") : QStringLiteral("release without rhi"));
        RhiViewport::releaseResources();
    }
};

} // namespace

class TestRhiViewport : public QObject
{
    Q_OBJECT

    QGraphicsScene scene;
    // Declared after the scene because members are built in order and destroyed in reverse: the
    // view is gone before the scene it shows.
    QGraphicsView view{&scene};

private slots:
    // Rows with false must give OpenGL. The three spellings of vulkan show that the value is
    // compared without regard to case.
    void backendChoice_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("vulkanAllowed");
        QTest::newRow("unset") << QString() << false;
        QTest::newRow("opengl") << "opengl" << false;
        QTest::newRow("d3d11") << "d3d11" << false;
        QTest::newRow("d3d12") << "d3d12" << false;
        QTest::newRow("metal") << "metal" << false;
        QTest::newRow("unknown") << "foo" << false;
        QTest::newRow("vulkan") << "vulkan" << true;
        QTest::newRow("Vulkan") << "Vulkan" << true;
        QTest::newRow("VULKAN") << "VULKAN" << true;
    }
    // A Vulkan row passes with either API, so it does not depend on Vulkan being usable where it
    // runs. The second half then demands the same answer from a viewport that takes the value from
    // the environment.
    void backendChoice()
    {
        QFETCH(QString, value);
        QFETCH(bool, vulkanAllowed);
        const RhiViewport::Api api = RhiViewport::chooseApi(value);
        if (vulkanAllowed)
            QVERIFY(api == RhiViewport::Api::Vulkan || api == RhiViewport::Api::OpenGL);
        else
            QCOMPARE(api, RhiViewport::Api::OpenGL);

        // The widget reads the same table from the environment.
        qputenv("CORVANA_RHI_API", value.toUtf8());
        // Built after the variable is set and asked before it is removed, so the value is there
        // whether it is read on construction or on the call.
        RhiViewport viewport(&view);
        QCOMPARE(viewport.requestedApi(), api);
        qunsetenv("CORVANA_RHI_API");
    }

    void namesBeforeAndAfterTheQRhi()
    {
        RhiViewport viewport(&view);
        QCOMPARE(viewport.backendName(), QStringLiteral("N/A"));
        QCOMPARE(viewport.gpuName(), QStringLiteral("Unknown"));
        QCOMPARE(viewport.atlasStats().maxTextureSize, 0);
        // The Null backend needs neither a window nor a graphics driver, which is why it can start
        // on the offscreen platform.
        QVERIFY(viewport.startDetached(RhiViewport::Api::Null, QSize(64, 48)));
        QCOMPARE(viewport.backendName(), QStringLiteral("Null"));
        // No frame has been drawn yet: a successful start is enough for the limit to be known.
        QVERIFY(viewport.atlasStats().maxTextureSize > 0);
        viewport.stopDetached();
        QCOMPARE(viewport.backendName(), QStringLiteral("N/A"));
    }

    // On this platform the canvas leaves rhiViewport null. The calls after addItem have no checks
    // of their own; getting to the end without a crash is the result.
    void offscreenPlatformHostsNoGpuViewport()
    {
        QVERIFY(!RhiViewport::hostingSupported());
        ImageCanvas canvas;
        QVERIFY(!canvas.rhiViewport);
        MovableImageItem *item = new MovableImageItem(solidImage(10, 10));
        canvas.addItem(item); // every viewport use is skipped
        canvas.refreshItemInViewport(item);
        canvas.updateViewport();
        canvas.repaintViewport();
        // Once removed, the item no longer belongs to the canvas, so the test deletes it.
        canvas.removeItem(item);
        delete item;
    }

    // Starting logs nothing. The first frame gives initialize and render, the second only render,
    // and the one after the resize initialize and render again. Three frames give three renders
    // and three frameSubmitted signals.
    void initializeRunsBeforeRenderAndAfterResize()
    {
        RecordingViewport viewport(&view);
        QVERIFY(viewport.startDetached(RhiViewport::Api::Null, QSize(64, 48)));
        // GPU objects are made with the first frame and not by startDetached, so code that needs
        // them has to draw once before.
        QVERIFY(viewport.calls.isEmpty());
        QSignalSpy submitted(&viewport, &RhiViewport::frameSubmitted);
        viewport.renderDetachedFrame();
        QVERIFY(viewport.resourcesReady());
        viewport.renderDetachedFrame();
        viewport.resizeDetached(QSize(80, 60));
        viewport.renderDetachedFrame();
        viewport.stopDetached();
        QCOMPARE(submitted.count(), 3);
        // No release stands between the two sizes, so initialize has to cope with objects left
        // from its first run. The release at the end must come while the QRhi is still there.
        QCOMPARE(viewport.calls,
                 QStringList({"initialize", "render", "render", "initialize", "render", "release with rhi"}));
        QVERIFY(!viewport.resourcesReady());

        // A fresh QRhi builds everything again.
        viewport.calls.clear();
        QVERIFY(viewport.startDetached(RhiViewport::Api::Null, QSize(64, 48)));
        viewport.renderDetachedFrame();
        QVERIFY(viewport.resourcesReady());
        QCOMPARE(viewport.calls, QStringList({"initialize", "render"}));
    }

    // The stage is carried as an int, and the test casts the shader's own stage the same way. A
    // new shader pack needs a row here to be covered.
    void shaderPacksAreBaked_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("stage");
        const int vertex = QShader::VertexStage;
        const int fragment = QShader::FragmentStage;
        QTest::newRow("atlas.vert") << "atlas.vert.qsb" << vertex;
        QTest::newRow("atlas.frag") << "atlas.frag.qsb" << fragment;
        QTest::newRow("grid.vert") << "grid.vert.qsb" << vertex;
        QTest::newRow("group.vert") << "group.vert.qsb" << vertex;
        QTest::newRow("group.frag") << "group.frag.qsb" << fragment;
        QTest::newRow("spawnpulse.vert") << "spawnpulse.vert.qsb" << vertex;
        QTest::newRow("spawnpulse.frag") << "spawnpulse.frag.qsb" << fragment;
        QTest::newRow("gradient.vert") << "gradient.vert.qsb" << vertex;
        QTest::newRow("gradient.frag") << "gradient.frag.qsb" << fragment;
        QTest::newRow("separate.comp") << "separate.comp.qsb" << int(QShader::ComputeStage);
    }
    // Each pack is read from the Qt resources and deserialised. QShader::shader returns an empty
    // entry for a variant that was not baked, so the isEmpty checks find a missing target that
    // isValid would let through.
    void shaderPacksAreBaked()
    {
        QFETCH(QString, name);
        QFETCH(int, stage);
        QFile file(QStringLiteral(":/shaders/src/shaders/") + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QShader shader = QShader::fromSerialized(file.readAll());
        QVERIFY(shader.isValid());
        QCOMPARE(int(shader.stage()), stage);
        QVERIFY(!shader.shader({QShader::SpirvShader, QShaderVersion(100)}).shader().isEmpty());
        // Desktop GLSL has compute shaders from version 430 on, and GLSL ES 100 has none, so the
        // two variants asked of the drawing stages cannot be asked here.
        if (stage == QShader::ComputeStage) {
            QVERIFY(!shader.shader({QShader::GlslShader, QShaderVersion(430)}).shader().isEmpty());
        } else {
            QVERIFY(!shader.shader({QShader::GlslShader, QShaderVersion(150)}).shader().isEmpty());
            // Version 150 goes with desktop OpenGL 3.2, version 100 of GLSL ES with OpenGL ES 2.0.
            QVERIFY(!shader.shader({QShader::GlslShader, QShaderVersion(100, QShaderVersion::GlslEs)}).shader().isEmpty());
        }
    }

    // One frame takes at most 256 items, so 300 need two: 300 - 256 = 44 wait after the first. The
    // ready signal must hold back until none is left, or it would announce a picture with gaps.
    void atlasFillsOverTwoFrames()
    {
        // The scene is declared before the viewport and so outlives it; it owns the 300 items and
        // deletes them last.
        QGraphicsScene boardScene;
        QGraphicsView boardView(&boardScene);
        RhiViewport viewport(&boardView);
        QVERIFY(viewport.startDetached(RhiViewport::Api::Null, QSize(64, 48)));
        // A clock that stands still: the frame's time budget never cuts a build short,
        // so the count limit alone decides what a frame takes.
        viewport.setFrameClock([] { return qint64(0); });
        // Pixels of their own each: items sharing pixels would share one thumbnail.
        std::vector<MovableImageItem *> items;
        for (int i = 0; i < 300; ++i) {
            auto *item = new MovableImageItem(solidImage(100, 100));
            // The two calls are independent: the scene takes ownership, while itemAdded puts the
            // item into the thumbnail queue.
            boardScene.addItem(item);
            viewport.itemAdded(item);
            items.push_back(item);
        }
        viewport.markAtlasDirty();
        viewport.readyFrameRequested = true;
        QSignalSpy ready(&viewport, &RhiViewport::firstReadyFrameRendered);

        viewport.renderDetachedFrame();
        QCOMPARE(viewport.atlas.atlasSlots.size(), 256);
        QCOMPARE(viewport.atlas.pending().size(), 44);
        QVERIFY(viewport.atlasDirty); // another frame is wanted
        QCOMPARE(ready.count(), 0);

        viewport.renderDetachedFrame();
        QCOMPARE(viewport.atlas.atlasSlots.size(), 300);
        QVERIFY(viewport.atlas.pending().isEmpty());
        QVERIFY(!viewport.atlasDirty);
        // The signal comes once, with the frame that empties the queue, and the request flag is
        // cleared with it.
        QCOMPARE(ready.count(), 1);
        QVERIFY(!viewport.readyFrameRequested);

        for (MovableImageItem *item : items)
            viewport.itemRemoved(item);
        // Removal only sets a mark; the pages are still held at this point. The next frame does
        // the compaction, and with no item left it drops them all.
        QVERIFY(viewport.atlas.needsCompact);
        viewport.renderDetachedFrame();
        QVERIFY(viewport.atlas.pages.empty());
    }

    void onlyStillImagesAreQueued_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("animated") << int(KindItem::Animated);
        QTest::newRow("text") << int(KindItem::Text);
        QTest::newRow("drawing") << int(KindItem::Draw);
        QTest::newRow("table") << int(KindItem::Table);
        QTest::newRow("shape") << int(KindItem::Annotation);
    }
    // The item of another kind goes first, so a count of 1 after the still image shows that just
    // the still one was taken. Queueing needs no QRhi, so none is started.
    void onlyStillImagesAreQueued()
    {
        QFETCH(int, kind);
        RhiViewport viewport(&view);
        KindItem other(static_cast<KindItem::Kind>(kind));
        viewport.itemAdded(&other);
        QVERIFY(viewport.atlas.pending().isEmpty());
        MovableImageItem still(solidImage(8, 8));
        viewport.itemAdded(&still);
        QCOMPARE(viewport.atlas.pending().size(), 1);
        QVERIFY(!viewport.atlasDirty); // adding neither marks dirty nor updates
    }

    // Puts the item into each place that can hold a pointer to it, then removes it. A pointer left
    // in one of them would dangle once the item is deleted.
    void removalForgetsTheItemEverywhere()
    {
        RhiViewport viewport(&view);
        MovableImageItem item(solidImage(8, 8));
        MovableImageItem other(solidImage(8, 8));
        viewport.itemAdded(&item);
        viewport.setCropPreview(&item, QRectF(1, 1, 4, 4));
        viewport.invalidateItemTexture(&item);
        // Written straight into the map, since no frame runs here that could fill it.
        viewport.textRastered.insert(&item, true);
        // Of four entries the null one is dropped and the repeated one is kept twice, which gives
        // 3. Removing that item must take out both of its entries, leaving 1.
        viewport.addSpawnPulses({&other, &item, nullptr, &other});
        QCOMPARE(viewport.spawnPulses.size(), 3); // the null entry is skipped

        // This item was never passed to itemAdded, so removal must also work for one the atlas
        // does not know.
        viewport.itemRemoved(&other);
        QCOMPARE(viewport.cropPreviewItem, &item); // another item's removal leaves the preview
        QCOMPARE(viewport.spawnPulses.size(), 1);

        viewport.itemRemoved(&item);
        QVERIFY(viewport.atlas.pending().isEmpty());
        QVERIFY(!viewport.cropPreviewItem);
        QVERIFY(viewport.cropPreviewRect.isNull());
        QVERIFY(!viewport.forcedTextureItem);
        QVERIFY(!viewport.textRastered.contains(&item));
        QVERIFY(viewport.spawnPulses.isEmpty());
    }

    // The clock depends on the list as given and not on what is left of it: an empty list returns
    // early, while a list holding just a null starts the clock and adds no pulse.
    void emptyPulseListDoesNotStartTheClock()
    {
        RhiViewport viewport(&view);
        viewport.addSpawnPulses({});
        QVERIFY(!viewport.spawnClock.isValid());
        viewport.addSpawnPulses({nullptr});
        QVERIFY(viewport.spawnClock.isValid());
        QVERIFY(viewport.spawnPulses.isEmpty());
    }

    // setEraseOverlay asks for a full upload, updateEraseOverlay notes dirty rectangles, and
    // uploadEraseOverlay turns them into texture uploads, returns the rectangles it sent and
    // clears the notes. Calling the last one directly makes the sent rectangles visible.
    void eraseOverlayUploads()
    {
        RhiViewport viewport(&view);
        QVERIFY(viewport.startDetached(RhiViewport::Api::Null, QSize(32, 32)));
        viewport.renderDetachedFrame(); // GPU objects exist from here on
        NullRhi gpu;
        MovableImageItem item(solidImage(100, 80));

        // Before a preview starts, updates change nothing.
        viewport.updateEraseOverlay(solidImage(100, 80), QRect(0, 0, 5, 5));
        QVERIFY(viewport.eraseDirtyRects.isEmpty());

        viewport.setEraseOverlay(&item, solidImage(100, 80, Qt::blue));
        QVERIFY(viewport.eraseFullUpload);
        QRhiResourceUpdateBatch *batch = viewport.rhi()->nextResourceUpdateBatch();
        QCOMPARE(viewport.uploadEraseOverlay(viewport.rhi(), batch), QList<QRect>{QRect(0, 0, 100, 80)});
        // Batches come from a limited pool. This gives the batch back without submitting it, as no
        // frame takes it over.
        batch->release();
        QVERIFY(!viewport.eraseFullUpload);
        QVERIFY(viewport.itemTextures.contains(&item));
        QCOMPARE(viewport.itemTextures.value(&item).serial, -1);
        // Kept for the comparison after the next upload: an equal pointer shows that the texture
        // was reused.
        QRhiTexture *texture = viewport.itemTextures.value(&item).texture;

        // A dirty rectangle partly outside the image sends only its inside; an empty
        // one is not even recorded.
        viewport.updateEraseOverlay(solidImage(100, 80), QRect(90, 70, 30, 30));
        viewport.updateEraseOverlay(solidImage(100, 80), QRect());
        viewport.updateEraseOverlay(solidImage(100, 80), QRect(200, 200, 5, 5));
        // Three calls leave two entries. The rectangle at 200, 200 is not empty, so it is noted
        // although it lies wholly outside; clipping happens at upload, where it vanishes and 90,
        // 70, 30 x 30 becomes 10 x 10.
        QCOMPARE(viewport.eraseDirtyRects.size(), 2);
        batch = viewport.rhi()->nextResourceUpdateBatch();
        QCOMPARE(viewport.uploadEraseOverlay(viewport.rhi(), batch), QList<QRect>{QRect(90, 70, 10, 10)});
        batch->release();
        QCOMPARE(viewport.itemTextures.value(&item).texture, texture); // same size: reused
        QVERIFY(viewport.eraseDirtyRects.isEmpty());

        // A new size makes a new texture and sends the whole image once.
        viewport.updateEraseOverlay(solidImage(120, 80), QRect(0, 0, 4, 4));
        batch = viewport.rhi()->nextResourceUpdateBatch();
        QCOMPARE(viewport.uploadEraseOverlay(viewport.rhi(), batch), QList<QRect>{QRect(0, 0, 120, 80)});
        batch->release();
        QCOMPARE(viewport.itemTextures.value(&item).texture->pixelSize(), QSize(120, 80));
        const RhiViewport::TextureStats stats = viewport.textureStats();
        QCOMPARE(stats.itemTextureCount, 1);
        // 120 x 80 x 4 = 38400 bytes. The earlier 100 x 80 texture must no longer be counted.
        QCOMPARE(stats.itemTextureBytes, qint64(120) * 80 * 4);

        // The frame sends pending pixels itself.
        viewport.updateEraseOverlay(solidImage(120, 80), QRect(1, 1, 2, 2));
        viewport.renderDetachedFrame();
        QVERIFY(viewport.eraseDirtyRects.isEmpty());

        viewport.clearEraseOverlay();
        QVERIFY(!viewport.eraseItem);
        QVERIFY(viewport.eraseImage.isNull());
        QVERIFY(viewport.itemTextures.contains(&item)); // keeps the preview pixels
        viewport.itemRemoved(&item);
        QVERIFY(!viewport.itemTextures.contains(&item));
    }

    // The expected message is used up by the first failure, so a repeated warning would meet
    // failOnWarning. The return value stays false on each failure, logged or not, and a later
    // success under the same name returns true.
    void failedCreationIsLoggedOnce()
    {
        // Any warning beyond the one expected fails the test.
        QTest::failOnWarning(QRegularExpression("."));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("creating the test buffer failed"));
        QVERIFY(!checkRhiCreate(false, "test buffer"));
        QVERIFY(!checkRhiCreate(false, "test buffer")); // no second message
        QVERIFY(checkRhiCreate(true, "test buffer"));
    }

    // An empty size gives null, and so does a side above the limit, as with 5000 against 4096. A
    // limit of 0 means that no limit is checked, so the same 5000 x 10 texture is then made.
    void rgbaTexturesRespectTheLimit()
    {
        NullRhi gpu;
        QVERIFY(!createRgbaTexture(gpu.rhi, QSize(), 4096));
        QVERIFY(!createRgbaTexture(gpu.rhi, QSize(5000, 10), 4096));
        std::unique_ptr<QRhiTexture> texture(createRgbaTexture(gpu.rhi, QSize(5000, 10), 0));
        QVERIFY(texture);
        QCOMPARE(texture->pixelSize(), QSize(5000, 10));
    }

    void canvasKeepsTheViewportInformed()
    {
        // The offscreen platform gets no hosted viewport; a detached one stands in.
        ImageCanvas canvas;
        // The second argument is the parent widget, which deletes the viewport along with the
        // canvas.
        canvas.rhiViewport = new RhiViewport(&canvas, canvas.viewport());
        RhiViewport *viewport = canvas.rhiViewport;

        auto *item = new MovableImageItem(solidImage(10, 10));
        canvas.addItem(item);
        QCOMPARE(viewport->atlas.pending(), QList<MovableImageItem *>{item});
        canvas.updateViewport();
        QVERIFY(viewport->atlasDirty);

        QVERIFY(viewport->startDetached(RhiViewport::Api::Null, QSize(40, 30)));
        viewport->renderDetachedFrame();
        QVERIFY(viewport->atlas.hasSlot(item));

        // New pixels: thumbnailed afresh.
        viewport->atlasDirty = false;
        canvas.refreshItemInViewport(item);
        QVERIFY(!viewport->atlas.hasSlot(item));
        QCOMPARE(viewport->atlas.pending(), QList<MovableImageItem *>{item});
        QVERIFY(viewport->atlasDirty);

        canvas.removeItem(item);
        // The queue holds plain pointers, so the entry has to be gone before the item is deleted.
        QVERIFY(viewport->atlas.pending().isEmpty());
        delete item;
        viewport->stopDetached();
    }
};

// Q_OBJECT is used in a .cpp file, so the generated .moc has to be included after the class.
CORVANA_TEST_MAIN(TestRhiViewport)
#include "tst_rhiviewport.moc"
