// Import of BeeRef boards (".bee" files): an SQLite database with a table `items`, one
// row per board item, and an SQLite Archive table `sqlar` holding each image's file
// bytes. The file is outside input: it is opened read-only, checked before the board is
// touched, every stored size is held against the decode budget before anything is
// inflated or decoded, and a stored file name is only ever a label, never a path read.
//
// importBeeBoard runs on the GUI thread. The stored images are decoded on worker threads
// (cold where the board's source cache asks for it) while a local event loop keeps the
// window painting; meanwhile the board counts as busy and the user's input is held back.
// Then the image and note rows become board items above everything already there.
#pragma once

#include "project/CrvCodec.h"
#include "project/ProgressPhases.h"

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>

#include <vector>

class DecodeBudget;
class ImageCanvas;
class MovableImageItem;

// The logging category "corvana.beeimport" (info and above).
const QLoggingCategory &lcBeeImport();

// What one import did; reset when an import starts.
struct BeeImportReport
{
    int imported = 0;    // items created
    int skipped = 0;     // rows not imported
    bool cancelled = false; // the user stopped the import (what was built stays)
    QStringList messages; // user-readable lines, in the order they arose
    std::vector<MovableImageItem *> items; // the created items, in creation order
};

struct BeeImportOptions
{
    bool select = false;    // select the imported items
    bool frameView = false; // frame the view on the board afterwards
    // Empty the board (ending a running project load) once the file has been read and
    // checked, before anything is decoded or built: the window's Open. A file that
    // cannot be read leaves the board as it was.
    bool replaceBoard = false;
};

// One row of the items query.
struct BeeRow
{
    qint64 id = 0;
    QString type;
    double x = 0;
    double y = 0;
    double z = 0;
    double scale = 1.0;
    double rotation = 0;
    int flip = 1;          // -1 mirrors the item
    QJsonObject data;      // the row's JSON data; empty when it is not an object
    bool hasArchiveEntry = false;
    QByteArray blob;       // the archive entry's stored bytes, when read with the row
    qint64 entryRowId = -1; // the archive entry's row, whose bytes the decode reads
    qint64 size = -1;      // the archive entry's uncompressed size `sz`; -1 when NULL
    QString name;          // the archive entry's name
    qint64 oversizedData = 0; // the data's length when too long to read; the data is then empty
};

namespace BeeImport {

// The longest JSON data of a row that is read: parsing is done on the GUI thread, and a
// note of a few million characters is already far more than is shown at once.
constexpr qint64 kMaxRowDataChars = 4 * 1024 * 1024;

// One stored image decoded on a worker thread.
struct DecodeJob
{
    QByteArray blob;
    qint64 size = -1; // the `sz` column
    QRectF crop;      // null when the row has none
    int floor = 0;    // the born-cold floor of the board's source cache
    // Without a blob: the board file and the archive row the decode reads the bytes from.
    QString path;
    qint64 entryRowId = -1;
    // The import's ledger, shared by its decodes: the inflated bytes and the decoded
    // pixels of every image are taken from it before they are allocated. Null: each image
    // is held against the decode budget alone.
    DecodeBudget *budget = nullptr;
};

struct DecodeResult
{
    QImage image;        // RGBA8888; null when not decoded or cold
    int format = 0;      // QImage::Format decoded (before conversion), or of the cold result
    QByteArray bytes;    // the image file's bytes after decompression
    QString formatName;  // "avif" or the image reader's format name, lower case
    bool cropped = false; // the pixels were cut to the crop
    QRect appliedCrop;   // the part of the stored image the pixels show (the whole image
                         // when not cropped); empty when nothing decoded
    CrvDecodedImage cold; // the cold levels when the image was decoded cold
    QString error;       // why the image was not used; empty on success
    QString note;        // a remark about the crop; may be set on success
};

} // namespace BeeImport

// Reads the board at `path` onto `canvas` (above its items) as described above. True when
// the file was read as a board, even when nothing could be imported; false for a null
// canvas or a file that cannot be read as a board (nothing on the board changed then).
// A null report uses an internal one; an empty progress callback is skipped. GUI thread.
bool importBeeBoard(const QString &path, ImageCanvas *canvas, BeeImportReport *report,
                    const BeeImportOptions &options, const LoadProgressCallback &progress);

// The text for the user: the counts and the first five messages; empty when nothing was
// skipped and no message arose.
QString beeImportSummary(const BeeImportReport &report);

// Reads every item row with its archive entry (all but the stored bytes, which the
// decodes read), in stacking order (z, then images in archive order, then the rest by
// id), through the read-only connection "bee_import", which is removed before returning. False when the file cannot be read as a board;
// board-level remarks (foreign identifier, newer format) go to `messages`.
bool readBeeRows(const QString &path, std::vector<BeeRow> *rows, QStringList *messages);

// Reads the stored bytes (when the job has none yet), inflates them (when stored
// compressed: the inflated length is taken from the job's ledger first, and bytes whose
// first mebibyte holds no image are not inflated further), probes, checks against the
// decode budget, decodes
// (cold when the job's floor asks for it) and crops one stored image. Any thread.
BeeImport::DecodeResult decodeBeeImage(const BeeImport::DecodeJob &job);

// How messages name an item: "Item <id> (<file name, entry name or type>)".
QString beeItemLabel(const BeeRow &row);

// The image's size from its header, and its format name; an invalid size when unknown.
QSize probeBeeImage(const QByteArray &bytes, QString *formatName);

// A message box that shows `text` as plain text, whatever it holds, with one OK button.
void showPlainTextMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text);
