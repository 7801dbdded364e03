// The X server's own pointer and keyboard (xdotool) on the board of a shown main window,
// each step waited for until the board has had it. For tests on an X display of their
// own (the GL tests).
#pragma once

#include <QPoint>
#include <QPointF>
#include <QString>

#include <functional>
#include <optional>

class ImageCanvas;
class MovableImageItem;
class QImage;

namespace corvana::test {

// Waits of the board input, in ms: the sanitizer build on a machine busy with other
// builds may take seconds over a frame.
constexpr int kBoardInputWaitMs = 20000;

// The X pointer to the point of the board's viewport, and the board has had the move. It
// passes a point beside it first, so that the last move is one the server reports even
// where the pointer already was.
void pointerTo(ImageCanvas *canvas, QPoint at);
// The pointer from `from` to `to` (viewport pixels) in steps, along a straight line or,
// when `pivot` is given, along the shorter arc around it (a rotation).
void pointerPath(ImageCanvas *canvas, QPoint from, QPoint to, std::optional<QPointF> pivot = std::nullopt);
// A click of the left button at the viewport point, and the board has had its release.
void clickAt(ImageCanvas *canvas, QPoint at);
// Pastes `image` from the clipboard with Ctrl+V, the pointer at the viewport point; the
// new image (selected alone after the paste), or null when none came.
MovableImageItem *pasteAt(ImageCanvas *canvas, const QImage &image, QPoint at);
// Presses the undo key ("ctrl+z", `back`) or the redo key ("ctrl+shift+z") until the
// history can go no further, each press one step; `afterStep` runs after each.
void stepHistory(ImageCanvas *canvas, bool back, const std::function<void()> &afterStep);

} // namespace corvana::test
