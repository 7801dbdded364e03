/*
 * Moves one window between windowed, frameless, fullscreen and overlay by flipping member flags,
 * then re-applying window flags, geometry and the canvas background. The menu builder ties rows
 * and keys to the toggle slots; each slot changes its member first and sets the row's mark from
 * it. The menu has to be built before any toggle or the restoring runs, because both use most row
 * pointers without a null test. The rectangle kept while fullscreen is shared: two toggles put it
 * back and then empty it, and saving writes it in place of the screen-sized geometry. Restoring
 * sets the geometry first and the mode after it.
 */
#include "app/ViewManager.h"

#include "app/CustomTitleBar.h"
#include "app/EdgeHighlight.h"
#include "app/MainWindow.h"
#include "app/OptionsMenuAction.h"
#include "app/ShortcutManager.h"
#include "canvas/ImageCanvas.h"
#include "platform/NativeFrame.h"

#include <QDataStream>
#include <QGuiApplication>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QWindow>

namespace {

// The window's size when the settings hold no usable geometry.
constexpr QSize kDefaultWindowSize(1600, 900);

const QString kViewModeKey = QStringLiteral("viewMode");
const QString kHudVisibleKey = QStringLiteral("hudVisible");
const QString kAlwaysOnTopKey = QStringLiteral("alwaysOnTop");
const QString kShowChromeKey = QStringLiteral("showChrome");
// The window's place is written in two forms. Restoring prefers this rectangle, together with the
// maximized flag, and turns to the windowGeometry blob only when the rectangle is missing or not
// valid.
const QString kNormalRectKey = QStringLiteral("windowNormalRect");
const QString kMaximizedKey = QStringLiteral("windowMaximized");
const QString kGeometryKey = QStringLiteral("windowGeometry");

// Null when the window is not a MainWindow or has no title bar yet, so callers test the result.
CustomTitleBar *titleBarOf(QWidget *window)
{
    auto *main = qobject_cast<MainWindow *>(window);
    return main ? main->titleBar : nullptr;
}

// Whether a saveGeometry blob holds every field its version promises. restoreGeometry
// checks only the header, and takes a cut-off blob as a window of no size.
bool geometryBlobComplete(const QByteArray &blob)
{
    QDataStream stream(blob);
    // saveGeometry writes its blob in this stream version, so the fields have to be read in the
    // same encoding.
    stream.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0;
    quint16 minor = 0;
    stream >> magic >> major >> minor;
    // 0x1D9D0CB marks a widget geometry blob; versions 1 to 3 are the ones Qt writes.
    if (magic != 0x1D9D0CB || major < 1 || major > 3)
        return false;
    QRect frame;
    QRect normal;
    qint32 screenNumber = 0;
    quint8 maximized = 0;
    quint8 fullScreen = 0;
    // The reads follow the order in which saveGeometry writes. A read past the end sets the
    // stream's status and later reads do not clear it, so the single test at the end covers them
    // all.
    stream >> frame >> normal >> screenNumber >> maximized >> fullScreen;
    // Each later version appends a field. Version 1 needs 46 bytes (8 of header, two rectangles of
    // 16, 4 for the screen number, 2 flags), version 2 adds 4 for 50, and version 3 adds another
    // rectangle for 66.
    if (major > 1) {
        qint32 screenWidth = 0;
        stream >> screenWidth;
    }
    if (major > 2) {
        QRect geometry;
        stream >> geometry;
    }
    // The second condition also turns down a blob of full length whose normal rectangle has no
    // size.
    return stream.status() == QDataStream::Ok && normal.isValid();
}

// Falls back to the primary screen. The result can still be null when no screen is connected,
// which is why both fullscreen paths test it.
QScreen *screenOf(QWidget *window)
{
    QScreen *screen = window->screen();
    return screen ? screen : QGuiApplication::primaryScreen();
}

} // namespace

