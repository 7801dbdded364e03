// A slider whose left click moves the handle straight to the clicked position instead
// of stepping a page towards it.
#pragma once

#include <QSlider>

class JumpSlider : public QSlider
{
    Q_OBJECT
public:
    explicit JumpSlider(QWidget *parent = nullptr);
    JumpSlider(Qt::Orientation orientation, QWidget *parent = nullptr);

private:
    void installJumpStyle();
};
