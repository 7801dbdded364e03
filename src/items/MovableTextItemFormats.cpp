// Character formats of a text note: the setters used by the format bar and the editing
// keys, the state the bar shows, clearing, and the format newly typed text gets.
//
// `pendingFormat` holds the last format a setter chose. Typed text continues in the weight,
// slant and decorations of the character before the caret; only its colour may come from
// the last choice, and only where that character is in the default white (or in the
// palette's text colour). In an empty note or paragraph the whole last choice applies.
#include "items/MovableTextItem.h"

#include "dialogs/TextPreferences.h"

#include <QGuiApplication>
#include <QPalette>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace {

// Weight of a plain character without preferences, and of a bold one.
constexpr int kPlainWeight = 300;
constexpr int kBoldWeight = 700;

bool hasForeground(const QTextCharFormat &format)
{
    return format.foreground().style() != Qt::NoBrush;
}

} // namespace

QColor MovableTextItem::defaultTextColor() const
{
    return preferences ? preferences->textColor() : QColor(Qt::white);
}

QTextCharFormat MovableTextItem::typingFormat() const
{
    QTextCharFormat base;
    if (hasForeground(pendingFormat)) {
        base = pendingFormat;
    } else {
        base.setForeground(QBrush(defaultTextColor()));
        base.setFont(font, QTextCharFormat::FontPropertiesAll);
    }
    const int characters = document->characterCount();
    if (characters <= 1)
        return base;
    const int p = std::clamp(caretPos, 0, characters - 1);
    const QTextBlock block = document->findBlock(p);
    if (!block.isValid())
        return base;

    // The format of the character just before the caret; at the start of a paragraph,
    // that of its first character.
    bool found = false;
    QTextCharFormat format;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid() || fragment.length() == 0)
            continue;
        if (fragment.position() < p) {
            format = fragment.charFormat();
            found = true;
            if (fragment.position() + fragment.length() >= p)
                break;
        } else {
            if (!found) {
                format = fragment.charFormat();
                found = true;
            }
            break;
        }
    }
    if (!found)
        return base;

    const QColor chosen = hasForeground(pendingFormat) ? pendingFormat.foreground().color() : defaultTextColor();
    if (!hasForeground(format)) {
        format.setForeground(QBrush(chosen));
        format.setFont(font, QTextCharFormat::FontPropertiesAll);
        return format;
    }
    // Text in the default white, or in the palette's text colour, takes the chosen
    // colour; text in an explicit other colour keeps it.
    const QColor colour = format.foreground().color().toRgb();
    const QColor paletteText = QGuiApplication::palette().color(QPalette::Text).toRgb();
    const QColor white = QColor(Qt::white).toRgb();
    const QColor chosenRgb = chosen.toRgb();
    if ((colour == paletteText && paletteText != chosenRgb) || (colour == white && white != chosenRgb))
        format.setForeground(QBrush(chosen));
    return format;
}

TextFormatState MovableTextItem::formatState() const
{
    QTextCharFormat format;
    const int characters = document->characterCount();
    if (characters <= 1) {
        format = typingFormat();
    } else if (!hasSelection()) {
        QTextCursor cursor(document);
        cursor.setPosition(std::clamp(caretPos, 0, characters - 1));
        format = cursor.charFormat();
    } else {
        // A cursor selecting up to the larger end reports the last selected character.
        format = selectionCursor().charFormat();
    }
    TextFormatState state;
    const int weight = format.hasProperty(QTextFormat::FontWeight) ? format.intProperty(QTextFormat::FontWeight) : 400;
    state.bold = weight > 599;
    state.italic = format.fontItalic();
    state.underline = format.fontUnderline();
    state.strikeOut = format.fontStrikeOut();
    state.textColor = hasForeground(format) ? format.foreground().color() : QColor(Qt::white);
    return state;
}

void MovableTextItem::adoptFormatAt(int pos)
{
    if (pos < 0 || pos > document->characterCount() - 1)
        return;
    const QTextBlock block = document->findBlock(pos);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (fragment.position() <= pos && pos < fragment.position() + fragment.length()) {
            pendingFormat = fragment.charFormat();
            return;
        }
    }
}

void MovableTextItem::applyFormatProperty(const QTextCharFormat &property)
{
    QTextCharFormat format = typingFormat();
    format.merge(property);
    pendingFormat = format;
    if (!hasSelection())
        return; // lives on in the typing format
    QTextCursor cursor = selectionCursor();
    cursor.mergeCharFormat(property);
    notifyChanged();
    emit formatChanged();
}

void MovableTextItem::setBold(bool on)
{
    QTextCharFormat property;
    property.setFontWeight(on ? kBoldWeight : (preferences ? preferences->fontWeight() : kPlainWeight));
    applyFormatProperty(property);
}

void MovableTextItem::setItalic(bool on)
{
    QTextCharFormat property;
    property.setFontItalic(on);
    applyFormatProperty(property);
}

void MovableTextItem::setUnderline(bool on)
{
    QTextCharFormat property;
    property.setUnderlineStyle(on ? QTextCharFormat::SingleUnderline : QTextCharFormat::NoUnderline);
    applyFormatProperty(property);
}

void MovableTextItem::setStrikeOut(bool on)
{
    QTextCharFormat property;
    property.setFontStrikeOut(on);
    applyFormatProperty(property);
}

void MovableTextItem::setTextColor(const QColor &color)
{
    QTextCharFormat property;
    property.setForeground(QBrush(color));
    applyFormatProperty(property);
}

void MovableTextItem::mergeFormatAll(const QTextCharFormat &format)
{
    QTextCursor cursor(document);
    cursor.select(QTextCursor::Document);
    cursor.mergeCharFormat(format);
    notifyChanged();
}

namespace {

// The note's plain look: white in the item's font, every other property gone.
QTextCharFormat plainFormat(const QFont &font)
{
    QTextCharFormat format;
    format.setForeground(QBrush(Qt::white));
    format.setFont(font, QTextCharFormat::FontPropertiesAll);
    return format;
}

} // namespace

void MovableTextItem::clearFormatting()
{
    const QTextCharFormat format = plainFormat(font);
    pendingFormat = format;
    if (!hasSelection())
        return;
    QTextCursor cursor = selectionCursor();
    cursor.setCharFormat(format);
    notifyChanged();
    emit formatChanged();
}

void MovableTextItem::clearFormattingAll()
{
    QTextCursor cursor(document);
    cursor.select(QTextCursor::Document);
    cursor.setCharFormat(plainFormat(font));
    notifyChanged();
}
