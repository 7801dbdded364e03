// The selected items in the order the user selected them.
//
// Items selected one by one are appended as they come; items that arrive in one change
// are ordered by board position (top to bottom, then left to right); items swept up by
// a rubber band are appended in the order the band reached them, rows of equal height
// taken in the direction the band is dragged. Read by labelling, renaming and the
// first-selected queries. One per canvas; GUI thread only.
#pragma once

#include <QObject>
#include <QPointF>
#include <QSet>

#include <vector>

class QGraphicsItem;
class QGraphicsScene;

class SelectionOrder : public QObject
{
    Q_OBJECT
public:
    // Follows the scene's selectionChanged from here on.
    SelectionOrder(QGraphicsScene *scene, QObject *parent);

    // A rubber band starts: selection changes wait until endBatch.
    void beginBatch();
    // The band moved: `inside` are the admitted board items and groups inside it.
    void setBatchOrder(QPointF bandOrigin, QPointF bandPoint, const std::vector<QGraphicsItem *> &inside);
    // The band ended: the waiting change is applied, band items first in band order.
    void endBatch();

    // Applies the selection as it is now, with the items of `items` that joined it
    // appended in the order given (any others that joined, by board position); the
    // selectionChanged that follows finds nothing new. For many items selected in one
    // change that should keep the order they were made in.
    void takeInOrder(const std::vector<QGraphicsItem *> &items);

    // Drops every mention of items that are leaving the scene, so no list keeps a
    // pointer to an item that may be deleted.
    void forgetItems(const QSet<QGraphicsItem *> &leaving);

    QGraphicsScene *scene = nullptr;
    // The selected items in selection order; read directly by its users.
    std::vector<QGraphicsItem *> order;
    // The selection as last applied (the members of `order`).
    QSet<QGraphicsItem *> known;
    // True while a rubber band runs.
    bool suspended = false;
    QSet<QGraphicsItem *> batchSet;
    std::vector<QGraphicsItem *> batch;
    // Horizontal direction of the running band: 1 rightward, -1 leftward.
    int direction = 1;
    // Set before a change that should reorder the whole list by board position (Select
    // All); cleared by the next plain apply.
    bool resortAll = false;

signals:
    // A rubber band's waiting change was applied: the order changed after the scene's
    // last selectionChanged.
    void batchApplied();

public slots:
    void onSelectionChanged();

private:
    void applySelection();
    void applyBatch();
    // Applies the selection as it is now: the items of `first` that joined it are
    // appended in that order, the others that joined by board position.
    void applyInOrder(const std::vector<QGraphicsItem *> &first);
    // Removes the items that left the selection; returns the ones that joined it.
    QSet<QGraphicsItem *> takeChanges(QSet<QGraphicsItem *> &current);
};