ViewManager::ViewManager(QWidget *window, ImageCanvas *canvas, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_canvas(canvas)
{
    canvas->viewport()->installEventFilter(this);
    // Without tracking, the viewport would get move events only while a button is held, and the
    // event filter could not follow a hovering pointer.
    canvas->viewport()->setMouseTracking(true);
    edgeHighlight = new EdgeHighlight(window);
    // Twenty polls a second once the timer runs; this only sets the interval and does not start
    // it.
    edgePollTimer.setInterval(50);
    connect(&edgePollTimer, &QTimer::timeout, this, &ViewManager::pollEdgeProximity);
}

// An override cursor belongs to the whole application and would outlast this object if it were
// destroyed while one is set.
ViewManager::~ViewManager()
{
    restoreOverrideCursor();
}

// ---- View menu ----

QMenu *ViewManager::buildViewMenu(QMenuBar *menuBar)
{
    ShortcutManager *registry = ShortcutManager::instance();
    const QString category = tr("View Modes");
    QMenu *menu = menuBar->addMenu(tr("&View"));

    const auto makeRow = [this, menu](const QString &label, const QString &shortcutText) {
        auto *row = new OptionsMenuAction(label, shortcutText, this);
        row->setHasSettings(false);
        menu->addAction(row);
        return row;
    };
    // The mark given here is only the state at building time. Later the toggle slots, or the
    // aboutToShow handler below, keep it current.
    const auto makeChecked = [&makeRow](const QString &label, const QString &shortcutText, bool checked) {
        OptionsMenuAction *row = makeRow(label, shortcutText);
        row->setCheckable(true);
        row->setChecked(checked);
        return row;
    };

    OptionsMenuAction *frameRow = makeRow(tr("Frame &View"), QString());
    // This id gets only its text bound to the row; unlike the rows with a registerShortcut call,
    // nothing here registers a key for it.
    bindShortcutText(frameRow, QStringLiteral("view.frame"));
    connect(frameRow, &OptionsMenuAction::activated, m_canvas, &ImageCanvas::frameViewAction);

    alwaysOnTopAction = makeChecked(tr("Always on &Top"), tr("Ctrl+Alt+A"), alwaysOnTop);
    // The slot flips the member and then sets the mark from the member, so the mark ends up right
    // however the command was started. The other view toggles below work the same way.
    connect(alwaysOnTopAction, &OptionsMenuAction::activated, this, &ViewManager::toggleAlwaysOnTop);
    registry->registerShortcut(QStringLiteral("view.alwaysOnTop"), category, tr("Always on top"), alwaysOnTopAction,
                               {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_A)});
    menu->addSeparator();

    OptionsMenuAction *shrinkRow = makeRow(tr("&Shrink View to Selection"), tr("F8"));
    connect(shrinkRow, &OptionsMenuAction::activated, m_canvas, &ImageCanvas::shrinkToSelection);
    registry->registerShortcut(QStringLiteral("view.shrinkToSelection"), category, tr("Shrink view to selection"),
                               shrinkRow, {QKeySequence(Qt::Key_F8)});

    overlayAction = makeChecked(tr("Transparent &Background"), tr("F9"), overlay);
    connect(overlayAction, &OptionsMenuAction::activated, this, &ViewManager::toggleOverlay);
    registry->registerShortcut(QStringLiteral("view.transparentBg"), category, tr("Transparent background"),
                               overlayAction, {QKeySequence(Qt::Key_F9)});

    framelessAction = makeChecked(tr("F&rameless"), tr("F10"), frameless);
    connect(framelessAction, &OptionsMenuAction::activated, this, &ViewManager::toggleFrameless);
    registry->registerShortcut(QStringLiteral("view.frameless"), category, tr("Frameless mode"), framelessAction,
                               {QKeySequence(Qt::Key_F10)});

    fullscreenAction = makeChecked(tr("&Fullscreen"), tr("Ctrl+F / F11"), fullscreen);
    connect(fullscreenAction, &OptionsMenuAction::activated, this, &ViewManager::toggleFullscreen);
    registry->registerShortcut(QStringLiteral("view.fullscreen"), category, tr("Fullscreen"), fullscreenAction,
                               {QKeySequence(Qt::CTRL | Qt::Key_F), QKeySequence(Qt::Key_F11)});

    windowBarsAction = makeChecked(tr("Window &Bars"), tr("F12"), showChrome);
    connect(windowBarsAction, &OptionsMenuAction::activated, this, &ViewManager::toggleWindowBars);
    registry->registerShortcut(QStringLiteral("view.windowBars"), category, tr("Toggle window bars"),
                               windowBarsAction, {QKeySequence(Qt::Key_F12)});
    menu->addSeparator();

    OptionsMenuAction *gridRow = makeChecked(tr("&Grid"), QString(), m_canvas->gridSettings.visible);
    bindShortcutText(gridRow, QStringLiteral("view.grid"));
    connect(gridRow, &OptionsMenuAction::activated, m_canvas, &ImageCanvas::toggleGridAction);

    OptionsMenuAction *guidesRow = makeChecked(tr("Smart &Guides"), QString(), m_canvas->smartGuides.enabled);
    bindShortcutText(guidesRow, QStringLiteral("view.smartGuides"));
    connect(guidesRow, &OptionsMenuAction::activated, m_canvas, &ImageCanvas::toggleSmartGuidesAction);

    // Starts unmarked whatever the canvas holds; the aboutToShow handler reads the real lock state
    // before the menu is seen.
    OptionsMenuAction *lockRow = makeChecked(tr("&Lock Canvas"), tr("Ctrl+R"), false);
    connect(lockRow, &OptionsMenuAction::activated, m_canvas, &ImageCanvas::toggleCanvasLockAction);
    // However the lock changed (this row, its key or another caller), the mark follows.
    connect(m_canvas, &ImageCanvas::canvasLockToggled, lockRow, &QAction::setChecked);
    registry->registerShortcut(QStringLiteral("view.lockCanvas"), category, tr("Lock canvas"), lockRow,
                               {QKeySequence(Qt::CTRL | Qt::Key_R)});

    OptionsMenuAction *infoHudRow = makeChecked(tr("&Info HUD"), QString(), m_canvas->isInfoHudVisible());
    bindShortcutText(infoHudRow, QStringLiteral("view.infoHud"));
    // Here the row's mark is the input: the canvas is set to whatever the row shows, so the mark
    // must already have changed when activated arrives. With the canvas as context, the connection
    // ends when the canvas is destroyed.
    connect(infoHudRow, &OptionsMenuAction::activated, m_canvas,
            [canvas = m_canvas, infoHudRow] { canvas->setInfoHudVisible(infoHudRow->isChecked()); });

    // A window command without a row: fixed to its default key and hidden from the
    // shortcut lists.
    debugHudAction = new QAction(tr("Debug &HUD"), m_window);
    debugHudAction->setCheckable(true);
    debugHudAction->setChecked(m_canvas->isDebugHudVisible());
    // The triggered signal carries the new checked state, which goes straight in as the
    // visibility.
    connect(debugHudAction, &QAction::triggered, m_canvas, &ImageCanvas::setDebugHudVisible);
    m_window->addAction(debugHudAction);
    registry->registerShortcut(QStringLiteral("view.debugHud"), category, tr("Debug HUD"), debugHudAction,
                               {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F4)}, false, true);

    // These four states live in the canvas and can change without their rows, so the marks are
    // read afresh each time the menu opens.
    connect(menu, &QMenu::aboutToShow, this, [this, gridRow, lockRow, guidesRow, infoHudRow] {
        gridRow->setChecked(m_canvas->gridSettings.visible);
        lockRow->setChecked(m_canvas->canvasLocked);
        guidesRow->setChecked(m_canvas->smartGuides.enabled);
        infoHudRow->setChecked(m_canvas->isInfoHudVisible());
    });
    equalizeMenuLabels(menu);

    // An action's shortcut works through the widgets that hold the action. Holding these on the
    // window as well as in the menu keeps their keys working while the menu bar is hidden.
    for (QAction *action : {static_cast<QAction *>(shrinkRow), static_cast<QAction *>(windowBarsAction),
                            static_cast<QAction *>(framelessAction), static_cast<QAction *>(fullscreenAction),
                            static_cast<QAction *>(alwaysOnTopAction), static_cast<QAction *>(overlayAction),
                            debugHudAction})
        m_window->addAction(action);
    return menu;
}

