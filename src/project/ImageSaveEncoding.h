// Which bytes are stored for a live still image when the board is saved.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

class MovableImageItem;

// The "imageSaveFormat" setting: exactly "png" or "tif", anything else "source".
QString imageSaveFormatSetting();

// The bytes and format string to store for the item: its current encoded source when the
// preference allows, otherwise the pixels re-encoded (PNG, or LZW TIFF for "tif"), which
// the item then adopts as its encoded source. A cold item is rehydrated only when it must
// be re-encoded. GUI thread only.
void encodeImageForSave(MovableImageItem *item, QByteArray *outBytes, QString *outFormat);
// The same with the preference already read (`imageSaveFormatSetting`): a writer reads the
// settings store once per save, not once per image.
void encodeImageForSave(MovableImageItem *item, const QString &preference, QByteArray *outBytes, QString *outFormat);

// Encodes pixels as the preference asks ("tif": LZW TIFF, falling back to PNG on failure;
// otherwise PNG). Returns the bytes and sets *format; empty bytes when nothing could be
// written. Any thread.
QByteArray encodePixelsForStorage(const QImage &pixels, const QString &preference, QString *format);
