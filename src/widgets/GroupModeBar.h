// The group mode bar: two buttons at the top centre of the canvas that switch what a
// click on a group selects, the group as one unit or (with a marquee) the items inside
// it. The mode is the canvas's; the bar shows it, exactly one button checked, and asks
// the canvas to change it. The canvas shows the bar while a group is selected or the
// in-group mode is on. GUI thread only.
#pragma once

#include <QWidget>

class ImageCanvas;
class QToolButton;

class GroupModeBar : public QWidget
{
    Q_OBJECT
public:
    // Created hidden, its buttons checked from the canvas's current mode.
    GroupModeBar(ImageCanvas *canvas, QWidget *parent);

    // Checks the inside-group button when true, the one-unit button when false.
    void setMarqueeMode(bool on);
    // Centred over the canvas's viewport, 12 px from the top (x 0 when it is narrower);
    // 8 px under the selection filter bar while that is shown.
    void reposition();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // A click asks the canvas for the button's mode; the check then shows the mode in
    // force, so a click on the button of the current mode leaves it checked.
    void onClicked(bool marquee);

    ImageCanvas *canvas = nullptr; // borrowed: the bar is the canvas's child
    QToolButton *oneUnitButton = nullptr;
    QToolButton *insideGroupButton = nullptr;
};
