// Mouse events sent straight to a widget, as the window system would deliver them.
// QTest's mouse moves carry no held buttons on every platform; drags that need them
// (the rubber band, item moves) are sent with these.
#pragma once

#include <QEvent>
#include <QPoint>

class QWidget;

namespace corvana::test {

// One mouse event at `pos` (widget pixels); `buttons` are those held after it.
void sendMouse(QWidget *target, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons);
// The same with keyboard modifiers held during the event.
void sendMouse(QWidget *target, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers);

// A left-button drag from `from` to `to`, passing through `via`; without a release
// when `release` is false (the drag is still running).
void leftDrag(QWidget *target, QPoint from, QPoint via, QPoint to, bool release);

// A whole drag with `button` held and `modifiers` down throughout: press at `from`,
// `steps` moves evenly along the line to `to`, release there.
void drag(QWidget *target, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint from, QPoint to,
          int steps = 4);

} // namespace corvana::test
