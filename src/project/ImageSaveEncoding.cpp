/*
 * Decides whether an image is saved with the encoded bytes it already has or with a fresh encode
 * of its pixels. A save runs plan, encode, adopt in that order, and the pixel generation recorded
 * in the plan ties the last step to the first. Encoding itself needs only a QImage, never the
 * item.
 */
#include "project/ImageSaveEncoding.h"

#include "items/MovableImageItem.h"

#include <QBuffer>
#include <QImageWriter>
#include <QSettings>

QString imageSaveFormatSetting()
{
    const QString value = QSettings().value(QStringLiteral("imageSaveFormat"), QStringLiteral("source")).toString();
    // The match is exact and case-sensitive: "PNG" or "tiff" counts as "source".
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
        // A failed write can leave part of a TIFF, and QBuffer does not truncate on opening, so a
        // longer remnant would trail the PNG.
        bytes.clear();
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!pixels.save(&buffer, "PNG"))
        bytes.clear();
    // Set even when the PNG write failed, so success shows in the bytes, not in the format.
    if (format)
        *format = QStringLiteral("png");
    return bytes;
}

void encodeImageForSave(MovableImageItem *item, QByteArray *outBytes, QString *outFormat)
{
    encodeImageForSave(item, imageSaveFormatSetting(), outBytes, outFormat);
}

ImageSavePlan planImageSave(MovableImageItem *item, const QString &preferenceIn)
{
    ImageSavePlan plan;
    // Rehydrating puts back the pixels of the same generation.
    plan.pixelGeneration = item->pixelGeneration;
    QString preference = preferenceIn;
    // Bytes left over from earlier pixels (replaced without new bytes) are not the image.
    const QByteArray current = item->hasCurrentEncodedSource() ? item->encodedBytes : QByteArray();
    const QString currentFormat = current.isEmpty() ? QString() : item->encodedFormat;
    auto keep = [&plan](const QByteArray &bytes, const QString &format) {
        plan.bytes = bytes;
        plan.format = format;
        return plan;
    };

    if (item->pixels.isNull() && !item->cold && current.isEmpty())
        return keep(current, currentFormat);
    if (preference == QLatin1String("source")) {
        if (!current.isEmpty())
            return keep(current, currentFormat);
        preference = QStringLiteral("png");
    }
    // With "png" preferred, PNG bytes are kept while "jpg" ones go on to be encoded again.
    if (!current.isEmpty() && currentFormat == preference)
        return keep(current, preference);
    if (item->cold)
        item->rehydrate();
    // Pixels still null after rehydrating: the existing bytes are stored in their own format
    // rather than losing the image.
    if (item->pixels.isNull() && !current.isEmpty())
        return keep(current, currentFormat);

    plan.encode = true;
    plan.pixels = item->pixels;
    plan.encoding = preference;
    return plan;
}

void adoptEncodedPixels(MovableImageItem *item, const ImageSavePlan &plan, const QByteArray &bytes,
                        const QString &format)
{
    // A plan made at generation 4 is dropped once the item is at 5; otherwise later saves would
    // keep bytes of the old pixels.
    if (bytes.isEmpty() || item->pixelGeneration != plan.pixelGeneration)
        return;
    item->setEncodedSource(bytes, format);
}

void encodeImageForSave(MovableImageItem *item, const QString &preference, QByteArray *outBytes, QString *outFormat)
{
    const ImageSavePlan plan = planImageSave(item, preference);
    QByteArray bytes = plan.bytes;
    QString format = plan.format;
    if (plan.encode) {
        // After a TIFF fallback the format is "png", so the next "tif" save tries again.
        bytes = encodePixelsForStorage(plan.pixels, plan.encoding, &format);
        adoptEncodedPixels(item, plan, bytes, format);
    }
    if (outBytes)
        *outBytes = bytes;
    if (outFormat)
        *outFormat = format;
}
