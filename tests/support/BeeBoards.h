// BeeRef boards written directly with SQL for the board-import tests, in BeeRef's schema:
// items(id, type, x, y, z, scale, rotation, flip, data JSON) and the SQLite Archive table
// sqlar(name, item_id, mode, mtime, sz, data); application_id 0x7ACCCCCE, user_version 2.
// A board of BeeRef 0.1 (user_version 1) has a `filename` column in place of `data`.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace corvana::test {

// One row of `items`, and its archive entry when `archived`.
struct BeeFixtureRow
{
    qint64 id = 0;
    QString type = QStringLiteral("pixmap");
    double x = 0;
    double y = 0;
    double z = 0;
    double scale = 1;
    double rotation = 0;
    int flip = 1;
    QJsonObject data;        // images: filename, opacity, grayscale, crop; notes: text
    bool archived = true;    // a sqlar row belongs to the item
    QByteArray bytes;        // the image file
    bool compressed = false; // stored zlib-compressed, as the archive format does
    qint64 size = -1;        // the `sz` column; -1: the length of `bytes`
};

struct BeeFixtureBoard
{
    QList<BeeFixtureRow> rows; // archive entries are written in this order
    int userVersion = 2;
    qint64 applicationId = 0x7ACCCCCE;
    bool legacy = false;       // BeeRef 0.1: a filename column, no data column
};

// Writes the board (an existing file is replaced). False on any SQL failure.
bool writeBeeBoard(const QString &path, const BeeFixtureBoard &board);

// The image data BeeRef writes: its file name, opacity, grey flag and crop (x, y, w, h).
QJsonObject beeImageData(const QString &filename, double x, double y, double w, double h, double opacity = 1.0,
                         bool grayscale = false);

// Four image rows "bomb1.png" .. "bomb4.png" that claim 4096 x 4096 and are stored
// zlib-compressed, each inflating to `inflatedBytes` zero bytes.
BeeFixtureBoard zlibBombBoard(qsizetype inflatedBytes);

} // namespace corvana::test
