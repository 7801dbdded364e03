// The debug HUD: a monospace label in the canvas's top-left corner with the frame rate,
// the renderer, the atlas, the undo history and its memory, the memory report and the
// residency settings. Its text is built only while it is shown; hidden, it costs
// nothing, not even the walk over the board that the memory report makes.

#include "canvas/ImageCanvas.h"

#include "render/MemoryStats.h"
#include "render/RhiViewport.h"
#include "render/SourceCache.h"
#include "widgets/InfoHud.h"

#include <QGraphicsScene>
#include <QLabel>
#include <QUndoStack>

#include <algorithm>

namespace {

// Frames are counted for at least this long before a rate is computed, so the HUD is
// rebuilt at most twice a second while the board redraws.
constexpr qint64 kFpsSampleMs = 500;

// Puts the canvas's debug HUD in its top-left corner, or below the floating bars that
// its width would reach there (the info HUD follows it down, see InfoHud::reposition).
void placeDebugHud(ImageCanvas *canvas)
{
    // Gap below a bar the HUD makes way for, in pixels.
    constexpr int kGap = 8;
    // The bars and pills over the board, in the canvas's pixels: children of the canvas
    // and of its viewport, but for the layers that cover the whole viewport (the GPU
    // viewport, the text overlay), the scroll bars and the info HUD (which follows
    // this HUD down).
    QList<QRect> bars;
    QWidget *board = canvas->viewport();
    for (QWidget *parent : {static_cast<QWidget *>(canvas), board}) {
        for (QObject *child : parent->children()) {
            auto *widget = qobject_cast<QWidget *>(child);
            if (!widget || widget == canvas->debugHudLabel || widget == board || widget->isWindow()
                || widget->isHidden() || widget == static_cast<QWidget *>(canvas->infoHud)
                || widget->geometry() == board->rect() || widget->objectName().startsWith(QLatin1String("qt_")))
                continue;
            bars.append(QRect(widget->mapTo(canvas, QPoint(0, 0)), widget->size()));
        }
    }
    std::sort(bars.begin(), bars.end(), [](const QRect &a, const QRect &b) { return a.top() < b.top(); });
    QRect hud(QPoint(0, 0), canvas->debugHudLabel->size());
    for (const QRect &bar : std::as_const(bars)) {
        if (hud.intersects(bar))
            hud.moveTop(bar.bottom() + 1 + kGap);
    }
    canvas->debugHudLabel->move(hud.topLeft());
}

} // namespace

void ImageCanvas::createDebugHud()
{
    debugHudLabel = new QLabel(this);
    debugHudLabel->setStyleSheet(QStringLiteral(
        "QLabel {  background-color: rgba(0, 0, 0, 160);  color: #00ff00;  font-family: monospace;  font-size: 13px;"
        "  font-weight: bold;  padding: 4px 8px;  border-bottom-right-radius: 6px;}"));
    debugHudLabel->setText(QStringLiteral("0 FPS | 0 items"));
    debugHudLabel->move(0, 0);
    debugHudLabel->raise();
    debugHudLabel->hide();
    fpsTimer.start();
    if (fpsClock)
        fpsWindowStartMs = fpsClock();
}

void ImageCanvas::setDebugHudVisible(bool visible)
{
    if (!debugHudLabel)
        return;
    debugHudLabel->setVisible(visible);
    if (!visible)
        return;
    debugHudLabel->raise();
    updateDebugHud();
}

bool ImageCanvas::isDebugHudVisible() const
{
    // The HUD's own switch: a canvas not shown yet (a window being restored) keeps it.
    return debugHudLabel && !debugHudLabel->isHidden();
}

DebugHudFigures ImageCanvas::debugHudFigures()
{
    DebugHudFigures f;
    if (rhiViewport) {
        f.hasViewport = true;
        f.fps = fpsValue;
        f.sceneItemCount = int(scene->items().size());
        f.zoom = transform().m11();
        f.backendName = rhiViewport->backendName();
        f.gpuName = rhiViewport->gpuName();
        const AtlasStats atlas = rhiViewport->atlasStats();
        f.atlasBatched = rhiViewport->atlas.batchedCount;
        f.atlasPages = atlas.pageCount;
        f.atlasPageBytes = atlas.pageBytes;
    }
    f.undoIndex = undoStack->index();
    f.undoFloor = undoBudget.floorIndex;
    f.undoCount = undoStack->count();
    f.undoLimit = undoStack->undoLimit();
    f.undoTotalBytes = undoBudget.totalBytes;
    f.undoBudgetBytes = undoBudget.budgetBytes;
    f.undoLastEvent = undoBudget.lastEvent;
    f.undoLastMessage = undoBudget.lastMessage;
    f.memoryReport = memoryStatsText(collectMemoryStats(this));
    if (sourceCache && sourceCache->isEnabled()) {
        f.sourceCacheOn = true;
        f.residentFloor = SourceCache::residentFloor();
        f.coldAfterMs = SourceCache::coldAfterMs();
        f.pressureLevel = sourceCache->pressureLevel;
    }
    return f;
}

void ImageCanvas::updateDebugHud()
{
    if (!isDebugHudVisible())
        return;
    ++debugHudBuilds;
    debugHudLabel->setText(debugHudText(debugHudFigures()));
    debugHudLabel->adjustSize();
    placeDebugHud(this);
}

void ImageCanvas::onFrameSubmitted()
{
    ++fpsFrames;
    const qint64 elapsedMs = fpsClock ? fpsClock() - fpsWindowStartMs : fpsTimer.elapsed();
    if (elapsedMs < kFpsSampleMs)
        return;
    fpsValue = double(fpsFrames) * 1000.0 / double(elapsedMs);
    fpsFrames = 0;
    fpsTimer.restart();
    if (fpsClock)
        fpsWindowStartMs = fpsClock();
    updateDebugHud();
}
