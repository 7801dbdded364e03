#include "project/CrvCodec.h"

#include "items/MipChain.h"
#include "project/ImageSaveEncoding.h"
#include "render/AvifDecoder.h"
#include "render/HdrExrDecoder.h"
#include "render/PsdDecoder.h"
#include "render/SvgDocument.h"
#include "render/TgaDecoder.h"
#include "transfer/DecodeBudget.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QHash>
#include <QPair>
#include <QImageReader>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

namespace {

// Images wider or taller than this are never decoded cold (their level 0 does not fit a
// texture, so the mip chain is built from the full pixels elsewhere).
constexpr int kMaxColdSide = 16384;
// Full-size decodes of the cold path that may run on worker threads at once.
constexpr int kFullDecodePermits = 3;

// Formats that the program's own decoders read (Qt has no reader for them, or, for TGA,
// only for some of the files).
enum class OwnFormat
{
    None,
    Psd, // "8BPS"
    Exr, // 76 2F 31 01
    Hdr, // "#?", Radiance
    Tga, // a TGA header that Qt's reader gave no size for
};

// What the header tells before any pixel is allocated.
struct HeaderProbe
{
    QSize size;                                   // displayed size; invalid when unknown
    QByteArray readerFormat;                      // format the reader detected ("jpeg", ...)
    QImageIOHandler::Transformations transform;   // read only with applyExif
    bool avif = false;
    OwnFormat own = OwnFormat::None;
};

// PSD, OpenEXR and Radiance bytes are told by their signatures, before Qt's reader is
// asked (none of its plug-ins reads them).
OwnFormat signatureFormat(const QByteArray &bytes)
{
    if (isPsdData(bytes))
        return OwnFormat::Psd;
    if (isExrData(bytes))
        return OwnFormat::Exr;
    if (bytes.startsWith("#?") && isHdrData(bytes))
        return OwnFormat::Hdr;
    return OwnFormat::None;
}

QSize ownFormatSize(OwnFormat format, const QByteArray &bytes)
{
    switch (format) {
    case OwnFormat::Psd:
        return psdImageSize(bytes);
    case OwnFormat::Exr:
        return exrImageSize(bytes);
    case OwnFormat::Hdr:
        return hdrImageSize(bytes);
    case OwnFormat::Tga:
        return tgaImageSize(bytes);
    case OwnFormat::None:
        break;
    }
    return QSize();
}

QImage decodeOwnFormat(OwnFormat format, const QByteArray &bytes)
{
    switch (format) {
    case OwnFormat::Psd:
        return decodePsdImage(bytes);
    case OwnFormat::Exr:
        return decodeExrImage(bytes);
    case OwnFormat::Hdr:
        return decodeHdrImage(bytes);
    case OwnFormat::Tga:
        return decodeTgaImage(bytes);
    case OwnFormat::None:
        break;
    }
    return QImage();
}

HeaderProbe probeHeader(const QByteArray &bytes, bool applyExif)
{
    HeaderProbe probe;
    probe.own = signatureFormat(bytes);
    if (probe.own != OwnFormat::None) {
        probe.size = ownFormatSize(probe.own, bytes);
        return probe;
    }
    // An SVG document is read without the files and addresses it names.
    QBuffer buffer;
    buffer.setData(SvgDocument::safeForImageReader(bytes));
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    probe.readerFormat = reader.format();
    const QSize size = reader.size();
    // TGA has no signature: Qt's icon reader takes the header of an uncompressed TGA
    // without the TGA 2.0 footer (what most programs write) for a cursor and tells a size
    // it cannot read. A plausible TGA header that no reader can read is a TGA.
    if (size.isValid() && looksLikeTga(bytes) && !reader.canRead()) {
        probe.readerFormat.clear();
        probe.size = tgaImageSize(bytes);
        if (probe.size.isValid())
            probe.own = OwnFormat::Tga;
        return probe;
    }
    if (size.isValid()) {
        probe.size = size;
        if (applyExif) {
            probe.transform = reader.transformation();
            probe.size = CrvCodec::orientedSize(size, probe.transform);
        }
        return probe;
    }
    if (isAvifFile(bytes)) {
        probe.avif = true;
        probe.size = avifImageSize(bytes);
    } else if (looksLikeTga(bytes)) {
        probe.size = tgaImageSize(bytes);
        if (probe.size.isValid())
            probe.own = OwnFormat::Tga;
    }
    return probe;
}

void warnOverBudget(QSize size)
{
    qWarning("CrvCodec: %dx%d image exceeds the RAM budget - not decoded", size.width(), size.height());
}

// The empty result of an image a decode budget refused.
CrvDecodedImage refusedResult(QSize size)
{
    CrvDecodedImage result;
    result.overBudget = true;
    result.refusedSize = size;
    return result;
}

qint64 imageBytes(QSize size)
{
    return size.isEmpty() ? 0 : qint64(size.width()) * size.height() * 4;
}

bool onWorkerThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() != app->thread();
}

