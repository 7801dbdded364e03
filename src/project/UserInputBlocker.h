// While alive, drops the user's input (mouse, keys, wheel, touch, tablet, context menu,
// drag and drop) application-wide, except Escape, which is handed to the progress
// overlay while it is shown. Long operations on the GUI thread hold one while they pump
// events for painting, so a click or key cannot start a second operation or free items
// under the running one. GUI thread; blockers nest.
#pragma once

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

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<ProgressOverlay> overlay;
};
