#include "app/TintedIcon.h"

#include <QFileInfo>
#include <QIconEngine>
#include <QPainter>

namespace {

// An icon that draws its tinted pixmap only when something first asks for pixels or sizes.
// Every bar, menu row and hidden tool of the window gets its icons when it is built, and
// most are not on screen for a long while; drawing them all at start-up would hold back
// the first frame. Once drawn, every request goes to the same icon tintedPixmap() makes.
class TintedIconEngine : public QIconEngine
{
public:
    TintedIconEngine(const QString &iconPath, const QColor &color)
        : m_path(iconPath)
        , m_color(color)
    {
    }

    QIconEngine *clone() const override
    {
        auto *copy = new TintedIconEngine(m_path, m_color);
        copy->m_icon = m_icon;
        copy->m_drawn = m_drawn;
        return copy;
    }
    QString key() const override { return QStringLiteral("TintedIconEngine"); }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, 1.0, mode, state);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // `size` is in device pixels; the icon takes logical ones and the ratio.
        const qreal ratio = scale > 0 ? scale : 1.0;
        return icon().pixmap(QSize(qRound(size.width() / ratio), qRound(size.height() / ratio)), ratio, mode,
                             state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    void addPixmap(const QPixmap &pixmap, QIcon::Mode mode, QIcon::State state) override
    {
        icon().addPixmap(pixmap, mode, state);
    }
    void addFile(const QString &fileName, const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        icon().addFile(fileName, size, mode, state);
    }
    // Asked by buttons for their size hints: answered without drawing.
    bool isNull() override { return m_drawn ? m_icon.isNull() : !QFileInfo::exists(m_path); }

private:
    QIcon &icon()
    {
        if (!m_drawn) {
            m_drawn = true;
            const QPixmap tinted = tintedPixmap(m_path, m_color);
            if (!tinted.isNull())
                m_icon = QIcon(tinted);
        }
        return m_icon;
    }

    QString m_path;
    QColor m_color;
    QIcon m_icon;
    bool m_drawn = false;
};

} // namespace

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
    // A file that is not there gives the empty icon at once, as a failed drawing does.
    if (!QFileInfo::exists(iconPath))
        return QIcon();
    return QIcon(new TintedIconEngine(iconPath, color));
}
