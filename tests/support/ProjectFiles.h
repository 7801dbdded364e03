// Project files written directly with SQL for loader tests, so a test controls every
// manifest key and row (missing sizes, missing rows, bytes no reader knows).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QStringList>

namespace corvana::test {

// Writes a ".crv" file: the three tables, the manifest object as row 1, the image rows by
// id (format "png") and the animation rows by id. An existing file is replaced. False on
// any SQL failure.
bool writeProjectFile(const QString &path, const QJsonObject &manifest, const QHash<int, QByteArray> &images,
                      const QHash<int, QByteArray> &gifs = {});

// An "items" entry for a still image stored in row `imageId`, at (x, y), with its size
// (omitted when `size` is invalid) and a fresh uuid.
QJsonObject imageEntry(int imageId, QPointF pos, QSize size);

// A project of `count` lossless pattern images of `size` laid out in a row; the entries'
// uuids are returned through `uuids` when given.
bool writePatternProject(const QString &path, int count, QSize size, QStringList *uuids = nullptr);

} // namespace corvana::test
