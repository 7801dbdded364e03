// Dragging board items out of the window as real files.
//
// When an item drag leaves the canvas's viewport, the canvas hands the selected items to
// startDrag, which writes each of them into a fresh staging folder under the per-user
// cache and starts a system drag offering the files' URLs. An item that still holds the
// current bytes of the file it came from is written as those bytes; every other item is
// encoded as PNG on the global thread pool. Staging folders stay after the drag (the
// receiving program may read the files late) and are swept by a later drag-out once they
// are a day old.
//
// Thread rule: everything but encodePng runs on the GUI thread; encodePng works on its
// payload's own copy of the image.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QLoggingCategory>
#include <QString>

class QGraphicsItem;
class QWidget;

Q_DECLARE_LOGGING_CATEGORY(dragOutCategory)

namespace CanvasDragExport {

// One dragged item: either bytes ready to write (with their extension and base name), or
// an image still to be encoded as PNG, or nothing when the item yields neither.
struct Payload
{
    QByteArray bytes;       // file content ready to write
    QString extension;      // of `bytes`, without the dot
    QString baseName;       // file base name for `bytes`
    QImage image;           // still to be encoded
    bool greyscale = false; // applied when `image` is encoded
    QString imageBaseName;  // file base name once `image` is encoded
};

// Writes the items into a new staging folder and runs the system drag from `source`'s
// window. True when the drag ended in a drop that took an action; false without items,
// without a staging folder, when no file could be written (the folder is then removed)
// or when the drop was refused. Blocks in the platform's drag loop. GUI thread.
bool startDrag(QWidget *source, const QList<QGraphicsItem *> &items);

// Removes the entries of the drag-out folder older than 24 hours: a "<pid>-<ms>" name by
// the time stamp in it, any other entry by its modification time. Nothing when the folder
// does not exist.
void sweepStaleEntries(const QString &folder);

// The staging folder's parent: the per-user cache folder's "dragout".
QString dragOutFolder();

// The payload of the item at `index` (0-based) of the dragged list; base names made up
// for nameless items count from 1. GUI thread (it may decode a cold item's bytes).
Payload makePayload(QGraphicsItem *item, int index);

// A payload with its image encoded as PNG (greyscale applied); bytes payloads come back
// unchanged. An encoding failure gives an empty payload. Any thread.
Payload encodePng(const Payload &payload);

// "webp", "gif" or "avif" when the bytes are such a file, else empty.
QString sniffAnimationFormat(const QByteArray &bytes);
// The complete base name of a source path; empty for no path, the clipboard and web or
// data addresses.
QString baseNameFromSource(const QString &path);
// The item's export name, else the base name of its source.
QString itemBaseName(QGraphicsItem *item);

} // namespace CanvasDragExport
