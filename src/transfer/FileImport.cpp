#include "transfer/FileImport.h"

#include "items/MipChain.h"
#include "platform/NativeFileNames.h"
#include "platform/RegularFile.h"
#include "render/AvifDecoder.h"
#include "render/HdrExrDecoder.h"
#include "render/ParallelRows.h"
#include "render/PsdDecoder.h"
#include "render/SvgDocument.h"
#include "render/TgaDecoder.h"
#include "transfer/DecodeBudget.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImageReader>
#include <QPainter>
#include <QSet>
#include <QStringConverter>
#include <QSvgRenderer>
#include <QUrl>
#include <QXmlStreamReader>
#include <QtEndian>
#include <QtConcurrent/QtConcurrentMap>

#include <cmath>
#include <functional>
#include <limits>

#include <zlib.h>

namespace {

// The longer side, in pixels, that SVG documents are rasterised to.
constexpr double kSvgRasterSide = 2048.0;

QString lowerSuffix(const QString &path)
{
    return QFileInfo(path).suffix().toLower();
}

// Whether the document's root element states a size (width, height or a view box).
// Qt's renderer gives a document without one an implicit view box from the bounds of its
// content; such documents are drawn at 2048 x 2048 instead.
bool rootStatesSize(const QByteArray &document)
{
    QXmlStreamReader xml(document);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement) {
            const QXmlStreamAttributes attributes = xml.attributes();
            return attributes.hasAttribute(QLatin1String("width")) || attributes.hasAttribute(QLatin1String("height"))
                   || attributes.hasAttribute(QLatin1String("viewBox"));
        }
    }
    return true;
}

// The document's natural size: its default size, else its view box, else 2048 x 2048.
QSizeF svgNaturalSize(const QByteArray &document, const QSvgRenderer &renderer)
{
    QSizeF natural;
    if (rootStatesSize(document)) {
        natural = renderer.defaultSize();
        if (natural.isEmpty())
            natural = renderer.viewBoxF().size();
    }
    if (natural.isEmpty())
        natural = QSizeF(kSvgRasterSide, kSvgRasterSide);
    return natural;
}

int roundHalfAwayFromZero(double value)
{
    return static_cast<int>(std::round(value));
}

// The SVG document of the file at `path` (plain or compressed), as the board draws it:
// without the references to files and addresses it may hold (render/SvgDocument). The
// renderer is given these bytes, never the path, so it opens nothing the document names.
RegularFileRead readSvgDocument(const QString &path, QByteArray *document)
{
    QByteArray bytes;
    const RegularFileRead read = readRegularFile(path, SvgDocument::kMaxDocumentBytes, &bytes);
    if (read != RegularFileRead::Ok)
        return read;
    SvgDocument::Cleaned cleaned = SvgDocument::withoutOutsideReferences(bytes);
    if (!cleaned.ok)
        return RegularFileRead::Failed;
    *document = std::move(cleaned.document);
    return RegularFileRead::Ok;
}

// Whether Qt's image reader takes its file for an SVG document, whatever the suffix says.
// Such a file is not left to the reader, which would open the files the document names:
// the board reads its bytes and cleans them first (readSafeImageBytes).
bool takenForSvg(QImageReader &reader)
{
    const QByteArray format = reader.format();
    return format == "svg" || format == "svgz";
}

QByteArray readSafeImageBytes(const QString &path)
{
    QByteArray bytes;
    if (readRegularFile(path, SvgDocument::kMaxDocumentBytes, &bytes) != RegularFileRead::Ok)
        return QByteArray();
    return SvgDocument::safeForImageReader(bytes);
}

// A fact of a file's header without reading the rest: the file is mapped (pages are read
// only as the header parser touches them), or read whole where it cannot be mapped.
template <typename Fact>
Fact probeMappedFile(const QString &path, Fact (*probe)(const QByteArray &))
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0)
        return Fact();
    if (uchar *mapped = file.map(0, file.size())) {
        const Fact fact = probe(QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), file.size()));
        file.unmap(mapped);
        return fact;
    }
    return probe(file.readAll());
}

int countedTiffPages(const QByteArray &bytes)
{
    return tiffPageCount(bytes, kMaxCountedTiffPages);
}

