#include "transfer/FileImport.h"

#include "render/AvifDecoder.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QStringConverter>
#include <QSvgRenderer>
#include <QXmlStreamReader>

#include <cmath>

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
    QImageReader reader(path);
    probe.size = reader.size();
    if (reader.supportsAnimation() && reader.imageCount() >= 2) {
        probe.animated = true;
        probe.frameCount = reader.imageCount();
    }
    return probe;
}

QImage decodeImageFile(const QString &path, bool applyExifOrientation)
{
    const QString suffix = lowerSuffix(path);
    if (suffix == QLatin1String("avif"))
        return loadAvifImage(path);
    if (suffix == QLatin1String("psd") || suffix == QLatin1String("hdr") || suffix == QLatin1String("exr"))
        return QImage(); // no decoder for these formats yet: the file counts as unreadable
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
    return reader.read();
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
