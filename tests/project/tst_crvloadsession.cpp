/*
 * Exercises the progressive opening of board projects end to end: a project is written to a
 * temporary folder, openProgressive puts placeholders for its images on a canvas, and a
 * CrvLoadSession then fills in pixels while the event loop runs. The checks follow that order:
 * what must hold as soon as the open returns, what progress and finished report on the way, and
 * what is left on the board at the end. Loads are also cancelled, replaced, refused and fed
 * damaged input. canvas.loadSession is the shared signal: it is set while a load runs and null
 * once the load has ended.
 */
#include "TestMain.h"

#include "BoardFixtures.h"
#include "ProjectFiles.h"
#include "TestImages.h"
#include "canvas/BoardOperationScope.h"
#include "canvas/ImageCanvas.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "project/CrvLoadSession.h"
#include "project/CrvProjectReader.h"
#include "render/SourceCache.h"
#include "widgets/LoadingPill.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QPointer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUndoStack>

using namespace corvana::test;

namespace {

// Takes a fresh snapshot on each call by walking the scene. QGraphicsScene::items() also lists
// children, so images inside a group are found too. The order is the scene's stacking order, not
// row order, so callers look images up by uuid or position. The pointers are borrowed and go stale
// once an image is deleted.
std::vector<MovableImageItem *> boardImages(ImageCanvas &canvas)
{
    std::vector<MovableImageItem *> images;
    for (QGraphicsItem *item : canvas.scene->items()) {
        if (auto *image = dynamic_cast<MovableImageItem *>(item))
            images.push_back(image);
    }
    return images;
}

// Compares the uuid as text without braces, the form in which the project's entries hold it.
// Returns null when no image on the board matches, so callers check the result before using it.
MovableImageItem *imageWithUuid(ImageCanvas &canvas, const QString &uuid)
{
    for (MovableImageItem *image : boardImages(canvas)) {
        if (image->uuid.toString(QUuid::WithoutBraces) == uuid)
            return image;
    }
    return nullptr;
}

// Runs the event loop until the canvas has no running load (bounded by QTRY's timeout).
bool waitForLoadEnd(ImageCanvas &canvas)
{
    // Gives up after 60 seconds, polling in steps of 10 ms. qWait processes events, which the load
    // needs in order to advance; a plain sleep here would stall it.
    QDeadlineTimer deadline(60000);
    while (canvas.loadSession && !deadline.hasExpired())
        QTest::qWait(10);
    return !canvas.loadSession;
}

} // namespace

// Runs each slot against its own canvas; only the temporary folder is shared, so each test writes
// files under names of its own.
class TestCrvLoadSession : public QObject
{
    Q_OBJECT
private:
    // Removed with its contents when the test object is destroyed.
    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.filePath(name); }

