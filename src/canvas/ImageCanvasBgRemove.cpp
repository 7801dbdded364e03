// Background removal: the flood, the preview pieces, the tool record, and mode 13 on the
// canvas (arming, hover preview, Ctrl + wheel tolerance, the click that removes).
//
// The flood fills spans: from a seed it runs left and right along the row through
// matching pixels, marks that run and queues the starts of the matching runs in the rows
// above and below. The region is exactly the 4-connected set of matching pixels a
// breadth-first walk would reach, found with row-order memory access. Matching is three
// table lookups, one per channel.

#include "canvas/ImageCanvas.h"

#include "canvas/BgRemoveTool.h"
#include "commands/ImageEditCommands.h"
#include "items/MovableImageItem.h"
#include "render/RhiViewport.h"

#include <QGraphicsScene>
#include <QLabel>
#include <QMouseEvent>
#include <QSettings>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

// In units of one colour byte, as compared per channel by ChannelMatch; it applies until a
// tolerance has been stored in the settings.
constexpr int kDefaultTolerance = 30;
constexpr int kToleranceStep = 5;
const QString kToleranceKey = QStringLiteral("bgRemoveTolerance");

// A still image the tool can work on: pixels of its own, not animated.
bool isBgRemoveTarget(const MovableImageItem *item)
{
    // Null is accepted and rejected here, so the result of a failed dynamic_cast can be passed
    // straight in.
    return item && !item->isAnimated() && !item->isTextItem() && !item->isDrawItem() && !item->isAnnotationItem()
        && !item->isTableItem();
}

// Per channel: whether a byte lies within the tolerance of the reference.
struct ChannelMatch
{
    // With reference red 200 and tolerance 30, r is true for 170 to 230; with reference red 10 it
    // is true for 0 to 40. The ranges stop at the byte limits because only 0 to 255 are indexed.
    std::array<bool, 256> r{}, g{}, b{};

    // Tolerance 0 matches the exact colour only, and 255 matches every colour. Alpha plays no
    // part, so transparent pixels are matched by the colour they still carry.
    ChannelMatch(QRgb reference, int tolerance)
    {
        const int r0 = qRed(reference), g0 = qGreen(reference), b0 = qBlue(reference);
        for (int v = 0; v < 256; ++v) {
            r[std::size_t(v)] = std::abs(v - r0) <= tolerance;
            g[std::size_t(v)] = std::abs(v - g0) <= tolerance;
            b[std::size_t(v)] = std::abs(v - b0) <= tolerance;
        }
    }
    // `p` points at an RGBA8888 pixel.
    bool operator()(const uchar *p) const { return r[p[0]] && g[p[1]] && b[p[2]]; }
};

// An image already in this format is returned as a shared copy, so nothing is converted, and a
// caller that wants to write must detach first. A null image, or a conversion that fails, gives a
// null result that callers have to check.
QImage asRgba8888(const QImage &image)
{
    return image.format() == QImage::Format_RGBA8888 ? image : image.convertToFormat(QImage::Format_RGBA8888);
}

// Joins sorted unit pieces (key = the line they lie on, pos = their start along it) into
// segments: runs of consecutive positions on one line.
struct Piece
{
    qint64 line;
    qint64 pos;
};

template <typename MakeSegment>
void joinPieces(std::vector<Piece> &pieces, std::vector<QLineF> &out, MakeSegment make)
{
    std::sort(pieces.begin(), pieces.end(),
              [](const Piece &a, const Piece &b) { return a.line != b.line ? a.line < b.line : a.pos < b.pos; });
    std::size_t i = 0;
    while (i < pieces.size()) {
        std::size_t j = i + 1;
        // Each piece is compared with the one before it, not with the first of the run, so a run
        // grows to any length and stops at the first gap or change of line.
        while (j < pieces.size() && pieces[j].line == pieces[i].line && pieces[j].pos == pieces[j - 1].pos + 1)
            ++j;
        out.push_back(make(pieces[i].line, pieces[i].pos, pieces[j - 1].pos + 1));
        i = j;
    }
}

} // namespace

// ---- region mask and flood -------------------------------------------------------------

qint64 RegionMask::count() const
{
    // Counting whole words is exact only while the spare bits after the last pixel stay zero; the
    // flood keeps this by setting bits for real pixels alone.
    qint64 n = 0;
    for (std::uint64_t word : bits)
        n += qint64(__builtin_popcountll(word));
    return n;
}

