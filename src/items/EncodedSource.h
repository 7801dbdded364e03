// What an image's pixels come with besides themselves: the bytes that encode them, with
// their format, and whether they were edited on the board since the last save. An undo
// that puts earlier pixels back puts this back with them
// (MovableImageItem::encodedSource, MovableImageItem::restoreEncodedSource).
#pragma once

#include <QByteArray>
#include <QString>

struct EncodedSource
{
    QByteArray bytes; // empty when the pixels had no current encoded bytes
    QString format;
    bool pixelsEdited = false;
};
