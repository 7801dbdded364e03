// Writing board items into a folder: unedited images as their own file bytes, edited ones
// re-encoded (PNG when translucent, else JPEG quality 95, always PNG under "export/format"
// = "png"), greyscale applied, strokes, shapes and tables as PNGs of their rendering;
// typed names and formats; counters inside a batch and the overwrite policies against
// files already in the folder, with the real question boxes answered; hostile names kept
// inside the folder; a full disk and an exhausted counter range leave existing files
// untouched; a cold image is exported without being made resident.
#include "TestMain.h"

#include "ModalDialogs.h"
#include "TestImages.h"
#include "TmpfsMount.h"

#include "items/AnnotationItem.h"
#include "items/DrawItem.h"
#include "items/MovableImageItem.h"
#include "items/TableItem.h"
#include "transfer/ImageExport.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGraphicsScene>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>
#include <sys/stat.h>

using namespace corvana::test;
using ImageExport::OverwritePolicy;

namespace {

// A missing or unreadable file gives an empty array, so a comparison with real source bytes fails
// instead of stopping the test. Comparing with an empty array would pass for a missing file, so
// existence has to be checked separately there.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the whole array was accepted. An empty array counts as success, since write()
// returns 0 and the size is 0; renameFailsPastTheLastCounter relies on that to create thousands of
// empty files.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The format the file's bytes are in, as Qt's reader tells it from the content.
QByteArray formatOf(const QString &path)
{
    QImageReader reader(path);
    // By default the reader is guided by the suffix. The tests compare name and content
    // separately, so a JPEG written under a ".png" name has to be reported as what it is.
    reader.setDecideFormatFromContent(true);
    return reader.format();
}

// Hidden entries are included so that leftovers and names with a leading dot, such as
// ".._.._x.jpg", show up too. The list is sorted by name, so expected lists must be in that order:
// "image.jpg" comes before "image_0000.jpg" because "." sorts before "_". Subfolders are not
// listed.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// An opaque image with a translucent pixel in its corner.
QImage translucentImage(QSize size, int seed)
{
    // One pixel with alpha 100 is enough to make the export pick PNG over JPEG;
    // editedImagesAreReEncoded reads the same corner back and expects exactly 100.
    QImage image = patternImage(size, seed);
    image.setPixelColor(0, 0, QColor(10, 20, 30, 100));
    return image;
}

// An item as an import leaves it: pixels, the file's bytes and format, its path.
std::unique_ptr<MovableImageItem> importedItem(const QImage &pixels, const QByteArray &bytes, const char *format,
                                               const QString &sourcePath)
{
    // The caller must pass pixels and bytes that show the same picture; nothing here compares
    // them.
    auto item = std::make_unique<MovableImageItem>(pixels);
    item->setEncodedSource(bytes, QString::fromLatin1(format));
    item->sourcePath = sourcePath;
    return item;
}

// An item whose pixels were edited (a crop): no source bytes any more.
std::unique_ptr<MovableImageItem> editedItem(const QImage &pixels, const QString &exportName)
{
    // The item starts as a different picture, 4 pixels larger each way, with PNG bytes and a path
    // of its own, and is then edited. If the export used the stale bytes, the size would be wrong;
    // if it preferred the source path to the export name, the file would be called "original".
    auto item = std::make_unique<MovableImageItem>(patternImage(pixels.size() + QSize(4, 4), 99));
    item->setEncodedSource(encodeImage(item->pixels, "png"), QStringLiteral("png"));
    item->sourcePath = QStringLiteral("/pictures/original.png");
    item->setSourceImage(pixels);
    // Set after the source bytes were attached, so that the edit has something to invalidate. The
    // export then has to encode the new pixels.
    item->markPixelsEdited();
    item->exportName = exportName;
    return item;
}

// Borrowed pointers in the same order as the vector, which keeps ownership and must outlive the
// list. The order matters, because counters are handed out in item order.
QList<MovableImageItem *> raw(const std::vector<std::unique_ptr<MovableImageItem>> &items)
{
    QList<MovableImageItem *> list;
    for (const auto &item : items)
        list.append(item.get());
    return list;
}

// A conflict step that must not be reached.
bool noConflictExpected(const QStringList &existing, OverwritePolicy *)
{
    qWarning() << "unexpected conflict" << existing;
    // Refusing cancels the export, which reports ok as false and writes nothing, so the calling
    // test fails on its own checks as well as showing the warning.
    return false;
}

// Builds a resolver that goes ahead with a fixed policy and, if asked, records the conflicting
// paths. The policy is captured by value but "seen" as a pointer, so the list it points to must
// live until the export has returned.
ImageExport::ConflictResolver answer(OverwritePolicy policy, QStringList *seen = nullptr)
{
    return [policy, seen](const QStringList &existing, OverwritePolicy *chosen) {
        if (seen)
            *seen = existing;
        *chosen = policy;
        return true;
    };
}

// Measures how far an image is from grey: the largest |R-G| or |G-B| of its pixels. A pixel (200,
// 180, 181) gives 20 and 1, so it counts as 20; a pure grey gives 0, and so does an empty image. R
// and B need no comparison of their own, since their distance cannot exceed the sum of the other
// two.
int maxChannelSpread(const QImage &image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    int spread = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb p = rgb.pixel(x, y);
            spread = std::max({spread, std::abs(qRed(p) - qGreen(p)), std::abs(qGreen(p) - qBlue(p))});
        }
    }
    return spread;
}

} // namespace

