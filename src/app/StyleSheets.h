// The program's one dark look: the application style sheet, the two push-button
// style sheets dialogs set on their own buttons, and the menu styling that lets the
// style sheet's rounded menu corners show.
#pragma once

#include <QString>

class QMenu;
class QMenuBar;

// The application-wide style sheet, set on the application at start-up.
QString appStyleSheet();

// Blue primary button and grey secondary button; set on individual QPushButtons.
QString primaryButtonStyleSheet();
QString secondaryButtonStyleSheet();

// Frameless and translucent, so the rounded corners drawn by the style sheet show.
// A null menu is ignored.
void styleMenu(QMenu *menu);
// styleMenu on the menu and, depth first, every submenu reachable through its actions.
void styleMenuTree(QMenu *menu);
// styleMenuTree on the menu of every menu-bar action that has one.
void styleMenuBarMenus(QMenuBar *menuBar);
