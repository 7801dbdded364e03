#include "items/TextDocument.h"

#include <QByteArray>
#include <QImage>
#include <QUrl>

namespace {

// The payload of a data: URL ("data:[<media type>][;base64],<data>"), or a null array
// when the URL is no data: URL or is malformed.
QByteArray dataUrlPayload(const QUrl &url)
{
    if (url.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) != 0)
        return {};
    const QByteArray whole = url.toString(QUrl::FullyEncoded).toLatin1();
    const int comma = whole.indexOf(',');
    if (comma < 0)
        return {};
    // "data:" is five characters; the header runs from there to the comma.
    const QByteArray header = whole.mid(5, comma - 5);
    const QByteArray data = QByteArray::fromPercentEncoding(whole.mid(comma + 1));
    QByteArray payload;
    if (header.toLower().endsWith(";base64"))
        payload = QByteArray::fromBase64(data);
    else
        payload = data;
    // A valid, possibly empty payload: never null, so the caller can tell it from "none".
    if (payload.isNull())
        payload = QByteArray("");
    return payload;
}

} // namespace

TextDocument::TextDocument(QObject *parent)
    : QTextDocument(parent)
{
}

QTextDocumentFragment TextDocument::fragmentFromHtml(const QString &html)
{
    // Parsed into a document of this kind, so that style sheets the HTML links to are
    // asked of loadResource below, and the fragment then taken whole.
    TextDocument parsed;
    parsed.setHtml(html);
    QTextCursor cursor(&parsed);
    cursor.select(QTextCursor::Document);
    return QTextDocumentFragment(cursor);
}

QVariant TextDocument::loadResource(int type, const QUrl &name)
{
    const QByteArray payload = dataUrlPayload(name);
    if (!payload.isNull())
        return payload;
    if (type == ImageResource) {
        // Qt's image handler loads the named file itself when the document has no image
        // for it, so every other image is answered with a placeholder: the small
        // broken-file picture Qt shows for a missing image, or a transparent pixel.
        static const QImage placeholder = [] {
            QImage image(QStringLiteral(":/qt-project.org/styles/commonstyle/images/file-16.png"));
            if (image.isNull()) {
                image = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
                image.fill(Qt::transparent);
            }
            return image;
        }();
        return placeholder;
    }
    return {};
}
