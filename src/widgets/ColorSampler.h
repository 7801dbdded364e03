// Reads the board's own colour under the pointer, for the canvas's eyedropper mode and
// for picking the pen colour while drawing.
//
// Image items draw nothing in the scene's painting (their pixels reach the screen only
// through the GPU viewport), so their colour comes from the items' pixels: the
// full-size pixels, an animated item's current frame, or a cold item's first resident
// mip level (never rehydrating it). Other items come from a tiny render of the scene,
// and empty board is the canvas colour.
//
// A plain record owned by the canvas, one per canvas; GUI thread only.
#pragma once

#include <QColor>
#include <QPoint>
#include <QPointF>
#include <QString>

class ColorPreview;
class ImageCanvas;

struct ColorSampler {
    bool active = false;
    // The last valid colour shown by updatePreview; invalid after each activation.
    QColor lastColor;
    // Null until the first activation.
    ImageCanvas *canvas = nullptr;
    // Made on the first activation as a child of the canvas viewport, which owns it.
    ColorPreview *preview = nullptr;

    // When inactive: becomes active for `canvas`, forgets the last colour, creates the
    // preview chip once. A second activation while active changes nothing.
    void activate(ImageCanvas *canvas);
    // When active: inactive, chip hidden.
    void deactivate();

    // The board's colour at the scene point; invalid without a canvas.
    QColor colorAt(QPointF scenePoint) const;
    // Copies the colour at the scene point as upper-case "#RRGGBB" (alpha dropped) to
    // the clipboard and to the "tool/color" setting, flashes "Copied!" in the chip, and
    // returns the text; an empty string and no effect when there is no colour.
    QString copyColorAt(QPointF scenePoint);
    // Shows the colour at the scene point in the chip next to the viewport point.
    void updatePreview(QPointF scenePoint, QPoint viewportPoint);
};
