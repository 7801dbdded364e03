// BeeRef board import: reading the rows, decoding the stored images on worker threads and
// placing each image and note where BeeRef shows it.
//
// Placement. BeeRef places an item at P = (x, y) with its scale s and rotation r, and
// mirrors a flipped item (flip -1) after turning it; a vertical flip is stored as flip -1
// plus 180 degrees. A board item here turns about its own origin and mirrors inside its
// own box, and a cropped image holds only the pixels of its crop (cx, cy, cw, ch). So:
//   unflipped: rotation r,                 pos = P + R(r)  * s * (cx, cy)
//   flipped:   rotation (360 - r) mod 360, pos = P + R(-r) * (-s * (cx + cw), s * cy)
// with R(a) the turn QGraphicsItem::setRotation(a) makes; an uncropped image has the crop
// (0, 0, w, h) and a note the crop of its own box width.

#include "project/BeeRefImport.h"

#include "canvas/BoardOperationScope.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "project/ItemJson.h"
#include "project/ProgressOverlay.h"
#include "project/UserInputBlocker.h"
#include "render/AvifDecoder.h"
#include "render/SvgDocument.h"
#include "render/RhiViewport.h"
#include "render/SourceCache.h"
#include "transfer/DecodeBudget.h"

#include <QAtomicInteger>
#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGraphicsScene>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThreadPool>
#include <QTransform>
#include <QtConcurrent/QtConcurrentMap>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

Q_LOGGING_CATEGORY(beeImportCategory, "corvana.beeimport", QtInfoMsg)

const QLoggingCategory &lcBeeImport()
{
    return beeImportCategory();
}

namespace {

// The identifier BeeRef writes into its files' application_id.
constexpr qint64 kBeeApplicationId = 0x7ACCCCCE;
// The newest board format read here; newer ones are read as far as they go.
constexpr int kNewestBeeFormat = 2;
// How many messages the summary lists; the rest are counted.
constexpr int kSummaryMessageLines = 5;
// How long the import waits for the board's first complete frame (ms).
constexpr int kReadyFrameTimeoutMs = 10000;
// How often the build of the items reports progress (ms).
constexpr int kBuildReportIntervalMs = 100;

const QString &connectionName()
{
    static const QString name = QStringLiteral("bee_import");
    return name;
}

QString trObject(const char *text)
{
    return QCoreApplication::translate("QObject", text);
}

// How much of an entry is inflated before the rest is: enough for any image header.
constexpr qint64 kInflateProbeBytes = 1048576;

// Whether the beginning of a file's bytes can be an image the decoders read.
bool mayBeImage(const QByteArray &head)
{
    if (CrvCodec::probeSize(head, false).isValid())
        return true;
    QString format;
    probeBeeImage(head, &format);
    return !format.isEmpty();
}

// The archive entry's bytes inflated to exactly `size` bytes (an SQLite Archive entry is
// stored zlib-compressed when that made it smaller); null when they do not inflate to
// that length, or when their first kInflateProbeBytes are no image (then `*notImage` is
// set and the rest is never inflated: a hostile entry of zeros costs a mebibyte, not its
// claimed size). The output never grows beyond `size`, and only what is inflated is
// touched.
QByteArray inflateEntry(const QByteArray &blob, qint64 size, bool *notImage)
{
    *notImage = false;
    if (size <= 0 || size > std::numeric_limits<int>::max() || blob.size() > std::numeric_limits<int>::max())
        return QByteArray();
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    z_stream stream{};
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(blob.constData()));
    stream.avail_in = uInt(blob.size());
    if (inflateInit(&stream) != Z_OK)
        return QByteArray();
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    const qint64 head = std::min(size, kInflateProbeBytes);
    stream.avail_out = uInt(head);
    int rc = inflate(&stream, Z_NO_FLUSH);
    if (rc == Z_OK && qint64(stream.total_out) == head && head < size) {
        if (!mayBeImage(QByteArray::fromRawData(out.constData(), qsizetype(head)))) {
            *notImage = true;
            inflateEnd(&stream);
            return QByteArray();
        }
        stream.avail_out = uInt(size - head);
        rc = inflate(&stream, Z_FINISH);
    }
    const bool whole = rc == Z_STREAM_END && qint64(stream.total_out) == size;
    inflateEnd(&stream);
    return whole ? out : QByteArray();
}

