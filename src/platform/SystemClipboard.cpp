#include "platform/SystemClipboard.h"

#include <QClipboard>
#include <QGuiApplication>

bool flushSystemClipboard()
{
    // An X11 selection is served by its owner for as long as it runs; there is no
    // hand-over to the server.
    return false;
}

quint32 systemClipboardSequenceNumber()
{
    return 0;
}

bool processOwnsSystemClipboard()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    return clipboard && clipboard->ownsClipboard();
}
