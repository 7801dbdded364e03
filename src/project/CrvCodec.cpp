#include "project/CrvCodec.h"

#include "transfer/DecodeBudget.h"

#include <QBuffer>
#include <QImageReader>

namespace {

// The size a reader reports, turned for display when the EXIF orientation applies.
QSize readerSize(QImageReader &reader, bool applyExif)
{
    QSize size = reader.size();
    if (size.isValid() && applyExif && (reader.transformation() & QImageIOHandler::TransformationRotate90))
        size.transpose();
    return size;
}

} // namespace

QSize CrvCodec::probeSize(const QByteArray &bytes, bool applyExif)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return QSize();
    QImageReader reader(&buffer);
    return readerSize(reader, applyExif);
}

CrvDecodedImage CrvCodec::decode(const QByteArray &bytes, bool applyExif)
{
    CrvDecodedImage result;
    try {
        // An unreadable header does not stop the decode: the decoder has the last word.
        const QSize probed = probeSize(bytes, applyExif);
        if (probed.isValid() && !fitsRamBudget(probed, 1)) {
            qWarning("CrvCodec: %dx%d image exceeds the RAM budget - not decoded", probed.width(), probed.height());
            return result;
        }
        QImage image;
        if (applyExif) {
            QBuffer buffer;
            buffer.setData(bytes);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer);
            reader.setAutoTransform(true);
            image = reader.read();
        } else {
            image = QImage::fromData(bytes);
        }
        if (image.isNull())
            return result;
        result.sourceFormat = image.format();
        result.image = image.format() == QImage::Format_RGBA8888 ? image
                                                                  : image.convertToFormat(QImage::Format_RGBA8888);
        if (result.image.isNull())
            result.sourceFormat = 0;
    } catch (...) {
        return CrvDecodedImage();
    }
    return result;
}
