// TableItem: editing one cell in place (caret, selection, keys, clipboard), hover and
// the +/- buttons, border drags and strip selections.
#include "items/TableItem.h"

#include "canvas/ImageCanvas.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QCursor>
#include <QEvent>
#include <QGraphicsScene>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

namespace {

// Last caret position of a document: characterCount - 1, at least 0.
int lastPosition(const QTextDocument *document)
{
    // An empty document still counts one character, the closing paragraph separator, so it gives
    // 0. With "abc" the count is 4 and the last caret position 3. A null document gives 0 too.
    return document ? std::max(0, document->characterCount() - 1) : 0;
}

} // namespace

// ---- editing state ----

void TableItem::beginEditing(int row, int col)
{
    startEditing(row, col, nullptr);
}

void TableItem::beginEditing(int row, int col, const QPointF &point)
{
    startEditing(row, col, &point);
}

// Both beginEditing overloads end here. An index outside the table returns before any state
// changes, so a session already running stays as it was. Without a point the caret goes to the end
// of the text.
void TableItem::startEditing(int row, int col, const QPointF *point)
{
    if (row < 0 || col < 0 || row >= rowCount() || col >= columnCount())
        return;
    editing = true;
    editRow = row;
    editCol = col;
    TextDocument *document = cellDocument(row, col);
    // Ctrl+Z in the cell then reaches back no further than the moment the caret entered it.
    // switchEditedCell() does the same for each cell it enters.
    document->clearUndoRedoStacks();
    // The point is hit-tested in a document laid out at its column's width.
    relayout();
    caretPos = point ? caretPositionAt(row, col, *point) : lastPosition(document);
    selAnchor = -1;
    selEnd = -1;
    mouseSelecting = false;
    restartCaret();
    // With the flag left on, a press the cell does not take would reach the base class and could
    // drag the whole item. endEditing() sets it again.
    setFlag(ItemIsMovable, false);
    setFocus(Qt::OtherFocusReason);
    refreshLayout();
}

void TableItem::endEditing()
{
    // A listener that answers editingFinished by calling this method again finds editing already
    // false, so the teardown and the signal are not repeated.
    if (!editing)
        return;
    // This must come before clearFocus() below: focusOutEvent() emits editingFinished while
    // editing is true, and the signal would go out twice.
    editing = false;
    caretTimer->stop();
    caretVisible = false;
    selAnchor = -1;
    selEnd = -1;
    mouseSelecting = false;
    // A strip left behind would stay highlighted on a table no longer edited.
    stripMode = 0;
    stripStart = -1;
    stripEnd = -1;
    pressRow = -1;
    pressCol = -1;
    setFlag(ItemIsMovable, true);
    clearFocus();
    refreshLayout();
    emit editingFinished();
}

// Row and column are used unchecked, so callers must pass a cell that exists: moveCaretToCell()
// tests the range first, and mousePressEvent() takes them from cellAt(). A non-zero last argument
// puts the caret at the end of the text, 0 at its start.
void TableItem::switchEditedCell(int row, int col, int caretAtEndOrZero)
{
    const int oldRow = editRow;
    const int oldCol = editCol;
    // Taken before editRow and editCol change, while they still name the cell being left. The same
    // call further down gives the area of the cell entered, and both need refreshing.
    const QRectF left = editArea();
    editRow = row;
    editCol = col;
    TextDocument *document = cellDocument(row, col);
    document->clearUndoRedoStacks();
    caretPos = caretAtEndOrZero ? lastPosition(document) : 0;
    selAnchor = -1;
    selEnd = -1;
    restartCaret();
    const QRectF entered = editArea();
    // Uniting with a null rectangle would return just the other one and leave one of the two cells
    // out, so an empty rectangle is passed as soon as either is null.
    refreshArea(left.isNull() || entered.isNull() ? QRectF() : left.united(entered));
    // Emitted last, when the indices, caret and selection already describe the new cell, so a
    // listener can read them.
    if (oldRow != row || oldCol != col)
        emit cellChanged(oldRow, oldCol, row, col);
}

