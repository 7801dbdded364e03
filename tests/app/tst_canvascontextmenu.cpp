// The board's right-click menu as a user meets it: opened by a right click on the
// board, its rows enabled by what the board holds, its key texts from the bindings in
// force, reopened by a right press, and styled like the menu bar's menus.
#include "TestMain.h"

#include "PointerEvents.h"

#include "app/CanvasContextMenu.h"
#include "app/MainWindow.h"
#include "app/OptionsMenuAction.h"
#include "app/ShortcutManager.h"
#include "app/ViewManager.h"
#include "canvas/ImageCanvas.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"

#include <QGraphicsScene>
#include <QMenu>
#include <QSettings>

#include <memory>

using corvana::test::sendMouse;

namespace {

// Every row of the menu and of its direct submenus as "Submenu/Label" (top-level rows by
// their label alone), with whether it is enabled; a nested submenu counts as a row.
QMap<QString, bool> allRowStates(const QMenu *menu)
{
    QMap<QString, bool> states;
    for (QAction *action : menu->actions()) {
        if (action->isSeparator())
            continue;
        const QString name = stripMnemonics(action->text());
        // A submenu contributes its rows but no entry of its own: there is "File/New" but no
        // "File".
        if (QMenu *submenu = action->menu()) {
            for (QAction *inner : submenu->actions()) {
                if (inner->isSeparator())
                    continue;
                const QString innerName = name + QLatin1Char('/') + stripMnemonics(inner->text());
                // For a row such as File/Open Recent the state read is the nested menu's own
                // enabled flag, not that of the action that opens it.
                states.insert(innerName, inner->menu() ? inner->menu()->isEnabled() : inner->isEnabled());
            }
            continue;
        }
        states.insert(name, action->isEnabled());
    }
    return states;
}

// Follows the path one label per level, to any depth: "View/Lock Canvas" finds View, steps into
// its menu and looks for Lock Canvas there. If a label occurs twice in one menu, the last one
// wins. The result is null when a label is missing, when a row before the last has no submenu, or
// when the row found is not an OptionsMenuAction.
OptionsMenuAction *findRow(const QMenu *menu, const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'));
    const QMenu *current = menu;
    for (int i = 0; i < parts.size(); ++i) {
        QAction *found = nullptr;
        for (QAction *action : current->actions()) {
            if (stripMnemonics(action->text()) == parts.at(i))
                found = action;
        }
        if (!found)
            return nullptr;
        if (i + 1 == parts.size())
            return qobject_cast<OptionsMenuAction *>(found);
        current = found->menu();
        if (!current)
            return nullptr;
    }
    return nullptr;
}

// Looks at the direct rows only and passes over a plain row with the same title. Returns null when
// there is no such submenu; the menu returned still belongs to its parent.
QMenu *findSubmenu(const QMenu *menu, const QString &title)
{
    for (QAction *action : menu->actions()) {
        if (action->menu() && stripMnemonics(action->text()) == title)
            return action->menu();
    }
    return nullptr;
}

} // namespace

// One MainWindow serves all the tests, so state carries over from one to the next. init resets the
// board, its lock, undo stack and view; the info HUD, the window bars and the key bindings are put
// back by the tests that change them.
class TestCanvasContextMenu : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> m_window;
    // Does not own the items: init deletes them through the scene and then clears this list, so a
    // pointer is good only within the test that added it.
    QList<MovableImageItem *> m_images;

    ImageCanvas *canvas() const { return m_window->canvas; }

    MovableImageItem *addImage(QPointF pos)
    {
        QImage pixels(40, 30, QImage::Format_RGBA8888);
        pixels.fill(Qt::darkCyan);
        auto *item = new MovableImageItem(pixels);
        item->setPos(pos);
        canvas()->addItem(item);
        m_images.append(item);
        return item;
    }

    // The caller owns the menu, which is not shown. Rows and key texts reflect the moment of this
    // call, so a test must set up the board first and build again after a change.
    std::unique_ptr<ReopenableMenu> build()
    {
        return std::unique_ptr<ReopenableMenu>(buildContextMenu(CanvasMenuContext{canvas(), m_window.get()}));
    }

