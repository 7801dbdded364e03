// The two bars at the top centre of the board that steer what a click or a rubber band
// selects: the group mode bar (a group as one unit, or marquee selection inside it) and
// the selection filter bar (which kinds of board items may be selected).

#include "canvas/ImageCanvas.h"

#include "items/GroupItem.h"
#include "widgets/GifControls.h"
#include "widgets/GroupModeBar.h"
#include "widgets/SelectionFilterBar.h"

#include <QGraphicsScene>

void ImageCanvas::createSelectionBars()
{
    // Connected after the other selection handlers: the group mode bar comes last.
    groupModeBar = new GroupModeBar(this, this);
    connect(scene, &QGraphicsScene::selectionChanged, this, &ImageCanvas::updateGroupModeBar);
    connect(this, &ImageCanvas::groupMarqueeModeToggled, this, &ImageCanvas::updateGroupModeBar);

    selectionFilterBar = new SelectionFilterBar(this, this);
    selectionFilterBar->hide();
    connect(selectionFilterBar, &SelectionFilterBar::filterChanged, this, [this](SelectionTypes mask) {
        selectionFilter = mask;
        applySelectionFlags();
    });
}

void ImageCanvas::updateGroupModeBar()
{
    if (!groupModeBar)
        return;
    bool groupSelected = false;
    for (QGraphicsItem *item : scene->selectedItems()) {
        if (GroupItem::fromItem(item)) {
            groupSelected = true;
            break;
        }
    }
    if (!groupSelected && !groupMarqueeMode) {
        groupModeBar->hide();
        return;
    }
    groupModeBar->setMarqueeMode(groupMarqueeMode);
    groupModeBar->reposition();
    groupModeBar->show();
    groupModeBar->raise();
}

void ImageCanvas::placeSelectionBars()
{
    // The filter bar first: the group mode bar stacks under it.
    if (selectionFilterBar && selectionFilterBar->isVisible())
        selectionFilterBar->reposition();
    if (groupModeBar && groupModeBar->isVisible())
        groupModeBar->reposition();
    placeAnimationControls();
}

void ImageCanvas::placeAnimationControls()
{
    // Shown by the canvas, even while the window itself is hidden or minimised.
    if (!gifControls || gifControls->isHidden())
        return;
    gifControls->reposition();
    positionFilmstrips();
}
