/*
 * Measures where light text sits in an image, column by column, and draws a line of text to
 * measure against. lightInkRuns turns a picture into runs of columns, drawReferenceLine paints the
 * wanted spacing with the font firstCharacterFont can supply, and inkRunMismatch compares the two
 * lists of runs.
 */
#include "TextSpacing.h"

#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cstdlib>

namespace corvana::test {

QList<InkRun> lightInkRuns(const QImage &image, int threshold)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QList<InkRun> runs;
    int start = -1;
    // The loop goes one column past the right edge; that column counts as dark and closes a run
    // touching the edge. With width 10 and light columns 7 to 9, x = 10 appends {7, 10}.
    for (int x = 0; x <= argb.width(); ++x) {
        bool light = false;
        for (int y = 0; x < argb.width() && y < argb.height() && !light; ++y) {
            const QRgb p = argb.pixel(x, y);
            // Taking the darkest channel keeps saturated colours out: pure red has a minimum of 0,
            // while a grey of 101 passes a threshold of 100.
            light = std::min({qRed(p), qGreen(p), qBlue(p)}) > threshold;
        }
        if (light && start < 0)
            start = x;
        if (!light && start >= 0) {
            runs.append({start, x});
            start = -1;
        }
    }
    return runs;
}

QFont firstCharacterFont(const QTextDocument *document)
{
    const QTextFragment first = document->begin().begin().fragment();
    // resolve fills in what the character format leaves unset from the document's default font.
    return first.charFormat().font().resolve(document->defaultFont());
}

void drawReferenceLine(QPainter *painter, const QString &text, QFont font, QPointF origin)
{
    // The font is the function's own copy, so the caller's hinting stays as it was.
    font.setHintingPreference(QFont::PreferNoHinting);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setUseDesignMetrics(true);
    layout.setTextOption(option);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    painter->save();
    painter->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter->setPen(Qt::white);
    layout.draw(painter, origin);
    painter->restore();
}

QString inkRunMismatch(const QList<InkRun> &got, const QList<InkRun> &wanted, int tolerance)
{
    const auto list = [](const QList<InkRun> &runs) {
        QStringList parts;
        for (const InkRun &run : runs)
            parts.append(QStringLiteral("%1-%2").arg(run.start).arg(run.end));
        return parts.join(QLatin1Char(' '));
    };
    QString difference;
    if (got.size() != wanted.size()) {
        difference = QStringLiteral("%1 runs instead of %2").arg(got.size()).arg(wanted.size());
    } else {
        // Equal sizes make the shared index valid, and the loop stops at the first difference.
        // With tolerance 1, starts of 10 and 11 agree, 10 and 12 do not.
        for (int i = 0; i < got.size() && difference.isEmpty(); ++i) {
            if (std::abs(got[i].start - wanted[i].start) > tolerance || std::abs(got[i].end - wanted[i].end) > tolerance)
                difference = QStringLiteral("run %1 differs by more than %2 px").arg(i).arg(tolerance);
        }
    }
    if (difference.isEmpty())
        return QString();
    return QStringLiteral("%1\n  got:    %2\n  wanted: %3").arg(difference, list(got), list(wanted));
}

} // namespace corvana::test
