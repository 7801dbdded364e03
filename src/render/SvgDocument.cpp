#include "render/SvgDocument.h"

#include <QBuffer>
#include <QImageReader>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <zlib.h>

namespace SvgDocument {

namespace {

// An embedded image may itself be an SVG with images of its own: documents nested deeper
// than this are left out.
constexpr int kMaxNestedDocuments = 4;

bool isGzip(const QByteArray &bytes)
{
    return bytes.size() >= 2 && quint8(bytes.at(0)) == 0x1f && quint8(bytes.at(1)) == 0x8b;
}

// The gzip stream inflated, at most `maxBytes` of it; false when damaged or larger.
bool gunzipWithin(const QByteArray &compressed, qint64 maxBytes, QByteArray *out)
{
    z_stream stream = {};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return false;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.constData()));
    stream.avail_in = uInt(compressed.size());
    QByteArray result;
    char chunk[65536];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(chunk);
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        const qsizetype got = qsizetype(sizeof chunk - stream.avail_out);
        if (qint64(result.size()) + got > maxBytes) {
            status = Z_MEM_ERROR;
            break;
        }
        result.append(chunk, got);
        if (got == 0 && stream.avail_in == 0 && status == Z_OK)
            status = Z_DATA_ERROR; // cut short
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        return false;
    *out = std::move(result);
    return true;
}

// The name after its prefix, lower-cased: "xlink:href" and "HREF" are both "href".
QString localName(QStringView qualifiedName)
{
    const qsizetype colon = qualifiedName.lastIndexOf(QLatin1Char(':'));
    return qualifiedName.mid(colon + 1).toString().toLower();
}

Cleaned clean(const QByteArray &given, int depth);

// A `data:` URI as the renderer reads it (base64 only; it draws nothing of any other
// form), written anew in one plain form, an embedded SVG cleaned in turn. Empty when it
// is to be left out.
QString embeddedImage(const QString &uri, int depth, int *leftOut)
{
    const qsizetype comma = uri.indexOf(QLatin1Char(','));
    if (comma < 0)
        return QString();
    QString header = uri.mid(5, comma - 5).trimmed();
    if (!header.endsWith(QLatin1String(";base64"), Qt::CaseInsensitive))
        return QString();
    header.chop(7);
    QByteArray payload = QByteArray::fromBase64(uri.mid(comma + 1).toLatin1());
    if (payload.isEmpty())
        return QString();
    if (readsAsSvg(payload)) {
        if (depth + 1 >= kMaxNestedDocuments) {
            ++*leftOut;
            return QString();
        }
        const Cleaned inner = clean(payload, depth + 1);
        *leftOut += inner.leftOut;
        if (!inner.ok)
            return QString();
        payload = inner.document;
    }
    return QStringLiteral("data:") + header + QStringLiteral(";base64,") + QString::fromLatin1(payload.toBase64());
}

Cleaned clean(const QByteArray &given, int depth)
{
    Cleaned result;
    QByteArray inflated;
    if (isGzip(given)) {
        if (!gunzipWithin(given, kMaxDocumentBytes, &inflated))
            return result;
    } else if (given.size() > kMaxDocumentBytes) {
        return result;
    }
    const QByteArray &document = isGzip(given) ? inflated : given;

    // Names are kept as written (prefixes and namespace declarations stay attributes).
    // The reader expands the entities the document declares, so the values checked below
    // are the values the renderer would see; the declarations themselves are not written.
    QXmlStreamReader reader(document);
    reader.setNamespaceProcessing(false);
    QXmlStreamWriter writer(&result.document);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartDocument:
            writer.writeStartDocument();
            break;
        case QXmlStreamReader::EndDocument:
            writer.writeEndDocument();
            break;
        case QXmlStreamReader::StartElement: {
            const QString element = localName(reader.qualifiedName());
            // Only an embedded image may stand in an image's place; elsewhere a reference
            // may point into the document itself (a gradient, a symbol to use).
            const bool drawsImage = element == QLatin1String("image") || element == QLatin1String("feimage");
            QXmlStreamAttributes attributes;
            bool imageKept = false;
            for (const QXmlStreamAttribute &attribute : reader.attributes()) {
                const QString name = attribute.qualifiedName().toString();
                if (localName(attribute.qualifiedName()) != QLatin1String("href")) {
                    attributes.append(name, attribute.value().toString());
                    continue;
                }
                const QString value = attribute.value().toString().trimmed();
                QString kept;
                if (value.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) {
                    if (drawsImage)
                        kept = embeddedImage(value, depth, &result.leftOut);
                } else if (value.startsWith(QLatin1Char('#')) && !drawsImage) {
                    kept = value;
                } else if (!value.isEmpty()) {
                    ++result.leftOut;
                }
                if (!kept.isEmpty()) {
                    attributes.append(name, kept);
                    imageKept = true;
                }
            }
            // An image left with nothing to show goes as a whole.
            if (drawsImage && !imageKept) {
                reader.skipCurrentElement();
                break;
            }
            writer.writeStartElement(reader.qualifiedName().toString());
            writer.writeAttributes(attributes);
            break;
        }
        case QXmlStreamReader::EndElement:
            writer.writeEndElement();
            break;
        case QXmlStreamReader::Characters:
            if (reader.isCDATA())
                writer.writeCDATA(reader.text().toString());
            else
                writer.writeCharacters(reader.text().toString());
            break;
        case QXmlStreamReader::ProcessingInstruction:
            // A style sheet instruction names a file the renderer would read.
            if (reader.processingInstructionTarget().compare(QLatin1String("xml-stylesheet"), Qt::CaseInsensitive) == 0)
                ++result.leftOut;
            break;
        case QXmlStreamReader::EntityReference:
            // An entity the document does not declare (or an external one): nothing of it
            // is read.
            ++result.leftOut;
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::NoToken:
        case QXmlStreamReader::Invalid:
            break;
        }
    }
    result.ok = !reader.hasError() && !writer.hasError();
    if (!result.ok)
        result.document.clear();
    return result;
}

} // namespace

Cleaned withoutOutsideReferences(const QByteArray &document)
{
    return clean(document, 0);
}

bool readsAsSvg(QIODevice *device)
{
    if (!device)
        return false;
    // Asked of the SVG reader alone: it answers by the bytes, as it does when the image
    // reader goes through every plug-in to find one that takes them.
    QImageReader reader(device, QByteArrayLiteral("svg"));
    reader.setAutoDetectImageFormat(false);
    return reader.canRead();
}

bool readsAsSvg(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return false;
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    return readsAsSvg(&buffer);
}

QByteArray safeForImageReader(const QByteArray &bytes, const QByteArray &format)
{
    const QByteArray named = format.toLower();
    if (named != "svg" && named != "svgz" && !readsAsSvg(bytes))
        return bytes;
    const Cleaned cleaned = withoutOutsideReferences(bytes);
    return cleaned.ok ? cleaned.document : QByteArray();
}

} // namespace SvgDocument
