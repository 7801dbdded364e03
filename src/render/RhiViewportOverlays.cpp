// The interaction overlays drawn after the items: selection outlines, spawn pulses,
// group outlines and hover bands, the rubber band and the selection frame.

#include "render/RhiViewport.h"

void RhiViewport::emitOverlays(FrameContext &)
{
}
