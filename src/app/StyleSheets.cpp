/*
 * Supplies the program's dark look in two parts: style sheet texts, and window settings for menus
 * that a style sheet cannot express. The text functions only return strings and change nothing;
 * the caller has to apply them. The menu functions work on live objects and build on each other:
 * the menu bar's walk hands each top menu to a recursive walk, which styles one menu at a time.
 * The two parts belong together, because the rounded menu border in the sheet needs the frameless,
 * translucent menu window to show its corners properly. No state is kept between calls.
 */
#include "app/StyleSheets.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

// Colours: #1e1e1e window, menu and dialog background; #dcdcdc text; #3c3c3c borders
// and separators; #0078d7 accent (hover, selection, checked) with #ffffff text on it;
// #808080 disabled text; #2d2d2d control background; #141414 pressed and deep background;
// #3a3a3a grooves and indicators, #505050 indicator border, #4aa3ff indicator hover.

QString appStyleSheet()
{
    // Everything up to the closing delimiter is sheet text, so notes inside must be CSS comments,
    // and a closing parenthesis followed by a double quote would end the string early. Where
    // selectors weigh the same the later rule wins: a hovered and pressed push button takes
    // #141414 from :pressed but keeps the white text and accent border from :hover, so the order
    // of the states matters. Names after # must equal the widgets' object names. Sizes depend on
    // each other: the slider handle is 16px on a 6px groove, hence the -5px margins (6 + 5 + 5 =
    // 16).
    return QStringLiteral(R"(
/* Menu bar */
QMenuBar { background-color: #1e1e1e; color: #dcdcdc; border-bottom: 1px solid #3c3c3c; padding: 2px 0px; }
QMenuBar::item { background: transparent; padding: 6px 12px; border-radius: 4px; margin: 2px; }
QMenuBar::item:selected, QMenuBar::item:pressed { background-color: #0078d7; color: #ffffff; }

/* Menus (drop-down and context) */
QMenu { background-color: #1e1e1e; color: #dcdcdc; border: 1px solid #3c3c3c; border-radius: 10px; padding: 6px 0px; }
QMenu::item { padding: 8px 20px; margin: 2px 6px; border-radius: 4px; }
QMenu::item:selected { background-color: #0078d7; color: #ffffff; }
QMenu::item:disabled { color: #808080; }
QMenu::separator { height: 1px; background: #3c3c3c; margin: 6px 10px; }
QMenu::indicator { width: 16px; height: 16px; margin-left: 6px; }
QMenu::indicator:checked, QMenu::indicator:non-exclusive:checked { image: url(:/icons/phosphor/check.svg); }
QMenu::right-arrow { width: 12px; height: 12px; }

/* Dialogs and message boxes */
QDialog { background-color: #1e1e1e; color: #dcdcdc; font-family: 'Roboto', sans-serif; }
QMessageBox { background-color: #1e1e1e; }
QMessageBox QLabel { color: #dcdcdc; }

/* Group boxes */
QGroupBox { background-color: #2d2d2d; border: 1px solid #3c3c3c; border-radius: 6px; margin-top: 12px; padding-top: 8px; font-weight: bold; color: #dcdcdc; }
QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; padding: 0px 6px; }

/* Push buttons */
QPushButton { background-color: #2d2d2d; color: #dcdcdc; border: 1px solid #3c3c3c; border-radius: 4px; padding: 6px 16px; min-width: 60px; }
QPushButton:hover { background-color: #0078d7; border-color: #0078d7; color: #ffffff; }
QPushButton:pressed { background-color: #141414; }
QPushButton:disabled { color: #808080; background-color: #141414; }

/* Combo boxes. The list drops down below the box: a list laid over the box (the
   popup mode of some styles) gets the style's menu margins above and below its rows,
   painted in the light default palette, which no rule of the list reaches. */
QComboBox { background-color: #2d2d2d; color: #dcdcdc; border: 1px solid #3c3c3c; border-radius: 4px; padding: 4px 8px; min-width: 80px; combobox-popup: 0; }
QComboBox:hover { border-color: #0078d7; }
QComboBox::drop-down { border: none; width: 20px; }
QComboBox::down-arrow { image: url(:/icons/phosphor/caret-down.svg); width: 10px; height: 10px; }
QComboBox QAbstractItemView { background-color: #1e1e1e; color: #dcdcdc; border: 1px solid #3c3c3c; border-radius: 10px; selection-background-color: #0078d7; selection-color: #ffffff; padding: 4px; }

/* Spin boxes */
QSpinBox, QDoubleSpinBox { background-color: #2d2d2d; color: #dcdcdc; border: 1px solid #3c3c3c; border-radius: 4px; padding: 4px 8px; }
QSpinBox:hover, QDoubleSpinBox:hover { border-color: #0078d7; }
QSpinBox:disabled, QDoubleSpinBox:disabled { color: #808080; background-color: #262626; border-color: #333333; }
QSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::up-button, QDoubleSpinBox::down-button { background-color: #1e1e1e; border: none; width: 16px; }
QSpinBox::up-button:hover, QSpinBox::down-button:hover, QDoubleSpinBox::up-button:hover, QDoubleSpinBox::down-button:hover { background-color: #0078d7; }
QSpinBox::up-arrow, QDoubleSpinBox::up-arrow { image: url(:/icons/phosphor/caret-up.svg); width: 10px; height: 10px; }
QSpinBox::down-arrow, QDoubleSpinBox::down-arrow { image: url(:/icons/phosphor/caret-down.svg); width: 10px; height: 10px; }

/* Line edits */
QLineEdit { background-color: #2d2d2d; color: #dcdcdc; border: 1px solid #3c3c3c; border-radius: 4px; padding: 4px 8px; selection-background-color: #0078d7; selection-color: #ffffff; }
QLineEdit:hover, QLineEdit:focus { border-color: #0078d7; }
/* An item view fixes its in-place editor to the row height: the normal vertical
   padding would clip the text of a rename editor in a file list. */
QAbstractItemView QLineEdit { padding: 0px 2px; border-radius: 0px; }

/* Labels */
QLabel { background: transparent; color: #dcdcdc; }
QLabel:disabled { color: #808080; }

/* Sliders (horizontal) */
QSlider::groove:horizontal { height: 6px; background: #3a3a3a; border-radius: 3px; }
QSlider::handle:horizontal { width: 16px; height: 16px; margin: -5px 0px; background: #c0c0c0; border-radius: 8px; }
QSlider::handle:horizontal:hover, QSlider::handle:horizontal:pressed { background: #0078d7; }
QSlider::sub-page:horizontal { background: #0078d7; border-radius: 3px; }
QSlider::add-page:horizontal { background: #3a3a3a; border-radius: 3px; }

/* Check boxes */
QCheckBox { color: #e0e0e0; spacing: 8px; }
QCheckBox::indicator { width: 16px; height: 16px; border: 1px solid #505050; border-radius: 3px; background-color: #3a3a3a; }
QCheckBox::indicator:checked { background-color: #0078d7; border-color: #0078d7; }
QCheckBox::indicator:hover { border-color: #4aa3ff; }

/* Radio buttons */
QRadioButton { color: #e0e0e0; spacing: 8px; background: transparent; }
QRadioButton::indicator { width: 14px; height: 14px; border: 1px solid #505050; border-radius: 8px; background-color: #3a3a3a; }
QRadioButton::indicator:checked { background-color: #0078d7; border-color: #0078d7; }
QRadioButton::indicator:hover { border-color: #4aa3ff; }

/* Scroll bars */
QScrollBar:vertical { background: #141414; width: 12px; margin: 0px; border-radius: 6px; }
QScrollBar:horizontal { background: #141414; height: 12px; margin: 0px; border-radius: 6px; }
QScrollBar::handle:vertical { background: #2d2d2d; min-height: 30px; border-radius: 6px; margin: 2px; }
QScrollBar::handle:horizontal { background: #2d2d2d; min-width: 30px; border-radius: 6px; margin: 2px; }
QScrollBar::handle:vertical:hover, QScrollBar::handle:horizontal:hover { background: #0078d7; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }

/* Tool tips */
QToolTip { background-color: #2d2d2d; color: #dcdcdc; border: 1px solid #3c3c3c; border-radius: 4px; padding: 4px 8px; }

/* File dialogs */
QFileDialog { background-color: #1e1e1e; }
QFileDialog QListView, QFileDialog QTreeView { background-color: #141414; color: #dcdcdc; border: 1px solid #3c3c3c; selection-background-color: #0078d7; selection-color: #ffffff; outline: 0; }
QFileDialog QListView::item, QFileDialog QTreeView::item { padding: 2px; }
QFileDialog QListView::item:hover, QFileDialog QTreeView::item:hover { background-color: #2d2d2d; }
QFileDialog QListView::item:selected, QFileDialog QTreeView::item:selected,
QFileDialog QListView::item:selected:active, QFileDialog QTreeView::item:selected:active,
QFileDialog QListView::item:selected:!active, QFileDialog QTreeView::item:selected:!active { background-color: #0078d7; color: #ffffff; }
QFileDialog QComboBox QAbstractItemView { background-color: #1e1e1e; }
QFileDialog QComboBox QAbstractItemView::item { padding: 0px; }
QFileDialog QHeaderView { background-color: #141414; }
QFileDialog QHeaderView::section { background-color: #2d2d2d; color: #dcdcdc; border: none; border-right: 1px solid #3c3c3c; border-bottom: 1px solid #3c3c3c; padding: 4px 8px; }
QFileDialog QToolButton { background: transparent; border: 1px solid transparent; border-radius: 4px; padding: 3px; }
QFileDialog QToolButton:hover { background-color: #2d2d2d; border-color: #3c3c3c; }
QFileDialog QToolButton:pressed { background-color: #141414; }
QFileDialog QToolButton:checked { background-color: #2d2d2d; border-color: #0078d7; }
QFileDialog QToolButton:disabled { color: #808080; }
QFileDialog QSplitter::handle { background-color: #1e1e1e; }

/* Canvas */
QGraphicsView { border: none; }

/* Title bar */
QWidget#CustomTitleBar { background-color: #1e1e1e; }
QWidget#CustomTitleBar QMenuBar { background: transparent; border: none; padding: 0px; }
QWidget#CustomTitleBar QMenuBar::item { padding: 6px 10px; margin: 2px 1px; border-radius: 4px; }
#TitleBarMinimize, #TitleBarMaximize, #TitleBarClose { background: transparent; border: none; border-radius: 0px; min-width: 46px; max-width: 46px; padding: 0px; }
#TitleBarMinimize:hover, #TitleBarMaximize:hover { background-color: #2d2d2d; }
#TitleBarClose:hover { background-color: #c42b1c; }
)");
}

// For a button that should stand out. Set on the button itself, these rules win over the
// application's sheet, while properties they leave out, such as padding and minimum width, still
// come from there.
QString primaryButtonStyleSheet()
{
    // The pieces join into one string at compile time; each rule ends with its own brace, so no
    // separator is needed. The fill gets lighter on hover and darker than normal when pressed. The
    // pressed rule stays last because a pressed button is usually hovered too and the later rule
    // decides.
    return QStringLiteral(
        "QPushButton { background-color: #3888EE; color: white; border: none; border-radius: 6px; font-weight: bold; }"
        "QPushButton:hover { background-color: #5499F2; }"
        "QPushButton:pressed { background-color: #2C73CC; }");
}

// The quiet counterpart, with the same radius and weight so that both kinds look alike side by
// side. Unlike the primary button it has a border, which therefore changes along with the fill.
QString secondaryButtonStyleSheet()
{
    // Both steps go lighter: the fill runs #3a3a3a, #454545, #515151 and the border #505050,
    // #606060, #6a6a6a. The text colour is given once and holds for hover and press as well.
    return QStringLiteral(
        "QPushButton { background-color: #3a3a3a; color: #ffffff; border: 1px solid #505050; border-radius: 6px; font-weight: bold; }"
        "QPushButton:hover { background-color: #454545; border-color: #606060; }"
        "QPushButton:pressed { background-color: #515151; border-color: #6a6a6a; }");
}

// Prepares one menu's window, without its submenus, so that the sheet's 10px corners are not set
// in a square frame. Calling it again leaves the same flags and attribute. Null is accepted and
// ignored.
void styleMenu(QMenu *menu)
{
    if (!menu)
        return;
    // Added to the present flags rather than replacing them, because they also hold the window
    // type; without the popup type the menu would not open and close like one.
    const Qt::WindowFlags flags = menu->windowFlags() | Qt::FramelessWindowHint;
    // The attribute is set once the widget has a native window. From then on a plain change of the
    // stored flags would not reach the window system, so the full call is needed. That call hides
    // a visible widget, so a menu is best styled before it is opened.
    if (menu->testAttribute(Qt::WA_WState_Created)) {
        menu->setWindowFlags(flags);
    } else {
        // No native window yet, so there is nothing to tell the window system: the flags are
        // read when the menu first opens. setWindowFlags would re-parent the menu and
        // re-polish every row widget it already holds under the style sheet.
        menu->overrideWindowFlags(flags);
    }
    // Leaves the pixels outside the rounded border unpainted; otherwise the corners would show as
    // filled squares. On some platforms Qt honours this only for frameless windows, which the
    // flags above provide.
    menu->setAttribute(Qt::WA_TranslucentBackground);
}

// Depth first, each menu before its submenus. It sees only the actions present at the time of the
// call, so a submenu added later has to be styled separately.
void styleMenuTree(QMenu *menu)
{
    // This check also ends the recursion, since an action without a submenu returns a null menu.
    // For a menu with Open and a submenu Recent, the call for Open returns here, and the one for
    // Recent styles it and goes on to its entries.
    if (!menu)
        return;
    styleMenu(menu);
    for (QAction *action : menu->actions())
        styleMenuTree(action->menu());
}

// Reaches every menu hanging from the bar at the time of the call, so it belongs after the menus
// are filled. The bar itself is not touched; its look comes from the QMenuBar rules of the
// application's sheet.
void styleMenuBarMenus(QMenuBar *menuBar)
{
    if (!menuBar)
        return;
    // An entry placed directly in the bar without a menu passes null and is skipped by
    // styleMenuTree.
    for (QAction *action : menuBar->actions())
        styleMenuTree(action->menu());
}
