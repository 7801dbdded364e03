// The look of the selection frame and the rubber band, shared by the two places that
// can draw them: the GPU frame (triangles, when nothing is stacked above it) and the
// canvas's text overlay (QPainter, above the notes it paints). Sizes are in widget
// pixels, so the frame keeps its on-screen size at every zoom.
#pragma once

#include <QColor>

namespace FrameOverlayLook {

// The board's interaction blue; the frame takes it at 90 %, the rubber band's fill at
// 15 %, point handles opaque.
inline QColor blue(double alpha = 1.0)
{
    QColor colour(56, 164, 242);
    colour.setAlphaF(float(alpha));
    return colour;
}
constexpr double kFrameAlpha = 0.9;
constexpr double kRubberBandAlpha = 0.15;

constexpr float kFrameBoxWidth = 1.5f;    // the box's sides, centred on them
constexpr float kHandleRadius = 6.0f;     // corner (and arrow end) handle discs
constexpr float kPointHandleRadius = 5.0f; // corner radius, roundness and wrap handles
constexpr float kGripWidth = 6.0f;        // edge grips lie on the outer side of their edge
constexpr float kGripCapRadius = 6.0f;    // quarter discs closing a grip's two ends

} // namespace FrameOverlayLook
