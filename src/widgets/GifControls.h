// The playback bar of the selected animations: a dark pill of five buttons that step
// every selected animation one frame back, play or pause them, step them one frame
// forward, open or close their filmstrips and extract their frames as still images.
// The canvas shows it, centred 8 px below the animations and kept inside the viewport,
// while every selected item is an animation, and hides it otherwise. The buttons act
// through the canvas's operations on the selection. GUI thread only.
#pragma once

#include <QIcon>
#include <QList>
#include <QMetaObject>
#include <QWidget>

class AnimatedImageItem;
class ImageCanvas;
class QToolButton;

class GifControls : public QWidget
{
    Q_OBJECT
public:
    // Created hidden, showing the play icon.
    GifControls(ImageCanvas *canvas, QWidget *parent);

    // Tracks these items (not owned): each one's frame changes refresh the play icon.
    // Places and shows the bar; an empty list hides it.
    void setItems(const QList<AnimatedImageItem *> &items);
    // Stops tracking and hides.
    void clear();
    const QList<AnimatedImageItem *> &trackedItems() const { return items; }

    // The pause icon while any tracked item plays, else the play icon; nothing when no
    // item is tracked.
    void updatePlayIcon();
    // The filmstrip button drawn blue while the filmstrips are open.
    void setFilmstripActive(bool active);
    // Highlight one button for 120 ms: feedback for the canvas's keys.
    void flashStepBack();
    void flashPlayPause();
    void flashStepForward();

    // Centred 8 px below the union of the tracked items on screen, kept inside the
    // canvas's viewport (in its pixel coordinates); only while items are tracked.
    void reposition();

    // The buttons, in the bar's order (for the canvas's tests and key feedback).
    QToolButton *stepBackButton() const { return stepBack; }
    QToolButton *playPauseButton() const { return playPause; }
    QToolButton *stepForwardButton() const { return stepForward; }
    QToolButton *filmstripButton() const { return filmstrip; }
    QToolButton *extractButton() const { return extract; }
    // True while the play/pause button shows the pause icon.
    bool showsPauseIcon() const { return pauseShown; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void forgetItems();
    void flash(QToolButton *button);

    ImageCanvas *canvas = nullptr; // borrowed: the bar is the canvas's child
    QList<AnimatedImageItem *> items;
    QToolButton *stepBack = nullptr;
    QToolButton *playPause = nullptr;
    QToolButton *stepForward = nullptr;
    QToolButton *filmstrip = nullptr;
    QToolButton *extract = nullptr;
    QIcon playIcon;
    QIcon pauseIcon;

    // Frame-change and destruction connections of the tracked items, dropped together.
    QList<QMetaObject::Connection> itemConnections;
    bool pauseShown = false;
};
