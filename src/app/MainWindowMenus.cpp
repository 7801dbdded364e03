// The command catalogue and the menu bar.
//
// Every row of the menu bar is one line of kCatalogue, in menu order. A row's command id
// is registered in the shortcut registry (own-id rows), or the row shows the binding of
// a canvas key, or a fixed text. A command joins the table when its operation exists:
// the menu bar never shows a row that does nothing, and a menu without rows is not shown.
#include "app/MainWindow.h"

#include "app/OptionsMenuAction.h"
#include "app/ShortcutManager.h"
#include "app/ViewManager.h"
#include "canvas/ImageCanvas.h"
#include "dialogs/PreferencesDialog.h"
#include "dialogs/ShortcutsDialog.h"
#include "render/SourceCache.h"
#include "transfer/ImageExport.h"
#include "widgets/ToastNotification.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <QUndoStack>
#include <QUrl>

namespace {

// The product's web pages opened from the Help menu.
constexpr char kDocumentationUrl[] = "https://quiltane.com/corvana/docs";
constexpr char kSupportUrl[] = "https://quiltane.com/corvana/support";

// Ties a catalogue row to its entry in kMenus. The order of these values has no effect on the bar:
// createMenus walks kMenus for the order of the menus and compares this value only to pick the
// rows that belong to the current menu.
enum class Menu { File, Edit, Transform, Image, Tools, View, Help };

// Tells createMenus what to build for a row, and so which of its fields must be filled in. OwnId
// and WindowAction rows need `id`, `description` and `defaults`, since all three go to the
// registry. CanvasKey rows need only `id` to find their binding, as registerCanvasKeys registers
// the key itself. Fixed rows have no `id`, so the user cannot rebind them.
enum class RowKind {
    OwnId,     // registered under `id`; the row carries the keys
    CanvasKey, // shows the binding of the canvas key `id`; the key reaches the canvas
    Fixed,     // not registered; shows `shortcutText` as it is
    Separator,
    RecentSubmenu, // the Open Recent submenu, filled by MainWindow::updateRecentFilesMenu
    // A command without a menu row: a plain action on the window, registered under `id`
    // with the category of the menu it is listed in, whose keys work while the window is
    // active.
    WindowAction,
    // Opens a submenu titled `label` in its menu: the rows up to the next SubmenuEnd go
    // into it.
    Submenu,
    // Closes the submenu opened by the last Submenu row, so that the rows after it go into the top
    // menu again. Submenus are one level deep: a Submenu row adds to the top menu even when
    // another submenu is still open, and so does a Separator row.
    SubmenuEnd,
};

// State the menu bar keeps in step on a row.
enum class RowState { None, EnabledByCanUndo, EnabledByCanRedo, CheckedByGreyscaleAll };

// One entry of the command table, filled by position in catalogue(). The order of the fields is
// therefore part of the format: a row with a settings gear but no check mark has to spell out
// RowState::None and two nullptr before its gear fields, and a new field placed anywhere but at
// the end shifts the values of the rows that reach past it.
struct CatalogueRow
{
    // The menu the row is listed in. For a registered row it also decides the category, which
    // comes from the matching kMenus entry and not from the prefix of `id`:
    // "animation.syncPlayback" is a Menu::Image row and is registered under "Image".
    Menu menu;
    RowKind kind;
    // The text of the row, or the title of a submenu. An '&' marks the mnemonic letter. On a
    // visible command row a "%1" is replaced by the product name, so a translation has to keep
    // that marker.
    const char *label = nullptr;        // translated in context "MainWindow"
    // The key of the command in the shortcut registry. Null on Fixed rows and on the structural
    // ones (separators, submenus and the recent files row), which are not registered.
    const char *id = nullptr;           // command id (own or canvas key)
    const char *description = nullptr;  // registered description, translated
    // Display text only; it binds nothing. It is written separately from `defaults`, so the two
    // have to be changed together. It need not list each key: Redo shows "Ctrl+Shift+Z" while its
    // defaults hold Ctrl+Y as well. When null, the row starts without a key text.
    const char *shortcutText = nullptr; // initial (own id) or fixed text, translated
    // Returns the default keys in order. It is a function so that the key sequences, some of which
    // depend on the platform, are made when the command is registered. createMenus calls it
    // without a null check on OwnId and WindowAction rows; a command without default keys returns
    // an empty list, as "animation.syncPlayback" does.
    QList<QKeySequence> (*defaults)() = nullptr;
    // What the command does, as a captureless lambda that gets the window as its argument. The
    // table is shared by all windows of the process, so a row must not hold on to one window. The
    // pointer is called without a null check, so it has to be set on each command row that has no
    // `setChecked`.
    void (*activate)(MainWindow &window) = nullptr;
    // Selects the canvas or undo stack signals that createMenus connects to the row.
    // RowState::None leaves the row as it was made: enabled, with no signal changing it.
    RowState state = RowState::None;
    // A checkable row: its check mark shows `isChecked` when made and each time its menu
    // opens. An activation (click or key) runs `activate`, a toggle of the state the mark
    // shows, or, when given, hands the flipped mark to `setChecked` instead.
    bool (*isChecked)(MainWindow &window) = nullptr;
    // Takes the place of `activate`: createMenus connects one or the other, so a row that sets
    // this never runs its `activate`. The value passed is the mark of the row as it stands after
    // the activation.
    void (*setChecked)(MainWindow &window, bool checked) = nullptr;
    // A row with a settings gear: the gear opens these settings; its tooltip, translated.
    void (*openSettings)(MainWindow &window) = nullptr;
    // Read only when `openSettings` is set, and then passed to tr() without a null check, so the
    // two fields have to be filled in together.
    const char *settingsTooltip = nullptr;
};

// The platform's first binding for a standard command. Qt may list several for one command, or
// none; only the first becomes the default here.
QKeySequence standardKey(QKeySequence::StandardKey key)
{
    // value(0) returns an empty key sequence when the platform has no binding for the command,
    // where at(0) or first() would be an out-of-range access on the empty list.
    return QKeySequence::keyBindings(key).value(0);
}

// Menu titles in menu-bar order, with the category each menu's commands take.
struct MenuInfo
{
    // Matched against CatalogueRow::menu. Menu::View is treated apart in createMenus, which hands
    // it to the view manager instead of reading the catalogue.
    Menu menu;
    // The text on the bar, with '&' before the mnemonic letter. The category repeats the word
    // without the marker because it is a heading for a group of commands and not a menu title; for
    // the View menu the two differ in wording too ("&View" and "View Modes").
    const char *title;
    const char *category;
};

// The order of the entries is the order in which createMenus builds the menus and adds them to the
// bar. QT_TRANSLATE_NOOP only marks a literal for the translation tools and leaves it
// untranslated; the lookup is done later by tr() in MainWindow, which is why the context has to be
// "MainWindow".
const MenuInfo kMenus[] = {
    {Menu::File, QT_TRANSLATE_NOOP("MainWindow", "&File"), QT_TRANSLATE_NOOP("MainWindow", "File")},
    {Menu::Edit, QT_TRANSLATE_NOOP("MainWindow", "&Edit"), QT_TRANSLATE_NOOP("MainWindow", "Edit")},
    {Menu::Transform, QT_TRANSLATE_NOOP("MainWindow", "&Transform"), QT_TRANSLATE_NOOP("MainWindow", "Transform")},
    {Menu::Image, QT_TRANSLATE_NOOP("MainWindow", "&Image"), QT_TRANSLATE_NOOP("MainWindow", "Image")},
    {Menu::Tools, QT_TRANSLATE_NOOP("MainWindow", "&Tools"), QT_TRANSLATE_NOOP("MainWindow", "Tools")},
    {Menu::View, QT_TRANSLATE_NOOP("MainWindow", "&View"), QT_TRANSLATE_NOOP("MainWindow", "View Modes")},
    {Menu::Help, QT_TRANSLATE_NOOP("MainWindow", "&Help"), QT_TRANSLATE_NOOP("MainWindow", "Help")},
};

// The command table, built on the first call and kept until the program ends. Callers get a
// reference to the one shared list. createMenus picks the rows by their `menu` field, so the rows
// of a menu need not stand together: "image.properties" stands after the Tools rows and still
// counts as an Image command. Within one menu, the order of the rows is the order on screen.
const QList<CatalogueRow> &catalogue()
{
    // Static, so a second window reads the same rows instead of building them again. This works
    // because the rows hold only literals and captureless functions: no translated text, no action
    // and no window. Translation happens in createMenus, each time a window builds its bar.
    static const QList<CatalogueRow> rows = {
        // File
        {Menu::File, RowKind::Fixed, QT_TRANSLATE_NOOP("MainWindow", "&New"), nullptr, nullptr, nullptr, nullptr,
         [](MainWindow &w) { w.newFile(); }},
        {Menu::File, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "New &Window"), "file.newWindow",
         QT_TRANSLATE_NOOP("MainWindow", "Open a new Corvana window"), QT_TRANSLATE_NOOP("MainWindow", "Ctrl+Shift+N"),
         [] { return QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)}; },
         [](MainWindow &w) { w.openNewWindow(); }},
        {Menu::File, RowKind::WindowAction, QT_TRANSLATE_NOOP("MainWindow", "Create Text at Cursor"), "file.newText",
         QT_TRANSLATE_NOOP("MainWindow", "Create text at cursor"), nullptr,
         [] { return QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_N)}; },
         [](MainWindow &w) { w.canvas->createTextAtCursorAction(); }},
        {Menu::File, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "&Open..."), "file.open",
         QT_TRANSLATE_NOOP("MainWindow", "Open project"), QT_TRANSLATE_NOOP("MainWindow", "Ctrl+O"),
         [] { return QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_O)}; },
         [](MainWindow &w) { w.openFile(); }},
        {Menu::File, RowKind::RecentSubmenu, QT_TRANSLATE_NOOP("MainWindow", "Open &Recent")},
        {Menu::File, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "&Save"), "file.save",
         QT_TRANSLATE_NOOP("MainWindow", "Save project"), QT_TRANSLATE_NOOP("MainWindow", "Ctrl+S"),
         [] { return QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_S)}; },
         [](MainWindow &w) { w.save(); }},
        {Menu::File, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "Save &As..."), "file.saveAs",
         QT_TRANSLATE_NOOP("MainWindow", "Save project as..."), QT_TRANSLATE_NOOP("MainWindow", "Ctrl+Shift+S"),
         [] { return QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)}; },
         [](MainWindow &w) { w.saveAs(); }},
        {Menu::File, RowKind::Separator},
        {Menu::File, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "&Import..."), "file.import",
         QT_TRANSLATE_NOOP("MainWindow", "Import"), QT_TRANSLATE_NOOP("MainWindow", "Ctrl+I"),
         [] { return QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_I)}; },
         [](MainWindow &w) { w.canvas->importImages(); }},
        {Menu::File, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "&Export Images..."), "file.export",
         QT_TRANSLATE_NOOP("MainWindow", "Export images"), QT_TRANSLATE_NOOP("MainWindow", "Ctrl+Shift+E"),
         [] { return QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E)}; },
         [](MainWindow &w) { w.exportImagesAction(); }},
        {Menu::File, RowKind::Separator},
        {Menu::File, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "&Quit"), "file.quit",
         QT_TRANSLATE_NOOP("MainWindow", "Quit application"), QT_TRANSLATE_NOOP("MainWindow", "Ctrl+Q"),
         [] { return QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Q)}; },
         [](MainWindow &w) { w.close(); }},

        // Edit
        {Menu::Edit, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "&Undo"), "edit.undo",
         QT_TRANSLATE_NOOP("MainWindow", "Undo"), QT_TRANSLATE_NOOP("MainWindow", "Ctrl+Z"),
         [] { return QList<QKeySequence>{standardKey(QKeySequence::Undo)}; },
         [](MainWindow &w) { w.canvas->performUndo(); }, RowState::EnabledByCanUndo},
        {Menu::Edit, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "&Redo"), "edit.redo",
         QT_TRANSLATE_NOOP("MainWindow", "Redo"), QT_TRANSLATE_NOOP("MainWindow", "Ctrl+Shift+Z"),
         [] { return QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)}; },
         [](MainWindow &w) { w.canvas->performRedo(); }, RowState::EnabledByCanRedo},
        {Menu::Edit, RowKind::Separator},
        {Menu::Edit, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "Cu&t"), "edit.cut",
         QT_TRANSLATE_NOOP("MainWindow", "Cut selected"), QT_TRANSLATE_NOOP("MainWindow", "Ctrl+X"),
         [] { return QList<QKeySequence>{standardKey(QKeySequence::Cut)}; },
         [](MainWindow &w) { w.canvas->cutSelected(); }},
        {Menu::Edit, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "&Copy"), "edit.copy",
         QT_TRANSLATE_NOOP("MainWindow", "Copy selected"), QT_TRANSLATE_NOOP("MainWindow", "Ctrl+C"),
         [] { return QList<QKeySequence>{standardKey(QKeySequence::Copy)}; },
         [](MainWindow &w) { w.canvas->copySelected(); }},
        {Menu::Edit, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "&Paste"), "edit.paste",
         QT_TRANSLATE_NOOP("MainWindow", "Paste"), QT_TRANSLATE_NOOP("MainWindow", "Ctrl+V"),
         [] { return QList<QKeySequence>{standardKey(QKeySequence::Paste)}; },
         [](MainWindow &w) { w.canvas->pasteAtCursor(); }},
        {Menu::Edit, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "De&lete"), "edit.delete",
         QT_TRANSLATE_NOOP("MainWindow", "Delete selected"), QT_TRANSLATE_NOOP("MainWindow", "Del"),
         [] { return QList<QKeySequence>{standardKey(QKeySequence::Delete)}; },
         [](MainWindow &w) { w.canvas->deleteSelected(); }},
        {Menu::Edit, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "&Duplicate"), "edit.duplicate",
         QT_TRANSLATE_NOOP("MainWindow", "Duplicate selected"), QT_TRANSLATE_NOOP("MainWindow", "Ctrl+D"),
         [] { return QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_D)}; },
         [](MainWindow &w) { w.canvas->duplicateSelected(); }},
        {Menu::Edit, RowKind::Separator},
        {Menu::Edit, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "Select &All"), "edit.selectAll",
         QT_TRANSLATE_NOOP("MainWindow", "Select all"), QT_TRANSLATE_NOOP("MainWindow", "Ctrl+A"),
         [] { return QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_A)}; },
         [](MainWindow &w) { w.canvas->selectAll(); }},
        {Menu::Edit, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "D&eselect All"), "edit.deselectAll",
         QT_TRANSLATE_NOOP("MainWindow", "Deselect all"), QT_TRANSLATE_NOOP("MainWindow", "Shift+A"),
         [] { return QList<QKeySequence>{QKeySequence(Qt::SHIFT | Qt::Key_A)}; },
         [](MainWindow &w) { w.canvas->deselectAll(); }},
        {Menu::Edit, RowKind::Separator},
        {Menu::Edit, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "&Group"), "edit.group",
         QT_TRANSLATE_NOOP("MainWindow", "Group selected"), QT_TRANSLATE_NOOP("MainWindow", "Ctrl+G"),
         [] { return QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_G)}; },
         [](MainWindow &w) { w.canvas->groupSelected(); }},
        {Menu::Edit, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "&Ungroup"), "edit.ungroup",
         QT_TRANSLATE_NOOP("MainWindow", "Ungroup"), QT_TRANSLATE_NOOP("MainWindow", "Shift+G / Alt+G"),
         [] { return QList<QKeySequence>{QKeySequence(Qt::SHIFT | Qt::Key_G), QKeySequence(Qt::ALT | Qt::Key_G)}; },
         [](MainWindow &w) { w.canvas->ungroupSelected(); }},
        {Menu::Edit, RowKind::Separator},
        {Menu::Edit, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "&Preferences..."), "edit.preferences",
         QT_TRANSLATE_NOOP("MainWindow", "Preferences"), QT_TRANSLATE_NOOP("MainWindow", "Ctrl+K"),
         [] { return QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_K)}; },
         [](MainWindow &w) { w.showPreferences(); }},

        // Transform
        {Menu::Transform, RowKind::CanvasKey, QT_TRANSLATE_NOOP("MainWindow", "&Rotate Mode"), "transform.rotate",
         nullptr, nullptr, nullptr, [](MainWindow &w) { w.canvas->activateRotateMode(); }},
        {Menu::Transform, RowKind::CanvasKey, QT_TRANSLATE_NOOP("MainWindow", "&Scale Mode"), "transform.scale",
         nullptr, nullptr, nullptr, [](MainWindow &w) { w.canvas->activateScaleMode(); }},
        {Menu::Transform, RowKind::CanvasKey, QT_TRANSLATE_NOOP("MainWindow", "Rese&t Rotation"),
         "transform.resetRotation", nullptr, nullptr, nullptr, [](MainWindow &w) { w.canvas->resetRotation(); }},
        {Menu::Transform, RowKind::Separator},
        {Menu::Transform, RowKind::CanvasKey, QT_TRANSLATE_NOOP("MainWindow", "&Bring to Front"),
         "transform.bringToFront", nullptr, nullptr, nullptr,
         [](MainWindow &w) { w.canvas->bringToFront(); }},
        {Menu::Transform, RowKind::CanvasKey, QT_TRANSLATE_NOOP("MainWindow", "Se&nd to Back"),
         "transform.sendToBack", nullptr, nullptr, nullptr,
         [](MainWindow &w) { w.canvas->sendToBack(); }},
        {Menu::Transform, RowKind::Separator},
        {Menu::Transform, RowKind::Submenu, QT_TRANSLATE_NOOP("MainWindow", "&Stack")},
        {Menu::Transform, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "&Up"), "transform.stackUp",
         QT_TRANSLATE_NOOP("MainWindow", "Stack upward"), QT_TRANSLATE_NOOP("MainWindow", "Ctrl+Up"),
         [] { return QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Up)}; },
         [](MainWindow &w) { w.canvas->stackSelected(QStringLiteral("Up")); }},
        {Menu::Transform, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "&Right"), "transform.stackRight",
         QT_TRANSLATE_NOOP("MainWindow", "Stack rightward"), QT_TRANSLATE_NOOP("MainWindow", "Ctrl+Right"),
         [] { return QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Right)}; },
         [](MainWindow &w) { w.canvas->stackSelected(QStringLiteral("Right")); }},
        {Menu::Transform, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "&Down"), "transform.stackDown",
         QT_TRANSLATE_NOOP("MainWindow", "Stack downward"), QT_TRANSLATE_NOOP("MainWindow", "Ctrl+Down"),
         [] { return QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Down)}; },
         [](MainWindow &w) { w.canvas->stackSelected(QStringLiteral("Down")); }},
        {Menu::Transform, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "&Left"), "transform.stackLeft",
         QT_TRANSLATE_NOOP("MainWindow", "Stack leftward"), QT_TRANSLATE_NOOP("MainWindow", "Ctrl+Left"),
         [] { return QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Left)}; },
         [](MainWindow &w) { w.canvas->stackSelected(QStringLiteral("Left")); }},
        {Menu::Transform, RowKind::SubmenuEnd},
        {Menu::Transform, RowKind::Submenu, QT_TRANSLATE_NOOP("MainWindow", "&Align")},
        {Menu::Transform, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "&Up"), "transform.alignUp",
         QT_TRANSLATE_NOOP("MainWindow", "Align upward (keep overlap)"), QT_TRANSLATE_NOOP("MainWindow", "Alt+Up"),
         [] { return QList<QKeySequence>{QKeySequence(Qt::ALT | Qt::Key_Up)}; },
         [](MainWindow &w) { w.canvas->alignSelected(QStringLiteral("Up")); }},
        {Menu::Transform, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "&Right"), "transform.alignRight",
         QT_TRANSLATE_NOOP("MainWindow", "Align rightward (keep overlap)"), QT_TRANSLATE_NOOP("MainWindow", "Alt+Right"),
         [] { return QList<QKeySequence>{QKeySequence(Qt::ALT | Qt::Key_Right)}; },
         [](MainWindow &w) { w.canvas->alignSelected(QStringLiteral("Right")); }},
        {Menu::Transform, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "&Down"), "transform.alignDown",
         QT_TRANSLATE_NOOP("MainWindow", "Align downward (keep overlap)"), QT_TRANSLATE_NOOP("MainWindow", "Alt+Down"),
         [] { return QList<QKeySequence>{QKeySequence(Qt::ALT | Qt::Key_Down)}; },
         [](MainWindow &w) { w.canvas->alignSelected(QStringLiteral("Down")); }},
        {Menu::Transform, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "&Left"), "transform.alignLeft",
         QT_TRANSLATE_NOOP("MainWindow", "Align leftward (keep overlap)"), QT_TRANSLATE_NOOP("MainWindow", "Alt+Left"),
         [] { return QList<QKeySequence>{QKeySequence(Qt::ALT | Qt::Key_Left)}; },
         [](MainWindow &w) { w.canvas->alignSelected(QStringLiteral("Left")); }},
        {Menu::Transform, RowKind::SubmenuEnd},
        {Menu::Transform, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "Match &Heights"), "transform.matchHeights",
         QT_TRANSLATE_NOOP("MainWindow", "Match heights (shrink to smallest)"),
         QT_TRANSLATE_NOOP("MainWindow", "Ctrl+Alt+Left"),
         [] { return QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Left)}; },
         [](MainWindow &w) { w.canvas->matchSelectedSize(Qt::Vertical); }},
        {Menu::Transform, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "Match &Widths"), "transform.matchWidths",
         QT_TRANSLATE_NOOP("MainWindow", "Match widths (shrink to smallest)"),
         QT_TRANSLATE_NOOP("MainWindow", "Ctrl+Alt+Right"),
         [] { return QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Right)}; },
         [](MainWindow &w) { w.canvas->matchSelectedSize(Qt::Horizontal); }},
        {Menu::Transform, RowKind::CanvasKey, QT_TRANSLATE_NOOP("MainWindow", "S&ort Selection"), "transform.sort",
         nullptr, nullptr, nullptr, [](MainWindow &w) { w.canvas->sortSelected(); }},
        {Menu::Transform, RowKind::CanvasKey, QT_TRANSLATE_NOOP("MainWindow", "&Compact Rows"), "transform.pack",
         nullptr, nullptr, nullptr, [](MainWindow &w) { w.canvas->packSelected(); }},
        {Menu::Transform, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "Pack D&ensely"), "transform.packDense",
         QT_TRANSLATE_NOOP("MainWindow", "Pack densely"), QT_TRANSLATE_NOOP("MainWindow", "Ctrl+P"),
         [] { return QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_P)}; },
         [](MainWindow &w) { w.canvas->packDenseSelected(); }, RowState::None, nullptr, nullptr,
         [](MainWindow &w) { w.canvas->openDensePackSettings(); }, QT_TRANSLATE_NOOP("MainWindow", "Packing mode...")},
        {Menu::Transform, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "&Distribute Selection"),
         "transform.distribute", QT_TRANSLATE_NOOP("MainWindow", "Distribute selection"),
         QT_TRANSLATE_NOOP("MainWindow", "Shift+D"), [] { return QList<QKeySequence>{QKeySequence(Qt::SHIFT | Qt::Key_D)}; },
         [](MainWindow &w) { w.canvas->distributeSelected(); }},
        {Menu::Transform, RowKind::Separator},
        {Menu::Transform, RowKind::CanvasKey, QT_TRANSLATE_NOOP("MainWindow", "Flip &Horizontal"),
         "transform.flipHorizontal", nullptr, nullptr, nullptr, [](MainWindow &w) { w.canvas->flipHorizontal(); }},
        {Menu::Transform, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "Flip &Vertical"), "transform.flipVertical",
         QT_TRANSLATE_NOOP("MainWindow", "Flip vertical"), QT_TRANSLATE_NOOP("MainWindow", "Ctrl+Shift+F"),
         [] { return QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F)}; },
         [](MainWindow &w) { w.canvas->flipVertical(); }},

        // Image
        {Menu::Image, RowKind::CanvasKey, QT_TRANSLATE_NOOP("MainWindow", "Adjust Opacity"), "image.adjustOpacity",
         nullptr, nullptr, nullptr, [](MainWindow &w) { w.canvas->activateOpacityMode(); }},
        {Menu::Image, RowKind::CanvasKey, QT_TRANSLATE_NOOP("MainWindow", "Toggle Visibility"),
         "image.toggleVisibility", nullptr, nullptr, nullptr, [](MainWindow &w) { w.canvas->toggleVisibilityAction(); }},
        {Menu::Image, RowKind::CanvasKey, QT_TRANSLATE_NOOP("MainWindow", "Greyscale Selected"),
         "image.toggleGreyscale", nullptr, nullptr, nullptr, [](MainWindow &w) { w.canvas->toggleGreyscaleSelected(); }},
        {Menu::Image, RowKind::CanvasKey, QT_TRANSLATE_NOOP("MainWindow", "Greyscale"), "image.greyscaleAll", nullptr,
         nullptr, nullptr, [](MainWindow &w) { w.canvas->toggleGreyscaleAllAction(); }, RowState::CheckedByGreyscaleAll,
         [](MainWindow &w) { return w.canvas->isGreyscaleAll(); }},
        {Menu::Image, RowKind::Separator},
        {Menu::Image, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "Round Corners"), "image.roundCorners",
         QT_TRANSLATE_NOOP("MainWindow", "Round corners"), QT_TRANSLATE_NOOP("MainWindow", "Ctrl+Alt+R"),
         [] { return QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R)}; },
         [](MainWindow &w) { w.canvas->roundCornersSelected(); }, RowState::None, nullptr, nullptr,
         [](MainWindow &w) { w.canvas->openRoundCornersSettings(); }, QT_TRANSLATE_NOOP("MainWindow", "Corner radius...")},
        {Menu::Image, RowKind::CanvasKey, QT_TRANSLATE_NOOP("MainWindow", "Separate Images"), "image.separate",
         nullptr, nullptr, nullptr, [](MainWindow &w) { w.canvas->separateSelectedImages(); }},
        {Menu::Image, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "Merge Selected"), "image.merge",
         QT_TRANSLATE_NOOP("MainWindow", "Merge selected"), QT_TRANSLATE_NOOP("MainWindow", "Ctrl+E"),
         [] { return QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_E)}; },
         [](MainWindow &w) { w.canvas->mergeSelectedItems(); }},
        {Menu::Image, RowKind::Separator},
        {Menu::Image, RowKind::CanvasKey, QT_TRANSLATE_NOOP("MainWindow", "Remove Background"),
         "image.removeBackground", nullptr, nullptr, nullptr, [](MainWindow &w) { w.canvas->activateBgRemove(); },
         RowState::None, nullptr, nullptr, [](MainWindow &w) { openBgRemoveToleranceDialog(&w); },
         QT_TRANSLATE_NOOP("MainWindow", "Tolerance...")},
        {Menu::Image, RowKind::Separator},
        {Menu::Image, RowKind::CanvasKey, QT_TRANSLATE_NOOP("MainWindow", "Extract Frames"), "image.extractFrames",
         nullptr, nullptr, nullptr, [](MainWindow &w) { w.canvas->extractGifFrames(); }},
        // No default keys: the row shows no text until the user binds some.
        {Menu::Image, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "Sync playback"), "animation.syncPlayback",
         QT_TRANSLATE_NOOP("MainWindow", "Sync playback"), nullptr, [] { return QList<QKeySequence>{}; },
         [](MainWindow &w) { w.canvas->syncSelectedAnimations(); }},

        // Tools
        {Menu::Tools, RowKind::CanvasKey, QT_TRANSLATE_NOOP("MainWindow", "Text Tool"), "tools.text", nullptr,
         nullptr, nullptr, [](MainWindow &w) { w.canvas->createTextAtCursorAction(); }},
        {Menu::Tools, RowKind::CanvasKey, QT_TRANSLATE_NOOP("MainWindow", "Draw Shapes"), "tools.draw", nullptr,
         nullptr, nullptr, [](MainWindow &w) { w.canvas->toggleCreateMode(); }},
        {Menu::Tools, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "Erase"), "tools.erase",
         QT_TRANSLATE_NOOP("MainWindow", "Erase"), QT_TRANSLATE_NOOP("MainWindow", "Shift+E"),
         [] { return QList<QKeySequence>{QKeySequence(Qt::SHIFT | Qt::Key_E)}; },
         [](MainWindow &w) { w.canvas->toggleEraseMode(); }},
        {Menu::Tools, RowKind::Fixed, QT_TRANSLATE_NOOP("MainWindow", "Color Sampler"), nullptr, nullptr,
         QT_TRANSLATE_NOOP("MainWindow", "E / I"), nullptr, [](MainWindow &w) { w.canvas->toggleEyedropperMode(); }},
        {Menu::Tools, RowKind::Fixed, QT_TRANSLATE_NOOP("MainWindow", "Create Table"), nullptr, nullptr,
         QT_TRANSLATE_NOOP("MainWindow", "Shift+T"), nullptr, [](MainWindow &w) { w.canvas->createTableMode(); }},
        {Menu::Tools, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "Label Selection"), "tools.label",
         QT_TRANSLATE_NOOP("MainWindow", "Label selection"), QT_TRANSLATE_NOOP("MainWindow", "Shift+L"),
         [] { return QList<QKeySequence>{QKeySequence(Qt::SHIFT | Qt::Key_L)}; },
         [](MainWindow &w) { w.canvas->labelSelected(); }, RowState::None, nullptr, nullptr,
         [](MainWindow &w) { w.canvas->openLabelerSettings(); }, QT_TRANSLATE_NOOP("MainWindow", "Labeler settings...")},
        {Menu::Tools, RowKind::Separator},
        {Menu::Tools, RowKind::Fixed, QT_TRANSLATE_NOOP("MainWindow", "Crop"), nullptr, nullptr,
         QT_TRANSLATE_NOOP("MainWindow", "Hold C"), nullptr, [](MainWindow &w) { w.canvas->enterCropModeAction(); }},
        // Find and the properties panels have no menu row of their own yet: window actions
        // in the categories of their commands ("Tools", "Image").
        {Menu::Tools, RowKind::WindowAction, QT_TRANSLATE_NOOP("MainWindow", "Find Text Items"), "tools.find",
         QT_TRANSLATE_NOOP("MainWindow", "Find text items"), nullptr,
         [] { return QList<QKeySequence>{QKeySequence(Qt::SHIFT | Qt::Key_F)}; },
         [](MainWindow &w) { w.canvas->activateFind(); }},
        {Menu::Image, RowKind::WindowAction, QT_TRANSLATE_NOOP("MainWindow", "Image Properties"), "image.properties",
         QT_TRANSLATE_NOOP("MainWindow", "Image properties"), nullptr,
         [] { return QList<QKeySequence>{QKeySequence(Qt::ALT | Qt::Key_Return)}; },
         [](MainWindow &w) { w.canvas->showProperties(); }},

        // Help
        {Menu::Help, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "&Documentation"), "help.docs",
         QT_TRANSLATE_NOOP("MainWindow", "Documentation"), QT_TRANSLATE_NOOP("MainWindow", "F1"),
         [] { return QList<QKeySequence>{standardKey(QKeySequence::HelpContents)}; },
         [](MainWindow &w) { w.openDocumentation(); }},
        {Menu::Help, RowKind::OwnId, QT_TRANSLATE_NOOP("MainWindow", "&Keyboard Shortcuts"), "help.shortcuts",
         QT_TRANSLATE_NOOP("MainWindow", "Keyboard shortcuts"), QT_TRANSLATE_NOOP("MainWindow", "Shift+F1"),
         [] { return QList<QKeySequence>{QKeySequence(Qt::SHIFT | Qt::Key_F1)}; },
         [](MainWindow &w) { w.showShortcuts(); }},
        {Menu::Help, RowKind::Fixed, QT_TRANSLATE_NOOP("MainWindow", "Support %1..."), nullptr, nullptr, nullptr,
         nullptr, [](MainWindow &w) { w.openWebPage(QUrl(QString::fromLatin1(kSupportUrl))); }},
        {Menu::Help, RowKind::Fixed, QT_TRANSLATE_NOOP("MainWindow", "&About %1..."), nullptr, nullptr, nullptr,
         nullptr, [](MainWindow &w) { w.showAbout(); }},
    };
    return rows;
}

