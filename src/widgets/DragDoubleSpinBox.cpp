/*
 * Leaves scrubbing to a DragFilter and tells it of each focus arrival, after the base class has
 * handled the event.
 */
#include "widgets/DragDoubleSpinBox.h"

#include "widgets/DragFilter.h"

#include <QWheelEvent>

DragDoubleSpinBox::DragDoubleSpinBox(QWidget *parent)
    : QDoubleSpinBox(parent)
{
    filter = new DragFilter(this);
}

void DragDoubleSpinBox::wheelEvent(QWheelEvent *event)
{
    event->ignore();
}

void DragDoubleSpinBox::focusInEvent(QFocusEvent *event)
{
    QDoubleSpinBox::focusInEvent(event);
    filter->focusArrived(event->reason());
}
