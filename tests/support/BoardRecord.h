// What a project file keeps of a board, taken from the live board, so that a board can be
// compared before a save and after a load item for item.
//
// The record holds each item's JSON as the project writer makes it (under the save's z
// ranks), and beside it the same properties read from the items themselves: the stacking
// order, group membership, each group's colour and corner radius. A key the writer leaves
// out is then still a difference after a reload, while a comparison of written JSON
// alone would find both sides missing it alike.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>

class ImageCanvas;

namespace corvana::test {

// Keys: "images" (still images bottom to top: the writer's JSON plus "stored_format" and
// "stored_bytes", the SHA-1 of the bytes a save stores from the item's source, when it has
// them), "gifs" (animations bottom to top: the writer's JSON plus "stored_bytes", the
// SHA-1 of the bytes a save stores), "texts", "strokes", "shapes", "tables" and "groups" (the writer's JSON), "items" (every board item and group
// bottom to top, read from the item), "view" (the view state the writer stores).
QJsonObject recordBoard(ImageCanvas *canvas);

// One line per difference, as "images[1].flipped_v: true, now false"; empty when the
// records agree. The view state is compared only when `withView` is set, its centre to
// 1.5 device pixels: the view is stored by the scene point at the viewport rectangle's
// centre pixel and restored by centring on that point, on whole pixels.
QStringList boardDifferences(const QJsonObject &before, const QJsonObject &after, bool withView);

// An item's JSON without the keys that place it on a board ("x", "y", "z_index", "uuid",
// "scale", "rotation", "opacity", "hidden"): what a copy or a paste keeps of it while it
// places the item anew.
QJsonObject withoutPlacement(QJsonObject obj);
// The object as compact JSON text, for comparing two objects with QCOMPARE.
QByteArray compactJson(const QJsonObject &obj);

} // namespace corvana::test
