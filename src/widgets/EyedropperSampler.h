// Picks a colour from anywhere on the screen, other programs included.
//
// start() waits 80 ms (so that whatever started it has left the screen), then freezes
// the screen: every screen is captured and covered by a SamplerOverlay showing the
// pictures, with the mouse and keyboard grabbed and the eyedropper cursor set. One
// left click gives `sampled`; another button or Escape gives `cancelled`. Where screens
// cannot be read (Wayland) only the capture target is captured and covered; without a
// target that ends in `cancelled`.
//
// One start per sampler; the owner deletes it after either signal. Deleting it while
// the overlay is up cancels silently: cursor restored, grabs released, overlay removed.
#pragma once

#include <QColor>
#include <QCursor>
#include <QObject>
#include <QPointer>

class QWidget;
class SamplerOverlay;

class EyedropperSampler : public QObject
{
    Q_OBJECT
public:
    // `target` is the widget captured where screens cannot be read; may be null.
    explicit EyedropperSampler(QWidget *target, QObject *parent = nullptr);
    ~EyedropperSampler() override;

    // Schedules capture() after 80 ms.
    void start();
    // Captures and shows the overlay at once (start() calls it after the delay).
    void capture();

    // The overlay while sampling; null before and after.
    SamplerOverlay *overlay() const { return overlayWidget; }

    // The eyedropper cursor for a device pixel ratio, made once per ratio for the
    // process: the eyedropper icon in white on 32 x 32, hot spot at its tip (6, 26).
    static QCursor eyedropperCursor(double dpr);

signals:
    void sampled(const QColor &color);
    void cancelled();

private:
    // Undoes the cursor and the grabs, removes the overlay.
    void release();
    void finish(bool picked, const QColor &color);

    QPointer<QWidget> target;
    QPointer<SamplerOverlay> overlayWidget;
    bool cursorOverridden = false;
};
