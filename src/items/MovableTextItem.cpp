#include "items/MovableTextItem.h"

#include "dialogs/TextPreferences.h"
#include "items/TextDocument.h"
#include "items/GroupRelayout.h"

#include <QCoreApplication>
#include <QGraphicsScene>
#include <QHash>
#include <QSet>
#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Fall-backs of a note without preferences.
const QColor kDefaultBackground(10, 10, 10);
constexpr int kDefaultCornerRadius = 5;
constexpr int kDefaultPadding = 3;
// A box is never narrower than this (scene units), wrapped or not.
constexpr double kMinBoxWidth = 25.0;
// autoWrapLongLines wraps lines with more words than this, at the width of this many.
constexpr int kWrapWordCount = 10;
// Longest side of a raster (device pixels): the largest texture a GPU is sure to take.
// A bigger box is rastered at a lower scale so that it fits.
constexpr double kMaxRasterSide = 16384.0;

// A wrap width within [kMinBoxWidth, kMaxWrapWidth]; NaN counts as the minimum.
double clampedWrapWidth(double width)
{
    if (std::isnan(width))
        return kMinBoxWidth;
    return std::clamp(width, kMinBoxWidth, MovableTextItem::kMaxWrapWidth);
}

// A document character as toPlainText gives it: paragraph and line separators and frame
// markers become "\n", a non-breaking space a space.
QChar plainCharacter(QChar c)
{
    switch (c.unicode()) {
    case 0xfdd0: // beginning of a frame
    case 0xfdd1: // end of a frame
    case QChar::ParagraphSeparator:
    case QChar::LineSeparator:
        return QLatin1Char('\n');
    case QChar::Nbsp:
        return QLatin1Char(' ');
    default:
        return c;
    }
}

// Whether the document keeps `text` other than toPlainText gives it back.
bool storedDifferently(const QString &text)
{
    for (const QChar c : text) {
        if (c == QLatin1Char('\r') || (c != QLatin1Char('\n') && plainCharacter(c) != c))
            return true;
    }
    return false;
}

// Longest stretch read from the document character by character when bringing the plain
// text up to date; a longer one reads the whole text at once.
constexpr int kMaxCharacterwiseRead = 4096;

// Sets the document's text width unless it has it already: the document lays out all of
// its text again whenever its width is set, even to the same value.
void setDocumentTextWidth(QTextDocument *document, double width)
{
    if (document->pageSize() != QSizeF(width, -1))
        document->setTextWidth(width);
}

} // namespace

void MovableTextItem::TextChange::merge(int position, int removed, int added)
{
    if (from < 0) {
        from = position;
        oldEnd = position + removed;
        newEnd = position + added;
        return;
    }
    // Text before `from` and after `newEnd` is as it was; the new change widens the stretch
    // to cover it, and what lies after it keeps its distance to the end.
    const int high = std::max(newEnd, position + removed);
    oldEnd += high - newEnd;
    newEnd = high - removed + added;
    from = std::min(from, position);
}

MovableTextItem::MovableTextItem(const QString &text, QGraphicsItem *parent)
    : QObject(nullptr)
    , MovableImageItem(QImage(), parent)
{
    initDefaultFont();
    if (!text.isEmpty()) {
        QTextCharFormat format;
        format.setForeground(QBrush(Qt::white));
        format.setFont(font, QTextCharFormat::FontPropertiesAll);
        QTextCursor cursor(document);
        cursor.insertText(text, format);
    }
    resetPlainText();
    relayout();
    setFlag(ItemIsFocusable, true);
    caretTimer = new QTimer(this);
    connect(caretTimer, &QTimer::timeout, this, &MovableTextItem::onCaretBlink);
}

MovableTextItem::MovableTextItem(const MovableTextItem &other)
    : QObject(nullptr)
    , MovableImageItem(other)
{
    paintPasses = other.paintPasses;
    wrapEnabled = other.wrapEnabled;
    wrapWidth = other.wrapWidth;
    linksEnabled = other.linksEnabled;
    bgColor = other.bgColor;
    titleAlignment = other.titleAlignment;
    userPositioned = other.userPositioned;
    heldText = other.heldText;
    // A fresh font and document; the preference styling comes back when the copy is
    // registered.
    initDefaultFont();
    document->setHtml(other.document->toHtml());
    resetPlainText();
    relayout();
    setFlag(ItemIsFocusable, true);
    caretTimer = new QTimer(this);
    connect(caretTimer, &QTimer::timeout, this, &MovableTextItem::onCaretBlink);
}

