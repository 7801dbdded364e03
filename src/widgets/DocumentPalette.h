// The document palette: colours the user pins to the current board, saved in the project
// file and replaced when another board is loaded. One list per process (one main window
// per process), in insertion order; only valid colours enter it, duplicates are allowed.
// GUI thread only: project writers on workers get its JSON through the save snapshot.
#pragma once

#include <QColor>
#include <QJsonArray>
#include <QList>

using DocumentPalette = QList<QColor>;

// The list itself (the colour picker reads it).
const DocumentPalette &documentPalette();
// Appends a valid colour; an invalid one is ignored.
void addDocumentColor(const QColor &color);
// Ignored for an index outside 0..count-1 or an invalid colour.
void replaceDocumentColor(int index, const QColor &color);
// Ignored for an index outside 0..count-1.
void removeDocumentColor(int index);
void clearDocumentPalette();
// Replaces the palette with the array's valid colours, in order.
void loadDocumentPalette(const QJsonArray &colors);
// The palette as "#aarrggbb" strings in list order.
QJsonArray documentPaletteToJson();
