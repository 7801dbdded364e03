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
    else if (kind == BoardOperation::FrameExtraction)
        ++canvas->extractionOperationDepth;
}

BoardOperationScope::~BoardOperationScope()
{
    if (!canvas)
        return;
    --canvas->boardOperationDepth;
    if (kind == BoardOperation::Import)
        --canvas->importOperationDepth;
    else if (kind == BoardOperation::FrameExtraction)
        --canvas->extractionOperationDepth;
}
