// Construction, the choice of graphics interface, hosting of the QRhi in the widget or
// in detached mode, the canvas notifications and the diagnostic queries.

#include "render/RhiViewport.h"

#include "items/MovableImageItem.h"
#include "render/PagePreparer.h"
#include "render/RhiResourceCheck.h"
#include "render/RhiShim.h"
#include "render/TileSet.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QThread>
#include <QThreadPool>
#if QT_CONFIG(vulkan)
#include <QVulkanInstance>
#endif

Q_LOGGING_CATEGORY(lcZoomPerf, "corvana.zoomperf", QtInfoMsg)

namespace {

bool vulkanInstanceAvailable()
{
#if QT_CONFIG(vulkan)
    QVulkanInstance instance;
    return instance.create();
#else
    return false;
#endif
}

// Software OpenGL (Mesa's llvmpipe, softpipe) and Vulkan (lavapipe, SwiftShader)
// rasterise on the CPU, where 4x multisampling doubles the frame time (llvmpipe, 8
// threads, 1920 x 1080, 2,000 atlas quads: 58 ms against 27 ms per frame).
bool isCpuRasteriser(QRhi *rhi)
{
    const QRhiDriverInfo info = rhi->driverInfo();
    if (info.deviceType == QRhiDriverInfo::CpuDevice)
        return true;
    const QByteArray name = info.deviceName.toLower();
    return name.contains("llvmpipe") || name.contains("softpipe") || name.contains("swiftshader")
        || name.contains("lavapipe") || name.contains("swrast");
}

} // namespace

RhiViewport::Api RhiViewport::chooseApi(const QString &value)
{
    if (value.toLower() == QLatin1String("vulkan") && vulkanInstanceAvailable())
        return Api::Vulkan;
    return Api::OpenGL;
}

bool RhiViewport::hostingSupported()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

RhiViewport::RhiViewport(QGraphicsView *view, QWidget *parent)
    : QOpenGLWidget(parent)
    , view(view)
{
    chosenApi = chooseApi(qEnvironmentVariable("CORVANA_RHI_API"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // This widget is composed into its window's surface, and Qt cannot compose it any
    // more once one of its ancestors is a native child window: frames are still drawn
    // but never reach the screen, and neither a new context nor re-parenting brings
    // them back. By default a widget made native (any winId() call, also on a dialog
    // parented into the window before it is shown) makes all its siblings native, and
    // they their ancestors: the board window would go native from a call anywhere in
    // it. Keep native ids from spreading to siblings, application-wide.
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    // The widget's own framebuffer stays single-sampled: multisampling happens in our
    // render target, resolved into the widget's texture.
    tilePool = new QThreadPool(this);
    tilePool->setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 4, 1, 2));
    loadFrameTimer.setSingleShot(true);
    connect(&loadFrameTimer, &QTimer::timeout, this, [this] { update(); });
    if (parent)
        parent->installEventFilter(this);
}

RhiViewport::~RhiViewport()
{
    // Tile and thumbnail jobs queue calls on this widget: let every started one finish
    // first.
    tilePool->waitForDone();
    atlas.stopThumbnailWorkers();
    if (QOpenGLContext *ctx = context())
        disconnect(ctx, nullptr, this, nullptr);
    if (hostMode == HostMode::Widget && context()) {
        makeCurrent();
        teardownRhi();
        doneCurrent();
    } else {
        teardownRhi();
    }
}

bool RhiViewport::eventFilter(QObject *watched, QEvent *event)
{
    // Cover the canvas's viewport whatever its size.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QOpenGLWidget::eventFilter(watched, event);
}

void RhiViewport::setSampleCount(int samples)
{
    requestedSamples = std::max(samples, 1);
}

int RhiViewport::effectiveSampleCount() const
{
    if (!rhiInstance || isCpuRasteriser(rhiInstance))
        return 1;
    return rhiInstance->supportedSampleCounts().contains(requestedSamples) ? requestedSamples : 1;
}

QRhiRenderTarget *RhiViewport::renderTarget() const
{
    return target;
}

QSize RhiViewport::frameSize() const
{
    return hostMode == HostMode::Detached ? detachedSize : size();
}

// ---- hosting -------------------------------------------------------------------

