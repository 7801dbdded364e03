// Create mode: the pen and shape tools on the board. Entering, switching tools and
// leaving; turning a finished stroke or shape into an undo entry; keeping the create tool
// bar in step with the tool and the selection; and what each of the bar's signals
// changes: the tool defaults while a drawing tool is current, else the selected strokes
// and shapes (one undo entry per change, consecutive changes of one property merged).
//
// Sizes on the bar are screen pixels; on items they are item units, so values given to
// selected items are divided by the zoom.

#include "canvas/ImageCanvas.h"

#include "canvas/ItemQueries.h"
#include "canvas/SelectionOrder.h"
#include "canvas/TextOverlayWidget.h"
#include "items/AnnotationItem.h"
#include "items/DrawItem.h"
#include "render/RhiViewport.h"
#include "widgets/CreateToolBar.h"

#include <QGraphicsScene>
#include <QMouseEvent>
#include <QUndoStack>

#include <algorithm>

namespace {

// Smallest zoom used to turn the bar's screen sizes into item units.
constexpr double kMinBarZoom = 0.0001;

bool isDrawingTool(int tool)
{
    return tool >= CreateToolBar::Draw && tool <= CreateToolBar::Arrow;
}

// The shape type a shape tool draws.
int shapeTypeOfTool(int tool)
{
    switch (tool) {
    case CreateToolBar::Ellipse: return AnnotationItem::Ellipse;
    case CreateToolBar::Arrow: return AnnotationItem::Arrow;
    default: return AnnotationItem::Rectangle;
    }
}

// The selected items of type T, in the scene's selection order.
template <typename T>
QList<T *> selectedItemsOfType(const QGraphicsScene *scene)
{
    QList<T *> found;
    for (QGraphicsItem *item : scene->selectedItems()) {
        if (auto *typed = dynamic_cast<T *>(item))
            found.append(typed);
    }
    return found;
}

} // namespace

// ---- construction -----------------------------------------------------------------------

void ImageCanvas::createCreationTools()
{
    penTool = std::make_unique<PenTool>();
    shapeTool = std::make_unique<ShapeTool>();
    createToolBar = new CreateToolBar(this, this);
    createToolBar->hide();
    createToolBar->setTool(CreateToolBar::CreateTool(createTool));
    createToolBar->syncFromPenTool(*penTool);
    createToolBar->syncFromShapeTool(*shapeTool);
    createToolBar->setLabelsVisible(toolLabelsVisible);
    connectCreateToolBar();
    // Selection changes and undo steps can change what the bar should show; so does the
    // end of a rubber band, which puts the band's items into the selection order.
    connect(scene, &QGraphicsScene::selectionChanged, this, &ImageCanvas::syncCreateToolBar);
    if (selectionOrder)
        connect(selectionOrder, &SelectionOrder::batchApplied, this, &ImageCanvas::syncCreateToolBar);
    connect(undoStack, &QUndoStack::indexChanged, this, &ImageCanvas::syncCreateToolBar);
}

bool ImageCanvas::createToolTargetsDefaults() const
{
    return createModePinned && createTool != CreateToolBar::Select;
}

