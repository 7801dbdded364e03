// Fuzz target: any bytes as a BeeRef board file. The bytes are written to a scratch file
// and imported onto a live canvas as File > Import does (rows read, stored images
// inflated and decoded on the workers within a small decode budget, items built), the
// summary for the user is made, and the board is cleared. Most inputs are no SQLite
// database at all; the seeds are boards written in BeeRef's schema.

#include "FuzzSupport.h"

#include "canvas/ImageCanvas.h"
#include "project/BeeRefImport.h"

#include <QFile>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    corvana::fuzz::startDecodingTarget(argc, argv, 256);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ImageCanvas *canvas = corvana::fuzz::board();
    static const QString path = corvana::fuzz::scratchFolder() + QStringLiteral("/input.bee");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    BeeImportReport report;
    importBeeBoard(path, canvas, &report, BeeImportOptions{true, false, false}, {});
    const QString summary = beeImportSummary(report);
    (void)summary;
    canvas->clearCanvas();
    return 0;
}
