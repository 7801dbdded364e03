// How the main window sits on the desktop: one of four view modes (windowed, frameless,
// fullscreen, transparent overlay) plus two switches (always on top, window bars), the
// View menu with the registrations of the view commands, and the window state saved in
// and restored from the settings. The window is a frameless top-level window in every
// mode; the modes differ in size, background and bars.
//
// The same object handles the pointer at the window's edges and the right button on the
// board (ViewManagerEdges.cpp): resizing from an 8-pixel band along the border with its
// cursors and fading outline, sending an edge out to the work area and back on a
// double-click, moving the window by right-dragging the board, and opening the board's
// context menu on a right click that did not move the window.
//
// Split by concern:
//   ViewManager.cpp       modes, View menu, saving and restoring
//   ViewManagerEdges.cpp  the event filter: border resize, right-drag move, context menu
#pragma once

#include <QHash>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QTimer>

class EdgeHighlight;
class ImageCanvas;
class OptionsMenuAction;
class QAction;
class QMenu;
class QMenuBar;

class ViewManager : public QObject
{
    Q_OBJECT
public:
    // Watches the canvas's viewport (edges, right button) and creates the edge outline
    // on `window`.
    ViewManager(QWidget *window, ImageCanvas *canvas, QObject *parent);
    ~ViewManager() override;

    // Adds the "&View" menu to the menu bar and registers its commands; returns it.
    QMenu *buildViewMenu(QMenuBar *menuBar);
    // Reads the window state from the settings and applies it; the View menu exists.
    void restoreState();
    // Writes mode, geometry, bars, on-top and the debug HUD into the settings.
    void saveState();

    // A saved rectangle made to fit the screens: on the screen whose work area it
    // overlaps most (the primary when none), no larger than that work area, no smaller
    // than the window's minimum size, and moved fully into it.
    QRect fitToScreen(const QRect &rect) const;
    // The same with the screens' work areas given (the first in `primaryIndex` order of
    // the list counts as primary); what fitToScreen computes with the real screens.
    static QRect fitToAreas(const QRect &rect, const QList<QRect> &areas, int primaryIndex, QSize minimumSize);

    bool frameless = false;
    bool fullscreen = false;
    bool alwaysOnTop = false;
    bool overlay = false;
    bool showChrome = true;
    QRect savedNormalRect;           // window geometry before fullscreen; null when none
    bool framelessBeforeOverlay = false;

    OptionsMenuAction *windowBarsAction = nullptr;
    OptionsMenuAction *framelessAction = nullptr;
    OptionsMenuAction *fullscreenAction = nullptr;
    OptionsMenuAction *alwaysOnTopAction = nullptr;
    OptionsMenuAction *overlayAction = nullptr;
    QAction *debugHudAction = nullptr;
    QAction *findAction = nullptr;

    // ---- edges and the right button (ViewManagerEdges.cpp) ----
    enum Edge { EdgeLeft = 1, EdgeRight = 2, EdgeTop = 4, EdgeBottom = 8 };
    // Width of the resize band along the border, in window pixels.
    static constexpr int kResizeBand = 8;
    // Distance from the border within which the outline fades in.
    static constexpr int kNearMargin = 15;
    // A right-button drag moves the window once it went further than this.
    static constexpr int kDragThreshold = 5;

    bool isNearWindowEdge(QPoint globalPos, int margin) const;
    // The edges under a global point (edge flags); 0 on none.
    int edgesAt(QPoint globalPos) const;
    void toggleEdgeMaximize(int edges);
    void pollEdgeProximity();

    EdgeHighlight *edgeHighlight = nullptr;
    QTimer edgePollTimer;

signals:
    void alwaysOnTopChanged(bool on);

public slots:
    void toggleFrameless();
    void toggleFullscreen();
    void toggleOverlay();
    void toggleAlwaysOnTop();
    void toggleWindowBars();
    void toggleFramelessAction() { toggleFrameless(); }
    void toggleFullscreenAction() { toggleFullscreen(); }
    void toggleOverlayAction() { toggleOverlay(); }
    void toggleAlwaysOnTopAction() { toggleAlwaysOnTop(); }
    void toggleWindowBarsAction() { toggleWindowBars(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyWindowFlags();
    void applyChromeVisibility();
    // Every toggle ends here: the window active, the board with the keyboard focus.
    void activateAndFocus();
    // Sets the window geometry and moves the board's scroll bars by the change of the
    // window's position, so the board's content keeps its place on screen.
    void setGeometryKeepingContent(const QRect &geometry);
    void setOverrideCursorForEdges(int edges);
    void restoreOverrideCursor();

    QWidget *m_window = nullptr;
    ImageCanvas *m_canvas = nullptr;

    // Right-button drag on the board.
    bool m_rightPressed = false;
    bool m_moving = false;
    bool m_tabletDrag = false;
    QPoint m_dragStartGlobal;
    QRect m_dragStartGeometry;
    QPoint m_pressLocal;
    // Border resize.
    int m_resizeEdges = 0;
    QPoint m_resizeStartGlobal;
    QRect m_resizeStartGeometry;
    // Where an edge was before a double-click sent it to the work area's border.
    QHash<int, int> m_edgeMemory;
    bool m_overrideCursorSet = false;
};
