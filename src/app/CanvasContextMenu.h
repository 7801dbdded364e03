// The board's right-click menu: a compact repetition of nearly every command of the
// menu bar, with a few frequent verbs at the top and seven submenus (File, Edit,
// Transform, Image, Tools, View, Help). It is built from scratch at each opening, so
// every row's enabled state, check mark and key text show the board at that moment,
// and thrown away when it closes. A right press on the open menu, or beside it, closes
// it and opens a fresh one there.
#pragma once

#include <QMenu>
#include <QPoint>

class ImageCanvas;
class MainWindow;

// What one opening is about; built by the caller, passed to every builder.
struct CanvasMenuContext
{
    ImageCanvas *canvas = nullptr; // the board clicked on (not owned)
    MainWindow *window = nullptr;  // the window holding it (not owned)
};

// The top-level context menu: a right press on it (or outside it while no submenu is
// open) asks for a fresh menu at that point.
class ReopenableMenu : public QMenu
{
    Q_OBJECT
public:
    explicit ReopenableMenu(QWidget *parent);
    ~ReopenableMenu() override;

    QPoint reopenPos;             // global screen point of the right press
    bool reopenRequested = false; // set by a right press; the menu closed itself then

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

// Opens the menu at the global point and returns when it closed without asking to be
// reopened (each reopening builds a new menu at the new point).
void showContextMenuAt(const CanvasMenuContext &context, QPoint globalPos);

// A new menu for the board's current state; its parent is the canvas, the caller owns
// and deletes it.
ReopenableMenu *buildContextMenu(const CanvasMenuContext &context);

// Each appends its submenu to `parent` and fills it.
void addFileSubmenu(const CanvasMenuContext &context, QMenu *parent);
void addEditSubmenu(const CanvasMenuContext &context, QMenu *parent);
void addTransformSubmenu(const CanvasMenuContext &context, QMenu *parent);
void addImageSubmenu(const CanvasMenuContext &context, QMenu *parent);
void addToolsSubmenu(const CanvasMenuContext &context, QMenu *parent);
void addViewSubmenu(const CanvasMenuContext &context, QMenu *parent);
void addHelpSubmenu(const CanvasMenuContext &context, QMenu *parent);
