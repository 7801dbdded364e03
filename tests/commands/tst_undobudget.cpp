/*
 * Checks the two limits on the undo history, a cap on the number of steps and a budget for the
 * bytes that commands hold. Commands that merely claim a size go through the canvas's push path,
 * and the tests then compare the QUndoStack with the budget's own record: one byte count per stack
 * entry, their total, and a floor index below which undo is refused. A dropped step leaves the
 * stack, while an evicted one stays there as a released shell. The last tests go below the canvas,
 * to released commands run directly, the cached byte count and the clamping of the two stored
 * settings.
 */
#include "TestMain.h"

#include "BoardFixtures.h"
#include "canvas/ImageCanvas.h"
#include "commands/LifecycleCommands.h"
#include "commands/MemoryAwareUndoCommand.h"
#include "commands/UndoBudget.h"

#include <QGraphicsScene>
#include <QSettings>
#include <QSignalSpy>
#include <QUndoStack>

#include <memory>

namespace {

// The 64-bit type carries the products: 16384 * MiB is 17179869184, which would overflow an int.
constexpr qint64 MiB = 1048576;

// A command that claims to hold `bytes` of pixel data and counts how often its own
// undo and redo bodies run.
class SizedCommand : public MemoryAwareUndoCommand
{
public:
    // Nothing is allocated for the size, so a test can push 100 MiB at no cost.
    explicit SizedCommand(qint64 bytesIn, QUndoCommand *parent = nullptr)
        : MemoryAwareUndoCommand(parent)
        , bytes(bytesIn)
    {
        setText(QStringLiteral("Sized"));
    }
    // Dropping the claimed size stands for freeing pixel data; the counters stay, so a test can
    // still see whether a body ran after the release.
    void releaseMemory() override { bytes = 0; }
    qint64 memoryBytes() const override { return bytes; }

    // Public and writable, so that a test can change the size after it was first counted.
    qint64 bytes = 0;
    int undos = 0;
    int redos = 0;

protected:
    // These bodies are reached through the base class's undo and redo, which skip them once the
    // command is released. A zero count therefore shows that the skip worked.
    void undoChange() override { ++undos; }
    void redoChange() override { ++redos; }
};

// A command without pixel data that merges with the next one of its kind.
class MergingCommand : public QUndoCommand
{
public:
    MergingCommand() { setText(QStringLiteral("Merging")); }
    // QUndoStack tries mergeWith only when both commands return the same id and that id is not -1.
    // Any other shared number would do here.
    int id() const override { return 4242; }
    bool mergeWith(const QUndoCommand *) override { return true; }
};

// Goes through the stored setting as the application does, so the value must be written before it
// is applied. It is subject to the clamp: anything under 64 would act as 64.
void setBudgetMiB(ImageCanvas &canvas, int mib)
{
    QSettings().setValue(QStringLiteral("undo/memoryBudgetMB"), mib);
    canvas.applyUndoMemoryBudget();
}

} // namespace

class TestUndoBudget : public QObject
{
    Q_OBJECT
private slots:
    // Runs after each test and each data row. A new canvas takes its limits from the settings, so
    // a leftover budget or step limit would change the next result.
    void cleanup() { QSettings().clear(); }

    void sixthPushAtLimitFiveDropsTheOldest()
    {
        ImageCanvas canvas;
        // QUndoStack accepts a new limit only while it is empty, so this has to come before the
        // pushes.
        canvas.undoStack->setUndoLimit(5);
        for (int i = 0; i < 5; ++i)
            canvas.pushUndoCommand(new SizedCommand(1 * MiB));
        // Set by hand, as if three entries had been evicted. When the oldest entry goes, the
        // others move down one index, and the floor must follow from 3 to 2 to keep naming the
        // same command.
        canvas.undoBudget.floorIndex = 3;

        canvas.pushUndoCommand(new SizedCommand(7 * MiB));

        QCOMPARE(canvas.undoStack->count(), 5);
        QCOMPARE(canvas.undoBudget.bytesPerIndex.size(), std::size_t(5));
        QCOMPARE(canvas.undoBudget.bytesPerIndex.back(), 7 * MiB);
        QCOMPARE(canvas.undoBudget.totalBytes, 11 * MiB); // 4 older + the new one
        QCOMPARE(canvas.undoBudget.lastEvent, int(UndoBudget::CountCap));
        QCOMPARE(canvas.undoBudget.lastMessage, QStringLiteral("Count cap dropped 1 entry"));
        QCOMPARE(canvas.undoBudget.floorIndex, 2);
    }

