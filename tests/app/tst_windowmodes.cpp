// The main window's view modes as a user meets them: the state a first start shows,
// the modes and switches reached by their keys, what the next start brings back, and
// how a saved rectangle is fitted to the screens.
#include "TestMain.h"

#include "app/CustomTitleBar.h"
#include "app/MainWindow.h"
#include "app/OptionsMenuAction.h"
#include "app/ViewManager.h"
#include "canvas/ImageCanvas.h"
#include "widgets/ToastNotification.h"

#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>

#include <memory>

namespace {

// A key of the View commands as a user types it.
struct TypedKey
{
    const char *name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

const TypedKey kViewKeys[] = {
    {"F9", Qt::Key_F9, Qt::NoModifier},
    {"F10", Qt::Key_F10, Qt::NoModifier},
    {"Ctrl+F", Qt::Key_F, Qt::ControlModifier},
    {"F11", Qt::Key_F11, Qt::NoModifier},
    {"F12", Qt::Key_F12, Qt::NoModifier},
    {"Ctrl+Alt+A", Qt::Key_A, Qt::ControlModifier | Qt::AltModifier},
};

void typeKey(MainWindow &window, const QString &name)
{
    for (const TypedKey &key : kViewKeys) {
        if (name == QLatin1String(key.name)) {
            QTest::keyClick(window.windowHandle(), key.key, key.modifiers);
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no such key in the table: ") + name));
}

// The mode state as "frameless fullscreen overlay bars onTop" words, each 0 or 1.
QString modeWords(const ViewManager &view)
{
    return QStringLiteral("frameless=%1 fullscreen=%2 overlay=%3 bars=%4 onTop=%5")
        .arg(int(view.frameless))
        .arg(int(view.fullscreen))
        .arg(int(view.overlay))
        .arg(int(view.showChrome))
        .arg(int(view.alwaysOnTop));
}

// The same words read from the View menu's check marks.
QString checkWords(const ViewManager &view)
{
    return QStringLiteral("frameless=%1 fullscreen=%2 overlay=%3 bars=%4 onTop=%5")
        .arg(int(view.framelessAction->isChecked()))
        .arg(int(view.fullscreenAction->isChecked()))
        .arg(int(view.overlayAction->isChecked()))
        .arg(int(view.windowBarsAction->isChecked()))
        .arg(int(view.alwaysOnTopAction->isChecked()));
}

QMenu *viewMenu(MainWindow &window)
{
    for (QAction *action : window.menuBar()->actions()) {
        if (action->text() == QStringLiteral("&View"))
            return action->menu();
    }
    return nullptr;
}

} // namespace

class TestWindowModes : public QObject
{
    Q_OBJECT

    // The process's first window: the shortcut registry holds its rows, so the keys of
    // the View commands reach this window (a later window restores state, keyless).
    std::unique_ptr<MainWindow> m_window;

    // The window shown and active at `geometry`, windowed with its bars, not on top.
    MainWindow *showWindow(const QRect &geometry)
    {
        ViewManager *view = m_window->viewManager;
        if (view->overlay)
            view->toggleOverlay();
        if (view->fullscreen)
            view->toggleFullscreen();
        if (view->frameless)
            view->toggleFrameless();
        if (!view->showChrome)
            view->toggleWindowBars();
        if (view->alwaysOnTop)
            view->toggleAlwaysOnTop();
        if (m_window->titleBar->isMaximized())
            m_window->titleBar->toggleMaximize();
        m_window->show();
        m_window->setGeometry(geometry);
        if (!QTest::qWaitForWindowActive(m_window.get()) || !QTest::qWaitFor([this, geometry] {
                return m_window->geometry() == geometry;
            }))
            return nullptr;
        QSettings().clear();
        return m_window.get();
    }

    // Closes the window the way a user does, which saves its state.
    void closeWindow() { m_window->close(); }

private slots:
    void initTestCase()
    {
        QSettings().clear();
        m_window = std::make_unique<MainWindow>();
    }
    void init() { QSettings().clear(); }
    void cleanupTestCase()
    {
        m_window.reset();
        QSettings().clear();
    }

    // A first start: 1600 x 900, windowed, the menu bar inside the title bar, not on top,
    // no debug HUD; of the View menu's mode rows only Window Bars is ticked.
    void firstStartShowsTheDefaults()
    {
        MainWindow window;
        QCOMPARE(window.size(), QSize(1600, 900));
        const ViewManager &view = *window.viewManager;
        QCOMPARE(modeWords(view), QStringLiteral("frameless=0 fullscreen=0 overlay=0 bars=1 onTop=0"));
        QCOMPARE(checkWords(view), modeWords(view));
        QVERIFY(window.titleBar->isVisibleTo(&window));
        QCOMPARE(window.menuBar()->parentWidget(), window.titleBar);
        QVERIFY(window.titleBar->isAncestorOf(window.menuBar()));
        QVERIFY(!window.canvas->isDebugHudVisible());
        QVERIFY(!view.debugHudAction->isChecked());
        QVERIFY(!(window.windowFlags() & Qt::WindowStaysOnTopHint));
        QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);

        QMenu *menu = viewMenu(window);
        QVERIFY(menu);
        QStringList labels;
        for (QAction *action : menu->actions()) {
            if (auto *row = qobject_cast<OptionsMenuAction *>(action))
                labels.append(row->label());
        }
        QCOMPARE(labels, QStringList({"Frame View", "Always on Top", "Shrink View to Selection",
                                      "Transparent Background", "Frameless", "Fullscreen", "Window Bars", "Grid",
                                      "Smart Guides", "Lock Canvas", "Info HUD"}));
        // Every row of the former View menu still shows its key.
        QCOMPARE(qobject_cast<OptionsMenuAction *>(menu->actions().at(0))->shortcutText(), QStringLiteral("F"));
        QCOMPARE(window.viewManager->fullscreenAction->shortcutText(), QStringLiteral("Ctrl+F / F11"));
    }

    // A geometry blob the window cannot read counts as none.
    void unreadableGeometryGivesTheDefaultSize_data()
    {
        QTest::addColumn<QByteArray>("blob");
        QTest::newRow("garbage") << QByteArray("not a geometry at all");
        QTest::newRow("truncated") << QByteArray::fromHex("01d9d0cb0003");
    }
    void unreadableGeometryGivesTheDefaultSize()
    {
        QFETCH(QByteArray, blob);
        QSettings().setValue(QStringLiteral("windowGeometry"), blob);
        MainWindow window;
        QCOMPARE(window.size(), QSize(1600, 900));
    }

    // The modes by their keys. Each row types its keys on a windowed window at a known
    // rectangle and reads the state, the menu's marks, the board's background and
    // whether the window is back at its rectangle.
    void modeTransitionsByKeys_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("transparent");
        QTest::addColumn<bool>("coversScreen");

        QTest::newRow("frameless on") << "F10" << "frameless=1 fullscreen=0 overlay=0 bars=1 onTop=0" << false << false;
        QTest::newRow("frameless off") << "F10 F10" << "frameless=0 fullscreen=0 overlay=0 bars=1 onTop=0" << false << false;
        QTest::newRow("fullscreen by F11") << "F11" << "frameless=1 fullscreen=1 overlay=0 bars=1 onTop=0" << false << true;
        QTest::newRow("fullscreen by Ctrl+F") << "Ctrl+F" << "frameless=1 fullscreen=1 overlay=0 bars=1 onTop=0" << false << true;
        QTest::newRow("fullscreen left keeps frameless")
            << "Ctrl+F Ctrl+F" << "frameless=1 fullscreen=0 overlay=0 bars=1 onTop=0" << false << false;
        QTest::newRow("frameless in fullscreen gives windowed")
            << "F11 F10" << "frameless=0 fullscreen=0 overlay=0 bars=1 onTop=0" << false << false;
        QTest::newRow("overlay from windowed") << "F9" << "frameless=1 fullscreen=0 overlay=1 bars=1 onTop=0" << true << false;
        QTest::newRow("overlay back to windowed") << "F9 F9" << "frameless=0 fullscreen=0 overlay=0 bars=1 onTop=0" << false << false;
        QTest::newRow("overlay back to frameless")
            << "F10 F9 F9" << "frameless=1 fullscreen=0 overlay=0 bars=1 onTop=0" << false << false;
        QTest::newRow("frameless in overlay gives windowed")
            << "F10 F9 F10" << "frameless=0 fullscreen=0 overlay=0 bars=1 onTop=0" << false << false;
        QTest::newRow("bars hidden") << "F12" << "frameless=0 fullscreen=0 overlay=0 bars=0 onTop=0" << false << false;
        QTest::newRow("bars back") << "F12 F12" << "frameless=0 fullscreen=0 overlay=0 bars=1 onTop=0" << false << false;
        QTest::newRow("on top") << "Ctrl+Alt+A" << "frameless=0 fullscreen=0 overlay=0 bars=1 onTop=1" << false << false;
        QTest::newRow("on top off") << "Ctrl+Alt+A Ctrl+Alt+A" << "frameless=0 fullscreen=0 overlay=0 bars=1 onTop=0" << false << false;
    }
    void modeTransitionsByKeys()
    {
        QFETCH(QString, keys);
        QFETCH(QString, state);
        QFETCH(bool, transparent);
        QFETCH(bool, coversScreen);

        const QRect start(60, 50, 640, 420);
        MainWindow *window = showWindow(start);
        QVERIFY(window);
        for (const QString &key : keys.split(QLatin1Char(' ')))
            typeKey(*window, key);
        const ViewManager &view = *window->viewManager;
        QCOMPARE(modeWords(view), state);
        QCOMPARE(checkWords(view), state);
        QCOMPARE(window->canvas->transparentBackground, transparent);
        QCOMPARE(window->titleBar->isVisible(), view.showChrome);
        QCOMPARE(bool(window->windowFlags() & Qt::WindowStaysOnTopHint), view.alwaysOnTop);
        const QRect expected = coversScreen ? window->screen()->geometry() : start;
        QTRY_COMPARE(window->geometry(), expected);
    }

