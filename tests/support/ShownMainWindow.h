// The main window as a user meets it: shown on the X display, active, with its board
// drawn by the GPU viewport.
#pragma once

#include <QPointF>
#include <QRect>
#include <QString>

#include <memory>

class ImageCanvas;
class MainWindow;
class QWidget;

namespace corvana::test {

// Shows `window` at `geometry`, activates it and waits until the board's GPU viewport has
// its rendering backend. False (with a warning saying why) when the window never appeared
// or the board made no GPU viewport.
bool showWithGpuBoard(MainWindow &window, const QRect &geometry = QRect(100, 80, 1000, 720));

// Makes a main window into `window` and shows it with its GPU board (showWithGpuBoard);
// `canvas` is its board and `view` the board's viewport, where the keys and the mouse go.
bool openShownMainWindow(std::unique_ptr<MainWindow> &window, ImageCanvas *&canvas, QWidget *&view);
// Clears the board's undo history, closes the window and pins the GL drivers it loaded.
void closeShownMainWindow(std::unique_ptr<MainWindow> &window);

// The board unzoomed and centred on the scene point `centre`, with the keyboard focus.
void resetBoardView(ImageCanvas *canvas, QPointF centre);

// One key click on `target` for each (Latin-1) character of `text`.
void typeText(QWidget *target, const QString &text);

} // namespace corvana::test
