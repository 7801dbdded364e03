// A strip of frame thumbnails for one animation, placed by the canvas under the GIF
// controls. A click on a thumbnail asks for that frame (the canvas pauses the item and
// shows it); the strip follows the item's frame changes, keeping the current frame in
// view, and scrolls with the wheel or its own scroll bar when the thumbnails do not fit.
//
// Geometry in pixels: each frame owns a 76 px cell (a 72 x 54 thumbnail area and a 4 px
// gap); 8 px padding left, top and right; the scroll bar runs along y 68, 6 px high, in
// a strip 82 px high (70 without it). GUI thread only.
#pragma once

#include <QImage>
#include <QList>
#include <QMetaObject>
#include <QWidget>

class AnimatedImageItem;
class QRect;

class FilmstripBar : public QWidget
{
    Q_OBJECT
public:
    // Created hidden and empty.
    explicit FilmstripBar(QWidget *parent);

    // Shows the item's frames as thumbnails (made now, once) and follows its frame
    // changes; the same item again only shows and raises the strip; null closes it.
    void setItem(AnimatedImageItem *item);
    // Forgets the item and the thumbnails, stops a drag and hides.
    void clear();
    // The animation shown; null while closed.
    AnimatedImageItem *item() const { return shownItem; }

    // Scrolls so that the item's current frame is visible and repaints.
    void scrollToCurrentFrame();
    // Pixels between a strip and the widget it hangs under.
    static constexpr int kGapBelowAnchor = 8;

    // Sizes the strip for the viewport and places it centred 8 px under `anchor` (in the
    // parent's coordinates), kept inside the viewport as long as it does not cover the
    // anchor. Nothing without an item.
    void reposition(const QRect &anchor, QWidget *viewport);

    // Pixels of the strip scrolled out on the left, 0 .. maximumScroll().
    int scrollOffset() const { return offset; }
    int maximumScroll() const;

signals:
    // A thumbnail was clicked: the 0-based frame index.
    void frameClicked(int index);

public slots:
    // The item's shown frame changed: keep it in view (unless the thumb is being
    // dragged) and repaint.
    void onFrameChanged();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int frameCount() const { return int(thumbnails.size()); }
    int contentWidth() const;
    int trackWidth() const;
    int thumbWidth() const;
    int thumbOffset() const;
    void bringIntoView(int index);
    void scrollToThumb(int thumbX);
    void clampOffset();
    void forgetItem();

    AnimatedImageItem *shownItem = nullptr; // not owned; forgotten when it is destroyed
    QList<QImage> thumbnails;               // one per frame; null for a null frame
    int offset = 0;
    bool dragging = false;
    int grabOffset = 0; // where in the thumb the drag started

    QMetaObject::Connection frameConnection;
    QMetaObject::Connection destroyConnection;
};