void RhiViewport::initializeGL()
{
    if (hostMode == HostMode::Detached)
        return;
    // Without a usable context (a platform that cannot host GL widgets) there is
    // nothing to import, and a QRhi must not be made.
    QOpenGLContext *ctx = context();
    if (!ctx || !ctx->isValid())
        return;
    if (rhiInstance)
        teardownRhi(); // a new context after reparenting into another window

    if (chosenApi == Api::Vulkan && !vulkanFallbackNoted) {
        vulkanFallbackNoted = true;
        qInfo("RhiViewport: Vulkan was chosen; the widget presents through OpenGL");
    }

    QRhiGles2InitParams params;
    params.format = ctx->format();
    fallbackSurface = QRhiGles2InitParams::newFallbackSurface(params.format);
    params.fallbackSurface = fallbackSurface;
    QRhiGles2NativeHandles handles;
    handles.context = ctx;
    rhiInstance = QRhi::create(QRhi::OpenGLES2, &params, {}, &handles);
    if (!rhiInstance) {
        qWarning("RhiViewport: could not create the OpenGL QRhi on the widget's context");
        delete fallbackSurface;
        fallbackSurface = nullptr;
        return;
    }
    hostMode = HostMode::Widget;
    // On screen, thumbnails that must be scaled are made on worker threads; a finished
    // one asks for a frame, which places it. The atlas pages they go into are made on
    // workers too.
    atlas.startThumbnailWorkers([this] { QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection); });
    startPagePreparer();
    connect(ctx, &QOpenGLContext::aboutToBeDestroyed, this, [this] {
        // The context goes with the window: resources first, then the QRhi.
        if (!rhiInstance)
            return;
        makeCurrent();
        teardownRhi();
        doneCurrent();
    }, Qt::DirectConnection);
}

void RhiViewport::paintGL()
{
    if (hostMode != HostMode::Widget || !rhiInstance)
        return;
    noteNativeAncestor();
    // The widget's framebuffer is bound; its colour attachment is the texture the
    // widget composes. Its id changes whenever the widget is resized.
    QOpenGLFunctions *f = context()->functions();
    GLint type = GL_NONE;
    GLint name = 0;
    f->glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                             GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
    if (type != GL_TEXTURE)
        return;
    f->glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                             GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
    const QSize pixels = (QSizeF(size()) * devicePixelRatioF()).toSize();
    if (!ensureTarget(static_cast<quint64>(name), pixels))
        return;
    runFrame(nullptr);
    f->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
}

void RhiViewport::noteNativeAncestor()
{
    if (nativeAncestorNoted)
        return;
    QWidget *native = nativeParentWidget();
    if (!native || native == window())
        return;
    // Say once why the board stopped showing, naming the widget that went native.
    nativeAncestorNoted = true;
    qWarning("RhiViewport: %s \"%s\" became a native child window; the board's frames can no longer be "
             "shown in this window",
             native->metaObject()->className(), qPrintable(native->objectName()));
}

bool RhiViewport::startDetached(Api api, QSize size)
{
    if (hostMode == HostMode::Widget || size.isEmpty())
        return false;
    stopDetached();
    if (api == Api::Null) {
        QRhiNullInitParams params;
        rhiInstance = QRhi::create(QRhi::Null, &params);
    } else {
        QRhiGles2InitParams params;
        params.format = QSurfaceFormat::defaultFormat();
        fallbackSurface = QRhiGles2InitParams::newFallbackSurface(params.format);
        params.fallbackSurface = fallbackSurface;
        rhiInstance = QRhi::create(QRhi::OpenGLES2, &params);
    }
    if (!rhiInstance) {
        delete fallbackSurface;
        fallbackSurface = nullptr;
        return false;
    }
    hostMode = HostMode::Detached;
    detachedSize = size;
    return true;
}

void RhiViewport::resizeDetached(QSize size)
{
    if (hostMode == HostMode::Detached && !size.isEmpty())
        detachedSize = size;
}

QImage RhiViewport::renderDetachedFrame()
{
    if (hostMode != HostMode::Detached || !rhiInstance)
        return QImage();
    if (!ensureTarget(0, detachedSize))
        return QImage();
    QImage image;
    runFrame(&image);
    return image;
}

bool RhiViewport::renderDetachedFrameAndWait()
{
    if (hostMode != HostMode::Detached || !rhiInstance || !ensureTarget(0, detachedSize))
        return false;
    if (!runFrame(nullptr))
        return false;
    // QRhi submits but does not wait; on OpenGL the frame's context is still current.
    if (rhiInstance->backend() == QRhi::OpenGLES2) {
        if (QOpenGLContext *ctx = QOpenGLContext::currentContext())
            ctx->functions()->glFinish();
    }
    return true;
}

