// The program's main window (one per process): the board under the menu bar, the
// command catalogue that the menus and keys reach, the window title with its modified
// mark, and the question about unsaved changes on close.
//
// Split by concern:
//   MainWindow.cpp       construction, wiring, title, closing
//   MainWindowMenus.cpp  the command catalogue and the menu bar (createMenus)
//   MainWindowFiles.cpp  new, open, save, new window, auto-backup, recent projects,
//                        session recovery
#pragma once

#include <QMainWindow>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>

#include <memory>

class CrashRecovery;
class CustomTitleBar;
class FrameBlobAdoption;
class ImageCanvas;
class PreferencesDialog;
class QKeyEvent;
class QMenu;
class QMenuBar;
class QMouseEvent;
class QTimer;
class QUrl;
class ShortcutsDialog;
class ToastNotification;
class ViewManager;
template<typename T> class QFutureWatcher;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    ImageCanvas *canvas = nullptr; // the board; child of the window, never null
    ToastNotification *toast = nullptr; // child of the canvas, floating over the board
    // Window modes, the View menu, the edges and the right button; child of the window.
    ViewManager *viewManager = nullptr;
    // The window's own title bar holding the menu bar; in the central widget above the board.
    CustomTitleBar *titleBar = nullptr;

    // The window's menu bar. It sits inside the title bar rather than in QMainWindow's own
    // place, so QMainWindow::menuBar (which would make a second, empty one) is not used.
    QMenuBar *menuBar() const { return m_menuBar; }

    // Opens the product's documentation page in the desktop's browser.
    void openDocumentation();
    // Opens a web page in the desktop's browser; without one, a toast says so.
    void openWebPage(const QUrl &url);

    // "Corvana", then " - <file name>" with a current project, then " *" while the
    // undo stack is not clean.
    void updateWindowTitle();

    // Puts every action of the menu (recursing into submenus) that has at least one
    // shortcut on the window as well, so its keys work whenever the window is active,
    // also while the menu bar is hidden.
    static void addMenuShortcutsToWindow(QWidget *window, QMenu *menu);

    // True at once when the board has no unsaved changes; otherwise asks "Unsaved
    // Changes": Discard gives true, Save gives whether the board is saved afterwards
    // (false when the save was cancelled or failed), Cancel gives false.
    bool maybeSave();

    // ---- file commands (MainWindowFiles.cpp) ----
    CrashRecovery *crashRecovery = nullptr; // this window's session; child of the window
    QTimer *autoBackupTimer = nullptr;      // fires autoBackup; child of the window
    QMenu *openRecentMenu = nullptr;        // the File menu's Open Recent submenu
    // Program started by openNewWindow; empty means this program's own executable.
    QString newWindowProgram;

    QString currentProjectPath() const { return m_currentProjectPath; }
    // The board's project path becomes `path` (empty: untitled); the session is told so
    // the next auto-backup goes to the matching file; the title follows.
    void setCurrentFile(const QString &path);
    // Once at start, when no document was named on the command line: offers the backup
    // of a session that did not end cleanly, if there is one.
    void offerSessionRecovery();
    // Re-reads "autobackup/enabled" and "autobackup/interval" (minutes, clamped to 1..120).
    void applyAutoBackupSettings();
    // Rebuilds the Open Recent submenu; populateRecentMenu fills another menu the same way.
    void updateRecentFilesMenu();
    void populateRecentMenu(QMenu *menu);
    // True while an auto-backup is being written.
    bool autoBackupRunning() const { return m_autoBackupWatcher != nullptr; }
    // Blocks until a running auto-backup has finished (its completion has run).
    void waitForAutoBackup();
    // True while a close asked for during a save, a blocking load or an import waits for
    // the board to be free (see closeEvent).
    bool closeWaitsForBoard() const { return m_closeWhenBoardFree; }

