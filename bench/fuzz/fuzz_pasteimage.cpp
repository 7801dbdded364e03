// Fuzz target: any bytes as image data on the clipboard, pasted as the board pastes the
// image of another program. The first byte picks the type the data is offered as
// ("image/png", the Windows PNG format, a 32-bit DIB, "image/jpeg", "image/tiff" or
// "image/bmp") and, by its top bit, whether large images are made cold; the rest are the
// data. It is read on the worker path the paste takes, within a small decode budget; a
// result must be a refusal or a still of a known shape that the ledger holds, and the
// item the canvas makes of such data is made and dropped.

#include "FuzzSupport.h"

#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "transfer/DecodeBudget.h"
#include "transfer/MimeImage.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Cold results keep only the levels whose longer side fits this many pixels.
constexpr int kColdFloor = 64;

void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_pasteimage: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    corvana::fuzz::startDecodingTarget(argc, argv, 256);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const QStringList types{QStringLiteral("image/png"), windowsPngMimeType(), photoshopDibMimeType(),
                                   QStringLiteral("image/jpeg"), QStringLiteral("image/tiff"),
                                   QStringLiteral("image/bmp")};
    MimeImageSource source;
    source.encoded.append({types.at(data[0] % types.size()),
                           QByteArray(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1))});
    const int floor = (data[0] & 0x80) ? kColdFloor : 0;

    DecodeBudget budget;
    const ImportedImageFile read = readMimeImageSource(source, floor, budget);
    if (read.refusal == ImportRefusal::None) {
        const CrvDecodedImage &decoded = read.decoded;
        if (int(decoded.isFull()) + int(decoded.isCold()) != 1)
            fail("a still neither full nor cold");
        if (decoded.isFull() && decoded.image.format() != QImage::Format_RGBA8888)
            fail("full pixels not in RGBA8888");
        if (read.pages < 1)
            fail("fewer than one page");
    } else if (!read.decoded.isEmpty()) {
        fail("a refusal that kept pixels");
    }
    if (budget.taken() > budget.limit())
        fail("the ledger holds more than its limit");

    if (read.refusal == ImportRefusal::None) {
        ImageCanvas *canvas = corvana::fuzz::board();
        bool refused = false;
        MovableImageItem *item = canvas->createItemFromMimeSource(source, QStringLiteral("clipboard"), &refused);
        if (item && item->fullSize.isEmpty())
            fail("an item without a size");
        delete item;
        canvas->hideHint();
    }
    return 0;
}