// Reads the stored bytes of the archive row `rowId` through a read-only connection of
// its own, removed before returning. Any thread.
bool readArchiveEntry(const QString &path, qint64 rowId, QByteArray *bytes)
{
    static QAtomicInteger<quint64> serial;
    const QString name = connectionName() + QLatin1Char('_') + QString::number(++serial);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            query.setForwardOnly(true);
            query.prepare(QStringLiteral("SELECT data FROM sqlar WHERE rowid = ?"));
            query.addBindValue(rowId);
            if (query.exec() && query.next()) {
                *bytes = query.value(0).toByteArray();
                ok = !query.lastError().isValid();
            }
            query.finish();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// The row's crop (x, y, width, height) when `data` holds an array of exactly four numbers;
// a null rectangle otherwise.
QRectF rowCrop(const BeeRow &row)
{
    const QJsonValue value = row.data.value(QStringLiteral("crop"));
    if (!value.isArray())
        return QRectF();
    const QJsonArray crop = value.toArray();
    if (crop.size() != 4)
        return QRectF();
    for (const QJsonValue &v : crop) {
        if (!v.isDouble())
            return QRectF();
    }
    return QRectF(crop.at(0).toDouble(), crop.at(1).toDouble(), crop.at(2).toDouble(), crop.at(3).toDouble());
}

// Position, scale, rotation and mirror of an item placed as BeeRef shows the row; `box`
// is the part of the row's own coordinates the item holds (see the file comment).
void placeItem(MovableImageItem *item, const BeeRow &row, const QRectF &box)
{
    const double s = row.scale > 0 ? row.scale : 1.0;
    const QPointF origin(row.x, row.y);
    if (row.flip < 0) {
        const double turned = std::fmod(360.0 - std::fmod(row.rotation, 360.0), 360.0);
        item->setRotation(turned < 0 ? turned + 360.0 : turned);
        item->setPos(origin + QTransform().rotate(-row.rotation).map(QPointF(-s * box.right(), s * box.top())));
        item->setFlippedH(true);
    } else {
        item->setRotation(row.rotation);
        item->setPos(origin + QTransform().rotate(row.rotation).map(QPointF(s * box.left(), s * box.top())));
    }
    item->setScale(s);
}

// The row's image item from its decode result; null (with the message given) when none
// can be made.
MovableImageItem *buildImageItem(const BeeRow &row, BeeImport::DecodeResult &result, QString *failure)
{
    const QString label = beeItemLabel(row);
    MovableImageItem *item = nullptr;
    if (result.cold.isCold()) {
        const CrvDecodedImage &cold = result.cold;
        const auto format = QImage::Format(cold.sourceFormat);
        item = new MovableImageItem(cold.fullSize, format);
        item->setEncodedSource(result.bytes, result.formatName);
        if (!item->adoptColdMips(cold.fullSize, format, MipChain(cold.mips), cold.firstResidentLevel)) {
            // The item refused the levels: the image is decoded in full instead.
            const CrvDecodedImage full = CrvCodec::decode(result.bytes, false);
            if (!full.isFull()) {
                delete item;
                *failure = QStringLiteral("%1: image decode failed - skipped.").arg(label);
                return nullptr;
            }
            item->setSourceImage(full.image);
            item->setEncodedSource(result.bytes, result.formatName);
        }
    } else {
        item = new MovableImageItem(result.image, QImage::Format(result.format));
        // Cut pixels keep no bytes: a save stores them re-encoded.
        if (!result.cropped && !result.formatName.isEmpty())
            item->setEncodedSource(result.bytes, result.formatName);
    }
    placeItem(item, row, QRectF(result.appliedCrop));
    if (row.data.value(QStringLiteral("grayscale")).toBool(false))
        item->setGreyscale(true);
    const double opacity = row.data.value(QStringLiteral("opacity")).toDouble(1.0);
    if (opacity < 1.0)
        item->setOpacity(std::clamp(opacity, 0.0, 1.0));
    const QString filename = row.data.value(QStringLiteral("filename")).toString();
    if (!filename.isEmpty())
        item->sourcePath = filename; // a label only: never read from
    return item;
}

} // namespace

// ---- reading the file ----

