// The main window as a user meets it: shown on the X display, active, with its board
// drawn by the GPU viewport.
#pragma once

#include <QRect>

class MainWindow;

namespace corvana::test {

// Shows `window` at `geometry`, activates it and waits until the board's GPU viewport has
// its rendering backend. False (with a warning saying why) when the window never appeared
// or the board made no GPU viewport.
bool showWithGpuBoard(MainWindow &window, const QRect &geometry = QRect(100, 80, 1000, 720));

} // namespace corvana::test
