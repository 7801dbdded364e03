// In-place text editing on the board: new notes and titles made at the pointer, the edit
// of a note that was double-clicked, and the one undo entry each finished edit becomes.
// Beside it, the text parts of the pointer chain: the wrap handle drag, the link badge and
// link clicks.
//
// While a text is in edit the item itself takes keys and clicks (the key chain hands them
// to the scene first). The canvas keeps the item's HTML and wrap state from the start of
// the edit and compares them with the result when the edit ends: through Enter or Escape
// (editingFinished), through focus loss plus 100 ms (unless a colour popover or the
// context menu holds the edit open), before the lock, undo and redo. Items are changed
// before their commands are pushed, so every command here skips its first redo.

#include "canvas/ImageCanvas.h"

#include "app/ShortcutManager.h"
#include "commands/GroupCommands.h"
#include "commands/LifecycleCommands.h"
#include "commands/TextCommands.h"
#include "items/GroupItem.h"
#include "items/MovableTextItem.h"
#include "widgets/TextFormatBar.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QSettings>
#include <QSvgRenderer>
#include <QUndoStack>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

// The focus-loss grace: focus that comes back within it (a click into the format bar or
// a popover) keeps the edit open.
constexpr int kTextCommitDelayMs = 100;
// A new note's 14 px font shows this many pixels high on screen at the present zoom.
constexpr double kNewTextScreenPixels = 24.0;
constexpr double kTextFontPixels = 14.0;

// The I-beam shown over the text in edit: one process-wide cursor, built on first use.
const QCursor &textEditCursor()
{
    static const QCursor cursor = [] {
        QPixmap pixmap(32, 32);
        pixmap.fill(Qt::transparent);
        QSvgRenderer renderer(QStringLiteral(":/icons/phosphor/cursor-text.svg"));
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, 32, 32));
        painter.end();
        return QCursor(pixmap, 16, 16);
    }();
    return cursor;
}

// The first selected text item (the frame's handles 17 and 18 belong to the only one).
MovableTextItem *firstSelectedText(QGraphicsScene *scene)
{
    for (QGraphicsItem *item : scene->selectedItems()) {
        if (auto *text = dynamic_cast<MovableTextItem *>(item))
            return text;
    }
    return nullptr;
}

// Wrap widths compare after adding 1, so that 0 compares like any other width.
bool sameWrapWidth(double a, double b)
{
    return qFuzzyCompare(1.0 + a, 1.0 + b);
}

} // namespace

// ---- creating a text ----------------------------------------------------------------------

void ImageCanvas::createTextAtCursorAction()
{
    if (toolMode == ModeIdle)
        createTextAtCursor(1);
}

void ImageCanvas::createTextAtCursor(int paintPasses)
{
    if (rejectIfLocked())
        return;
    // A text still in edit ends first: an edit is never begun over another.
    commitTextEdit();

    textEditGroup = nullptr;
    auto *item = new MovableTextItem(QString());
    item->setPaintPasses(paintPasses);
    item->setZValue(nextTopZValue());
    item->setScale(kNewTextScreenPixels / (transform().m11() * kTextFontPixels));

    // One selected board item that is no text, and no group: the new text is its title.
    MovableImageItem *host = nullptr;
    int hosts = 0;
    int groups = 0;
    for (QGraphicsItem *selected : scene->selectedItems()) {
        if (GroupItem::fromItem(selected)) {
            ++groups;
            continue;
        }
        auto *board = dynamic_cast<MovableImageItem *>(selected);
        if (board && !board->isTextItem()) {
            host = board;
            ++hosts;
        }
    }

    if (hosts == 1 && groups == 0) {
        item->titleAlignment = QSettings().value(QStringLiteral("title/alignment"), QStringLiteral("center")).toString();
        item->setRotation(host->rotation());
        scene->addItem(item);
        registerItem(item, true);
        item->attachTo(host);
        item->repositionTitle();
    } else {
        // Centred on the pointer horizontally, standing on it.
        const QPointF c = mapToScene(viewport()->mapFromGlobal(QCursor::pos()));
        const QRectF box = item->boundingRect();
        item->setPos(c.x() - box.width() * item->scale() / 2.0, c.y() - box.height() * item->scale());
        scene->addItem(item);
        registerItem(item, true);
        if (GroupItem *group = groupAtPoint(c, {})) {
            group->addItem(item);
            textEditGroup = group;
        }
    }

    scene->clearSelection();
    item->setSelected(true);
    beginTextEdit(item, true, QPointF(0, 0));
}

