// BeeRef boards brought onto the board: the rows' stacking order and fields, boards of
// BeeRef 0.1, compressed archive entries, what could not come across and its summary,
// damaged files that leave the board as it was, Open and Import as a user meets them,
// and the imported board saved and read back.

#include "TestMain.h"

#include "BeeBoards.h"
#include "ModalDialogs.h"
#include "TestImages.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "project/BeeRefImport.h"
#include "project/CrvFormat.h"
#include "project/RecentFiles.h"
#include "render/SourceCache.h"
#include "transfer/DecodeBudget.h"

#include <QFile>
#include <QFileDialog>
#include <QGraphicsScene>
#include <QMessageBox>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUndoStack>

#include <memory>

using corvana::test::beeImageData;
using corvana::test::BeeFixtureBoard;
using corvana::test::BeeFixtureRow;
using corvana::test::encodeImage;
using corvana::test::patternImage;
using corvana::test::whenModal;
using corvana::test::writeBeeBoard;

namespace {

// A small lossless image row of `size` at (x, y), uncropped.
BeeFixtureRow imageRow(qint64 id, QSize size, double x = 0, double y = 0, double z = 0, int seed = 0)
{
    BeeFixtureRow row;
    row.id = id;
    row.x = x;
    row.y = y;
    row.z = z;
    // PNG is lossless, so a test can compare an imported item's pixels exactly with patternImage
    // of the same size and seed.
    row.bytes = encodeImage(patternImage(size, seed), "png");
    // The file name is built from the id, so the row with id 9 becomes /photos/shot9.png, and a
    // test can tell from an item's sourcePath which row it came from. The crop rectangle covers
    // the whole image, which marks the row as uncropped.
    row.data = beeImageData(QStringLiteral("/photos/shot%1.png").arg(id), 0, 0, size.width(), size.height());
    return row;
}

// A text row at (x, y). It carries no image bytes, so it is written without an archive entry. With
// an empty `text` it serves as the row that the import skips with one message.
BeeFixtureRow noteRow(qint64 id, const QString &text, double x = 0, double y = 0, double z = 0)
{
    BeeFixtureRow row;
    row.id = id;
    row.type = QStringLiteral("text");
    row.x = x;
    row.y = y;
    row.z = z;
    row.archived = false;
    row.data = QJsonObject{{QStringLiteral("text"), text}};
    return row;
}

// The board's items from bottom to top, so index 0 is the lowest in the stack. Notes are included,
// since they too pass the cast to MovableImageItem; other things in the scene are left out.
std::vector<MovableImageItem *> boardItems(ImageCanvas *canvas)
{
    std::vector<MovableImageItem *> items;
    for (QGraphicsItem *item : canvas->scene->items(Qt::AscendingOrder)) {
        if (auto *board = dynamic_cast<MovableImageItem *>(item))
            items.push_back(board);
    }
    return items;
}

// A canvas shown at a known size, so that the view transform is real.
class ShownCanvas : public ImageCanvas
{
public:
    ShownCanvas()
    {
        resize(800, 600);
        show();
        QVERIFY(QTest::qWaitForWindowExposed(this));
    }
};

// The text of the next modal message box, answered with OK; `format` receives its text
// format.
void answerNextBox(QString *title, QString *text, Qt::TextFormat *format = nullptr)
{
    // Must be called before the code that opens the box, because that code does not return until
    // the box is closed. The strings are filled in through the captured pointers at that moment,
    // so they have to outlive the box.
    whenModal<QMessageBox>([title, text, format](QMessageBox *box) {
        *title = box->windowTitle();
        *text = box->text();
        if (format)
            *format = box->textFormat();
        box->button(QMessageBox::Ok)->click();
    });
}

} // namespace

