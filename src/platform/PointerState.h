// Whether a pointer button is held at this moment, as the window system knows it.
//
// Qt hands on the pointer's presses, moves and releases some time after the X server saw
// them: when the program reacts to a move, the button may have been let go already, the
// release still waiting in the queue. Asking the window manager to move the window then
// makes it take the pointer with no button held, and the window follows every movement
// until the next click. Such a request asks the pointer itself first.
#pragma once

enum class PointerButtonState
{
    Down,
    Up,
    Unknown, // no X11 display
};

// The state of the pointer's left button right now. X11 only; one round trip to the X
// server.
PointerButtonState leftButtonStateNow();
