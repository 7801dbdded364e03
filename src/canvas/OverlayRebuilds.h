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

// A count of the walks this process's boards made over their whole selection to list it
// (the scene builds the list anew on each call). A step of the arrow keys takes the list
// once and hands it to everything that reads it during the step; the tests check that.
// GUI thread only.
inline quint64 &selectionWalkCount()
{
    static quint64 count = 0;
    return count;
}

// A count of the times this process's boards measured their selection frame over the
// whole selection. A run of arrow steps moves the frame with the items instead, once it
// was measured for the run's selection; the tests check that.
// GUI thread only.
inline quint64 &selectionFrameMeasureCount()
{
    static quint64 count = 0;
    return count;
}