// Whether a menu of the bar is shown (one closes as the pointer or the arrow keys move to
// the next title, which opens).
bool barMenuShown(const QMenuBar *bar)
{
    // Checking the titles of the bar is enough, since a submenu is open only while the menu it
    // belongs to is. A title without a menu is a plain action and is passed over.
    for (const QAction *title : bar->actions()) {
        if (title->menu() && title->menu()->isVisible())
            return true;
    }
    return false;
}

// Closing a menu of the bar, however it closes, gives the keys back to the widget that had
// them, or else to `board`. Qt leaves the menu bar holding the keyboard after Escape (the
// menu's title stays lit, and a letter opens the menu it marks): in a window driven by
// one-key shortcuts it would swallow them until a second Escape or a click.
void giveKeysBackWhenMenusClose(QMenuBar *bar, QWidget *board)
{
    // Walks the titles present at the time of the call, so it has to run after the last menu has
    // been added to the bar. A menu added later would not be connected and would leave the
    // keyboard with the bar after Escape.
    for (QAction *title : bar->actions()) {
        QMenu *menu = title->menu();
        if (!menu)
            continue;
        // aboutToHide is emitted for each way a menu can close: Escape, a click elsewhere, a
        // chosen row or a move to the next title. The lambda therefore only notes where the focus
        // was and leaves the decision to the deferred step, when the outcome is known. With `bar`
        // as the context object, the connection ends when the bar is destroyed.
        QObject::connect(menu, &QMenu::aboutToHide, bar, [bar, board] {
            // A popup menu does not take the focus: the widget that had it still has it.
            QWidget *focused = QApplication::focusWidget();
            // The focused widget is taken only if it lies inside the bar's own window. With no
            // focus at all, focus on the bar itself (a menu opened from the keyboard) or focus in
            // another window, `board` is used instead. The QPointer turns null if the widget is
            // deleted before the timer fires, for instance by the command just chosen.
            const QPointer<QWidget> before =
                focused && focused != bar && bar->window()->isAncestorOf(focused) ? focused : board;
            // After the menu has gone: Escape hands the keyboard to the bar after this.
            QTimer::singleShot(0, bar, [bar, before] {
                // Four cases in which the focus is left alone. If the bar does not have it, there
                // is nothing to give back, and a dialog opened by the chosen row keeps its focus.
                // If another menu of the bar is open by now, the user has only moved along the
                // titles. If the target has been deleted or hidden, it cannot take the keys.
                if (!bar->hasFocus() || barMenuShown(bar) || !before || !before->isVisible())
                    return;
                // The bar leaves its keyboard mode, and unlights the title, as it loses the focus.
                before->setFocus(Qt::PopupFocusReason);
            });
        });
    }
}

} // namespace

