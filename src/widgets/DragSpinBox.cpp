/*
 * Leaves scrubbing to a DragFilter, which hears of arriving focus once the base class has dealt
 * with it.
 */
#include "widgets/DragSpinBox.h"

#include "widgets/DragFilter.h"

#include <QWheelEvent>

DragSpinBox::DragSpinBox(QWidget *parent)
    : QSpinBox(parent)
{
    filter = new DragFilter(this);
}

void DragSpinBox::wheelEvent(QWheelEvent *event)
{
    event->ignore();
}

void DragSpinBox::focusInEvent(QFocusEvent *event)
{
    QSpinBox::focusInEvent(event);
    filter->focusArrived(event->reason());
}
