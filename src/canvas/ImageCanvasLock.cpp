// The canvas lock: one user switch (`canvasLocked`) and the state last applied to items
// and tools (`lockApplied`), which the push path and every editing entry test; the item
// flags that follow the lock and the selection filter; the lock badge; and the throttled
// toast that answers a refused edit.

#include "canvas/ImageCanvas.h"

#include "app/ShortcutManager.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "widgets/CreateToolBar.h"
#include "widgets/EraseToolBar.h"
#include "widgets/DownloadPill.h"
#include "widgets/LoadingPill.h"

#include <QGraphicsOpacityEffect>
#include <QGraphicsScene>
#include <QLabel>
#include <QResizeEvent>

#include <chrono>

namespace {

// Refused edits within this many milliseconds of a shown toast show none.
constexpr qint64 kLockToastIntervalMs = 2000;
// Distance of the badge from the canvas's top and right edges, in pixels.
constexpr int kBadgeMargin = 12;

qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

void ImageCanvas::createLockBadge()
{
    lockBadge = new QLabel(this);
    lockBadge->setStyleSheet(QStringLiteral("QLabel { background-color: rgba(0, 0, 0, 110); padding: 6px; border-radius: 8px; }"));
    lockBadge->setTextFormat(Qt::RichText);
    lockBadge->setText(QStringLiteral("<img src=\":/icons/phosphor/lock.svg\" width=\"20\" height=\"20\">"));
    lockBadge->adjustSize();
    auto *effect = new QGraphicsOpacityEffect(lockBadge);
    effect->setOpacity(0.45);
    lockBadge->setGraphicsEffect(effect);
    lockBadge->hide();
}

void ImageCanvas::toggleCanvasLockAction()
{
    // A drag that runs into the lock is recorded first: the lock would refuse its entry.
    endPressForCommand();
    canvasLocked = !canvasLocked;
    applyCanvasLock();
    emit canvasLockToggled(canvasLocked);
}

void ImageCanvas::applyCanvasLock()
{
    updateLockBadge();
    if (canvasLocked == lockApplied)
        return;

    if (canvasLocked) {
        // Everything that ends with an undo entry finishes before the lock is applied, so
        // its command still passes the push path.
        commitTextEdit();
        commitTableCellEdit();
        cancelActiveTool();
        lockApplied = true;
    } else {
        lockApplied = false;
    }

    if (canvasLocked)
        scene->clearSelection();

    for (QGraphicsItem *item : scene->items()) {
        if (GroupItem *group = GroupItem::fromItem(item)) {
            group->setFlag(QGraphicsItem::ItemIsMovable, !lockApplied);
            group->setFlag(QGraphicsItem::ItemIsSelectable, !canvasLocked);
        } else if (auto *board = dynamic_cast<MovableImageItem *>(item)) {
            const bool selectable = !canvasLocked && SelectionFilterBar::matches(selectionFilter, board);
            item->setFlag(QGraphicsItem::ItemIsSelectable, selectable);
            item->setFlag(QGraphicsItem::ItemIsMovable, !lockApplied && selectable);
        }
    }

    updateSelectionOverlays();
    // A locked board shows no create tool bar.
    syncCreateToolBar();
    repaintViewport();
}

void ImageCanvas::applySelectionFlags()
{
    for (QGraphicsItem *item : scene->items()) {
        if (GroupItem *group = GroupItem::fromItem(item)) {
            group->setFlag(QGraphicsItem::ItemIsSelectable, !canvasLocked);
        } else if (auto *board = dynamic_cast<MovableImageItem *>(item)) {
            if (canvasLocked || !SelectionFilterBar::matches(selectionFilter, board)) {
                item->setFlag(QGraphicsItem::ItemIsSelectable, false);
                item->setFlag(QGraphicsItem::ItemIsMovable, false);
                item->setSelected(false);
            } else {
                item->setFlag(QGraphicsItem::ItemIsSelectable, true);
                item->setFlag(QGraphicsItem::ItemIsMovable, !lockApplied);
            }
        }
    }
    updateSelectionOverlays();
    repaintViewport();
}

bool ImageCanvas::rejectIfLocked()
{
    if (rejectIfLockedKeepingKeyMode())
        return true;
    // A rotate, scale or opacity change run by a key ends as the user would end it, its
    // own undo entry, so that the edit starts from a board the history knows.
    endKeyModeForCommand();
    return false;
}

bool ImageCanvas::rejectIfLockedKeepingKeyMode()
{
    if (!lockApplied) {
        // Every editing entry starts here: a press still held on the board ends first, so
        // that what it did is recorded before the edit changes the board.
        endPressForCommand();
        return false;
    }
    const qint64 now = lockToastClock ? lockToastClock() : steadyMs();
    if (lockToastShownMs < 0 || now - lockToastShownMs > kLockToastIntervalMs) {
        lockToastShownMs = now;
        emit undoToastRequested(tr("Canvas locked — unlock it from View ▸ Lock Canvas."));
    }
    return true;
}

void ImageCanvas::updateLockBadge()
{
    if (!lockBadge)
        return;
    if (!canvasLocked || !lockBadgeEnabled) {
        lockBadge->hide();
        return;
    }
    const QString keyText = ShortcutManager::instance()->shortcutText(QStringLiteral("view.lockCanvas"));
    lockBadge->setToolTip(tr("Canvas locked. %1 to unlock").arg(keyText));
    lockBadge->move(width() - lockBadge->width() - kBadgeMargin, kBadgeMargin);
    lockBadge->show();
    lockBadge->raise();
}

void ImageCanvas::resizeEvent(QResizeEvent *event)
{
    QGraphicsView::resizeEvent(event);
    // A window-mode change resized the window: the view it showed before comes back
    // first, so that everything placed below follows the restored view.
    if (pendingViewRestore) {
        pendingViewRestore = false;
        setTransform(pendingViewTransform);
        centerOn(pendingViewCentre);
    }
    if (loadingPill && loadingPill->isVisible())
        loadingPill->reposition();
    if (downloadPill && downloadPill->isVisible())
        downloadPill->reposition();
    if (createToolBar && createToolBar->isVisible())
        createToolBar->reposition();
    if (eraseToolBar && eraseToolBar->isVisible())
        eraseToolBar->reposition();
    placeSelectionBars();
    updateLockBadge();
    // A drag held meanwhile stays under the pointer, which now lies elsewhere on the
    // viewport (the window moved or grew around it).
    requestPointerFollow();
    // The GPU viewport drew its last frame for the old size and view (its own resize
    // comes first, from the viewport's resize): it draws one for the view as it is now.
    requestViewportFrame();
}
