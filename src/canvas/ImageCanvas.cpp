#include "canvas/ImageCanvas.h"

#include "canvas/FindController.h"
#include "canvas/RenameController.h"
#include "canvas/SelectionOrder.h"
#include "dialogs/TextPreferences.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "render/RhiViewport.h"
#include "render/SourceCache.h"
#include "widgets/CreateToolBar.h"
#include "widgets/InfoHud.h"

#include <QGraphicsScene>
#include <QSettings>
#include <QUndoStack>

ImageCanvas::ImageCanvas(QWidget *parent)
    : QGraphicsView(parent)
{
    scene = new QGraphicsScene(this);
    scene->setSceneRect(-kSceneHalfExtent, -kSceneHalfExtent, 2 * kSceneHalfExtent, 2 * kSceneHalfExtent);
    undoStack = new QUndoStack(this);

    QSettings settings;
    layoutSpacing = settings.value(QStringLiteral("layout/spacing"), 1).toInt();
    loadGridSettings();
    setScene(scene);
    // The base view's replays of the pointer during a held drag (eventFilter).
    scene->installEventFilter(this);

    // The stack is still empty, so it accepts a limit.
    undoStack->setUndoLimit(UndoBudget::undoLimitFromSettings());
    undoBudget.setBudget(UndoBudget::memoryBudgetFromSettings());

    sourceCache = new SourceCache(this);
    textPreferences = new TextPreferences(this);
    connect(textPreferences, &TextPreferences::changed, this, &ImageCanvas::onTextPreferencesChanged);

    // Hit tests walk the items; a spatial index costs more than it saves on a board
    // whose items move in bulk.
    scene->setItemIndexMethod(QGraphicsScene::NoIndex);
    // First to hear of a selection change, so later handlers read the new order.
    createSelectionOrder();
    // A list of the selection held by a step is stale once the selection changes: let go
    // of it before anyone who reads the selection hears of the change. The same when the
    // undo stack moves for anything but a step (an entry may have removed or regrouped
    // the items).
    connect(scene, &QGraphicsScene::selectionChanged, this, &ImageCanvas::dropStepSelection);
    connect(undoStack, &QUndoStack::indexChanged, this, [this] {
        if (!pushingStep)
            dropStepSelection();
    });

    setupView();
    connectGpuViewport();
    createDebugHud();
    createLoadOverlays();
    createDownloadPill();
    connect(undoStack, &QUndoStack::indexChanged, this, &ImageCanvas::updateDebugHud);
    if (rhiViewport)
        connect(rhiViewport, &RhiViewport::frameSubmitted, this, &ImageCanvas::onFrameSubmitted);

    connect(scene, &QGraphicsScene::selectionChanged, this, &ImageCanvas::updateSelectionOverlays);
    connect(this, &QGraphicsView::rubberBandChanged, this, &ImageCanvas::onRubberBandChanged);
    connect(undoStack, &QUndoStack::indexChanged, this, &ImageCanvas::updateSelectionOverlays);
    createLockBadge();
    createCreationTools();
    createEraseTool();
    createAnimationControls();
    createSelectionBars();
    createTextFormatBar();
    findController = new FindController(this);
    renameController = new RenameController(this);
}

ImageCanvas::~ImageCanvas()
{
    releaseOverrideCursor();
    // Signals raised while the scene and the stack die must reach nobody.
    disconnectGpuViewport();
    if (scene) {
        scene->disconnect(this);
        scene->removeEventFilter(this);
        if (selectionOrder)
            scene->disconnect(selectionOrder);
    }
    if (undoStack)
        undoStack->disconnect(this);
    // Groups own timers that must not fire into a board being torn down.
    for (GroupItem *group : allGroups())
        group->stopTimers();
    // The info HUD follows the debug HUD through an event filter; the debug HUD is hidden
    // while the widget base tears the board down, when the canvas is no longer one.
    if (debugHudLabel && infoHud)
        debugHudLabel->removeEventFilter(infoHud);
}

void ImageCanvas::loadGridSettings()
{
    QSettings s;
    gridSettings.dotSize = qBound(1, s.value(QStringLiteral("grid/dotSize"), 1).toInt(), 20);
    gridSettings.spacing = qBound(10, s.value(QStringLiteral("grid/spacing"), 64).toInt(), 1000);
    gridSettings.dotColor = QColor(s.value(QStringLiteral("grid/dotColor")).toString());
}

void ImageCanvas::GridSettings::save() const
{
    QSettings s;
    s.setValue(QStringLiteral("grid/dotSize"), dotSize);
    s.setValue(QStringLiteral("grid/spacing"), spacing);
    if (dotColor.isValid())
        s.setValue(QStringLiteral("grid/dotColor"), dotColor);
    else
        s.remove(QStringLiteral("grid/dotColor"));
}

