/*
 * Keeps a list of the selected items in selection order by comparing the scene's current selection
 * with the set applied last: items that left are taken out, items that joined are appended. While
 * a rubber band runs this comparison is put off, and setBatchOrder keeps a separate list of what
 * the band covers, which endBatch then uses to order the newcomers. Each list has a set beside it
 * (order with known, batch with batchSet) for quick membership tests, and the two must change
 * together.
 */
#include "canvas/SelectionOrder.h"

#include <QGraphicsItem>
#include <QGraphicsScene>

#include <algorithm>

namespace {

// Top to bottom, then left to right (exact comparisons).
bool boardBefore(const QGraphicsItem *a, const QGraphicsItem *b)
{
    const QPointF pa = a->scenePos();
    const QPointF pb = b->scenePos();
    if (pa.y() != pb.y())
        return pa.y() < pb.y();
    return pa.x() < pb.x();
}

void sortByBoard(std::vector<QGraphicsItem *> &items)
{
    std::sort(items.begin(), items.end(), boardBefore);
}

void removeAll(std::vector<QGraphicsItem *> &list, const QSet<QGraphicsItem *> &gone)
{
    if (gone.isEmpty())
        return;
    list.erase(std::remove_if(list.begin(), list.end(), [&](QGraphicsItem *i) { return gone.contains(i); }),
               list.end());
}

} // namespace

SelectionOrder::SelectionOrder(QGraphicsScene *sceneIn, QObject *parent)
    : QObject(parent)
    , scene(sceneIn)
{
    if (scene)
        connect(scene, &QGraphicsScene::selectionChanged, this, &SelectionOrder::onSelectionChanged);
}

// A change skipped while suspended is not lost: the next apply compares the whole selection with
// known, however many signals were ignored.
void SelectionOrder::onSelectionChanged()
{
    if (suspended)
        return;
    if (batch.empty())
        applySelection();
    else
        applyBatch();
}

// Must run while known still holds the previous selection; the callers replace it afterwards. With
// known {A, B} and A deselected while C is selected, A leaves order, C is returned and B keeps its
// place.
QSet<QGraphicsItem *> SelectionOrder::takeChanges(QSet<QGraphicsItem *> &current)
{
    const QList<QGraphicsItem *> selected = scene ? scene->selectedItems() : QList<QGraphicsItem *>();
    current = QSet<QGraphicsItem *>(selected.begin(), selected.end());
    removeAll(order, known - current);
    return current - known;
}

void SelectionOrder::applySelection()
{
    QSet<QGraphicsItem *> current;
    const QSet<QGraphicsItem *> added = takeChanges(current);
    if (!added.isEmpty()) {
        std::vector<QGraphicsItem *> fresh(added.begin(), added.end());
        // The set yields its items in no defined order, so two or more newcomers are sorted to get
        // a predictable one.
        if (fresh.size() >= 2 || resortAll)
            sortByBoard(fresh);
        order.insert(order.end(), fresh.begin(), fresh.end());
        if (resortAll)
            sortByBoard(order);
    }
    known = current;
    resortAll = false;
}

void SelectionOrder::applyInOrder(const std::vector<QGraphicsItem *> &first)
{
    QSet<QGraphicsItem *> current;
    QSet<QGraphicsItem *> added = takeChanges(current);
    if (!added.isEmpty()) {
        for (QGraphicsItem *item : first) {
            // remove succeeds once per item that joined, so repeated, unselected and already
            // listed items are skipped, and what stays in added is the remainder handled below.
            if (added.remove(item))
                order.push_back(item);
        }
        // Selected in the same change but not named.
        std::vector<QGraphicsItem *> rest(added.begin(), added.end());
        sortByBoard(rest);
        order.insert(order.end(), rest.begin(), rest.end());
    }
    known = current;
}

void SelectionOrder::applyBatch()
{
    applyInOrder(batch);
    batch.clear();
    batchSet.clear();
}

void SelectionOrder::takeInOrder(const std::vector<QGraphicsItem *> &items)
{
    if (suspended)
        return;
    applyInOrder(items);
    resortAll = false;
}

void SelectionOrder::beginBatch()
{
    suspended = true;
    batchSet.clear();
    batch.clear();
    direction = 1;
}

void SelectionOrder::setBatchOrder(QPointF bandOrigin, QPointF bandPoint, const std::vector<QGraphicsItem *> &inside)
{
    // A band narrower than one scene unit keeps its direction.
    if (std::abs(bandPoint.x() - bandOrigin.x()) > 1.0)
        direction = bandPoint.x() > bandOrigin.x() ? 1 : -1;

    const QSet<QGraphicsItem *> insideSet(inside.begin(), inside.end());
    const QSet<QGraphicsItem *> left = batchSet - insideSet;
    // An item the band has drawn back from loses its place; if reached again it is appended at the
    // end.
    removeAll(batch, left);
    batchSet -= left;

    std::vector<QGraphicsItem *> reached;
    for (QGraphicsItem *item : inside) {
        if (!batchSet.contains(item))
            reached.push_back(item);
    }
    const int dir = direction;
    std::sort(reached.begin(), reached.end(), [dir](const QGraphicsItem *a, const QGraphicsItem *b) {
        const QPointF pa = a->scenePos();
        const QPointF pb = b->scenePos();
        if (pa.y() != pb.y())
            return pa.y() < pb.y();
        // Multiplying by -1 reverses the row: for x of 10 and 50 dragged leftward, -50 sorts
        // before -10, so the item at 50 comes first.
        return pa.x() * dir < pb.x() * dir;
    });
    for (QGraphicsItem *item : reached) {
        // Checked again because inside may name an item twice.
        if (!batchSet.contains(item)) {
            batch.push_back(item);
            batchSet.insert(item);
        }
    }
}

void SelectionOrder::endBatch()
{
    suspended = false;
    applyBatch();
    // Emitted last, so listeners read the finished order and are no longer held off by suspended.
    emit batchApplied();
}

void SelectionOrder::forgetItems(const QSet<QGraphicsItem *> &leaving)
{
    // Every member of `order` is in `known` and every member of `batch` in `batchSet`,
    // so items in neither cost no walk of the lists.
    if (leaving.intersects(known)) {
        removeAll(order, leaving);
        // Dropped from known too, or a later item at the same address would pass for one already
        // listed.
        known -= leaving;
    }
    if (leaving.intersects(batchSet)) {
        removeAll(batch, leaving);
        batchSet -= leaving;
    }
}
