#include "canvas/TextOverlayWidget.h"

#include "canvas/ImageCanvas.h"
#include "canvas/ItemQueries.h"
#include "canvas/RenameController.h"
#include "items/FlipMirror.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "items/TableItem.h"
#include "render/FrameOverlayLook.h"
#include "render/RhiViewport.h"

#include <QEvent>
#include <QGraphicsScene>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QSvgRenderer>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct IndexedItem
{
    QGraphicsItem *item = nullptr;
    int index = 0;      // place in the bottom-first list of items in view
    QTransform device;  // item to widget pixels
    QRectF box;         // the part of the item it stands for, in item coordinates
    QRectF screenBox;   // that box in widget pixels (bounding rectangle when turned)
    bool rectilinear = false; // the box stays an upright rectangle on screen
};

// `box` is the part of the item it stands for, in item coordinates as drawn (a table's
// shown parts are given so): the whole box when null.
IndexedItem indexedItem(QGraphicsItem *item, int index, const QTransform &view, const QRectF &box = QRectF())
{
    IndexedItem indexed;
    indexed.item = item;
    indexed.index = index;
    indexed.box = box.isNull() ? item->boundingRect() : box;
    indexed.device = item->deviceTransform(view);
    // A whole mirrored item turns over within its own box, as the GPU frame draws it (its
    // text mirrored with it); a part given as drawn is where it is.
    const auto *image = dynamic_cast<const MovableImageItem *>(item);
    if (box.isNull() && image && (image->flippedH || image->flippedV))
        indexed.device = drawnMirror(image) * indexed.device;
    indexed.screenBox = indexed.device.mapRect(indexed.box);
    // Translation and scaling (mirroring included) keep a box upright.
    indexed.rectilinear = indexed.device.type() <= QTransform::TxScale;
    return indexed;
}

QPainterPath mappedBox(const IndexedItem &indexed)
{
    QPainterPath path;
    path.addPolygon(indexed.device.map(QPolygonF(indexed.box)));
    path.closeSubpath();
    return path;
}

// The pixels an aliased fill of `box` covers: those whose centres lie inside it, as the
// painter's clipping decides for a clip path.
QRect coveredPixels(const QRectF &box)
{
    const auto first = [](double edge) { return int(std::ceil(edge - 0.5)); };
    return QRect(QPoint(first(box.left()), first(box.top())),
                 QPoint(first(box.right()) - 1, first(box.bottom()) - 1));
}

QPointF unit(QPointF v)
{
    const double length = std::hypot(v.x(), v.y());
    return length > 0 ? v / length : QPointF();
}

// The angle of a direction on screen as QPainterPath::arcTo counts it: degrees
// anticlockwise from the positive x axis, with y pointing down.
double screenAngle(QPointF direction)
{
    return qRadiansToDegrees(std::atan2(-direction.y(), direction.x()));
}

// Continues `path` to centre + r x `from`, then along the quarter circle of radius r
// around `centre` to centre + r x `to` (`from` and `to` unit vectors at right angles).
void addQuarterArc(QPainterPath &path, QPointF centre, QPointF from, QPointF to)
{
    const double r = FrameOverlayLook::kGripCapRadius;
    const double start = screenAngle(from);
    double sweep = screenAngle(to) - start;
    while (sweep > 180)
        sweep -= 360;
    while (sweep <= -180)
        sweep += 360;
    path.arcTo(QRectF(centre.x() - r, centre.y() - r, 2 * r, 2 * r), start, sweep);
}

// An edge grip: a bar on the outer side of its edge, each end closed by a quarter disc
// centred on the end point that reaches past it.
QPainterPath gripPath(const EdgeGrip &grip)
{
    const QPointF along = unit(grip.end - grip.start);
    QPainterPath path(grip.start);
    path.lineTo(grip.end);
    addQuarterArc(path, grip.end, along, grip.normal);
    path.lineTo(grip.start + grip.normal * FrameOverlayLook::kGripWidth);
    addQuarterArc(path, grip.start, grip.normal, -along);
    path.closeSubpath();
    return path;
}

