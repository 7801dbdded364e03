// Fuzz target: any bytes as a TIFF file imported as the board imports a file: the header
// probe (size and the count of pages, which import names as left out past the first),
// the page count of the bytes themselves as a paste reads it, and the read of the file for
// import within a small decode budget, cold under a small born-cold floor for every other
// input. The count must stay within its limit, and a result be a refusal or a still of a
// known shape.

#include "FuzzSupport.h"

#include "transfer/DecodeBudget.h"
#include "transfer/FileImport.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kColdFloor = 64;

void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_tiffpages: %s\n", what);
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
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const int counted = tiffPageCount(bytes, kMaxCountedTiffPages);
    if (counted < 0 || counted > kMaxCountedTiffPages)
        fail("a page count outside its limit");
    if (tiffPageCount(bytes, 3) > 3)
        fail("a page count past a small limit");

    static int run = 0;
    const QString path = corvana::fuzz::scratchFolder() + QStringLiteral("/input.tif");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            return 0;
    }
    const ImageProbe probe = probeImageFile(path);
    if (probe.pages < 1 || probe.pages > kMaxCountedTiffPages)
        fail("probed pages outside the limit");
    const int floor = (++run % 2) ? kColdFloor : 0;
    DecodeBudget budget;
    const qint64 share = importedImageBytes(path, probe, floor);
    const qint64 allowance = share > 0 ? (budget.take(share) ? share : 0) : -1;
    const ImportedImageFile read = readImageFileForImport(path, probe, floor, allowance, &budget);
    if (read.refusal == ImportRefusal::None && !read.animated) {
        if (int(read.decoded.isFull()) + int(read.decoded.isCold()) != 1)
            fail("a still neither full nor cold");
        if (read.pages != probe.pages)
            fail("the pages of the read differ from the probe's");
    }
    return 0;
}