    // Twenty commands of 3 MiB make 60 and fit in 64. The next one brings 160, and releasing the
    // twenty still leaves 100: the newest command is kept even when it exceeds the budget alone.
    void hugeCommandEvictsEveryOlderOne()
    {
        ImageCanvas canvas;
        setBudgetMiB(canvas, 64);
        std::vector<SizedCommand *> older;
        for (int i = 0; i < 20; ++i) {
            older.push_back(new SizedCommand(3 * MiB));
            canvas.pushUndoCommand(older.back());
        }
        QCOMPARE(canvas.undoBudget.floorIndex, 0);
        QCOMPARE(canvas.undoBudget.totalBytes, 60 * MiB);

        auto *huge = new SizedCommand(100 * MiB);
        canvas.pushUndoCommand(huge);

        QCOMPARE(canvas.undoBudget.floorIndex, 20);
        QCOMPARE(canvas.undoBudget.lastEvent, int(UndoBudget::MemoryEviction));
        // The message names just the last entry released, index 19 with its 3 MiB, not the sum of
        // the twenty.
        QCOMPARE(canvas.undoBudget.lastMessage, QStringLiteral("Memory eviction at idx 19 (released 3.0 MiB)"));
        QCOMPARE(canvas.undoBudget.totalBytes, 100 * MiB); // still above the budget
        // These pointers are still valid because eviction releases a command's data without
        // deleting it, and 21 entries are well under the default cap of 100 steps.
        for (SizedCommand *cmd : older)
            QVERIFY(cmd->released);
        QVERIFY(!huge->released);

        QSignalSpy toasts(&canvas, &ImageCanvas::undoToastRequested);
        canvas.performUndo();
        QCOMPARE(huge->undos, 1);
        QCOMPARE(toasts.count(), 0);

        // The index now equals the floor of 20, so this undo is refused and the longer toast tells
        // the user that memory was the reason.
        canvas.performUndo();
        QCOMPARE(older.back()->undos, 0);
        QCOMPARE(toasts.count(), 1);
        QCOMPARE(toasts.at(0).at(0).toString(),
                 QStringLiteral("No more undos. Increase undo memory for more undos if your system supports it"));
    }

    void mergedPushAtTheLimitChangesNothing()
    {
        ImageCanvas canvas;
        canvas.undoStack->setUndoLimit(5);
        for (int i = 0; i < 5; ++i)
            canvas.pushUndoCommand(new SizedCommand(1 * MiB));
        // Takes the place of the oldest entry with 0 bytes, leaving 4 MiB in five entries.
        canvas.pushUndoCommand(new MergingCommand);
        QCOMPARE(canvas.undoBudget.lastEvent, int(UndoBudget::CountCap));
        // Cleared so that the next push would show up if it were taken for a drop. At the limit
        // the count stays 5 either way and cannot tell a merge from a drop.
        canvas.undoBudget.lastEvent = UndoBudget::None;
        const std::deque<qint64> record = canvas.undoBudget.bytesPerIndex;

        canvas.pushUndoCommand(new MergingCommand); // merges into the top command

        QCOMPARE(canvas.undoStack->count(), 5);
        QCOMPARE(canvas.undoBudget.lastEvent, int(UndoBudget::None));
        QVERIFY(canvas.undoBudget.bytesPerIndex == record);
        QCOMPARE(canvas.undoBudget.totalBytes, 4 * MiB);
    }

    void macroCountsAsOneEntry()
    {
        ImageCanvas canvas;
        canvas.pushUndoCommand(new SizedCommand(1 * MiB));
        canvas.undoStack->beginMacro(QStringLiteral("Cut"));
        canvas.pushUndoCommand(new SizedCommand(2 * MiB));
        canvas.pushUndoCommand(new SizedCommand(5 * MiB));
        canvas.pushUndoCommand(new SizedCommand(0));
        // The three children become one entry of 2 + 5 + 0 = 7 MiB, next to the 1 MiB already
        // there.
        canvas.endUndoMacro();

        QCOMPARE(canvas.undoStack->count(), 2);
        QCOMPARE(canvas.undoBudget.bytesPerIndex.size(), std::size_t(2));
        QCOMPARE(canvas.undoBudget.bytesPerIndex.back(), 7 * MiB);
        QCOMPARE(canvas.undoBudget.totalBytes, 8 * MiB);
        // The macro's own command holds no pixel data; the count comes from adding up its
        // children.
        QCOMPARE(undoCommandBytes(canvas.undoStack->command(1)), 7 * MiB);
    }

