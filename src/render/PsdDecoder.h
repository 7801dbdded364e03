// Photoshop documents (".psd"): the flattened composite image that a PSD file carries after
// its layer section, as RGBA8888 (not premultiplied). Layers, masks, image resources and
// colour profiles are skipped. Free functions without shared state, safe on any thread;
// every failure is a null image (nothing is logged, the caller reports the file).
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QtGlobal>

// Photoshop colour modes the decoder reads.
enum class PsdColorMode
{
    Greyscale = 1,
    Indexed = 2,
    Rgb = 3,
    Cmyk = 4,
    Duotone = 8,
};

// The fixed 26-byte file header, once accepted.
struct PsdHeader
{
    int channels = 0;
    int width = 0;
    int height = 0;
    int bytesPerSample = 0; // 1 or 2 (depth 8 or 16)
    PsdColorMode mode = PsdColorMode::Rgb;

    // Bytes of one plane row and of all planes (the composite), in 64 bits.
    qint64 rowBytes() const { return qint64(width) * bytesPerSample; }
    qint64 compositeBytes() const { return rowBytes() * height * channels; }
};

// Largest side a PSD (not the large-document format) may have.
constexpr int kPsdMaxSide = 30000;
// Largest composite, in bytes (2 GiB).
constexpr qint64 kPsdMaxCompositeBytes = qint64(0x80000000);

// The data starts with the signature "8BPS".
bool isPsdData(const QByteArray &data);
// Reads and checks the 26-byte header (signature, version 1, 1 to 56 channels, sides 1 to
// 30000, depth 8 or 16, a supported mode with enough channels, indexed only at depth 8,
// composite at most 2 GiB); false when any of it is refused or the data is shorter.
bool parsePsdHeader(const QByteArray &data, PsdHeader *header);
// The image size from the header alone; invalid when the header is refused.
QSize psdImageSize(const QByteArray &data);

// The composite image of PSD bytes; null when anything is refused or truncated, or when
// the planes plus the result do not fit the decode budget (checked from the header, before
// anything is allocated).
QImage decodePsdImage(const QByteArray &data);
// decodePsdImage of the whole file; null when it cannot be read.
QImage loadPsdImage(const QString &path);

// A bounded reader over bytes: a current position, an end and an error flag.
struct PsdReader
{
    const uchar *pos = nullptr;
    const uchar *end = nullptr;
    bool error = false;

    qint64 remaining() const { return end - pos; }
};

// Expands PackBits (RLE) input from `reader` into exactly `length` bytes at `destination`:
// false when a run would pass `length` or the input ends early (the latter also sets the
// reader's error flag). A header byte of -128 is a no-op.
bool unpackBits(PsdReader &reader, uchar *destination, qint64 length);

// The decoded planes of a composite: `channels` planes of height rows of rowBytes() each,
// one after another from `data`.
struct PsdPlanes
{
    const uchar *data = nullptr;
    PsdHeader header;
};

// Converters from the planes to RGBA8888, using the high byte of every 16-bit sample.
// Each returns a null image when the result cannot be allocated.
// Greyscale and duotone: grey from plane 0, alpha from plane 1 when there are 2 channels.
QImage psdGreyToRgba(const PsdPlanes &planes);
// Indexed: red, green, blue from the 768-byte palette (256 of each) at plane 0's index.
QImage psdIndexedToRgba(const PsdPlanes &planes, const uchar *palette);
// RGB: planes 0 to 2, alpha from plane 3 when there are 4 channels.
QImage psdRgbToRgba(const PsdPlanes &planes);
// CMYK, stored inverted (255: no ink): red = c x k / 255 and so on; alpha from plane 4.
QImage psdCmykToRgba(const PsdPlanes &planes);
