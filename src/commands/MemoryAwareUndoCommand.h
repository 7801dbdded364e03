// Base of the undo commands that hold large pixel data. The undo budget counts their
// bytes once, right after the push, and may release their data when history grows past
// the budget; the undo floor then keeps the canvas from running them again.
//
// A released command has lost what it needs to restore the board, so undo() and redo()
// do nothing once it is released, whatever reaches them (the canvas's verbs, the
// stack's own actions, a parent command): subclasses put their work in undoChange()
// and redoChange(), which this base runs only while the data is there.
#pragma once

#include <QUndoCommand>

class QImage;

class MemoryAwareUndoCommand : public QUndoCommand
{
public:
    explicit MemoryAwareUndoCommand(QUndoCommand *parent = nullptr)
        : QUndoCommand(parent)
    {
    }

    void undo() final;
    void redo() final;

    // Drops the heavy data (images, frames, encoded bytes).
    virtual void releaseMemory() = 0;
    // Bytes of the heavy data the command holds.
    virtual qint64 memoryBytes() const = 0;

    qint64 cachedBytes = -1; // -1 until counted by undoCommandBytes; never reset
    bool released = false;   // set once releaseMemory has run

protected:
    // The command's own undo and redo; never called after the data was released.
    virtual void undoChange() = 0;
    virtual void redoChange() = 0;
};

// Bytes of a command tree: memory-aware commands count their bytes (counted once and
// cached), other commands 0, plus the bytes of every child.
qint64 undoCommandBytes(const QUndoCommand *command);
// Releases the data of every memory-aware command in the tree not yet released.
void releaseUndoCommandMemory(const QUndoCommand *command);
// Bytes of an image's pixels, 0 for a null image.
qint64 imageBytes(const QImage &image);