// Every pixel is compared with the seed's colour, not with its neighbour, so a slow gradient can't
// carry the region further than the tolerance. A null image or a seed outside it gives an empty
// mask rather than an error.
RegionMask floodSelectByTolerance(const QImage &source, int x, int y, int tolerance)
{
    RegionMask mask;
    if (source.isNull() || x < 0 || y < 0 || x >= source.width() || y >= source.height())
        return mask;
    const QImage image = asRgba8888(source);
    if (image.isNull())
        return mask;
    // The sizes are 64-bit so that pixel indices such as row * w can't overflow an int on very
    // large images.
    const qint64 w = image.width();
    const qint64 h = image.height();
    mask.width = w;
    mask.height = h;
    // One bit per pixel, rounded up to whole 64-bit words: a 10 x 10 image needs 100 bits, and
    // (100 + 63) / 64 gives 2 words.
    mask.bits.assign(std::size_t((w * h + 63) / 64), 0);

    const uchar *seedPixel = image.constScanLine(y) + qint64(x) * 4;
    const ChannelMatch matches(qRgb(seedPixel[0], seedPixel[1], seedPixel[2]), tolerance);
    // A marked pixel is no longer free, which is what makes the flood end. There is no bounds
    // check here: callers must keep px and row inside the image and pass the line belonging to
    // that row.
    const auto free = [&](qint64 px, qint64 row, const uchar *line) {
        return !mask.test(px + row * w) && matches(line + px * 4);
    };

    // Seeds are (x, y) pairs; each span is marked once, so the stack stays within the
    // number of runs bordering the region.
    std::vector<std::pair<qint64, qint64>> stack;
    stack.emplace_back(x, y);
    while (!stack.empty()) {
        const auto [sx, sy] = stack.back();
        stack.pop_back();
        const uchar *line = image.constScanLine(int(sy));
        // Pixels are marked when a seed is popped, not when it is queued, so another span may have
        // covered this one in the meantime.
        if (!free(sx, sy, line))
            continue;
        // The run may reach past the span that queued it, on either side. This is how the flood
        // gets round corners and under overhangs.
        qint64 left = sx;
        while (left > 0 && free(left - 1, sy, line))
            --left;
        qint64 right = sx;
        while (right + 1 < w && free(right + 1, sy, line))
            ++right;
        const qint64 rowStart = sy * w;
        for (qint64 px = left; px <= right; ++px)
            mask.set(rowStart + px);
        // The first span sets the bounds and later ones widen them. The callers scan only this
        // box, so a span left out of it would be missed.
        if (mask.empty()) {
            mask.minX = left;
            mask.maxX = right;
            mask.minY = mask.maxY = sy;
        } else {
            mask.minX = std::min(mask.minX, left);
            mask.maxX = std::max(mask.maxX, right);
            mask.minY = std::min(mask.minY, sy);
            mask.maxY = std::max(mask.maxY, sy);
        }
        // Only columns left to right are searched, without the diagonals, which keeps the region
        // 4-connected. The span's own row needs no search because both its ends already stopped at
        // a pixel that isn't free or at the border.
        for (const qint64 ny : {sy - 1, sy + 1}) {
            if (ny < 0 || ny >= h)
                continue;
            const uchar *next = image.constScanLine(int(ny));
            bool inRun = false;
            for (qint64 px = left; px <= right; ++px) {
                const bool f = free(px, ny, next);
                // One seed per run is enough, as the popped seed spreads both ways. Below a span
                // over columns 0 to 9, free pixels at 2 to 4 and 7 to 9 queue just 2 and 7.
                if (f && !inRun)
                    stack.emplace_back(px, ny);
                inRun = f;
            }
        }
    }
    return mask;
}

// Clears the alpha of the region and leaves its colour bytes alone. The result is RGBA8888 even
// when no pixel matched; a null result means there is nothing to use, and BgRemoveTool::apply
// skips that item.
QImage applyBackgroundMask(const QImage &image, int x, int y, int tolerance)
{
    QImage result = asRgba8888(image);
    if (result.isNull())
        return result;
    const RegionMask mask = floodSelectByTolerance(result, x, y, tolerance);
    if (mask.empty())
        return result;
    // bits() detaches: the caller's image keeps its alpha.
    if (!result.bits())
        return QImage();
    for (qint64 row = mask.minY; row <= mask.maxY; ++row) {
        uchar *line = result.scanLine(int(row));
        const qint64 rowStart = row * mask.width;
        for (qint64 px = mask.minX; px <= mask.maxX; ++px) {
            if (mask.test(rowStart + px))
                line[px * 4 + 3] = 0;
        }
    }
    return result;
}

