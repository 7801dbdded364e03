// The Windows device-independent bitmap layouts other programs exchange images in through
// the clipboard: 24-bit CF_DIB and 32-bit CF_DIBV5 with straight alpha, written here byte
// for byte, and the reader of 32-bit DIBs whose alpha channel means something. Plain
// functions of bytes: they work on every platform and on any thread.
#pragma once

#include <QByteArray>
#include <QImage>

// CF_DIB: a 40-byte BITMAPINFOHEADER, then the rows bottom-up, 3 bytes per pixel (blue,
// green, red), each row padded with zeros to a multiple of 4 bytes. Empty for an empty
// image, one whose pixel data would not fit 32 bits, or a failed conversion.
QByteArray encodeDib(const QImage &image);

// CF_DIBV5: a 124-byte BITMAPV5HEADER (bit fields, sRGB), the red, green and blue masks
// once more, then the rows bottom-up, 4 bytes per pixel (blue, green, red, straight
// alpha); fully transparent pixels are written as transparent white. Empty for an empty
// image or one whose pixel data would not fit 32 bits.
QByteArray encodeDibV5(const QImage &image);

// A 32-bit DIB (40-, 108- or 124-byte header; uncompressed or with the standard bit-field
// masks) whose alpha is neither 255 everywhere nor 0 everywhere: ARGB32, or
// ARGB32_Premultiplied when no colour channel ever exceeds its alpha. A null image for
// anything else (Qt's own reader then reads it), for sizes beyond 100000 px on a side and
// for pixel data shorter than the header says.
QImage decodeDib(const QByteArray &bytes);