bool readBeeRows(const QString &path, std::vector<BeeRow> *rows, QStringList *messages)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName());
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        // Opening does not create a missing file in read-only mode.
        if (!QFileInfo(path).isFile() || !db.open()) {
            qCWarning(lcBeeImport) << "cannot open" << path << db.lastError().text();
        } else {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("PRAGMA application_id")) && query.next()) {
                const qint64 id = query.value(0).toLongLong();
                if (id != kBeeApplicationId) {
                    qCWarning(lcBeeImport) << "unexpected application_id" << id;
                    messages->append(trObject("The file does not carry the expected board identifier. "
                                              "The import was attempted anyway."));
                }
            }
            if (query.exec(QStringLiteral("PRAGMA user_version")) && query.next()) {
                const int version = query.value(0).toInt();
                if (version > kNewestBeeFormat) {
                    qCWarning(lcBeeImport) << "board format version" << version << "is newer than supported";
                    messages->append(trObject("The board was saved in a newer format (version %1). "
                                              "Some content may be missing.")
                                         .arg(version));
                }
            }
            int tables = 0;
            if (query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' "
                                          "AND name IN ('items', 'sqlar')"))
                && query.next())
                tables = query.value(0).toInt();
            if (tables != 2) {
                qCWarning(lcBeeImport) << "missing items/sqlar tables in" << path;
            } else {
                // Boards of BeeRef 0.1 keep the file name in its own column and have no
                // JSON data: the same object is made from it.
                QStringList columns;
                if (query.exec(QStringLiteral("PRAGMA table_info(items)"))) {
                    while (query.next())
                        columns.append(query.value(1).toString());
                }
                QString dataColumn = QStringLiteral("NULL");
                if (columns.contains(QStringLiteral("data")))
                    dataColumn = QStringLiteral("i.data");
                else if (columns.contains(QStringLiteral("filename")))
                    dataColumn = QStringLiteral("json_object('filename', i.filename)");
                // At equal z BeeRef stacks the images in archive order, then the rest. The
                // stored bytes are read by the decodes, each from its own archive row.
                // Data too long to parse in a moment is left in the file (it is neither
                // sorted nor parsed): only its length is read, and the row is skipped.
                const QString select =
                    QStringLiteral("SELECT i.id, i.type, i.x, i.y, i.z, i.scale, i.rotation, i.flip,"
                                   "        CASE WHEN length(%1) > %2 THEN NULL ELSE %1 END,"
                                   "        s.name, s.sz, s.rowid, s.item_id IS NOT NULL, length(%1) FROM items i "
                                   "LEFT JOIN sqlar s ON s.item_id = i.id "
                                   "ORDER BY i.z ASC, s.rowid IS NULL, s.rowid ASC, i.id ASC")
                        .arg(dataColumn)
                        .arg(BeeImport::kMaxRowDataChars);
                query.setForwardOnly(true);
                if (!query.exec(select)) {
                    qCWarning(lcBeeImport) << "items query failed:" << query.lastError().text();
                } else {
                    while (query.next()) {
                        BeeRow row;
                        row.id = query.value(0).toLongLong();
                        row.type = query.value(1).toString();
                        row.x = query.value(2).isNull() ? 0.0 : query.value(2).toDouble();
                        row.y = query.value(3).isNull() ? 0.0 : query.value(3).toDouble();
                        row.z = query.value(4).isNull() ? 0.0 : query.value(4).toDouble();
                        row.scale = query.value(5).isNull() ? 1.0 : query.value(5).toDouble();
                        row.rotation = query.value(6).isNull() ? 0.0 : query.value(6).toDouble();
                        row.flip = query.value(7).isNull() ? 1 : query.value(7).toInt();
                        const QJsonDocument data = QJsonDocument::fromJson(query.value(8).toByteArray());
                        if (data.isObject())
                            row.data = data.object();
                        row.name = query.value(9).toString();
                        row.size = query.value(10).isNull() ? -1 : query.value(10).toLongLong();
                        row.entryRowId = query.value(11).isNull() ? -1 : query.value(11).toLongLong();
                        row.hasArchiveEntry = query.value(12).toBool();
                        const qint64 dataLength = query.value(13).toLongLong();
                        if (dataLength > BeeImport::kMaxRowDataChars)
                            row.oversizedData = dataLength;
                        // A place no board reaches, or a scale beyond any use, would frame the
                        // view on nothing; a turn is kept within one.
                        if (!isStoredCoordinate(row.x) || !isStoredCoordinate(row.y)) {
                            messages->append(
                                QStringLiteral("%1: position out of range - placed at the origin.").arg(beeItemLabel(row)));
                            row.x = 0.0;
                            row.y = 0.0;
                        }
                        if (!std::isfinite(row.scale) || row.scale > kMaxStoredScale)
                            row.scale = 1.0;
                        row.rotation = storedRotation(row.rotation);
                        rows->push_back(std::move(row));
                    }
                    // A file cut short fails while its rows are stepped through.
                    if (query.lastError().isValid()) {
                        qCWarning(lcBeeImport) << "items query failed:" << query.lastError().text();
                        rows->clear();
                    } else {
                        ok = true;
                    }
                }
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName());
    return ok;
}