// The seed is in the image's own pixels, so mirroring must already be undone. An empty region
// returns no segments and no overlay, while any other region has at least its outer outline, which
// lets the caller test the segments alone.
BgRemovePreview buildBgRemovePreview(const QImage &image, int x, int y, int tolerance, const QColor &colour)
{
    BgRemovePreview preview;
    const QImage rgba = asRgba8888(image);
    const RegionMask mask = floodSelectByTolerance(rgba, x, y, tolerance);
    if (mask.empty())
        return preview;
    const qint64 w = mask.width;
    const qint64 h = mask.height;

    // Edge pieces: a row line r carries a piece at column c where exactly one of the
    // pixels (c, r - 1) and (c, r) is in the region; a column line likewise.
    std::vector<Piece> horizontal;
    std::vector<Piece> vertical;
    for (qint64 row = mask.minY; row <= mask.maxY; ++row) {
        for (qint64 px = mask.minX; px <= mask.maxX; ++px) {
            if (!mask.test(row * w + px))
                continue;
            // The image border counts as outside, so a region touching it is still closed. The
            // border test must come first, or the index would fall before the mask.
            if (row == 0 || !mask.test((row - 1) * w + px))
                horizontal.push_back({row, px});
            if (row == h - 1 || !mask.test((row + 1) * w + px))
                horizontal.push_back({row + 1, px});
            // Without the border tests for the columns, index - 1 at column 0 would read the last
            // pixel of the row above, and index + 1 at the last column the first pixel of the row
            // below.
            if (px == 0 || !mask.test(row * w + px - 1))
                vertical.push_back({px, row});
            if (px == w - 1 || !mask.test(row * w + px + 1))
                vertical.push_back({px + 1, row});
        }
    }
    joinPieces(horizontal, preview.segments, [](qint64 row, qint64 from, qint64 to) {
        return QLineF(double(from), double(row), double(to), double(row));
    });
    joinPieces(vertical, preview.segments, [](qint64 column, qint64 from, qint64 to) {
        return QLineF(double(column), double(from), double(column), double(to));
    });

    // A deep copy, because `rgba` may share its pixels with the caller's image. If it can't be
    // allocated, the outline is still returned without an overlay.
    preview.overlay = rgba.copy();
    if (preview.overlay.isNull())
        return preview;
    // Alpha is fixed at 255, so the region is painted opaque whatever the alpha of `colour`.
    const uchar tint[4] = {uchar(colour.red()), uchar(colour.green()), uchar(colour.blue()), 255};
    for (qint64 row = mask.minY; row <= mask.maxY; ++row) {
        uchar *line = preview.overlay.scanLine(int(row));
        for (qint64 px = mask.minX; px <= mask.maxX; ++px) {
            if (mask.test(row * w + px))
                std::copy(tint, tint + 4, line + px * 4);
        }
    }
    return preview;
}

int bgRemoveTolerance()
{
    return QSettings().value(kToleranceKey, kDefaultTolerance).toInt();
}

void setBgRemoveTolerance(int value)
{
    QSettings().setValue(kToleranceKey, std::clamp(value, 0, 255));
}

// ---- the tool record ---------------------------------------------------------------------

void bgRemoveSeedFor(const MovableImageItem *item, int x, int y, int *seedX, int *seedY)
{
    *seedX = item->flippedH ? item->fullSize.width() - 1 - x : x;
    *seedY = item->flippedV ? item->fullSize.height() - 1 - y : y;
}

// All or nothing: the targets are gathered in a local list, so a refusal leaves the tool as it
// was. Items that don't qualify are passed over, but those that do must share one size, because a
// single pixel position is later used for all of them.
bool BgRemoveTool::begin(QGraphicsScene *scene)
{
    if (active || !scene)
        return false;
    std::vector<MovableImageItem *> found;
    for (QGraphicsItem *selected : scene->selectedItems()) {
        auto *item = dynamic_cast<MovableImageItem *>(selected);
        if (isBgRemoveTarget(item))
            found.push_back(item);
    }
    if (found.empty())
        return false;
    for (const MovableImageItem *item : found) {
        if (item->fullSize != found.front()->fullSize)
            return false;
    }
    targets = std::move(found);
    active = true;
    return true;
}

