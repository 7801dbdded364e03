/*
 * Drives one real MainWindow through its menus, keys, dialogs, notices and close question, and
 * compares what the board and the window show afterwards. The window is created in initTestCase
 * and shared by the cases, so cleanup empties the board and the undo stack, and a case that
 * changes bindings or window modes puts those back itself. The largest part is table-driven:
 * kRowKeyCases gives a command id, setup steps and expected fields, and
 * menuRowKeysReachTheirCommands prepares the board, presses the bound key and reads the fields.
 * Modal dialogs block their caller, so their answers are armed before the action that opens them.
 */
#include "TestMain.h"

#include "ModalDialogs.h"

#include "app/CustomTitleBar.h"
#include "app/MainWindow.h"
#include "app/OptionsMenuAction.h"
#include "app/ShortcutManager.h"
#include "app/StyleSheets.h"
#include "app/ViewManager.h"
#include "canvas/ImageCanvas.h"
#include "dialogs/PreferencesDialog.h"
#include "dialogs/ShortcutsDialog.h"
#include "items/AnimatedImageItem.h"
#include "items/MovableImageItem.h"
#include "render/RhiViewport.h"
#include "transfer/ClipboardService.h"
#include "widgets/ToastNotification.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QGraphicsScene>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUndoCommand>
#include <QUndoStack>

#include <algorithm>
#include <map>
#include <memory>

namespace {

// Finds the row through the shortcut registry instead of the menus. The result is null for an
// unknown id and also for an entry whose action is not an OptionsMenuAction, so callers check it
// before use.
OptionsMenuAction *rowFor(MainWindow &window, const QString &commandId)
{
    const ShortcutManager::Entry *entry = ShortcutManager::instance()->entry(commandId);
    return entry ? qobject_cast<OptionsMenuAction *>(entry->action.data()) : nullptr;
}

QStringList menuTitles(MainWindow &window)
{
    QStringList titles;
    for (QAction *action : window.menuBar()->actions())
        titles.append(action->text());
    return titles;
}

// Answers the next modal message box with the given button and records its texts.
struct MessageBoxAnswer
{
    QString title;
    QString text;
    QList<QMessageBox::StandardButton> buttons;
    // Stays false when no message box was open at the moment the timer fired, which is how a case
    // proves that no question was asked.
    bool seen = false;

    void arm(QMessageBox::StandardButton answer)
    {
        // The modal box blocks the code that opens it, so the answer has to be queued beforehand;
        // the zero timer then fires inside the event loop of the box. The lambda keeps a pointer
        // to this object, which must therefore live until the timer has fired.
        QTimer::singleShot(0, qApp, [this, answer] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen = true;
            title = box->windowTitle();
            text = box->text();
            for (QAbstractButton *button : box->buttons())
                buttons.append(box->standardButton(button));
            // The click closes the box and lets the blocked caller continue. The answer must be
            // one of the buttons the box offers, since button() returns null for any other.
            box->button(answer)->click();
        });
    }
};

// Every row of the menu (submenus included) that shows a key text.
QList<OptionsMenuAction *> rowsWithKeys(QMenu *menu)
{
    // Submenus are tested for first and searched recursively; their own title action is not
    // counted as a row. Separators fail the cast, and rows with an empty key text, such as "New",
    // are passed over.
    QList<OptionsMenuAction *> rows;
    for (QAction *action : menu->actions()) {
        if (action->menu())
            rows += rowsWithKeys(action->menu());
        else if (auto *row = qobject_cast<OptionsMenuAction *>(action); row && !row->shortcutText().isEmpty())
            rows.append(row);
    }
    return rows;
}

// A key a menu row shows, pressed by the command id that owns it, and what the board or
// the window shows afterwards. Setup: "select <names>" on a board of three 100 x 50
// images A, B, C (z 1, 2, 3); "change" pushes an undoable change; "undo" undoes it;
// "copy" copies the selection; "animation" adds a three-frame animation and selects it alone;
// "parts" adds an image of two opaque blocks on transparency and selects it alone;
// "newWindowProgram" lets New Window start a program that exits at once.
struct RowKeyCase
{
    // The id in the shortcut registry. It also serves as the name of the data row, so a failure
    // names the command.
    const char *commandId;
    // Steps are separated by semicolons and run from left to right; the words in a step are
    // separated by blanks. For example, "select A; copy" selects A and then copies it.
    const char *setup;
    // Pairs of field=value separated by semicolons, each compared with the observed map of the
    // test. Only the listed fields are checked, and nothing after the equals sign asks for an
    // empty value.
    const char *expected;
};