// TGA files Qt's reader refuses (run-length compressed, colour-mapped) go through stb.
QImage decodeTgaFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    return decodeTgaImage(file.readAll());
}

} // namespace

const QSet<QString> &imageSuffixes()
{
    static const QSet<QString> suffixes = {
        QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("jfif"),
        QStringLiteral("bmp"), QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("tif"),
        QStringLiteral("tiff"), QStringLiteral("tga"), QStringLiteral("avif"), QStringLiteral("psd"),
        QStringLiteral("hdr"), QStringLiteral("exr"), QStringLiteral("ico"), QStringLiteral("svg"),
        QStringLiteral("svgz"),
    };
    return suffixes;
}

const QSet<QString> &textSuffixes()
{
    static const QSet<QString> suffixes = {QStringLiteral("txt"), QStringLiteral("md"), QStringLiteral("log")};
    return suffixes;
}

bool isSvgSuffix(const QString &suffix)
{
    return suffix == QLatin1String("svg") || suffix == QLatin1String("svgz");
}

bool isQtReaderSuffix(const QString &suffix)
{
    return suffix != QLatin1String("psd") && suffix != QLatin1String("avif") && suffix != QLatin1String("hdr")
           && suffix != QLatin1String("exr") && !isSvgSuffix(suffix);
}

bool isQtReaderFile(const QString &path)
{
    return isQtReaderSuffix(lowerSuffix(path));
}

QList<DecodedAnimation> decodeAnimations(const QList<QByteArray> &encoded, DecodeBudget &ledger)
{
    if (encoded.isEmpty())
        return {};
    const auto wait = [](QFutureWatcherBase &watcher) {
        QEventLoop loop;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        // The end is told by a queued signal, so a future already finished is not missed.
        if (!watcher.isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    };
    std::function<ImageProbe(const QByteArray &)> probe = [](const QByteArray &bytes) {
        return bytes.isEmpty() ? ImageProbe() : probeImageData(bytes);
    };
    QFutureWatcher<ImageProbe> probing;
    probing.setFuture(QtConcurrent::mapped(encoded, probe));
    wait(probing);
    const QList<ImageProbe> probes = probing.future().results();

    struct Task
    {
        QByteArray bytes;
        qint64 share = -1; // 0: refused unread; below 0: the header told no size
    };
    QList<Task> tasks;
    tasks.reserve(encoded.size());
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        Task task{encoded.at(i), -1};
        const qint64 bytes = i < probes.size() ? animationFrameBytes(probes.at(i)) : 0;
        if (bytes > 0)
            task.share = ledger.take(bytes) ? bytes : 0;
        tasks.append(task);
    }
    DecodeBudget *shared = &ledger;
    std::function<DecodedAnimation(const Task &)> decode = [shared](const Task &task) {
        DecodedAnimation decoded;
        if (task.bytes.isEmpty())
            return decoded;
        if (task.share == 0) {
            decoded.refusedByBudget = true;
            return decoded;
        }
        if (task.share < 0)
            return decodeAnimation(task.bytes, shared);
        DecodeBudget share(task.share);
        decoded = decodeAnimation(task.bytes, &share);
        shared->giveBack(task.share - share.taken());
        return decoded;
    };
    QFutureWatcher<DecodedAnimation> decoding;
    decoding.setFuture(QtConcurrent::mapped(tasks, decode));
    wait(decoding);
    return decoding.future().results();
}

QSize svgRenderSize(QSizeF natural)
{
    const double f = kSvgRasterSide / qMax(natural.width(), natural.height());
    return QSize(qMax(1, roundHalfAwayFromZero(natural.width() * f)),
                 qMax(1, roundHalfAwayFromZero(natural.height() * f)));
}

