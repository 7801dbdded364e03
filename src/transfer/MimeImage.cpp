#include "transfer/MimeImage.h"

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

namespace {

bool fitsDecodeBudget(QSize size)
{
    return !size.isValid() || fitsBudget(size, 1, DecodeBudget::defaultLimit());
}

} // namespace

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

QImage decodeMimeImage(const QMimeData *mime, bool *tooLarge)
{
    if (tooLarge)
        *tooLarge = false;
    if (!mime)
        return {};
    const auto refuse = [tooLarge](QSize size) {
        qCDebug(lcDragIn()) << "raster image of" << size << "does not fit the decode budget";
        if (tooLarge)
            *tooLarge = true;
        return QImage();
    };

    for (const QString &format : {QStringLiteral("image/png"), windowsPngMimeType()}) {
        if (!mime->hasFormat(format))
            continue;
        const QByteArray bytes = mime->data(format);
        const QSize size = CrvCodec::probeSize(bytes, false);
        if (!fitsDecodeBudget(size))
            return refuse(size);
        const QImage image = QImage::fromData(bytes);
        if (!image.isNull()) {
            qCDebug(lcDragIn()) << "raster decode via" << format;
            return image;
        }
    }

    if (mime->hasFormat(photoshopDibMimeType())) {
        const QByteArray bytes = mime->data(photoshopDibMimeType());
        const QSize size = dibHeaderSize(bytes);
        if (!fitsDecodeBudget(size))
            return refuse(size);
        const QImage image = decodeDib(bytes);
        if (!image.isNull()) {
            qCDebug(lcDragIn()) << "raster decode via Photoshop DIB Layer" << image.size();
            return image;
        }
    }

    // Qt makes its image from the first image format of the data it can read: every
    // image format offered is probed first, so that none of them is decoded too large.
    for (const QString &format : mime->formats()) {
        if (!format.startsWith(QLatin1String("image/")))
            continue;
        const QByteArray bytes = mime->data(format);
        QBuffer buffer;
        buffer.setData(bytes);
        QImageReader reader(&buffer);
        const QSize size = reader.size();
        if (!fitsDecodeBudget(size))
            return refuse(size);
    }
    return qvariant_cast<QImage>(mime->imageData());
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
