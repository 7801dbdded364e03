// Typing new export names over the selected images, without a dialog.
//
// While a rename runs every selected image shows a dark label over its centre; the first
// label is the edit field with the caret. From the first edit on, every label shows the
// typed name with the image's number in the selection (_01, _02, ...). Enter applies the
// names as one undo entry, Escape cancels, and a press anywhere on the board applies them
// before the press does anything else.
//
// The images are held by uuid and looked up on the board at every use: an image that
// left the board meanwhile (deleted through the menu bar, its undo history dropped) is
// dropped from the rename, and the rename ends when none is left. While a rename runs
// the canvas takes the shortcut override of every key, so no window shortcut acts on the
// board while its keys are typing a name. One per canvas; GUI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <vector>

class ImageCanvas;
class MovableImageItem;
class QKeyEvent;
class QPainter;
class QTransform;

class RenameController : public QObject
{
    Q_OBJECT
public:
    // Idle; the blink timer is made but not started. Filters the canvas's and its
    // viewport's events from here on.
    explicit RenameController(ImageCanvas *canvas);

    // Begins a rename of the images (cancelling one that runs); nothing for none.
    void start(const std::vector<MovableImageItem *> &images);
    // While a rename runs every key is used (true); false at once otherwise.
    bool handleKey(QKeyEvent *event);
    // Applies the typed name (numbered) when it was edited and is not blank, and ends.
    void commit();
    // Ends without renaming.
    void cancel();
    // Typed or pasted text at the caret: line breaks and the characters a file name
    // cannot hold (\ / : * ? " < > | and control characters) are dropped.
    void insertText(const QString &text);
    void moveCaret(int delta);
    // The labels, in overlay pixels; `view` is the canvas's view transform.
    void paint(QPainter *painter, const QTransform &view);

    // The name shown before the user edits: the export name, else the source path's file
    // name ("clipboard" without a path; "image" when nothing is left).
    static QString defaultName(const MovableImageItem *item);
    // Digits of the number suffix: those of the image count, at least 2.
    int numberWidth() const;

    bool isActive() const { return active; }
    // The images still on the board, in rename order.
    std::vector<MovableImageItem *> liveItems() const;
    QString typedName() const { return name; }
    int caretPosition() const { return caret; }
    bool wholeNameSelected() const { return selectAll; }
    bool isPristine() const { return pristine; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The state of an idle controller; hides the hint and repaints the overlay.
    void finish();
    // Drops the images no longer on the board; cancels when none is left. False then.
    bool prune();
    // The text of the label at `index`: the default name while pristine, else the typed
    // name; `suffix` gets "_NN" once edited.
    QString labelText(const MovableImageItem *item, int index, QString *suffix) const;
    void repaintOverlay();
    void blink();

    ImageCanvas *canvas = nullptr;
    bool active = false;
    std::vector<QUuid> items; // the images to name, in the order they were selected
    QString name;
    int caret = 0;
    bool selectAll = true; // the whole name is selected
    bool pristine = true;  // not edited since the rename started
    QTimer blinkTimer;     // 530 ms, repeating
    bool caretVisible = true;
};
