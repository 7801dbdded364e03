// Turns stored encoded image bytes (project rows, clipboard fragments, imported files)
// into pixels for board items. Stateless free functions; safe on any thread.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <vector>

// The result of a decode, moved between threads as a plain value.
// A full result has a non-null `image`; a cold result a null `image` and a valid
// `fullSize`; an empty result (refused or failed) neither.
struct CrvDecodedImage
{
    QImage image;                     // full-size pixels, Format_RGBA8888
    int sourceFormat = 0;             // QImage::Format before the conversion; 0 when nothing decoded
    QSize fullSize;                   // full size of a cold result; invalid otherwise
    int firstResidentLevel = 0;       // first mip level a cold result holds
    std::vector<QImage> mips;         // mip chain of a cold result (entries below firstResidentLevel null)
};

namespace CrvCodec {

// Full decode within the decode budget: the size is read from the header first, and an
// image over the budget is refused with a warning before any pixels are allocated. With
// `applyExif` the EXIF orientation is applied (as when the image first arrived).
CrvDecodedImage decode(const QByteArray &bytes, bool applyExif);

// The displayed size read from the header only (transposed for a 90-degree EXIF turn when
// `applyExif`); invalid when no reader recognises the bytes.
QSize probeSize(const QByteArray &bytes, bool applyExif);

} // namespace CrvCodec