// Holds one permit of the full-decode semaphore on worker threads for its lifetime.
class FullDecodePermit
{
public:
    FullDecodePermit()
        : held(onWorkerThread())
    {
        if (held)
            decodeSemaphore().acquire();
    }
    ~FullDecodePermit()
    {
        if (held)
            decodeSemaphore().release();
    }
    FullDecodePermit(const FullDecodePermit &) = delete;
    FullDecodePermit &operator=(const FullDecodePermit &) = delete;

private:
    bool held;
};

CrvDecodedImage decodeUnchecked(const QByteArray &bytes, bool applyExif)
{
    CrvDecodedImage result;
    const HeaderProbe probe = probeHeader(bytes, applyExif);
    if (probe.size.isValid() && !fitsRamBudget(probe.size, 1)) {
        warnOverBudget(probe.size);
        return refusedResult(probe.size);
    }
    QImage decoded;
    if (probe.own != OwnFormat::None)
        decoded = decodeOwnFormat(probe.own, bytes);
    else if (probe.avif || isAvifFile(bytes))
        decoded = decodeAvifImage(bytes);
    else
        decoded = CrvCodec::decodeImage(bytes, applyExif);
    // TGA files whose header Qt's reader took but whose pixels it cannot read
    // (run-length compressed, colour-mapped).
    if (decoded.isNull() && probe.own == OwnFormat::None && looksLikeTga(bytes))
        decoded = decodeTgaImage(bytes);
    if (decoded.isNull())
        return result;
    result.sourceFormat = decoded.format();
    // Converted in place where the depth allows (ARGB32, RGB32, RGBX8888 ...), so a large
    // image is not held twice while it changes format.
    result.image = decoded.format() == QImage::Format_RGBA8888
                       ? std::move(decoded)
                       : std::move(decoded).convertToFormat(QImage::Format_RGBA8888);
    if (result.image.isNull())
        result.sourceFormat = 0;
    return result;
}

CrvDecodedImage fullOrEmpty(const QByteArray &bytes, bool allowFull, bool applyExif)
{
    return allowFull ? CrvCodec::decode(bytes, applyExif) : CrvDecodedImage();
}