void TableItem::moveCaretToCell(int row, int col, bool atEnd)
{
    if (row < 0 || col < 0 || row >= rowCount() || col >= columnCount())
        return;
    // Going to the cell already edited does nothing. Passing it on would clear its undo history
    // and its selection.
    if (row == editRow && col == editCol)
        return;
    switchEditedCell(row, col, atEnd ? 1 : 0);
}

// Turns a point of the item into a caret position: first into layout coordinates, then relative to
// the text area of the cell, then through the document's hit test. A missing cell or document
// gives 0.
int TableItem::caretPositionAt(int row, int col, const QPointF &itemPoint) const
{
    const QPointF point = layoutPoint(itemPoint);
    if (row < 0 || col < 0 || row >= rowCount() || col >= columnCount())
        return 0;
    const TextDocument *document = readyCell(row, col);
    if (!document || !document->documentLayout())
        return 0;
    QRectF inner = cellRect(row, col);
    // A cell too small for its padding would leave an empty rectangle here. The full cell
    // rectangle then serves as the text area.
    const QRectF inset = inner.adjusted(kCellPadding, kCellPadding, -kCellPadding, -kCellPadding);
    if (!inset.isEmpty())
        inner = inset;
    // A point left of or above the text is pulled to its edge, so a drag that leaves the cell on
    // that side still finds a position.
    const QPointF local(std::max(0.0, point.x() - inner.left()), std::max(0.0, point.y() - inner.top()));
    // The fuzzy hit accepts the nearest position when the point is not exactly on text. A result
    // of -1 for no hit becomes 0 in the clamp below.
    const int hit = document->documentLayout()->hitTest(local, Qt::FuzzyHit);
    return std::clamp(hit, 0, lastPosition(document));
}

// Returns true only when a non-empty selection was found in the edited cell. Ctrl+X relies on this
// before it deletes anything.
bool TableItem::copySelection() const
{
    if (!editing || !hasTextSelection() || editRow < 0 || editCol < 0 || editRow >= rowCount()
        || editCol >= columnCount())
        return false;
    const TextDocument *document = readyCell(editRow, editCol);
    if (!document)
        return false;
    const int end = lastPosition(document);
    // QTextCursor takes only a non-const document. The cursor is used just to select and read, so
    // the text stays unchanged and the method can be const.
    QTextCursor cursor(const_cast<TextDocument *>(document));
    // A selection dragged backwards has selEnd below selAnchor, so the two are ordered first:
    // anchor 5 and end 2 select 2 to 5. The clamp keeps both inside the text, since a cursor
    // refuses a position beyond it.
    cursor.setPosition(std::clamp(std::min(selAnchor, selEnd), 0, end));
    cursor.setPosition(std::clamp(std::max(selAnchor, selEnd), 0, end), QTextCursor::KeepAnchor);
    if (!cursor.hasSelection())
        return false;
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(QTextDocumentFragment(cursor).toPlainText());
    return true;
}

