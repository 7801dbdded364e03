/*
 * Builds mouse events by hand and delivers them with sendEvent, so the target has handled each one
 * before the next is made. Both drags go through sendMouse; their moves name no button as the
 * cause but report the held one.
 */
#include "PointerEvents.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

namespace corvana::test {

void sendMouse(QWidget *target, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    sendMouse(target, type, pos, button, buttons, Qt::NoModifier);
}

void sendMouse(QWidget *target, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers)
{
    QMouseEvent event(type, pos, target->mapToGlobal(pos), button, buttons, modifiers);
    QApplication::sendEvent(target, &event);
}

void leftDrag(QWidget *target, QPoint from, QPoint via, QPoint to, bool release)
{
    sendMouse(target, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    sendMouse(target, QEvent::MouseMove, via, Qt::NoButton, Qt::LeftButton);
    sendMouse(target, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    if (release)
        sendMouse(target, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

void drag(QWidget *target, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint from, QPoint to, int steps)
{
    sendMouse(target, QEvent::MouseButtonPress, from, button, button, modifiers);
    // Each point is computed anew from `from`, so rounding does not add up and the last lands on
    // `to`: (0, 0) to (10, 0) in 4 steps gives x = 3, 5, 8, 10. With 0 steps the loop, and so the
    // division, is skipped.
    for (int i = 1; i <= steps; ++i)
        sendMouse(target, QEvent::MouseMove, from + (to - from) * i / steps, Qt::NoButton, button, modifiers);
    sendMouse(target, QEvent::MouseButtonRelease, to, button, Qt::NoButton, modifiers);
}

} // namespace corvana::test