// ---- decoding ----

QSize probeBeeImage(const QByteArray &bytes, QString *formatName)
{
    if (isAvifFile(bytes)) {
        *formatName = QStringLiteral("avif");
        return avifImageSize(bytes);
    }
    QBuffer buffer;
    buffer.setData(SvgDocument::safeForImageReader(bytes));
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    *formatName = QString::fromLatin1(reader.format()).toLower();
    return reader.size();
}

BeeImport::DecodeResult decodeBeeImage(const BeeImport::DecodeJob &given)
{
    BeeImport::DecodeResult result;
    BeeImport::DecodeJob job = given;
    if (job.blob.isEmpty() && job.entryRowId >= 0 && !readArchiveEntry(job.path, job.entryRowId, &job.blob)) {
        result.error = QStringLiteral("stored image data could not be read");
        return result;
    }
    // Stored bytes: an entry whose `sz` differs from its length is zlib-compressed. Its
    // length is checked against the decode budget before anything is inflated.
    // What this decode took from the import's ledger; given back when the image is not
    // used, so that a refused entry leaves its share to the others.
    qint64 taken = 0;
    const auto fail = [&result, &taken, &job](const QString &error) {
        result.error = error;
        result.bytes = QByteArray(); // nothing of a refused entry is kept until the end
        if (job.budget)
            job.budget->giveBack(taken);
        return result;
    };
    if (job.size >= 0 && job.size != job.blob.size()) {
        if (job.size > std::min<qint64>(std::numeric_limits<int>::max(), DecodeBudget::defaultLimit())
            || (job.budget && !job.budget->take(job.size))) {
            return fail(QStringLiteral("stored image data of %1 bytes exceeds the RAM budget").arg(job.size));
        }
        if (job.budget)
            taken += job.size;
        bool notImage = false;
        result.bytes = inflateEntry(job.blob, job.size, &notImage);
        job.blob = QByteArray();
        if (result.bytes.isEmpty()) {
            return fail(notImage ? QStringLiteral("stored data is not an image and was not decompressed")
                                 : QStringLiteral("stored image data could not be decompressed"));
        }
    } else {
        result.bytes = job.blob;
    }

    const QSize size = probeBeeImage(result.bytes, &result.formatName);
    if (size.isValid() && !fitsRamBudget(size, 1))
        return fail(QStringLiteral("%1x%2 image exceeds the RAM budget").arg(size.width()).arg(size.height()));

    const QRect imageRect(QPoint(0, 0), size);
    const bool wholeCrop = job.crop.isNull() || (job.crop.toRect() & imageRect) == imageRect;
    if (job.floor > 0 && size.isValid() && !result.formatName.isEmpty() && wholeCrop) {
        CrvDecodedImage cold = CrvCodec::decodeCold(result.bytes, job.floor, false, false);
        if (cold.isCold()) {
            result.format = cold.sourceFormat;
            result.appliedCrop = QRect(QPoint(0, 0), cold.fullSize);
            result.cold = std::move(cold);
            return result;
        }
    }

    // The full pixels share the import's ledger with every other image's.
    const qint64 pixelBytes = size.isValid() ? qint64(size.width()) * size.height() * 4 : 0;
    if (job.budget && pixelBytes > 0) {
        if (!job.budget->take(pixelBytes))
            return fail(QStringLiteral("%1x%2 image exceeds the RAM budget left to this import")
                            .arg(size.width())
                            .arg(size.height()));
        taken += pixelBytes;
    }
    QImage image = result.formatName == QLatin1String("avif") ? decodeAvifImage(result.bytes)
                                                              : CrvCodec::decodeImage(result.bytes, false);
    if (image.isNull())
        return fail(QStringLiteral("image data could not be decoded"));

    result.appliedCrop = image.rect();
    if (!job.crop.isNull()) {
        const QRect requested = job.crop.toRect(); // each value rounded to the nearest integer
        const QRect kept = requested & image.rect();
        if (kept.isEmpty()) {
            result.note = QStringLiteral("crop lies outside the image and was ignored");
        } else if (kept != image.rect()) {
            image = image.copy(kept);
            result.cropped = true;
            result.appliedCrop = kept;
            if (kept != requested)
                result.note = QStringLiteral("crop was clamped to the image bounds");
        }
    }

    result.format = int(image.format());
    result.image = image.convertToFormat(QImage::Format_RGBA8888);
    if (result.image.isNull()) {
        result.format = 0;
        result.error = QStringLiteral("not enough memory to convert the image");
    }
    return result;
}