void ImageCanvas::connectCreateToolBar()
{
    CreateToolBar *bar = createToolBar;
    const auto zoom = [this] { return std::max(transform().m11(), kMinBarZoom); };
    // Live previews of the shape channels change the selected shapes without an entry;
    // the popover's commit makes the entry.
    const auto previewOnShapes = [this](const std::function<void(AnnotationItem *)> &apply) {
        if (lockApplied)
            return;
        for (AnnotationItem *shape : selectedShapeItems())
            apply(shape);
        repaintViewport();
    };

    connect(bar, &CreateToolBar::toolChanged, this, [this](CreateToolBar::CreateTool t) { setCreateTool(int(t)); });
    connect(bar, &CreateToolBar::strokeWidthChanged, this, [this, zoom](int w) {
        if (createToolTargetsDefaults()) {
            if (createTool == CreateToolBar::Draw) {
                penTool->setStrokeWidth(w);
                brushCircleCursor = true;
                updateCreateCursor();
            } else {
                shapeTool->setStrokeWidth(w);
            }
            return;
        }
        MovableImageItem *v = firstSelectedVectorItem();
        if (!v)
            return;
        if (v->isDrawItem())
            applyStrokeProperty(StrokeWidth, w / zoom());
        else
            applyShapeProperty(OutlineWidth, w / zoom());
    });
    connect(bar, &CreateToolBar::colorChanged, this, [this](const QColor &c) {
        if (createToolTargetsDefaults())
            penTool->setStrokeColor(c);
        else
            applyStrokeProperty(StrokeColor, c);
    });
    connect(bar, &CreateToolBar::penStyleChanged, this, [this](Qt::PenStyle s) {
        if (createToolTargetsDefaults())
            penTool->setPenStyle(int(s));
        else
            applyStrokeProperty(LineStyle, int(s));
    });
    connect(bar, &CreateToolBar::capStyleChanged, this, [this](Qt::PenCapStyle c) {
        if (createToolTargetsDefaults())
            penTool->setCapStyle(int(c));
        else
            applyStrokeProperty(CapStyle, int(c));
    });
    connect(bar, &CreateToolBar::shapeTypeChanged, this,
            [this](AnnotationItem::ShapeType t) { shapeTool->setShapeType(int(t)); });
    connect(bar, &CreateToolBar::strokeEnabledChanged, this, [this, previewOnShapes](bool on) {
        if (createToolTargetsDefaults())
            shapeTool->setStrokeEnabled(on);
        else
            previewOnShapes([on](AnnotationItem *s) { s->setStrokeEnabled(on); });
    });
    connect(bar, &CreateToolBar::strokeColorChanged, this, [this, previewOnShapes](const QColor &c) {
        if (createToolTargetsDefaults())
            shapeTool->setStrokeColor(c);
        else
            previewOnShapes([c](AnnotationItem *s) { s->setStrokeColor(c); });
    });
    connect(bar, &CreateToolBar::fillEnabledChanged, this, [this, previewOnShapes](bool on) {
        if (createToolTargetsDefaults())
            shapeTool->setFillEnabled(on);
        else
            previewOnShapes([on](AnnotationItem *s) { s->setFillEnabled(on); });
    });
    connect(bar, &CreateToolBar::fillColorChanged, this, [this, previewOnShapes](const QColor &c) {
        if (createToolTargetsDefaults())
            shapeTool->setFillColor(c);
        else
            previewOnShapes([c](AnnotationItem *s) { s->setFillColor(c); });
    });
    connect(bar, &CreateToolBar::cornerRadiusChanged, this, [this, zoom](int r) {
        if (createToolTargetsDefaults())
            shapeTool->setCornerRadius(r);
        else
            applyShapeProperty(CornerRadius, r / zoom());
    });
    connect(bar, &CreateToolBar::arrowStartChanged, this, [this](AnnotationItem::ArrowheadStyle s) {
        if (createToolTargetsDefaults())
            shapeTool->setArrowStart(int(s));
        else
            applyShapeProperty(ArrowStart, int(s));
    });
    connect(bar, &CreateToolBar::arrowEndChanged, this, [this](AnnotationItem::ArrowheadStyle s) {
        if (createToolTargetsDefaults())
            shapeTool->setArrowEnd(int(s));
        else
            applyShapeProperty(ArrowEnd, int(s));
    });
    connect(bar, &CreateToolBar::arrowRoundnessChanged, this, [this](int percent) {
        const double r = std::clamp(percent / 100.0, 0.0, 1.0);
        if (createToolTargetsDefaults())
            shapeTool->setArrowRoundness(r);
        else
            applyShapeProperty(ArrowheadRoundness, r);
    });
    connect(bar, &CreateToolBar::channelPickStarted, this, &ImageCanvas::beginChannelPick);
    connect(bar, &CreateToolBar::channelPickFinished, this, &ImageCanvas::finishChannelPick);
}

