// The main window's own title bar: a 32-pixel strip at the top of the window with the
// logo, the menu bar, the window title in the middle and the minimize, maximize (or
// restore) and close buttons. It moves the window when dragged (once the pointer has gone
// the drag distance with the button held), maximizes on a double-click, and maximizes by
// geometry: the window is set to its screen's available area while its native state
// stays normal. Dragging the bar of a maximized window restores it under the pointer,
// and the bar moves it from there until the release, keeping the pointer's place on it.
//
// Colours and the buttons' look come from the application style sheet, which finds the
// bar and its buttons by their object names.
#pragma once

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QMenuBar;
class QPushButton;

class CustomTitleBar : public QWidget
{
    Q_OBJECT
public:
    // `window` is the main window the bar controls (not owned).
    CustomTitleBar(QWidget *window, QWidget *parent);
    ~CustomTitleBar() override;

    // Adopts the window's menu bar once, between the logo and the title; later calls are
    // ignored.
    void setMenuBar(QMenuBar *menuBar);
    QMenuBar *menuBar() const { return m_menuBar; }
    // Installs `filter` on the bar and its three buttons with mouse tracking on all four,
    // so that the window-mode manager sees the pointer over the whole top edge.
    void installEdgeFilter(QObject *filter);
    // The text painted in the middle; connected to the window's windowTitleChanged.
    void setTitle(const QString &title);
    QString title() const { return m_title; }

    // Maximize button and double-click: leaves a native maximize, or maximizes by
    // geometry, or restores the geometry from before that maximize.
    void toggleMaximize();
    // Maximizes by geometry unless the window is maximized in either way already.
    void maximize();
    // Called on every window-state change: takes over a native maximize or restore.
    void syncMaximizeState();
    void updateMaximizeButton();

    // True while the window is shown maximized, natively or by geometry.
    bool isMaximized() const { return m_maximized; }
    // The window's geometry just before the last maximize by geometry; null before one.
    QRect normalGeometry() const { return m_normalGeometry; }

    QPushButton *minimizeButton() const { return m_minimizeButton; }
    QPushButton *maximizeButton() const { return m_maximizeButton; }
    QPushButton *closeButton() const { return m_closeButton; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QPushButton *createButton(const QString &iconPath, const QString &objectName, const QString &toolTip);
    // Asks the window system to move the window with the pointer, now at `cursor`; where
    // it refuses (X11 without a window manager), or the button has been let go already,
    // the bar moves the window itself until the release, keeping the point pressed at
    // `pressGlobal` under the pointer.
    void startWindowMove(QPoint pressGlobal, QPoint cursor);
    bool windowNativelyMaximized() const;

    QWidget *m_window = nullptr;
    QHBoxLayout *m_layout = nullptr;
    QLabel *m_logo = nullptr;
    QMenuBar *m_menuBar = nullptr;
    QString m_title;
    QPushButton *m_minimizeButton = nullptr;
    QPushButton *m_maximizeButton = nullptr;
    QPushButton *m_closeButton = nullptr;
    bool m_maximized = false;
    QRect m_normalGeometry;
    bool m_lastNativeMaximized = false;
    // A left press on the bar waiting for the pointer to go the drag distance.
    bool m_dragPending = false;
    QPointF m_pressPos;
    QPoint m_pressGlobalPos;
    // Our own move while the window system refused to move the window: the pointer's
    // offset from the window's top-left corner at the start.
    bool m_selfMoving = false;
    QPoint m_selfMoveOffset;
};

// The resource path of a window-button icon by its name ("window-minimize",
// "window-maximize", "window-close", "window-restore"). The icon set has no icons of
// these names: they are drawn with "minus", "square", "x" and "copy".
QString windowButtonIconPath(const QString &name);
