#include "canvas/BoardOperationScope.h"

#include "canvas/ImageCanvas.h"

BoardOperationScope::BoardOperationScope(ImageCanvas *canvas, BoardOperation kind)
    : canvas(canvas)
    , kind(kind)
{
    if (!canvas)
        return;
    ++canvas->boardOperationDepth;
    if (kind == BoardOperation::Import)
        ++canvas->importOperationDepth;
}

BoardOperationScope::~BoardOperationScope()
{
    if (!canvas)
        return;
    --canvas->boardOperationDepth;
    if (kind == BoardOperation::Import)
        --canvas->importOperationDepth;
}
