// Small board fixtures shared by the canvas and command tests: images of a known size
// and colour, a still image with file bytes on a canvas, and an image item that counts its
// own destruction (to check who deletes what when undo history is dropped).
#pragma once

#include "items/MovableImageItem.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QSize>

class ImageCanvas;

namespace corvana::test {

// An opaque image filled with one colour.
QImage solidImage(QSize size, const QColor &color = QColor(200, 80, 40));

// A still image of losslessPattern(size, seed) whose source is the pattern's PNG bytes (a
// save stores them as they are), placed at `pos` and added to the canvas.
MovableImageItem *addPatternImage(ImageCanvas &canvas, QSize size, int seed, QPointF pos = QPointF());

// A still image item that adds one to *destroyed when it is deleted.
class CountedImageItem : public MovableImageItem
{
public:
    CountedImageItem(QSize size, int *destroyed);
    ~CountedImageItem() override;

private:
    int *destroyedCounter = nullptr;
};

} // namespace corvana::test
