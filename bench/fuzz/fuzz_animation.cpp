// Fuzz target: any bytes as an animation, as a pasted, imported or stored GIF, WebP or
// AVIF sequence is decoded: every frame through the animated item (within a small decode
// budget), the item's own frame blob format, and the AVIF frame decoder.

#include "FuzzSupport.h"

#include "items/AnimatedImageItem.h"
#include "render/AvifDecoder.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    corvana::fuzz::startDecodingTarget(argc, argv, 256);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    {
        AnimatedImageItem item(bytes);
        item.pause();
        (void)item.decodeRefusedByBudget();
    }
    QList<QImage> frames;
    QList<int> delays;
    decodeFrameBlob(bytes, &frames, &delays);
    if (isAvifFile(bytes)) {
        const QList<AvifFrame> avif = decodeAvifFrames(bytes, 64 * 1024 * 1024);
        (void)avif;
    }
    return 0;
}
