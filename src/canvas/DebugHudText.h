// The text of the canvas's debug HUD, built from a plain record of figures so that the
// canvas gathers them in one place and the wording and units live in another.
#pragma once

#include <QString>
#include <QtGlobal>

struct DebugHudFigures
{
    // The renderer lines are shown only when the canvas has its GPU viewport.
    bool hasViewport = false;
    double fps = 0.0;          // frames per second of the last sample
    int sceneItemCount = 0;    // every graphics item: groups, titles and children too
    double zoom = 1.0;         // horizontal scale of the view
    QString backendName;       // "N/A" before the first frame
    QString gpuName;           // "Unknown" before the first frame
    int atlasBatched = 0;      // items the last frame drew from atlas pages
    int atlasPages = 0;
    qint64 atlasPageBytes = 0;

    int undoIndex = 0;         // the undo stack's index
    int undoFloor = 0;         // the budget's floor index: no undo below it
    int undoCount = 0;         // commands on the stack
    int undoLimit = 0;         // the stack's step limit; below 1 means none
    qint64 undoTotalBytes = 0; // held by the history
    qint64 undoBudgetBytes = 0;
    int undoLastEvent = 0;     // UndoBudget::LastEvent
    QString undoLastMessage;

    QString memoryReport;      // memoryStatsText: three lines, or empty

    // Residency line, shown only while the source cache is on.
    bool sourceCacheOn = false;
    int residentFloor = 0;     // px
    int coldAfterMs = 0;
    int pressureLevel = 0;     // MemoryPressure::Level
};

// The HUD's lines: frame rate, items and zoom; renderer and GPU; atlas; undo steps and
// memory; the last history drop; the memory report; the residency settings.
// Megabytes of the atlas are whole (integer division by 1048576); the undo figures are
// MiB with one decimal.
QString debugHudText(const DebugHudFigures &figures);
