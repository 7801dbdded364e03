// The undo command of frame extraction: the frames of one animation become still images
// on the board, lined up under it.
//
// The stills are built before the command is pushed (extractFrames, which pumps events so
// that the window paints and Escape can cancel), so no event loop ever runs inside the
// undo stack's push: the first redo finds the stills already on the board and only notes
// that. Later redos put them back, undos take them off; while they are off the board the
// command owns them. The source animation is never changed. GUI thread only.
#pragma once

#include "commands/MemoryAwareUndoCommand.h"

#include <QImage>
#include <QList>
#include <QPointF>
#include <QSize>
#include <QString>

#include <functional>
#include <vector>

class AnimatedImageItem;
class ImageCanvas;
class MovableImageItem;

class ExtractGifFramesCommand : public MemoryAwareUndoCommand
{
public:
    // "Extract %1 GIF frames" with the number of frames. Reads the item's position, scale,
    // rotation, pixel size, current frame, source path and frames (a shared copy).
    ExtractGifFramesCommand(ImageCanvas *canvas, AnimatedImageItem *item, QUndoCommand *parent = nullptr);
    ~ExtractGifFramesCommand() override;

    // Drops the held frames.
    void releaseMemory() override;
    // Bytes of the held frames.
    qint64 memoryBytes() const override;

    // The size of every still in pixels: the animation's size on the board (pixel size
    // x scale) rounded half away from zero, at least 1 x 1. Scene units equal still pixels.
    // `frameCount` x that size is what the stills hold; callers check it against the
    // decode budget before extracting.
    QSize stillSize() const;
    int frameCount() const { return int(frames.size()); }
    // The stills made so far, in frame order.
    const std::vector<MovableImageItem *> &createdItems() const { return created; }

    // Builds the stills of every command on the board, all selected: each animation's
    // frames in a row 20 scene units below it, the frame it showed centred under it, the
    // others 10 apart to its left and right. User input is swallowed meanwhile; Escape
    // cancels the whole batch, which then takes every still it made off the board and
    // deletes it. After 100 ms on `clock` (milliseconds; empty: a monotonic timer) the
    // canvas's progress overlay shows the count. When done, waits up to 10 s for the GPU
    // viewport to show the stills. Returns false when cancelled. The caller pushes the
    // commands (directly or under one parent) only when it returns true; their first redo
    // then changes nothing.
    static bool extractFrames(ImageCanvas *canvas, const std::vector<ExtractGifFramesCommand *> &commands,
                              const std::function<qint64()> &clock = {});

protected:
    void undoChange() override;
    void redoChange() override;

private:
    // The still of frame `index`, placed and sourced, not yet on the board.
    MovableImageItem *makeStill(int index) const;
    // Takes the stills off the board; the command owns them afterwards.
    void takeStillsOff();

    ImageCanvas *canvas = nullptr;
    QList<QImage> frames; // the source's frames
    QPointF pos;
    double scale = 1.0;
    double rotation = 0.0;
    int width = 0;  // the source's pixel size
    int height = 0;
    int current = 0; // index of the frame the source showed
    QString sourcePath;
    std::vector<MovableImageItem *> created;
    bool pending = true;  // until the first redo, which finds the stills already placed
    bool owns = false;    // the stills are off the board and belong to the command
    bool clearsSelection = true; // the first command of a batch starts a fresh selection
};
