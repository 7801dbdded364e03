#include "app/TintedIcon.h"

#include <QPainter>

QPixmap tintedPixmap(const QString &iconPath, const QColor &color)
{
    QPixmap source;
    if (!source.load(iconPath))
        return QPixmap();
    QPixmap result(source.size());
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.drawPixmap(0, 0, source);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), color);
    painter.end();
    return result;
}

QIcon tintedIcon(const QString &iconPath, const QColor &color)
{
    const QPixmap pixmap = tintedPixmap(iconPath, color);
    return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}
