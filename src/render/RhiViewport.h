// The widget that draws the board on the GPU.
//
// A child of the canvas's plain viewport widget, covering it; it takes no input (every
// mouse event goes to the canvas beneath) and the canvas's floating bars, labels and
// overlays stay above it. Once per frame it draws the whole visible board from the
// scene of the canvas's QGraphicsView.
//
// Hosting: Qt 6.4 has no QRhiWidget, so this is a QOpenGLWidget whose GL context is
// imported into a QRhi of our own; each frame renders (4x multisampled) into our own
// render target and resolves into the widget's framebuffer texture. Nothing draws
// with depth or stencil, so the target has no depth-stencil buffer. The overrides
// initialize(), render() and releaseResources() keep QRhiWidget's contract:
// initialize() before the first render() and whenever the render target changed,
// releaseResources() before the QRhi goes away. Platforms that cannot host an OpenGL
// widget (offscreen, minimal) get no QRhi from the widget; there, and for tests and
// benchmarks, the detached mode renders into an offscreen texture with a QRhi of its
// own (Null or OpenGL) and reads the frame back.
//
// Everything here runs on the GUI thread. None of the notifications draws: each
// records state and, where said, calls update() so that a frame follows.
#pragma once

#include "render/FrameContext.h"
#include "render/FrameGeometry.h"
#include "render/ItemTexture.h"
#include "render/TextureAtlas.h"
#include "render/TileSet.h"

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QLoggingCategory>
#include <QMutex>
#include <QOpenGLWidget>
#include <QRectF>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class MovableImageItem;
class ImageCanvas;
class PagePreparer;
class QGraphicsItem;
class QGraphicsView;
class QOffscreenSurface;
class QRhi;
class QRhiBuffer;
class QRhiCommandBuffer;
class QRhiGraphicsPipeline;
class QRhiRenderBuffer;
class QRhiRenderPassDescriptor;
class QRhiRenderTarget;
class QRhiResourceUpdateBatch;
class QRhiSampler;
class QRhiShaderResourceBindings;
class QRhiTexture;
class QRhiTextureRenderTarget;
class QShader;
class QThreadPool;

Q_DECLARE_LOGGING_CATEGORY(lcZoomPerf)

class RhiViewport : public QOpenGLWidget
{
    Q_OBJECT
public:
    // Graphics interfaces a QRhi can run on.
    enum class Api { Null, OpenGL, Vulkan, D3D11, D3D12, Metal };

    struct TextureStats
    {
        qint64 itemTextureBytes = 0;
        int itemTextureCount = 0;
        qint64 tileBytes = 0;
        int tileCount = 0;
    };

    // An item that just appeared, outlined by a short pulse.
    struct SpawnPulse
    {
        MovableImageItem *item = nullptr;
        qint64 startMs = 0; // on spawnClock
    };

    // The interface for a value of CORVANA_RHI_API (compared after lower-casing) on
    // this system: "vulkan" gives Vulkan when a Vulkan instance can be created, else
    // OpenGL; everything else ("opengl", "d3d11", "d3d12", "metal", unknown or empty
    // values) gives OpenGL, the one interface every Linux desktop has.
    static Api chooseApi(const QString &value);
    // False on platforms that cannot show an OpenGL widget (offscreen, minimal): the
    // canvas then does without a GPU viewport.
    static bool hostingSupported();

    // `view` is the canvas whose scene and view transform are drawn.
    RhiViewport(QGraphicsView *view, QWidget *parent = nullptr);
    ~RhiViewport() override;

    // The interface chosen at construction from CORVANA_RHI_API.
    Api requestedApi() const { return chosenApi; }
    // Null until the first frame has made the QRhi (or while detached mode is off on a
    // platform without hosting).
    QRhi *rhi() const { return rhiInstance; }
    QRhiRenderTarget *renderTarget() const;
    QRhiTexture *colorTexture() const { return targetColor; }
    // Multisampling asked for (4 unless changed before the first frame). The render
    // target uses it where the QRhi supports it, except on CPU rasterisers, which
    // draw single-sampled: multisampling there costs several times the frame.
    int sampleCount() const { return requestedSamples; }
    void setSampleCount(int samples);
    // The sample count the render target uses (1 without a QRhi).
    int effectiveSampleCount() const;
    // The drawn area in widget (device-independent) pixels.
    QSize frameSize() const;

