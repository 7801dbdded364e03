// The main window's own title bar and its menu bar on a managed desktop: a shown main
// window under openbox, driven by real X input (xdotool), read back from the X server
// (the window's place as the server has it, the screen's pixels).
//
// - A double-click on the title bar maximizes and restores the window every time, and a
//   click leaves the pointer free: the window manager only takes the pointer for a move
//   once it has gone the drag distance with the button held, and never after the button
//   has been let go. Dragging the bar of a maximized window restores it under the pointer
//   with the pointer's place on the bar kept, and the window follows the pointer on every
//   later move, once the window manager has the move too.
// - Closing a menu of the menu bar, however it is closed, gives the keys back to the
//   board: its title is no longer lit, and a one-key board shortcut whose letter marks a
//   menu acts on the board instead of opening that menu.
#include "TestMain.h"

#include "BoardFixtures.h"
#include "MenuInput.h"
#include "ShownMainWindow.h"
#include "WindowManager.h"
#include "XInput.h"
#include "XInputScript.h"
#include "XWindowState.h"

#include "app/CustomTitleBar.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"

#include <QGraphicsScene>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStyleHints>

#include <functional>
#include <memory>

using namespace corvana::test;

namespace {

// The board image's colour, found nowhere else in the window.
const QColor kImageColour(40, 210, 90);

// Counts the mouse presses, releases and moves that reach a widget, and where the last
// move was.
class MouseCounter : public QObject
{
public:
    explicit MouseCounter(QWidget *target) { target->installEventFilter(this); }

    int presses = 0;
    int releases = 0;
    QPoint lastMove; // global

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            ++presses;
            break;
        case QEvent::MouseButtonRelease:
            ++releases;
            break;
        case QEvent::MouseMove:
            lastMove = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
            break;
        default:
            break;
        }
        return false;
    }
};

// Counts the presses of one key that reach the board (the canvas or its viewport).
class KeyCounter : public QObject
{
public:
    KeyCounter(ImageCanvas *canvas, int key) : key(key)
    {
        canvas->installEventFilter(this);
        canvas->viewport()->installEventFilter(this);
    }

    int presses = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == key)
            ++presses;
        return false;
    }

private:
    int key;
};

QString text(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QStringList xdoMoveBy(QPoint delta)
{
    return {QStringLiteral("mousemove_relative"), QStringLiteral("--"), QString::number(delta.x()),
            QString::number(delta.y())};
}

} // namespace

class TestWindowFrameGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;
    const QRect start = QRect(260, 140, 1100, 720);

    CustomTitleBar *bar() const { return window->titleBar; }

    // A point of the title bar away from the menu bar and the window buttons, global.
    QPoint barPoint() const
    {
        const int left = window->menuBar()->geometry().right();
        const int right = bar()->minimizeButton()->geometry().left();
        return bar()->mapToGlobal(QPoint((left + right) / 2, bar()->height() / 2));
    }

    // The window where the X server has it, and where Qt has it, is `expected` (the window
    // manager tells Qt where it moved the window once the move is over).
    bool windowAt(const QRect &expected) const
    {
        return xWindowGeometry(window.get()) == expected && window->geometry() == expected;
    }

    void runScript(XInputScript &script, QList<XInputScript::Step> steps)
    {
        script.start(std::move(steps));
        QTRY_VERIFY_WITH_TIMEOUT(script.finished, 120000);
        QVERIFY2(script.failure.isEmpty(), qPrintable(script.failure));
    }

    // The pointer is free: it moves without moving the window, and a click on the board
    // reaches the board (not a window manager that still holds the pointer). The window
    // stays at `expected`.
    QList<XInputScript::Step> pointerIsFree(MouseCounter &board, const QRect &expected)
    {
        const int click = board.releases + 1;
        return {
            {"pointer moved with no button held", xdoMoveBy(QPoint(150, 90))},
            {"pointer back over the board", {}, {},
             [this] { return xdoMoveTo(view->mapToGlobal(view->rect().center() + QPoint(-60, 40))); }},
            {"click on the board reaches the board", {QStringLiteral("click"), QStringLiteral("1")},
             [&board, click] { return board.presses >= click && board.releases >= click; }},
            {"the window has not moved", {}, [this, expected] { return windowAt(expected); }},
        };
    }

