// Reload from source through the shown main window with real key events: F5 reads the
// selected items' files again as one undo entry; undo gives back the pixels and the
// encoded bytes from before, redo the reloaded ones; several items make one "Reload %1
// Items from Source" entry; missing originals are named in the toast; labels such as
// "clipboard" (even with such a file in the working folder), web sources and strokes are
// left alone; a FIFO as source path reads nothing and does not hang; an over-budget file
// is refused before decoding; notes take their file's new text; PSD, Radiance HDR,
// OpenEXR and run-length TGA files reload like the others.

#include "TestMain.h"

#include "BoardItemKinds.h"
#include "BoardLoading.h"
#include "TestImages.h"

#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "transfer/DecodeBudget.h"
#include "transfer/FileImport.h"
#include "widgets/ToastNotification.h"

#include <QDir>
#include <QFile>
#include <QGraphicsScene>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUndoStack>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Gives false on a failed open or a short write, so callers wrap it in QVERIFY. The QFile closes
// on return, so the bytes are flushed before a later step reads the path, and truncating leaves no
// tail of a longer earlier file.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened gives an empty array, just as an empty file does.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The expected pixels by Qt's own reader. The conversion is needed because QImage's comparison
// also looks at the pixel format, so equal colours in another format would count as different.
QImage decodedFile(const QString &path)
{
    return QImage(path).convertToFormat(QImage::Format_RGBA8888);
}

// Sets the decode budget for as long as it lives.
struct BudgetOverride
{
    explicit BudgetOverride(qint64 bytes) { DecodeBudget::setDefaultLimit(bytes); }
    // Runs also when a failing QVERIFY or QCOMPARE returns from the test early, so a small limit
    // does not leak into the tests after it.
    ~BudgetOverride() { DecodeBudget::setDefaultLimit(0); }
};

// Opens the FIFO for writing once `waitMs` have passed without `done`: a reader blocked on
// it then sees its end. Records whether that was needed.
class FifoWatchdog
{
public:
    FifoWatchdog(const QString &path, int waitMs)
        : native(QFile::encodeName(path))
    {
        // Started in the constructor's body, when `native` and the two flags are already
        // initialised; the thread reads and writes them from its first step.
        thread = std::thread([this, waitMs] {
            // Sleeps in steps of 20 ms rather than once for the whole time, so finish() waits
            // about one step at most. With 3000 ms that makes up to 150 steps.
            for (int waited = 0; waited < waitMs && !done; waited += 20)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (done)
                return;
            // Without O_NONBLOCK this open would itself block until a reader came, and the join in
            // finish() would hang. With it, a FIFO that nobody reads gives an error at once.
            const int fd = ::open(native.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) { // only succeeds while someone reads
                unblocked = true;
                ::close(fd);
            }
        });
    }
    // A std::thread destroyed while still joinable ends the process, so the join must also happen
    // when a test returns early.
    ~FifoWatchdog() { finish(); }
    // May be called twice: the test calls it before looking at `unblocked`, and the destructor
    // calls it again. After the first join the thread is no longer joinable, so the second call
    // does nothing.
    void finish()
    {
        done = true;
        if (thread.joinable())
            thread.join();
    }
    std::atomic<bool> unblocked{false};

private:
    QByteArray native;
    std::atomic<bool> done{false};
    std::thread thread;
};

} // namespace

// One main window serves all the tests, while each test and data row gets its own temporary
// folder. Many checks use absolute undo counts, so they rely on cleanup() leaving an empty board
// and an empty undo stack.
class TestReload : public QObject
{
    Q_OBJECT
private:
    MainWindow *window = nullptr;
    ImageCanvas *canvas = nullptr;
    std::unique_ptr<QTemporaryDir> dir;

    QString filePath(const QString &name) const { return dir->filePath(name); }

