// Dragging selected items out of the window hands real files to another program.
//
// The pointer is the X server's own (xdotool): it presses on a selected item, drags it
// past the edge of the board and lets go over a second window that records the drop.
// While the platform's drag loop runs, the test cannot run code of its own in between, so
// each step is a small script entry: an xdotool command and the condition that must hold
// before the next one starts.
#include "TestMain.h"

#include "AnimationFixtures.h"
#include "GlDriverPin.h"
#include "ShownMainWindow.h"
#include "TestImages.h"
#include "XInputScript.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/AnimatedImageItem.h"
#include "items/DrawItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "transfer/CanvasDragExport.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoStack>

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <functional>
#include <map>
#include <memory>

using namespace corvana::test;

namespace {

// A window of another program, as far as a drop goes: it takes any drag and keeps what
// the drop carried.
class DropRecorder : public QWidget
{
public:
    DropRecorder() { setAcceptDrops(true); }

    // Nothing resets these between drags, so a test that runs after a drop has to clear the ones
    // it is going to check.
    int enters = 0;
    int moves = 0;
    bool dropped = false;
    QStringList formats;
    QByteArray uriList;
    QByteArray plainText;

protected:
    void dragEnterEvent(QDragEnterEvent *event) override
    {
        ++enters;
        // Qt sends no move or drop events to a widget that does not accept the enter event, so
        // without this line the later handlers would never run.
        event->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent *event) override
    {
        ++moves;
        event->acceptProposedAction();
    }
    void dropEvent(QDropEvent *event) override
    {
        // The event's data is only valid while the drop is being handled, so everything the test
        // needs is copied out here.
        formats = event->mimeData()->formats();
        uriList = event->mimeData()->data(QStringLiteral("text/uri-list"));
        plainText = event->mimeData()->data(QStringLiteral("text/plain"));
        // Set after the data has been copied, because the scripts and the child process take this
        // flag as the sign that the drop is complete.
        dropped = true;
        event->acceptProposedAction();
    }
};

// The last mouse event the board's viewport received, in its own pixels.
class PointerWatch : public QObject
{
public:
    // Starts far away from any real position, so that no script step can find its target already
    // reached before the pointer has moved.
    QPoint lastMove{-100000, -100000};
    // Only ever counts up; a step remembers the count before its press and waits for a larger one.
    int presses = 0;

protected:
    // Watches without interfering: the base implementation returns false, so the viewport still
    // handles each event it receives.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseMove)
            lastMove = static_cast<QMouseEvent *>(event)->position().toPoint();
        else if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        return QObject::eventFilter(watched, event);
    }
};

QStringList moveTo(QPoint global)
{
    return xdoMoveTo(global);
}

