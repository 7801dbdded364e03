/*
 * Turns a press, moves and a release into an AnnotationItem in the attached view's scene. The
 * constructor fills the style fields from the settings, beginShape copies them onto a new item
 * held in `current`, updateShape rebuilds its geometry from the fixed `origin`, and finishShape
 * hands the item over or discards it, clearing `current` either way. activate has to come first,
 * because beginShape makes nothing without a view that has a scene. The setters change field and
 * setting together, and most also change the item in `current`.
 */
#include "items/ShapeTool.h"

#include "items/AnnotationItem.h"
#include "items/CreationToolSupport.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMinShapeWidth = 0.25;
constexpr double kMaxShapeWidth = 100;
constexpr double kDefaultShapeWidth = 2;
// A drag shorter than this (viewport pixels) is a click and makes no shape.
constexpr double kMinDragPixels = 4;

const QString kDefaultStrokeColor = QStringLiteral("#FFFFFFFF");
const QString kDefaultFillColor = QStringLiteral("#A0808080"); // alpha first

// The finite test comes first because std::clamp passes a NaN straight through. A value of 250
// becomes 100, 0.1 becomes 0.25, and NaN or infinity becomes 2.
double clampedWidth(double value)
{
    return std::isfinite(value) ? std::clamp(value, kMinShapeWidth, kMaxShapeWidth) : kDefaultShapeWidth;
}

double clampedRadius(double value)
{
    return std::isfinite(value) ? std::max(value, 0.0) : 0.0;
}

double clampedRoundness(double value)
{
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
}

// A stored colour, or the default when the text is not a colour.
QColor storedColor(const QSettings &settings, const QString &key, const QString &fallback)
{
    const QColor color(settings.value(key, fallback).toString());
    return color.isValid() ? color : QColor(fallback);
}

void store(const char *key, const QVariant &value)
{
    QSettings().setValue(QLatin1String(key), value);
}

} // namespace

// A missing key gives the default passed with it. Stored text that is not a number reads as 0, so
// as a stroke width it ends up at 0.25 through the clamp.
ShapeTool::ShapeTool()
{
    const QSettings settings;
    shapeType = shapeTypeFromInt(settings.value(QStringLiteral("shapes/shapeType"), 0).toInt());
    strokeEnabled = settings.value(QStringLiteral("shapes/strokeEnabled"), true).toBool();
    strokeColor = storedColor(settings, QStringLiteral("shapes/strokeColor"), kDefaultStrokeColor);
    strokeWidth = clampedWidth(settings.value(QStringLiteral("shapes/strokeWidth"), kDefaultShapeWidth).toDouble());
    fillEnabled = settings.value(QStringLiteral("shapes/fillEnabled"), true).toBool();
    fillColor = storedColor(settings, QStringLiteral("shapes/fillColor"), kDefaultFillColor);
    cornerRadius = clampedRadius(settings.value(QStringLiteral("shapes/cornerRadius"), 0.0).toDouble());
    arrowStart = settings.value(QStringLiteral("shapes/arrowStart"), 0).toInt();
    arrowEnd = settings.value(QStringLiteral("shapes/arrowEnd"), 0).toInt();
    arrowRoundness = clampedRoundness(settings.value(QStringLiteral("shapes/arrowRoundness"), 0.0).toDouble());
}

ShapeTool::~ShapeTool() = default;

void ShapeTool::activate(QGraphicsView *viewIn)
{
    view = viewIn;
    active = true;
    current = nullptr;
}

void ShapeTool::deactivate()
{
    // `current` is cleared before the item is discarded, so no pointer to a deleted item stays
    // behind. `view` is cleared last because discardItem takes it.
    if (current) {
        AnnotationItem *shape = current;
        current = nullptr;
        creationtool::discardItem(view, shape);
    }
    active = false;
    view = nullptr;
}

AnnotationItem *ShapeTool::beginShape(const QPointF &scenePoint)
{
    if (!view || !view->scene())
        return nullptr;
    if (current) {
        // A press while a drag is still open (its release never came): that shape is dropped.
        AnnotationItem *stale = current;
        current = nullptr;
        creationtool::discardItem(view, stale);
    }
    const double zoom = creationtool::viewZoom(view);

    auto *shape = new AnnotationItem(shapeType);
    shape->setZValue(creationtool::newItemZValue(view));
    shape->setPos(scenePoint);
    // Width and radius are screen sizes at the zoom of creation, stored in item units.
    shape->setStrokeEnabled(strokeEnabled);
    shape->setStrokeColor(strokeColor);
    // At zoom 4 a width of 2 becomes 0.5 item units, which the view shows 2 pixels wide again.
    shape->setStrokeWidth(strokeWidth / zoom);
    shape->setFillEnabled(fillEnabled);
    shape->setFillColor(fillColor);
    shape->setCornerRadius(cornerRadius / zoom);
    shape->setArrowStart(arrowStart);
    shape->setArrowEnd(arrowEnd);
    shape->setArrowRoundness(arrowRoundness);
    if (shapeType == AnnotationItem::Arrow)
        shape->setLine(QPointF(0, 0), QPointF(0, 0));
    else
        shape->setRect(QRectF(0, 0, 0, 0));
    view->scene()->addItem(shape);

    origin = scenePoint;
    lastPoint = scenePoint;
    // The press is kept in viewport pixels because finishShape tells a click from a drag in
    // pixels, which makes the limit the same at every zoom.
    const QPoint screen = view->mapFromScene(scenePoint);
    pressScreenX = screen.x();
    pressScreenY = screen.y();
    current = shape;
    return shape;
}

