// Where a board's memory goes, for the debug HUD: pixels held by items, bytes held by the
// undo history, textures on the GPU, and what the operating system reports for the
// process. Diagnostic only; nothing else reads it. GUI thread (it walks the scene).
#pragma once

#include <QString>
#include <QtGlobal>

class ImageCanvas;

struct MemoryStats
{
    qint64 sourceBytes = 0;    // full-size pixels (distinct buffers)
    qint64 mipBytes = 0;       // mip levels (distinct buffers; a level sharing the pixels counts once)
    qint64 encodedBytes = 0;   // encoded source bytes (distinct byte arrays)
    qint64 animationBytes = 0; // frames of animated items (distinct buffers)
    qint64 undoBytes = 0;      // the undo budget's total
    qint64 atlasBytes = 0;     // atlas pages on the GPU
    qint64 itemTextureBytes = 0;
    int itemTextureCount = 0;
    qint64 tileBytes = 0;
    int tileCount = 0;
    // Image items that are neither vector items (text, stroke, shape, table), nor waiting
    // for their pixels (none and not cold), nor animated.
    int stillImageCount = 0;
    int coldImageCount = 0;
    qint64 rssBytes = 0;
    qint64 peakRssBytes = 0;
    qint64 privateBytes = 0;
    // Graphics-adapter usage. Linux offers no portable source for a GPU's own figures; on
    // software GL (a CPU rasteriser) the textures live in process memory, and their bytes
    // (atlas, item textures, tiles) are reported as the adapter's shared usage.
    qint64 dxgiLocalBytes = 0;
    qint64 dxgiSharedBytes = 0;
};

// The figures of one canvas (all zeros for a null canvas), process figures included.
MemoryStats collectMemoryStats(ImageCanvas *canvas);
// Fills the process (and, where the platform has them, adapter) figures.
void collectProcessMemory(MemoryStats &stats);
// Three lines: CPU-side figures (with " | cold n/m" when images are cold), GPU figures,
// and the operating system's figures, all in MB with one decimal.
QString memoryStatsText(const MemoryStats &stats);
