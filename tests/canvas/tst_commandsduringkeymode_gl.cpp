// Commands given while a mode run by a key is live on the board: the rotate mode (R), the
// scale mode (S) and the opacity change with its key (V) held down. Undo, redo, save, save
// as, quit (Ctrl+Q), New (the File menu) and Open (Ctrl+O); and the edits Delete, Ctrl+X,
// the board menu's Cut, Right (nudges), Ctrl+D, Space+F and Ctrl+G. In the shown main
// window, with the X server's own pointer and keyboard (xdotool) and its key auto-repeat
// on; the cases run without a window manager, and some of them once more under openbox in
// a child process of the test.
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
//
// An edit during the mode ends it the same way first (its own entry) and is then one step
// of its own: undo brings back what the mode showed, then the board before the mode, and
// no state the user never saw comes by (the turn baked into a deleted image, a nudge
// recorded from a place the mode then takes back, a flip at the opacity before the change).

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

#include <cmath>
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

    // A case up to its command: what the user saw, the board before the mode's key, what
    // the mode shows, the entries before it, where the pointer stands, V held.
    struct LiveMode
    {
        QList<BoardState> seen;
        BoardState before;
        BoardState moded;
        int entriesBefore = 0;
        QPoint to;
        std::unique_ptr<HeldXKey> opacityKey;
    };

    // A, then B pasted; B clicked and nudged with Right, the nudge taken back with Ctrl+Z
    // when `takeBackNudge`; the board saved with Ctrl+S into `saveInto` when it is given;
    // A clicked; the mode's key, and the pointer's moves in the mode.
    void startModeOnA(KeyMode mode, bool takeBackNudge, const QString &saveInto, LiveMode *live)
    {
        QList<BoardState> &seen = live->seen;
        RETURN_IF_FAILED(board->pasteAThenB(&seen));
        const BoardState pastedB = seen.at(2);
        RETURN_IF_FAILED(board->clickToSelectAlone(board->b));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Right")}));
        QTRY_COMPARE_WITH_TIMEOUT(canvas->undoStack->index(), 3, kWaitMs);
        const BoardState nudged = state();
        QVERIFY2(nudged.b.x > pastedB.b.x, qPrintable(nudged.text()));
        seen << nudged;
        RETURN_IF_FAILED(board->expectScreen(nudged, {pastedB}, QStringLiteral("after the nudge")));
        if (takeBackNudge) {
            // Something to redo during the mode: the nudge, taken back. The entry the mode
            // records ends what was left to redo, as ending the mode first would.
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+z")}));
            QTRY_VERIFY_WITH_TIMEOUT(canvas->undoStack->index() == 2 && state() == pastedB, kWaitMs);
            seen.removeAll(nudged);
        }
        if (!saveInto.isEmpty())
            RETURN_IF_FAILED(board->saveByKeyInto(saveInto));
        RETURN_IF_FAILED(board->clickToSelectAlone(board->a));
        live->before = state();
        live->entriesBefore = canvas->undoStack->index();

        // The mode, from its key, and the pointer's moves in it (viewport pixels).
        const QPoint aMiddle = onScreen(insidePoint(live->before.a, QPointF(0.5, 0.5)));
        const QPoint from = aMiddle + QPoint(150, 0);
        std::optional<QPointF> pivot;
        KeyReleaseCounter opacityRepeats(canvas, Qt::Key_V);
        RETURN_IF_FAILED(pointerTo(canvas, from));
        switch (mode) {
        case Rotate: {
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("r")}));
            QTRY_COMPARE_WITH_TIMEOUT(canvas->toolMode, int(ModeRotate), kWaitMs);
            pivot = QPointF(aMiddle);
            QLineF arm(*pivot, from);
            arm.setAngle(arm.angle() + 30.0);
            live->to = arm.p2().toPoint();
            break;
        }
        case Scale:
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("s")}));
            QTRY_COMPARE_WITH_TIMEOUT(canvas->toolMode, int(ModeScale), kWaitMs);
            live->to = aMiddle + QPoint(90, 0);
            break;
        case Opacity:
            live->opacityKey = std::make_unique<HeldXKey>(QStringLiteral("v"));
            QVERIFY(live->opacityKey->isDown());
            QTRY_COMPARE_WITH_TIMEOUT(canvas->toolMode, int(ModeOpacity), kWaitMs);
            live->to = from - QPoint(90, 0);
            break;
        }
        RETURN_IF_FAILED(pointerPath(canvas, from, live->to, pivot));
        // V has repeated while held (the first repeat comes 400 ms after the press).
        if (live->opacityKey)
            QTRY_VERIFY_WITH_TIMEOUT(opacityRepeats.count > 0, kWaitMs);
        // What the user sees in the mode.
        live->moded = state();
        QVERIFY2(!(live->moded == live->before), "the mode changed nothing");
        QVERIFY2(live->moded.b == live->before.b, qPrintable(live->moded.text()));
        RETURN_IF_FAILED(board->expectScreen(live->moded, {live->before}, QStringLiteral("in the mode")));
        seen << live->moded;
        QCOMPARE(canvas->undoStack->index(), live->entriesBefore);
    }

    // The rest of the mode after the command: the pointer moves on, Escape (R, S) or V
    // let go after it. Nothing changes and nothing is recorded.
    void restOfTheMode(LiveMode *live)
    {
        const BoardState afterCommand = state();
        const int count = canvas->undoStack->count();
        const int index = canvas->undoStack->index();
        RETURN_IF_FAILED(pointerPath(canvas, live->to, live->to + QPoint(-60, 40)));
        if (live->opacityKey) {
            KeyReleaseCounter letGo(canvas, Qt::Key_V);
            QVERIFY(live->opacityKey->release());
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
    }

    // A right click at the viewport point opens the board's menu; a click on its row
    // `row` runs it. "Section > Row": the pointer over the section's row opens its submenu
    // first.
    QList<XInputScript::Step> boardMenuRowSteps(QPoint at, const QString &row)
    {
        auto menu = std::make_shared<QPointer<QMenu>>();
        const QStringList path = row.split(QStringLiteral(" > "));
        QList<XInputScript::Step> steps{
            {QStringLiteral("a right click in the mode opens the board's menu"), xdoClickAt(view->mapToGlobal(at), 3),
             [menu] {
                 *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
                 return *menu && (*menu)->isVisible();
             }},
        };
        for (qsizetype i = 0; i < path.size(); ++i) {
            const QString label = path.at(i);
            const auto rowCentre = [menu, label]() -> QStringList {
                QAction *action = *menu ? findMenuRow(*menu, label) : nullptr;
                if (!action || !action->isEnabled())
                    return {};
                return xdoMoveTo(menuRowCentre(*menu, action));
            };
            if (i + 1 < path.size()) {
                steps.append({QStringLiteral("the pointer over ") + label + QStringLiteral(" opens its submenu"), {},
                              [menu, label] {
                                  QAction *action = *menu ? findMenuRow(*menu, label) : nullptr;
                                  QMenu *sub = action ? action->menu() : nullptr;
                                  if (!sub || !sub->isVisible())
                                      return false;
                                  *menu = sub;
                                  return true;
                              },
                              rowCentre});
            } else {
                steps.append({QStringLiteral("the pointer over ") + label, {}, nullptr, rowCentre});
                steps.append({QStringLiteral("a click on ") + label,
                              {QStringLiteral("click"), QStringLiteral("1")},
                              [] { return !QApplication::activePopupWidget(); }});
            }
        }
        return steps;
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

        LiveMode live;
        RETURN_IF_FAILED(startModeOnA(KeyMode(mode), redo, savedBefore ? project : QString(), &live));
        const BoardState &before = live.before;
        const BoardState &moded = live.moded;
        const int entriesBefore = live.entriesBefore;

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

        // The rest of the mode changes nothing and records nothing.
        RETURN_IF_FAILED(restOfTheMode(&live));
        const BoardState rest = state();
        const bool redoLeft = canvas->undoStack->canRedo();

        // One undo after the save: the board is no longer the file's, and says so.
        if (savedByCommand)
            RETURN_IF_FAILED(board->expectUndoLeavesTheFile(project, before));

        // Undo to the start of the history and redo to its end: every state the user saw
        // comes by, on the screen and in a saved file, and the modified mark agrees with the
        // project file (none when the board was never saved).
        RETURN_IF_FAILED(board->walkHistory(rest, live.seen, redoLeft,
                                            savedBefore || savedByCommand ? project : QString(), true));
    }

    void editDuringKeyMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("command"); // xdotool's keys, or "menu: <row>" for the board's menu
        QTest::addColumn<int>("presses");     // of the key, each its own step

        static const QStringList underWindowManager{QStringLiteral("rotate, Delete"), QStringLiteral("scale, Right x3"),
                                                    QStringLiteral("rotate, menu: Cut"),
                                                    QStringLiteral("opacity, ctrl+d")};
        const auto row = [](const char *modeName, KeyMode mode, const char *command, int presses) {
            QString name = QStringLiteral("%1, %2").arg(QLatin1String(modeName), QLatin1String(command));
            if (presses > 1)
                name += QStringLiteral(" x%1").arg(presses);
            if (!underOpenbox() || underWindowManager.contains(name))
                QTest::newRow(qPrintable(name)) << int(mode) << QString::fromLatin1(command) << presses;
        };
        for (const auto &[modeName, mode] : {std::pair{"rotate", Rotate}, std::pair{"scale", Scale}}) {
            row(modeName, mode, "Delete", 1);
            row(modeName, mode, "ctrl+x", 1);
            row(modeName, mode, "menu: Cut", 1);
            row(modeName, mode, "Right", 1);
            row(modeName, mode, "Right", 3);
            row(modeName, mode, "ctrl+d", 1);
        }
        row("opacity", Opacity, "Right", 1);
        row("opacity", Opacity, "ctrl+d", 1);
        row("opacity", Opacity, "space+f", 1);
        row("opacity", Opacity, "ctrl+g", 1);
    }
    // An edit during the mode, on a board saved before the mode: the mode ends first as
    // its own end would, its own entry, and the edit is one step after it. Its result is
    // the mode's result edited; the rest of the mode does nothing; undo and redo walk
    // through every state the user saw and no other, on the screen and in a saved file,
    // and the title's "*" agrees with the file at every step.
    void editDuringKeyMode()
    {
        QFETCH(int, mode);
        QFETCH(QString, command);
        QFETCH(int, presses);
        const QString project = folder.filePath(QStringLiteral("edit-%1.crv").arg(++projects));
        LiveMode live;
        RETURN_IF_FAILED(startModeOnA(KeyMode(mode), false, project, &live));
        const BoardState &moded = live.moded;
        const int entriesBefore = live.entriesBefore;

        // The edit, the mode still live. Each press of a nudge is a state the user sees.
        if (command.startsWith(QLatin1String("menu: "))) {
            RETURN_IF_FAILED(runXInputScript(boardMenuRowSteps(live.to, command.mid(6))));
            QTRY_VERIFY_WITH_TIMEOUT(canvas->undoStack->index() >= entriesBefore + 1, kWaitMs);
        } else if (command == QLatin1String("space+f")) {
            // Space held, F pressed and let go, Space let go: the chord of the flip.
            KeyReleaseCounter released(canvas, Qt::Key_F);
            QVERIFY(xdotool({QStringLiteral("keydown"), QStringLiteral("space"), QStringLiteral("key"),
                             QStringLiteral("f"), QStringLiteral("keyup"), QStringLiteral("space")}));
            QTRY_VERIFY_WITH_TIMEOUT(released.count > 0 && !canvas->spaceHeld, kWaitMs);
        } else {
            const QKeySequence sequence(command, QKeySequence::PortableText);
            for (int press = 1; press <= presses; ++press) {
                KeyReleaseCounter released(canvas, sequence[0].key());
                const int index = canvas->undoStack->index();
                QVERIFY(xdotool({QStringLiteral("key"), command}));
                QTRY_VERIFY_WITH_TIMEOUT(released.count > 0 && canvas->undoStack->index() > index, kWaitMs);
                if (press < presses)
                    live.seen << state();
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == window && canvas->hasFocus(), kWaitMs);

        // The mode ended first, its own entry; then the edit, one entry per press.
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QCOMPARE(canvas->undoStack->index(), entriesBefore + 1 + presses);
        QVERIFY2(!canvas->undoStack->canRedo(), "the edit left something to redo");
        const BoardState edited = state();
        const QString compared =
            QStringLiteral("after the edit: %1, in the mode: %2").arg(edited.text(), moded.text());
        QVERIFY2(edited.b == moded.b, qPrintable(compared));
        if (command == QLatin1String("Delete") || command == QLatin1String("ctrl+x") || command.startsWith(QLatin1String("menu: "))) {
            QVERIFY2(!edited.a.onBoard && edited.copies.isEmpty(), qPrintable(compared));
        } else if (command == QLatin1String("Right")) {
            // The nudge from the place the mode left A in.
            ImagePlace nudged = moded.a;
            nudged.x += presses * canvas->gridSettings.spacing;
            QVERIFY2(edited.a == nudged && edited.copies.isEmpty(), qPrintable(compared));
        } else if (command == QLatin1String("ctrl+d")) {
            // The copy lies on A as the mode left it.
            QVERIFY2(edited.a == moded.a && edited.copies == QList<ImagePlace>{moded.a}, qPrintable(compared));
        } else if (command == QLatin1String("space+f")) {
            ImagePlace flipped = moded.a;
            flipped.flipped = !flipped.flipped;
            QVERIFY2(edited.a == flipped && edited.copies.isEmpty(), qPrintable(compared));
        } else if (command == QLatin1String("ctrl+g")) {
            // A in a group of its own, where the mode left it on the board, at the opacity
            // it shows.
            QVERIFY2(board->a->parentItem() && std::abs(edited.a.opacity - moded.a.opacity) < 0.001 && edited.copies.isEmpty(),
                     qPrintable(compared));
            for (int corner = 0; corner < 4; ++corner)
                QVERIFY2(QLineF(edited.a.corners.at(corner), moded.a.corners.at(corner)).length() < 0.01,
                         qPrintable(compared));
        }
        live.seen << edited;
        RETURN_IF_FAILED(board->expectScreen(edited, live.seen, QStringLiteral("after the edit")));
        RETURN_IF_FAILED(board->expectMarkAgreesWithFile(project, QStringLiteral("after the edit")));

        // The rest of the mode changes nothing and records nothing.
        RETURN_IF_FAILED(restOfTheMode(&live));

        // Undo takes back the edit (a nudge press by press) to what the mode showed, then
        // the mode, to the board before it.
        for (int step = 1; step <= presses + 1; ++step) {
            const int index = canvas->undoStack->index();
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+z")}));
            QTRY_COMPARE_WITH_TIMEOUT(canvas->undoStack->index(), index - 1, kWaitMs);
            const BoardState now = state();
            if (step >= presses) {
                const BoardState &back = step == presses ? moded : live.before;
                QVERIFY2(now == back,
                         qPrintable(QStringLiteral("undo %1 gives %2, not %3").arg(step).arg(now.text(), back.text())));
            }
        }
        RETURN_IF_FAILED(board->walkHistory(state(), live.seen, true, project, true));
    }

    void refusedDuringKeyMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("command");
        for (const auto &[modeName, mode] : {std::pair{"rotate", Rotate}, std::pair{"scale", Scale}}) {
            for (const char *command : {"e", "menu: Image > Toggle Visibility"}) {
                const QString name = QStringLiteral("%1, %2").arg(QLatin1String(modeName), QLatin1String(command));
                QTest::newRow(qPrintable(name)) << int(mode) << QString::fromLatin1(command);
            }
        }
    }
    // A command that no live mode lets start (a tool mode such as the colour sampler, E;
    // hiding the selection) is refused during the rotate and scale modes, and the mode
    // goes on: the command does not end it first. Escape then puts A back, and nothing
    // was recorded.
    void refusedDuringKeyMode()
    {
        QFETCH(int, mode);
        QFETCH(QString, command);
        LiveMode live;
        RETURN_IF_FAILED(startModeOnA(KeyMode(mode), false, QString(), &live));
        const int liveMode = canvas->toolMode;
        if (command.startsWith(QLatin1String("menu: "))) {
            RETURN_IF_FAILED(runXInputScript(boardMenuRowSteps(live.to, command.mid(6))));
        } else {
            KeyReleaseCounter released(canvas, QKeySequence(command, QKeySequence::PortableText)[0].key());
            QVERIFY(xdotool({QStringLiteral("key"), command}));
            QTRY_VERIFY_WITH_TIMEOUT(released.count > 0, kWaitMs);
        }
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == window && canvas->hasFocus(), kWaitMs);
        QCOMPARE(canvas->toolMode, liveMode);
        QCOMPARE(canvas->undoStack->index(), live.entriesBefore);
        // A as the mode shows it, still shown. (After a menu the pointer comes back over
        // the board where the row was, and the mode follows it.)
        const BoardState after = state();
        const QString compared =
            QStringLiteral("after the refused command: %1, in the mode: %2").arg(after.text(), live.moded.text());
        QVERIFY2(after.a.shown && after.b == live.moded.b && after.copies.isEmpty(), qPrintable(compared));
        if (!command.startsWith(QLatin1String("menu: ")))
            QVERIFY2(after == live.moded, qPrintable(compared));
        // The mode still follows the pointer; Escape cancels it.
        RETURN_IF_FAILED(pointerPath(canvas, live.to, live.to + QPoint(-60, 40)));
        QVERIFY2(!(state() == live.moded), "the mode no longer follows the pointer");
        KeyReleaseCounter escaped(canvas, Qt::Key_Escape);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
        QTRY_VERIFY_WITH_TIMEOUT(escaped.count > 0, kWaitMs);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QCOMPARE(canvas->undoStack->index(), live.entriesBefore);
        QCOMPARE(canvas->undoStack->count(), live.entriesBefore);
        const BoardState cancelled = state();
        QVERIFY2(cancelled == live.before, qPrintable(QStringLiteral("after Escape: %1, before the mode: %2")
                                                          .arg(cancelled.text(), live.before.text())));
        RETURN_IF_FAILED(board->expectScreen(cancelled, {live.moded}, QStringLiteral("after Escape")));
    }

    // The cases above under a window manager: a child process of this test runs some of
    // them with openbox on this test's display, once the window here has gone.
    void underWindowManager()
    {
        if (underOpenbox())
            QSKIP("this is the run under openbox");
        board.reset();
        QByteArray output;
        RETURN_IF_FAILED(runAgainUnderOpenbox(
            {QStringLiteral("commandDuringKeyMode"), QStringLiteral("editDuringKeyMode")}, &output));
        // The rows of the run under openbox passed there: five commands, four edits.
        QVERIFY2(output.count("PASS   : TestCommandsDuringKeyModeGl::commandDuringKeyMode(") == 5, output.constData());
        QVERIFY2(output.count("PASS   : TestCommandsDuringKeyModeGl::editDuringKeyMode(") == 4, output.constData());
    }
};

CORVANA_TEST_MAIN_AGAIN_UNDER_WINDOW_MANAGER(TestCommandsDuringKeyModeGl)
#include "tst_commandsduringkeymode_gl.moc"
