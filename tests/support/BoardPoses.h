// Where every item of a board stands, as a user sees it and as an undo must give it back:
// place, scale, turn, flips, a group's extent, and a title's host, offset on the host and
// hand-placed mark. Compared exactly: an undo writes back the very numbers it took.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <map>

class QGraphicsItem;
class QGraphicsScene;

namespace corvana::test {

struct ItemPose
{
    QPointF pos; // in the parent's coordinates
    double scale = 1;
    double rotation = 0;
    bool flippedH = false;
    bool flippedV = false;
    QRectF extent; // groups
    // Titles: host, offset on the host, placement flag.
    const QGraphicsItem *host = nullptr;
    QPointF titleOffset;
    bool userPositioned = false;

    bool operator==(const ItemPose &o) const;
};

// The pose in words, every number to the last digit.
QString describe(const ItemPose &pose);
// A short name for the item in a failure: its kind and size, a note's first words.
QString itemLabel(const QGraphicsItem *item);

ItemPose poseOf(const QGraphicsItem *item);
// No group on the scene waits to lay itself out (its extent follows its members).
bool groupsLaidOut(QGraphicsScene *scene);
// The poses of every board item and group on the scene, keyed by the item.
std::map<const QGraphicsItem *, ItemPose> boardPoses(QGraphicsScene *scene);
// One line for each item whose pose differs (at most `limit`, then a count of the rest),
// or for a different number of items; empty when all agree.
QStringList poseDifferences(const std::map<const QGraphicsItem *, ItemPose> &got,
                            const std::map<const QGraphicsItem *, ItemPose> &wanted, int limit = 6);
// The differences joined into one text; empty when all agree.
QString poseDifference(const std::map<const QGraphicsItem *, ItemPose> &got,
                       const std::map<const QGraphicsItem *, ItemPose> &wanted);

} // namespace corvana::test
