// Pictures of the screens for the screen eyedropper.
//
// On X11 (and Windows) every screen can be read back as an image; under Wayland no
// program may read other programs' windows, so only a widget of our own can be
// captured. Some platforms answer a one-screen grab with the whole virtual desktop in
// one image; screenShotsFrom folds that case into a single picture.
#pragma once

#include <QImage>
#include <QList>
#include <QRect>

#include <vector>

class QWidget;

// One picture and the area it covers.
struct ScreenShot {
    QRect rect;         // covered area, logical pixels relative to the virtual desktop's top-left
    QImage image;       // device pixels
    double dpr = 1.0;   // device pixels per logical pixel of this image
};

// One screen's grab as the platform returned it.
struct ScreenImage {
    QRect geometry;     // the screen's geometry, logical pixels in desktop coordinates
    double dpr = 1.0;   // the screen's device pixel ratio
    QImage image;       // null when the grab failed
};

// False where other programs' windows cannot be read (Wayland).
bool screensCanBeGrabbed();

// The primary screen's virtual desktop geometry; empty without a primary screen.
QRect virtualDesktopGeometry();

// Grabs every screen, in QGuiApplication::screens() order. GUI thread, synchronous.
std::vector<ScreenImage> grabAllScreens();

// The pictures for an overlay covering `desktop`: one per screen whose grab succeeded,
// placed relative to the desktop's top-left, or a single picture of the whole desktop
// when a screen's grab came back more than 2 pixels off that screen's own size.
QList<ScreenShot> screenShotsFrom(QRect desktop, const std::vector<ScreenImage> &grabs);

// The whole widget as one picture at (0, 0, widget size) with the widget's ratio.
ScreenShot grabWidgetShot(QWidget *widget);
