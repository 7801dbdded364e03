// In-place editing of a note: caret and selection, keys, mouse, clipboard.
//
// The note keeps its caret and selection as positions in `plainText` instead of a live
// QTextCursor; every operation makes a temporary cursor on the document for the change
// it performs. While `editing` is off every handler defers to QGraphicsItem, so the scene
// selects and moves the note like any other item.
#include "items/MovableTextItem.h"

#include "canvas/ImageCanvas.h"
#include "dialogs/TextPreferences.h"
#include "items/FlipMirror.h"
#include "items/TextDocument.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

namespace {

// The caret's blink half-period (ms).
constexpr int kNoteCaretBlinkMs = 530;
// A press this soon after a double click, and this close to it, is a triple click that
// selects the paragraph.
constexpr qint64 kNoteTripleClickMs = 400;
constexpr double kNoteTripleClickDistance = 5.0; // item units, |dx| + |dy|
// Tab inserts this many spaces.
const QString kNoteTabSpaces = QStringLiteral("    ");

// Decides where a double click stops growing a selection. Underscores, apostrophes and other
// punctuation end a word just as spaces and "\n" do.
bool isNoteWordChar(QChar c)
{
    return c.isLetterOrNumber();
}

} // namespace

// Common last step after the caret, selection or text changed from a key or click. Starting the
// running timer again gives the caret a full half-period of visibility, so it doesn't blink out
// while the user types. Callers that change the text call syncPlainText() first.
void MovableTextItem::editTail()
{
    caretVisible = true;
    caretTimer->start(kNoteCaretBlinkMs);
    notifyChanged();
}

// Takes a position in item coordinates; (0, 0) stands for "no position" and puts the caret at the
// end of the text.
void MovableTextItem::beginEditing(const QPointF &pos)
{
    editing = true;
    // Room for typing in the text mirror now, so the first key does not copy a long
    // note's text into a larger buffer.
    if (plainText.capacity() < plainText.size() + 256)
        plainText.reserve(plainText.size() + plainText.size() / 8 + 256);
    caretPos = pos == QPointF(0, 0) ? int(plainText.size()) : positionAt(pos);
    caretVisible = true;
    caretTimer->start(kNoteCaretBlinkMs);
    // With the flag off, a left drag that mouseMoveEvent() passes on to QGraphicsItem, such as one
    // after a double or triple click, cannot move the note while it is edited. endEditing() turns
    // it back on.
    setFlag(ItemIsMovable, false);
    setFocus(Qt::OtherFocusReason);
    notifyChanged();
}

void MovableTextItem::endEditing()
{
    // Must be cleared before clearFocus() below: focusOutEvent() emits focusLost() only while this
    // is set, so ending an edit doesn't also report a lost focus.
    editing = false;
    releaseShapedGlyphs();
    caretTimer->stop();
    caretVisible = false;
    selectionAnchor = selectionEnd = -1;
    dragSelecting = false;
    setFlag(ItemIsMovable, true);
    clearFocus();
    notifyChanged();
}

// Maps an item point to a caret position. The fuzzy hit test picks the nearest position for a
// point beside the text, and the clamp turns its "nothing hit" result of -1 into 0. The upper
// limit comes from `plainText`, so the mirror must match the document for the result to be right.
int MovableTextItem::positionAt(const QPointF &p) const
{
    // A flipped note shows its text mirrored: the position is the one drawn at `p`.
    const int hit = document->documentLayout()->hitTest(mirroredAsDrawn(this, p), Qt::FuzzyHit);
    return std::clamp(hit, 0, int(plainText.size()));
}

// Builds the temporary cursor for the selection, or for the bare caret when there is none. The
// smaller end becomes the anchor and the larger one the position, whichever way the user dragged;
// formatState() relies on that to read the last selected character.
QTextCursor MovableTextItem::selectionCursor() const
{
    // characterCount() includes the final paragraph separator, so the last valid cursor position
    // is one less: "abc" counts 4 and ends at 3.
    const int last = document->characterCount() - 1;
    QTextCursor cursor(document);
    if (hasSelection()) {
        cursor.setPosition(std::clamp(std::min(selectionAnchor, selectionEnd), 0, last));
        cursor.setPosition(std::clamp(std::max(selectionAnchor, selectionEnd), 0, last), QTextCursor::KeepAnchor);
    } else {
        cursor.setPosition(std::clamp(caretPos, 0, last));
    }
    return cursor;
}