QString beeItemLabel(const BeeRow &row)
{
    const QString filename = row.data.value(QStringLiteral("filename")).toString();
    QString what = row.type;
    if (!filename.isEmpty())
        what = QFileInfo(filename).fileName();
    else if (!row.name.isEmpty())
        what = row.name;
    return QStringLiteral("Item %1 (%2)").arg(row.id).arg(what);
}

// ---- building the board ----

bool importBeeBoard(const QString &path, ImageCanvas *canvas, BeeImportReport *report,
                    const BeeImportOptions &options, const LoadProgressCallback &progress)
{
    BeeImportReport internal;
    BeeImportReport &out = report ? *report : internal;
    out = BeeImportReport();
    if (!canvas)
        return false;
    const auto tell = [&progress](LoadPhase phase, int done, int total) {
        if (progress)
            progress(phase, done, total);
    };

    std::vector<BeeRow> rows;
    if (!readBeeRows(path, &rows, &out.messages))
        return false;

    // Progress reports and the decode wait run the event loop: nothing may change the
    // board meanwhile, and the user's clicks and keys wait.
    BoardOperationScope busy(canvas, BoardOperation::Import);
    UserInputBlocker blocker(canvas->progressOverlay);
    if (options.replaceBoard) {
        canvas->cancelLoad();
        canvas->clearCanvas();
    }

    // Escape on the progress overlay stops the import: during the decodes nothing is
    // built, during the build what is built stays.
    canvas->importCancelled = false;
    DecodeBudget budget;
    const int floor = canvas->sourceCache ? qMax(0, canvas->sourceCache->bornColdFloor()) : 0;
    QList<BeeImport::DecodeJob> jobs;
    std::vector<int> jobOfRow(rows.size(), -1);
    for (size_t i = 0; i < rows.size(); ++i) {
        BeeRow &row = rows[i];
        if (row.type != QLatin1String("pixmap") || !row.hasArchiveEntry || row.oversizedData > 0)
            continue;
        jobOfRow[i] = int(jobs.size());
        jobs.append(
            BeeImport::DecodeJob{std::move(row.blob), row.size, rowCrop(row), floor, path, row.entryRowId, &budget});
        row.blob = QByteArray();
    }

    QList<BeeImport::DecodeResult> results;
    if (!jobs.isEmpty()) {
        const int jobCount = int(jobs.size());
        tell(LoadPhase::Decoding, 0, jobCount);
        QThreadPool *pool = floor > 0 ? coldDecodePool() : QThreadPool::globalInstance();
        QFutureWatcher<BeeImport::DecodeResult> watcher;
        QObject::connect(&watcher, &QFutureWatcherBase::progressValueChanged, &watcher,
                         [&tell, jobCount](int value) { tell(LoadPhase::Decoding, value, jobCount); });
        QEventLoop loop;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        QObject::connect(canvas->progressOverlay, &ProgressOverlay::cancelled, &loop, [&watcher, &loop] {
            watcher.cancel(); // decodes not yet started never start
            loop.quit();
        });
        watcher.setFuture(QtConcurrent::mapped(pool, jobs, decodeBeeImage));
        // The watcher learns of the end through a queued event, so the loop cannot miss it.
        // The blocker drops the user's input meanwhile (Escape goes to the overlay).
        if (!watcher.isFinished() && !canvas->importCancelled)
            loop.exec();
        if (canvas->importCancelled)
            watcher.cancel();
        watcher.waitForFinished();
        if (!canvas->importCancelled)
            results = watcher.future().results();
        watcher.setFuture(QFuture<BeeImport::DecodeResult>());
        jobs.clear(); // the stored bytes live on in the results
        tell(LoadPhase::Decoding, jobCount, jobCount);
    }

    // Above everything on the board, one step apart, in row order.
    double z = std::floor(canvas->nextTopZValue() - 1.0) + 1.0;
    const int rowCount = int(rows.size());
    bool stillMade = false;
    // Progress goes out (and the window paints) a few times a second, not per row: each
    // report repaints a board that grows with every item, and the user's Escape is heard
    // there.
    QElapsedTimer sinceReport;
    sinceReport.start();
    for (int i = 0; i < rowCount; ++i) {
        if (i == 0 || sinceReport.elapsed() >= kBuildReportIntervalMs) {
            tell(LoadPhase::Building, i, rowCount);
            sinceReport.restart();
        }
        if (canvas->importCancelled) {
            out.cancelled = true;
            out.messages.append(trObject("The import was cancelled: %1 of %2 item(s) were not imported.")
                                    .arg(rowCount - i)
                                    .arg(rowCount));
            break;
        }
        const BeeRow &row = rows[size_t(i)];
        const QString label = beeItemLabel(row);
        MovableImageItem *item = nullptr;
        if (row.oversizedData > 0) {
            ++out.skipped;
            out.messages.append(QStringLiteral("%1: item data of %2 characters is too long to import - skipped.")
                                    .arg(label)
                                    .arg(row.oversizedData));
            continue;
        }
        if (row.type == QLatin1String("pixmap")) {
            const int job = jobOfRow[size_t(i)];
            if (job < 0) {
                ++out.skipped;
                out.messages.append(QStringLiteral("%1: no stored image data - skipped.").arg(label));
                continue;
            }
            BeeImport::DecodeResult result = job < results.size() ? results[job] : BeeImport::DecodeResult();
            if (result.image.isNull() && !result.cold.isCold()) {
                ++out.skipped;
                out.messages.append(QStringLiteral("%1: %2 - skipped.")
                                        .arg(label, result.error.isEmpty() ? QStringLiteral("image decode failed")
                                                                           : result.error));
                continue;
            }
            if (!result.note.isEmpty())
                out.messages.append(QStringLiteral("%1: %2.").arg(label, result.note));
            QString failure;
            item = buildImageItem(row, result, &failure);
            if (!item) {
                ++out.skipped;
                out.messages.append(failure);
                continue;
            }
            if (job < results.size())
                results[job] = BeeImport::DecodeResult(); // the item holds the pixels now
            stillMade = true;
        } else if (row.type == QLatin1String("text")) {
            const QString text = row.data.value(QStringLiteral("text")).toString();
            if (text.isEmpty()) {
                ++out.skipped;
                out.messages.append(QStringLiteral("Item %1 (text): empty text - skipped.").arg(row.id));
                continue;
            }
            auto *note = new MovableTextItem(QString());
            note->setTextPreferences(canvas->textPreferences);
            // A text too long to lay out on the GUI thread shows its beginning with a
            // notice, and is kept whole.
            note->setLongPlainText(text);
            // A note holds its own box: mirrored, it turns over within it.
            placeItem(note, row, QRectF(0, 0, note->boundingRect().width(), note->boundingRect().height()));
            item = note;
        } else {
            ++out.skipped;
            out.messages.append(QStringLiteral("%1: unsupported item type \"%2\" - skipped.").arg(label, row.type));
            continue;
        }
        item->setZValue(z);
        z += 1.0;
        canvas->addItem(item);
        out.items.push_back(item);
        ++out.imported;
    }
    for (const QString &message : std::as_const(out.messages))
        qCInfo(lcBeeImport).noquote() << message;
    tell(LoadPhase::Building, rowCount, rowCount);

    if (options.select) {
        canvas->scene->clearSelection();
        canvas->selectItems(out.items);
    }
    if (stillMade && canvas->rhiViewport)
        canvas->rhiViewport->markAtlasDirty();
    if (options.frameView && !out.items.empty())
        canvas->frameViewAction();
    canvas->updateViewport();
    canvas->waitForReadyFrameWithProgress(progress, kReadyFrameTimeoutMs);
    return true;
}

QString beeImportSummary(const BeeImportReport &report)
{
    if (report.skipped == 0 && report.messages.isEmpty())
        return QString();
    QString summary = trObject("Imported %1 item(s), skipped %2.").arg(report.imported).arg(report.skipped);
    if (report.messages.isEmpty())
        return summary;
    summary += QStringLiteral("\n\n") + report.messages.mid(0, kSummaryMessageLines).join(QLatin1Char('\n'));
    if (report.messages.size() > kSummaryMessageLines)
        summary += trObject("\n... and %1 more").arg(report.messages.size() - kSummaryMessageLines);
    return summary;
}

void showPlainTextMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    // The text quotes the file (its names, its item types): markup in it is shown as typed.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
