// The program's main window (one per process): the board under the menu bar, the
// command catalogue that the menus and keys reach, the window title with its modified
// mark, and the question about unsaved changes on close.
//
// Split by concern:
//   MainWindow.cpp       construction, wiring, title, closing
//   MainWindowMenus.cpp  the command catalogue and the menu bar (createMenus)
#pragma once

#include <QMainWindow>
#include <QString>

class ImageCanvas;
class ToastNotification;

class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    ImageCanvas *canvas = nullptr; // the board; child of the window, never null
    ToastNotification *toast = nullptr; // child of the canvas, floating over the board

    // "Corvana", then " - <file name>" with a current project, then " *" while the
    // undo stack is not clean.
    void updateWindowTitle();

    // Puts every action of the menu (recursing into submenus) that has at least one
    // shortcut on the window as well, so its keys work whenever the window is active,
    // also while the menu bar is hidden.
    static void addMenuShortcutsToWindow(QWidget *window, QMenu *menu);

    // True at once when the board has no unsaved changes; otherwise asks "Unsaved
    // Changes" and returns true for Discard, false for Cancel.
    bool maybeSave();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void createMenus();
    // Shows a canvas notice in the toast (upper area, 1500 ms); nothing without a toast.
    void showUndoToast(const QString &text);
    // "ON" in green or "OFF" in red, as rich text for the toasts.
    static QString stateWord(bool on);

    QString m_currentProjectPath; // empty while the board has no file
};
