// The stored-image codec: turns the encoded bytes the system stores (project rows,
// clipboard fragments, board-import entries, imported files) into pixels for board items,
// and chooses the bytes and format to store for an image record.
//
// Every function is reentrant and touches no item or widget, so loaders call them on
// worker threads. Full-size decodes made on worker threads by the cold path are limited
// to three at once across the process (decodeSemaphore); the GUI thread never waits on it.
#pragma once

#include "project/CrvSaveData.h"

#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QList>
#include <QSize>
#include <QString>

#include <vector>

class DecodeBudget;
class QSemaphore;
class QThreadPool;

// The result of every decode. Three shapes, told apart by these tests:
//   full:  `image` not null (RGBA8888)
//   cold:  `image` null, `fullSize` valid, `mips` holding levels from firstResidentLevel on
//   empty: `image` null and `fullSize` invalid (refused or failed)
// A full result of decodeLoadJob also carries its complete mip chain in `mips` (level 0
// sharing `image`), so that every item of a shared row takes the same levels.
struct CrvDecodedImage
{
    QImage image;
    int sourceFormat = 0;      // QImage::Format before the conversion to RGBA8888; 0 when none
    QSize fullSize;            // full size of a cold result; invalid otherwise
    int firstResidentLevel = 0;
    std::vector<QImage> mips;  // mipLevelCount(fullSize) entries, those below the first null
    QSize refusedSize;         // empty result refused by a decode budget: the image's size
                               // (invalid when it was refused only once decoded)
    bool overBudget = false;   // empty because a decode budget refused it (not unreadable)

    bool isFull() const { return !image.isNull(); }
    bool isCold() const { return image.isNull() && fullSize.isValid(); }
    bool isEmpty() const { return image.isNull() && !fullSize.isValid(); }
};

// One stored image a project loader decodes on a worker thread.
struct DecodeJob
{
    int index = 0;       // position of the job in the loader's own list
    QByteArray bytes;    // the stored encoded image
    bool applyExif = false; // the item was decoded upright from a rotated file
    // Bytes the result may keep (loadedImageBytes), the image's share of the load's
    // DecodeBudget; 0 refuses the image unread; below 0 only the per-image budget applies.
    qint64 allowance = -1;
    // With an allowance below 0: the load's ledger, for an image whose size is not known
    // before decoding; its pixels are kept only when they fit what the ledger has left.
    DecodeBudget *budget = nullptr;
};

namespace CrvCodec {

// Full decode within the decode budget (an image that does not fit gives an empty result
// and the warning "CrvCodec: WxH image exceeds the RAM budget - not decoded").
CrvDecodedImage decode(const QByteArray &bytes, bool applyExif);

// Cold decode for images whose longer side exceeds maxDim: only the mip levels that fit
// maxDim are kept. JPEGs are decoded at 1/2, 1/4 or 1/8 of their size where possible.
// allowFull says whether a full result is acceptable where a cold one cannot be made.
CrvDecodedImage decodeCold(const QByteArray &bytes, int maxDim, bool allowFull, bool applyExif);

// The displayed size from the header only; invalid when unknown.
QSize probeSize(const QByteArray &bytes, bool applyExif);

// The size transposed when it is valid and the transformation turns by 90 degrees.
QSize orientedSize(QSize size, QImageIOHandler::Transformations transform);

// Plain decode without budget or conversion (paste, web download).
QImage decodeImage(const QByteArray &bytes, bool applyExif);

// The bytes and format string to store for a snapshot image record under the preference
// ("source", "png" or "tif").
void encodeImageRec(const CrvSaveData::ImageRec &rec, const QString &preferredFormat, QByteArray *outBytes,
                    QString *outFormat);

} // namespace CrvCodec

// First resident level of a cold decode of an image of that size under the floor, or -1
// when no cold decode applies (fits the floor, over 16384 px on a side, no level fits).
int mipLevelsFor(QSize size, int floor);

// A cold result from a complete level list (mipLevelCount(fullSize) entries, the entry at
// firstResidentLevel present); an empty result otherwise. Levels below the first are dropped.
CrvDecodedImage assembleMipChain(QSize fullSize, int sourceFormat, std::vector<QImage> &&levels,
                                 int firstResidentLevel);

// Three permits: the full-size decodes of the cold path on worker threads.
QSemaphore &decodeSemaphore();
// The pool "bornColdDecode" on which loaders run cold decodes; child of the application.
QThreadPool *coldDecodePool();

// What both project loaders map over their jobs: cold under a positive floor, else full;
// a full result comes with its mip chain. An image that needs more than the job's
// allowance is refused before its pixels are allocated (or, when its header tells no
// size, dropped once decoded): an empty result marked overBudget.
CrvDecodedImage decodeLoadJob(const DecodeJob &job, int floor);

// The bytes an image of `size` keeps once a loader has decoded it under `floor`: the
// levels a cold decode keeps, or the full pixels with their whole mip chain. 0 for an
// empty or invalid size.
qint64 loadedImageBytes(QSize size, int floor);
// The bytes a decode result holds (every level, the full image counted once).
qint64 decodedBytes(const CrvDecodedImage &result);

// Gives each job its share of the load's `budget`, in job order: loadedImageBytes of its
// size in `sizes` (same positions) when that fits beside the shares already given, else
// 0, which refuses the image unread. A job whose size is invalid (not known before
// decoding) gets no share but the ledger itself (allowance -1, `budget` set).
void shareDecodeBudget(QList<DecodeJob> &jobs, const QList<QSize> &sizes, int floor, DecodeBudget &budget);

// Jobs that decode the same stored bytes (the same shared byte array, the same EXIF
// flag) as one job each: the first such job's bytes and flag, indexed by position in the
// returned list. `jobOfEach` receives, for every input job, the position of its shared one.
QList<DecodeJob> sharedDecodeJobs(const QList<DecodeJob> &jobs, QList<int> *jobOfEach);
