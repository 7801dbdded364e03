/*
 * Paints captured screen pictures over the whole widget and reads colours back from them, not from
 * the live screen. Each mouse move goes through sampleGrid, which picks the picture under the
 * pointer, converts the point to that picture's device pixels, fills the loupe and moves it. A
 * press or Escape ends in a signal, and the overlay does not close itself. colorAt and sampleGrid
 * share the same lookup and clamping, so the loupe's centre cell and the reported colour come from
 * the same pixel.
 */
#include "widgets/SamplerOverlay.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

// 11 cells of 12 px plus a 1 px border on both sides: 132 + 2 = 134. The height adds the 22 px
// info strip: 132 + 22 + 2 = 156. Change these together with kGridSize and kCell.
constexpr int kLoupeWidth = 134;
constexpr int kLoupeHeight = 156;
constexpr int kLoupeOffset = 24;      // gap between the pointer and the loupe
const QColor kLoupeBackground(31, 33, 37);
const QColor kLoupeOutline(60, 60, 60);

// Device pixel of `shot` under the overlay point p, truncated towards zero.
QPoint devicePixel(const ScreenShot &shot, QPoint p)
{
    // Overlay points are logical while the image is in device pixels: with the picture at x 100
    // and a ratio of 1.5, point 111 gives 16.5 and so column 16.
    return QPoint(static_cast<int>((p.x() - shot.rect.x()) * shot.dpr),
                  static_cast<int>((p.y() - shot.rect.y()) * shot.dpr));
}

// The image must not be null, as the upper bound would then be -1; both callers check this first.
QPoint clampedTo(const QImage &image, QPoint pixel)
{
    return QPoint(qBound(0, pixel.x(), image.width() - 1), qBound(0, pixel.y(), image.height() - 1));
}

} // namespace

LoupeWidget::LoupeWidget(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(kLoupeWidth, kLoupeHeight);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LoupeWidget::setSample(const QImage &grid, const QColor &color)
{
    gridImage = grid;
    sampleColor = color;
    update();
}

void LoupeWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), kLoupeBackground);

    // The enlarged pixels: 11 cells of 12 px inside a 1 px border.
    const int area = kGridSize * kCell; // 132
    if (!gridImage.isNull()) {
        // Smoothing would blend neighbouring samples; without it each cell stays one flat colour.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(QRect(1, 1, area, area), gridImage);
    }
    painter.setPen(QPen(QColor(0, 0, 0, 60), 1));
    // Runs over 13, 25 and so on to 121, the ten inner boundaries between eleven cells.
    for (int v = 1 + kCell; v < area; v += kCell) {
        painter.drawLine(v, 1, v, area);
        painter.drawLine(1, v, area, v);
    }

    // The centre cell: a dark outline inside, a white one around it.
    const QRect centre(1 + 5 * kCell, 1 + 5 * kCell, kCell, kCell);
    painter.setPen(QPen(QColor(0, 0, 0, 200), 1));
    // A 1 px pen paints one pixel beyond a rectangle's width and height, hence the -1. The cell
    // starts at 61, so this outline covers 61 to 72 and the white one 60 to 73.
    painter.drawRect(centre.adjusted(0, 0, -1, -1));
    painter.setPen(QPen(Qt::white, 1));
    painter.drawRect(centre.adjusted(-1, -1, 0, 0));

    // The info strip: swatch and "#RRGGBB" (never the alpha).
    const QRect strip(1, 1 + area, width() - 2, 22);
    painter.fillRect(strip, kLoupeBackground);
    const QRect swatch(strip.left() + 5, strip.top() + 5, 12, 12);
    painter.setPen(kLoupeOutline);
    painter.setBrush(sampleColor);
    painter.drawRect(swatch);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QColor(220, 220, 220));
    const QRect textRect(swatch.right() + 1 + 8, strip.top(), strip.right() - swatch.right() - 8, strip.height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, sampleColor.name(QColor::HexRgb).toUpper());

    painter.setPen(kLoupeOutline);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

SamplerOverlay::SamplerOverlay(const QList<Shot> &shots, QWidget *parent)
    : QWidget(parent)
    , shots(shots)
    , loupeWidget(new LoupeWidget(this))
{
    loupeWidget->hide();
}

const SamplerOverlay::Shot *SamplerOverlay::shotFor(QPoint p) const
{
    for (const Shot &shot : shots) {
        if (shot.rect.contains(p))
            return &shot;
    }
    // A point in a gap between pictures falls back to the first one, where clamping turns it into
    // an edge pixel.
    return shots.isEmpty() ? nullptr : &shots.front();
}

QColor SamplerOverlay::colorAt(QPoint p) const
{
    const Shot *shot = shotFor(p);
    if (!shot || shot->image.isNull())
        return QColor(Qt::black);
    return shot->image.pixelColor(clampedTo(shot->image, devicePixel(*shot, p)));
}

void SamplerOverlay::sampleGrid(QPoint p)
{
    QImage grid(LoupeWidget::kGridSize, LoupeWidget::kGridSize, QImage::Format_RGB32);
    grid.fill(Qt::black);
    const Shot *shot = shotFor(p);
    if (shot && !shot->image.isNull()) {
        const QPoint centre = devicePixel(*shot, p);
        const int half = LoupeWidget::kGridSize / 2;
        for (int i = 0; i < LoupeWidget::kGridSize; ++i) {
            for (int j = 0; j < LoupeWidget::kGridSize; ++j) {
                // i is the row and j the column, each shifted by -5 to 5 around the centre.
                // Clamping each source pixel separately is what repeats the border.
                const QPoint source = clampedTo(shot->image, centre + QPoint(j - half, i - half));
                grid.setPixel(j, i, shot->image.pixel(source));
            }
        }
    }
    loupeWidget->setSample(grid, colorAt(p));

    int x = p.x() + kLoupeOffset;
    int y = p.y() + kLoupeOffset;
    // Each axis flips on its own. In an overlay 1920 wide, a pointer at x 1800 would need 1824 +
    // 134 = 1958, so the loupe goes to 1800 - 134 - 24 = 1642.
    if (width() < x + loupeWidget->width())
        x = p.x() - loupeWidget->width() - kLoupeOffset;
    if (height() < y + loupeWidget->height())
        y = p.y() - loupeWidget->height() - kLoupeOffset;
    loupeWidget->move(x, y);
    if (loupeWidget->isHidden())
        loupeWidget->show();
}

void SamplerOverlay::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (event->button() == Qt::LeftButton)
        emit sampledColor(colorAt(event->position().toPoint()));
    else
        emit cancelRequested();
}

void SamplerOverlay::mouseMoveEvent(QMouseEvent *event)
{
    event->accept();
    sampleGrid(event->position().toPoint());
}

void SamplerOverlay::keyPressEvent(QKeyEvent *event)
{
    // Every key is accepted, so keys other than Escape do nothing and do not travel on to a parent
    // widget.
    event->accept();
    if (event->key() == Qt::Key_Escape)
        emit cancelRequested();
}

void SamplerOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Black shows wherever no picture covers the overlay, matching colorAt's answer when there is
    // no picture at all.
    painter.fillRect(rect(), Qt::black);
    for (const Shot &shot : shots)
        painter.drawImage(shot.rect, shot.image);
}
