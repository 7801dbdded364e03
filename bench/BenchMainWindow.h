// The start of a benchmark child that works in the shown main window, as the tests show
// it: the window with its GPU board, and the floor of this machine's window-manager pings
// measured on the idle window. For the benchmarks that link the tests' support pieces
// (see CMakeLists.txt).
#pragma once

#include "ShownMainWindow.h"
#include "StallMeter.h"
#include "app/MainWindow.h"

#include <QTest>

#include <cstdio>
#include <memory>

// Makes and shows the main window with its GPU board (see openShownMainWindow); prints
// the failure to stderr and returns false when it did not show.
inline bool openBenchMainWindow(std::unique_ptr<MainWindow> &window, ImageCanvas *&canvas, QWidget *&view)
{
    if (corvana::test::openShownMainWindow(window, canvas, view))
        return true;
    std::fprintf(stderr, "the main window did not show\n");
    return false;
}

// The baseline of a run: after `settleMs` of waiting, the longest time the idle window
// leaves a _NET_WM_PING unanswered over 2 s (-1 without the xcb platform).
inline qint64 idleWindowPingMs(QWidget *window, int settleMs)
{
    QTest::qWait(settleMs);
    corvana::test::XPingMeter idle(window);
    QTest::qWait(2000);
    return idle.longestUnansweredMs();
}
