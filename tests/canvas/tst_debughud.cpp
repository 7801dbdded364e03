// The debug HUD: its text, line by line, and what it costs while hidden (nothing).

#include "TestMain.h"

#include "BoardFixtures.h"
#include "canvas/DebugHudText.h"
#include "canvas/ImageCanvas.h"
#include "commands/UndoBudget.h"
#include "render/MemoryPressure.h"

#include <QGraphicsScene>
#include <QLabel>
#include <QSettings>
#include <QUndoStack>

#include <memory>

namespace {

// Checks the debug HUD at two levels. The text tests hand a figures struct straight to
// debugHudText() and compare the whole string, while the canvas tests drive a real ImageCanvas and
// read its label back. Between them stands the canvas's own build counter, debugHudBuilds, which
// shows when the text was rebuilt and when it was not. Tests that involve frame timing replace the
// canvas's clock with a local variable, so they never wait. The byte figures are written in units
// of this constant, the same 1024 x 1024 unit the HUD divides by.
constexpr qint64 MiB = 1048576;

// Figures of a canvas with a drawn frame: an idle board, 1:1, 64 MiB of undo budget.
DebugHudFigures drawnBoard()
{
    DebugHudFigures f;
    f.hasViewport = true;
    f.fps = 59.94;
    f.sceneItemCount = 3;
    f.zoom = 1.0;
    f.backendName = QStringLiteral("OpenGL");
    f.gpuName = QStringLiteral("llvmpipe");
    f.atlasBatched = 2;
    f.atlasPages = 1;
    f.atlasPageBytes = 4 * MiB;
    f.undoIndex = 2;
    f.undoCount = 2;
    f.undoLimit = 100;
    // Multiplied before it is divided, so this is exactly 1.5 MiB; 3 / 2 on its own would be cut
    // to 1 in integer arithmetic.
    f.undoTotalBytes = 3 * MiB / 2;
    f.undoBudgetBytes = 64 * MiB;
    return f;
}

// One image item of `side` x `side` pixels on the board, selected, then deleted by the
// user's Delete verb: one entry holding its pixels.
void addAndDelete(ImageCanvas &canvas, int side)
{
    auto *item = new MovableImageItem(corvana::test::solidImage(QSize(side, side)));
    canvas.addItem(item);
    // Without this, anything still selected would be deleted along with the new item, and the
    // entry would hold more than side x side pixels.
    canvas.scene->clearSelection();
    item->setSelected(true);
    canvas.deleteSelected();
}

QString hudText(const ImageCanvas &canvas)
{
    return canvas.debugHudLabel->text();
}

} // namespace

