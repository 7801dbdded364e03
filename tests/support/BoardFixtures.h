// Small board fixtures shared by the canvas and command tests: images of a known size
// and colour, and an image item that counts its own destruction (to check who deletes
// what when undo history is dropped).
#pragma once

#include "items/MovableImageItem.h"

#include <QColor>
#include <QImage>
#include <QSize>

namespace corvana::test {

// An opaque image filled with one colour.
QImage solidImage(QSize size, const QColor &color = QColor(200, 80, 40));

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
