/*
 * Draws the picker's controls and turns pointer positions into values from 0 to 1. A press or drag
 * on the square or a strip only emits picked and changes nothing in the control; its marker moves
 * once the owner writes the new values into the public fields and calls update(). Picking and
 * marker drawing share the scale of width - 1 (and height - 1 in the square), so the marker lands
 * under the pointer. Swatch slots likewise show what setSlot gave them and report presses.
 */
#include "widgets/ColorPickerParts.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// The markers' two outlines: a dark halo, then a white ring inside it.
const QColor kMarkerHalo(0, 0, 0, 170);

// Needed because a drag keeps delivering moves after the pointer has left the widget, with
// positions below 0 or beyond its size.
double clamp01(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

} // namespace

void paintCheckerboard(QPainter &painter, const QRect &rect, int side)
{
    painter.fillRect(rect, QColor(102, 102, 102));
    // The last row and column may reach past rect: 232 px with side 6 gives 39 columns that end at
    // 234. The callers here set a clip path first.
    for (int row = 0; row * side < rect.height(); ++row) {
        for (int column = 0; column * side < rect.width(); ++column) {
            if ((row + column) % 2 == 0)
                painter.fillRect(QRect(rect.left() + column * side, rect.top() + row * side, side, side),
                                 QColor(153, 153, 153));
        }
    }
}

// ---- SvSquare ---------------------------------------------------------------------------

SvSquare::SvSquare(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(232, 156);
    setCursor(Qt::CrossCursor);
}

void SvSquare::paintEvent(QPaintEvent *)
{
    const double dpr = devicePixelRatioF();
    // The picture depends on the hue alone, so moving the marker reuses it.
    if (dirty || cache.isNull()) {
        // At least 2 pixels each way, because the loops divide by w - 1 and h - 1. Using device
        // pixels keeps the picture sharp on scaled screens.
        const int w = std::max(2, int(std::lround(width() * dpr)));
        const int h = std::max(2, int(std::lround(height() * dpr)));
        cache = QImage(w, h, QImage::Format_RGB32);
        const double h360 = std::min(hue, kMaxHue) / 360.0;
        for (int i = 0; i < h; ++i) {
            auto *line = reinterpret_cast<QRgb *>(cache.scanLine(i));
            // 1 in the top row, 0 in the bottom row.
            const double v = 1.0 - double(i) / (h - 1);
            for (int j = 0; j < w; ++j)
                line[j] = QColor::fromHsvF(h360, double(j) / (w - 1), v, 1.0).rgb();
        }
        cache.setDevicePixelRatio(dpr);
        dirty = false;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 4, 4);
    painter.setClipPath(clip);
    painter.drawImage(QRectF(rect()), cache);
    painter.setClipping(false);

    // The reverse of pickAt: in the 232 x 156 square, sat 0.5 and val 1 put the marker at (115.5,
    // 0).
    const QPointF marker((width() - 1) * sat, (1.0 - val) * (height() - 1));
    painter.setBrush(Qt::NoBrush);
    // The dark stroke covers radius 4 to 7 and the white one 4.25 to 5.75, so a dark rim stays
    // visible around the white ring on light colours.
    painter.setPen(QPen(kMarkerHalo, 3));
    painter.drawEllipse(marker, 5.5, 5.5);
    painter.setPen(QPen(Qt::white, 1.5));
    painter.drawEllipse(marker, 5.0, 5.0);
}

void SvSquare::pickAt(QPointF pos)
{
    // y grows downwards while the value grows upwards, hence 1 minus. The bottom left corner (0,
    // 155) gives 0 and 0, which is black.
    emit picked(clamp01(pos.x() / (width() - 1)), clamp01(1.0 - pos.y() / (height() - 1)));
}

void SvSquare::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        pickAt(event->position());
}

void SvSquare::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton)
        pickAt(event->position());
}

// ---- GradientStrip ----------------------------------------------------------------------

GradientStrip::GradientStrip(Kind kind, QWidget *parent)
    : QWidget(parent)
    , kind(kind)
{
    setFixedSize(232, 14);
}