// Serves both as the data of menuRowKeysReachTheirCommands and as the list
// everyKeyAMenuRowShowsHasACase measures the menus against, so a new row with a key needs an entry
// here. Values follow from the board of addBoardItems. Bringing A to the front turns the order A B
// C into "B C A". Undo after one change goes from index 1 to 0, and redo after "change; undo" from
// 0 to 1. Where a command creates new items, "selected=" only says that none of A, B and C is
// selected.
const RowKeyCase kRowKeyCases[] = {
    {"file.newWindow", "newWindowProgram", "toast=Opening new window..."},
    {"file.open", "", "modal=Open Project"},
    {"file.save", "", "modal=Save Project As"}, // an untitled board asks for a name
    {"file.saveAs", "", "modal=Save Project As"},
    {"file.import", "", "modal=Import"},
    {"file.export", "", "modal=Select Export Directory"}, // the board has images: the folder is asked
    {"file.quit", "change", "modal=Unsaved Changes; shown=on"},
    {"edit.undo", "change", "undoIndex=0"},
    {"edit.redo", "change; undo", "undoIndex=1"},
    {"edit.cut", "select A", "board=B C; undoIndex=1; held=on"},
    {"edit.copy", "select A", "board=A B C; undoIndex=0; held=on"},
    {"edit.paste", "select A; copy", "board=A B C; undoIndex=1; selected="},
    {"edit.delete", "select A", "board=B C"},
    {"edit.duplicate", "select A", "board=A B C; undoIndex=1; selected="},
    {"edit.selectAll", "", "selected=A B C"},
    {"edit.deselectAll", "select A", "selected="},
    {"edit.group", "select A B", "undoText=Group Items"},
    {"edit.ungroup", "select A B; group", "undoText=Remove from Group"},
    {"edit.groupMarquee", "", "marquee=on"}, // a canvas key without a row
    {"transform.rotate", "select B", "mode=8"},
    {"transform.scale", "select B", "mode=9"},
    {"transform.resetRotation", "select A B; rotate A 30", "turned=; undoText=Transform 1 item(s)"},
    {"transform.bringToFront", "select A", "z=B C A"},
    {"transform.sendToBack", "select C", "z=C A B"},
    {"transform.sort", "select A B C", "undoIndex=1"},
    {"transform.pack", "select A B C", "undoText=Compact rows"},
    {"transform.packDense", "select A B C", "undoText=Pack densely"},
    {"transform.distribute", "select A B C", "undoText=Move 2 item(s)"}, // B stays in the middle
    {"transform.stackUp", "select A B; offset B 0,30", "undoText=Stack Up"},
    {"transform.stackRight", "select A B", "undoText=Stack Right"},
    {"transform.stackDown", "select A B; offset B 0,30", "undoText=Stack Down"},
    {"transform.stackLeft", "select A B", "undoText=Stack Left"},
    {"transform.alignUp", "select A B C; offset B 0,30", "undoText=Align Up"},
    {"transform.alignRight", "select A B", "undoText=Align Right"},
    {"transform.alignDown", "select A B C; offset B 0,30", "undoText=Align Down"},
    {"transform.alignLeft", "select A B", "undoText=Align Left"},
    {"transform.matchHeights", "select A B; scale B 0.5", "undoText=Match heights"},
    {"transform.matchWidths", "select A B; scale B 0.5", "undoText=Match widths"},
    {"transform.flipHorizontal", "select A", "flippedH=A"}, // a chord: Space held, then F
    {"transform.flipVertical", "select A", "flippedV=A"},
    {"image.adjustOpacity", "select A", "mode=0; undoIndex=0"}, // a tap: in and out, nothing changed
    {"image.toggleVisibility", "select A C", "hidden=A C; undoText=Hide 2 item(s)"},
    {"image.roundCorners", "select A", "undoText=Round Corners"},
    {"image.merge", "select A B", "undoText=Merge Items"},
    {"image.separate", "parts", "undoText=Separate Images (2 parts)"}, // a chord: Space held, then S
    {"image.removeBackground", "select A", "mode=13"}, // a chord: Space held, then R
    {"image.extractFrames", "animation", "undoText=Extract 3 GIF frames"}, // a chord: Space held, then E
    {"image.toggleGreyscale", "select B", "grey=B; undoText=Toggle Greyscale"},
    {"image.greyscaleAll", "", "greyAll=on; greyRow=on; grey=; undoIndex=0"},
    {"tools.text", "", "textEdit=on; undoIndex=0"}, // a note in edit, no entry before typing
    {"tools.draw", "", "mode=14"},
    {"tools.erase", "select A", "mode=17"},
    {"tools.eyedropper", "select A", "mode=15; selected="},
    {"tools.table", "select A", "mode=16; selected="},
    {"tools.crop", "select A", "mode=0; undoIndex=0; selected="}, // a tap: in and out, nothing cut
    {"tools.label", "select C A", "undoText=Import 2 image(s)"},
    {"help.docs", "", "url=docs"},
    {"edit.preferences", "", "prefs=on"},
    {"help.shortcuts", "", "shortcutsRef=on"},
    {"view.frame", "select C", "centre=150,-75"},
    {"view.shrinkToSelection", "select A", "shrunk=on"},
    {"view.grid", "", "grid=on; gridDrawn=on"},
    {"view.smartGuides", "", "guides=on"},
    {"view.lockCanvas", "select A", "locked=on; badge=on; lockRow=on; selected="},
    {"view.infoHud", "", "hud=on"},
    {"view.alwaysOnTop", "", "onTop=on"},
    {"view.transparentBg", "", "windowMode=overlay"},
    {"view.frameless", "", "windowMode=frameless"},
    {"view.fullscreen", "", "windowMode=fullscreen"},
    {"view.windowBars", "", "bars=off"},
};

