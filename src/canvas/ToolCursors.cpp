#include "canvas/ToolCursors.h"

#include <QCursor>
#include <QGuiApplication>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kPencilSide = 22;
constexpr int kIconCursorSide = 32;
// The pencil's tip in its 22 x 22 pixmap, right- and left-handed.
constexpr QPoint kPencilTipRight(3, 20);
constexpr QPoint kPencilTipLeft(18, 20);
// The eyedroppers' tip in their 32 x 32 pixmap.
constexpr QPoint kEyedropperTip(6, 26);
// The eraser ring's drawable diameters.
constexpr int kRingMin = 6;
constexpr int kRingMax = 512;
// Handle cursors turn in steps of this many degrees: 72 steps per screen ratio.
constexpr int kHandleStepDegrees = 5;
constexpr int kHandleSteps = 360 / kHandleStepDegrees;
// Key spacing between angle steps; the screen-ratio part of a key stays below it.
constexpr int kStepKeySpacing = 5000;

const QString kRotateModeIcon = QStringLiteral(":/icons/phosphor/arrows-clockwise-fill.svg");
// The rotation zones' arc.
const QString kRotateHandleIcon = QStringLiteral(":/icons/phosphor/arrow-arc-right.svg");
const QString kResizeHandleIcon = QStringLiteral(":/icons/phosphor/arrows-out-simple-fill.svg");

// The icon rendered over a transparent square pixmap, then every painted pixel turned
// white: a white silhouette that shows on the board's usual dark background.
QPixmap whiteSilhouette(const QString &svgPath, int side)
{
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QSvgRenderer renderer(svgPath);
    renderer.render(&painter, QRectF(0, 0, side, side));
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), Qt::white);
    painter.end();
    return pixmap;
}

// The device pixel ratio of the screen under the pointer, else of the primary screen,
// else 1.
double pointerScreenRatio()
{
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

// The ratio part of a cache key: hundredths of the ratio, kept below the step spacing so
// that keys of different steps never meet.
int ratioKey(double ratio)
{
    if (!std::isfinite(ratio) || ratio <= 0.0)
        ratio = 1.0;
    return std::clamp(int(std::min(ratio, 49.0) * 100.0 + 0.5), 1, kStepKeySpacing - 1);
}

struct HandleCursorCache {
    QMutex mutex;
    QHash<int, QCursor> rotateMode;
    QHash<int, QCursor> rotateHandle;
    QHash<int, QCursor> resizeHandle;
};

HandleCursorCache &handleCache()
{
    static HandleCursorCache cache;
    return cache;
}

QCursor cachedSvgCursor(QHash<int, QCursor> &table, const QString &svgPath, int step)
{
    const double ratio = pointerScreenRatio();
    const int key = ratioKey(ratio) + step * kStepKeySpacing;
    QMutexLocker locker(&handleCache().mutex);
    const auto found = table.constFind(key);
    if (found != table.constEnd())
        return *found;
    const QCursor cursor = makeSvgCursor(svgPath, step * kHandleStepDegrees, ratio);
    table.insert(key, cursor);
    return cursor;
}

} // namespace

QPixmap makePencilPixmap()
{
    return whiteSilhouette(QStringLiteral(":/icons/phosphor/pencil-simple-fill.svg"), kPencilSide);
}

const QPixmap &pencilPixmap(bool leftHanded)
{
    static const QPixmap right = makePencilPixmap();
    static const QPixmap left = right.transformed(QTransform::fromScale(-1, 1),
                                                  Qt::FastTransformation);
    return leftHanded ? left : right;
}

QCursor pencilCursor(bool leftHanded)
{
    static const QCursor right(pencilPixmap(false), kPencilTipRight.x(), kPencilTipRight.y());
    static const QCursor left(pencilPixmap(true), kPencilTipLeft.x(), kPencilTipLeft.y());
    return leftHanded ? left : right;
}

