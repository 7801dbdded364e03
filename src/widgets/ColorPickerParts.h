// The small controls the colour picker popover is built from: the saturation/value
// square, the hue and alpha strips, and the swatch slots of its Recent and Document
// rows. They only draw and report pointer input; the popover owns the edited colour.
// GUI thread only.
#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

// The largest hue the colour model takes: 360 would wrap to red in QColor.
inline constexpr double kMaxHue = 359.999;

class QPainter;

// Fills `rect` with the grey checkerboard shown behind translucent colours: squares of
// side `side`, the light ones where row + column is even (counted from the top left).
void paintCheckerboard(QPainter &painter, const QRect &rect, int side);

// Saturation runs left to right (0..1), value bottom to top (0..1), at the current hue.
// 232 x 156 px, cross cursor.
class SvSquare : public QWidget
{
    Q_OBJECT
public:
    explicit SvSquare(QWidget *parent = nullptr);

    double hue = 0;   // degrees
    double sat = 0;   // 0..1
    double val = 1.0; // 0..1
    // Set when the hue changed, so the cached picture is rebuilt at the next paint.
    bool dirty = true;

signals:
    // A left press or a move with the left button held, clamped to the square.
    void picked(double sat, double val);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void pickAt(QPointF pos);

    QImage cache; // the square at device-pixel size
};

// A horizontal strip over 0..1: the hue spectrum, or the base colour from transparent
// to opaque over a checkerboard. 232 x 14 px.
class GradientStrip : public QWidget
{
    Q_OBJECT
public:
    enum Kind { Hue = 0, Alpha = 1 };
    explicit GradientStrip(Kind kind, QWidget *parent = nullptr);

    const Kind kind;
    double position = 0;           // 0..1, where the marker sits
    QColor baseColor = Qt::white;  // the alpha strip's colour

signals:
    // A left press or a move with the left button held: x over the width, clamped to 0..1.
    void picked(double value);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void pickAt(QPointF pos);
};

// One swatch of a colour row: empty, a colour, or the "add" slot. 22 x 22 px.
class SwatchSlot : public QWidget
{
    Q_OBJECT
public:
    enum State { Empty = 0, Colour = 1, Add = 2 };
    explicit SwatchSlot(QWidget *parent = nullptr);

    // Sets what the slot shows and repaints.
    void setSlot(State state, const QColor &color = QColor());
    State state() const { return slotState; }
    QColor color() const { return slotColor; }

signals:
    // A left press on a slot that is not empty.
    void clicked();
    // A right press on a colour slot, at the global pointer position.
    void rightClicked(QPoint globalPos);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    State slotState = Empty;
    QColor slotColor;
    bool hovered = false;
};