void RhiViewport::stopDetached()
{
    if (hostMode == HostMode::Detached)
        teardownRhi();
}

bool RhiViewport::ensureTarget(quint64 textureId, QSize pixelSize)
{
    if (pixelSize.isEmpty())
        return false;
    if (target && textureId == wrappedTextureId && pixelSize == targetPixelSize)
        return true;
    destroyTarget();

    const int samples = effectiveSampleCount();
    if (hostMode == HostMode::Widget) {
        targetColor = rhiInstance->newTexture(QRhiTexture::RGBA8, pixelSize, 1, QRhiTexture::RenderTarget);
        if (!checkRhiCreate(targetColor->createFrom({textureId, 0}), "render target (widget texture)")) {
            destroyTarget();
            return false;
        }
    } else {
        targetColor = rhiInstance->newTexture(QRhiTexture::RGBA8, pixelSize, 1,
                                              QRhiTexture::RenderTarget | QRhiTexture::UsedAsTransferSource);
        if (!checkRhiCreate(targetColor->create(), "render target texture")) {
            destroyTarget();
            return false;
        }
    }

    QRhiColorAttachment colour;
    if (samples > 1) {
        targetMsaa = rhiInstance->newRenderBuffer(QRhiRenderBuffer::Color, pixelSize, samples);
        if (!checkRhiCreate(targetMsaa->create(), "multisampled render buffer")) {
            destroyTarget();
            return false;
        }
        colour.setRenderBuffer(targetMsaa);
        colour.setResolveTexture(targetColor);
    } else {
        colour.setTexture(targetColor);
    }
    QRhiTextureRenderTargetDescription description(colour);
    target = rhiInstance->newTextureRenderTarget(description);
    if (!targetPass)
        targetPass = target->newCompatibleRenderPassDescriptor();
    target->setRenderPassDescriptor(targetPass);
    if (!checkRhiCreate(target->create(), "render target")) {
        destroyTarget();
        return false;
    }
    wrappedTextureId = textureId;
    targetPixelSize = pixelSize;
    targetChanged = true;
    return true;
}

void RhiViewport::destroyTarget()
{
    delete target;
    target = nullptr;
    delete targetMsaa;
    targetMsaa = nullptr;
    delete targetColor;
    targetColor = nullptr;
    wrappedTextureId = 0;
    targetPixelSize = QSize();
}

bool RhiViewport::runFrame(QImage *readback)
{
    QRhiCommandBuffer *cb = nullptr;
    if (rhiInstance->beginOffscreenFrame(&cb) != QRhi::FrameOpSuccess)
        return false;
    if (targetChanged) {
        targetChanged = false;
        initialize(cb);
    }
    render(cb);

    QRhiReadbackResult result;
    if (readback) {
        QRhiResourceUpdateBatch *batch = rhiInstance->nextResourceUpdateBatch();
        batch->readBackTexture(QRhiReadbackDescription(targetColor), &result);
        cb->resourceUpdate(batch);
    }
    rhiInstance->endOffscreenFrame();

    if (readback) {
        // Offscreen frames complete in endOffscreenFrame, so the data is there.
        const QSize size = result.pixelSize;
        QImage image(reinterpret_cast<const uchar *>(result.data.constData()), size.width(), size.height(),
                     QImage::Format_RGBA8888);
        *readback = rhiInstance->isYUpInFramebuffer() ? image.mirrored() : image.copy();
    }
    emit frameSubmitted();
    return true;
}

