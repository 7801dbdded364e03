// Base of the undo commands that hold large pixel data. The undo budget counts their
// bytes once, right after the push, and may release their data when history grows past
// the budget; the undo floor then keeps the stack from ever running them again.
#pragma once

#include <QUndoCommand>

class MemoryAwareUndoCommand : public QUndoCommand
{
public:
    explicit MemoryAwareUndoCommand(QUndoCommand *parent = nullptr)
        : QUndoCommand(parent)
    {
    }

    // Drops the heavy data (images, frames, encoded bytes).
    virtual void releaseMemory() = 0;
    // Bytes of the heavy data the command holds.
    virtual qint64 memoryBytes() const = 0;

    qint64 cachedBytes = -1; // -1 until counted by undoCommandBytes
    bool released = false;
};

// Bytes of a command tree: memory-aware commands count their (cached) bytes, others 0.
qint64 undoCommandBytes(const QUndoCommand *command);
// Releases the data of every memory-aware command in the tree not yet released.
void releaseUndoCommandMemory(const QUndoCommand *command);
