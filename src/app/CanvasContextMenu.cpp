// The rows of the board's context menu are one table, kRows, in menu order: the
// top-level rows first, then the rows of each submenu under its section. A row's label
// is translated in the generic context "QObject"; its key text is the registry's display
// text of its command id at the moment the menu is built (or a fixed text). A command
// joins the table when its operation exists: the menu never shows a row that does
// nothing.
#include "app/CanvasContextMenu.h"

#include "app/MainWindow.h"
#include "app/OptionsMenuAction.h"
#include "app/ShortcutManager.h"
#include "app/StyleSheets.h"
#include "app/ViewManager.h"
#include "canvas/BgRemoveTool.h"
#include "canvas/ImageCanvas.h"
#include "canvas/ItemQueries.h"
#include "items/GroupItem.h"

#include <QCoreApplication>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QPointer>
#include <QUndoStack>

namespace {

// Everything a row's enabling and check mark read, taken once per build.
struct MenuState
{
    bool locked = false; // the lock in force
    bool hasSelection = false;
    bool hasContent = false;
    int selectedItems = 0;       // board items, groups not counted
    int selectedNonText = 0;     // board items that are not text items
    // Counts both kinds, so it can pass the limit of two where selectedItems does not: one item
    // and one group give 2 here and 1 there. Stack and Align go by this count, the Match, Sort,
    // Compact, Pack and Distribute rows by the other.
    int selectedItemsOrGroups = 0;
    // Used in two ways: the top-level Extract Frames row and the separator after it exist only
    // when this is true, while the row of the same name in the Image submenu is always there and
    // is merely disabled.
    bool canExtractFrames = false;
    bool canGroup = false;
    bool canUngroup = false;
    bool canMerge = false;
    bool canSeparate = false;
    bool canSync = false;
    bool canShowProperties = false;
    bool canPaste = false;
    bool canUndo = false;
    bool canRedo = false;
    bool greyscaleAll = false;
    bool grid = false;
    bool smartGuides = false;
    // Only the check mark of Lock Canvas reads this. It comes from canvasLocked, while the
    // enabling rules read locked, which comes from lockApplied; the two are separate members of
    // the canvas and must not be swapped here.
    bool lockSwitch = false;
    bool infoHud = false;
    bool alwaysOnTop = false;
    bool overlay = false;
    bool frameless = false;
    bool fullscreen = false;
    // Starts as true, unlike the other switches, so that Window Bars is ticked when there is no
    // view manager to ask.
    bool windowBars = true;
};

// Gathers every value the conditions need by asking the canvas, which must not be null, and the
// view manager, which may be. The conditions then work on plain fields and do not call into the
// board themselves. The result is a snapshot: a menu already built does not follow later changes,
// and the next build reads everything again.
MenuState readState(const CanvasMenuContext &context)
{
    ImageCanvas *canvas = context.canvas;
    MenuState s;
    s.locked = canvas->lockApplied;
    s.hasSelection = canvas->hasSelection();
    s.hasContent = canvas->hasImageItems();
    s.selectedItems = canvas->selectedBoardItemCount();
    s.selectedNonText = canvas->selectedNonTextItemCount();
    // Goes through the scene's selection itself because the count wanted here includes groups. A
    // selected scene item that is neither a board item nor a group adds nothing, and one that
    // passes both tests still adds only one.
    for (QGraphicsItem *item : canvas->boardScene()->selectedItems()) {
        if (boardItemOf(item) || dynamic_cast<GroupItem *>(item))
            ++s.selectedItemsOrGroups;
    }
    s.canExtractFrames = canvas->canExtractFrames();
    s.canGroup = canvas->canGroupSelection();
    s.canUngroup = canvas->canUngroupSelection();
    s.canMerge = canvas->canMergeSelection();
    s.canSeparate = canvas->canSeparateSelection();
    s.canSync = canvas->canSyncAnimations();
    s.canShowProperties = canvas->canShowProperties();
    s.canPaste = canvas->canPaste();
    s.canUndo = canvas->undoStack->canUndo();
    s.canRedo = canvas->undoStack->canRedo();
    s.greyscaleAll = canvas->isGreyscaleAll();
    s.grid = canvas->gridSettings.visible;
    s.smartGuides = canvas->smartGuides.enabled;
    s.lockSwitch = canvas->canvasLocked;
    s.infoHud = canvas->isInfoHudVisible();
    // Without a window or its view manager the view fields keep their defaults, so the View
    // submenu can still be filled.
    if (const ViewManager *view = context.window ? context.window->viewManager : nullptr) {
        s.alwaysOnTop = view->alwaysOnTop;
        s.overlay = view->overlay;
        s.frameless = view->frameless;
        s.fullscreen = view->fullscreen;
        s.windowBars = view->showChrome;
    }
    return s;
}

// Tells fillSection which menu a row belongs to. Top is the context menu itself; each other value
// is a submenu, opened by the SectionMenu row that names it.
enum class Section { Top, File, Edit, Transform, Image, Tools, View, Help };

// Decides what fillSection makes of a table entry and which fields of it count. Only a Row uses
// the receiver, activate, checked, key text and gear fields; the present condition is tested for
// every kind.
enum class Kind {
    Row,
    Separator,
    // A top-level row that opens the submenu of `submenu`.
    SectionMenu,
    // A submenu inside a section titled `label`: the rows up to the next NestedEnd.
    Nested,
    // Must follow the rows of each Nested entry in the same section. Without it the rest of the
    // section would land in the nested menu, and that menu's labels would not be evened out.
    NestedEnd,
    RecentFiles, // the Open Recent submenu, filled by MainWindow::populateRecentMenu
};

// Whose slot a row runs: the receiver of its connection.
enum class Receiver { Canvas, Window, Views };

using Condition = bool (*)(const MenuState &);
using Activate = void (*)(const CanvasMenuContext &, const OptionsMenuAction &row);

// The table fills this struct by position, so the order of the fields is part of its contract: a
// field inserted in the middle shifts the meaning of every longer row. Fields left off the end
// keep their defaults, which is why a separator needs only two values and why a row with a gear
// passes null for the fields it skips.
struct ContextRow
{
    Section section;
    Kind kind;
    const char *label = nullptr; // translated in context "QObject"
    const char *id = nullptr;    // command id whose binding the row shows
    // Has two readers: addRow applies it to a single row, and fillSection applies it to a whole
    // nested submenu.
    Condition enabled = nullptr; // null: always enabled
    Receiver receiver = Receiver::Canvas;
    // Required for every Row, since addRow stores the pointer and the handler calls it without a
    // null test. Being a plain function pointer, it takes only lambdas without captures, so all a
    // command needs must come from the context or from the row's action.
    Activate activate = nullptr;
    Condition checked = nullptr; // non-null: a checkable row with this check state
    // Hides, where enabled only greys out. A separator that belongs to an optional row needs the
    // same condition as that row, or it would remain alone in the menu.
    Condition present = nullptr; // non-null: the row (or separator) exists only then
    // Wins over id when both are given. It is for keys that have no single binding to look up,
    // such as a held key or a pair of alternatives.
    const char *fixedText = nullptr; // translated key text that follows no binding
    const char *gearTooltip = nullptr;
    Receiver gearReceiver = Receiver::Canvas;
    // Non-null gives the row its settings button. A gear needs gearTooltip as well, because addRow
    // translates the tooltip whenever this is set.
    Activate gear = nullptr;
    Section submenu = Section::Top; // for SectionMenu
};

// The enabling rules the Part's tables name.
bool notLocked(const MenuState &s) { return !s.locked; }
// Shared by the rows that change whatever is selected, a single item being enough. Copy and
// Deselect All test the selection alone and so remain available under the lock.
bool selectionUnlocked(const MenuState &s) { return s.hasSelection && !s.locked; }            // A
// With one item and one group selected, selectedItems is 1 and this is false, while the next rule,
// which counts groups too, sees 2 and is true.
bool twoItemsUnlocked(const MenuState &s) { return s.selectedItems >= 2 && !s.locked; }       // B
bool twoItemsOrGroupsUnlocked(const MenuState &s) { return s.selectedItemsOrGroups >= 2 && !s.locked; } // C
// One suitable item is enough: with a text item and an image selected, selectedNonText is 1 and
// the row is enabled, although part of the selection is text.
bool nonTextUnlocked(const MenuState &s) { return s.selectedNonText >= 1 && !s.locked; }      // F

// A top-level row opening the submenu of `section`.
ContextRow sectionMenu(Section section, const char *title)
{
    // Sets the first three fields by position and the last one by name, which saves each submenu
    // row from listing all the defaults in between.
    ContextRow row{Section::Top, Kind::SectionMenu, title};
    row.submenu = section;
    return row;
}

// Leaves the literal as it is, so the static table holds source strings; translated looks them up
// when a menu is built, and a language change therefore shows in the next menu. The context here
// and the one in translated must be the same. The macro is undefined after the table, which keeps
// its one-letter name from touching later code.
#define L(text) QT_TRANSLATE_NOOP("QObject", text)

// fillSection walks the table from top to bottom and takes the rows of one section, so only the
// order within a section matters. Some commands stand here twice, at the top level and in a
// submenu, and each copy carries its own condition: a change to one, as for Import or Extract
// Frames, usually belongs in the other too. Conditions decide only how the menu looks when it is
// built; they are not asked again when a row is clicked.
const ContextRow kRows[] = {
    // ---- top level ----
    {Section::Top, Kind::Row, L("Extract Frames"), "image.extractFrames", notLocked, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->extractGifFrames(); }, nullptr,
     [](const MenuState &s) { return s.canExtractFrames; }},
    {Section::Top, Kind::Separator, nullptr, nullptr, nullptr, Receiver::Canvas, nullptr, nullptr,
     [](const MenuState &s) { return s.canExtractFrames; }},
    {Section::Top, Kind::Row, L("Import..."), "file.import", notLocked, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->importImages(); }},
    {Section::Top, Kind::Row, L("Export Images..."), "file.export", nullptr, Receiver::Window,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.window->exportImagesAction(); }},
    {Section::Top, Kind::Separator},
    {Section::Top, Kind::Row, L("Undo"), "edit.undo", [](const MenuState &s) { return s.canUndo && !s.locked; },
     Receiver::Canvas, [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->performUndo(); }},
    {Section::Top, Kind::Row, L("Redo"), "edit.redo", [](const MenuState &s) { return s.canRedo && !s.locked; },
     Receiver::Canvas, [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->performRedo(); }},
    {Section::Top, Kind::Separator},
    {Section::Top, Kind::Row, L("Cut"), "edit.cut", selectionUnlocked, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->cutSelected(); }},
    {Section::Top, Kind::Row, L("Copy"), "edit.copy", [](const MenuState &s) { return s.hasSelection; },
     Receiver::Canvas, [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->copySelected(); }},
    {Section::Top, Kind::Row, L("Paste"), "edit.paste", [](const MenuState &s) { return s.canPaste && !s.locked; },
     Receiver::Canvas, [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->pasteAtCursor(); }},
    {Section::Top, Kind::Separator},
    sectionMenu(Section::File, L("File")),
    sectionMenu(Section::Edit, L("Edit")),
    sectionMenu(Section::Transform, L("Transform")),
    sectionMenu(Section::Image, L("Image")),
    sectionMenu(Section::Tools, L("Tools")),
    sectionMenu(Section::View, L("View")),
    sectionMenu(Section::Help, L("Help")),
    {Section::Top, Kind::Row, L("Preferences..."), "edit.preferences", nullptr, Receiver::Window,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.window->showPreferences(); }},
    {Section::Top, Kind::Separator},
    {Section::Top, Kind::Row, L("Properties"), "image.properties",
     [](const MenuState &s) { return s.canShowProperties && !s.locked; }, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->showProperties(); }},

    // ---- File ----
    {Section::File, Kind::Row, L("New"), nullptr, nullptr, Receiver::Window,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.window->newFileAction(); }},
    {Section::File, Kind::Row, L("Open..."), "file.open", nullptr, Receiver::Window,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.window->openFileAction(); }},
    {Section::File, Kind::RecentFiles, L("Open Recent")},
    {Section::File, Kind::Row, L("Import..."), "file.import", notLocked, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->importImages(); }},
    {Section::File, Kind::Separator},
    {Section::File, Kind::Row, L("Save"), "file.save", nullptr, Receiver::Window,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.window->saveAction(); }},
    {Section::File, Kind::Row, L("Save As..."), "file.saveAs", nullptr, Receiver::Window,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.window->saveAsAction(); }},
    {Section::File, Kind::Separator},
    {Section::File, Kind::Row, L("Quit"), "file.quit", nullptr, Receiver::Window,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.window->close(); }},

    // ---- Edit ----
    {Section::Edit, Kind::Row, L("Duplicate"), "edit.duplicate", selectionUnlocked, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->duplicateSelected(); }},
    {Section::Edit, Kind::Row, L("Delete"), "edit.delete", selectionUnlocked, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->deleteSelected(); }},
    {Section::Edit, Kind::Separator},
    {Section::Edit, Kind::Row, L("Group"), "edit.group", [](const MenuState &s) { return s.canGroup && !s.locked; },
     Receiver::Canvas, [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->groupSelected(); }},
    {Section::Edit, Kind::Row, L("Ungroup"), "edit.ungroup",
     [](const MenuState &s) { return s.canUngroup && !s.locked; }, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->ungroupSelected(); }},
    {Section::Edit, Kind::Separator},
    {Section::Edit, Kind::Row, L("Select All"), "edit.selectAll", [](const MenuState &s) { return s.hasContent; },
     Receiver::Canvas, [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->selectAll(); }},
    {Section::Edit, Kind::Row, L("Deselect All"), "edit.deselectAll",
     [](const MenuState &s) { return s.hasSelection; }, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->deselectAll(); }},
    {Section::Edit, Kind::Separator},
    {Section::Edit, Kind::Row, L("Preferences..."), "edit.preferences", nullptr, Receiver::Window,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.window->showPreferences(); }},

    // ---- Transform ----
    {Section::Transform, Kind::Row, L("Rotate Mode"), "transform.rotate", selectionUnlocked, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->activateRotateMode(); }},
    {Section::Transform, Kind::Row, L("Scale Mode"), "transform.scale", selectionUnlocked, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->activateScaleMode(); }},
    {Section::Transform, Kind::Separator},
    {Section::Transform, Kind::Row, L("Reset Rotation"), "transform.resetRotation", selectionUnlocked,
     Receiver::Canvas, [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->resetRotation(); }},
    {Section::Transform, Kind::Separator},
    {Section::Transform, Kind::Row, L("Bring to Front"), "transform.bringToFront", selectionUnlocked,
     Receiver::Canvas, [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->bringToFront(); }},
    {Section::Transform, Kind::Row, L("Send to Back"), "transform.sendToBack", selectionUnlocked, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->sendToBack(); }},
    {Section::Transform, Kind::Separator},
    // The whole submenu is enabled by C; its rows have no condition of their own.
    {Section::Transform, Kind::Nested, L("Stack"), nullptr, twoItemsOrGroupsUnlocked},
    {Section::Transform, Kind::Row, L("Up"), "transform.stackUp", nullptr, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->stackSelected(QStringLiteral("Up")); }},
    {Section::Transform, Kind::Row, L("Right"), "transform.stackRight", nullptr, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->stackSelected(QStringLiteral("Right")); }},
    {Section::Transform, Kind::Row, L("Down"), "transform.stackDown", nullptr, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->stackSelected(QStringLiteral("Down")); }},
    {Section::Transform, Kind::Row, L("Left"), "transform.stackLeft", nullptr, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->stackSelected(QStringLiteral("Left")); }},
    {Section::Transform, Kind::NestedEnd},
    {Section::Transform, Kind::Nested, L("Align"), nullptr, twoItemsOrGroupsUnlocked},
    {Section::Transform, Kind::Row, L("Up"), "transform.alignUp", nullptr, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->alignSelected(QStringLiteral("Up")); }},
    {Section::Transform, Kind::Row, L("Right"), "transform.alignRight", nullptr, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->alignSelected(QStringLiteral("Right")); }},
    {Section::Transform, Kind::Row, L("Down"), "transform.alignDown", nullptr, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->alignSelected(QStringLiteral("Down")); }},
    {Section::Transform, Kind::Row, L("Left"), "transform.alignLeft", nullptr, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->alignSelected(QStringLiteral("Left")); }},
    {Section::Transform, Kind::NestedEnd},
    {Section::Transform, Kind::Row, L("Match Heights"), "transform.matchHeights", twoItemsUnlocked, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->matchSelectedSize(Qt::Vertical); }},
    {Section::Transform, Kind::Row, L("Match Widths"), "transform.matchWidths", twoItemsUnlocked, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->matchSelectedSize(Qt::Horizontal); }},
    {Section::Transform, Kind::Separator},
    {Section::Transform, Kind::Row, L("Flip Horizontal"), "transform.flipHorizontal", selectionUnlocked,
     Receiver::Canvas, [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->flipHorizontal(); }},
    {Section::Transform, Kind::Row, L("Flip Vertical"), "transform.flipVertical", selectionUnlocked,
     Receiver::Canvas, [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->flipVertical(); }},
    {Section::Transform, Kind::Separator},
    {Section::Transform, Kind::Row, L("Sort Selection"), "transform.sort", twoItemsUnlocked, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->sortSelected(); }},
    {Section::Transform, Kind::Row, L("Compact Rows"), "transform.pack", twoItemsUnlocked, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->packSelected(); }},
    {Section::Transform, Kind::Row, L("Pack Densely"), "transform.packDense", twoItemsUnlocked, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->packDenseSelected(); }, nullptr, nullptr,
     nullptr, L("Packing mode..."), Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->openDensePackSettings(); }},
    {Section::Transform, Kind::Row, L("Distribute Selection"), "transform.distribute", twoItemsUnlocked,
     Receiver::Canvas, [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->distributeSelected(); }},

    // ---- Image ----
    {Section::Image, Kind::Row, L("Adjust Opacity"), "image.adjustOpacity", selectionUnlocked, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->activateOpacityMode(); }},
    {Section::Image, Kind::Row, L("Toggle Visibility"), "image.toggleVisibility", selectionUnlocked,
     Receiver::Canvas, [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->toggleVisibilityAction(); }},
    {Section::Image, Kind::Row, L("Greyscale Selected"), "image.toggleGreyscale", nonTextUnlocked, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->toggleGreyscaleSelected(); }},
    {Section::Image, Kind::Row, L("Greyscale"), "image.greyscaleAll", nullptr, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->toggleGreyscaleAllAction(); },
     [](const MenuState &s) { return s.greyscaleAll; }},
    {Section::Image, Kind::Separator},
    {Section::Image, Kind::Row, L("Remove Background"), "image.removeBackground", nonTextUnlocked, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->activateBgRemove(); }, nullptr, nullptr,
     nullptr, L("Tolerance..."), Receiver::Window,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { openBgRemoveToleranceDialog(c.window); }},
    {Section::Image, Kind::Separator},
    {Section::Image, Kind::Row, L("Round Corners"), "image.roundCorners", nonTextUnlocked, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->roundCornersSelected(); }, nullptr,
     nullptr, nullptr, L("Corner radius..."), Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->openRoundCornersSettings(); }},
    {Section::Image, Kind::Row, L("Separate Images"), "image.separate",
     [](const MenuState &s) { return s.canSeparate && !s.locked; }, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->separateSelectedImages(); }},
    {Section::Image, Kind::Row, L("Merge Selected"), "image.merge",
     [](const MenuState &s) { return s.canMerge && !s.locked; }, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->mergeSelectedItems(); }},
    {Section::Image, Kind::Separator},
    {Section::Image, Kind::Row, L("Extract Frames"), "image.extractFrames",
     [](const MenuState &s) { return s.canExtractFrames && !s.locked; }, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->extractGifFrames(); }},
    {Section::Image, Kind::Row, L("Sync playback"), "animation.syncPlayback",
     [](const MenuState &s) { return s.canSync && !s.locked; }, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->syncSelectedAnimations(); }},

    // ---- Tools ----
    {Section::Tools, Kind::Row, L("Text Tool"), "tools.text", notLocked, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->createTextAtCursorAction(); }},
    {Section::Tools, Kind::Row, L("Draw Shapes"), "tools.draw", notLocked, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->toggleCreateMode(); }},
    {Section::Tools, Kind::Row, L("Erase"), "tools.erase", notLocked, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->toggleEraseMode(); }},
    {Section::Tools, Kind::Row, L("Color Sampler"), nullptr, notLocked, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->toggleEyedropperMode(); }, nullptr,
     nullptr, L("E / I")},
    {Section::Tools, Kind::Row, L("Create Table"), nullptr, notLocked, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->createTableMode(); }, nullptr, nullptr,
     L("Shift+T")},
    {Section::Tools, Kind::Row, L("Label Selection"), "tools.label", selectionUnlocked, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->labelSelected(); }, nullptr, nullptr,
     nullptr, L("Labeler settings..."), Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->openLabelerSettings(); }},
    {Section::Tools, Kind::Separator},
    {Section::Tools, Kind::Row, L("Crop"), nullptr, [](const MenuState &s) { return s.hasContent && !s.locked; },
     Receiver::Canvas, [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->enterCropModeAction(); },
     nullptr, nullptr, L("Hold C")},

    // ---- View (no row depends on the lock) ----
    {Section::View, Kind::Row, L("Frame View"), "view.frame", [](const MenuState &s) { return s.hasContent; },
     Receiver::Canvas, [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->frameViewAction(); }},
    {Section::View, Kind::Row, L("Always on Top"), "view.alwaysOnTop", nullptr, Receiver::Views,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.window->viewManager->toggleAlwaysOnTop(); },
     [](const MenuState &s) { return s.alwaysOnTop; }},
    {Section::View, Kind::Separator},
    {Section::View, Kind::Row, L("Shrink View to Selection"), "view.shrinkToSelection",
     [](const MenuState &s) { return s.hasSelection; }, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->shrinkToSelection(); }},
    {Section::View, Kind::Row, L("Transparent Background"), "view.transparentBg", nullptr, Receiver::Views,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.window->viewManager->toggleOverlay(); },
     [](const MenuState &s) { return s.overlay; }},
    {Section::View, Kind::Row, L("Frameless"), "view.frameless", nullptr, Receiver::Views,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.window->viewManager->toggleFrameless(); },
     [](const MenuState &s) { return s.frameless; }},
    {Section::View, Kind::Row, L("Fullscreen"), "view.fullscreen", nullptr, Receiver::Views,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.window->viewManager->toggleFullscreen(); },
     [](const MenuState &s) { return s.fullscreen; }},
    {Section::View, Kind::Row, L("Window Bars"), "view.windowBars", nullptr, Receiver::Views,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.window->viewManager->toggleWindowBars(); },
     [](const MenuState &s) { return s.windowBars; }},
    {Section::View, Kind::Separator},
    {Section::View, Kind::Row, L("Grid"), "view.grid", nullptr, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->toggleGridAction(); },
     [](const MenuState &s) { return s.grid; }},
    {Section::View, Kind::Row, L("Smart Guides"), "view.smartGuides", nullptr, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->toggleSmartGuidesAction(); },
     [](const MenuState &s) { return s.smartGuides; }},
    {Section::View, Kind::Row, L("Lock Canvas"), "view.lockCanvas", nullptr, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.canvas->toggleCanvasLockAction(); },
     [](const MenuState &s) { return s.lockSwitch; }},
    // The row's check state after the click is what the HUD gets.
    {Section::View, Kind::Row, L("Info HUD"), "view.infoHud", nullptr, Receiver::Canvas,
     [](const CanvasMenuContext &c, const OptionsMenuAction &row) { c.canvas->setInfoHudVisible(row.isChecked()); },
     [](const MenuState &s) { return s.infoHud; }},

    // ---- Help ----
    {Section::Help, Kind::Row, L("Documentation"), "help.docs", nullptr, Receiver::Window,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.window->openDocumentation(); }},
    {Section::Help, Kind::Row, L("Keyboard Shortcuts"), "help.shortcuts", nullptr, Receiver::Window,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.window->showShortcuts(); }},
    {Section::Help, Kind::Row, L("About %1..."), nullptr, nullptr, Receiver::Window,
     [](const CanvasMenuContext &c, const OptionsMenuAction &) { c.window->showAbout(); }},
};