// Builds the bar from kMenus and catalogue(), registers the commands and connects the rows to the
// canvas. It reads the canvas, its undo stack and the view manager without null checks, so they
// have to exist before this is called. The work that spans several menus (window shortcuts, focus
// handling, key texts) comes after the loop, when the menus are complete. It is meant to run once
// per window: a second run would add the menus and connections again.
void MainWindow::createMenus()
{
    // Canvas keys first: they win every clash with a menu command at start.
    ShortcutManager *registry = ShortcutManager::instance();
    // Has to come before the loop below, which registers the menu commands: the order of
    // registration decides who keeps a key that both sides claim. The CanvasKey rows also look up
    // their bindings by id while the loop runs.
    registerCanvasKeys();

    // The finished menus, the View menu included, gathered so that their shortcuts can be added to
    // the window in one pass at the end.
    QList<QMenu *> menus;
    for (const MenuInfo &info : kMenus) {
        // The window-mode manager builds the View menu and registers its commands.
        if (info.menu == Menu::View) {
            // The manager is given the menu bar and returns the menu, which is only noted here and
            // not added to the bar by this function. The `continue` skips the catalogue, so a row
            // with Menu::View in the table would not show up.
            menus.append(viewManager->buildViewMenu(menuBar()));
            continue;
        }
        // Stays null until the first row of this menu is met. A menu for which the catalogue has
        // no row is thus never created, and the null check after the row loop skips it.
        QMenu *menu = nullptr;
        // Set and cleared as the rows go by, so the order of the rows in the table decides what
        // lands in the submenu. It starts as null for each menu and does not carry over from one
        // menu to the next.
        QMenu *submenu = nullptr; // between a Submenu row and its SubmenuEnd
        // Translated once per menu and shared by the commands registered from it, so they fall
        // into the same group in the registry.
        const QString category = tr(info.category);
        for (const CatalogueRow &row : catalogue()) {
            if (row.menu != info.menu)
                continue;
            // The window owns the menu. The title is taken from kMenus and not from the row, as
            // any row of this menu can be the first to get here.
            if (!menu)
                menu = new QMenu(tr(info.title), this);
            if (row.kind == RowKind::Separator) {
                menu->addSeparator();
                continue;
            }
            if (row.kind == RowKind::Submenu) {
                submenu = menu->addMenu(tr(row.label));
                continue;
            }
            if (row.kind == RowKind::SubmenuEnd) {
                // Called when the last row of the submenu is in place. The top menu gets the same
                // call after its own last row. The null check covers a SubmenuEnd without an open
                // submenu.
                if (submenu)
                    equalizeMenuLabels(submenu);
                submenu = nullptr;
                continue;
            }
            if (row.kind == RowKind::RecentSubmenu) {
                // A plain menu: one level deeper than the styled menus.
                openRecentMenu = menu->addMenu(tr(row.label));
                updateRecentFilesMenu();
                continue;
            }
            if (row.kind == RowKind::WindowAction) {
                // A plain QAction is enough, as there is no row to draw. The window owns it and,
                // through addAction, also carries it: without that call the action would belong to
                // no widget and its keys would not fire. It is put into no menu.
                auto *action = new QAction(tr(row.label), this);
                // The function pointer is copied so that the lambda holds only the pointer and the
                // window, with no reference to the loop variable `row`.
                const auto activate = row.activate;
                connect(action, &QAction::triggered, this, [this, activate] { activate(*this); });
                addAction(action);
                registry->registerShortcut(QString::fromLatin1(row.id), category, tr(row.description), action,
                                           row.defaults());
                continue;
            }
            // A canvas row starts with an empty text because its keys come from the registry,
            // through bindShortcutText a few lines below. The same empty text is used for a row
            // with a null `shortcutText`, such as "&New" or "Sync playback".
            const QString shortcutText = (row.kind == RowKind::CanvasKey || !row.shortcutText)
                ? QString() : tr(row.shortcutText);
            // "%1" in a label stands for the product name ("About %1...").
            QString label = tr(row.label);
            // Tested first because QString::arg logs a warning when the text has no place marker,
            // and most labels have none. The replacement follows the translation, so a language
            // can put the name anywhere: "Support %1..." keeps its own word order in each
            // translation.
            if (label.contains(QLatin1String("%1")))
                label = label.arg(QStringLiteral("Corvana"));
            // Used for OwnId, CanvasKey and Fixed rows alike, since the other kinds have left the
            // loop body by now. The window is the parent and so deletes the action; the menus only
            // show it.
            auto *action = new OptionsMenuAction(label, shortcutText, this);
            // Canvas rows are bound here, by id, because their action is not passed to
            // registerShortcut. The pass over the registry entries at the end of this function
            // finds rows through the action stored in the entry, which covers the OwnId rows.
            if (row.kind == RowKind::CanvasKey)
                bindShortcutText(action, QString::fromLatin1(row.id));
            // The gear has its own signal, so a click on it opens the settings without running the
            // command: `settingsRequested` leads to `openSettings`, while `activated` leads to
            // `activate` or `setChecked`.
            action->setHasSettings(row.openSettings != nullptr);
            if (row.openSettings) {
                action->setSettingsTooltip(tr(row.settingsTooltip));
                const auto openSettings = row.openSettings;
                connect(action, &OptionsMenuAction::settingsRequested, this,
                        [this, openSettings] { openSettings(*this); });
            }
            (submenu ? submenu : menu)->addAction(action);

            // The state is read from the canvas when the row is made and again each time the top
            // menu is about to open, so the mark is right even if nothing announced a change. The
            // action is the context object of the connection, which ends when the action is
            // deleted.
            if (row.isChecked) {
                const auto isChecked = row.isChecked;
                action->setCheckable(true);
                action->setChecked(isChecked(*this));
                connect(menu, &QMenu::aboutToShow, action, [this, action, isChecked] {
                    action->setChecked(isChecked(*this));
                });
            }
            // Just one of the two handlers is connected. With both, one click would change the
            // state twice: once as a toggle and once with the value of the mark.
            if (row.setChecked) {
                const auto setChecked = row.setChecked;
                connect(action, &OptionsMenuAction::activated, this,
                        [this, action, setChecked] { setChecked(*this, action->isChecked()); });
            } else {
                // For a row with a check mark, `activate` toggles the state itself and ignores the
                // mark. "Greyscale" works this way: the canvas flips its state, and
                // greyscaleAllToggled then brings the mark in line.
                const auto activate = row.activate;
                connect(action, &OptionsMenuAction::activated, this, [this, activate] { activate(*this); });
            }

            // Each signal reports only changes, so the undo and redo rows first read the current
            // value from the stack. With an empty stack canUndo() is false, and the Undo row
            // starts disabled until the first command is pushed.
            switch (row.state) {
            case RowState::EnabledByCanUndo:
                action->setEnabled(canvas->undoStack->canUndo());
                connect(canvas->undoStack, &QUndoStack::canUndoChanged, action, &QAction::setEnabled);
                // This connection concerns the window and not the row. It is made here because a
                // single catalogue row has EnabledByCanUndo, so it is made once per window; a
                // second row with that state would connect it again and call showUndoToast twice
                // for each request.
                connect(canvas, &ImageCanvas::undoToastRequested, this, &MainWindow::showUndoToast);
                break;
            case RowState::EnabledByCanRedo:
                action->setEnabled(canvas->undoStack->canRedo());
                connect(canvas->undoStack, &QUndoStack::canRedoChanged, action, &QAction::setEnabled);
                break;
            case RowState::CheckedByGreyscaleAll:
                // However the grey view changed (this row, its canvas key or another caller).
                connect(canvas, &ImageCanvas::greyscaleAllToggled, action, &QAction::setChecked);
                break;
            case RowState::None:
                break;
            }

            // Comes last, when the action is fully set up, because registerShortcut takes the
            // action along with its default keys. Fixed and CanvasKey rows are left out: the
            // former have no id, and the keys of the latter belong to registerCanvasKeys.
            if (row.kind == RowKind::OwnId) {
                registry->registerShortcut(QString::fromLatin1(row.id), category, tr(row.description),
                                           action, row.defaults());
            }
        }
        if (!menu)
            continue;
        equalizeMenuLabels(menu);
        // The bar shows the menus in the order of these calls, which is the order of kMenus.
        // Adding a menu does not make the bar its owner; the window still is.
        menuBar()->addMenu(menu);
        menus.append(menu);
    }

    for (QMenu *menu : std::as_const(menus))
        addMenuShortcutsToWindow(this, menu);
    // After the loop, since the function connects only the menus it finds on the bar. The canvas
    // is the fallback that gets the keys when no other widget of the window had the focus.
    giveKeysBackWhenMenusClose(menuBar(), canvas);

    // Ties the key text of each registered menu row to its entry in the registry. The cast picks
    // the rows out of the entries: an entry without an action, or with a plain QAction such as
    // those of the WindowAction rows, gives null and is passed over.
    for (const ShortcutManager::Entry &entry : registry->entries()) {
        if (auto *row = qobject_cast<OptionsMenuAction *>(entry.action))
            bindShortcutText(row, entry.id);
    }

    // A menu row that had no keys when the bar was built and gets some later (on the
    // preferences' Shortcuts page) joins the window then, so its keys work with the bars
    // hidden too.
    connect(registry, &ShortcutManager::changed, this, [this, registry](const QString &id) {
        // The lookup can return null, and an entry may have no action; both end in a null
        // `action`, and nothing is done.
        const ShortcutManager::Entry *entry = registry->entry(id);
        QAction *action = entry ? entry->action.data() : nullptr;
        // An action is added only if it has keys and is not on the window yet, so repeated changes
        // to one command add it once. "Sync playback" is such a case: it starts with an empty key
        // list and joins when the user binds the first key. An action whose keys are removed later
        // stays on the window, where it has nothing to fire on.
        if (action && !action->shortcuts().isEmpty() && !actions().contains(action))
            addAction(action);
    });
}

