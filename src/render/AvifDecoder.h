// The program's thin layer over libavif for AVIF stills and sequences. Free functions
// over bytes, safe on any thread; every failure is a null image or an invalid size.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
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

// One frame of a sequence: its picture (RGBA8888, not premultiplied) and how long it
// shows, in milliseconds.
struct AvifFrame
{
    QImage image;
    int delay = 100;
};

// How long a frame of `seconds` shows: rounded to whole milliseconds, clamped to
// 20 .. INT_MAX ms before the conversion; 100 ms when the duration is not finite.
int avifFrameDelayMs(double seconds);

// Every frame of the data (a still gives one), in playing order. An empty list when the
// data cannot be parsed, or when its frames at the container's size would not fit
// `budgetBytes` (4 bytes per pixel, every frame counted) - nothing is decoded then. A
// frame that fails to decode ends the list with the frames before it; a frame that fails
// to convert is skipped; decoding stops before a frame that would take the frames kept
// past the budget. The first form takes DecodeBudget::defaultLimit().
QList<AvifFrame> decodeAvifFrames(const QByteArray &data);
QList<AvifFrame> decodeAvifFrames(const QByteArray &data, qint64 budgetBytes);
