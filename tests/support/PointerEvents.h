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

// A left-button drag from `from` to `to`, passing through `via`; without a release
// when `release` is false (the drag is still running).
void leftDrag(QWidget *target, QPoint from, QPoint via, QPoint to, bool release);

} // namespace corvana::test
