#include "items/MovableTextItem.h"

#include "dialogs/TextPreferences.h"

#include <QCoreApplication>
#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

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

} // namespace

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
        plainText = document->toPlainText();
    }
    relayout();
    setFlag(ItemIsFocusable, true);
}

MovableTextItem::MovableTextItem(const MovableTextItem &other)
    : QObject(nullptr)
    , MovableImageItem(other)
{
    initDefaultFont();
    font = other.font;
    delete document;
    document = other.document->clone(this);
    document->setDefaultFont(font);
    plainText = other.plainText;
    heldText = other.heldText;
    wrapEnabled = other.wrapEnabled;
    wrapWidth = other.wrapWidth;
    linksEnabled = other.linksEnabled;
    bgColor = other.bgColor;
    preferences = other.preferences;
    relayout();
    setFlag(ItemIsFocusable, true);
}

MovableTextItem::~MovableTextItem() = default;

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

    document = new QTextDocument(this);
    document->setDefaultStyleSheet(QStringLiteral("* { color: #ffffff; }"));
    document->setDefaultFont(font);
    document->setDocumentMargin(0);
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
    notifyChanged();
}

void MovableTextItem::setPlainText(const QString &text)
{
    heldText.clear();
    document->setPlainText(text);
    QTextCharFormat format;
    format.setForeground(QBrush(preferences ? preferences->textColor() : QColor(Qt::white)));
    format.setFont(font, QTextCharFormat::FontPropertiesAll);
    QTextCursor cursor(document);
    cursor.select(QTextCursor::Document);
    cursor.mergeCharFormat(format);
    plainText = text;
    notifyChanged();
}

void MovableTextItem::setLongPlainText(const QString &text)
{
    if (text.toUtf8().size() <= kMaxLaidOutTextBytes) {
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
        wrapWidth = qMax(kMinBoxWidth, bounds.width());
    notifyChanged();
}

void MovableTextItem::setWrapWidth(double width)
{
    width = qMax(kMinBoxWidth, width);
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
        wrapWidth = width;
    setWrapEnabled(true);
}

void MovableTextItem::setLinksEnabled(bool on)
{
    if (linksEnabled == on)
        return;
    linksEnabled = on;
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
    const double h = horizontalPadding();
    const double v = verticalPadding();
    double textWidth = 0;
    double boxWidth = 0;
    if (wrapEnabled) {
        textWidth = qMax(kMinBoxWidth - 2 * h, wrapWidth - 2 * h);
        document->setTextWidth(textWidth);
        boxWidth = qMax(kMinBoxWidth, wrapWidth);
    } else {
        document->setTextWidth(-1);
        textWidth = document->idealWidth();
        boxWidth = qMax(kMinBoxWidth, 2 * h + textWidth);
    }
    const double textHeight = document->size().height();
    // The document is drawn at the item origin; the box reaches around it, centring the
    // text when the box is held at its minimum width.
    const QRectF box(-(boxWidth - textWidth) / 2, -v, boxWidth, textHeight + 2 * v);
    if (!(qFuzzyCompare(box.topLeft().x() + 1, bounds.topLeft().x() + 1)
          && qFuzzyCompare(box.topLeft().y() + 1, bounds.topLeft().y() + 1)
          && qFuzzyCompare(box.width() + 1, bounds.width() + 1)
          && qFuzzyCompare(box.height() + 1, bounds.height() + 1))) {
        prepareGeometryChange();
        bounds = box;
    }
}

void MovableTextItem::notifyChanged()
{
    relayout();
    ++textSerial;
    update();
    emit contentChanged();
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

    painter->save();
    QAbstractTextDocumentLayout::PaintContext context;
    context.cursorPosition = -1;
    context.palette.setColor(QPalette::Text, painter->pen().color());
    document->documentLayout()->draw(painter, context);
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
    const int width = qMax(1, int(std::ceil(bounds.width() * scale)));
    const int height = qMax(1, int(std::ceil(bounds.height() * scale)));
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(-bounds.x(), -bounds.y());
    paintText(&painter);
    painter.end();
    return image;
}
