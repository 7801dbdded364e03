/*
 * Composes small SVG files around one template, varying how the picture place names an image.
 * referringDocument supplies the fixed parts, the strip and the embedded image; pictureAt makes
 * the image element that goes between them. writeDiskFiles has to run on the same folder first for
 * the names to lead to real files. The point functions tell where to sample a rendering: red at
 * picturePoint means that the disk was read.
 */
#include "ReferringSvgs.h"

#include "TestImages.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QStringEncoder>
#include <QUrl>

#include <zlib.h>

namespace corvana::test {

namespace {

QByteArray solidReferringPng(QColor colour)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(colour);
    return encodeImage(image, "png");
}

// deflateBound gives the largest size the output can reach, so a single deflate call with Z_FINISH
// ends the stream; the resize then cuts the unused tail.
QByteArray gzipped(const QByteArray &plain)
{
    z_stream stream = {};
    // Adding 16 to the window bits asks zlib for a gzip header and trailer instead of its own
    // format.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&stream, uLong(plain.size()))) + 32, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain.constData()));
    stream.avail_in = uInt(plain.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

const char kSvgOpen[] = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                        "width=\"100\" height=\"100\">";

// The document around the picture place's element(s) `picture`; `prolog` goes before it.
QByteArray referringDocument(const QString &picture, const QString &prolog = QString())
{
    const QString carried = QString::fromLatin1(solidReferringPng(kCarriedImageColour).toBase64());
    // Each arg call binds to the literal right before it, so percent signs in `picture` or
    // `prolog` are left alone. The strip covers y 0 to 20, the picture place 20 to 60 and the
    // embedded image 60 to 100.
    return (prolog + QLatin1String(kSvgOpen)
            + QStringLiteral("<defs><rect id=\"strip\" x=\"0\" y=\"0\" width=\"100\" height=\"20\" fill=\"%1\"/></defs>"
                             "<use xlink:href=\"#strip\"/>")
                  .arg(kReferringStripColour.name())
            + picture
            + QStringLiteral("<image x=\"0\" y=\"60\" width=\"100\" height=\"40\" preserveAspectRatio=\"none\" "
                             "xlink:href=\"data:image/png;base64,%1\"/></svg>")
                  .arg(carried))
        .toUtf8();
}

// Takes the whole attribute, not just the address, so callers can vary its name, prefix and
// spacing.
QString pictureAt(const QString &attribute)
{
    return QStringLiteral("<image x=\"0\" y=\"20\" width=\"100\" height=\"40\" preserveAspectRatio=\"none\" %1/>")
        .arg(attribute);
}

} // namespace

bool writeDiskFiles(const QString &folder)
{
    QFile picture(QDir(folder).filePath(QLatin1String(kDiskPictureName)));
    QFile sheet(QDir(folder).filePath(QStringLiteral("disk.css")));
    if (!picture.open(QIODevice::WriteOnly) || !sheet.open(QIODevice::WriteOnly))
        return false;
    picture.write(solidReferringPng(kDiskPictureColour));
    // The fill becomes #e61414. A style rule beats the fill="none" attribute of the rect it
    // matches, so that rect turns red only if the sheet is read.
    sheet.write("rect.place { fill: " + kDiskPictureColour.name().toLatin1() + "; }");
    return true;
}

QByteArray svgShowingImage(const QString &href)
{
    // Escaping keeps a quote or ampersand in the address from breaking the attribute.
    return referringDocument(pictureAt(QStringLiteral("xlink:href=\"%1\"").arg(href.toHtmlEscaped())));
}

QByteArray svgNamingThePictureThreeWays(const QString &folder)
{
    const QString absolute = QDir(folder).filePath(QLatin1String(kDiskPictureName));
    QString picture;
    // The three images lie exactly over each other, so a single one that is resolved fills the
    // place red.
    for (const QString &href : {absolute, QString::fromLatin1(kDiskPictureName), QUrl::fromLocalFile(absolute).toString()})
        picture += pictureAt(QStringLiteral("xlink:href=\"%1\"").arg(href.toHtmlEscaped()));
    return referringDocument(picture);
}

QByteArray svgNamingNothing()
{
    return referringDocument(QString());
}

QList<ReferringSvg> referringSvgs(const QString &folder)
{
    const QString absolute = QDir(folder).filePath(QLatin1String(kDiskPictureName));
    const QString relative = QLatin1String(kDiskPictureName);
    const QByteArray plainAbsolute = svgShowingImage(absolute);
    // An SVG inside the image: what it names is read as well, unless cleaned too.
    const QByteArray inner = svgShowingImage(absolute).toBase64();
    // The byte order mark tells a reader that the bytes are UTF-16 and in which order.
    QStringEncoder utf16(QStringConverter::Utf16, QStringConverter::Flag::WriteBom);
    const QByteArray asUtf16 = utf16.encode(QString::fromUtf8(plainAbsolute));
    // The entity case calls pictureAt directly, as svgShowingImage would escape the ampersand of
    // &disk; and no entity would be left to expand. The style sheet case has a rect in the picture
    // place, since the sheet's rule matches rect.place.
    return {
        {QStringLiteral("absolute path"), plainAbsolute, false},
        {QStringLiteral("relative name"), svgShowingImage(relative), false},
        {QStringLiteral("file URL"), svgShowingImage(QUrl::fromLocalFile(absolute).toString()), false},
        {QStringLiteral("plain href"), referringDocument(pictureAt(QStringLiteral("href=\"%1\"").arg(absolute))), false},
        {QStringLiteral("spaces and a line break around the path"),
         referringDocument(pictureAt(QStringLiteral("xlink:href=\"  %1&#10;\"").arg(absolute))), false},
        {QStringLiteral("another prefix for the xlink namespace"),
         referringDocument(QStringLiteral("<g xmlns:other=\"http://www.w3.org/1999/xlink\">%1</g>")
                               .arg(pictureAt(QStringLiteral("other:href=\"%1\"").arg(absolute)))),
         false},
        {QStringLiteral("path in an entity"),
         referringDocument(pictureAt(QStringLiteral("xlink:href=\"&disk;\"")),
                           QStringLiteral("<!DOCTYPE svg [<!ENTITY disk \"%1\">]>").arg(absolute)),
         false},
        {QStringLiteral("svg embedded in the image naming the path"),
         referringDocument(pictureAt(
             QStringLiteral("xlink:href=\"data:image/svg+xml;base64,%1\"").arg(QString::fromLatin1(inner)))),
         false},
        {QStringLiteral("style sheet instruction"),
         referringDocument(QStringLiteral("<rect class=\"place\" x=\"0\" y=\"20\" width=\"100\" height=\"40\" "
                                          "fill=\"none\"/>"),
                           QStringLiteral("<?xml version=\"1.0\"?><?xml-stylesheet type=\"text/css\" href=\"%1\"?>")
                               .arg(QDir(folder).filePath(QStringLiteral("disk.css")))),
         false},
        {QStringLiteral("compressed"), gzipped(plainAbsolute), true},
        {QStringLiteral("utf-16"), asUtf16, false},
    };
}

QPoint stripPoint(QSize size)
{
    // A tenth of the height is the middle of the top fifth: (50, 10) at 100 x 100.
    return QPoint(size.width() / 2, size.height() / 10);
}

QPoint picturePoint(QSize size)
{
    // The middle of the band from 20% to 60%: a height of 50 gives 100 / 5 = 20, between 10 and
    // 30.
    return QPoint(size.width() / 2, size.height() * 2 / 5);
}

QPoint carriedPoint(QSize size)
{
    // The middle of the band from 60% to 100%: a height of 50 gives 40, between 30 and 50.
    return QPoint(size.width() / 2, size.height() * 4 / 5);
}

} // namespace corvana::test
