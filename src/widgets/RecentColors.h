// The recent colours: the last colours committed in any colour picker, newest first.
// They belong to the user, not to a board, and live only in the settings store
// ("recentColors"; the older "customColors" is migrated once). GUI thread.
#pragma once

#include <QColor>
#include <QJsonArray>
#include <QList>
#include <QStringList>

// The stored recent colours (running the one-time migration from "customColors").
QList<QColor> loadRecentColors();
// Puts the colour (as RGB) first, drops an older entry of the same ARGB value, keeps 8.
void pushRecentColor(const QColor &color);
// Copies a project's legacy colour list into "customColors" when it holds a valid colour.
void importCustomColors(const QJsonArray &colors);

// Helpers shared by the colour lists:
// strings through QColor's string constructor; invalid results dropped, order kept.
QList<QColor> colorsFromNames(const QStringList &names);
// The first entry of every 32-bit ARGB value, order kept.
QList<QColor> uniqueColors(const QList<QColor> &colors);
// "#aarrggbb" names, order kept.
QStringList colorNames(const QList<QColor> &colors);
