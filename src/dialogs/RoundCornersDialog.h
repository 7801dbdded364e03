// The radius dialog of round corners: a slider and a scrub field for the corner radius in
// pixels, with a live preview on the board while it is open.
#pragma once

#include <functional>

class QWidget;

// Shows the modal dialog on `parent`, starting at the stored radius. `preview` (may be
// empty) is called with the start radius, with every value the field takes, and with 0
// once the dialog has closed. True when the user pressed OK: the field's value, clamped
// to 0..9999, is then stored as "roundCorners/radius". Cancel stores nothing.
bool showRoundCornersDialog(QWidget *parent, const std::function<void(int)> &preview);
