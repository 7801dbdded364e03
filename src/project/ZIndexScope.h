// Compact, order-preserving z ranks for the items of one scene, consulted by the item JSON
// writers while the scope is alive. Items under the group layer (z below -100, or -100 and
// stacked under the bottom-most group among their siblings) get ranks -100 - B .. -101;
// every other item gets 1, 2, 3, ... in ascending stacking order. A reload therefore keeps
// the stacking order and keeps every item on its side of the groups (which sit at -100).
//
// The current scope is per thread: a capture on the GUI thread is not seen by a writer on
// a worker. Scopes nest; destroying one restores the previous.
#pragma once

#include <QHash>

class QGraphicsItem;
class QGraphicsScene;

class ZIndexScope
{
public:
    explicit ZIndexScope(QGraphicsScene *scene);
    ~ZIndexScope();
    ZIndexScope(const ZIndexScope &) = delete;
    ZIndexScope &operator=(const ZIndexScope &) = delete;

    // The scope installed last on this thread, or null.
    static const ZIndexScope *current();

    // The item's rank; false when the item has none in this scope.
    bool rankOf(const QGraphicsItem *item, int *rank) const;

private:
    QHash<const QGraphicsItem *, int> ranks;
    const ZIndexScope *previous = nullptr;
};
