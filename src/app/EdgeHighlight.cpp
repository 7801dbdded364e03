/*
 * Draws a one-pixel grey outline over its parent and animates its opacity. fadeIn and fadeOut only
 * set a target and start the timer; each tick moves the opacity one step closer and repaints. An
 * event filter on the parent keeps the outline at the parent's size.
 */
#include "app/EdgeHighlight.h"

#include <QEvent>
#include <QPainter>

EdgeHighlight::EdgeHighlight(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    hide();
    fadeTimer.setInterval(16);
    connect(&fadeTimer, &QTimer::timeout, this, &EdgeHighlight::onFadeTick);
    if (parent)
        parent->installEventFilter(this);
}

void EdgeHighlight::fadeIn()
{
    if (qFuzzyCompare(m_target, 1.0))
        return;
    m_target = 1.0;
    if (QWidget *parent = parentWidget())
        setGeometry(parent->rect());
    if (isHidden()) {
        show();
        raise();
    }
    fadeTimer.start();
}

void EdgeHighlight::fadeOut()
{
    // Both values are tested: with the target at 0 but some opacity left, a fade is still running
    // and must go on.
    if (qFuzzyIsNull(m_target) && qFuzzyIsNull(m_opacity))
        return;
    m_target = 0.0;
    fadeTimer.start();
}

void EdgeHighlight::onFadeTick()
{
    if (m_opacity < m_target)
        m_opacity = std::min(1.0, m_opacity + m_step);
    else
        m_opacity = std::max(0.0, m_opacity - m_step);
    // Snapping to the target stops the timer; at zero the widget is hidden too, so the next fadeIn
    // shows and raises it again.
    if (std::abs(m_opacity - m_target) < 0.001) {
        m_opacity = m_target;
        fadeTimer.stop();
        if (m_opacity <= 0.0)
            hide();
    }
    update();
}

bool EdgeHighlight::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return false;
}

void EdgeHighlight::paintEvent(QPaintEvent *)
{
    if (m_opacity <= 0.0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    QColor grey(128, 128, 128);
    grey.setAlphaF(float(m_opacity));
    QPen pen(grey, 1, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The half-pixel inset centres the pen on whole pixels: at width 100 the sides run at 0.5 and
    // 99.5, filling columns 0 and 99.
    painter.drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
}