#undef L

// Uses the fixed context "QObject", the one the table's strings are marked with, because these are
// free functions without a tr of their own.
QString translated(const char *text)
{
    return QCoreApplication::translate("QObject", text);
}

// Gives the object whose lifetime bounds a row's connection. Null is a possible answer: without a
// window the Window and Views rows have no receiver.
QObject *receiverOf(const CanvasMenuContext &context, Receiver receiver)
{
    switch (receiver) {
    case Receiver::Canvas:
        return context.canvas;
    case Receiver::Window:
        return context.window;
    case Receiver::Views:
        return context.window ? static_cast<QObject *>(context.window->viewManager) : nullptr;
    }
    return context.canvas;
}

// Turns one table entry into an action: text and key text first, then the gear, the enabled state
// and the check mark, and last the connection that runs the command. State is used only during
// this call. The handlers keep copies of the context and of the function pointer, so they do not
// depend on the references passed in.
void addRow(const CanvasMenuContext &context, const MenuState &state, const ContextRow &row, QMenu *menu)
{
    QString label = translated(row.label);
    // Only labels with the marker go through arg, since QString::arg prints a warning when there
    // is nothing to replace. About is such a label: the name goes where the translation puts the
    // marker.
    if (label.contains(QLatin1String("%1")))
        label = label.arg(QStringLiteral("Corvana"));
    // The fixed text comes first, then the binding of the command id, and otherwise nothing. New
    // has neither and shows no key. The binding is read at this moment, so a shortcut changed by
    // the user appears the next time the menu is built.
    const QString shortcutText = row.fixedText ? translated(row.fixedText)
        : row.id                               ? ShortcutManager::instance()->shortcutText(QString::fromLatin1(row.id))
                                               : QString();
    auto *action = new OptionsMenuAction(label, shortcutText, menu);
    action->setHasSettings(row.gear != nullptr);
    if (row.gear) {
        action->setSettingsTooltip(translated(row.gearTooltip));
        const auto gear = row.gear;
        // Connected to its own signal and receiver, apart from the row's command: the gear of
        // Remove Background goes to the window, while the row itself acts on the canvas.
        QObject::connect(action, &OptionsMenuAction::settingsRequested, receiverOf(context, row.gearReceiver),
                         [context, gear, action] { gear(context, *action); });
    }
    // A null condition leaves the action as QAction creates it, enabled.
    if (row.enabled)
        action->setEnabled(row.enabled(state));
    // The check mark comes from the snapshot, and it is set before the command is connected below,
    // so filling the menu does not run the command.
    if (row.checked) {
        action->setCheckable(true);
        action->setChecked(row.checked(state));
    }
    menu->addAction(action);
    // The check matters because the commands of Window and Views rows use the window without
    // testing it: with no receiver there is no connection and so no call through a null pointer.
    // With one, Qt drops the connection when the receiver is destroyed.
    if (QObject *receiver = receiverOf(context, row.receiver)) {
        const auto activate = row.activate;
        QObject::connect(action, &OptionsMenuAction::activated, receiver,
                         [context, activate, action] { activate(context, *action); });
    }
}

