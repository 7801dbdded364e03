// Round corners: the selected still images get transparent rounded corners as one
// "Round Corners" entry, and the radius dialog previews the arcs on the board while open.
//
// Only the corner boxes (radius x radius at each corner) are worked on: everything
// outside them lies wholly inside the rounded rectangle and keeps its pixels exactly. In
// the boxes, the rounded rectangle's antialiased coverage scales each pixel's alpha, as a
// clip to that shape would.

#include "canvas/ImageCanvas.h"

#include "canvas/RoundCorners.h"
#include "commands/ImageEditCommands.h"
#include "dialogs/RoundCornersDialog.h"
#include "items/MovableImageItem.h"

#include <QGraphicsScene>
#include <QPainter>
#include <QPainterPath>
#include <QSettings>

#include <algorithm>

namespace {

constexpr int kDefaultRadius = 20;

// Scales the alpha of the pixels in `box` by the rounded rectangle's coverage there.
// `image` is RGBA8888 (alpha is byte 3 of each pixel).
void cutCorner(QImage &image, const QPainterPath &shape, const QRect &box)
{
    // The coverage of the box, read from the alpha of a premultiplied white fill.
    QImage coverage(box.size(), QImage::Format_ARGB32_Premultiplied);
    coverage.fill(Qt::transparent);
    {
        QPainter painter(&coverage);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(-box.topLeft());
        painter.fillPath(shape, Qt::white);
    }
    for (int y = 0; y < box.height(); ++y) {
        const auto *cover = reinterpret_cast<const QRgb *>(coverage.constScanLine(y));
        uchar *pixel = image.scanLine(box.top() + y) + box.left() * 4;
        for (int x = 0; x < box.width(); ++x, pixel += 4) {
            const int c = qAlpha(cover[x]);
            if (c != 255)
                pixel[3] = uchar((pixel[3] * c + 127) / 255);
        }
    }
}

} // namespace

int roundCornersRadius()
{
    return QSettings().value(QStringLiteral("roundCorners/radius"), kDefaultRadius).toInt();
}

int effectiveCornerRadius(QSize size, int radius)
{
    const int r = std::min(std::min(size.width(), size.height()) / 2, radius);
    return r < 2 ? 1 : r;
}

QImage roundedImage(const QImage &image, int radius)
{
    if (image.isNull())
        return QImage();
    // A private copy in the result's format; the pixels between the corners stay as they are.
    QImage result = image.convertToFormat(QImage::Format_RGBA8888);
    // convertToFormat shares the buffer when the format already matches; bits() makes the
    // copy, and a copy that cannot be allocated leaves the image null.
    if (result.isNull() || !result.bits())
        return QImage();
    const int w = result.width();
    const int h = result.height();
    const int r = effectiveCornerRadius(result.size(), radius);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, w, h), r, r, Qt::AbsoluteSize);
    const int bw = std::min(r, w);
    const int bh = std::min(r, h);
    cutCorner(result, shape, QRect(0, 0, bw, bh));
    cutCorner(result, shape, QRect(w - bw, 0, bw, bh));
    cutCorner(result, shape, QRect(0, h - bh, bw, bh));
    cutCorner(result, shape, QRect(w - bw, h - bh, bw, bh));
    return result;
}

std::vector<ImageEditEntry> roundCornersOfSelection(QGraphicsScene *scene, int radius)
{
    std::vector<ImageEditEntry> entries;
    if (!scene || radius <= 0)
        return entries;
    for (QGraphicsItem *selected : scene->selectedItems()) {
        auto *item = dynamic_cast<MovableImageItem *>(selected);
        // Texts, strokes, shapes and tables hold no pixels; animations are not cut.
        if (!item || item->isAnimated() || item->isTextItem() || item->isDrawItem() || item->isAnnotationItem()
            || item->isTableItem())
            continue;
        // Rehydrates a cold image.
        const QImage before = item->sourceImage();
        if (before.isNull())
            continue;
        QImage after = roundedImage(before, radius);
        if (after.isNull())
            continue;
        entries.push_back({item, before, std::move(after), item->encodedSource()});
    }
    return entries;
}

void ImageCanvas::roundCornersSelected()
{
    if (refuseToolEntry())
        return;
    std::vector<ImageEditEntry> entries = roundCornersOfSelection(scene, roundCornersRadius());
    if (entries.empty())
        return;
    for (const ImageEditEntry &entry : entries) {
        entry.item->setSourceImage(entry.after);
        entry.item->markPixelsEdited();
        refreshItemPixels(entry.item);
    }
    pushUndoCommand(new RoundCornersCommand(this, std::move(entries)));
    updateViewport();
}

void ImageCanvas::openRoundCornersSettings()
{
    if (toolMode != ModeIdle)
        return;
    const auto preview = [this](int radius) {
        if (radius == roundCornerPreviewRadius)
            return;
        roundCornerPreviewRadius = radius;
        updateViewport();
    };
    if (showRoundCornersDialog(window(), preview))
        roundCornersSelected();
}
