// Links and find highlights of a text note.
//
// Web addresses are not stored in the document: they are found again in the plain text
// with one regular expression. Finding them in a whole long note after every key would
// cost a pass of the expression over the note per key, so the cache is brought up to date
// by looking again only at the words around what changed: no link holds white space, and
// the expression looks back and ahead at most one character, which white space and the
// end of the text answer alike, so the links of a run of text between two white-space
// characters depend on that run alone.
#include "items/MovableTextItem.h"
#include "items/FlipMirror.h"

#include <QPainter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <tuple>

namespace {

// Not preceded by a word character or "@" (so the domain of an e-mail address is no
// link): a scheme and a run of characters other than white space, "<", ">" and quotes;
// "www." and such a run; or a host name ending in one of the listed top-level domains
// where its word ends (no letter, digit, "_" or "-" follows, so "pose.jpg" is a file
// name and not "pose.jp"), with an optional path.
const QRegularExpression &linkPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(
            R"re((?<![\w@])(https?://[^\s<>"']+|www\.[^\s<>"']+|[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\.[A-Za-z0-9-]+)*\.(?:com|org|net|edu|gov|io|co|ai|app|dev|info|biz|me|tv|xyz|us|uk|ca|de|fr|au|jp|cn|ru|nl|eu|in|br|it|es|online|site|tech|store|blog)(?![\p{L}\p{N}_-])(?:/[^\s<>"']*)?))re"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Characters that end a sentence or close a bracket rather than belong to an address.
const QString &trailingCharacters()
{
    static const QString trailing = QStringLiteral(".,;:!?)]}");
    return trailing;
}

// Characters that the link pattern never takes into a link and never looks back at as
// part of one (a subset of its "\s"): the ends of the runs re-examined after an edit.
bool separatesLinks(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\n' || u == u'\t' || u == u'\r';
}

} // namespace

QList<LinkSpan> MovableTextItem::detectLinks(const QString &text)
{
    QList<LinkSpan> spans;
    if (text.isEmpty())
        return spans;
    const QString &trailing = trailingCharacters();
    QRegularExpressionMatchIterator it = linkPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const qsizetype start = match.capturedStart(1);
        if (start < 0)
            continue;
        qsizetype end = match.capturedEnd(1);
        while (end > start && trailing.contains(text.at(end - 1)))
            --end;
        const QString linkText = text.mid(start, end - start);
        QString url = linkText;
        if (!linkText.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
            && !linkText.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
            url = QStringLiteral("https://") + linkText;
        spans.append(LinkSpan{int(start), int(end), url});
    }
    return spans;
}

const QList<LinkSpan> &MovableTextItem::links()
{
    if (!linksStale)
        return linkSpans;
    linksStale = false;
    const QString &text = plainText;
    if (linksChangeWhole) {
        linksChangeWhole = false;
        linksChange.clear();
        linkSpans = detectLinks(text);
        return linkSpans;
    }
    if (linksChange.isEmpty())
        return linkSpans;
    const TextChange change = linksChange;
    linksChange.clear();

    // The changed stretch, [change.from, change.newEnd) in the new text, widened to the
    // separators around it; the links outside keep their places (shifted after it).
    const qsizetype size = text.size();
    qsizetype from = std::clamp<qsizetype>(change.from, 0, size);
    while (from > 0 && !separatesLinks(text.at(from - 1)))
        --from;
    qsizetype to = std::clamp<qsizetype>(change.newEnd, from, size);
    while (to < size && !separatesLinks(text.at(to)))
        ++to;
    const int shift = change.newEnd - change.oldEnd;
    const qsizetype oldTo = to - shift; // the same separator in the old text

    const auto startsBefore = [](const LinkSpan &span, qsizetype position) { return span.start < position; };
    const qsizetype first = std::lower_bound(linkSpans.cbegin(), linkSpans.cend(), from, startsBefore) - linkSpans.cbegin();
    const qsizetype last = std::lower_bound(linkSpans.cbegin() + first, linkSpans.cend(), oldTo, startsBefore)
        - linkSpans.cbegin();
    for (qsizetype i = last; i < linkSpans.size(); ++i) {
        LinkSpan &span = linkSpans[i];
        span.start += shift;
        span.end += shift;
    }
    linkSpans.remove(first, last - first);
    const QList<LinkSpan> found = detectLinks(text.mid(from, to - from));
    qsizetype at = first;
    for (const LinkSpan &span : found)
        linkSpans.insert(at++, LinkSpan{span.start + int(from), span.end + int(from), span.url});
    return linkSpans;
}

void MovableTextItem::markLinksWhole()
{
    linksChangeWhole = true;
    linksStale = true;
    linkFormatsWhole = true;
}

void MovableTextItem::updateLinkFormats(bool inEditBlock)
{
    if (!linkFormatsWhole && linkFormatsChange.isEmpty())
        return;
    // Positions are those of plainText: wait until it follows the document again.
    const int lastCharacter = document->characterCount() - 1;
    if (plainText.size() != lastCharacter)
        return;
    QTextBlock block = document->begin();
    QTextBlock stop; // the block after the last one set; invalid: to the end
    if (!linkFormatsWhole) {
        block = document->findBlock(std::clamp(linkFormatsChange.from, 0, lastCharacter));
        stop = document->findBlock(std::clamp(linkFormatsChange.newEnd, 0, lastCharacter)).next();
    }
    linkFormatsWhole = false;
    linkFormatsChange.clear();

    static const QList<LinkSpan> none;
    const QList<LinkSpan> &spans = linksEnabled ? links() : none;
    // Links never cross a line break, so each lies within one block.
    auto span = std::lower_bound(spans.cbegin(), spans.cend(), block.position(),
                                 [](const LinkSpan &s, int position) { return s.end <= position; });
    QTextCharFormat linkFormat;
    linkFormat.setForeground(QColor(56, 164, 242));
    int changedFrom = -1;
    int changedTo = -1;
    for (; block.isValid() && block != stop; block = block.next()) {
        const int start = block.position();
        const int end = start + block.length() - 1; // without the block's separator
        QList<QTextLayout::FormatRange> ranges;
        for (; span != spans.cend() && span->start < end; ++span) {
            const int from = std::max(span->start, start);
            const int to = std::min(span->end, end);
            if (to > from)
                ranges.append(QTextLayout::FormatRange{from - start, to - from, linkFormat});
        }
        QTextLayout *layout = block.layout();
        if (!layout || layout->formats() == ranges)
            continue;
        layout->setFormats(ranges);
        if (changedFrom < 0)
            changedFrom = start;
        changedTo = start + block.length();
    }
    if (changedFrom >= 0 && !inEditBlock)
        document->markContentsDirty(changedFrom, changedTo - changedFrom);
}

QList<QRectF> MovableTextItem::linkRects(int start, int end) const
{
    QList<QRectF> rects;
    if (start >= end)
        return rects;
    const QList<QRectF> spans = spanRects(start, end);
    rects.reserve(spans.size());
    for (const QRectF &r : spans)
        rects.append(r.normalized());
    return rects;
}

QString MovableTextItem::linkAt(const QPointF &p)
{
    if (!linksEnabled)
        return QString();
    const QPointF drawn = mirroredAsDrawn(this, p);
    for (const LinkSpan &span : links()) {
        const QList<QRectF> rects = linkRects(span.start, span.end);
        for (const QRectF &r : rects) {
            if (r.contains(drawn))
                return span.url;
        }
    }
    return QString();
}

void MovableTextItem::setFindHighlight(const QString &query, int current)
{
    if (query == findQuery && current == findCurrent)
        return;
    findQuery = query;
    findCurrent = current;
    notifyChanged();
}

void MovableTextItem::clearFindHighlight()
{
    if (findQuery.isEmpty())
        return;
    findQuery.clear();
    findCurrent = -1;
    notifyChanged();
}

void MovableTextItem::paintFindHighlights(QPainter *painter)
{
    const qsizetype n = findQuery.size();
    if (n == 0)
        return;
    // Text set verbatim may hold characters the document gives back otherwise.
    const QString text = plainTextVerbatim ? document->toPlainText() : plainText;
    qsizetype at = text.indexOf(findQuery, 0, Qt::CaseInsensitive);
    if (at < 0)
        return;
    // Matches are counted from the start, but only those within the painter's clip drawn.
    int first = 0;
    int last = int(text.size());
    if (painter->hasClipping())
        std::tie(first, last) = positionsIn(painter->clipBoundingRect());
    painter->save();
    painter->setPen(Qt::NoPen);
    const QColor current(40, 120, 255, 180);
    const QColor other(255, 210, 0, 180);
    // Matches never overlap: the next search starts after the whole previous match.
    for (int i = 0; at >= 0; ++i) {
        if (at + n >= first && at <= last) {
            painter->setBrush(i == findCurrent ? current : other);
            for (const QRectF &r : spanRects(int(at), int(at + n)))
                painter->drawRect(r);
        }
        at = text.indexOf(findQuery, at + n, Qt::CaseInsensitive);
    }
    painter->restore();
}