namespace {

// The probe of a file whose name Qt cannot open (escaped bytes): its bytes are read by
// the name's own bytes and probed as the file's would be (SVG documents are read so
// anyway).
ImageProbe probeEscapedFile(const QString &path)
{
    ImageProbe probe;
    const QString suffix = lowerSuffix(path);
    QByteArray bytes;
    // A file that cannot be read is refused with its reason by the read that follows.
    if (readRegularFile(path, DecodeBudget::defaultLimit(), &bytes) != RegularFileRead::Ok)
        return probe;
    if (isOwnDecoderSuffix(suffix)) {
        probe.size = ownFormatImageSize(bytes, suffix);
        return probe;
    }
    probe = probeImageData(bytes);
    if (suffix == QLatin1String("tga") && !probe.size.isValid())
        probe.size = tgaImageSize(bytes);
    return probe;
}

// The still image of a file's bytes, decoded as decodeImageFile decodes the file of that
// suffix (SVG excepted).
QImage decodeImageBytesAs(const QByteArray &bytes, const QString &suffix, bool applyExifOrientation)
{
    if (isOwnDecoderSuffix(suffix))
        return decodeOwnFormatBytes(bytes, suffix);
    if (suffix == QLatin1String("avif"))
        return decodeAvifImage(bytes);
    QImage image = CrvCodec::decodeImage(bytes, applyExifOrientation);
    if (image.isNull() && suffix == QLatin1String("tga"))
        image = decodeTgaImage(bytes);
    return image;
}

} // namespace

ImageProbe probeImageFile(const QString &path)
{
    ImageProbe probe;
    // A FIFO or a device is never opened: reading it could block until another program
    // writes to it, or never end (a link to /dev/zero).
    if (regularFileStatus(path) == RegularFileRead::NotRegular) {
        probe.notRegular = true;
        return probe;
    }
    const QString suffix = lowerSuffix(path);
    if (hasEscapedBytes(path) && !isSvgSuffix(suffix))
        return probeEscapedFile(path);
    if (isSvgSuffix(suffix)) {
        QByteArray document;
        if (readSvgDocument(path, &document) != RegularFileRead::Ok)
            return probe;
        const QSvgRenderer renderer(document);
        if (!renderer.isValid())
            return probe;
        const QSizeF natural = svgNaturalSize(document, renderer);
        probe.size = svgRenderSize(natural);
        probe.scale = qMax(natural.width(), natural.height()) / kSvgRasterSide;
        return probe;
    }
    if (suffix == QLatin1String("avif")) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return probe;
        const QByteArray bytes = file.readAll();
        probe.animated = isAvifSequence(bytes);
        probe.size = avifImageSize(bytes);
        // A sequence needs every frame decoded: the budget counts them all.
        if (probe.animated)
            probe.frameCount = qMax(1, avifFrameCount(bytes));
        return probe;
    }
    if (suffix == QLatin1String("psd")) {
        // The 26-byte header holds the size.
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            probe.size = psdImageSize(file.read(26));
        return probe;
    }
    if (suffix == QLatin1String("exr")) {
        probe.size = probeMappedFile(path, exrImageSize);
        return probe;
    }
    if (suffix == QLatin1String("hdr")) {
        probe.size = probeMappedFile(path, hdrImageSize);
        return probe;
    }
    QImageReader reader(path);
    if (takenForSvg(reader))
        return probeImageData(readSafeImageBytes(path));
    probe.size = reader.size();
    if (reader.supportsAnimation() && reader.imageCount() >= 2) {
        probe.animated = true;
        probe.frameCount = reader.imageCount();
    } else if (reader.format() == "png") {
        // Qt's reader takes an animated PNG for its first frame: the frames still count.
        probe.frameCount = qMax(1, probeMappedFile(path, apngFrameCount));
    } else if (reader.format() == "tiff") {
        probe.pages = qMax(1, probeMappedFile(path, countedTiffPages));
    }
    // A TGA Qt's reader cannot read may still have been given a size by another plug-in
    // (the icon reader takes an uncompressed TGA without the TGA 2.0 footer for a cursor):
    // stb's header decides.
    if (suffix == QLatin1String("tga") && (!probe.size.isValid() || !reader.canRead()))
        probe.size = probeMappedFile(path, tgaImageSize);
    return probe;
}