// ---- window flags and bars ----

void ViewManager::applyWindowFlags()
{
    // Frameless in every mode: the modes differ in size and background, not in flags.
    Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint;
    if (alwaysOnTop)
        flags |= Qt::WindowStaysOnTopHint;
    // Once a native window exists, the flags go to it directly, because QWidget::setWindowFlags
    // would hide a window that is already shown.
    if (QWindow *handle = m_window->windowHandle()) {
        handle->setFlags(flags);
        // The widget keeps the same flags without being re-created.
        m_window->overrideWindowFlags(flags);
    } else {
        // Both values are read before the flags change, since afterwards the window may be hidden
        // and its geometry lost.
        const QRect geometry = m_window->geometry();
        const bool wasVisible = m_window->isVisible();
        m_window->setWindowFlags(flags);
        m_window->setGeometry(geometry);
        // Changing the flags hides a shown window; one not shown yet stays so.
        if (wasVisible)
            m_window->show();
    }
    // Comes after the flags in both branches, because setting them can rewrite the native window's
    // style.
    ensureNativeFrameStyles(m_window);
}

// Touches the title bar alone and leaves the window flags as they are; does nothing when there is
// no title bar.
void ViewManager::applyChromeVisibility()
{
    if (CustomTitleBar *bar = titleBarOf(m_window))
        bar->setVisible(showChrome);
}