QPixmap brushCursorPixmap(int width, bool leftHanded, QPoint *hotSpot)
{
    // The circle's radius and its extent with the pen's width around it.
    const int radius = std::max(width / 2, 1);
    const int extent = radius + 2;
    const QPoint tip = leftHanded ? kPencilTipLeft : kPencilTipRight;
    // Room on each side of the centre for the circle or the pencil, whichever reaches
    // further: the pencil lies up and to the right of its tip (left when mirrored).
    const int left = std::max(extent, tip.x());
    const int top = std::max(extent, tip.y());
    const int right = std::max(extent, kPencilSide - tip.x());
    QPixmap pixmap(left + right, extent + top);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(255, 255, 255, 180), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(left, top), radius, radius);
    painter.drawPixmap(left - tip.x(), top - tip.y(), pencilPixmap(leftHanded));
    painter.end();
    if (hotSpot)
        *hotSpot = QPoint(left, top);
    return pixmap;
}

int brushCursorDiameter(double diameter)
{
    if (!std::isfinite(diameter))
        return diameter > 0 ? kRingMax : kRingMin;
    return int(std::lround(std::clamp(diameter, double(kRingMin), double(kRingMax))));
}

QCursor makeBrushCursor(int diameter)
{
    const int d = std::clamp(diameter, kRingMin, kRingMax);
    const int side = d + 4;
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    const QPointF centre(side / 2.0, side / 2.0);
    const double radius = d / 2.0;
    const auto ring = [&](const QColor &color, double width, double r) {
        painter.setPen(QPen(color, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.drawEllipse(centre, r, r);
    };
    // Dark outside, light middle, dark inside: visible on light and dark images alike.
    ring(QColor(0, 0, 0, 220), 1.0, radius + 0.5);
    ring(QColor(255, 255, 255, 240), 1.5, radius - 0.5);
    ring(QColor(0, 0, 0, 220), 1.0, radius - 1.5);
    painter.setPen(QPen(QColor(255, 255, 255, 220), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.drawPoint(centre);
    painter.end();
    return QCursor(pixmap, side / 2, side / 2);
}

QCursor eyedropperCursor()
{
    static const QCursor cursor(whiteSilhouette(QStringLiteral(":/icons/phosphor/eyedropper-fill.svg"),
                                                kIconCursorSide),
                                kEyedropperTip.x(), kEyedropperTip.y());
    return cursor;
}

QCursor eyedropperSampleCursor()
{
    static const QCursor cursor(
        whiteSilhouette(QStringLiteral(":/icons/phosphor/eyedropper-sample-fill.svg"), kIconCursorSide),
        kEyedropperTip.x(), kEyedropperTip.y());
    return cursor;
}

QCursor makeSvgCursor(const QString &svgPath, int angle, double devicePixelRatio)
{
    QPixmap pixmap(kIconCursorSide, kIconCursorSide);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double half = kIconCursorSide / 2.0;
    painter.translate(half, half);
    painter.rotate(angle);
    painter.translate(-half, -half);
    QSvgRenderer renderer(svgPath);
    renderer.render(&painter, QRectF(0, 0, kIconCursorSide, kIconCursorSide));
    painter.end();
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return QCursor(pixmap, kIconCursorSide / 2, kIconCursorSide / 2);
}

int handleCursorStep(double angle)
{
    if (!std::isfinite(angle))
        return 0;
    double turned = std::fmod(angle, 360.0);
    if (turned < 0.0)
        turned += 360.0;
    return int(std::lround(turned / kHandleStepDegrees)) % kHandleSteps;
}

QCursor rotateModeCursor()
{
    return cachedSvgCursor(handleCache().rotateMode, kRotateModeIcon, 0);
}

QCursor rotateHandleCursor(double angle)
{
    return cachedSvgCursor(handleCache().rotateHandle, kRotateHandleIcon, handleCursorStep(angle));
}

QCursor resizeHandleCursor(double angle)
{
    return cachedSvgCursor(handleCache().resizeHandle, kResizeHandleIcon, handleCursorStep(angle));
}

int handleCursorCacheSize()
{
    HandleCursorCache &cache = handleCache();
    QMutexLocker locker(&cache.mutex);
    return int(cache.rotateMode.size() + cache.rotateHandle.size() + cache.resizeHandle.size());
}