// Removes the selected text and leaves the caret where it began, without refreshing the item or
// restarting the caret. Callers do that once their whole edit is finished.
void TableItem::deleteSelectedText()
{
    if (!hasTextSelection() || editRow < 0 || editCol < 0 || editRow >= rowCount() || editCol >= columnCount())
        return;
    if (!cells[size_t(editRow)][size_t(editCol)])
        return;
    TextDocument *document = cellDocument(editRow, editCol);
    const int end = lastPosition(document);
    const int lo = std::clamp(std::min(selAnchor, selEnd), 0, end);
    const int hi = std::clamp(std::max(selAnchor, selEnd), 0, end);
    QTextCursor cursor(document);
    cursor.setPosition(lo);
    cursor.setPosition(hi, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    // The old caret may lie beyond the shortened text. After removing 2 to 7 it stands at 2,
    // whichever way the selection was dragged.
    caretPos = lo;
    selAnchor = -1;
    selEnd = -1;
}

bool TableItem::pasteClipboardText()
{
    if (!editing || editRow < 0 || editCol < 0 || editRow >= rowCount() || editCol >= columnCount())
        return false;
    if (QGraphicsScene *board = scene()) {
        const QList<QGraphicsView *> views = board->views();
        if (!views.isEmpty()) {
            // Only the scene's first view is asked. If it is an ImageCanvas with lockApplied set,
            // nothing is pasted and the selection stays.
            if (const auto *canvas = qobject_cast<const ImageCanvas *>(views.first()); canvas && canvas->lockApplied)
                return false;
        }
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QString text = clipboard ? clipboard->text() : QString();
    // Tested before the selection is deleted, so an empty clipboard does not cost the user the
    // selected text.
    if (text.isEmpty())
        return false;
    TextDocument *document = cellDocument(editRow, editCol);
    // The selection goes first, so the paste replaces it. This also moves caretPos, which is why
    // the cursor is placed only afterwards.
    deleteSelectedText();
    QTextCursor cursor(document);
    cursor.setPosition(std::clamp(caretPos, 0, lastPosition(document)));
    cursor.insertText(text);
    caretPos = cursor.position();
    restartCaret();
    refreshArea(editArea());
    return true;
}

void TableItem::clearStripSelection()
{
    // mousePressEvent() calls this for every press in a cell while editing. The early return
    // spares a layout refresh when no strip is selected.
    if (stripMode == 0)
        return;
    stripMode = 0;
    stripStart = -1;
    stripEnd = -1;
    pressRow = -1;
    pressCol = -1;
    refreshLayout();
}

void TableItem::toggleCaret()
{
    caretVisible = !caretVisible;
    bumpRevision(editArea());
    update();
}

// Shows the caret at once and starts a full blink interval again. As edits and caret moves call
// this, the caret stays visible during steady typing.
void TableItem::restartCaret()
{
    caretVisible = true;
    caretTimer->start(kCaretBlinkMs);
}

// ---- events ----

bool TableItem::sceneEvent(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepted while editing: every key then reaches the cell instead of a shortcut.
        if (editing) {
            event->accept();
            return true;
        }
    } else if (editing && event->type() == QEvent::KeyPress) {
        auto *keyEvent = static_cast<QKeyEvent *>(event);
        // These two keys are handed over before the base class sees them, so that they move
        // between cells.
        if (keyEvent->key() == Qt::Key_Tab || keyEvent->key() == Qt::Key_Backtab) {
            keyPressEvent(keyEvent);
            return true;
        }
    }
    return MovableImageItem::sceneEvent(event);
}

void TableItem::focusOutEvent(QFocusEvent *event)
{
    MovableImageItem::focusOutEvent(event);
    // Losing focus only announces the end. The editing state stays until endEditing() is called,
    // and the same holds for Escape.
    if (editing)
        emit editingFinished();
}

QVariant TableItem::itemChange(GraphicsItemChange change, const QVariant &value)
{
    if (change == ItemSelectedHasChanged) {
        // Both button flags drop whenever the selection state changes. The next hover move works
        // them out again from the pointer position.
        showColumnButtons = false;
        showRowButtons = false;
        bumpRevision(QRectF());
        update();
    }
    return MovableImageItem::itemChange(change, value);
}

void TableItem::hoverMoveEvent(QGraphicsSceneHoverEvent *event)
{
    const QPointF p = event->pos();
    const bool hadColumnButtons = showColumnButtons;
    const bool hadRowButtons = showRowButtons;
    showColumnButtons = false;
    showRowButtons = false;
    // Holds a Qt::CursorShape as an int, with 0 for no cursor of the item's own. A button is
    // tested before the borders and wins where they overlap.
    int wanted = 0;
    if (isSelected() || editing) {
        if (isSelected()) {
            // The zones lie along the layout's right and bottom edges, drawn mirrored
            // on a flipped table.
            const QPointF layout = layoutPoint(p);
            showColumnButtons = columnButtonZone.contains(layout);
            showRowButtons = rowButtonZone.contains(layout);
            if (structureButtonAt(p) != NoButton)
                wanted = Qt::PointingHandCursor;
        }
        if (wanted == 0) {
            const auto border = borderAt(p);
            if (border.first == ColumnBorder)
                wanted = Qt::SizeHorCursor;
            else if (border.first == RowBorder)
                wanted = Qt::SizeVerCursor;
        }
    }
    if (hadColumnButtons != showColumnButtons || hadRowButtons != showRowButtons) {
        bumpRevision(QRectF());
        update();
    }
    // hoverCursor remembers the shape last set, so the cursor is touched only when the wanted
    // shape changes and not on every move.
    if (wanted != hoverCursor) {
        if (wanted == 0)
            unsetCursor();
        else
            setCursor(QCursor(Qt::CursorShape(wanted)));
        hoverCursor = wanted;
    }
}

void TableItem::hoverLeaveEvent(QGraphicsSceneHoverEvent *event)
{
    Q_UNUSED(event);
    if (showColumnButtons || showRowButtons) {
        showColumnButtons = false;
        showRowButtons = false;
        bumpRevision(QRectF());
        update();
    }
    if (hoverCursor != 0) {
        unsetCursor();
        hoverCursor = 0;
    }
}

// A left press is tried in a fixed order: a structure button, then a border, then a cell while
// editing. The first match accepts the event, and whatever is left goes to the base class. A
// border therefore starts a resize even during editing.
void TableItem::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    const QPointF p = event->pos();
    if (event->button() == Qt::LeftButton) {
        if (isSelected()) {
            const int button = structureButtonAt(p);
            if (button != NoButton) {
                // Buttons 1..4 ask for ops 0..3.
                emit structureChangeRequested(button - 1);
                event->accept();
                return;
            }
        }
        if (isSelected() || editing) {
            const auto border = borderAt(p);
            if (border.first == ColumnBorder) {
                resizeColumn = border.second;
                // The press point and starting size are kept for the whole drag. Each move
                // computes the size from the total distance, so rounding and the minimum size do
                // not add up over many small steps.
                pressPos = p;
                resizeStartSize = columnWidths[size_t(border.second)];
                event->accept();
                return;
            }
            if (border.first == RowBorder) {
                resizeRow = border.second;
                pressPos = p;
                resizeStartSize = rowHeights[size_t(border.second)];
                // A row needs two starting values: the drag is measured from the height shown,
                // while the change made and reported is that of the row's floor.
                resizeStartFloor = rowFloors[size_t(border.second)];
                event->accept();
                return;
            }
        }
        int row = -1;
        int col = -1;
        if (editing && cellAt(p, &row, &col)) {
            // Must precede the lines that set pressRow and pressCol, because clearing a strip
            // resets both to -1.
            clearStripSelection();
            if (row != editRow || col != editCol)
                switchEditedCell(row, col, 0);
            caretPos = caretPositionAt(row, col, p);
            selAnchor = caretPos;
            selEnd = caretPos;
            pressRow = row;
            pressCol = col;
            mouseSelecting = true;
            restartCaret();
            refreshArea(editArea());
            event->accept();
            return;
        }
    }
    MovableImageItem::mousePressEvent(event);
}

