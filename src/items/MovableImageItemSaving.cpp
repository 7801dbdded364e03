// The save-side estimate of a still image: how much work storing it will be.

#include "items/MovableImageItem.h"

qint64 MovableImageItem::estimateSaveWeight(const QString &format, qint64 *bytes) const
{
    const qint64 pixelCount = qint64(qMax(fullSize.width(), 0)) * qint64(qMax(fullSize.height(), 0));
    // Only bytes that encode the present pixels can be stored as they are.
    const bool hasBytes = hasCurrentEncodedSource();
    const bool kept = hasBytes
        && ((pixels.isNull() && !cold) || format == QLatin1String("source") || encodedFormat == format);
    if (kept) {
        const qint64 size = encodedBytes.size();
        if (bytes)
            *bytes += size;
        return 5 + size / 10240;
    }
    // PNG is expected at about 2 bytes a pixel, LZW TIFF at about 4.
    const qint64 expected = format == QLatin1String("tif") ? pixelCount * 4 : pixelCount * 2;
    if (bytes)
        *bytes += expected;
    return pixelCount / 300 + 5 + expected / 10240;
}