MovableTextItem::~MovableTextItem()
{
    registerOn(nullptr);
}

namespace {

// The text items on each scene (items live on the GUI thread, and enter a scene there).
QHash<const QGraphicsScene *, QSet<MovableTextItem *>> &textRegister()
{
    static QHash<const QGraphicsScene *, QSet<MovableTextItem *>> texts;
    return texts;
}

} // namespace

void MovableTextItem::registerOn(const QGraphicsScene *scene)
{
    if (scene == registeredScene)
        return;
    auto &texts = textRegister();
    if (registeredScene) {
        const auto it = texts.find(registeredScene);
        if (it != texts.end()) {
            it->remove(this);
            if (it->isEmpty())
                texts.erase(it);
        }
    }
    registeredScene = scene;
    if (scene)
        texts[scene].insert(this);
}

QList<MovableTextItem *> MovableTextItem::textsOn(const QGraphicsScene *scene)
{
    const auto &texts = textRegister();
    const auto it = texts.constFind(scene);
    return it == texts.cend() ? QList<MovableTextItem *>() : it->values();
}

void MovableTextItem::initDefaultFont()
{
    font = QFont(QStringLiteral("Roboto"));
    if (!font.exactMatch())
        font = QFont(QStringLiteral("Sans Serif"));
    font.setPixelSize(14);
    // No hinting: every glyph keeps the font's own advance. Full hinting snaps each
    // advance to whole pixels on its own, which spaces letters unevenly ("f or t he"),
    // and since the text is always laid out at this size and only scaled by the painter
    // (overlay and GPU raster alike), the unevenness would grow with the zoom.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setWeight(QFont::Weight(300));
    font.setLetterSpacing(QFont::PercentageSpacing, 103);

    document = new TextDocument(this);
    document->setDefaultStyleSheet(QStringLiteral("* { color: #ffffff; }"));
    document->setDefaultFont(font);
    document->setDocumentMargin(0);
    // The document reports what it changed only once it has a layout; plainText follows
    // the document through these reports.
    document->documentLayout();
    connect(document, &QTextDocument::contentsChange, this, &MovableTextItem::onDocumentContentsChange);
}

void MovableTextItem::setTextPreferences(TextPreferences *prefs)
{
    preferences = prefs;
    applyTextPreferences();
}

void MovableTextItem::applyTextPreferences()
{
    if (!preferences)
        return;
    const int weight = preferences->fontWeight();
    const double tracking = preferences->tracking();
    font.setWeight(QFont::Weight(weight));
    font.setLetterSpacing(QFont::PercentageSpacing, tracking);
    document->setDefaultFont(font);

    // Only formats change: the text stays as plainText has it. One edit block, so that the
    // document is laid out once rather than after every fragment.
    const TextChange textChange = documentChange;
    QTextCursor edit(document);
    edit.beginEditBlock();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            QTextCharFormat format = fragment.charFormat();
            QFont fragmentFont = format.font();
            fragmentFont.setLetterSpacing(QFont::PercentageSpacing, tracking);
            // Every property is written back below: text read from HTML has no hinting
            // of its own, and must not take the system's default hinting from here on.
            fragmentFont.setHintingPreference(font.hintingPreference());
            // Bold text (600 and above) keeps its weight.
            if (fragmentFont.weight() < 600)
                fragmentFont.setWeight(QFont::Weight(weight));
            format.setFont(fragmentFont, QTextCharFormat::FontPropertiesAll);
            QTextCursor cursor(document);
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(format);
        }
    }
    edit.endEditBlock();
    documentChange = textChange;
    notifyChanged();
}

void MovableTextItem::setPlainText(const QString &text)
{
    heldText.clear();
    // The format goes on the empty document first and the text takes it as it is
    // inserted: formatting the text afterwards would lay a long note out twice.
    document->setPlainText(QString());
    QTextCharFormat format;
    format.setForeground(QBrush(preferences ? preferences->textColor() : QColor(Qt::white)));
    format.setFont(font, QTextCharFormat::FontPropertiesAll);
    QTextCursor cursor(document);
    cursor.select(QTextCursor::Document);
    cursor.mergeCharFormat(format);
    const bool undoRedo = document->isUndoRedoEnabled();
    document->setUndoRedoEnabled(false);
    cursor.beginEditBlock();
    cursor.insertText(text);
    plainText = text;
    plainTextVerbatim = storedDifferently(text);
    markLinksWhole();
    // The link colour goes on the new blocks before the edit block closes, so that the
    // text is laid out once, links and all.
    updateLinkFormats(true);
    cursor.endEditBlock();
    document->setUndoRedoEnabled(undoRedo);
    documentChange.clear();
    caretPos = int(plainText.size());
    notifyChanged();
}

