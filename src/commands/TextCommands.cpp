/*
 * Puts recorded content, wrapping, alignment, background colour and link state back into text
 * notes and titles as the user steps through the undo history. Commands on a single item keep an
 * old and a new value and write the matching one; the title and background commands keep an old
 * value per item and one new value for the whole group. Where there is a skip flag, it absorbs the
 * redo() that QUndoStack::push() makes at once. Null items are passed over, and a null canvas just
 * means no refresh.
 */
#include "commands/TextCommands.h"

#include "canvas/ImageCanvas.h"
#include "commands/CommandText.h"
#include "items/MovableTextItem.h"

// ---- EditTextCommand ----

EditTextCommand::EditTextCommand(MovableTextItem *itemIn, const QString &oldHtmlIn, const QString &newHtmlIn,
                                 QUndoCommand *parent)
    : QUndoCommand(parent)
    , item(itemIn)
    , oldHtml(oldHtmlIn)
    , newHtml(newHtmlIn)
{
    setText(commandText("Edit text"));
}

// Replaces the whole document, so one step covers however many changes lie between the two
// recorded texts.
void EditTextCommand::undo()
{
    if (item)
        item->setHtml(oldHtml);
}

void EditTextCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    if (item)
        item->setHtml(newHtml);
}

// ---- AdjustTextWrapCommand ----

AdjustTextWrapCommand::AdjustTextWrapCommand(ImageCanvas *canvasIn, MovableTextItem *itemIn, bool oldWrapIn,
                                             double oldWidthIn, bool newWrapIn, double newWidthIn,
                                             QUndoCommand *parent)
    : QUndoCommand(parent)
    , canvas(canvasIn)
    , item(itemIn)
    , oldWrap(oldWrapIn)
    , oldWidth(oldWidthIn)
    , newWrap(newWrapIn)
    , newWidth(newWidthIn)
{
    setText(commandText("Adjust Text Wrap"));
}

void AdjustTextWrapCommand::apply(bool wrap, double width)
{
    if (!item)
        return;
    // The width first: switching wrapping on then lays the box out at the recorded width
    // rather than at the present one.
    item->setWrapWidth(width);
    item->setWrapEnabled(wrap);
    // Comes after both setters, so that the overlays are brought up to date with the final size of
    // the box and not with a state in between.
    if (canvas)
        canvas->updateSelectionOverlays();
}

void AdjustTextWrapCommand::undo()
{
    apply(oldWrap, oldWidth);
}

void AdjustTextWrapCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    apply(newWrap, newWidth);
}

// ---- TitleAlignmentCommand ----

TitleAlignmentCommand::TitleAlignmentCommand(std::vector<Entry> entriesIn, const QString &newAlignmentIn,
                                             QUndoCommand *parent)
    : QUndoCommand(parent)
    , entries(std::move(entriesIn))
    , newAlignment(newAlignmentIn)
{
    setText(commandText("Title Alignment"));
}

// Titles that were aligned differently go back to their own values: if one was "left" and another
// "right" before both became "center", undo gives "left" and "right" again.
void TitleAlignmentCommand::undo()
{
    for (const Entry &e : entries) {
        if (!e.title)
            continue;
        e.title->titleAlignment = e.oldAlignment;
        e.title->repositionTitle();
    }
}

void TitleAlignmentCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    for (const Entry &e : entries) {
        if (!e.title)
            continue;
        e.title->titleAlignment = newAlignment;
        e.title->repositionTitle();
    }
}

// ---- SetTextBgColorCommand ----

SetTextBgColorCommand::SetTextBgColorCommand(ImageCanvas *canvasIn, std::vector<Entry> entriesIn,
                                             const QColor &newColorIn, QUndoCommand *parent)
    : QUndoCommand(parent)
    , canvas(canvasIn)
    , entries(std::move(entriesIn))
    , newColor(newColorIn)
{
    setText(commandText("Text Background Color"));
}

void SetTextBgColorCommand::undo()
{
    for (const Entry &e : entries) {
        if (e.item)
            e.item->setBackgroundColor(e.oldColor);
    }
    // One repaint after the loop serves the whole group, however many notes changed.
    if (canvas)
        canvas->repaintViewport();
}

void SetTextBgColorCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    for (const Entry &e : entries) {
        if (e.item)
            e.item->setBackgroundColor(newColor);
    }
    if (canvas)
        canvas->repaintViewport();
}

// ---- ToggleTextLinksCommand ----

ToggleTextLinksCommand::ToggleTextLinksCommand(ImageCanvas *canvasIn, MovableTextItem *itemIn, bool oldStateIn,
                                               bool newStateIn, QUndoCommand *parent)
    : QUndoCommand(parent)
    , canvas(canvasIn)
    , item(itemIn)
    , oldState(oldStateIn)
    , newState(newStateIn)
{
    setText(commandText("Toggle Text Links"));
}

void ToggleTextLinksCommand::apply(bool state)
{
    // A change of the flag is a visible one: the links are recoloured, the note is
    // rastered again and repainted. The box keeps its layout, so nothing is laid out and
    // nothing is signalled.
    if (item)
        item->setLinksEnabled(state);
    if (canvas) {
        canvas->updateSelectionOverlays();
        canvas->repaintViewport();
    }
}

void ToggleTextLinksCommand::undo()
{
    apply(oldState);
}

// There is no skip flag here, because the call made by push() is what applies the change. The
// target state is stored and not flipped from the present one, so the result does not depend on
// the state found.
void ToggleTextLinksCommand::redo()
{
    apply(newState);
}
