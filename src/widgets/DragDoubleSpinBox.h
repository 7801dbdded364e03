// A decimal scrub field: the DragSpinBox behaviour on a QDoubleSpinBox (one single step
// per 2 px of drag, in fractions too).
#pragma once

#include <QDoubleSpinBox>

class DragFilter;

class DragDoubleSpinBox : public QDoubleSpinBox
{
    Q_OBJECT
public:
    explicit DragDoubleSpinBox(QWidget *parent = nullptr);

protected:
    // Ignored, so the wheel scrolls or zooms whatever lies under the field.
    void wheelEvent(QWheelEvent *event) override;
    // Keyboard focus always arrives in text mode.
    void focusInEvent(QFocusEvent *event) override;

private:
    DragFilter *filter = nullptr; // child object
};