ImageProbe probeImageData(const QByteArray &given)
{
    ImageProbe probe;
    const QByteArray bytes = SvgDocument::safeForImageReader(given);
    if (isAvifFile(bytes)) {
        probe.animated = isAvifSequence(bytes);
        probe.size = avifImageSize(bytes);
        if (probe.animated)
            probe.frameCount = qMax(1, avifFrameCount(bytes));
        return probe;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return probe;
    QImageReader reader(&buffer);
    probe.size = reader.size();
    if (reader.supportsAnimation() && reader.imageCount() >= 2) {
        probe.animated = true;
        probe.frameCount = reader.imageCount();
    } else {
        probe.frameCount = qMax(1, apngFrameCount(bytes));
        probe.pages = qMax(1, countedTiffPages(bytes));
    }
    return probe;
}

qint64 animationFrameBytes(const ImageProbe &probe)
{
    if (probe.size.isEmpty())
        return 0;
    qint64 bytes = 0;
    if (qMulOverflow(qint64(probe.size.width()), qint64(probe.size.height()), &bytes)
        || qMulOverflow(bytes, qint64(4) * qMax(probe.frameCount, 1), &bytes))
        return std::numeric_limits<qint64>::max();
    return bytes;
}

bool isOwnDecoderSuffix(const QString &suffix)
{
    return suffix == QLatin1String("psd") || suffix == QLatin1String("hdr") || suffix == QLatin1String("exr");
}

QSize ownFormatImageSize(const QByteArray &bytes, const QString &suffix)
{
    if (suffix == QLatin1String("psd"))
        return psdImageSize(bytes);
    if (suffix == QLatin1String("exr"))
        return exrImageSize(bytes);
    return hdrImageSize(bytes);
}

QImage decodeOwnFormatBytes(const QByteArray &bytes, const QString &suffix)
{
    if (suffix == QLatin1String("psd"))
        return decodePsdImage(bytes);
    if (suffix == QLatin1String("exr"))
        return decodeExrImage(bytes);
    return decodeHdrImage(bytes);
}

QImage decodeImageFile(const QString &path, bool applyExifOrientation)
{
    const QString suffix = lowerSuffix(path);
    if (suffix == QLatin1String("avif"))
        return loadAvifImage(path);
    if (suffix == QLatin1String("psd"))
        return loadPsdImage(path);
    if (suffix == QLatin1String("hdr") || suffix == QLatin1String("exr"))
        return loadHdrOrExrImage(path);
    if (isSvgSuffix(suffix)) {
        QByteArray document;
        if (readSvgDocument(path, &document) != RegularFileRead::Ok)
            return QImage();
        QSvgRenderer renderer(document);
        if (!renderer.isValid())
            return QImage();
        QImage image(svgRenderSize(svgNaturalSize(document, renderer)), QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            return QImage();
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), image.size()));
        painter.end();
        return image;
    }
    QImageReader reader(path);
    if (takenForSvg(reader))
        return CrvCodec::decodeImage(readSafeImageBytes(path), applyExifOrientation);
    reader.setAutoTransform(applyExifOrientation);
    QImage image = reader.read();
    if (image.isNull() && suffix == QLatin1String("tga"))
        image = decodeTgaFile(path);
    return image;
}