void ImageCanvas::setupView()
{
    // A plain viewport: the GPU viewport and the overlays are its children; the
    // QGraphicsView painting itself contributes nothing to the picture.
    setViewport(new QWidget);
    createGpuViewport();
    createTextOverlay();

    setRenderHint(QPainter::Antialiasing, true);
    setRenderHint(QPainter::SmoothPixmapTransform, true);
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    // Qt 6 has no DontClipPainter flag; the view never clips per item anyway.
    setOptimizationFlag(QGraphicsView::DontSavePainterState, true);
    setDragMode(QGraphicsView::RubberBandDrag);
    // Hover moves reach the canvas in every mode, so frame and group handles show their cursors.
    viewport()->setMouseTracking(true);
    setAcceptDrops(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    QSettings s;
    canvasColor = s.value(QStringLiteral("canvas/bgColor"), QColor(19, 19, 19)).value<QColor>();
    gradientBackground = s.value(QStringLiteral("canvas/gradientBg"), false).toBool();
    gradientColor1 = s.value(QStringLiteral("canvas/gradientColor1"), QColor(19, 19, 19)).value<QColor>();
    gradientColor2 = s.value(QStringLiteral("canvas/gradientColor2"), QColor(40, 40, 40)).value<QColor>();
    groupColor = s.value(QStringLiteral("group/bgColor"), QColor(60, 60, 70, 80)).value<QColor>();
    groupCornerRadius = s.value(QStringLiteral("group/cornerRadius"), 30).toInt();
    leftHanded = s.value(QStringLiteral("draw/leftHanded"), false).toBool();
    toolLabelsVisible = s.value(QStringLiteral("ui/toolLabels"), true).toBool();
    lockBadgeEnabled = s.value(QStringLiteral("ui/lockBadge"), true).toBool();
    smartSplitPaste = s.value(QStringLiteral("paste/smartSplit"), true).toBool();
    const QString vectorMode = s.value(QStringLiteral("crop/vectorMode")).toString();
    cropVectorMode = vectorMode == QLatin1String("convert") ? 1 : vectorMode == QLatin1String("copy") ? 2 : 0;
    scene->setBackgroundBrush(canvasColor);
    setupNavigation();

    // The base view's own rubber band is invisible; the GPU frame draws it.
    QPalette pal = palette();
    pal.setColor(QPalette::All, QPalette::Highlight, Qt::transparent);
    setPalette(pal);

    centerOn(0, 0);
}

void ImageCanvas::onTextPreferencesChanged()
{
    for (QGraphicsItem *item : scene->items()) {
        if (auto *text = dynamic_cast<MovableTextItem *>(item))
            text->applyTextPreferences();
    }
    repaintViewport();
}

std::vector<GroupItem *> ImageCanvas::allGroups() const
{
    std::vector<GroupItem *> groups;
    if (!scene)
        return groups;
    for (QGraphicsItem *item : scene->items()) {
        if (GroupItem *group = GroupItem::fromItem(item))
            groups.push_back(group);
    }
    return groups;
}

void ImageCanvas::toggleGridAction()
{
    gridSettings.visible = !gridSettings.visible;
    repaintViewport();
}

void ImageCanvas::setCanvasColor(const QColor &color)
{
    if (color == canvasColor)
        return;
    canvasColor = color;
    scene->setBackgroundBrush(transparentBackground ? QColor(Qt::transparent) : canvasColor);
    updateViewport();
    emit canvasColorChanged(color);
}

void ImageCanvas::setGradientBackground(bool on)
{
    if (on == gradientBackground)
        return;
    gradientBackground = on;
    updateViewport();
}

void ImageCanvas::setGradientColor1(const QColor &color)
{
    if (color == gradientColor1)
        return;
    gradientColor1 = color;
    if (gradientBackground)
        updateViewport();
}

void ImageCanvas::setGradientColor2(const QColor &color)
{
    if (color == gradientColor2)
        return;
    gradientColor2 = color;
    if (gradientBackground)
        updateViewport();
}

void ImageCanvas::setGroupColor(const QColor &color)
{
    if (color == groupColor)
        return;
    groupColor = color;
    for (GroupItem *group : allGroups())
        group->setColor(color);
}

void ImageCanvas::setGroupCornerRadius(int radius)
{
    if (radius == groupCornerRadius)
        return;
    groupCornerRadius = radius;
    for (GroupItem *group : allGroups())
        group->setCornerRadius(radius);
}

void ImageCanvas::setGroupMarqueeMode(bool on)
{
    if (on == groupMarqueeMode)
        return;
    groupMarqueeMode = on;
    emit groupMarqueeModeToggled(on);
}

void ImageCanvas::setLeftHanded(bool on)
{
    if (on == leftHanded)
        return;
    leftHanded = on;
    updateDrawCursor();
}

void ImageCanvas::setLockBadgeEnabled(bool on)
{
    if (on == lockBadgeEnabled)
        return;
    lockBadgeEnabled = on;
    updateLockBadge();
}

void ImageCanvas::setTransparentBackground(bool on)
{
    if (on == transparentBackground)
        return;
    transparentBackground = on;
    scene->setBackgroundBrush(on ? QColor(Qt::transparent) : canvasColor);
    viewport()->setAutoFillBackground(!on);
    viewport()->setAttribute(Qt::WA_NoSystemBackground, on);
    setFrameShape(on ? QFrame::NoFrame : QFrame::StyledPanel);
    updateViewport();
    viewport()->update();
}

void ImageCanvas::setToolLabelsVisible(bool on)
{
    toolLabelsVisible = on;
    if (createToolBar)
        createToolBar->setLabelsVisible(on);
}

void ImageCanvas::setPendingViewRestore(QPointF sceneCentre, const QTransform &transform)
{
    pendingViewRestore = true;
    pendingViewCentre = sceneCentre;
    pendingViewTransform = transform;
}

void ImageCanvas::setViewState(double centreX, double centreY, double zoom)
{
    resetTransform();
    scale(zoom, zoom);
    centerOn(centreX, centreY);
    placeAnimationControls();
    refreshZoomDependentBars();
}