// Moves the caret and the loose end of the selection together while the anchor stays put. With the
// caret at 5 and no selection, Shift+Left gives anchor 5 and end 4; a second one gives 5 and 3.
void MovableTextItem::extendSelectionTo(int pos)
{
    // -1 means no selection yet. The anchor has to be taken from the old caret, before the next
    // statement overwrites it.
    if (selectionAnchor < 0)
        selectionAnchor = caretPos;
    selectionEnd = caretPos = pos;
    editTail();
}

// Does nothing without a selection, so insertTyped() and pasteClipboard() call it unconditionally.
// It brings the mirror and the caret up to date but doesn't announce the change; that is left to
// the caller, usually through editTail().
void MovableTextItem::deleteSelection()
{
    if (!hasSelection())
        return;
    const int start = std::min(selectionAnchor, selectionEnd);
    // Has to run before the removal, while the first selected character still exists. Its format
    // becomes `pendingFormat`, which typingFormat() uses in full if the deletion leaves the
    // paragraph empty.
    adoptFormatAt(start);
    QTextCursor cursor = selectionCursor();
    cursor.removeSelectedText();
    syncPlainText();
    caretPos = std::min(start, int(plainText.size()));
    selectionAnchor = selectionEnd = -1;
}

// Puts the selection on the clipboard as plain text for other programs and as HTML that keeps the
// formats. Without a selection the clipboard keeps what it had.
void MovableTextItem::copySelection()
{
    if (!hasSelection())
        return;
    const QTextDocumentFragment fragment(selectionCursor());
    auto *data = new QMimeData;
    data->setText(fragment.toPlainText());
    data->setHtml(fragment.toHtml());
    // The data is empty because only the presence of this type counts: it tells pasteClipboard()
    // that the HTML beside it came from a note.
    data->setData(fragmentMimeType(), QByteArray());
    // The clipboard takes ownership of `data`, so it must not be deleted here.
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

// Replaces the selection with the clipboard's content and returns true once something was handed
// to the document for insertion. The caller does the redraw.
bool MovableTextItem::pasteClipboard()
{
    if (QGraphicsScene *board = scene()) {
        const QList<QGraphicsView *> views = board->views();
        if (!views.isEmpty()) {
            // A locked canvas refuses the paste here, before the selection is touched. Only the
            // scene's first view is asked; without a scene, a view or an ImageCanvas the paste
            // goes ahead.
            if (const auto *canvas = qobject_cast<const ImageCanvas *>(views.first()); canvas && canvas->lockApplied)
                return false;
        }
    }
    const QMimeData *data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data)
        return false;
    // Comes before the cursor is placed, because removing a selection moves `caretPos` to its
    // start.
    deleteSelection();
    QTextCursor cursor(document);
    cursor.setPosition(std::clamp(caretPos, 0, document->characterCount() - 1));
    if (data->hasFormat(fragmentMimeType()) && data->hasHtml()) {
        // Copied from a note: the characters keep their formats. Parsed by our own
        // document kind, so nothing the HTML names is read from the file system.
        cursor.insertFragment(TextDocument::fragmentFromHtml(data->html()));
    } else if (data->hasText()) {
        // Anything else, HTML of other programs included, arrives as its plain text.
        const QString text = data->text();
        if (text.isEmpty())
            return false;
        cursor.insertText(text, typingFormat());
    } else {
        return false;
    }
    // The cursor now stands behind the inserted text, whatever its length, so the caret is read
    // from it rather than calculated.
    caretPos = cursor.position();
    syncPlainText();
    autoWrapLongLines();
    return true;
}

// Replaces the selection, if there is one, with `text`. In "abcd" with 1 to 3 selected, typing "x"
// first leaves "ad" with the caret at 1, then gives "axd" with the caret at 2. It doesn't check
// for a read-only note; keyPressEvent() does that before calling.
void MovableTextItem::insertTyped(const QString &text)
{
    deleteSelection();
    QTextCursor cursor(document);
    cursor.setPosition(std::clamp(caretPos, 0, document->characterCount() - 1));
    cursor.insertText(text, typingFormat());
    caretPos = cursor.position();
    syncPlainText();
    editTail();
}

