// Commands given while a mode run by a key is live on the board: the rotate mode (R), the
// scale mode (S) and the opacity change with its key (V) held down. Undo, redo, save, save
// as, quit (Ctrl+Q), New (the File menu) and Open (Ctrl+O). In the shown main window, with
// the X server's own pointer and keyboard (xdotool) and its key auto-repeat on; the cases
// run without a window manager, and some of them once more under openbox in a child
// process of the test.
//
// Each case begins as a user's board does: image A pasted, then image B; B clicked and
// nudged with Right; A clicked; then the key, and the pointer moves (A turns, shrinks or
// fades). The command ends the mode first as its own end would (a click for R and S,
// letting go of V), and then acts as one step: Ctrl+Z takes back exactly what the mode
// did (B's nudge stays). For Ctrl+Shift+Z, B's nudge is undone before the mode: the
// mode's own entry ends what was left to redo, so the key leaves the mode's result. A save
// writes the board the user sees and the title drops its "*"; the quit question (Ctrl+Q,
// New, Open) comes also when the board was saved and unchanged before the mode, and a
// Save answered to it writes that board. The rest of the mode changes nothing and records
// nothing: the pointer moving on, Escape for R and S, and V let go (after its repeats).
// Afterwards undo and redo walk through every state the user saw that the history still
// holds, on the screen and in a saved project file, and the title's "*" agrees with the
// project file at every step.

#include "TestMain.h"

#include "BoardXInput.h"
#include "MenuInput.h"
#include "ModalDialogs.h"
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

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QLineF>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTemporaryDir>
#include <QUndoStack>

#include <memory>
#include <optional>
#include <utility>

using namespace corvana::test;

namespace {

constexpr int kWaitMs = kBoardInputWaitMs;

// The mode live on the board when the command comes.
enum KeyMode {
    Rotate,  // R pressed, the pointer a third of a quarter turn round A's middle
    Scale,   // S pressed, the pointer from 150 to 90 px right of A's middle
    Opacity, // V held, the pointer 90 px to the left
};

// The commands, by what the user does.
const char kUndo[] = "ctrl+z";
const char kRedo[] = "ctrl+shift+z";
const char kSave[] = "ctrl+s";
const char kSaveAs[] = "save as";   // Ctrl+Shift+S, a name typed, Return
const char kQuit[] = "ctrl+q";      // asks; Escape answers Cancel
const char kNew[] = "menu: New";    // the File menu's row; asks; Escape answers Cancel
const char kOpen[] = "ctrl+o";      // asks; Save answered, then the Open dialog closed by Escape

} // namespace

class TestCommandsDuringKeyModeGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<TwoImageBoard> board;
    // The board's window, its board and the board's viewport, where the keys and the
    // mouse go.
    MainWindow *window = nullptr;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;
    QTemporaryDir folder;
    int projects = 0;

    QPoint onScreen(QPointF scenePoint) const { return board->onScreen(scenePoint); }
    BoardState state() const { return board->state(); }

    // The File menu opened by a click on its title, its row New clicked, and the question
    // about unsaved changes comes (noted in `question`); Escape answers Cancel.
    QList<XInputScript::Step> newFromTheMenuSteps(QPointer<QWidget> *question)
    {
        QMenuBar *bar = window->menuBar();
        QAction *title = findMenuBarTitle(bar, QStringLiteral("File"));
        QMenu *menu = title ? title->menu() : nullptr;
        QAction *row = menu ? findMenuRow(menu, QStringLiteral("New")) : nullptr;
        if (!row)
            return {{QStringLiteral("the File menu has a row New"), {}, nullptr, [] { return QStringList(); }}};
        return {
            {QStringLiteral("a click on File opens the menu"),
             xdoClickAt(bar->mapToGlobal(bar->actionGeometry(title).center())), [menu] { return menu->isVisible(); }},
            opening({QStringLiteral("a click on New asks about unsaved changes"), {}, unsavedChangesAsked(question),
                     [menu, row] { return xdoClickAt(menuRowCentre(menu, row)); }}),
            {QStringLiteral("Escape answers Cancel"), xdoKey(QStringLiteral("Escape")),
             [question] {
                 return closedOrHidden(question)() && !QApplication::activeModalWidget()
                        && !QApplication::activePopupWidget();
             }},
        };
    }

    // Ctrl+O asks about unsaved changes (the question noted in `question`); its Save
    // button is clicked, which writes the project in place; then the Open dialog comes,
    // and Escape closes it.
    QList<XInputScript::Step> openAnsweredSaveSteps(QPointer<QWidget> *question, QPointer<QWidget> *openDialog)
    {
        return {
            opening({QStringLiteral("Ctrl+O asks about unsaved changes"), xdoKey(QStringLiteral("ctrl+o")),
                     unsavedChangesAsked(question)}),
            opening({QStringLiteral("Save is clicked: the project is written, the Open dialog comes"), {},
                     activeWindowIs(QStringLiteral("QFileDialog"), QStringLiteral("Open Project"), openDialog),
                     [question] {
                         const QPoint at = *question ? closerCentre(*question, QStringLiteral("Save")) : QPoint();
                         return at.isNull() ? QStringList() : xdoClickAt(at);
                     }}),
            {QStringLiteral("Escape closes the Open dialog"), xdoKey(QStringLiteral("Escape")),
             closedOrHidden(openDialog)},
        };
    }

