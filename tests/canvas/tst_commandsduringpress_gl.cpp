// Commands given while a press on the board still holds the left mouse button: undo, redo,
// save, save as, quit, select all, deselect all and a row of the board's context menu
// opened by a right click. In the shown main window, with the X server's own pointer and
// keyboard (xdotool) and its key auto-repeat on; the cases run without a window manager,
// and some of them once more under openbox in a child process of the test.
//
// Each case begins the way a user's board does: image A pasted, then image B pasted, then
// a press held on the board (A moved, turned or scaled by the frame's handles, A cropped
// with C held, a rubber band, a pen stroke). The command ends the press first as the
// button's release would, and then acts as one step: Ctrl+Z takes back exactly what the
// press did (B stays). For Ctrl+Shift+Z, B's paste is undone before the press: the press's
// own entry ends what was left to redo, as letting go of the button first would, so the
// key leaves the press's result (a band, which records nothing, lets B's paste be redone).
// The rest of the press changes nothing and its release records nothing. Afterwards undo
// and redo walk through every state the user saw that the history still holds, on the
// screen and in a saved project file, and a project saved during the press holds a state
// of that history; the window's modified mark agrees with the file at every step, also
// when the board was saved and unchanged before the press (Ctrl+Q then asks). A press that
// comes as a double-click's second is a press like any.

#include "TestMain.h"

#include "BoardXInput.h"
#include "MenuInput.h"
#include "ShownMainWindow.h"
#include "TwoImageBoard.h"
#include "WindowManager.h"
#include "XAutoRepeat.h"
#include "XInput.h"
#include "XInputScript.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "canvas/ToolMode.h"
#include "items/MovableImageItem.h"
#include "widgets/CreateToolBar.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QLineF>
#include <QMenu>
#include <QPointer>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QUndoStack>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>

using namespace corvana::test;

namespace {

constexpr int kWaitMs = kBoardInputWaitMs;

// The press held on the board when the command comes.
enum Press {
    MoveA,    // A itself, 90 px to the right
    MoveAClickedThere, // the same, just after a click on the same point (the press is a double-click's second)
    RotateA,  // the rotation zone outside the frame's bottom-right corner, a third of a quarter turn
    ScaleA,   // the frame's bottom-right corner, inwards
    CropA,    // C held, a rectangle drawn inside A
    Band,     // a rubber band from empty board over A's top-left part
    PenStroke // D, a stroke on empty board under the images
};

// What the board shows right after the command.
enum After {
    PressUndone,  // the board as it was before the press: what the press did is taken back, nothing more
    PasteUndone,  // the press recorded nothing; B's paste is taken back
    PressEnded,   // the board as the press's release would have left it
    PasteRedone,  // the press recorded nothing; B's paste, undone before the press, is redone
    ACut,         // the board as the press's release would have left it, without A
};

// Counts the double-clicks that reach a widget.
class DoubleClickCounter : public QObject
{
public:
    explicit DoubleClickCounter(QWidget *target)
        : QObject(target)
    {
        target->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonDblClick)
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

class TestCommandsDuringPressGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<TwoImageBoard> board;
    // The board's window, its board and the board's viewport, where the keys and the
    // mouse go.
    MainWindow *window = nullptr;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;
    QTemporaryDir folder;
    int doubleClickInterval = 400;

    QPoint onScreen(QPointF scenePoint) const { return board->onScreen(scenePoint); }
    BoardState state() const { return board->state(); }

private slots:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        doubleClickInterval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        board = std::make_unique<TwoImageBoard>(folder.path());
        RETURN_IF_FAILED(board->openWindow());
        window = board->window.get();
        canvas = board->canvas;
        view = board->view;
    }

    void cleanupTestCase()
    {
        board.reset();
    }

    void cleanup()
    {
        // A failed case must not leave a button, a key, a menu or a question for the next.
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(doubleClickInterval);
        if (board)
            board->resetBetweenCases({QStringLiteral("c")});
    }

