// The program's thin layer over libavif for AVIF stills and sequences. Free functions
// over bytes, safe on any thread; every failure is a null image or an invalid size.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

struct avifImage;

// The data's "ftyp" box names "avif", "avis" or "mif1" as major brand, or "avif"/"avis"
// among the compatible brands within the first 256 bytes.
bool isAvifFile(const QByteArray &data);
// The data's file-type box names "avis" (a sequence) as major brand or among the
// compatible brands within the first 256 bytes.
bool isAvifSequence(const QByteArray &data);
// The number of images the container holds (parsed, nothing decoded); 0 when the bytes
// are not AVIF. Budget checks of sequences count every frame with it.
int avifFrameCount(const QByteArray &data);
// The size from the header (decoding the first image when the header gives none).
QSize avifImageSize(const QByteArray &data);
// The first image as RGBA8888; null on failure.
QImage decodeAvifImage(const QByteArray &data);
// decodeAvifImage of the whole file; null when it cannot be read.
QImage loadAvifImage(const QString &path);
// One decoded libavif image as RGBA8888; null on failure.
QImage convertAvifImage(avifImage *image);