// The scaled JPEG path: the decoder gives the first resident level itself (it decodes at
// 1/2, 1/4 or 1/8 and smooths the rest of the way row by row), and the smaller levels are
// derived from that, so neither the full-size image nor any level above the first resident
// one is ever allocated. An empty result means "use the general path".
CrvDecodedImage decodeScaledJpeg(const QByteArray &bytes, const HeaderProbe &probe, int firstLevel, bool applyExif)
{
    const QSize target = mipLevelSize(probe.size, firstLevel);
    if (target.isEmpty())
        return CrvDecodedImage();

    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // The format the probe found: the reader need not ask every plugin again.
    QImageReader reader(&buffer, probe.readerFormat);
    const QImage::Format readerFormat = reader.imageFormat();
    reader.setAutoTransform(applyExif);
    const bool transposed = applyExif && probe.transform.testFlag(QImageIOHandler::TransformationRotate90);
    reader.setScaledSize(transposed ? target.transposed() : target);
    QImage scaled = reader.read();
    if (scaled.isNull() || scaled.size() != target)
        return CrvDecodedImage();

    const int sourceFormat = readerFormat != QImage::Format_Invalid ? int(readerFormat) : int(scaled.format());
    // Converted in place where the depth allows, so the level the chain starts with is
    // this very buffer rather than a converted copy of it.
    if (scaled.format() != QImage::Format_RGBA8888)
        scaled.convertTo(QImage::Format_RGBA8888);
    std::vector<QImage> levels(static_cast<size_t>(firstLevel));
    MipChain chain = buildMipChain(scaled);
    scaled = QImage();
    levels.insert(levels.end(), std::make_move_iterator(chain.begin()), std::make_move_iterator(chain.end()));
    return assembleMipChain(probe.size, sourceFormat, std::move(levels), firstLevel);
}

// `known`: the header probed already for these bytes and flag (null: probed here).
CrvDecodedImage decodeColdUnchecked(const QByteArray &bytes, int maxDim, bool allowFull, bool applyExif,
                                    const HeaderProbe *known = nullptr)
{
    if (maxDim <= 0)
        return fullOrEmpty(bytes, allowFull, applyExif);

    if (!isAvifFile(bytes)) {
        const HeaderProbe probe = known ? *known : probeHeader(bytes, applyExif);
        if (probe.size.isValid()) {
            if (!fitsRamBudget(probe.size, 1)) {
                warnOverBudget(probe.size);
                return refusedResult(probe.size);
            }
            if (qMax(probe.size.width(), probe.size.height()) <= maxDim)
                return fullOrEmpty(bytes, allowFull, applyExif);
        }
        const int level = mipLevelsFor(probe.size, maxDim);
        if (level >= 1 && probe.readerFormat == "jpeg") {
            CrvDecodedImage scaled = decodeScaledJpeg(bytes, probe, level, applyExif);
            if (scaled.fullSize.isValid())
                return scaled;
        } else if (probe.size.isValid() && level < 0) {
            if (!allowFull)
                return CrvDecodedImage();
            FullDecodePermit permit;
            return CrvCodec::decode(bytes, applyExif);
        }
    }

    // General path: decode in full (one of three permits on a worker), keep the levels.
    FullDecodePermit permit;
    CrvDecodedImage full = CrvCodec::decode(bytes, applyExif);
    if (full.image.isNull())
        return full;
    const QSize size = full.image.size();
    const int level = mipLevelsFor(size, maxDim);
    if (level < 0)
        return allowFull ? full : CrvDecodedImage();
    MipChain chain = buildMipChain(full.image);
    const int sourceFormat = full.sourceFormat;
    full.image = QImage(); // the full pixels go as soon as the chain exists
    CrvDecodedImage cold = assembleMipChain(size, sourceFormat, std::move(chain), level);
    if (cold.fullSize.isValid())
        return cold;
    return fullOrEmpty(bytes, allowFull, applyExif);
}

} // namespace

