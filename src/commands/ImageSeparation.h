// Image separation: one still image split into its visually separate parts.
//
// The parts are the connected components (4-connectivity) of the image's opaque pixels,
// labelled on the CPU or by a compute shader, or, for an image without transparency, of
// what is left when the most common border colour is taken away as background. Every
// function works on plain images and returns plain records; the canvas turns the parts
// into board items (ImageCanvasSeparate.cpp).
//
// Sizes, pixel indices and counts are 64-bit throughout: an image of 50,000 x 50,000
// pixels has more pixels than a 32-bit int counts.
#pragma once

#include <QImage>
#include <QPoint>
#include <QString>
#include <QtGlobal>

#include <vector>

class QRhi;

// One part: its pixels (RGBA8888, the part's bounding rectangle) and the top-left of
// that rectangle in the source image's pixels.
struct ImagePart
{
    QImage image;
    QPoint offset;
};

// What a separation tells its caller besides the parts.
struct SeparationReport
{
    // The parts would not fit the decode budget: none of them was made, and the result
    // is empty.
    bool overBudget = false;
    // The compute shader labelled the image (no fallback to the CPU was needed).
    bool ranOnGpu = false;
    // Merge passes the compute shader ran until one of them changed nothing (0 on the CPU).
    int gpuMergePasses = 0;
    // Components dropped for having fewer pixels than the smallest part.
    qint64 droppedSpecks = 0;
};

// The label map of the pixels whose alpha is above `alphaThreshold`: one entry per pixel
// at x + y * width, -1 for a transparent pixel, otherwise the index of the component's
// first pixel in row order (shared by every pixel of the component). Empty when the map
// cannot be allocated (or the image is empty).
std::vector<qint64> labelByAlphaCpu(const QImage &image, int alphaThreshold);

// The same map made by the compute shader on `rhi`; empty when the GPU cannot make it
// (no QRhi, no compute or buffer read-back, an image too large for its buffers, a
// resource, shader or frame that fails, merge passes that never settle, or a result that
// does not hold together), so that the caller labels on the CPU instead.
std::vector<qint64> labelByAlphaGpu(QRhi *rhi, const QImage &image, int alphaThreshold,
                                    SeparationReport *report = nullptr);

// The resource the compute shader pack is loaded from. Tests point it at a pack that
// does not exist to see the labelling fall back to the CPU.
QString &separationShaderPathForTests();

// Whether the compute shader should label large images on `rhi`: false without compute
// and on CPU rasterisers (software OpenGL or Vulkan), where the CPU labelling is faster.
bool gpuLabellingPreferred(QRhi *rhi);

// The parts of a label map: one per label with at least `smallest` pixels, each holding
// exactly the pixels of that label (everything else in its rectangle transparent),
// sorted by offset y, then x. Smaller components are dropped. The parts' bytes are
// checked against the decode budget before any is allocated.
std::vector<ImagePart> extractParts(const QImage &image, const std::vector<qint64> &labels, qint64 width,
                                    qint64 height, int smallest, SeparationReport *report = nullptr);

// The parts of the components of pixels with alpha above `alphaThreshold`: exactly what
// extractParts gives for labelByAlphaCpu's map, made without that map (memory in
// proportion to the runs of opaque pixels, not to the pixels).
std::vector<ImagePart> separateByAlphaCpu(const QImage &image, int alphaThreshold, int smallest,
                                          SeparationReport *report = nullptr);
// The same, labelled by the compute shader when it can; otherwise exactly what
// separateByAlphaCpu gives.
std::vector<ImagePart> separateByAlphaGpu(QRhi *rhi, const QImage &image, int alphaThreshold, int smallest,
                                          SeparationReport *report = nullptr);

// Parts whose rectangles share a pixel are merged, again and again until none do; each
// remaining rectangle becomes a plain copy of that rectangle of the image (everything in
// it, faint pixels and other components included). Sorted as extractParts sorts.
std::vector<ImagePart> mergeOverlappingParts(const QImage &image, const std::vector<ImagePart> &parts,
                                             SeparationReport *report = nullptr);

// For images without transparency: the up to five most common border colours are tried
// in turn as the background (flooded from the border within `tolerance` on red, green
// and blue, and made transparent); the candidate that leaves the most parts (at least 2)
// wins. Only a clear background counts: a colour that holds at least half of the
// border's opaque pixels (a flat border), and whose removal leaves whole parts rather
// than crumbs (no more specks dropped than parts kept). Empty when no candidate does
// that: an ordinary photo has no flat border and would only be shredded.
std::vector<ImagePart> separateByBackground(const QImage &image, int tolerance, int smallest,
                                            SeparationReport *report = nullptr);
