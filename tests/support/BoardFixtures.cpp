#include "BoardFixtures.h"

namespace corvana::test {

QImage solidImage(QSize size, const QColor &color)
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(color);
    return image;
}

CountedImageItem::CountedImageItem(QSize size, int *destroyed)
    : MovableImageItem(solidImage(size))
    , destroyedCounter(destroyed)
{
}

CountedImageItem::~CountedImageItem()
{
    if (destroyedCounter)
        ++*destroyedCounter;
}

} // namespace corvana::test