// ---- entering, switching and leaving ----------------------------------------------------

void ImageCanvas::setCreateTool(int tool)
{
    if (tool < CreateToolBar::Select || tool > CreateToolBar::Arrow)
        return;
    // A refused click on a tool button must not stay highlighted.
    if (rejectIfLockedKeepingKeyMode() || (toolMode != ModeIdle && toolMode != ModeCreate)) {
        createToolBar->setTool(CreateToolBar::CreateTool(createTool));
        return;
    }
    // Switching commits what is being drawn and ends the pen's sampler and width drag.
    endPenGestures();
    finishStroke();
    finishShape();

    createTool = tool;
    toolMode = ModeCreate;
    createModePinned = true;
    // The bar reports the shape type (and a filled end for an arrow without heads) to the
    // shape tool through its signals.
    createToolBar->setTool(CreateToolBar::CreateTool(tool));

    if (tool == CreateToolBar::Draw) {
        shapeTool->deactivate();
        penTool->activate(this);
        createToolBar->syncFromPenTool(*penTool);
    } else if (tool != CreateToolBar::Select) {
        penTool->deactivate();
        shapeTool->setShapeType(shapeTypeOfTool(tool));
        shapeTool->activate(this);
        createToolBar->syncFromShapeTool(*shapeTool);
    } else {
        penTool->deactivate();
        shapeTool->deactivate();
    }
    if (isDrawingTool(tool)) {
        setDragMode(QGraphicsView::NoDrag);
        viewport()->setMouseTracking(true);
    } else {
        setDragMode(QGraphicsView::RubberBandDrag);
    }

    updateCreateCursor();
    setFocus(Qt::OtherFocusReason);
    syncCreateToolBar();
    switch (tool) {
    case CreateToolBar::Select:
        showHint(tr("Select items. 1–5 switch tools. Escape to exit."), 0);
        break;
    case CreateToolBar::Draw:
        showHint(tr("Draw on canvas. [ ] or Alt+right-drag change size. 1–5 switch tools. D or Escape to exit."), 0);
        break;
    default:
        showHint(tr("Drag to create a shape. 1–5 switch tools. Escape to exit."), 0);
        break;
    }
    repaintViewport();
}

void ImageCanvas::toggleCreateMode()
{
    if (toolMode == ModeCreate)
        exitCreateMode();
    else
        setCreateTool(CreateToolBar::Draw);
}

void ImageCanvas::toggleDrawMode()
{
    if (toolMode == ModeCreate && createTool == CreateToolBar::Draw)
        exitCreateMode();
    else
        setCreateTool(CreateToolBar::Draw);
}

void ImageCanvas::exitCreateMode()
{
    if (toolMode != ModeCreate)
        return;
    // Leaving throws away what is being drawn: no entry.
    endPenGestures();
    deactivateCreationTools();
    hideHint();
    createModePinned = false;
    leaveToolMode();
    viewport()->unsetCursor();
    syncCreateToolBar();
    repaintViewport();
}

void ImageCanvas::deactivateCreationTools()
{
    if (penTool)
        penTool->deactivate();
    if (shapeTool)
        shapeTool->deactivate();
    strokeInProgress = false;
    shapeInProgress = false;
}

// ---- committing -------------------------------------------------------------------------

void ImageCanvas::finishStroke()
{
    if (!strokeInProgress)
        return;
    strokeInProgress = false;
    DrawItem *stroke = penTool->finishStroke();
    if (!stroke)
        return;
    // The stroke is already in the scene: it takes the lock and filter flags and its line
    // to the viewport, and the command's first redo adds nothing.
    registerItem(stroke, false);
    pushUndoCommand(new CreateStrokeCommand(this, stroke));
}

