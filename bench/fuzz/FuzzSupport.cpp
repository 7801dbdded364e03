/*
 * Gives fuzz targets a headless process of their own and the inputs they start from. A target
 * calls startApplication or startDecodingTarget first: they create the scratch folder, point the
 * environment at it and only then build the QApplication that the canvas from board() needs. The
 * seed makers draw with patternImage and pass it to the encoders, which answer an empty array on
 * failure; codecSeeds drops such seeds, while writeSeedProject gives up. Project files are SQLite
 * databases, so addDamagedRows and readManifestRow open them directly, past the program's own
 * reader and writer. The scratch path and the canvas are the state kept between calls.
 */
#include "FuzzSupport.h"

#include "app/Startup.h"
#include "canvas/ImageCanvas.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "project/CrvFormat.h"
#include "transfer/DecodeBudget.h"

#include <avif/avif.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QGraphicsScene>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtEndian>

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace corvana::fuzz {

namespace {

// Empty until makePrivateFolders has run. The reference is writable so that the folder can be
// stored through it.
QString &scratchPath()
{
    static QString path;
    return path;
}

void removeScratch()
{
    // An empty path must not get through: QDir takes it as the current directory, and the working
    // folder would be deleted with all it holds.
    if (!scratchPath().isEmpty())
        QDir(scratchPath()).removeRecursively();
}

// Hostile input makes the readers warn on nearly every run; printing that would cost
// more time than the reading itself. Fatal messages still end the process.
void quietMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "qFatal: %s\n", qPrintable(message));
        std::abort();
    }
}

// Meant to run once per process: a second call would overwrite the stored path, and the first
// folder would stay on disk after exit. Aborts when neither place can hold a folder, as a run
// without one would write to the user's own settings.
void makePrivateFolders()
{
    // Memory-backed when the machine has it: the manifest target writes a project per run.
    char shmPattern[] = "/dev/shm/corvana-fuzz-XXXXXX";
    // mkdtemp replaces the X's in place and returns a pointer into the same array, so the patterns
    // are writable local arrays and the result is copied into a QString below.
    char tmpPattern[] = "/tmp/corvana-fuzz-XXXXXX";
    const char *root = mkdtemp(shmPattern);
    if (!root)
        root = mkdtemp(tmpPattern);
    if (!root) {
        std::perror("mkdtemp");
        std::abort();
    }
    scratchPath() = QString::fromLocal8Bit(root);
    // Registered after scratchPath() was first called. Exit handlers and destructors of statics
    // run in reverse order, so the folder is removed while the path string still exists.
    std::atexit(removeScratch);
    // Settings, caches and recovery files of a run stay inside its own folder.
    const struct
    {
        const char *variable;
        const char *sub;
    } folders[] = {{"HOME", "home"},          {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"},
                   {"XDG_CACHE_HOME", "cache"}, {"XDG_STATE_HOME", "state"},  {"XDG_RUNTIME_DIR", "runtime"}};
    for (const auto &folder : folders) {
        const QString path = scratchPath() + QLatin1Char('/') + QLatin1String(folder.sub);
        QDir().mkpath(path);
        // Owner-only access is what the XDG rules demand of the runtime directory; the other
        // folders simply get the same.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        setenv(folder.variable, path.toLocal8Bit().constData(), 1);
    }
}

} // namespace

