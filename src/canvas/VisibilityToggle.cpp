#include "canvas/VisibilityToggle.h"

#include "items/MovableImageItem.h"

#include <QGraphicsScene>

VisibilityToggle collectVisibilityToggle(QGraphicsScene *scene)
{
    VisibilityToggle toggle;
    if (!scene)
        return toggle;

    // The scene's signals wait: its followers hear of the selection once, from the caller.
    const bool wasBlocked = scene->blockSignals(true);
    const QList<QGraphicsItem *> selection = scene->selectedItems();
    if (!selection.isEmpty()) {
        toggle.hide = true;
        for (QGraphicsItem *item : selection) {
            if (!dynamic_cast<MovableImageItem *>(item))
                continue; // a selected group stays as it is
            item->setVisible(false);
            toggle.items.push_back(item);
        }
        scene->blockSignals(wasBlocked);
        return toggle;
    }

    toggle.hide = false;
    // scene->items() lists the stack from the top down.
    for (QGraphicsItem *item : scene->items(Qt::DescendingOrder)) {
        // The item's own flag: one hidden only because an ancestor is stays as it is.
        if (item->isVisibleTo(item->parentItem()) || !dynamic_cast<MovableImageItem *>(item))
            continue;
        item->setVisible(true);
        item->setSelected(true);
        toggle.items.push_back(item);
    }
    scene->blockSignals(wasBlocked);
    return toggle;
}
