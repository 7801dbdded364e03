// Large-image tiles: textures of 4096-pixel squares of an image's finer mip levels,
// drawn over the coarser whole-image texture where the view needs more detail.

#include "render/RhiViewport.h"

void RhiViewport::tilePass(FrameContext &, MovableImageItem *, int, int)
{
}

void RhiViewport::dropItemTiles(MovableImageItem *)
{
}
