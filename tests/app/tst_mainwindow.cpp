#include "TestMain.h"

#include "ModalDialogs.h"

#include "app/MainWindow.h"
#include "app/OptionsMenuAction.h"
#include "app/ShortcutManager.h"
#include "app/StyleSheets.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "widgets/ToastNotification.h"

#include <QFileDialog>
#include <QGraphicsScene>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUndoCommand>
#include <QUndoStack>

namespace {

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
    bool seen = false;

    void arm(QMessageBox::StandardButton answer)
    {
        QTimer::singleShot(0, qApp, [this, answer] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen = true;
            title = box->windowTitle();
            text = box->text();
            for (QAbstractButton *button : box->buttons())
                buttons.append(box->standardButton(button));
            box->button(answer)->click();
        });
    }
};

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
private:
    MainWindow *m_window = nullptr;

    void pushChange()
    {
        m_window->canvas->pushUndoCommand(new QUndoCommand(QStringLiteral("Change")));
    }

private slots:
    void initTestCase()
    {
        QSettings().clear();
        // A binding the user stored earlier for Redo.
        QSettings().setValue(QStringLiteral("shortcuts/edit.redo"), QStringLiteral("Ctrl+Shift+R"));
        qApp->setStyleSheet(appStyleSheet());
        // One main window per process, as in the program.
        m_window = new MainWindow;
        m_window->show();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
    }
    void cleanupTestCase()
    {
        m_window->canvas->undoStack->setClean();
        delete m_window;
    }
    void cleanup()
    {
        m_window->canvas->undoStack->clear();
        if (!m_window->isVisible()) {
            m_window->show();
            QVERIFY(QTest::qWaitForWindowActive(m_window));
        }
    }

    void titleFollowsTheModifiedState()
    {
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
        QTest::keyClick(m_window, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(m_window->canvas->undoStack->index(), 1);
        QCOMPARE(m_window->windowTitle(), QStringLiteral("Corvana *"));
    }

    void menuBarShowsOnlyMenusWithRows()
    {
        QCOMPARE(menuTitles(*m_window), QStringList({"&File", "&Edit", "&Transform", "&View"}));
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
        QCOMPARE(rowsOf(0), QStringList({"New|", "New Window|Ctrl+Shift+N", "Open...|Ctrl+O", "Save|Ctrl+S",
                                         "Save As...|Ctrl+Shift+S", "-", "Import...|Ctrl+I", "-", "Quit|Ctrl+Q"}));
        QCOMPARE(rowsOf(1), QStringList({"Undo|Ctrl+Z", "Redo|Ctrl+Shift+R", "-", "Delete|Del", "-",
                                         "Select All|Ctrl+A", "Deselect All|Shift+A"}));
        QCOMPARE(rowsOf(2), QStringList({"Bring to Front|U", "Send to Back|Shift+U", "-", "Sort Selection|Shift+S"}));
        QCOMPARE(rowsOf(3), QStringList({"Shrink View to Selection|F8", "-", "Info HUD|`"}));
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
        QSettings().setValue(QStringLiteral("lastImportDir"), dir.path());

        OptionsMenuAction *row = rowFor(*m_window, QStringLiteral("file.import"));
        QVERIFY(row);
        QCOMPARE(ShortcutManager::instance()->entry(QStringLiteral("file.import"))->description, QStringLiteral("Import"));
        corvana::test::whenModal<QFileDialog>([](QFileDialog *dialog) {
            corvana::test::typeNameAndReturn(dialog, QStringLiteral("picked.png"));
        });
        emit row->triggered();
        ImageCanvas *canvas = m_window->canvas;
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->command(0)->text(), QStringLiteral("Import 1 image(s)"));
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
        QAction *bringToFront = m_window->menuBar()->actions().at(2)->menu()->actions().at(0);
        auto *row = qobject_cast<OptionsMenuAction *>(bringToFront);
        QVERIFY(row);
        QVERIFY(row->shortcuts().isEmpty());
        QVERIFY(!m_window->actions().contains(row));
        QVERIFY(ShortcutManager::instance()->setBinding(QStringLiteral("transform.bringToFront"),
                                                        {QKeySequence(Qt::Key_J)}));
        QCOMPARE(row->shortcutText(), QStringLiteral("J"));
        QVERIFY(row->shortcuts().isEmpty());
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
        const double before = first->zValue();
        emit rowFor(*m_window, QStringLiteral("edit.delete"))->triggered();
        QVERIFY(!first->scene());
        QVERIFY(canvas->undoStack->canUndo());
        canvas->performUndo();
        QCOMPARE(first->scene(), canvas->scene);
        QCOMPARE(first->zValue(), before);
        canvas->undoStack->clear();
        canvas->removeItem(first);
        canvas->removeItem(second);
        delete first;
        delete second;
    }

    void rowKeysWorkWhileTheMenuBarIsHidden()
    {
        m_window->menuBar()->hide();
        pushChange();
        QTest::keyClick(m_window, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(m_window->canvas->undoStack->index(), 0);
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
        QCOMPARE(m_window->canvas->undoStack->index(), 1);
        QTest::keyClick(m_window, Qt::Key_U, Qt::ControlModifier);
        QCOMPARE(m_window->canvas->undoStack->index(), 0);
        registry->resetBinding(QStringLiteral("edit.undo"));
        QCOMPARE(undo->shortcutText(), QStringLiteral("Ctrl+Z"));
    }

    void closingACleanBoardAsksNothing()
    {
        MessageBoxAnswer answer;
        answer.arm(QMessageBox::Cancel);
        QVERIFY(m_window->close());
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
        box.arm(QMessageBox::StandardButton(answer));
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
        box.arm(QMessageBox::Cancel);
        QTest::keyClick(m_window, Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(box.seen);
        QVERIFY(m_window->isVisible());
    }

    void canvasNoticesShowInTheToast_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("state");
        QTest::addColumn<QString>("expectedText");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<bool>("nearBottom");
        const QString on = QStringLiteral("<span style=\"color:#3ddc84;font-weight:700;\">ON</span>");
        const QString off = QStringLiteral("<span style=\"color:#ff6b6b;font-weight:700;\">OFF</span>");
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
        QVERIFY(QFile::exists(QStringLiteral(":/icons/phosphor/lock.svg")));
        QVERIFY(QFile::exists(QStringLiteral(":/icons/phosphor/lock-open.svg")));
    }

    void menuShortcutsGoOnTheWindowOnce()
    {
        QWidget window;
        QMenu menu;
        QAction none(QStringLiteral("No keys"));
        QAction two(QStringLiteral("Two keys"));
        two.setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_1), QKeySequence(Qt::CTRL | Qt::Key_2)});
        QMenu *sub = menu.addMenu(QStringLiteral("Sub"));
        QAction inner(QStringLiteral("Inner"));
        inner.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_3));
        QAction innerNone(QStringLiteral("Inner without keys"));
        sub->addAction(&inner);
        sub->addAction(&innerNone);
        menu.addAction(&none);
        menu.addAction(&two);
        MainWindow::addMenuShortcutsToWindow(&window, &menu);
        QCOMPARE(window.actions(), QList<QAction *>({&inner, &two}));
    }

    void windowMinimumSize()
    {
        QCOMPARE(m_window->minimumSize(), QSize(400, 300));
    }
};

CORVANA_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
