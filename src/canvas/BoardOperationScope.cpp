#include "canvas/BoardOperationScope.h"

#include "canvas/ImageCanvas.h"

BoardOperationScope::BoardOperationScope(ImageCanvas *canvas)
    : canvas(canvas)
{
    if (canvas)
        ++canvas->boardOperationDepth;
}

BoardOperationScope::~BoardOperationScope()
{
    if (canvas)
        --canvas->boardOperationDepth;
}
