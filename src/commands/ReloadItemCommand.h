// The undo entry of reloading items from their source files. The reload is applied by
// the canvas before the push (the first redo does nothing); undo puts back each item's
// content from before, redo the reloaded one. Memory-aware: it holds whole images and
// files, which the undo budget may release once the entry is old.
#pragma once

#include "commands/MemoryAwareUndoCommand.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <vector>

class ImageCanvas;
class QGraphicsItem;

class ReloadItemCommand : public MemoryAwareUndoCommand
{
public:
    // One reloaded item: a still image, an animation or a text note.
    struct Entry
    {
        QGraphicsItem *item = nullptr;
        bool isAnimated = false;
        bool isText = false;
        // Still images: the pixels and the encoded bytes (with their format word) that
        // reproduce them, before and after. The new side keeps the file's bytes.
        QImage oldImage;
        QImage newImage;
        QByteArray oldBytes;
        QByteArray newBytes;
        QString oldFormat;
        QString newFormat;
        // Whether the old pixels were edited on the board since the last save: they come
        // back with that mark as well.
        bool oldPixelsEdited = false;
        // Animations: the frames, their delays (ms) and the encoded animation before and
        // after. The new side keeps the file's bytes.
        QList<QImage> oldFrames;
        QList<QImage> newFrames;
        QList<int> oldDelays;
        QList<int> newDelays;
        QByteArray oldAnimationBytes;
        QByteArray newAnimationBytes;
        // Text notes: the document's HTML before and after, so that character formats
        // come back with the text. A note too long to lay out holds its whole text apart
        // from the beginning it shows, which HTML of the shown part would lose: that side
        // holds the whole plain text instead, flagged.
        QString oldText;
        QString newText;
        bool oldTextPlain = false;
        bool newTextPlain = false;
    };

    // "Reload from Source" for one entry, "Reload %1 Items from Source" for several.
    ReloadItemCommand(ImageCanvas *canvas, std::vector<Entry> entries, QUndoCommand *parent = nullptr);

    void releaseMemory() override;
    qint64 memoryBytes() const override;

    const std::vector<Entry> &entryList() const { return entries; }

protected:
    void undoChange() override;
    void redoChange() override;

private:
    void apply(bool newSide);

    ImageCanvas *canvas = nullptr;
    std::vector<Entry> entries;
    bool skipFirstRedo = true;
};
