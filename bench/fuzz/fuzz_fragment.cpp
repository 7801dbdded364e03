// Fuzz target: any bytes as the board's clipboard and drag document. A document that
// decodes is pasted onto a live canvas as a paste from another window is (its images
// decoded within a small decode budget, every item, note, stroke, shape, table and group
// built and added), what could not be read is described, and the board is cleared.

#include "FuzzSupport.h"

#include "canvas/ImageCanvas.h"
#include "project/CrvFragment.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    corvana::fuzz::startDecodingTarget(argc, argv, 256);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ImageCanvas *canvas = corvana::fuzz::board();
    QString refusal;
    const std::optional<CrvFragment::Fragment> fragment =
        CrvFragment::decode(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), &refusal);
    if (!fragment)
        return 0;
    const CrvFragment::Pasted pasted = CrvFragment::materialize(canvas, fragment->data, QPointF(100, 100) - fragment->center);
    const QString message = pasted.problems.describe();
    (void)message;
    canvas->clearCanvas();
    return 0;
}
