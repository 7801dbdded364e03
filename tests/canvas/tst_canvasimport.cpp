/*
 * Puts images, texts, SVGs and folders on an ImageCanvas and checks the items in the scene, the
 * undo entries and the messages shown. A typical case writes its files into a temporary directory,
 * hands them to importDroppedUrls with a scene point and inspects the board as soon as the call
 * returns. The import processes events while it waits for a large file, so a case that has to act
 * in the middle of one arms a timer before the call. Results are read through boardItems and
 * undoTexts, and files are found again by their source path, as the scene lists items by stacking.
 */
#include "TestMain.h"

#include "ModalDialogs.h"
#include "TestImages.h"
#include "canvas/BoardOperationScope.h"
#include "canvas/ImageCanvas.h"
#include "canvas/ImportFileWatch.h"
#include "dialogs/TextPreferences.h"
#include "items/AnimatedImageItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "project/ProgressOverlay.h"
#include "render/SourceCache.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QLabel>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoStack>

#include <memory>

using corvana::test::encodeImage;
using corvana::test::patternImage;

namespace {

// Creates the missing parent folders first, so a test can name a nested path directly. A failed
// open or a short write ends the whole test program through qFatal, which is why callers use the
// returned path unchecked.
QString writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The bytes are PNG whatever extension the path carries; the extension only decides what the
// import sees as the file's name.
QString writePng(const QString &path, QSize size, int seed = 0)
{
    return writeFile(path, encodeImage(patternImage(size, seed), "png"));
}

// Keeps the order and any duplicates of the paths, which matters where a test depends on the order
// of the drop.
QList<QUrl> urlsOf(const QStringList &paths)
{
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    return urls;
}

// Lists the board from the lowest item to the topmost. Text and animated items derive from
// MovableImageItem, so they are counted too; anything else in the scene fails the cast and is left
// out.
std::vector<MovableImageItem *> boardItems(ImageCanvas &canvas)
{
    std::vector<MovableImageItem *> items;
    for (QGraphicsItem *item : canvas.scene->items(Qt::AscendingOrder)) {
        if (auto *board = dynamic_cast<MovableImageItem *>(item))
            items.push_back(board);
    }
    return items;
}

// Oldest entry first. QUndoStack still counts commands that have been undone, so this tells what
// was pushed, not what is in effect at the moment.
QStringList undoTexts(const ImageCanvas &canvas)
{
    QStringList texts;
    for (int i = 0; i < canvas.undoStack->count(); ++i)
        texts.append(canvas.undoStack->command(i)->text());
    return texts;
}

// A canvas shown at a known size, so that view transforms and the viewport centre are real.
class ShownCanvas : public ImageCanvas
{
public:
    ShownCanvas()
    {
        resize(800, 600);
        show();
        // Showing a window is asynchronous; without this wait a test could read the viewport and
        // its transform before the window system has shown it.
        QVERIFY(QTest::qWaitForWindowExposed(this));
    }
};

} // namespace