class TestDebugHud : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and each data row, so a memory level or undo
    // budget stored by one row does not reach the next.
    void init() { QSettings().clear(); }

    // The whole text for figures a user can check by eye.
    void text_data()
    {
        QTest::addColumn<DebugHudFigures>("figures");
        QTest::addColumn<QString>("expected");

        // Shared by the rows built from drawnBoard(), which change only the first three lines.
        // With the floor left at its default, all 2 entries up to the index count as available.
        const QString undoLine = QStringLiteral("Undo: 2 avail / 2 used / 100 cap | mem 1.5 / 64.0 MiB");
        DebugHudFigures f = drawnBoard();
        QTest::newRow("drawn board") << f
                                     << QStringLiteral("59.9 FPS | 3 items | Zoom: 1.000x\n"
                                                       "RHI: OpenGL | GPU: llvmpipe\n"
                                                       "Atlas: 2 batched / 1 pages | 4 MB\n")
                                            + undoLine;

        f = drawnBoard();
        f.fps = 0.0;
        // Four decimals against the three that are printed: 0.1234 becomes 0.123.
        f.zoom = 0.1234;
        f.backendName = QStringLiteral("N/A");
        f.gpuName = QStringLiteral("Unknown");
        f.atlasBatched = 0;
        f.atlasPages = 0;
        f.atlasPageBytes = 0;
        QTest::newRow("before the first frame") << f
                                                << QStringLiteral("0.0 FPS | 3 items | Zoom: 0.123x\n"
                                                                  "RHI: N/A | GPU: Unknown\n"
                                                                  "Atlas: 0 batched / 0 pages | 0 MB\n")
                                                       + undoLine;

        f = drawnBoard();
        f.atlasPages = 5;
        // One page of 8192 x 8192 pixels at 4 bytes is 256 MiB, so five make 1280. The unit stays
        // MB however large the sum gets.
        f.atlasPageBytes = 5 * 8192LL * 8192LL * 4; // 1.25 GiB
        QTest::newRow("1.25 GiB of atlas pages") << f
                                                 << QStringLiteral("59.9 FPS | 3 items | Zoom: 1.000x\n"
                                                                   "RHI: OpenGL | GPU: llvmpipe\n"
                                                                   "Atlas: 2 batched / 5 pages | 1280 MB\n")
                                                        + undoLine;

        f = drawnBoard();
        // The atlas figure is cut down, not rounded: 1048575 bytes print as 0 MB, where rounding
        // to the nearest would give 1.
        f.atlasPageBytes = MiB - 1;
        QTest::newRow("a byte short of a megabyte") << f
                                                    << QStringLiteral("59.9 FPS | 3 items | Zoom: 1.000x\n"
                                                                      "RHI: OpenGL | GPU: llvmpipe\n"
                                                                      "Atlas: 2 batched / 1 pages | 0 MB\n")
                                                           + undoLine;

        // hasViewport keeps its default here, and the FPS, RHI and atlas lines all disappear,
        // leaving the undo line first. Index and count differ so that a swap would show: "avail"
        // follows the index, "used" the count. A limit of 0 prints as "inf".
        DebugHudFigures noViewport;
        noViewport.undoIndex = 7;
        noViewport.undoCount = 9;
        noViewport.undoLimit = 0;
        noViewport.undoBudgetBytes = 1024 * MiB;
        QTest::newRow("no GPU viewport, no undo limit")
            << noViewport << QStringLiteral("Undo: 7 avail / 9 used / inf cap | mem 0.0 / 1024.0 MiB");

        f = noViewport;
        f.undoLimit = 5;
        f.undoIndex = 2;
        // Available entries are index minus floor, held at zero: 2 - 4 would be -2, and the line
        // says 0.
        f.undoFloor = 4;
        QTest::newRow("index below the floor")
            << f << QStringLiteral("Undo: 0 avail / 9 used / 5 cap | mem 0.0 / 1024.0 MiB");

        f = noViewport;
        // Index 7 less floor 3 leaves 4 available, while "used" still counts all 9.
        f.undoFloor = 3;
        f.undoLastEvent = UndoBudget::MemoryEviction;
        f.undoLastMessage = QStringLiteral("Memory eviction at idx 2 (released 34.3 MiB)");
        QTest::newRow("after an eviction")
            << f
            << QStringLiteral("Undo: 4 avail / 9 used / inf cap | mem 0.0 / 1024.0 MiB\n"
                              "Last evict: Memory eviction at idx 2 (released 34.3 MiB)");

        f = noViewport;
        // The event decides whether the "Last evict" line appears; message text left over without
        // an event is not shown.
        f.undoLastEvent = UndoBudget::None;
        f.undoLastMessage = QStringLiteral("stale");
        QTest::newRow("a message without an event")
            << f << QStringLiteral("Undo: 7 avail / 9 used / inf cap | mem 0.0 / 1024.0 MiB");

        f = noViewport;
        // The report goes in as it stands, line breaks included, between the undo line and the
        // residency line.
        f.memoryReport = QStringLiteral("CPU line\nGPU line\nOS line");
        f.sourceCacheOn = true;
        f.residentFloor = 2048;
        f.coldAfterMs = 45500;
        f.pressureLevel = MemoryPressure::Low;
        QTest::newRow("memory report and residency")
            << f
            << QStringLiteral("Undo: 7 avail / 9 used / inf cap | mem 0.0 / 1024.0 MiB\n"
                              "CPU line\nGPU line\nOS line\n"
                              "Low memory: floor 2048 px | cold after 45.5 s | pressure low");

        // Floor, delay and pressure keep their values from the row above, so only this flag can
        // account for the missing last line.
        f.sourceCacheOn = false;
        QTest::newRow("memory level off")
            << f
            << QStringLiteral("Undo: 7 avail / 9 used / inf cap | mem 0.0 / 1024.0 MiB\n"
                              "CPU line\nGPU line\nOS line");
    }
    void text()
    {
        QFETCH(DebugHudFigures, figures);
        QFETCH(QString, expected);
        // Compared whole, so a stray newline at the end or a line out of order fails too.
        QCOMPARE(debugHudText(figures), expected);
    }

    // The canvas shows what its own state says, on a board the user changed.
    void canvasText_data()
    {
        QTest::addColumn<int>("memoryLevel");
        QTest::addColumn<bool>("evict");
        QTest::addColumn<bool>("residencyLine");
        QTest::newRow("default level, no eviction") << 0 << false << true;
        QTest::newRow("memory level off") << 4 << false << false;
        QTest::newRow("after an eviction") << 0 << true << true;
    }
    void canvasText()
    {
        QFETCH(int, memoryLevel);
        QFETCH(bool, evict);
        QFETCH(bool, residencyLine);
        QSettings().setValue(QStringLiteral("memory/level"), memoryLevel);
        QSettings().setValue(QStringLiteral("undo/memoryBudgetMB"), 64);
        ImageCanvas canvas;
        canvas.setDebugHudVisible(true);
        QVERIFY(canvas.isDebugHudVisible());
        QVERIFY(!hudText(canvas).contains(QStringLiteral("Last evict")));

        // Two deletes of 34.3 MiB each: the second goes over 64 MiB and evicts the first.
        const int side = evict ? 3000 : 64;
        // At 4 bytes a pixel, 3000 x 3000 is 36,000,000 bytes, or 34.3 MiB, and two come to 68.7.
        // The small side gives 16 KiB per delete, which prints as 0.0.
        addAndDelete(canvas, side);
        addAndDelete(canvas, side);
        const QString text = hudText(canvas);
        // After the eviction the stack still counts 2 entries, but only 1 can be undone and only
        // its 34.3 MiB is charged: the evicted entry gives up its memory, not its place.
        QVERIFY2(text.startsWith(evict ? QStringLiteral("Undo: 1 avail / 2 used / 100 cap | mem 34.3 / 64.0 MiB")
                                       : QStringLiteral("Undo: 2 avail / 2 used / 100 cap | mem 0.0 / 64.0 MiB")),
                 qPrintable(text));
        QCOMPARE(text.contains(QStringLiteral("\nLast evict: Memory eviction at idx 0")), evict);
        QCOMPARE(text.contains(QStringLiteral("\nLow memory: floor ")), residencyLine);
        // The memory report's three lines sit between the undo figures and residency.
        QCOMPARE(text.count(QLatin1Char('\n')), 3 + (evict ? 1 : 0) + (residencyLine ? 1 : 0));
    }

    void undoCapAndFloorFromTheStack()
    {
        ImageCanvas canvas;
        canvas.setDebugHudVisible(true);
        // The stack is still empty, so it takes any limit; 0 means none.
        canvas.undoStack->setUndoLimit(0);
        addAndDelete(canvas, 16);
        QVERIFY2(hudText(canvas).startsWith(QStringLiteral("Undo: 1 avail / 1 used / inf cap")),
                 qPrintable(hudText(canvas)));
        // A floor above the index leaves nothing to undo rather than a negative count.
        canvas.undoBudget.floorIndex = 3;
        // The floor was set directly on the budget, not through a board action, so the rebuild is
        // asked for here. Index 1 less floor 3 must read as 0.
        canvas.updateDebugHud();
        QVERIFY2(hudText(canvas).startsWith(QStringLiteral("Undo: 0 avail / 1 used / inf cap")),
                 qPrintable(hudText(canvas)));
    }

    // Hidden, nothing the board does builds the text or walks the board for memory.
    void hiddenHudCostsNothing()
    {
        ImageCanvas canvas;
        qint64 now = 0;
        // Captured by reference, so every later change to the variable is the time the canvas
        // reads.
        canvas.fpsClock = [&now] { return now; };
        QVERIFY(!canvas.isDebugHudVisible());
        addAndDelete(canvas, 32);
        canvas.undoStack->beginMacro(QStringLiteral("Two"));
        addAndDelete(canvas, 32);
        canvas.endUndoMacro();
        canvas.performUndo();
        canvas.performRedo();
        canvas.applyUndoMemoryBudget();
        // The clock runs from 300 to 1500 ms, well past the 500 ms of a sampling window.
        for (int frame = 0; frame < 5; ++frame) {
            now += 300;
            canvas.onFrameSubmitted();
        }
        canvas.clearCanvas();
        QCOMPARE(canvas.debugHudBuilds, 0);
        // This is the label's text from before any build: debugHudText() would print the rate with
        // a decimal, as "0.0 FPS".
        QCOMPARE(hudText(canvas), QStringLiteral("0 FPS | 0 items"));

        // Shown, each of them rebuilds it; showing it again is applied all the same.
        canvas.setDebugHudVisible(true);
        QCOMPARE(canvas.debugHudBuilds, 1);
        canvas.setDebugHudVisible(true);
        QCOMPARE(canvas.debugHudBuilds, 2);
        addAndDelete(canvas, 32);
        // How many rebuilds one delete causes is left open; the count is kept as the baseline for
        // the hidden steps below.
        const int afterPush = canvas.debugHudBuilds;
        QVERIFY(afterPush > 2);
        canvas.setDebugHudVisible(false);
        QVERIFY(!canvas.isDebugHudVisible());
        addAndDelete(canvas, 32);
        canvas.performUndo();
        // Hiding, deleting and undoing together added no build.
        QCOMPARE(canvas.debugHudBuilds, afterPush);
    }

    // The rate is frames x 1000 / elapsed ms over windows of at least 500 ms; the HUD is
    // rebuilt once per window, not per frame.
    void frameRateSampledOverHalfASecond()
    {
        ImageCanvas canvas;
        qint64 now = 0;
        canvas.fpsClock = [&now] { return now; };
        // Puts the window's start on the test's clock, so the elapsed times below count from 0.
        canvas.fpsWindowStartMs = 0;
        canvas.setDebugHudVisible(true);
        // Showing the HUD builds it as well, so later counts are taken relative to this one.
        const int shown = canvas.debugHudBuilds;
        for (int frame = 0; frame < 9; ++frame) {
            now += 50; // up to 450 ms
            canvas.onFrameSubmitted();
        }
        QCOMPARE(canvas.fpsValue, 0.0);
        QCOMPARE(canvas.debugHudBuilds, shown);
        now = 499;
        // The tenth frame, 1 ms short of a full window: still no sample.
        canvas.onFrameSubmitted();
        QCOMPARE(canvas.debugHudBuilds, shown);
        now = 640;
        canvas.onFrameSubmitted(); // 11 frames in 640 ms
        // The divisor is the time that really passed, giving 17.1875; dividing by the nominal 500
        // ms would give 22.
        QCOMPARE(canvas.fpsValue, 11 * 1000.0 / 640.0);
        QCOMPARE(canvas.debugHudBuilds, shown + 1);
        QCOMPARE(canvas.fpsFrames, 0);

        // The next window starts at the sample: two frames in the next 500 ms.
        now = 1000;
        canvas.onFrameSubmitted();
        // Only 360 ms since the sample at 640, although the clock itself is far beyond 500.
        QCOMPARE(canvas.debugHudBuilds, shown + 1);
        now = 1140;
        canvas.onFrameSubmitted();
        // 1140 - 640 is exactly 500, which already closes the window: 2 x 1000 / 500 = 4.
        QCOMPARE(canvas.fpsValue, 4.0);
        QCOMPARE(canvas.debugHudBuilds, shown + 2);
    }
};

// The class with Q_OBJECT lives in a .cpp file, so its generated moc code has to be included after
// it.
CORVANA_TEST_MAIN(TestDebugHud)
#include "tst_debughud.moc"
