#include "transfer/MimeImage.h"

#include "items/MipChain.h"
#include "project/CrvCodec.h"
#include "transfer/DecodeBudget.h"
#include "transfer/DibCodec.h"
#include "transfer/FileImport.h"

#include <QBuffer>
#include <QImageReader>
#include <QMimeData>
#include <QtEndian>

#include <algorithm>
#include <limits>

const QLoggingCategory &lcDragIn()
{
    static const QLoggingCategory category("corvana.dragin");
    return category;
}

QString windowsPngMimeType()
{
    return QStringLiteral("application/x-qt-windows-mime;value=\"PNG\"");
}

QString photoshopDibMimeType()
{
    return QStringLiteral("application/x-qt-windows-mime;value=\"Photoshop DIB Layer\"");
}

bool mimeHasRasterImage(const QMimeData *mime)
{
    if (!mime)
        return false;
    return mime->hasImage() || mime->hasFormat(QStringLiteral("image/png")) || mime->hasFormat(windowsPngMimeType())
           || mime->hasFormat(photoshopDibMimeType());
}

QSize dibHeaderSize(const QByteArray &bytes)
{
    if (bytes.size() < 16)
        return {};
    const auto *d = reinterpret_cast<const uchar *>(bytes.constData());
    const quint32 headerSize = qFromLittleEndian<quint32>(d);
    if (headerSize != 40 && headerSize != 108 && headerSize != 124)
        return {};
    // 64 bits: a header may state any 32-bit values, and -2^31 has no 32-bit magnitude.
    const qint64 width = qFromLittleEndian<qint32>(d + 4);
    const qint64 height = qFromLittleEndian<qint32>(d + 8);
    const qint64 rows = height < 0 ? -height : height;
    if (width < 1 || rows < 1 || width > std::numeric_limits<int>::max() || rows > std::numeric_limits<int>::max())
        return {};
    return QSize(int(width), int(rows));
}

namespace {

// The reader's name of the bytes' format ("png", "jpeg", ...); empty when none reads them.
QString readableFormat(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(QImageReader::imageFormat(&buffer)).toLower();
}

} // namespace

bool MimeImageSource::take(const QString &mimeType, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return false;
    encoded.append({mimeType, bytes});
    // A DIB is no reader's (a headerless bitmap some reader might take for another kind),
    // and one without alpha leaves the image to the formats after it.
    return mimeType != photoshopDibMimeType() && !readableFormat(bytes).isEmpty();
}

MimeImageSource mimeImageSource(const QMimeData *mime)
{
    MimeImageSource source;
    if (!mime)
        return source;
    const QStringList formats = mime->formats();
    QStringList types{QStringLiteral("image/png"), windowsPngMimeType(), photoshopDibMimeType()};
    for (const QString &format : formats) {
        if (format.startsWith(QLatin1String("image/")) && !format.contains(QLatin1String("svg"))
            && !types.contains(format))
            types.append(format);
    }
    for (const QString &type : std::as_const(types)) {
        if (mime->hasFormat(type) && source.take(type, mime->data(type)))
            break;
    }
    // Without an "image/" format, Qt's image is one this process set, decoded already.
    // (Data from another program offers Qt's image too, but Qt would decode it here, on
    // the GUI thread, from the "image/" formats taken above.)
    const bool imageFormatTaken =
        std::any_of(source.encoded.cbegin(), source.encoded.cend(), [](const MimeImageSource::Encoded &encoded) {
            return encoded.mimeType.startsWith(QLatin1String("image/"));
        });
    if (!imageFormatTaken && formats.contains(QLatin1String("application/x-qt-image")))
        source.image = qvariant_cast<QImage>(mime->imageData());
    return source;
}

namespace {

ImportedImageFile refusedStill(ImportRefusal why)
{
    ImportedImageFile file;
    file.refusal = why;
    return file;
}

// Pixels that need no decoding (a DIB's, an image this process made): converted and
// given their mip chain as an imported still is; `share` is what the ledger already holds
// for them (0: nothing yet).
ImportedImageFile stillOfPixels(const QImage &image, qint64 share, DecodeBudget &budget)
{
    const qint64 bytes = loadedImageBytes(image.size(), 0);
    if (bytes > share && !budget.take(bytes - share)) {
        budget.giveBack(share);
        return refusedStill(ImportRefusal::TooLarge);
    }
    if (share > bytes)
        budget.giveBack(share - bytes);
    ImportedImageFile file;
    file.exifOrientation = false;
    file.decoded.sourceFormat = image.format();
    file.decoded.image = image.convertToFormat(QImage::Format_RGBA8888);
    if (file.decoded.image.isNull()) {
        budget.giveBack(qMax(bytes, share));
        return refusedStill(ImportRefusal::TooLarge);
    }
    file.decoded.mips = buildMipChain(file.decoded.image);
    return file;
}

} // namespace

ImportedImageFile readMimeImageSource(const MimeImageSource &source, int bornColdFloor, DecodeBudget &budget)
{
    try {
        for (const MimeImageSource::Encoded &encoded : source.encoded) {
            if (encoded.mimeType == photoshopDibMimeType()) {
                const QSize size = dibHeaderSize(encoded.bytes);
                const qint64 share = loadedImageBytes(size, 0);
                if (share > 0 && !budget.take(share))
                    return refusedStill(ImportRefusal::TooLarge);
                const QImage image = decodeDib(encoded.bytes);
                if (image.isNull()) {
                    budget.giveBack(share);
                    continue;
                }
                qCDebug(lcDragIn()) << "raster decode via Photoshop DIB Layer" << image.size();
                return stillOfPixels(image, share, budget);
            }
            const QString format = readableFormat(encoded.bytes);
            if (format.isEmpty())
                continue;
            ImportedImageFile read = readImageBytesForImport(encoded.bytes, format, bornColdFloor, budget);
            if (read.refusal != ImportRefusal::Unreadable) {
                qCDebug(lcDragIn()) << "raster decode via" << encoded.mimeType << "refusal" << int(read.refusal);
                return read;
            }
        }
        if (!source.image.isNull())
            return stillOfPixels(source.image, 0, budget);
    } catch (...) {
    }
    return refusedStill(ImportRefusal::Unreadable);
}

namespace {

const QStringList &animationMimeTypes()
{
    static const QStringList types{QStringLiteral("image/gif"), QStringLiteral("image/webp"),
                                   QStringLiteral("image/avif")};
    return types;
}

} // namespace

bool mimeHasAnimationFormat(const QMimeData *mime)
{
    if (!mime)
        return false;
    const QStringList &types = animationMimeTypes();
    return std::any_of(types.cbegin(), types.cend(), [mime](const QString &type) { return mime->hasFormat(type); });
}

QByteArray animatedMimeBytes(const QMimeData *mime)
{
    if (!mime)
        return QByteArray();
    for (const QString &type : animationMimeTypes()) {
        if (!mime->hasFormat(type))
            continue;
        const QByteArray bytes = mime->data(type);
        if (isAnimatedImageData(bytes))
            return bytes;
    }
    return QByteArray();
}