public slots:
    void newFile();
    void newFileAction() { newFile(); }
    void openFile();
    void openFileAction() { openFile(); }
    // Opens a project (also a project dropped on the board or named on the command line).
    void openFilePath(const QString &path);
    // The "Open Failed" box for `path`, saying why: `reason`, or when that is empty what
    // is found wrong with the file. The reason also goes to the log.
    void showOpenFailure(const QString &path, const QString &reason = QString());
    // Opens a BeeRef board as a new untitled board (modified when items came); a file
    // that cannot be read leaves the board as it was and says "Open Failed".
    void importBoardFile(const QString &path);
    void save();
    void saveAction() { save(); }
    void saveAs();
    void saveAsAction() { saveAs(); }
    // Checks the target and writes the board; a failure shows "Save Failed" and
    // returns false with nothing else changed.
    bool writeProject(const QString &path);
    // Starts a second instance of the program, detached, without arguments.
    void openNewWindow();
    // The auto-backup timer's slot: writes a snapshot of a modified board on a worker.
    void autoBackup();
    // The About box, modal; destroyed when it closes.
    void showAbout();
    // Edit > Preferences: one dialog at a time, non-modal; asking again raises it.
    void showPreferences();
    // Help > Keyboard Shortcuts: the reference of every key, one at a time, non-modal.
    void showShortcuts();
    // File > Export Images: writes the selection (or the whole board) into a folder the
    // user picks; a toast with "Open output directory", or a box listing failed files.
    void exportImagesAction();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result) override;
    void changeEvent(QEvent *event) override;
    // Watches the application's windows for a dialog of this window opening or closing
    // (see giveFocusToDialog and returnFocusAfterDialog).
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createMenus();
    // A dialog of this window (or of one of its dialogs) that had the focus has just been
    // hidden: the window it came from takes the focus back, and for this window the board
    // has the keyboard focus. A window manager does so for its transient windows; without
    // one the X focus falls back to the root window, and the window's shortcuts would stay
    // dead until the next click.
    void returnFocusAfterDialog(QWidget *dialog);
    // A dialog of this window (or of one of its dialogs) is being shown: it takes the
    // keyboard, as a window manager gives it to a new transient window. Without one, a
    // dialog that is not modal would open without the X focus, and the keys typed next
    // would reach the board behind it.
    void giveFocusToDialog(QWidget *dialog);
    // The window a dialog came from, when it is this window or one of its dialogs and
    // shown; null otherwise.
    QWidget *dialogOwner(QWidget *dialog) const;
    // The keyboard moved to `focus` soon after a hand-back: when a window manager passed
    // it on to another of the dialogs still open, with no press of the user there, the
    // window it was handed back to takes it again.
    void keepHandedBackKeyboard(QWindow *focus);
    // Shows a canvas notice in the toast (upper area, 1500 ms); nothing without a toast.
    void showUndoToast(const QString &text);
    // A close put off while the board was busy (closeEvent) is carried out, once nothing
    // runs on the board any more and no dialog is open (a failed save's box is answered
    // first).
    void closeWhenBoardFree();
    // A press held back while the board is busy: one that would have run a command says
    // why nothing happens (the toast); Ctrl+Q, or a click on the title bar's close button,
    // asks to close as the window's close does.
    void answerDroppedKeyPress(const QKeyEvent &press);
    void answerDroppedMousePress(const QMouseEvent &press);
    // "ON" in green or "OFF" in red, as rich text for the toasts.
    static QString stateWord(bool on);

    void createFileCommands();
    // Steps of openFilePath after the unsaved-changes question.
    void openPathAnswered(const QString &path);
    // Tells once what the load of `path` could not read ("Project Partly Read").
    void reportLoadProblems(const QString &path);
    // "Wait for load to finish before saving" while a project load runs; true then.
    bool refuseSaveWhileLoading();
    void onAutoBackupFinished();
    // Before a project opened by its path is loaded: offers the backup a session that
    // did not end cleanly left of it, when that backup is newer than the project file.
    enum class AbandonedBackupAnswer { None, Discarded, Recovered, Cancelled };
    AbandonedBackupAnswer offerAbandonedBackup(const QString &path);

    // What an auto-backup task did: the file it wrote (or tried), and why it failed.
    struct AutoBackupResult;

    QPointer<PreferencesDialog> m_preferences; // null while no Preferences dialog is open
    QPointer<ShortcutsDialog> m_shortcuts;     // null while no Keyboard Shortcuts dialog is open
    // The window the last hand-back gave the keyboard to, and since when; null once a
    // dialog has opened since, or the keyboard was kept for it.
    QPointer<QWidget> m_keyboardHandedTo;
    QElapsedTimer m_sinceKeyboardHandBack;
    QString m_currentProjectPath; // empty while the board has no file
    QMenuBar *m_menuBar = nullptr;
    QFutureWatcher<AutoBackupResult> *m_autoBackupWatcher = nullptr; // set while a backup runs
    // The animations whose frame blobs the running backup writes, to keep them afterwards.
    std::shared_ptr<FrameBlobAdoption> m_autoBackupBlobs;
    // A recovery question is open: no auto-backup may replace the backup it offers.
    bool m_recoveryQuestionOpen = false;
    // The window was asked to close while a save, a blocking load or an import ran on the
    // board; it closes once that is over (closeWhenBoardFree).
    bool m_closeWhenBoardFree = false;
};
