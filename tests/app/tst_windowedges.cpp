// The frameless main window's own frame as a user meets it: the title bar (maximize by
// double-click, dragging a maximized window back, moving, the title that gives way to
// the menu bar and the buttons), the resize band along the border with its outline, and
// the right button on the board that moves the window. The offscreen window system
// refuses to move windows itself, as X11 without a window manager does.
#include "TestMain.h"

#include "PointerEvents.h"

#include "app/CustomTitleBar.h"
#include "app/EdgeHighlight.h"
#include "app/MainWindow.h"
#include "app/OptionsMenuAction.h"
#include "app/ViewManager.h"
#include "canvas/ImageCanvas.h"

#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>

#include <memory>

using corvana::test::sendMouse;

namespace {

// Pixels of the bar brighter than its background and its bottom line, outside the logo,
// the menu bar and the buttons: the title's pixels.
int titlePixels(CustomTitleBar *bar)
{
    const QImage image = bar->grab().toImage();
    QRegion excluded(bar->minimizeButton()->geometry().united(bar->closeButton()->geometry()));
    if (bar->menuBar() && bar->menuBar()->isVisible())
        excluded += bar->menuBar()->geometry();
    excluded += QRect(0, 0, 40, bar->height()); // the logo
    int count = 0;
    for (int y = 0; y < image.height() - 1; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (!excluded.contains(QPoint(x, y)) && qRed(image.pixel(x, y)) > 60)
                ++count;
        }
    }
    return count;
}

// A title of about `width` pixels in the bar's title font.
QString titleOfWidth(CustomTitleBar *bar, int width)
{
    QFont font = bar->font();
    font.setPixelSize(12);
    const QFontMetrics metrics(font);
    QString title;
    while (metrics.horizontalAdvance(title + QLatin1Char('M')) <= width)
        title += QLatin1Char('M');
    return title;
}

} // namespace

class TestWindowEdges : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> m_window;
    const QRect m_start{100, 60, 600, 420};

    QWidget *viewport() const { return m_window->canvas->viewport(); }
    ViewManager *view() const { return m_window->viewManager; }
    // A point given in window coordinates, in the coordinates of `widget`.
    QPoint at(QWidget *widget, QPoint windowPoint) const { return widget->mapFrom(m_window.get(), windowPoint); }
    // A global point in the coordinates of `widget`.
    QPoint fromGlobal(QWidget *widget, QPoint global) const { return widget->mapFromGlobal(global); }

    bool placeWindow(const QRect &geometry)
    {
        m_window->setGeometry(geometry);
        return QTest::qWaitFor([this, geometry] { return m_window->geometry() == geometry; });
    }