    // ---- detached mode (no window needed) ----
    // Makes a QRhi of its own for `api` (Null, or OpenGL through an offscreen surface)
    // rendering into an offscreen texture of `size` widget pixels. False when the
    // QRhi cannot be made.
    bool startDetached(Api api, QSize size);
    // Resizes the offscreen target; the next frame calls initialize() again.
    void resizeDetached(QSize size);
    // Draws one frame and returns it top row first (a constant picture on Null).
    QImage renderDetachedFrame();
    // Draws one frame and waits until the GPU has finished it, without reading it
    // back (for timing).
    bool renderDetachedFrameAndWait();
    // Releases the resources and the QRhi.
    void stopDetached();
    // Has blank atlas pages made ahead on worker threads whose OpenGL contexts share
    // with the QRhi's (on screen this starts with the QRhi; detached mode starts it on
    // demand). False, and pages are made in the frame, on other interfaces or where no
    // shared context can be made.
    bool startPagePreparer();
    bool pagePreparerRunning() const { return pagePreparer != nullptr; }

    // ---- what the canvas and the editing code tell the viewport ----
    // Queues a still image for an atlas thumbnail (not animated, text, stroke, table
    // or shape items). Neither marks the atlas dirty nor updates.
    void itemAdded(MovableImageItem *item);
    // Forgets the item everywhere (queue or atlas slot, texture, text raster state,
    // crop preview, forced texture, spawn pulses). Does not update.
    void itemRemoved(MovableImageItem *item);
    // The next frame builds queued atlas thumbnails; updates.
    void markAtlasDirty();
    // markAtlasDirty for the pixels a loading board has just received: the frame comes
    // at once when the last one started at least kLoadFrameIntervalMs ago, else once
    // that much time has passed since it; every such call meanwhile joins that frame.
    void requestLoadFrame();
    // The shortest time between the frames a load's arrivals ask for, in ms. Each frame
    // draws the whole board in view, which on a software GL driver costs about as much
    // processor time as decoding a few photos; a few frames a second show a load's
    // progress as well as sixty. Frames asked for otherwise (the user's input, a view
    // change) are not held back.
    static constexpr int kLoadFrameIntervalMs = 100;
    // A load's frame waits for kLoadFrameIntervalMs to pass (tests, diagnostics).
    bool loadFrameWaiting() const { return loadFrameTimer.isActive(); }
    // The next frame rebuilds this item's texture even past the upload limit; updates.
    void invalidateItemTexture(MovableImageItem *item);
    // Shows the item cropped or extended to `rect` (item coordinates); a null item
    // ends the preview. Updates.
    void setCropPreview(MovableImageItem *item, const QRectF &rect);
    // Starts a live erase preview of the item with `image` as its working pixels.
    void setEraseOverlay(MovableImageItem *item, const QImage &image);
    // New working pixels, `dirty` the part changed; ignored without a preview.
    void updateEraseOverlay(const QImage &image, const QRect &dirty);
    // Ends the preview without updating; the texture keeps the preview pixels until
    // the item's own pixels replace them.
    void clearEraseOverlay();
    // Sends the erase preview's pending pixels into the item's texture through
    // `batch`: the whole image after a start or size change, else only the parts of
    // the dirty rectangles inside the image. Returns the rectangles sent.
    QList<QRect> uploadEraseOverlay(QRhi *rhi, QRhiResourceUpdateBatch *batch);
    // Pulses for the non-null items; nothing for an empty list.
    void addSpawnPulses(const QList<MovableImageItem *> &items);

    // ---- diagnostics ----
    // "N/A" without a QRhi, else "Null", "Vulkan", "OpenGL", "D3D11", "Metal",
    // "D3D12" or "Unknown".
    QString backendName() const;
    // The driver's device name; "Unknown" without a QRhi.
    QString gpuName() const;
    AtlasStats atlasStats() const;
    TextureStats textureStats() const;
    // True when the textures live in this process's memory: a CPU rasteriser (software
    // GL) keeps its own copy of every texture's texels there, beside the pixels the
    // items hold.
    bool texturesInProcessMemory() const;
    // True between initialize() and releaseResources().
    bool resourcesReady() const { return initialised; }
    // The last frame's decisions and its triangles and draw commands (kept until the
    // next frame starts).
    const FrameContext &lastFrame() const { return frame; }
    const FrameGeometry &frameGeometry() const { return geometry; }