// The text's box touches the visible part of the board, with a unit to spare: never
// false where the scene would count the text as in view.
bool nearView(const MovableTextItem *text, const QRectF &visible)
{
    return text->sceneBoundingRect().adjusted(-1, -1, 1, 1).intersects(visible);
}

} // namespace

TextOverlayWidget::TextOverlayWidget(ImageCanvas *overlayCanvas)
    : QWidget(overlayCanvas->viewport())
    , canvas(overlayCanvas)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    setGeometry(parentWidget()->rect());
    parentWidget()->installEventFilter(this);
    // The rubber band follows the pointer, not only changes of the scene.
    connect(canvas, &QGraphicsView::rubberBandChanged, this, qOverload<>(&QWidget::update));
    show();
    raise();
}

bool TextOverlayWidget::eventFilter(QObject *watched, QEvent *event)
{
    // Cover the viewport whatever its size.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

bool TextOverlayWidget::renaming() const
{
    return canvas->renameController && canvas->renameController->isActive();
}

void TextOverlayWidget::refresh()
{
    // This layer covers the whole viewport and is translucent: every repaint of it
    // repaints what lies below and sends the whole area through the window's
    // composition again. While it shows nothing and has nothing to show (a board of
    // photos being loaded or panned), the GPU frames need no repaint of it.
    if (painted || hasContent())
        update();
}

bool TextOverlayWidget::hasContent() const
{
    const SelectionFrame &frame = canvas->selectionFrame;
    if (frame.valid || frame.hasLinkBadge || !canvas->rubberBandRect().isNull()
        || !canvas->smartGuides.guides.isEmpty() || renaming())
        return true;
    QGraphicsScene *scene = canvas->scene;
    if (!scene)
        return false;
    const QRectF visible = canvas->mapToScene(rect()).boundingRect();
    const RhiViewport *gpu = canvas->rhiViewport;
    for (MovableTextItem *text : MovableTextItem::textsOn(scene)) {
        if (text->scene() != scene || !text->isVisible() || !nearView(text, visible))
            continue;
        if (!(gpu && gpu->textRastered.value(text, false)))
            return true;
    }
    return false;
}

void TextOverlayWidget::paintEvent(QPaintEvent *)
{
    painted = false;
    QGraphicsScene *scene = canvas->scene;
    if (!scene)
        return;
    const QTransform view = canvas->viewportTransform();
    const QRectF visible = canvas->mapToScene(rect()).boundingRect();
    // The items in view, a walk over the whole board, are asked for only when a text may
    // be among them: most boards hold a few texts or none among thousands of images.
    bool textNearView = false;
    for (const MovableTextItem *text : MovableTextItem::textsOn(scene)) {
        if (text->scene() == scene && nearView(text, visible)) {
            textNearView = true;
            break;
        }
    }
    const QList<QGraphicsItem *> inView = textNearView
                                              ? scene->items(visible, Qt::IntersectsItemBoundingRect, Qt::AscendingOrder, view)
                                              : QList<QGraphicsItem *>();

    // Text that the GPU frame drew as a raster is left to it; every other board item
    // except groups may hide the text stacked below it.
    const RhiViewport *gpu = canvas->rhiViewport;
    std::vector<IndexedItem> texts;
    for (int i = 0; i < inView.size(); ++i) {
        QGraphicsItem *item = inView.at(i);
        if (!item->isVisible())
            continue;
        if (MovableTextItem *text = textItemOf(item)) {
            if (!(gpu && gpu->textRastered.value(text, false)))
                texts.push_back(indexedItem(item, i, view));
        }
    }

    const SelectionFrame &frame = canvas->selectionFrame;
    const QList<GuideLine> &guides = canvas->smartGuides.guides;
    const QRect rubberBand = canvas->rubberBandRect();
    if (texts.empty() && !frame.valid && !frame.hasLinkBadge && rubberBand.isNull() && guides.isEmpty()
        && !renaming())
        return;
    painted = true;

    // Only what is stacked above the lowest text can hide part of one: on a board of
    // thousands of images and no text in view, nothing is mapped here.
    std::vector<IndexedItem> occluders;
    for (int i = texts.empty() ? int(inView.size()) : texts.front().index + 1; i < inView.size(); ++i) {
        QGraphicsItem *item = inView.at(i);
        MovableImageItem *board = boardItemOf(item);
        if (!board || textItemOf(item) || !item->isVisible())
            continue;
        if (const auto *table = board->isTableItem() ? dynamic_cast<TableItem *>(board) : nullptr) {
            // A table hides only what it draws on: the margins around its grid, room
            // for its structure buttons, are see-through.
            for (const QRectF &shown : table->shownRects())
                occluders.push_back(indexedItem(item, i, view, shown));
        } else {
            occluders.push_back(indexedItem(item, i, view));
        }
    }

    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);

    // In greyscale mode the texts go through an offscreen image covering their union,
    // which is turned grey as a whole.
    QRect greyArea;
    if (canvas->greyscaleAll && !texts.empty()) {
        QRectF united;
        for (const IndexedItem &t : texts)
            united |= t.screenBox;
        greyArea = united.toAlignedRect() & rect();
    }
    QImage offscreen;
    QPainter offscreenPainter;
    QPainter *textPainter = &painter;
    if (!greyArea.isEmpty()) {
        const double ratio = devicePixelRatioF();
        offscreen = QImage(qRound(greyArea.width() * ratio), qRound(greyArea.height() * ratio),
                           QImage::Format_ARGB32_Premultiplied);
        offscreen.setDevicePixelRatio(ratio);
        offscreen.fill(Qt::transparent);
        offscreenPainter.begin(&offscreen);
        offscreenPainter.setRenderHints(painter.renderHints());
        offscreenPainter.translate(-greyArea.topLeft());
        textPainter = &offscreenPainter;
    }

    // Bottom first; each text is clipped away wherever the box of an item stacked above
    // it covers it (boxes, not shapes: a transparent corner still hides). Only items
    // whose boxes meet the text's can cover it. While every box involved is an upright
    // rectangle on screen the uncovered part is worked out as a region of whole pixels,
    // the same pixels the clip path would leave, at a fraction of a path's cost on a
    // crowded board; a turned box makes it a path.
    std::vector<const IndexedItem *> above;
    for (const IndexedItem &t : texts) {
        above.clear();
        bool rectilinear = t.rectilinear;
        // Occluders are in stacking order: those above the text follow it.
        const auto firstAbove = std::upper_bound(occluders.begin(), occluders.end(), t.index,
                                                 [](int index, const IndexedItem &o) { return index < o.index; });
        for (auto o = firstAbove; o != occluders.end(); ++o) {
            if (o->screenBox.intersects(t.screenBox)) {
                above.push_back(&*o);
                rectilinear = rectilinear && o->rectilinear;
            }
        }
        // Clipped to the widget as well: a note drawn in part draws only the blocks in view.
        QRegion clipRegion;
        QPainterPath clipPath;
        if (rectilinear) {
            clipRegion = QRegion(coveredPixels(t.screenBox) & rect());
            for (const IndexedItem *o : above)
                clipRegion -= QRegion(coveredPixels(o->screenBox));
            if (clipRegion.isEmpty())
                continue; // wholly covered
        } else {
            clipPath = mappedBox(t);
            QPainterPath widgetArea;
            widgetArea.addRect(QRectF(rect()));
            clipPath = clipPath.intersected(widgetArea);
            for (const IndexedItem *o : above)
                clipPath = clipPath.subtracted(mappedBox(*o));
        }
        const QTransform base = textPainter->worldTransform();
        textPainter->save();
        if (rectilinear)
            textPainter->setClipRegion(clipRegion, Qt::ReplaceClip);
        else
            textPainter->setClipPath(clipPath, Qt::ReplaceClip);
        textPainter->setOpacity(t.item->opacity());
        textPainter->setWorldTransform(t.device * base, false);
        static_cast<MovableTextItem *>(t.item)->paintText(textPainter);
        textPainter->restore();
    }

    if (offscreenPainter.isActive()) {
        offscreenPainter.end();
        QImage grey = greyscaleImage(offscreen);
        grey.setDevicePixelRatio(offscreen.devicePixelRatio());
        painter.drawImage(greyArea.topLeft(), grey);
    }

    // Above every note: the rubber band, then the selection frame (the order the GPU
    // frame keeps where nothing lies above it).
    if (!rubberBand.isNull())
        painter.fillRect(rubberBand, FrameOverlayLook::blue(FrameOverlayLook::kRubberBandAlpha));
    if (frame.valid)
        paintSelectionFrame(painter, view);

    if (frame.hasLinkBadge) {
        const QPointF c = frame.linkBadgeCenter(view);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(frame.linksEnabled ? QColor(56, 164, 242) : QColor(96, 96, 96));
        painter.drawEllipse(c, 11.0, 11.0);
        painter.drawPixmap(c - QPointF(7, 7), linkBadgePixmap(frame.linksEnabled, 14, devicePixelRatioF()));
        painter.restore();
    }

    // The names being typed lie above the notes and the frame they label.
    if (renaming())
        canvas->renameController->paint(&painter, view);

    if (!guides.isEmpty()) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, false);
        QPen pen(QColor(255, 64, 210, 230), 1);
        pen.setCosmetic(true);
        painter.setPen(pen);
        // Snapped to pixel centres and stretched 6 pixels past both ends.
        for (const GuideLine &g : guides) {
            if (g.orientation == GuideLine::Vertical) {
                const QPointF p1 = view.map(QPointF(g.position, g.from));
                const QPointF p2 = view.map(QPointF(g.position, g.to));
                const double x = std::round(p1.x()) + 0.5;
                painter.drawLine(QPointF(x, p1.y() - 6), QPointF(x, p2.y() + 6));
            } else {
                const QPointF p1 = view.map(QPointF(g.from, g.position));
                const QPointF p2 = view.map(QPointF(g.to, g.position));
                const double y = std::round(p1.y()) + 0.5;
                painter.drawLine(QPointF(p1.x() - 6, y), QPointF(p2.x() + 6, y));
            }
        }
        painter.restore();
    }
}

