// The info HUD: a pill in the viewport's top-left corner with the selection count, shown
// and hidden together with the selection filter bar.

#include "canvas/ImageCanvas.h"

#include "items/MovableImageItem.h"
#include "widgets/GroupModeBar.h"
#include "widgets/InfoHud.h"
#include "widgets/SelectionFilterBar.h"

#include <QGraphicsScene>

void ImageCanvas::setInfoHudVisible(bool visible)
{
    if (!infoHud)
        return;
    infoHud->setVisible(visible);
    if (selectionFilterBar)
        selectionFilterBar->setVisible(visible);
    if (visible) {
        updateInfoHud();
        infoHud->reposition();
        infoHud->raise();
        if (selectionFilterBar) {
            selectionFilterBar->reposition();
            selectionFilterBar->raise();
        }
    }
    // The group mode bar stacks under the filter bar while that is shown.
    if (groupModeBar && !groupModeBar->isHidden())
        groupModeBar->reposition();
    // A shown debug HUD makes way for the selection filter bar, or takes its place back.
    updateDebugHud();
}

bool ImageCanvas::isInfoHudVisible() const
{
    return infoHud && infoHud->isVisible();
}

void ImageCanvas::updateInfoHud()
{
    // The count walks every item: only while someone can see it.
    if (!infoHud || !infoHud->isVisible())
        return;
    int total = 0;
    for (QGraphicsItem *item : scene->items())
        total += dynamic_cast<MovableImageItem *>(item) ? 1 : 0;
    infoHud->setCounts(selectedBoardItemCount(), total);
}