private slots:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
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
        if (board)
            board->resetBetweenCases({QStringLiteral("v")});
    }

    void commandDuringKeyMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("command");

        // Under openbox (which owns the focus, and places and activates the dialogs) one
        // row of each kind of command: the history, a save, a dialog's save, the question.
        static const QStringList underWindowManager{
            QStringLiteral("rotate, ctrl+z"), QStringLiteral("opacity, ctrl+shift+z"), QStringLiteral("scale, ctrl+s"),
            QStringLiteral("opacity, save as"), QStringLiteral("rotate, menu: New")};
        const std::pair<const char *, KeyMode> modes[] = {{"rotate", Rotate}, {"scale", Scale}, {"opacity", Opacity}};
        for (const auto &[modeName, mode] : modes) {
            for (const char *command : {kUndo, kRedo, kSave, kSaveAs, kQuit, kNew, kOpen}) {
                const QString name = QStringLiteral("%1, %2").arg(QLatin1String(modeName), QLatin1String(command));
                if (!underOpenbox() || underWindowManager.contains(name))
                    QTest::newRow(qPrintable(name)) << int(mode) << QString::fromLatin1(command);
            }
        }
    }
    void commandDuringKeyMode()
    {
        QFETCH(int, mode);
        QFETCH(QString, command);
        const bool redo = command == QLatin1String(kRedo);
        // The board is saved in a project file, unchanged, when the mode begins: Ctrl+S
        // writes it in place, and the question asks about the mode's change alone.
        const bool savedBefore = command == QLatin1String(kSave) || command == QLatin1String(kQuit)
                                 || command == QLatin1String(kNew) || command == QLatin1String(kOpen);
        const bool savedByCommand = command == QLatin1String(kSave) || command == QLatin1String(kSaveAs)
                                    || command == QLatin1String(kOpen);
        // No "v" in the name: it is typed into the Save As dialog while V may be held (the
        // window adds ".crv").
        const QString project = folder.filePath(QStringLiteral("keymode-%1.crv").arg(++projects));

        // A, then B pasted; B clicked and nudged with Right; A clicked.
        QList<BoardState> seen;
        RETURN_IF_FAILED(board->pasteAThenB(&seen));
        const BoardState pastedB = seen.at(2);
        RETURN_IF_FAILED(board->clickToSelectAlone(board->b));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Right")}));
        QTRY_COMPARE_WITH_TIMEOUT(canvas->undoStack->index(), 3, kWaitMs);
        const BoardState nudged = state();
        QVERIFY2(nudged.b.x > pastedB.b.x, qPrintable(nudged.text()));
        seen << nudged;
        RETURN_IF_FAILED(board->expectScreen(nudged, {pastedB}, QStringLiteral("after the nudge")));
        if (redo) {
            // Something to redo during the mode: the nudge, taken back. The entry the mode
            // records ends what was left to redo, as ending the mode first would.
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+z")}));
            QTRY_VERIFY_WITH_TIMEOUT(canvas->undoStack->index() == 2 && state() == pastedB, kWaitMs);
            seen.removeAll(nudged);
        }
        if (savedBefore)
            RETURN_IF_FAILED(board->saveByKeyInto(project));
        RETURN_IF_FAILED(board->clickToSelectAlone(board->a));
        const BoardState before = state();
        const int entriesBefore = canvas->undoStack->index();

        // The mode, from its key, and the pointer's moves in it (viewport pixels).
        const QPoint aMiddle = onScreen(insidePoint(before.a, QPointF(0.5, 0.5)));
        const QPoint from = aMiddle + QPoint(150, 0);
        QPoint to;
        std::optional<QPointF> pivot;
        std::unique_ptr<HeldXKey> opacityKey;
        KeyReleaseCounter opacityRepeats(canvas, Qt::Key_V);
        RETURN_IF_FAILED(pointerTo(canvas, from));
        switch (KeyMode(mode)) {
        case Rotate: {
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("r")}));
            QTRY_COMPARE_WITH_TIMEOUT(canvas->toolMode, int(ModeRotate), kWaitMs);
            pivot = QPointF(aMiddle);
            QLineF arm(*pivot, from);
            arm.setAngle(arm.angle() + 30.0);
            to = arm.p2().toPoint();
            break;
        }
        case Scale:
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("s")}));
            QTRY_COMPARE_WITH_TIMEOUT(canvas->toolMode, int(ModeScale), kWaitMs);
            to = aMiddle + QPoint(90, 0);
            break;
        case Opacity:
            opacityKey = std::make_unique<HeldXKey>(QStringLiteral("v"));
            QVERIFY(opacityKey->isDown());
            QTRY_COMPARE_WITH_TIMEOUT(canvas->toolMode, int(ModeOpacity), kWaitMs);
            to = from - QPoint(90, 0);
            break;
        }
        RETURN_IF_FAILED(pointerPath(canvas, from, to, pivot));
        // V has repeated while held (the first repeat comes 400 ms after the press).
        if (opacityKey)
            QTRY_VERIFY_WITH_TIMEOUT(opacityRepeats.count > 0, kWaitMs);
        // What the user sees in the mode.
        const BoardState moded = state();
        QVERIFY2(!(moded == before), "the mode changed nothing");
        QVERIFY2(moded.b == before.b, qPrintable(moded.text()));
        RETURN_IF_FAILED(board->expectScreen(moded, {before}, QStringLiteral("in the mode")));
        seen << moded;
        QCOMPARE(canvas->undoStack->index(), entriesBefore);

        // The command, the mode still live.
        const QDateTime written = QFileInfo(project).lastModified();
        if (command == QLatin1String(kSaveAs)) {
            RETURN_IF_FAILED(runXInputScript(board->saveAsSteps(project)));
        } else if (command == QLatin1String(kQuit)) {
            RETURN_IF_FAILED(board->quitAsksAndStays());
        } else if (command == QLatin1String(kNew)) {
            QPointer<QWidget> question;
            RETURN_IF_FAILED(runXInputScript(newFromTheMenuSteps(&question)));
        } else if (command == QLatin1String(kOpen)) {
            QPointer<QWidget> question;
            QPointer<QWidget> openDialog;
            RETURN_IF_FAILED(runXInputScript(openAnsweredSaveSteps(&question, &openDialog)));
        } else {
            // The key's release reaches the board after its press has acted (a save keeps
            // input away from the window while it writes: the file is waited for).
            KeyReleaseCounter released(canvas, Qt::Key_Z);
            QVERIFY(xdotool({QStringLiteral("key"), command}));
            if (command == QLatin1String(kSave))
                QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(project).lastModified() != written && canvas->undoStack->isClean()
                                             && canvas->boardOperationDepth == 0,
                                         kWaitMs);
            else
                QTRY_VERIFY_WITH_TIMEOUT(released.count > 0, kWaitMs);
        }
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == window && canvas->hasFocus(), kWaitMs);
        // The mode is over, as its own end would have left it: one key, one step.
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        const BoardState afterCommand = state();
        if (command == QLatin1String(kUndo)) {
            QVERIFY2(afterCommand == before, qPrintable(QStringLiteral("after the key: %1, before the mode: %2")
                                                            .arg(afterCommand.text(), before.text())));
            QCOMPARE(canvas->undoStack->index(), entriesBefore);
            QVERIFY2(canvas->undoStack->canRedo(), "nothing to redo after the key");
        } else {
            QVERIFY2(afterCommand == moded, qPrintable(QStringLiteral("after the command: %1, in the mode: %2")
                                                           .arg(afterCommand.text(), moded.text())));
            QCOMPARE(canvas->undoStack->index(), entriesBefore + 1);
            QVERIFY2(!canvas->undoStack->canRedo(), "the mode's entry left something to redo");
        }
        if (savedByCommand) {
            // The file holds the board the user sees, which the history knows.
            const BoardState inFile = board->fileState(project);
            QVERIFY2(inFile == afterCommand, qPrintable(QStringLiteral("the file holds %1, the board %2")
                                                            .arg(inFile.text(), afterCommand.text())));
        }
        RETURN_IF_FAILED(board->expectMarkAgreesWithFile(savedBefore || savedByCommand ? project : QString(),
                                                         QStringLiteral("after the command")));

        // The rest of the mode: the pointer moves on, Escape (R, S) or V let go after it.
        // Nothing changes and nothing is recorded.
        const int count = canvas->undoStack->count();
        const int index = canvas->undoStack->index();
        RETURN_IF_FAILED(pointerPath(canvas, to, to + QPoint(-60, 40)));
        if (opacityKey) {
            KeyReleaseCounter letGo(canvas, Qt::Key_V);
            QVERIFY(opacityKey->release());
            QTRY_VERIFY_WITH_TIMEOUT(letGo.count > 0 && canvas->heldHoldKeys.isEmpty(), kWaitMs);
        } else {
            KeyReleaseCounter escaped(canvas, Qt::Key_Escape);
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
            QTRY_VERIFY_WITH_TIMEOUT(escaped.count > 0, kWaitMs);
        }
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        const BoardState rest = state();
        QVERIFY2(rest == afterCommand, qPrintable(QStringLiteral("changed after the command: %1, then %2")
                                                      .arg(afterCommand.text(), rest.text())));
        QCOMPARE(canvas->undoStack->count(), count);
        QCOMPARE(canvas->undoStack->index(), index);
        const bool redoLeft = canvas->undoStack->canRedo();

        // One undo after the save: the board is no longer the file's, and says so.
        if (savedByCommand)
            RETURN_IF_FAILED(board->expectUndoLeavesTheFile(project, before));

        // Undo to the start of the history and redo to its end: every state the user saw
        // comes by, on the screen and in a saved file, and the modified mark agrees with the
        // project file (none when the board was never saved).
        RETURN_IF_FAILED(board->walkHistory(rest, seen, redoLeft, savedBefore || savedByCommand ? project : QString()));
    }

    // The cases above under a window manager: a child process of this test runs some of
    // them with openbox on this test's display, once the window here has gone.
    void underWindowManager()
    {
        if (underOpenbox())
            QSKIP("this is the run under openbox");
        board.reset();
        QByteArray output;
        RETURN_IF_FAILED(runAgainUnderOpenbox({QStringLiteral("commandDuringKeyMode")}, &output));
        // The five rows of the run under openbox passed there.
        QVERIFY2(output.count("PASS   : TestCommandsDuringKeyModeGl::commandDuringKeyMode(") == 5, output.constData());
    }
};

CORVANA_TEST_MAIN_AGAIN_UNDER_WINDOW_MANAGER(TestCommandsDuringKeyModeGl)
#include "tst_commandsduringkeymode_gl.moc"
