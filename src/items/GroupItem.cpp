/*
 * Keeps a translucent frame around a set of child items and carries them along with it. Changes to
 * members or to a nested group only start a zero-interval timer; when it fires, updateBounds
 * measures the children, merges that with the held extent and passes any change on to the parent
 * group. Painting and hit tests read the resulting extent, in the group's own coordinates. Moves,
 * turns and rescales arrive through itemChange, which makes attached titles follow at once. Hover
 * state runs on a second timer that eases a fade value towards its target.
 */
#include "items/GroupItem.h"
#include "items/GroupRelayout.h"
#include "items/BoardRotation.h"

#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"

#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <QPen>

#include <cmath>

namespace {

// The margin, in group units, that the background keeps around its members.
constexpr double kExtentMargin = 20.0;
// Handle hit radius in screen pixels.
constexpr double kHandleScreenPx = 28.0;

// qFuzzyCompare is relative, so near zero it treats almost any difference as a change; adding 1 to
// both sides gives coordinates around 0 a usable tolerance.
bool sameRect(const QRectF &a, const QRectF &b)
{
    return qFuzzyCompare(a.x() + 1, b.x() + 1) && qFuzzyCompare(a.y() + 1, b.y() + 1)
        && qFuzzyCompare(a.width() + 1, b.width() + 1) && qFuzzyCompare(a.height() + 1, b.height() + 1);
}

// Scale of the item on the board: its own times every ancestor's.
double boardScale(const QGraphicsItem *item)
{
    double factor = 1.0;
    for (const QGraphicsItem *i = item; i; i = i->parentItem())
        factor *= i->scale();
    return factor;
}

} // namespace

// Includes the item's own angle: an item at 10 degrees in a group at 30 inside another at 45 gives
// 85. The sum is not reduced to 0..360.
double boardRotation(const QGraphicsItem *item)
{
    double degrees = 0.0;
    for (const QGraphicsItem *i = item; i; i = i->parentItem())
        degrees += i->rotation();
    return degrees;
}

GroupItem::GroupItem(ImageCanvas *canvasIn, QGraphicsItem *parent)
    : QGraphicsObject(parent)
    , canvas(canvasIn)
    , uuid(QUuid::createUuid())
{
    setZValue(-100); // groups lie under ordinary items
    // Without ItemSendsGeometryChanges Qt would not report position, rotation and scale changes to
    // itemChange, and titles and the parent group would stop following.
    setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges);
    setAcceptHoverEvents(true);
    relayoutTimer.setSingleShot(true);
    relayoutTimer.setInterval(0);
    QObject::connect(&relayoutTimer, &QTimer::timeout, this, [this] { updateBounds(); });
    fadeTimer.setInterval(16);
    QObject::connect(&fadeTimer, &QTimer::timeout, this, [this] { animateHighlight(); });
}

GroupItem::~GroupItem()
{
    stopTimers();
    // Titles outlive their group as free notes: none may keep pointing at it. Moved out
    // first, since each detach edits the list.
    const std::vector<MovableTextItem *> attached = std::move(titles);
    // A moved-from vector is only guaranteed to be valid, not empty, so it is cleared before the
    // detaches edit it.
    titles.clear();
    for (MovableTextItem *title : attached) {
        if (title && title->host == static_cast<QGraphicsItem *>(this))
            title->attachTo(nullptr);
    }
}

GroupItem *GroupItem::fromItem(QGraphicsItem *item)
{
    return item && item->type() == Type ? static_cast<GroupItem *>(item) : nullptr;
}

void GroupItem::addItem(QGraphicsItem *item)
{
    if (!item || item == this)
        return;
    // An item that is already a member keeps its transform and only triggers a relayout.
    if (item->parentItem() != this) {
        // Rotation and scale on the board are the sums and products along the parent
        // chain: an item coming from (or a group sitting in) rotated or scaled groups
        // keeps its look only when the whole chains are compared.
        const QPointF scenePos = item->scenePos();
        // These must be read before setParentItem, which changes the chain they are computed from.
        // For example, an item at 30 degrees on the board entering a group at 90 gets a rotation
        // of -60, and one at scale 1 entering a group at scale 2 gets 0.5.
        const double oldRotation = boardRotation(item);
        const double oldScale = boardScale(item);
        const double groupScale = boardScale(this);
        item->setParentItem(this);
        item->setPos(mapFromScene(scenePos));
        item->setRotation(oldRotation - boardRotation(this));
        // With a group scale of practically zero the division would blow up, so the item then
        // keeps its own scale.
        if (groupScale > 0.000001)
            item->setScale(oldScale / groupScale);
    }
    scheduleRelayout();
}

void GroupItem::removeItem(QGraphicsItem *item)
{
    if (item && item->parentItem() == this) {
        const QPointF scenePos = item->scenePos();
        // The item moves up just one level and the rest of the chain is shared, so folding in this
        // group's own rotation and scale is enough: scale 0.5 in a group at scale 2 becomes 1.
        const double newRotation = item->rotation() + rotation();
        const double newScale = item->scale() * scale();
        QGraphicsItem *newParent = parentItem();
        item->setParentItem(newParent);
        item->setPos(newParent ? newParent->mapFromScene(scenePos) : scenePos);
        item->setRotation(newRotation);
        item->setScale(newScale);
    }
    scheduleRelayout();
}

