// Raster images out of clipboard and drag data: PNG bytes (as other programs and Windows
// offer them), 32-bit DIBs with alpha, or the image Qt itself makes of the data. Every
// size the data states is checked against the decode budget before anything is decoded,
// so an oversized image costs no decoding. The data is read on the GUI thread (clipboard
// data lives there); MimeImageSource carries its bytes to a worker, which decodes them.
#pragma once

#include "transfer/FileImport.h"

#include <QImage>
#include <QList>
#include <QLoggingCategory>
#include <QString>

class QMimeData;

// The category of drop and paste diagnostics, "corvana.dragin".
const QLoggingCategory &lcDragIn();

// The Windows clipboard formats of raster images, as Qt names them.
QString windowsPngMimeType();      // application/x-qt-windows-mime;value="PNG"
QString photoshopDibMimeType();    // application/x-qt-windows-mime;value="Photoshop DIB Layer"

// The data carries a raster image: Qt's own image, "image/png", or one of the two
// Windows formats above.
bool mimeHasRasterImage(const QMimeData *mime);

// The size a 32-bit DIB header states (rows counted without their direction); invalid
// when the bytes do not start with a header of 40, 108 or 124 bytes or state no size.
QSize dibHeaderSize(const QByteArray &bytes);

// The data offers an image format that may hold an animation: "image/gif", "image/webp"
// or "image/avif" (the formats are named only, nothing is read).
bool mimeHasAnimationFormat(const QMimeData *mime);
// The bytes of the first of those formats whose data holds more than one frame
// (isAnimatedImageData); empty when none does.
QByteArray animatedMimeBytes(const QMimeData *mime);

// The encoded images of clipboard or drag data, taken on the GUI thread for a worker to
// decode: "image/png", the Windows PNG format, a DIB with alpha, then every other image
// format offered (SVG aside), in that order, up to the first whose bytes a reader
// recognises (a DIB aside); then, where none of them is an "image/" format, the image this process set
// on the data (nothing to decode). A plain value.
struct MimeImageSource
{
    struct Encoded
    {
        QString mimeType;
        QByteArray bytes;
    };
    QList<Encoded> encoded;
    QImage image;

    bool isEmpty() const { return encoded.isEmpty() && image.isNull(); }
    // Adds the bytes of one format (nothing when empty). True when a reader recognises
    // them as an image: the caller then asks for no further format, since the data's owner
    // makes and sends each format it is asked for (another program's large image comes
    // over X as megabytes in every format it offers).
    bool take(const QString &mimeType, const QByteArray &bytes);
};
MimeImageSource mimeImageSource(const QMimeData *mime);

// The still image of the source, read as import reads an image file
// (readImageBytesForImport: cold above a positive born-cold floor, else in full with its
// mip chain): the first encoded image that decodes, each counted against `budget` by the
// size its data states before it is decoded, else the image set on the data. TooLarge as
// soon as one does not fit; Unreadable when none decodes. Any thread.
ImportedImageFile readMimeImageSource(const MimeImageSource &source, int bornColdFloor, DecodeBudget &budget);
