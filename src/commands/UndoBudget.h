// Keeps the bytes held by the undo history under a budget. It records the byte count of
// every command on the canvas's stack; when the total exceeds the budget it releases the
// data of the oldest commands and raises an undo floor below which the user can no
// longer undo. It also follows the drops made by the stack's own step limit.
#pragma once

#include <QString>

#include <deque>

class QUndoCommand;
class QUndoStack;

struct UndoBudget
{
    enum LastEvent { None = 0, CountCap = 1, MemoryEviction = 2 };

    qint64 budgetBytes = 1073741824; // 1 GiB until the canvas applies the setting
    qint64 totalBytes = 0;           // always the sum of bytesPerIndex
    int floorIndex = 0;              // lowest index the user may still undo to
    int lastEvent = None;
    QString lastMessage;
    std::deque<qint64> bytesPerIndex; // one entry per command on the stack

    // A negative budget stores 0.
    void setBudget(qint64 bytes);
    // Back to an empty history (after the board was cleared).
    void reset();
    // After every push and macro end, with the stack's count and index read just before.
    // A push onto a stack at its step limit leaves count and index as they were (one
    // command in at the top, one dropped at the bottom), exactly like a push that merged
    // into the top command; the push path tells the two apart by also passing the top
    // command from before the push (null: no top, or a caller that cannot tell).
    void onStackChanged(QUndoStack *stack, int oldCount, int oldIndex, const QUndoCommand *oldTop = nullptr);
    // After the budget was lowered: releases from the floor up, sparing the newest.
    void evictToBudget(QUndoStack *stack);

    // The settings readers, with their defaults and clamps: "undo/memoryBudgetMB" in
    // bytes (64..16384 MiB) and "undo/maxSteps" (5..1000).
    static qint64 memoryBudgetFromSettings();
    static int undoLimitFromSettings();

private:
    void evictWhileOverBudget(QUndoStack *stack, int index);
};
