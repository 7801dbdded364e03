// Project loading hookup and clearing: the least the file commands need (a new board
// empties the canvas). The progressive loader grows this file.
#include "canvas/ImageCanvas.h"

#include "items/GroupItem.h"
#include "items/MovableImageItem.h"

#include <QGraphicsScene>
#include <QUndoStack>

void ImageCanvas::clearCanvas()
{
    releaseOverrideCursor();
    // Modes end through their exits, so no tool record keeps an item deleted below.
    cancelActiveTool();
    if (toolMode != 0)
        leaveToolMode();
    // Members leave their groups first so that deleting a group never deletes an image
    // the loop below still holds; nested groups go with their top-level parent.
    const QList<QGraphicsItem *> items = scene->items();
    std::vector<GroupItem *> topGroups;
    for (QGraphicsItem *item : items) {
        if (auto *group = dynamic_cast<GroupItem *>(item)) {
            for (QGraphicsItem *child : group->childItems()) {
                if (dynamic_cast<MovableImageItem *>(child))
                    child->setParentItem(nullptr);
            }
            if (!group->parentItem())
                topGroups.push_back(group);
        }
    }
    for (GroupItem *group : topGroups) {
        scene->removeItem(group);
        delete group;
    }
    std::vector<MovableImageItem *> images;
    for (QGraphicsItem *item : scene->items()) {
        if (auto *image = dynamic_cast<MovableImageItem *>(item))
            images.push_back(image);
    }
    for (MovableImageItem *image : images)
        removeItem(image);
    for (MovableImageItem *image : images)
        delete image;
    undoStack->clear();
    undoBudget.reset();
    metadataStore.clear();
    updateViewport();
}

bool ImageCanvas::rejectIfBoardBusy()
{
    return boardBusy();
}

void ImageCanvas::cancelLoad()
{
    // No progressive load can be attached before the project loader exists.
}