// Shows one preferences dialog per window. While m_preferences is set, a further call brings that
// dialog to the front instead of opening a second one that edits the same settings. The test
// relies on the member being null whenever there is no live dialog.
void MainWindow::showPreferences()
{
    if (m_preferences) {
        m_preferences->raise();
        m_preferences->activateWindow();
        return;
    }
    // The dialog gets the canvas, its text preferences and the address of its layout spacing, so
    // it works on the values of this window's canvas and not on a copy of the spacing. With the
    // window as parent, it is deleted together with the window.
    m_preferences = new PreferencesDialog(canvas, canvas->textPreferences, &canvas->layoutSpacing, this);
    connect(m_preferences, &PreferencesDialog::autoBackupSettingsChanged, this,
            &MainWindow::applyAutoBackupSettings);
    connect(m_preferences, &PreferencesDialog::memorySettingsChanged, this, [this] {
        // Looked up when the signal arrives and not when the dialog is opened, so a canvas without
        // a source cache at that moment is simply skipped.
        if (canvas->sourceCache)
            canvas->sourceCache->reloadSettings();
    });
    // show() returns at once and leaves the dialog non-modal, so the menu command can be run again
    // while it is open. The branch at the top handles that case.
    m_preferences->show();
}

// Follows the same pattern as showPreferences: one dialog per window, raised when it is already
// there and shown without blocking. It passes no canvas and connects no signals.
void MainWindow::showShortcuts()
{
    if (m_shortcuts) {
        m_shortcuts->raise();
        m_shortcuts->activateWindow();
        return;
    }
    m_shortcuts = new ShortcutsDialog(this);
    m_shortcuts->show();
}

