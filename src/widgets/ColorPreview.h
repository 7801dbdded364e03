// The chip that follows the pointer over the canvas viewport while the board's colour
// is sampled: a rounded dark box with a swatch and the colour's "#RRGGBB" text, which
// reads "Copied!" for 1200 ms after a copy. Transparent for the mouse, hidden at first.
#pragma once

#include <QColor>
#include <QString>
#include <QTimer>
#include <QWidget>

class ColorPreview : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kFlashMs = 1200;

    explicit ColorPreview(QWidget *parent = nullptr);

    // Shows `color` next to the viewport point v (up and to the right of it), kept
    // inside the parent; shown and raised when hidden.
    void showAt(const QColor &color, QPoint v);
    // Shows `color` with "Copied!" for 1200 ms from now; the chip does not move.
    void flashCopied(const QColor &color);

    QColor color() const { return chipColor; }
    QString hexText() const { return chipText; }
    bool showsCopied() const { return copied; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void setColor(const QColor &color);

    QColor chipColor;
    QString chipText;
    bool copied = false;
    QTimer flashTimer;
};
