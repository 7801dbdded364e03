#include "dialogs/ImageMetadataStore.h"

#include "items/AnimatedImageItem.h"
#include "items/MovableImageItem.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSqlQuery>
#include <QVariant>

namespace {

// What a PNG file's header says of its pixels.
struct PngPixels
{
    int bitDepth = 0;  // bits per sample as the file stores them: 1, 2, 4, 8 or 16
    int colourType = -1; // 0 grey, 2 RGB, 3 indexed colour, 4 grey and alpha, 6 RGBA
    int paletteSize = 0; // entries of the PLTE chunk
};

quint32 bigEndian32(const char *p)
{
    const auto *u = reinterpret_cast<const uchar *>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

// The IHDR and PLTE chunks of the PNG file in `bytes` (its start is enough: both come
// before the image data). Nothing when the bytes are no PNG or end inside the header.
std::optional<PngPixels> readPngHeader(const QByteArray &bytes)
{
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    if (bytes.size() < 8 + 8 + 13 || !bytes.startsWith(QByteArray::fromRawData(signature, 8)))
        return std::nullopt;
    PngPixels png;
    qsizetype at = 8;
    while (at + 8 <= bytes.size()) {
        const quint32 length = bigEndian32(bytes.constData() + at);
        const QByteArray type = bytes.mid(at + 4, 4);
        const qsizetype data = at + 8;
        if (length > quint32(bytes.size() - data)) // the chunk runs past what was read
            break;
        if (type == "IHDR" && length >= 13) {
            png.bitDepth = uchar(bytes.at(data + 8));
            png.colourType = uchar(bytes.at(data + 9));
        } else if (type == "PLTE") {
            png.paletteSize = int(length / 3);
        } else if (type == "IDAT" || type == "IEND") {
            break;
        }
        at = data + qsizetype(length) + 4; // the data and its CRC
    }
    if (png.colourType < 0)
        return std::nullopt;
    return png;
}

// The start of the item's encoded source: its bytes, else the first 64 KiB of its source
// file (a regular file only). A PNG's header chunks fit in far less.
QByteArray sourceStart(const MovableImageItem *item)
{
    constexpr qint64 kHeaderBytes = 65536;
    if (!item->encodedBytes.isEmpty())
        return item->encodedBytes;
    if (item->sourcePath.isEmpty())
        return {};
    const QFileInfo info(item->sourcePath);
    if (!info.isFile())
        return {};
    QFile file(item->sourcePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(kHeaderBytes);
}

} // namespace

ImageMetadata ImageMetadata::fromItem(MovableImageItem *item)
{
    ImageMetadata m;
    if (!item)
        return m;
    m.uuid = item->uuid.toString(QUuid::WithoutBraces);
    m.sourcePath = item->sourcePath;
    m.additionDate = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("d MMM yyyy, h:mm ap"));
    m.originalWidth = item->fullSize.width();
    m.originalHeight = item->fullSize.height();
    m.originalFormat = item->encodedFormat;
    if (m.originalFormat.isEmpty() && !item->sourcePath.isEmpty())
        m.originalFormat = QFileInfo(item->sourcePath).suffix().toLower();
    if (!item->encodedBytes.isEmpty()) {
        m.originalFileSize = item->encodedBytes.size();
    } else if (!item->sourcePath.isEmpty()) {
        const QFileInfo info(item->sourcePath);
        if (info.exists() && info.isFile())
            m.originalFileSize = info.size();
    }
    QImage::Format format = item->inputFormat;
    if (format == QImage::Format_Invalid)
        format = item->sourceImage().format();
    switch (format) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        m.originalBitDepth = 1;
        break;
    case QImage::Format_RGB16:
    case QImage::Format_RGB555:
        m.originalBitDepth = 5;
        break;
    case QImage::Format_RGB444:
    case QImage::Format_ARGB4444_Premultiplied:
        m.originalBitDepth = 4;
        break;
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_Grayscale16:
        m.originalBitDepth = 16;
        break;
    default:
        m.originalBitDepth = 8;
        break;
    }
    switch (format) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Grayscale8:
    case QImage::Format_Grayscale16:
        m.colorSpace = QStringLiteral("Grayscale");
        break;
    case QImage::Format_Indexed8:
        m.colorSpace = QStringLiteral("Indexed");
        break;
    default:
        m.colorSpace = QStringLiteral("sRGB");
        break;
    }
    // An image read with a colour table may hold indexed colour or greyscale: a 1-bit
    // palette file arrives as Mono like a black-and-white one, and a 2- or 4-bit grey
    // file as Indexed8. A PNG header tells them apart.
    const bool colourTable = format == QImage::Format_Mono || format == QImage::Format_MonoLSB
                             || format == QImage::Format_Indexed8;
    if (colourTable && !dynamic_cast<const AnimatedImageItem *>(item)) {
        if (const std::optional<PngPixels> png = readPngHeader(sourceStart(item))) {
            if (png->colourType == 3) {
                // The palette's entries hold 8 bits per channel, whatever the index width.
                m.originalBitDepth = 8;
                m.colorSpace = QStringLiteral("Indexed");
                m.paletteSize = png->paletteSize;
            } else if (png->colourType == 0 || png->colourType == 4) {
                m.originalBitDepth = png->bitDepth;
                m.colorSpace = QStringLiteral("Grayscale");
            }
        }
    }
    if (const auto *animation = dynamic_cast<const AnimatedImageItem *>(item))
        m.frameCount = int(animation->frames.size());
    return m;
}

