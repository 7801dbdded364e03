/*
 * Shows one message at a time over its parent widget, fading the whole toast through a single
 * opacity effect. Both entry points first stop the timer and the two animations, then set mode,
 * text and placement, take the new size, move and fade in; the position depends on the size, so
 * that order matters. A timed message ends through the timer, an action toast through its button
 * or two counted inputs, and both leave by the same fade-out, whose end hides the widget. The
 * application-wide event filter supplies those inputs and follows the parent's changes.
 */
#include "widgets/ToastNotification.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

ToastNotification::ToastNotification(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(22, 14, 22, 14);
    layout->setSpacing(14);

    m_label = new QLabel(this);
    m_label->setStyleSheet(QStringLiteral("QLabel {  color: white;  font-family: 'Roboto', sans-serif;  font-size: "
                                          "14px;  font-weight: 500;  background: transparent;}"));
    layout->addWidget(m_label);

    m_button = new QPushButton(this);
    m_button->setFocusPolicy(Qt::NoFocus); // a click on it leaves the keyboard with the board
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setStyleSheet(QStringLiteral(
        "QPushButton {  color: #4a9eff;  background: transparent;  border: 1px solid rgba(74,158,255,180);  "
        "border-radius: 6px;  padding: 5px 12px;  font-size: 13px;  font-weight: 600;}QPushButton:hover { "
        "background: rgba(74,158,255,40); }QPushButton:pressed { background: rgba(74,158,255,70); }"));
    m_button->hide();
    layout->addWidget(m_button);

    m_effect = new QGraphicsOpacityEffect(this);
    m_effect->setOpacity(0.0);
    setGraphicsEffect(m_effect);
    m_fadeIn = new QPropertyAnimation(m_effect, "opacity", this);
    m_fadeIn->setDuration(120);
    m_fadeOut = new QPropertyAnimation(m_effect, "opacity", this);
    m_fadeOut->setDuration(700);
    // An animation stopped before its end does not emit finished, so a message that interrupts the
    // fade-out is not hidden by it.
    connect(m_fadeOut, &QPropertyAnimation::finished, this, &QWidget::hide);
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &ToastNotification::fadeOut);

    if (parent)
        parent->installEventFilter(this);
    qApp->installEventFilter(this);
    hide();
}

QString ToastNotification::text() const
{
    return m_label->text();
}

void ToastNotification::showMessage(const QString &text, int timeoutMs, int placement)
{
    m_timer->stop();
    m_fadeIn->stop();
    m_fadeOut->stop();
    m_actionMode = 0;
    m_outsideInput = 0;
    m_label->setText(text);
    setAttribute(Qt::WA_TransparentForMouseEvents, true); // clicks fall through to the canvas
    m_placement = placement;
    m_button->hide();
    m_callback = nullptr;
    adjustSize();
    reposition();
    fadeIn();
    // The time-out includes the 120 ms fade-in but not the fade-out: with 2000 the toast is gone
    // after about 2700 ms.
    m_timer->start(timeoutMs);
}

void ToastNotification::showAction(const QString &text, const QString &buttonText, std::function<void()> callback)
{
    m_timer->stop();
    m_fadeIn->stop();
    m_fadeOut->stop();
    m_actionMode = 1;
    m_outsideInput = 0;
    m_label->setText(text);
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    m_placement = int(ToastPlacement::NearBottom);
    m_callback = std::move(callback);
    // Earlier connections would add up: after two action toasts one click would run the callback
    // twice.
    m_button->disconnect();
    if (buttonText.isEmpty()) {
        m_button->hide();
    } else {
        m_button->setText(buttonText);
        m_button->show();
        connect(m_button, &QPushButton::clicked, this, &ToastNotification::onButtonClicked);
    }
    adjustSize();
    reposition();
    fadeIn();
}

void ToastNotification::onButtonClicked()
{
    // A copy, so the callback may show another toast safely.
    const std::function<void()> callback = m_callback;
    // Fade first, callback second: a toast shown by the callback stops this fade. The other way
    // round, the new toast would be faded out at once.
    m_timer->stop();
    if (isVisible())
        fadeOut();
    if (callback)
        callback();
}

void ToastNotification::fadeIn()
{
    show();
    raise();
    m_fadeIn->stop();
    // Starts from the current opacity, so a toast caught at 0.4 while fading out brightens from
    // there without a jump.
    m_fadeIn->setStartValue(m_effect->opacity());
    m_fadeIn->setEndValue(1.0);
    m_fadeIn->start();
}

void ToastNotification::fadeOut()
{
    if (!isVisible())
        return;
    m_fadeOut->stop();
    m_fadeOut->setStartValue(m_effect->opacity());
    m_fadeOut->setEndValue(0.0);
    m_fadeOut->start();
}

QPoint ToastNotification::placementPosition() const
{
    QWidget *parent = parentWidget();
    if (!parent)
        return pos();
    QRect area(parent->mapToGlobal(QPoint(0, 0)), parent->size());
    if (QScreen *screen = parent->screen()) {
        // Only the part of the parent on the screen counts, so the toast stays in view when the
        // window hangs over an edge. The clipping needs global coordinates; a parent wholly off
        // the screen keeps its full area.
        const QRect visible = area.intersected(screen->availableGeometry());
        if (!visible.isEmpty())
            area = visible;
    }
    area.moveTopLeft(parent->mapFromGlobal(area.topLeft()));
    const int x = area.x() + (area.width() - width()) / 2;
    int y;
    // In an area 800 px high a 48 px toast goes 716 px down, 36 above the bottom, or in the upper
    // placement to 114 - 24 = 90. Small areas hit the limits: the area's top in the first case, 14
    // px below it in the second.
    if (m_placement == int(ToastPlacement::NearBottom))
        y = qMax(area.y() + area.height() - height() - 36, area.y());
    else
        y = area.y() + qMax(area.height() / 7 - height() / 2, 14);
    return QPoint(x, y);
}

void ToastNotification::reposition()
{
    if (parentWidget())
        move(placementPosition());
}

void ToastNotification::countOutsideInput()
{
    if (++m_outsideInput >= 2) {
        m_timer->stop();
        if (isVisible())
            fadeOut();
    }
}

bool ToastNotification::eventFilter(QObject *watched, QEvent *event)
{
    QWidget *parent = parentWidget();
    if (parent && watched == parent && event->type() == QEvent::Resize) {
        reposition();
    } else if (parent && isVisible() && event->type() == QEvent::Move && watched == parent->window()) {
        reposition();
    }
    if (m_actionMode == 1 && isVisible()
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress
            || event->type() == QEvent::Wheel)) {
        // One user input reaches the top-level window object first, then its target
        // widget, so a single click or key anywhere counts twice and dismisses.
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || (widget != this && !isAncestorOf(widget)))
            countOutsideInput();
    }
    return QWidget::eventFilter(watched, event);
}

void ToastNotification::mousePressEvent(QMouseEvent *event)
{
    // A press on the toast itself is skipped by the filter and counted here, as the second after
    // the window object's. The button accepts its own presses, so they do not get this far.
    if (m_actionMode == 1 && isVisible())
        countOutsideInput();
    QWidget::mousePressEvent(event);
}

void ToastNotification::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 30), 1));
    p.setBrush(m_actionMode == 1 ? QColor(30, 30, 30, 235) : QColor(0, 0, 0, 245));
    p.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 12, 12);
}
