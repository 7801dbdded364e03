// Reading pieces shared by the two project loaders (the progressive CrvLoadSession and
// the blocking CrvFormat::load): the manifest, the stored rows, placeholder sizes and
// the view state. GUI thread callers; the rows are read on a worker thread.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QSize>
#include <QString>

class ImageCanvas;
class QFutureWatcherBase;

namespace CrvProjectReader {

// Opens `path` read-only through the connection `connectionName`, reads the manifest row
// (id 1) and parses it as UTF-8 JSON. False when the file does not open as SQLite, has no
// manifest row, or the row is not a JSON object. The connection is removed either way.
bool readManifest(const QString &path, const QString &connectionName, QJsonObject *manifest);

// The integer `key` of every entry (e.g. "image_id" of "items"), default 0.
QSet<int> rowIdsOf(const QJsonArray &entries, const QString &key);

// The bytes of the rows `ids` of `table` ("images" or "gifs"). The rows are read one by
// one on a worker thread through a connection of its own, so the project's blobs are
// never all selected at once and the window keeps painting: the caller waits in a local
// event loop that holds back user input. Missing rows are simply absent.
QHash<int, QByteArray> readRows(const QString &path, const QString &table, const QSet<int> &ids);

// The size of a still image entry: its "w" and "h"; when either is below 1, the size
// read from the bytes' header (EXIF-transposed when the entry says so), else the size of
// a full decode. Invalid when none of these gives one.
QSize storedImageSize(const QJsonObject &entry, const QByteArray &bytes);

// Returns once the watcher has seen its future finish, running a local event loop
// meanwhile that keeps paint, timer and queued events flowing but holds back user input.
void waitForFinished(QFutureWatcherBase *watcher);

// Centres the view on "view_state" (center_x, center_y default 0; zoom default 1).
void applyViewState(ImageCanvas *canvas, const QJsonObject &manifest);

} // namespace CrvProjectReader