bool RhiViewport::startPagePreparer()
{
    if (pagePreparer)
        return true;
    if (!rhiInstance || rhiInstance->backend() != QRhi::OpenGLES2)
        return false;
    const auto *handles = static_cast<const QRhiGles2NativeHandles *>(rhiInstance->nativeHandles());
    if (!handles || !handles->context)
        return false;
    // Making pages is first-touch memory bound; page faults scale over a few threads,
    // and the decoders of a loading board want the other cores.
    const int workers = std::clamp(QThread::idealThreadCount() / 3, 1, 3);
    pagePreparer = PagePreparer::create(handles->context, workers, [this] {
        QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
    });
    if (!pagePreparer)
        return false;
    atlas.deleteNativeTexture = [this](quint32 name) {
        if (!rhiInstance)
            return;
        // A context of the QRhi's share group must be current: the QRhi's own, unless
        // one sharing with it is current already (inside a frame).
        const auto *native = static_cast<const QRhiGles2NativeHandles *>(rhiInstance->nativeHandles());
        QOpenGLContext *current = QOpenGLContext::currentContext();
        if (!current || !native || !QOpenGLContext::areSharing(current, native->context)) {
            if (!rhiInstance->makeThreadLocalNativeContextCurrent())
                return;
            current = QOpenGLContext::currentContext();
        }
        if (!current)
            return;
        const GLuint id = name;
        current->functions()->glDeleteTextures(1, &id);
    };
    atlas.pagePreparer = pagePreparer.get();
    return true;
}

void RhiViewport::stopPagePreparer()
{
    atlas.pagePreparer = nullptr;
    pagePreparer.reset();
}

void RhiViewport::teardownRhi()
{
    if (rhiInstance) {
        releaseResources();
        // After the pages (whose textures it made) and before the QRhi's context.
        stopPagePreparer();
        destroyTarget();
        delete targetPass;
        targetPass = nullptr;
        delete rhiInstance;
        rhiInstance = nullptr;
    }
    delete fallbackSurface;
    fallbackSurface = nullptr;
    hostMode = HostMode::None;
    targetChanged = false;
}

// ---- notifications ---------------------------------------------------------------

void RhiViewport::itemAdded(MovableImageItem *item)
{
    if (!item || item->isAnimated() || item->isTextItem() || item->isDrawItem() || item->isTableItem()
        || item->isAnnotationItem())
        return;
    atlas.enqueue(item);
}

void RhiViewport::itemRemoved(MovableImageItem *item)
{
    if (!item)
        return;
    atlas.dequeue(item);
    dropItemTexture(item); // its texture and the one on its way
    dropItemTiles(item); // tile textures, cuts in flight and finished cuts
    textRastered.remove(item);
    if (cropPreviewItem == item) {
        cropPreviewItem = nullptr;
        cropPreviewRect = QRectF();
    }
    if (forcedTextureItem == item)
        forcedTextureItem = nullptr;
    spawnPulses.removeIf([item](const SpawnPulse &pulse) { return pulse.item == item; });
}

void RhiViewport::markAtlasDirty()
{
    atlasDirty = true;
    update();
}

void RhiViewport::requestLoadFrame()
{
    atlasDirty = true;
    if (loadFrameTimer.isActive())
        return;
    constexpr qint64 kIntervalNs = qint64(kLoadFrameIntervalMs) * 1000000;
    const qint64 sinceNs = frameDrawn ? frameClockNow() - frameStartNs : kIntervalNs;
    if (sinceNs >= kIntervalNs) {
        update();
        return;
    }
    loadFrameTimer.start(int((kIntervalNs - sinceNs + 999999) / 1000000));
}

void RhiViewport::invalidateItemTexture(MovableImageItem *item)
{
    forcedTextureItem = item;
    update();
}

void RhiViewport::setCropPreview(MovableImageItem *item, const QRectF &rect)
{
    cropPreviewItem = item;
    cropPreviewRect = item ? rect : QRectF();
    update();
}

void RhiViewport::setEraseOverlay(MovableImageItem *item, const QImage &image)
{
    eraseItem = item;
    eraseImage = image;
    eraseDirtyRects.clear();
    eraseFullUpload = true;
    update();
}

void RhiViewport::updateEraseOverlay(const QImage &image, const QRect &dirty)
{
    if (!eraseItem)
        return;
    eraseImage = image;
    if (!dirty.isEmpty())
        eraseDirtyRects.append(dirty);
    update();
}

void RhiViewport::clearEraseOverlay()
{
    eraseItem = nullptr;
    eraseImage = QImage();
    eraseDirtyRects.clear();
    eraseFullUpload = false;
}

