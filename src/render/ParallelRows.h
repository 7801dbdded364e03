// Runs a per-row job of an image decoder over bands of rows on every core. The decoders
// (PSD, OpenEXR, Radiance HDR) fill their result scan lines this way, so the first touch
// of a large result's memory and the per-pixel work are spread over the threads. Large
// buffers of those decoders (the file's bytes, the result) are also made here so that
// their first touch is cheap.
#pragma once

#include <QByteArray>
#include <QImage>

#include <functional>

class QFile;

// Calls `work(i)` once for every i in 0 .. count-1, spread over every core, and returns
// when all are done. Safe from any thread, a worker of any pool included: the calls run
// on a pool of their own whose tasks never wait for other tasks (a worker that waited for
// work queued on its own pool would wait for ever once every worker of that pool did the
// same), and calls made from within that pool run on the calling thread. For short
// computations only: `work` must not wait for other threads' work.
void forEachIndex(int count, const std::function<void(int index)> &work);

// Calls `band(firstRow, endRow)` for consecutive bands covering rows 0 .. height-1, each
// band at most once, through forEachIndex. Small images (under `serialPixels` pixels in
// all) run on the calling thread alone. Returns when every band is done. A band returns
// false to report a failure; the result is true only when every band succeeded (bands
// after a failure may be skipped).
bool forEachRowBand(int height, int width, const std::function<bool(int firstRow, int endRow)> &band,
                    long long serialPixels = 1 << 18);

// Asks the kernel to back the whole 2 MiB pages inside [data, data + bytes) with huge pages
// when they are first touched. In a virtual machine the first touch of fresh memory can
// cost about 3 ms per MB in 4 KiB page faults (as much as decoding the pixels); with huge
// pages it costs a few percent of that. Call it on a fresh buffer before its first write;
// small buffers and platforms without transparent huge pages are left alone.
void adviseLargePages(void *data, long long bytes);

// A new image of the size and format, with its pixel buffer advised as above; null when
// it cannot be allocated. The pixels are uninitialised.
QImage newLargeImage(int width, int height, QImage::Format format);

// The whole file (opened for reading) read into a buffer advised as above; what QFile's
// readAll would give, without the page faults of a large fresh buffer.
QByteArray readWholeLargeFile(QFile &file);
