// Choosing menu rows the way a user does: a click on the menu bar's title opens its menu,
// a click on a row runs it, a click on a submenu's row opens the submenu. Rows are found
// by their label without mnemonic markers ("Open Recent"); the styled rows of the menu
// bar (OptionsMenuAction) are clicked on their row widget, plain actions on their place
// in the menu.
#pragma once

#include <QPoint>
#include <QString>

class OptionsMenuWidget;
class QAction;
class QMenu;
class QMenuBar;
class QToolButton;

namespace corvana::test {

// Clicks the menu bar's title `title` (without "&") and waits until its menu shows;
// null when there is no such menu or it does not show.
QMenu *openMenuBarMenu(QMenuBar *bar, const QString &title);

// Clicks the row labelled `label` of the shown `menu`. False when the menu has no
// enabled row of that label.
bool clickMenuRow(QMenu *menu, const QString &label);

// Clicks the row of `menu` that opens a submenu labelled `label` and waits until the
// submenu shows; null when there is none or it does not show.
QMenu *openSubmenu(QMenu *menu, const QString &label);

// The title of the menu bar labelled `title` (without "&"); null when there is none.
QAction *findMenuBarTitle(const QMenuBar *bar, const QString &title);
// The row of `menu` labelled `label` (a plain action, a styled row or a submenu's row);
// null when there is none.
QAction *findMenuRow(const QMenu *menu, const QString &label);
// The visible row widget that draws the styled row `row` in `menu`; null for plain rows.
OptionsMenuWidget *menuRowWidget(const QMenu *menu, const QAction *row);
// The settings button (the gear) of the styled row `row` while `menu` shows it; null for a
// plain row and while the button is hidden.
QToolButton *menuRowSettingsButton(const QMenu *menu, const QAction *row);
// Where a user points at the row, in global pixels: the centre of its row widget for a
// styled row, of its place in the menu otherwise.
QPoint menuRowCentre(const QMenu *menu, const QAction *row);

// The texts of the rows of `menu`, separators left out, mnemonic markers removed.
QStringList menuRowLabels(const QMenu *menu);

} // namespace corvana::test
