// The height a table cell's document would lay out to, worked out from the text alone.
//
// Laying out a QTextDocument shapes its text with the full font machinery, which makes a
// paste of thousands of cells slow although almost all of them are short runs of plain
// ASCII text. For such a run the document's line breaking is a simple rule over glyph
// advances: the words (runs between spaces and line-break opportunities) are put on a
// line while they fit, a word that does not fit starts the next line. This reproduces
// that rule from per-character advances and pair adjustments of the font, each measured
// once, and answers only when the outcome is certain: a text outside printable ASCII,
// a glyph missing from the font, a word wider than the line (which the document would
// break inside), or a line whose fit is decided within a pixel all answer "not known",
// and the caller lays the document out instead. GUI thread only (it keeps caches).
#pragma once

#include <QFont>
#include <QString>

namespace tablemeasure {

// The height of a document (margin 0, default font `font`, text width `width`) holding
// `text` as one paragraph in that font; -1 when it cannot be told for certain.
double plainTextHeight(const QFont &font, const QString &text, double width);

} // namespace tablemeasure