void ViewManager::activateAndFocus()
{
    m_window->activateWindow();
    m_canvas->setFocus(Qt::OtherFocusReason);
}

// ---- toggles ----

void ViewManager::toggleFrameless()
{
    // Overlay mode turns frameless on, so leaving overlay here and then flipping frameless ends in
    // windowed mode. The state remembered from before the overlay is not consulted.
    if (overlay) {
        overlay = false;
        overlayAction->setChecked(false);
        m_canvas->setTransparentBackground(false);
    }
    const bool wasFrameless = frameless;
    frameless = !frameless;
    // Turning frameless off also ends fullscreen. The mode flag is cleared here, but the old
    // geometry is put back only further down, after the window flags are applied.
    if (wasFrameless && fullscreen) {
        fullscreen = false;
        fullscreenAction->setChecked(false);
        if (!savedNormalRect.isNull())
            m_window->setWindowState(Qt::WindowNoState);
    }
    framelessAction->setChecked(frameless);
    applyWindowFlags();
    // Emptying the rectangle after use keeps a later toggle from moving the window back to an
    // outdated place.
    if (!fullscreen && !savedNormalRect.isNull()) {
        m_window->setGeometry(savedNormalRect);
        savedNormalRect = QRect();
    }
    activateAndFocus();
}

void ViewManager::toggleFullscreen()
{
    fullscreen = !fullscreen;
    // The board shows the same place at the same zoom after the window's size changed.
    const QPointF centre = m_canvas->mapToScene(m_canvas->viewport()->rect().center());
    const QTransform transform = m_canvas->transform();
    // The centre and zoom are taken before any resizing, since the viewport's middle shows another
    // scene point once the size changes.
    m_canvas->setPendingViewRestore(centre, transform);
    if (fullscreen) {
        // Has to be read before the window is stretched over the screen; it is what leaving
        // fullscreen and saveState go back to.
        savedNormalRect = m_window->geometry();
        if (!frameless) {
            frameless = true;
            framelessAction->setChecked(true);
            applyWindowFlags();
        }
        edgeHighlight->fadeOut();
        edgePollTimer.stop();
        // No system fullscreen state: the frameless window covers the whole screen, the
        // task bar's area included.
        if (QScreen *screen = screenOf(m_window))
            m_window->setGeometry(screen->geometry());
    } else {
        // A maximized or system fullscreen state is cleared first, so that it does not compete
        // with the geometry set next.
        m_window->setWindowState(Qt::WindowNoState);
        if (!savedNormalRect.isNull()) {
            m_window->setGeometry(savedNormalRect);
            savedNormalRect = QRect();
        }
    }
    // The transform goes first: centerOn scrolls by the scale in force, so a zoom set after it
    // would shift the centre away.
    m_canvas->setTransform(transform);
    m_canvas->centerOn(centre);
    fullscreenAction->setChecked(fullscreen);
    activateAndFocus();
}

void ViewManager::toggleOverlay()
{
    overlay = !overlay;
    overlayAction->setChecked(overlay);
    if (overlay) {
        // Remembers what to return to. From windowed mode this holds false, frameless becomes
        // true, and switching the overlay off sets it to false again; from frameless mode it stays
        // true throughout.
        framelessBeforeOverlay = frameless;
        if (!frameless) {
            frameless = true;
            framelessAction->setChecked(true);
        }
    } else {
        frameless = framelessBeforeOverlay;
        framelessAction->setChecked(frameless);
    }
    applyWindowFlags();
    // Carries out pending layout work now instead of on a later event, so the canvas has its size
    // before its background changes.
    if (QLayout *layout = m_window->layout())
        layout->activate();
    m_canvas->setTransparentBackground(overlay);
    activateAndFocus();
}

