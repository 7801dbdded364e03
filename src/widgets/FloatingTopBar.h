// The common frame of the small bars that sit at the top centre of the canvas (the group
// mode bar and the selection filter bar): a dark rounded pill, 50 px high, holding one
// row of 30 x 30 icon buttons, with one divider after its first button. GUI thread only.
#pragma once

#include <QList>

class ImageCanvas;
class QHBoxLayout;
class QString;
class QToolButton;
class QWidget;

namespace FloatingTopBar {

// Height of the pill, in pixels.
constexpr int kBarHeight = 50;

// Makes `bar` translucent and 50 px high and gives it its button row (margins 14, 10,
// 14, 10, spacing 4), which it returns.
QHBoxLayout *setUpFrame(QWidget *bar);
// A 30 x 30 button with the icon of the resource path at 18 x 18 and a pointing-hand
// cursor, added to the row.
QToolButton *addButton(QWidget *bar, QHBoxLayout *row, const QString &iconPath, const QString &toolTip);
// The pill over the whole bar and a 1 px divider halfway between the two buttons, from
// 14 px below the top to 14 px above the bottom.
void paint(QWidget *bar, const QWidget *left, const QWidget *right);
// The same pill with a divider halfway between each pair of neighbouring `buttons`,
// given in row order.
void paintWithDividers(QWidget *bar, const QList<const QWidget *> &buttons);
// Centred over the canvas's viewport, 12 px from the top, never past the left edge. With
// `above` shown (another bar of that spot, a sibling of `bar`), the bar stacks 8 px below
// it instead, so that the two never cover each other.
void place(QWidget *bar, const ImageCanvas *canvas, const QWidget *above = nullptr);

} // namespace FloatingTopBar