// Each slot builds its own canvas and files, so the cases share no board. Where a slot has both,
// the temporary directory is declared before the canvas and is therefore removed only after the
// canvas is gone.
class TestCanvasImport : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this after every slot and every data row, failed ones included, so pollers
    // still pending from one case are dropped before the next begins.
    void cleanup()
    {
        corvana::test::dropPendingPollers();
    }

    // Of four files only one may land: a.PNG shows that the extension is matched without regard to
    // case, b.txt is a text inside a folder, .c.png is hidden itself, and d.png is an ordinary
    // name inside a hidden folder.
    void folderImportSkipsHiddenFilesAndTexts()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath("refs");
        const QString visible = writePng(folder + "/a.PNG", QSize(30, 20));
        writeFile(folder + "/b.txt", "a note");
        writePng(folder + "/.c.png", QSize(30, 20));
        writePng(folder + "/.hidden/d.png", QSize(30, 20));

        ShownCanvas canvas;
        canvas.importDroppedUrls(urlsOf({folder}), QPointF(0, 0));
        const auto items = boardItems(canvas);
        QCOMPARE(items.size(), size_t(1));
        QCOMPARE(items[0]->sourcePath, visible);
        QCOMPARE(undoTexts(canvas), QStringList({"Import 1 image(s)"}));
    }

    // The same kind of .md file is imported when it is dropped by itself, as the text column case
    // shows; here it is reached through its folder and must be left out.
    void subfoldersAreWalked()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath("refs");
        writePng(folder + "/one.png", QSize(30, 20), 1);
        // This file holds PNG bytes under a .jpg name, since writePng does not look at the
        // extension, and it still has to be imported.
        writePng(folder + "/deeper/two.jpg", QSize(30, 20), 2);
        writeFile(folder + "/deeper/notes.md", "not imported from folders");
        writeFile(folder + "/deeper/data.bin", "ignored");

        ShownCanvas canvas;
        canvas.importDroppedUrls(urlsOf({folder}), QPointF(0, 0));
        QCOMPARE(boardItems(canvas).size(), size_t(2));
        QCOMPARE(undoTexts(canvas), QStringList({"Import 2 image(s)"}));
    }

    void textsComeFirstThenTheSelectedImage()
    {
        QTemporaryDir dir;
        const QString text = writeFile(dir.filePath("note.txt"), "hello board");
        const QString image = writePng(dir.filePath("photo.png"), QSize(40, 30));

        ShownCanvas canvas;
        // The image is given before the text on purpose: the order of the undo entries must come
        // from the import and not from the list.
        canvas.importDroppedUrls(urlsOf({image, text}), QPointF(10, 10));
        // Both entries carry the same words, so this proves only that there are two. Which one
        // came first is settled by the undo steps at the end.
        QCOMPARE(undoTexts(canvas), QStringList({"Import 1 image(s)", "Import 1 image(s)"}));

        MovableTextItem *note = nullptr;
        MovableImageItem *picture = nullptr;
        for (MovableImageItem *item : boardItems(canvas)) {
            if (item->isTextItem())
                note = static_cast<MovableTextItem *>(item);
            else
                picture = item;
        }
        QVERIFY(note && picture);
        QCOMPARE(note->toPlainText(), QStringLiteral("hello board"));
        QCOMPARE(note->sourcePath, text);
        QVERIFY(note->preferences); // registered with the canvas's text look
        QCOMPARE(canvas.scene->selectedItems(), QList<QGraphicsItem *>({picture}));

        // The first entry holds the text: undoing both leaves it last.
        canvas.performUndo();
        // The item has left the scene but must still exist, since the test goes on reading through
        // the pointer after the undo.
        QVERIFY(!picture->scene());
        QCOMPARE(note->scene(), canvas.scene);
        canvas.performUndo();
        QVERIFY(!note->scene());
    }

    void textsFormAColumnOnThePoint()
    {
        QTemporaryDir dir;
        const QString first = writeFile(dir.filePath("first.txt"), "first");
        // An empty text gives no item and no gap in the column: three files are dropped, yet the
        // entry counts two and the second note follows the first directly.
        const QString empty = writeFile(dir.filePath("empty.txt"), "");
        const QString second = writeFile(dir.filePath("second.md"), "second\nline");

        ShownCanvas canvas;
        // The view is zoomed so that the text scale has to take the zoom into account; at zoom 1 a
        // scale that ignored it would pass as well.
        canvas.scale(2, 2);
        const QPointF point(100, 50);
        canvas.importDroppedUrls(urlsOf({first, empty, second}), point);
        QCOMPARE(undoTexts(canvas), QStringList({"Import 2 image(s)"}));

        std::vector<MovableTextItem *> notes;
        for (MovableImageItem *item : boardItems(canvas))
            notes.push_back(static_cast<MovableTextItem *>(item));
        QCOMPARE(notes.size(), size_t(2));
        const double s = canvas.importTextScale();
        // At a zoom of 2 this is 24 / 28, about 0.857. The same factor sizes the notes and the gap
        // between them, which comes to about 17.1 scene units.
        QCOMPARE(s, 24.0 / (2 * 14.0));
        // Told apart by source path, so that the position checks do not lean on the stacking
        // order, which is checked separately at the end.
        auto *top = notes[0]->sourcePath == first ? notes[0] : notes[1];
        auto *below = top == notes[0] ? notes[1] : notes[0];
        QCOMPARE(top->scale(), s);
        // Centred horizontally on the point; 20 screen pixels apart at that scale.
        QCOMPARE(top->sceneBoundingRect().center().x(), point.x());
        QCOMPARE(below->sceneBoundingRect().center().x(), point.x());
        QCOMPARE(below->sceneBoundingRect().top() - top->sceneBoundingRect().bottom(), 20 * s);
        QCOMPARE(canvas.scene->selectedItems().size(), 2);
        QVERIFY(below->zValue() > top->zValue());
    }

    // The limit is inclusive: 1048576 bytes (1024 x 1024) are read and one byte more is refused.
    // The refused file costs one message and does not stop the rest of the drop.
    void textFileLimits()
    {
        QTemporaryDir dir;
        const QString big = writeFile(dir.filePath("big.log"), QByteArray(1048577, 'x'));
        const QString exact = writeFile(dir.filePath("exact.log"), QByteArray(1048576, 'y'));

        ShownCanvas canvas;
        QSignalSpy toasts(&canvas, &ImageCanvas::undoToastRequested);
        canvas.importDroppedUrls(urlsOf({big, exact}), QPointF());
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts.at(0).at(0).toString(), QStringLiteral("Could not read big.log (text files over 1 MB are skipped)"));
        const auto items = boardItems(canvas);
        QCOMPARE(items.size(), size_t(1));
        QCOMPARE(items[0]->sourcePath, exact);
    }

    void severalImagesArePackedCentredAndFramed()
    {
        QTemporaryDir dir;
        const QString wide = writePng(dir.filePath("wide.png"), QSize(120, 40), 1);
        const QString tall = writePng(dir.filePath("tall.png"), QSize(50, 90), 2);

        ShownCanvas canvas;
        const QTransform before = canvas.transform();
        const QPointF point(500, -300);
        canvas.importDroppedUrls(urlsOf({wide, tall}), point);

        const auto items = boardItems(canvas);
        QCOMPARE(items.size(), size_t(2));
        QCOMPARE(undoTexts(canvas), QStringList({"Import 2 image(s)"}));
        // Starts as a null rectangle, which QRectF leaves out of a union. The block therefore
        // covers just the items and is not stretched to the scene origin.
        QRectF block;
        for (MovableImageItem *item : items)
            block |= item->sceneBoundingRect();
        // The point is the centre of the whole packed block, not of the first image.
        QCOMPARE(block.center(), point);
        QVERIFY(!items[0]->sceneBoundingRect().intersects(items[1]->sceneBoundingRect()));
        QCOMPARE(canvas.scene->selectedItems().size(), 2);
        // The view was fitted to the new items.
        QVERIFY(canvas.transform() != before);
        QVERIFY(canvas.mapToScene(canvas.viewport()->rect()).boundingRect().contains(block));
        QVERIFY(!canvas.progressOverlay->isVisible());
    }

    // The counterpart of the case with several images: a single one is placed on the point, but
    // the view is not fitted to it, so neither the zoom nor the centre may move.
    void oneImageIsCentredAndTheViewStays()
    {
        QTemporaryDir dir;
        const QString path = writePng(dir.filePath("single.png"), QSize(64, 48));
        ShownCanvas canvas;
        const QTransform before = canvas.transform();
        const QPointF centreBefore = canvas.mapToScene(canvas.viewport()->rect().center());

        canvas.importDroppedUrls(urlsOf({path}), QPointF(1000, 2000));
        const auto items = boardItems(canvas);
        QCOMPARE(items.size(), size_t(1));
        QCOMPARE(items[0]->sceneBoundingRect().center(), QPointF(1000, 2000));
        QVERIFY(items[0]->isSelected());
        QCOMPARE(items[0]->encodedFormat, QStringLiteral("png"));
        QVERIFY(items[0]->exifOrientation);
        QCOMPARE(canvas.transform(), before);
        QCOMPARE(canvas.mapToScene(canvas.viewport()->rect().center()), centreBefore);
    }

    void svgImportShowsNaturalSize()
    {
        QTemporaryDir dir;
        const QString path = writeFile(dir.filePath("logo.svg"),
                                       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"50\">"
                                       "<circle cx=\"50\" cy=\"25\" r=\"20\" fill=\"blue\"/></svg>");
        ShownCanvas canvas;
        canvas.importDroppedUrls(urlsOf({path}), QPointF(0, 0));
        const auto items = boardItems(canvas);
        QCOMPARE(items.size(), size_t(1));
        // The SVG is rendered larger than its natural size, with the longer side at 2048 pixels:
        // 100 x 50 becomes 2048 x 1024, keeping the proportions.
        QCOMPARE(items[0]->fullSize, QSize(2048, 1024));
        // The item scale undoes the enlargement: 2048 x 100 / 2048 gives 100 units of width and
        // 1024 x 100 / 2048 gives 50 of height, which is the rectangle expected around the origin.
        QCOMPARE(items[0]->scale(), 100.0 / 2048);
        QCOMPARE(items[0]->sceneBoundingRect(), QRectF(-50, -25, 100, 50));
        QVERIFY(items[0]->encodedBytes.isEmpty()); // SVG keeps no encoded source
        QVERIFY(!items[0]->exifOrientation);
    }

    void overBudgetImagesAreRefusedFromTheirHeader()
    {
        QTemporaryDir dir;
        // 60000 x 60000 x 4 bytes is far above any budget; the file has no pixel data,
        // so a decode attempt would fail anyway: only the header decides.
        const QString huge = writeFile(dir.filePath("huge.png"), corvana::test::pngHeaderOnly(QSize(60000, 60000)));
        const QString fine = writePng(dir.filePath("fine.png"), QSize(20, 20));

        ShownCanvas canvas;
        canvas.importDroppedUrls(urlsOf({huge, fine}), QPointF());
        const auto items = boardItems(canvas);
        QCOMPARE(items.size(), size_t(1));
        QCOMPARE(items[0]->sourcePath, fine);
        QVERIFY(canvas.hintLabel && canvas.hintLabel->isVisible());
        // One hint carries both the general reason and the list of files left out, while the small
        // image from the same drop is still imported.
        QCOMPARE(canvas.hintLabel->text(), QStringLiteral("The image is too large - please reduce the size and try again\n"
                                                          "Not imported:\nhuge.png - too large"));
        QVERIFY(canvas.hintTimer.isActive());
        QCOMPARE(canvas.hintTimer.interval(), 5000);

        // Alone, it gives nothing at all: no item, no entry.
        ShownCanvas second;
        // A fresh canvas is needed, because the first one already has an entry from fine.png and
        // could not show that a wholly refused drop pushes none.
        second.importDroppedUrls(urlsOf({huge}), QPointF());
        QVERIFY(boardItems(second).empty());
        QCOMPARE(second.undoStack->count(), 0);
    }

    void animatedSideLimit_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("accepted");
        // A side of exactly 16384 is still allowed. The 16385 limit is tried once as width and
        // once as height, as the longest side counts whichever way the image lies.
        QTest::newRow("16384 wide") << QSize(16384, 10) << true;
        QTest::newRow("16385 wide") << QSize(16385, 10) << false;
        QTest::newRow("16385 tall") << QSize(10, 16385) << false;
    }
    void animatedSideLimit()
    {
        QFETCH(QSize, size);
        QFETCH(bool, accepted);
        ShownCanvas canvas;
        // One frame of such a thin strip is tiny (16384 x 10 x 4 bytes is about 655 KB), so the
        // memory budget plays no part and the side alone decides.
        QCOMPARE(canvas.checkAnimatedImageSize(size, 1), accepted);
        if (!accepted) {
            QCOMPARE(canvas.hintLabel->text(),
                     QStringLiteral("Animated images this large aren't supported - the longest side is limited to 16384 pixels"));
        }
        // The budget counts every frame.
        QVERIFY(!canvas.checkAnimatedImageSize(QSize(4000, 4000), 1000));
        QCOMPARE(canvas.hintLabel->text(), QStringLiteral("The image is too large - please reduce the size and try again"));
    }

    void anAnimatedFileBecomesOneAnimatedItem()
    {
        QTemporaryDir dir;
        QByteArray gif = QByteArray::fromHex("474946383961010001008000 00ffffff000000");
        // Each pass appends one more frame, the two that the item is expected to hold. The spaces
        // in the hex text are harmless, as fromHex skips them.
        for (int i = 0; i < 2; ++i)
            gif += QByteArray::fromHex("21f90400 0a000000 2c000000000100010000 0202440100");
        gif += QByteArray::fromHex("3b");
        const QString animated = writeFile(dir.filePath("moving.gif"), gif);
        ShownCanvas canvas;
        canvas.importDroppedUrls(urlsOf({animated}), QPointF());
        const auto items = boardItems(canvas);
        QCOMPARE(items.size(), size_t(1));
        // The cast gives null if the file became a plain still image, so the check after it covers
        // the kind of item as well as its presence.
        auto *item = dynamic_cast<AnimatedImageItem *>(items.front());
        QVERIFY(item);
        QCOMPARE(item->frames.size(), 2);
        QCOMPARE(item->sourcePath, animated);
        QCOMPARE(canvas.undoStack->count(), 1);
    }

    void largePhotosAreBornCold()
    {
        QTemporaryDir dir;
        ShownCanvas canvas;
        QVERIFY(canvas.sourceCache);
        const int floor = canvas.sourceCache->bornColdFloor();
        QVERIFY(floor > 0);
        // Sizes are derived from the cache's own floor, so the case stays valid if the floor
        // changes. With a floor of 1000 the photos would be 2100 x 1300 and the small image 500 x
        // 500, clearly on either side of it.
        const QSize big(floor * 2 + 100, floor + 300);
        const QString first = writeFile(dir.filePath("first.jpg"), encodeImage(patternImage(big, 1), "jpg", 90));
        const QString second = writeFile(dir.filePath("second.jpg"), encodeImage(patternImage(big, 2), "jpg", 90));
        const QString small = writePng(dir.filePath("small.png"), QSize(floor / 2, floor / 2));

        canvas.importDroppedUrls(urlsOf({first, second, small}), QPointF());
        const auto items = boardItems(canvas);
        QCOMPARE(items.size(), size_t(3));
        for (MovableImageItem *item : items) {
            if (item->sourcePath == small) {
                QVERIFY(!item->cold);
                QVERIFY(!item->pixels.isNull());
                continue;
            }
            // A cold item knows its full size but holds no full pixels. What it keeps in memory
            // starts at a reduced mip level, above level 0, whose longer side fits within the
            // floor.
            QVERIFY(item->cold);
            QVERIFY(item->pixels.isNull());
            QCOMPARE(item->fullSize, big);
            QVERIFY(item->firstResidentLevel > 0);
            const QImage &resident = item->mipLevels.at(size_t(item->firstResidentLevel));
            QVERIFY(qMax(resident.width(), resident.height()) <= floor);
            QCOMPARE(item->encodedFormat, QStringLiteral("jpg"));
            QVERIFY(item->exifOrientation);
        }
        // A single large photo is born cold too.
        ShownCanvas single;
        single.importDroppedUrls(urlsOf({first}), QPointF());
        QVERIFY(boardItems(single).front()->cold);
    }

    void escapeKeepsTheFilesAlreadyImported()
    {
        QTemporaryDir dir;
        QStringList paths;
        // The third file is large: the import waits for its worker, processing events, and
        // the small ones around it come faster than events are processed for them alone.
        for (int i = 0; i < 6; ++i)
            paths.append(writePng(dir.filePath(QString("p%1.png").arg(i)), i == 2 ? QSize(2500, 2500) : QSize(20 + i, 20), i));

        ShownCanvas canvas;
        // Escape arrives in the event processing after the second file. The third file's
        // read is held until then, so that the import is still waiting for it however the
        // threads are scheduled; a wait that processed no events would go on when the hold
        // gives up.
        auto escaped = std::make_shared<QSemaphore>();
        // The lambda takes its own copy of the path and a share of the semaphore, so it does not
        // depend on this function's locals if a read is still running when the function leaves.
        importFileReadWatcherForTests() = [escaped, large = paths.at(2)](const QString &path) {
            if (QFileInfo(path) == QFileInfo(large))
                escaped->tryAcquire(1, 20000);
        };
        // The watcher is global, so it has to be removed on every way out, including the early
        // return of a failed check, or it would act on the imports of later cases.
        const auto unwatch = qScopeGuard([] { importFileReadWatcherForTests() = nullptr; });
        QTimer escape;
        escape.setInterval(0);
        // With an interval of 0 the timer fires whenever the import processes events. It does
        // nothing until the progress shows two files done and then presses Escape once.
        connect(&escape, &QTimer::timeout, &canvas, [&] {
            if (canvas.progressOverlay->value() < 2)
                return;
            escape.stop();
            QVERIFY(canvas.progressOverlay->isVisible());
            QTest::keyClick(canvas.progressOverlay, Qt::Key_Escape);
            // Comes after the key press, so the large file's read cannot finish before the import
            // has been told to stop.
            escaped->release();
        });
        escape.start();
        canvas.importDroppedUrls(urlsOf(paths), QPointF());
        QVERIFY(!escape.isActive()); // Escape was pressed during the import
        // The two finished files stay, in a normal undo entry. The small files after the large one
        // are left out too, even if they had already been read.
        QCOMPARE(boardItems(canvas).size(), size_t(2));
        QCOMPARE(undoTexts(canvas), QStringList({"Import 2 image(s)"}));
        QVERIFY(!canvas.progressOverlay->isVisible());

        // The next import starts afresh.
        canvas.importDroppedUrls(urlsOf(paths.mid(0, 3)), QPointF());
        QCOMPARE(undoTexts(canvas).last(), QStringLiteral("Import 3 image(s)"));
    }

    void dropDuringAnImportFollowsAsItsOwnEntry()
    {
        QTemporaryDir dir;
        // The second file is large: the import waits for its worker, processing events, and
        // the drop arrives then (tiny files alone can all be read within one slice of time,
        // with no events processed before the import ends).
        const QStringList first = {writePng(dir.filePath("a1.png"), QSize(20, 20), 1),
                                   writePng(dir.filePath("a2.png"), QSize(2500, 2500), 2),
                                   writePng(dir.filePath("a3.png"), QSize(20, 20), 3)};
        const QStringList second = {writePng(dir.filePath("b1.png"), QSize(30, 30), 4),
                                    writePng(dir.filePath("b2.png"), QSize(30, 30), 5)};

        ShownCanvas canvas;
        // Stays at -1 if the timer never fires during the import, so the later comparison with 0
        // also proves that the second drop was made in time.
        int stackDuringImport = -1;
        QTimer::singleShot(0, &canvas, [&] {
            canvas.importDroppedUrls(urlsOf(second), QPointF(500, 500));
            stackDuringImport = canvas.undoStack->count();
        });
        canvas.importDroppedUrls(urlsOf(first), QPointF());
        QCOMPARE(stackDuringImport, 0); // queued, not imported inside the first
        QCOMPARE(undoTexts(canvas), QStringList({"Import 3 image(s)"}));
        QCOMPARE(canvas.pendingDrops.size(), size_t(0)); // taken off, posted
        // The queued drop is run from the event loop, so the test has to keep that loop turning
        // until the second entry appears.
        QTRY_COMPARE(canvas.undoStack->count(), 2);
        QCOMPARE(undoTexts(canvas), QStringList({"Import 3 image(s)", "Import 2 image(s)"}));
        QCOMPARE(boardItems(canvas).size(), size_t(5));
    }

    void boardChangesWaitForTheImport()
    {
        QTemporaryDir dir;
        // The second file is large, so the import waits for it and processes events then.
        const QStringList paths = {writePng(dir.filePath("x1.png"), QSize(20, 20), 1),
                                   writePng(dir.filePath("x2.png"), QSize(2500, 2500), 2)};
        ShownCanvas canvas;
        auto *old = new MovableImageItem(patternImage(QSize(10, 10)));
        canvas.addItem(old);
        // Gives performUndo something to undo, as the selection below gives deleteSelected
        // something to delete. With an empty stack or no selection the refusals would pass without
        // proving anything.
        canvas.pushUndoCommand(new QUndoCommand(QStringLiteral("Earlier")));
        old->setSelected(true);

        QSignalSpy toasts(&canvas, &ImageCanvas::undoToastRequested);
        bool ran = false;
        QTimer::singleShot(0, &canvas, [&] {
            ran = true;
            QVERIFY(canvas.boardBusy());
            canvas.performUndo();
            canvas.deleteSelected();
            QVERIFY(canvas.rejectIfBoardBusy());
        });
        canvas.importDroppedUrls(urlsOf(paths), QPointF());
        QVERIFY(ran);
        QVERIFY(!canvas.boardBusy());
        QCOMPARE(old->scene(), canvas.scene); // not deleted
        // This also shows that the undo was refused: had it gone through, pushing the import would
        // have discarded the undone "Earlier" from the stack.
        QCOMPARE(undoTexts(canvas), QStringList({"Earlier", "Import 2 image(s)"}));
        // One message for each of the three refused calls: the undo, the deletion and the direct
        // question to rejectIfBoardBusy.
        QVERIFY(toasts.size() >= 3);
        for (const QList<QVariant> &toast : toasts)
            QCOMPARE(toast.at(0).toString(), QStringLiteral("Please wait until the current import has finished."));

        // A save or load running keeps its own words.
        BoardOperationScope saving(&canvas);
        QCOMPARE(canvas.boardBusyText(), QStringLiteral("Please wait until the current save or load has finished."));
    }

    void lockedCanvasImportsNothing()
    {
        QTemporaryDir dir;
        const QString path = writePng(dir.filePath("locked.png"), QSize(20, 20));
        ShownCanvas canvas;
        canvas.toggleCanvasLockAction();
        canvas.importDroppedUrls(urlsOf({path}), QPointF());
        QVERIFY(boardItems(canvas).empty());
        QCOMPARE(canvas.undoStack->count(), 0);
    }

    void decodedImageAtAPoint()
    {
        ShownCanvas canvas;
        // The second argument ends up as the source path, though no file stands behind it; for the
        // same reason there are no encoded bytes to keep.
        canvas.addImageAt(patternImage(QSize(40, 20)), QStringLiteral("clipboard"), QPointF(5, 5));
        const auto items = boardItems(canvas);
        QCOMPARE(items.size(), size_t(1));
        QCOMPARE(items[0]->sourcePath, QStringLiteral("clipboard"));
        // A 40 x 20 image centred on (5, 5) starts at 5 - 20 = -15 and 5 - 10 = -5.
        QCOMPARE(items[0]->sceneBoundingRect(), QRectF(-15, -5, 40, 20));
        QVERIFY(items[0]->encodedBytes.isEmpty());
        QCOMPARE(undoTexts(canvas), QStringList({"Import 1 image(s)"}));
    }

    void importDialogTakesTheChosenFiles()
    {
        QTemporaryDir dir;
        const QString path = writePng(dir.filePath("chosen.png"), QSize(30, 30));
        ShownCanvas canvas;
        // Makes the dialog open in the temporary directory, so that the bare file name typed below
        // is found there.
        QSettings().setValue(QStringLiteral("lastImportDir"), dir.path());
        // Must be set up before importImages, which does not return until its modal dialog is
        // closed; the handler runs while that call is waiting.
        corvana::test::whenModal<QFileDialog>([](QFileDialog *dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Import"));
            corvana::test::typeNameAndReturn(dialog, QStringLiteral("chosen.png"));
        });
        canvas.importImages();
        const auto items = boardItems(canvas);
        QCOMPARE(items.size(), size_t(1));
        QCOMPARE(items[0]->sourcePath, path);
        // The dialog gives no drop point, so the middle of the view is used. It can be computed
        // after the import because a single image leaves the view where it was.
        QCOMPARE(items[0]->sceneBoundingRect().center(), canvas.mapToScene(canvas.viewport()->rect().center()));
        QCOMPARE(QSettings().value(QStringLiteral("lastImportDir")).toString(), QFileInfo(path).absolutePath());
    }
};

CORVANA_TEST_MAIN(TestCanvasImport)
#include "tst_canvasimport.moc"
