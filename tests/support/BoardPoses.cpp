/*
 * Takes exact snapshots of where board items stand and words the differences between two of them.
 * Each pose starts from defaults and is filled only with what the item's kind has, so fields
 * foreign to a kind compare equal. Snapshots are keyed by item address, so both must come from the
 * same live scene, and groups should have finished their layout before one is taken.
 */
#include "BoardPoses.h"

#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"

#include <QGraphicsScene>

namespace corvana::test {

namespace {

// Exact, to the last bit (QPointF's and QRectF's own == allow a relative 1e-12).
bool samePoint(QPointF a, QPointF b)
{
    return a.x() == b.x() && a.y() == b.y();
}

bool sameRect(const QRectF &a, const QRectF &b)
{
    return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
}

} // namespace

bool ItemPose::operator==(const ItemPose &o) const
{
    // The host is compared by address: a title moved to another host differs even if both hosts
    // look alike.
    return samePoint(pos, o.pos) && scale == o.scale && rotation == o.rotation && flippedH == o.flippedH
        && flippedV == o.flippedV && sameRect(extent, o.extent) && host == o.host
        && samePoint(titleOffset, o.titleOffset) && userPositioned == o.userPositioned;
}

QString describe(const ItemPose &p)
{
    // 17 significant digits are enough to tell any two doubles apart, so a difference in the last
    // bit still shows in the message.
    const auto n = [](double v) { return QString::number(v, 'g', 17); };
    return QStringLiteral("pos (%1, %2) scale %3 rotation %4 flips %5%6 extent (%7, %8, %9 x %10) offset (%11, %12)%13")
        .arg(n(p.pos.x()), n(p.pos.y()), n(p.scale), n(p.rotation))
        .arg(int(p.flippedH))
        .arg(int(p.flippedV))
        .arg(n(p.extent.x()), n(p.extent.y()), n(p.extent.width()), n(p.extent.height()))
        .arg(n(p.titleOffset.x()), n(p.titleOffset.y()))
        .arg(p.userPositioned ? QStringLiteral(" placed by hand") : QString());
}

QString itemLabel(const QGraphicsItem *item)
{
    // Notes are tried before images, because a note also passes as a MovableImageItem and would
    // otherwise be labelled by its size.
    if (const auto *text = dynamic_cast<const MovableTextItem *>(item))
        return QStringLiteral("note \"%1\"%2")
            .arg(text->wholeText().left(24), text->host ? QStringLiteral(" (title)") : QString());
    if (const auto *image = dynamic_cast<const MovableImageItem *>(item))
        return QStringLiteral("image %1 x %2")
            .arg(image->boundingRect().width())
            .arg(image->boundingRect().height());
    if (GroupItem::fromItem(const_cast<QGraphicsItem *>(item)))
        return QStringLiteral("group");
    return QStringLiteral("item");
}

ItemPose poseOf(const QGraphicsItem *item)
{
    ItemPose pose;
    pose.pos = item->pos();
    pose.scale = item->scale();
    pose.rotation = item->rotation();
    if (const auto *image = dynamic_cast<const MovableImageItem *>(item)) {
        pose.flippedH = image->flippedH;
        pose.flippedV = image->flippedV;
    }
    if (const auto *text = dynamic_cast<const MovableTextItem *>(item)) {
        pose.host = text->host;
        pose.titleOffset = text->titleOffset;
        pose.userPositioned = text->userPositioned;
    }
    if (const GroupItem *group = GroupItem::fromItem(const_cast<QGraphicsItem *>(item)))
        pose.extent = group->extent;
    return pose;
}

bool groupsLaidOut(QGraphicsScene *scene)
{
    // An active relayout timer means a group's extent may still change, so a snapshot taken now
    // could differ from a later one without any edit.
    for (QGraphicsItem *item : scene->items()) {
        if (GroupItem *group = GroupItem::fromItem(item); group && group->relayoutTimer.isActive())
            return false;
    }
    return true;
}

std::map<const QGraphicsItem *, ItemPose> boardPoses(QGraphicsScene *scene)
{
    std::map<const QGraphicsItem *, ItemPose> poses;
    for (QGraphicsItem *item : scene->items()) {
        if (dynamic_cast<MovableImageItem *>(item) || GroupItem::fromItem(item))
            poses[item] = poseOf(item);
    }
    return poses;
}

QStringList poseDifferences(const std::map<const QGraphicsItem *, ItemPose> &got,
                            const std::map<const QGraphicsItem *, ItemPose> &wanted, int limit)
{
    QStringList lines;
    // Items found only in `got` show up through this count alone, as the loop below walks
    // `wanted`.
    if (got.size() != wanted.size())
        lines << QStringLiteral("%1 items, wanted %2").arg(got.size()).arg(wanted.size());
    int more = 0;
    for (const auto &[item, pose] : wanted) {
        const auto it = got.find(item);
        QString line;
        if (it == got.end())
            line = itemLabel(item) + QStringLiteral(" is gone");
        else if (!(it->second == pose))
            line = itemLabel(item) + QStringLiteral(": ") + describe(it->second) + QStringLiteral(", wanted ")
                + describe(pose);
        if (line.isEmpty())
            continue;
        // The count line above uses up one of the `limit` places. With a limit of 6 and 8
        // differing items, equal counts give 6 lines and "and 2 more"; unequal counts give 5 item
        // lines and "and 3 more".
        if (lines.size() < limit)
            lines << line;
        else
            ++more;
    }
    if (more > 0)
        lines << QStringLiteral("and %1 more").arg(more);
    return lines;
}

QString poseDifference(const std::map<const QGraphicsItem *, ItemPose> &got,
                       const std::map<const QGraphicsItem *, ItemPose> &wanted)
{
    return poseDifferences(got, wanted).join(QLatin1Char('\n'));
}

} // namespace corvana::test