    // The board shows the same place at the same zoom after entering and after leaving
    // fullscreen (to the pixel: the viewport's centre pixel is what is kept).
    void fullscreenKeepsCentreAndZoom()
    {
        MainWindow *window = showWindow(QRect(60, 50, 640, 420));
        QVERIFY(window);
        ImageCanvas *canvas = window->canvas;
        canvas->setViewState(300, 200, 2.0);
        const auto centre = [canvas] { return canvas->mapToScene(canvas->viewport()->rect().center()); };
        // One viewport pixel at zoom 2 is half a scene unit.
        const auto near = [](QPointF a, QPointF b) {
            return std::abs(a.x() - b.x()) <= 0.5 && std::abs(a.y() - b.y()) <= 0.5;
        };

        QPointF before = centre();
        typeKey(*window, QStringLiteral("F11"));
        QTRY_COMPARE(window->geometry(), window->screen()->geometry());
        QTRY_VERIFY2(near(centre(), before), qPrintable(QStringLiteral("%1,%2").arg(centre().x()).arg(centre().y())));
        QCOMPARE(canvas->transform().m11(), 2.0);

        before = centre();
        typeKey(*window, QStringLiteral("F11"));
        QTRY_COMPARE(window->geometry(), QRect(60, 50, 640, 420));
        QTRY_VERIFY2(near(centre(), before), qPrintable(QStringLiteral("%1,%2").arg(centre().x()).arg(centre().y())));
        QCOMPARE(canvas->transform().m11(), 2.0);
    }

