/*
 * Keeps one colour and its text as state and paints them as a small chip. Both entry points store
 * the colour first and then request a repaint; the copied flag, cleared by a single-shot timer,
 * decides which text the painting uses.
 */
#include "widgets/ColorPreview.h"

#include <QPainter>

namespace {

constexpr int kWidth = 100;
constexpr int kHeight = 32;
const QPoint kOffset(28, -32);  // from the pointer, clear of the cursor's shape
constexpr int kSwatch = 20;

} // namespace

ColorPreview::ColorPreview(QWidget *parent)
    : QWidget(parent)
    , flashTimer(this)
{
    setFixedSize(kWidth, kHeight);
    // The chip can lie under the pointer once clamped to an edge, so mouse events must pass
    // through to the parent.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
    flashTimer.setSingleShot(true);
    flashTimer.setInterval(kFlashMs);
    connect(&flashTimer, &QTimer::timeout, this, [this] {
        copied = false;
        update();
    });
}

void ColorPreview::setColor(const QColor &color)
{
    chipColor = color;
    chipText = color.name(QColor::HexRgb).toUpper();
}

void ColorPreview::showAt(const QColor &color, QPoint v)
{
    setColor(color);
    QPoint position = v + kOffset;
    if (const QWidget *parent = parentWidget()) {
        // qMax last: when the parent is smaller than the chip, the top-left edge wins.
        position.setX(qMax(0, qMin(position.x(), parent->width() - width())));
        position.setY(qMax(0, qMin(position.y(), parent->height() - height())));
    }
    move(position);
    if (isHidden()) {
        show();
        raise();
    }
    update();
}

void ColorPreview::flashCopied(const QColor &color)
{
    setColor(color);
    copied = true;
    // Restarts a running countdown, so a second copy gets the full time.
    flashTimer.start();
    update();
}

void ColorPreview::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    painter.setPen(QPen(QColor(60, 60, 60), 1));
    painter.setBrush(QColor(30, 30, 30, 230));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);

    painter.setPen(QPen(QColor(80, 80, 80), 1));
    painter.setBrush(chipColor);
    painter.drawRoundedRect(QRectF(6, (height() - kSwatch) / 2, kSwatch, kSwatch), 3, 3);

    QFont font = painter.font();
    font.setFamily(QStringLiteral("monospace"));
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(copied ? QColor(144, 238, 144) : QColor(Qt::white));
    // The y is the text baseline: 32 / 2 + 4 = 20.
    painter.drawText(QPoint(32, height() / 2 + 4), copied ? tr("Copied!") : chipText);
}
