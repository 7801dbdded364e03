// The rotation an item shows on the board.
#pragma once

class QGraphicsItem;

// Rotation of the item on the board, in degrees: its own plus every ancestor's (groups
// turn only by rotation).
double boardRotation(const QGraphicsItem *item);
