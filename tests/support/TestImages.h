// Image makers for tests: pixel patterns that survive no lossy step unchanged, and their
// encoded bytes.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace corvana::test {

// An opaque RGBA8888 image of `size` whose pixels depend on position and `seed` (so two
// seeds give different pictures).
QImage patternImage(QSize size, int seed = 0);

// Random opaque pixels: encodes to about its raw size (fills disks, defeats compression).
QImage noiseImage(QSize size, quint32 seed);

// An opaque picture as a camera takes it: smooth colour gradients with a little grain, so
// that no single colour holds its border (or any large area).
QImage photoImage(QSize size, quint32 seed);

// Files of the formats the program decodes itself, each of a pattern picture of `size`
// that depends on the position and `seed`:
// a PSD document in RGB mode with an alpha channel, raw 8-bit planes;
QByteArray psdFile(QSize size, int seed = 0);
// an OpenEXR file of half-float R, G and B, ZIP compressed (values up to about 4);
QByteArray exrFile(QSize size, int seed = 0);
// a Radiance HDR file (values up to about 2);
QByteArray hdrFile(QSize size, int seed = 0);
// a run-length compressed true-colour TGA with alpha (as painting programs write it),
// which Qt's reader refuses.
QByteArray rleTgaFile(QSize size, int seed = 0);

// The image encoded in `format` ("png", "jpg", ...); `quality` as QImageWriter takes it.
QByteArray encodeImage(const QImage &image, const char *format, int quality = -1);

// PNG bytes of a pattern image together with the pixels they decode to, so that a
// verification of the bytes against the pixels matches.
struct EncodedPattern
{
    QImage pixels;
    QByteArray png;
};
EncodedPattern losslessPattern(QSize size, int seed = 0);

// An uncompressed true-colour TGA without the TGA 2.0 footer, as most programs write it:
// red counts the columns, green the rows, blue is 0x80.
QByteArray footerlessTga(QSize size);

// JPEG bytes with an EXIF orientation tag (1..8; 6 turns the image 90 degrees clockwise
// for display) inserted after the start marker; the pixels stay as stored.
QByteArray withExifOrientation(const QByteArray &jpeg, int orientation);

// The first bytes of a PNG file (signature and header chunk) declaring `size`: enough
// for a reader to report the size, with no pixel data behind it.
QByteArray pngHeaderOnly(QSize size);

// A complete, valid PNG of `size` whose every pixel is one grey value: a few kilobytes
// that decode to width x height x 4 bytes (a compression bomb). Written row by row
// through zlib, so the test never holds the pixels.
QByteArray pngBomb(QSize size, quint8 grey = 0x80);

// A PNG file of an image with a colour table, as Qt writes it: `format` Mono (a table of
// two) or Indexed8, its pixels striped through the table's entries. A table of colours
// makes an indexed-colour file with the table as its palette (1 bit an index for Mono, 8
// for Indexed8).
QByteArray colourTablePng(QSize size, QImage::Format format, const QList<QRgb> &table);

// A greyscale PNG file of `bitDepth` bits a pixel (1, 2, 4 or 8), written directly (Qt
// writes a two-colour image as indexed colour): vertical stripes of black and white.
QByteArray greyscalePng(QSize size, int bitDepth);

// An animated PNG of `frames` frames on a `size` canvas whose every frame after the first
// is a 1 x 1 patch: the first frame is a grey compression bomb (pngBomb), the file a few
// kilobytes more, while a player composes frames x width x height x 4 bytes.
QByteArray apngBomb(QSize size, int frames);

// A TIFF of `pages` greyscale pages of `pageSize` that all point to one shared strip
// (Deflate-compressed grey): each page adds about a hundred bytes to the file.
QByteArray multiPageTiff(QSize pageSize, int pages);

// A JPEG whose header claims `claimed` and whose scan is `scanBytes` random bytes (no
// marker among them), ended by its end marker: a damaged file that libjpeg decodes to
// the whole claimed size, almost all of it the grey it fills missing data with.
QByteArray jpegWithRandomScan(QSize claimed, int scanBytes, quint32 seed = 1);

} // namespace corvana::test