void BgRemoveTool::reset()
{
    active = false;
    targets.clear();
}

// The first target containing the point wins, in list order and not by stacking. The range is half
// open: at width 100, 99.9 is pixel 99 and 100 misses. On a miss x and y are left untouched.
bool BgRemoveTool::hitPixel(QPointF scenePoint, int *x, int *y) const
{
    for (const MovableImageItem *item : targets) {
        const QPointF p = item->mapFromScene(scenePoint);
        // Truncated toward zero: -0.5 is pixel 0 by truncation, so test the coordinate
        // itself before truncating.
        if (!(p.x() >= 0 && p.y() >= 0 && p.x() < item->fullSize.width() && p.y() < item->fullSize.height()))
            continue;
        *x = int(p.x());
        *y = int(p.y());
        return true;
    }
    return false;
}

// Works out the new pixels without changing any item; the press handler installs them and makes
// the undo entry. One click on one target removes the background from all of them, each flooded
// from its own pixels.
std::vector<ImageEditEntry> BgRemoveTool::apply(QPointF scenePoint, int tolerance) const
{
    std::vector<ImageEditEntry> entries;
    int x = 0, y = 0;
    if (!active || targets.empty() || !hitPixel(scenePoint, &x, &y))
        return entries;
    for (MovableImageItem *item : targets) {
        // Rehydrates a cold image.
        const QImage before = item->sourceImage();
        if (before.isNull())
            continue;
        int sx = 0, sy = 0;
        // The hit is a position as displayed, while the source is stored unmirrored. For an item
        // 100 wide and flipped horizontally, x = 10 becomes 89.
        bgRemoveSeedFor(item, x, y, &sx, &sy);
        QImage after = applyBackgroundMask(before, sx, sy, tolerance);
        if (after.isNull())
            continue;
        entries.push_back({item, before, std::move(after), item->encodedSource()});
    }
    return entries;
}

// Returns true when no target is left. The tool stays active even then, so the caller has to end
// the mode.
bool BgRemoveTool::forgetItem(const MovableImageItem *item)
{
    targets.erase(std::remove(targets.begin(), targets.end(), item), targets.end());
    return targets.empty();
}

// ---- mode 13 on the canvas ---------------------------------------------------------------

void ImageCanvas::activateBgRemove()
{
    if (refuseToolEntry())
        return;
    // Targets are settled before the mode changes, so a selection that doesn't qualify leaves the
    // current mode alone.
    if (!bgRemoveTool.begin(scene))
        return;
    enterToolMode(ModeBgRemove, Qt::CrossCursor);
    viewport()->setCursor(Qt::CrossCursor);
    // Without tracking, moves arrive only while a button is held, and there would be no hover
    // preview.
    viewport()->setMouseTracking(true);
    showHint(tr("Select background to be removed. Ctrl + scroll to change tolerance."), 0);
}

// The generation goes up wherever the list of previews changes. No hit can give the seed (-1, -1),
// so the next hover builds afresh. Repainting is left to the caller.
void ImageCanvas::clearBgRemovePreview()
{
    bgRemovePreviews.clear();
    ++bgRemoveGeneration;
    bgRemoveSeed = QPoint(-1, -1);
}

void ImageCanvas::exitBgRemoveMode()
{
    bgRemoveTool.reset();
    clearBgRemovePreview();
    hideHint();
    leaveToolMode();
    viewport()->unsetCursor();
    updateViewport();
}

