// The dark panel with a text line and a progress bar that covers the canvas during long
// operations on the GUI thread. Savers and loaders never touch it directly: they receive
// a callback from createProgressCallback or createLoadProgressCallback, which shows the
// overlay only when the operation outlasts a delay and keeps the window painting.
#pragma once

#include "project/ProgressPhases.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;

class ProgressOverlay : public QWidget
{
    Q_OBJECT
public:
    explicit ProgressOverlay(QWidget *parent);

    void start(const QString &text, int maximum);
    // As start, with the label hidden; takes the keyboard focus so Escape reaches it.
    void startWithoutLabel(int maximum);
    void setValue(int value);
    void setLabelText(const QString &text);
    // Shows the label again and hides the overlay; the keyboard focus it took goes back
    // to the widget that had it, else to the overlay's parent (the board).
    void finish();

    QString labelText() const;
    int value() const;
    int maximum() const { return m_maximum; }
    QWidget *panel() const { return m_panel; }

signals:
    // Escape was pressed while the overlay was up.
    void cancelled();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutPanel();
    void hideAndReturnFocus();

    QWidget *m_panel = nullptr;
    QLabel *m_label = nullptr;
    QProgressBar *m_bar = nullptr;
    int m_maximum = 0;
    QPointer<QWidget> m_focusBefore; // had the focus before startWithoutLabel took it
};

// For work on the GUI thread that pumps events while it waits and has no count to
// report (a paste's decodes, a single file's import): while it lives, the overlay shows
// as a bar without a count once `delayMs` have passed, unless a progress shows already,
// and it hides again at its end. Escape on it is the overlay's own cancel.
class DelayedBusyProgress
{
public:
    explicit DelayedBusyProgress(ProgressOverlay *overlay, int delayMs = kDefaultDelayMs);
    ~DelayedBusyProgress();
    DelayedBusyProgress(const DelayedBusyProgress &) = delete;
    DelayedBusyProgress &operator=(const DelayedBusyProgress &) = delete;

    // About a second: work shorter than that shows nothing.
    static constexpr int kDefaultDelayMs = 1000;

private:
    QPointer<ProgressOverlay> overlay;
    QTimer timer;
    bool shown = false;
};

// Save phases: the overlay appears after delayMs (at once for the finishing step) with
// `label`, and hides when done reaches total.
SaveProgressCallback createProgressCallback(ProgressOverlay *overlay, const QString &label, int delayMs);
// Load phases map to percentage bands 0-40, 40-90 and 90-100; the final report of
// phase 2 hides the overlay and ends the callback. Within a phase the bar takes a new
// percentage at most once per kLoadBarIntervalMs (the first report after the overlay
// shows, and the first of each phase, at once): every new value repaints the window, and
// a load reports once per image.
LoadProgressCallback createLoadProgressCallback(ProgressOverlay *overlay, int delayMs);
constexpr int kLoadBarIntervalMs = 100;
