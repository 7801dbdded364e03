// The painted close cross of the frameless dialogs' headers: a 28 x 28 button whose
// cross turns from grey to white on a faint plate while the pointer is over it.
#pragma once

#include <QAbstractButton>

class CloseButton : public QAbstractButton
{
    Q_OBJECT
public:
    // 28 x 28, pointing-hand cursor, hover tracking on.
    explicit CloseButton(QWidget *parent = nullptr);

protected:
    // Both only repaint: the look follows underMouse().
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};
