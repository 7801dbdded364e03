#include "BoardItemKinds.h"

#include <QImage>

namespace {

QImage filled(QSize size)
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(QColor(90, 120, 200));
    return image;
}

} // namespace

KindItem::KindItem(Kind kindIn, QSize size)
    : MovableImageItem(filled(size), QImage::Format_RGBA8888)
    , kind(kindIn)
{
}
