// The scrub behaviour of the number fields (DragSpinBox, DragDoubleSpinBox).
//
// Installed on the spin box's line edit, it turns a left drag on the number into value
// changes (one single step per 2 px; right and up make the value larger) and switches
// the field between its read-only "scrub" look and an ordinary text field for typing:
// a click without a drag, a double click, keyboard focus or a digit key start typing;
// Return, Enter, Escape or losing the focus end it.
#pragma once

#include <QObject>

class QAbstractSpinBox;
class QLineEdit;

class DragFilter : public QObject
{
    Q_OBJECT
public:
    // `target` is the spin box served; it is also the filter's parent. Puts the field in
    // scrub mode and installs the filter on the spin box and its line edit.
    explicit DragFilter(QAbstractSpinBox *target);

    bool isEditing() const { return editing; }
    // Text mode: the line edit becomes writable, shows the I-beam and selects its text.
    void enterEditing();
    // Scrub mode: an emptied field takes the spin box's minimum; the line edit becomes
    // read-only again with the horizontal-resize cursor and no selection.
    void leaveEditing();
    // Called from the spin box's focusInEvent: keyboard focus always arrives in text mode.
    void focusArrived(Qt::FocusReason reason);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLineEdit *lineEdit() const;
    // Sets the value the drag reaches from the press: d = dx + (-dy) in global pixels.
    void applyScrub(double x, double y);

    QAbstractSpinBox *target = nullptr;
    bool pressed = false;
    bool dragging = false;
    bool editing = false;
    double startX = 0;
    double startY = 0;
    double startValue = 0;
};
