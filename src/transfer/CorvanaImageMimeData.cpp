/*
 * Offers a composed image as PNG beside whatever formats were added with setData(). hasFormat(),
 * formats() and retrieveData() treat the PNG type themselves and leave the rest to QMimeData.
 * Bytes given at construction count as already tried; otherwise the first request encodes them,
 * and the mutable fields let that const method keep the result.
 */
#include "transfer/CorvanaImageMimeData.h"

#include <QBuffer>
#include <QImageWriter>

namespace {

const QString &pngMimeType()
{
    static const QString type = QStringLiteral("image/png");
    return type;
}

} // namespace

CorvanaImageMimeData::CorvanaImageMimeData(const QImage &imageIn, const QByteArray &pngIn)
    : image(imageIn)
    , pngBytes(pngIn)
    , pngTried(!pngIn.isEmpty())
{
}

CorvanaImageMimeData::~CorvanaImageMimeData() = default;

bool CorvanaImageMimeData::offersPng() const
{
    // True before the first encoding as long as there is an image, so a reader can ask for it. If
    // that encoding fails, the bytes stay empty and the format is no longer offered.
    return !pngBytes.isEmpty() || (!image.isNull() && !pngTried);
}

bool CorvanaImageMimeData::hasFormat(const QString &mimeType) const
{
    if (mimeType == pngMimeType())
        return offersPng();
    return QMimeData::hasFormat(mimeType);
}

QStringList CorvanaImageMimeData::formats() const
{
    QStringList list = QMimeData::formats();
    if (offersPng())
        list.prepend(pngMimeType());
    return list;
}

QVariant CorvanaImageMimeData::retrieveData(const QString &mimeType, QMetaType type) const
{
    if (mimeType != pngMimeType())
        return QMimeData::retrieveData(mimeType, type);
    if (!pngTried) {
        // An opaque composition travels without PNG bytes; a reader asking for them gets
        // them encoded now, once, and every later reader the same bytes.
        pngTried = true;
        QBuffer buffer(&pngBytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        if (!writer.write(image))
            pngBytes.clear();
    }
    if (pngBytes.isEmpty())
        return QVariant();
    return pngBytes;
}

CorvanaImageMimeData *createImageMimeData(const QImage &image, const QByteArray &pngBytes)
{
    return new CorvanaImageMimeData(image, pngBytes);
}