void GradientStrip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 3, 3);
    painter.setClipPath(clip);
    QLinearGradient gradient(0, 0, width(), 0);
    if (kind == Alpha) {
        // Drawn before the gradient, so that it shows through the translucent part.
        paintCheckerboard(painter, rect(), 6);
        // Both ends have the same red, green and blue and differ in alpha only, whatever alpha
        // baseColor carries.
        QColor clear = baseColor;
        clear.setAlpha(0);
        QColor opaque = baseColor;
        opaque.setAlpha(255);
        gradient.setColorAt(0, clear);
        gradient.setColorAt(1, opaque);
    } else {
        // Seven stops, 60 degrees apart; i % 6 turns the last one back into hue 0, so the strip
        // ends in the red it starts with.
        for (int i = 0; i <= 6; ++i)
            gradient.setColorAt(i / 6.0, QColor::fromHsvF((i % 6) / 6.0, 1.0, 1.0, 1.0));
    }
    painter.fillRect(rect(), gradient);
    painter.setClipping(false);

    // 5 px wide and centred on the position: 0.5 gives 115.5, so it spans 113 to 118. At either
    // end about half of it falls outside the widget.
    const QRectF marker((width() - 1) * position - 2.5, 0.5, 5, height() - 1);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(kMarkerHalo, 3));
    painter.drawRoundedRect(marker, 2, 2);
    painter.setPen(QPen(Qt::white, 1.5));
    painter.drawRoundedRect(marker, 2, 2);
}

void GradientStrip::pickAt(QPointF pos)
{
    emit picked(clamp01(pos.x() / (width() - 1)));
}

void GradientStrip::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        pickAt(event->position());
}

void GradientStrip::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton)
        pickAt(event->position());
}

// ---- SwatchSlot -------------------------------------------------------------------------

SwatchSlot::SwatchSlot(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(22, 22);
    setAttribute(Qt::WA_Hover);
}

void SwatchSlot::setSlot(State state, const QColor &color)
{
    slotState = state;
    slotColor = color;
    update();
}

void SwatchSlot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px border exactly on the outermost pixels.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // An empty slot does not react to a press, so it is not highlighted either.
    const QColor border = hovered && slotState != Empty ? QColor(0, 120, 215) : QColor(60, 60, 60);
    switch (slotState) {
    case Empty:
        painter.setBrush(QColor(38, 38, 38));
        painter.setPen(QPen(QColor(51, 51, 51), 1));
        painter.drawRoundedRect(box, 4, 4);
        break;
    case Colour: {
        QPainterPath clip;
        clip.addRoundedRect(box, 4, 4);
        painter.setClipPath(clip);
        if (slotColor.alpha() < 255)
            paintCheckerboard(painter, rect(), 5);
        painter.fillRect(rect(), slotColor);
        // The clip follows the same outline as the border and would cut away the outer half of its
        // stroke.
        painter.setClipping(false);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(border, 1));
        painter.drawRoundedRect(box, 4, 4);
        break;
    }
    case Add: {
        painter.setBrush(QColor(45, 45, 45));
        painter.setPen(QPen(border, 1));
        painter.drawRoundedRect(box, 4, 4);
        const QPointF centre = QRectF(rect()).center();
        painter.setPen(QPen(hovered ? QColor(220, 220, 220) : QColor(128, 128, 128), 1.5));
        painter.drawLine(centre - QPointF(4, 0), centre + QPointF(4, 0));
        painter.drawLine(centre - QPointF(0, 4), centre + QPointF(0, 4));
        break;
    }
    }
}

void SwatchSlot::mousePressEvent(QMouseEvent *event)
{
    // Reported on the press, without waiting for the release.
    if (event->button() == Qt::LeftButton && slotState != Empty)
        emit clicked();
    else if (event->button() == Qt::RightButton && slotState == Colour)
        emit rightClicked(event->globalPosition().toPoint());
}

void SwatchSlot::enterEvent(QEnterEvent *)
{
    hovered = true;
    update();
}

void SwatchSlot::leaveEvent(QEvent *)
{
    hovered = false;
    update();
}