    // Always on top says so once, near the bottom, with the state word.
    void alwaysOnTopShowsOneToast()
    {
        MainWindow *window = showWindow(QRect(60, 50, 640, 420));
        QVERIFY(window);
        QSignalSpy changes(window->viewManager, &ViewManager::alwaysOnTopChanged);
        typeKey(*window, QStringLiteral("Ctrl+Alt+A"));
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.at(0).at(0).toBool(), true);
        QVERIFY(window->toast->isVisible());
        QVERIFY(window->toast->text().startsWith(QStringLiteral("Always on Top: ")));
        QVERIFY(window->toast->text().contains(QStringLiteral(">ON<")));
    }

    // What one start leaves, the next brings back.
    void nextStartRestoresTheWindow_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("viewMode");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("transparent");

        QTest::newRow("windowed") << "" << "windowed" << "frameless=0 fullscreen=0 overlay=0 bars=1 onTop=0" << false;
        QTest::newRow("frameless, on top, no bars")
            << "F10 Ctrl+Alt+A F12" << "frameless" << "frameless=1 fullscreen=0 overlay=0 bars=0 onTop=1" << false;
        QTest::newRow("overlay") << "F9" << "overlay" << "frameless=1 fullscreen=0 overlay=1 bars=1 onTop=0" << true;
        QTest::newRow("fullscreen") << "F11" << "fullscreen" << "frameless=1 fullscreen=1 overlay=0 bars=1 onTop=0" << false;
    }
    void nextStartRestoresTheWindow()
    {
        QFETCH(QString, keys);
        QFETCH(QString, viewMode);
        QFETCH(QString, state);
        QFETCH(bool, transparent);

        const QRect start(70, 40, 620, 430);
        MainWindow *window = showWindow(start);
        QVERIFY(window);
        for (const QString &key : keys.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            typeKey(*window, key);
        window->canvas->setDebugHudVisible(true);
        closeWindow();

        QSettings settings;
        QCOMPARE(settings.value(QStringLiteral("viewMode")).toString(), viewMode);
        // In fullscreen the rectangle from before fullscreen is stored, not maximized.
        QCOMPARE(settings.value(QStringLiteral("windowNormalRect")).toRect(), start);
        QCOMPARE(settings.value(QStringLiteral("windowMaximized")).toBool(), false);
        QCOMPARE(settings.value(QStringLiteral("hudVisible")).toBool(), true);

        MainWindow again;
        QCOMPARE(modeWords(*again.viewManager), state);
        QCOMPARE(checkWords(*again.viewManager), state);
        QCOMPARE(again.canvas->transparentBackground, transparent);
        QCOMPARE(again.titleBar->isVisibleTo(&again), again.viewManager->showChrome);
        QCOMPARE(bool(again.windowFlags() & Qt::WindowStaysOnTopHint), again.viewManager->alwaysOnTop);
        QVERIFY(again.canvas->isDebugHudVisible());
        QVERIFY(again.viewManager->debugHudAction->isChecked());
        if (viewMode == QLatin1String("fullscreen")) {
            QScreen *screen = again.screen() ? again.screen() : QGuiApplication::primaryScreen();
            QCOMPARE(again.geometry(), screen->geometry());
            // Leaving fullscreen returns to the rectangle of the last session.
            again.show();
            QVERIFY(QTest::qWaitForWindowExposed(&again));
            again.viewManager->fullscreenAction->trigger(); // as a click on the row does
            QTRY_COMPARE(again.geometry(), start);
            QVERIFY(!again.viewManager->fullscreen && again.viewManager->frameless);
        } else {
            QCOMPARE(again.geometry(), start);
        }
    }

    // A window maximized by the title bar comes back maximized, and restores to the
    // rectangle it had before.
    void maximizedWindowComesBackMaximized()
    {
        const QRect start(80, 60, 600, 400);
        MainWindow *window = showWindow(start);
        QVERIFY(window);
        window->titleBar->toggleMaximize();
        QTRY_COMPARE(window->geometry(), window->screen()->availableGeometry());
        closeWindow();
        QCOMPARE(QSettings().value(QStringLiteral("windowMaximized")).toBool(), true);
        QCOMPARE(QSettings().value(QStringLiteral("windowNormalRect")).toRect(), start);

        MainWindow again;
        QVERIFY(again.titleBar->isMaximized());
        QCOMPARE(again.titleBar->normalGeometry(), start);
        again.titleBar->toggleMaximize();
        QCOMPARE(again.geometry(), start);
    }

    // Fitting a saved rectangle to the screens' work areas. Screens are given as their
    // work areas, the primary one marked; the minimum size is the window's, 400 x 300.
    void savedRectangleIsFittedToTheScreens_data()
    {
        QTest::addColumn<QRect>("saved");
        QTest::addColumn<QList<QRect>>("areas");
        QTest::addColumn<int>("primary");
        QTest::addColumn<QRect>("expected");

        const QRect left(0, 0, 800, 600);
        const QRect right(800, 0, 1024, 768);
        QTest::newRow("fits, stays") << QRect(100, 100, 500, 400) << QList<QRect>{left} << 0 << QRect(100, 100, 500, 400);
        QTest::newRow("too large: shrunk to the work area")
            << QRect(100, 100, 2000, 1500) << QList<QRect>{left} << 0 << QRect(0, 0, 800, 600);
        QTest::newRow("too large, not below the minimum")
            << QRect(10, 10, 900, 900) << QList<QRect>{QRect(0, 0, 300, 200)} << 0 << QRect(0, 0, 400, 300);
        QTest::newRow("hanging out: moved inside")
            << QRect(700, 500, 400, 300) << QList<QRect>{left} << 0 << QRect(400, 300, 400, 300);
        QTest::newRow("overlapping nothing: centred on the primary")
            << QRect(5000, 5000, 400, 300) << QList<QRect>{left, right} << 1 << QRect(1112, 234, 400, 300);
        QTest::newRow("larger overlap wins")
            << QRect(700, 100, 500, 300) << QList<QRect>{left, right} << 0 << QRect(800, 100, 500, 300);
        QTest::newRow("equal overlaps take the first")
            << QRect(600, 100, 400, 300) << QList<QRect>{left, QRect(800, 0, 800, 600)} << 1 << QRect(400, 100, 400, 300);
        QTest::newRow("no screens: unchanged") << QRect(5, 6, 70, 80) << QList<QRect>{} << -1 << QRect(5, 6, 70, 80);
    }
    void savedRectangleIsFittedToTheScreens()
    {
        QFETCH(QRect, saved);
        QFETCH(QList<QRect>, areas);
        QFETCH(int, primary);
        QFETCH(QRect, expected);
        QCOMPARE(ViewManager::fitToAreas(saved, areas, primary, QSize(400, 300)), expected);
    }

    // A saved rectangle off every screen comes back on the screen, in full.
    void savedRectangleOffScreenIsBroughtBack()
    {
        QSettings().setValue(QStringLiteral("windowNormalRect"), QRect(9000, 9000, 500, 400));
        MainWindow window;
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY(area.contains(window.geometry()));
        QCOMPARE(window.size(), QSize(500, 400));
        QCOMPARE(window.geometry().center(), area.center());
    }
};

CORVANA_TEST_MAIN(TestWindowModes)
#include "tst_windowmodes.moc"