// ---- the edit -----------------------------------------------------------------------------

void ImageCanvas::beginTextEdit(MovableTextItem *item, bool isNew, const QPointF &itemPoint)
{
    if (!item || rejectIfLocked())
        return;
    if (textInEdit == item)
        return;
    if (textInEdit)
        commitTextEdit();

    textInEdit = item;
    textEditIsNew = isNew;
    textEditOldHtml = item->toHtml();
    textEditOldWrapEnabled = item->wrapEnabled;
    textEditOldWrapWidth = item->wrapWidth;

    textEditConnections.append(connect(item, &MovableTextItem::editingFinished, this, &ImageCanvas::commitTextEdit));
    textEditConnections.append(
        connect(item, &MovableTextItem::contentChanged, this, &ImageCanvas::updateSelectionOverlays));
    textEditConnections.append(connect(item, &MovableTextItem::focusLost, this, [this] {
        if (!textCommitHold)
            textCommitTimer.start(kTextCommitDelayMs);
    }));
    textCommitTimer.setSingleShot(true);
    textEditConnections.append(connect(&textCommitTimer, &QTimer::timeout, this, [this] {
        // Focus that came back in time (a click into the bar) keeps the edit.
        if (textInEdit && textInEdit->hasFocus())
            return;
        commitTextEdit();
    }));

    item->beginEditing(itemPoint);

    // The format bar stands above the text in edit and follows its formats.
    textEditConnections.append(connect(item, &MovableTextItem::contentChanged, this, &ImageCanvas::syncTextFormatBar));
    textEditConnections.append(
        connect(item, &MovableTextItem::contentChanged, this, &ImageCanvas::positionTextFormatBar));
    if (textFormatBar) {
        textFormatBar->setAlignmentRowVisible(item->isTitle, item->titleAlignment);
        syncTextFormatBar();
        positionTextFormatBar();
        textFormatBar->show();
        textFormatBar->raise();
    }
    item->setCursor(textEditCursor());
    updateSelectionOverlays();
    updateTextOverlay();
}

void ImageCanvas::commitTextEdit()
{
    if (!textInEdit)
        return;
    MovableTextItem *item = textInEdit;
    textCommitTimer.stop();
    if (textFormatBar)
        textFormatBar->hide();
    textInEdit = nullptr;
    for (const QMetaObject::Connection &connection : std::as_const(textEditConnections))
        disconnect(connection);
    textEditConnections.clear();

    item->endEditing();
    item->unsetCursor();

    const QString text = item->toPlainText();
    const QString html = item->toHtml();
    GroupItem *group = textEditGroup && textEditGroup->scene() ? textEditGroup : nullptr;
    textEditGroup = nullptr;

    if (textEditIsNew) {
        textEditIsNew = false;
        if (text.isEmpty()) {
            // Nothing typed: the new text leaves without a trace.
            if (item->isTitle)
                item->attachTo(nullptr);
            if (group)
                group->removeItem(item);
            unregisterItem(item);
            if (item->scene())
                item->scene()->removeItem(item);
            delete item;
        } else if (!group) {
            pushUndoCommand(new ImportItemsCommand(this, {item}));
        } else if (!lockApplied && !boardBusy()) {
            undoStack->beginMacro(tr("Add Text to Group"));
            pushUndoCommand(new ImportItemsCommand(this, {item}));
            pushUndoCommand(new AddItemsToGroupCommand(group, {item}, this));
            endUndoMacro();
        }
    } else if (html != textEditOldHtml) {
        const bool wrapUnchanged = item->wrapEnabled == textEditOldWrapEnabled
            && sameWrapWidth(item->wrapWidth, textEditOldWrapWidth);
        if (wrapUnchanged) {
            pushUndoCommand(new EditTextCommand(item, textEditOldHtml, html));
        } else if (!lockApplied && !boardBusy()) {
            undoStack->beginMacro(tr("Edit Text"));
            pushUndoCommand(new EditTextCommand(item, textEditOldHtml, html));
            pushUndoCommand(new AdjustTextWrapCommand(this, item, textEditOldWrapEnabled, textEditOldWrapWidth,
                                                      item->wrapEnabled, item->wrapWidth));
            endUndoMacro();
        }
    }
    textEditOldHtml.clear();

    updateSelectionOverlays();
    repaintViewport();
}

