// Animated image files for tests, made the way users get them: GIFs assembled by
// gifsicle, animated WebP converted from them by gif2webp, AVIF sequences encoded by
// avifenc from Y4M frames the test writes. Every frame is one solid colour, so a frame
// can be told on screen by a single pixel.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QSize>
#include <QString>

namespace corvana::test {

// A one-frame GIF of one colour, written directly (Qt has no GIF writer).
QByteArray solidColourGif(QSize size, QColor colour);
// A GIF of one solid frame per colour, without delays, written the same way.
QByteArray solidColourGifFrames(QSize size, const QList<QColor> &colours);
// A GIF of `frames` one-pixel frames (solidColourGifFrames of 1 x 1) on a logical screen
// of `screen`: a few hundred bytes that a reader composes into full-screen frames.
QByteArray tinyFramesOnLargeScreen(QSize screen, int frames);
// One 4:4:4 full-range Y4M frame of one colour (BT.601 coefficients).
QByteArray solidColourY4m(QSize size, QColor colour);

// gifsicle's animation of solid frames in `folder`, looping forever; `delaysCs` in
// hundredths of a second, one per colour. The path, or empty (with a warning) on failure.
QString gifsicleAnimation(const QString &folder, const QString &name, QSize size, const QList<QColor> &colours,
                          const QList<int> &delaysCs);
// gif2webp's animated WebP of the GIF beside it ("name.webp"); empty on failure. gif2webp
// writes a GIF delay of 0 as 100 ms.
QString gif2webpAnimation(const QString &gifPath);
// avifenc's AVIF sequence of solid frames, frame i lasting durations[i] / timescale
// seconds; empty on failure.
QString avifencSequence(const QString &folder, const QString &name, QSize size, const QList<QColor> &colours,
                        const QList<int> &durations, int timescale);

// Where sample `index` of an AVIF sequence's track lies in the file (offset, length), read
// from the sample size and chunk offset boxes (avifenc writes the track as one chunk);
// (-1, 0) when they cannot be read.
struct ByteRange
{
    qint64 offset = -1;
    qint64 length = 0;
};
ByteRange avifSampleRange(const QByteArray &file, int index);

} // namespace corvana::test