namespace {

// Files made cold: Qt-readable images whose longer side exceeds a positive floor.
bool importsCold(const QString &suffix, QSize size, int floor)
{
    return floor > 0 && isQtReaderSuffix(suffix) && mipLevelsFor(size, floor) >= 1;
}

// importedImageBytes of an image in the format of the lower-cased suffix. An animated PNG
// counts every frame its header tells, although Qt's reader shows only the first: the
// board does not take more animation than its budget holds, whatever reads it.
qint64 importedImageBytesOf(const QString &suffix, const ImageProbe &probe, int floor)
{
    if (probe.animated || probe.frameCount > 1)
        return animationFrameBytes(probe);
    return loadedImageBytes(probe.size, importsCold(suffix, probe.size, floor) ? floor : 0);
}

// The whole file, when it is a regular one of at most the decode budget. High-dynamic-
// range files are large and decoded at once: their bytes go to a buffer whose first touch
// is cheap.
RegularFileRead readWholeFile(const QString &path, QByteArray *bytes)
{
    const QString suffix = lowerSuffix(path);
    if ((suffix != QLatin1String("hdr") && suffix != QLatin1String("exr")) || hasEscapedBytes(path))
        return readRegularFile(path, DecodeBudget::defaultLimit(), bytes);
    bytes->clear();
    const RegularFileRead status = regularFileStatus(path);
    if (status != RegularFileRead::Ok)
        return status;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return RegularFileRead::Missing;
    *bytes = readWholeLargeFile(file);
    return RegularFileRead::Ok;
}

ImportRefusal refusalOfRead(RegularFileRead read)
{
    switch (read) {
    case RegularFileRead::NotRegular:
        return ImportRefusal::NotRegular;
    case RegularFileRead::TooLarge:
        return ImportRefusal::TooLarge;
    case RegularFileRead::Ok:
        return ImportRefusal::None;
    case RegularFileRead::Missing:
    case RegularFileRead::Failed:
        break;
    }
    return ImportRefusal::Unreadable;
}

ImportedImageFile refused(ImportedImageFile file, ImportRefusal why)
{
    file.refusal = why;
    file.decoded = CrvDecodedImage();
    file.animation = DecodedAnimation();
    file.bytes.clear();
    return file;
}

// The still image of a file's bytes (already read, empty for SVG) as import keeps it: only
// the small levels of a large Qt-readable image above a positive floor, else its full
// pixels (`decodeFull`) with their mip chain; within `allowance` (below 0: what `budget`
// can still take). A JPEG whose scan cannot hold its image is refused undecoded.
ImportedImageFile decodeStill(ImportedImageFile file, int floor, qint64 allowance, DecodeBudget *budget,
                              const std::function<QImage()> &decodeFull)
{
    // The decoder would make up the missing pixels: a blank of the whole stated size.
    if (jpegScanCannotHoldImage(file.bytes))
        return refused(file, ImportRefusal::Unreadable);
    // Large Qt-readable images keep only their small levels (no full-size fallback: an
    // image that cannot be made cold is decoded in full below).
    if (floor > 0 && file.exifOrientation && !file.bytes.isEmpty()) {
        CrvDecodedImage cold = CrvCodec::decodeCold(file.bytes, floor, false, true);
        if (cold.overBudget)
            return refused(file, ImportRefusal::TooLarge);
        if (cold.isCold())
            file.decoded = std::move(cold);
    }
    if (file.decoded.isEmpty()) {
        QImage image = decodeFull();
        if (image.isNull())
            return refused(file, ImportRefusal::Unreadable);
        file.decoded.sourceFormat = image.format();
        // In place where the depth allows, so a large image is not held twice.
        file.decoded.image = image.format() == QImage::Format_RGBA8888
                                 ? std::move(image)
                                 : std::move(image).convertToFormat(QImage::Format_RGBA8888);
        if (file.decoded.image.isNull())
            return refused(file, ImportRefusal::TooLarge); // the conversion could not allocate
        // Built here rather than by the item on the GUI thread; level 0 shares the pixels.
        file.decoded.mips = buildMipChain(file.decoded.image);
    }

    file.truncated = isTruncatedJpeg(file.bytes);
    // The header may have told no size, or a smaller one than the pixels have.
    const qint64 kept = decodedBytes(file.decoded);
    if (allowance > 0 && kept > allowance)
        return refused(file, ImportRefusal::TooLarge);
    if (allowance < 0 && budget && !budget->take(kept))
        return refused(file, ImportRefusal::TooLarge);
    return file;
}

ImportedImageFile readImageFileUnchecked(const QString &path, const ImageProbe &probe, int floor, qint64 allowance,
                                         DecodeBudget *budget)
{
    ImportedImageFile file;
    file.path = path;
    file.format = lowerSuffix(path);
    file.exifOrientation = isQtReaderSuffix(file.format);
    file.scale = probe.scale;
    file.pages = probe.pages;
    if (probe.notRegular)
        return refused(file, ImportRefusal::NotRegular);
    // Where Qt could not decode the name, the bytes it stood for are lost: the file is
    // not gone, its name cannot be read.
    if (hasReplacedBytes(path) && regularFileStatus(path) == RegularFileRead::Missing)
        return refused(file, ImportRefusal::NameUnreadable);
    // An SVG whose probe found no document is not read again.
    if (isSvgSuffix(file.format) && !probe.size.isValid())
        return refused(file, ImportRefusal::Unreadable);
    if (probe.animated) {
        // Every frame stays decoded on the board: the share counted them all.
        file.animated = true;
        file.exifOrientation = false;
        if (probe.size.width() > kMaxAnimatedImageSide || probe.size.height() > kMaxAnimatedImageSide
            || allowance == 0)
            return refused(file, ImportRefusal::TooLarge);
        if (!probe.size.isValid() || allowance < 0)
            return refused(file, ImportRefusal::Unreadable);
        const RegularFileRead read = readRegularFile(path, DecodeBudget::defaultLimit(), &file.bytes);
        if (read != RegularFileRead::Ok || file.bytes.isEmpty())
            return refused(file, read == RegularFileRead::Ok ? ImportRefusal::Unreadable : refusalOfRead(read));
        // The frames count against the share the probe's frames were given: a file whose
        // frames decode larger or more than its header told stops at the share.
        DecodeBudget share(allowance);
        file.animation = decodeAnimation(file.bytes, &share);
        if (budget)
            budget->giveBack(allowance - share.taken());
        if (file.animation.refusedByBudget)
            return refused(file, ImportRefusal::TooLarge);
        if (file.animation.frames.isEmpty())
            return refused(file, ImportRefusal::Unreadable);
        return file;
    }
    if (allowance == 0)
        return refused(file, ImportRefusal::TooLarge);

    if (!isSvgSuffix(file.format)) {
        const RegularFileRead read = readWholeFile(path, &file.bytes);
        if (read != RegularFileRead::Ok)
            return refused(file, refusalOfRead(read));
        if (file.bytes.isEmpty())
            return refused(file, ImportRefusal::Unreadable);
    }

    // The program's own formats decode the bytes already read (shared, not copied).
    // So do files whose name Qt cannot open (SVG documents read their bytes themselves).
    const std::function<QImage()> decodeFull = [path, bytes = file.bytes, format = file.format,
                                                exif = file.exifOrientation] {
        if (isOwnDecoderSuffix(format) || (hasEscapedBytes(path) && !isSvgSuffix(format)))
            return decodeImageBytesAs(bytes, format, exif);
        return decodeImageFile(path, exif);
    };
    return decodeStill(std::move(file), floor, allowance, budget, decodeFull);
}

} // namespace