void ImageCanvas::previewBackgroundRemoval(QPoint viewPoint)
{
    int x = 0, y = 0;
    if (!bgRemoveTool.hitPixel(mapToScene(viewPoint), &x, &y)) {
        // Repaints only when there is a preview to take away, not on every move outside the
        // targets.
        if (bgRemovePreviews.empty())
            return;
        clearBgRemovePreview();
        repaintViewport();
        return;
    }
    // Several moves can fall within one pixel when zoomed in, and a flood for each would be
    // wasted. The tolerance isn't part of this test, so whoever changes it must reset the seed.
    if (QPoint(x, y) == bgRemoveSeed)
        return;
    bgRemoveSeed = QPoint(x, y);
    const int tolerance = bgRemoveTolerance();
    const QColor colour = scene->backgroundBrush().color();
    bgRemovePreviews.clear();
    ++bgRemoveGeneration;
    for (MovableImageItem *item : bgRemoveTool.targets) {
        const QImage &pixels = item->sourceImage(); // rehydrates a cold image
        if (pixels.isNull())
            continue;
        int sx = 0, sy = 0;
        bgRemoveSeedFor(item, x, y, &sx, &sy);
        BgRemovePreview preview = buildBgRemovePreview(pixels, sx, sy, tolerance, colour);
        if (!preview.segments.empty())
            bgRemovePreviews.push_back({item, std::move(preview.segments), std::move(preview.overlay)});
    }
    repaintViewport();
}

// Takes every button while the mode is on, but only the left one acts. A left click ends the mode
// even if it hit no target.
bool ImageCanvas::bgRemoveModePress(QMouseEvent *event, QPointF scenePoint)
{
    if (toolMode != ModeBgRemove)
        return false;
    event->accept();
    if (event->button() != Qt::LeftButton)
        return true;
    std::vector<ImageEditEntry> entries = bgRemoveTool.apply(scenePoint, bgRemoveTolerance());
    if (!entries.empty()) {
        // Must run before the entries are moved into the command, which empties the list.
        for (const ImageEditEntry &entry : entries) {
            entry.item->setSourceImage(entry.after);
            entry.item->markPixelsEdited();
            refreshItemPixels(entry.item);
        }
        pushUndoCommand(new RemoveBackgroundCommand(this, std::move(entries)));
    }
    exitBgRemoveMode();
    return true;
}

bool ImageCanvas::bgRemoveModeMove(QMouseEvent *event)
{
    if (toolMode != ModeBgRemove)
        return false;
    previewBackgroundRemoval(event->position().toPoint());
    return true;
}

bool ImageCanvas::bgRemoveWheel(QWheelEvent *event)
{
    if (toolMode != ModeBgRemove || !(event->modifiers() & Qt::ControlModifier))
        return false;
    const QPoint angle = event->angleDelta();
    // The axis that turned further decides. Only the sign is used, so a turn of 120 and one of 240
    // both move the tolerance by one step.
    const int d = std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y();
    event->accept();
    const int old = bgRemoveTolerance();
    const int value = std::clamp(old + (d > 0 ? kToleranceStep : -kToleranceStep), 0, 255);
    // At either end of the range nothing changes, yet the event stays accepted and doesn't go on
    // to other wheel handling.
    if (value == old)
        return true;
    setBgRemoveTolerance(value);
    showHint(tr("Tolerance: %1").arg(value), 0);
    // The pointer hasn't moved, so without this the preview would see the same pixel and keep the
    // old region.
    bgRemoveSeed = QPoint(-1, -1);
    previewBackgroundRemoval(event->position().toPoint());
    return true;
}

// Drops the raw pointers to items that are leaving, from the targets and the previews alike, so
// that no later hover or click reaches them.
void ImageCanvas::forgetBgRemoveTargets(const QSet<QGraphicsItem *> &leaving)
{
    if (!bgRemoveTool.active)
        return;
    bool changed = false;
    bool none = false;
    for (QGraphicsItem *item : leaving) {
        auto *image = dynamic_cast<MovableImageItem *>(item);
        if (!image || std::find(bgRemoveTool.targets.begin(), bgRemoveTool.targets.end(), image)
                == bgRemoveTool.targets.end())
            continue;
        // The last assignment is the right one: once the list is empty, no further item is found
        // in it and `none` stays true.
        none = bgRemoveTool.forgetItem(image);
        changed = true;
    }
    if (!changed)
        return;
    if (none && toolMode == ModeBgRemove) {
        exitBgRemoveMode();
        return;
    }
    const auto gone = [&](const BgRemovePreviewRecord &record) { return leaving.contains(record.item); };
    bgRemovePreviews.erase(std::remove_if(bgRemovePreviews.begin(), bgRemovePreviews.end(), gone),
                           bgRemovePreviews.end());
    ++bgRemoveGeneration;
    // Previews of the remaining targets stay up, and the next hover rebuilds them even over the
    // same pixel.
    bgRemoveSeed = QPoint(-1, -1);
}