// Declared ahead because the two functions call each other: addSectionMenu fills its submenu
// through fillSection, which opens further submenus through addSectionMenu.
void fillSection(const CanvasMenuContext &context, const MenuState &state, Section section, QMenu *menu);

// Creates the submenu, fills it and only then evens out its labels, since that step works on the
// rows already present. The parent menu owns the result.
QMenu *addSectionMenu(const CanvasMenuContext &context, Section section, const char *title, QMenu *parent)
{
    QMenu *submenu = parent->addMenu(translated(title));
    // Reads the state afresh instead of taking it from a caller, because the public add functions
    // below come here without one. A full context menu thus reads it once for the top level and
    // once for each of its seven submenus.
    fillSection(context, readState(context), section, submenu);
    equalizeMenuLabels(submenu);
    return submenu;
}

// Finds a section's title in the row that opens it, so a submenu added on its own has the same
// name as in the context menu and the text is kept in one place. Top has no such row and gets the
// fallback.
const char *titleOf(Section section)
{
    for (const ContextRow &row : kRows) {
        if (row.kind == Kind::SectionMenu && row.submenu == section)
            return row.label;
    }
    return "";
}

// Adds the rows of one section to a menu, skipping those whose present condition fails. The
// recursion through SectionMenu rows ends after one step, because such rows stand only in Top; a
// section that contained a row opening itself would never finish.
void fillSection(const CanvasMenuContext &context, const MenuState &state, Section section, QMenu *menu)
{
    QMenu *nested = nullptr; // between a Nested row and its NestedEnd
    for (const ContextRow &row : kRows) {
        if (row.section != section)
            continue;
        // Tested before the kind is looked at, so it covers separators too. With canExtractFrames
        // false, both the top-level Extract Frames row and its separator are skipped and the menu
        // begins with Import.
        if (row.present && !row.present(state))
            continue;
        // Rows and separators follow the nested menu while one is open. The other kinds attach to
        // the section's own menu, so nesting goes one level deep.
        QMenu *target = nested ? nested : menu;
        switch (row.kind) {
        case Kind::Row:
            addRow(context, state, row, target);
            break;
        case Kind::Separator:
            target->addSeparator();
            break;
        case Kind::SectionMenu:
            addSectionMenu(context, row.submenu, row.label, menu);
            break;
        case Kind::Nested:
            nested = menu->addMenu(translated(row.label));
            // Disabling the QMenu greys out the entry that opens it, so the rows inside need no
            // condition. With selectedItemsOrGroups at 1, neither Stack nor Align can be opened.
            if (row.enabled)
                nested->setEnabled(row.enabled(state));
            break;
        // Everything of the nested menu is in place by now, so its labels can be evened out;
        // clearing the pointer sends the following rows back to the section's menu. A stray end
        // without a start does no harm.
        case Kind::NestedEnd:
            if (nested)
                equalizeMenuLabels(nested);
            nested = nullptr;
            break;
        // The window fills this list, so without one the entry is left out altogether.
        case Kind::RecentFiles:
            if (context.window)
                context.window->populateRecentMenu(menu->addMenu(translated(row.label)));
            break;
        }
    }
}

} // namespace