void ImageCanvas::abandonTextEdit()
{
    if (!textInEdit)
        return;
    MovableTextItem *item = textInEdit;
    textCommitTimer.stop();
    textInEdit = nullptr;
    for (const QMetaObject::Connection &connection : std::as_const(textEditConnections))
        disconnect(connection);
    textEditConnections.clear();
    textEditGroup = nullptr;
    textEditIsNew = false;
    textEditOldHtml.clear();
    item->endEditing();
    item->unsetCursor();
    if (textFormatBar)
        textFormatBar->hide();
}

void ImageCanvas::pauseTextEditCommit()
{
    textCommitHold = true;
    textCommitTimer.stop();
}

void ImageCanvas::resumeTextEdit()
{
    textCommitHold = false;
    if (!textInEdit)
        return;
    // Keys reach the item through the view: the view takes the keyboard back first.
    setFocus(Qt::OtherFocusReason);
    textInEdit->setFocus(Qt::OtherFocusReason);
}

void ImageCanvas::textEditKeyPress(QKeyEvent *event)
{
    QGraphicsView::keyPressEvent(event);
    if (event->isAccepted())
        return;
    // The text leaves the undo key to the board. With nothing recorded yet the window's
    // Undo row is disabled and its keys do not fire, so the key arrives here: it still
    // records the typing and takes it back.
    const ShortcutManager::Entry *undo = ShortcutManager::instance()->entry(QStringLiteral("edit.undo"));
    if (!undo)
        return;
    const QKeySequence pressed(event->keyCombination());
    for (const QKeySequence &sequence : undo->current) {
        if (sequence == pressed) {
            event->accept();
            performUndo();
            return;
        }
    }
}

// ---- the wrap handle and the link badge -------------------------------------------------

bool ImageCanvas::pressOnTextHandle(int handle, QPointF scenePoint)
{
    if (handle != int(SelectionHandle::TextWrap) && handle != int(SelectionHandle::LinkBadge))
        return false;
    MovableTextItem *text = firstSelectedText(scene);
    if (!text)
        return handle == int(SelectionHandle::LinkBadge); // a badge without its text: nothing

    if (handle == int(SelectionHandle::LinkBadge)) {
        pushUndoCommand(new ToggleTextLinksCommand(this, text, text->linksEnabled, !text->linksEnabled));
        return true;
    }

    releaseOverrideCursor();
    wrapDragItem = text;
    wrapDragStartEnabled = text->wrapEnabled;
    wrapDragStartWidth = text->wrapWidth;
    const QRectF box = text->boundingRect();
    wrapDragGrabOffset = text->mapFromScene(scenePoint).x() - box.right();
    wrapDragLeft = box.left();
    toolMode = ModeTextWrap;
    setDragMode(QGraphicsView::NoDrag);
    return true;
}

void ImageCanvas::textWrapDragStep(QPointF scenePoint)
{
    if (toolMode != ModeTextWrap || !wrapDragItem)
        return;
    if (!wrapDragItem->wrapEnabled)
        wrapDragItem->setWrapEnabled(true);
    // The box's right side follows the pointer where it was grabbed.
    const double x = wrapDragItem->mapFromScene(scenePoint).x();
    wrapDragItem->setWrapWidth(x - wrapDragGrabOffset - wrapDragLeft);
    updateSelectionOverlays();
    repaintViewport();
}

namespace {

// The wrap drag's state goes; the mode returns to pinned create mode, else idle.
void endWrapDrag(ImageCanvas &canvas)
{
    canvas.wrapDragItem = nullptr;
    canvas.wrapDragStartEnabled = false;
    canvas.wrapDragStartWidth = 0.0;
    canvas.wrapDragGrabOffset = 0.0;
    canvas.wrapDragLeft = 0.0;
    if (canvas.toolMode == ModeTextWrap) {
        canvas.toolMode = canvas.createModePinned ? ModeCreate : ModeIdle;
        if (canvas.toolMode == ModeIdle) {
            canvas.setDragMode(QGraphicsView::RubberBandDrag);
            canvas.setCursor(Qt::ArrowCursor);
        }
    }
    canvas.updateSelectionOverlays();
    canvas.repaintViewport();
}

} // namespace