    void commandDuringPress_data()
    {
        QTest::addColumn<int>("press");
        QTest::addColumn<QString>("command"); // xdotool's keys, or "menu: <row>" for the context menu
        QTest::addColumn<int>("after");
        // The board is saved in a project file, unchanged, when the press begins.
        QTest::addColumn<bool>("saved");

        const auto row = [](const QString &name, Press press, const QString &command, After after,
                            bool saved = false) {
            // Under openbox (which owns the focus and may take the pointer) one row of each
            // kind of command, with the move and the pen.
            static const QStringList underWindowManager{
                QStringLiteral("move, ctrl+z"),  QStringLiteral("pen, ctrl+shift+z"), QStringLiteral("move, ctrl+s"),
                QStringLiteral("move, menu: Cut"), QStringLiteral("move, ctrl+a"),     QStringLiteral("move, ctrl+q")};
            if (!underOpenbox() || underWindowManager.contains(name))
                QTest::newRow(qPrintable(name)) << int(press) << command << int(after) << saved;
        };
        struct Named
        {
            const char *name;
            Press press;
        };
        const Named presses[] = {{"move", MoveA}, {"rotate", RotateA}, {"scale", ScaleA},
                                 {"crop", CropA}, {"band", Band},     {"pen", PenStroke}};
        for (const Named &p : presses) {
            const QString name = QString::fromLatin1(p.name);
            row(name + QStringLiteral(", ctrl+z"), p.press, QStringLiteral("ctrl+z"),
                p.press == Band ? PasteUndone : PressUndone);
            // B's paste is undone before the press, so that there is something to redo.
            row(name + QStringLiteral(", ctrl+shift+z"), p.press, QStringLiteral("ctrl+shift+z"),
                p.press == Band ? PasteRedone : PressEnded);
        }
        row(QStringLiteral("move after a click there, ctrl+z"), MoveAClickedThere, QStringLiteral("ctrl+z"), PressUndone);
        // Ctrl+S writes the project in place.
        row(QStringLiteral("move, ctrl+s"), MoveA, QStringLiteral("ctrl+s"), PressEnded, true);
        // Save As on an untitled board: its dialog, a name typed, Return.
        row(QStringLiteral("move, save as"), MoveA, QStringLiteral("ctrl+shift+s"), PressEnded);
        row(QStringLiteral("move, menu: Cut"), MoveA, QStringLiteral("menu: Cut"), ACut);
        row(QStringLiteral("move, menu: Escape"), MoveA, QStringLiteral("menu: Escape"), PressEnded);
        row(QStringLiteral("move, ctrl+a"), MoveA, QStringLiteral("ctrl+a"), PressEnded);
        row(QStringLiteral("move, shift+a"), MoveA, QStringLiteral("shift+a"), PressEnded);
        row(QStringLiteral("move, ctrl+q"), MoveA, QStringLiteral("ctrl+q"), PressEnded);
        // The drag is the only change of a saved board: Ctrl+Q must still ask.
        row(QStringLiteral("move from a saved board, ctrl+q"), MoveA, QStringLiteral("ctrl+q"), PressEnded, true);
    }
    void commandDuringPress()
    {
        QFETCH(int, press);
        QFETCH(QString, command);
        QFETCH(int, after);
        QFETCH(bool, saved);

        QList<BoardState> seen;
        RETURN_IF_FAILED(board->pasteAThenB(&seen));
        const BoardState pastedA = seen.at(1);
        const BoardState pastedB = seen.at(2);
        MovableImageItem *a = board->a;
        MovableImageItem *b = board->b;
        const bool redo = command == QLatin1String("ctrl+shift+z");
        if (redo) {
            // Something to redo during the press: B's paste, taken back. An entry the
            // press records ends what was left to redo, as the button let go first would.
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+z")}));
            QTRY_VERIFY_WITH_TIMEOUT(canvas->undoStack->index() == 1, kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(state() == pastedA, kWaitMs);
            if (after != PasteRedone)
                seen.removeAll(pastedB);
        }
        // What the press begins with.
        const BoardState before = state();
        const QString project = folder.filePath(QStringLiteral("board-%1.crv").arg(QTest::currentDataTag()))
                                    .replace(QLatin1Char(','), QLatin1Char('-'))
                                    .replace(QLatin1Char(' '), QLatin1Char('-'))
                                    .replace(QLatin1Char(':'), QLatin1Char('-'));
        // A project the board is saved in, so that Ctrl+S writes it in place.
        if (saved)
            RETURN_IF_FAILED(board->saveByKeyInto(project));

        // The selection the press begins with: A alone (a click on it away from where the
        // press goes down, so that the press is no double-click), or none for the band.
        const QPoint aMiddle = onScreen(insidePoint(pastedB.a, QPointF(0.5, 0.5)));
        if (press == Band)
            RETURN_IF_FAILED(clickAt(canvas, onScreen(QPointF(0, 250))));
        std::unique_ptr<DoubleClickCounter> doubleClicks;
        if (press == MoveAClickedThere) {
            // Long enough that the press comes as the double-click's second on a busy
            // machine too.
            QGuiApplication::styleHints()->setMouseDoubleClickInterval(5000);
            doubleClicks = std::make_unique<DoubleClickCounter>(view);
            RETURN_IF_FAILED(clickAt(canvas, aMiddle));
            QTRY_VERIFY_WITH_TIMEOUT(a->isSelected() && !b->isSelected() && canvas->selectionFrame.valid, kWaitMs);
        } else if (press != Band && press != PenStroke) {
            RETURN_IF_FAILED(board->clickToSelectAlone(a));
        }
        QCOMPARE(canvas->undoStack->count(), 2);
        const int entriesBefore = canvas->undoStack->index();

        // Where the press goes down and where it takes the pointer (viewport pixels).
        QPointF tl, tr, bl, br;
        canvas->selectionFrame.corners(tl, tr, bl, br);
        std::optional<QPointF> pivot;
        QPoint from, to;
        std::unique_ptr<HeldXKey> cropKey;
        switch (Press(press)) {
        case MoveA:
        case MoveAClickedThere:
            from = aMiddle;
            to = from + QPoint(90, 0);
            break;
        case RotateA:
            from = onScreen(br) + QPoint(21, 21);
            pivot = QPointF(aMiddle);
            {
                QLineF arm(*pivot, from);
                arm.setAngle(arm.angle() - 30.0);
                to = arm.p2().toPoint();
            }
            break;
        case ScaleA:
            from = onScreen(br) - QPoint(4, 4);
            to = from - QPoint(80, 60);
            break;
        case CropA:
            from = onScreen(insidePoint(pastedB.a, QPointF(0.2, 0.2)));
            to = onScreen(insidePoint(pastedB.a, QPointF(0.8, 0.8)));
            cropKey = std::make_unique<HeldXKey>(QStringLiteral("c"));
            QVERIFY(cropKey->isDown());
            QTRY_COMPARE_WITH_TIMEOUT(canvas->toolMode, int(ModeCrop), kWaitMs);
            break;
        case Band:
            from = onScreen(pastedB.a.corners[0] - QPointF(80, 60));
            to = onScreen(insidePoint(pastedB.a, QPointF(0.3, 0.3)));
            break;
        case PenStroke:
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("d")}));
            QTRY_VERIFY_WITH_TIMEOUT(canvas->toolMode == ModeCreate && canvas->createTool == CreateToolBar::Draw,
                                     kWaitMs);
            from = onScreen(QPointF(-250, 150));
            to = onScreen(QPointF(50, 150));
            break;
        }

        RETURN_IF_FAILED(pointerTo(canvas, from));
        QVERIFY(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::mouseButtons() & Qt::LeftButton, kWaitMs);
        if (doubleClicks)
            QTRY_COMPARE_WITH_TIMEOUT(doubleClicks->count, 1, kWaitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(canvas->leftPressHeld, "the board does not know its press is held", kWaitMs);
        RETURN_IF_FAILED(pointerPath(canvas, from, to, pivot));
        // The pointer rests at the end a moment (the pen's smoothing catches up).
        for (int i = 0; i < 3; ++i)
            RETURN_IF_FAILED(pointerTo(canvas, to));
        if (press == Band)
            QTRY_VERIFY_WITH_TIMEOUT(a->isSelected(), kWaitMs);
        // What the user sees with the button still down.
        const BoardState pressed = state();
        if (press == MoveA || press == MoveAClickedThere || press == RotateA || press == ScaleA || press == PenStroke) {
            QVERIFY2(!(pressed == before), "the press changed nothing");
            // (The band's tint and the crop's dimming lie over the images while they run.)
            RETURN_IF_FAILED(board->expectScreen(pressed, {before}, QStringLiteral("during the press")));
        }
        seen << pressed;
        QCOMPARE(canvas->undoStack->index(), entriesBefore);

        // The command, with the button still down.
        if (command.startsWith(QLatin1String("menu: "))) {
            const QString row = command.mid(6);
            QPointer<QMenu> menu;
            const auto menuShown = [&] {
                menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
                return menu && menu->isVisible();
            };
            QList<XInputScript::Step> steps{
                {QStringLiteral("a right click during the drag opens the board's menu"),
                 xdoClickAt(view->mapToGlobal(to), 3), menuShown},
            };
            if (row == QLatin1String("Escape")) {
                steps.append({QStringLiteral("Escape closes the menu"), xdoKey(QStringLiteral("Escape")),
                              [] { return !QApplication::activePopupWidget(); }});
            } else {
                steps.append({QStringLiteral("the pointer over ") + row, {}, nullptr, [&]() -> QStringList {
                                  QAction *action = menu ? findMenuRow(menu, row) : nullptr;
                                  if (!action || !action->isEnabled())
                                      return {};
                                  return xdoMoveTo(menuRowCentre(menu, action));
                              }});
                steps.append({QStringLiteral("the left button let go over ") + row,
                              {QStringLiteral("mouseup"), QStringLiteral("1")},
                              [] { return !QApplication::activePopupWidget(); }});
            }
            RETURN_IF_FAILED(runXInputScript(steps));
        } else if (command == QLatin1String("ctrl+q")) {
            RETURN_IF_FAILED(board->quitAsksAndStays());
        } else if (command == QLatin1String("ctrl+shift+s")) {
            RETURN_IF_FAILED(runXInputScript(board->saveAsSteps(project)));
        } else {
            // The key's release reaches the board after its press has acted (the save
            // keeps input away from the window while it writes: the file is waited for).
            const QKeySequence sequence(command, QKeySequence::PortableText);
            KeyReleaseCounter released(canvas, sequence[0].key());
            const QDateTime written = QFileInfo(project).lastModified();
            QVERIFY(xdotool({QStringLiteral("key"), command}));
            if (command == QLatin1String("ctrl+s"))
                QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(project).lastModified() != written && canvas->undoStack->isClean()
                                             && canvas->boardOperationDepth == 0,
                                         kWaitMs);
            else
                QTRY_VERIFY_WITH_TIMEOUT(released.count > 0, kWaitMs);
            if (command == QLatin1String("ctrl+a"))
                QTRY_VERIFY_WITH_TIMEOUT(a->isSelected() && b->isSelected(), kWaitMs);
            else if (command == QLatin1String("shift+a"))
                QTRY_VERIFY_WITH_TIMEOUT(canvas->scene->selectedItems().isEmpty(), kWaitMs);
        }
        if (command.startsWith(QLatin1String("menu: ")) && after == ACut)
            QTRY_VERIFY_WITH_TIMEOUT(!a->scene(), kWaitMs);
        const BoardState afterCommand = state();
        seen << afterCommand;
        // One key, one step.
        switch (After(after)) {
        case PressUndone:
            QVERIFY2(afterCommand == before, qPrintable(QStringLiteral("after the key: %1, before the press: %2")
                                                            .arg(afterCommand.text(), before.text())));
            QVERIFY2(canvas->undoStack->canRedo(), "nothing to redo after the key");
            break;
        case PasteUndone:
            QVERIFY2(afterCommand.b == ImagePlace() && afterCommand.a == pressed.a,
                     qPrintable(QStringLiteral("after the key: %1, during the press: %2")
                                    .arg(afterCommand.text(), pressed.text())));
            break;
        case PressEnded:
            if (press == CropA) {
                // The crop drawn is applied, as its release would have.
                QVERIFY2(afterCommand.b == before.b && afterCommand.a.onBoard
                             && afterCommand.a.w < pastedB.a.w && afterCommand.a.h < pastedB.a.h,
                         qPrintable(QStringLiteral("after the key: %1").arg(afterCommand.text())));
            } else {
                QVERIFY2(afterCommand == pressed, qPrintable(QStringLiteral("after the key: %1, during the press: %2")
                                                                 .arg(afterCommand.text(), pressed.text())));
            }
            break;
        case PasteRedone:
            QVERIFY2(afterCommand.b == pastedB.b && afterCommand.a == pressed.a,
                     qPrintable(QStringLiteral("after the key: %1, during the press: %2")
                                    .arg(afterCommand.text(), pressed.text())));
            break;
        case ACut: {
            BoardState cut = pressed;
            cut.a = ImagePlace();
            QVERIFY2(afterCommand == cut, qPrintable(QStringLiteral("after the row: %1, during the press: %2")
                                                         .arg(afterCommand.text(), pressed.text())));
            break;
        }
        }
        const bool savedByCommand = command == QLatin1String("ctrl+s") || command == QLatin1String("ctrl+shift+s");
        if (savedByCommand) {
            // The file holds the board the history knows at the key: the press recorded.
            const BoardState inFile = board->fileState(project);
            QVERIFY2(inFile == afterCommand, qPrintable(QStringLiteral("the file holds %1, the board %2")
                                                            .arg(inFile.text(), afterCommand.text())));
            QVERIFY(!window->windowTitle().contains(QLatin1Char('*')));
        }

        // The rest of the press, and the button let go: nothing moves, nothing is recorded.
        // (Where a menu or a question took the pointer meanwhile, the moves may not reach
        // the board at all; the release, which comes after them, is what is waited for.)
        const int count = canvas->undoStack->count();
        const int index = canvas->undoStack->index();
        for (int i = 1; i <= 8; ++i)
            QVERIFY(xPointerTo(view, to + QPoint(5 * i, 4 * i)));
        QVERIFY(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::mouseButtons() == Qt::NoButton, kWaitMs);
        // The pointer moves on with the button up: the board knows the press is over.
        RETURN_IF_FAILED(pointerTo(canvas, to + QPoint(50, 40)));
        QVERIFY(!canvas->leftPressHeld);
        if (cropKey) {
            QVERIFY(cropKey->release());
            QTRY_COMPARE_WITH_TIMEOUT(canvas->toolMode, int(ModeIdle), kWaitMs);
        }
        const BoardState released = state();
        QVERIFY2(released == afterCommand, qPrintable(QStringLiteral("changed after the key: %1, then %2")
                                                          .arg(afterCommand.text(), released.text())));
        QCOMPARE(canvas->undoStack->count(), count);
        QCOMPARE(canvas->undoStack->index(), index);
        const bool redoLeft = canvas->undoStack->canRedo();
        if (press == PenStroke) {
            // Out of the pen, so that the keys below reach the board's undo.
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
            QTRY_VERIFY_WITH_TIMEOUT(canvas->toolMode != ModeCreate || canvas->createTool != CreateToolBar::Draw,
                                     kWaitMs);
        }

        // One undo after the save: the board is no longer the file's, and says so.
        if (savedByCommand)
            RETURN_IF_FAILED(board->expectUndoLeavesTheFile(project, pastedB));

        // Undo to the start of the history and redo to its end: every state the user saw
        // comes by, on the screen and in a saved file, and the modified mark agrees with the
        // project file (none when the board was never saved).
        RETURN_IF_FAILED(board->walkHistory(released, seen, redoLeft,
                                            saved || savedByCommand ? project : QString()));
    }

    // The cases above under a window manager, which owns the keyboard focus and may take
    // the pointer: a child process of this test runs them with openbox on this test's
    // display, once the window here has gone.
    void underWindowManager()
    {
        if (underOpenbox())
            QSKIP("this is the run under openbox");
        board.reset();
        QByteArray output;
        RETURN_IF_FAILED(runAgainUnderOpenbox({QStringLiteral("commandDuringPress")}, &output));
        // The six rows of the run under openbox passed there.
        QVERIFY2(output.count("PASS   : TestCommandsDuringPressGl::commandDuringPress(") == 6, output.constData());
    }
};

CORVANA_TEST_MAIN_AGAIN_UNDER_WINDOW_MANAGER(TestCommandsDuringPressGl)
#include "tst_commandsduringpress_gl.moc"