// The order counts. The environment is changed before QApplication exists, since Qt picks its
// platform plugin and looks up its folders from it. The reader's limit is lowered after
// configureImageLimits, so that call cannot replace the lower value, and it is never raised: with
// a current limit of 256 and readerLimitMB of 64 it becomes 64, with 32 and 64 it stays 32. A
// readerLimitMB of zero or less leaves it alone.
void startApplication(int *argc, char ***argv, int readerLimitMB)
{
    makePrivateFolders();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Setting the variable to anything, even an empty value, keeps Qt's usual message output,
    // which helps when replaying a single input.
    if (!qEnvironmentVariableIsSet("CORVANA_FUZZ_LOG"))
        qInstallMessageHandler(quietMessages);
    Startup::configureImageLimits();
    // The targets look for memory faults, not for exhaustion: images the program would
    // accept up to its decode budget only slow the search down, so the reader's limit is
    // lowered here. Sizes between this cap and the budget are refused as over-budget ones are.
    if (readerLimitMB > 0 && QImageReader::allocationLimit() > readerLimitMB)
        QImageReader::setAllocationLimit(readerLimitMB);
    // The application object lives for the whole process, as libFuzzer never returns.
    static auto *app = new QApplication(*argc, *argv);
    Startup::configureApplicationNames(*app);
}

void startDecodingTarget(int *argc, char ***argv, int limitMB)
{
    startApplication(argc, argv, limitMB);
    // Widened before multiplying: 2048 MB is 2^31 bytes, one more than an int holds.
    DecodeBudget::setDefaultLimit(qint64(limitMB) * 1024 * 1024);
}

// Built on the first call, so startApplication must have run by then, as a widget needs the
// application object. The canvas is never deleted, and whatever one run leaves on it is there for
// the next unless the caller clears it.
ImageCanvas *board()
{
    static ImageCanvas *canvas = [] {
        auto *made = new ImageCanvas;
        made->resize(800, 600);
        return made;
    }();
    return canvas;
}

QString scratchFolder()
{
    return scratchPath();
}

// The same arguments give the same pixels, so seeds are reproducible. Red rises from left to right
// and green from top to bottom, which makes a wrong turn or flip visible; blue alternates in
// 4-pixel checks that each seed step shifts by 3 pixels.
QImage patternImage(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int stripe = ((x + seed * 3) / 4 + y / 4) % 2;
            // The left quarter is half transparent, so encoders get real alpha to store: for a
            // width of 24 that is x from 0 to 5.
            const int alpha = x < width / 4 ? 128 : 255;
            // The divisors are kept at 1 or more for images one pixel wide or high, such as the 1
            // x 300 seed.
            line[x] = qRgba((x * 255) / qMax(width - 1, 1), (y * 255) / qMax(height - 1, 1), stripe ? 200 : 40, alpha);
        }
    }
    return image;
}

// An empty array means failure, which includes a format that this Qt has no plugin for.
QByteArray encodeWithQt(const QImage &image, const char *format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image))
        return QByteArray();
    return bytes;
}

// Writes the tag without turning the pixels, so a reader that honours it shows the image turned:
// orientation 6 makes a 300 x 40 image 40 x 300.
QByteArray jpegWithOrientation(const QImage &image, int orientation)
{
    const QByteArray jpeg = encodeWithQt(image.convertToFormat(QImage::Format_RGB32), "jpeg", 85);
    if (jpeg.size() < 2)
        return QByteArray();
    // "Exif\0\0", a big-endian TIFF header and one IFD with the single Orientation entry
    // (tag 0x0112, type SHORT, count 1), then "no next IFD".
    QByteArray exif("Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01", 24);
    // The SHORT value fills the first two bytes of the entry's four-byte value field. Of the six
    // zeros that follow, two pad that field and four are the offset that ends the IFD chain.
    exif.append(char(0));
    exif.append(char(orientation));
    exif.append(QByteArray(6, '\0'));
    char length[2];
    // A JPEG segment length counts its own two bytes but not the marker: 32 bytes of payload are
    // written as 34.
    qToBigEndian<quint16>(quint16(exif.size() + 2), length);
    const QByteArray segment = QByteArray("\xff\xe1", 2) + QByteArray(length, 2) + exif;
    // The segment goes straight after the two-byte start-of-image marker, where Exif readers
    // expect it.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

QByteArray encodeAvif(const QImage &image)
{
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    avifImage *avif = avifImageCreate(uint32_t(rgba.width()), uint32_t(rgba.height()), 8, AVIF_PIXEL_FORMAT_YUV444);
    if (!avif)
        return QByteArray();
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, avif);
    rgb.format = AVIF_RGB_FORMAT_RGBA;
    rgb.depth = 8;
    // The cast only satisfies the C interface, as the conversion to YUV reads the pixels. They
    // belong to rgba, which has to outlive that call.
    rgb.pixels = const_cast<uint8_t *>(rgba.constBits());
    rgb.rowBytes = uint32_t(rgba.bytesPerLine());
    QByteArray bytes;
    if (avifImageRGBToYUV(avif, &rgb) == AVIF_RESULT_OK) {
        avifEncoder *encoder = avifEncoderCreate();
        avifRWData output = AVIF_DATA_EMPTY;
        if (encoder) {
            encoder->speed = AVIF_SPEED_FASTEST;
            if (avifEncoderWrite(encoder, avif, &output) == AVIF_RESULT_OK)
                bytes = QByteArray(reinterpret_cast<const char *>(output.data), qsizetype(output.size));
            // The bytes were copied into the QByteArray above, so libavif's buffer can go. It is
            // freed after a failed write too, since the encoder may have allocated part of it.
            avifRWDataFree(&output);
            avifEncoderDestroy(encoder);
        }
    }
    avifImageDestroy(avif);
    return bytes;
}