void MovableTextItem::setHtml(const QString &html)
{
    heldText.clear();
    document->setHtml(html);
    resetPlainText();
    // The selection is left as it is; the caret stays inside the new text.
    caretPos = std::min(caretPos, int(plainText.size()));
    notifyChanged();
}

void MovableTextItem::replaceText(const QString &text)
{
    if (document->isEmpty()) {
        setPlainText(text);
        return;
    }
    // The look of the first character carries over to the whole new text.
    QTextCursor first(document);
    first.setPosition(std::min(1, document->characterCount() - 1));
    const QTextCharFormat charFormat = first.charFormat();
    const QTextBlockFormat blockFormat = first.blockFormat();
    heldText.clear();
    document->setPlainText(text);
    QTextCursor all(document);
    all.select(QTextCursor::Document);
    all.setCharFormat(charFormat);
    all.setBlockFormat(blockFormat);
    plainText = text;
    documentChange.clear();
    plainTextVerbatim = storedDifferently(text);
    markLinksWhole();
    caretPos = int(plainText.size());
    notifyChanged();
}

void MovableTextItem::onDocumentContentsChange(int position, int removed, int added)
{
    documentChange.merge(position, removed, added);
}

void MovableTextItem::resetPlainText()
{
    plainText = document->toPlainText();
    documentChange.clear();
    plainTextVerbatim = false;
    markLinksWhole();
}

QString MovableTextItem::documentText(int from, int to) const
{
    QString text;
    text.reserve(std::max(0, to - from));
    for (int p = from; p < to; ++p)
        text.append(plainCharacter(document->characterAt(p)));
    return text;
}

void MovableTextItem::syncPlainText()
{
    // Only the stretch the document reported as changed is read again: a whole read of a
    // long note after every key would cost a pass over all of its text.
    const int length = document->characterCount() - 1; // without the closing separator
    if (plainTextVerbatim) {
        resetPlainText();
        return;
    }
    if (documentChange.isEmpty()) {
        if (plainText.size() != length)
            resetPlainText();
        return;
    }
    const TextChange change = documentChange;
    documentChange.clear();
    // The reported stretch may reach over the closing separator, which plainText lacks.
    const int oldEnd = std::min(change.oldEnd, int(plainText.size()));
    const int newEnd = std::min(change.newEnd, length);
    const int from = std::min({change.from, oldEnd, newEnd});
    if (from < 0 || plainText.size() - (oldEnd - from) + (newEnd - from) != length
        || newEnd - from > kMaxCharacterwiseRead) {
        resetPlainText();
        return;
    }
    // Room to grow, so that typing does not copy the whole text into a new buffer.
    const qsizetype needed = plainText.size() - (oldEnd - from) + (newEnd - from);
    if (plainText.capacity() < needed)
        plainText.reserve(needed + needed / 8 + 64);
    plainText.replace(from, oldEnd - from, documentText(from, newEnd));
    Q_ASSERT(plainText == document->toPlainText());
    linksChange.merge(from, oldEnd - from, newEnd - from);
    linkFormatsChange.merge(from, oldEnd - from, newEnd - from);
    linksStale = true;
}

void MovableTextItem::setLongPlainText(const QString &text)
{
    // Each UTF-16 unit takes one to three bytes of UTF-8: only a text between the bounds
    // is encoded to be measured (a pasted text of tens of megabytes is not).
    const bool fits = text.size() <= kMaxLaidOutTextBytes
                      && (text.size() * 3 <= kMaxLaidOutTextBytes || text.toUtf8().size() <= kMaxLaidOutTextBytes);
    if (fits) {
        heldText.clear();
        setPlainText(text);
        return;
    }
    int shown = kShownLongTextChars;
    if (shown > 0 && text.at(shown - 1).isHighSurrogate())
        --shown; // never split a character in two
    const QString notice = QCoreApplication::translate("MovableTextItem", "[%n more character(s) not shown]", nullptr,
                                                       int(std::min<qsizetype>(text.size() - shown, INT_MAX)));
    setPlainText(text.left(shown) + QStringLiteral("\n\n") + notice);
    heldText = text;
}

