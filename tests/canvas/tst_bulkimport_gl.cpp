// Hundreds of tiny PNGs reach the shown main window the ways a user brings a folder of
// them: their file list copied in a file manager and pasted with Ctrl+V on the X keyboard,
// or the folder dropped on the board. All of them land, each once, side by side without
// overlapping, above what was there, selected as one undo entry, and the screen shows
// their own pixels. While the import runs, the board never holds part of them (piled up
// where they would be made): they join it together, once placed. The window keeps
// answering at the end too: the items are registered a bounded number per event-loop
// turn, and the first frame of the new board is drawn in a turn after the one that
// enters the import in the undo history. While files come faster than that, the import
// hands events to the event loop once a slice of time has passed, not after every file.
#include "TestMain.h"

#include "BoardLoading.h"
#include "ScreenPixels.h"
#include "ShownMainWindow.h"
#include "XInput.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "render/RhiViewport.h"

#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QMimeData>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUndoStack>

#include <memory>

using namespace corvana::test;

namespace {

constexpr int kFiles = 400;
constexpr int kSide = 16;

// A colour of its own for each file, apart from its neighbours' and from the board's.
QColor fileColour(int index)
{
    return QColor(40 + (index * 37) % 200, 40 + (index * 91) % 200, 40 + (index * 53) % 200);
}

QString fileName(int index)
{
    return QStringLiteral("tiny%1.png").arg(index, 3, 10, QLatin1Char('0'));
}

// Rows of image facts the board has registered so far.
int registeredRows(ImageCanvas *canvas)
{
    QSqlQuery query(QSqlDatabase::database(canvas->metadataStore.connectionName(), false));
    return query.exec(QStringLiteral("SELECT count(*) FROM images")) && query.next() ? query.value(0).toInt() : -1;
}

// The import hands events to the event loop at most once per this many milliseconds
// between files that are ready (it waits for the others in a loop of its own).
constexpr qint64 kEventSliceMs = 25;

// Counts the times the import's own code hands control to the event loop, at the loop
// level the import started on: each such pass over the posted events delivers a marker
// event once, and the marker posts itself again on every delivery. The loops in which the
// import waits for a file run one level deeper and are not counted. Only turns while the
// board is busy with the import and before its first image is registered count as turns
// between files.
class EventTurnCounter : public QObject
{
public:
    static constexpr QEvent::Type kMarker = QEvent::Type(QEvent::User + 651);

    EventTurnCounter(ImageCanvas *canvas, int rowsAtStart)
        : canvas(canvas), rowsAtStart(rowsAtStart), level(QThread::currentThread()->loopLevel())
    {
        clock.start();
        QCoreApplication::postEvent(this, new QEvent(kMarker));
    }
    ~EventTurnCounter() override { QCoreApplication::removePostedEvents(this); }

    int turns = 0;
    // Turns once the images are being registered (a few: at least one after the last).
    int registeringTurns = 0;
    // When the marker first met the busy board (the import then waits for its first files,
    // so this is within a turn of its start), and when the last counted turn came.
    qint64 startMs = -1;
    qint64 lastTurnMs = -1;

    qint64 countedMs() const { return turns > 0 ? lastTurnMs - startMs : 0; }

protected:
    void customEvent(QEvent *event) override
    {
        if (event->type() != kMarker)
            return;
        if (canvas->boardBusy()) {
            const bool ownTurn = QThread::currentThread()->loopLevel() == level;
            if (registeredRows(canvas) > rowsAtStart) {
                registeringTurns += ownTurn ? 1 : 0;
            } else {
                if (startMs < 0)
                    startMs = clock.elapsed();
                if (ownTurn) {
                    ++turns;
                    lastTurnMs = clock.elapsed();
                }
            }
        }
        QCoreApplication::postEvent(this, new QEvent(kMarker));
    }

private:
    ImageCanvas *canvas;
    int rowsAtStart;
    int level;
    QElapsedTimer clock;
};

} // namespace

class TestBulkImportGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;
    std::unique_ptr<QTemporaryDir> temp;
    QString folder;

