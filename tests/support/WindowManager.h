// A window manager (openbox) on the test's X display, for the tests that check what the
// user meets on a managed desktop: a window manager takes the pointer for a window move,
// places and configures windows when it gets to it, and owns the keyboard focus.
//
// It is started before the application object connects to the display and stopped after
// that has gone; the display must be the test's own (a GL test gets one from the test
// runner), since openbox would manage every other test's windows too.
#pragma once

#include "TestMain.h"

#include <QString>

#include <functional>
#include <sys/types.h>

namespace corvana::test {

class WindowManagerSession
{
public:
    // Starts openbox on DISPLAY and returns once it manages the screen; `folder` takes
    // its start-up mark. Empty on success, else what failed.
    QString start(const QString &folder);
    void stop();
    ~WindowManagerSession() { stop(); }

private:
    pid_t wm = -1;
};

// The body of a test's entry point under openbox: an isolated environment, the window
// manager, the application object, then `run` with the arguments (it executes the test
// object). The test's result, or 1 when openbox did not start or the display is not the
// test's own.
int runUnderWindowManager(int argc, char **argv, const std::function<int(int, char **)> &run);

// A test whose cases run without a window manager and then, some of them, once more under
// openbox, which owns the keyboard focus and may take the pointer: the second run is a
// child process of the test on the test's own display, started once the test's windows
// have gone, with its entry point made by CORVANA_TEST_MAIN_AGAIN_UNDER_WINDOW_MANAGER.

// True in that child process.
bool underOpenbox();
// Runs the test functions named in `functions` (Qt Test arguments) again in the child
// process under openbox and waits for it. The calling test fails when the child could not
// run or one of its cases failed; `output` gets what the child printed, for the caller to
// count the cases that passed there.
void runAgainUnderOpenbox(const QStringList &functions, QByteArray *output);
// The body of such a test's entry point: in the child process as runUnderWindowManager,
// otherwise as CORVANA_TEST_MAIN (an isolated environment, the application object, then
// `run` with the arguments).
int runWithoutWindowManagerThenUnder(int argc, char **argv, const std::function<int(int, char **)> &run);

} // namespace corvana::test

// The entry point of a test whose body is `runner` (one of the two above): the test
// object is made and executed inside it.
#define CORVANA_TEST_MAIN_RUN_BY(TestObject, runner)                                          \
    CORVANA_TEST_ENTRY(TestObject)                                                           \
    {                                                                                        \
        return runner(argc, argv, [](int count, char **args) {                               \
            TestObject tc;                                                                   \
            QTEST_SET_MAIN_SOURCE_PATH                                                       \
            return QTest::qExec(&tc, count, args);                                           \
        });                                                                                  \
    }                                                                                        \
    CORVANA_TEST_REGISTER(TestObject)

// CORVANA_TEST_MAIN for a test whose windows openbox manages.
#define CORVANA_TEST_MAIN_UNDER_WINDOW_MANAGER(TestObject)                                   \
    CORVANA_TEST_MAIN_RUN_BY(TestObject, ::corvana::test::runUnderWindowManager)
// CORVANA_TEST_MAIN for a test whose cases run again under openbox (runAgainUnderOpenbox).
#define CORVANA_TEST_MAIN_AGAIN_UNDER_WINDOW_MANAGER(TestObject)                             \
    CORVANA_TEST_MAIN_RUN_BY(TestObject, ::corvana::test::runWithoutWindowManagerThenUnder)