// Sets a file's or folder's modification time (the entry itself, links included).
bool setModified(const QString &path, qint64 msSinceEpoch)
{
    // Splits milliseconds into seconds and nanoseconds: 1500 ms becomes 1 s and 500,000,000 ns.
    const timespec when{time_t(msSinceEpoch / 1000), long((msSinceEpoch % 1000) * 1000000)};
    const timespec times[2] = {when, when};
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A partial write counts as a failure too.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, which then fails the comparison with the
    // expected bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QImage takes images of different formats as unequal even if they look the same, so both sides of
// a comparison pass through this one format.
QImage asRgba(const QImage &image)
{
    return image.convertToFormat(QImage::Format_RGBA8888);
}

constexpr qint64 kHourMs = 3600 * 1000;

// The drop recorder of a second process: the test runs itself again with this variable set.
constexpr char kRoleVariable[] = "CORVANA_DRAGOUT_TEST_ROLE";
// Both processes use this constant: the child places its window by it, and the parent aims the
// pointer at its centre without having to ask. It lies to the right of the main window and below
// the parent's own recorder, so a drop there cannot land on either.
const QRect kChildRecorderRect(1200, 600, 300, 300);

bool isRecorderChild()
{
    return qEnvironmentVariable(kRoleVariable) == QLatin1String("recorder");
}

// The second process: a recorder window that reports on its standard output when the
// drag has reached it and, once dropped on, what the drop carried.
void runRecorderChild()
{
    // This runs inside a test function of the child, so a failed check here ends the function and
    // makes the child exit with a non-zero code, which the parent looks at.
    DropRecorder recorder;
    recorder.setWindowTitle(QStringLiteral("drop recorder in another process"));
    recorder.setGeometry(kChildRecorderRect);
    recorder.show();
    QVERIFY(QTest::qWaitForWindowExposed(&recorder));
    QFile out;
    QVERIFY(out.open(stdout, QIODevice::WriteOnly));
    // The test framework writes to the same output, so each line carries a prefix that the parent
    // can search for. Each line is flushed at once because the parent waits for it while this
    // process is still running; left in a buffer, it would stall the script.
    const auto say = [&out](const QByteArray &line) {
        out.write("recorder: " + line + "\n");
        out.flush();
    };
    say("ready");
    bool toldEnter = false;
    // Bounds the child's life if the parent fails before it drops anything.
    QDeadlineTimer deadline(60000);
    while (!recorder.dropped && !deadline.hasExpired()) {
        // Waiting through qWait keeps the event loop running; the enter, move and drop events
        // would not arrive otherwise.
        QTest::qWait(5);
        // The report waits for a move as well as the enter event, and it is sent only once,
        // however long the drag stays over the window.
        if (!toldEnter && recorder.enters > 0 && recorder.moves > 0) {
            say("enter");
            toldEnter = true;
        }
    }
    QVERIFY(recorder.dropped);
    // The list contains line ends of its own; base64 keeps it on one line for the parent to cut
    // out.
    say("uri " + recorder.uriList.toBase64());
    // Comes after the list, since the parent's script takes this word as the end of the drop.
    say("dropped");
}

} // namespace

