// The program's own still decoders on large images, each against a baseline measured in
// the same run on the same pixels:
//   - an 8000 x 6000 RGB PSD (PackBits) decoded, against Qt decoding the same pixels from
//     a PNG: target at most 0.5 times;
//   - an 8000 x 6000 half-float OpenEXR (ZIP) imported (file read, decoded, tone-mapped),
//     against tinyexr's LoadEXRFromMemory alone on the same bytes: at most 1.3 times, with
//     peak memory no more than the float buffer plus the 8-bit result plus the file;
//   - the same for a Radiance file against stbi_loadf_from_memory.
// Peak memory is the process's resident peak (VmHWM), reset before each measured run.
#include "render/HdrExrDecoder.h"
#include "render/ParallelRows.h"
#include "render/PsdDecoder.h"
#include "transfer/FileImport.h"

#include <stb_image.h>
#include <stb_image_write.h>
#include <tinyexr.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Used both for the pictures and, inside writeExrHalf, for the image size, so each plane handed to
// that function must hold exactly kWidth * kHeight samples, which is 48,000,000.
constexpr int kWidth = 8000;
constexpr int kHeight = 6000;
constexpr int kRuns = 3;
constexpr double kMiB = 1024.0 * 1024.0;

// Resets the resident peak to the current size (Linux: 5 written to clear_refs).
void resetPeak()
{
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly))
        file.write("5");
}

// Finds the line that starts with key and returns its number. The key must include the colon: for
// "VmRSS:   1234 kB" the cut leaves "1234 kB" after trimming, and the part before the space gives
// 1234. Returns 0 when the file can't be opened or no line matches, so without /proc the peak
// growth comes out as 0 instead of stopping the timing.
qint64 statusKiB(const char *key)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(std::strlen(key))).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

// The two fields are kept independently over the runs: the time is the fastest run, the growth is
// the largest, and they may come from different runs.
struct Measure
{
    double ms = 0;           // best of kRuns
    double peakGrowthMiB = 0; // peak resident size above the size before the run
};

Measure measure(const std::function<void()> &run)
{
    Measure m;
    // Larger than any real time, so the first run always replaces it.
    m.ms = 1e300;
    for (int i = 0; i < kRuns; ++i) {
        resetPeak();
        // Read after the reset and just before the run, so whatever the caller already holds, such
        // as the encoded input, is part of the starting size and isn't charged to the run.
        const qint64 before = statusKiB("VmRSS:");
        QElapsedTimer timer;
        timer.start();
        run();
        // The timer is read before /proc is parsed, which keeps that parsing out of the measured
        // time.
        m.ms = std::min(m.ms, double(timer.nsecsElapsed()) / 1e6);
        m.peakGrowthMiB = std::max(m.peakGrowthMiB, double(statusKiB("VmHWM:") - before) / 1024.0);
    }
    return m;
}

// A photograph-like picture: smooth gradients with fine grain and flat areas, so that
// PackBits and ZIP meet both runs and literals.
float photoValue(int x, int y, int c)
{
    const float base = 0.5f + 0.5f * std::sin(x * 0.002f * (c + 1) + y * 0.003f);
    // The unsigned products wrap, which is well defined, and the shift keeps the top 5 bits: grain
    // is 0 to 31, adding at most about 0.12 to base.
    const unsigned grain = (unsigned(x) * 2654435761u ^ unsigned(y) * 40503u ^ unsigned(c) * 977u) >> 27;
    // Tiles of 400 x 300 pixels, one in five flat along each row of tiles. A flat tile has one
    // constant per channel (0.25, 0.5, 0.75), which gives PackBits its long runs.
    const bool flat = ((x / 400) + (y / 300)) % 5 == 0;
    return flat ? 0.25f * (c + 1) : base + grain / 255.0f;
}

// High byte first, since PSD stores its integers big-endian; put32 relies on this and sends its
// upper half first.
void put16(QByteArray &out, quint16 v)
{
    out.append(char(v >> 8)).append(char(v & 0xff));
}

void put32(QByteArray &out, quint32 v)
{
    put16(out, quint16(v >> 16));
    put16(out, quint16(v & 0xffff));
}

// Packs one row by itself, as no packet may cross a row end. Example: 7 7 7 9 becomes FE 07 00 09,
// a run of three sevens followed by one literal byte.
QByteArray packBitsRow(const uchar *row, int length)
{
    QByteArray out;
    int i = 0;
    while (i < length) {
        int run = 1;
        while (i + run < length && run < 128 && row[i + run] == row[i])
            ++run;
        // A pair stays in the literal, because a separate two-byte packet for it would save
        // nothing. The header is 1 - run, from -2 for 3 bytes to -127 for 128, so the no-operation
        // value -128 is never written.
        if (run >= 3) {
            out.append(char(1 - run)).append(char(row[i]));
            i += run;
            continue;
        }
        int literal = 0;
        while (i + literal < length && literal < 128) {
            const int at = i + literal;
            // Stops the literal where a run of three begins. This can't trigger at the first byte,
            // since the run test above has just failed there, so literal is at least 1 and the
            // outer loop always advances.
            if (at + 2 < length && row[at] == row[at + 1] && row[at] == row[at + 2])
                break;
            ++literal;
        }
        out.append(char(literal - 1)).append(reinterpret_cast<const char *>(row + i), literal);
        i += literal;
    }
    return out;
}