namespace CrvCodec {

CrvDecodedImage decode(const QByteArray &bytes, bool applyExif)
{
    try {
        return decodeUnchecked(bytes, applyExif);
    } catch (...) {
        return CrvDecodedImage();
    }
}

CrvDecodedImage decodeCold(const QByteArray &bytes, int maxDim, bool allowFull, bool applyExif)
{
    try {
        return decodeColdUnchecked(bytes, maxDim, allowFull, applyExif);
    } catch (...) {
        return CrvDecodedImage();
    }
}

QSize probeSize(const QByteArray &bytes, bool applyExif)
{
    return probeHeader(bytes, applyExif).size;
}

QSize orientedSize(QSize size, QImageIOHandler::Transformations transform)
{
    if (size.isValid() && transform.testFlag(QImageIOHandler::TransformationRotate90))
        return size.transposed();
    return size;
}

QImage decodeImage(const QByteArray &given, bool applyExif)
{
    // An SVG document is drawn without the files and addresses it names.
    const QByteArray bytes = SvgDocument::safeForImageReader(given);
    if (!applyExif)
        return QImage::fromData(bytes);
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    return reader.read();
}

void encodeImageRec(const CrvSaveData::ImageRec &rec, const QString &preferredFormat, QByteArray *outBytes,
                    QString *outFormat)
{
    QByteArray bytes;
    QString format;
    QString preference = preferredFormat;
    const bool hasSource = !rec.sourceBytes.isEmpty();
    if (rec.image.isNull() && hasSource) {
        bytes = rec.sourceBytes;
        format = rec.sourceFormat;
    } else if (preference == QLatin1String("source") && hasSource) {
        bytes = rec.sourceBytes;
        format = rec.sourceFormat;
    } else {
        if (preference == QLatin1String("source"))
            preference = QStringLiteral("png");
        if (hasSource && preference == rec.sourceFormat) {
            bytes = rec.sourceBytes;
            format = preference;
        } else {
            bytes = encodePixelsForStorage(rec.image, preference, &format);
        }
    }
    if (outBytes)
        *outBytes = bytes;
    if (outFormat)
        *outFormat = format;
}

} // namespace CrvCodec

int mipLevelsFor(QSize size, int floor)
{
    if (!size.isValid() || size.isEmpty())
        return -1;
    const int longer = qMax(size.width(), size.height());
    if (longer <= floor || longer > kMaxColdSide)
        return -1;
    const int level = mipLevelForFloor(size, floor);
    const int count = mipLevelCount(size);
    return level >= 1 && level < count ? level : -1;
}

CrvDecodedImage assembleMipChain(QSize fullSize, int sourceFormat, std::vector<QImage> &&levels,
                                 int firstResidentLevel)
{
    std::vector<QImage> taken = std::move(levels);
    CrvDecodedImage result;
    const int count = mipLevelCount(fullSize);
    if (count == 0 || static_cast<int>(taken.size()) != count || firstResidentLevel < 0
        || firstResidentLevel >= count || taken[static_cast<size_t>(firstResidentLevel)].isNull())
        return result;
    for (int i = 0; i < firstResidentLevel; ++i)
        taken[static_cast<size_t>(i)] = QImage();
    result.fullSize = fullSize;
    result.firstResidentLevel = firstResidentLevel;
    result.mips = std::move(taken);
    result.sourceFormat = sourceFormat;
    return result;
}

QSemaphore &decodeSemaphore()
{
    static QSemaphore semaphore(kFullDecodePermits);
    return semaphore;
}

QThreadPool *coldDecodePool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool(QCoreApplication::instance());
        p->setObjectName(QStringLiteral("bornColdDecode"));
        p->setMaxThreadCount(qMax(QThread::idealThreadCount(), 2));
        return p;
    }();
    return pool;
}

