// Writing the "CRVF" frame blob: the bytes that store an animation the board made itself
// (a crop of an animation, frames restored from a project) and has no file bytes for.
//
// Writing one is PNG encoding of every frame, seconds for a few dozen large frames, so it
// is done where nothing waits for it: the GUI thread takes a FrameBlobJob (the frames and
// delays shared with the item, nothing copied) and a worker writes the blob from it. The
// item keeps the blob afterwards only when it still shows the frames written
// (AnimatedImageItem::adoptFrameBlob checks the pixel generation).
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>

#include <functional>

// What a worker needs to write an item's frame blob: a plain value, safe to hand to any
// thread. The lists are implicitly shared with the item, so taking a job copies no pixel.
struct FrameBlobJob
{
    QList<QImage> frames; // RGBA8888, in playing order
    QList<int> delays;    // ms per frame; may be shorter than frames
    int generation = 0;   // the item's pixel generation when the job was taken

    // No frames: there is nothing to write (the item has bytes already, or no frames).
    bool isEmpty() const { return frames.isEmpty(); }
};

// The "CRVF" frame blob: magic, version 1, frame count, then per frame its delay (a frame
// without a delay entry gets 100), the PNG length and the PNG bytes; signed 32-bit
// little-endian integers, no padding. Null frames are written as empty PNG data. The
// frames are independent: they are encoded in parallel on every core and joined in
// playing order, so the bytes are those of encoding them one after another. Any thread.
QByteArray encodeFrameBlob(const QList<QImage> &frames, const QList<int> &delays);
// The blob of the job's frames, logged with its duration in "corvana.cropperf"; empty for
// an empty job. Any thread.
QByteArray encodeFrameBlob(const FrameBlobJob &job);

// Called on the thread that writes a frame blob (encodeFrameBlob), before it starts, with
// the size of the first frame. Tests watch where blobs are written. Empty by default.
std::function<void(QSize)> &frameBlobEncodeWatcherForTests();
