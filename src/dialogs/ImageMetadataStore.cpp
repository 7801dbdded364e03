#include "dialogs/ImageMetadataStore.h"

#include "items/AnimatedImageItem.h"
#include "items/MovableImageItem.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QSqlQuery>
#include <QVariant>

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
    if (const auto *animation = dynamic_cast<const AnimatedImageItem *>(item))
        m.frameCount = int(animation->frames.size());
    return m;
}

ImageMetadataStore::ImageMetadataStore()
    : m_connectionName(QStringLiteral("corvana_metadata_")
                       + QString::number(reinterpret_cast<quintptr>(this), 16))
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    db.setDatabaseName(QStringLiteral(":memory:"));
    if (db.open()) {
        QSqlQuery q(db);
        q.exec(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS images (  uuid TEXT PRIMARY KEY,  original_width INTEGER DEFAULT 0,  "
            "original_height INTEGER DEFAULT 0,  source_path TEXT DEFAULT '',  addition_date TEXT DEFAULT '',  "
            "original_format TEXT DEFAULT '',  original_bit_depth INTEGER DEFAULT 0,  original_file_size INTEGER "
            "DEFAULT 0,  color_space TEXT DEFAULT '',  frame_count INTEGER DEFAULT 0)"));
    }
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
    QSqlDatabase::removeDatabase(m_connectionName);
}

QSqlDatabase ImageMetadataStore::database() const
{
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
        "original_format, original_bit_depth, original_file_size, color_space, frame_count) VALUES (?, ?, ?, ?, ?, "
        "?, ?, ?, ?, ?)"));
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
