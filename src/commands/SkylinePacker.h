// Skyline rectangle packer: places rectangles into a bin of fixed width, each at the
// lowest height where it fits, keeping the "skyline" of the tops of what is placed.
// The sort layout packs items with it and the GPU texture atlas packs thumbnails
// into square pages. A plain value object, one per packing run; no shared state.
#pragma once

#include <QPointF>
#include <QSizeF>

#include <vector>

// One horizontal piece of the skyline: [x, x + width) lies at height y (y grows
// downwards, like scene coordinates).
struct SkylineSegment
{
    double x = 0;
    double y = 0;
    double width = 0;
};

// Result of a position search.
struct SkylineFit
{
    double x = 0;
    double y = 0;
    bool found = false;
};

class SkylinePacker
{
public:
    // Comparison tolerance of every test of the packer (scene units or pixels).
    static constexpr double kEps = 0.001;

    // An empty bin: one segment {0, 0, width}, used height 0.
    explicit SkylinePacker(double width);

    // The lowest position where a rectangle of size.width() fits within the bin width;
    // ties go to less wasted area under the rectangle, then to the smaller x. The
    // height plays no part: the bin has no height limit, so a caller with a fixed bin
    // height checks y + height itself. found is false when no segment start leaves
    // room for the width.
    SkylineFit findPosition(QSizeF size) const;

    // Raises the skyline under the rectangle to position.y + height, merges equal
    // neighbouring segments and updates the used height. `position` must be one
    // findPosition returned, or any position at or above the skyline under it.
    void place(QPointF position, QSizeF size);

    double width() const { return binWidth; }
    // The largest bottom edge of any placed rectangle; 0 while empty.
    double usedHeight() const { return bottom; }
    // Left to right, covering [0, width) without gaps or overlaps.
    const std::vector<SkylineSegment> &segments() const { return skyline; }

private:
    double binWidth = 0;
    double bottom = 0;
    std::vector<SkylineSegment> skyline;
};
