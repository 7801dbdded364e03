/*
 * Grabs pixels from the screen, not from the widget, so a test sees what was really presented,
 * including anything lying over the widget. Widget-local positions are mapped to global ones
 * before each grab.
 */
#include "ScreenPixels.h"

#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

namespace corvana::test {

bool nearColour(QColor a, QColor b, int tolerance)
{
    // Alpha is not compared.
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

QColor screenPixel(QWidget *widget, QPoint at)
{
    const QPoint global = widget->mapToGlobal(at);
    return widget->screen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage().pixelColor(0, 0);
}

QByteArray describeColours(QColor got, QColor wanted)
{
    return QStringLiteral("got %1, wanted %2").arg(got.name(), wanted.name()).toUtf8();
}

int countScreenPixels(QWidget *widget, const QRect &area, const std::function<bool(QColor)> &counts)
{
    const QPoint global = widget->mapToGlobal(area.topLeft());
    const QImage shot = widget->screen()->grabWindow(0, global.x(), global.y(), area.width(), area.height()).toImage();
    int counted = 0;
    // Runs over the size of the grabbed image, which can differ from `area` on a scaled display.
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            counted += counts(shot.pixelColor(x, y)) ? 1 : 0;
    return counted;
}

int lightScreenPixels(QWidget *widget, const QRect &area)
{
    // The darkest channel decides: (150, 150, 141) counts, (255, 255, 140) does not.
    return countScreenPixels(widget, area, [](QColor c) { return std::min({c.red(), c.green(), c.blue()}) > 140; });
}

} // namespace corvana::test