void TableItem::mouseMoveEvent(QGraphicsSceneMouseEvent *event)
{
    const QPointF p = event->pos();
    if (resizeColumn >= 0 && resizeColumn < columnCount()) {
        // A column 120 wide, pressed at x 200 and dragged to 170, becomes 170 - 200 + 120 = 90, or
        // kMinimumSize if that is larger.
        const double width = std::max(kMinimumSize, p.x() - pressPos.x() + resizeStartSize);
        if (!qFuzzyCompare(width, columnWidths[size_t(resizeColumn)])) {
            columnWidths[size_t(resizeColumn)] = width;
            refreshLayout();
        }
        event->accept();
        return;
    }
    if (resizeRow >= 0 && resizeRow < rowCount()) {
        const double h = p.y() - pressPos.y() + resizeStartSize;
        // Dragging to nothing or past the top sets the floor to 0: height 40 moved up by 50 gives
        // -10, hence 0. A positive height is raised to at least kMinimumSize.
        const double floor = h <= 0 ? 0.0 : std::max(h, kMinimumSize);
        // qFuzzyCompare() does not work when a value is 0, which a floor may be. Adding 1 to both
        // sides avoids that.
        if (!qFuzzyCompare(floor + 1, rowFloors[size_t(resizeRow)] + 1)) {
            rowFloors[size_t(resizeRow)] = floor;
            refreshLayout();
        }
        event->accept();
        return;
    }
    if (!editing || !mouseSelecting) {
        MovableImageItem::mouseMoveEvent(event);
        return;
    }
    int row = -1;
    int col = -1;
    const bool inside = cellAt(p, &row, &col);
    // Once a strip has begun, the drag keeps its direction and only moves the far end. Returning
    // to the pressed cell leaves a strip of one row or column, not a text selection.
    if (stripMode != 0) {
        if (inside) {
            stripEnd = stripMode == 1 ? row : col;
            refreshLayout();
        }
        event->accept();
        return;
    }
    if (inside && (row != pressRow || col != pressCol)) {
        // The larger distance decides, and a tie selects rows. From cell (1, 1), moving to (1, 2)
        // selects columns 1 to 2, while moving to (2, 2) selects rows 1 to 2.
        if (std::abs(col - pressCol) > std::abs(row - pressRow)) {
            stripMode = 2;
            stripStart = pressCol;
            stripEnd = col;
        } else {
            stripMode = 1;
            stripStart = pressRow;
            stripEnd = row;
        }
        selAnchor = -1;
        selEnd = -1;
        refreshLayout();
    } else {
        caretPos = caretPositionAt(editRow, editCol, p);
        selEnd = caretPos;
        refreshArea(editArea());
    }
    event->accept();
}

