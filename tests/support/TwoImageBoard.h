// The board of the tests of commands given while something is under way on it (a press
// held, a mode run by a key): in the shown main window, image A (red) pasted with Ctrl+V,
// then image B (blue), with the X server's own pointer and keyboard (xdotool). What the
// board shows is recorded as a BoardState, read the same way from the board, from a saved
// project file and (by colour) from the screen, so that a test can check that undo and
// redo pass through every state the user saw and that the window's modified mark agrees
// with the file.
#pragma once

#include <QColor>
#include <QList>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QSize>
#include <QString>

#include "XInputScript.h"

#include <memory>

class ImageCanvas;
class MainWindow;
class MovableImageItem;
class QWidget;

namespace corvana::test {

class XAutoRepeatRate;

// One image as the board holds it: on the board and shown, its place, turn, scale,
// opacity, mirroring and pixel size (as a project file stores them), and its corners in
// the scene.
struct ImagePlace
{
    bool onBoard = false;
    bool shown = false;
    double x = 0, y = 0, rotation = 0, scale = 1, opacity = 1;
    bool flipped = false; // mirrored left to right
    int w = 0, h = 0;
    QPolygonF corners;

    bool operator==(const ImagePlace &o) const;
    // The same place, turn and scale (whatever the opacity): one lies exactly over the
    // other.
    bool covers(const ImagePlace &o) const;
    QString text() const;
};

// A stroke by the scene rectangle its points span.
struct StrokePlace
{
    QRectF extent;
    bool operator==(const StrokePlace &o) const;
};

struct BoardState
{
    ImagePlace a, b;
    QList<StrokePlace> strokes;
    // The other images, in stacking order from the bottom (on the board) or in the file's
    // order: the tests make them only by duplicating A, so they show A's red.
    QList<ImagePlace> copies;

    // The copies are compared as a set: a file need not keep the stacking order.
    bool operator==(const BoardState &o) const;
    QString text() const;
};

// The states one after the other, for failure messages.
QString trailText(const QList<BoardState> &trail);

// A point well inside the image of the place, as fractions of its sides.
QPointF insidePoint(const ImagePlace &p, QPointF fraction);

class TwoImageBoard
{
public:
    static inline const QColor kRed{220, 40, 40};
    static inline const QColor kBlue{40, 60, 220};
    static inline const QSize kImageSize{200, 150};

    // Saved files of the checks go into `folder`.
    explicit TwoImageBoard(const QString &folder);
    ~TwoImageBoard();

    // Shows the main window with its GPU board and turns the X keyboard's auto-repeat on
    // (the first repeat 400 ms after a press, then every 30 ms): a key held through a
    // gesture repeats during it.
    void openWindow();
    // Closes the window (before the cases run again under openbox, and at the end).
    void closeWindow();
    // Between two cases: the keys `heldKeys` (xdotool names), Ctrl and Shift and the left
    // button let go, menus and dialogs closed, the window shown again when a case closed
    // it (a second window would find the keys' registrations taken by the first), no tool
    // mode and no held key; an empty board with an empty history and no file.
    void resetBetweenCases(const QStringList &heldKeys);

    // A fresh board (empty, with an empty history) with A pasted left of the view's
    // centre, then B right of it; the view centred on the scene's origin. The states the
    // user saw are appended to `seen`: the empty board, A alone, A and B (which the screen
    // shows).
    void pasteAThenB(QList<BoardState> *seen);
    // A click well inside `item` (a board image), and the board has it selected alone
    // with its selection frame.
    void clickToSelectAlone(MovableImageItem *item);
    // Forgets A and B (the board was cleared).
    void forget();

    // The board as it is: A and B by their ids (an image whose paste a new entry dropped
    // from the history is gone for good), the strokes, other images counted.
    BoardState state() const;
    // The state a project file holds.
    BoardState fileState(const QString &path) const;
    // Where the board shows the scene point, in viewport pixels.
    QPoint onScreen(QPointF scenePoint) const;

    // The screen shows the board of `s`: each image's colour (at its opacity over the
    // board) well inside it, a stroke's line where it runs, and the board's own colour at
    // the middle of every image and stroke of the `others` states that `s` has not (away
    // from what `s` shows).
    void expectScreen(const BoardState &s, const QList<BoardState> &others, const QString &when);
    // A project file written now holds the board as `s`.
    void expectSavedFile(const BoardState &s, const QString &when);
    // The window's title shows the modified mark "*" exactly when the board differs from
    // what its file holds: the project at `project`, or the empty board when there is
    // none.
    void expectMarkAgreesWithFile(const QString &project, const QString &when);
    // Ctrl+Q asks about the unsaved changes; Escape answers Cancel and the window stays.
    void quitAsksAndStays();
    // Saves the board with Ctrl+S into the project file `path`, the window's file from
    // now on; returns once it is written and the board is the file's.
    void saveByKeyInto(const QString &path);
    // The keys of Save As: Ctrl+Shift+S, the file's name typed into the dialog's name
    // field without its ".crv" (the dialog opens in the file's folder, and the window adds
    // the suffix), Return. Steps of an XInputScript, the last of which waits until the
    // file is written and the board is the file's.
    QList<XInputScript::Step> saveAsSteps(const QString &path);
    // Right after a command saved the board into `project` (the board is the file's): one
    // undo makes the board `previous`, no longer the file's, and the title says so and
    // Ctrl+Q asks; redo makes it the file's again.
    void expectUndoLeavesTheFile(const QString &project, const BoardState &previous);

    // Undo to the start of the history and redo to its end, by their keys: every state of
    // `seen` comes by; undo ends on the empty board and, unless `redoLeft` (there was
    // something to redo at `now`), redo ends on `now`. With `onlySeen`, no other state
    // comes by either. Then back down the history once more, checking at each state the
    // screen, a saved file and the modified mark against `project` (empty: an untitled
    // board).
    void walkHistory(const BoardState &now, const QList<BoardState> &seen, bool redoLeft, const QString &project,
                     bool onlySeen = false);

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;
    MovableImageItem *a = nullptr;
    MovableImageItem *b = nullptr;
    QString aId, bId;

private:
    QString folder;
    int savedFiles = 0;
    std::unique_ptr<XAutoRepeatRate> repeatRate;
};

} // namespace corvana::test