QString MovableTextItem::toHtml() const
{
    return document->toHtml();
}

void MovableTextItem::setWrapEnabled(bool on)
{
    if (wrapEnabled == on)
        return;
    wrapEnabled = on;
    // Switching wrapping on keeps the present box width.
    if (on && wrapWidth < kMinBoxWidth)
        wrapWidth = clampedWrapWidth(bounds.width());
    notifyChanged();
}

void MovableTextItem::setWrapWidth(double width)
{
    width = clampedWrapWidth(width);
    if (qFuzzyCompare(1 + wrapWidth, 1 + width))
        return;
    wrapWidth = width;
    // A width set while wrapping is off is kept for later.
    if (wrapEnabled)
        notifyChanged();
}

void MovableTextItem::autoWrapLongLines()
{
    if (wrapEnabled)
        return;
    int mostWords = 0;
    QString sample;
    const QStringList lines = plainText.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() > mostWords) {
            mostWords = int(words.size());
            sample = words.mid(0, kWrapWordCount).join(QLatin1Char(' '));
        }
    }
    if (mostWords <= kWrapWordCount)
        return;
    const double width = qMax(kMinBoxWidth, 2 * horizontalPadding()
                                                + std::ceil(QFontMetricsF(font).horizontalAdvance(sample)));
    if (!qFuzzyCompare(1 + wrapWidth, 1 + width))
        wrapWidth = clampedWrapWidth(width);
    setWrapEnabled(true);
}

void MovableTextItem::setLinksEnabled(bool on)
{
    if (linksEnabled == on)
        return;
    linksEnabled = on;
    // The link colour lives in the block layouts: every block is set again, with the
    // colour or without it. A colour changes no line, so the box keeps its layout.
    linkFormatsWhole = true;
    updateLinkFormats();
    ++textSerial;
    update();
}

void MovableTextItem::setBackgroundColor(const QColor &color)
{
    if (bgColor == color)
        return;
    bgColor = color;
    ++textSerial;
    update();
}

void MovableTextItem::setPaintPasses(int passes)
{
    passes = std::clamp(passes, 1, 2);
    if (paintPasses == passes)
        return;
    paintPasses = passes;
    notifyChanged();
}

double MovableTextItem::horizontalPadding() const
{
    return (preferences ? preferences->padding() : kDefaultPadding) + 4;
}

double MovableTextItem::verticalPadding() const
{
    return preferences ? preferences->padding() : kDefaultPadding;
}

void MovableTextItem::relayout()
{
    updateLinkFormats();
    const double h = horizontalPadding();
    const double v = verticalPadding();
    double textWidth = 0;
    double boxWidth = 0;
    if (wrapEnabled) {
        // Clamped again here: the field may have been set directly.
        const double width = clampedWrapWidth(wrapWidth);
        textWidth = qMax(kMinBoxWidth - 2 * h, width - 2 * h);
        setDocumentTextWidth(document, textWidth);
        boxWidth = width;
    } else {
        setDocumentTextWidth(document, -1);
        textWidth = document->idealWidth();
        boxWidth = qMax(kMinBoxWidth, 2 * h + textWidth);
    }
    double textHeight = document->size().height();
    // An edited empty note keeps one line of height for its caret.
    if (editing && textHeight < 1)
        textHeight = QFontMetricsF(font).height();
    // The document is drawn at the item origin; the box reaches around it, centring the
    // text when the box is held at its minimum width.
    const QRectF box(-(boxWidth - textWidth) / 2, -v, boxWidth, textHeight + 2 * v);
    if (!(qFuzzyCompare(box.topLeft().x() + 1, bounds.topLeft().x() + 1)
          && qFuzzyCompare(box.topLeft().y() + 1, bounds.topLeft().y() + 1)
          && qFuzzyCompare(box.width() + 1, bounds.width() + 1)
          && qFuzzyCompare(box.height() + 1, bounds.height() + 1))) {
        prepareGeometryChange();
        scheduleHoldingGroupRelayout(this);
        bounds = box;
    }
}

void MovableTextItem::notifyChanged()
{
    relayout();
    ++textSerial;
    update();
    if (isTitle && !userPositioned)
        repositionTitle();
    emit contentChanged();
}

void MovableTextItem::onCaretBlink()
{
    caretVisible = !caretVisible;
    notifyChanged();
}

QRectF MovableTextItem::boundingRect() const
{
    return bounds;
}

QPainterPath MovableTextItem::shape() const
{
    QPainterPath path;
    path.addRect(bounds);
    return path;
}