void ImageCanvas::finishShape()
{
    if (!shapeInProgress)
        return;
    shapeInProgress = false;
    // A drag shorter than 4 pixels was thrown away by the tool: no entry.
    AnnotationItem *shape = shapeTool->finishShape();
    if (!shape)
        return;
    registerItem(shape, false);
    pushUndoCommand(new CreateShapeCommand(this, shape));
}

// ---- the tool bar -----------------------------------------------------------------------

void ImageCanvas::syncCreateToolBar()
{
    if (!createToolBar)
        return;
    toolBarSyncZoom = transform().m11();
    if (lockApplied) {
        createToolBar->hideBar();
        return;
    }
    if (createToolTargetsDefaults()) {
        createToolBar->showBar();
        return;
    }
    MovableImageItem *v = firstSelectedVectorItem();
    if (v) {
        if (!createModePinned)
            createToolBar->setTool(CreateToolBar::Select);
        if (auto *stroke = dynamic_cast<DrawItem *>(v))
            createToolBar->syncFromStroke(*stroke);
        else if (auto *shape = dynamic_cast<AnnotationItem *>(v))
            createToolBar->syncFromAnnotation(*shape);
        createToolBar->showBar();
        return;
    }
    if (createModePinned) {
        createToolBar->clearItemOptions();
        createToolBar->showBar();
        return;
    }
    createToolBar->hideBar();
}

void ImageCanvas::refreshZoomDependentBars()
{
    // The text format bar stands over its text wherever the zoom puts it.
    placeVisibleTextFormatBar();
    if (!createToolBar || !createToolBar->isVisible())
        return;
    createToolBar->reposition();
    // The bar shows widths in screen pixels, which change with the zoom.
    const double zoom = transform().m11();
    if (!nearlyEqual(zoom, toolBarSyncZoom))
        syncCreateToolBar();
}

MovableImageItem *ImageCanvas::firstSelectedVectorItem() const
{
    const auto vectorItem = [](QGraphicsItem *item) -> MovableImageItem * {
        MovableImageItem *board = boardItemOf(item);
        return board && (board->isDrawItem() || board->isAnnotationItem()) ? board : nullptr;
    };
    if (heldStep && !heldStep->anyVector)
        return nullptr;
    // The selection order lags behind the scene while a rubber band runs: items it still
    // lists may have left the selection, and the band's items join it only at the end.
    if (selectionOrder) {
        for (QGraphicsItem *item : selectionOrder->order) {
            if (item->isSelected()) {
                if (MovableImageItem *board = vectorItem(item))
                    return board;
            }
        }
    }
    for (QGraphicsItem *item : selectionList()) {
        if (MovableImageItem *board = vectorItem(item))
            return board;
    }
    return nullptr;
}

QList<DrawItem *> ImageCanvas::selectedStrokeItems() const
{
    return selectedItemsOfType<DrawItem>(scene);
}

QList<AnnotationItem *> ImageCanvas::selectedShapeItems() const
{
    return selectedItemsOfType<AnnotationItem>(scene);
}

void ImageCanvas::applyStrokeProperty(int property, const QVariant &value)
{
    if (rejectIfLocked())
        return;
    const QList<DrawItem *> strokes = selectedStrokeItems();
    if (strokes.isEmpty())
        return;
    // The command records the old values before they change.
    auto *command = new ModifyStrokeCommand(this, strokes, property, value);
    for (DrawItem *stroke : strokes) {
        setStrokeProperty(stroke, property, value);
        refreshItemInViewport(stroke);
    }
    if (!command->changedAnything()) {
        delete command;
        return;
    }
    updateViewport();
    pushUndoCommand(command);
}

void ImageCanvas::applyShapeProperty(int property, const QVariant &value)
{
    if (rejectIfLocked())
        return;
    const QList<AnnotationItem *> shapes = selectedShapeItems();
    if (shapes.isEmpty())
        return;
    auto *command = new ModifyShapePropertyCommand(this, shapes, property, value);
    for (AnnotationItem *shape : shapes)
        setShapeProperty(shape, property, value);
    if (!command->changedAnything()) {
        delete command;
        return;
    }
    repaintViewport();
    pushUndoCommand(command);
}

