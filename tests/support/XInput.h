// Real input from the X server's own devices (xdotool): a key held down repeats the way
// the server's auto-repeat sends it to every X client - pairs of a release and a press
// every 40 ms after the first 660 ms, which Qt marks as auto-repeats only when it sees
// the press in time - and the pointer is the server's pointer. For tests on xcb only,
// and only those that run alone on the display (the GL tests), since the input goes to
// whatever window has the X focus.
#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>

class QWidget;

namespace corvana::test {

// Runs xdotool with `args` to its end. False (with a warning) when it fails.
bool xdotool(const QStringList &args);

// Moves the server's pointer to the point of `widget` (widget pixels).
bool xPointerTo(QWidget *widget, QPoint at);

// A key held down on the X keyboard (xdotool key name: "c", "space") from construction
// until release() or destruction, so that a failing test never leaves it down.
class HeldXKey
{
public:
    explicit HeldXKey(const QString &name);
    ~HeldXKey();
    HeldXKey(const HeldXKey &) = delete;
    HeldXKey &operator=(const HeldXKey &) = delete;

    bool isDown() const { return down; }
    // Lets the key go; false when xdotool failed.
    bool release();

private:
    QString name;
    bool down = false;
};

// Counts the key releases of one key that reach a widget (its auto-repeats included,
// flagged or not), to wait for a held key to have repeated.
class KeyReleaseCounter : public QObject
{
public:
    KeyReleaseCounter(QWidget *target, int key);

    int count = 0;
    int unflagged = 0; // releases not marked as auto-repeats
    // The native codes of the last of them, as the X keyboard sent it.
    quint32 nativeScanCode = 0;
    quint32 nativeVirtualKey = 0;
    quint32 nativeModifiers = 0;
    Qt::KeyboardModifiers modifiers;
    QString text;
    quint64 timestamp = 0;

    // One repeat of the held key the way Qt passes it on when the press of the server's
    // pair comes too late to be seen with the release: a release and a press, neither
    // marked as an auto-repeat, with the key's native codes, its modifiers and the time
    // of the last release (the server stamps the two events of a repeat with one time) -
    // through the window system interface to `window`, as the X platform plugin does.
    // Needs a release seen first.
    bool sendUnflaggedRepeat(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int key;
};

} // namespace corvana::test
