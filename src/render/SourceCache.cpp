#include "render/SourceCache.h"

#include "items/MovableImageItem.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QThread>

SourceCache::SourceCache(QObject *parent)
    : QObject(parent)
{
}

void SourceCache::rehydrateSync(MovableImageItem *item)
{
    if (!item || !item->cold)
        return;
    // Item pixels belong to the GUI thread; a call from elsewhere installs nothing.
    if (QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread()) {
        qWarning("SourceCache: rehydrateSync called off the GUI thread - ignored");
        return;
    }
    QBuffer buffer;
    buffer.setData(item->encodedBytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(item->exifOrientation);
    QImage decoded = reader.read();
    if (decoded.isNull())
        return;
    if (decoded.format() != QImage::Format_RGBA8888)
        decoded = decoded.convertToFormat(QImage::Format_RGBA8888);
    item->installRehydrated(decoded, buildMipChain(decoded));
}
