// Answering modal dialogs from a test: the dialog runs its own event loop, so the test
// polls for it on the event loop and acts on it while it is shown, as a user would.
#pragma once

#include <QApplication>
#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

class QFileDialog;

namespace corvana::test {

// Pollers still waiting for a modal widget; a test's cleanup drops them (see
// dropPendingPollers), so a dialog that never came is not answered in a later test.
QList<QPointer<QTimer>> &pendingPollers();
void dropPendingPollers();

// Runs `step` on the first visible modal widget of type T (polled every 10 ms, so it
// also works from inside the modal loop that shows it).
template<typename T>
void whenModal(std::function<void(T *)> step)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
        auto *widget = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!widget || !widget->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        step(widget);
    });
    pendingPollers().append(timer);
    timer->start();
}

// Records the title of, and closes, any modal widget that shows up while it lives.
class UnexpectedModal
{
public:
    UnexpectedModal();
    QStringList seen;

private:
    QTimer timer;
};

// True once the active window is a shown window of class `className` titled `title`
// (any title when empty); it is noted in `into`. For the steps of an XInputScript that
// open a dialog: the dialog has the keyboard once this holds.
std::function<bool()> activeWindowIs(const QString &className, const QString &title, QPointer<QWidget> *into);
// True once the window noted in `which` is closed or hidden.
std::function<bool()> closedOrHidden(const QPointer<QWidget> *which);
// True once the question about unsaved changes is the active window (it has the keys);
// it is noted in `into`.
std::function<bool()> unsavedChangesAsked(QPointer<QWidget> *into);

// Types `name` into the file dialog's name field and presses Return there.
void typeNameAndReturn(QFileDialog *dialog, const QString &name);

// Where a user clicks to close `dialog` by `closer`: its close cross ("cross") or the
// button labelled so (global coordinates); an empty point when it has none.
QPoint closerCentre(QWidget *dialog, const QString &closer);

} // namespace corvana::test
