// Letter spacing as it shows in pixels: where the columns of light text ink start and
// end, and the same line of text laid out by QTextLayout with the font's own advances
// (no hinting, design metrics) to compare against.
#pragma once

#include <QFont>
#include <QList>
#include <QPointF>
#include <QString>

class QImage;
class QPainter;
class QTextDocument;

namespace corvana::test {

// A run of adjacent image columns holding light ink: [start, end) in device pixels.
struct InkRun
{
    int start = 0;
    int end = 0;
};

// The runs of columns in which some pixel is light in all three channels (its darkest
// channel above `threshold`): white text over a dark or coloured box, gaps between
// letters and words ending a run.
QList<InkRun> lightInkRuns(const QImage &image, int threshold = 100);

// The font of the document's first character, as its text is drawn.
QFont firstCharacterFont(const QTextDocument *document);

// Draws `text` in white as one line of a QTextLayout in `font` with no hinting and
// design metrics (the font's own advances), its line's top-left at `origin` in the
// painter's coordinates.
void drawReferenceLine(QPainter *painter, const QString &text, QFont font, QPointF origin);

// Empty when both lists have the same runs with every start and end at most
// `tolerance` pixels apart; otherwise both lists and the first difference.
QString inkRunMismatch(const QList<InkRun> &got, const QList<InkRun> &wanted, int tolerance);

} // namespace corvana::test