qint64 importedImageBytes(const QString &path, const ImageProbe &probe, int bornColdFloor)
{
    return importedImageBytesOf(lowerSuffix(path), probe, bornColdFloor);
}

ImportedImageFile readImageBytesForImport(const QByteArray &bytes, const QString &format, int bornColdFloor,
                                          DecodeBudget &budget)
{
    ImportedImageFile file;
    file.format = format;
    file.exifOrientation = true;
    try {
        const ImageProbe probe = probeImageData(bytes);
        file.pages = probe.pages;
        // Even an image kept cold is decoded in full first: its whole size must fit.
        if (!fitsBudget(probe.size, 1, budget.limit()))
            return refused(file, ImportRefusal::TooLarge);
        const qint64 share = importedImageBytesOf(format, probe, bornColdFloor);
        const qint64 allowance = share > 0 ? (budget.take(share) ? share : 0) : -1;
        if (allowance == 0)
            return refused(file, ImportRefusal::TooLarge);
        file.bytes = bytes;
        ImportedImageFile read = decodeStill(std::move(file), bornColdFloor, allowance, &budget,
                                             [bytes] { return CrvCodec::decodeImage(bytes, true); });
        // The ledger ends up holding what the image keeps.
        if (allowance > 0)
            budget.giveBack(allowance - (read.refusal == ImportRefusal::None ? decodedBytes(read.decoded) : 0));
        return read;
    } catch (...) {
        return refused(file, ImportRefusal::Unreadable);
    }
}

ImportedImageFile readImageFileForImport(const QString &path, const ImageProbe &probe, int bornColdFloor,
                                         qint64 allowance, DecodeBudget *budget)
{
    try {
        return readImageFileUnchecked(path, probe, bornColdFloor, allowance, budget);
    } catch (...) {
        ImportedImageFile file;
        file.path = path;
        file.refusal = ImportRefusal::Unreadable;
        return file;
    }
}

