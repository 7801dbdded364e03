#include "commands/RowLayout.h"

#include "canvas/ItemQueries.h"
#include "commands/SelectionSets.h"
#include "items/MovableImageItem.h"

#include <QGraphicsScene>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// Moves smaller than this (scene units, in x and in y) are rounding, not layout: such an
// item stays where it is and is not recorded.
constexpr double kMinMove = 0.5;

// The selected content items without companion titles, in selection order.
std::vector<MovableImageItem *> selectedContentItems(QGraphicsScene *scene)
{
    std::vector<MovableImageItem *> selected;
    for (QGraphicsItem *item : scene->selectedItems()) {
        if (auto *board = dynamic_cast<MovableImageItem *>(item))
            selected.push_back(board);
    }
    return excludeCompanionTitles(selected);
}

QPointF meanCentre(const std::vector<QRectF> &rects)
{
    QPointF sum;
    for (const QRectF &rect : rects)
        sum += rect.center();
    return sum / double(rects.size());
}

bool isRealMove(QPointF delta)
{
    return std::abs(delta.x()) >= kMinMove || std::abs(delta.y()) >= kMinMove;
}

// The compact-rows layout of `rects` (indexed like the items): the rectangles are moved
// in place. Returns nothing; the caller compares with the rectangles it kept.
void layoutCompactRows(std::vector<QRectF> &rects, double spacing)
{
    const std::size_t count = rects.size();
    const QPointF centreBefore = meanCentre(rects);

    // Rows by vertical centre. An item joins the current row when its centre is within
    // half the mean height of the row's running mean centre. Equal centres keep the
    // selection order.
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&rects](std::size_t a, std::size_t b) { return rects[a].center().y() < rects[b].center().y(); });
    double heights = 0;
    for (const QRectF &rect : rects)
        heights += rect.height();
    const double tolerance = 0.5 * heights / double(count);

    std::vector<std::vector<std::size_t>> rows;
    double reference = 0;
    double rowCentreSum = 0;
    for (std::size_t index : order) {
        const double cy = rects[index].center().y();
        if (!rows.empty() && std::abs(cy - reference) <= tolerance) {
            rows.back().push_back(index);
            rowCentreSum += cy;
            reference = rowCentreSum / double(rows.back().size());
        } else {
            rows.push_back({index});
            rowCentreSum = cy;
            reference = cy;
        }
    }

    // Each row pushed together from its left end, every item at the row's top.
    for (std::vector<std::size_t> &row : rows) {
        std::stable_sort(row.begin(), row.end(),
                         [&rects](std::size_t a, std::size_t b) { return rects[a].left() < rects[b].left(); });
        double rowTop = rects[row.front()].top();
        for (std::size_t index : row)
            rowTop = std::min(rowTop, rects[index].top());
        double left = rects[row.front()].left();
        for (std::size_t index : row) {
            rects[index].moveTo(left, rowTop);
            left = rects[index].right() + spacing;
        }
    }

    // Rows left-aligned on the leftmost row start.
    double minLeft = rects[rows.front().front()].left();
    for (const std::vector<std::size_t> &row : rows)
        minLeft = std::min(minLeft, rects[row.front()].left());
    for (const std::vector<std::size_t> &row : rows) {
        const double dx = minLeft - rects[row.front()].left();
        if (std::abs(dx) <= kMinMove)
            continue;
        for (std::size_t index : row)
            rects[index].translate(dx, 0);
    }

    // Rows stacked `spacing` apart, whether they overlapped or stood far apart.
    for (std::size_t r = 1; r < rows.size(); ++r) {
        double previousBottom = rects[rows[r - 1].front()].bottom();
        for (std::size_t index : rows[r - 1])
            previousBottom = std::max(previousBottom, rects[index].bottom());
        double top = rects[rows[r].front()].top();
        for (std::size_t index : rows[r])
            top = std::min(top, rects[index].top());
        const double dy = spacing + previousBottom - top;
        for (std::size_t index : rows[r])
            rects[index].translate(0, dy);
    }

    // The mean centre goes back where it was.
    const QPointF shift = centreBefore - meanCentre(rects);
    for (QRectF &rect : rects)
        rect.translate(shift);
}

} // namespace