void ImageCanvas::beginChannelPick(bool stroke)
{
    channelPickSnapshot.clear();
    // With a drawing tool the popover edits the tool defaults only.
    if (createToolTargetsDefaults())
        return;
    channelPickSnapshot = captureShapeChannel(selectedShapeItems(), stroke);
}

void ImageCanvas::finishChannelPick(bool stroke, bool committed)
{
    const std::vector<ShapeChannelState> snapshot = std::move(channelPickSnapshot);
    channelPickSnapshot.clear();
    if (!committed) {
        // Each shape gets its own colour back, not the last preview.
        restoreShapeChannel(snapshot, stroke);
        repaintViewport();
        return;
    }
    if (lockApplied)
        return;
    std::vector<ModifyShapeStyleCommand::Entry> entries = ModifyShapeStyleCommand::changesSince(snapshot, stroke);
    if (!entries.empty())
        pushUndoCommand(new ModifyShapeStyleCommand(this, stroke, std::move(entries)));
}

// ---- pointer ----------------------------------------------------------------------------

bool ImageCanvas::createModePress(QMouseEvent *event, QPointF scenePoint)
{
    if (toolMode != ModeCreate || event->button() != Qt::LeftButton || !isDrawingTool(createTool))
        return false;
    if (createTool == CreateToolBar::Draw) {
        // The pen-width drag holds the pen until its right button comes up.
        if (brushCursorLabelWanted) {
            event->accept();
            return true;
        }
        const bool snapped = snapToGridHeld && gridSettings.visible;
        const QPointF point = snapped ? gridSettings.snapPoint(scenePoint) : scenePoint;
        if (penTool->beginStroke(point, snapped, event->modifiers() & Qt::ShiftModifier)) {
            strokeInProgress = true;
            brushCircleCursor = false;
        }
        updateCreateCursor();
    } else if (shapeTool->beginShape(scenePoint)) {
        shapeInProgress = true;
    }
    repaintViewport();
    event->accept();
    return true;
}

bool ImageCanvas::createModeMove(QMouseEvent *event, QPointF scenePoint)
{
    if (toolMode != ModeCreate || !isDrawingTool(createTool))
        return false;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    if (strokeInProgress) {
        const bool snapped = snapToGridHeld && gridSettings.visible;
        penTool->extendStroke(snapped ? gridSettings.snapPoint(scenePoint) : scenePoint, snapped, shift);
        updateCreateCursor();
        // A frame drawn for every move would hold the pointer's later moves back while
        // the whole window is composed again: the moves that arrive before the next frame
        // all show in it, with one raster of the stroke.
        requestViewportFrame();
    } else if (shapeInProgress) {
        shapeTool->updateShape(scenePoint, shift);
        requestViewportFrame();
    }
    // Hovering with a drawing tool does nothing else.
    return true;
}

bool ImageCanvas::createModeRelease(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return false;
    if (strokeInProgress) {
        finishStroke();
        updateCreateCursor();
        repaintViewport();
        return true;
    }
    if (shapeInProgress) {
        finishShape();
        repaintViewport();
        return true;
    }
    return false;
}

void ImageCanvas::forgetCreationTargets(const QSet<QGraphicsItem *> &leaving)
{
    // The item leaves through its caller, who decides its fate: the tool lets go of it and
    // the drag ends with no entry.
    if (penTool && penTool->current && leaving.contains(penTool->current)) {
        penTool->current = nullptr;
        penTool->rawPoints.clear();
        strokeInProgress = false;
    }
    if (shapeTool && shapeTool->current && leaving.contains(shapeTool->current)) {
        shapeTool->current = nullptr;
        shapeInProgress = false;
    }
    channelPickSnapshot.erase(std::remove_if(channelPickSnapshot.begin(), channelPickSnapshot.end(),
                                             [&](const ShapeChannelState &s) { return leaving.contains(s.item); }),
                              channelPickSnapshot.end());
}
