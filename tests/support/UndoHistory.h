// The undo history as a test reads it.
#pragma once

#include <QStringList>

class QUndoStack;

namespace corvana::test {

// The text of each entry of the stack, oldest first (undone entries included).
QStringList undoTexts(const QUndoStack &stack);

} // namespace corvana::test
