// While alive, drops the user's input (mouse, keys, wheel, touch, tablet, context menu,
// drag and drop) application-wide, except Escape, which is handed to the progress
// overlay while it is shown. Long operations on the GUI thread hold one while they pump
// events for painting, so a click or key cannot start a second operation or free items
// under the running one. GUI thread; blockers nest.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class ProgressOverlay;
class QKeyEvent;
class QMouseEvent;

// Tells of the user's presses that were dropped while input was held back, one report per
// press, so that the window whose command such a press would have run can say why nothing
// happened. A held key's auto-repeats are no new press: X repeats a held key as pairs of a
// release and a press that carry one time, and Qt flags such a pair only when it sees the
// press in time. One object for the application (UserInputBlocker::droppedPresses); its
// signals come on the GUI thread, from inside the event filter that dropped the press.
class DroppedPresses : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void keyPressDropped(const QKeyEvent &press);
    void mousePressDropped(const QMouseEvent &press);
};

class UserInputBlocker : public QObject
{
    Q_OBJECT
public:
    explicit UserInputBlocker(ProgressOverlay *overlay);
    ~UserInputBlocker() override;

    // True for the event types this blocker drops.
    static bool isUserInput(const QEvent *event);

    // Every blocker (and any other filter that holds the user's input back) notes the key
    // presses and releases it drops here. Keys whose last dropped event was a release
    // (auto-repeats aside) were let go while input was blocked: whoever keeps track of
    // held keys takes them once the blocking ends, so that such a key counts as released
    // there too. Taking empties the record. A new press is reported through
    // droppedPresses when its shortcut override is noted. GUI thread.
    static void noteDroppedKeyEvent(const QEvent *event);
    static QList<int> takeKeysReleasedWhileBlocked();

    // The reports of dropped presses (created with the application object's lifetime).
    static DroppedPresses *droppedPresses();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<ProgressOverlay> overlay;
};