private slots:
    // The plain successful path: placeholders first, then pixels, with the stored bytes and
    // metadata in place at the end.
    void loadsEveryImageWithItsPixelsPlaceAndRow()
    {
        QStringList uuids;
        QVERIFY(writePatternProject(path("five.crv"), 5, QSize(64, 48), &uuids));
        ImageCanvas canvas;
        QVERIFY(openProgressive(path("five.crv"), &canvas));
        // Held as a QPointer because the session is deleted after it finishes; the last check of
        // this test waits for the pointer to turn null.
        QPointer<CrvLoadSession> session = canvas.loadSession;
        QVERIFY(session);
        // Placeholders of the full size are on the board at once.
        QCOMPARE(boardImages(canvas).size(), size_t(5));
        for (MovableImageItem *image : boardImages(canvas))
            QCOMPARE(image->fullSize, QSize(64, 48));
        // Connected only after the open has returned, so earlier progress would be missed. That is
        // why just the last report is compared, not the number of reports.
        QSignalSpy progress(session, &CrvLoadSession::progress);
        QVERIFY(waitForLoadEnd(canvas));
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().at(0).toInt(), 5);
        QCOMPARE(progress.last().at(1).toInt(), 5);
        QVERIFY(canvas.loadingPill->isHidden());
        for (int i = 0; i < 5; ++i) {
            MovableImageItem *image = imageWithUuid(canvas, uuids[i]);
            QVERIFY(image);
            // Images stand in a row, each 64 wide with a gap of 10, so image 2 is expected at x =
            // 148.
            QCOMPARE(image->pos(), QPointF(i * 74, 0));
            QVERIFY(image->hasCurrentEncodedSource());
            QCOMPARE(image->encodedBytes, losslessPattern(QSize(64, 48), i).png);
            // Pixels may be absent only on a cold image, so the exact pixel comparison is made
            // just for images that hold them.
            QVERIFY(!image->pixels.isNull() || image->cold);
            if (!image->pixels.isNull())
                QCOMPARE(image->pixels, losslessPattern(QSize(64, 48), i).pixels);
            QVERIFY(canvas.metadataStore.get(uuids[i]));
        }
        QTRY_VERIFY(!session); // deleted after it finished
    }

    // With no still image to decode there is nothing to wait for, so the end state is checked
    // straight after the open, without running the event loop.
    void projectWithoutStillImagesFinishesBeforeOpenReturns()
    {
        const QJsonObject manifest{{"version", 13},
                                   {"items", QJsonArray()},
                                   {"view_state", QJsonObject{{"center_x", 100}, {"center_y", -50}, {"zoom", 2}}}};
        QVERIFY(writeProjectFile(path("empty.crv"), manifest, {}));
        ImageCanvas canvas;
        // An image already on the board, which the open must clear even though the new project
        // brings none to replace it.
        canvas.addItem(new MovableImageItem(solidImage(QSize(10, 10))));
        QVERIFY(openProgressive(path("empty.crv"), &canvas));
        // The canvas forgets its session only when the session has finished.
        QVERIFY(!canvas.loadSession);
        QVERIFY(canvas.loadingPill->isHidden());
        QVERIFY(boardImages(canvas).empty());
        QCOMPARE(canvas.transform().m11(), 2.0);
        // One unit of slack, because a view scrolls in whole pixels and its centre may not land
        // exactly on the saved point.
        QVERIFY(qAbs(canvas.mapToScene(canvas.viewport()->rect().center()).x() - 100) <= 1);
    }

    // The drain is paced by time, not by a count of results: with its clock standing
    // still, each tick applies every result that has arrived. (The GUI thread sleeps
    // after the open, so that many results arrive before the first tick.)
    void eachDrainTickAppliesWhatArrivedWithinItsSlice()
    {
        QVERIFY(writePatternProject(path("many.crv"), 400, QSize(8, 8)));
        ImageCanvas canvas;
        QVERIFY(openProgressive(path("many.crv"), &canvas));
        QPointer<CrvLoadSession> session = canvas.loadSession;
        QVERIFY(session && session->decodesStarted());
        session->drainClock = [] { return qint64(0); };
        QList<int> leftAfterTick;
        int largestTick = 0;
        int previous = 0;
        // Reports carry running totals, so the size of a tick is the difference from the previous
        // report: 120 followed by 400 means ticks of 120 and 280. The queue length is read inside
        // the signal, while the tick that reported is the latest one.
        connect(session, &CrvLoadSession::progress, &canvas, [&](int done, int total) {
            QCOMPARE(total, 400);
            leftAfterTick.append(session->queuedResults());
            largestTick = qMax(largestTick, done - previous);
            previous = done;
        });
        QThread::msleep(300);
        QVERIFY(waitForLoadEnd(canvas));
        QCOMPARE(previous, 400);
        QVERIFY(!leftAfterTick.isEmpty());
        // Compares with a list of zeros of the same length: after three ticks {0, 0, 0} is
        // required, so a single tick that left a result queued fails the test.
        QCOMPARE(leftAfterTick, QList<int>(leftAfterTick.size(), 0));
        // Logged and not checked, since how many results arrive during the sleep depends on the
        // machine.
        qInfo("%lld drain tick(s), at most %d result(s) in one", qint64(leftAfterTick.size()), largestTick);
    }

    // A large board's manifest takes a while to parse: it is read on a worker while the
    // window's events run, and the board is replaced only once it has been read. The
    // worker holds its read until the window has taken an event posted from the read, so
    // the read is still under way when the event runs however the threads are scheduled;
    // a window that waited without running its events never takes it, and the worker goes
    // on when its wait gives up.
    void eventsRunWhileTheManifestIsRead()
    {
        QVERIFY(writePatternProject(path("aside.crv"), 3, QSize(16, 16)));
        ImageCanvas canvas;
        auto *before = new MovableImageItem(solidImage(QSize(10, 10)));
        canvas.addItem(before);
        // Starts at -1 so that an event that never ran can be told from one that saw an empty
        // board.
        int imagesWhenEventsRan = -1;
        QThread *readThread = nullptr;
        bool taken = false;
        CrvProjectReader::manifestReadWatcherForTests() = [&] {
            readThread = QThread::currentThread();
            // Shared ownership matters when the wait below times out: the worker's lambda returns
            // while the posted event may still be pending, and that event must find a live
            // semaphore to release.
            auto took = std::make_shared<QSemaphore>();
            // Queued to the canvas's thread, so it runs only when that thread processes events.
            QMetaObject::invokeMethod(
                &canvas,
                [&, took] {
                    imagesWhenEventsRan = int(boardImages(canvas).size());
                    took->release();
                },
                Qt::QueuedConnection);
            taken = took->tryAcquire(1, 20000);
        };
        // The watcher outlives this method and captures its locals by reference. The guard clears
        // it on the early returns of a failed QVERIFY as well, so later tests never call into a
        // dead stack frame.
        const auto unwatch = qScopeGuard([] { CrvProjectReader::manifestReadWatcherForTests() = nullptr; });
        QVERIFY(openProgressive(path("aside.crv"), &canvas));
        QVERIFY2(readThread && readThread != canvas.thread(), "the manifest was not read on a worker");
        QVERIFY2(taken, "the window processed no event while the manifest was read");
        QCOMPARE(imagesWhenEventsRan, 1); // the board as it was
        QCOMPARE(boardImages(canvas).size(), size_t(3));
        QVERIFY(waitForLoadEnd(canvas));
    }

    // The still images of a large board are built a bounded number per event-loop turn,
    // the window's events running between, and join the board together: the board never
    // holds part of them, and the first frame of the whole board gets a turn of its own.
    void imagesAreBuiltASlicePerTurn()
    {
        QVERIFY(writePatternProject(path("slices.crv"), 400, QSize(8, 8)));
        ImageCanvas canvas;
        int builtBefore = 0;
        int mostInTurn = 0;
        QSet<int> boardSizes;
        QTimer watch;
        // A zero interval fires whenever the event loop has handled its other events, which lets
        // the timer sample the session between building slices.
        watch.setInterval(0);
        connect(&watch, &QTimer::timeout, &canvas, [&] {
            if (!canvas.loadSession)
                return;
            const int built = canvas.loadSession->builtCount();
            // Keeps the largest jump between two samples: counts of 0, 20 and 40 give 20.
            mostInTurn = std::max(mostInTurn, built - builtBefore);
            builtBefore = built;
            boardSizes.insert(int(boardImages(canvas).size()));
        });
        watch.start();
        QVERIFY(openProgressive(path("slices.crv"), &canvas));
        watch.stop();
        QPointer<CrvLoadSession> session = canvas.loadSession;
        QVERIFY(session);
        QCOMPARE(session->builtCount(), 400);
        // The last slice may have been built after the final sample, so the remainder is counted
        // too: 380 at the last sample and 400 now adds a step of 20.
        mostInTurn = std::max(mostInTurn, session->builtCount() - builtBefore);
        QVERIFY2(mostInTurn <= CrvLoadSession::kImagesBuiltPerTurn,
                 qPrintable(QStringLiteral("%1 images built in one event-loop turn").arg(mostInTurn)));
        // Zero is the only board size a sample may have seen during the open. Even a full 400
        // would fail, so the images must join after the last sample.
        boardSizes.remove(0);
        QVERIFY2(boardSizes.isEmpty(), "the board held part of the images while they were built");
        QCOMPARE(boardImages(canvas).size(), size_t(400));
        QVERIFY(waitForLoadEnd(canvas));
        QCOMPARE(boardImages(canvas).size(), size_t(400));
        for (MovableImageItem *item : boardImages(canvas))
            QVERIFY(!item->pixels.isNull());
    }

    // Stopped between two slices (the window closing): the open reports failure, and the
    // images built so far stay on the board with their stored bytes.
    void abortWhileBuildingKeepsTheBuiltImagesWithTheirBytes()
    {
        QVERIFY(writePatternProject(path("stopped.crv"), 400, QSize(8, 8)));
        ImageCanvas canvas;
        int builtWhenStopped = -1;
        QTimer watch;
        watch.setInterval(0);
        connect(&watch, &QTimer::timeout, &canvas, [&] {
            // The negative start value makes this fire once, and waiting for a count above zero
            // ensures that something has been built. The count is taken before the cancel because
            // the canvas lets go of the session afterwards.
            if (builtWhenStopped < 0 && canvas.loadSession && canvas.loadSession->builtCount() > 0) {
                builtWhenStopped = canvas.loadSession->builtCount();
                canvas.cancelLoad();
            }
        });
        watch.start();
        // The cancel arrives from the timer while this call is still running its own event loop
        // turns, so the failure is reported by the open itself.
        QVERIFY(!openProgressive(path("stopped.crv"), &canvas));
        watch.stop();
        // Both bounds matter: at 400 the building would already have been over, and -1 would mean
        // that the timer never caught it.
        QVERIFY(builtWhenStopped > 0 && builtWhenStopped < 400);
        QVERIFY(!canvas.loadSession);
        QCOMPARE(int(boardImages(canvas).size()), builtWhenStopped);
        // Each keeps the bytes of its own row: the images stand 18 units apart, in row order.
        for (MovableImageItem *item : boardImages(canvas)) {
            // Turns a position back into a row number: an image at x = 54 is row 3 and must hold
            // the bytes of pattern 3.
            const int index = qRound(item->pos().x() / 18);
            QCOMPARE(item->encodedBytes, losslessPattern(QSize(8, 8), index).png);
        }
        QVERIFY(!canvas.boardBusy());
    }

    // Follows the pill from "0 of 3" right after the open to hidden at the last image. The canvas
    // is really shown, because isVisible is false for a child of a hidden window.
    void pillCountsUpAndHidesOnTheLastImage()
    {
        QVERIFY(writePatternProject(path("three.crv"), 3, QSize(16, 16)));
        ImageCanvas canvas;
        canvas.resize(600, 400);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        QVERIFY(openProgressive(path("three.crv"), &canvas));
        QVERIFY(canvas.loadingPill->isVisible());
        // Built from the same translated template as the pill's text, so the comparison holds in
        // any language.
        QCOMPARE(canvas.loadingPill->text(), LoadingPill::tr("Loading %1 of %2…").arg(0).arg(3));
        QStringList texts;
        // Samples the pill's visibility within the signal. The pill must therefore be hidden by
        // the time the last progress report reaches this slot, not just some time later.
        connect(canvas.loadSession, &CrvLoadSession::progress, &canvas,
                [&](int done, int total) {
                    if (canvas.loadingPill->isVisible())
                        texts << QStringLiteral("%1/%2").arg(done).arg(total);
                    else
                        texts << QStringLiteral("hidden at %1/%2").arg(done).arg(total);
                });
        QVERIFY(waitForLoadEnd(canvas));
        QTRY_VERIFY(!texts.isEmpty() && texts.last().startsWith("hidden at 3/3"));
        QVERIFY(canvas.loadingPill->isHidden());
    }

    // Cancelling must end the load at once, keep the results that have already arrived and leave
    // the remaining images as placeholders.
    void cancelAppliesQueuedResultsAndKeepsPlaceholders()
    {
        QStringList uuids;
        QVERIFY(writePatternProject(path("cancel.crv"), 40, QSize(300, 200), &uuids));
        ImageCanvas canvas;
        QVERIFY(openProgressive(path("cancel.crv"), &canvas));
        CrvLoadSession *session = canvas.loadSession;
        QSignalSpy finished(session, &CrvLoadSession::finished);
        QSignalSpy destroyed(session, &QObject::destroyed);
        int appliedAtEnd = -1;
        // Read inside finished, while the session still exists and its count is final.
        connect(session, &CrvLoadSession::finished, &canvas, [&] { appliedAtEnd = session->appliedCount(); });
        // Let some results arrive, then cancel from the pill before everything is in.
        QTRY_VERIFY(session->appliedCount() > 0 || !canvas.loadSession);
        // On a fast machine the load may already be over. The checks below hold then too, with all
        // 40 images applied.
        if (canvas.loadSession)
            canvas.loadingPill->cancelButton()->click();
        // Checked with no event processing after the click, so the cancel has to finish the
        // session synchronously.
        QCOMPARE(finished.count(), 1);
        QVERIFY(!canvas.loadSession);
        QVERIFY(canvas.loadingPill->isHidden());
        // Every placeholder stays, at its place and size, with its stored bytes.
        QCOMPARE(boardImages(canvas).size(), size_t(40));
        for (int i = 0; i < 40; ++i) {
            MovableImageItem *image = imageWithUuid(canvas, uuids[i]);
            QVERIFY(image);
            QCOMPARE(image->fullSize, QSize(300, 200));
            QCOMPARE(image->pos(), QPointF(i * 310, 0));
            QVERIFY(!image->encodedBytes.isEmpty());
        }
        // Exactly the results that had arrived were applied; the rest stay placeholders.
        int withPixels = 0;
        // An image counts as applied when it has pixels or is cold, since a cold image
        // legitimately has none. The condition is evaluated as a whole before the choice of 1 or
        // 0, so an image adds at most one.
        for (MovableImageItem *image : boardImages(canvas))
            withPixels += !image->pixels.isNull() || image->cold ? 1 : 0;
        QCOMPARE(withPixels, appliedAtEnd);
        // The deletion comes later through the event loop, hence the retrying check. The finished
        // count is then read again to show that deletion emits no second signal.
        QTRY_COMPARE(destroyed.count(), 1);
        QCOMPARE(finished.count(), 1);
    }

    // No events are handled between the two aborts, so the second reaches a session that has
    // already finished.
    void secondAbortEmitsNothing()
    {
        QVERIFY(writePatternProject(path("twice.crv"), 4, QSize(32, 32)));
        ImageCanvas canvas;
        QVERIFY(openProgressive(path("twice.crv"), &canvas));
        CrvLoadSession *session = canvas.loadSession;
        QSignalSpy finished(session, &CrvLoadSession::finished);
        session->abort();
        session->abort();
        QCOMPARE(finished.count(), 1);
    }

    // The total counts the results of the load, not the images left: six are reported although
    // five remain on the board.
    void deletingAnImageDuringTheLoadStillReachesTheTotal()
    {
        QStringList uuids;
        QVERIFY(writePatternProject(path("delete.crv"), 6, QSize(200, 150), &uuids));
        ImageCanvas canvas;
        QVERIFY(openProgressive(path("delete.crv"), &canvas));
        QSignalSpy progress(canvas.loadSession, &CrvLoadSession::progress);
        MovableImageItem *victim = imageWithUuid(canvas, uuids[2]);
        // The image must still lack its pixels here, otherwise no result would be outstanding when
        // it is deleted.
        QVERIFY(victim && victim->pixels.isNull());
        canvas.removeItem(victim);
        delete victim; // a late result must not touch it (ASan would catch it)
        QVERIFY(waitForLoadEnd(canvas));
        QCOMPARE(progress.last().at(0).toInt(), 6);
        QCOMPARE(progress.last().at(1).toInt(), 6);
        QCOMPARE(boardImages(canvas).size(), size_t(5));
        // Removing the image also drops its metadata, and the rest of the load must not bring it
        // back.
        QVERIFY(!canvas.metadataStore.get(uuids[2]));
    }

    // Tells the two possible orders apart by counting the first project's images at the moment its
    // session finishes: 30 if the abort comes before the board is cleared, fewer if it comes
    // after.
    void secondOpenAbortsTheFirstBeforeClearing()
    {
        QStringList firstUuids;
        QVERIFY(writePatternProject(path("first.crv"), 30, QSize(300, 200), &firstUuids));
        QVERIFY(writePatternProject(path("second.crv"), 2, QSize(20, 20)));
        ImageCanvas canvas;
        QVERIFY(openProgressive(path("first.crv"), &canvas));
        CrvLoadSession *first = canvas.loadSession;
        int firstItemsWhenAborted = -1;
        connect(first, &CrvLoadSession::finished, &canvas, [&] {
            int n = 0;
            for (const QString &uuid : firstUuids)
                n += imageWithUuid(canvas, uuid) ? 1 : 0;
            firstItemsWhenAborted = n;
        });
        QVERIFY(openProgressive(path("second.crv"), &canvas));
        QCOMPARE(firstItemsWhenAborted, 30);
        QVERIFY(waitForLoadEnd(canvas));
        QCOMPARE(boardImages(canvas).size(), size_t(2));
    }

    void refusedWhileASaveOrBlockingLoadRuns()
    {
        QVERIFY(writePatternProject(path("busy.crv"), 1, QSize(8, 8)));
        ImageCanvas canvas;
        auto *kept = new MovableImageItem(solidImage(QSize(10, 10)));
        canvas.addItem(kept);
        // Marks the board as busy until the end of this method. It is declared after the canvas
        // and so is destroyed before it.
        BoardOperationScope running(&canvas);
        QVERIFY(!openProgressive(path("busy.crv"), &canvas));
        QCOMPARE(boardImages(canvas).size(), size_t(1));
        QVERIFY(!canvas.loadSession);
    }

    void unreadableFilesFailAndLeaveTheBoardAlone_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("text file") << QByteArray("just some notes\n");
        QTest::newRow("missing file") << QByteArray();
    }
    void unreadableFilesFailAndLeaveTheBoardAlone()
    {
        QFETCH(QByteArray, content);
        const QString file = path("notes.crv");
        // Both data rows use the same file name, so the text file left by the first row has to go
        // before the second can test a missing file.
        QFile::remove(file);
        // Empty content stands for the missing file: nothing is written in that case.
        if (!content.isEmpty()) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        ImageCanvas canvas;
        auto *kept = new MovableImageItem(solidImage(QSize(10, 10)));
        canvas.addItem(kept);
        QVERIFY(!openProgressive(file, &canvas));
        QCOMPARE(boardImages(canvas).size(), size_t(1));
        // Compares the pointer as well as the count, so a board that was cleared and refilled with
        // an equal image would fail.
        QCOMPARE(boardImages(canvas).front(), kept);
        QVERIFY(!canvas.loadSession);
        if (content.isEmpty())
            QVERIFY(!QFile::exists(file)); // the read-only open created nothing
    }

    void manifestEdgeCases()
    {
        // Entry 1: no w/h, size from the header. Entry 2: row missing (a placeholder of its
        // size). Entry 3: bytes no reader knows and no size (a square placeholder keeping
        // the bytes). Entry 4: an image far over the decode budget (header only): a
        // placeholder of its size without pixels.
        const QSize huge(200000, 200000);
        QJsonArray items{imageEntry(1, QPointF(0, 0), QSize()), imageEntry(2, QPointF(50, 0), QSize(10, 10)),
                         imageEntry(3, QPointF(100, 0), QSize()), imageEntry(4, QPointF(150, 0), huge)};
        // The group lists the uuid read back from entry 1, so the loaded image must end up as a
        // child of a group item.
        QJsonArray groups{QJsonObject{{"uuid", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                      {"member_uuids", QJsonArray{items[0].toObject().value("uuid")}}}};
        const QJsonObject manifest{{"version", 13}, {"items", items}, {"groups", groups}};
        // Key 2 is left out on purpose, which gives entry 2 no stored row.
        QHash<int, QByteArray> rows{{1, losslessPattern(QSize(33, 21)).png},
                                    {3, QByteArray("not an image")},
                                    {4, pngHeaderOnly(huge)}};
        QVERIFY(writeProjectFile(path("edges.crv"), manifest, rows));
        ImageCanvas canvas;
        QVERIFY(openProgressive(path("edges.crv"), &canvas));
        QVERIFY(waitForLoadEnd(canvas));
        const auto images = boardImages(canvas);
        QCOMPARE(images.size(), size_t(4));
        // All four entries reach the board but only two count as problems, so remaining a
        // placeholder is not in itself counted as one: entries 2, 3 and 4 all do.
        QCOMPARE(canvas.lastLoadProblems.images, 2);
        MovableImageItem *rowless = imageWithUuid(canvas, items[1].toObject().value("uuid").toString());
        QVERIFY(rowless);
        QCOMPARE(rowless->fullSize, QSize(10, 10));
        QVERIFY(rowless->pixels.isNull() && rowless->encodedBytes.isEmpty());
        MovableImageItem *unknown = imageWithUuid(canvas, items[2].toObject().value("uuid").toString());
        QVERIFY(unknown);
        // With neither a size in the manifest nor a readable header, the placeholder falls back to
        // 256 by 256.
        QCOMPARE(unknown->fullSize, QSize(256, 256));
        QCOMPARE(unknown->encodedBytes, rows.value(3));
        MovableImageItem *sized = imageWithUuid(canvas, items[0].toObject().value("uuid").toString());
        QVERIFY(sized);
        QCOMPARE(sized->fullSize, QSize(33, 21));
        QVERIFY(!sized->pixels.isNull());
        QVERIFY(GroupItem::fromItem(sized->parentItem()));
        MovableImageItem *over = imageWithUuid(canvas, items[3].toObject().value("uuid").toString());
        QVERIFY(over);
        QCOMPARE(over->fullSize, huge);
        QVERIFY(over->pixels.isNull());
        // A cold image has no pixels either, so both checks are needed to tell this placeholder
        // from one.
        QVERIFY(!over->cold);
        QCOMPARE(over->encodedBytes, rows.value(4));
    }

    // Loads one image on each side of the floor and expects only the large one to arrive without
    // pixels.
    void largeImagesArriveColdUnderTheBornColdFloor()
    {
        if (!canvasHasBornColdFloor())
            QSKIP("born-cold loading is switched off in this environment");
        const QImage big = patternImage(QSize(2400, 1600), 3);
        const QImage small = patternImage(QSize(300, 200), 4);
        QJsonArray items{imageEntry(1, QPointF(0, 0), big.size()), imageEntry(2, QPointF(3000, 0), small.size())};
        QVERIFY(writeProjectFile(path("cold.crv"), QJsonObject{{"version", 13}, {"items", items}},
                                 {{1, encodeImage(big, "jpg", 90)}, {2, encodeImage(small, "jpg", 90)}}));
        ImageCanvas canvas;
        const int floor = canvas.sourceCache->bornColdFloor();
        // The test means something only while the floor lies below the large image's longer side
        // of 2400; this stops it early if the floor changes.
        QVERIFY(floor > 0 && floor < 2400);
        QVERIFY(openProgressive(path("cold.crv"), &canvas));
        QPointer<CrvLoadSession> session = canvas.loadSession;
        int bornCold = -1;
        // Fetched inside finished because the session may be gone by the time the wait returns.
        connect(session, &CrvLoadSession::finished, &canvas, [&] { bornCold = session->bornColdItems(); });
        QVERIFY(waitForLoadEnd(canvas));
        QCOMPARE(bornCold, 1);
        MovableImageItem *coldOne = imageWithUuid(canvas, items[0].toObject().value("uuid").toString());
        MovableImageItem *fullOne = imageWithUuid(canvas, items[1].toObject().value("uuid").toString());
        QVERIFY(coldOne->cold && coldOne->pixels.isNull());
        // A cold image keeps its full size on the board, so its place and extent do not depend on
        // having pixels.
        QCOMPARE(coldOne->fullSize, QSize(2400, 1600));
        QVERIFY(!fullOne->cold && !fullOne->pixels.isNull());
    }

private:
    // Asks a short-lived canvas, since the floor belongs to the canvas's source cache. A canvas
    // without a cache counts as having no floor, and the test is then skipped.
    static bool canvasHasBornColdFloor()
    {
        ImageCanvas canvas;
        return canvas.sourceCache && canvas.sourceCache->bornColdFloor() > 0;
    }
};

// The moc output is included below because the class with Q_OBJECT is defined in this source file
// and not in a header.
CORVANA_TEST_MAIN(TestCrvLoadSession)
#include "tst_crvloadsession.moc"
