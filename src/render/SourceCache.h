// Per-canvas manager of cold and resident images: decides when idle images go cold and
// decodes them again from their encoded bytes when they are needed.
#pragma once

#include <QObject>

class MovableImageItem;

class SourceCache : public QObject
{
    Q_OBJECT
public:
    explicit SourceCache(QObject *parent = nullptr);

    // Blocking decode of a cold item's encoded bytes on the GUI thread; on success the
    // item is resident again. A failed decode leaves the item cold.
    static void rehydrateSync(MovableImageItem *item);
};
