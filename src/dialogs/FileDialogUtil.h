// The program's own file choosers: Qt's widget-based (non-native) file dialog with an
// editable quick-access sidebar (places, up to four recent folders, bookmarks), a
// "Folder:" address bar, back and forward on the mouse's extra buttons, and a dark
// palette. A save dialog applies the default suffix of its first filter itself and asks
// before replacing a file. Each opens large enough for its file list's columns and its
// sidebar's entries to show whole (within the screen). The dialogs are modal and keep
// nothing between uses but the "fileDialog/" settings.
//
// The pieces look up the children of Qt's widget dialog by object name ("sidebar",
// "splitter", "qt_filesystem_model", "fileNameEdit", "listView", "treeView") and need
// its layout to be a grid; a dialog that lacks one simply lacks the piece that needs it.
// GUI thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QFileDialog;
class QWidget;

namespace FileDialogUtil {

// The first selected file, or empty when cancelled. `filter` is Qt name filters joined
// by ";;".
QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter,
                        bool hideNameFilterDetails = false);
// The selected files, empty when cancelled.
QStringList getOpenFileNames(QWidget *parent, const QString &caption, const QString &dir, const QString &filter);
// The chosen path with the first filter's default suffix applied, or empty when
// cancelled. Replacing an existing file has been confirmed by the user.
QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter);

// Reusable pieces for another QFileDialog that has QFileDialog::DontUseNativeDialog set,
// installed in this order.
void installQuickAccess(QFileDialog *dialog);
void installMouseNav(QFileDialog *dialog);
// `onAlreadyThere` runs when Return is pressed on the folder already shown.
void installAddressBar(QFileDialog *dialog, std::function<void()> onAlreadyThere);
void applyDarkPalette(QWidget *widget);
// Sizes the dialog on its first show so its list's columns and sidebar entries show
// whole (within the screen), as the program's own file choosers open.
void fitFirstSize(QFileDialog *dialog);
// The folder the dialog shows; empty in the drive list.
QString shownFolder(QFileDialog *dialog);

// The user hid at least one built-in place of the sidebar.
bool hasHiddenDefaults();
// Shows every hidden built-in place again.
void restoreDefaultLocations();

} // namespace FileDialogUtil
