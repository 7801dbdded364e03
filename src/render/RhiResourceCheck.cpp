/*
 * Passes create() results through and logs failures once per name, for buffer growth as well.
 */
#include "render/RhiResourceCheck.h"

#include "render/RhiShim.h"

#include <QByteArray>
#include <QSet>
#include <QtDebug>

bool checkRhiCreate(bool created, const char *what)
{
    if (created)
        return true;
    static QSet<QByteArray> reported;
    // Compared by text, so call sites passing equal names share one warning.
    const QByteArray key(what);
    if (!reported.contains(key)) {
        reported.insert(key);
        qWarning("RhiViewport: creating the %s failed; it is left out of drawing", what);
    }
    return false;
}

bool growRhiBuffer(QRhiBuffer *buffer, qint64 bytes)
{
    if (!buffer)
        return false;
    if (bytes <= qint64(buffer->size()))
        return true;
    // This only records the size; create() then replaces the storage, and the old contents are
    // lost.
    buffer->setSize(quint32(bytes));
    return checkRhiCreate(buffer->create(), "grown buffer");
}