void TableItem::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        if (resizeColumn >= 0) {
            const int col = resizeColumn;
            // The drag state is reset before the signal, so a listener does not find a resize
            // still running. The index is checked again below because the column count may have
            // changed during the drag.
            resizeColumn = -1;
            if (col < columnCount() && !qFuzzyCompare(columnWidths[size_t(col)], resizeStartSize))
                emit columnResized(col, resizeStartSize, columnWidths[size_t(col)]);
            event->accept();
            return;
        }
        if (resizeRow >= 0) {
            const int row = resizeRow;
            resizeRow = -1;
            if (row < rowCount() && !qFuzzyCompare(rowFloors[size_t(row)] + 1, resizeStartFloor + 1))
                emit rowResized(row, resizeStartFloor, rowFloors[size_t(row)]);
            event->accept();
            return;
        }
        if (editing) {
            mouseSelecting = false;
            // A finished strip keeps its state so that Delete can act on it. A click without a
            // drag leaves anchor and end equal, and that empty selection is dropped.
            if (stripMode == 0) {
                pressRow = -1;
                pressCol = -1;
                if (selAnchor == selEnd) {
                    selAnchor = -1;
                    selEnd = -1;
                }
            }
            refreshArea(stripMode == 0 ? editArea() : QRectF());
            event->accept();
            return;
        }
    }
    MovableImageItem::mouseReleaseEvent(event);
}

// ---- keys ----

