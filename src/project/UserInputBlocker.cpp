#include "project/UserInputBlocker.h"

#include "project/ProgressOverlay.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <utility>

UserInputBlocker::UserInputBlocker(ProgressOverlay *overlay)
    : overlay(overlay)
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

UserInputBlocker::~UserInputBlocker()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool UserInputBlocker::isUserInput(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

namespace {

// Keys released while input was blocked and not pressed again since, in release order.
QList<int> &keysReleasedWhileBlocked()
{
    static QList<int> keys;
    return keys;
}

// The last key release dropped: the press of a repeat pair comes with its time.
struct DroppedRelease
{
    quint32 scanCode = 0;
    quint64 timestamp = 0;
};

DroppedRelease &lastDroppedRelease()
{
    static DroppedRelease release;
    return release;
}

// The press half of an X auto-repeat pair that Qt did not flag: the key released just
// before (by its native code), at the same time give or take the millisecond X rounds to.
bool isUnflaggedRepeatPress(const QKeyEvent *press)
{
    constexpr quint64 kPairSpreadMs = 1;
    const DroppedRelease &release = lastDroppedRelease();
    return press->nativeScanCode() != 0 && press->nativeScanCode() == release.scanCode
           && press->timestamp() >= release.timestamp && press->timestamp() - release.timestamp <= kPairSpreadMs;
}

} // namespace

DroppedPresses *UserInputBlocker::droppedPresses()
{
    // Owned by the application object: a test that makes a new one gets a new notifier.
    static QPointer<DroppedPresses> presses;
    if (!presses)
        presses = new DroppedPresses(QCoreApplication::instance());
    return presses;
}

void UserInputBlocker::noteDroppedKeyEvent(const QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return;
    const auto *key = static_cast<const QKeyEvent *>(event);
    // A held key's auto-repeats change nothing: it stays down.
    if (key->isAutoRepeat() || key->key() == 0 || key->key() == Qt::Key_unknown)
        return;
    // Every press is first offered to the window's commands as a shortcut override; one
    // that a command's shortcut takes never comes as a key press (the command's shortcut
    // event is dropped instead). The override is the one event of every press.
    if (type == QEvent::ShortcutOverride) {
        if (!isUnflaggedRepeatPress(key))
            emit droppedPresses()->keyPressDropped(*key);
        return;
    }
    QList<int> &released = keysReleasedWhileBlocked();
    released.removeAll(key->key());
    if (type == QEvent::KeyRelease) {
        released.append(key->key());
        lastDroppedRelease() = {key->nativeScanCode(), key->timestamp()};
    }
}

QList<int> UserInputBlocker::takeKeysReleasedWhileBlocked()
{
    return std::exchange(keysReleasedWhileBlocked(), {});
}

bool UserInputBlocker::eventFilter(QObject *watched, QEvent *event)
{
    if (!isUserInput(event))
        return QObject::eventFilter(watched, event);
    if (overlay && watched == overlay)
        return QObject::eventFilter(watched, event); // Escape handed over below
    noteDroppedKeyEvent(event);
    if (event->type() == QEvent::MouseButtonPress && event->spontaneous())
        emit droppedPresses()->mousePressDropped(*static_cast<QMouseEvent *>(event));
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape && overlay &&
        overlay->isVisible()) {
        // Input reaches its window first; the overlay gets this key press exactly once.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, static_cast<QKeyEvent *>(event)->modifiers());
        QCoreApplication::sendEvent(overlay, &escape);
    }
    return true;
}
