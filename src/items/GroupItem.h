// A group on the board: a rounded, translucent background that frames its members (its
// graphics children) and carries them when it moves, rotates or scales. Groups nest.
// The extent is the one last set explicitly (setExtent: loading, resizing), grown to hold
// the members where they now are: a member moved out widens it, moved back it narrows
// again, so putting members back (an undo) puts the group back as it was.
// The GPU viewport draws the background from extent, color, cornerRadius and the hover
// fields; paint() draws the same with QPainter for any QPainter rendering of the scene.
#pragma once

#include <QGraphicsObject>
#include <QTimer>
#include <QUuid>

#include <vector>

class ImageCanvas;
class MovableImageItem;
class MovableTextItem;

class GroupItem : public QGraphicsObject
{
    Q_OBJECT
public:
    explicit GroupItem(ImageCanvas *canvas, QGraphicsItem *parent = nullptr);
    ~GroupItem() override;

    // Groups answer a type of their own (see MovableImageItem::Type).
    enum { Type = UserType + 2 };
    int type() const final { return Type; }
    // The group an item is, or null.
    static GroupItem *fromItem(QGraphicsItem *item);

    // Reparents the item into the group keeping its on-screen place, then relayouts.
    void addItem(QGraphicsItem *item);
    // Reparents a member to the group's own parent (or the top level), keeping its place.
    void removeItem(QGraphicsItem *item);
    // Relayout on the next event-loop turn (coalesces many member changes).
    void scheduleRelayout();
    // Relayout now (after loading, grouping, transform commits).
    void relayoutNow();
    // The relayout: the held extent united with the members' bounds plus 20 on every side.
    void updateBounds();
    // Sets the extent explicitly (loading, group-resize drag, undo); may shrink it.
    void setExtent(const QRectF &rect);

    bool containsScenePoint(QPointF scenePoint) const;
    // 0 none, 1 top-left, 2 top-right, 3 bottom-left, 4 bottom-right; tolerance 28 screen px.
    int cornerHandleAt(QPointF scenePoint, double viewScale) const;
    // 0 none, 1 top, 2 bottom, 3 left, 4 right; corners win over edges.
    int edgeHandleAt(QPointF scenePoint, double viewScale) const;

    void setHoveredCorner(int corner);
    void setHoveredEdge(int edge);
    void setDropHighlight(bool on);
    void setColor(const QColor &c);
    void setCornerRadius(double radius);

    void attachTitle(MovableTextItem *title);
    void detachTitle(MovableTextItem *title);
    void repositionTitles();

    // Uuids of the direct children that are board items or groups, in child order.
    std::vector<QUuid> memberUuids() const;
    // The direct children that are board items (nested groups are not descended into).
    std::vector<MovableImageItem *> memberImageItems() const;

    // Stops both timers (before the board is cleared).
    void stopTimers();

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

    // One step of the hover fade (every 16 ms while it runs).
    void animateHighlight();

    ImageCanvas *canvas = nullptr;
    QUuid uuid;
    QRectF membersRect;
    QRectF bounds;
    QRectF extent;
    // The extent as last set by setExtent (null for a group never given one); the
    // relayout starts from it, so a member's excursion leaves nothing behind.
    QRectF heldExtent;
    QTimer relayoutTimer;
    bool dropHighlight = false;
    int hoveredCorner = 0;
    int hoveredEdge = 0;
    double hoverFade = 0.0;
    double hoverFadeTarget = 0.0;
    QTimer fadeTimer;
    QColor color = QColor(60, 60, 70, 80);
    double cornerRadius = 30.0;
    std::vector<MovableTextItem *> titles;
    QPointF dragStartPos;
    bool hasDragStart = false;

signals:
    void visualChanged();

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant &value) override;
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;

private:
    void startHoverFade();
    static double handleTolerance(double viewScale);
};
