// Opacity adjustment (tool mode 12): while the adjust key is held, horizontal pointer
// travel sets the opacity of every selected board item; the key's release records what
// changed as one "Change opacity" entry, Escape (and any cancel of the tool) puts the old
// opacities back. The record itself (OpacityAdjust) only sets opacities; the canvas
// routes the pointer to it and pushes the entry.

#include "canvas/ImageCanvas.h"

#include "app/ShortcutManager.h"
#include "items/MovableImageItem.h"

#include <QCursor>
#include <QGraphicsScene>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

// ---- the record -------------------------------------------------------------------------

void OpacityAdjust::begin(QGraphicsScene *scene, double x)
{
    entries.clear();
    active = false;
    if (!scene)
        return;
    for (QGraphicsItem *item : scene->selectedItems()) {
        // Board items only: a group is no content of its own.
        if (!dynamic_cast<MovableImageItem *>(item))
            continue;
        entries.push_back({item, item->opacity()});
    }
    if (entries.empty())
        return;
    startX = x;
    active = true;
}

void OpacityAdjust::update(double x)
{
    if (!active)
        return;
    const double delta = (x - startX) / kPixelsPerUnit;
    for (const Entry &entry : entries)
        entry.item->setOpacity(std::clamp(entry.startOpacity + delta, kMinOpacity, kMaxOpacity));
}

void OpacityAdjust::cancel()
{
    if (!active)
        return;
    for (const Entry &entry : entries)
        entry.item->setOpacity(entry.startOpacity);
    entries.clear();
    active = false;
}

std::vector<ChangeOpacityCommand::Entry> OpacityAdjust::finish()
{
    std::vector<ChangeOpacityCommand::Entry> changed;
    if (!active)
        return changed;
    for (const Entry &entry : entries) {
        const double now = entry.item->opacity();
        if (std::abs(now - entry.startOpacity) > kChangeThreshold)
            changed.push_back({entry.item, entry.startOpacity, now});
    }
    entries.clear();
    active = false;
    return changed;
}

bool OpacityAdjust::forgetItems(const QSet<QGraphicsItem *> &leaving)
{
    if (!active)
        return false;
    const auto gone = std::remove_if(entries.begin(), entries.end(), [&](const Entry &entry) {
        if (!leaving.contains(entry.item))
            return false;
        // The item may come back (an undo or redo restores it): it must come back as the
        // history knows it, not with an opacity no entry records.
        entry.item->setOpacity(entry.startOpacity);
        return true;
    });
    entries.erase(gone, entries.end());
    if (!entries.empty())
        return false;
    active = false;
    return true;
}

// ---- the canvas side --------------------------------------------------------------------

void ImageCanvas::activateOpacityMode()
{
    if (refuseToolEntry())
        return;
    // The pointer's place in the viewport, the coordinates the pointer moves arrive in.
    const int x = viewport()->mapFromGlobal(QCursor::pos()).x();
    opacityAdjust.begin(scene, x);
    if (!opacityAdjust.active)
        return;
    enterToolMode(ModeOpacity, Qt::SizeHorCursor);
    // Moves must arrive without a button held.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    // Started from a menu nothing is held, and clicks do nothing here: the hint names
    // the two ways out, the same for the key held down.
    const QString key = ShortcutManager::instance()->shortcutText(QStringLiteral("image.adjustOpacity"));
    showHint(key.isEmpty() ? tr("Move the pointer to change the opacity. Escape to cancel.")
                           : tr("Move the pointer to change the opacity. %1 to apply, Escape to cancel.").arg(key),
             0);
}

void ImageCanvas::finishOpacityAdjust()
{
    if (toolMode != ModeOpacity)
        return;
    std::vector<ChangeOpacityCommand::Entry> changed = opacityAdjust.finish();
    // The opacities are set already: the command's first redo does nothing.
    if (!changed.empty())
        pushUndoCommand(new ChangeOpacityCommand(std::move(changed)));
    hideHint();
    leaveToolMode();
}

void ImageCanvas::exitOpacityMode()
{
    if (toolMode != ModeOpacity)
        return;
    opacityAdjust.cancel();
    hideHint();
    leaveToolMode();
}

bool ImageCanvas::opacityModePointer(QMouseEvent *event)
{
    if (toolMode != ModeOpacity)
        return false;
    // Presses and releases do nothing while adjusting; moves adjust.
    if (event->type() == QEvent::MouseMove) {
        opacityAdjust.update(std::round(event->position().x()));
        updateViewport();
    }
    event->accept();
    return true;
}

void ImageCanvas::forgetOpacityTargets(const QSet<QGraphicsItem *> &leaving)
{
    // The last item leaving ends the adjustment as if it had been cancelled.
    if (toolMode == ModeOpacity && opacityAdjust.forgetItems(leaving)) {
        hideHint();
        leaveToolMode();
    }
}