    void macroAtTheLimitDropsTheOldest()
    {
        ImageCanvas canvas;
        canvas.undoStack->setUndoLimit(5);
        for (int i = 0; i < 5; ++i)
            canvas.pushUndoCommand(new SizedCommand(1 * MiB));
        canvas.undoStack->beginMacro(QStringLiteral("Cut"));
        canvas.pushUndoCommand(new SizedCommand(2 * MiB));
        canvas.pushUndoCommand(new SizedCommand(3 * MiB));
        // One old entry goes for the whole macro, not one per child: 4 * 1 + (2 + 3) = 9 MiB.
        canvas.endUndoMacro();

        QCOMPARE(canvas.undoStack->count(), 5);
        QCOMPARE(canvas.undoBudget.lastEvent, int(UndoBudget::CountCap));
        QCOMPARE(canvas.undoBudget.bytesPerIndex.size(), std::size_t(5));
        QCOMPARE(canvas.undoBudget.totalBytes, 9 * MiB);
    }

    void pushOverRedoEntriesForgetsTheirBytes()
    {
        ImageCanvas canvas;
        for (int i = 0; i < 3; ++i)
            canvas.pushUndoCommand(new SizedCommand(4 * MiB));
        canvas.performUndo();
        canvas.performUndo();
        // The index is 1 here, so the stack deletes the two undone commands on this push. Their 8
        // MiB must leave the record too: 4 + 1 = 5.
        canvas.pushUndoCommand(new SizedCommand(1 * MiB));

        QCOMPARE(canvas.undoStack->count(), 2);
        QCOMPARE(canvas.undoBudget.bytesPerIndex.size(), std::size_t(2));
        QCOMPARE(canvas.undoBudget.totalBytes, 5 * MiB);
    }

    void loweringTheBudgetEvictsBelowTheCurrentIndex()
    {
        ImageCanvas canvas;
        for (int i = 0; i < 4; ++i)
            canvas.pushUndoCommand(new SizedCommand(30 * MiB));
        canvas.performUndo(); // index 3: the fourth command is a redo entry

        // The four hold 120 MiB. Releasing indexes 0 and 1 leaves 60, which fits in 64, so the
        // floor ends at 2.
        setBudgetMiB(canvas, 64);

        // Releasing stops one below the current index; redo entries are never released.
        QCOMPARE(canvas.undoBudget.floorIndex, 2);
        QCOMPARE(canvas.undoBudget.totalBytes, 60 * MiB);
        QVERIFY(!static_cast<const SizedCommand *>(canvas.undoStack->command(3))->released);
    }

    void resetForgetsHistory()
    {
        ImageCanvas canvas;
        setBudgetMiB(canvas, 64);
        // Each push after the first exceeds 64 MiB and evicts the one before it, so the floor and
        // the last event are set before the reset.
        for (int i = 0; i < 3; ++i)
            canvas.pushUndoCommand(new SizedCommand(40 * MiB));
        canvas.undoStack->clear();
        canvas.undoBudget.reset();

        QCOMPARE(canvas.undoBudget.totalBytes, qint64(0));
        QCOMPARE(canvas.undoBudget.floorIndex, 0);
        QCOMPARE(canvas.undoBudget.lastEvent, int(UndoBudget::None));
        QSignalSpy toasts(&canvas, &ImageCanvas::undoToastRequested);
        canvas.performUndo();
        QCOMPARE(toasts.count(), 1);
        // The short text, because with the floor back at 0 nothing counts as lost to the memory
        // budget.
        QCOMPARE(toasts.at(0).at(0).toString(), QStringLiteral("No more undos"));
    }

