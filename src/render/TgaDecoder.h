// TGA files that Qt's reader does not take: Qt reads only uncompressed true-colour files
// with the TGA 2.0 footer, while most painting programs write run-length compressed or
// colour-mapped ones. Those go through stb_image, after a header check of our own (TGA has
// no signature) and the decode budget. Free functions, safe on any thread.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

// The 18-byte header is a plausible TGA: colour map type 0 or 1, image type 1, 2, 3, 9, 10
// or 11 (colour-mapped, true-colour or grey, raw or run-length), a colour map where the
// type needs one, sides of at least 1 and a usual bit depth.
bool looksLikeTga(const QByteArray &data);
// The size from stb_image's header reading; invalid unless looksLikeTga, and invalid
// when the file is too short to hold that many pixels (a truncated or hostile file).
QSize tgaImageSize(const QByteArray &data);
// The image as RGBA8888 through stb_image; null when it is not a TGA, cannot be decoded,
// or does not fit the decode budget (checked from the header first).
QImage decodeTgaImage(const QByteArray &data);