QList<QPair<QString, QByteArray>> codecSeeds()
{
    const QImage small = patternImage(24, 16, 1);
    const QImage wide = patternImage(300, 40, 2);
    QList<QPair<QString, QByteArray>> seeds = {
        {QStringLiteral("small.png"), encodeWithQt(small, "png")},
        {QStringLiteral("opaque.png"), encodeWithQt(small.convertToFormat(QImage::Format_RGB32), "png")},
        {QStringLiteral("grey.png"), encodeWithQt(small.convertToFormat(QImage::Format_Grayscale8), "png")},
        {QStringLiteral("indexed.png"), encodeWithQt(small.convertToFormat(QImage::Format_Indexed8), "png")},
        {QStringLiteral("deep.png"), encodeWithQt(small.convertToFormat(QImage::Format_RGBA64), "png")},
        // Wider than the cold floor the target asks for: takes the mip-level paths.
        {QStringLiteral("wide.png"), encodeWithQt(wide, "png")},
        {QStringLiteral("small.jpg"), encodeWithQt(small.convertToFormat(QImage::Format_RGB32), "jpeg", 80)},
        {QStringLiteral("wide.jpg"), encodeWithQt(wide.convertToFormat(QImage::Format_RGB32), "jpeg", 80)},
        {QStringLiteral("rotated6.jpg"), jpegWithOrientation(wide, 6)},
        {QStringLiteral("rotated3.jpg"), jpegWithOrientation(small, 3)},
        // One or two pixels across: the mip levels and scaled decodes reach a side of 1.
        {QStringLiteral("thin-rotated8.jpg"), jpegWithOrientation(patternImage(300, 2, 4), 8)},
        {QStringLiteral("tall.png"), encodeWithQt(patternImage(1, 300, 4), "png")},
        {QStringLiteral("small.webp"), encodeWithQt(small, "webp", 80)},
        {QStringLiteral("lossless.webp"), encodeWithQt(small, "webp", 100)},
        {QStringLiteral("small.bmp"), encodeWithQt(small, "bmp")},
        {QStringLiteral("small.tif"), encodeWithQt(small, "tiff")},
        {QStringLiteral("small.ico"), encodeWithQt(small, "ico")},
        {QStringLiteral("small.ppm"), encodeWithQt(small.convertToFormat(QImage::Format_RGB32), "ppm")},
        {QStringLiteral("small.xpm"), encodeWithQt(small.convertToFormat(QImage::Format_Indexed8), "xpm")},
        {QStringLiteral("small.avif"), encodeAvif(small)},
        // Headers only, claiming more pixels than the reader may allocate.
        {QStringLiteral("bomb.png"), pngHeaderOnly(30000, 30000)},
        {QStringLiteral("huge.png"), pngHeaderOnly(70000, 70000)},
    };
    // Runs backwards, so that removing an entry does not move those still to be checked.
    for (qsizetype i = seeds.size() - 1; i >= 0; --i) {
        if (seeds.at(i).second.isEmpty())
            seeds.removeAt(i);
    }
    return seeds;
}