void TableItem::keyPressEvent(QKeyEvent *event)
{
    if (!editing) {
        MovableImageItem::keyPressEvent(event);
        return;
    }
    event->accept();
    if (stripMode != 0) {
        const int key = event->key();
        if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
            const int lo = std::min(stripStart, stripEnd);
            // The strip may run either way: start 3 and end 1 give lo 1 and n 3.
            const int n = std::abs(stripEnd - stripStart) + 1;
            const int total = stripMode == 1 ? rowCount() : columnCount();
            // A strip covering all rows or all columns is not deleted, so the table keeps at least
            // one. The key is still used up and the strip stays selected.
            if (lo >= 0 && n < total) {
                const bool rows = stripMode == 1;
                clearStripSelection();
                emit stripDeleteRequested(rows, lo, n);
            }
            return;
        }
        // Any other key only drops the strip and is not typed into the cell.
        clearStripSelection();
        if (key == Qt::Key_Escape)
            emit editingFinished();
        return;
    }
    handleEditingKey(event);
}

void TableItem::handleEditingKey(QKeyEvent *event)
{
    if (editRow < 0 || editCol < 0 || editRow >= rowCount() || editCol >= columnCount())
        return;
    TextDocument *document = cellDocument(editRow, editCol);
    const int key = event->key();
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    // The end before the key acts. Code that runs after a change asks lastPosition() again, since
    // this value may then be too large or too small.
    const int end = lastPosition(document);
    caretPos = std::clamp(caretPos, 0, end);
    // Every change the keys make in the cell stays inside it (a row that grows is caught
    // by the relayout).
    auto proceed = [this] {
        restartCaret();
        refreshArea(editArea());
    };
    auto selectionCursor = [&]() {
        QTextCursor cursor(document);
        cursor.setPosition(std::clamp(std::min(selAnchor, selEnd), 0, end));
        cursor.setPosition(std::clamp(std::max(selAnchor, selEnd), 0, end), QTextCursor::KeepAnchor);
        return cursor;
    };
    auto caretFormat = [&]() {
        QTextCursor cursor(document);
        cursor.setPosition(caretPos);
        return cursor.charFormat();
    };
    auto mergeIntoSelection = [&](const QTextCharFormat &format) {
        if (!hasTextSelection())
            return;
        QTextCursor cursor = selectionCursor();
        cursor.mergeCharFormat(format);
    };
    // Replaces the selection (if any) by `text` at the caret.
    auto insertAtCaret = [&](const QString &text) {
        deleteSelectedText();
        QTextCursor cursor(document);
        cursor.setPosition(std::clamp(caretPos, 0, lastPosition(document)));
        cursor.insertText(text);
        caretPos = cursor.position();
    };
    // Moves the caret to `position` with the Home/End selection rule.
    auto moveCaretTo = [&](int position) {
        if (shift) {
            // The anchor is set only when a selection starts. From caret 4, Shift to 2 gives
            // anchor 4 and end 2, and a further step to 1 moves just the end.
            if (!hasTextSelection())
                selAnchor = caretPos;
            caretPos = position;
            selEnd = caretPos;
        } else {
            selAnchor = -1;
            selEnd = -1;
            caretPos = position;
        }
    };
    auto nextCell = [&](bool atEnd) {
        int row = editRow;
        int col = editCol + 1;
        // Past the last column the move wraps to the start of the next row. After the last cell of
        // the table it does nothing.
        if (col >= columnCount()) {
            col = 0;
            ++row;
        }
        if (row < rowCount())
            moveCaretToCell(row, col, atEnd);
    };
    auto previousCell = [&]() {
        int row = editRow;
        int col = editCol - 1;
        if (col < 0) {
            col = columnCount() - 1;
            --row;
        }
        if (row >= 0)
            moveCaretToCell(row, col, true);
    };

    if (ctrl) {
        switch (key) {
        case Qt::Key_Z: {
            const bool available = shift ? document->isRedoAvailable() : document->isUndoAvailable();
            if (available) {
                QTextCursor cursor(document);
                if (shift)
                    document->redo(&cursor);
                else
                    document->undo(&cursor);
                // Undo and redo leave the cursor at the place they changed, and the caret follows
                // it there.
                caretPos = std::clamp(cursor.position(), 0, lastPosition(document));
                selAnchor = -1;
                selEnd = -1;
                proceed();
            }
            return;
        }
        case Qt::Key_A:
            selAnchor = 0;
            selEnd = end;
            caretPos = end;
            proceed();
            return;
        case Qt::Key_B: {
            const QTextCharFormat current = caretFormat();
            const int weight = current.hasProperty(QTextFormat::FontWeight) ? current.fontWeight() : int(QFont::Normal);
            QTextCharFormat format;
            // Anything lighter than bold becomes bold, so a semi-bold text is made bold first and
            // normal on the next press.
            format.setFontWeight(weight < QFont::Bold ? QFont::Bold : QFont::Normal);
            mergeIntoSelection(format);
            proceed();
            return;
        }
        case Qt::Key_I: {
            QTextCharFormat format;
            format.setFontItalic(!caretFormat().fontItalic());
            mergeIntoSelection(format);
            proceed();
            return;
        }
        case Qt::Key_U: {
            QTextCharFormat format;
            const bool underlined = caretFormat().underlineStyle() != QTextCharFormat::NoUnderline;
            format.setUnderlineStyle(underlined ? QTextCharFormat::NoUnderline : QTextCharFormat::SingleUnderline);
            mergeIntoSelection(format);
            proceed();
            return;
        }
        case Qt::Key_C:
            copySelection();
            return;
        case Qt::Key_V:
            pasteClipboardText();
            return;
        case Qt::Key_X:
            if (copySelection()) {
                deleteSelectedText();
                proceed();
            }
            return;
        // Other keys with Ctrl go on to the second switch, where Ctrl+Enter has its own meaning
        // and Home, End or the arrows act as without Ctrl.
        default:
            break;
        }
    }

    switch (key) {
    case Qt::Key_Escape:
        emit editingFinished();
        return;
    case Qt::Key_Tab:
        nextCell(true);
        return;
    case Qt::Key_Backtab:
        previousCell();
        return;
    case Qt::Key_Backspace:
        if (hasTextSelection()) {
            deleteSelectedText();
        } else if (caretPos > 0) {
            QTextCursor cursor(document);
            cursor.setPosition(caretPos);
            cursor.deletePreviousChar();
            // Read back from the cursor instead of subtracting 1, because a character outside the
            // basic plane takes two positions.
            caretPos = cursor.position();
        }
        proceed();
        return;
    case Qt::Key_Delete:
        if (hasTextSelection()) {
            deleteSelectedText();
        } else if (caretPos < end) {
            QTextCursor cursor(document);
            cursor.setPosition(caretPos);
            cursor.deleteChar();
        }
        proceed();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (ctrl) {
            if (editRow + 1 < rowCount())
                moveCaretToCell(editRow + 1, editCol, true);
            return;
        }
        insertAtCaret(QStringLiteral("\n"));
        proceed();
        return;
    case Qt::Key_Left: {
        // With Shift the caret stops at the start of the text. Only a plain Left goes on to the
        // previous cell, as a selection belongs to one cell.
        if (shift) {
            QTextCursor cursor(document);
            cursor.setPosition(caretPos);
            cursor.movePosition(QTextCursor::PreviousCharacter);
            moveCaretTo(cursor.position());
            proceed();
            return;
        }
        if (caretPos > 0) {
            QTextCursor cursor(document);
            cursor.setPosition(caretPos);
            cursor.movePosition(QTextCursor::PreviousCharacter);
            moveCaretTo(cursor.position());
            proceed();
        } else {
            previousCell();
        }
        return;
    }
    case Qt::Key_Right: {
        if (shift) {
            QTextCursor cursor(document);
            cursor.setPosition(caretPos);
            cursor.movePosition(QTextCursor::NextCharacter);
            moveCaretTo(std::min(cursor.position(), end));
            proceed();
            return;
        }
        if (caretPos < end) {
            QTextCursor cursor(document);
            cursor.setPosition(caretPos);
            cursor.movePosition(QTextCursor::NextCharacter);
            moveCaretTo(std::min(cursor.position(), end));
            proceed();
        } else if (editRow == rowCount() - 1 && editCol == columnCount() - 1) {
            // The last cell: nothing to move to, the caret only restarts.
            restartCaret();
        } else {
            nextCell(false);
        }
        return;
    }
    case Qt::Key_Home:
    case Qt::Key_End: {
        QTextCursor cursor(document);
        cursor.setPosition(caretPos);
        // These are lines as laid out, so in a wrapped paragraph Home and End stop at the wrap and
        // not at the paragraph's ends.
        cursor.movePosition(key == Qt::Key_Home ? QTextCursor::StartOfLine : QTextCursor::EndOfLine);
        moveCaretTo(cursor.position());
        proceed();
        return;
    }
    case Qt::Key_Up:
    case Qt::Key_Down:
        moveVertically(key == Qt::Key_Down, shift);
        return;
    default:
        break;
    }
    // Ctrl combinations not handled above end here, so their text is not inserted.
    if (ctrl)
        return;
    const QString text = event->text();
    if (!text.isEmpty() && text.at(0).isPrint()) {
        insertAtCaret(text);
        proceed();
    }
}