void scheduleHoldingGroupRelayout(const QGraphicsItem *member)
{
    if (GroupItem *group = member ? GroupItem::fromItem(member->parentItem()) : nullptr)
        group->scheduleRelayout();
}

void GroupItem::scheduleRelayout()
{
    // A pending timer is left running, so a burst of changes ends in one updateBounds.
    if (!relayoutTimer.isActive())
        relayoutTimer.start();
}

void GroupItem::relayoutNow()
{
    // Cancels a pending pass, which would only repeat this one.
    relayoutTimer.stop();
    updateBounds();
}

void GroupItem::updateBounds()
{
    const QRectF members = childrenBoundingRect();
    membersRect = members;
    const QRectF oldBounds = bounds;
    // Must come before bounds changes, because boundingRect returns bounds and the scene's index
    // relies on the old value until told.
    prepareGeometryChange();
    // With no members the extent is null even if one was held, so the group paints nothing and has
    // no handles. heldExtent stays and applies again once a member returns.
    if (members.isNull()) {
        extent = QRectF();
    } else {
        // Members covering 0,0 to 100,50 give -20,-20 to 120,70; a held extent can only widen
        // that, never cut into it.
        const QRectF grown = members.adjusted(-kExtentMargin, -kExtentMargin, kExtentMargin, kExtentMargin);
        extent = heldExtent.isNull() ? grown : heldExtent.united(grown);
    }
    bounds = extent;
    update();
    // Nested groups grow outward one level per event-loop turn.
    if (!sameRect(oldBounds, bounds)) {
        if (GroupItem *parentGroup = fromItem(parentItem()))
            parentGroup->scheduleRelayout();
    }
}

void GroupItem::setExtent(const QRectF &rect)
{
    // A pending relayout would otherwise soon widen the rectangle just set. The rectangle is held
    // even when the early return below finds nothing to redraw; a later relayout may still grow it
    // around the members.
    relayoutTimer.stop();
    membersRect = childrenBoundingRect();
    heldExtent = rect;
    if (sameRect(rect, extent) && rect.isNull() == extent.isNull())
        return;
    prepareGeometryChange();
    extent = rect;
    bounds = rect;
    update();
}

bool GroupItem::containsScenePoint(QPointF scenePoint) const
{
    return extent.contains(mapFromScene(scenePoint));
}

double GroupItem::handleTolerance(double viewScale)
{
    // Converts screen pixels to board units: 28 at view scale 1, 14 at 2, 56 at 0.5. The floor
    // avoids dividing by zero.
    return kHandleScreenPx / qMax(viewScale, 0.001);
}

int GroupItem::cornerHandleAt(QPointF scenePoint, double viewScale) const
{
    if (extent.isNull())
        return 0;
    const double t = handleTolerance(viewScale);
    const QPointF p = mapFromScene(scenePoint);
    const QPointF corners[4] = {extent.topLeft(), extent.topRight(), extent.bottomLeft(), extent.bottomRight()};
    // In a small group several corners can be within reach; the first in this order wins, not the
    // nearest.
    for (int i = 0; i < 4; ++i) {
        if (std::hypot(p.x() - corners[i].x(), p.y() - corners[i].y()) <= t)
            return i + 1;
    }
    return 0;
}

int GroupItem::edgeHandleAt(QPointF scenePoint, double viewScale) const
{
    if (extent.isNull() || cornerHandleAt(scenePoint, viewScale) != 0)
        return 0;
    const double t = handleTolerance(viewScale);
    const QPointF p = mapFromScene(scenePoint);
    // The sides are tested before top and bottom, so they win where both are in reach. With an
    // extent of 200 by 100 at view scale 1, the point (5, 50) is over 50 from the nearest corner
    // but 5 from the left edge, so the result is 3.
    if (p.y() >= extent.top() - t && p.y() <= extent.bottom() + t) {
        if (std::abs(p.x() - extent.left()) <= t)
            return 3;
        if (std::abs(p.x() - extent.right()) <= t)
            return 4;
    }
    if (p.x() >= extent.left() - t && p.x() <= extent.right() + t) {
        if (std::abs(p.y() - extent.top()) <= t)
            return 1;
        if (std::abs(p.y() - extent.bottom()) <= t)
            return 2;
    }
    return 0;
}

void GroupItem::setHoveredCorner(int corner)
{
    if (corner == hoveredCorner)
        return;
    hoveredCorner = corner;
    // Corner and edge are never both hovered; clearing one with 0 leaves the other as it is.
    if (corner != 0)
        hoveredEdge = 0;
    startHoverFade();
    update();
}

void GroupItem::setHoveredEdge(int edge)
{
    if (edge == hoveredEdge)
        return;
    hoveredEdge = edge;
    if (edge != 0)
        hoveredCorner = 0;
    startHoverFade();
    update();
}

