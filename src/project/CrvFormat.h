// Project files (".crv"): an SQLite database with one JSON manifest row and the stored
// bytes of every image. Static operations only; the file format lives here, apart from
// the scene, which never issues SQL.
//
// Every SQLite use opens its own named connection and removes it before returning.
// Writers never damage the file already on disk: a full rewrite builds a temporary file
// beside the project and puts it in place only after its commit; an incremental update
// runs in one transaction that is rolled back on any failure.
#pragma once

#include "project/CrvSaveData.h"
#include "project/SaveError.h"
#include "project/ProgressPhases.h"

#include <QString>

class FrameBlobAdoption;
class ImageCanvas;
class MovableImageItem;
class QGraphicsView;

class CrvFormat
{
public:
    // Saves the board of `view` (the ImageCanvas): incrementally when the file exists,
    // falling back to a full rewrite unless the update failed for want of write access or
    // disk space. `progress` may be empty and `error` null. GUI thread.
    static bool save(const QString &path, QGraphicsView *view, const SaveProgressCallback &progress, SaveError *error);
    // Full rewrite into a temporary file that atomically replaces `path` after its commit.
    static bool saveFull(const QString &path, QGraphicsView *view, const SaveProgressCallback &progress, SaveError *error);
    // Updates an existing project in place: unchanged image rows stay, changed and new ones
    // are written, vanished ones deleted, the manifest replaced. False with no error kind
    // means the file has no readable manifest and should be rewritten in full.
    static bool saveIncremental(const QString &path, QGraphicsView *view, const SaveProgressCallback &progress,
                                SaveError *error);

    // Reads the project into the canvas and returns once the board is built: every stored
    // image is decoded on worker threads first (the caller waits with the window painting
    // and the user's input held back), then the items are built. False when the file does
    // not open or holds no readable manifest (the board is then untouched), and while a
    // save or another blocking load runs on the board. `progress` may be empty. GUI thread.
    static bool load(const QString &path, ImageCanvas *canvas, const LoadProgressCallback &progress);

    // A value snapshot of the board (GUI thread); it can then be written on any thread. It
    // encodes nothing: an animation without bytes is captured as its frames, and a
    // non-null `adoption` notes it for the blob the writer will write.
    static CrvSaveData captureSaveData(QGraphicsView *view, FrameBlobAdoption *adoption = nullptr);
    // Writes a snapshot as a complete project through a temporary file that then replaces
    // `path`, writing the frame blobs of animations captured as frames on the way. Any
    // thread; `connectionName` names this use's SQLite connection. A non-null `frameBlobs`
    // receives those blobs by animation record (empty for records that had bytes), for
    // the items to keep (FrameBlobAdoption::adopt on the GUI thread).
    static bool writeSnapshot(const QString &path, const CrvSaveData &data, const QString &connectionName,
                              QList<QByteArray> *frameBlobs = nullptr);
};

// 0 when `path` may be saved to, else the SaveError kind 1 to 4 (folder missing, path too
// long, no write access, less free space than max(4 MiB, the current file's size)).
int checkProjectWritable(const QString &path);

// Loaders call this for each still image they build from a row of `projectPath`, after
// its pixels and encoded source are installed: the next incremental save of that file
// keeps the row while the item's pixels stay the same.
void rememberStoredImageRow(MovableImageItem *item, const QString &projectPath);