// One window, board and recorder serve all the tests, and each test first clears the board. In the
// recorder child none of them is created, so code that runs there must not touch them.
class TestDragExportGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    std::unique_ptr<DropRecorder> recorder;
    // Borrowed from the window, and valid only until the window is reset in cleanupTestCase().
    ImageCanvas *canvas = nullptr;
    PointerWatch watch;
    std::unique_ptr<QTemporaryDir> temp;

    // Encodes the picture and builds the item from the decoded result, not from the original, so
    // that its pixels agree with its stored bytes even for a lossy format such as jpg. Callers
    // then change names, formats or pixels to make the case they need.
    MovableImageItem *addBytesImage(const QImage &image, const char *format, QPointF pos)
    {
        const QByteArray bytes = encodeImage(image, format);
        auto *item = new MovableImageItem(QImage::fromData(bytes));
        item->setEncodedSource(bytes, QString::fromLatin1(format));
        item->setPos(pos);
        canvas->addItem(item);
        return item;
    }

    QPoint globalOf(QPoint viewportPos) const { return canvas->viewport()->mapToGlobal(viewportPos); }

    // The result depends on the current scroll position and zoom, so it has to be computed after
    // the view has been set and must not be kept across a change of view.
    QPoint viewportCentreOf(QGraphicsItem *item) const
    {
        return canvas->mapFromScene(item->sceneBoundingRect().center());
    }

    // Hidden and system entries are listed too, so that links, even broken ones, and dot files
    // cannot escape the comparisons before and after a drag.
    QStringList stagingEntries() const
    {
        return QDir(CanvasDragExport::dragOutFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                                 | QDir::NoDotAndDotDot);
    }

    // The drag in progress is recognised by its QDrag object, which is a child somewhere below the
    // window while it exists.
    bool dragRunning() const { return window->findChild<QDrag *>() != nullptr; }

    // The script of one drag out: press on `pressed`, go 6 px past the board's right
    // edge (`atSix` records what that did), then 7 px, then over the recorder and let go.
    QList<XInputScript::Step> dragOutScript(QGraphicsItem *pressed, std::function<void()> atSix, bool expectDrag)
    {
        // All positions are worked out once, when the script is built, so the view, the items and
        // the recorder must stay put until it has run.
        const QPoint press = viewportCentreOf(pressed);
        const QRect r = canvas->viewport()->rect();
        const QPoint inside = press + QPoint(20, 10);
        // QRect::right() is the last column inside: in a viewport 900 px wide it is 899, and 6 px
        // outside is 905. The viewport still reports such positions while the button is held down.
        const QPoint six(r.right() + 6, inside.y());
        const QPoint seven(r.right() + 7, inside.y());
        const QPoint over = recorder->mapToGlobal(recorder->rect().center());
        QList<XInputScript::Step> steps;
        steps.append({QStringLiteral("to the item"), moveTo(globalOf(press)),
                      [this, press] { return watch.lastMove == press; }});
        // Taken while the script is built, before its press can happen.
        const int pressesBefore = watch.presses;
        steps.append({QStringLiteral("press"), {QStringLiteral("mousedown"), QStringLiteral("1")},
                      [this, pressesBefore] { return watch.presses > pressesBefore; }});
        steps.append({QStringLiteral("drag inside"), moveTo(globalOf(inside)),
                      [this, inside] { return watch.lastMove == inside; }});
        // The callback runs from the step's condition, and only after the viewport has received
        // this very move. It therefore sees the state that the move has produced, before the
        // pointer goes one pixel further.
        steps.append({QStringLiteral("6 px outside"), moveTo(globalOf(six)), [this, six, atSix] {
                          if (watch.lastMove != six)
                              return false;
                          atSix();
                          return true;
                      }});
        if (expectDrag) {
            // From here on the drag takes the mouse events and the viewport no longer sees them,
            // so the conditions change from the watched position to the drag itself and then to
            // the recorder.
            steps.append({QStringLiteral("7 px outside"), moveTo(globalOf(seven)), [this] { return dragRunning(); }});
            steps.append({QStringLiteral("over the recorder"), moveTo(over),
                          [this] { return recorder->enters > 0 && recorder->moves > 0; }});
            // A second position makes the recorder receive another move, so the release comes only
            // after the target has answered more than once.
            steps.append({QStringLiteral("nudge over the recorder"), moveTo(over + QPoint(4, 3)),
                          [this] { return recorder->moves > 1; }});
            steps.append({QStringLiteral("release"), {QStringLiteral("mouseup"), QStringLiteral("1")},
                          [this] { return recorder->dropped; }});
        } else {
            // Without a drag the viewport keeps receiving moves as long as the button is held, so
            // the position can still be waited for.
            steps.append({QStringLiteral("7 px outside"), moveTo(globalOf(seven)),
                          [this, seven] { return watch.lastMove == seven; }});
            // The last two steps have no condition to wait for; the caller checks afterwards where
            // the pointer ended up.
            steps.append({QStringLiteral("over the recorder"), moveTo(over), nullptr});
            steps.append({QStringLiteral("release"), {QStringLiteral("mouseup"), QStringLiteral("1")}, nullptr});
        }
        return steps;
    }