void GroupItem::startHoverFade()
{
    hoverFadeTarget = (hoveredCorner != 0 || hoveredEdge != 0) ? 1.0 : 0.0;
    // A running fade picks up the new target on its next step, so reversing midway continues from
    // the current value without a jump.
    if (fadeTimer.isActive())
        return;
    if (!qFuzzyCompare(hoverFade + 1, hoverFadeTarget + 1))
        fadeTimer.start();
}

void GroupItem::animateHighlight()
{
    const bool rising = hoverFade < hoverFadeTarget;
    // Each step covers a fixed share of what is left: rising from 0 gives 0.28, then about 0.48;
    // falling from 1 gives 0.82. Such steps never land on the target, so the snap below is what
    // ends the fade and stops the timer.
    hoverFade += (hoverFadeTarget - hoverFade) * (rising ? 0.28 : 0.18);
    if (std::abs(hoverFade - hoverFadeTarget) < 0.01) {
        hoverFade = hoverFadeTarget;
        fadeTimer.stop();
    }
    update();
}

void GroupItem::setDropHighlight(bool on)
{
    if (dropHighlight == on)
        return;
    dropHighlight = on;
    update();
}

void GroupItem::setColor(const QColor &c)
{
    if (c == color)
        return;
    color = c;
    update();
    emit visualChanged();
}

void GroupItem::setCornerRadius(double radius)
{
    if (qFuzzyCompare(radius, cornerRadius))
        return;
    cornerRadius = radius;
    update();
    emit visualChanged();
}

void GroupItem::attachTitle(MovableTextItem *title)
{
    // Keeps each title listed once. Only the list changes here; the title's host is not touched.
    if (title && std::find(titles.begin(), titles.end(), title) == titles.end())
        titles.push_back(title);
}

void GroupItem::detachTitle(MovableTextItem *title)
{
    titles.erase(std::remove(titles.begin(), titles.end(), title), titles.end());
}

void GroupItem::repositionTitles()
{
    // The group's own titles, then its members' (a member group's all the way down):
    // members move on the board with the group without any position change of their own.
    for (MovableTextItem *title : titles)
        title->followHost();
    for (QGraphicsItem *child : childItems()) {
        if (GroupItem *group = fromItem(child)) {
            group->repositionTitles();
        } else if (auto *image = dynamic_cast<MovableImageItem *>(child)) {
            for (MovableTextItem *title : image->attachedTitles)
                title->followHost();
        }
    }
}

std::vector<QUuid> GroupItem::memberUuids() const
{
    std::vector<QUuid> ids;
    for (QGraphicsItem *child : childItems()) {
        if (auto *image = dynamic_cast<MovableImageItem *>(child))
            ids.push_back(image->uuid);
        else if (GroupItem *group = fromItem(child))
            ids.push_back(group->uuid);
    }
    return ids;
}

std::vector<MovableImageItem *> GroupItem::memberImageItems() const
{
    std::vector<MovableImageItem *> items;
    for (QGraphicsItem *child : childItems()) {
        if (auto *image = dynamic_cast<MovableImageItem *>(child))
            items.push_back(image);
    }
    return items;
}

void GroupItem::stopTimers()
{
    relayoutTimer.stop();
    fadeTimer.stop();
}

QRectF GroupItem::boundingRect() const
{
    return bounds;
}

void GroupItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    if (extent.isNull())
        return;
    painter->setRenderHint(QPainter::Antialiasing, true);
    const bool highlighted = dropHighlight || isSelected();
    QPen pen(highlighted ? QColor(0, 120, 215) : QColor(100, 100, 120, 120));
    pen.setWidthF(highlighted ? 2.0 : 1.0);
    // A cosmetic pen keeps its width in pixels whatever the zoom or the group's scale.
    pen.setCosmetic(true);
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::BevelJoin);
    painter->setPen(pen);
    painter->setBrush(color);
    // The corner keeps its screen size at every zoom.
    const double r = cornerRadius / qMax(0.001, painter->deviceTransform().m11());
    painter->drawRoundedRect(extent, r, r, Qt::AbsoluteSize);
}

QVariant GroupItem::itemChange(GraphicsItemChange change, const QVariant &value)
{
    if (change == ItemPositionHasChanged || change == ItemTransformHasChanged
        || change == ItemRotationHasChanged || change == ItemScaleHasChanged) {
        repositionTitles();
        // A nested group that moves changes its parent's children bounds although its own stay the
        // same, so updateBounds would not notify the parent here.
        if (GroupItem *parentGroup = fromItem(parentItem()))
            parentGroup->scheduleRelayout();
    }
    return QGraphicsObject::itemChange(change, value);
}

void GroupItem::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    // In group-marquee mode a left press passes through to the view's rubber band.
    if (event->button() == Qt::LeftButton && canvas && canvas->groupMarqueeMode) {
        event->ignore();
        return;
    }
    QGraphicsObject::mousePressEvent(event);
}

void GroupItem::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    QGraphicsObject::mouseReleaseEvent(event);
}
