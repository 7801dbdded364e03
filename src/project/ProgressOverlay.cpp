#include "project/ProgressOverlay.h"

#include "project/UserInputBlocker.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

ProgressOverlay::ProgressOverlay(QWidget *parent)
    : QWidget(parent)
{
    // The overlay takes the mouse over the canvas while it is shown.
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    m_panel = new QWidget(this);
    m_panel->setStyleSheet(QStringLiteral("background: rgba(0,0,0,200); border-radius: 8px;"));
    m_label = new QLabel(m_panel);
    m_label->setStyleSheet(QStringLiteral("color: white; font-size: 14px; background: transparent;"));
    m_label->setAlignment(Qt::AlignCenter);
    m_bar = new QProgressBar(m_panel);
    m_bar->setFixedSize(200, 22);
    m_bar->setTextVisible(true);
    m_bar->setFormat(QStringLiteral("%p%"));
    m_bar->setStyleSheet(QStringLiteral(
        "QProgressBar {  border: 1px solid #555;  border-radius: 4px;  background: #333;  color: white;  "
        "text-align: center;}QProgressBar::chunk {  background: #4a9eff;  border-radius: 3px;}"));
    auto *layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->addWidget(m_label, 0, Qt::AlignCenter);
    layout->addWidget(m_bar, 0, Qt::AlignCenter);
    hide();
}

void ProgressOverlay::start(const QString &text, int maximum)
{
    m_maximum = maximum;
    m_label->setText(text);
    m_bar->setRange(0, maximum);
    m_bar->setValue(0);
    layoutPanel();
    show();
    raise();
}

void ProgressOverlay::startWithoutLabel(int maximum)
{
    m_label->hide();
    start(QString(), maximum);
    // The focus goes back where it was when the overlay hides (hideAndReturnFocus).
    if (!hasFocus()) {
        QWidget *before = QApplication::focusWidget();
        m_focusBefore = before && before != this && !isAncestorOf(before) ? before : nullptr;
    }
    setFocus(Qt::OtherFocusReason);
}

void ProgressOverlay::setValue(int value)
{
    m_bar->setValue(value);
}

void ProgressOverlay::setLabelText(const QString &text)
{
    m_label->setText(text);
    if (isVisible())
        layoutPanel();
}

void ProgressOverlay::finish()
{
    m_label->show();
    hideAndReturnFocus();
}

void ProgressOverlay::hideAndReturnFocus()
{
    // Hiding the focused overlay would hand the keyboard to the next widget in the focus
    // chain (a button of a floating bar): it goes back to the widget that had it, else to
    // the board below.
    QWidget *const focused = QApplication::focusWidget();
    const bool hadFocus = focused && (focused == this || isAncestorOf(focused));
    QWidget *target = m_focusBefore;
    m_focusBefore = nullptr;
    if (!target || !target->isVisible() || !target->isEnabled())
        target = parentWidget();
    if (hadFocus && target)
        target->setFocus(Qt::OtherFocusReason);
    hide();
}

QString ProgressOverlay::labelText() const
{
    return m_label->text();
}

int ProgressOverlay::value() const
{
    return m_bar->value();
}

void ProgressOverlay::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        emit cancelled();
        m_label->show();
        hideAndReturnFocus();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ProgressOverlay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutPanel();
}

void ProgressOverlay::layoutPanel()
{
    if (QWidget *parent = parentWidget())
        resize(parent->size());
    m_panel->resize(m_panel->sizeHint());
    m_panel->move((width() - m_panel->width()) / 2, (height() - m_panel->height()) / 2);
}

namespace {

// State shared by a callback and its copies; the delayed-show timer only holds a weak
// reference, so a late timeout never touches a state that is gone.
struct OverlayProgressState
{
    QTimer timer;
    QPointer<ProgressOverlay> overlay;
    bool shown = false;