    // A released command has lost its data: no path may run it, not even the stack's
    // own undo and redo, which know nothing of the floor.
    void releasedCommandDoesNothingWhateverReachesIt()
    {
        int destroyed = 0; // outlives the canvas, whose scene deletes the items
        ImageCanvas canvas;
        auto *item = new corvana::test::CountedImageItem(QSize(40, 30), &destroyed);
        canvas.addItem(item);
        auto *deletion = new DeleteCommand(&canvas, {item});
        // Pushing runs the deletion, which takes the item off the scene and leaves it in the
        // command's ownership.
        canvas.pushUndoCommand(deletion);
        QVERIFY(!item->scene());

        releaseUndoCommandMemory(deletion);
        QVERIFY(deletion->released);
        QCOMPARE(deletion->memoryBytes(), qint64(0));

        // Called on the stack itself, past the floor check in performUndo, so only the command's
        // released flag can stop it.
        canvas.undoStack->undo();
        QVERIFY(!item->scene());
        canvas.undoStack->redo();
        deletion->undo();
        QVERIFY(!item->scene());

        canvas.undoStack->clear(); // the command still owns the item and deletes it
        QCOMPARE(destroyed, 1);
    }

    // A plain parent runs its children unconditionally, so each child has to check its own flag.
    // The parent owns both and deletes them.
    void releasedChildOfAMacroIsSkipped()
    {
        auto parent = std::make_unique<QUndoCommand>();
        auto *kept = new SizedCommand(1 * MiB, parent.get());
        auto *dropped = new SizedCommand(1 * MiB, parent.get());
        releaseUndoCommandMemory(dropped);
        parent->redo();
        parent->undo();
        QCOMPARE(kept->redos, 1);
        QCOMPARE(kept->undos, 1);
        QCOMPARE(dropped->redos + dropped->undos, 0);
    }

    void bytesAreCountedOnceAndCached()
    {
        SizedCommand cmd(10 * MiB);
        QCOMPARE(undoCommandBytes(&cmd), 10 * MiB);
        // The first count is kept, so a command's size must be final before anyone asks for it;
        // this change goes unseen.
        cmd.bytes = 1;
        QCOMPARE(undoCommandBytes(&cmd), 10 * MiB);
        QCOMPARE(undoCommandBytes(nullptr), qint64(0));
        QUndoCommand plain;
        QCOMPARE(undoCommandBytes(&plain), qint64(0));
    }

    void settingsAreClamped_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<qint64>("expected");

        // An invalid QVariant means the key is left unset. Missing and unreadable values give the
        // default, while numbers out of range go to the nearest bound: 64 to 16384 MiB, and 5 to
        // 1000 steps.
        QTest::newRow("budget missing") << "undo/memoryBudgetMB" << QVariant() << 1024 * MiB;
        QTest::newRow("budget 10") << "undo/memoryBudgetMB" << QVariant(10) << 64 * MiB;
        QTest::newRow("budget 64") << "undo/memoryBudgetMB" << QVariant(64) << 64 * MiB;
        QTest::newRow("budget 16384") << "undo/memoryBudgetMB" << QVariant(16384) << 16384 * MiB;
        QTest::newRow("budget 16385") << "undo/memoryBudgetMB" << QVariant(16385) << 16384 * MiB;
        QTest::newRow("budget beyond 32 bits") << "undo/memoryBudgetMB" << QVariant(qint64(99999999999)) << 16384 * MiB;
        QTest::newRow("budget not a number") << "undo/memoryBudgetMB" << QVariant(QStringLiteral("lots")) << 1024 * MiB;
        QTest::newRow("steps missing") << "undo/maxSteps" << QVariant() << qint64(100);
        QTest::newRow("steps 3") << "undo/maxSteps" << QVariant(3) << qint64(5);
        QTest::newRow("steps 6") << "undo/maxSteps" << QVariant(6) << qint64(6);
        QTest::newRow("steps 1001") << "undo/maxSteps" << QVariant(1001) << qint64(1000);
        QTest::newRow("steps beyond 32 bits") << "undo/maxSteps" << QVariant(qint64(5000000000)) << qint64(1000);
    }
    void settingsAreClamped()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(qint64, expected);
        // Must be stored before the canvas is built, since nothing here applies the settings
        // afterwards.
        if (stored.isValid())
            QSettings().setValue(key, stored);

        ImageCanvas canvas;
        if (key == QLatin1String("undo/maxSteps"))
            QCOMPARE(qint64(canvas.undoStack->undoLimit()), expected);
        else
            QCOMPARE(canvas.undoBudget.budgetBytes, expected);
    }
};

// The moc include has to follow the class, because Q_OBJECT is used in a source file rather than a
// header.
CORVANA_TEST_MAIN(TestUndoBudget)
#include "tst_undobudget.moc"
