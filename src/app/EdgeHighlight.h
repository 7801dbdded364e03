// The thin outline that fades in along the frameless main window's border while the
// pointer is near it, showing where the window can be resized. A child of the window
// covering it whole; it never takes mouse input.
#pragma once

#include <QTimer>
#include <QWidget>

class EdgeHighlight : public QWidget
{
    Q_OBJECT
public:
    explicit EdgeHighlight(QWidget *parent);

    // Fades towards fully shown (nothing when already heading there).
    void fadeIn();
    // Fades towards hidden (nothing when already hidden).
    void fadeOut();

    double opacity() const { return m_opacity; }
    double target() const { return m_target; }
    // The fade timer: one step every 16 ms.
    QTimer fadeTimer;

public slots:
    void onFadeTick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    double m_opacity = 0.0;
    double m_target = 0.0;
    // Share of full opacity per tick: a full fade takes 150 ms of 16 ms ticks.
    double m_step = 16.0 / 150.0;
};