    // ---- state kept between frames ----
    TextureAtlas atlas;
    bool atlasDirty = false;
    QHash<MovableImageItem *, ItemTexture> itemTextures;
    QHash<MovableImageItem *, bool> textRastered;
    // The last frame rastered a text that the frame before left to the text overlay, or
    // the other way round: the overlay, which paints the texts not rastered, must follow.
    bool textRasterChanged = false;
    MovableImageItem *eraseItem = nullptr;
    // The one stroke whose raster is also kept on the CPU (the one changing lately).
    MovableImageItem *keptRasterItem = nullptr;
    QImage eraseImage;
    QList<QRect> eraseDirtyRects;
    bool eraseFullUpload = false;
    MovableImageItem *cropPreviewItem = nullptr;
    QRectF cropPreviewRect;
    MovableImageItem *forcedTextureItem = nullptr;
    QList<SpawnPulse> spawnPulses;
    QElapsedTimer spawnClock;
    bool readyFrameRequested = false;
    QThreadPool *tilePool = nullptr;

    // ---- frame rendering ----
    // Nanoseconds of a monotonic clock, read at the start and end of each frame for
    // the "corvana.zoomperf" log. Tests inject their own; the default is a
    // QElapsedTimer started on first use.
    using FrameClock = std::function<qint64()>;
    void setFrameClock(FrameClock clock) { frameClock = std::move(clock); }
    // Grid dots are not drawn when more than this many would be in view.
    static constexpr int kMaxGridDots = 200000;
    // An item's own texture (and its tiles) not drawn for this long (frame clock,
    // nanoseconds) is let go: its item left the view or is drawn from its atlas
    // thumbnail now. It is made again, within the upload budget, when it is needed.
    static constexpr qint64 kIdleTextureNs = 1'000'000'000;

    // ---- large-image tiles ----
    // Tile textures of the images drawn with tiles this frame (GUI thread).
    QHash<MovableImageItem *, TileSet> itemTiles;
    // Per item serial: the tiles whose cut was started on the tile pool and whose result
    // has not been taken yet (GUI thread; only with cuts on the pool).
    QHash<quint64, QSet<TileKey>> tileJobsInFlight;
    // Finished cuts waiting for upload. Guarded by tileMutex, like tileResultOwners:
    // the item serials whose results are still wanted (those with jobs in flight). A job
    // that finishes after its item was removed, or stopped being tiled, stores nothing.
    QHash<TileResultKey, TileResult> completedTiles;
    QSet<quint64> tileResultOwners;
    QMutex tileMutex;
    // Sizes of the tile textures this frame found missing, asked of the page preparer
    // (made ahead on its workers) at the end of the frame's draws.
    std::vector<QSize> tileTexturesWanted;
    // The same for the blank item textures that large levels go up into.
    std::vector<QSize> itemTexturesWanted;
    // Test hooks. maxTextureSizeOverride > 0 replaces the QRhi's texture size limit
    // (textureSizeLimit); cutTilesOnPool sends tile cuts to the pool on the Null backend
    // too, as they always go with a GPU.
    int maxTextureSizeOverride = 0;
    bool cutTilesOnPool = false;
    // The largest texture side the frame may create: the override when set, else what
    // the QRhi reports (0 without a QRhi).
    int textureSizeLimit() const;
    // On the GUI thread: copies the item's mip levels (building the chain when missing)
    // into a job cutting the tile (x, y, w, h) at levels first..last and starts it on the
    // tile pool. Does not wait; the result lands in completedTiles and a frame follows.
    // A cold item whose needed level was dropped is given to the source cache to decode
    // again instead, and nothing starts (false): the tile is asked for again later.
    bool scheduleTileJob(MovableImageItem *item, int generation, TileKey key, int x, int y, int w, int h,
                         int firstLevel, int lastLevel);

