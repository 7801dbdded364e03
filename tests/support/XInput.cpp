#include "XInput.h"

#include <QEvent>
#include <QKeyEvent>
#include <QProcess>
#include <QWidget>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

namespace corvana::test {

bool xdotool(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), args);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("xdotool %s failed: %s", qPrintable(args.join(QLatin1Char(' '))),
                 qPrintable(QString::fromLocal8Bit(process.readAllStandardError())));
        return false;
    }
    return true;
}

bool xPointerTo(QWidget *widget, QPoint at)
{
    const QPoint global = widget->mapToGlobal(at);
    return xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
}

HeldXKey::HeldXKey(const QString &name)
    : name(name)
{
    down = xdotool({QStringLiteral("keydown"), name});
}

HeldXKey::~HeldXKey()
{
    release();
}

bool HeldXKey::release()
{
    if (!down)
        return true;
    down = false;
    return xdotool({QStringLiteral("keyup"), name});
}

KeyReleaseCounter::KeyReleaseCounter(QWidget *target, int key)
    : QObject(target)
    , key(key)
{
    target->installEventFilter(this);
}

bool KeyReleaseCounter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyRelease && static_cast<QKeyEvent *>(event)->key() == key) {
        const auto *release = static_cast<QKeyEvent *>(event);
        ++count;
        if (!release->isAutoRepeat())
            ++unflagged;
        if (release->nativeScanCode() != 0) {
            nativeScanCode = release->nativeScanCode();
            nativeVirtualKey = release->nativeVirtualKey();
            nativeModifiers = release->nativeModifiers();
            modifiers = release->modifiers();
            text = release->text();
            timestamp = release->timestamp();
        }
    }
    return QObject::eventFilter(watched, event);
}

bool KeyReleaseCounter::sendUnflaggedRepeat(QWidget *window)
{
    // What has reached the application is handled first: `timestamp` is then that of the
    // last release handled, and the two events below are handled next, before anything
    // the server sends meanwhile. Stamped with that release's time, they come between two
    // of the server's repeats or inside one (after its release), as one more repeat would.
    QWindowSystemInterface::flushWindowSystemEvents();
    QWindow *handle = window ? window->windowHandle() : nullptr;
    if (!handle || nativeScanCode == 0)
        return false;
    const quint64 time = timestamp;
    for (const QEvent::Type type : {QEvent::KeyRelease, QEvent::KeyPress}) {
        QWindowSystemInterface::handleExtendedKeyEvent(handle, time, type, key, modifiers, nativeScanCode,
                                                       nativeVirtualKey, nativeModifiers, text, false);
    }
    QWindowSystemInterface::flushWindowSystemEvents();
    return true;
}

} // namespace corvana::test
