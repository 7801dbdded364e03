#include "widgets/DragFilter.h"

#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

namespace {

// A press becomes a drag after this many pixels of movement (|dx| + |dy|).
constexpr double kDragThreshold = 3.0;
// Pixels of drag per single step.
constexpr double kPixelsPerStep = 2.0;

} // namespace

DragFilter::DragFilter(QAbstractSpinBox *targetIn)
    : QObject(targetIn)
    , target(targetIn)
{
    // The field starts in scrub mode: no arrow buttons, a read-only number under the
    // horizontal-resize cursor. Keys and focus loss reach the spin box, not its line edit,
    // so both are watched.
    target->setButtonSymbols(QAbstractSpinBox::NoButtons);
    QLineEdit *edit = lineEdit();
    edit->installEventFilter(this);
    target->installEventFilter(this);
    edit->setCursor(Qt::SizeHorCursor);
    edit->setReadOnly(true);
}

void DragFilter::focusArrived(Qt::FocusReason reason)
{
    if (editing)
        return;
    enterEditing();
    // Entering text mode must not hand the focus elsewhere.
    if (!target->hasFocus())
        target->setFocus(reason);
}

QLineEdit *DragFilter::lineEdit() const
{
    return target ? target->findChild<QLineEdit *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void DragFilter::enterEditing()
{
    editing = true;
    if (QLineEdit *edit = lineEdit()) {
        edit->setReadOnly(false);
        edit->setCursor(Qt::IBeamCursor);
        edit->selectAll();
    }
}

void DragFilter::leaveEditing()
{
    editing = false;
    QLineEdit *edit = lineEdit();
    if (!edit)
        return;
    if (edit->text().trimmed().isEmpty()) {
        if (auto *spin = qobject_cast<QSpinBox *>(target))
            spin->setValue(spin->minimum());
        else if (auto *spin = qobject_cast<QDoubleSpinBox *>(target))
            spin->setValue(spin->minimum());
    }
    edit->setReadOnly(true);
    edit->setCursor(Qt::SizeHorCursor);
    edit->deselect();
}

void DragFilter::applyScrub(double x, double y)
{
    const double d = (x - startX) + (startY - y);
    if (auto *spin = qobject_cast<QSpinBox *>(target)) {
        // Whole steps from the value at the press, never accumulated. The sum is formed
        // in doubles and clamped into the range before it becomes an int, so a large
        // step times a long drag cannot overflow.
        const double steps = std::trunc(d / kPixelsPerStep);
        const double wanted = std::trunc(startValue) + double(spin->singleStep()) * steps;
        spin->setValue(int(std::clamp(wanted, double(spin->minimum()), double(spin->maximum()))));
    } else if (auto *spin = qobject_cast<QDoubleSpinBox *>(target)) {
        spin->setValue(startValue + spin->singleStep() * (d / kPixelsPerStep));
    }
}

bool DragFilter::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // The spin box keeps the keyboard focus for its line edit and hands keys and focus
    // changes to it directly, past this filter; so the filter also watches the spin box
    // itself for those (focus arriving is the spin box's own focusInEvent).
    if (watched == target) {
        if (type != QEvent::KeyPress && type != QEvent::FocusOut)
            return false;
    } else if (!qobject_cast<QLineEdit *>(watched)) {
        return false;
    }

    auto *mouse = (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease
                   || type == QEvent::MouseMove || type == QEvent::MouseButtonDblClick)
        ? static_cast<QMouseEvent *>(event)
        : nullptr;

    auto beginPress = [this, mouse]() {
        const QPointF global = mouse->globalPosition();
        startX = global.x();
        startY = global.y();
        if (auto *spin = qobject_cast<QSpinBox *>(target))
            startValue = spin->value();
        else if (auto *spin = qobject_cast<QDoubleSpinBox *>(target))
            startValue = spin->value();
        pressed = true;
        dragging = false;
    };
    auto belowThreshold = [this, mouse]() {
        const QPointF global = mouse->globalPosition();
        return std::abs(global.x() - startX) + std::abs(global.y() - startY) < kDragThreshold;
    };

    if (type == QEvent::MouseButtonDblClick && mouse->button() == Qt::LeftButton) {
        pressed = false;
        dragging = false;
        enterEditing();
        return false;
    }

    if (editing) {
        switch (type) {
        case QEvent::MouseButtonPress:
            if (mouse->button() == Qt::LeftButton)
                beginPress(); // the line edit still places its caret
            return false;
        case QEvent::MouseMove:
            if (!pressed)
                return false;
            if (!dragging && belowThreshold())
                return false;
            if (!dragging) {
                leaveEditing();
                dragging = true;
            }
            applyScrub(mouse->globalPosition().x(), mouse->globalPosition().y());
            return true;
        case QEvent::MouseButtonRelease:
            if (mouse->button() == Qt::LeftButton) {
                pressed = false;
                dragging = false;
            }
            return false;
        case QEvent::FocusOut:
            leaveEditing();
            return false;
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
                if (key != Qt::Key_Escape && target) {
                    // The typed text becomes the value, as the spin box's own Return does
                    // (an emptied field is left to take the minimum instead).
                    QLineEdit *edit = lineEdit();
                    if (edit && !edit->text().trimmed().isEmpty())
                        target->interpretText();
                    leaveEditing();
                    emit target->editingFinished();
                } else {
                    leaveEditing();
                }
                return true;
            }
            return false;
        }
        default:
            return false;
        }
    }

    switch (type) {
    case QEvent::FocusIn:
        enterEditing();
        return false;
    case QEvent::KeyPress: {
        const QString text = static_cast<QKeyEvent *>(event)->text();
        if (!text.isEmpty() && text.at(0).isDigit())
            enterEditing(); // the digit then replaces the selected text
        return false;
    }
    case QEvent::MouseButtonPress:
        if (mouse->button() != Qt::LeftButton)
            return false;
        beginPress();
        return true;
    case QEvent::MouseMove:
        if (!pressed)
            return false;
        if (!dragging && belowThreshold())
            return false;
        dragging = true;
        applyScrub(mouse->globalPosition().x(), mouse->globalPosition().y());
        return true;
    case QEvent::MouseButtonRelease: {
        if (mouse->button() != Qt::LeftButton)
            return false;
        const bool wasDrag = dragging;
        pressed = false;
        dragging = false;
        if (!wasDrag)
            enterEditing(); // a click edits
        return true;
    }
    default:
        return false;
    }
}