// Qt Test runs init() and cleanup() around each test function, and around each row of those with a
// "_data" partner, so the cases share no files or settings and can run in any order. Most cases
// build items, call ImageExport directly and then inspect the folder; the dialog cases go through
// resolveConflicts instead.
class TestImageExport : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Several tests write "export/format" or the overwrite policy. A leftover "png" would turn
        // the expected "crop.jpg" of a later test into "crop.png", and a stored policy would
        // suppress the first conflict question.
        QSettings().clear();
        temp = std::make_unique<QTemporaryDir>();
        QVERIFY(temp->isValid());
        // A subfolder rather than the temporary directory itself, so that
        // hostileNamesStayInsideTheFolder can watch the level above for stray files.
        folder = temp->path() + QStringLiteral("/out");
        QVERIFY(QDir().mkpath(folder));
    }

    void cleanup()
    {
        // The modal callbacks capture locals of their test by reference, so none may be left
        // waiting once that test has returned.
        dropPendingPollers();
        temp.reset();
    }

    void unchangedImagesAreTheirOwnFileBytes()
    {
        const QImage photo = patternImage(QSize(64, 48), 1);
        // Quality 80, while the exporter encodes with 95: a re-encoded file would have other bytes
        // than these and fail the comparison below.
        const QByteArray jpeg = encodeImage(photo, "jpg", 80);
        const QByteArray png = encodeImage(translucentImage(QSize(40, 30), 2), "png");
        std::vector<std::unique_ptr<MovableImageItem>> items;
        items.push_back(importedItem(photo, jpeg, "jpeg", QStringLiteral("/pictures/holiday.JPEG")));
        items.push_back(importedItem(translucentImage(QSize(40, 30), 2), png, "png", QStringLiteral("/a/logo.png")));

        const ImageExport::Result result =
            ImageExport::exportItems(raw(items), folder, QString(), QString(), noConflictExpected);
        QVERIFY(result.ok);
        QCOMPARE(result.exported, 2);
        QCOMPARE(result.total, 2);
        QCOMPARE(result.directory, folder);
        QVERIFY(result.errors.isEmpty());
        // Name from the file, extension from the stored format word; nothing else left.
        QCOMPARE(filesIn(folder), QStringList({"holiday.jpg", "logo.png"}));
        QCOMPARE(readFile(folder + "/holiday.jpg"), jpeg);
        QCOMPARE(readFile(folder + "/logo.png"), png);
        // New files get the usual permissions (0666 less the umask), not a temporary file's.
        const mode_t mask = ::umask(022);
        ::umask(mask);
        // A umask can only be read by setting one, hence the pair of calls above that puts the old
        // value straight back. With 022 the test bits 044 are clear, so group and others must be
        // able to read the file; with 077 they are set and neither may.
        QCOMPARE(QFile(folder + "/logo.png").permissions() & (QFile::ReadOther | QFile::ReadGroup),
                 (mask & 044) == 0 ? (QFile::ReadOther | QFile::ReadGroup) : QFile::Permissions());
    }

    // The rows cross the format setting, translucency and greyscale, and name the file and content
    // format expected. Translucency alone decides under "auto"; greyscale changes the colours but
    // not the choice of format.
    void editedImagesAreReEncoded_data()
    {
        QTest::addColumn<QString>("formatSetting");
        QTest::addColumn<bool>("translucent");
        QTest::addColumn<bool>("grey");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("translucent: png") << "auto" << true << false << "crop.png" << QByteArray("png");
        QTest::newRow("opaque: jpeg") << "auto" << false << false << "crop.jpg" << QByteArray("jpeg");
        QTest::newRow("opaque under png only") << "png" << false << false << "crop.png" << QByteArray("png");
        // The setting is matched with its case: "PNG" is not "png", so it counts as unknown and
        // the opaque image still becomes a JPEG.
        QTest::newRow("unknown setting: auto") << "PNG" << false << false << "crop.jpg" << QByteArray("jpeg");
        QTest::newRow("greyscale opaque") << "auto" << false << true << "crop.jpg" << QByteArray("jpeg");
        QTest::newRow("greyscale translucent") << "auto" << true << true << "crop.png" << QByteArray("png");
    }

    void editedImagesAreReEncoded()
    {
        QFETCH(QString, formatSetting);
        QFETCH(bool, translucent);
        QFETCH(bool, grey);
        QFETCH(QString, file);
        QFETCH(QByteArray, format);
        // Stored before the export is called, because the setting reaches exportItems through
        // QSettings and not as an argument.
        QSettings().setValue("export/format", formatSetting);
        const QImage pixels = translucent ? translucentImage(QSize(50, 40), 3) : patternImage(QSize(50, 40), 3);
        std::unique_ptr<MovableImageItem> item = editedItem(pixels, QStringLiteral("crop"));
        item->greyscale = grey;

        const ImageExport::Result result =
            ImageExport::exportItems({item.get()}, folder, QString(), QString(), noConflictExpected);
        QCOMPARE(result.exported, 1);
        QCOMPARE(filesIn(folder), QStringList{file});
        const QString path = folder + "/" + file;
        QCOMPARE(formatOf(path), format);
        const QImage written = QImage(path).convertToFormat(QImage::Format_RGBA8888);
        QCOMPARE(written.size(), pixels.size());
        if (format == "jpeg") {
            // JPEG at quality 95: the same bytes Qt's writer makes of the (grey) pixels.
            const QImage expected = grey ? greyscaleImage(pixels) : pixels;
            QCOMPARE(readFile(path), encodeImage(expected.convertToFormat(QImage::Format_RGB32), "jpg", 95));
        } else {
            // PNG is lossless, so the corner's alpha must come back exactly, and an opaque image
            // forced to PNG must read 255 there.
            QCOMPARE(written.pixelColor(0, 0).alpha(), translucent ? 100 : 255);
        }
        // Grey gets a tolerance of 2 for the rounding in JPEG's colour conversion. The other
        // branch demands a spread above 20, which shows that the pattern is colourful enough for
        // the grey check to mean something.
        if (grey)
            QVERIFY2(maxChannelSpread(written) <= 2, "greyscale item written in colour");
        else
            QVERIFY(maxChannelSpread(written) > 20);
    }

    // The "png" setting governs re-encoding only. An unedited JPEG is still copied byte for byte
    // under ".jpg", since turning it into a PNG would mean decoding it first.
    void sourceBytesKeepTheirFormatUnderPngOnly()
    {
        QSettings().setValue("export/format", "png");
        const QImage photo = patternImage(QSize(32, 32), 4);
        const QByteArray jpeg = encodeImage(photo, "jpg", 90);
        std::unique_ptr<MovableImageItem> item = importedItem(photo, jpeg, "jpg", "/p/cat.jpg");
        ImageExport::exportItems({item.get()}, folder, QString(), QString(), noConflictExpected);
        QCOMPARE(readFile(folder + "/cat.jpg"), jpeg);
    }

    // Names and formats are listed in item order, and "sourceBytes" says whether that item's file
    // must equal its original bytes. A typed suffix that can be written sets the format of the
    // whole batch; an item keeps its bytes only if they are already in that format. So "shot.jpeg"
    // copies the beach JPEG, re-encodes the other two and shortens the suffix to "jpg".
    void typedNamesSetNamesAndFormats_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("formats");
        QTest::addColumn<QList<bool>>("sourceBytes");
        // Items, bottom to top: an unedited JPEG "beach", an unedited PNG "logo", an
        // edited opaque image "crop".
        QTest::newRow("shot.jpeg") << "shot.jpeg" << QStringList{"shot.jpg", "shot_01.jpg", "shot_02.jpg"}
                                   << QStringList{"jpeg", "jpeg", "jpeg"} << QList<bool>{true, false, false};
        // An empty base name sets just the format, so the items keep their own names. The logo is
        // already a PNG and is copied; the other two are encoded.
        QTest::newRow(".png") << ".png" << QStringList{"beach.png", "logo.png", "crop.png"}
                              << QStringList{"png", "png", "png"} << QList<bool>{false, true, false};
        // "c" is no image format, so the whole text is the base name and each item picks its own
        // format. Counters go by full file name: the JPEG and the PNG can both be plain "a.b.c",
        // and only the second JPEG needs "_01".
        QTest::newRow("a.b.c") << "a.b.c" << QStringList{"a.b.c.jpg", "a.b.c.png", "a.b.c_01.jpg"}
                               << QStringList{"jpeg", "png", "jpeg"} << QList<bool>{true, true, false};
        // The suffix is recognised in upper case and written as "tif". None of the items holds
        // TIFF bytes, so all three are re-encoded.
        QTest::newRow("TIFF upper case") << "scan.TIFF" << QStringList{"scan.tif", "scan_01.tif", "scan_02.tif"}
                                         << QStringList{"tiff", "tiff", "tiff"} << QList<bool>{false, false, false};
        // SVG can be read but not written, so the suffix is removed from the name and sets no
        // format; the result is the same as for a plain "board".
        QTest::newRow("reader-only suffix dropped")
            << "board.svg" << QStringList{"board.jpg", "board.png", "board_01.jpg"}
            << QStringList{"jpeg", "png", "jpeg"} << QList<bool>{true, true, false};
        // In typed names the forbidden characters are dropped, giving "shot", whereas
        // sanitizeFileName replaces them with "_".
        QTest::newRow("forbidden characters") << " sh:o*t?.png " << QStringList{"shot.png", "shot_01.png", "shot_02.png"}
                                              << QStringList{"png", "png", "png"} << QList<bool>{false, true, false};
    }

    void typedNamesSetNamesAndFormats()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, files);
        QFETCH(QStringList, formats);
        QFETCH(QList<bool>, sourceBytes);
        const QImage beachPixels = patternImage(QSize(30, 20), 5);
        const QByteArray beach = encodeImage(beachPixels, "jpg", 85);
        const QByteArray logo = encodeImage(translucentImage(QSize(20, 20), 6), "png");
        std::vector<std::unique_ptr<MovableImageItem>> items;
        items.push_back(importedItem(beachPixels, beach, "jpg", "/p/beach.jpg"));
        items.push_back(importedItem(translucentImage(QSize(20, 20), 6), logo, "png", "/p/logo.png"));
        items.push_back(editedItem(patternImage(QSize(24, 24), 7), "crop"));
        // The edited item has no source bytes, so its entry is empty. The comparison in the loop
        // must then be false, which also requires that its file exists and is not empty.
        const QByteArray sources[] = {beach, logo, QByteArray()};

        QString base, extension;
        // Cleaned before it is split, so that the trailing blank of " sh:o*t?.png " is gone by the
        // time the suffix is looked at.
        ImageExport::splitNameAndExtension(ImageExport::cleanTypedName(typed), &base, &extension);
        const ImageExport::Result result =
            ImageExport::exportItems(raw(items), folder, base, extension, noConflictExpected);
        QCOMPARE(result.exported, 3);
        // The folder listing comes back sorted, while "files" has to stay in item order for the
        // loop below, so a copy is sorted: beach, logo, crop becomes beach, crop, logo.
        QStringList sorted = files;
        sorted.sort();
        QCOMPARE(filesIn(folder), sorted);
        for (int i = 0; i < 3; ++i) {
            const QString path = folder + "/" + files.at(i);
            QCOMPARE(formatOf(path), formats.at(i).toLatin1());
            QCOMPARE(readFile(path) == sources[i], sourceBytes.at(i));
            QCOMPARE(QImage(path).size(), items[size_t(i)]->pixels.size()); // whole and readable
        }
    }

    // Items without a name are numbered from "image_0000", as the strokes test shows file by file,
    // while a name of blanks is cleaned to "image". The two fallbacks therefore meet in one batch
    // without clashing.
    void namesWithoutAnyHint()
    {
        // A pasted image: no export name, no source path; then one from the clipboard.
        auto pasted = std::make_unique<MovableImageItem>(patternImage(QSize(10, 10), 8));
        auto second = std::make_unique<MovableImageItem>(patternImage(QSize(10, 10), 9));
        auto named = std::make_unique<MovableImageItem>(patternImage(QSize(10, 10), 9));
        named->exportName = QStringLiteral("   ");
        ImageExport::exportItems({pasted.get(), second.get(), named.get()}, folder, QString(), QString(),
                                 noConflictExpected);
        QCOMPARE(filesIn(folder), QStringList({"image.jpg", "image_0000.jpg", "image_0001.jpg"}));
    }

    // Items that are drawn rather than loaded have no file bytes to copy, so the export writes
    // what renderToImage gives. They need no scene for this. The filled rectangle and the table
    // become PNGs as well, whatever their opacity.
    void strokesShapesAndTablesArePngsOfTheirRendering()
    {
        DrawItem stroke(6, QColor(255, 0, 0), int(Qt::SolidLine), int(Qt::RoundCap));
        stroke.setPoints({QPointF(0, 0), QPointF(40, 10), QPointF(80, 60)});
        AnnotationItem shape(AnnotationItem::Rectangle);
        shape.setRect(QRectF(0, 0, 60, 30));
        shape.setFillEnabled(true);
        shape.setFillColor(QColor(0, 0, 255));
        TableItem table(2, 3);
        table.exportName = QStringLiteral("grid");

        const ImageExport::Result result = ImageExport::exportItems({&stroke, &shape, &table}, folder, QString(),
                                                                    QString(), noConflictExpected);
        QCOMPARE(result.exported, 3);
        QVERIFY(result.errors.isEmpty());
        QCOMPARE(filesIn(folder), QStringList({"grid.png", "image_0000.png", "image_0001.png"}));
        // Pairs files with items: the two nameless ones take counters in list order, and the table
        // uses its export name without using up a number.
        const std::pair<QString, MovableImageItem *> written[] = {
            {"image_0000.png", &stroke}, {"image_0001.png", &shape}, {"grid.png", &table}};
        for (const auto &[name, item] : written) {
            const QImage file = QImage(folder + "/" + name).convertToFormat(QImage::Format_ARGB32);
            // Both sides are brought to the same format because QImage's comparison also fails on
            // differing formats. PNG loses nothing, so the pixels must then match exactly.
            const QImage rendered = item->renderToImage(1.0).convertToFormat(QImage::Format_ARGB32);
            // Two null images compare equal, so without this check a failed rendering and an
            // unreadable file would pass together.
            QVERIFY2(!rendered.isNull(), qPrintable(name));
            QCOMPARE(file, rendered);
        }
    }

    // targetPath adds each path it hands out to the reserved set, so repeated calls with the same
    // arguments walk through the counters. The extension is part of the key: "cat.jpg" is still
    // free after "cat.png" and "cat_01.png" are gone.
    void countersInsideTheBatch()
    {
        QSet<QString> reserved;
        QCOMPARE(ImageExport::targetPath("/f", "cat", "png", &reserved), QString("/f/cat.png"));
        QCOMPARE(ImageExport::targetPath("/f", "cat", "png", &reserved), QString("/f/cat_01.png"));
        QCOMPARE(ImageExport::targetPath("/f", "cat", "jpg", &reserved), QString("/f/cat.jpg"));
        // Uses up "cat_02.png" to "cat_99.png".
        for (int n = 2; n <= 99; ++n)
            ImageExport::targetPath("/f", "cat", "png", &reserved);
        // Two digits are a minimum width, not a limit: after "_99" comes "_100".
        QCOMPARE(ImageExport::targetPath("/f", "cat", "png", &reserved), QString("/f/cat_100.png"));
        // A name holding "%" signs is taken as it is.
        QCOMPARE(ImageExport::targetPath("/f%1", "x%3", "png", &reserved), QString("/f%1/x%3.png"));
        // If the path were built with chained QString::arg() calls, a "%1" or "%3" in the folder
        // or name could be replaced by a later argument. The counter must be added without that
        // happening.
        QCOMPARE(ImageExport::targetPath("/f%1", "x%3", "png", &reserved), QString("/f%1/x%3_01.png"));
        // Past 9999 there is no name left: never the plain path again.
        ImageExport::CounterHints hints;
        // The hints start empty although the first hundred counters are already taken, so they
        // have to catch up with the reserved set. Passing the same object on each call lets the
        // search carry on from where it was.
        for (int n = 101; n <= 9999; ++n)
            ImageExport::targetPath("/f", "cat", "png", &reserved, &hints);
        // "cat.png" with its 9999 numbered variants makes 10000, plus "cat.jpg" and the two "x%3"
        // paths.
        QCOMPARE(reserved.size(), 10003);
        QVERIFY(reserved.contains("/f/cat_9999.png"));
        QCOMPARE(ImageExport::targetPath("/f", "cat", "png", &reserved, &hints), QString());
        // The search without hints must reach the same answer. An empty string is how a caller
        // learns that no name is left.
        QCOMPARE(ImageExport::targetPath("/f", "cat", "png", &reserved), QString());
    }

    void renameKeepsBothBesideAnExistingFile()
    {
        // The content need not be an image; it only has to be recognisable afterwards to show that
        // the file was left alone.
        QVERIFY(writeFile(folder + "/cat.png", "old"));
        std::vector<std::unique_ptr<MovableImageItem>> items;
        items.push_back(editedItem(translucentImage(QSize(20, 20), 10), "cat"));
        items.push_back(editedItem(translucentImage(QSize(20, 20), 11), "cat"));
        QStringList seen;
        const ImageExport::Result result = ImageExport::exportItems(raw(items), folder, QString(), QString(),
                                                                    answer(ImageExport::Rename, &seen));
        // One conflict, though both items are called "cat": the second one would have become
        // "cat_01.png" within the batch, and that file does not exist yet. After "rename" the
        // numbering skips the file on disk as well, so the items land on "_01" and "_02".
        QCOMPARE(seen, QStringList{folder + "/cat.png"});
        QCOMPARE(result.exported, 2);
        QCOMPARE(filesIn(folder), QStringList({"cat.png", "cat_01.png", "cat_02.png"}));
        QCOMPARE(readFile(folder + "/cat.png"), QByteArray("old"));
        QCOMPARE(QImage(folder + "/cat_01.png").convertToFormat(QImage::Format_RGBA8888), items[0]->pixels);
        QCOMPARE(QImage(folder + "/cat_02.png").convertToFormat(QImage::Format_RGBA8888), items[1]->pixels);
    }

    void overwriteReplacesAndCancelWritesNothing()
    {
        QVERIFY(writeFile(folder + "/cat.png", "old"));
        std::unique_ptr<MovableImageItem> item = editedItem(translucentImage(QSize(20, 20), 12), "cat");
        // Returning false means the user backed out. Unlike a failed write, this makes ok false.
        const auto cancel = [](const QStringList &, OverwritePolicy *) { return false; };
        ImageExport::Result result = ImageExport::exportItems({item.get()}, folder, QString(), QString(), cancel);
        QVERIFY(!result.ok);
        QCOMPARE(result.exported, 0);
        QCOMPARE(filesIn(folder), QStringList{"cat.png"});
        QCOMPARE(readFile(folder + "/cat.png"), QByteArray("old"));

        result = ImageExport::exportItems({item.get()}, folder, QString(), QString(), answer(ImageExport::Overwrite));
        QVERIFY(result.ok);
        QCOMPARE(result.exported, 1);
        QCOMPARE(filesIn(folder), QStringList{"cat.png"});
        QCOMPARE(QImage(folder + "/cat.png").convertToFormat(QImage::Format_RGBA8888), item->pixels);
    }

    void firstConflictQuestionStoresItsAnswer_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("confirmAsked");
        QTest::newRow("always overwrite") << "Always Overwrite" << "overwrite" << false;
        QTest::newRow("auto rename") << "Auto Rename Exports" << "rename" << false;
        QTest::newRow("always ask") << "Always Ask Before Overwriting" << "ask" << true;
    }

    // Covers the question shown at the first conflict, when no policy has been chosen yet. Its
    // answer is stored and then applied at once; "always ask" therefore leads directly to the
    // confirmation dialog.
    void firstConflictQuestionStoresItsAnswer()
    {
        QFETCH(QString, button);
        QFETCH(QString, stored);
        QFETCH(bool, confirmAsked);
        QString title, text, informative, defaultButton;
        bool confirmShown = false;
        // Registered before resolveConflicts, because that call blocks until its box is closed.
        // The callback runs meanwhile, reads the texts and clicks the button.
        whenModal<QMessageBox>([&](QMessageBox *box) {
            title = box->windowTitle();
            text = box->text();
            informative = box->informativeText();
            defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
            for (QAbstractButton *b : box->buttons()) {
                if (b->text() == button)
                    QTest::mouseClick(b, Qt::LeftButton);
            }
            // Waited for only once the question has closed (it is a dialog too).
            if (confirmAsked) {
                whenModal<QDialog>([&](QDialog *dialog) {
                    confirmShown = dialog->windowTitle() == "Confirm Overwrite";
                    // Escape declines the confirmation, so for this row resolveConflicts must
                    // return false even though the "ask" policy has been stored.
                    QTest::keyClick(dialog, Qt::Key_Escape);
                });
            }
        });
        OverwritePolicy policy = ImageExport::Ask;
        // The path is just handed over; no such file is created, so the question depends on the
        // list alone.
        const bool go = ImageExport::resolveConflicts(nullptr, {folder + "/cat.png"}, &policy);
        QCOMPARE(title, QString("Export Images"));
        QCOMPARE(text, QString("One or more files in the chosen folder have the same name as the images you are "
                               "exporting."));
        QCOMPARE(informative, QString("Choose how Corvana should handle name conflicts from now on. You can change "
                                      "this later in Preferences."));
        QCOMPARE(defaultButton, QString("Always Ask Before Overwriting"));
        QCOMPARE(QSettings().value("export/overwritePolicy").toString(), stored);
        QCOMPARE(QSettings().value("export/policyChosen").toBool(), true);
        QCOMPARE(confirmShown, confirmAsked);
        QCOMPARE(go, !confirmAsked);
        if (go)
            QCOMPARE(ImageExport::policyToString(policy), stored);

        // Once chosen, the stored policy answers without a question.
        if (!confirmAsked) {
            UnexpectedModal watch;
            // Starts as Ask, which differs from both policies that reach this point, so the
            // comparison below proves that the stored value was loaded.
            OverwritePolicy again = ImageExport::Ask;
            QVERIFY(ImageExport::resolveConflicts(nullptr, {folder + "/cat.png"}, &again));
            QCOMPARE(again, policy);
            QVERIFY(watch.seen.isEmpty());
        }
    }

    // An empty button text stands for pressing Return. The policy of the cancel row is -1 because
    // it is not compared when the dialog is declined.
    void confirmOverwriteDialog_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("go");
        QTest::addColumn<int>("policy");
        QTest::newRow("overwrite") << "Overwrite" << true << int(ImageExport::Overwrite);
        QTest::newRow("keep both") << "Auto Rename to Keep Both" << true << int(ImageExport::Rename);
        QTest::newRow("return: the default keeps both") << "" << true << int(ImageExport::Rename);
        QTest::newRow("cancel") << "Cancel" << false << -1;
    }

    void confirmOverwriteDialog()
    {
        QFETCH(QString, button);
        QFETCH(bool, go);
        QFETCH(int, policy);
        // Saving a policy also marks it as chosen, as policyWords checks. That skips the
        // first-time question, so the dialog that opens here is the confirmation.
        ImageExport::saveOverwritePolicy(ImageExport::Ask);
        QStringList listed;
        QString label;
        whenModal<QDialog>([&](QDialog *dialog) {
            label = dialog->findChild<QLabel *>()->text();
            auto *list = dialog->findChild<QListWidget *>();
            // The list shows bare file names, while the conflicts are passed as full paths.
            for (int i = 0; i < list->count(); ++i)
                listed.append(list->item(i)->text());
            if (button.isEmpty()) {
                QTest::keyClick(dialog, Qt::Key_Return);
                return;
            }
            for (QAbstractButton *b : dialog->findChild<QDialogButtonBox *>()->buttons()) {
                // Button texts may carry "&" marking the shortcut letter, which is removed before
                // comparing.
                if (b->text().remove('&') == button)
                    QTest::mouseClick(b, Qt::LeftButton);
            }
        });
        OverwritePolicy chosen = ImageExport::Ask;
        QCOMPARE(ImageExport::resolveConflicts(nullptr, {folder + "/cat.png", folder + "/dog.jpg"}, &chosen), go);
        QCOMPARE(label, QString("Are you sure you want to overwrite the existing files in this location?"));
        QCOMPARE(listed, QStringList({"cat.png", "dog.jpg"}));
        if (go)
            QCOMPARE(int(chosen), policy);
        // The question asks each time; the stored policy stays "ask".
        QCOMPARE(QSettings().value("export/overwritePolicy").toString(), QString("ask"));
    }

    // Failed items do not stop the batch: ok stays true, since nobody cancelled, and the damage
    // shows in "exported" and in one error line per item.
    void failuresAreListedAndSummarised()
    {
        // Size-only items that never got pixels: nothing to encode.
        std::vector<std::unique_ptr<MovableImageItem>> items;
        for (int i = 0; i < 12; ++i) {
            items.push_back(std::make_unique<MovableImageItem>(QSize(10, 10), QImage::Format_RGB32));
            items.back()->exportName = QStringLiteral("empty%1").arg(i, 2, 10, QLatin1Char('0'));
        }
        const ImageExport::Result result =
            ImageExport::exportItems(raw(items), folder, QString(), QString(), noConflictExpected);
        QVERIFY(result.ok);
        QCOMPARE(result.exported, 0);
        QCOMPARE(result.total, 12);
        QCOMPARE(result.errors.size(), 12);
        QCOMPARE(result.errors.first(), QString("Failed to save: empty00.jpg"));
        QCOMPARE(filesIn(folder), QStringList());
        const QStringList lines = ImageExport::errorSummary(result.errors).split('\n');
        // The summary shows ten errors and one closing line for the rest: 12 errors give 10 + 1
        // lines, with "2 more". Exactly ten errors, tried last, fit without a closing line.
        QCOMPARE(lines.size(), 11);
        QCOMPARE(lines.at(9), QString("Failed to save: empty09.jpg"));
        QCOMPARE(lines.at(10), QString("... and 2 more errors"));
        QCOMPARE(ImageExport::errorSummary(result.errors.mid(0, 10)).split('\n').size(), 10);
    }

    // Tries to leave the folder through both parts of a file name, the export name and the stored
    // format word. Separators and control characters become "_", and a name of dots alone becomes
    // "image".
    void hostileNamesStayInsideTheFolder()
    {
        const QImage pixels = patternImage(QSize(16, 16), 13);
        std::unique_ptr<MovableImageItem> item =
            importedItem(pixels, encodeImage(pixels, "png"), "png", QStringLiteral("/p/a.png"));
        item->exportName = QStringLiteral("../../x");
        item->encodedFormat = QStringLiteral("png/../../y");
        auto dots = std::make_unique<MovableImageItem>(pixels);
        dots->exportName = QStringLiteral("..");
        auto control = std::make_unique<MovableImageItem>(pixels);
        control->exportName = QStringLiteral("a\tb\nc");
        // Taken before the export, to be compared with the level above the folder afterwards.
        const QStringList around = filesIn(temp->path());

        const ImageExport::Result result = ImageExport::exportItems({item.get(), dots.get(), control.get()}, folder,
                                                                    QString(), QString(), noConflictExpected);
        QCOMPARE(result.exported, 3);
        // The unsafe format word is not used: the item is encoded instead.
        QCOMPARE(filesIn(folder), QStringList({".._.._x.jpg", "a_b_c.jpg", "image.jpg"}));
        QCOMPARE(filesIn(temp->path()), around);
        // Two levels up from the folder is where "../../x" would lead if it were used as a path.
        QVERIFY(!QFileInfo::exists(QDir::cleanPath(folder + "/../../x.png")));
        QCOMPARE(ImageExport::sanitizeFileName(" a:b/c "), QString("a_b_c"));
        QCOMPARE(ImageExport::sanitizeFileName("  "), QString("image"));
        QCOMPARE(ImageExport::sanitizeFileName("."), QString("image"));
        QCOMPARE(ImageExport::cleanExtension("png"), QString("png"));
        // Only a short lower-case word passes as an extension. Upper case, separators and a word
        // of nine letters are answered with an empty string, which makes the export encode the
        // item instead of copying its bytes.
        QCOMPARE(ImageExport::cleanExtension("PNG"), QString());
        QCOMPARE(ImageExport::cleanExtension("png/../../y"), QString());
        QCOMPARE(ImageExport::cleanExtension("abcdefghi"), QString());
    }

    void fullDiskKeepsTheExistingFile()
    {
        // A file system of 256 KiB makes the write fail for real, partway through the data, rather
        // than when the file is opened.
        TmpfsMount disk(256 * 1024);
        QVERIFY2(disk.isMounted(), qPrintable("no tmpfs for a full disk: " + disk.error()));
        const QByteArray old = encodeImage(patternImage(QSize(8, 8), 14), "png");
        QVERIFY(writeFile(disk.filePath("cat.png"), old));
        // Noise does not compress: its PNG (about 640 KiB) cannot fit on the disk.
        std::unique_ptr<MovableImageItem> item = editedItem(noiseImage(QSize(400, 400), 15), "cat");
        // The translucent pixel makes the target a PNG. Without it the noise would go to "cat.jpg"
        // and not meet the existing "cat.png" at all.
        item->pixels.setPixelColor(0, 0, QColor(1, 2, 3, 4));
        const ImageExport::Result result =
            ImageExport::exportItems({item.get()}, disk.path(), QString(), QString(), answer(ImageExport::Overwrite));
        QVERIFY(result.ok);
        QCOMPARE(result.exported, 0);
        QCOMPARE(result.errors, QStringList{"Failed to save: cat.png"});
        // Even with overwriting allowed, the old file must survive until the new one is complete.
        // The listing that follows shows that no partial file stays behind either.
        QCOMPARE(readFile(disk.filePath("cat.png")), old);
        QCOMPARE(filesIn(disk.path()), QStringList{"cat.png"});
    }

    void renameFailsPastTheLastCounter()
    {
        const QByteArray old = "original";
        QVERIFY(writeFile(folder + "/cat.png", old));
        // Fills "cat_01.png" to "cat_9999.png", padded to two digits as the exporter writes them.
        // Together with "cat.png" that makes the 10000 files counted at the end.
        for (int n = 1; n <= 9999; ++n)
            QVERIFY(writeFile(folder + QStringLiteral("/cat_%1.png").arg(n, 2, 10, QLatin1Char('0')), QByteArray()));
        std::unique_ptr<MovableImageItem> item = editedItem(translucentImage(QSize(8, 8), 16), "cat");
        const ImageExport::Result result =
            ImageExport::exportItems({item.get()}, folder, QString(), QString(), answer(ImageExport::Rename));
        QCOMPARE(result.exported, 0);
        // The error carries the plain name, since no numbered one was found. The export must not
        // fall back to overwriting "cat.png" when the counters run out.
        QCOMPARE(result.errors, QStringList{"Failed to save: cat.png"});
        QCOMPARE(readFile(folder + "/cat.png"), old);
        QCOMPARE(filesIn(folder).size(), 10000);
    }

    void coldImageIsDecodedForTheWriteOnly()
    {
        const EncodedPattern pattern = losslessPattern(QSize(600, 400), 17);
        auto item = std::make_unique<MovableImageItem>(pattern.pixels);
        item->setEncodedSource(pattern.png, QStringLiteral("png"));
        item->bytesVerified = true;
        item->exportName = QStringLiteral("cold");
        item->buildMipsSync();
        // The steps above prepare the item for this call, which reports whether its pixels were
        // let go. The export has to begin with a cold item for the checks on "cold" and "pixels"
        // to say anything.
        QVERIFY(item->makeCold(1));
        item->greyscale = true; // so it must be re-encoded from its pixels

        const ImageExport::Result result =
            ImageExport::exportItems({item.get()}, folder, QString(), QString(), noConflictExpected);
        QCOMPARE(result.exported, 1);
        // The pixels were needed for encoding, yet the item is as cold as before, so exporting a
        // large board does not leave its images in memory.
        QVERIFY(item->cold);
        QVERIFY(item->pixels.isNull());
        const QImage written(folder + "/cold.jpg");
        // Full size shows that the stored bytes were decoded, not a reduced copy of the picture
        // written.
        QCOMPARE(written.size(), QSize(600, 400));
        QVERIFY(maxChannelSpread(written) <= 2);
    }

    // The order must come out the same whether or not the scene keeps an index of its items.
    void itemsInExportOrder_data()
    {
        QTest::addColumn<int>("indexMethod");
        QTest::newRow("indexed scene") << int(QGraphicsScene::BspTreeIndex);
        QTest::newRow("scene without index (the board's)") << int(QGraphicsScene::NoIndex);
    }

    void itemsInExportOrder()
    {
        QFETCH(int, indexMethod);
        QGraphicsScene scene;
        scene.setItemIndexMethod(QGraphicsScene::ItemIndexMethod(indexMethod));
        QList<MovableImageItem *> made;
        for (int i = 0; i < 4; ++i) {
            auto *item = new MovableImageItem(patternImage(QSize(10, 10), i));
            // The stacking values are 0, 1, 10 and 3, so the third item lies on top and stacking
            // order differs from insertion order.
            item->setZValue(i == 2 ? 10 : i);
            // Qt ignores setSelected() on an item without this flag.
            item->setFlag(QGraphicsItem::ItemIsSelectable);
            scene.addItem(item);
            made.append(item);
        }
        // Bottom to top without a selection.
        QCOMPARE(ImageExport::collectItems(&scene), QList<MovableImageItem *>({made[0], made[1], made[3], made[2]}));
        // Selected from top to bottom on purpose: the result must still be in stacking order, and
        // limited to the two selected items.
        made[3]->setSelected(true);
        made[0]->setSelected(true);
        QCOMPARE(ImageExport::collectItems(&scene), QList<MovableImageItem *>({made[0], made[3]}));
    }

    void policyWords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("policy");
        QTest::addColumn<QString>("written");
        QTest::newRow("overwrite") << "overwrite" << int(ImageExport::Overwrite) << "overwrite";
        QTest::newRow("rename") << "rename" << int(ImageExport::Rename) << "rename";
        QTest::newRow("ask") << "ask" << int(ImageExport::Ask) << "ask";
        QTest::newRow("case matters") << "Rename" << int(ImageExport::Ask) << "ask";
        QTest::newRow("unknown") << "sometimes" << int(ImageExport::Ask) << "ask";
    }

    // Checks parsing, loading and saving with the same word. An unrecognised word reads as Ask,
    // and saving the policy replaces it: "Rename" goes in and "ask" is stored.
    void policyWords()
    {
        QFETCH(QString, text);
        QFETCH(int, policy);
        QFETCH(QString, written);
        QCOMPARE(int(ImageExport::policyFromString(text)), policy);
        QSettings().setValue("export/overwritePolicy", text);
        QCOMPARE(int(ImageExport::loadOverwritePolicy()), policy);
        ImageExport::saveOverwritePolicy(ImageExport::OverwritePolicy(policy));
        QCOMPARE(QSettings().value("export/overwritePolicy").toString(), written);
        QVERIFY(QSettings().value("export/policyChosen").toBool());
    }

private:
    // Owns the directory on disk, which is removed with it; init() makes a new one for each run.
    std::unique_ptr<QTemporaryDir> temp;
    // The export target, inside "temp" and gone once cleanup() has run.
    QString folder;
};

// The class with Q_OBJECT is defined in this source file and not in a header, so its generated moc
// code has to be included below.
CORVANA_TEST_MAIN(TestImageExport)
#include "tst_imageexport.moc"
