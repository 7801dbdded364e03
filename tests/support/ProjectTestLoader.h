// A small blocking reader of project files for tests of the writers: reads the manifest
// and rows and rebuilds still images and groups with the item JSON readers. (The
// program's own loaders live in src/project.)
#pragma once

#include <QJsonObject>
#include <QString>

class ImageCanvas;

namespace corvana::test {

// The manifest object of a project file (empty when missing or unreadable).
QJsonObject readManifest(const QString &path);
// Every row of a table as id -> bytes ("images" or "gifs").
QHash<int, QByteArray> readRows(const QString &path, const QString &table);
// Builds the file's board on the (empty) canvas; false when there is no manifest.
bool loadProject(const QString &path, ImageCanvas *canvas);
// Runs one statement on the file through its own connection; returns the first column
// of the first row (invalid when none).
QVariant queryValue(const QString &path, const QString &sql);
// Runs statements on the file through its own connection; false on the first failure.
bool execStatements(const QString &path, const QStringList &statements);

} // namespace corvana::test
