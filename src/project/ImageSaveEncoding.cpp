#include "project/ImageSaveEncoding.h"

#include "items/MovableImageItem.h"

#include <QBuffer>
#include <QImageWriter>
#include <QSettings>

QString imageSaveFormatSetting()
{
    const QString value = QSettings().value(QStringLiteral("imageSaveFormat"), QStringLiteral("source")).toString();
    if (value == QLatin1String("png") || value == QLatin1String("tif"))
        return value;
    return QStringLiteral("source");
}

QByteArray encodePixelsForStorage(const QImage &pixels, const QString &preference, QString *format)
{
    QByteArray bytes;
    if (preference == QLatin1String("tif")) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "tiff");
        writer.setCompression(1); // LZW
        if (writer.write(pixels.convertToFormat(QImage::Format_RGBA8888))) {
            if (format)
                *format = QStringLiteral("tif");
            return bytes;
        }
        bytes.clear();
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!pixels.save(&buffer, "PNG"))
        bytes.clear();
    if (format)
        *format = QStringLiteral("png");
    return bytes;
}

void encodeImageForSave(MovableImageItem *item, QByteArray *outBytes, QString *outFormat)
{
    encodeImageForSave(item, imageSaveFormatSetting(), outBytes, outFormat);
}

void encodeImageForSave(MovableImageItem *item, const QString &preferenceIn, QByteArray *outBytes, QString *outFormat)
{
    QString preference = preferenceIn;
    // Bytes left over from earlier pixels (replaced without new bytes) are not the image.
    const QByteArray current = item->hasCurrentEncodedSource() ? item->encodedBytes : QByteArray();
    const QString currentFormat = current.isEmpty() ? QString() : item->encodedFormat;
    auto store = [&](const QByteArray &bytes, const QString &format) {
        if (outBytes)
            *outBytes = bytes;
        if (outFormat)
            *outFormat = format;
    };

    if (item->pixels.isNull() && !item->cold && current.isEmpty())
        return store(current, currentFormat);
    if (preference == QLatin1String("source")) {
        if (!current.isEmpty())
            return store(current, currentFormat);
        preference = QStringLiteral("png");
    }
    if (!current.isEmpty() && currentFormat == preference)
        return store(current, preference);
    if (item->cold)
        item->rehydrate();
    if (item->pixels.isNull() && !current.isEmpty())
        return store(current, currentFormat);

    QString format;
    const QByteArray bytes = encodePixelsForStorage(item->pixels, preference, &format);
    if (!bytes.isEmpty())
        item->setEncodedSource(bytes, format);
    store(bytes, format);
}
