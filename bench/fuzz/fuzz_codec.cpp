// Fuzz target: any bytes as a stored image, through the stored-image codec the loaders,
// paste and import use: the header probe with and without EXIF orientation, the full
// decode both ways, and the cold decode under a small floor (so that ordinary seeds take
// the mip-level and scaled-JPEG paths), once accepting a full result and once not.
// A result must be one of the codec's three shapes.

#include "FuzzSupport.h"

#include "project/CrvCodec.h"
#include "render/AvifDecoder.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Cold decodes keep only the levels whose longer side fits this many pixels.
constexpr int kColdFloor = 64;

// Decoded images here are kept to 16 megapixels: Qt's readers through their allocation
// limit (64 MB), AVIF files by the check below, as libavif knows no such limit. A
// 1 KB AVIF may rightly claim 30 megapixels, which the program decodes within its budget;
// under the sanitizers each of the four decodes then takes seconds and finds nothing new.
constexpr int kReaderLimitMB = 64;
constexpr qint64 kMaxAvifPixels = 4096 * 4096;

void checkShape(const CrvDecodedImage &result, const char *what, bool fullAllowed = true)
{
    const int shapes = int(result.isFull()) + int(result.isCold()) + int(result.isEmpty());
    bool sound = shapes == 1 && (fullAllowed || !result.isFull());
    if (result.isFull())
        sound = sound && result.image.format() == QImage::Format_RGBA8888;
    if (result.isCold()) {
        sound = sound && result.firstResidentLevel >= 0
                && result.firstResidentLevel < static_cast<int>(result.mips.size())
                && !result.mips[static_cast<size_t>(result.firstResidentLevel)].isNull();
    }
    if (!sound) {
        std::fprintf(stderr, "fuzz_codec: %s gave a result of no known shape\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    corvana::fuzz::startApplication(argc, argv, kReaderLimitMB);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QSize probed = CrvCodec::probeSize(bytes, false);
    const QSize probedUpright = CrvCodec::probeSize(bytes, true);
    (void)probedUpright;
    if (isAvifFile(bytes) && probed.isValid() && qint64(probed.width()) * probed.height() > kMaxAvifPixels)
        return 0;
    checkShape(CrvCodec::decode(bytes, false), "decode");
    checkShape(CrvCodec::decode(bytes, true), "decode upright");
    checkShape(CrvCodec::decodeCold(bytes, kColdFloor, true, false), "decodeCold");
    checkShape(CrvCodec::decodeCold(bytes, kColdFloor, false, true), "decodeCold upright, no full", false);
    return 0;
}