ReopenableMenu::ReopenableMenu(QWidget *parent)
    : QMenu(parent)
{
}

ReopenableMenu::~ReopenableMenu() = default;

// A right press does not pick a row; it closes the menu and asks for a new one at the pointer.
// Nothing is rebuilt here, as the menu is still inside exec: the two fields carry the request to
// showContextMenuAt, which reads them once exec returns. Submenus are plain QMenus and do not have
// this override.
void ReopenableMenu::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::RightButton) {
        QMenu::mousePressEvent(event);
        return;
    }
    // Stored in global coordinates, the kind exec expects, so the value can be passed on
    // unchanged.
    reopenPos = event->globalPosition().toPoint();
    reopenRequested = true;
    // Ends exec with no action chosen. Both fields are set before it, so the loop finds them
    // complete.
    close();
}

// The first of seven entry points that append one section to any menu of the caller. Each builds
// the submenu from the same table rows as the context menu, with the state of that moment, so its
// check marks and greyed rows are as old as the call. Styling is not applied here;
// buildContextMenu does that for its own submenus.
void addFileSubmenu(const CanvasMenuContext &context, QMenu *parent)
{
    addSectionMenu(context, Section::File, titleOf(Section::File), parent);
}

void addEditSubmenu(const CanvasMenuContext &context, QMenu *parent)
{
    addSectionMenu(context, Section::Edit, titleOf(Section::Edit), parent);
}

