// The frozen screen of the screen eyedropper: an overlay showing the screen pictures
// taken when sampling started, with a loupe that follows the pointer and shows the
// 11 x 11 pixels around it. A left press picks the colour under the pointer; any other
// button or Escape asks to cancel. The overlay only reports; EyedropperSampler decides.
#pragma once

#include "platform/ScreenGrab.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QWidget>

// The magnifier: the sampled grid enlarged 12 times, grid lines, the centre cell
// outlined, and a strip with a swatch and the colour's "#RRGGBB" text. 134 x 156 px,
// transparent for the mouse.
class LoupeWidget : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kGridSize = 11;  // sampled pixels per side
    static constexpr int kCell = 12;      // loupe pixels per sampled pixel

    explicit LoupeWidget(QWidget *parent = nullptr);

    // Takes the 11 x 11 grid and the colour under the pointer, and repaints.
    void setSample(const QImage &grid, const QColor &color);
    const QImage &grid() const { return gridImage; }
    QColor color() const { return sampleColor; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage gridImage;
    QColor sampleColor = Qt::black;
};

class SamplerOverlay : public QWidget
{
    Q_OBJECT
public:
    using Shot = ScreenShot;

    // `shots` cover the overlay in its own coordinates; the overlay draws them as they are.
    explicit SamplerOverlay(const QList<Shot> &shots, QWidget *parent = nullptr);

    // The captured colour at a point of the overlay (logical pixels): read from the
    // first picture covering it (else the first picture), at the picture's own ratio,
    // clamped to its edges; black without a picture.
    QColor colorAt(QPoint p) const;
    // Fills the loupe with the pixels around p, edge pixels repeating at the picture's
    // border, and places it beside the pointer, on the other side near the right and
    // bottom edges.
    void sampleGrid(QPoint p);

    LoupeWidget *loupe() const { return loupeWidget; }

signals:
    void sampledColor(const QColor &color);
    void cancelRequested();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // The picture covering p (else the first); null without pictures.
    const Shot *shotFor(QPoint p) const;

    QList<Shot> shots;
    LoupeWidget *loupeWidget = nullptr;
};
