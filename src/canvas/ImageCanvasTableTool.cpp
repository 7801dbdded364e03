// Table creation mode (mode 16): entering and leaving it, the press, drag and release that
// size a new table cell by cell, and the size readout shown beside the table meanwhile.
//
// The table is on the board from the press on; the release either keeps it as one
// "Create Table" entry and leaves the mode, or, for a click that moved less than 10 screen
// pixels, throws it away and stays in the mode.

#include "canvas/ImageCanvas.h"

#include "commands/VectorItemCommands.h"
#include "items/TableItem.h"

#include <QGraphicsOpacityEffect>
#include <QGraphicsScene>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>

#include <algorithm>
#include <cmath>

namespace {

// A release closer than this to the press (screen pixels, on both axes) is a click.
constexpr double kMinTableDragPixels = 10;
// The readout sits this far right of and below the table's corner, and at least this far
// inside the canvas's edges (pixels).
constexpr int kReadoutOffset = 8;
constexpr int kReadoutMargin = 6;
constexpr int kReadoutFadeMs = 280;

} // namespace

// ---- entering and leaving ---------------------------------------------------------------

void ImageCanvas::createTableMode()
{
    if (toolMode == ModeTableCreate) {
        exitTableMode();
        return;
    }
    cancelActiveTool();
    if (refuseToolEntry())
        return;
    scene->clearSelection();
    toolMode = ModeTableCreate;
    tableTool.activate(this);
    tableDragActive = false;
    setDragMode(QGraphicsView::NoDrag);
    setCursor(Qt::CrossCursor);
    viewport()->setCursor(Qt::CrossCursor);
    viewport()->setMouseTracking(true);
    showHint(tr("Click and drag to size table. Escape to exit."), 0);
    repaintViewport();
}

void ImageCanvas::exitTableMode()
{
    // A table still being dragged leaves the board without an entry.
    tableTool.deactivate();
    tableDragActive = false;
    fadeOutReadout();
    hideHint();
    if (toolMode == ModeTableCreate)
        toolMode = ModeIdle;
    setDragMode(QGraphicsView::RubberBandDrag);
    setCursor(Qt::ArrowCursor);
    viewport()->unsetCursor();
    repaintViewport();
}

// ---- the creation drag ------------------------------------------------------------------

bool ImageCanvas::tableModePress(QMouseEvent *event, QPointF scenePoint)
{
    if (toolMode != ModeTableCreate || event->button() != Qt::LeftButton)
        return false;
    // A press while a table is still held (its release never came) starts afresh.
    if (tableTool.table) {
        tableTool.deactivate();
        tableTool.activate(this);
    }
    if (TableItem *table = tableTool.beginTable(scenePoint)) {
        table->setZValue(nextTopZValue());
        tableDragActive = true;
        tableDragStart = scenePoint;
    }
    repaintViewport();
    event->accept();
    return true;
}

bool ImageCanvas::tableModeMove(QPointF scenePoint)
{
    if (toolMode != ModeTableCreate || !tableDragActive)
        return false;
    tableTool.updateTable(scenePoint);
    if (TableItem *table = tableTool.table) {
        createReadoutLabel();
        readoutFade->stop();
        readoutEffect->setOpacity(1.0);
        readoutLabel->setText(tr("%1 × %2").arg(table->rowCount()).arg(table->columnCount()));
        readoutLabel->adjustSize();
        placeReadoutLabel();
        readoutLabel->show();
        readoutLabel->raise();
    }
    repaintViewport();
    return true;
}

bool ImageCanvas::tableModeRelease(QMouseEvent *event, QPointF scenePoint)
{
    if (event->button() != Qt::LeftButton || !tableDragActive)
        return false;
    tableDragActive = false;
    fadeOutReadout();
    const double clickReach = kMinTableDragPixels * tableTool.scale;
    TableItem *table = tableTool.takeItem();
    if (table) {
        const bool click = std::abs(scenePoint.x() - tableDragStart.x()) < clickReach
            && std::abs(scenePoint.y() - tableDragStart.y()) < clickReach;
        // While a save, load or import runs nothing can be pushed: the table goes too.
        if (click || rejectIfBoardBusy()) {
            // Too small to keep: gone without an entry, and the mode stays for the next drag.
            unregisterItem(table);
            if (table->scene())
                table->scene()->removeItem(table);
            delete table;
        } else {
            scene->clearSelection();
            table->setSelected(true);
            pushUndoCommand(new CreateTableCommand(this, table));
            exitTableMode();
            updateSelectionOverlays();
        }
    }
    repaintViewport();
    event->accept();
    return true;
}

// ---- the size readout -------------------------------------------------------------------

void ImageCanvas::createReadoutLabel()
{
    if (readoutLabel)
        return;
    readoutLabel = new QLabel(this);
    readoutLabel->setStyleSheet(QStringLiteral(
        "QLabel {  background-color: rgba(0, 0, 0, 200);  color: white;  font-size: 12px;  font-weight: bold;"
        "  padding: 4px 8px;  border-radius: 4px;}"));
    readoutLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    readoutEffect = new QGraphicsOpacityEffect(readoutLabel);
    readoutEffect->setOpacity(1.0);
    readoutLabel->setGraphicsEffect(readoutEffect);
    readoutFade = new QPropertyAnimation(readoutEffect, "opacity", readoutLabel);
    readoutFade->setDuration(kReadoutFadeMs);
    readoutFade->setEndValue(0.0);
    connect(readoutFade, &QPropertyAnimation::finished, readoutLabel, &QWidget::hide);
    readoutLabel->hide();
}

void ImageCanvas::placeReadoutLabel()
{
    if (!readoutLabel || !tableTool.table)
        return;
    const QRectF box = tableTool.table->sceneBoundingRect();
    const QPoint corner = viewport()->mapTo(this, mapFromScene(box.bottomRight()));
    // The lower limit first, so the upper one wins on a canvas too small for both.
    const int x = std::min(std::max(corner.x() + kReadoutOffset, kReadoutMargin),
                           width() - readoutLabel->width() - kReadoutMargin);
    const int y = std::min(std::max(corner.y() + kReadoutOffset, kReadoutMargin),
                           height() - readoutLabel->height() - kReadoutMargin);
    readoutLabel->move(x, y);
}

void ImageCanvas::fadeOutReadout()
{
    if (!readoutLabel || !readoutLabel->isVisible() || readoutFade->state() == QAbstractAnimation::Running)
        return;
    readoutFade->setStartValue(readoutEffect->opacity());
    readoutFade->start();
}