// Replaces whatever the canvas held and leaves the new board on it. Unlike codecSeeds, it needs
// every codec: one still that cannot be encoded or read back makes it return false, with no file
// written and the earlier stills left on the canvas.
bool writeSeedProject(ImageCanvas *canvas, const QString &path)
{
    canvas->clearCanvas();
    const QImage pattern = patternImage(48, 32, 3);
    struct Still
    {
        QByteArray bytes;
        QString format;
        bool exif;
        QPointF pos;
    };
    const Still stills[] = {
        {encodeWithQt(pattern, "png"), QStringLiteral("png"), false, QPointF(0, 0)},
        {encodeWithQt(pattern.convertToFormat(QImage::Format_RGB32), "jpeg", 85), QStringLiteral("jpg"), false,
         QPointF(80, 0)},
        {jpegWithOrientation(pattern, 6), QStringLiteral("jpg"), true, QPointF(160, 0)},
        {encodeWithQt(pattern, "webp", 90), QStringLiteral("webp"), false, QPointF(0, 80)},
    };
    std::vector<MovableImageItem *> images;
    for (const Still &still : stills) {
        QImageReader reader;
        QBuffer buffer;
        buffer.setData(still.bytes);
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
        // Only the still with an orientation tag is turned on reading, and the item's flag below
        // is set from the same field so that the two agree. Its 48 x 32 JPEG with orientation 6
        // gives 32 x 48 pixels, while the encoded bytes stay as stored.
        reader.setAutoTransform(still.exif);
        const QImage pixels = reader.read();
        if (pixels.isNull())
            return false;
        auto *item = new MovableImageItem(pixels);
        item->setEncodedSource(still.bytes, still.format);
        item->exifOrientation = still.exif;
        item->setPos(still.pos);
        canvas->addItem(item);
        images.push_back(item);
    }
    // The indices follow the order of stills: 0 PNG, 1 plain JPEG, 2 turned JPEG, 3 WebP.
    // Reordering that array moves these properties to other formats.
    images[1]->setRotation(30);
    images[1]->setScale(1.5);
    images[2]->setGreyscale(true);
    images[2]->setFlippedH(true);
    images[3]->setOpacity(0.5);
    images[3]->setFlippedV(true);
    images[0]->sourcePath = QStringLiteral("/pictures/first.png");
    images[0]->exportName = QStringLiteral("first");

    auto *note = new MovableTextItem(QString());
    note->setTextPreferences(canvas->textPreferences);
    note->setPlainText(QStringLiteral("A note\nwith two lines and a link https://example.org"));
    note->setPos(0, 200);
    canvas->addItem(note);
    auto *wrapped = new MovableTextItem(QString());
    wrapped->setTextPreferences(canvas->textPreferences);
    wrapped->setPlainText(QStringLiteral("one two three four five six seven eight nine ten eleven twelve"));
    wrapped->setWrapWidth(120);
    wrapped->setWrapEnabled(true);
    wrapped->setBackgroundColor(QColor(20, 40, 60, 200));
    wrapped->setLinksEnabled(false);
    wrapped->titleAlignment = QStringLiteral("left");
    wrapped->setPos(200, 200);
    canvas->addItem(wrapped);

    // An outer group holding two images and an inner group with a note and an image.
    auto *outer = new GroupItem(canvas);
    // The inner group is filled and laid out before the outer one takes it in. The turned JPEG and
    // the first note join neither group, so the project holds loose items as well as nested ones.
    auto *inner = new GroupItem(canvas);
    canvas->scene->addItem(outer);
    canvas->scene->addItem(inner);
    inner->addItem(images[3]);
    inner->addItem(wrapped);
    inner->relayoutNow();
    outer->addItem(images[0]);
    outer->addItem(images[1]);
    outer->addItem(inner);
    outer->setColor(QColor(90, 30, 30, 100));
    outer->relayoutNow();

    canvas->setViewState(40, 60, 0.75);
    return CrvFormat::saveFull(path, canvas, {}, nullptr);
}

