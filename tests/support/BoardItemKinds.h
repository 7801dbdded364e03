// Board items that answer the kind tests as a given kind (text, stroke, shape, table,
// animated or still image), for tests of code that only tells kinds apart. Their pixels
// are a plain fill of the given size.
#pragma once

#include "items/MovableImageItem.h"

#include <QSize>

class KindItem : public MovableImageItem
{
public:
    enum Kind { Still, Animated, Text, Stroke, Shape, Table };

    explicit KindItem(Kind kind, QSize size = QSize(100, 50));

    bool isAnimated() const override { return kind == Animated; }
    bool isTextItem() const override { return kind == Text; }
    bool isDrawItem() const override { return kind == Stroke; }
    bool isTableItem() const override { return kind == Table; }
    bool isAnnotationItem() const override { return kind == Shape; }

    const Kind kind;
};
