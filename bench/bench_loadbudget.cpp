// Projects whose small files decode to far more memory than the machine has, opened by
// both loaders and imported:
//   shared: <items> items (default 50000) that all show one stored 400 x 300 image;
//   bombs:  six rows of a <side> x <side> (default 20000) grey PNG of about a megabyte
//           each, every row decoding to side x side x 4 bytes;
//   import: the same bomb imported six times as files.
// For each: the time until the board is complete, the longest stall of the GUI thread
// (gaps between ticks of a 1 ms timer), the peak resident memory, how many images got
// pixels, and the decode budget they had to share. Each run is a child process of its
// own, so its peak memory is its own.
//
// The files are built into <temp>/corvana_bench_loadbudget/ and reused by later runs.
// Run: bench_loadbudget [items] [side]

#include "app/Startup.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "platform/SystemMemory.h"
#include "project/CrvFormat.h"
#include "project/CrvLoadSession.h"
#include "transfer/DecodeBudget.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsScene>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QtEndian>

#include <zlib.h>

#include <cstdio>

namespace {

// The parent process writes its inputs, then starts this same executable once per measurement, one
// after another, with --phase, a phase name and a path. The child does a single load or import in
// runPhase and reports on stdout, and runChild parses those lines into a row of the table. Input
// files are keyed by name to the item count or side and are only built when absent, so a change to
// the generators shows only after the old files are deleted. The row ids from writeProject and the
// image_id values from entry must agree, both counting from 1.
constexpr int kBombs = 6;

QString benchFolder()
{
    const QString folder = QDir::temp().filePath(QStringLiteral("corvana_bench_loadbudget"));
    QDir().mkpath(folder);
    return folder;
}

// The length field counts the data alone, while the CRC covers type and data together; both are
// big-endian. An empty IEND chunk thus has length 0 and takes 12 bytes in all.
QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    const QByteArray body = type + data;
    char length[4];
    qToBigEndian<quint32>(quint32(data.size()), length);
    char crc[4];
    qToBigEndian<quint32>(quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))), crc);
    return QByteArray(length, 4) + body + QByteArray(crc, 4);
}