private slots:
    void initTestCase()
    {
        temp = std::make_unique<QTemporaryDir>();
        folder = temp->filePath(QStringLiteral("icons"));
        QVERIFY(QDir().mkpath(folder));
        for (int i = 0; i < kFiles; ++i) {
            QImage image(kSide, kSide, QImage::Format_ARGB32);
            image.fill(fileColour(i));
            // A translucent corner, so that the files are not all plain opaque squares.
            image.setPixelColor(0, 0, QColor(255, 255, 255, 100));
            QVERIFY(image.save(QDir(folder).filePath(fileName(i)), "png"));
        }
        QVERIFY(openShownMainWindow(window, canvas, view));
    }

    void cleanupTestCase()
    {
        QGuiApplication::clipboard()->clear();
        closeShownMainWindow(window);
    }

    void folderOfTinyPngsLandsWhole_data()
    {
        QTest::addColumn<bool>("drop");
        QTest::newRow("file list pasted with Ctrl+V") << false;
        QTest::newRow("folder dropped") << true;
    }

    void folderOfTinyPngsLandsWhole()
    {
        QFETCH(bool, drop);
        canvas->clearCanvas();
        canvas->undoStack->clear();
        resetBoardView(canvas, QPointF());
        // An image already on the board, under the place of the import.
        QImage under(300, 300, QImage::Format_RGBA8888);
        under.fill(QColor(250, 250, 250));
        auto *old = new MovableImageItem(under);
        old->setPos(-150, -150);
        old->setZValue(7);
        canvas->addItem(old);
        const int before = int(boardImages(*canvas).size());

        // Every count of images the board holds while the import runs, and the most
        // images registered between two event-loop turns.
        QSet<int> seen;
        const int rowsAtStart = registeredRows(canvas);
        QVERIFY(rowsAtStart > 0);
        int rowsBefore = rowsAtStart;
        int mostRowsInTurn = 0;
        QTimer watch;
        watch.setInterval(1);
        connect(&watch, &QTimer::timeout, this, [&] {
            seen.insert(int(boardImages(*canvas).size()) - before);
            const int rows = registeredRows(canvas);
            mostRowsInTurn = std::max(mostRowsInTurn, rows - rowsBefore);
            rowsBefore = rows;
        });
        watch.start();
        // Frames drawn after the import entered the undo history and before its turn
        // ended (a dropped folder's import runs under importRunning).
        int framesInPushTurn = 0;
        QMetaObject::Connection frames = connect(canvas->rhiViewport, &RhiViewport::frameRendered, this, [&] {
            if (canvas->importRunning && canvas->undoStack->count() == 1)
                ++framesInPushTurn;
        });

        auto turnCounter = std::make_unique<EventTurnCounter>(canvas, rowsAtStart);

        QList<QUrl> urls;
        for (int i = 0; i < kFiles; ++i)
            urls.append(QUrl::fromLocalFile(QDir(folder).filePath(fileName(i))));
        if (drop) {
            // The folder, as a file manager drags it.
            QMimeData mime;
            mime.setUrls({QUrl::fromLocalFile(folder)});
            const QPoint pos = view->rect().center();
            const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
            QDragEnterEvent enter(pos, actions, &mime, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(view, &enter);
            QDragMoveEvent move(pos, actions, &mime, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(view, &move);
            QDropEvent dropEvent(QPointF(pos), actions, &mime, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(view, &dropEvent);
            QVERIFY(dropEvent.isAccepted());
        } else {
            // The files as a file manager copies them.
            auto *mime = new QMimeData;
            mime->setUrls(urls);
            QGuiApplication::clipboard()->setMimeData(mime);
            QVERIFY(xPointerTo(view, view->rect().center()));
            view->setFocus();
            QTRY_VERIFY(view->hasFocus() && window->isActiveWindow());
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+v")}));
        }
        QTRY_VERIFY_WITH_TIMEOUT(canvas->undoStack->count() == 1 && !canvas->boardBusy() && !canvas->importRunning,
                                 120000);
        watch.stop();
        disconnect(frames);
        const int turns = turnCounter->turns;
        const qint64 turnsMs = turnCounter->countedMs();
        const int registeringTurns = turnCounter->registeringTurns;
        turnCounter.reset();
        // The counter sees the turns the import gives while it registers its images.
        QVERIFY(registeringTurns >= 2);
        QVERIFY2(turns <= turnsMs / kEventSliceMs + 2,
                 qPrintable(QStringLiteral("the import handed events to the event loop %1 times between files "
                                           "in %2 ms")
                                .arg(turns)
                                .arg(turnsMs)));
        seen.remove(0);
        seen.remove(kFiles);
        QVERIFY2(seen.isEmpty(), "the board held part of the import while it ran");
        QVERIFY2(mostRowsInTurn <= ImageCanvas::kImportItemsPerTurn,
                 qPrintable(QStringLiteral("%1 images registered in one event-loop turn").arg(mostRowsInTurn)));
        QCOMPARE(registeredRows(canvas), rowsAtStart + kFiles);
        QCOMPARE(framesInPushTurn, 0);

        // Every file once, side by side, above the image that was there, selected.
        QList<MovableImageItem *> imported;
        for (MovableImageItem *item : boardImages(*canvas)) {
            if (item != old)
                imported.append(item);
        }
        QCOMPARE(imported.size(), kFiles);
        QHash<QString, MovableImageItem *> byFile;
        for (MovableImageItem *item : imported) {
            QCOMPARE(item->fullSize, QSize(kSide, kSide));
            QVERIFY(item->isSelected());
            QVERIFY(item->zValue() > old->zValue());
            byFile.insert(QFileInfo(item->sourcePath).fileName(), item);
        }
        QCOMPARE(byFile.size(), kFiles);
        for (int a = 0; a < imported.size(); ++a) {
            const QRectF rect = imported[a]->sceneBoundingRect();
            for (int b = a + 1; b < imported.size(); ++b)
                QVERIFY2(!rect.intersects(imported[b]->sceneBoundingRect()), "two imported images overlap");
        }

        // The screen shows each file's own pixels where its image lies, once the viewport
        // has drawn them all.
        RhiViewport *viewport = canvas->rhiViewport;
        QVERIFY(viewport);
        canvas->scene->clearSelection();
        for (const int index : {0, 1, kFiles / 2, kFiles - 1}) {
            MovableImageItem *item = byFile.value(fileName(index));
            QVERIFY(item);
            resetBoardView(canvas, item->sceneBoundingRect().center());
            viewport->update();
            QTRY_VERIFY_WITH_TIMEOUT(viewport->atlas.pending().isEmpty() && !viewport->atlasDirty, 20000);
            const QPoint at = canvas->mapFromScene(item->sceneBoundingRect().center());
            WAIT_FOR_SCREEN_WITHIN(view, at, fileColour(index), 6);
        }
    }
};

CORVANA_TEST_MAIN(TestBulkImportGl)
#include "tst_bulkimport_gl.moc"
