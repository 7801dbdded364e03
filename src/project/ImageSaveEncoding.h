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

// encodeImageForSave in its two halves, for a writer that encodes elsewhere (on a worker
// while the window answers). The plan is what the item asks for under the preference:
// bytes kept as they are, or pixels to encode. Making it may rehydrate a cold item
// (GUI thread); the pixels are shared with the item, not copied, and stay valid on any
// thread whatever the item does next.
struct ImageSavePlan
{
    QByteArray bytes;        // the bytes stored when nothing is encoded
    QString format;          // their format string
    bool encode = false;     // true: `pixels` are encoded as `encoding` asks
    QImage pixels;           // the item's pixels to encode (null ones encode to no bytes)
    QString encoding;        // "png" or "tif" (encodePixelsForStorage's preference)
    int pixelGeneration = 0; // the item's pixel generation when the plan was made
};
ImageSavePlan planImageSave(MovableImageItem *item, const QString &preference);
// The second half: the item takes bytes encoded from the plan's pixels as its encoded
// source, so that a later save keeps them, but only while it still holds those pixels
// (its pixel generation unchanged); otherwise nothing changes. Empty bytes change
// nothing either. GUI thread.
void adoptEncodedPixels(MovableImageItem *item, const ImageSavePlan &plan, const QByteArray &bytes,
                        const QString &format);

// Encodes pixels as the preference asks ("tif": LZW TIFF, falling back to PNG on failure;
// otherwise PNG). Returns the bytes and sets *format; empty bytes when nothing could be
// written. Any thread.
QByteArray encodePixelsForStorage(const QImage &pixels, const QString &preference, QString *format);