// A valid 8-bit grey PNG of side x side pixels, compressed row by row.
QByteArray greyBomb(int side)
{
    char wh[8];
    qToBigEndian<quint32>(quint32(side), wh);
    qToBigEndian<quint32>(quint32(side), wh + 4);
    // One scanline is a filter byte followed by one byte per pixel, so side 20000 gives 20001
    // bytes.
    QByteArray row(1 + side, char(0x70));
    // Filter type 0 means the samples are stored as they are.
    row[0] = 0;
    // Zeroed allocator fields make zlib use its own default allocation functions.
    z_stream stream{};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    QByteArray compressed;
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    for (int y = 0; y < side; ++y) {
        // deflate moves next_in forward and counts avail_in down, so both are set again for each
        // row, though the row's bytes never change.
        stream.next_in = reinterpret_cast<Bytef *>(row.data());
        stream.avail_in = uInt(row.size());
        // A completely filled chunk may mean that more output is waiting, so deflate is called
        // again until it leaves room to spare.
        do {
            stream.next_out = reinterpret_cast<Bytef *>(chunk.data());
            stream.avail_out = uInt(chunk.size());
            // Only the last row ends the stream; before that zlib may hold input back and match
            // across rows, which is what makes the file so small.
            deflate(&stream, y + 1 == side ? Z_FINISH : Z_NO_FLUSH);
            compressed.append(chunk.constData(), chunk.size() - int(stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    // The lengths 8 and 5 are passed explicitly because the header bytes contain zeros that would
    // end a C string. The five bytes are bit depth 8, colour type 0 (grey), then compression,
    // filter and interlace 0.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", QByteArray(wh, 8) + QByteArray("\x08\0\0\0\0", 5))
        + pngChunk("IDAT", compressed) + pngChunk("IEND", QByteArray());
}

QByteArray photoPng()
{
    QImage image(400, 300, QImage::Format_RGB32);
    // Red rises with x, green with y, and blue is their exclusive or: pixel (200, 150) gets 127,
    // 127, 94.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 255 / 400, y * 255 / 300, (x ^ y) & 0xff));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

// Replaces any file at the path and returns whether every step worked: once ok is false, the
// remaining statements are skipped. Row i of the list is stored under id i + 1, and the gifs table
// stays empty.
bool writeProject(const QString &path, const QJsonArray &items, const QList<QByteArray> &rows)
{
    QFile::remove(path);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench_writer"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            ok = q.exec("CREATE TABLE manifest (id INTEGER PRIMARY KEY, data TEXT NOT NULL)")
                && q.exec("CREATE TABLE images (id INTEGER PRIMARY KEY, image_data BLOB NOT NULL, format TEXT NOT NULL)")
                && q.exec("CREATE TABLE gifs (id INTEGER PRIMARY KEY, gif_data BLOB NOT NULL)") && db.transaction();
            ok = ok && q.prepare("INSERT INTO manifest (id, data) VALUES (1, ?)");
            q.addBindValue(QString::fromUtf8(
                QJsonDocument(QJsonObject{{"version", 13}, {"items", items}}).toJson(QJsonDocument::Compact)));
            ok = ok && q.exec();
            for (int i = 0; ok && i < rows.size(); ++i) {
                ok = q.prepare("INSERT INTO images (id, image_data, format) VALUES (?, ?, 'png')");
                q.addBindValue(i + 1);
                q.addBindValue(rows.at(i));
                ok = ok && q.exec();
            }
            ok = ok && db.commit();
        }
        db.close();
    }
    // The connection may only be removed once no QSqlDatabase or QSqlQuery uses it, hence the
    // inner scope around db and q.
    QSqlDatabase::removeDatabase(QStringLiteral("bench_writer"));
    return ok;
}

// Places items in a grid of 250 columns with gaps of 20: index 251 at 400 x 300 lands in column 1,
// row 1, at (420, 320). Each entry gets its own uuid, even when many show the same row.
QJsonObject entry(int row, int index, QSize size)
{
    return QJsonObject{{"image_id", row},
                       {"x", (index % 250) * (size.width() + 20)},
                       {"y", (index / 250) * (size.height() + 20)},
                       {"w", size.width()},
                       {"h", size.height()},
                       {"uuid", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                       {"source_format", "png"}};
}

// Longest gap between ticks of a 1 ms timer on the GUI thread.
class StallMeter
{
public:
    // The timer can tick only when the event loop runs, so a blocked thread shows up as a long gap
    // at the next tick. With ticks at 5 and 47 ms the longest gap becomes 42.
    StallMeter()
    {
        clock.start();
        ticker.setInterval(1);
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [this] {
            longest = qMax(longest, clock.elapsed() - last);
            last = clock.elapsed();
        });
        ticker.start();
    }
    // Includes the gap still open since the last tick. Work that never returns to the event loop
    // gets no tick at all, and is measured by this alone.
    qint64 stop() { return qMax(longest, clock.elapsed() - last); }

private:
    QTimer ticker;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
};

// Child side: one load or import; prints "key value" lines.
int runPhase(const QString &phase, const QString &path)
{
    Startup::configureImageLimits();
    ImageCanvas canvas;
    canvas.resize(1600, 900);
    canvas.show();
    QElapsedTimer timer;
    // Started after the canvas is shown, so creating the window is not part of the time.
    timer.start();
    StallMeter stall;
    if (phase == QLatin1String("blocking")) {
        if (!CrvFormat::load(path, &canvas, {}))
            return 2;
    } else if (phase == QLatin1String("progressive")) {
        if (!openProgressive(path, &canvas))
            return 2;
        // The load is over when the canvas no longer has a session. Turning the event loop here
        // also lets the stall meter tick.
        while (canvas.loadSession)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    } else {
        // Any other phase name is treated as an import, with path naming a folder. Sorting by name
        // keeps the order the same in every run.
        QList<QUrl> urls;
        const QStringList files = QDir(path).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
        for (const QString &file : files)
            urls.append(QUrl::fromLocalFile(QDir(path).filePath(file)));
        canvas.importDroppedUrls(urls, QPointF());
    }
    // Both times are read before the items are counted, so the count does not add to them.
    const double ms = timer.nsecsElapsed() / 1e6;
    const qint64 stallMs = stall.stop();
    int images = 0;
    int withPixels = 0;
    for (QGraphicsItem *item : canvas.scene->items()) {
        if (auto *image = dynamic_cast<MovableImageItem *>(item)) {
            ++images;
            // An item flagged cold counts too, even if its pixels are null at this moment.
            withPixels += !image->pixels.isNull() || image->cold;
        }
    }
    // Each line must be exactly one key and one number, since runChild drops lines that do not
    // split into two words.
    std::printf("ms %.1f\nstall_ms %lld\npeak_mib %.1f\nimages %d\nwith_pixels %d\n", ms,
                static_cast<long long>(stallMs), queryProcessMemory().peakRssBytes / 1048576.0, images, withPixels);
    return 0;
}

bool runChild(const QString &phase, const QString &path, const char *label)
{
    QProcess child;
    // The child's errors go straight to this process's stderr, while its stdout is kept for
    // parsing.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--phase"), phase, path});
    // Waits without a time limit. A child that fails to start, crashes or returns non-zero, such
    // as 2 for a failed load, is printed as failed, and main carries on with the next run.
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::printf("%-28s failed\n", label);
        return false;
    }
    QMap<QString, double> v;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.size() == 2)
            v.insert(QString::fromUtf8(words.at(0)), words.at(1).toDouble());
    }
    std::printf("%-28s %9.0f ms   stall %6.0f ms   peak %7.0f MiB   %6.0f of %6.0f images with pixels\n", label,
                v.value("ms"), v.value("stall_ms"), v.value("peak_mib"), v.value("with_pixels"), v.value("images"));
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Checked before QApplication is built, because that removes the arguments it recognises from
    // argv.
    const bool phaseChild = argc >= 4 && qstrcmp(argv[1], "--phase") == 0;
    // A platform already set in the environment is kept; the children inherit the choice.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (phaseChild)
        return runPhase(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));

    // atoi gives 0 for text that is not a number, which is raised to 1 item here and to a side of
    // 16 below.
    const int items = argc >= 2 ? qMax(1, atoi(argv[1])) : 50000;
    const int side = argc >= 3 ? qMax(16, atoi(argv[2])) : 20000;
    const QDir folder(benchFolder());
    std::printf("decode budget %.0f MiB, %d cores\n", ramBudgetBytes() / 1048576.0, QThread::idealThreadCount());

    const QString shared = folder.filePath(QStringLiteral("shared_%1.crv").arg(items));
    if (!QFile::exists(shared)) {
        QJsonArray entries;
        // Every entry points at row 1, so the project stores one image however many items it has.
        for (int i = 0; i < items; ++i)
            entries.append(entry(1, i, QSize(400, 300)));
        if (!writeProject(shared, entries, {photoPng()}))
            return 1;
    }
    const QString bombFile = folder.filePath(QStringLiteral("bomb_%1.png").arg(side));
    if (!QFile::exists(bombFile)) {
        QFile out(bombFile);
        if (!out.open(QIODevice::WriteOnly) || out.write(greyBomb(side)) < 0)
            return 1;
    }
    QFile in(bombFile);
    in.open(QIODevice::ReadOnly);
    const QByteArray bomb = in.readAll();
    const QString bombs = folder.filePath(QStringLiteral("bombs_%1.crv").arg(side));
    const QString importFolder = folder.filePath(QStringLiteral("import_%1").arg(side));
    // The import folder is filled together with the project, so the project's presence decides for
    // both.
    if (!QFile::exists(bombs)) {
        QJsonArray entries;
        QList<QByteArray> rows;
        QDir().mkpath(importFolder);
        for (int i = 0; i < kBombs; ++i) {
            entries.append(entry(i + 1, i, QSize(side, side)));
            // QByteArray shares its data implicitly, so the six list entries refer to one buffer.
            rows.append(bomb);
            QFile::copy(bombFile, QDir(importFolder).filePath(QStringLiteral("bomb%1.png").arg(i)));
        }
        if (!writeProject(bombs, entries, rows))
            return 1;
    }
    // Computing in double avoids int overflow for large sides: 25000 would need 2.5 billion bytes.
    // The default 20000 gives 1526 MiB.
    std::printf("bomb file %.1f KiB, decodes to %.0f MiB\n\n", bomb.size() / 1024.0, double(side) * side * 4 / 1048576.0);

    runChild(QStringLiteral("progressive"), shared, qPrintable(QStringLiteral("shared x%1: progressive").arg(items)));
    runChild(QStringLiteral("blocking"), shared, qPrintable(QStringLiteral("shared x%1: blocking").arg(items)));
    runChild(QStringLiteral("progressive"), bombs, "six bombs: progressive");
    runChild(QStringLiteral("blocking"), bombs, "six bombs: blocking");
    runChild(QStringLiteral("import"), importFolder, "six bombs: import");
    return 0;
}