// Flips one property over the whole selection. The current state comes from formatState(), which
// looks at the last selected character, so a mixed selection becomes uniform: if that character is
// italic, the slant is removed everywhere. Without a selection nothing changes, `pendingFormat`
// included.
void MovableTextItem::toggleSelectionFormat(int key)
{
    if (!hasSelection())
        return;
    const TextFormatState state = formatState();
    QTextCharFormat typed = typingFormat();
    QTextCharFormat change;
    switch (key) {
    case Qt::Key_B: {
        const int weight = state.bold ? (preferences ? preferences->fontWeight() : 300) : 700;
        typed.setFontWeight(weight);
        change.setFontWeight(weight);
        break;
    }
    case Qt::Key_I:
        typed.setFontItalic(!state.italic);
        change.setFontItalic(!state.italic);
        break;
    case Qt::Key_U: {
        const auto style = state.underline ? QTextCharFormat::NoUnderline : QTextCharFormat::SingleUnderline;
        typed.setUnderlineStyle(style);
        change.setUnderlineStyle(style);
        break;
    }
    default: // Shift+S
        typed.setFontStrikeOut(!state.strikeOut);
        change.setFontStrikeOut(!state.strikeOut);
        break;
    }
    pendingFormat = typed;
    // `change` carries just the flipped property, so the merge leaves each character's colour,
    // font and other decorations alone. `typed` is a complete format and would overwrite them.
    selectionCursor().mergeCharFormat(change);
    notifyChanged();
    emit formatChanged();
}

// Finds the caret position one laid-out line up or down, at the same x. Wrapped lines count,
// unlike for Home and End. It returns false and leaves `*target` untouched when there is no such
// line. No column is remembered between calls, so passing through a short line can shift the caret
// left for good.
bool MovableTextItem::verticalTarget(bool down, int *target) const
{
    const int p = std::clamp(caretPos, 0, document->characterCount() - 1);
    const QTextBlock block = document->findBlock(p);
    const QTextLayout *layout = block.layout();
    if (!layout)
        return false;
    const int inBlock = p - block.position();
    const QTextLine line = layout->lineForTextPosition(inBlock);
    if (!line.isValid())
        return false;
    const double x = line.cursorToX(inBlock);
    QTextLine targetLine;
    int base = block.position();
    const int index = line.lineNumber() + (down ? 1 : -1);
    if (index >= 0 && index < layout->lineCount()) {
        targetLine = layout->lineAt(index);
    } else {
        const QTextBlock next = down ? block.next() : block.previous();
        if (!next.isValid() || !next.layout() || next.layout()->lineCount() == 0)
            return false;
        // xToCursor() counts from the start of its own paragraph, so the base has to change along
        // with the line.
        base = next.position();
        targetLine = down ? next.layout()->lineAt(0) : next.layout()->lineAt(next.layout()->lineCount() - 1);
    }
    if (!targetLine.isValid())
        return false;
    *target = std::clamp(base + targetLine.xToCursor(x, QTextLine::CursorBetweenCharacters), 0,
                         int(plainText.size()));
    return true;
}

bool MovableTextItem::sceneEvent(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        // While editing, application shortcuts reach the note as key presses; Control+Z
        // stays the board's undo.
        if (editing && !(key->modifiers().testFlag(Qt::ControlModifier) && key->key() == Qt::Key_Z)) {
            key->accept();
            return true;
        }
        return QGraphicsItem::sceneEvent(event);
    }
    if (event->type() == QEvent::KeyPress && editing) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Tab types spaces; focus never moves on to the next item.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            // Called directly because QGraphicsItem::sceneEvent() would use these keys to move the
            // focus. keyPressEvent() swallows Backtab without inserting anything.
            keyPressEvent(key);
            return true;
        }
    }
    return QGraphicsItem::sceneEvent(event);
}

void MovableTextItem::focusOutEvent(QFocusEvent *event)
{
    if (editing)
        emit focusLost();
    QGraphicsItem::focusOutEvent(event);
}