void MovableTextItem::paintText(QPainter *painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    QColor background = bgColor;
    if (!background.isValid())
        background = preferences ? preferences->backgroundColor() : kDefaultBackground;
    const double radius = preferences ? preferences->cornerRadius() : kDefaultCornerRadius;
    painter->setPen(Qt::NoPen);
    painter->setBrush(background);
    painter->drawRoundedRect(bounds, radius, radius, Qt::AbsoluteSize);

    if (!findQuery.isEmpty())
        paintFindHighlights(painter);
    if (editing && hasSelection())
        paintSelection(painter, std::min(selectionAnchor, selectionEnd), std::max(selectionAnchor, selectionEnd));

    painter->save();
    for (int pass = 0; pass < std::max(1, paintPasses); ++pass)
        paintTextLayer(painter);

    if (editing && caretVisible) {
        const int p = std::clamp(caretPos, 0, document->characterCount() - 1);
        const QTextBlock block = document->findBlock(p);
        const QTextLayout *layout = block.layout();
        if (layout) {
            const int inBlock = p - block.position();
            const QTextLine line = layout->lineForTextPosition(inBlock);
            if (line.isValid()) {
                const double x = line.cursorToX(inBlock);
                const double y = line.y() + layout->position().y();
                painter->setPen(QPen(QBrush(Qt::white), 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
                painter->drawLine(QPointF(x, y), QPointF(x, y + line.height()));
            }
        }
    }
    painter->restore();
}

void MovableTextItem::paintTextLayer(QPainter *painter)
{
    QAbstractTextDocumentLayout::PaintContext context;
    context.cursorPosition = -1;
    // Text without a colour of its own takes the painter's pen colour; every text the
    // note makes carries its own colour.
    context.palette.setColor(QPalette::Text, painter->pen().color());
    // Only the blocks within the painter's clip are drawn. The links carry their colour in
    // the block layouts, so every line is drawn once.
    if (painter->hasClipping()) {
        const QRectF area = painter->clipBoundingRect();
        if (area.isValid())
            context.clip = area;
    }
    updateLinkFormats();
    if (editing && context.clip.isValid()) {
        const auto [first, last] = positionsIn(context.clip);
        keepShapedGlyphs(document->findBlock(first).blockNumber(), document->findBlock(last).blockNumber());
    }
    document->documentLayout()->draw(painter, context);
}

void MovableTextItem::keepShapedGlyphs(int firstBlock, int lastBlock)
{
    // A view zoomed far out shows too many blocks to keep.
    if (firstBlock < 0 || lastBlock < firstBlock || lastBlock - firstBlock > kMaxGlyphCachedBlocks)
        firstBlock = lastBlock = -1;
    const auto setKept = [this](int from, int to, bool on) {
        for (QTextBlock block = document->findBlockByNumber(from); block.isValid() && block.blockNumber() <= to;
             block = block.next()) {
            if (QTextLayout *layout = block.layout())
                layout->setCacheEnabled(on);
        }
    };
    // Blocks no longer shown let their glyphs go when they are next laid out or drawn.
    if (glyphsKeptFirst >= 0) {
        if (firstBlock < 0 || lastBlock < glyphsKeptFirst || firstBlock > glyphsKeptLast) {
            setKept(glyphsKeptFirst, glyphsKeptLast, false);
        } else {
            if (glyphsKeptFirst < firstBlock)
                setKept(glyphsKeptFirst, firstBlock - 1, false);
            if (glyphsKeptLast > lastBlock)
                setKept(lastBlock + 1, glyphsKeptLast, false);
        }
    }
    if (firstBlock >= 0)
        setKept(firstBlock, lastBlock, true);
    glyphsKeptFirst = firstBlock;
    glyphsKeptLast = lastBlock;
}

void MovableTextItem::releaseShapedGlyphs()
{
    if (glyphsKeptFirst < 0)
        return;
    // Blocks may have been numbered anew since they were kept: every block is let go.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (QTextLayout *layout = block.layout())
            layout->setCacheEnabled(false);
    }
    glyphsKeptFirst = glyphsKeptLast = -1;
}

std::pair<int, int> MovableTextItem::positionsIn(const QRectF &area) const
{
    const int lastCharacter = document->characterCount() - 1;
    // Blocks of the top frame stand one below the other, so the first and last block the
    // area meets are found by halving; text in tables or other frames is taken whole.
    if (!area.isValid() || !document->rootFrame()->childFrames().isEmpty())
        return {0, lastCharacter};
    const auto blockTop = [this](int number) {
        const QTextBlock block = document->findBlockByNumber(number);
        const QTextLayout *layout = block.layout();
        return layout ? layout->position().y() : 0.0;
    };
    const auto blockBottom = [this](int number) {
        const QTextBlock block = document->findBlockByNumber(number);
        const QTextLayout *layout = block.layout();
        return layout ? layout->position().y() + layout->boundingRect().height() : 0.0;
    };
    const int blocks = document->blockCount();
    // The first block whose bottom reaches below the area's top.
    int low = 0;
    int high = blocks - 1;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (blockBottom(middle) < area.top())
            low = middle + 1;
        else
            high = middle;
    }
    const int firstBlock = low;
    // The last block whose top lies above the area's bottom.
    low = firstBlock;
    high = blocks - 1;
    while (low < high) {
        const int middle = low + (high - low + 1) / 2;
        if (blockTop(middle) > area.bottom())
            high = middle - 1;
        else
            low = middle;
    }
    const QTextBlock first = document->findBlockByNumber(firstBlock);
    const QTextBlock last = document->findBlockByNumber(low);
    if (!first.isValid() || !last.isValid())
        return {0, lastCharacter};
    return {first.position(), std::min(lastCharacter, last.position() + last.length() - 1)};
}