void ShapeTool::updateShape(const QPointF &scenePoint, bool shift)
{
    if (!current)
        return;
    lastPoint = scenePoint;
    // The item sits at the origin, unrotated and unscaled: scene offsets are item coordinates.
    QPointF d = scenePoint - origin;
    // The item's type is tested, not the tool's: setShapeType during a drag changes only the tool,
    // and the item keeps the kind of geometry it began with.
    if (current->shapeType == AnnotationItem::Arrow) {
        if (shift)
            d = snapTo45Degrees(QPointF(0, 0), d);
        current->setLine(QPointF(0, 0), d);
        return;
    }
    if (shift) {
        // A square box in the dragged quadrant: both sides take the larger distance.
        const double side = std::max(std::abs(d.x()), std::abs(d.y()));
        // A drag to (30, -10) gives side 30 and d = (30, -30): copysign keeps the quadrant.
        d = QPointF(std::copysign(side, d.x()), std::copysign(side, d.y()));
    }
    // Sizes stay non-negative whatever the direction: d = (-30, -20) gives the rectangle (-30,
    // -20, 30, 20), while the item's position remains the press point.
    current->setRect(QRectF(std::min(0.0, d.x()), std::min(0.0, d.y()), std::abs(d.x()), std::abs(d.y())));
}

AnnotationItem *ShapeTool::finishShape()
{
    if (!current)
        return nullptr;
    AnnotationItem *shape = current;
    current = nullptr;

    // Measured straight from the press to the last point, not along the path: 3 pixels right and 4
    // down make 5 and keep the shape, while a pointer that came back to the press makes 0. Without
    // a view it stays 0 and the shape is discarded.
    double moved = 0;
    if (view) {
        const QPoint end = view->mapFromScene(lastPoint);
        moved = std::hypot(end.x() - pressScreenX, end.y() - pressScreenY);
    }
    if (moved < kMinDragPixels) {
        creationtool::discardItem(view, shape);
        return nullptr;
    }
    return shape;
}

void ShapeTool::setShapeType(int type)
{
    shapeType = type;
    store("shapes/shapeType", type);
}

void ShapeTool::setStrokeEnabled(bool on)
{
    strokeEnabled = on;
    store("shapes/strokeEnabled", on);
    if (current)
        current->setStrokeEnabled(on);
}

void ShapeTool::setStrokeColor(const QColor &color)
{
    strokeColor = color;
    // HexArgb writes the alpha as well; the plain name() would drop it and the colour would come
    // back opaque.
    store("shapes/strokeColor", color.name(QColor::HexArgb));
    if (current)
        current->setStrokeColor(color);
}

void ShapeTool::setStrokeWidth(double screenWidth)
{
    // Without this test a NaN would come out of clampedWidth as 2 and overwrite the user's stored
    // width.
    if (!std::isfinite(screenWidth))
        return;
    strokeWidth = clampedWidth(screenWidth);
    store("shapes/strokeWidth", strokeWidth);
    if (current)
        current->setStrokeWidth(strokeWidth / creationtool::viewZoom(view));
}

void ShapeTool::setFillEnabled(bool on)
{
    fillEnabled = on;
    store("shapes/fillEnabled", on);
    if (current)
        current->setFillEnabled(on);
}

void ShapeTool::setFillColor(const QColor &color)
{
    fillColor = color;
    store("shapes/fillColor", color.name(QColor::HexArgb));
    if (current)
        current->setFillColor(color);
}

void ShapeTool::setCornerRadius(double screenRadius)
{
    if (!std::isfinite(screenRadius))
        return;
    cornerRadius = clampedRadius(screenRadius);
    store("shapes/cornerRadius", cornerRadius);
    if (current)
        current->setCornerRadius(cornerRadius / creationtool::viewZoom(view));
}

void ShapeTool::setArrowStart(int style)
{
    arrowStart = style;
    store("shapes/arrowStart", style);
    if (current)
        current->setArrowStart(style);
}

void ShapeTool::setArrowEnd(int style)
{
    arrowEnd = style;
    store("shapes/arrowEnd", style);
    if (current)
        current->setArrowEnd(style);
}

void ShapeTool::setArrowRoundness(double roundness)
{
    if (!std::isfinite(roundness))
        return;
    arrowRoundness = clampedRoundness(roundness);
    store("shapes/arrowRoundness", arrowRoundness);
    if (current)
        current->setArrowRoundness(arrowRoundness);
}
