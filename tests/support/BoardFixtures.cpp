/*
 * Builds images and image items for canvas tests: one helper gives an item encoded source bytes
 * and puts it on a canvas, while the counting item reports its own deletion.
 */
#include "BoardFixtures.h"

#include "TestImages.h"
#include "canvas/ImageCanvas.h"

namespace corvana::test {

QImage solidImage(QSize size, const QColor &color)
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(color);
    return image;
}

MovableImageItem *addPatternImage(ImageCanvas &canvas, QSize size, int seed, QPointF pos)
{
    const EncodedPattern pattern = losslessPattern(size, seed);
    auto *image = new MovableImageItem(pattern.pixels);
    image->setEncodedSource(pattern.png, QStringLiteral("png"));
    image->setPos(pos);
    canvas.addItem(image);
    return image;
}

CountedImageItem::CountedImageItem(QSize size, int *destroyed)
    : MovableImageItem(solidImage(size))
    , destroyedCounter(destroyed)
{
}

CountedImageItem::~CountedImageItem()
{
    // A null counter is allowed; the deletion then goes uncounted.
    if (destroyedCounter)
        ++*destroyedCounter;
}

} // namespace corvana::test