std::vector<MoveCommand::Entry> compactRows(QGraphicsScene *scene, int spacing)
{
    if (!scene)
        return {};
    const std::vector<MovableImageItem *> items = selectedContentItems(scene);
    if (items.size() < 2)
        return {};

    std::vector<QRectF> before;
    before.reserve(items.size());
    for (MovableImageItem *item : items)
        before.push_back(sceneRectWithTitles(item));
    std::vector<QRectF> after = before;
    layoutCompactRows(after, double(spacing));

    std::vector<MoveCommand::Entry> entries;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const QPointF delta = after[i].topLeft() - before[i].topLeft();
        if (!isRealMove(delta))
            continue;
        MovableImageItem *item = items[i];
        const QPointF oldPos = item->pos();
        const QPointF newPos = oldPos + sceneToParentOffset(delta, item);
        entries.push_back({item, oldPos, newPos});
        item->setPos(newPos);
    }
    return entries;
}

std::vector<DistributeEntry> collectDistributeEntries(QGraphicsScene *scene)
{
    if (!scene)
        return {};
    std::vector<DistributeEntry> entries;
    for (MovableImageItem *item : selectedContentItems(scene))
        entries.push_back({item, sceneRectWithTitles(item), item->pos()});
    return entries;
}

void distributeAlongAxis(std::vector<DistributeEntry> &entries, QPointF anchor, bool vertical, double gap)
{
    if (entries.size() < 2)
        return;
    // Equal centres keep the selection order.
    std::stable_sort(entries.begin(), entries.end(), [vertical](const DistributeEntry &a, const DistributeEntry &b) {
        return vertical ? a.rect.center().y() < b.rect.center().y() : a.rect.center().x() < b.rect.center().x();
    });

    // The new top-left corners along the axis from 0, each centred across it on the anchor.
    std::vector<QPointF> corners;
    corners.reserve(entries.size());
    double cursor = 0;
    QRectF line;
    for (const DistributeEntry &entry : entries) {
        const QPointF corner = vertical ? QPointF(anchor.x() - entry.rect.width() / 2, cursor)
                                        : QPointF(cursor, anchor.y() - entry.rect.height() / 2);
        cursor += (vertical ? entry.rect.height() : entry.rect.width()) + gap;
        corners.push_back(corner);
        line = line.united(QRectF(corner, entry.rect.size()));
    }
    // The whole line centred on the anchor.
    const QPointF shift = anchor - line.center();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const DistributeEntry &entry = entries[i];
        const QPointF delta = corners[i] + shift - entry.rect.topLeft();
        entry.item->setPos(entry.oldPos + sceneToParentOffset(delta, entry.item));
    }
}

std::vector<MoveCommand::Entry> distributeItems(QGraphicsScene *scene, int spacing)
{
    std::vector<DistributeEntry> entries = collectDistributeEntries(scene);
    if (entries.size() < 2)
        return {};
    QRectF box;
    for (const DistributeEntry &entry : entries)
        box = box.united(entry.rect);
    const bool vertical = box.height() >= box.width();
    distributeAlongAxis(entries, box.center(), vertical, double(spacing));

    // How far each item went is measured on the board, like the layout itself.
    std::vector<MoveCommand::Entry> moves;
    for (const DistributeEntry &entry : entries) {
        const QPointF newPos = entry.item->pos();
        const QGraphicsItem *parent = entry.item->parentItem();
        const QPointF oldScenePos = parent ? parent->mapToScene(entry.oldPos) : entry.oldPos;
        if (isRealMove(entry.item->scenePos() - oldScenePos))
            moves.push_back({entry.item, entry.oldPos, newPos});
        else
            entry.item->setPos(entry.oldPos);
    }
    return moves;
}
