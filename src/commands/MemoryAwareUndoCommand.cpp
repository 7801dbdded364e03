/*
 * Lets a command undo and redo only while it still holds its data, and walks command trees
 * recursively to count that data, keeping the count per command even after a release, or to free
 * it.
 */
#include "commands/MemoryAwareUndoCommand.h"

#include <QImage>

// QUndoCommand's own undo, which would run the children, is not called here, so child commands run
// only if undoChange runs them.
void MemoryAwareUndoCommand::undo()
{
    if (!released)
        undoChange();
}

void MemoryAwareUndoCommand::redo()
{
    if (!released)
        redoChange();
}

qint64 undoCommandBytes(const QUndoCommand *command)
{
    if (!command)
        return 0;
    qint64 total = 0;
    // The stack hands out const commands; counting and releasing change only the
    // bookkeeping and the held data, never what undo or redo do.
    if (auto *aware = dynamic_cast<MemoryAwareUndoCommand *>(const_cast<QUndoCommand *>(command))) {
        if (aware->cachedBytes < 0)
            aware->cachedBytes = aware->memoryBytes();
        total += aware->cachedBytes;
    }
    for (int i = 0; i < command->childCount(); ++i)
        total += undoCommandBytes(command->child(i));
    return total;
}

void releaseUndoCommandMemory(const QUndoCommand *command)
{
    if (!command)
        return;
    if (auto *aware = dynamic_cast<MemoryAwareUndoCommand *>(const_cast<QUndoCommand *>(command))) {
        if (!aware->released) {
            aware->releaseMemory();
            aware->released = true;
        }
    }
    // Children are visited even when this command was released earlier, since each carries its own
    // flag.
    for (int i = 0; i < command->childCount(); ++i)
        releaseUndoCommandMemory(command->child(i));
}

qint64 imageBytes(const QImage &image)
{
    return image.isNull() ? 0 : qint64(image.sizeInBytes());
}