    // ---- frame overlays ----
    // Milliseconds on the pulses' time base; empty means spawnClock's elapsed time
    // (0 while it has not started). Tests set it to give pulses an age without waiting.
    std::function<qint64()> spawnClockSource;

signals:
    // After every submitted frame (widget or detached).
    void frameSubmitted();
    // Once per readyFrameRequested, after a frame with nothing pending.
    void firstReadyFrameRendered();
    // After every drawn frame; deferred = something was left for a later frame.
    void frameRendered(bool deferred);

protected:
    // Creates the long-lived GPU objects; does nothing when they exist.
    virtual void initialize(QRhiCommandBuffer *cb);
    // Draws one frame of the board.
    virtual void render(QRhiCommandBuffer *cb);
    // Deletes every GPU object, so that the next initialize() builds them again.
    virtual void releaseResources();

    void initializeGL() override;
    void paintGL() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class HostMode { None, Widget, Detached };

    // ---- hosting ----
    bool ensureTarget(quint64 wrappedTextureId, QSize pixelSize);
    void destroyTarget();
    bool runFrame(QImage *readback);
    void teardownRhi();

    // ---- passes of one frame (each in its own source file) ----
    // RhiViewportTiles.cpp: after a tiled item's whole-image quad, covers its visible
    // part with tiles of `idealLevel` drawn on `uniformSlot`.
    void tilePass(FrameContext &frame, MovableImageItem *item, int idealLevel, int uniformSlot);
    // RhiViewportTiles.cpp: the item is not tiled in this frame (or left): its tiles,
    // jobs in flight and finished results go.
    void dropItemTiles(MovableImageItem *item);
    // RhiViewportTiles.cpp: every tile texture, job record and finished result goes.
    void releaseAllTiles();
    // RhiViewportTiles.cpp: the item serial's in-flight keys and finished results go.
    void forgetTileJobs(quint64 itemSerial);
    friend class TestTiles; // drives the tile pass frame by frame
    // RhiViewportOverlays.cpp: the interaction overlays drawn after the items.
    void emitOverlays(FrameContext &frame);

    // ---- frame rendering (RhiViewportFrame.cpp, RhiViewportItems.cpp) ----
    // The frame's steps: the dot grid, the group backgrounds, the uniform values and
    // the perf log.
    void emitGrid(const ImageCanvas *canvas, const QRectF &visibleScene);
    void emitGroupBackgrounds();
    void writeUniforms(const ImageCanvas *canvas, bool cropActive);
    void logFramePerf(qint64 startNs, qint64 gapNs, qint64 itemTextureBytes);
    qint64 frameClockNow();
    // Lets go of the item textures and tile sets no frame has drawn for kIdleTextureNs
    // (the erase preview's texture stays).
    void releaseIdleTextures();
    qint64 frameStartNs = 0; // frame clock at the start of the current frame
    bool frameDrawn = false; // a frame has started since the viewport was made
    // Runs while a load's frame waits for kLoadFrameIntervalMs to pass; every frame
    // stops it, since it draws what the load asked to show.
    QTimer loadFrameTimer;
    // Tells this board's animations whether the frame shows them (those with a draw
    // entry; after classifyItems): the animation clock times only those shown, so one out
    // of view changes no frame and asks for none.
    void noteAnimationsInView();
    // Items: one draw entry per image-like item, then their draws in scene order.
    // `canvas` (may be null) tells which text is being edited.
    void classifyItems(const QList<QGraphicsItem *> &items, const ImageCanvas *canvas);
    void drawEntries(const ImageCanvas *canvas);
    void drawVectorRaster(const ImageCanvas *canvas, MovableImageItem *item);
    // Brings a stroke's raster up to `serial` by painting only its appended points into
    // the kept CPU raster and uploading their rectangle; false when that cannot be done
    // (other changes, new bounds, no kept raster) and the raster must be made anew.
    bool appendToVectorRaster(MovableImageItem *item, int serial);
    // Brings a table's raster up to `serial` by painting again only the area its changes
    // since the held serial cover (an edited cell, the caret) into the kept CPU raster and
    // uploading that rectangle; false when that cannot be done (unknown or structural
    // changes, new bounds, no kept raster) and the raster must be made anew.
    bool patchTableRaster(MovableImageItem *item, int serial);
    // Uploads `pixels` of the kept CPU raster into the held texture at the same place.
    void uploadRasterPiece(ItemTexture &held, const QRect &pixels);
    // Puts a new vector raster of the held texture's size into that texture; false when
    // there is none of that size.
    bool replaceVectorRaster(MovableImageItem *item, QImage image, int level, int serial);
    // Puts a playing animation's current frame into the texture it already has (same
    // size); false when there is none to reuse and the texture must be made anew.
    bool replaceAnimationFrame(MovableImageItem *item);
    void drawImageTexture(const ImageCanvas *canvas, const FrameContext::DrawEntry &entry);
    // Takes the next per-item uniform slot for an item with its own opacity or
    // greyscale; 0 (the shared slot) for any other item.
    int itemUniformSlot(MovableImageItem *item, bool premultiplied, const ImageCanvas *canvas);
    // Deletes the item's own texture and binding set, if any, and its incoming texture.
    void dropItemTexture(MovableImageItem *item);
    // Deletes the entry's texture, bindings and incoming texture (and the GL names of
    // those made ahead); the entry itself stays for the caller to erase or refill.
    void releaseItemTexture(ItemTexture &entry);
    // Deletes the entry's incoming texture only.
    void releaseIncomingTexture(ItemTexture &entry);
    // Brings a still image's level larger than one frame's band bytes into a texture of
    // its own, a band of rows per frame, while the texture the item holds (or its atlas
    // thumbnail) is drawn; the finished texture takes the held one's place. Returns true
    // once the item's entry holds `level`.
    bool sendIncomingTexture(MovableImageItem *item, const QImage &image, int level);
    // Makes the item's own texture from `image` (converted to `format`), uploads it in
    // the frame's batch and counts it against the upload budget; false when the texture
    // or its bindings cannot be made (the item is then skipped for this frame).
    bool uploadItemTexture(MovableImageItem *item, QImage image, QImage::Format format, int level, int serial);

