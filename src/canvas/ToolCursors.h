// The board's own pointer cursors: the pen's pencil and its width circle, the eraser's
// ring, the two eyedroppers, and the selection frame's rotated handle cursors.
//
// The cursors that never change (pencils, eyedroppers) are built once per process; the
// handle cursors are cached per 5-degree step and per screen pixel ratio, so that moving
// over rotated handles only looks them up. The pen circle and the eraser ring are drawn
// anew on each call (a few small pixmaps). GUI thread only for the cursors themselves;
// the caches' first fill is safe from any thread.
#pragma once

#include <QCursor>
#include <QPixmap>
#include <QPoint>
#include <QString>

// The pencil icon as a white silhouette on 22 x 22.
QPixmap makePencilPixmap();
// The cached pencil pixmap; the left-handed one is the right-handed one mirrored.
const QPixmap &pencilPixmap(bool leftHanded);
// The cached pencil cursor with its hot spot at the tip: (3, 20) right-handed, (18, 20)
// left-handed.
QCursor pencilCursor(bool leftHanded);

// A circle of the pen width `width` (pixels on screen) with the pencil's tip at its
// centre; `hotSpot`, when given, receives the circle's centre.
QPixmap brushCursorPixmap(int width, bool leftHanded, QPoint *hotSpot = nullptr);

// The eraser ring of `diameter` screen pixels (limited to 6..512), in a pixmap 4 pixels
// wider, with a centre dot; dark and light rings keep it visible on any image.
QCursor makeBrushCursor(int diameter);
// A floating-point diameter rounded to the nearest integer and brought into the ring's
// range before conversion, so that huge or non-finite sizes cannot overflow the int.
int brushCursorDiameter(double diameter);

// The eyedropper and the eyedropper-with-sample as white silhouettes on 32 x 32, hot spot
// at the tip (6, 26). Cached.
QCursor eyedropperCursor();
QCursor eyedropperSampleCursor();

// An SVG icon in its own colours on 32 x 32 turned by `angle` degrees about its centre,
// for a screen with `devicePixelRatio`; hot spot (16, 16).
QCursor makeSvgCursor(const QString &svgPath, int angle, double devicePixelRatio);

// The cursors of rotate mode and of the frame's rotation zones and resize handles, for
// the screen under the pointer. `angle` is the handle's on-screen direction in degrees
// (any value: it is brought into 0..360 and quantised to 5-degree steps).
QCursor rotateModeCursor();
QCursor rotateHandleCursor(double angle);
QCursor resizeHandleCursor(double angle);

// The 5-degree step (0..71) an angle in degrees falls on; 357.5 and over wrap to 0.
int handleCursorStep(double angle);
// How many cursors the handle caches hold (all three together).
int handleCursorCacheSize();
