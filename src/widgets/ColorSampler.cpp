#include "widgets/ColorSampler.h"

#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "widgets/ColorPreview.h"

#include <QClipboard>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QPainter>
#include <QSettings>

namespace {

// True for still and animated images: the kinds whose pixels the scene cannot paint.
bool isPixelImage(const MovableImageItem *item)
{
    return !item->isTextItem() && !item->isDrawItem() && !item->isTableItem() && !item->isAnnotationItem();
}

// The image's pixel under the scene point, when it has an opaque-enough one there.
bool imagePixelAt(MovableImageItem *item, QPointF scenePoint, QColor *color)
{
    const QSize full = item->fullSize;
    QPointF local = item->mapFromScene(scenePoint);
    // Mirroring is drawn by the viewport, not by the item's transform.
    if (item->flippedH)
        local.setX(full.width() - local.x());
    if (item->flippedV)
        local.setY(full.height() - local.y());
    qint64 x = static_cast<qint64>(local.x());
    qint64 y = static_cast<qint64>(local.y());

    const QImage *image = nullptr;
    if (item->isAnimated()) {
        image = &item->displayImage();
    } else if (item->cold && item->firstResidentLevel > 0) {
        // Read the first level still held, at the scaled position: never rehydrate for
        // a colour. Products in 64 bits: a very wide image times a large level overflows int.
        const int level = item->firstResidentLevel;
        qint64 levelWidth = full.width();
        qint64 levelHeight = full.height();
        for (int i = 0; i < level; ++i) {
            levelWidth = qMax<qint64>(1, levelWidth / 2);
            levelHeight = qMax<qint64>(1, levelHeight / 2);
        }
        x = x * levelWidth / qMax(full.width(), 1);
        y = y * levelHeight / qMax(full.height(), 1);
        image = &item->mipLevel(level);
    } else if (!item->pixels.isNull()) {
        // A resident image's full-size pixels are level 0 already; reading them here
        // spares building the whole mip chain on the GUI thread for a hover.
        image = &item->pixels;
    } else {
        image = &item->mipLevel(0);
    }

    if (image->isNull() || x < 0 || y < 0 || x >= image->width() || y >= image->height())
        return false;
    const QColor pixel = image->pixelColor(static_cast<int>(x), static_cast<int>(y));
    if (pixel.alpha() == 0)
        return false;
    *color = pixel;
    return true;
}

} // namespace

void ColorSampler::activate(ImageCanvas *target)
{
    if (active)
        return;
    active = true;
    canvas = target;
    lastColor = QColor();
    if (!preview && canvas)
        preview = new ColorPreview(canvas->viewport());
}

void ColorSampler::deactivate()
{
    if (!active)
        return;
    active = false;
    if (preview)
        preview->hide();
}

QColor ColorSampler::colorAt(QPointF p) const
{
    if (!canvas || !canvas->boardScene())
        return QColor();
    QGraphicsScene *scene = canvas->boardScene();
    const QList<QGraphicsItem *> under = scene->items(p, Qt::IntersectsItemShape, Qt::DescendingOrder);
    if (under.isEmpty())
        return canvas->canvasColor;

    for (QGraphicsItem *graphicsItem : under) {
        auto *item = dynamic_cast<MovableImageItem *>(graphicsItem);
        if (!item || !isPixelImage(item))
            continue;
        QColor color;
        if (imagePixelAt(item, p, &color))
            return color;
    }

    // Text, strokes, shapes and tables paint themselves: render the 3 x 3 scene units
    // around the point and take the middle pixel.
    QImage render(3, 3, QImage::Format_ARGB32);
    render.fill(Qt::transparent);
    {
        QPainter painter(&render);
        painter.setRenderHint(QPainter::Antialiasing, false);
        scene->render(&painter, QRectF(0, 0, 3, 3), QRectF(p.x() - 1.5, p.y() - 1.5, 3, 3));
    }
    const QColor centre = render.pixelColor(1, 1);
    return centre.alpha() == 0 ? canvas->canvasColor : centre;
}

QString ColorSampler::copyColorAt(QPointF scenePoint)
{
    const QColor color = colorAt(scenePoint);
    if (!color.isValid())
        return QString();
    const QString text = color.name(QColor::HexRgb).toUpper();
    QGuiApplication::clipboard()->setText(text);
    QSettings().setValue(QStringLiteral("tool/color"), text);
    if (preview)
        preview->flashCopied(color);
    return text;
}

void ColorSampler::updatePreview(QPointF scenePoint, QPoint viewportPoint)
{
    if (!preview || !canvas)
        return;
    const QColor color = colorAt(scenePoint);
    if (!color.isValid())
        return;
    lastColor = color;
    preview->showAt(color, viewportPoint);
}
