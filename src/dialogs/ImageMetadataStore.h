// Per-canvas, in-memory table of facts about the images on the board (arrival size and
// format, source, date added, file size, bit depth, colour space, frame count, palette
// size), read by the image properties dialog. Never written to disk.
#pragma once

#include <QSqlDatabase>
#include <QString>

#include <memory>
#include <optional>

class MovableImageItem;
class QSqlQuery;

struct ImageMetadata
{
    QString uuid;
    int originalWidth = 0;
    int originalHeight = 0;
    QString sourcePath;
    QString additionDate;
    QString originalFormat;
    int originalBitDepth = 0;
    qint64 originalFileSize = 0;
    QString colorSpace;
    int frameCount = 0;
    // Entries of the colour palette of an indexed-colour file; 0 for other images.
    int paletteSize = 0;

    // The row for an item, dated now; a cold item whose arrival format is unknown is
    // rehydrated to judge its pixel format. An image that arrived with a colour table
    // from a PNG file is described by the file's own header: indexed colour with its
    // palette, or greyscale with its bit depth.
    static ImageMetadata fromItem(MovableImageItem *item);
};

class ImageMetadataStore
{
public:
    // Opens a private in-memory SQLite connection and creates the table.
    ImageMetadataStore();
    // Closes the database and removes the connection.
    ~ImageMetadataStore();
    ImageMetadataStore(const ImageMetadataStore &) = delete;
    ImageMetadataStore &operator=(const ImageMetadataStore &) = delete;

    // Inserts or replaces the row of the record's uuid.
    void put(const ImageMetadata &row);
    std::optional<ImageMetadata> get(const QString &uuid) const;
    void remove(const QString &uuid);
    void clear();

    QString connectionName() const { return m_connectionName; }

private:
    QSqlDatabase database() const;
    // The statement `sql`, prepared once on first use and kept: a board load puts a row
    // per image, and preparing each time costs more than running it.
    QSqlQuery *prepared(std::unique_ptr<QSqlQuery> &slot, const QString &sql) const;
    QString m_connectionName;
    mutable std::unique_ptr<QSqlQuery> m_putQuery;
    mutable std::unique_ptr<QSqlQuery> m_getQuery;
};
