#include "items/TableItemMeasure.h"

#include "items/TextDocument.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextLayout>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace tablemeasure {
namespace {

// Printable ASCII, space to tilde: the characters the rule is known to hold for.
constexpr char16_t kFirst = 0x20;
constexpr char16_t kLast = 0x7e;
constexpr int kCount = kLast - kFirst + 1;
// A fit decided within this many pixels is left to the real layout: pair adjustments
// measured apart may differ from the shaped run by a fraction of a pixel.
constexpr double kGuard = 1.0;
// More lines than this are left to the real layout (and their heights are not kept).
constexpr int kMostLines = 256;

const double kUnknown = std::numeric_limits<double>::quiet_NaN();

// What one font (at the screen's resolution) measures, filled as characters are met.
struct FontMeasures
{
    int dpi;
    QFont font;
    QFontMetricsF metrics;
    std::array<double, kCount> advance;
    std::array<double, kCount> overhang; // the glyph's negative right bearing as a positive width
    std::array<signed char, kCount> present; // -1 not looked at yet
    std::vector<double> pairAdjust;          // kCount x kCount
    double widestOverhang = 0;
    std::vector<double> lineHeights; // of 1, 2, ... lines; NaN where not measured yet
    bool linesBroken = false;        // the line heights could not be measured

    FontMeasures(int screenDpi, const QFont &f)
        : dpi(screenDpi)
        , font(f)
        , metrics(f)
        , pairAdjust(size_t(kCount) * kCount, kUnknown)
    {
        advance.fill(kUnknown);
        overhang.fill(kUnknown);
        present.fill(-1);
        widestOverhang = std::max(0.0, -metrics.minRightBearing());
    }

    bool has(char16_t ch)
    {
        signed char &known = present[ch - kFirst];
        if (known < 0)
            known = metrics.inFontUcs4(ch) ? 1 : 0;
        return known == 1;
    }

    double advanceOf(char16_t ch)
    {
        double &value = advance[ch - kFirst];
        if (std::isnan(value))
            value = metrics.horizontalAdvance(QString(QChar(ch)));
        return value;
    }

    double overhangOf(char16_t ch)
    {
        double &value = overhang[ch - kFirst];
        if (std::isnan(value))
            value = std::max(0.0, -metrics.rightBearing(QChar(ch)));
        return value;
    }

    // What the pair (a, b) shaped together adds to the two advances (kerning).
    double pairAdjustOf(char16_t a, char16_t b)
    {
        double &value = pairAdjust[size_t(a - kFirst) * kCount + size_t(b - kFirst)];
        if (std::isnan(value)) {
            const QChar pair[2] = {QChar(a), QChar(b)};
            value = metrics.horizontalAdvance(QString(pair, 2)) - advanceOf(a) - advanceOf(b);
        }
        return value;
    }

    // The height a document gives `lines` lines of this font, laid out for real once:
    // one-letter words each wrapped onto a line of their own.
    double heightOf(int lines)
    {
        if (lines < 1 || lines > kMostLines || linesBroken)
            return -1;
        if (lineHeights.size() < size_t(lines))
            lineHeights.resize(size_t(lines), kUnknown);
        double &value = lineHeights[size_t(lines - 1)];
        if (!std::isnan(value))
            return value;
        TextDocument document;
        document.setDefaultFont(font);
        document.setDocumentMargin(0);
        document.setTextWidth(1.5 * advanceOf(u'x'));
        QString text(QLatin1Char('x'));
        for (int i = 1; i < lines; ++i)
            text += QLatin1String(" x");
        QTextCursor(&document).insertText(text);
        const double height = document.size().height();
        const QTextBlock block = document.firstBlock();
        if (!block.layout() || block.layout()->lineCount() != lines) {
            linesBroken = true;
            return -1;
        }
        value = height;
        return value;
    }
};

int screenDpi()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? qRound(screen->logicalDotsPerInchY()) : 0;
}

FontMeasures &measuresFor(const QFont &font)
{
    // Cells use one font: keep the measures of the last font asked for, at the
    // resolution fonts are measured at (the primary screen's).
    static std::unique_ptr<FontMeasures> last;
    const int dpi = screenDpi();
    if (!last || last->dpi != dpi || !(last->font == font))
        last = std::make_unique<FontMeasures>(dpi, font);
    return *last;
}

bool isWordCharacter(char16_t ch)
{
    return (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z') || (ch >= u'0' && ch <= u'9');
}

} // namespace

double plainTextHeight(const QFont &font, const QString &text, double width)
{
    const qsizetype length = text.size();
    if (length == 0 || !(width > 0) || !std::isfinite(width))
        return -1;
    FontMeasures &measures = measuresFor(font);
    const char16_t *chars = reinterpret_cast<const char16_t *>(text.utf16());
    bool onlyWordsAndSpaces = true;
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t ch = chars[i];
        if (ch < kFirst || ch > kLast || !measures.has(ch))
            return -1;
        if (ch != u' ' && !isWordCharacter(ch))
            onlyWordsAndSpaces = false;
    }

    // Where a run of non-space characters may be broken. Letters and digits alone never
    // offer one; punctuation may (after a hyphen, before an opening bracket ...), and the
    // same line-break rules the layout uses tell where.
    std::vector<bool> breakBefore;
    if (!onlyWordsAndSpaces) {
        breakBefore.assign(size_t(length) + 1, false);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
        for (qsizetype at = finder.toNextBoundary(); at > 0 && at < length; at = finder.toNextBoundary()) {
            if (chars[at - 1] != u' ' && chars[at] != u' ')
                breakBefore[size_t(at)] = true;
        }
    }

    // Each character's share of the width: its advance and its pair adjustment with the
    // character after it, as the shaped run gives it.
    const auto share = [&](qsizetype i) {
        double w = measures.advanceOf(chars[i]);
        if (i + 1 < length)
            w += measures.pairAdjustOf(chars[i], chars[i + 1]);
        return w;
    };

    int lines = 1;
    double lineWidth = 0;     // committed on the current line
    bool lineHasText = false; // something committed on it
    double pendingSpaces = 0; // spaces after the committed text, not yet on the line
    qsizetype i = 0;
    while (i < length) {
        if (chars[i] == u' ') {
            pendingSpaces += share(i);
            ++i;
            // Spaces running past the end of the line end it there, and the layout's rule
            // for what follows them is left to the layout itself.
            if (lineWidth + pendingSpaces + kGuard > width)
                return -1;
            continue;
        }
        // One word: up to the next space or break opportunity.
        double word = 0;
        qsizetype end = i;
        do {
            word += share(end);
            ++end;
        } while (end < length && chars[end] != u' ' && !(breakBefore.size() > size_t(end) && breakBefore[size_t(end)]));
        const double wider = lineWidth + pendingSpaces + word;
        // A word as wide as a line, or the first word of the text with the spaces before
        // it, would be broken inside.
        if (word + kGuard > width || (!lineHasText && wider + kGuard > width))
            return -1;
        if (lineHasText) {
            // The layout adds the last glyph's overhang only when the widest overhang of the
            // font could make the difference.
            const double withOverhang = std::min(wider + measures.overhangOf(chars[end - 1]), wider + measures.widestOverhang);
            if (std::abs(withOverhang - width) < kGuard || std::abs(wider - width) < kGuard)
                return -1;
            if (withOverhang > width) {
                ++lines;
                lineWidth = word;
                pendingSpaces = 0;
                i = end;
                continue;
            }
        }
        lineWidth = wider;
        pendingSpaces = 0;
        lineHasText = true;
        i = end;
    }
    return measures.heightOf(lines);
}

} // namespace tablemeasure
