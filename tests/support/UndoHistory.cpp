/*
 * Snapshots an undo stack's entry texts without moving its position.
 */
#include "UndoHistory.h"

#include <QUndoStack>

namespace corvana::test {

QStringList undoTexts(const QUndoStack &stack)
{
    QStringList texts;
    // count(), unlike index(), includes undone entries.
    for (int i = 0; i < stack.count(); ++i)
        texts.append(stack.text(i));
    return texts;
}

} // namespace corvana::test