// Expects four bytes per pixel with red, green and blue first, as in Format_RGBA8888; the fourth
// byte is left out.
QByteArray writePsd(const QImage &image)
{
    QByteArray out("8BPS");
    put16(out, 1);
    out.append(QByteArray(6, '\0'));
    put16(out, 3);
    put32(out, quint32(image.height()));
    put32(out, quint32(image.width()));
    put16(out, 8);
    put16(out, 3);
    // Three zero lengths: the colour mode data, the image resources and the layer section are all
    // empty, so the merged image data follows directly.
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put16(out, 1);
    // The format wants the packed lengths of all rows of all channels before any pixel data, so
    // lengths and rows are gathered apart and joined at the end. Channels are stored one after
    // another, not interleaved.
    QByteArray counts, rows;
    std::vector<uchar> plane(size_t(image.width()));
    for (int c = 0; c < 3; ++c) {
        for (int y = 0; y < image.height(); ++y) {
            const uchar *line = image.constScanLine(y);
            for (int x = 0; x < image.width(); ++x)
                plane[size_t(x)] = line[x * 4 + c];
            const QByteArray packed = packBitsRow(plane.data(), image.width());
            put16(counts, quint16(packed.size()));
            rows += packed;
        }
    }
    return out + counts + rows;
}

// Callback for stbi_write_hdr_to_func, which delivers the file in many pieces; context is the
// QByteArray that collects them.
void appendBytes(void *context, void *data, int size)
{
    static_cast<QByteArray *>(context)->append(static_cast<const char *>(data), size);
}

