// A rounded, fading message over the canvas: one per main window. A timed message ignores
// the mouse and fades after its time-out; an action toast may carry a button with a
// callback and stays until the user clicks, types or turns the wheel.
#pragma once

#include <QWidget>

#include <functional>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
class QPushButton;
class QTimer;

enum class ToastPlacement { Upper = 0, NearBottom = 1 };

class ToastNotification : public QWidget
{
    Q_OBJECT
public:
    explicit ToastNotification(QWidget *parent);

    // A timed message; placement is a ToastPlacement value (anything but 1 is Upper).
    void showMessage(const QString &text, int timeoutMs, int placement = int(ToastPlacement::Upper));
    // A sticky toast near the bottom; an empty button text shows no button.
    void showAction(const QString &text, const QString &buttonText, std::function<void()> callback);

    // The toast's place in its parent for its current size and placement.
    QPoint placementPosition() const;
    int actionMode() const { return m_actionMode; }
    QString text() const;
    QPushButton *actionButton() const { return m_button; }
    QTimer *autoHideTimer() const { return m_timer; }
    QGraphicsOpacityEffect *opacityEffect() const { return m_effect; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void reposition();
    void fadeIn();
    void fadeOut();
    void onButtonClicked();
    void countOutsideInput();

    int m_actionMode = 0;
    int m_placement = int(ToastPlacement::Upper);
    QLabel *m_label = nullptr;
    QPushButton *m_button = nullptr;
    QGraphicsOpacityEffect *m_effect = nullptr;
    QPropertyAnimation *m_fadeIn = nullptr;
    QPropertyAnimation *m_fadeOut = nullptr;
    QTimer *m_timer = nullptr;
    std::function<void()> m_callback;
    int m_outsideInput = 0;
};