QList<QRectF> MovableTextItem::spanRects(int from, int to) const
{
    QList<QRectF> rects;
    if (to < from)
        return rects;
    for (QTextBlock block = document->findBlock(std::max(0, from)); block.isValid(); block = block.next()) {
        const int blockPos = block.position();
        if (blockPos > to)
            break;
        if (blockPos + block.length() - 1 < from)
            continue;
        const QTextLayout *layout = block.layout();
        if (!layout)
            continue;
        const int s = std::max(from, blockPos) - blockPos;
        const int e = std::min(to, blockPos + block.length() - 1) - blockPos;
        const double layoutY = layout->position().y();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const int lineStart = line.textStart();
            const int lineEnd = lineStart + line.textLength();
            if (s < lineEnd && lineStart < e) {
                const double x1 = line.cursorToX(std::max(s, lineStart));
                const double x2 = line.cursorToX(std::min(e, lineEnd));
                rects.append(QRectF(x1, line.y() + layoutY, x2 - x1, line.height()));
            }
        }
    }
    return rects;
}

void MovableTextItem::paintSelection(QPainter *painter, int from, int to)
{
    // Only the part within the painter's clip.
    if (painter->hasClipping()) {
        const auto [first, last] = positionsIn(painter->clipBoundingRect());
        from = std::max(from, first);
        to = std::min(to, last);
    }
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(80, 120, 200, 150));
    for (const QRectF &rect : spanRects(from, to))
        painter->drawRect(rect);
    painter->restore();
}

void MovableTextItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    paintText(painter);
    if (isSelected()) {
        QPen outline(QColor(56, 164, 242), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
        outline.setCosmetic(true);
        painter->setPen(outline);
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(bounds);
    }
}

QImage MovableTextItem::renderToImage(double scale)
{
    if (!(scale > 0) || !std::isfinite(scale))
        scale = 1e-6; // gives the 1 x 1 image below
    // Sizes in doubles first: a large box at a large scale must not overflow an int.
    const double wantedWidth = std::ceil(bounds.width() * scale);
    const double wantedHeight = std::ceil(bounds.height() * scale);
    const double longest = std::max(wantedWidth, wantedHeight);
    if (longest > kMaxRasterSide)
        scale *= kMaxRasterSide / longest;
    const int width = int(std::clamp(std::ceil(bounds.width() * scale), 1.0, kMaxRasterSide));
    const int height = int(std::clamp(std::ceil(bounds.height() * scale), 1.0, kMaxRasterSide));
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        // Out of memory: a transparent pixel rather than a null image.
        image = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        return image;
    }
    image.fill(Qt::transparent);
    // QPainter scales by a device pixel ratio only above 1: below it, the note is painted
    // by an explicit scale instead, and the ratio set once the painting is done.
    const bool belowOne = scale < 1.0;
    if (!belowOne)
        image.setDevicePixelRatio(scale);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (belowOne)
        painter.scale(scale, scale);
    painter.translate(-bounds.x(), -bounds.y());
    paintText(&painter);
    painter.end();
    if (belowOne)
        image.setDevicePixelRatio(scale);
    return image;
}