void ViewManager::toggleAlwaysOnTop()
{
    alwaysOnTop = !alwaysOnTop;
    alwaysOnTopAction->setChecked(alwaysOnTop);
    // Starts from the widget's current flags and changes a single bit, so all its other flags are
    // kept, unlike applyWindowFlags, which builds the set anew.
    Qt::WindowFlags flags = m_window->windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, alwaysOnTop);
    if (QWindow *handle = m_window->windowHandle())
        handle->setFlag(Qt::WindowStaysOnTopHint, alwaysOnTop);
    // The widget's own flags follow, so that the next creation of the native window
    // keeps the state.
    m_window->overrideWindowFlags(flags);
    ensureNativeFrameStyles(m_window);
    activateAndFocus();
    // Sent last, so a receiver finds the member, the row and the window already in the new state.
    emit alwaysOnTopChanged(alwaysOnTop);
}

void ViewManager::toggleWindowBars()
{
    showChrome = !showChrome;
    windowBarsAction->setChecked(showChrome);
    applyChromeVisibility();
    activateAndFocus();
}

// ---- screens ----

QRect ViewManager::fitToAreas(const QRect &rect, const QList<QRect> &areas, int primaryIndex, QSize minimumSize)
{
    int best = -1;
    qint64 bestArea = 0;
    for (int i = 0; i < areas.size(); ++i) {
        const QRect overlap = areas.at(i).intersected(rect);
        // The product is made in 64 bits because an int overflows on huge rectangles: 50000 by
        // 50000 is 2,500,000,000, above the limit of 2,147,483,647. An empty overlap counts as 0
        // and so can never beat the starting value.
        const qint64 area = overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
        // Strictly larger: on equal overlaps the first screen keeps it.
        if (area > bestArea) {
            bestArea = area;
            best = i;
        }
    }
    const bool overlapsNone = best < 0;
    if (overlapsNone)
        best = primaryIndex;
    // With no areas, or no usable primary index, there is nothing to fit to and the rectangle
    // comes back unchanged.
    if (best < 0 || best >= areas.size())
        return rect;
    const QRect a = areas.at(best);

    // The order matters: the size is cut to the area first and raised to the minimum last, so the
    // minimum wins on a screen smaller than it.
    QSize size = rect.size().boundedTo(a.size()).expandedTo(minimumSize);
    QRect fitted(rect.topLeft(), size);
    if (overlapsNone)
        fitted.moveCenter(a.center());
    // QRect::right() is left plus width minus 1, hence the + 1. In an area of 1920 by 1040 at (0,
    // 0), an 800 by 600 window at (1500, 100) gets left = min(1500, 1920 - 800) = 1120 and keeps
    // top 100. The outer max lets the left and top edges win when the window is larger than the
    // area: at width 2000 the inner value is -80 and the result 0.
    const int left = std::max(a.left(), std::min(fitted.left(), a.right() + 1 - fitted.width()));
    const int top = std::max(a.top(), std::min(fitted.top(), a.bottom() + 1 - fitted.height()));
    fitted.moveTopLeft(QPoint(left, top));
    return fitted;
}

// Uses each screen's available geometry, which leaves out the task bar. Without screens the index
// stays -1 and the rectangle is returned as given.
QRect ViewManager::fitToScreen(const QRect &rect) const
{
    QList<QRect> areas;
    int primaryIndex = -1;
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i) {
        areas.append(screens.at(i)->availableGeometry());
        if (screens.at(i) == QGuiApplication::primaryScreen())
            primaryIndex = i;
    }
    return fitToAreas(rect, areas, primaryIndex, m_window->minimumSize());
}

// ---- saving and restoring ----

