// What the clipboard service needs of the platform's clipboard beyond QClipboard: keeping
// published content alive after the process ends, and telling whether another program
// changed the clipboard since this process last set it.
//
// On X11 the owning process serves the clipboard itself, so there is nothing to flush
// and no change counter; ownership (QClipboard::ownsClipboard) says whether the content
// is still this process's. GUI thread only.
#pragma once

#include <QtGlobal>

// Hands the clipboard's content over to the system so that it outlives this process.
// True when that happened; false where the platform has no such step (X11, Wayland).
bool flushSystemClipboard();

// A number the system changes at every change of the clipboard by any program; 0 where
// the platform keeps none (every X11 and Wayland session).
quint32 systemClipboardSequenceNumber();

// Whether this process holds the clipboard's current content. False where the platform
// cannot tell (offscreen, some Wayland compositors): callers then count every change they
// did not make as another program's.
bool processOwnsSystemClipboard();
