#include "transfer/FileImport.h"

#include "items/MipChain.h"
#include "render/AvifDecoder.h"
#include "render/HdrExrDecoder.h"
#include "render/ParallelRows.h"
#include "render/PsdDecoder.h"
#include "render/TgaDecoder.h"
#include "transfer/DecodeBudget.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QStringConverter>
#include <QSvgRenderer>
#include <QXmlStreamReader>

#include <cmath>
#include <limits>

namespace {

// The longer side, in pixels, that SVG documents are rasterised to.
constexpr double kSvgRasterSide = 2048.0;

QString lowerSuffix(const QString &path)
{
    return QFileInfo(path).suffix().toLower();
}

// Whether the document's root element states a size (width, height or a view box).
// Qt's renderer gives a document without one an implicit view box from the bounds of its
// content; such documents are drawn at 2048 x 2048 instead. Compressed documents (.svgz)
// are taken as Qt reads them.
bool rootStatesSize(const QString &path)
{
    if (lowerSuffix(path) != QLatin1String("svg"))
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    QXmlStreamReader xml(&file);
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
QSizeF svgNaturalSize(const QString &path, const QSvgRenderer &renderer)
{
    QSizeF natural;
    if (rootStatesSize(path)) {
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

// The header of a file without reading the rest: the file is mapped (pages are read only
// as the header parser touches them), or read whole where it cannot be mapped.
QSize probeMappedFile(const QString &path, QSize (*probe)(const QByteArray &))
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0)
        return QSize();
    if (uchar *mapped = file.map(0, file.size())) {
        const QSize size = probe(QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), file.size()));
        file.unmap(mapped);
        return size;
    }
    return probe(file.readAll());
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

QSize svgRenderSize(QSizeF natural)
{
    const double f = kSvgRasterSide / qMax(natural.width(), natural.height());
    return QSize(qMax(1, roundHalfAwayFromZero(natural.width() * f)),
                 qMax(1, roundHalfAwayFromZero(natural.height() * f)));
}

ImageProbe probeImageFile(const QString &path)
{
    ImageProbe probe;
    const QString suffix = lowerSuffix(path);
    if (isSvgSuffix(suffix)) {
        const QSvgRenderer renderer(path);
        if (!renderer.isValid())
            return probe;
        const QSizeF natural = svgNaturalSize(path, renderer);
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
    probe.size = reader.size();
    if (reader.supportsAnimation() && reader.imageCount() >= 2) {
        probe.animated = true;
        probe.frameCount = reader.imageCount();
    }
    if (!probe.size.isValid() && suffix == QLatin1String("tga"))
        probe.size = probeMappedFile(path, tgaImageSize);
    return probe;
}

ImageProbe probeImageData(const QByteArray &bytes)
{
    ImageProbe probe;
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
        QSvgRenderer renderer(path);
        if (!renderer.isValid())
            return QImage();
        QImage image(svgRenderSize(svgNaturalSize(path, renderer)), QImage::Format_ARGB32_Premultiplied);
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

// High-dynamic-range files are large and decoded at once: their bytes go to a buffer whose
// first touch is cheap.
QByteArray readWholeFile(const QString &path, bool *ok)
{
    QFile file(path);
    const QString suffix = lowerSuffix(path);
    if (suffix == QLatin1String("hdr") || suffix == QLatin1String("exr")) {
        *ok = file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        return *ok ? readWholeLargeFile(file) : QByteArray();
    }
    *ok = file.open(QIODevice::ReadOnly);
    return *ok ? file.readAll() : QByteArray();
}

ImportedImageFile refused(ImportedImageFile file, ImportRefusal why)
{
    file.refusal = why;
    file.decoded = CrvDecodedImage();
    file.bytes.clear();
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
    if (probe.animated) {
        // Every frame stays decoded on the board: the share counted them all.
        file.animated = true;
        file.exifOrientation = false;
        if (probe.size.width() > kMaxAnimatedImageSide || probe.size.height() > kMaxAnimatedImageSide
            || allowance == 0)
            return refused(file, ImportRefusal::TooLarge);
        if (!probe.size.isValid() || allowance < 0)
            return refused(file, ImportRefusal::Unreadable);
        return file;
    }
    if (allowance == 0)
        return refused(file, ImportRefusal::TooLarge);

    bool readable = true;
    if (!isSvgSuffix(file.format))
        file.bytes = readWholeFile(path, &readable);
    if (!readable || (file.bytes.isEmpty() && !isSvgSuffix(file.format)))
        return refused(file, ImportRefusal::Unreadable);

    // Large Qt-readable images keep only their small levels (no full-size fallback: an
    // image that cannot be made cold is decoded in full below).
    if (floor > 0 && file.exifOrientation) {
        CrvDecodedImage cold = CrvCodec::decodeCold(file.bytes, floor, false, true);
        if (cold.overBudget)
            return refused(file, ImportRefusal::TooLarge);
        if (cold.isCold())
            file.decoded = std::move(cold);
    }
    if (file.decoded.isEmpty()) {
        // The program's own formats decode the bytes already read.
        QImage image = isOwnDecoderSuffix(file.format) ? decodeOwnFormatBytes(file.bytes, file.format)
                                                      : decodeImageFile(path, file.exifOrientation);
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

    // The header may have told no size, or a smaller one than the pixels have.
    const qint64 kept = decodedBytes(file.decoded);
    if (allowance > 0 && kept > allowance)
        return refused(file, ImportRefusal::TooLarge);
    if (allowance < 0 && budget && !budget->take(kept))
        return refused(file, ImportRefusal::TooLarge);
    return file;
}

} // namespace

qint64 importedImageBytes(const QString &path, const ImageProbe &probe, int bornColdFloor)
{
    if (probe.animated)
        return animationFrameBytes(probe);
    const QString suffix = lowerSuffix(path);
    return loadedImageBytes(probe.size, importsCold(suffix, probe.size, bornColdFloor) ? bornColdFloor : 0);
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

bool isAnimatedImageData(const QByteArray &bytes)
{
    if (isAvifSequence(bytes))
        return true;
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    QImageReader reader(&buffer);
    return reader.supportsAnimation() && reader.imageCount() > 1;
}

QString readTextFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxTextFileBytes)
        return QString();
    const QByteArray bytes = file.read(kMaxTextFileBytes + 1);
    if (bytes.size() > kMaxTextFileBytes) // grew while being read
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
