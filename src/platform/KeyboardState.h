// Whether a key is down on the keyboard at this moment, as the window system knows it.
//
// On X11 a held key arrives as pairs of a release and a press while it repeats. Qt marks
// such a pair as an auto-repeat only when the press has already reached it as it handles
// the release; when the press comes a moment later (a busy machine, often enough on any
// machine) both arrive as a plain release and press. Hold keys that act on their release
// ask the keyboard itself: a key that is still down was not let go.
#pragma once

#include <QtGlobal>

class QKeyEvent;

enum class KeyDownState
{
    Down,
    Up,
    Unknown, // no X11 display, or an event without a native key code (a synthetic one)
};

// The state of the event's key (its native key code) on the keyboard right now. X11 only;
// one round trip to the X server.
KeyDownState keyDownStateNow(const QKeyEvent *event);

// The same for a native key code kept from an earlier key event (0: none known).
KeyDownState keyCodeDownStateNow(quint32 nativeScanCode);
