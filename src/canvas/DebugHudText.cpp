/*
 * Turns a record of figures into the text of the debug display, working from top to bottom. The
 * viewport lines come first if there is a viewport, then the undo line, which is always there,
 * then optional lines for the last eviction, the memory report and the low-memory settings. It
 * keeps no state between calls.
 */
#include "canvas/DebugHudText.h"

#include "commands/UndoBudget.h"
#include "render/MemoryPressure.h"

#include <algorithm>

namespace {

constexpr qint64 kMiB = 1048576;

// 1572864 bytes gives "1.5".
QString mebibytes(qint64 bytes)
{
    return QString::number(double(bytes) / double(kMiB), 'f', 1);
}

} // namespace

QString debugHudText(const DebugHudFigures &f)
{
    QString text;
    if (f.hasViewport) {
        text += QStringLiteral("%1 FPS | %2 items | Zoom: %3x\n")
                    .arg(QString::number(f.fps, 'f', 1))
                    .arg(f.sceneItemCount)
                    .arg(QString::number(f.zoom, 'f', 3));
        // Both names go in with one arg call, so a percent sign in the first is not taken for a
        // placeholder.
        text += QStringLiteral("RHI: %1 | GPU: %2\n").arg(f.backendName, f.gpuName);
        // Whole-number division drops the fraction here: 1572864 bytes shows as 1.
        text += QStringLiteral("Atlas: %1 batched / %2 pages | %3 MB")
                    .arg(f.atlasBatched)
                    .arg(f.atlasPages)
                    .arg(f.atlasPageBytes / kMiB);
    }

    // The atlas line has no line break of its own; without a viewport the text starts directly
    // with the undo line.
    if (!text.isEmpty())
        text += QLatin1Char('\n');
    // Steps below the floor have let go of their data: they cannot be undone.
    const int available = std::max(f.undoIndex - f.undoFloor, 0);
    const QString cap = f.undoLimit < 1 ? QStringLiteral("inf") : QString::number(f.undoLimit);
    text += QStringLiteral("Undo: %1 avail / %2 used / %3 cap | mem %4 / %5 MiB")
                .arg(available)
                .arg(f.undoCount)
                .arg(cap, mebibytes(f.undoTotalBytes), mebibytes(f.undoBudgetBytes));

    if (f.undoLastEvent != UndoBudget::None && !f.undoLastMessage.isEmpty())
        text += QStringLiteral("\nLast evict: ") + f.undoLastMessage;

    if (!f.memoryReport.isEmpty())
        text += QLatin1Char('\n') + f.memoryReport;

    if (f.sourceCacheOn) {
        text += QStringLiteral("\nLow memory: floor %1 px | cold after %2 s | pressure %3")
                    .arg(f.residentFloor)
                    .arg(QString::number(double(f.coldAfterMs) / 1000.0, 'f', 1))
                    .arg(QLatin1String(MemoryPressure::levelName(f.pressureLevel)));
    }
    return text;
}
