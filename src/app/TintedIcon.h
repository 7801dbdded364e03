// Colouring of monochrome SVG icons: every painted pixel takes the colour and keeps its
// own alpha. Used by the menu rows, the dialog header and the preferences.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// The icon at its natural size in the colour; a null pixmap when the file cannot be read.
QPixmap tintedPixmap(const QString &iconPath, const QColor &color);
// The same as an icon, drawn when first painted or measured; an empty icon when the file
// does not exist.
QIcon tintedIcon(const QString &iconPath, const QColor &color);
