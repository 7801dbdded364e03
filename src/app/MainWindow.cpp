#include "app/MainWindow.h"

#include "app/AboutDialog.h"
#include "app/CustomTitleBar.h"
#include "app/HangWatchdog.h"
#include "app/ShortcutManager.h"
#include "app/StyleSheets.h"
#include "app/ViewManager.h"
#include "canvas/ImageCanvas.h"
#include "platform/NativeFrame.h"
#include "project/CrashRecovery.h"
#include "project/UserInputBlocker.h"
#include "widgets/ToastNotification.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QUndoStack>
#include <QVBoxLayout>
#include <QWindow>

namespace {

// The window of the program's last mouse press, wherever it landed.
QPointer<QWidget> &lastPressedWindow()
{
    static QPointer<QWidget> window;
    return window;
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    // Frameless from the start, as the view modes keep it: changing a window's flags once
    // its children exist re-creates it and re-polishes every child under the style sheet.
    : QMainWindow(parent, Qt::Window | Qt::FramelessWindowHint)
{
    canvas = new ImageCanvas(this);
    viewManager = new ViewManager(this, canvas, this);
    setAttribute(Qt::WA_TranslucentBackground);
    // Read by the hang watchdog's heartbeat on this (the GUI) thread.
    setHangStatsProvider([board = canvas] {
        HangWatchdog::SceneStats stats;
        stats.items = board->scene ? static_cast<qint32>(board->scene->items().size()) : 0;
        stats.selected = board->selectedBoardItemCount();
        stats.zoom = board->transform().m11();
        return stats;
    });

    toast = new ToastNotification(canvas);
    createFileCommands();
    // Our own menu bar, never QMainWindow's: the title bar takes it in below.
    m_menuBar = new QMenuBar(this);
    createMenus();
    styleMenuBarMenus(menuBar());

    titleBar = new CustomTitleBar(this, this);
    titleBar->setMenuBar(m_menuBar);
    titleBar->installEdgeFilter(viewManager);

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(titleBar, 0);
    layout->addWidget(canvas, 1);
    setCentralWidget(central);

    setMinimumSize(400, 300);

    connect(this, &QWidget::windowTitleChanged, titleBar, &CustomTitleBar::setTitle);
    connect(canvas->undoStack, &QUndoStack::cleanChanged, this, &MainWindow::updateWindowTitle);
    connect(canvas, &ImageCanvas::groupMarqueeModeToggled, this, [this](bool on) {
        toast->showMessage(on ? tr("ON: In-Group Marquee Selection Mode") : tr("ON: Group Selection Mode"),
                           1200, int(ToastPlacement::Upper));
    });
    connect(viewManager, &ViewManager::alwaysOnTopChanged, this, [this](bool on) {
        toast->showMessage(tr("Always on Top: %1").arg(stateWord(on)), 1200, int(ToastPlacement::NearBottom));
    });
    connect(canvas, &ImageCanvas::smartGuidesToggled, this, [this](bool on) {
        toast->showMessage(tr("Smart Guides: %1").arg(stateWord(on)), 1200, int(ToastPlacement::NearBottom));
    });
    connect(canvas, &ImageCanvas::canvasLockToggled, this, [this](bool locked) {
        const QString icon = QStringLiteral(
            "<img src=\":/icons/phosphor/%1.svg\" width=\"18\" height=\"18\" style=\"vertical-align:middle;\">&nbsp; ")
            .arg(locked ? QStringLiteral("lock") : QStringLiteral("lock-open"));
        toast->showMessage(icon + (locked ? tr("Canvas Locked") : tr("Canvas Unlocked")), 1200,
                           int(ToastPlacement::NearBottom));
    });

    // A close asked for during a save waits for its end; the presses a save holds back
    // are answered here.
    connect(canvas, &ImageCanvas::boardOperationsEnded, this, &MainWindow::closeWhenBoardFree, Qt::QueuedConnection);
    connect(UserInputBlocker::droppedPresses(), &DroppedPresses::keyPressDropped, this,
            &MainWindow::answerDroppedKeyPress);
    connect(UserInputBlocker::droppedPresses(), &DroppedPresses::mousePressDropped, this,
            &MainWindow::answerDroppedMousePress);

    updateWindowTitle();
    viewManager->restoreState();
    // Every dialog of the window, wherever it is opened (file dialogs, message boxes, the
    // program's own dialogs), gives the focus back when it closes.
    qApp->installEventFilter(this);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &MainWindow::keepHandedBackKeyboard);
}

MainWindow::~MainWindow()
{
    // The heartbeat may outlive the window: it must not read the destroyed board.
    setHangStatsProvider({});
    // The mode manager filters the board's and the title bar's events and reads the
    // board: it goes first, before the board is torn down under it.
    delete viewManager;
    viewManager = nullptr;
    // The canvas dies with the window's children, after this object stopped being a
    // MainWindow: none of its or its undo stack's last signals may reach our slots.
    canvas->undoStack->disconnect(this);
    canvas->disconnect(this);
}

bool MainWindow::nativeEvent(const QByteArray &eventType, void *message, qintptr *result)
{
    if (handleNcCalcSize(eventType, message, result))
        return true;
    return QMainWindow::nativeEvent(eventType, message, result);
}

void MainWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::WindowStateChange && titleBar)
        titleBar->syncMaximizeState();
    QMainWindow::changeEvent(event);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress && event->spontaneous() && watched->isWidgetType())
        lastPressedWindow() = static_cast<QWidget *>(watched)->window();
    // Only shows and hides the program makes (a dialog opening or closing), not a window
    // manager's minimising and restoring.
    const QEvent::Type type = event->type();
    if ((type == QEvent::Show || type == QEvent::Hide) && !event->spontaneous() && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        if (widget != this && widget->isWindow()
            && (widget->windowType() == Qt::Dialog || widget->windowType() == Qt::Window)) {
            if (type == QEvent::Show) {
                giveFocusToDialog(widget);
            } else {
                returnFocusAfterDialog(widget);
                // A put-off close waits for the boxes that the board's operation showed.
                if (m_closeWhenBoardFree)
                    QMetaObject::invokeMethod(this, &MainWindow::closeWhenBoardFree, Qt::QueuedConnection);
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

QWidget *MainWindow::dialogOwner(QWidget *dialog) const
{
    QWidget *owner = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    if (!owner || !owner->isVisible())
        return nullptr;
    // Only the dialogs this window opened, directly or from one of its dialogs.
    QWidget *root = owner;
    while (root != this && root->parentWidget())
        root = root->parentWidget()->window();
    return root == this ? owner : nullptr;
}

void MainWindow::giveFocusToDialog(QWidget *dialog)
{
    // A dialog opening takes the keyboard from whatever window had it back last.
    m_keyboardHandedTo = nullptr;
    // Only while the program has the keyboard: a dialog that opens while the user works in
    // another program takes nothing. Right after a menu row was chosen no window has the
    // focus (the menu had it), but the window the menu belongs to is still the active one.
    const bool programHasKeyboard = QGuiApplication::focusWindow() || QApplication::activeWindow();
    if (!programHasKeyboard || !dialogOwner(dialog) || dialog->testAttribute(Qt::WA_ShowWithoutActivating)
        || (dialog->windowFlags() & Qt::WindowDoesNotAcceptFocus))
        return;
    // Straight to the platform (QWidget::activateWindow counts a dialog as active while its
    // owner is); the X platform activates the window once it is mapped.
    if (QWindow *handle = dialog->windowHandle())
        handle->requestActivate();
}

void MainWindow::returnFocusAfterDialog(QWidget *dialog)
{
    QWidget *owner = dialogOwner(dialog);
    if (!owner)
        return;
    // A dialog the program closes while the user works elsewhere takes nothing back. The
    // focus may be in a popup of the dialog as it closes (Return in the file name's
    // completion list accepts a file dialog): the dialog had the keyboard then too. Such a
    // popup has no parent; it hands its focus to the field it completes.
    bool hadKeyboard = QApplication::activeWindow() == dialog
                       || (dialog->windowHandle() && QGuiApplication::focusWindow() == dialog->windowHandle());
    if (QWidget *popup = QApplication::activePopupWidget(); popup && !hadKeyboard) {
        QWidget *anchor = popup->parentWidget() ? popup->parentWidget() : popup->focusProxy();
        hadKeyboard = anchor && anchor->window() == dialog;
    }
    // The press that closes a dialog (its Close button or cross) also gave it the
    // keyboard: the X platform, or the window manager, activates the window a press lands
    // on. The program may not have heard of that when the press's release closes the
    // dialog, and still counts another of its windows as active; without a window
    // manager the keyboard would stay with the screen's root window.
    if (!hadKeyboard && (QApplication::activeWindow() || QGuiApplication::focusWindow()))
        hadKeyboard = lastPressedWindow() == dialog;
    if (!hadKeyboard)
        return;
    // A modal dialog still open over the owner keeps the focus it has.
    QWidget *modal = QApplication::activeModalWidget();
    if (modal && modal != dialog && modal != owner && modal->isVisible())
        return;
    // Straight to the platform: QWidget::activateWindow does nothing while the focus
    // window (still the hidden dialog, until the platform reports otherwise) is a
    // transient of the owner, and the owner counts as active.
    if (QWindow *handle = owner->windowHandle())
        handle->requestActivate();
    if (owner == this)
        canvas->setFocus(Qt::ActiveWindowFocusReason);
    m_keyboardHandedTo = owner;
    m_sinceKeyboardHandBack.start();
}

void MainWindow::keepHandedBackKeyboard(QWindow *focus)
{
    // As the closed dialog's window goes, a window manager may give the keyboard to a
    // window of its own choosing after the owner took it back: openbox hands it to the
    // window focused before the dialog, which, with several properties panels open, is
    // another panel. Such a move within a moment of the hand-back that no press asked
    // for is undone, once.
    constexpr qint64 kHandBackSettleMs = 500;
    QWidget *owner = m_keyboardHandedTo;
    if (!owner || !focus || m_sinceKeyboardHandBack.elapsed() > kHandBackSettleMs || focus == owner->windowHandle())
        return;
    QWidget *taker = nullptr;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->windowHandle() == focus)
            taker = window;
    }
    if (!taker || !dialogOwner(taker) || lastPressedWindow() == taker)
        return;
    m_keyboardHandedTo = nullptr;
    if (QWindow *handle = owner->windowHandle())
        handle->requestActivate();
    if (owner == this)
        canvas->setFocus(Qt::ActiveWindowFocusReason);
}

void MainWindow::updateWindowTitle()
{
    QString title = QStringLiteral("Corvana");
    if (!m_currentProjectPath.isEmpty())
        title += QStringLiteral(" - ") + QFileInfo(m_currentProjectPath).fileName();
    if (!canvas->undoStack->isClean())
        title += QStringLiteral(" *");
    setWindowTitle(title);
}

void MainWindow::showAbout()
{
    AboutDialog dialog(this);
    dialog.exec();
}

void MainWindow::addMenuShortcutsToWindow(QWidget *window, QMenu *menu)
{
    if (!window || !menu)
        return;
    for (QAction *action : menu->actions()) {
        if (QMenu *submenu = action->menu())
            addMenuShortcutsToWindow(window, submenu);
        else if (!action->shortcuts().isEmpty())
            window->addAction(action);
    }
}

QString MainWindow::stateWord(bool on)
{
    return QStringLiteral("<span style=\"color:%1;font-weight:700;\">%2</span>")
        .arg(on ? QStringLiteral("#3ddc84") : QStringLiteral("#ff6b6b"), on ? tr("ON") : tr("OFF"));
}

void MainWindow::showUndoToast(const QString &text)
{
    // Looked up when the notice arrives: the menu bar connects this before the toast exists.
    if (toast)
        toast->showMessage(text, 1500, int(ToastPlacement::Upper));
}

bool MainWindow::maybeSave()
{
    // A drag still held on the board, or a rotate, scale or opacity change run by its
    // key, is a change too: recorded first, it is asked about (and saved) with the rest.
    canvas->endPressForCommand();
    canvas->endKeyModeForCommand();
    if (canvas->undoStack->isClean())
        return true;
    const QMessageBox::StandardButton answer = QMessageBox::warning(
        this, tr("Unsaved Changes"), tr("The project has been modified.\nDo you want to save your changes?"),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    if (answer == QMessageBox::Discard)
        return true;
    if (answer == QMessageBox::Save) {
        save();
        return canvas->undoStack->isClean();
    }
    return false;
}

void MainWindow::closeWhenBoardFree()
{
    // Another operation may have started meanwhile: its end comes back here.
    if (!m_closeWhenBoardFree || canvas->boardBusy() || QApplication::activeModalWidget())
        return;
    m_closeWhenBoardFree = false;
    close();
}

void MainWindow::answerDroppedKeyPress(const QKeyEvent &press)
{
    // Only for this board's operation, and the keys aimed at this window.
    if (!canvas->boardBusy() || !isActiveWindow())
        return;
    const int combination = keyCombinationForEvent(&press);
    const QString command = combination ? ShortcutManager::instance()->ownerOf(QKeySequence(combination)) : QString();
    if (command.isEmpty())
        return;
    if (command == QLatin1String("file.quit"))
        close(); // kept until the board is free (closeEvent)
    else
        canvas->rejectIfBoardBusy();
}

void MainWindow::answerDroppedMousePress(const QMouseEvent &press)
{
    QPushButton *cross = titleBar ? titleBar->closeButton() : nullptr;
    if (!canvas->boardBusy() || press.button() != Qt::LeftButton || !cross || !cross->isVisible())
        return;
    if (cross->rect().contains(cross->mapFromGlobal(press.globalPosition().toPoint())))
        close(); // kept until the board is free (closeEvent)
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // A save or blocking load is running under this event (it pumps events): closing now
    // would delete the board under it. The close is kept for when it is over, and the
    // toast says to wait.
    if (canvas->rejectIfBoardBusy()) {
        m_closeWhenBoardFree = true;
        event->ignore();
        return;
    }
    if (!maybeSave()) {
        event->ignore();
        return;
    }
    // A running load must stop decoding before the board goes away with the window.
    canvas->cancelLoad();
    viewManager->saveState();
    autoBackupTimer->stop();
    // A backup still being written would land in the session folder after the clean
    // exit moved it away, and stay there unclaimed: let it finish first.
    waitForAutoBackup();
    crashRecovery->shutdownClean();
    event->accept();
}