    // Stops the delayed show and hides the overlay when this state had shown it.
    void stopAndHide()
    {
        timer.stop();
        if (shown) {
            if (overlay)
                overlay->finish();
            shown = false;
        }
    }
    ~OverlayProgressState() { stopAndHide(); }
};

struct SaveProgressState : OverlayProgressState
{
    QString currentText;
    QString baseLabel;
    int total = 0;
    int value = 0;
};

struct LoadProgressState : OverlayProgressState
{
    bool done = false;
    // Since the bar last took a new percentage (invalid: not since the overlay showed),
    // and the phase it showed.
    QElapsedTimer sinceBarChange;
    LoadPhase barPhase = LoadPhase::Decoding;
};

// Connects the state's timer to its delayed show, with the overlay as context.
template <typename State, typename Show>
void connectDelayedShow(const std::shared_ptr<State> &state, ProgressOverlay *overlay, Show show)
{
    std::weak_ptr<State> weak = state;
    QObject *context = overlay ? static_cast<QObject *>(overlay) : &state->timer;
    QObject::connect(&state->timer, &QTimer::timeout, context, [weak, show] {
        if (auto s = weak.lock(); s && s->overlay)
            show(*s);
    });
}

// Keeps the window painting and timers running during the operation; the user's input
// is dropped meanwhile, except Escape for the overlay.
void pumpEventsExceptInput(ProgressOverlay *overlay)
{
    UserInputBlocker blocker(overlay);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

int loadPercent(LoadPhase phase, int done, int total)
{
    int low = 0;
    int high = 40;
    if (phase == LoadPhase::Building) {
        low = 40;
        high = 90;
    } else if (phase == LoadPhase::WaitingForFrame) {
        low = 90;
        high = 100;
    }
    const int percent = total > 0 ? low + (high - low) * qBound(0, done, total) / total : high;
    return qBound(0, percent, 100);
}

} // namespace

SaveProgressCallback createProgressCallback(ProgressOverlay *overlay, const QString &label, int delayMs)
{
    auto state = std::make_shared<SaveProgressState>();
    state->overlay = overlay;
    state->baseLabel = label;
    state->timer.setSingleShot(true);
    connectDelayedShow(state, overlay, [](SaveProgressState &s) {
        s.timer.stop();
        s.overlay->start(s.currentText, s.total);
        s.overlay->setValue(s.value);
        s.shown = true;
    });
    return [state, delayMs](SavePhase phase, int done, int total) {
        if (total == 0)
            return;
        const QString text = phase == SavePhase::Finishing
                                 ? QCoreApplication::translate("ProgressOverlay", "Finishing...")
                                 : state->baseLabel;
        if (done < total) {
            state->total = total;
            state->value = done;
            if (text != state->currentText) {
                state->currentText = text;
                if (state->shown && state->overlay)
                    state->overlay->setLabelText(text);
            }
            if (state->shown) {
                if (state->overlay)
                    state->overlay->setValue(done);
            } else if (phase == SavePhase::Finishing) {
                state->timer.stop();
                if (state->overlay) {
                    state->overlay->start(state->currentText, total);
                    state->overlay->setValue(done);
                }
                state->shown = true;
            } else if (!state->timer.isActive()) {
                state->timer.start(delayMs);
            }
        } else {
            state->stopAndHide();
        }
        pumpEventsExceptInput(state->overlay);
    };
}

DelayedBusyProgress::DelayedBusyProgress(ProgressOverlay *overlay, int delayMs)
    : overlay(overlay)
{
    if (!overlay)
        return;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, overlay, [this] {
        if (this->overlay && !this->overlay->isVisible()) {
            this->overlay->startWithoutLabel(0);
            shown = true;
        }
    });
    timer.start(delayMs);
}

DelayedBusyProgress::~DelayedBusyProgress()
{
    timer.stop();
    if (shown && overlay && overlay->isVisible())
        overlay->finish();
}

LoadProgressCallback createLoadProgressCallback(ProgressOverlay *overlay, int delayMs)
{
    auto state = std::make_shared<LoadProgressState>();
    state->overlay = overlay;
    connectDelayedShow(state, overlay, [](LoadProgressState &s) {
        if (s.done)
            return;
        s.timer.stop();
        s.overlay->start(QCoreApplication::translate("ProgressOverlay", "Loading..."), 100);
        s.shown = true;
        s.sinceBarChange.invalidate(); // the next report shows its percentage at once
    });
    return [state, delayMs](LoadPhase phase, int done, int total) {
        if (state->done)
            return;
        const int percent = loadPercent(phase, done, total);
        if (phase == LoadPhase::WaitingForFrame && total > 0 && done >= total) {
            state->done = true;
            state->stopAndHide();
            pumpEventsExceptInput(state->overlay);
            return;
        }
        if (state->shown) {
            // A new value repaints the whole window (the board's composition included),
            // which costs more than building an item: a load that reports every item
            // would spend its time there.
            if (state->overlay && percent != state->overlay->value()
                && (!state->sinceBarChange.isValid() || phase != state->barPhase
                    || state->sinceBarChange.elapsed() >= kLoadBarIntervalMs)) {
                state->overlay->setValue(percent);
                state->sinceBarChange.start();
                state->barPhase = phase;
            }
        } else if (!state->timer.isActive()) {
            state->timer.setSingleShot(true);
            state->timer.start(delayMs);
        }
        pumpEventsExceptInput(state->overlay);
    };
}
