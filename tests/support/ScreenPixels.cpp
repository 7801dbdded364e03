#include "ScreenPixels.h"

#include <QPixmap>
#include <QScreen>
#include <QString>
#include <QWidget>

#include <cstdlib>

namespace corvana::test {

bool nearColour(QColor a, QColor b, int tolerance)
{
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

} // namespace corvana::test
