// Base of the program's rounded, frameless, translucent dialogs: paints its own rounded
// frame (outside it the dialog is transparent), moves when dragged by its background,
// and opens centred over its parent (or its screen's available area without a parent).
#pragma once

#include <QDialog>
#include <QPoint>

class QPainter;

// The width a dialog with the window manager's own title bar needs to show its whole
// title: the title in bold (as title bars draw it) plus the window icon and the three
// title-bar buttons; never less than `width`.
int widthForWindowTitle(const QWidget *dialog, int width);

class FramelessDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FramelessDialog(QWidget *parent = nullptr);
    ~FramelessDialog() override;

    // A new header widget without parent (60 px high: tinted icon and title at the
    // left); the caller puts it at the top of its layout.
    static QWidget *createHeader(const QString &iconPath, const QString &title);

    // The dialogs' rounded frame (fill #1F2125, 1 px border) over `rect`; also for the
    // dialogs that share this look without deriving from FramelessDialog.
    static void paintFrame(QPainter &painter, const QRect &rect);

    // Corner radius of the painted frame, in pixels.
    static constexpr int kCornerRadius = 10;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QPoint m_dragOffset;   // pointer's global position minus the frame's top-left at the press
    bool m_dragging = false;
};
