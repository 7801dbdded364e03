// A self-contained value snapshot of a board's content, taken on the GUI thread and then
// written on any thread without touching a live item (auto-backup, clipboard fragment).
// All members are implicitly shared Qt values: copying shares pixels, it does not copy them.
#pragma once

#include "items/FrameBlob.h"

#include <QByteArray>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

struct CrvSaveData
{
    // One still image.
    struct ImageRec
    {
        int id = 0;              // position in `images`; the writer's row id and `image_id`
        QImage image;            // full-size RGBA8888 pixels; null when the item was cold
        QByteArray sourceBytes;  // current encoded source bytes, empty when none
        QString sourceFormat;    // their format ("png", "jpg", "tif", ...); empty without bytes
        QJsonObject meta;        // the item's JSON without `image_id` and `source_format`
    };

    // One animated image. An animation that has no bytes yet (a cropped one) is captured
    // as its frames: the writer, on its own thread, writes the frame blob from them
    // (gifBytes), so the capture encodes nothing.
    struct GifRec
    {
        int id = 0;             // position in `gifs`
        QByteArray bytes;       // the animation file's bytes or a "CRVF" frames blob; empty with `unencoded`
        FrameBlobJob unencoded; // the frames to write the blob from when `bytes` is empty
        QJsonObject meta;       // the item's JSON with `gif_id` already set to `id`
    };

    QList<ImageRec> images;
    QList<GifRec> gifs;
    QJsonArray texts;
    QJsonArray strokes;
    QJsonArray shapes;
    QJsonArray tables;
    QJsonArray groups;
    QJsonObject viewState;    // center_x, center_y, zoom
    QJsonArray paletteColors; // the document palette as #AARRGGBB strings
    QString imageFormat;      // "source", "png" or "tif" at capture time
};

// The bytes that store the animation of `rec`: its bytes, or the frame blob written now
// from its frames (the same bytes the item would write itself). Any thread.
inline QByteArray gifBytes(const CrvSaveData::GifRec &rec)
{
    return rec.bytes.isEmpty() ? encodeFrameBlob(rec.unencoded) : rec.bytes;
}
