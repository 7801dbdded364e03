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
    // there too. Taking empties the record. GUI thread.
    static void noteDroppedKeyEvent(const QEvent *event);
    static QList<int> takeKeysReleasedWhileBlocked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<ProgressOverlay> overlay;
};