bool isTruncatedJpeg(const QByteArray &bytes)
{
    const auto byteAt = [&bytes](qsizetype i) { return quint8(bytes.at(i)); };
    if (bytes.size() < 4 || byteAt(0) != 0xFF || byteAt(1) != 0xD8)
        return false;
    // The segments before the first scan are walked by their lengths, so the end marker of
    // a thumbnail inside them does not count.
    qsizetype pos = 2;
    while (pos + 4 <= bytes.size()) {
        if (byteAt(pos) != 0xFF)
            return true; // the segments run into damage
        const quint8 marker = byteAt(pos + 1);
        if (marker == 0xFF) {
            ++pos; // fill byte
            continue;
        }
        if (marker == 0xDA)
            return bytes.indexOf("\xFF\xD9", pos + 2) < 0;
        if (marker == 0xD9)
            return false; // ends before any scan: nothing is shown of it anyway
        pos += 2 + ((qsizetype(byteAt(pos + 2)) << 8) | byteAt(pos + 3));
    }
    return true;
}

bool jpegScanCannotHoldImage(const QByteArray &bytes)
{
    const auto byteAt = [&bytes](qsizetype i) { return quint8(bytes.at(i)); };
    const auto wordAt = [&byteAt](qsizetype i) { return (int(byteAt(i)) << 8) | byteAt(i + 1); };
    if (bytes.size() < 4 || byteAt(0) != 0xFF || byteAt(1) != 0xD8)
        return false;
    qint64 blocks = 0;
    qsizetype pos = 2;
    while (pos + 4 <= bytes.size()) {
        if (byteAt(pos) != 0xFF)
            return false; // damage among the segments is told by the decoder
        const quint8 marker = byteAt(pos + 1);
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        const qsizetype length = wordAt(pos + 2);
        // Huffman-coded DCT frames (baseline, extended, progressive): every block of
        // every component takes at least one bit of the scans (its DC code is one bit or
        // longer, with or without an end-of-block run after it).
        const bool huffmanDct = marker == 0xC0 || marker == 0xC1 || marker == 0xC2;
        if (huffmanDct && pos + 2 + length <= bytes.size() && length >= 8) {
            const qint64 height = wordAt(pos + 5);
            const qint64 width = wordAt(pos + 7);
            const int components = byteAt(pos + 9);
            if (height == 0 || width == 0 || components < 1 || length < 8 + 3 * components)
                return false; // a height told later (DNL), or a header the decoder refuses
            int hMax = 1, vMax = 1;
            for (int c = 0; c < components; ++c) {
                const quint8 sampling = byteAt(pos + 11 + 3 * c);
                hMax = qMax(hMax, sampling >> 4);
                vMax = qMax(vMax, sampling & 0x0F);
            }
            for (int c = 0; c < components; ++c) {
                const quint8 sampling = byteAt(pos + 11 + 3 * c);
                const qint64 w = (width * qMax(1, sampling >> 4) + hMax - 1) / hMax;
                const qint64 h = (height * qMax(1, sampling & 0x0F) + vMax - 1) / vMax;
                blocks += ((w + 7) / 8) * ((h + 7) / 8);
            }
        } else if (marker == 0xC3 || (marker >= 0xC5 && marker <= 0xCF && marker != 0xC8 && marker != 0xCC)) {
            return false; // lossless, hierarchical or arithmetic-coded: no such bound
        }
        if (marker == 0xDA) {
            // Everything after the first scan's header counts: later scans and their
            // headers too, so the bound never refuses a file that could hold the image.
            const qint64 scanBytes = bytes.size() - (pos + 2 + length);
            return blocks > 0 && scanBytes * 8 < blocks;
        }
        if (marker == 0xD9)
            return false;
        pos += 2 + length;
    }
    return false;
}