void ViewManager::restoreState()
{
    QSettings settings;
    const QString mode = settings.value(kViewModeKey, QStringLiteral("windowed")).toString();

    const bool hudVisible = settings.value(kHudVisibleKey, false).toBool();
    m_canvas->setDebugHudVisible(hudVisible);
    if (debugHudAction)
        debugHudAction->setChecked(hudVisible);

    // Set before the mode branches, since each of them calls applyWindowFlags and
    // applyChromeVisibility, which read these two members.
    alwaysOnTop = settings.value(kAlwaysOnTopKey, false).toBool();
    alwaysOnTopAction->setChecked(alwaysOnTop);
    showChrome = settings.value(kShowChromeKey, true).toBool();
    windowBarsAction->setChecked(showChrome);

    bool maximized = false;
    const QRect normalRect = settings.value(kNormalRectKey).toRect();
    // A missing key gives a null rectangle, which is not valid and leads to the blob. The
    // maximized flag is read only here, because restoreGeometry brings back its own maximized
    // state.
    if (normalRect.isValid()) {
        m_window->setGeometry(fitToScreen(normalRect));
        maximized = settings.value(kMaximizedKey, false).toBool();
    } else {
        const QByteArray blob = settings.value(kGeometryKey).toByteArray();
        // A blob the window refuses, or one cut off, counts as none.
        if (blob.isEmpty() || !geometryBlobComplete(blob) || !m_window->restoreGeometry(blob))
            m_window->resize(kDefaultWindowSize);
    }

    if (mode == QLatin1String("overlay")) {
        overlay = true;
        frameless = true;
        // The settings hold only the word overlay, not the mode before it, so leaving a restored
        // overlay leads to windowed mode.
        framelessBeforeOverlay = false;
        overlayAction->setChecked(true);
        framelessAction->setChecked(true);
        applyWindowFlags();
        applyChromeVisibility();
        m_canvas->setTransparentBackground(true);
    } else if (mode == QLatin1String("fullscreen")) {
        frameless = true;
        framelessAction->setChecked(true);
        applyWindowFlags();
        applyChromeVisibility();
        // The geometry restored above is kept before the window covers the screen, so leaving
        // fullscreen returns to it.
        savedNormalRect = m_window->geometry();
        fullscreen = true;
        fullscreenAction->setChecked(true);
        if (QScreen *screen = screenOf(m_window))
            m_window->setGeometry(screen->geometry());
    } else {
        // Any other text, an unknown one included, counts as windowed.
        frameless = mode == QLatin1String("frameless");
        framelessAction->setChecked(frameless);
        applyWindowFlags();
        applyChromeVisibility();
    }

    // Comes last, when geometry and flags are in place. It is skipped in fullscreen, where the
    // window already covers the screen.
    if (maximized && !fullscreen) {
        if (CustomTitleBar *bar = titleBarOf(m_window))
            bar->maximize();
    }
}

void ViewManager::saveState()
{
    QSettings settings;
    CustomTitleBar *bar = titleBarOf(m_window);
    // Fullscreen without a kept rectangle is saved like an ordinary window, from its current
    // geometry.
    const bool fullscreenWithRect = fullscreen && !savedNormalRect.isNull();

    if (fullscreenWithRect) {
        // The blob describes the window outside fullscreen.
        const QRect current = m_window->geometry();
        // saveGeometry can only describe the window as it stands, so the window takes its old
        // place for the length of the call and then goes back.
        m_window->setGeometry(savedNormalRect);
        settings.setValue(kGeometryKey, m_window->saveGeometry());
        m_window->setGeometry(current);
    } else {
        settings.setValue(kGeometryKey, m_window->saveGeometry());
    }

    QRect normalRect;
    bool maximized = false;
    // The tests run from the most specific source to the plainest: the rectangle kept for
    // fullscreen, the system's maximized state, the title bar's own maximizing, then the current
    // geometry. Both maximized cases store the normal rectangle, not the enlarged one, and fall
    // back to the current geometry when it is not valid.
    if (fullscreenWithRect) {
        normalRect = savedNormalRect;
    } else if (m_window->windowState() & Qt::WindowMaximized) {
        normalRect = m_window->normalGeometry().isValid() ? m_window->normalGeometry() : m_window->geometry();
        maximized = true;
    } else if (bar && bar->isMaximized()) {
        normalRect = bar->normalGeometry().isValid() ? bar->normalGeometry() : m_window->geometry();
        maximized = true;
    } else {
        normalRect = m_window->geometry();
    }
    settings.setValue(kNormalRectKey, normalRect);
    settings.setValue(kMaximizedKey, maximized);

    // The order decides when several flags are set. Overlay and fullscreen normally have frameless
    // set too, so testing frameless first would lose them; with overlay and fullscreen both on,
    // overlay is saved.
    const QString mode = overlay ? QStringLiteral("overlay")
        : fullscreen             ? QStringLiteral("fullscreen")
        : frameless              ? QStringLiteral("frameless")
                                 : QStringLiteral("windowed");
    settings.setValue(kViewModeKey, mode);
    settings.setValue(kAlwaysOnTopKey, alwaysOnTop);
    settings.setValue(kShowChromeKey, showChrome);
    settings.setValue(kHudVisibleKey, m_canvas->isDebugHudVisible());
}