// Keys are tried in order: Return and Escape, Control combinations, editing and caret keys, then
// printable text. A Control combination that isn't handled falls through to the later steps, so
// Control+Left moves like Left.
void MovableTextItem::keyPressEvent(QKeyEvent *event)
{
    if (!editing) {
        QGraphicsItem::keyPressEvent(event);
        return;
    }
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool control = mods.testFlag(Qt::ControlModifier);
    const bool shift = mods.testFlag(Qt::ShiftModifier);
    const int key = event->key();
    if (control && key == Qt::Key_Z) {
        event->ignore(); // the application's undo handles it
        return;
    }
    event->accept();
    // A note showing only the beginning of a longer text is read-only: an edit would be
    // saved over the whole text it stands for.
    const bool readOnly = !heldText.isNull();

    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (shift) {
            if (!readOnly)
                insertTyped(QStringLiteral("\n"));
        } else {
            // Only signals the wish to stop; `editing` isn't changed in this handler.
            emit editingFinished();
        }
        return;
    }
    if (key == Qt::Key_Escape) {
        emit editingFinished();
        return;
    }
    if (control) {
        switch (key) {
        case Qt::Key_A:
            if (!plainText.isEmpty()) {
                selectionAnchor = 0;
                selectionEnd = caretPos = int(plainText.size());
                editTail();
            }
            return;
        case Qt::Key_C:
            copySelection();
            return;
        case Qt::Key_X:
            if (hasSelection() && !readOnly) {
                // Copying has to come first, since deleteSelection() resets the selection that
                // copySelection() reads.
                copySelection();
                deleteSelection();
                editTail();
            }
            return;
        case Qt::Key_V: {
            if (readOnly)
                return;
            const bool hadSelection = hasSelection();
            // A paste that found nothing usable may still have removed the selection:
            // that change is shown and saved like any other.
            if (pasteClipboard() || (hadSelection && !hasSelection()))
                editTail();
            return;
        }
        case Qt::Key_B:
        case Qt::Key_I:
        case Qt::Key_U:
            toggleSelectionFormat(key);
            return;
        case Qt::Key_S:
            if (shift) {
                toggleSelectionFormat(key);
                return;
            }
            break;
        default:
            break;
        }
    }

    switch (key) {
    case Qt::Key_Tab:
        if (!readOnly)
            insertTyped(kNoteTabSpaces);
        return;
    case Qt::Key_Backtab:
        return;
    case Qt::Key_Backspace:
        if (readOnly)
            return;
        if (hasSelection()) {
            deleteSelection();
            editTail();
        } else if (caretPos >= 1) {
            // Reads the format of the character about to disappear. If that is a paragraph break,
            // no fragment contains it and `pendingFormat` stays as it was.
            adoptFormatAt(caretPos - 1);
            QTextCursor cursor(document);
            cursor.setPosition(std::clamp(caretPos, 0, document->characterCount() - 1));
            cursor.deletePreviousChar();
            caretPos = cursor.position();
            syncPlainText();
            editTail();
        }
        return;
    case Qt::Key_Delete:
        if (readOnly)
            return;
        if (hasSelection()) {
            deleteSelection();
            editTail();
        } else if (caretPos < plainText.size()) {
            adoptFormatAt(caretPos);
            QTextCursor cursor(document);
            cursor.setPosition(std::clamp(caretPos, 0, document->characterCount() - 1));
            cursor.deleteChar();
            // `caretPos` needs no update here, since the removed character was after the caret.
            syncPlainText();
            editTail();
        }
        return;
    case Qt::Key_Home:
    case Qt::Key_End: {
        int target = 0;
        if (key == Qt::Key_Home) {
            // A "\n" right before the caret counts: a caret at a paragraph start stays.
            const int from = caretPos - 1;
            // In "ab\ncd" with the caret at 4, the search from 3 finds the "\n" at 2 and the
            // target is 3. With no "\n" found, -1 + 1 gives 0. A caret at 0 is handled apart
            // because lastIndexOf() takes a negative start as counted from the end.
            target = from < 0 ? 0 : int(plainText.lastIndexOf(QLatin1Char('\n'), from)) + 1;
        } else {
            const qsizetype found = plainText.indexOf(QLatin1Char('\n'), std::max(0, caretPos));
            target = found < 0 ? int(plainText.size()) : int(found);
        }
        if (shift) {
            extendSelectionTo(target);
        } else {
            selectionAnchor = selectionEnd = -1;
            caretPos = target;
            editTail();
        }
        return;
    }
    case Qt::Key_Left:
        if (shift) {
            extendSelectionTo(std::max(caretPos - 1, 0));
        } else {
            // Drops the selection and steps from the caret itself, not from the selection's nearer
            // edge.
            selectionAnchor = selectionEnd = -1;
            if (caretPos > 0)
                --caretPos;
            editTail();
        }
        return;
    case Qt::Key_Right:
        if (shift) {
            extendSelectionTo(std::min(int(plainText.size()), caretPos + 1));
        } else {
            selectionAnchor = selectionEnd = -1;
            if (caretPos < plainText.size())
                ++caretPos;
            editTail();
        }
        return;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        int target = 0;
        if (!verticalTarget(key == Qt::Key_Down, &target))
            return;
        if (shift) {
            extendSelectionTo(target);
        } else {
            selectionAnchor = selectionEnd = -1;
            caretPos = target;
            editTail();
        }
        return;
    }
    default:
        break;
    }

    // Keys without text, and those whose text starts with a control code, insert nothing.
    const QString text = event->text();
    if (!text.isEmpty() && text.at(0).isPrint() && !readOnly)
        insertTyped(text);
}