private slots:
    void initTestCase()
    {
        // Cleared before the window is made, so that stored settings cannot change the states the
        // tests start from.
        QSettings().clear();
        m_window = std::make_unique<MainWindow>();
        m_window->show();
        m_window->setGeometry(0, 0, 700, 560);
        // A failure here makes Qt Test skip all the test functions.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }
    // Widgets must be destroyed before the QApplication, so the window is not left to this
    // object's destructor.
    void cleanupTestCase() { m_window.reset(); }
    void init()
    {
        // The action is a toggle: without the check it would lock a board that is unlocked.
        if (canvas()->canvasLocked)
            canvas()->toggleCanvasLockAction();
        canvas()->scene->clearSelection();
        // items() returns a list of its own, so removing items does not disturb the loop. It runs
        // from the topmost item down, so a group's children are passed over before the group is
        // deleted and takes them with it.
        for (QGraphicsItem *item : canvas()->scene->items()) {
            if (!item->parentItem() && (dynamic_cast<MovableImageItem *>(item) || dynamic_cast<GroupItem *>(item))) {
                // removeItem hands ownership back to the caller, hence the delete that follows.
                canvas()->scene->removeItem(item);
                delete item;
            }
        }
        m_images.clear();
        // The "empty board" row relies on this: Undo and Redo are expected disabled there.
        canvas()->undoStack->clear();
        canvas()->setViewState(0, 0, 1.0);
    }

    // On a locked board with an image these rows, and only these, are enabled.
    void lockedBoardEnablesOnlyWhatReads()
    {
        addImage(QPointF(0, 0));
        canvas()->toggleCanvasLockAction();
        QVERIFY(canvas()->lockApplied);
        const auto menu = build();
        QStringList enabled;
        const QMap<QString, bool> states = allRowStates(menu.get());
        for (auto it = states.cbegin(); it != states.cend(); ++it) {
            if (it.value())
                enabled.append(it.key());
        }
        QStringList expected = {"Export Images...", "Preferences...", "File/New", "File/Open...", "File/Open Recent",
                                "File/Save", "File/Save As...", "File/Quit", "Edit/Select All", "Edit/Preferences...",
                                "Image/Greyscale", "View/Frame View", "View/Always on Top",
                                "View/Transparent Background", "View/Frameless", "View/Fullscreen", "View/Window Bars",
                                "View/Grid", "View/Smart Guides", "View/Lock Canvas", "View/Info HUD",
                                "Help/Documentation", "Help/Keyboard Shortcuts", "Help/About Corvana..."};
        // The whole lists are compared, so a row that is wrongly enabled fails the test just as a
        // missing one does. Sorting lets the expected rows be written in menu order.
        expected.sort();
        enabled.sort();
        QCOMPARE(enabled, expected);
        QCOMPARE(findRow(menu.get(), QStringLiteral("View/Lock Canvas"))->isChecked(), true);
    }

    // Rows enabled and disabled by the board's content and selection.
    void rowsFollowTheBoard_data()
    {
        // "board" names the set-up that the test builds, and the two lists name rows by the paths
        // of allRowStates. Rows of the menu that are in neither list are not checked.
        QTest::addColumn<QString>("board");
        QTest::addColumn<QStringList>("enabled");
        QTest::addColumn<QStringList>("disabled");

        QTest::newRow("empty board") << "empty"
                                     << QStringList{"Import...", "Tools/Text Tool", "Edit/Preferences..."}
                                     << QStringList{"Edit/Select All", "Tools/Crop", "View/Frame View", "Cut", "Copy",
                                                    "Undo", "Redo", "Edit/Deselect All"};
        // Undo is enabled here because making the group leaves an undo entry.
        QTest::newRow("one group")
            << "group"
            << QStringList{"Edit/Ungroup", "Cut", "Copy", "Edit/Duplicate", "Edit/Delete", "Transform/Rotate Mode",
                           "Transform/Flip Horizontal", "Image/Adjust Opacity", "Edit/Deselect All", "Undo"}
            << QStringList{"Transform/Stack", "Transform/Align", "Transform/Match Heights", "Transform/Match Widths",
                           "Transform/Sort Selection", "Transform/Compact Rows", "Transform/Pack Densely",
                           "Transform/Distribute Selection", "Image/Greyscale Selected"};
        // The group does not count as an image for the disabled rows: Match Heights and Distribute
        // Selection are off with one image beside it, and on in the next case with two images.
        QTest::newRow("a group and an image")
            << "group+image"
            << QStringList{"Transform/Stack", "Transform/Align", "Image/Greyscale Selected", "Edit/Group"}
            << QStringList{"Transform/Match Heights", "Transform/Match Widths", "Transform/Sort Selection",
                           "Transform/Compact Rows", "Transform/Pack Densely", "Transform/Distribute Selection"};
        QTest::newRow("two images") << "two images"
                                    << QStringList{"Transform/Stack", "Transform/Match Heights",
                                                   "Transform/Distribute Selection", "Edit/Group"}
                                    << QStringList{"Edit/Ungroup"};
    }
    void rowsFollowTheBoard()
    {
        QFETCH(QString, board);
        QFETCH(QStringList, enabled);
        QFETCH(QStringList, disabled);

        if (board != QLatin1String("empty")) {
            MovableImageItem *a = addImage(QPointF(0, 0));
            MovableImageItem *b = addImage(QPointF(60, 0));
            // Matches both "group" and "group+image"; the second adds its extra image further
            // down.
            if (board.startsWith(QLatin1String("group"))) {
                a->setSelected(true);
                b->setSelected(true);
                canvas()->groupSelected();
                // Whatever grouping leaves selected is dropped, so that the group alone is
                // selected afterwards.
                canvas()->scene->clearSelection();
                GroupItem *group = nullptr;
                // The group is looked up in the scene; init removed any earlier one, so there is
                // just one to find.
                for (QGraphicsItem *item : canvas()->scene->items()) {
                    if (auto *g = dynamic_cast<GroupItem *>(item))
                        group = g;
                }
                QVERIFY(group);
                group->setSelected(true);
                if (board == QLatin1String("group+image"))
                    addImage(QPointF(200, 0))->setSelected(true);
            } else {
                a->setSelected(true);
                b->setSelected(true);
            }
        }
        const auto menu = build();
        const QMap<QString, bool> states = allRowStates(menu.get());
        for (const QString &row : enabled) {
            QVERIFY2(states.contains(row), qPrintable(row));
            QVERIFY2(states.value(row), qPrintable(row + QStringLiteral(" should be enabled")));
        }
        for (const QString &row : disabled) {
            // value() gives false for a missing key, so without this check a renamed or removed
            // row would pass as disabled.
            QVERIFY2(states.contains(row), qPrintable(row));
            QVERIFY2(!states.value(row), qPrintable(row + QStringLiteral(" should be disabled")));
        }
    }

    // The top of the menu, and Extract Frames only for animated selections.
    void topRowsInOrder()
    {
        // Nothing is selected, so the exact comparison also shows that Extract Frames is absent.
        // Separators are listed as "-" to check the grouping of the rows too.
        const auto menu = build();
        QStringList labels;
        for (QAction *action : menu->actions())
            labels.append(action->isSeparator() ? QStringLiteral("-") : stripMnemonics(action->text()));
        QCOMPARE(labels, QStringList({"Import...", "Export Images...", "-", "Undo", "Redo", "-", "Cut", "Copy",
                                      "Paste", "-", "File", "Edit", "Transform", "Image", "Tools", "View", "Help",
                                      "Preferences...", "-", "Properties"}));
    }

    // A rebinding shows at the next opening; fixed texts stay.
    void keyTextsAreTheBindingsInForce()
    {
        ShortcutManager *registry = ShortcutManager::instance();
        QVERIFY(registry->setBinding(QStringLiteral("edit.undo"), {QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_U)}));
        // The Color Sampler row is expected to keep its fixed text "E / I" although its key is now
        // K.
        QVERIFY(registry->setBinding(QStringLiteral("tools.eyedropper"), {QKeySequence(Qt::Key_K)}));
        const auto menu = build();
        // The bindings are reset before the comparisons because a failing QCOMPARE returns at once
        // and would leave them to later tests. The menu already built keeps the texts it was
        // given, so Undo still reads Ctrl+Alt+U below.
        registry->resetBinding(QStringLiteral("edit.undo"));
        registry->resetBinding(QStringLiteral("tools.eyedropper"));
        QCOMPARE(findRow(menu.get(), QStringLiteral("Undo"))->shortcutText(), QStringLiteral("Ctrl+Alt+U"));
        QCOMPARE(findRow(menu.get(), QStringLiteral("Tools/Color Sampler"))->shortcutText(), QStringLiteral("E / I"));
        QCOMPARE(findRow(menu.get(), QStringLiteral("Tools/Crop"))->shortcutText(), QStringLiteral("Hold C"));
        QCOMPARE(findRow(menu.get(), QStringLiteral("View/Fullscreen"))->shortcutText(), QStringLiteral("Ctrl+F / F11"));
        const auto again = build();
        QCOMPARE(findRow(again.get(), QStringLiteral("Undo"))->shortcutText(), QStringLiteral("Ctrl+Z"));
    }

    // Clicking Info HUD hands the row's state after the click to the board.
    void infoHudGetsTheStateAfterTheClick()
    {
        // The starting state is read, not assumed, and the second trigger at the end restores it.
        const bool shown = canvas()->isInfoHudVisible();
        auto menu = build();
        OptionsMenuAction *row = findRow(menu.get(), QStringLiteral("View/Info HUD"));
        QCOMPARE(row->isChecked(), shown);
        row->trigger(); // as a click on the row does
        QCOMPARE(canvas()->isInfoHudVisible(), !shown);
        // Assigning the new menu deletes the old one and its actions, so the row has to be looked
        // up again before it is used.
        menu = build();
        row = findRow(menu.get(), QStringLiteral("View/Info HUD"));
        QCOMPARE(row->isChecked(), !shown);
        row->trigger();
        QCOMPARE(canvas()->isInfoHudVisible(), shown);
    }

    // The window-mode rows run the window's modes.
    void viewRowsRunTheWindowModes()
    {
        ViewManager *view = m_window->viewManager;
        auto menu = build();
        // Expects the bars to be showing at the start: the first trigger hides them and the one
        // from the rebuilt menu brings them back for later tests.
        findRow(menu.get(), QStringLiteral("View/Window Bars"))->trigger();
        QVERIFY(!view->showChrome);
        menu = build();
        OptionsMenuAction *bars = findRow(menu.get(), QStringLiteral("View/Window Bars"));
        QVERIFY(!bars->isChecked());
        bars->trigger();
        QVERIFY(view->showChrome);
    }

    // The direct submenus are frameless and translucent; the ones a level deeper are not.
    void submenuWindows()
    {
        const auto menu = build();
        QVERIFY(menu->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(menu->testAttribute(Qt::WA_TranslucentBackground));
        for (const char *title : {"File", "Edit", "Transform", "Image", "Tools", "View", "Help"}) {
            QMenu *submenu = findSubmenu(menu.get(), QString::fromLatin1(title));
            QVERIFY2(submenu, title);
            QVERIFY2(submenu->windowFlags() & Qt::FramelessWindowHint, title);
            QVERIFY2(submenu->testAttribute(Qt::WA_TranslucentBackground), title);
        }
        // Neither pointer can be null here, as the loop above has verified both titles.
        const QMenu *file = findSubmenu(menu.get(), QStringLiteral("File"));
        const QMenu *transform = findSubmenu(menu.get(), QStringLiteral("Transform"));
        const QList<const QMenu *> plain = {findSubmenu(file, QStringLiteral("Open Recent")),
                                            findSubmenu(transform, QStringLiteral("Stack")),
                                            findSubmenu(transform, QStringLiteral("Align"))};
        for (const QMenu *submenu : plain) {
            QVERIFY(submenu);
            QVERIFY2(!(submenu->windowFlags() & Qt::FramelessWindowHint), qPrintable(submenu->title()));
            QVERIFY2(!submenu->testAttribute(Qt::WA_TranslucentBackground), qPrintable(submenu->title()));
        }
    }

    // A right click on the board opens the menu at the release point; a right press on
    // it, or beside it, opens a fresh one there; a left click beside it only closes it.
    void rightClickOpensAndReopens()
    {
        addImage(QPointF(0, 0));
        QWidget *viewport = canvas()->viewport();
        // Empty board: with the view centred on the origin, the image lies near the middle of the
        // window, which is 700 px wide.
        const QPoint press(120, 24);
        // Differs from the press, so the position check below can tell which of the two points the
        // menu uses.
        const QPoint release = press + QPoint(3, 2); // within 5 px: still a click

        QList<QPoint> opened;
        QList<bool> copyEnabled;
        int step = 0;
        // Sending the release does not return until the menu has closed, so the steps taken while
        // it is open have to come from a timer.
        QTimer driver;
        driver.setInterval(10);
        connect(&driver, &QTimer::timeout, this, [&] {
            auto *menu = qobject_cast<ReopenableMenu *>(QApplication::activePopupWidget());
            // Each menu is handled once: the property marks it, and a freshly opened menu does not
            // have it yet. A menu that is not visible yet is left for a later tick.
            if (!menu || menu->property("seen").toBool() || !menu->isVisible())
                return;
            menu->setProperty("seen", true);
            opened.append(menu->pos());
            copyEnabled.append(findRow(menu, QStringLiteral("Copy"))->isEnabled());
            if (step++ == 0) {
                // The selection changes while the menu is open: the fresh one reads it.
                m_images.first()->setSelected(true);
                // The point is in the menu's coordinates: 40 px left of its corner and 12 px down,
                // so outside it. The release was at (123, 26) in the viewport, so the fresh menu
                // belongs at (83, 38).
                QTest::mousePress(menu, Qt::RightButton, {}, QPoint(-40, 12));
            } else {
                // The second menu is dismissed with the left button; this also ends the wait in
                // the release below.
                QTest::mouseClick(menu, Qt::LeftButton, {}, QPoint(-40, 12));
            }
        });
        driver.start();
        sendMouse(viewport, QEvent::MouseButtonPress, press, Qt::RightButton, Qt::RightButton);
        sendMouse(viewport, QEvent::MouseButtonRelease, release, Qt::RightButton, Qt::NoButton);
        driver.stop();

        // Exactly two: the right press opened one more menu and the left click opened none.
        QCOMPARE(opened.size(), 2);
        // Copy is off in the first menu, with nothing selected, and on in the second, opened after
        // the image was selected.
        QCOMPARE(copyEnabled, QList<bool>({false, true}));
        QCOMPARE(opened.at(0), viewport->mapToGlobal(release));
        QCOMPARE(opened.at(1), viewport->mapToGlobal(release) + QPoint(-40, 12));
        QVERIFY(!QApplication::activePopupWidget());
    }
};

CORVANA_TEST_MAIN(TestCanvasContextMenu)
#include "tst_canvascontextmenu.moc"