int tiffPageCount(const QByteArray &bytes, int limit)
{
    if (bytes.size() < 8 || limit < 1)
        return 0;
    const bool little = bytes.startsWith("II");
    if (!little && !bytes.startsWith("MM"))
        return 0;
    const auto *d = reinterpret_cast<const uchar *>(bytes.constData());
    const qint64 size = bytes.size();
    const auto u16 = [d, little](qint64 at) {
        return little ? qFromLittleEndian<quint16>(d + at) : qFromBigEndian<quint16>(d + at);
    };
    const auto u32 = [d, little](qint64 at) {
        return little ? qFromLittleEndian<quint32>(d + at) : qFromBigEndian<quint32>(d + at);
    };
    const auto u64 = [d, little](qint64 at) {
        return little ? qFromLittleEndian<quint64>(d + at) : qFromBigEndian<quint64>(d + at);
    };
    const quint16 version = u16(2);
    const bool big = version == 43;
    if (version != 42 && !(big && size >= 16 && u16(4) == 8))
        return 0;
    // Directory: a count, entries of 12 bytes (20 in BigTIFF), the next directory's offset.
    const qint64 countBytes = big ? 8 : 2;
    const qint64 entryBytes = big ? 20 : 12;
    const qint64 offsetBytes = big ? 8 : 4;
    quint64 offset = big ? u64(8) : u32(4);
    QSet<quint64> seen;
    int pages = 0;
    while (offset != 0 && pages < limit) {
        // A directory outside the file, or one already walked (a loop), ends the chain.
        if (offset > quint64(size - countBytes) || seen.contains(offset))
            break;
        seen.insert(offset);
        const quint64 entries = big ? u64(qint64(offset)) : u16(qint64(offset));
        const quint64 next = offset + quint64(countBytes);
        if (entries > quint64(size) / quint64(entryBytes)
            || next + entries * quint64(entryBytes) + quint64(offsetBytes) > quint64(size))
            break;
        ++pages;
        const qint64 at = qint64(next + entries * quint64(entryBytes));
        offset = big ? u64(at) : u32(at);
    }
    return pages;
}

QString pagesLeftOutText(int pages)
{
    // The canvas's own words (its translation context).
    return pages >= kMaxCountedTiffPages
               ? QCoreApplication::translate("ImageCanvas", "%n or more page(s) left out", nullptr, pages - 1)
               : QCoreApplication::translate("ImageCanvas", "%n more page(s) left out", nullptr, pages - 1);
}

int apngFrameCount(const QByteArray &bytes)
{
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    if (!bytes.startsWith(signature))
        return 0;
    // The animation control chunk comes before the first image data.
    qsizetype pos = signature.size();
    while (pos + 8 <= bytes.size()) {
        const quint32 length = qFromBigEndian<quint32>(bytes.constData() + pos);
        const QByteArray type = bytes.mid(pos + 4, 4);
        if (type == "IDAT" || type == "IEND")
            return 0;
        if (type == "acTL") {
            if (length < 8 || pos + 8 + 4 > bytes.size())
                return 0;
            const quint32 frames = qFromBigEndian<quint32>(bytes.constData() + pos + 8);
            return int(qMin<quint32>(frames, quint32(std::numeric_limits<int>::max())));
        }
        if (length > quint32(bytes.size() - pos))
            return 0;
        pos += 12 + qsizetype(length);
    }
    return 0;
}

bool isAnimatedImageData(const QByteArray &bytes)
{
    if (isAvifSequence(bytes))
        return true;
    QBuffer buffer;
    buffer.setData(SvgDocument::safeForImageReader(bytes));
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    QImageReader reader(&buffer);
    return reader.supportsAnimation() && reader.imageCount() > 1;
}

QString readTextFile(const QString &path, RegularFileRead *why)
{
    QByteArray bytes;
    const RegularFileRead read = readRegularFile(path, kMaxTextFileBytes, &bytes);
    if (why)
        *why = read;
    if (read != RegularFileRead::Ok)
        return QString();
    return decodeTextFileBytes(bytes);
}

QString decodeTextFileBytes(const QByteArray &bytes)
{
    const QStringConverter::Encoding encoding =
        QStringConverter::encodingForData(bytes).value_or(QStringConverter::Utf8);
    QStringDecoder decoder(encoding);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        text = QString::fromLatin1(bytes);

    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1) == QLatin1Char('\n'))
        --end;
    text.truncate(end);
    if (text.isNull())
        return QStringLiteral("");
    return text;
}