QByteArray writeExrHalf(const std::vector<float> &r, const std::vector<float> &g, const std::vector<float> &b)
{
    EXRHeader header;
    InitEXRHeader(&header);
    EXRImage image;
    InitEXRImage(&image);
    EXRChannelInfo infos[3];
    std::memset(infos, 0, sizeof infos);
    // Channels go in alphabetical order, as EXR expects, and planes below must follow the same
    // order or the colours would swap.
    std::strcpy(infos[0].name, "B");
    std::strcpy(infos[1].name, "G");
    std::strcpy(infos[2].name, "R");
    // Samples are handed over as 32-bit floats and converted to half while saving.
    int given[3] = {TINYEXR_PIXELTYPE_FLOAT, TINYEXR_PIXELTYPE_FLOAT, TINYEXR_PIXELTYPE_FLOAT};
    int stored[3] = {TINYEXR_PIXELTYPE_HALF, TINYEXR_PIXELTYPE_HALF, TINYEXR_PIXELTYPE_HALF};
    unsigned char *planes[3] = {(unsigned char *)b.data(), (unsigned char *)g.data(), (unsigned char *)r.data()};
    header.num_channels = 3;
    // The header points at arrays on the stack, so it must not go to FreeEXRHeader, which would
    // try to free them.
    header.channels = infos;
    header.pixel_types = given;
    header.requested_pixel_types = stored;
    header.compression_type = TINYEXR_COMPRESSIONTYPE_ZIP;
    image.num_channels = 3;
    image.images = planes;
    image.width = kWidth;
    image.height = kHeight;
    unsigned char *memory = nullptr;
    const char *error = nullptr;
    const size_t size = SaveEXRImageToMemory(&image, &header, &memory, &error);
    if (error)
        FreeEXRErrorMessage(error);
    QByteArray out(reinterpret_cast<const char *>(memory), qsizetype(size));
    // The QByteArray constructor has copied the bytes, and tinyexr's buffer came from malloc, so
    // it is released here with free.
    std::free(memory);
    return out;
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

void report(const char *what, const Measure &ours, const Measure &baseline, double target)
{
    // Below 1 means the program's decoder is faster; a target of 0.5 asks for half the baseline's
    // time.
    const double ratio = ours.ms / baseline.ms;
    std::printf("%s: %.0f ms against %.0f ms = %.2fx (target %.1fx: %s)\n", what, ours.ms, baseline.ms, ratio, target,
                ratio <= target ? "met" : "missed");
}

void reportPeak(const char *what, const Measure &ours, double allowedMiB)
{
    std::printf("%s peak memory: %.0f MiB, allowed %.0f MiB (float buffer + result + file): %s\n", what,
                ours.peakGrowthMiB, allowedMiB, ours.peakGrowthMiB <= allowedMiB ? "met" : "missed");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // As the program does at start-up: images of any size are limited by the decode
    // budget, not by the reader's default of 128 MB.
    QImageReader::setAllocationLimit(0);
    // Removes the benchmark files when main ends, so it has to outlive every run that reads them.
    QTemporaryDir dir;
    const double pixels = double(kWidth) * kHeight;

    // PSD against PNG, the same 8-bit pixels.
    {
        QImage picture(kWidth, kHeight, QImage::Format_RGBA8888);
        for (int y = 0; y < kHeight; ++y) {
            uchar *line = picture.scanLine(y);
            for (int x = 0; x < kWidth; ++x) {
                for (int c = 0; c < 3; ++c)
                    line[x * 4 + c] = uchar(std::min(255.0f, photoValue(x, y, c) * 200.0f));
                line[x * 4 + 3] = 255;
            }
        }
        const QByteArray psd = writePsd(picture);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // PNG is lossless, so the quality argument affects compression only. Dropping alpha leaves
        // the same three channels the PSD holds.
        picture.convertToFormat(QImage::Format_RGB888).save(&buffer, "PNG", 50);
        picture = QImage();
        QImage check;
        // Clearing check inside the lambda stops a decoded picture from surviving into the next
        // run's starting size; its release is therefore timed, in both measurements alike.
        const Measure ours = measure([&] { check = decodePsdImage(psd); check = QImage(); });
        const Measure baseline = measure([&] { check = QImage::fromData(png, "PNG"); check = QImage(); });
        std::printf("PSD %.0f MiB PackBits, PNG %.0f MiB\n", psd.size() / kMiB, png.size() / kMiB);
        report("PSD 8000x6000 RGB PackBits decode vs Qt PNG decode", ours, baseline, 0.5);
    }

    // OpenEXR, half floats, ZIP.
    {
        std::vector<float> r(static_cast<size_t>(pixels)), g(r.size()), b(r.size());
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const size_t i = size_t(y) * kWidth + size_t(x);
                r[i] = photoValue(x, y, 0) * 4.0f;
                g[i] = photoValue(x, y, 1) * 2.0f;
                b[i] = photoValue(x, y, 2);
            }
        }
        const QByteArray exr = writeExrHalf(r, g, b);
        r = g = b = std::vector<float>();
        const QString path = writeFile(dir, "bench.exr", exr);
        const Measure ours = measure([&] { decodeImageFile(path, false); });
        const Measure baseline = measure([&] {
            float *rgba = nullptr;
            int w = 0, h = 0;
            const char *error = nullptr;
            if (LoadEXRFromMemory(&rgba, &w, &h, reinterpret_cast<const unsigned char *>(exr.constData()),
                                  size_t(exr.size()), &error)
                == TINYEXR_SUCCESS)
                std::free(rgba);
            if (error)
                FreeEXRErrorMessage(error);
        });
        std::printf("EXR %.0f MiB\n", exr.size() / kMiB);
        report("EXR 8000x6000 half ZIP import vs LoadEXRFromMemory", ours, baseline, 1.3);
        // Four floats (16 bytes) and four 8-bit channels (4 bytes) per pixel: 960,000,000 bytes,
        // about 916 MiB, plus the file, which the import reads into memory of its own.
        reportPeak("EXR import", ours, (pixels * 16 + pixels * 4 + exr.size()) / kMiB);
        std::printf("EXR LoadEXRFromMemory alone peak memory: %.0f MiB\n", baseline.peakGrowthMiB);
    }

    // Radiance.
    {
        std::vector<float> rgb(static_cast<size_t>(pixels) * 3);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                for (int c = 0; c < 3; ++c)
                    rgb[(size_t(y) * kWidth + size_t(x)) * 3 + size_t(c)] = photoValue(x, y, c) * 3.0f;
            }
        }
        QByteArray hdr;
        stbi_write_hdr_to_func(appendBytes, &hdr, kWidth, kHeight, 3, rgb.data());
        rgb = std::vector<float>();
        const QString path = writeFile(dir, "bench.hdr", hdr);
        const Measure ours = measure([&] { decodeImageFile(path, false); });
        const Measure baseline = measure([&] {
            int w = 0, h = 0, c = 0;
            // The final 0 keeps the file's own channel count, three here, so the baseline isn't
            // charged for an added alpha channel.
            float *floats = stbi_loadf_from_memory(reinterpret_cast<const stbi_uc *>(hdr.constData()),
                                                   int(hdr.size()), &w, &h, &c, 0);
            stbi_image_free(floats);
        });
        // Where the difference goes: reading the file, and decoding bytes already in memory.
        const Measure read = measure([&] {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                file.readAll();
        });
        // The import reads into a buffer backed by large pages (no 4 KiB first-touch faults).
        const Measure importRead = measure([&] {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
                readWholeLargeFile(file);
        });
        // Decodes the bytes already held, so the gap between this and the full import shows the
        // share of file reading and remaining import work.
        const Measure inMemory = measure([&] { decodeHdrImage(hdr); });
        std::printf("HDR %.0f MiB; reading the file alone %.0f ms (as the import reads it %.0f ms); decoding the bytes "
                    "in memory %.0f ms\n",
                    hdr.size() / kMiB, read.ms, importRead.ms, inMemory.ms);
        report("HDR 8000x6000 import vs stbi_loadf_from_memory", ours, baseline, 1.3);
        // Three floats here instead of four, so 12 + 4 bytes per pixel: 768,000,000 bytes, about
        // 732 MiB, plus the file.
        reportPeak("HDR import", ours, (pixels * 12 + pixels * 4 + hdr.size()) / kMiB);
    }
    // Missed targets are only printed; the exit code stays 0.
    return 0;
}
