/*
 * Builds each item from the same blue fill, whatever its kind.
 */
#include "BoardItemKinds.h"

#include "BoardFixtures.h"

KindItem::KindItem(Kind kindIn, QSize size)
    : MovableImageItem(corvana::test::solidImage(size, QColor(90, 120, 200)))
    , kind(kindIn)
{
}