// Moves the caret one laid-out line up or down, keeping its x position, within the cell while
// there is a line to go to and otherwise into the cell above or below. The x is taken anew from
// the caret each time, so passing a short line loses the earlier column.
void TableItem::moveVertically(bool down, bool shift)
{
    TextDocument *document = cellDocument(editRow, editCol);
    if (!document)
        return;
    const int position = std::clamp(caretPos, 0, lastPosition(document));
    const QTextBlock block = document->findBlock(position);
    QTextLayout *layout = block.isValid() ? block.layout() : nullptr;
    QTextBlock targetBlock;
    QTextLine targetLine;
    double x = 0;
    if (layout && layout->lineCount() > 0) {
        const int relative = position - block.position();
        QTextLine line = layout->lineForTextPosition(relative);
        if (!line.isValid())
            line = layout->lineAt(0);
        // Adding the layout's position makes x comparable between paragraphs. The target
        // paragraph's own position is subtracted again below.
        x = layout->position().x() + line.cursorToX(relative);
        const int number = line.lineNumber();
        if (down) {
            if (number + 1 < layout->lineCount()) {
                targetBlock = block;
                targetLine = layout->lineAt(number + 1);
            } else {
                const QTextBlock next = block.next();
                if (next.isValid() && next.layout() && next.layout()->lineCount() > 0) {
                    targetBlock = next;
                    targetLine = next.layout()->lineAt(0);
                }
            }
        } else {
            if (number > 0) {
                targetBlock = block;
                targetLine = layout->lineAt(number - 1);
            } else {
                const QTextBlock previous = block.previous();
                if (previous.isValid() && previous.layout() && previous.layout()->lineCount() > 0) {
                    targetBlock = previous;
                    targetLine = previous.layout()->lineAt(previous.layout()->lineCount() - 1);
                }
            }
        }
    }
    if (targetBlock.isValid() && targetLine.isValid()) {
        const double localX = x - targetBlock.layout()->position().x();
        // xToCursor() counts from the start of the paragraph: 3 in a paragraph starting at 10 is
        // document position 13.
        const int target = std::clamp(targetBlock.position() + targetLine.xToCursor(localX), 0, lastPosition(document));
        if (shift) {
            if (!hasTextSelection())
                selAnchor = caretPos;
            caretPos = target;
            selEnd = caretPos;
        } else {
            selAnchor = -1;
            selEnd = -1;
            caretPos = target;
        }
        restartCaret();
        refreshArea(editArea());
        return;
    }
    // On the first or last line Shift does not leave the cell, so the selection stays as it is.
    if (shift)
        return;
    // Down enters the next cell at its start and Up enters the one above at its end, so the caret
    // continues from the nearest edge. At the table's top or bottom nothing happens.
    if (down && editRow + 1 < rowCount())
        moveCaretToCell(editRow + 1, editCol, false);
    else if (!down && editRow > 0)
        moveCaretToCell(editRow - 1, editCol, true);
}
