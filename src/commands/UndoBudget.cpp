#include "commands/UndoBudget.h"

#include "commands/MemoryAwareUndoCommand.h"

#include <QCoreApplication>
#include <QSettings>
#include <QUndoStack>

void UndoBudget::setBudget(qint64 bytes)
{
    budgetBytes = qMax<qint64>(bytes, 0);
}

void UndoBudget::reset()
{
    totalBytes = 0;
    floorIndex = 0;
    lastEvent = None;
    lastMessage.clear();
    bytesPerIndex.clear();
}

void UndoBudget::onStackChanged(QUndoStack *stack, int oldCount, int oldIndex, const QUndoCommand *oldTop)
{
    if (!stack)
        return;
    const int n = stack->count();
    const int e = stack->index();
    // Same count and index: a push into an open macro, or one merged or discarded - the
    // top command is still the old one. A new top means the step limit dropped the
    // bottom command to make room (the old top, still alive, moved one down).
    const bool newTop = oldTop && e >= 1 && stack->command(e - 1) != oldTop;
    if (n == oldCount && e == oldIndex && !newTop)
        return;

    // Redo entries discarded by the push.
    if (oldIndex < oldCount) {
        while (static_cast<int>(bytesPerIndex.size()) > oldIndex) {
            totalBytes -= bytesPerIndex.back();
            bytesPerIndex.pop_back();
        }
        floorIndex = qMin(floorIndex, oldIndex);
    }

    // Entries dropped from the bottom by the step limit.
    if (stack->undoLimit() > 0 && n == stack->undoLimit() && e <= oldIndex) {
        const int dropped = oldIndex + 1 - e;
        for (int k = 0; k < dropped && !bytesPerIndex.empty(); ++k) {
            totalBytes -= bytesPerIndex.front();
            bytesPerIndex.pop_front();
            if (floorIndex > 0)
                --floorIndex;
            lastEvent = CountCap;
            lastMessage = QCoreApplication::translate("UndoBudget", "Count cap dropped 1 entry");
        }
    }

    // The new top command (a macro counts with all its children).
    const qint64 f = e >= 1 ? undoCommandBytes(stack->command(e - 1)) : 0;
    totalBytes += f;
    bytesPerIndex.push_back(f);

    while (static_cast<int>(bytesPerIndex.size()) < n)
        bytesPerIndex.push_back(0);
    while (static_cast<int>(bytesPerIndex.size()) > n) {
        totalBytes -= bytesPerIndex.back();
        bytesPerIndex.pop_back();
    }

    if (totalBytes > budgetBytes)
        evictWhileOverBudget(stack, e);

    if (e == 0 && floorIndex == 0 && totalBytes == 0) {
        lastEvent = None;
        lastMessage.clear();
    }
}

void UndoBudget::evictToBudget(QUndoStack *stack)
{
    if (!stack)
        return;
    evictWhileOverBudget(stack, stack->index());
}

void UndoBudget::evictWhileOverBudget(QUndoStack *stack, int index)
{
    // The newest command (index - 1) is never released.
    while (totalBytes > budgetBytes && floorIndex < index - 1) {
        const int i = floorIndex;
        const bool inRecord = i >= 0 && i < static_cast<int>(bytesPerIndex.size());
        const qint64 w = inRecord ? bytesPerIndex[static_cast<size_t>(i)] : 0;
        releaseUndoCommandMemory(stack->command(i));
        totalBytes -= w;
        if (inRecord)
            bytesPerIndex[static_cast<size_t>(i)] = 0;
        lastEvent = MemoryEviction;
        lastMessage = QCoreApplication::translate("UndoBudget", "Memory eviction at idx %1 (released %2 MiB)")
                          .arg(i)
                          .arg(QString::number(static_cast<double>(w) / 1048576.0, 'f', 1));
        ++floorIndex;
    }
}

namespace {

// A whole number from the settings store; the default when the key is missing or holds
// no number. Read 64 bits wide so that a huge stored value clamps to the top of its
// range instead of overflowing to something small.
qint64 storedWholeNumber(const QString &key, qint64 fallback)
{
    bool ok = false;
    const qint64 value = QSettings().value(key, fallback).toLongLong(&ok);
    return ok ? value : fallback;
}

} // namespace

qint64 UndoBudget::memoryBudgetFromSettings()
{
    const qint64 mb = qBound(qint64(64), storedWholeNumber(QStringLiteral("undo/memoryBudgetMB"), 1024), qint64(16384));
    return mb << 20;
}

int UndoBudget::undoLimitFromSettings()
{
    return static_cast<int>(qBound(qint64(5), storedWholeNumber(QStringLiteral("undo/maxSteps"), 100), qint64(1000)));
}