void TextOverlayWidget::paintSelectionFrame(QPainter &painter, const QTransform &view) const
{
    using namespace FrameOverlayLook;
    const SelectionFrame &frame = canvas->selectionFrame;
    const QColor frameBlue = blue(kFrameAlpha);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);

    QPointF tl, tr, bl, br;
    frame.corners(tl, tr, bl, br);
    painter.setPen(QPen(frameBlue, kFrameBoxWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolygon(QPolygonF({view.map(tl), view.map(tr), view.map(br), view.map(bl)}));

    painter.setPen(Qt::NoPen);
    painter.setBrush(frameBlue);
    for (const QRectF &handle : frame.handleRects(view))
        painter.drawEllipse(handle.center(), kHandleRadius, kHandleRadius);
    for (const EdgeGrip &grip : frame.edgeGrips(view))
        painter.drawPath(gripPath(grip));

    painter.setBrush(blue());
    for (const QRectF &handle : frame.pointHandleRects(view))
        painter.drawEllipse(handle.center(), kPointHandleRadius, kPointHandleRadius);
    painter.restore();
}

QPixmap TextOverlayWidget::linkBadgePixmap(bool linksOn, int size, double ratio)
{
    static QHash<QString, QPixmap> cache;
    const QString key = QStringLiteral("%1-%2-%3").arg(linksOn ? 1 : 0).arg(size).arg(qRound(ratio * 100));
    const auto found = cache.constFind(key);
    if (found != cache.constEnd())
        return found.value();

    QSvgRenderer renderer(linksOn ? QStringLiteral(":/icons/phosphor/link.svg")
                                  : QStringLiteral(":/icons/phosphor/link-break.svg"));
    const int n = std::max(1, qRound(size * ratio));
    QPixmap pixmap(n, n);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    renderer.render(&p, QRectF(0, 0, n, n));
    // The icon turns white; its alpha is kept.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRect(0, 0, n, n), Qt::white);
    p.end();
    pixmap.setDevicePixelRatio(ratio);
    cache.insert(key, pixmap);
    return pixmap;
}
