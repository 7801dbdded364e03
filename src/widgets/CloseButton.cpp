/*
 * Draws a close cross on top of QAbstractButton, which supplies the click handling and leaves the
 * painting to its subclass. No hover flag is kept: each paint asks underMouse().
 */
#include "widgets/CloseButton.h"

#include <QPainter>
#include <QPainterPath>

CloseButton::CloseButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setFixedSize(28, 28);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover, true);
}

void CloseButton::enterEvent(QEnterEvent *)
{
    update();
}

void CloseButton::leaveEvent(QEvent *)
{
    update();
}

void CloseButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const bool hovered = underMouse();
    if (hovered) {
        QPainterPath plate;
        // Inset by 1 px so the smoothed edge of the plate stays inside the widget.
        plate.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
        painter.fillPath(plate, QColor(255, 255, 255, 25));
    }
    // The centre is (14, 14), so the first stroke runs from (9, 9.5) to (19, 18.5).
    const QPointF c = QRectF(rect()).center();
    QPen pen(hovered ? QColor(255, 255, 255) : QColor(160, 160, 160), 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.drawLine(QPointF(c.x() - 5, c.y() - 4.5), QPointF(c.x() + 5, c.y() + 4.5));
    painter.drawLine(QPointF(c.x() + 5, c.y() - 4.5), QPointF(c.x() - 5, c.y() + 4.5));
}