ImageMetadataStore::ImageMetadataStore()
    : m_connectionName(QStringLiteral("corvana_metadata_")
                       + QString::number(reinterpret_cast<quintptr>(this), 16))
{
}

ImageMetadataStore::~ImageMetadataStore()
{
    // The kept statements go before their connection.
    m_putQuery.reset();
    m_getQuery.reset();
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    if (QSqlDatabase::contains(m_connectionName))
        QSqlDatabase::removeDatabase(m_connectionName);
}

QSqlDatabase ImageMetadataStore::database() const
{
    // Made on first use: a board that never holds an image (the empty window at start)
    // does not load the database driver.
    if (!QSqlDatabase::contains(m_connectionName)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
        db.setDatabaseName(QStringLiteral(":memory:"));
        if (db.open()) {
            QSqlQuery q(db);
            q.exec(QStringLiteral(
                "CREATE TABLE IF NOT EXISTS images (  uuid TEXT PRIMARY KEY,  original_width INTEGER DEFAULT 0,  "
                "original_height INTEGER DEFAULT 0,  source_path TEXT DEFAULT '',  addition_date TEXT DEFAULT '',  "
                "original_format TEXT DEFAULT '',  original_bit_depth INTEGER DEFAULT 0,  original_file_size INTEGER "
                "DEFAULT 0,  color_space TEXT DEFAULT '',  frame_count INTEGER DEFAULT 0,  palette_size INTEGER "
                "DEFAULT 0)"));
        }
    }
    return QSqlDatabase::database(m_connectionName, false);
}

QSqlQuery *ImageMetadataStore::prepared(std::unique_ptr<QSqlQuery> &slot, const QString &sql) const
{
    if (!slot) {
        auto query = std::make_unique<QSqlQuery>(database());
        if (!query->prepare(sql))
            return nullptr;
        slot = std::move(query);
    }
    return slot.get();
}

void ImageMetadataStore::put(const ImageMetadata &row)
{
    QSqlQuery *query = prepared(m_putQuery, QStringLiteral(
        "INSERT OR REPLACE INTO images (uuid, original_width, original_height, source_path, addition_date,  "
        "original_format, original_bit_depth, original_file_size, color_space, frame_count, palette_size) VALUES (?, "
        "?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    if (!query)
        return;
    QSqlQuery &q = *query;
    q.bindValue(0, row.uuid);
    q.bindValue(1, row.originalWidth);
    q.bindValue(2, row.originalHeight);
    q.bindValue(3, row.sourcePath);
    q.bindValue(4, row.additionDate);
    q.bindValue(5, row.originalFormat);
    q.bindValue(6, row.originalBitDepth);
    q.bindValue(7, row.originalFileSize);
    q.bindValue(8, row.colorSpace);
    q.bindValue(9, row.frameCount);
    q.bindValue(10, row.paletteSize);
    q.exec();
    q.finish();
}

std::optional<ImageMetadata> ImageMetadataStore::get(const QString &uuid) const
{
    QSqlQuery *query = prepared(m_getQuery, QStringLiteral("SELECT * FROM images WHERE uuid = ?"));
    if (!query)
        return std::nullopt;
    QSqlQuery &q = *query;
    q.bindValue(0, uuid);
    if (!q.exec() || !q.next()) {
        q.finish();
        return std::nullopt;
    }
    ImageMetadata m;
    m.uuid = q.value(QStringLiteral("uuid")).toString();
    m.originalWidth = q.value(QStringLiteral("original_width")).toInt();
    m.originalHeight = q.value(QStringLiteral("original_height")).toInt();
    m.sourcePath = q.value(QStringLiteral("source_path")).toString();
    m.additionDate = q.value(QStringLiteral("addition_date")).toString();
    m.originalFormat = q.value(QStringLiteral("original_format")).toString();
    m.originalBitDepth = q.value(QStringLiteral("original_bit_depth")).toInt();
    m.originalFileSize = q.value(QStringLiteral("original_file_size")).toLongLong();
    m.colorSpace = q.value(QStringLiteral("color_space")).toString();
    m.frameCount = q.value(QStringLiteral("frame_count")).toInt();
    m.paletteSize = q.value(QStringLiteral("palette_size")).toInt();
    q.finish();
    return m;
}

void ImageMetadataStore::remove(const QString &uuid)
{
    QSqlQuery q(database());
    q.prepare(QStringLiteral("DELETE FROM images WHERE uuid = ?"));
    q.addBindValue(uuid);
    q.exec();
}

void ImageMetadataStore::clear()
{
    QSqlQuery q(database());
    q.exec(QStringLiteral("DELETE FROM images"));
}