namespace {

void warnOverLoadBudget(QSize size)
{
    qWarning("CrvCodec: %dx%d image does not fit the rest of the load's memory budget - not decoded", size.width(),
             size.height());
}

CrvDecodedImage decodeLoadJobUnchecked(const DecodeJob &job, int floor)
{
    if (job.allowance == 0) {
        // Refused before decoding: the board names its size, the bytes need not be read.
        return refusedResult(QSize());
    }
    HeaderProbe probe;
    bool probed = false;
    if (job.allowance > 0) {
        // The header decides before any pixel is allocated.
        probe = probeHeader(job.bytes, job.applyExif);
        probed = true;
        const QSize size = probe.size;
        if (size.isValid() && loadedImageBytes(size, floor) > job.allowance) {
            warnOverLoadBudget(size);
            return refusedResult(size);
        }
    }
    CrvDecodedImage result = floor > 0
                                 ? decodeColdUnchecked(job.bytes, floor, true, job.applyExif, probed ? &probe : nullptr)
                                 : CrvCodec::decode(job.bytes, job.applyExif);
    // The chain is built here, once per stored row, rather than by each item on the GUI
    // thread; level 0 shares the full pixels.
    if (result.isFull() && result.mips.empty())
        result.mips = buildMipChain(result.image);
    if (job.allowance < 0 && job.budget && !result.isEmpty() && !job.budget->take(decodedBytes(result))) {
        const QSize size = result.isFull() ? result.image.size() : result.fullSize;
        warnOverLoadBudget(size);
        return refusedResult(size);
    }
    if (job.allowance > 0 && !result.isEmpty() && decodedBytes(result) > job.allowance) {
        // A header that told no size (or a smaller one than the pixels have).
        const QSize size = result.isFull() ? result.image.size() : result.fullSize;
        warnOverLoadBudget(size);
        return refusedResult(size);
    }
    return result;
}

} // namespace

CrvDecodedImage decodeLoadJob(const DecodeJob &job, int floor)
{
    try {
        return decodeLoadJobUnchecked(job, floor);
    } catch (...) {
        return CrvDecodedImage();
    }
}

qint64 loadedImageBytes(QSize size, int floor)
{
    if (!size.isValid() || size.isEmpty())
        return 0;
    // A size no budget holds (a manifest may claim 2147483647 x 2147483647) would overflow the sum below.
    if (!fitsRamBudget(size, 1))
        return std::numeric_limits<qint64>::max();
    // A cold decode keeps the levels from the first one that fits the floor; any other
    // result keeps the full pixels (level 0) and every smaller level.
    const int first = floor > 0 ? qMax(mipLevelsFor(size, floor), 0) : 0;
    const int count = mipLevelCount(size);
    qint64 bytes = 0;
    for (int level = first; level < count; ++level)
        bytes += imageBytes(mipLevelSize(size, level));
    return bytes;
}

qint64 decodedBytes(const CrvDecodedImage &result)
{
    qint64 bytes = 0;
    bool imageInChain = false;
    for (const QImage &level : result.mips) {
        if (level.isNull())
            continue;
        bytes += level.sizeInBytes();
        imageInChain = imageInChain || level.constBits() == result.image.constBits();
    }
    if (!result.image.isNull() && !imageInChain)
        bytes += result.image.sizeInBytes();
    return bytes;
}

void shareDecodeBudget(QList<DecodeJob> &jobs, const QList<QSize> &sizes, int floor, DecodeBudget &budget)
{
    for (int i = 0; i < jobs.size(); ++i) {
        DecodeJob &job = jobs[i];
        const QSize size = i < sizes.size() ? sizes.at(i) : QSize();
        if (!size.isValid() || size.isEmpty()) {
            job.allowance = -1;
            job.budget = &budget;
            continue;
        }
        const qint64 share = loadedImageBytes(size, floor);
        job.allowance = budget.take(share) ? share : 0;
    }
}

QList<DecodeJob> sharedDecodeJobs(const QList<DecodeJob> &jobs, QList<int> *jobOfEach)
{
    // Rows read once hand every entry naming them the same byte array, so its data
    // address names the row.
    QHash<QPair<const char *, bool>, int> shared;
    QList<DecodeJob> unique;
    if (jobOfEach)
        jobOfEach->clear();
    for (const DecodeJob &job : jobs) {
        const QPair<const char *, bool> key(job.bytes.constData(), job.applyExif);
        auto found = shared.constFind(key);
        if (found == shared.constEnd() || job.bytes.isEmpty()) {
            DecodeJob first = job;
            first.index = int(unique.size());
            found = shared.insert(key, first.index);
            unique.append(first);
        }
        if (jobOfEach)
            jobOfEach->append(found.value());
    }
    return unique;
}
