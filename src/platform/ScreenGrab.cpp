/*
 * Turns the screens, or one widget, into pictures that know which area they cover. For screens,
 * grabAllScreens collects the raw images and screenShotsFrom places them; the desktop rectangle it
 * gets must use the same coordinates as the grabs, as virtualDesktopGeometry does. grabWidgetShot
 * does both steps at once for a widget.
 */
#include "platform/ScreenGrab.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <cmath>
#include <cstdlib>

bool screensCanBeGrabbed()
{
    return QGuiApplication::platformName() != QLatin1String("wayland");
}

QRect virtualDesktopGeometry()
{
    const QScreen *primary = QGuiApplication::primaryScreen();
    return primary ? primary->virtualGeometry() : QRect();
}

std::vector<ScreenImage> grabAllScreens()
{
    std::vector<ScreenImage> grabs;
    const QList<QScreen *> screens = QGuiApplication::screens();
    grabs.reserve(static_cast<size_t>(screens.size()));
    for (QScreen *screen : screens) {
        ScreenImage grab;
        grab.geometry = screen->geometry();
        grab.dpr = screen->devicePixelRatio();
        // Window 0 is the root window: the whole screen, other programs included.
        grab.image = screen->grabWindow(0).toImage();
        grabs.push_back(std::move(grab));
    }
    return grabs;
}

QList<ScreenShot> screenShotsFrom(QRect desktop, const std::vector<ScreenImage> &grabs)
{
    QList<ScreenShot> shots;
    for (const ScreenImage &grab : grabs) {
        if (grab.image.isNull())
            continue;
        // A 1920x1080 screen at ratio 1.5 should give 2880x1620 device pixels; the tolerance of 2
        // absorbs rounding at fractional ratios.
        const int expectedWidth = qRound(grab.geometry.width() * grab.dpr);
        const int expectedHeight = qRound(grab.geometry.height() * grab.dpr);
        if (std::abs(grab.image.width() - expectedWidth) > 2 || std::abs(grab.image.height() - expectedHeight) > 2) {
            // The platform answered with the whole virtual desktop: that one picture
            // serves every screen.
            ScreenShot whole;
            whole.rect = QRect(QPoint(0, 0), desktop.size());
            whole.image = grab.image;
            // The ratio is derived from the picture: 5760 pixels across a desktop 3840 wide give
            // 1.5.
            whole.dpr = desktop.width() > 0 ? double(grab.image.width()) / desktop.width() : 1.0;
            // Drops the shots of earlier screens, which the whole picture already contains.
            shots.clear();
            shots.append(whole);
            return shots;
        }
        ScreenShot shot;
        // With a desktop starting at (-1920, 0), a screen at (0, 0) moves to (1920, 0).
        shot.rect = grab.geometry.translated(-desktop.topLeft());
        shot.image = grab.image;
        shot.dpr = grab.dpr;
        shots.append(shot);
    }
    return shots;
}

ScreenShot grabWidgetShot(QWidget *widget)
{
    ScreenShot shot;
    if (!widget)
        return shot;
    shot.rect = QRect(QPoint(0, 0), widget->size());
    shot.image = widget->grab().toImage();
    shot.dpr = widget->devicePixelRatioF();
    return shot;
}
