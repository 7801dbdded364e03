// SVG documents that name a picture of the user's disk in every way a document can, for
// tests that check such a document draws only what it carries. Each document is 100 x 100:
// a strip drawn through a reference inside the document (top fifth), the place of the
// named picture (the next two fifths) and a green image embedded as a data: URI (the last
// two fifths). Read, the named picture would fill its place red.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QPoint>
#include <QSize>
#include <QString>

namespace corvana::test {

const QColor kReferringStripColour(30, 60, 220);
const QColor kDiskPictureColour(230, 20, 20);
const QColor kCarriedImageColour(20, 200, 60);

// The picture's name in the folder; a style sheet "disk.css" that would paint the
// document's picture place red lies beside it.
inline constexpr const char kDiskPictureName[] = "disk.png";

// Writes the picture and the style sheet into `folder`.
bool writeDiskFiles(const QString &folder);

struct ReferringSvg
{
    QString way;       // how the document names the disk
    QByteArray bytes;  // the whole file (compressed or UTF-16 where the way says so)
    bool compressed;   // gzip: an ".svgz"
};

// One document per way, naming the files in `folder` (relative names name them as lying
// beside the document, or in the working folder).
QList<ReferringSvg> referringSvgs(const QString &folder);

// The document whose picture place shows the image at `href`, as an xlink:href.
QByteArray svgShowingImage(const QString &href);
// The document whose picture place names the picture in `folder` three times over: by
// its absolute path, by its name relative to the document and by a file URL.
QByteArray svgNamingThePictureThreeWays(const QString &folder);
// The document with nothing in its picture place.
QByteArray svgNamingNothing();

// The points of an image drawn from a document (whole image of `size`) where the strip,
// the picture's place and the embedded image lie.
QPoint stripPoint(QSize size);
QPoint picturePoint(QSize size);
QPoint carriedPoint(QSize size);

} // namespace corvana::test
