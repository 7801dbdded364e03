// Titles: a note attached to a host (an image-type item or a group) that it follows.
//
// The title is not a child of its host: it stays a separate item (top level, or a member
// of a group) with its own scale, and remembers its place as `titleOffset` in the host's
// own coordinates. Both sides keep the link: the title holds `host`, the host lists the
// title (MovableImageItem::attachedTitles, GroupItem::titles). Whoever ends either side
// takes the link down on both: attachTo(nullptr) here, and the destructors of the title
// and of both host kinds.

#include "items/MovableTextItem.h"

#include "items/GroupItem.h"
#include "items/BoardRotation.h"

namespace {

// The host's list side of the link, for the two kinds of host.
void hostListAdd(QGraphicsItem *host, MovableTextItem *title)
{
    if (auto *image = dynamic_cast<MovableImageItem *>(host))
        image->attachTitle(title);
    else if (GroupItem *group = GroupItem::fromItem(host))
        group->attachTitle(title);
}

void hostListRemove(QGraphicsItem *host, MovableTextItem *title)
{
    if (auto *image = dynamic_cast<MovableImageItem *>(host))
        image->detachTitle(title);
    else if (GroupItem *group = GroupItem::fromItem(host))
        group->detachTitle(title);
}

// A host that can carry titles: an image-type item other than `title`, or a group, and
// not a note that is (directly or through further titles) a title of `title`, which would
// make the two follow each other without end.
bool acceptableHost(QGraphicsItem *candidate, const MovableTextItem *title)
{
    if (!candidate || candidate == title)
        return false;
    if (GroupItem::fromItem(candidate))
        return true;
    const auto *image = dynamic_cast<const MovableImageItem *>(candidate);
    if (!image)
        return false;
    for (const QGraphicsItem *link = candidate; link;) {
        const auto *text = dynamic_cast<const MovableTextItem *>(link);
        if (!text)
            break;
        if (text->host == title)
            return false;
        link = text->host;
    }
    return true;
}

// The scene point of `offset` in the host's coordinates, as a position for `item`: in
// its parent's coordinates when it has a parent (a member of a group).
QPointF positionFromHost(const QGraphicsItem *item, const QGraphicsItem *host, QPointF offset)
{
    const QPointF scenePoint = host->mapToScene(offset);
    if (const QGraphicsItem *parent = item->parentItem())
        return parent->mapFromScene(scenePoint);
    return scenePoint;
}

} // namespace

void MovableTextItem::attachTo(QGraphicsItem *newHost)
{
    if (host)
        hostListRemove(host, this);
    if (newHost && !acceptableHost(newHost, this))
        newHost = nullptr;
    host = newHost;
    isTitle = newHost != nullptr;
    // A freed note keeps its offset, alignment and placement flag.
    if (!newHost)
        return;
    hostListAdd(newHost, this);
    titleOffset = newHost->mapFromScene(scenePos());
}

void MovableTextItem::attachToGroup(GroupItem *group)
{
    attachTo(group);
}

MovableImageItem *MovableTextItem::hostImage() const
{
    return dynamic_cast<MovableImageItem *>(host);
}

GroupItem *MovableTextItem::hostGroup() const
{
    return GroupItem::fromItem(host);
}

void MovableTextItem::repositionTitle()
{
    if (!host)
        return;
    titleOffset = alignedTitleOffset(host->scale());

    repositioning = true;
    setPos(positionFromHost(this, host, titleOffset));
    repositioning = false;
}

QPointF MovableTextItem::alignedTitleOffset(double hostScale) const
{
    if (!host)
        return titleOffset;
    const QRectF r = host->boundingRect();
    const QRectF b = bounds;
    // The title's own scale measured in the host's units; a host of scale 0 counts as 1.
    const double s = scale() / (hostScale == 0.0 ? 1.0 : hostScale);

    double x = 0.0;
    if (titleAlignment == QLatin1String("left"))
        x = r.x() - b.x() * s;
    else if (titleAlignment == QLatin1String("right"))
        x = r.x() + r.width() - b.x() * s - b.width() * s;
    else // "center", and any other spelling
        x = r.x() + r.width() / 2.0 - b.x() * s - b.width() * s / 2.0;
    // The box ends one vertical padding above the host's top edge (it starts at -padding).
    const double y = r.y() - b.height() * s;
    return QPointF(x, y);
}

void MovableTextItem::followHost()
{
    if (!host)
        return;
    repositioning = true;
    setPos(positionFromHost(this, host, titleOffset));
    // The host's angle on the board. Where title and host have the same parent this is
    // simply the host's rotation; where one of them sits in a turned group, the host's
    // own rotation would tilt the title against it.
    const double parentRotation = parentItem() ? boardRotation(parentItem()) : 0.0;
    setRotation(boardRotation(host) - parentRotation);
    repositioning = false;
}

void MovableTextItem::detachTitles(const QList<QGraphicsItem *> &items)
{
    for (QGraphicsItem *item : items) {
        if (auto *text = dynamic_cast<MovableTextItem *>(item); text && text->host)
            text->attachTo(nullptr);
        // Copies: detaching edits the host's list.
        if (auto *image = dynamic_cast<MovableImageItem *>(item)) {
            const std::vector<MovableTextItem *> titles = image->attachedTitles;
            for (MovableTextItem *title : titles)
                title->attachTo(nullptr);
        } else if (GroupItem *group = GroupItem::fromItem(item)) {
            const std::vector<MovableTextItem *> titles = group->titles;
            for (MovableTextItem *title : titles)
                title->attachTo(nullptr);
        }
    }
}

QVariant MovableTextItem::itemChange(GraphicsItemChange change, const QVariant &value)
{
    // A move the title did not make itself (the user dragged it, or an operation placed
    // it) is its new place relative to the host, kept from now on.
    if (change == ItemPositionHasChanged && !repositioning && host) {
        titleOffset = host->mapFromScene(scenePos());
        userPositioned = true;
    }
    if (change == ItemSceneHasChanged)
        registerOn(scene());
    return MovableImageItem::itemChange(change, value);
}

MovableTextItem::TitleLinkRelease::~TitleLinkRelease()
{
    if (title->host)
        title->attachTo(nullptr);
}
