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

void UndoBudget::onStackChanged(QUndoStack *stack, int oldCount, int oldIndex)
{
    if (!stack)
        return;
    const int n = stack->count();
    const int e = stack->index();
    if (n == oldCount && e == oldIndex)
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

qint64 UndoBudget::memoryBudgetFromSettings()
{
    const int mb = qBound(64, QSettings().value(QStringLiteral("undo/memoryBudgetMB"), 1024).toInt(), 16384);
    return static_cast<qint64>(mb) * 1048576;
}

int UndoBudget::undoLimitFromSettings()
{
    return qBound(5, QSettings().value(QStringLiteral("undo/maxSteps"), 100).toInt(), 1000);
}
