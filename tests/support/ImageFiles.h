// Encoded test images made on the fly (no binary files in the tree).
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace corvana::test {

// A picture with gradients and a seed-dependent pattern, so images differ from each other.
QImage patternImage(QSize size, int seed);
// Random pixels: encodes to about its raw size (fills disks, defeats compression).
QImage noiseImage(QSize size, quint32 seed);
// The image encoded in the named format ("png", "jpg", "tif", ...); quality for JPEG.
QByteArray encodeImage(const QImage &image, const char *format, int quality = 90);

} // namespace corvana::test