    FrameClock frameClock;
    QElapsedTimer frameTimer;
    // Frame statistics (perf log): LOD of the last frame (-1 before the first), its
    // end (ns of the frame clock, -1 before the first) and whether it was deferred.
    double lastFrameLod = -1;
    qint64 lastFrameEndNs = -1;
    bool lastFrameDeferred = false;
    // One zoom settling episode: from the first frame whose LOD changed to the first
    // frame that leaves nothing pending.
    struct ZoomTracking
    {
        bool active = false;
        double fromLod = 0;
        qint64 startNs = 0;
        int frames = 0;
        qint64 firstBodyNs = 0;
        qint64 peakBodyNs = 0;
        int tiles = 0;
        int textures = 0;
        int vectorRasters = 0;
        qint64 bytes = 0;
    };
    ZoomTracking zoomTracking;
    std::vector<float> gridOffsets; // per visible dot: x, y in widget pixels (reused)

    // ---- frame overlays ----
    friend class TestFrameOverlays;
    // Now on the pulses' time base (spawnClockSource, else spawnClock).
    qint64 spawnNowMs() const;
    // Expires the pulses older than their life and outlines the others; asks for
    // another frame while any was alive at the start.
    void emitSpawnPulses(FrameContext &frame);
    // The background-removal preview: each record's tinted image over its item (its own
    // texture, remade when the canvas's preview generation changes), then every outline.
    void emitBgRemovePreview(FrameContext &frame, const ImageCanvas *canvas);
    // Deletes the preview textures and their binding sets.
    void releaseBgRemovePreviewTextures();
    struct BgRemovePreviewTexture
    {
        QRhiTexture *texture = nullptr; // null: the record's image has no texture
        QRhiShaderResourceBindings *bindings = nullptr;
    };
    std::vector<BgRemovePreviewTexture> bgRemovePreviewTextures; // one per preview record
    int bgRemoveGenerationSeen = -1; // the canvas's preview generation they were made for

