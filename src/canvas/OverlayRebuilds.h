// A count of the selection-overlay rebuilds of this process. Each rebuild walks the
// whole selection, so a command on many items must do it once; the count lets the board
// see whether a push already did it, and the tests check that a step does it once.
// GUI thread only.
#pragma once

#include <QtGlobal>

inline quint64 &selectionOverlayRebuildCount()
{
    static quint64 count = 0;
    return count;
}