bool ImageCanvas::commitTextWrapDrag()
{
    if (toolMode != ModeTextWrap)
        return false;
    MovableTextItem *item = wrapDragItem;
    if (item && lockApplied) {
        // Nothing can be recorded on a locked board: the drag is put back instead.
        cancelTextWrapDrag();
        return true;
    }
    // The text in edit records its wrap with the edit's own entry.
    if (item && item != textInEdit) {
        const bool changed = item->wrapEnabled != wrapDragStartEnabled
            || !sameWrapWidth(item->wrapWidth, wrapDragStartWidth);
        if (changed) {
            pushUndoCommand(new AdjustTextWrapCommand(this, item, wrapDragStartEnabled, wrapDragStartWidth,
                                                      item->wrapEnabled, item->wrapWidth));
        }
    }
    endWrapDrag(*this);
    return true;
}

void ImageCanvas::cancelTextWrapDrag()
{
    if (toolMode != ModeTextWrap && !wrapDragItem)
        return;
    if (MovableTextItem *item = wrapDragItem) {
        item->setWrapWidth(wrapDragStartWidth);
        item->setWrapEnabled(wrapDragStartEnabled);
        // A width never set (0) is kept below the setter's floor: wrapping is off then,
        // so the width is not shown, and the note is exactly as the drag found it.
        if (!wrapDragStartEnabled && !sameWrapWidth(item->wrapWidth, wrapDragStartWidth))
            item->wrapWidth = wrapDragStartWidth;
    }
    endWrapDrag(*this);
}

// ---- link clicks ----------------------------------------------------------------------------

void ImageCanvas::wireLinkOpenTimer()
{
    if (linkOpenTimerWired)
        return;
    linkOpenTimerWired = true;
    linkOpenTimer.setSingleShot(true);
    connect(&linkOpenTimer, &QTimer::timeout, this, [this] {
        const QString url = linkToOpen;
        linkToOpen.clear();
        // Without a web browser the desktop opens nothing and only the log says why.
        if (!url.isEmpty() && !QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode)))
            emit undoToastRequested(tr("No web browser found to open %1").arg(url));
    });
}

void ImageCanvas::armLinkClick(QPointF scenePoint)
{
    pendingLinkUrl.clear();
    if (textInEdit)
        return;
    auto *text = dynamic_cast<MovableTextItem *>(scene->itemAt(scenePoint, viewportTransform()));
    if (!text)
        return;
    pendingLinkUrl = text->linkAt(text->mapFromScene(scenePoint));
    linkPressPos = mapFromScene(scenePoint);
}

void ImageCanvas::linkPressMoved(QPoint pos, bool leftHeld)
{
    if (pendingLinkUrl.isEmpty() || !leftHeld)
        return;
    if ((pos - linkPressPos).manhattanLength() > QApplication::startDragDistance())
        pendingLinkUrl.clear();
}

void ImageCanvas::linkPressReleased()
{
    if (pendingLinkUrl.isEmpty())
        return;
    const QString url = pendingLinkUrl;
    pendingLinkUrl.clear();
    if (textInEdit)
        return;
    wireLinkOpenTimer();
    linkToOpen = url;
    linkOpenTimer.start(QApplication::doubleClickInterval());
}

void ImageCanvas::cancelLinkOpen()
{
    linkOpenTimer.stop();
    linkToOpen.clear();
}

bool ImageCanvas::hoverLink(QPointF scenePoint)
{
    if (textInEdit)
        return false;
    auto *text = dynamic_cast<MovableTextItem *>(scene->itemAt(scenePoint, viewportTransform()));
    if (!text || text->linkAt(text->mapFromScene(scenePoint)).isEmpty())
        return false;
    applyOverrideCursor(Qt::PointingHandCursor);
    hoverCursorSet = true;
    return true;
}

bool ImageCanvas::doubleClickText(QPointF scenePoint)
{
    auto *text = dynamic_cast<MovableTextItem *>(scene->itemAt(scenePoint, viewportTransform()));
    if (!text)
        return false;
    beginTextEdit(text, false, text->mapFromScene(scenePoint));
    return true;
}

// ---- items leaving --------------------------------------------------------------------------

void ImageCanvas::forgetTextTargets(const QSet<QGraphicsItem *> &leaving)
{
    if (textInEdit && leaving.contains(textInEdit))
        abandonTextEdit();
    if (textEditGroup && leaving.contains(textEditGroup))
        textEditGroup = nullptr;
    if (wrapDragItem && leaving.contains(wrapDragItem))
        cancelTextWrapDrag();
    forgetTextFormatTargets(leaving);
}