    // ---- GPU objects ----
    QShader loadShader(const QString &name) const;
    QRhiBuffer *makeBuffer(int type, int usage, int size, const char *what);
    QRhiGraphicsPipeline *makePipeline(const char *what, const QShader &vertex, const QShader &fragment,
                                       QRhiShaderResourceBindings *layout, int blend, bool instancedGrid);
    QRhiShaderResourceBindings *makeItemBindings(QRhiTexture *texture, QRhiSampler *sampler);

    QGraphicsView *view = nullptr;
    Api chosenApi = Api::OpenGL;

    HostMode hostMode = HostMode::None;
    QRhi *rhiInstance = nullptr;
    // Blank atlas pages made on workers (lent to the atlas); stopped with the QRhi.
    std::unique_ptr<PagePreparer> pagePreparer;
    void stopPagePreparer();
    QOffscreenSurface *fallbackSurface = nullptr;
    int requestedSamples = 4;
    QRhiTexture *targetColor = nullptr;      // wraps the widget's texture, or our own
    QRhiRenderBuffer *targetMsaa = nullptr;  // multisampled colour, resolved into targetColor
    QRhiTextureRenderTarget *target = nullptr;
    // Kept for the life of the QRhi: pipelines refer to it, and every target of this
    // widget is compatible with it.
    QRhiRenderPassDescriptor *targetPass = nullptr;
    quint64 wrappedTextureId = 0;
    QSize targetPixelSize;
    QSize detachedSize;
    bool targetChanged = false;
    bool vulkanFallbackNoted = false;
    // Warns once when an ancestor below the window has become a native child window.
    void noteNativeAncestor();
    bool nativeAncestorNoted = false;

    // Long-lived GPU objects (made by initialize(), deleted by releaseResources()).
    int quadUniformStride = 0;
    QRhiBuffer *vertexBuffer = nullptr;
    QRhiBuffer *quadUniformBuffer = nullptr;
    QRhiSampler *plainSampler = nullptr;
    QRhiSampler *mipSampler = nullptr;
    QRhiTexture *whiteTexture = nullptr;
    QRhiShaderResourceBindings *quadBindings = nullptr;
    QRhiGraphicsPipeline *quadPipeline = nullptr;
    QRhiGraphicsPipeline *quadPipelinePremultiplied = nullptr;
    // Blending off, for opaque textures: a software rasteriser drops the work queued
    // for screen regions such a quad covers whole (no overdraw is shaded).
    QRhiGraphicsPipeline *quadPipelineOpaque = nullptr;
    int groupUniformStride = 0;
    QRhiBuffer *groupUniformBuffer = nullptr;
    QRhiShaderResourceBindings *groupBindings = nullptr;
    QRhiGraphicsPipeline *groupPipeline = nullptr;
    int pulseUniformStride = 0;
    QRhiBuffer *pulseUniformBuffer = nullptr;
    QRhiShaderResourceBindings *pulseBindings = nullptr;
    QRhiGraphicsPipeline *pulsePipeline = nullptr;
    QRhiBuffer *gradientUniformBuffer = nullptr;
    QRhiShaderResourceBindings *gradientBindings = nullptr;
    QRhiGraphicsPipeline *gradientPipeline = nullptr;
    int gridDotCount = 36; // vertices of one grid dot
    QRhiBuffer *gridDotBuffer = nullptr;
    QRhiBuffer *gridInstanceBuffer = nullptr;
    QRhiGraphicsPipeline *gridPipeline = nullptr;
    float gridDotRadius = 0; // radius the dot buffer was filled for; 0 = refill
    bool initialised = false;
    // The pipelines are made when a frame first draws with them (each costs a shader
    // compile, and the empty board's first frame needs only its background's); a kind
    // that failed is not tried again until the resources are made anew.
    enum PipelineKind : quint8 {
        QuadKind = 1 << 0,
        QuadPremultipliedKind = 1 << 1,
        QuadOpaqueKind = 1 << 2,
        GroupKind = 1 << 3,
        PulseKind = 1 << 4,
        GradientKind = 1 << 5,
        GridKind = 1 << 6,
    };
    quint8 pipelinesTried = 0;
    void makePipelines(quint8 kinds);
    // Makes the pipelines the frame's draw commands and background use.
    void makeFramePipelines();

    // The frame's triangles, kept to reuse their allocation, and its context.
    FrameGeometry geometry;
    FrameContext frame;
};