private slots:
    void initTestCase()
    {
        QVERIFY(xdotoolAvailable());
        window = std::make_unique<MainWindow>();
        canvas = window->canvas;
        view = canvas->viewport();
        QVERIFY(showWithGpuBoard(*window, start));
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTRY_VERIFY(windowAt(start));
    }

    void init()
    {
        if (bar()->isMaximized())
            bar()->toggleMaximize();
        window->setGeometry(start);
        QTRY_VERIFY(windowAt(start));
        window->activateWindow();
        QTRY_VERIFY(xFocusIsOn(window.get()));
        // Whatever a failed case left open.
        while (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        canvas->clearCanvas();
        resetBoardView(canvas, QPointF(0, 0));
    }

    void cleanupTestCase() { closeShownMainWindow(window); }

    // ---- title bar ----

    // A click on the bar the way a hand makes it: the button goes down, the program sees
    // the press, the button comes up. Done once the bar has seen the release and
    // `doneAfter` holds.
    QList<XInputScript::Step> handClick(MouseCounter &onBar, std::function<bool()> doneAfter = {})
    {
        const int count = onBar.releases + 1;
        return {
            {"press on the bar", {}, [&onBar, count] { return onBar.presses >= count; },
             [this] { return xdoMoveTo(barPoint()) + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")}; }},
            {"the bar sees the release", {QStringLiteral("mouseup"), QStringLiteral("1")},
             [&onBar, count, doneAfter] { return onBar.releases >= count && (!doneAfter || doneAfter()); }},
        };
    }

    // Quick clicks on the bar whose presses and releases all reach the X server before
    // the program sees the first press (as xdotool sends them to a busy program): the
    // program handles no event while xdotool runs. `clicks` of them, 80 ms apart.
    void quickClicks(MouseCounter &onBar, int clicks)
    {
        const int count = onBar.releases + clicks;
        QVERIFY(xdotool(xdoMoveTo(barPoint())
                        + QStringList{QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(clicks),
                                      QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));
        QTRY_VERIFY(onBar.releases >= count);
    }

    // Ten double-clicks at one place of the bar, by hand and quick ones in turn:
    // maximize, restore, maximize... each time, and the pointer is free after each. A
    // hand's press reaches the program before its release leaves the button, however long
    // that takes: the double-click interval is made long enough for a busy test machine.
    void doubleClicksMaximizeAndRestoreEveryTime()
    {
        const QRect maximized = window->screen()->availableGeometry();
        QVERIFY(maximized != start);
        QStyleHints *hints = QGuiApplication::styleHints();
        const int interval = hints->mouseDoubleClickInterval();
        hints->setMouseDoubleClickInterval(60000);
        const auto restoreInterval = qScopeGuard([hints, interval] { hints->setMouseDoubleClickInterval(interval); });
        MouseCounter board(view);
        MouseCounter onBar(bar());
        for (int i = 0; i < 10; ++i) {
            const QRect expected = i % 2 == 0 ? maximized : start;
            XInputScript script;
            if (i % 4 < 2)
                runScript(script, handClick(onBar) + handClick(onBar));
            else
                quickClicks(onBar, 2);
            if (QTest::currentTestFailed())
                return;
            QTRY_VERIFY2(windowAt(expected), qPrintable(QStringLiteral("double-click %1: window at %2")
                                                            .arg(i + 1).arg(text(xWindowGeometry(window.get())))));
            QCOMPARE(bar()->isMaximized(), expected == maximized);
            XInputScript free;
            runScript(free, pointerIsFree(board, expected));
            if (QTest::currentTestFailed())
                return;
        }
    }

    // Single clicks on the bar, by hand and quick ones, do not move the window, and after
    // each the pointer is free.
    void clicksLeaveThePointerFree()
    {
        MouseCounter board(view);
        MouseCounter onBar(bar());
        for (int i = 0; i < 6; ++i) {
            XInputScript script;
            if (i % 2 == 0)
                runScript(script, handClick(onBar));
            else
                quickClicks(onBar, 1);
            if (QTest::currentTestFailed())
                return;
            XInputScript free;
            runScript(free, pointerIsFree(board, start));
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY(!bar()->isMaximized());
    }

    // A press on the bar moves nothing until the pointer has gone the drag distance with
    // the button held; from there the window follows the pointer until the release.
    void dragMovesTheWindowOnceThePointerHasGoneTheDragDistance()
    {
        MouseCounter board(view);
        MouseCounter onBar(bar());
        const QPoint press = barPoint();
        const QPoint near = press + QPoint(QApplication::startDragDistance() / 2, 0);
        const QPoint past = press + QPoint(40, 24);
        const QRect moved = start.translated(QPoint(30, 20));
        QList<XInputScript::Step> steps = {
            {"press on the bar", xdoMoveTo(press) + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")},
             [&onBar] { return onBar.presses == 1; }},
            {"a move shorter than the drag distance", xdoMoveTo(near), [&onBar, near] { return onBar.lastMove == near; }},
            {"nothing moved", {}, [this] { return windowAt(start); }},
            {"a move past the drag distance", xdoMoveTo(past), [&onBar, past] { return onBar.lastMove == past; }},
            {"the window follows the pointer", xdoMoveTo(past + QPoint(30, 20)),
             [this, moved] { return xWindowGeometry(window.get()) == moved; }},
            {"release", {QStringLiteral("mouseup"), QStringLiteral("1")}},
        };
        steps += pointerIsFree(board, moved);
        XInputScript script;
        runScript(script, steps);
    }

    // A press, a move and a release that all reach the X server before the program sees
    // the first of them (a quick flick on a busy program): the window moves by the
    // pointer's travel and the pointer is free afterwards - the window manager is not
    // asked to move the window once the button is up.
    void flickReleasedBeforeTheProgramSeesItLeavesThePointerFree()
    {
        MouseCounter board(view);
        MouseCounter onBar(bar());
        const QPoint press = barPoint();
        const QPoint travel(60, 40);
        // The program handles no event while xdotool runs.
        QVERIFY(xdotool(xdoMoveTo(press)
                        + QStringList{QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
                                      QString::number(press.x() + travel.x()), QString::number(press.y() + travel.y()),
                                      QStringLiteral("mouseup"), QStringLiteral("1")}));
        QTRY_COMPARE(onBar.releases, 1);
        const QRect moved = start.translated(travel);
        QTRY_VERIFY2(windowAt(moved), qPrintable(text(xWindowGeometry(window.get()))));
        XInputScript script;
        runScript(script, pointerIsFree(board, moved));
    }

    // The bar of a maximized window pressed at a place, then the pointer moved with the
    // button held: the first move past the drag distance restores the window under the
    // pointer, keeping the pointer's relative place along the bar and its height in it,
    // and on every later move the window follows the pointer with that place kept - also
    // once the window manager has taken the move over.
    void draggingTheMaximizedBarKeepsTheWindowUnderThePointer_data()
    {
        QTest::addColumn<QString>("where"); // "right", "middle", "by the buttons"
        QTest::newRow("right part of the bar") << QStringLiteral("right");
        QTest::newRow("middle of the bar") << QStringLiteral("middle");
        QTest::newRow("next to the window buttons") << QStringLiteral("by the buttons");
    }
    void draggingTheMaximizedBarKeepsTheWindowUnderThePointer()
    {
        QFETCH(QString, where);
        MouseCounter board(view);
        MouseCounter onBar(bar());
        bar()->toggleMaximize();
        const QRect maximized = window->screen()->availableGeometry();
        QTRY_VERIFY(windowAt(maximized));
        const int barWidth = bar()->width();
        int x = barWidth / 2;
        if (where == QLatin1String("right"))
            x = barWidth * 7 / 8;
        else if (where == QLatin1String("by the buttons"))
            x = bar()->minimizeButton()->geometry().left() - 12;
        QVERIFY(x > window->menuBar()->geometry().right());
        const QPoint pressAt(x, 16);
        const QPoint press = bar()->mapToGlobal(pressAt);
        // The restored window under the pointer at `cursor`.
        const QPoint firstMove(8, 8);
        const QPoint cursor = press + firstMove;
        const QRect restored(QPoint(cursor.x() - qRound(double(pressAt.x()) / barWidth * start.width()),
                                    cursor.y() - pressAt.y()),
                             start.size());
        // Away from the screen's edges, which the window manager makes the window stick to.
        const QList<QPoint> moves{{-10, 0}, {-60, 45}, {30, 20}, {-5, -7}};
        QList<XInputScript::Step> steps = {
            {"press on the maximized bar", xdoMoveTo(press) + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")},
             [&onBar] { return onBar.presses == 1; }},
            {"the first move restores the window under the pointer", xdoMoveBy(firstMove),
             [this, restored] { return xWindowGeometry(window.get()) == restored; }},
        };
        QPoint travelled;
        for (const QPoint &move : moves) {
            travelled += move;
            const QRect followed = restored.translated(travelled);
            steps.append({QStringLiteral("the window follows a move by %1, %2").arg(move.x()).arg(move.y()),
                          xdoMoveBy(move), [this, followed] { return xWindowGeometry(window.get()) == followed; }});
        }
        steps.append({"release", {QStringLiteral("mouseup"), QStringLiteral("1")}});
        const QRect ended = restored.translated(travelled);
        steps += pointerIsFree(board, ended);
        XInputScript script;
        script.start(std::move(steps));
        QTRY_VERIFY_WITH_TIMEOUT(script.finished, 120000);
        QVERIFY2(script.failure.isEmpty(), qPrintable(script.failure + QStringLiteral(" (window at %1, expected from %2)")
                                                                            .arg(text(xWindowGeometry(window.get())),
                                                                                 text(restored))));
        QVERIFY(!bar()->isMaximized());
    }

    // ---- menu bar ----

    // However a menu of the bar is closed, the next one-key board shortcut reaches the
    // board: F frames the board's image instead of opening File, and the menu's title is
    // no longer lit.
    void closingAMenuGivesTheKeysBackToTheBoard_data()
    {
        QTest::addColumn<QString>("menu");    // opened by a click on its title
        // "Escape", "Right, then Escape", "click on the board", or a row's label
        QTest::addColumn<QString>("closeBy");
        QTest::addColumn<QString>("key");     // then typed over the board

        const auto row = [](const char *name, const char *menu, const char *closeBy, const char *key) {
            QTest::newRow(name) << QString::fromLatin1(menu) << QString::fromLatin1(closeBy) << QString::fromLatin1(key);
        };
        row("File, Escape, F", "File", "Escape", "f");
        row("File, click on the board, F", "File", "click on the board", "f");
        row("Edit, row chosen, F", "Edit", "Select All", "f");
        row("View, Escape, F", "View", "Escape", "f");
        row("File, Right to Edit, Escape, F", "File", "Right, then Escape", "f");
        row("Help, Escape, T", "Help", "Escape", "t");
        row("Help, Escape, I", "Help", "Escape", "i");
        row("Help, Escape, E", "Help", "Escape", "e");
        row("Help, Escape, V", "Help", "Escape", "v");
        row("Help, Escape, H", "Help", "Escape", "h");
    }
    void closingAMenuGivesTheKeysBackToTheBoard()
    {
        QFETCH(QString, menu);
        QFETCH(QString, closeBy);
        QFETCH(QString, key);

        QMenuBar *menuBar = window->menuBar();
        QAction *title = nullptr;
        for (QAction *action : menuBar->actions()) {
            if (action->menu() && QString(action->text()).remove(QLatin1Char('&')) == menu)
                title = action;
        }
        QVERIFY(title);
        QMenu *popup = title->menu();
        // An image far off the shown part of the board: framing brings it into view.
        auto *image = new MovableImageItem(solidImage(QSize(300, 200), kImageColour));
        image->setPos(4000, 3000);
        canvas->addItem(image);
        const QPoint overBoard = view->mapToGlobal(view->rect().center());
        const QRect titleArea(menuBar->mapToGlobal(menuBar->actionGeometry(title).topLeft()),
                              menuBar->actionGeometry(title).size());
        const auto titleOnScreen = [&] {
            return window->screen()->grabWindow(0, titleArea.x(), titleArea.y(), titleArea.width(), titleArea.height())
                .toImage();
        };
        const auto imageShown = [&] {
            const QImage shot = window->screen()
                                    ->grabWindow(0, overBoard.x() - 40, overBoard.y() - 40, 80, 80)
                                    .toImage()
                                    .convertToFormat(QImage::Format_RGB32);
            return QColor(shot.pixel(40, 40)) == kImageColour;
        };
        QVERIFY(xPointerTo(view, view->rect().center()));
        QTRY_VERIFY(canvas->hasFocus());
        QTRY_VERIFY(!imageShown());
        const QImage unlit = titleOnScreen();
        const int qtKey = QKeySequence::fromString(key.toUpper())[0].key();
        KeyCounter keys(canvas, qtKey);

        QList<XInputScript::Step> steps = {
            {"the menu opens", xdoClickAt(titleArea.center()), [popup] { return popup->isVisible(); }},
        };
        if (closeBy == QLatin1String("Escape")) {
            steps.append({"Escape closes it", xdoKey(QStringLiteral("Escape")), [popup] { return !popup->isVisible(); }});
        } else if (closeBy == QLatin1String("Right, then Escape")) {
            // The arrow key goes on to the next menu of the bar, which Escape closes.
            const qsizetype at = menuBar->actions().indexOf(title);
            QVERIFY(at + 1 < menuBar->actions().size());
            QMenu *next = menuBar->actions().at(at + 1)->menu();
            QVERIFY(next);
            steps.append({"Right opens the next menu", xdoKey(QStringLiteral("Right")),
                          [popup, next] { return !popup->isVisible() && next->isVisible(); }});
            steps.append({"Escape closes it", xdoKey(QStringLiteral("Escape")), [next] { return !next->isVisible(); }});
        } else if (closeBy == QLatin1String("click on the board")) {
            steps.append({"a click on the board closes it", xdoClickAt(overBoard + QPoint(-200, 100)),
                          [popup] { return !popup->isVisible(); }});
        } else {
            QAction *row = findMenuRow(popup, closeBy);
            QVERIFY(row);
            steps.append({"the row closes it", {}, [popup] { return !popup->isVisible(); },
                          [popup, row] { return xdoClickAt(menuRowCentre(popup, row)); }});
        }
        steps.append({"the pointer over the board", xdoMoveTo(overBoard)});
        steps.append({"the key reaches the board", xdoKey(key), [&keys] { return keys.presses == 1; }});
        XInputScript script;
        runScript(script, steps);
        if (QTest::currentTestFailed())
            return;

        QVERIFY(!QApplication::activePopupWidget());
        QVERIFY(!menuBar->hasFocus());
        QVERIFY(xFocusIsOn(window.get()));
        QTRY_VERIFY2(titleOnScreen() == unlit, "the menu's title is still lit");
        if (key == QLatin1String("f"))
            QTRY_VERIFY_WITH_TIMEOUT(imageShown(), 10000);
        // Leaves whatever mode the key started.
        QVERIFY(xdotool(xdoKey(QStringLiteral("Escape"))));
        QTRY_VERIFY(!QApplication::activePopupWidget());
    }
};

CORVANA_TEST_MAIN_UNDER_WINDOW_MANAGER(TestWindowFrameGl)

#include "tst_windowframe_gl.moc"