void addTransformSubmenu(const CanvasMenuContext &context, QMenu *parent)
{
    addSectionMenu(context, Section::Transform, titleOf(Section::Transform), parent);
}

void addImageSubmenu(const CanvasMenuContext &context, QMenu *parent)
{
    addSectionMenu(context, Section::Image, titleOf(Section::Image), parent);
}

void addToolsSubmenu(const CanvasMenuContext &context, QMenu *parent)
{
    addSectionMenu(context, Section::Tools, titleOf(Section::Tools), parent);
}

void addViewSubmenu(const CanvasMenuContext &context, QMenu *parent)
{
    addSectionMenu(context, Section::View, titleOf(Section::View), parent);
}

void addHelpSubmenu(const CanvasMenuContext &context, QMenu *parent)
{
    addSectionMenu(context, Section::Help, titleOf(Section::Help), parent);
}

// Builds a complete new menu on each call, so nothing stale is carried over from the last one. The
// caller has to delete it; the canvas is its parent, so it is also destroyed if the canvas goes
// first.
ReopenableMenu *buildContextMenu(const CanvasMenuContext &context)
{
    auto *menu = new ReopenableMenu(context.canvas);
    // Fills the top level and, through its SectionMenu rows, every submenu, so the whole tree
    // exists before the styling below goes through it.
    fillSection(context, readState(context), Section::Top, menu);
    equalizeMenuLabels(menu);
    // The direct submenus are frameless and translucent like the menu; the ones a level
    // deeper (Open Recent, Stack, Align) keep the ordinary menu window.
    styleMenu(menu);
    for (QAction *action : menu->actions()) {
        if (QMenu *submenu = action->menu())
            styleMenu(submenu);
    }
    return menu;
}

// Blocks until the user is finished with the menu. Each right press in it starts another round,
// with a menu built anew from the current state at the new position; a chosen row or an ordinary
// dismissal ends the loop.
void showContextMenuAt(const CanvasMenuContext &context, QPoint globalPos)
{
    QPoint point = globalPos;
    for (;;) {
        // The QPointer turns null when the canvas takes its child menu down during exec. A raw
        // pointer could not reveal that, and the lines after exec would read freed memory.
        QPointer<ReopenableMenu> menu = buildContextMenu(context);
        menu->exec(point);
        // A row's command may have closed the window and with it the board and the menu.
        if (!menu)
            return;
        // Both values are copied out before the delete, because they are members of the menu.
        const bool reopen = menu->reopenRequested;
        point = menu->reopenPos;
        // Without this, each closed menu would stay alive as a child of the canvas until the
        // canvas itself is destroyed.
        delete menu;
        if (!reopen)
            return;
    }
}
