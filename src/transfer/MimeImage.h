// Raster images out of clipboard and drag data: PNG bytes (as other programs and Windows
// offer them), 32-bit DIBs with alpha, or the image Qt itself makes of the data. Every
// size the data states is checked against the decode budget before anything is decoded,
// so an oversized image costs no decoding. GUI thread (clipboard data lives there).
#pragma once

#include <QImage>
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

// The raster image of the data: "image/png", then the Windows PNG format (format taken
// from the bytes), then a DIB with alpha (decodeDib), else Qt's own image of the data.
// Null when nothing decodes. When a size stated by the data does not fit the decode
// budget, nothing is decoded, the result is null and *tooLarge is set.
QImage decodeMimeImage(const QMimeData *mime, bool *tooLarge = nullptr);
