// Real X input from a test: xdotool commands (pointer moves, clicks, keys) sent to the X
// server one after another, each once the previous one has finished and its condition
// holds. The script runs from a timer, so it goes on inside the event loops a step opens
// (a context menu's exec, a modal dialog, the platform's drag loop), where the test
// itself cannot run code in between.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace corvana::test {

class XInputScript : public QObject
{
public:
    struct Step
    {
        QString what;                // named in the failure
        QStringList args;            // xdotool's arguments; none: nothing is sent
        std::function<bool()> done;  // the step is over once true; empty: at once
        // Arguments worked out when the step starts (where a menu opened by the step
        // before shows a row); used when `args` is empty. An empty result fails the step.
        std::function<QStringList()> argsWhenDue = {};
        // How long the step may take to come true (a window that is slow to build on a
        // busy machine may need longer).
        int timeoutMs = 8000;
    };

    // Starts the script. A step that does not come true in time ends it with the pointer
    // buttons released and Escape pressed a few times, so that a stuck chain of menus, a
    // dialog or a drag ends too.
    void start(QList<Step> list);

    bool finished = false;
    QString failure; // empty when every step came true

private:
    void runCurrent();
    void tick();
    void fail(const QString &why);
    void finish();

    QList<Step> steps;
    qsizetype index = 0;
    QProcess process;
    QTimer poll;
    QElapsedTimer stepClock;
};

// How long a step may wait for the dialog it opens to be built, shown and given the
// keyboard. A window of many styled widgets is slow to build on a busy machine: the
// preferences, which take about a quarter of a second of the program's own time in the
// Release build, took up to 8 s to come up in the sanitizer build beside other builds and
// test runs. A guard against a hang only: the step still waits until the dialog has the
// keyboard, and goes on as soon as it has.
constexpr int kDialogOpensMs = 60000;

// The step, given up to kDialogOpensMs to come true.
XInputScript::Step opening(XInputScript::Step step);

// Runs the script to its end, the test's event loop turning meanwhile; the calling test
// fails with the script's failure when a step did not come true.
void runXInputScript(const QList<XInputScript::Step> &steps);

// xdotool's arguments for a pointer move to the global point.
QStringList xdoMoveTo(QPoint global);
// A move to the global point and a click of the button there (1 left, 3 right).
QStringList xdoClickAt(QPoint global, int button = 1);
// Presses and releases the key or chord, in xdotool's names ("ctrl+z", "alt+v", "Return").
QStringList xdoKey(const QString &keys);

// False (with a warning) when xdotool cannot be run.
bool xdotoolAvailable();

} // namespace corvana::test
