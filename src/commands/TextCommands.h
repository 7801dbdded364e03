// Undo commands of text notes and titles: the document's content, wrapping, title
// alignment, the note's own background colour and whether its links are active.
//
// Except for ToggleTextLinksCommand, the caller has made the change before pushing (the
// user saw it while typing, dragging or picking), so the first redo() only clears the
// skip flag; every later redo() and undo() writes one side back. ToggleTextLinksCommand
// does its work in its first redo().
//
// The commands hold plain pointers to notes they do not own; a note never dies while a
// command on the stack refers to it (the lifecycle commands own removed items).
#pragma once

#include <QColor>
#include <QString>
#include <QUndoCommand>

#include <vector>

class ImageCanvas;
class MovableTextItem;

class EditTextCommand : public QUndoCommand
{
public:
    // Text "Edit text". The document's HTML before and after the edit.
    EditTextCommand(MovableTextItem *item, const QString &oldHtml, const QString &newHtml,
                    QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    MovableTextItem *item = nullptr;
    QString oldHtml;
    QString newHtml;
    bool skipFirstRedo = true;
};

class AdjustTextWrapCommand : public QUndoCommand
{
public:
    // Text "Adjust Text Wrap". Wrapping on or off and the wrap width, before and after.
    AdjustTextWrapCommand(ImageCanvas *canvas, MovableTextItem *item, bool oldWrap, double oldWidth, bool newWrap,
                          double newWidth, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    void apply(bool wrap, double width);

    ImageCanvas *canvas = nullptr;
    MovableTextItem *item = nullptr;
    bool oldWrap = false;
    double oldWidth = 0.0;
    bool newWrap = false;
    double newWidth = 0.0;
    bool skipFirstRedo = true;
};

class TitleAlignmentCommand : public QUndoCommand
{
public:
    struct Entry {
        MovableTextItem *title = nullptr;
        QString oldAlignment;
    };

    // Text "Title Alignment". `newAlignment` is "left", "center" or "right"; each title is
    // placed again after its alignment is stored.
    TitleAlignmentCommand(std::vector<Entry> entries, const QString &newAlignment, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    std::vector<Entry> entries;
    QString newAlignment;
    bool skipFirstRedo = true;
};

class SetTextBgColorCommand : public QUndoCommand
{
public:
    struct Entry {
        MovableTextItem *item = nullptr;
        QColor oldColor; // invalid: the note used the preference background
    };

    // Text "Text Background Color". An invalid `newColor` returns the notes to the
    // preference background.
    SetTextBgColorCommand(ImageCanvas *canvas, std::vector<Entry> entries, const QColor &newColor,
                          QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    ImageCanvas *canvas = nullptr;
    std::vector<Entry> entries;
    QColor newColor;
    bool skipFirstRedo = true;
};

class ToggleTextLinksCommand : public QUndoCommand
{
public:
    // Text "Toggle Text Links". The first redo sets the new state.
    ToggleTextLinksCommand(ImageCanvas *canvas, MovableTextItem *item, bool oldState, bool newState,
                           QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    void apply(bool state);

    ImageCanvas *canvas = nullptr;
    MovableTextItem *item = nullptr;
    bool oldState = true;
    bool newState = true;
};
