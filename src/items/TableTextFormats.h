// Tables as text for other programs: a new table built from pasted HTML or
// tab-separated text. (The table's own writers, TableItem::toHtml and
// TableItem::toPlainText, are members of TableItem and live beside these readers.)
//
// Only the cells' text and formatting travel: column widths, row floors and colours do
// not. Every document the readers parse HTML into is a TextDocument, so pasted HTML never
// reaches the file system. GUI thread only.
#pragma once

#include <QString>

class TableItem;

// The most cells a reader builds. A larger table keeps its top rows (and at most this
// many columns): a paste of a whole spreadsheet must not freeze the board building
// hundreds of thousands of cell documents.
constexpr int kMaxParsedTableCells = 10000;

// A new table (no parent, on no scene; the caller owns it) from the first table at the
// top level of `html`, each cell keeping its rich text; null when there is none or it is
// empty. `truncated` (may be null) is set to whether cells past kMaxParsedTableCells were
// left out.
TableItem *tableFromHtml(const QString &html, bool *truncated = nullptr);

// A new table (as above) from tab-separated rows; fields in double quotes may hold tabs,
// line breaks and doubled quotes. Null when no row holds a field. `truncated` as above.
TableItem *tableFromText(const QString &text, bool *truncated = nullptr);