private slots:
    void initTestCase()
    {
        QSettings().clear();
        m_window = std::make_unique<MainWindow>();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }
    void cleanupTestCase() { m_window.reset(); }
    void init()
    {
        if (view()->fullscreen)
            view()->toggleFullscreen();
        if (!view()->showChrome)
            view()->toggleWindowBars();
        if (m_window->titleBar->isMaximized())
            m_window->titleBar->toggleMaximize();
        m_window->menuBar()->show();
        QVERIFY(placeWindow(m_start));
    }

    // ---- title bar ----

    // Double-clicking the bar maximizes to the work area; again gives the exact former
    // geometry back.
    void doubleClickTwiceRestores()
    {
        CustomTitleBar *bar = m_window->titleBar;
        const QPoint point(bar->width() - 200, 16);
        QTest::mouseDClick(bar, Qt::LeftButton, {}, point);
        QTRY_COMPARE(m_window->geometry(), m_window->screen()->availableGeometry());
        QVERIFY(bar->isMaximized());
        QCOMPARE(bar->maximizeButton()->toolTip(), QStringLiteral("Restore"));
        QTest::mouseDClick(bar, Qt::LeftButton, {}, QPoint(bar->width() - 200, 16));
        QTRY_COMPARE(m_window->geometry(), m_start);
        QVERIFY(!bar->isMaximized());
        QCOMPARE(bar->maximizeButton()->toolTip(), QStringLiteral("Maximize"));
    }

    // On a maximized window a move shorter than the start-drag distance does nothing; a
    // longer one restores the window with the pointer at the same relative x, and the
    // window then follows the pointer.
    void draggingAMaximizedWindowRestoresIt()
    {
        CustomTitleBar *bar = m_window->titleBar;
        bar->toggleMaximize();
        const QRect maximized = m_window->screen()->availableGeometry();
        QTRY_COMPARE(m_window->geometry(), maximized);
        const QPoint press(bar->width() / 2, 10);
        const QPoint pressGlobal = bar->mapToGlobal(press);
        sendMouse(bar, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        sendMouse(bar, QEvent::MouseMove, press + QPoint(3, 0), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(m_window->geometry(), maximized);
        QVERIFY(bar->isMaximized());

        const QPoint cursor = pressGlobal + QPoint(QApplication::startDragDistance() + 10, 0);
        sendMouse(bar, QEvent::MouseMove, fromGlobal(bar, cursor), Qt::NoButton, Qt::LeftButton);
        // Half-way along the bar before, half-way along the restored window now; the
        // pointer as far below the top as at the press.
        const QRect restored(cursor.x() - m_start.width() / 2, cursor.y() - 10, m_start.width(), m_start.height());
        QTRY_COMPARE(m_window->geometry(), restored);
        QVERIFY(!bar->isMaximized());

        const QPoint later = cursor + QPoint(30, 25);
        sendMouse(bar, QEvent::MouseMove, fromGlobal(bar, later), Qt::NoButton, Qt::LeftButton);
        QTRY_COMPARE(m_window->geometry(), restored.translated(30, 25));
        sendMouse(bar, QEvent::MouseButtonRelease, fromGlobal(bar, later), Qt::LeftButton, Qt::NoButton);
    }

    // A press on the bar of a normal window moves it with the pointer.
    void pressOnTheBarMovesTheWindow()
    {
        CustomTitleBar *bar = m_window->titleBar;
        const QPoint press(bar->width() - 200, 16);
        const QPoint global = bar->mapToGlobal(press);
        sendMouse(bar, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        sendMouse(bar, QEvent::MouseMove, fromGlobal(bar, global + QPoint(40, 25)), Qt::NoButton, Qt::LeftButton);
        QTRY_COMPARE(m_window->geometry(), m_start.translated(40, 25));
        sendMouse(bar, QEvent::MouseButtonRelease, fromGlobal(bar, global + QPoint(40, 25)), Qt::LeftButton,
                  Qt::NoButton);
        sendMouse(bar, QEvent::MouseMove, fromGlobal(bar, global + QPoint(80, 25)), Qt::NoButton, Qt::NoButton);
        QCOMPARE(m_window->geometry(), m_start.translated(40, 25)); // released: no longer follows
    }

    // The title is painted only where it keeps clear of the menu bar and stays 12 px
    // away from the buttons.
    void titleGivesWayToMenuAndButtons_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<bool>("menuShown");
        QTest::addColumn<int>("titleWidth");
        QTest::addColumn<bool>("painted");

        // Without the menu bar a 700 px window leaves the title up to 400 px: its right
        // end, (700 + w) / 2, must stay 12 px left of the buttons at 700 - 3 x 46.
        QTest::newRow("wide window") << 1400 << true << 0 << true;
        QTest::newRow("narrow: would overlap the menu bar") << 700 << true << 0 << false;
        QTest::newRow("no menu bar, fits") << 700 << false << 380 << true;
        QTest::newRow("no menu bar, too close to the buttons") << 700 << false << 420 << false;
    }
    void titleGivesWayToMenuAndButtons()
    {
        QFETCH(int, windowWidth);
        QFETCH(bool, menuShown);
        QFETCH(int, titleWidth);
        QFETCH(bool, painted);

        CustomTitleBar *bar = m_window->titleBar;
        QVERIFY(placeWindow(QRect(0, 60, windowWidth, 420)));
        m_window->menuBar()->setVisible(menuShown);
        if (titleWidth > 0)
            m_window->setWindowTitle(titleOfWidth(bar, titleWidth));
        QCOMPARE(bar->title(), m_window->windowTitle());
        const int pixels = titlePixels(bar);
        m_window->updateWindowTitle();
        QCOMPARE(pixels > 0, painted);
    }

    // ---- border resize ----

    // The band is 8 px wide on each side, on the board and on the title bar alike.
    void resizeBandIsEightPixels_data()
    {
        QTest::addColumn<bool>("onTitleBar");
        QTest::addColumn<int>("x"); // window x; negative counts from the right edge
        QTest::addColumn<bool>("resizes");

        for (bool onTitleBar : {false, true}) {
            const char *where = onTitleBar ? "title bar" : "board";
            QTest::addRow("%s, left 8", where) << onTitleBar << 8 << true;
            QTest::addRow("%s, left 9", where) << onTitleBar << 9 << false;
            QTest::addRow("%s, right w-8", where) << onTitleBar << -8 << true;
            QTest::addRow("%s, right w-9", where) << onTitleBar << -9 << false;
        }
    }
    void resizeBandIsEightPixels()
    {
        QFETCH(bool, onTitleBar);
        QFETCH(int, x);
        QFETCH(bool, resizes);

        QWidget *target = onTitleBar ? static_cast<QWidget *>(m_window->titleBar) : viewport();
        const QPoint windowPoint(x >= 0 ? x : m_start.width() + x, onTitleBar ? 16 : 200);
        const QPoint press = at(target, windowPoint);
        const QPoint pressGlobal = target->mapToGlobal(press);
        const int dx = x >= 0 ? -30 : 30;
        // The pointer's screen positions: the widget moves under it while it resizes.
        sendMouse(target, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        sendMouse(target, QEvent::MouseMove, fromGlobal(target, pressGlobal + QPoint(dx / 2, 0)), Qt::NoButton,
                  Qt::LeftButton);
        sendMouse(target, QEvent::MouseMove, fromGlobal(target, pressGlobal + QPoint(dx, 0)), Qt::NoButton,
                  Qt::LeftButton);
        sendMouse(target, QEvent::MouseButtonRelease, fromGlobal(target, pressGlobal + QPoint(dx, 0)), Qt::LeftButton,
                  Qt::NoButton);
        QTest::qWait(20);
        if (resizes) {
            const QRect expected = x >= 0 ? m_start.adjusted(-30, 0, 0, 0) : m_start.adjusted(0, 0, 30, 0);
            QTRY_COMPARE(m_window->geometry(), expected);
        } else {
            QCOMPARE(m_window->size(), m_start.size());
        }
    }

    // Dragging the left border right stops at the minimum width with the right edge in
    // place, and the board's content keeps its place on screen.
    void leftBorderStopsAtTheMinimumWidth()
    {
        ImageCanvas *canvas = m_window->canvas;
        canvas->setViewState(0, 0, 1.0);
        const QPoint probe = m_window->mapToGlobal(QPoint(m_start.width() - 60, 200));
        const QPointF sceneBefore = canvas->mapToScene(viewport()->mapFromGlobal(probe));
        const int scrollBefore = canvas->horizontalScrollBar()->value();

        const QPoint press = at(viewport(), QPoint(4, 200));
        sendMouse(viewport(), QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
        sendMouse(viewport(), QEvent::MouseMove, press + QPoint(500, 0), Qt::NoButton, Qt::LeftButton);
        sendMouse(viewport(), QEvent::MouseButtonRelease, press + QPoint(500, 0), Qt::LeftButton, Qt::NoButton);
        const int minimum = std::max(m_window->minimumWidth(), 100);
        QTRY_COMPARE(m_window->geometry(), QRect(m_start.right() + 1 - minimum, m_start.top(), minimum, m_start.height()));
        QCOMPARE(canvas->horizontalScrollBar()->value(), scrollBefore + (m_start.width() - minimum));
        QCOMPARE(canvas->mapToScene(viewport()->mapFromGlobal(probe)), sceneBefore);
    }

    // A double-click on a border sends that edge to the work area's border; a second one
    // brings it back. A corner does both of its edges.
    void doubleClickSendsEdgesOutAndBack_data()
    {
        QTest::addColumn<bool>("corner"); // false: the top border; true: the bottom-right corner
        QTest::newRow("top") << false;
        QTest::newRow("bottom-right corner") << true;
    }
    void doubleClickSendsEdgesOutAndBack()
    {
        QFETCH(bool, corner);
        const QRect area = m_window->screen()->availableGeometry();
        QVERIFY(area.contains(m_start) && area.top() < m_start.top() && area.bottom() > m_start.bottom());
        // The top edge goes up to the work area's top; a corner takes its two edges out.
        QRect out = m_start;
        if (corner) {
            out.setRight(area.right());
            out.setBottom(area.bottom());
        } else {
            out.setTop(area.top());
        }
        const QPoint point = corner ? QPoint(m_start.width() - 3, m_start.height() - 3) : QPoint(300, 3);
        const QPoint pointAgain = corner ? QPoint(out.width() - 3, out.height() - 3) : QPoint(300, 3);
        view()->toggleWindowBars(); // the board reaches the top border
        QTest::mouseDClick(viewport(), Qt::LeftButton, {}, at(viewport(), point));
        QTRY_COMPARE(m_window->geometry(), out);
        QTest::mouseDClick(viewport(), Qt::LeftButton, {}, at(viewport(), pointAgain));
        QTRY_COMPARE(m_window->geometry(), m_start);
    }

    // The outline fades in near the border: fully opaque grey on the tenth tick, never in
    // the way of the mouse, and fades out again away from the border.
    void outlineFadesInAndOut()
    {
        EdgeHighlight *outline = view()->edgeHighlight;
        sendMouse(viewport(), QEvent::MouseMove, at(viewport(), QPoint(5, 200)), Qt::NoButton, Qt::NoButton);
        QVERIFY(outline->isVisible());
        QCOMPARE(outline->geometry(), m_window->rect());
        outline->fadeTimer.stop(); // the test counts the ticks itself
        const auto edgePixel = [outline] { return outline->grab().toImage().pixelColor(0, 100); };
        for (int tick = 1; tick <= 9; ++tick)
            outline->onFadeTick();
        QVERIFY(edgePixel().alpha() < 255);
        outline->onFadeTick();
        const QColor lit = edgePixel();
        QCOMPARE(lit.alpha(), 255);
        QCOMPARE(lit.rgb(), QColor(128, 128, 128).rgb());
        QCOMPARE(outline->grab().toImage().pixelColor(50, 100).alpha(), 0); // only the outline
        QCOMPARE(outline->grab().toImage().pixelColor(m_start.width() - 1, 100).alpha(), 255);
        // The mouse goes to what lies under the outline.
        QVERIFY(m_window->childAt(QPoint(0, 200)) != outline);
        QVERIFY(m_window->childAt(QPoint(0, 200)));

        sendMouse(viewport(), QEvent::MouseMove, at(viewport(), QPoint(300, 200)), Qt::NoButton, Qt::NoButton);
        QCOMPARE(outline->target(), 0.0);
        outline->fadeTimer.stop();
        for (int tick = 1; tick <= 10; ++tick)
            outline->onFadeTick();
        QVERIFY(outline->isHidden());
    }

    // The resize cursor shows on the band and goes away off it.
    void resizeCursorOnTheBand()
    {
        sendMouse(viewport(), QEvent::MouseMove, at(viewport(), QPoint(3, 200)), Qt::NoButton, Qt::NoButton);
        QVERIFY(QGuiApplication::overrideCursor());
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::SizeHorCursor);
        sendMouse(viewport(), QEvent::MouseMove, at(viewport(), QPoint(m_start.width() - 3, m_start.height() - 3)),
                  Qt::NoButton, Qt::NoButton);
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::SizeFDiagCursor);
        sendMouse(viewport(), QEvent::MouseMove, at(viewport(), QPoint(300, 200)), Qt::NoButton, Qt::NoButton);
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    // Fullscreen has no resize cursor, no border resize and no outline.
    void fullscreenHasNoEdges()
    {
        view()->toggleFullscreen();
        const QRect screen = m_window->screen()->geometry();
        QTRY_COMPARE(m_window->geometry(), screen);
        const QPoint band = at(viewport(), QPoint(4, 300));
        sendMouse(viewport(), QEvent::MouseMove, band, Qt::NoButton, Qt::NoButton);
        QVERIFY(!QGuiApplication::overrideCursor());
        QCOMPARE(view()->edgeHighlight->target(), 0.0);
        QTRY_VERIFY(view()->edgeHighlight->isHidden());
        sendMouse(viewport(), QEvent::MouseButtonPress, band, Qt::LeftButton, Qt::LeftButton);
        sendMouse(viewport(), QEvent::MouseMove, band + QPoint(100, 0), Qt::NoButton, Qt::LeftButton);
        sendMouse(viewport(), QEvent::MouseButtonRelease, band + QPoint(100, 0), Qt::LeftButton, Qt::NoButton);
        QTest::qWait(20);
        QCOMPARE(m_window->geometry(), screen);
    }

    // ---- right button on the board ----

    // A right drag past 5 px moves the window and opens no menu.
    void rightDragMovesTheWindow()
    {
        int menus = 0;
        QTimer guard;
        connect(&guard, &QTimer::timeout, this, [&menus] {
            if (QWidget *popup = QApplication::activePopupWidget()) {
                ++menus;
                popup->close();
            }
        });
        guard.start(10);
        const QPoint press = at(viewport(), QPoint(300, 200));
        sendMouse(viewport(), QEvent::MouseButtonPress, press, Qt::RightButton, Qt::RightButton);
        sendMouse(viewport(), QEvent::MouseMove, press + QPoint(6, 0), Qt::NoButton, Qt::RightButton);
        QCOMPARE(m_window->geometry(), m_start); // the drag starts from here
        const QPoint global = viewport()->mapToGlobal(press) + QPoint(26, 10);
        sendMouse(viewport(), QEvent::MouseMove, fromGlobal(viewport(), global), Qt::NoButton, Qt::RightButton);
        QTRY_COMPARE(m_window->geometry(), m_start.translated(20, 10));
        sendMouse(viewport(), QEvent::MouseButtonRelease, fromGlobal(viewport(), global), Qt::RightButton,
                  Qt::NoButton);
        QTest::qWait(50);
        QCOMPARE(menus, 0);
    }

    // Alt with the right button is the board's zoom drag (Maya): the board gets it.
    void navigationBindingGoesToTheBoard()
    {
        ImageCanvas *canvas = m_window->canvas;
        QVERIFY(canvas->navGesture.settings.matches(Qt::RightButton, Qt::AltModifier));
        const QPoint press = at(viewport(), QPoint(300, 200));
        sendMouse(viewport(), QEvent::MouseButtonPress, press, Qt::RightButton, Qt::RightButton, Qt::AltModifier);
        QVERIFY(canvas->navGesture.active());
        sendMouse(viewport(), QEvent::MouseMove, press + QPoint(40, 0), Qt::NoButton, Qt::RightButton, Qt::AltModifier);
        sendMouse(viewport(), QEvent::MouseButtonRelease, press + QPoint(40, 0), Qt::RightButton, Qt::NoButton,
                  Qt::AltModifier);
        QVERIFY(!canvas->navGesture.active());
        QCOMPARE(m_window->geometry(), m_start);
    }

    // Right-dragging in fullscreen leaves it: the window has its former size, the
    // pointer at its relative x and 20 px below its top.
    void rightDragLeavesFullscreen()
    {
        view()->toggleFullscreen();
        const QRect screen = m_window->screen()->geometry();
        QTRY_COMPARE(m_window->geometry(), screen);
        const QPoint pressGlobal = screen.topLeft() + QPoint(screen.width() / 4, 300);
        sendMouse(viewport(), QEvent::MouseButtonPress, fromGlobal(viewport(), pressGlobal), Qt::RightButton,
                  Qt::RightButton);
        const QPoint cursor = pressGlobal + QPoint(20, 0);
        sendMouse(viewport(), QEvent::MouseMove, fromGlobal(viewport(), cursor), Qt::NoButton, Qt::RightButton);
        QTRY_COMPARE(m_window->geometry(),
                     QRect(cursor.x() - m_start.width() / 4, cursor.y() - 20, m_start.width(), m_start.height()));
        QVERIFY(!view()->fullscreen);
        QVERIFY(!view()->fullscreenAction->isChecked());
        sendMouse(viewport(), QEvent::MouseButtonRelease, fromGlobal(viewport(), cursor), Qt::RightButton,
                  Qt::NoButton);
    }
};

CORVANA_TEST_MAIN(TestWindowEdges)
#include "tst_windowedges.moc"
