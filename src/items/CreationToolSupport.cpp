#include "items/CreationToolSupport.h"

#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"

#include <QGraphicsScene>
#include <QGraphicsView>

#include <algorithm>
#include <cmath>

namespace creationtool {

namespace {

// Vector items start at least this high, above the images of a typical board.
constexpr double kMinNewItemZ = 500000;
// Smallest zoom used to turn screen sizes into item units.
constexpr double kMinToolZoom = 0.0001;

} // namespace

double viewZoom(const QGraphicsView *view)
{
    if (!view)
        return 1.0;
    const double m11 = view->transform().m11();
    return std::isfinite(m11) ? std::max(m11, kMinToolZoom) : 1.0;
}

double newItemZValue(const QGraphicsView *view)
{
    if (const auto *canvas = qobject_cast<const ImageCanvas *>(view))
        return std::max(canvas->nextTopZValue(), kMinNewItemZ);
    return kMinNewItemZ;
}

void discardItem(QGraphicsView *view, MovableImageItem *item)
{
    if (!item)
        return;
    if (auto *canvas = qobject_cast<ImageCanvas *>(view))
        canvas->removeItem(item);
    else if (item->scene())
        item->scene()->removeItem(item);
    delete item;
}

} // namespace creationtool
