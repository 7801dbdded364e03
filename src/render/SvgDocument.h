// SVG documents as the board draws them: only what the document carries.
//
// Qt's SVG renderer (and Qt's image reader, through its SVG plug-in) opens the files an
// SVG names by itself: an <image> with a path (absolute, or relative to the document's
// folder or to the working folder) is read from disk, and an xml-stylesheet instruction
// reads a style sheet. An SVG from the web would thus draw any picture of the user's disk
// into a board that is then saved and shared. Every SVG the board draws goes through
// here first: images embedded as base64 `data:` URIs stay; every other reference to a
// file or an address is left out, and the rest of the document is kept as it was.
#pragma once

#include <QByteArray>

class QIODevice;

namespace SvgDocument {

// Largest document (after decompression) that is read; a larger one is not drawn.
constexpr qint64 kMaxDocumentBytes = 256 * 1024 * 1024;

struct Cleaned
{
    bool ok = false;      // false: the document is no well-formed XML, or too large
    QByteArray document;  // plain (uncompressed) UTF-8 XML, safe for QSvgRenderer
    int leftOut = 0;      // references to files or addresses taken out
};

// The document (plain or gzip-compressed) with every reference that would make the
// renderer read a file or an address taken out.
Cleaned withoutOutsideReferences(const QByteArray &document);

// Whether Qt's image reader would take these bytes (the device's next bytes) for an SVG
// document, plain or compressed: Qt's own SVG reader decides.
bool readsAsSvg(const QByteArray &bytes);
bool readsAsSvg(QIODevice *device);

// Bytes on their way to Qt's image reader: as given, unless the reader would take them for
// an SVG document (or is told they are one: `format` "svg" or "svgz", any case, which the
// SVG reader parses whatever the bytes look like); then that document without its outside
// references (empty when it cannot be read).
QByteArray safeForImageReader(const QByteArray &bytes, const QByteArray &format = QByteArray());

} // namespace SvgDocument