QList<QRect> RhiViewport::uploadEraseOverlay(QRhi *rhi, QRhiResourceUpdateBatch *batch)
{
    QList<QRect> sent;
    if (!rhi || !batch || !eraseItem || eraseImage.isNull())
        return sent;
    const QImage image = eraseImage.format() == QImage::Format_RGBA8888
        ? eraseImage
        : eraseImage.convertToFormat(QImage::Format_RGBA8888);

    auto entry = itemTextures.find(eraseItem);
    const bool reusable = entry != itemTextures.end() && entry->texture && entry->level == 0
        && entry->texture->pixelSize() == image.size();
    if (reusable && entry->incoming.texture)
        releaseIncomingTexture(*entry); // the preview replaces whatever level was on its way
    if (!reusable) {
        if (entry != itemTextures.end()) {
            releaseItemTexture(*entry);
            itemTextures.erase(entry);
        }
        QRhiTexture *texture = createRgbaTexture(rhi, image.size(), rhi->resourceLimit(QRhi::TextureSizeMax));
        if (!texture)
            return sent; // the dirty list is kept; the next frame tries again
        QRhiShaderResourceBindings *bindings = makeItemBindings(texture, plainSampler);
        if (!bindings) {
            delete texture;
            return sent;
        }
        entry = itemTextures.insert(eraseItem, ItemTexture{texture, bindings, 0, -1, frameStartNs});
        eraseFullUpload = true;
    }
    entry->opaque = false; // erased pixels let what is beneath show through

    if (eraseFullUpload) {
        batch->uploadTexture(entry->texture, image);
        sent.append(image.rect());
        eraseFullUpload = false;
    } else if (!eraseDirtyRects.isEmpty()) {
        QVarLengthArray<QRhiTextureUploadEntry, 16> uploads;
        for (const QRect &dirty : std::as_const(eraseDirtyRects)) {
            const QRect inside = dirty.intersected(image.rect());
            if (inside.isEmpty())
                continue;
            QRhiTextureSubresourceUploadDescription sub(image.copy(inside));
            sub.setDestinationTopLeft(inside.topLeft());
            uploads.append(QRhiTextureUploadEntry(0, 0, sub));
            sent.append(inside);
        }
        if (!uploads.isEmpty()) {
            QRhiTextureUploadDescription description;
            description.setEntries(uploads.cbegin(), uploads.cend());
            batch->uploadTexture(entry->texture, description);
        }
    }
    eraseDirtyRects.clear();
    return sent;
}

void RhiViewport::addSpawnPulses(const QList<MovableImageItem *> &items)
{
    if (items.isEmpty())
        return;
    if (!spawnClock.isValid())
        spawnClock.start();
    const qint64 now = spawnNowMs();
    for (MovableImageItem *item : items) {
        if (item)
            spawnPulses.append(SpawnPulse{item, now});
    }
    update();
}

// ---- diagnostics -----------------------------------------------------------------

QString RhiViewport::backendName() const
{
    if (!rhiInstance)
        return QStringLiteral("N/A");
    switch (rhiInstance->backend()) {
    case QRhi::Null:
        return QStringLiteral("Null");
    case QRhi::Vulkan:
        return QStringLiteral("Vulkan");
    case QRhi::OpenGLES2:
        return QStringLiteral("OpenGL");
    case QRhi::D3D11:
        return QStringLiteral("D3D11");
    case QRhi::Metal:
        return QStringLiteral("Metal");
    }
    return QStringLiteral("Unknown");
}

QString RhiViewport::gpuName() const
{
    if (!rhiInstance)
        return QStringLiteral("Unknown");
    return QString::fromUtf8(rhiInstance->driverInfo().deviceName);
}

AtlasStats RhiViewport::atlasStats() const
{
    return atlas.stats(rhiInstance);
}

bool RhiViewport::texturesInProcessMemory() const
{
    return rhiInstance && isCpuRasteriser(rhiInstance);
}

RhiViewport::TextureStats RhiViewport::textureStats() const
{
    TextureStats stats;
    for (const ItemTexture &entry : itemTextures) {
        // A texture on its way holds its memory as well as the one drawn.
        for (const QRhiTexture *texture : {entry.texture, entry.incoming.texture}) {
            if (!texture)
                continue;
            const QSize size = texture->pixelSize();
            const qint64 pixels = qint64(size.width()) * size.height();
            stats.itemTextureBytes += texture->flags().testFlag(QRhiTexture::MipMapped) ? pixels * 16 / 3 : pixels * 4;
            stats.itemTextureCount += 1;
        }
    }
    for (const TileSet &set : itemTiles) {
        stats.tileBytes += tileSetBytes(set);
        stats.tileCount += int(set.tiles.size());
    }
    return stats;
}
