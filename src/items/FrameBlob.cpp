#include "items/FrameBlob.h"

#include "items/MipChain.h"
#include "render/ParallelRows.h"

#include <QBuffer>
#include <QDataStream>
#include <QElapsedTimer>

namespace {

// The delay written for a frame that has none.
constexpr qint32 kBlobDefaultDelayMs = 100;
// Magic, version and frame count; then per frame its delay and PNG length.
constexpr qsizetype kBlobHeaderBytes = 12;
constexpr qsizetype kBlobRecordHeaderBytes = 8;

QByteArray framePng(const QImage &frame)
{
    QByteArray png;
    QBuffer buffer(&png);
    if (buffer.open(QIODevice::WriteOnly))
        frame.save(&buffer, "PNG", -1);
    return png;
}

} // namespace

std::function<void(QSize)> &frameBlobEncodeWatcherForTests()
{
    static std::function<void(QSize)> watcher;
    return watcher;
}

QByteArray encodeFrameBlob(const QList<QImage> &frames, const QList<int> &delays)
{
    if (const std::function<void(QSize)> &watcher = frameBlobEncodeWatcherForTests())
        watcher(frames.isEmpty() ? QSize() : frames.constFirst().size());
    // Each frame's PNG depends on that frame alone: all of them are encoded at once, each
    // into its own slot, and the blob is put together in playing order afterwards.
    QList<QByteArray> pngs(frames.size());
    QByteArray *const encoded = pngs.data();
    forEachIndex(int(frames.size()), [&frames, encoded](int i) { encoded[i] = framePng(frames.at(i)); });

    qsizetype size = kBlobHeaderBytes;
    for (const QByteArray &png : std::as_const(pngs))
        size += kBlobRecordHeaderBytes + png.size();
    QByteArray blob;
    blob.reserve(size);
    QDataStream stream(&blob, QIODevice::WriteOnly);
    stream.setByteOrder(QDataStream::LittleEndian);
    stream.writeRawData("CRVF", 4);
    stream << qint32(1) << qint32(frames.size());
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const QByteArray &png = pngs.at(i);
        const qint32 delay = i < delays.size() ? delays.at(i) : kBlobDefaultDelayMs;
        stream << delay << qint32(png.size());
        stream.writeRawData(png.constData(), int(png.size()));
    }
    return blob;
}

QByteArray encodeFrameBlob(const FrameBlobJob &job)
{
    if (job.isEmpty())
        return QByteArray();
    QElapsedTimer timer;
    timer.start();
    QByteArray blob = encodeFrameBlob(job.frames, job.delays);
    const QSize size = job.frames.constFirst().size();
    qCInfo(lcCropPerf, "lazy CRVF encode %d frames %dx%d in %lld ms", int(job.frames.size()), size.width(),
           size.height(), timer.elapsed());
    return blob;
}
