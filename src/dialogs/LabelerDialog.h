// Settings of numbered labels and the modal "Labeler" dialog that edits them.
//
// "labeler/countBy" (default 1) is the step between consecutive numbers and
// "labeler/startAt" (default 1) the number of the first labelled item; both are stored as
// doubles. The readers take stored values as they are (a count-by of 0 numbers every item
// alike); only the dialog's fields clamp what they show. GUI thread.
#pragma once

#include "widgets/DragDoubleSpinBox.h"

#include <QDialog>
#include <QPoint>

// The stored settings, with their defaults; each read through its own settings object.
double labelerCountBy();
double labelerStartAt();

// A label number as the labels and the dialog's fields show it: 'g' format, 12
// significant digits (1, 2, 3; 1.5; 0.001).
QString labelNumberText(double value);

// A scrub field for label numbers: C locale, 3 decimals, shown like the labels (a whole
// number without decimals).
class LabelerSpinBox : public DragDoubleSpinBox
{
    Q_OBJECT
public:
    explicit LabelerSpinBox(QWidget *parent = nullptr);

protected:
    QString textFromValue(double value) const override;
};

// Frameless modal dialog with a dark rounded body; dragged by its background. OK writes
// both settings; Cancel, the close cross and Escape write nothing.
class LabelerDialog : public QDialog
{
    Q_OBJECT
public:
    explicit LabelerDialog(QWidget *parent);

    LabelerSpinBox *countByBox = nullptr;
    LabelerSpinBox *startAtBox = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void acceptValues();

    double countBy = 1.0;
    double startAt = 1.0;
    QPoint dragOffset; // pointer minus the frame's top-left while dragging
    bool dragging = false;
};