private slots:
    void initTestCase()
    {
        // The child needs neither the board nor the pointer, and it must not open a second main
        // window over the first.
        if (isRecorderChild())
            return;
        temp = std::make_unique<QTemporaryDir>();
        QVERIFY(temp->isValid());
        // A missing tool fails the whole run here, with a clear message, before any script could
        // wait in vain.
        QVERIFY2(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("version")}) == 0,
                 "xdotool is needed to drive the pointer");
        window = std::make_unique<MainWindow>();
        canvas = window->canvas;
        QVERIFY(showWithGpuBoard(*window, QRect(60, 60, 900, 640)));
        recorder = std::make_unique<DropRecorder>();
        recorder->setWindowTitle(QStringLiteral("drop recorder"));
        // The main window ends at x = 960, so the pointer leaves the board and crosses free space
        // before it reaches this window.
        recorder->setGeometry(QRect(1200, 200, 320, 320));
        recorder->show();
        QVERIFY(QTest::qWaitForWindowExposed(recorder.get()));
        canvas->viewport()->installEventFilter(&watch);
    }

    void cleanupTestCase()
    {
        // In the recorder child the set-up stopped early and there is nothing to take down.
        if (!window)
            return;
        // Has to come before the window goes, because the stack is reached through the canvas.
        canvas->undoStack->clear();
        window.reset();
        recorder.reset();
        pinLoadedGlDrivers();
    }

    // One drag of every kind of item: files come from the items' own bytes where they are
    // current and of a plain format, PNGs of their rendering otherwise; old staging
    // entries are swept first.
    void dragOutWritesFilesAndSweeps()
    {
        canvas->clearCanvas();
        canvas->setViewState(0, 0, 1.0);
        const QString dragOut = CanvasDragExport::dragOutFolder();
        QVERIFY(dragOut.startsWith(QDir::homePath()) || dragOut.startsWith(qEnvironmentVariable("XDG_CACHE_HOME")));

        // Entries of earlier drags: judged by the stamp in a "<pid>-<ms>" name, else by
        // the modification time.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // The ages of 25 hours and 1 hour lie on either side of the sweep's limit. The
        // modification times set further down say the opposite, so the outcome shows which of the
        // two was used.
        const QString oldStamp = QStringLiteral("4242-%1").arg(now - 25 * kHourMs);
        const QString newStamp = QStringLiteral("4242-%1").arg(now - 1 * kHourMs);
        QVERIFY(QDir().mkpath(dragOut + "/" + oldStamp));
        // Gives the old folder some content, so that removing it has to be recursive. It is
        // written before the times are set, since adding a file renews the folder's modification
        // time.
        QVERIFY(writeFile(dragOut + "/" + oldStamp + "/a.png", "x"));
        QVERIFY(QDir().mkpath(dragOut + "/" + newStamp));
        QVERIFY(QDir().mkpath(dragOut + "/leftover"));
        // A stamp too long to be a time: judged by its (fresh) modification time.
        const QString hugeStamp = QStringLiteral("4242-99999999999999999999");
        // Twenty digits are more than a qint64 can hold, whose largest value has nineteen.
        QVERIFY(QDir().mkpath(dragOut + "/" + hugeStamp));
        QVERIFY(writeFile(dragOut + "/fresh.txt", "x"));
        QVERIFY(writeFile(dragOut + "/old.txt", "x"));
        QVERIFY(QDir().mkpath(temp->filePath("outside")));
        QVERIFY(writeFile(temp->filePath("outside/keep.txt"), "keep"));
        // A link whose name carries a stamp of 1 ms, hence a very old one. The sweep has to remove
        // the link itself and leave the folder it points to alone, which the check of keep.txt at
        // the end confirms.
        QVERIFY(QFile::link(temp->filePath("outside"), dragOut + "/4242-1"));
        QVERIFY(setModified(dragOut + "/" + oldStamp, now));            // new time, old stamp: swept
        QVERIFY(setModified(dragOut + "/" + newStamp, now - 72 * kHourMs)); // old time, new stamp: kept
        QVERIFY(setModified(dragOut + "/leftover", now - 48 * kHourMs));
        QVERIFY(setModified(dragOut + "/old.txt", now - 48 * kHourMs));
        // Taken after all old entries are in place and before the drag, so that it can show both
        // that nothing happened at 6 px and that the new folder's name is a fresh one.
        const QStringList before = stagingEntries();

        // The dragged items.
        MovableImageItem *pressed = addBytesImage(patternImage(QSize(100, 80), 1), "png", QPointF(-50, -40));
        pressed->sourcePath = QStringLiteral("/pictures/Upper.PNG");
        pressed->encodedFormat = QStringLiteral("PNG"); // the extension is written lower-case
        MovableImageItem *photoA = addBytesImage(patternImage(QSize(60, 40), 2), "jpg", QPointF(100, -40));
        photoA->sourcePath = QStringLiteral("/a/photo.jpg");
        MovableImageItem *photoB = addBytesImage(patternImage(QSize(60, 40), 3), "jpg", QPointF(180, -40));
        // Same file name as the item before, from another folder: one of the two has to become
        // "photo (1).jpg".
        photoB->sourcePath = QStringLiteral("/b/photo.jpg");
        MovableImageItem *cropped = addBytesImage(patternImage(QSize(60, 40), 4), "png", QPointF(-200, -40));
        cropped->sourcePath = QStringLiteral("/pictures/crop.png");
        const QImage croppedPixels = cropped->pixels.copy(5, 5, 30, 20);
        // New pixels make the stored bytes out of date, so the export has to encode what the item
        // shows now and not hand out the old file.
        cropped->setSourceImage(croppedPixels);
        auto *note = new MovableTextItem(QStringLiteral("A note to drag"));
        // The name is kept but the extension is not: the note is exported as a picture, memo.png.
        note->sourcePath = QStringLiteral("/notes/memo.txt");
        note->setPos(-200, 100);
        canvas->addItem(note);
        auto *stroke = new DrawItem(4, QColor(10, 200, 30), Qt::SolidLine, Qt::RoundCap);
        stroke->setPoints({{0, 0}, {30, 20}, {60, 0}});
        stroke->setPos(-100, 100);
        stroke->exportName = QStringLiteral("stroke");
        canvas->addItem(stroke);
        MovableImageItem *pasted = addBytesImage(patternImage(QSize(40, 40), 5), "png", QPointF(0, 100));
        // Not a path to a file, so the export falls back to a name made from the item's place in
        // the selection.
        pasted->sourcePath = QStringLiteral("clipboard");
        MovableImageItem *odd = addBytesImage(patternImage(QSize(40, 40), 6), "png", QPointF(60, 100));
        // The colon and the slash both become underscores, giving a_b_c.png.
        odd->exportName = QStringLiteral("a:b/c");
        // A project's hostile names: neither may lead out of the staging folder.
        MovableImageItem *hostile = addBytesImage(patternImage(QSize(40, 40), 7), "png", QPointF(120, 100));
        // The slashes are replaced and the dots stay, so the file is .._.._x.png, an ordinary name
        // inside the staging folder. The unusable format below leads to a PNG of the pixels.
        hostile->exportName = QStringLiteral("../../x");
        hostile->encodedFormat = QStringLiteral("png/../../y");
        // Two frames, so that a byte comparison would notice if only the visible one had been
        // exported.
        const QByteArray gif = solidColourGifFrames(QSize(30, 30), {Qt::red, Qt::blue});
        auto *gifItem = new AnimatedImageItem(gif);
        gifItem->sourcePath = QStringLiteral("/anim/spin.gif");
        gifItem->setPos(180, 100);
        canvas->addItem(gifItem);
        const QImage frame0 = asRgba(patternImage(QSize(30, 20), 9));
        const QImage frame1 = asRgba(patternImage(QSize(30, 20), 10));
        auto *blob = new AnimatedImageItem(encodeFrameBlob({frame0, frame1}, {100, 100}));
        blob->exportName = QStringLiteral("blob");
        // Paused before the frame is chosen, so that the picture cannot advance between the
        // reference image taken below and the export.
        blob->pause();
        blob->setCurrentFrame(1);
        blob->setPos(240, 100);
        canvas->addItem(blob);
        // A cold greyscale image, far from the view so that nothing else wakes it up.
        const QImage colour = asRgba(patternImage(QSize(300, 200), 11));
        MovableImageItem *grey = addBytesImage(colour, "png", QPointF(50000, 50000));
        grey->exportName = QStringLiteral("grey");
        grey->buildMipsSync();
        grey->bytesVerified = true;
        // The item must really be cold at this point, or the later check that the export left it
        // cold would prove nothing.
        QVERIFY(grey->makeCold(1));
        // Set on the item only; the stored bytes remain in colour. The exported file must
        // therefore hold converted pixels and not those bytes.
        grey->greyscale = true;

        const QList<QGraphicsItem *> all = {pressed, photoA, photoB, cropped, note, stroke, pasted,
                                            odd,     hostile, gifItem, blob,   grey};
        // The drag first moves the items along with the pointer, so each starting position is kept
        // for the comparison afterwards.
        std::map<QGraphicsItem *, QPointF> positions;
        for (QGraphicsItem *item : all) {
            item->setSelected(true);
            positions[item] = item->pos();
        }
        QCoreApplication::processEvents();
        QVERIFY(canvas->viewport()->rect().contains(viewportCentreOf(pressed)));
        // The scene gives no promise about the order of its selection, so the list is kept: the
        // fallback name of the pasted item depends on its place in it.
        const QList<QGraphicsItem *> dragged = canvas->scene->selectedItems();
        QCOMPARE(dragged.size(), all.size());
        const int undoCount = canvas->undoStack->count();
        // Reference pictures are rendered before the drag, so they show the items as they were
        // when the pointer pressed.
        const QImage noteRaster = asRgba(note->renderToImage(1.0));
        const QImage strokeRaster = asRgba(stroke->renderToImage(1.0));
        const QImage blobFrame = asRgba(blob->displayImage());

        // Starts as true, so the test also fails if the script never gets as far as the 6 px step.
        bool dragAtSix = true;
        XInputScript script;
        // At 6 px the move is an item drag still: no drag-out began (it would have ended
        // the candidate press at once, before its deferred start).
        script.start(dragOutScript(
            pressed, [&] { dragAtSix = !canvas->dragOutCandidate || dragRunning() || stagingEntries() != before; },
            true));
        QTRY_VERIFY_WITH_TIMEOUT(script.finished, 30000);
        QVERIFY2(script.failure.isEmpty(), qPrintable(script.failure));
        QVERIFY2(!dragAtSix, "6 px outside the board started a drag");

        // Back where the press found them, with no move entry.
        QTRY_VERIFY(!dragRunning());
        for (QGraphicsItem *item : all)
            QCOMPARE(item->pos(), positions[item]);
        QCOMPARE(canvas->undoStack->count(), undoCount);

        // The drop: one URL per item, all in one new staging folder.
        QVERIFY(recorder->formats.contains(QStringLiteral("text/uri-list")));
        QVERIFY(recorder->formats.contains(QStringLiteral("text/plain")));
        QVERIFY(recorder->uriList.endsWith("\r\n"));
        // Each URL ends in CR LF.
        QList<QByteArray> lines = recorder->uriList.split('\n');
        // Splitting at each line feed leaves an empty piece after the last one, so 12 URLs give 13
        // pieces until it is removed.
        QVERIFY(lines.last().isEmpty());
        lines.removeLast();
        QCOMPARE(lines.size(), all.size());
        QList<QByteArray> encoded;
        QStringList paths;
        for (const QByteArray &line : lines) {
            QVERIFY(line.endsWith('\r'));
            encoded.append(line.chopped(1));
            const QUrl url = QUrl::fromEncoded(encoded.last());
            QVERIFY(url.isLocalFile());
            paths.append(url.toLocalFile());
        }
        // The plain text is the same encoded URLs, joined by line feeds and without one at the
        // end.
        QCOMPARE(recorder->plainText, encoded.join('\n'));
        // The first path sets the folder, and the loop below holds the others to it. It must be a
        // direct child of the drag-out folder and must not have been there before.
        const QString staging = QFileInfo(paths.first()).absolutePath();
        QCOMPARE(QFileInfo(staging).absolutePath(), QDir(dragOut).absolutePath());
        QVERIFY(!before.contains(QFileInfo(staging).fileName()));
        // The name follows the "<pid>-<ms>" pattern that the sweep reads, with this process's own
        // id in front.
        QVERIFY(QRegularExpression(QStringLiteral("^%1-\\d+$").arg(QCoreApplication::applicationPid()))
                    .match(QFileInfo(staging).fileName())
                    .hasMatch());
        std::map<QString, QString> byName;
        for (const QString &path : paths) {
            QCOMPARE(QFileInfo(path).absolutePath(), staging);
            struct stat st;
            // The leading :: picks the function, since a struct of the same name exists. Masking
            // with 0777 leaves the permission bits alone and drops the file type.
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
            QCOMPARE(int(st.st_mode & 0777), 0644);
            byName[QFileInfo(path).fileName()] = path;
        }
        // Counts what is on disk, so a stray extra file would be noticed even though no URL names
        // it.
        QCOMPARE(QDir(staging).entryList(QDir::Files | QDir::Hidden).size(), all.size());

        // Files from the items' own bytes.
        QCOMPARE(readFile(byName["Upper.png"]), pressed->encodedBytes);
        QVERIFY(byName.count("photo.jpg") && byName.count("photo (1).jpg"));
        const QByteArray first = readFile(byName["photo.jpg"]);
        const QByteArray second = readFile(byName["photo (1).jpg"]);
        // Which of the two gets the number depends on the order of the selection, so either way
        // round is accepted, but each content must appear once.
        QVERIFY((first == photoA->encodedBytes && second == photoB->encodedBytes)
                || (first == photoB->encodedBytes && second == photoA->encodedBytes));
        // Numbers count from 1: an item at index 3 of the selection becomes image_4.png.
        const QString pastedName = QStringLiteral("image_%1.png").arg(dragged.indexOf(pasted) + 1);
        QCOMPARE(readFile(byName[pastedName]), pasted->encodedBytes);
        QCOMPARE(readFile(byName["a_b_c.png"]), odd->encodedBytes);
        QCOMPARE(readFile(byName["spin.gif"]), gif);

        // PNGs of what the items show.
        const auto png = [&](const char *name) { return asRgba(QImage(byName[QString::fromUtf8(name)], "PNG")); };
        // From here on the pixels are compared and not the files' bytes, because these PNGs are
        // encoded during the export.
        QCOMPARE(png("crop.png"), asRgba(croppedPixels));
        QCOMPARE(png("memo.png"), noteRaster);
        QCOMPARE(png("stroke.png"), strokeRaster);
        QCOMPARE(png("blob.png"), blobFrame);
        QCOMPARE(png(".._.._x.png"), asRgba(hostile->pixels));
        QCOMPARE(png("grey.png"), greyscaleImage(colour));
        QVERIFY2(grey->cold, "encoding a cold image for the drag made it resident");
        QVERIFY(!QFileInfo::exists(QDir(dragOut).absoluteFilePath("../../x.png")));
        QVERIFY(!QFileInfo::exists(QDir(staging).absoluteFilePath("../../y")));

        // The sweep.
        const QStringList after = stagingEntries();
        QVERIFY(!after.contains(oldStamp));
        QVERIFY(after.contains(newStamp));
        QVERIFY(!after.contains(QStringLiteral("leftover")));
        QVERIFY(after.contains(hugeStamp));
        QVERIFY(after.contains(QStringLiteral("fresh.txt")));
        QVERIFY(!after.contains(QStringLiteral("old.txt")));
        QVERIFY(!after.contains(QStringLiteral("4242-1")));
        QCOMPARE(readFile(temp->filePath("outside/keep.txt")), QByteArray("keep"));
    }

    // An item that yields no file: no drag, no staging folder, the items back in place.
    void dragWithoutFilesStartsNothing()
    {
        canvas->clearCanvas();
        canvas->setViewState(0, 0, 1.0);
        auto *empty = new MovableImageItem(QSize(100, 80), QImage::Format_RGBA8888);
        empty->setPos(-50, -40);
        canvas->addItem(empty);
        empty->setSelected(true);
        QCoreApplication::processEvents();
        const QPointF start = empty->pos();
        const int undoCount = canvas->undoStack->count();
        const QStringList before = stagingEntries();
        // The previous test left its drop recorded here; without this reset the checks below would
        // see that one.
        recorder->enters = 0;
        recorder->dropped = false;

        bool everDragged = false;
        XInputScript script;
        QList<XInputScript::Step> steps = dragOutScript(empty, [] {}, false);
        // Looks for a drag every millisecond for as long as the script runs, so that one which
        // starts and ends between two steps is not missed.
        QTimer spy;
        connect(&spy, &QTimer::timeout, this, [&] { everDragged = everDragged || dragRunning(); });
        spy.start(1);
        script.start(steps);
        QTRY_VERIFY_WITH_TIMEOUT(script.finished, 30000);
        QVERIFY2(script.failure.isEmpty(), qPrintable(script.failure));
        // The script does not wait on its last steps, so this confirms that the pointer really got
        // to the recorder. The spy keeps running until then to cover the whole way.
        QTRY_COMPARE(watch.lastMove, canvas->viewport()->mapFromGlobal(recorder->mapToGlobal(recorder->rect().center())));
        spy.stop();

        QVERIFY(!everDragged);
        QCOMPARE(recorder->enters, 0);
        QVERIFY(!recorder->dropped);
        // No staging folder may remain, not even an empty one.
        QCOMPARE(stagingEntries(), before);
        QCOMPARE(empty->pos(), start);
        QCOMPARE(canvas->undoStack->count(), undoCount);
    }

    // A drop into another program: the receiver asks for the data after the drop, when
    // this process has already left the drag, so what was dragged must still be there.
    void dragOutReachesAnotherProcess()
    {
        // The child process enters this same test function and takes the recorder's part in it,
        // before any of the members it lacks is used.
        if (isRecorderChild()) {
            runRecorderChild();
            return;
        }
        canvas->clearCanvas();
        canvas->setViewState(0, 0, 1.0);
        MovableImageItem *item = addBytesImage(patternImage(QSize(100, 80), 12), "png", QPointF(-50, -40));
        item->sourcePath = QStringLiteral("/pictures/far.png");
        item->setSelected(true);
        QCoreApplication::processEvents();

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kRoleVariable), QStringLiteral("recorder"));
        child.setProcessEnvironment(env);
        // Error output goes straight through to the terminal, while standard output stays on the
        // pipe that the parent reads.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), corvana::test::testProcessArguments({QStringLiteral("dragOutReachesAnotherProcess")}));
        QVERIFY(child.waitForStarted());
        QByteArray heard;
        // Adds whatever has arrived to the text heard so far and searches all of it, so a line
        // counts even if it came in before anyone asked for it or arrived in pieces.
        const auto said = [&](const QByteArray &line) {
            heard += child.readAllStandardOutput();
            return heard.contains("recorder: " + line);
        };
        // The pointer must not set out before the other window is on screen, or the release would
        // land on nothing.
        QTRY_VERIFY_WITH_TIMEOUT(said("ready"), 60000);

        const QPoint press = viewportCentreOf(item);
        const QPoint inside = press + QPoint(20, 10);
        const QPoint outside(canvas->viewport()->rect().right() + 7, inside.y());
        const QPoint over = kChildRecorderRect.center();
        const int pressesBefore = watch.presses;
        XInputScript script;
        // The recorder's events happen in another process, so the later conditions go by the lines
        // it prints. "drag inside" goes straight on to 7 px, as the 6 px limit is tested above.
        script.start({
            {QStringLiteral("to the item"), moveTo(globalOf(press)), [&] { return watch.lastMove == press; }},
            {QStringLiteral("press"), {QStringLiteral("mousedown"), QStringLiteral("1")},
             [&] { return watch.presses > pressesBefore; }},
            {QStringLiteral("drag inside"), moveTo(globalOf(inside)), [&] { return watch.lastMove == inside; }},
            {QStringLiteral("7 px outside"), moveTo(globalOf(outside)), [&] { return dragRunning(); }},
            {QStringLiteral("over the other program"), moveTo(over), [&] { return said("enter"); }},
            {QStringLiteral("nudge"), moveTo(over + QPoint(4, 3)), nullptr},
            {QStringLiteral("release"), {QStringLiteral("mouseup"), QStringLiteral("1")},
             [&] { return said("dropped"); }},
        });
        QTRY_VERIFY_WITH_TIMEOUT(script.finished, 60000);
        QVERIFY2(script.failure.isEmpty(), qPrintable(script.failure));
        // The child leaves on its own after its last line; what it wrote just before that is
        // collected below, once it has ended.
        QTRY_VERIFY_WITH_TIMEOUT(child.state() == QProcess::NotRunning, 60000);
        heard += child.readAllStandardOutput();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, heard.constData());

        // The other program got the file's address, and the file holds the item's bytes.
        const int at = heard.indexOf("recorder: uri ");
        QVERIFY(at >= 0);
        // Skips the prefix and reads up to the line's end, which leaves just the base64 text.
        const int from = at + int(qstrlen("recorder: uri "));
        const QByteArray uriList = QByteArray::fromBase64(heard.mid(from, heard.indexOf('\n', from) - from));
        QVERIFY2(uriList.endsWith("\r\n"), uriList.constData());
        // With a single item the list is one URL and its CR LF, which trimming removes.
        const QUrl url = QUrl::fromEncoded(uriList.trimmed());
        QVERIFY(url.isLocalFile());
        QCOMPARE(QFileInfo(url.toLocalFile()).fileName(), QStringLiteral("far.png"));
        // Read after the drop and after the receiver has exited, so the staged file has to outlive
        // the drag itself.
        QCOMPARE(readFile(url.toLocalFile()), item->encodedBytes);
    }
};

CORVANA_TEST_MAIN(TestDragExportGl)
#include "tst_dragexport_gl.moc"