// The tests write a small board file and bring it in by one of three routes: importBeeBoard fills
// a report and leaves its display to the caller, ImageCanvas::importBoard shows the result in a
// message box, and MainWindow::openFilePath replaces the board. They then look at the items, the
// undo stack and the text shown. The files share one temporary folder, so a new test needs a file
// name of its own.
class TestBeeRefImport : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    QString boardFile(const QString &name, const BeeFixtureBoard &board)
    {
        const QString path = dir.filePath(name);
        // A fixture that cannot be written ends the whole run. QVERIFY is no choice here, since it
        // leaves with a bare return and this method has to return a path.
        if (!writeBeeBoard(path, board))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private slots:
    // Runs after each test function and data row, so a wait for a box that never came cannot
    // answer a box of the next test.
    void cleanup() { corvana::test::dropPendingPollers(); }

    // Rows stack in z order one step apart above the board's items; at equal z the images
    // come in archive order (not id order), then the notes. The fields carry over.
    void rowsStackInBeeRefOrderWithTheirFields()
    {
        BeeFixtureBoard board;
        BeeFixtureRow later = imageRow(5, QSize(20, 10), 0, 0, 1.0, 1);
        later.scale = 0; // gives 1
        later.data[QStringLiteral("opacity")] = 1.5;  // ignored
        later.data[QStringLiteral("grayscale")] = true;
        // The smaller id comes later in the archive at the same z as row 5. It has to land above
        // that row, which sorting by id would get wrong.
        BeeFixtureRow earlierId = imageRow(3, QSize(20, 10), 30, 0, 1.0, 2);
        earlierId.data[QStringLiteral("opacity")] = -0.5; // gives 0
        BeeFixtureRow bottom = imageRow(9, QSize(20, 10), 60, 0, -2.0, 3);
        bottom.scale = 0.5;
        earlierId.data[QStringLiteral("grayscale")] = false;
        // The note comes first and has the smallest id, yet ends on top, because at z 1.0 notes
        // follow the images. Row 9 comes last but has z -2.0 and goes to the bottom. The expected
        // order is 9, 5, 3, note.
        board.rows = {noteRow(1, QStringLiteral("note on top"), 0, 40, 1.0), later, earlierId, bottom};
        const QString path = boardFile(QStringLiteral("order.bee"), board);

        ShownCanvas canvas;
        auto *existing = new MovableImageItem(patternImage(QSize(8, 8)));
        // A fractional z shows how the new items are numbered: above 4.5 the four rows get 5, 6, 7
        // and 8. Their own values of -2 and 1 decide the order but are not kept.
        existing->setZValue(4.5);
        canvas.addItem(existing);

        canvas.importBoard(path);
        const auto items = boardItems(&canvas);
        QCOMPARE(items.size(), size_t(5));
        QCOMPARE(items[0], existing);
        QCOMPARE(items[1]->sourcePath, QStringLiteral("/photos/shot9.png"));
        QCOMPARE(items[2]->sourcePath, QStringLiteral("/photos/shot5.png"));
        QCOMPARE(items[3]->sourcePath, QStringLiteral("/photos/shot3.png"));
        QVERIFY(items[4]->isTextItem());
        QCOMPARE(static_cast<MovableTextItem *>(items[4])->toPlainText(), QStringLiteral("note on top"));
        for (int i = 1; i <= 4; ++i)
            QCOMPARE(items[size_t(i)]->zValue(), 4.0 + i);

        QCOMPARE(items[1]->scale(), 0.5);
        QCOMPARE(items[2]->scale(), 1.0);
        QCOMPARE(items[2]->opacity(), 1.0);
        QVERIFY(items[2]->greyscale);
        QCOMPARE(items[3]->opacity(), 0.0);
        QVERIFY(!items[3]->greyscale);
        QCOMPARE(items[3]->pos(), QPointF(30, 0));
        QCOMPARE(items[3]->fullSize, QSize(20, 10));
        // QImage's comparison treats images of different formats as unequal, so the expected
        // pattern is first converted to the RGBA8888 format that the imported pixels have.
        QCOMPARE(items[3]->sourceImage(), patternImage(QSize(20, 10), 2).convertToFormat(QImage::Format_RGBA8888));
        QCOMPARE(items[4]->pos(), QPointF(0, 40));

        // Added to the board: selected, one entry that undo removes whole.
        for (int i = 1; i <= 4; ++i)
            QVERIFY(items[size_t(i)]->isSelected());
        QVERIFY(!existing->isSelected());
        // addItem above pushed no command, so the single entry is the import's own.
        QCOMPARE(canvas.undoStack->count(), 1);
        // The count in the label takes in the note as well: three images and one note give 4.
        QCOMPARE(canvas.undoStack->command(0)->text(), QStringLiteral("Import 4 image(s)"));
        canvas.undoStack->undo();
        QCOMPARE(boardItems(&canvas).size(), size_t(1));
        canvas.undoStack->redo();
        QCOMPARE(boardItems(&canvas).size(), size_t(5));
    }

    // A board of BeeRef 0.1 keeps the file name in a column of its own and has no data.
    void legacyBoardImports()
    {
        BeeFixtureBoard board;
        board.legacy = true;
        board.userVersion = 1;
        board.rows = {imageRow(1, QSize(16, 12), 10, 20, 0, 4), imageRow(2, QSize(8, 8), 50, 20, 1, 5)};
        const QString path = boardFile(QStringLiteral("legacy.bee"), board);

        ShownCanvas canvas;
        BeeImportReport report;
        // Called directly, the import hands its findings back in the report, so no box has to be
        // answered here.
        QVERIFY(importBeeBoard(path, &canvas, &report, BeeImportOptions(), {}));
        QCOMPARE(report.imported, 2);
        QCOMPARE(report.skipped, 0);
        QVERIFY(report.messages.isEmpty());
        // An import without messages has an empty summary. This is why tests with faultless boards
        // call importBoard without preparing an answer to a message box.
        QVERIFY(beeImportSummary(report).isEmpty());
        QCOMPARE(report.items[0]->sourcePath, QStringLiteral("/photos/shot1.png"));
        QCOMPARE(report.items[0]->pos(), QPointF(10, 20));
        QCOMPARE(report.items[0]->fullSize, QSize(16, 12));
        QCOMPARE(report.items[1]->sourceImage(), patternImage(QSize(8, 8), 5).convertToFormat(QImage::Format_RGBA8888));
    }

    // A zlib-compressed archive entry inflates to the stored image, bytes and all.
    void compressedEntryInflates()
    {
        BeeFixtureBoard board;
        BeeFixtureRow row = imageRow(1, QSize(40, 30), 0, 0, 0, 6);
        row.compressed = true;
        board.rows = {row};
        const QString path = boardFile(QStringLiteral("compressed.bee"), board);

        ShownCanvas canvas;
        BeeImportReport report;
        QVERIFY(importBeeBoard(path, &canvas, &report, BeeImportOptions(), {}));
        QCOMPARE(report.imported, 1);
        QCOMPARE(report.items[0]->sourceImage(), patternImage(QSize(40, 30), 6).convertToFormat(QImage::Format_RGBA8888));
        // row.bytes holds the PNG as it was before the fixture compressed it, so equality shows
        // that the item keeps the inflated image and not the zlib stream.
        QCOMPARE(report.items[0]->encodedBytes, row.bytes);
        QCOMPARE(report.items[0]->encodedFormat, QStringLiteral("png"));
    }

    // Each row or board that cannot come across whole gives its line; the rest imports.
    void problemsAreListed_data()
    {
        QTest::addColumn<BeeFixtureBoard>("board");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("skipped");

        // Every data row holds this importable image beside its problem, so the expected text can
        // begin with "Imported 1 item(s)" throughout.
        const BeeFixtureRow good = imageRow(1, QSize(10, 10));
        // One board is reused for the whole table. Streaming it into a data row copies it, so
        // later changes leave earlier rows alone; the version and identifier are changed last so
        // that the rows before them keep the defaults.
        BeeFixtureBoard b;

        b.rows = {good, imageRow(4, QSize(10, 10))};
        b.rows[1].archived = false;
        QTest::newRow("no archive row") << b << "Item 4 (shot4.png): no stored image data - skipped." << 1;

        b.rows = {good, imageRow(4, QSize(10, 10))};
        b.rows[1].type = QStringLiteral("bogus");
        QTest::newRow("unknown type") << b << "Item 4 (shot4.png): unsupported item type \"bogus\" - skipped." << 1;

        b.rows = {good, noteRow(4, QString())};
        QTest::newRow("empty text") << b << "Item 4 (text): empty text - skipped." << 1;

        // Data too long to parse in a moment is never read.
        b.rows = {good, noteRow(4, QString(int(BeeImport::kMaxRowDataChars), QLatin1Char('x')))};
        // The limit applies to the stored JSON, not to the note's text. The text alone is as long
        // as the limit, and the wrapping {"text":""} adds 11 characters, which takes the data just
        // past it. The message quotes this full length.
        const qint64 stored = QJsonDocument(b.rows[1].data).toJson(QJsonDocument::Compact).size();
        QTest::newRow("overlong data")
            << b << QStringLiteral("Item 4 (text): item data of %1 characters is too long to import - skipped.").arg(stored)
            << 1;

        b.rows = {good, imageRow(4, QSize(10, 10))};
        b.rows[1].compressed = true;
        // The entry claims 7 bytes more than the stream yields. The data itself inflates, so it is
        // the mismatch in length that makes the import refuse it.
        b.rows[1].size = b.rows[1].bytes.size() + 7;
        QTest::newRow("inflates to another length")
            << b << "Item 4 (shot4.png): stored image data could not be decompressed - skipped." << 1;

        // An archive entry claiming 8 GiB is refused for the budget, never inflated.
        b.rows = {good, imageRow(4, QSize(10, 10))};
        b.rows[1].compressed = true;
        // The cast comes before the shift because 8 << 30 does not fit in a 32-bit int. The result
        // is the 8589934592 quoted in the message.
        b.rows[1].size = qint64(8) << 30;
        QTest::newRow("8 GiB entry")
            << b << "Item 4 (shot4.png): stored image data of 8589934592 bytes exceeds the RAM budget - skipped."
            << 1;

        b.rows = {good, imageRow(4, QSize(10, 10))};
        // The row has an archive entry, so it passes the check for missing data and fails at
        // decoding instead.
        b.rows[1].bytes = QByteArray("not an image at all");
        QTest::newRow("undecodable") << b << "Item 4 (shot4.png): image data could not be decoded - skipped." << 1;

        b.rows = {good};
        // A warning about the file as a whole skips no row: the image is imported and the skipped
        // count is 0.
        b.userVersion = 3;
        QTest::newRow("newer format")
            << b << "The board was saved in a newer format (version 3). Some content may be missing." << 0;

        // The version goes back to one that raises no warning, so the identifier's message stands
        // alone in the summary.
        b.userVersion = 2;
        b.applicationId = 0x12345678;
        QTest::newRow("foreign application id")
            << b << "The file does not carry the expected board identifier. The import was attempted anyway." << 0;
    }

    void problemsAreListed()
    {
        QFETCH(BeeFixtureBoard, board);
        QFETCH(QString, line);
        QFETCH(int, skipped);
        const QString path = boardFile(QStringLiteral("problems.bee"), board);

        ShownCanvas canvas;
        QString title;
        QString text;
        answerNextBox(&title, &text);
        canvas.importBoard(path);
        QCOMPARE(title, QStringLiteral("Board Imported"));
        // The whole text is compared, so a second, unexpected message fails the test as surely as
        // a missing one.
        QCOMPARE(text, QStringLiteral("Imported 1 item(s), skipped %1.\n\n%2").arg(skipped).arg(line));
        QCOMPARE(boardItems(&canvas).size(), size_t(1));
    }

    // Seven messages: the count line, five of them, and how many more there are.
    void summaryListsFiveLines()
    {
        BeeFixtureBoard board;
        board.rows = {imageRow(1, QSize(10, 10))};
        for (int id = 2; id <= 8; ++id)
            board.rows.append(noteRow(id, QString()));
        const QString path = boardFile(QStringLiteral("seven.bee"), board);

        ShownCanvas canvas;
        BeeImportReport report;
        QVERIFY(importBeeBoard(path, &canvas, &report, BeeImportOptions(), {}));
        QCOMPARE(report.messages.size(), 7);
        QCOMPARE(beeImportSummary(report),
                 QStringLiteral("Imported 1 item(s), skipped 7.\n\n"
                                "Item 2 (text): empty text - skipped.\nItem 3 (text): empty text - skipped.\n"
                                "Item 4 (text): empty text - skipped.\nItem 5 (text): empty text - skipped.\n"
                                "Item 6 (text): empty text - skipped.\n... and 2 more"));
    }

    // The summary quotes the file; markup in it shows as typed.
    void summaryShowsPlainText()
    {
        BeeFixtureBoard board;
        board.rows = {imageRow(1, QSize(10, 10)), imageRow(2, QSize(10, 10))};
        board.rows[1].archived = false;
        // The name has no closing tag because that would bring in a slash, and the summary shows a
        // path by its last part, as in shot4.png for /photos/shot4.png.
        board.rows[1].data[QStringLiteral("filename")] = QStringLiteral("<b>bold<br>.png");
        const QString path = boardFile(QStringLiteral("markup.bee"), board);

        ShownCanvas canvas;
        QString title;
        QString text;
        Qt::TextFormat format = Qt::AutoText;
        answerNextBox(&title, &text, &format);
        canvas.importBoard(path);
        QCOMPARE(title, QStringLiteral("Board Imported"));
        QVERIFY2(text.contains(QStringLiteral("Item 2 (<b>bold<br>.png): no stored image data")), qPrintable(text));
        // The text check alone would not do, since box->text() returns the raw string in any
        // format. With Qt::AutoText the box could take the name for rich text and swallow its
        // tags.
        QCOMPARE(format, Qt::PlainText);
    }

    // A file that is not a board is refused before the board is touched.
    void damagedFilesLeaveTheBoard_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("kind");

        // The line has 43 bytes, so 200 copies give 8600. That is well beyond the 100-byte header
        // of an SQLite file, so the content and not the length gives it away.
        QTest::newRow("not SQLite") << QByteArray("PNG? no: plain text that is not a database\n").repeated(200)
                                    << QString();
        // The bytes of this row and the next stay empty here; the test builds them from real
        // database files according to `kind`.
        QTest::newRow("no tables") << QByteArray() << QStringLiteral("no tables");
        QTest::newRow("truncated") << QByteArray() << QStringLiteral("truncated");
    }

    void damagedFilesLeaveTheBoard()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, kind);
        const QString path = dir.filePath(QStringLiteral("damaged.bee"));
        QFile::remove(path);
        if (kind == QLatin1String("no tables")) {
            // An SQLite file of another program: an items table, but no archive.
            const QString other = dir.filePath(QStringLiteral("other.db"));
            QFile::remove(other);
            {
                // The inner block ends the lives of `db` and `query` before removeDatabase is
                // called, which Qt requires: a connection must not be removed while objects still
                // use it.
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
                db.setDatabaseName(other);
                QVERIFY(db.open());
                QSqlQuery query(db);
                QVERIFY(query.exec(QStringLiteral("CREATE TABLE items (id INTEGER PRIMARY KEY, type TEXT)")));
                QVERIFY(query.exec(QStringLiteral("INSERT INTO items (type) VALUES ('pixmap')")));
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("other"));
            QFile db(other);
            QVERIFY(db.open(QIODevice::ReadOnly));
            bytes = db.readAll();
        } else if (kind == QLatin1String("truncated")) {
            BeeFixtureBoard board;
            for (int id = 1; id <= 6; ++id)
                board.rows.append(imageRow(id, QSize(120, 90), id * 130.0, 0, id, id));
            const QString whole = dir.filePath(QStringLiteral("whole.bee"));
            QVERIFY(writeBeeBoard(whole, board));
            QFile db(whole);
            QVERIFY(db.open(QIODevice::ReadOnly));
            bytes = db.readAll();
            // The front third still holds the SQLite header, so the file looks like a database at
            // first and the damage shows only when its later pages are read.
            bytes.truncate(bytes.size() / 3);
        }
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }

        // Through the window: "Open Failed", and the board, its title and history stay.
        MainWindow window;
        // Adding an item directly leaves the undo stack clean, so no unsaved-changes question
        // comes first, and the box answered below is the failure itself.
        window.canvas->addItem(new MovableImageItem(patternImage(QSize(10, 10))));
        const QString titleBefore = window.windowTitle();
        QString title;
        QString text;
        answerNextBox(&title, &text);
        window.openFilePath(path);
        QCOMPARE(title, QStringLiteral("Open Failed"));
        QVERIFY2(text.startsWith(QStringLiteral("Could not open %1").arg(path)), qPrintable(text));
        QCOMPARE(boardItems(window.canvas).size(), size_t(1));
        QCOMPARE(window.windowTitle(), titleBefore);
        QVERIFY(window.canvas->undoStack->isClean());

        // Through the Import dialog's path: "Import Failed", nothing added, no entry.
        answerNextBox(&title, &text);
        // The same file goes through the second route on the same window, so the counts that
        // follow also show that the failed open left nothing behind.
        window.canvas->importBoard(path);
        QCOMPARE(title, QStringLiteral("Import Failed"));
        QVERIFY2(text.startsWith(QStringLiteral("Could not import %1").arg(path)), qPrintable(text));
        QCOMPARE(boardItems(window.canvas).size(), size_t(1));
        QCOMPARE(window.canvas->undoStack->count(), 0);
    }

    // Open replaces the board after the unsaved-changes question: untitled, not in the
    // recent list, modified, with the summary of what could not come across.
    void openReplacesTheBoard()
    {
        BeeFixtureBoard board;
        board.rows = {imageRow(1, QSize(30, 20), 100, 50), noteRow(2, QString())};
        const QString path = boardFile(QStringLiteral("opened.bee"), board);
        // The recent list lives in the settings and could hold entries from earlier tests; emptied
        // here, it shows at the end whether this open added one.
        QSettings().remove(QStringLiteral("recentFiles"));

        MainWindow window;
        auto *old = new MovableImageItem(patternImage(QSize(10, 10)));
        window.canvas->addItem(old);
        // resetClean takes the stack out of its clean state without pushing a command, so the
        // history stays empty and the count of 0 checked below still holds.
        window.canvas->undoStack->resetClean(); // modified: the question is asked
        QStringList answers;
        whenModal<QMessageBox>([&answers](QMessageBox *box) {
            answers << box->windowTitle();
            box->button(QMessageBox::Discard)->click();
            // Then the summary.
            whenModal<QMessageBox>([&answers](QMessageBox *next) {
                answers << next->windowTitle() << next->text();
                next->button(QMessageBox::Ok)->click();
            });
        });
        window.openFilePath(path);
        // The order of the answers matters: the question came before the import, so a user who
        // cancels still has the old board.
        QCOMPARE(answers, QStringList({QStringLiteral("Unsaved Changes"), QStringLiteral("Board Imported"),
                                       QStringLiteral("Imported 1 item(s), skipped 1.\n\n"
                                                      "Item 2 (text): empty text - skipped.")}));
        const auto items = boardItems(window.canvas);
        QCOMPARE(items.size(), size_t(1));
        QCOMPARE(items[0]->sourcePath, QStringLiteral("/photos/shot1.png"));
        // Opening leaves the items unselected, unlike an import into an existing board, which
        // selects what it added.
        QVERIFY(!items[0]->isSelected());
        QVERIFY(window.currentProjectPath().isEmpty());
        QVERIFY(!window.canvas->undoStack->isClean());
        // The board counts as modified although there is nothing to undo: the old board cannot be
        // brought back by undo.
        QCOMPARE(window.canvas->undoStack->count(), 0);
        QVERIFY(RecentFiles::list().isEmpty());
        // The folder is remembered for the next Open dialog even though the file itself stays out
        // of the recent list.
        QCOMPARE(QSettings().value(QStringLiteral("lastOpenDir")).toString(), dir.path());
        // Framed on the imported board.
        QVERIFY(window.canvas->mapToScene(window.canvas->viewport()->rect()).boundingRect().contains(
            items[0]->sceneBoundingRect()));
    }

    // The Import dialog offers board files and adds the chosen one to the board, framed.
    void importDialogTakesBoards()
    {
        BeeFixtureBoard board;
        // The image lies far outside an 800 by 600 view of the item at the origin, so it can be in
        // view at the end only if the import framed it.
        board.rows = {imageRow(1, QSize(30, 20), 5000, 4000)};
        const QString path = boardFile(QStringLiteral("chosen.bee"), board);

        ShownCanvas canvas;
        canvas.addItem(new MovableImageItem(patternImage(QSize(10, 10))));
        // The dialog starts in this folder, so typing the bare name "chosen.bee" is enough to find
        // the file.
        QSettings().setValue(QStringLiteral("lastImportDir"), dir.path());
        whenModal<QFileDialog>([](QFileDialog *dialog) {
            QVERIFY(dialog->nameFilters().first().contains(QStringLiteral("*.bee")));
            corvana::test::typeNameAndReturn(dialog, QStringLiteral("chosen.bee"));
        });
        canvas.importImages();
        const auto items = boardItems(&canvas);
        QCOMPARE(items.size(), size_t(2));
        // Framing moves the view and not the item, which keeps the position stored in the board.
        QCOMPARE(items[1]->pos(), QPointF(5000, 4000));
        QVERIFY(items[1]->isSelected());
        QVERIFY(canvas.mapToScene(canvas.viewport()->rect()).boundingRect().contains(items[1]->sceneBoundingRect()));
        QCOMPARE(canvas.undoStack->count(), 1);
        QCOMPARE(canvas.undoStack->command(0)->text(), QStringLiteral("Import 1 image(s)"));
    }

    // Photos larger than the born-cold floor arrive cold, holding BeeRef's stored bytes.
    void largePhotosArriveCold()
    {
        ShownCanvas canvas;
        QVERIFY(canvas.sourceCache);
        const int floor = canvas.sourceCache->bornColdFloor();
        QVERIFY(floor > 0);
        // The sizes follow from the floor, so the test holds if the floor changes. With a floor of
        // 1000 the photo would be 2100 by 1300, above it on both sides, and the second image 500
        // by 500, below it.
        const QSize big(floor * 2 + 100, floor + 300);
        BeeFixtureBoard board;
        BeeFixtureRow photo;
        photo.id = 1;
        photo.bytes = encodeImage(patternImage(big, 7), "jpg", 90);
        photo.data = beeImageData(QStringLiteral("big.jpg"), 0, 0, big.width(), big.height());
        board.rows = {photo, imageRow(2, QSize(floor / 2, floor / 2))};
        const QString path = boardFile(QStringLiteral("photos.bee"), board);

        BeeImportReport report;
        QVERIFY(importBeeBoard(path, &canvas, &report, BeeImportOptions(), {}));
        QCOMPARE(report.imported, 2);
        MovableImageItem *cold = report.items[0];
        QVERIFY(cold->cold);
        QVERIFY(cold->pixels.isNull());
        QCOMPARE(cold->fullSize, big);
        // A cold item keeps only its smaller mip levels in memory. The largest one that is
        // resident must have its longer side within the floor.
        QVERIFY(qMax(cold->mipLevels.at(size_t(cold->firstResidentLevel)).width(),
                     cold->mipLevels.at(size_t(cold->firstResidentLevel)).height())
                <= floor);
        QCOMPARE(cold->encodedBytes, photo.bytes);
        QCOMPARE(cold->encodedFormat, QStringLiteral("jpg"));
        QVERIFY(!report.items[1]->cold);
    }

    // Saved and read back, the imported board keeps every position, angle, mirror, crop,
    // opacity and grey; uncropped images keep BeeRef's stored bytes.
    void savedBoardKeepsEverything()
    {
        BeeFixtureBoard board;
        // The fields are set to values other than their defaults, so one that is lost on saving or
        // loading shows as a difference.
        BeeFixtureRow mirrored = imageRow(1, QSize(40, 30), 200, 90, 0, 1);
        mirrored.rotation = 20;
        mirrored.flip = -1;
        mirrored.scale = 0.8;
        mirrored.data[QStringLiteral("opacity")] = 0.5;
        mirrored.data[QStringLiteral("grayscale")] = true;
        BeeFixtureRow cropped = imageRow(2, QSize(60, 40), 0, 90, 1, 2);
        // The archive still holds the full 60 by 40 image; the row asks for the 30 by 20 part
        // starting at (10, 5). The item's fullSize is therefore that of the crop.
        cropped.data = beeImageData(QStringLiteral("cut.png"), 10, 5, 30, 20);
        board.rows = {mirrored, cropped, noteRow(3, QStringLiteral("a note"), 10, 10, 2)};
        board.rows[2].flip = -1;
        const QString path = boardFile(QStringLiteral("roundtrip.bee"), board);

        ShownCanvas canvas;
        BeeImportReport report;
        QVERIFY(importBeeBoard(path, &canvas, &report, BeeImportOptions(), {}));
        QCOMPARE(report.imported, 3);
        QCOMPARE(report.items[1]->fullSize, QSize(30, 20));
        QVERIFY(report.items[1]->encodedBytes.isEmpty()); // cut pixels are stored re-encoded

        // A snapshot by value. The items in report.items must not be used after clearCanvas, so
        // what is compared later has to be copied out first.
        struct Seen
        {
            QPointF pos;
            double rotation, scale, opacity;
            bool flipped, grey;
            QImage pixels;
        };
        const auto look = [](MovableImageItem *item) {
            // A note has no source image, so it gets a null one, which compares equal on both
            // sides.
            return Seen{item->pos(), item->rotation(), item->scale(), item->opacity(), item->flippedH, item->greyscale,
                        item->isTextItem() ? QImage() : item->sourceImage()};
        };
        std::vector<Seen> before;
        for (MovableImageItem *item : report.items)
            before.push_back(look(item));

        const QString crv = dir.filePath(QStringLiteral("roundtrip.crv"));
        SaveError error;
        QVERIFY(CrvFormat::save(crv, &canvas, {}, &error));
        // The board is emptied before loading, so the three items counted afterwards can come only
        // from the file.
        canvas.clearCanvas();
        QVERIFY(CrvFormat::load(crv, &canvas, {}));
        const auto after = boardItems(&canvas);
        QCOMPARE(after.size(), size_t(3));
        // The rows have z 0, 1 and 2, so the bottom-to-top order of the loaded items matches the
        // order of `before`, and the index pairs them.
        for (size_t i = 0; i < after.size(); ++i) {
            const Seen seen = look(after[i]);
            QCOMPARE(seen.pos, before[i].pos);
            QCOMPARE(seen.rotation, before[i].rotation);
            QCOMPARE(seen.scale, before[i].scale);
            QCOMPARE(seen.opacity, before[i].opacity);
            QCOMPARE(seen.flipped, before[i].flipped);
            QCOMPARE(seen.grey, before[i].grey);
            QCOMPARE(seen.pixels, before[i].pixels);
        }
        // The original bytes survive because mirror, scale, opacity and grey are properties of the
        // item and are not worked into its pixels.
        QCOMPARE(after[0]->encodedBytes, mirrored.bytes);
        QCOMPARE(after[1]->fullSize, QSize(30, 20));
        // Compared with the pattern itself and not with `before`, so a crop taken from the wrong
        // place on import would fail too. The part covers columns 10 to 39 and rows 5 to 24.
        QCOMPARE(after[1]->sourceImage(),
                 patternImage(QSize(60, 40), 2).convertToFormat(QImage::Format_RGBA8888).copy(10, 5, 30, 20));
        QCOMPARE(static_cast<MovableTextItem *>(after[2])->toPlainText(), QStringLiteral("a note"));
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so moc's output has to be included after it,
// as the next line does.
CORVANA_TEST_MAIN(TestBeeRefImport)
#include "tst_beerefimport.moc"