// Gives the 8-byte signature and one complete IHDR chunk, 33 bytes in all, with no pixel data
// after it. A reader learns the size and must decide on it alone: 30000 x 30000 in RGBA would take
// 3.6 GB.
QByteArray pngHeaderOnly(quint32 width, quint32 height)
{
    char data[13];
    qToBigEndian<quint32>(width, data);
    qToBigEndian<quint32>(height, data + 4);
    data[8] = 8;  // bits per sample
    data[9] = 6;  // RGBA
    data[10] = 0; // deflate
    data[11] = 0; // adaptive filtering
    data[12] = 0; // not interlaced
    const QByteArray body = QByteArray("IHDR") + QByteArray(data, 13);
    char length[4];
    // The length field counts the 13 data bytes only, while the checksum below covers the chunk
    // type as well. It has to be right, or a reader could reject the chunk before looking at the
    // size.
    qToBigEndian<quint32>(13, length);
    char crc[4];
    qToBigEndian<quint32>(quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))), crc);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(length, 4) + body + QByteArray(crc, 4);
}

// Adds three rows to the images table: a PNG cut off halfway, plain text, and a header with no
// pixels. The manifest is not changed. Returns the new ids in that order, or an empty list unless
// all three went in; rows inserted before a failure stay in the file.
QList<int> addDamagedRows(const QString &path)
{
    const QByteArray png = encodeWithQt(patternImage(48, 32, 7), "png");
    const QList<QPair<QByteArray, QString>> rows = {
        {png.left(png.size() / 2), QStringLiteral("png")},
        {QByteArray("these bytes are no image at all"), QStringLiteral("png")},
        {pngHeaderOnly(30000, 30000), QStringLiteral("png")},
    };
    const QString name = QStringLiteral("corvana_fuzz_damaged_rows");
    QList<int> ids;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            // Ids continue after the highest one present: with 0 to 3 taken, the new rows get 4, 5
            // and 6. In an empty table coalesce gives -1, so they start at 0.
            int next = 0;
            if (query.exec(QStringLiteral("SELECT coalesce(max(id), -1) + 1 FROM images")) && query.next())
                next = query.value(0).toInt();
            for (const auto &row : rows) {
                query.prepare(QStringLiteral("INSERT INTO images (id, image_data, format) VALUES (?, ?, ?)"));
                query.bindValue(0, next);
                query.bindValue(1, row.first);
                query.bindValue(2, row.second);
                if (!query.exec())
                    break;
                ids.append(next++);
            }
        }
        db.close();
    }
    // The block above ends the life of the query and the database handle first; Qt warns about a
    // connection that is removed while still in use, and its queries stop working.
    QSqlDatabase::removeDatabase(name);
    if (ids.size() != rows.size())
        ids.clear();
    return ids;
}

// An empty result can mean that the file did not open, that the query failed or that there is no
// row with id 1.
QByteArray readManifestRow(const QString &path)
{
    const QString name = QStringLiteral("corvana_fuzz_manifest_row");
    QByteArray row;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // Has to be set before open() to take effect. Read-only also keeps SQLite from creating an
        // empty database when the path does not exist.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT data FROM manifest WHERE id = 1")) && query.next())
                row = query.value(0).toString().toUtf8();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return row;
}

} // namespace corvana::fuzz