    // One image file imported the way the Import command does, centred on the point.
    MovableImageItem *importImage(const QString &path, QPointF point = QPointF(0, 0))
    {
        canvas->addImageFromFile(path, point);
        // The new item is found by its source path, so a test should import a path just once: with
        // two items of the same path the first match would be returned. Null means that nothing
        // with this path reached the board.
        for (MovableImageItem *item : corvana::test::boardImages(*canvas)) {
            if (item->sourcePath == path)
                return item;
        }
        return nullptr;
    }
    MovableTextItem *importText(const QString &path, QPointF point = QPointF(0, 0))
    {
        // Notes come in by the route of dropped files and are then found among all scene items by
        // type and source path.
        canvas->importDroppedUrls({QUrl::fromLocalFile(path)}, point);
        for (QGraphicsItem *item : canvas->scene->items()) {
            auto *text = dynamic_cast<MovableTextItem *>(item);
            if (text && text->sourcePath == path)
                return text;
        }
        return nullptr;
    }
    // Takes notes as well, since a MovableTextItem converts to a MovableImageItem.
    void select(const QList<MovableImageItem *> &items)
    {
        canvas->scene->clearSelection();
        for (MovableImageItem *item : items)
            item->setSelected(true);
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Sent to the window rather than to the canvas, so that the key goes through shortcut
        // handling and focus. This is why init() first waits for the canvas to have the focus.
        QTest::keyClick(window->windowHandle(), key, modifiers);
    }
    // A hidden toast counts as no text, so wording left over from an earlier test is not taken for
    // a new message.
    QString toastText() const { return window->toast->isVisible() ? window->toast->text() : QString(); }

private slots:
    void initTestCase()
    {
        // Cleared before the window is built, so that its construction cannot pick up settings
        // stored by an earlier run.
        QSettings().clear();
        window = new MainWindow;
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window));
        canvas = window->canvas;
    }
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QApplication::setActiveWindow(window);
        canvas->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(canvas->hasFocus());
    }
    void cleanup()
    {
        // The action is a toggle, so it is called only if the canvas is locked; otherwise it would
        // lock the board for the next test. The locked-canvas test ends in this state.
        if (canvas->canvasLocked)
            canvas->toggleCanvasLockAction();
        canvas->clearCanvas();
        window->toast->hide();
        canvas->hideHint();
        // Leaves the temporary folder before it is deleted: one test makes it the working folder,
        // and some platforms refuse to remove the current one.
        QDir::setCurrent(QDir::tempPath());
        dir.reset();
    }
    void cleanupTestCase()
    {
        canvas->undoStack->setClean();
        delete window;
    }

    // JPEG is lossy, so the expected pixels come from decoding the written file and not from the
    // pattern itself.
    void f5ShowsTheNewPixelsAndUndoRestoresPixelsAndBytes_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("png") << "png";
        QTest::newRow("jpg") << "jpg";
        QTest::newRow("bmp") << "bmp";
    }
    void f5ShowsTheNewPixelsAndUndoRestoresPixelsAndBytes()
    {
        QFETCH(QString, format);
        const QString path = filePath(QStringLiteral("photo.") + format);
        QVERIFY(writeFile(path, corvana::test::encodeImage(corvana::test::patternImage(QSize(64, 48), 1),
                                                           qPrintable(format))));
        const QByteArray oldBytes = readFile(path);
        MovableImageItem *item = importImage(path, QPointF(30, 20));
        QVERIFY(item);
        QCOMPARE(item->encodedBytes, oldBytes);
        const QImage oldPixels = item->sourceImage();
        QCOMPARE(oldPixels, decodedFile(path));
        // Identity and position are noted because a reload must change the existing item in place,
        // even though the picture goes from 64 x 48 to 80 x 30.
        const QUuid uuid = item->uuid;
        const QPointF pos = item->pos();

        // The file is edited: another picture of another size.
        QVERIFY(writeFile(path, corvana::test::encodeImage(corvana::test::patternImage(QSize(80, 30), 2),
                                                           qPrintable(format))));
        const QImage newPixels = decodedFile(path);
        select({item});
        press(Qt::Key_F5);

        // Entry 0 is the import and entry 1 the reload. There is no waiting here: the reload has
        // to be complete when the key press returns.
        QCOMPARE(canvas->undoStack->count(), 2);
        QCOMPARE(canvas->undoStack->text(1), QStringLiteral("Reload from Source"));
        QCOMPARE(item->sourceImage(), newPixels);
        QCOMPARE(item->uuid, uuid);
        QCOMPARE(item->pos(), pos);
        QVERIFY(item->pixelsEdited);
        // The metadata store is separate from the item and keyed by the uuid without braces. Its
        // width must follow the reload too, from 64 to 80.
        QCOMPARE(canvas->metadataStore.get(uuid.toString(QUuid::WithoutBraces))->originalWidth, 80);
        QCOMPARE(toastText(), QString());

        // The file on disk still holds the new picture at this point, so the old pixels and bytes
        // can only come from what the undo entry kept.
        press(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(canvas->undoStack->index(), 1);
        QCOMPARE(item->sourceImage(), oldPixels);
        QCOMPARE(item->encodedBytes, oldBytes);
        QCOMPARE(item->encodedFormat, format);
        QVERIFY(item->hasCurrentEncodedSource());
        QVERIFY(!item->pixelsEdited);

        press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(canvas->undoStack->index(), 2);
        QCOMPARE(item->sourceImage(), newPixels);
    }

    // The formats the program decodes itself, and the TGA files only stb reads, reload as
    // the others do: the file changed on disk is read again by F5, undo gives back the
    // old pixels and file bytes, redo the new ones.
    void ownFormatsReloadToo_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("psd") << "psd";
        QTest::newRow("hdr") << "hdr";
        QTest::newRow("exr") << "exr";
        QTest::newRow("run-length tga") << "tga";
    }
    void ownFormatsReloadToo()
    {
        QFETCH(QString, suffix);
        // Builds a file of the format the row names; a suffix other than the first three falls
        // through to the run-length TGA.
        const auto fileOf = [&](QSize size, int seed) {
            if (suffix == QLatin1String("psd"))
                return corvana::test::psdFile(size, seed);
            if (suffix == QLatin1String("hdr"))
                return corvana::test::hdrFile(size, seed);
            if (suffix == QLatin1String("exr"))
                return corvana::test::exrFile(size, seed);
            return corvana::test::rleTgaFile(size, seed);
        };
        const QString path = filePath(QStringLiteral("painting.") + suffix);
        QVERIFY(writeFile(path, fileOf(QSize(48, 32), 1)));
        const QByteArray oldBytes = readFile(path);
        MovableImageItem *item = importImage(path, QPointF(10, 10));
        QVERIFY(item);
        const QImage oldPixels = item->sourceImage();
        // decodedFile() would not do here, since Qt's reader does not take all of these formats.
        // The program's own decoder gives the expected pixels instead.
        QCOMPARE(oldPixels, decodeImageFile(path, false).convertToFormat(QImage::Format_RGBA8888));

        // The painting was worked on: other pixels, another size.
        QVERIFY(writeFile(path, fileOf(QSize(40, 56), 2)));
        const QByteArray newBytes = readFile(path);
        const QImage newPixels = decodeImageFile(path, false).convertToFormat(QImage::Format_RGBA8888);
        // Guards the comparison below: a failed decode would give a null image, and two null
        // images compare as equal.
        QCOMPARE(newPixels.size(), QSize(40, 56));
        select({item});
        press(Qt::Key_F5);
        QCOMPARE(canvas->undoStack->count(), 2);
        QCOMPARE(canvas->undoStack->text(1), QStringLiteral("Reload from Source"));
        QCOMPARE(item->sourceImage(), newPixels);

        press(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(item->sourceImage(), oldPixels);
        QCOMPARE(item->encodedBytes, oldBytes);
        QVERIFY(item->hasCurrentEncodedSource());
        press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(item->sourceImage(), newPixels);
        QCOMPARE(canvas->undoStack->index(), 2);
        // Guards the test itself: had both seeds given the same bytes, the reload would have
        // proved nothing.
        QVERIFY(newBytes != oldBytes);
    }

    void threeItemsReloadAsOneEntry()
    {
        QList<MovableImageItem *> items;
        for (int i = 0; i < 3; ++i) {
            const QString path = filePath(QStringLiteral("p%1.png").arg(i));
            QVERIFY(corvana::test::patternImage(QSize(40, 40), i).save(path));
            items.append(importImage(path, QPointF(100 * i, 0)));
            QVERIFY(items.last());
        }
        QList<QImage> before;
        for (int i = 0; i < 3; ++i) {
            before.append(items[i]->sourceImage());
            // Both size and seed differ from the first version (40 x 40 with seed i, now 50 x 20
            // with seed 10 + i), so an item that was not reloaded cannot match its file.
            QVERIFY(corvana::test::patternImage(QSize(50, 20), 10 + i).save(items[i]->sourcePath));
        }
        press(Qt::Key_A, Qt::ControlModifier); // Select All
        QCOMPARE(canvas->scene->selectedItems().size(), 3);
        press(Qt::Key_F5);
        // Three imports make entries 0 to 2, so the joint reload is entry 3 and the count is 4.
        // One entry per item would give 6.
        QCOMPARE(canvas->undoStack->count(), 4);
        QCOMPARE(canvas->undoStack->text(3), QStringLiteral("Reload 3 Items from Source"));
        for (MovableImageItem *item : items)
            QCOMPARE(item->sourceImage(), decodedFile(item->sourcePath));
        press(Qt::Key_Z, Qt::ControlModifier);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(items[i]->sourceImage(), before[i]);
    }

    // The wording depends on which kinds of item lost their file: an image, a text, or both, where
    // it turns to the plural.
    void missingOriginalsAreNamedAndTheRestReloads_data()
    {
        QTest::addColumn<bool>("imageGone");
        QTest::addColumn<bool>("textGone");
        QTest::addColumn<QString>("toast");
        QTest::newRow("image gone") << true << false << "Could not locate original, keeping existing image";
        QTest::newRow("text gone") << false << true << "Could not locate original, keeping existing text";
        QTest::newRow("both gone") << true << true << "Could not locate originals, keeping existing content";
    }
    void missingOriginalsAreNamedAndTheRestReloads()
    {
        QFETCH(bool, imageGone);
        QFETCH(bool, textGone);
        QFETCH(QString, toast);
        // A third item whose file was edited reloads in any case.
        const QString imagePath = filePath(QStringLiteral("gone.png"));
        const QString textPath = filePath(QStringLiteral("gone.txt"));
        const QString editedPath = filePath(QStringLiteral("edited.png"));
        QVERIFY(corvana::test::patternImage(QSize(30, 30), 1).save(imagePath));
        QVERIFY(writeFile(textPath, "a note"));
        QVERIFY(corvana::test::patternImage(QSize(30, 30), 2).save(editedPath));
        MovableImageItem *image = importImage(imagePath);
        MovableTextItem *text = importText(textPath, QPointF(200, 0));
        MovableImageItem *edited = importImage(editedPath, QPointF(-200, 0));
        QVERIFY(image && text && edited);
        const QImage imageBefore = image->sourceImage();
        if (imageGone)
            QVERIFY(QFile::remove(imagePath));
        if (textGone)
            QVERIFY(QFile::remove(textPath));
        QVERIFY(corvana::test::patternImage(QSize(30, 30), 3).save(editedPath));
        // The count before F5 is also the index that the reload's entry will get, which is how it
        // is fetched below.
        const int before = canvas->undoStack->count();

        select({image, text, edited});
        press(Qt::Key_F5);
        QCOMPARE(toastText(), toast);
        QCOMPARE(canvas->undoStack->count(), before + 1);
        // The edited image, and each item whose file is still there.
        const auto *entry = static_cast<const ReloadItemCommand *>(canvas->undoStack->command(before));
        // An item whose file is missing gets no part in the entry, while a note whose file is
        // unchanged still does. With just the image gone that is 1 + 0 + 1 = 2; with both gone, 1.
        QCOMPARE(int(entry->entryList().size()), 1 + (imageGone ? 0 : 1) + (textGone ? 0 : 1));
        QCOMPARE(edited->sourceImage(), decodedFile(editedPath));
        if (imageGone)
            QCOMPARE(image->sourceImage(), imageBefore);
        // Holds in all rows: a missing file keeps the text, and a file still there has the same
        // text to give.
        QCOMPARE(text->toPlainText(), QStringLiteral("a note"));
    }

    void labelsWebSourcesAndStrokesAreLeftAlone()
    {
        // Files named like the labels sit in the working folder: still nothing is read.
        QDir::setCurrent(dir->path());
        // The format is named because these file names have no suffix from which QImage could
        // choose one.
        QVERIFY(corvana::test::patternImage(QSize(20, 20), 7).save(filePath(QStringLiteral("clipboard")), "PNG"));
        QVERIFY(corvana::test::patternImage(QSize(20, 20), 8).save(filePath(QStringLiteral("(web image)")), "PNG"));
        // The stroke's path leads to a real, readable image, so it must be the item's kind that
        // keeps it from being reloaded.
        const QString strokeFile = filePath(QStringLiteral("stroke.png"));
        QVERIFY(corvana::test::patternImage(QSize(20, 20), 9).save(strokeFile));

        QList<MovableImageItem *> items;
        for (const QString &source : {QStringLiteral("clipboard"), QStringLiteral("(web image)"),
                                      QStringLiteral("https://127.0.0.1:9/a.png")}) {
            // The items are 10 x 10 and the files 20 x 20, so a file read by mistake would show in
            // the size alone. They are added without an undo entry, which lets the test expect a
            // count of 0 after F5.
            auto *item = new MovableImageItem(corvana::test::patternImage(QSize(10, 10), 1));
            item->sourcePath = source;
            canvas->addItem(item);
            items.append(item);
        }
        auto *stroke = new KindItem(KindItem::Stroke);
        stroke->sourcePath = strokeFile;
        canvas->addItem(stroke);
        items.append(stroke);
        QList<QImage> before;
        for (MovableImageItem *item : items)
            before.append(item->sourceImage());

        // The spy is set up before F5 and records requests for a toast, so one that has already
        // vanished again would still be counted.
        QSignalSpy toasts(canvas, &ImageCanvas::undoToastRequested);
        select(items);
        press(Qt::Key_F5);
        QCOMPARE(canvas->undoStack->count(), 0);
        QCOMPARE(toasts.size(), 0);
        for (int i = 0; i < items.size(); ++i)
            QCOMPARE(items[i]->sourceImage(), before[i]);
    }

    void aFifoAsSourcePathReloadsNothingWithoutHanging_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("image") << "pipe.png";
        QTest::newRow("text") << "pipe.txt";
    }
    void aFifoAsSourcePathReloadsNothingWithoutHanging()
    {
        QFETCH(QString, name);
        const QString fifo = filePath(name);
        MovableImageItem *item = nullptr;
        // A regular file is imported first and then replaced by a FIFO of the same name, so the
        // item already has this source path when F5 is pressed.
        if (name.endsWith(QLatin1String(".txt"))) {
            QVERIFY(writeFile(fifo, "text"));
            item = importText(fifo);
        } else {
            QVERIFY(corvana::test::patternImage(QSize(20, 20), 4).save(fifo));
            item = importImage(fifo);
        }
        QVERIFY(item);
        QVERIFY(QFile::remove(fifo));
        // mkfifo fails if the name still exists, hence the removal just before.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const int before = canvas->undoStack->count();

        select({item});
        // Must be running before the key press: a reload that blocks on the FIFO would hold this
        // thread, and just the watchdog could free it.
        FifoWatchdog watchdog(fifo, 3000);
        press(Qt::Key_F5);
        // Joins the thread, so `unblocked` has its final value when it is read.
        watchdog.finish();
        QVERIFY2(!watchdog.unblocked, "reload waited on the FIFO");
        QCOMPARE(canvas->undoStack->count(), before);
        // Unlike a missing original, a FIFO does exist, so no toast about a file that could not be
        // located is expected.
        QCOMPARE(toastText(), QString());
    }

    void anOverBudgetFileIsRefusedBeforeDecoding()
    {
        const QString path = filePath(QStringLiteral("grow.png"));
        QVERIFY(corvana::test::patternImage(QSize(30, 30), 5).save(path));
        MovableImageItem *item = importImage(path);
        QVERIFY(item);
        const QImage before = item->sourceImage();
        // Set after the import, so the first picture comes in under the usual limit. The limit is
        // 1 MiB, while 2000 x 2000 pixels of 4 bytes need 16,000,000 bytes.
        BudgetOverride budget(1 << 20);
        // A few kilobytes that decode to 16 MB.
        QVERIFY(writeFile(path, corvana::test::pngBomb(QSize(2000, 2000))));
        select({item});
        press(Qt::Key_F5);
        // The label may be null if no hint was shown. The comparison then fails on the empty
        // string and leaves the test before the next line uses the pointer.
        QCOMPARE(canvas->hintLabel ? canvas->hintLabel->text() : QString(), tooLargeImageHint());
        QVERIFY(canvas->hintLabel->isVisible());
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(item->sourceImage(), before);
    }

    void notesTakeTheirFilesNewText_data()
    {
        QTest::addColumn<QByteArray>("newContent");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("reloads");
        // Windows line ends become plain ones and the final line end is dropped. An emptied file
        // is a valid new text and makes an undo entry, while 1048577 bytes is one more than 1 MiB
        // and leaves the note as it was.
        QTest::newRow("edited") << QByteArray("first\r\nsecond\n") << "first\nsecond" << true;
        QTest::newRow("emptied") << QByteArray() << "" << true;
        QTest::newRow("grown over 1 MiB") << QByteArray(1048577, 'x') << "original" << false;
    }
    void notesTakeTheirFilesNewText()
    {
        QFETCH(QByteArray, newContent);
        QFETCH(QString, expected);
        QFETCH(bool, reloads);
        const QString path = filePath(QStringLiteral("note.txt"));
        QVERIFY(writeFile(path, "original"));
        MovableTextItem *text = importText(path);
        QVERIFY(text);
        QVERIFY(writeFile(path, newContent));
        const int before = canvas->undoStack->count();
        QSignalSpy toasts(canvas, &ImageCanvas::undoToastRequested);
        select({text});
        press(Qt::Key_F5);
        QCOMPARE(text->toPlainText(), expected);
        QCOMPARE(canvas->undoStack->count(), before + (reloads ? 1 : 0));
        QCOMPARE(toasts.size(), 0);
        // In the refused row the last entry is the import, so undoing there would take back the
        // note itself.
        if (reloads) {
            press(Qt::Key_Z, Qt::ControlModifier);
            QCOMPARE(text->toPlainText(), QStringLiteral("original"));
        }
    }

    void aLockedCanvasReloadsNothing()
    {
        const QString path = filePath(QStringLiteral("locked.png"));
        QVERIFY(corvana::test::patternImage(QSize(30, 30), 1).save(path));
        MovableImageItem *item = importImage(path);
        QVERIFY(item);
        const QImage before = item->sourceImage();
        // The file is changed before the lock is set, so a reload that slipped through would show
        // in the pixels.
        QVERIFY(corvana::test::patternImage(QSize(30, 30), 2).save(path));
        select({item});
        canvas->toggleCanvasLockAction();
        press(Qt::Key_F5);
        QVERIFY(toastText().contains(QStringLiteral("locked"), Qt::CaseInsensitive));
        // The one entry is the import, made before the canvas was locked.
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(item->sourceImage(), before);
    }
};

CORVANA_TEST_MAIN(TestReload)
#include "tst_reload.moc"
