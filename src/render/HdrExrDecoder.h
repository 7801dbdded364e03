// High-dynamic-range stills: OpenEXR (".exr", through tinyexr) and Radiance HDR (".hdr",
// through stb_image's floating-point loader), tone-mapped to RGBA8888 with one fixed
// global operator. Free functions without shared state (the tone curve's tables are built
// once, thread-safely), safe on any thread; every failure is a null image without a
// message, and the caller reports the file as unreadable.
//
// Sizes come from the headers before anything is decoded: an image above 268,435,456
// pixels, or whose decoded samples plus the 8-bit result do not fit the decode budget, is
// refused before its buffers exist.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QtGlobal>

// The most pixels an HDR or EXR image may have (0x10000000).
constexpr qint64 kMaxHdrPixels = 268435456;

// The OpenEXR magic number 76 2F 31 01.
bool isExrData(const QByteArray &data);
// A Radiance file: starts with "#?" and stb_image takes it for one.
bool isHdrData(const QByteArray &data);

// The data window's size from the EXR header; invalid when the header cannot be parsed.
QSize exrImageSize(const QByteArray &data);
// The size from the Radiance header; invalid when the data is not a Radiance file.
QSize hdrImageSize(const QByteArray &data);

// An OpenEXR image (scan lines or tiles; channels R, G, B and optionally A, or a single
// channel shown as grey whose alpha is the same value) tone-mapped; null on failure.
// Empty data gives null without calling tinyexr.
QImage decodeExrImage(const QByteArray &data);
// A Radiance image tone-mapped; null on failure or for anything that is not Radiance
// (stb_image would decode PNG or JPEG through its float loader too: they are refused).
QImage decodeHdrImage(const QByteArray &data);
// Reads the whole file: "exr" as suffix (any case) decodes as OpenEXR, anything else as
// Radiance. A file that cannot be opened or is empty gives null.
QImage loadHdrOrExrImage(const QString &path);

// Linear float pixels, `channels` per pixel, row by row, to RGBA8888: colour through the
// tone curve, the fourth value (when channels >= 4) as alpha, else 255. One or two
// channels are shown as grey. Null when the result cannot be allocated.
QImage toneMapFloatImage(const float *pixels, int width, int height, int channels);

// The tone curve of one colour value: (x / (x + 1)) ^ (1 / 2.2), scaled to 0..255 and
// rounded; negative values and NaN give 0, +Inf gives 255.
uchar toneMapChannel(float value);
// Alpha: the value scaled to 0..255 and rounded, saturating above 1; negative values and
// NaN give 0, +Inf gives 255.
uchar toneMapAlpha(float value);
