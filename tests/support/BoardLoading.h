// Shared pieces of the tests that open, import and inspect boards: running either
// project loader to its end, the images a board holds and the pixel memory they share,
// a shown canvas, and the source-cache switch that decides between full and cold decodes.
#pragma once

#include "canvas/ImageCanvas.h"

#include <QGraphicsScene>
#include <QString>

#include <vector>

class MovableImageItem;

namespace corvana::test {

// The program's two project loaders: CrvFormat::load and the progressive CrvLoadSession.
enum class Loader { Blocking, Progressive };

// Opens `path` with `loader` and returns once the board is complete (at most a minute);
// false when the load did not start or did not end. With `decodes`, the progressive
// session's number of decodes is stored there.
bool loadWith(Loader loader, const QString &path, ImageCanvas &canvas, int *decodes = nullptr);

// The data rows of a test run with either loader: the int column "loader", rows
// "blocking" and "progressive".
void addBothLoaderRows();

// The board's items of type T (every kind derived from it too), bottom-most first.
template <typename T>
std::vector<T *> boardItemsOf(ImageCanvas &canvas)
{
    std::vector<T *> found;
    for (QGraphicsItem *item : canvas.scene->items(Qt::AscendingOrder)) {
        if (auto *typed = dynamic_cast<T *>(item))
            found.push_back(typed);
    }
    return found;
}

// The board's still images (every kind derived from them), bottom-most first.
std::vector<MovableImageItem *> boardImages(ImageCanvas &canvas);

// Bytes of every distinct pixel buffer the board's images hold (full pixels and mip
// levels): images that share pixels count once.
qint64 heldPixelBytes(ImageCanvas &canvas);

// Switches the source cache (and so born-cold decoding) for the canvases made while it
// lives.
class SourceCacheSwitch
{
public:
    explicit SourceCacheSwitch(bool on);
    ~SourceCacheSwitch();
};

// A canvas shown at 800 x 600, so that its hint label and overlays can show.
class ShownCanvas : public ImageCanvas
{
public:
    ShownCanvas();
};

} // namespace corvana::test