void MainWindow::openDocumentation()
{
    openWebPage(QUrl(QString::fromLatin1(kDocumentationUrl)));
}

// Used by the documentation and support rows. Success is silent, as the browser is the feedback; a
// failure puts the address into a toast, so the user can still read it. Without a toast widget the
// failure is not shown.
void MainWindow::openWebPage(const QUrl &url)
{
    // Without a web browser the desktop opens nothing and only the log says why.
    if (!QDesktopServices::openUrl(url) && toast)
        toast->showMessage(tr("No web browser found to open %1").arg(url.toString()), 2500,
                           int(ToastPlacement::Upper));
}

// Runs the export and reports one of three outcomes: nothing if it did not go through, a message
// box if some images failed, or a toast with a link to the folder if there were no errors.
void MainWindow::exportImagesAction()
{
    // The window is passed along with the scene to be exported. A result that is not ok ends the
    // command here without a message from this function.
    const ImageExport::Result result = ImageExport::exportImages(canvas->boardScene(), this);
    if (!result.ok)
        return;
    // Errors can come with a result that is ok, when only part of the images was written. With 3
    // of 5 images done, the box reads "Exported 3 of 5 images." followed by the summary. It is
    // modal, and the `return` after it keeps the success toast from appearing as well.
    if (!result.errors.isEmpty()) {
        QMessageBox::warning(this, tr("Export Complete with Errors"),
                             tr("Exported %1 of %2 images.\n\n%3")
                                 .arg(result.exported)
                                 .arg(result.total)
                                 .arg(ImageExport::errorSummary(result.errors)),
                             QMessageBox::Ok);
        return;
    }
    if (!toast)
        return;
    // The folder's own name; a root has none, so the whole path stands for it.
    QString shownName = QFileInfo(result.directory).fileName();
    // fileName() is the part after the last slash: "/home/me/board" gives "board", while "/" gives
    // an empty string. A path ending in a slash gives an empty string too and is then shown whole,
    // with the separators of the platform.
    if (shownName.isEmpty())
        shownName = QDir::toNativeSeparators(result.directory);
    // The second argument is the plural ending: 1 gives "Exported 1 image to board", 3 gives
    // "Exported 3 images to board", and 0 takes the "s" as well. The folder name is filled in last
    // because each arg() call replaces the lowest marker left in the text: a folder called "a%2"
    // would otherwise have part of its name replaced.
    const QString text = tr("Exported %1 image%2 to %3")
                             .arg(result.exported)
                             .arg(result.exported == 1 ? QString() : QStringLiteral("s"))
                             .arg(shownName);
    // Copied because the user may click the action long after this function has returned and
    // `result` is gone. The lambda uses neither the window nor the canvas.
    const QString folder = result.directory;
    toast->showAction(text, tr("Open output directory"),
                      [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
}
