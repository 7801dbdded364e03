// The cursors the canvas puts on itself for its tools: the create tools' cursors with the
// pen's pencil and width circle, the eraser's ring, and the tool's cursor put back after
// a temporary one. Cursors go on both the view and its viewport widget, which is where
// the pointer actually is; the view's own cursor shows over the scroll-bar corner.

#include "canvas/ImageCanvas.h"

#include "canvas/ItemQueries.h"
#include "canvas/ToolCursors.h"
#include "widgets/CreateToolBar.h"

#include <QLabel>

void ImageCanvas::updateCreateCursor()
{
    if (toolMode != ModeCreate)
        return;
    switch (createTool) {
    case CreateToolBar::Select:
        setCursor(Qt::ArrowCursor);
        viewport()->unsetCursor();
        return;
    case CreateToolBar::Draw:
        updateDrawCursor();
        return;
    default:
        setCursor(Qt::CrossCursor);
        viewport()->setCursor(Qt::CrossCursor);
        return;
    }
}

void ImageCanvas::updateDrawCursor()
{
    if (toolMode != ModeCreate || createTool != CreateToolBar::Draw)
        return;
    if (brushCursorLabelWanted && isNonWaylandPlatform()) {
        // The circle stays where the drag began (the pointer is put back there), drawn
        // as a label; a cursor of its own would wander with the pointer in between.
        setCursor(Qt::BlankCursor);
        viewport()->setCursor(Qt::BlankCursor);
        updateBrushCursorLabel();
        return;
    }
    updateBrushCursorLabel();
    QCursor cursor;
    if (!brushCircleCursor || strokeInProgress) {
        cursor = pencilCursor(leftHanded);
    } else {
        QPoint hotSpot;
        const QPixmap circle = brushCursorPixmap(createToolBar->strokeWidthValue(), leftHanded, &hotSpot);
        cursor = QCursor(circle, hotSpot.x(), hotSpot.y());
    }
    setCursor(cursor);
    viewport()->setCursor(cursor);
}

void ImageCanvas::updateBrushCursorLabel()
{
    if (!brushCursorLabelWanted || !isNonWaylandPlatform()) {
        if (brushCursorLabel)
            brushCursorLabel->hide();
        return;
    }
    if (!brushCursorLabel) {
        brushCursorLabel = new QLabel(this);
        brushCursorLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
        brushCursorLabel->setStyleSheet(QStringLiteral("background: transparent;"));
    }
    QPoint hotSpot;
    const QPixmap circle = brushCursorPixmap(createToolBar->strokeWidthValue(), leftHanded, &hotSpot);
    brushCursorLabel->setPixmap(circle);
    brushCursorLabel->resize(circle.size());
    brushCursorLabel->move(mapFromGlobal(lastGlobalCursorPos) - hotSpot);
    brushCursorLabel->show();
    brushCursorLabel->raise();
}

void ImageCanvas::updateEraseCursor()
{
    if (toolMode != ModeErase)
        return;
    MovableImageItem *item = eraseController.target ? eraseController.target : singleErasableImage();
    const QCursor ring = makeBrushCursor(brushCursorDiameter(eraseController.brushDiameterOnScreen(item)));
    setCursor(ring);
    viewport()->setCursor(ring);
}

void ImageCanvas::restoreToolCursor()
{
    if (toolMode == ModeCreate) {
        updateCreateCursor();
        return;
    }
    setCursor(Qt::ArrowCursor);
}
