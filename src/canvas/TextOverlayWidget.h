// The transparent layer above the GPU viewport that paints, with QPainter in view
// pixels, what must stay sharp at every zoom: the text items the GPU frame did not
// raster, the selection frame's link badge, the names of a rename being typed and the
// smart-guide lines. Being the top layer, it also draws the rubber band and the selection
// frame with its handles, above the notes (the canvas's GPU viewport leaves them to it).
//
// A child of the canvas's viewport, stacked above the GPU viewport, transparent for
// mouse events (every press reaches the canvas) and kept at the viewport's size. It
// reads everything from its canvas and holds no other state. GUI thread only.
#pragma once

#include <QPixmap>
#include <QWidget>

class ImageCanvas;

class TextOverlayWidget : public QWidget
{
    Q_OBJECT
public:
    // Made a child of the canvas's viewport, sized to it and raised above its siblings.
    explicit TextOverlayWidget(ImageCanvas *canvas);

    // The white link icon of the badge, `size` logical pixels square at `ratio`; built
    // once per state, size and ratio and kept for the life of the process.
    static QPixmap linkBadgePixmap(bool linksOn, int size, double ratio);

    // Schedules a repaint unless the layer shows nothing now and would show nothing
    // (no text left to it, no frame, badge, rubber band or guide lines).
    void refresh();
    // Whether a repaint now would draw anything.
    bool hasContent() const;

protected:
    // Notes bottom first, then the rubber band, the selection frame, the link badge,
    // names being typed and guide lines.
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The selection frame as the GPU frame would draw it: box, corner handles and edge
    // grips in the frame's blue, then the point handles.
    void paintSelectionFrame(QPainter &painter, const QTransform &view) const;
    // A rename is typing names over the images.
    bool renaming() const;

    ImageCanvas *canvas = nullptr;
    // The last paint drew something, so the next change must repaint to clear it.
    bool painted = false;
};
