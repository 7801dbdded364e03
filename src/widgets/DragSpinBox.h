// An integer scrub field: a spin box without arrow buttons whose number is dragged to
// change it and clicked to type it (see DragFilter). The wheel never changes it.
#pragma once

#include <QSpinBox>

class DragFilter;

class DragSpinBox : public QSpinBox
{
    Q_OBJECT
public:
    explicit DragSpinBox(QWidget *parent = nullptr);

protected:
    // Ignored, so the wheel scrolls or zooms whatever lies under the field.
    void wheelEvent(QWheelEvent *event) override;
    // Keyboard focus always arrives in text mode.
    void focusInEvent(QFocusEvent *event) override;

private:
    DragFilter *filter = nullptr; // child object
};