// A single click sets the caret and starts a drag selection; a press shortly after a double click
// selects the paragraph instead. The timer is invalid until the first double click.
void MovableTextItem::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    if (!editing || event->button() != Qt::LeftButton) {
        QGraphicsItem::mousePressEvent(event);
        return;
    }
    const int p = positionAt(event->pos());
    const QPointF delta = event->pos() - lastDoubleClickPos;
    if (lastDoubleClickTimer.isValid() && lastDoubleClickTimer.elapsed() < kNoteTripleClickMs
        && std::abs(delta.x()) + std::abs(delta.y()) < kNoteTripleClickDistance) {
        // Triple click: the paragraph holding p, without its "\n".
        const QStringList lines = plainText.split(QLatin1Char('\n'));
        int start = 0;
        int end = 0;
        // In "ab\ncde" with p at 4, the first line ends at 2, so the start moves to 3; the second
        // ends at 6 and 3 to 6 is selected. A p right before a "\n" belongs to the line it ends.
        for (qsizetype i = 0; i < lines.size(); ++i) {
            end = start + int(lines.at(i).size());
            if (end >= p || i == lines.size() - 1)
                break;
            start = end + 1;
        }
        selectionAnchor = start;
        selectionEnd = caretPos = end;
        editTail();
        dragSelecting = false;
    } else {
        // Anchor and end start out equal, so a drag has a fixed end to grow from;
        // mouseReleaseEvent() clears the pair if it is still empty.
        caretPos = selectionAnchor = selectionEnd = p;
        dragSelecting = true;
        editTail();
    }
    event->accept();
}

void MovableTextItem::mouseMoveEvent(QGraphicsSceneMouseEvent *event)
{
    if (!editing || !dragSelecting) {
        QGraphicsItem::mouseMoveEvent(event);
        return;
    }
    // The anchor stays where the press was: pressing at 7 and dragging to 3 leaves anchor 7 and
    // end 3.
    selectionEnd = caretPos = positionAt(event->pos());
    notifyChanged();
}

void MovableTextItem::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    if (!editing || event->button() != Qt::LeftButton) {
        QGraphicsItem::mouseReleaseEvent(event);
        return;
    }
    dragSelecting = false;
    // A click leaves no empty selection.
    if (selectionEnd == selectionAnchor)
        selectionAnchor = selectionEnd = -1;
    notifyChanged();
}

// Grows the selection both ways from the clicked position: in "foo_bar" with p at 5 it selects 4
// to 7, "bar". Between two non-word characters it stays empty, and the following release clears
// it.
void MovableTextItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent *event)
{
    if (!editing) {
        QGraphicsItem::mouseDoubleClickEvent(event);
        return;
    }
    const int p = positionAt(event->pos());
    int start = p;
    while (start > 0 && isNoteWordChar(plainText.at(start - 1)))
        --start;
    int end = p;
    while (end < plainText.size() && isNoteWordChar(plainText.at(end)))
        ++end;
    selectionAnchor = start;
    selectionEnd = caretPos = end;
    editTail();
    // Time and place are kept for mousePressEvent(), which compares the next press with them to
    // recognise a triple click.
    lastDoubleClickTimer.restart();
    dragSelecting = false;
    lastDoubleClickPos = event->pos();
}