QString onOff(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
private:
    // The one window of the whole run, made in initTestCase and deleted in cleanupTestCase. State
    // left on it by one case is seen by the next.
    MainWindow *m_window = nullptr;

    void pushChange()
    {
        // A plain QUndoCommand does nothing on undo or redo, so this moves the stack index and its
        // modified state without touching the items on the board.
        m_window->canvas->pushUndoCommand(new QUndoCommand(QStringLiteral("Change")));
    }

    // ---- a board of three images, and its state put back afterwards ----
    QHash<MovableImageItem *, QString> m_boardItems;

    // Lays out three images of 100 x 50 with their left edges at x = -300, -100 and 100, so A
    // covers -300 to -200, B -100 to 0 and C 100 to 200, with equal gaps of 100. The offsets and
    // centres expected by the table rest on these numbers. It must run on an empty name map: items
    // are later looked up by name, and a second set would make the names ambiguous.
    void addBoardItems()
    {
        ImageCanvas *canvas = m_window->canvas;
        canvas->setViewState(0, 0, 1.0);
        QImage pixels(100, 50, QImage::Format_RGBA8888);
        pixels.fill(Qt::darkCyan);
        const QPointF places[] = {{-300, -100}, {-100, -100}, {100, -100}};
        for (int i = 0; i < 3; ++i) {
            auto *item = new MovableImageItem(pixels);
            item->setPos(places[i]);
            item->setZValue(i + 1);
            canvas->addItem(item);
            // The index gives the name: 0 is A, 1 is B and 2 is C, matching z values 1, 2 and 3.
            m_boardItems.insert(item, QString(QChar('A' + i)));
        }
    }
    // Names of the board items that pass the test, in name order.
    QString boardNames(const std::function<bool(MovableImageItem *)> &test) const
    {
        // QHash iterates in no fixed order, so the names are sorted to make the text comparable.
        // Only the items from addBoardItems are known here; pasted copies, merged results and the
        // animation never show up. An item that was cut or deleted keeps its entry and is still
        // asked, which relies on the undo stack keeping it alive.
        QStringList names;
        for (auto it = m_boardItems.cbegin(); it != m_boardItems.cend(); ++it) {
            if (test(it.key()))
                names.append(it.value());
        }
        names.sort();
        return names.join(QLatin1Char(' '));
    }
    QString zOrder() const
    {
        // Items that have left the scene are skipped. The rest are listed from the lowest z value
        // to the highest: with B at 2, C at 3 and A raised above both, the result is "B C A".
        // Items with equal z values would come in no defined order.
        QList<MovableImageItem *> items;
        for (MovableImageItem *item : m_boardItems.keys()) {
            if (item->scene())
                items.append(item);
        }
        std::sort(items.begin(), items.end(),
                  [](const MovableImageItem *a, const MovableImageItem *b) { return a->zValue() < b->zValue(); });
        QStringList order;
        for (MovableImageItem *item : items)
            order.append(m_boardItems.value(item));
        return order.join(QLatin1Char(' '));
    }
    // Every switch the keys can flip goes back off, the board is emptied and the view
    // reset, and the window is shown and active with the board focused.
    void restoreBoard()
    {
        corvana::test::dropPendingPollers();
        ImageCanvas *canvas = m_window->canvas;
        // The calls below that toggle are made only when the state is on, since a toggle on a
        // switch that is already off would turn it on for the next case. The calls that take an
        // explicit false need no such check.
        if (canvas->toolMode == ModeRotate || canvas->toolMode == ModeScale)
            canvas->cancelTransformMode();
        if (canvas->isShrunkToSelection())
            canvas->shrinkToSelection();
        if (canvas->canvasLocked)
            canvas->toggleCanvasLockAction();
        if (canvas->gridSettings.visible)
            canvas->toggleGridAction();
        if (canvas->smartGuides.enabled)
            canvas->toggleSmartGuidesAction();
        canvas->setGroupMarqueeMode(false);
        canvas->setInfoHudVisible(false);
        canvas->clearCanvas();
        // The map holds raw pointers to the items, so it is emptied together with the board. That
        // also frees the names A, B and C for the next addBoardItems.
        m_boardItems.clear();
        // Set by the New Window case; emptied so that the replacement program does not carry over
        // to other cases.
        m_window->newWindowProgram.clear();
        canvas->setViewState(0, 0, 1.0);
        if (!m_window->isVisible())
            m_window->show();
        QApplication::setActiveWindow(m_window);
    }

    // The last web page the window asked the desktop to open.
    QUrl m_openedUrl;

public slots:
    // QDesktopServices invokes this by the name given to setUrlHandler, so it must remain a slot
    // taking one QUrl, and a rename has to be made in both places. Qt Test runs private slots as
    // test functions, which is why it stands apart from them.
    void openUrl(const QUrl &url) { m_openedUrl = url; }

private slots:
    void initTestCase()
    {
        // Web pages open here instead of in a browser.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
        // Starts from empty settings, so bindings and folders saved by an earlier run cannot
        // change the results. This has to come before the Redo binding is stored, and both before
        // the window is built, so that the window starts with that binding.
        QSettings().clear();
        // A binding the user stored earlier for Redo.
        QSettings().setValue(QStringLiteral("shortcuts/edit.redo"), QStringLiteral("Ctrl+Shift+R"));
        qApp->setStyleSheet(appStyleSheet());
        // One main window per process, as in the program.
        m_window = new MainWindow;
        m_window->show();
        // Key events and focus depend on an active window, so nothing is checked until the window
        // system reports it as active.
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        // The board takes the keys from the start, before any click on it.
        QCOMPARE(QApplication::focusWidget(), m_window->canvas);
    }
    void cleanupTestCase()
    {
        // The handler points at this test object and must not stay registered after the tests are
        // over.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        m_window->canvas->undoStack->setClean();
        delete m_window;
    }
    void cleanup()
    {
        restoreBoard();
        // Brings the index back to 0 and the stack back to its clean state. Expected values such
        // as "undoIndex=1" and the title without a star count from there.
        m_window->canvas->undoStack->clear();
        if (!m_window->isVisible()) {
            m_window->show();
            QVERIFY(QTest::qWaitForWindowActive(m_window));
        }
    }

    void titleFollowsTheModifiedState()
    {
        // The star follows the clean state of the undo stack: index 0 is clean, the pushed change
        // moves it to 1 and adds the star, and undoing back to 0 removes it without a save.
        QCOMPARE(m_window->windowTitle(), QStringLiteral("Corvana"));
        pushChange();
        QCOMPARE(m_window->windowTitle(), QStringLiteral("Corvana *"));
        QTest::keyClick(m_window, Qt::Key_Z, Qt::ControlModifier); // Undo by its key
        QCOMPARE(m_window->windowTitle(), QStringLiteral("Corvana"));
    }

    void undoAndRedoRowsFollowTheStack()
    {
        OptionsMenuAction *undo = rowFor(*m_window, QStringLiteral("edit.undo"));
        OptionsMenuAction *redo = rowFor(*m_window, QStringLiteral("edit.redo"));
        QVERIFY(undo && redo);
        QVERIFY(!undo->isEnabled());
        QVERIFY(!redo->isEnabled());
        // A disabled row does not react to its keys: no "No more undos" notice.
        QSignalSpy notices(m_window->canvas, &ImageCanvas::undoToastRequested);
        QTest::keyClick(m_window, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(notices.count(), 0);
        pushChange();
        QVERIFY(undo->isEnabled());
        QVERIFY(!redo->isEnabled());
        emit undo->triggered(); // as a click on the row does
        QVERIFY(!undo->isEnabled());
        QVERIFY(redo->isEnabled());
        // The stored binding replaced Redo's defaults, and its key redoes.
        QCOMPARE(redo->shortcutText(), QStringLiteral("Ctrl+Shift+R"));
        // The change was undone above, so the index goes from 0 back to 1 and the title shows the
        // star again.
        QTest::keyClick(m_window, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(m_window->canvas->undoStack->index(), 1);
        QCOMPARE(m_window->windowTitle(), QStringLiteral("Corvana *"));
    }

    void menuBarShowsOnlyMenusWithRows()
    {
        // This order fixes the positions other cases use to reach a menu: 0 File, 1 Edit, 2
        // Transform, 3 Image, 4 Tools, 5 View, 6 Help. Inserting a menu means adjusting those
        // numbers too.
        QCOMPARE(menuTitles(*m_window), QStringList({"&File", "&Edit", "&Transform", "&Image", "&Tools", "&View", "&Help"}));
        // Turns a menu into texts of the form "label|keys", with "-" for a separator; "New|" is a
        // row without a key. A submenu title is neither a row nor a separator and leaves no entry,
        // so Stack and Align are compared separately below.
        const auto rowsOf = [this](int menuIndex) {
            QStringList labels;
            for (QAction *action : m_window->menuBar()->actions().at(menuIndex)->menu()->actions()) {
                if (auto *row = qobject_cast<OptionsMenuAction *>(action))
                    labels.append(row->label() + QLatin1Char('|') + row->shortcutText());
                else if (action->isSeparator())
                    labels.append(QStringLiteral("-"));
            }
            return labels;
        };
        // The Stack and Align submenus, between Send to Back's separator and Match Heights.
        QMenu *transform = m_window->menuBar()->actions().at(2)->menu();
        QStringList submenus;
        for (QAction *action : transform->actions()) {
            if (!action->menu())
                continue;
            // The cast below is unchecked and relies on the submenus holding only
            // OptionsMenuAction rows; a separator added there would need a qobject_cast as in
            // rowsOf.
            QStringList rows;
            for (QAction *row : action->menu()->actions())
                rows.append(static_cast<OptionsMenuAction *>(row)->label() + QLatin1Char('|')
                            + static_cast<OptionsMenuAction *>(row)->shortcutText());
            submenus.append(action->text() + QLatin1String(": ") + rows.join(QLatin1Char(' ')));
        }
        QCOMPARE(submenus, QStringList({"&Stack: Up|Ctrl+Up Right|Ctrl+Right Down|Ctrl+Down Left|Ctrl+Left",
                                        "&Align: Up|Alt+Up Right|Alt+Right Down|Alt+Down Left|Alt+Left"}));
        QCOMPARE(rowsOf(0), QStringList({"New|", "New Window|Ctrl+Shift+N", "Open...|Ctrl+O", "Save|Ctrl+S",
                                         "Save As...|Ctrl+Shift+S", "-", "Import...|Ctrl+I",
                                         "Export Images...|Ctrl+Shift+E", "-", "Quit|Ctrl+Q"}));
        // Redo shows the binding stored by initTestCase, not its default. Where a command has more
        // than one key, as Ungroup does, the row shows them joined by " / ".
        QCOMPARE(rowsOf(1), QStringList({"Undo|Ctrl+Z", "Redo|Ctrl+Shift+R", "-", "Cut|Ctrl+X", "Copy|Ctrl+C", "Paste|Ctrl+V",
                                         "Delete|Del", "Duplicate|Ctrl+D", "-", "Select All|Ctrl+A",
                                         "Deselect All|Shift+A", "-", "Group|Ctrl+G", "Ungroup|Shift+G / Alt+G",
                                         "-", "Preferences...|Ctrl+K"}));
        QCOMPARE(rowsOf(2), QStringList({"Rotate Mode|R", "Scale Mode|S", "Reset Rotation|Shift+R", "-",
                                         "Bring to Front|U", "Send to Back|Shift+U",
                                         "-", "Match Heights|Ctrl+Alt+Left", "Match Widths|Ctrl+Alt+Right",
                                         "Sort Selection|Shift+S", "Compact Rows|Shift+P", "Pack Densely|Ctrl+P",
                                         "Distribute Selection|Shift+D", "-", "Flip Horizontal|Space+F",
                                         "Flip Vertical|Ctrl+Shift+F"}));
        QCOMPARE(rowsOf(3), QStringList({"Adjust Opacity|V", "Toggle Visibility|H", "Greyscale Selected|B",
                                         "Greyscale|Ctrl+Alt+G", "-", "Round Corners|Ctrl+Alt+R", "Separate Images|Space+S",
                                         "Merge Selected|Ctrl+E", "-",
                                         "Remove Background|Space+R", "-", "Extract Frames|Space+E", "Sync playback|"}));
        // "Hold C" is the fixed text of the Crop row, not the plain key text from the registry.
        // everyKeyAMenuRowShowsHasACase allows for this form.
        QCOMPARE(rowsOf(4), QStringList({"Text Tool|T", "Draw Shapes|D", "Erase|Shift+E", "Color Sampler|E / I",
                                         "Create Table|Shift+T", "Label Selection|Shift+L", "-", "Crop|Hold C"}));
        QCOMPARE(rowsOf(5), QStringList({"Frame View|F", "Always on Top|Ctrl+Alt+A", "-", "Shrink View to Selection|F8",
                                         "Transparent Background|F9", "Frameless|F10", "Fullscreen|Ctrl+F / F11",
                                         "Window Bars|F12", "-", "Grid|G", "Smart Guides|Shift+X",
                                         "Lock Canvas|Ctrl+R", "Info HUD|`"}));
        QCOMPARE(rowsOf(6), QStringList({"Documentation|F1", "Keyboard Shortcuts|Shift+F1", "Support Corvana...|",
                                         "About Corvana...|"}));
        // Every menu is frameless and translucent for its rounded corners.
        QVERIFY(m_window->menuBar()->actions().at(1)->menu()->testAttribute(Qt::WA_TranslucentBackground));
        // Canvas keys were registered before the menu commands.
        QCOMPARE(ShortcutManager::instance()->entries().first().id, QStringLiteral("edit.rename"));
        QCOMPARE(ShortcutManager::instance()->entry(QStringLiteral("edit.undo"))->category, QStringLiteral("Edit"));
    }

    void importRowImportsTheChosenFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("picked.png"));
        QImage pixels(12, 8, QImage::Format_RGBA8888);
        pixels.fill(Qt::green);
        QVERIFY(pixels.save(path));
        // Makes the file dialog start in the temporary folder, so typing the bare name
        // "picked.png" is enough to find the file.
        QSettings().setValue(QStringLiteral("lastImportDir"), dir.path());

        OptionsMenuAction *row = rowFor(*m_window, QStringLiteral("file.import"));
        QVERIFY(row);
        QCOMPARE(ShortcutManager::instance()->entry(QStringLiteral("file.import"))->description, QStringLiteral("Import"));
        // Registered before the row is triggered, because the trigger returns only after the
        // dialog has been answered. The checks that follow it can therefore look at the finished
        // import straight away.
        corvana::test::whenModal<QFileDialog>([](QFileDialog *dialog) {
            corvana::test::typeNameAndReturn(dialog, QStringLiteral("picked.png"));
        });
        emit row->triggered();
        ImageCanvas *canvas = m_window->canvas;
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->command(0)->text(), QStringLiteral("Import 1 image(s)"));
        // The imported item is expected to be selected. value(0) gives null on an empty selection,
        // so a missing item fails the check below and is not dereferenced.
        auto *item = dynamic_cast<MovableImageItem *>(canvas->scene->selectedItems().value(0));
        QVERIFY(item);
        QCOMPARE(item->sourcePath, path);
        canvas->performUndo(); // takes the item off the board; the stack deletes it
        canvas->undoStack->clear();
        // The keys of the next tests go to the window again.
        QApplication::setActiveWindow(m_window);
        QVERIFY(QTest::qWaitForWindowActive(m_window));
    }

    void canvasKeyRowsShowTheKeyWithoutCarryingIt()
    {
        // Position 4 in the Transform menu: Rotate Mode is 0, Scale Mode 1, Reset Rotation 2, the
        // separator 3 and Bring to Front 4.
        QAction *bringToFront = m_window->menuBar()->actions().at(2)->menu()->actions().at(4);
        auto *row = qobject_cast<OptionsMenuAction *>(bringToFront);
        QVERIFY(row);
        // The row only displays the key, while the canvas handles the key press. A shortcut set on
        // the action, or the action added to the window, would make the key a window shortcut as
        // well.
        QVERIFY(row->shortcuts().isEmpty());
        QVERIFY(!m_window->actions().contains(row));
        QVERIFY(ShortcutManager::instance()->setBinding(QStringLiteral("transform.bringToFront"),
                                                        {QKeySequence(Qt::Key_J)}));
        QCOMPARE(row->shortcutText(), QStringLiteral("J"));
        // Rebinding changes the shown text but still must not give the action a shortcut of its
        // own.
        QVERIFY(row->shortcuts().isEmpty());
        // The registry is shared by the whole process, so the default has to return before other
        // cases press this key or compare the menu texts.
        ShortcutManager::instance()->resetBinding(QStringLiteral("transform.bringToFront"));
        QCOMPARE(row->shortcutText(), QStringLiteral("U"));
    }

    void editRowsReachTheBoard()
    {
        ImageCanvas *canvas = m_window->canvas;
        QImage pixels(8, 8, QImage::Format_RGBA8888);
        pixels.fill(Qt::red);
        auto *first = new MovableImageItem(pixels);
        auto *second = new MovableImageItem(pixels);
        canvas->addItem(first);
        canvas->addItem(second);
        second->setPos(20, 0);

        QTest::keyClick(m_window, Qt::Key_A, Qt::ControlModifier); // Select All
        QCOMPARE(canvas->scene->selectedItems().size(), 2);
        QTest::keyClick(m_window, Qt::Key_A, Qt::ShiftModifier); // Deselect All
        QCOMPARE(canvas->scene->selectedItems().size(), 0);

        first->setSelected(true);
        // Remembered so the undo can be shown to bring the item back at its old place in the
        // stacking order.
        const double before = first->zValue();
        emit rowFor(*m_window, QStringLiteral("edit.delete"))->triggered();
        // Deleting takes the item off the scene but does not destroy it: the same object is
        // expected back after the undo, so the pointer stays usable.
        QVERIFY(!first->scene());
        QVERIFY(canvas->undoStack->canUndo());
        canvas->performUndo();
        QCOMPARE(first->scene(), canvas->scene);
        QCOMPARE(first->zValue(), before);
        // Emptied before the items are deleted by hand, so that no undo command still refers to
        // them.
        canvas->undoStack->clear();
        canvas->removeItem(first);
        canvas->removeItem(second);
        delete first;
        delete second;
    }

    void rowKeysWorkWhileTheMenuBarIsHidden()
    {
        // Qt does not fire the shortcut of an action whose only widgets are hidden. The key works
        // here because the row is also an action of the window itself, which stays visible.
        m_window->menuBar()->hide();
        pushChange();
        QTest::keyClick(m_window, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(m_window->canvas->undoStack->index(), 0);
        // Neither cleanup nor restoreBoard shows the menu bar again, so this case does it.
        m_window->menuBar()->show();
    }

    void rebindingShowsOnTheRowAndMovesTheKey()
    {
        ShortcutManager *registry = ShortcutManager::instance();
        QVERIFY(registry->setBinding(QStringLiteral("edit.undo"), {QKeySequence(Qt::CTRL | Qt::Key_U)}));
        OptionsMenuAction *undo = rowFor(*m_window, QStringLiteral("edit.undo"));
        QCOMPARE(undo->shortcutText(), QStringLiteral("Ctrl+U"));
        pushChange();
        QTest::keyClick(m_window, Qt::Key_Z, Qt::ControlModifier); // no longer Undo
        // The index still being 1 shows that the old key is dead. Ctrl+U then takes it to 0, which
        // shows that the binding has moved and was not merely added.
        QCOMPARE(m_window->canvas->undoStack->index(), 1);
        QTest::keyClick(m_window, Qt::Key_U, Qt::ControlModifier);
        QCOMPARE(m_window->canvas->undoStack->index(), 0);
        // Later cases press Ctrl+Z for Undo and share this registry, so the default binding is
        // restored here.
        registry->resetBinding(QStringLiteral("edit.undo"));
        QCOMPARE(undo->shortcutText(), QStringLiteral("Ctrl+Z"));
    }

    // Every key a menu row shows has a case below, so a row whose key does nothing cannot
    // come in unnoticed.
    void everyKeyAMenuRowShowsHasACase()
    {
        // Coverage goes by the shown key text, not by the command id, so each case adds the text
        // its command would show. For Crop the registry gives "C", and the two entries are "C" and
        // "Hold C"; the menu row matches the second.
        QStringList covered;
        for (const RowKeyCase &rowCase : kRowKeyCases) {
            const QString text = ShortcutManager::instance()->shortcutText(QString::fromLatin1(rowCase.commandId));
            covered.append(text);
            // The fixed row of a hold key names it "Hold <key>" ("Crop": "Hold C").
            covered.append(QStringLiteral("Hold ") + text);
        }
        int rows = 0;
        for (QAction *menuAction : m_window->menuBar()->actions()) {
            for (OptionsMenuAction *row : rowsWithKeys(menuAction->menu())) {
                ++rows;
                QVERIFY2(covered.contains(row->shortcutText()), qPrintable(row->label() + QLatin1String(" has no case")));
            }
        }
        // A lower bound, so that the case cannot pass merely because the loops found no rows to
        // check.
        QVERIFY(rows >= 20);
    }

    // Each key pressed as a user does (a key event to the shown, active window, reaching
    // the focused board or the window's row keys), with its effect on the board.
    void menuRowKeysReachTheirCommands_data()
    {
        QTest::addColumn<QString>("commandId");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("expected");
        for (const RowKeyCase &rowCase : kRowKeyCases) {
            QTest::newRow(rowCase.commandId) << QString::fromLatin1(rowCase.commandId)
                                             << QString::fromLatin1(rowCase.setup)
                                             << QString::fromLatin1(rowCase.expected);
        }
    }
    void menuRowKeysReachTheirCommands()
    {
        QFETCH(QString, commandId);
        QFETCH(QString, setup);
        QFETCH(QString, expected);
        ImageCanvas *canvas = m_window->canvas;
        ShortcutManager *registry = ShortcutManager::instance();
        const ShortcutManager::Entry *entry = registry->entry(commandId);
        // Taking the first key below needs at least one binding, so a command without any fails
        // here. When there are several, only the first is pressed.
        QVERIFY(entry && !entry->current.isEmpty());
        const QKeyCombination key = entry->current.first()[0];

        addBoardItems();
        // Each step needs at least one word, because first() on an empty list is not allowed. A
        // blank piece after a trailing semicolon is not dropped by SkipEmptyParts.
        for (const QString &step : setup.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QStringList words = step.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (words.first() == QLatin1String("select")) {
                // Looks the item up by its name, the value of the map. Only A, B and C exist;
                // key() returns null for any other name, and the call would then go through a null
                // pointer.
                for (const QString &name : words.mid(1))
                    m_boardItems.key(name)->setSelected(true);
            } else if (words.first() == QLatin1String("change")) {
                pushChange();
            } else if (words.first() == QLatin1String("undo")) {
                canvas->performUndo();
            } else if (words.first() == QLatin1String("copy")) {
                canvas->copySelected();
            } else if (words.first() == QLatin1String("group")) {
                canvas->groupSelected();
            } else if (words.first() == QLatin1String("offset")) {
                // "offset B 0,30" splits into 0 and 30 and moves B down from y = -100 to y = -70.
                // A missing number reads as 0.
                const QStringList d = words.value(2).split(QLatin1Char(','));
                MovableImageItem *item = m_boardItems.key(words.value(1));
                item->moveBy(d.value(0).toDouble(), d.value(1).toDouble());
            } else if (words.first() == QLatin1String("scale")) {
                // "scale B 0.5" makes B appear as 50 x 25 beside the 100 x 50 of A, so the match
                // commands have a difference to even out.
                m_boardItems.key(words.value(1))->setScale(words.value(2).toDouble());
            } else if (words.first() == QLatin1String("rotate")) {
                m_boardItems.key(words.value(1))->setRotation(words.value(2).toDouble());
            } else if (words.first() == QLatin1String("animation")) {
                // Three frames of 20 x 20 from a frame blob, selected alone.
                QImage frame(20, 20, QImage::Format_RGBA8888);
                frame.fill(Qt::red);
                // Three frames go in with three delays, and the expected undo text "Extract 3 GIF
                // frames" counts the same three.
                auto *animation = new AnimatedImageItem(encodeFrameBlob({frame, frame, frame}, {100, 100, 100}));
                canvas->addItem(animation);
                canvas->scene->clearSelection();
                animation->setSelected(true);
            } else if (words.first() == QLatin1String("parts")) {
                QImage parts(40, 20, QImage::Format_RGBA8888);
                // A new QImage has undefined pixels, so the transparent background has to be
                // filled in before the blocks are painted.
                parts.fill(Qt::transparent);
                // The painter is a temporary that ends with its statement, as an image takes only
                // one active painter at a time. The blocks cover x 0 to 9, y 0 to 9 and x 30 to
                // 39, y 10 to 19; the 20 transparent columns between them make the two parts the
                // case expects.
                QPainter(&parts).fillRect(QRect(0, 0, 10, 10), Qt::blue);
                QPainter(&parts).fillRect(QRect(30, 10, 10, 10), Qt::blue);
                auto *image = new MovableImageItem(parts);
                canvas->addItem(image);
                canvas->scene->clearSelection();
                image->setSelected(true);
            } else if (words.first() == QLatin1String("newWindowProgram")) {
                m_window->newWindowProgram = QStringLiteral("true");
            }
        }
        // Renders the canvas without showing a window of its own, so the grid case can check what
        // is drawn and not just the setting. It is set up before the key press to give a picture
        // from before as well.
        auto frames = std::make_unique<RhiViewport>(canvas);
        QVERIFY(frames->startDetached(RhiViewport::Api::Null, canvas->viewport()->size()));
        // Renders a fresh frame on each call, so the answer reflects the state at that moment. It
        // is true only if the frame counted grid dots and at least one draw command is marked as
        // grid.
        const auto gridDrawn = [&frames] {
            frames->renderDetachedFrame();
            const auto &commands = frames->frameGeometry().commands;
            return frames->lastFrame().gridDots > 0
                && std::any_of(commands.begin(), commands.end(), [](const DrawCommand &c) { return c.grid; });
        };
        // No grid may be drawn before the key press, so that "gridDrawn=on" can only come from the
        // key.
        QVERIFY(!gridDrawn());

        // The board has the keyboard focus in the active window, as after a click on it.
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        // Canvas keys are handled by the board, so they arrive only while it has the focus. Focus
        // can take a moment to settle, hence the check that retries.
        canvas->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(canvas->hasFocus());

        // A dialog or question the key opens is read and dismissed with Escape.
        QString modalTitle;
        // Set up before the key press, since a modal dialog can hold the key call until it is
        // closed. The title is read before Escape, because the dialog may be gone afterwards.
        corvana::test::whenModal<QWidget>([&modalTitle](QWidget *modal) {
            modalTitle = modal->windowTitle();
            QTest::keyClick(modal, Qt::Key_Escape);
        });
        const QKeySequence &sequence = entry->current.first();
        // A chord is stored as a sequence of two keys: Space+F has Space at index 0 and F at index
        // 1, giving press Space, click F, release Space. A key with modifiers such as Ctrl+D is a
        // single combination and takes the other branch.
        if (sequence.count() == 2) {
            // A chord: its first key held down while the second is pressed.
            QTest::keyPress(m_window->windowHandle(), key.key(), key.keyboardModifiers());
            QTest::keyClick(m_window->windowHandle(), sequence[1].key(), sequence[1].keyboardModifiers());
            QTest::keyRelease(m_window->windowHandle(), key.key(), key.keyboardModifiers());
        } else {
            // Sent to the window handle and not to a widget, so that Qt itself decides between a
            // window shortcut and the focused board.
            QTest::keyClick(m_window->windowHandle(), key.key(), key.keyboardModifiers());
        }
        if (expected.contains(QLatin1String("modal=")))
            QTRY_VERIFY(!modalTitle.isEmpty());
        // A dialog still open here would take the keys of the following cases, so none may be
        // left.
        QVERIFY(!QApplication::activeModalWidget());

        // For the Frame View case, C lies at (100,-100) and measures 100 x 50, so its middle is
        // (150,-75), the value in the table.
        const QPointF centre = canvas->mapToScene(canvas->viewport()->rect().center());
        OptionsMenuAction *lockRow = rowFor(*m_window, QStringLiteral("view.lockCanvas"));
        OptionsMenuAction *greyRow = nullptr; // a canvas-key row: found by its label
        // Menu 3 is Image. If no row has this label, greyRow stays null and the field "greyRow"
        // reads as off.
        for (QAction *action : m_window->menuBar()->actions().at(3)->menu()->actions()) {
            auto *row = qobject_cast<OptionsMenuAction *>(action);
            if (row && row->label() == QLatin1String("Greyscale"))
                greyRow = row;
        }
        ViewManager *view = m_window->viewManager;
        // All fields are read once here, before the restoring code below changes them again. An
        // expected field must have an entry in this map. The window modes are tested in a fixed
        // order, so overlay is reported even if another mode is on too, and "windowed" means that
        // none of the three is.
        const std::map<QString, QString> observed = {
            {"toast", m_window->toast->isVisible() ? m_window->toast->text() : QString()},
            {"modal", modalTitle},
            {"shown", onOff(m_window->isVisible())},
            {"undoIndex", QString::number(canvas->undoStack->index())},
            {"undoText", canvas->undoStack->undoText()},
            {"board", boardNames([canvas](MovableImageItem *item) { return item->scene() == canvas->scene; })},
            {"selected", boardNames([](MovableImageItem *item) { return item->isSelected(); })},
            {"marquee", onOff(canvas->groupMarqueeMode)},
            {"mode", QString::number(canvas->toolMode)},
            {"textEdit", onOff(canvas->textInEdit != nullptr)},
            {"z", zOrder()},
            {"flippedV", boardNames([](MovableImageItem *item) { return item->flippedV; })},
            {"flippedH", boardNames([](MovableImageItem *item) { return item->flippedH; })},
            {"turned", boardNames([](MovableImageItem *item) { return item->rotation() != 0.0; })},
            {"hidden", boardNames([](MovableImageItem *item) { return !item->isVisible(); })},
            {"grey", boardNames([](MovableImageItem *item) { return item->greyscale; })},
            {"greyAll", onOff(canvas->isGreyscaleAll())},
            {"greyRow", onOff(greyRow && greyRow->isChecked())},
            {"centre", QStringLiteral("%1,%2").arg(qRound(centre.x())).arg(qRound(centre.y()))},
            {"shrunk", onOff(canvas->isShrunkToSelection())},
            {"grid", onOff(canvas->gridSettings.visible)},
            {"gridDrawn", onOff(gridDrawn())},
            {"guides", onOff(canvas->smartGuides.enabled)},
            {"locked", onOff(canvas->lockApplied)},
            {"badge", onOff(canvas->lockBadge->isVisible())},
            {"lockRow", onOff(lockRow && lockRow->isChecked())},
            {"hud", onOff(canvas->isInfoHudVisible())},
            {"held", onOff(ClipboardService::instance()->hasHeldClones())},
            {"url", m_openedUrl.fileName()},
            {"prefs", onOff(m_window->findChild<PreferencesDialog *>() != nullptr)},
            {"shortcutsRef", onOff(m_window->findChild<ShortcutsDialog *>() != nullptr)},
            {"windowMode", view->overlay ? QStringLiteral("overlay")
                               : view->fullscreen ? QStringLiteral("fullscreen")
                               : view->frameless ? QStringLiteral("frameless")
                                                 : QStringLiteral("windowed")},
            {"bars", onOff(m_window->titleBar->isVisible())},
            {"onTop", onOff(view->alwaysOnTop)},
        };
        // "board=B C; undoIndex=1" is cut into two parts, and trimming takes off the blank before
        // the second field name. The value is everything after the first equals sign, and for
        // "selected=" it is empty.
        for (const QString &part : expected.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString field = part.section(QLatin1Char('='), 0, 0).trimmed();
            const QString value = part.section(QLatin1Char('='), 1).trimmed();
            // A misspelled field name fails here with its name, where at() on the next line would
            // throw.
            QVERIFY2(observed.count(field), qPrintable(field));
            QVERIFY2(observed.at(field) == value,
                     qPrintable(QStringLiteral("%1: %2, expected %3").arg(field, observed.at(field), value)));
        }
        frames->stopDetached();
        // The window modes the keys switched go back.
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
        // The non-modal dialogs the keys opened go again.
        if (auto *preferences = m_window->findChild<PreferencesDialog *>())
            preferences->reject();
        if (auto *reference = m_window->findChild<ShortcutsDialog *>())
            reference->close();
        // A closed dialog can remain a child of the window until the event loop deletes it. Since
        // the cases take the mere presence of such a child as proof that the key opened it, the
        // next one must not start with a leftover.
        QTRY_VERIFY(!m_window->findChild<PreferencesDialog *>() && !m_window->findChild<ShortcutsDialog *>());
    }

    // The check marks of the View rows show the board's state, and clicking the rows of
    // the Transform and View menus runs their commands.
    void transformAndViewRowsFollowTheBoard()
    {
        ImageCanvas *canvas = m_window->canvas;
        QMenu *viewMenu = m_window->menuBar()->actions().at(5)->menu();
        OptionsMenuAction *lockRow = rowFor(*m_window, QStringLiteral("view.lockCanvas"));
        QVERIFY(lockRow && lockRow->isCheckable() && !lockRow->isChecked());
        QCOMPARE(ShortcutManager::instance()->entry(QStringLiteral("view.lockCanvas"))->description,
                 QStringLiteral("Lock canvas"));
        // Unlike Bring to Front, whose key belongs to the canvas, the lock row is an action of the
        // window and carries its key itself.
        QVERIFY(m_window->actions().contains(lockRow));
        // A menu index of -1 stands for the View menu; other values are positions in the menu bar.
        // The result is null if no row has the label, as separators and submenu titles fail the
        // cast.
        const auto row = [viewMenu, this](int menuIndex, const QString &label) -> OptionsMenuAction * {
            QMenu *menu = menuIndex < 0 ? viewMenu : m_window->menuBar()->actions().at(menuIndex)->menu();
            for (QAction *action : menu->actions()) {
                auto *found = qobject_cast<OptionsMenuAction *>(action);
                if (found && found->label() == label)
                    return found;
            }
            return nullptr;
        };
        OptionsMenuAction *gridRow = row(-1, QStringLiteral("Grid"));
        QVERIFY(gridRow && gridRow->isCheckable());

        QVERIFY(QTest::qWaitForWindowActive(m_window));
        canvas->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(canvas->hasFocus());

        // The lock's mark follows the lock at once, the badge names the lock key.
        QTest::keyClick(m_window->windowHandle(), Qt::Key_R, Qt::ControlModifier);
        QVERIFY(canvas->canvasLocked && lockRow->isChecked());
        QVERIFY(canvas->lockBadge->isVisible());
        QCOMPARE(canvas->lockBadge->toolTip(), QStringLiteral("Canvas locked. Ctrl+R to unlock"));
        QTest::keyClick(m_window->windowHandle(), Qt::Key_R, Qt::ControlModifier);
        QVERIFY(!canvas->canvasLocked && !lockRow->isChecked());
        QVERIFY(!canvas->lockBadge->isVisible());
        canvas->toggleCanvasLockAction(); // whoever changes the lock, the mark follows
        QVERIFY(lockRow->isChecked());
        canvas->toggleCanvasLockAction();
        QVERIFY(!lockRow->isChecked());

        // G shows the grid; the Grid row's mark shows it when the menu opens.
        QTest::keyClick(m_window->windowHandle(), Qt::Key_G);
        QVERIFY(canvas->gridSettings.visible);
        // popup() returns at once, where exec() would block until the menu closes and leave no
        // chance to look at the marks.
        viewMenu->popup(m_window->mapToGlobal(QPoint(20, 20)));
        QTRY_VERIFY(viewMenu->isVisible());
        QVERIFY(gridRow->isChecked());
        QTest::keyClick(viewMenu, Qt::Key_Escape);
        QTRY_VERIFY(!viewMenu->isVisible());
        // The grid is on from the key press above, so this trigger has to turn it off and clear
        // the mark.
        gridRow->trigger(); // as a click on the row does
        QVERIFY(!canvas->gridSettings.visible);
        QVERIFY(!gridRow->isChecked());

        // Clicked rows: lock, rotate mode, scale mode.
        lockRow->trigger();
        QVERIFY(canvas->canvasLocked && lockRow->isChecked() && canvas->lockBadge->isVisible());
        lockRow->trigger();
        QVERIFY(!canvas->canvasLocked && !lockRow->isChecked());
        addBoardItems();
        m_boardItems.key(QStringLiteral("B"))->setSelected(true);
        row(2, QStringLiteral("Rotate Mode"))->trigger();
        // QCOMPARE needs the same type on both sides, hence the cast of the enum value.
        QCOMPARE(canvas->toolMode, int(ModeRotate));
        // Leaves rotate mode before the next row is triggered, so that scale mode is entered from
        // the normal state.
        canvas->cancelTransformMode();
        row(2, QStringLiteral("Scale Mode"))->trigger();
        QCOMPARE(canvas->toolMode, int(ModeScale));
        canvas->cancelTransformMode();
    }

    void closingACleanBoardAsksNothing()
    {
        MessageBoxAnswer answer;
        // Cancel is armed as a guard: if a question did appear, it would be answered instead of
        // hanging the run, and close() would return false.
        answer.arm(QMessageBox::Cancel);
        QVERIFY(m_window->close());
        // Lets the queued timer fire while answer still exists. Without a message box it finds
        // nothing, and seen stays false.
        QCoreApplication::processEvents();
        QVERIFY(!answer.seen);
    }

    void closingWithUnsavedChangesAsks_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closes");
        QTest::newRow("Cancel keeps the window") << int(QMessageBox::Cancel) << false;
        QTest::newRow("Discard closes") << int(QMessageBox::Discard) << true;
    }
    void closingWithUnsavedChangesAsks()
    {
        QFETCH(int, answer);
        QFETCH(bool, closes);
        pushChange();
        MessageBoxAnswer box;
        // Armed before close(), which does not return until the question has been answered.
        box.arm(QMessageBox::StandardButton(answer));
        // close() returns true only if the window accepted the request, so Cancel must give false
        // and Discard true.
        QCOMPARE(m_window->close(), closes);
        QVERIFY(box.seen);
        QCOMPARE(box.title, QStringLiteral("Unsaved Changes"));
        QCOMPARE(box.text, QStringLiteral("The project has been modified.\nDo you want to save your changes?"));
        QCOMPARE(m_window->isVisible(), !closes);
        QCOMPARE(m_window->canvas->undoStack->index(), 1); // nothing of the board is lost
    }

    void quitRowClosesThroughTheQuestion()
    {
        OptionsMenuAction *quit = rowFor(*m_window, QStringLiteral("file.quit"));
        QVERIFY(quit);
        QCOMPARE(quit->shortcutText(), QStringLiteral("Ctrl+Q"));
        pushChange();
        MessageBoxAnswer box;
        // Cancel keeps the window open, which shows that Quit goes through the same question as
        // closing and does not end the program directly.
        box.arm(QMessageBox::Cancel);
        QTest::keyClick(m_window, Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(box.seen);
        QVERIFY(m_window->isVisible());
    }

    void canvasNoticesShowInTheToast_data()
    {
        // The number picks what the test does: 0 smart guides, 1 canvas lock, 2 group marquee, 3
        // an undo with nothing to undo. The state is the argument of the signal and has no effect
        // for 3.
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("state");
        QTest::addColumn<QString>("expectedText");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<bool>("nearBottom");
        const QString on = QStringLiteral("<span style=\"color:#3ddc84;font-weight:700;\">ON</span>");
        const QString off = QStringLiteral("<span style=\"color:#ff6b6b;font-weight:700;\">OFF</span>");
        // %1 takes the icon name, so "lock" gives the resource :/icons/phosphor/lock.svg. The
        // toast text is compared as a whole, markup included, so a change of colour or size shows
        // up here.
        const QString lockIcon = QStringLiteral(
            "<img src=\":/icons/phosphor/%1.svg\" width=\"18\" height=\"18\" style=\"vertical-align:middle;\">&nbsp; ");
        QTest::newRow("smart guides on") << 0 << true << QStringLiteral("Smart Guides: ") + on << 1200 << true;
        QTest::newRow("smart guides off") << 0 << false << QStringLiteral("Smart Guides: ") + off << 1200 << true;
        QTest::newRow("canvas locked") << 1 << true << lockIcon.arg(QStringLiteral("lock")) + QStringLiteral("Canvas Locked") << 1200 << true;
        QTest::newRow("canvas unlocked") << 1 << false << lockIcon.arg(QStringLiteral("lock-open")) + QStringLiteral("Canvas Unlocked") << 1200 << true;
        QTest::newRow("in-group marquee") << 2 << true << QStringLiteral("ON: In-Group Marquee Selection Mode") << 1200 << false;
        QTest::newRow("group selection") << 2 << false << QStringLiteral("ON: Group Selection Mode") << 1200 << false;
        QTest::newRow("undo notice") << 3 << false << QStringLiteral("No more undos") << 1500 << false;
    }
    void canvasNoticesShowInTheToast()
    {
        QFETCH(int, signal);
        QFETCH(bool, state);
        QFETCH(QString, expectedText);
        QFETCH(int, timeoutMs);
        QFETCH(bool, nearBottom);
        ImageCanvas *canvas = m_window->canvas;
        // The first three emit the signal of the canvas directly, which tests the link to the
        // toast without changing the board; there is nothing to switch back. The last relies on
        // the stack being empty, which cleanup sees to.
        switch (signal) {
        case 0: emit canvas->smartGuidesToggled(state); break;
        case 1: emit canvas->canvasLockToggled(state); break;
        case 2: emit canvas->groupMarqueeModeToggled(state); break;
        default: canvas->performUndo(); break; // nothing to undo
        }
        ToastNotification *toast = m_window->toast;
        QVERIFY(toast);
        QCOMPARE(toast->parentWidget(), canvas);
        QCOMPARE(toast->text(), expectedText);
        QVERIFY(toast->isVisible());
        QCOMPARE(toast->autoHideTimer()->interval(), timeoutMs);
        // Lower placement sits near the bottom of the board, the upper one in its top part.
        QCOMPARE(toast->placementPosition().y() > canvas->height() / 2, nearBottom);
    }
    void lockIconsAreInTheResources()
    {
        // The toast cases compare only the text that names these icons, so a missing file would
        // show as a blank image there without failing. The lookup here catches that.
        QVERIFY(QFile::exists(QStringLiteral(":/icons/phosphor/lock.svg")));
        QVERIFY(QFile::exists(QStringLiteral(":/icons/phosphor/lock-open.svg")));
    }

    void menuShortcutsGoOnTheWindowOnce()
    {
        QWidget window;
        QMenu menu;
        QAction none(QStringLiteral("No keys"));
        QAction two(QStringLiteral("Two keys"));
        // Two keys on one action, to show that it is still added to the window only once.
        two.setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_1), QKeySequence(Qt::CTRL | Qt::Key_2)});
        // The submenu is added before the plain actions, so its row "Inner" is reached first in
        // the walk through the menu.
        QMenu *sub = menu.addMenu(QStringLiteral("Sub"));
        QAction inner(QStringLiteral("Inner"));
        inner.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_3));
        QAction innerNone(QStringLiteral("Inner without keys"));
        sub->addAction(&inner);
        sub->addAction(&innerNone);
        menu.addAction(&none);
        menu.addAction(&two);
        MainWindow::addMenuShortcutsToWindow(&window, &menu);
        // inner comes before two because the actions are taken in menu order, with submenus
        // searched in place. The two actions without keys are left out, and so is the title action
        // of the submenu.
        QCOMPARE(window.actions(), QList<QAction *>({&inner, &two}));
    }

    void windowMinimumSize()
    {
        QCOMPARE(m_window->minimumSize(), QSize(400, 300));
    }
};

CORVANA_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
