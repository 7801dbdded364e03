// A text note on the board: a QTextDocument drawn in a rounded box whose look comes from
// the canvas's shared text preferences. Like every board item except groups it is a
// MovableImageItem, built from a null image: it holds no pixels and no mip levels.
//
// This is the part of the note that import needs: plain-text content, the preference
// styling, the box layout with wrapping, and painting. In-place editing, links, find
// highlights, character formats and titles attached to hosts are not part of it yet.
// GUI thread only.
#pragma once

#include "items/MovableImageItem.h"

#include <QFont>
#include <QObject>
#include <QPointer>

class QTextDocument;
class TextPreferences;

class MovableTextItem : public QObject, public MovableImageItem
{
    Q_OBJECT
public:
    // A note holding `text` in white in the default font (pixel size 14, weight 300).
    explicit MovableTextItem(const QString &text, QGraphicsItem *parent = nullptr);
    // Copy for cloning: font, document content, wrap, link flag, background colour and
    // preferences; a new uuid, no host, no parent, in no scene.
    MovableTextItem(const MovableTextItem &other);
    ~MovableTextItem() override;

    bool isTextItem() const override { return true; }
    int contentSerial() const override { return textSerial; }
    // The note rasterised at `scale` into a transparent ARGB32-premultiplied image of
    // its box; never null (at least 1 x 1).
    QImage renderToImage(double scale) override;

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

    // The canvas's shared defaults (not owned); applied at once.
    void setTextPreferences(TextPreferences *prefs);
    // Preference weight and tracking for the font and for every fragment (bold text
    // keeps its weight); re-lays out and notifies. Nothing without preferences.
    void applyTextPreferences();

    // Replaces the text by `text` in the preference text colour (white without
    // preferences) and the item's font.
    void setPlainText(const QString &text);
    QString toPlainText() const { return plainText; }
    // A text too long to lay out whole on the GUI thread (over kMaxLaidOutTextBytes in
    // UTF-8): the note shows its first kShownLongTextChars characters and a line telling
    // how much is not shown, and keeps the whole text unchanged in `heldText` for saving.
    // Shorter texts go to setPlainText.
    void setLongPlainText(const QString &text);
    // The note's whole text: `heldText` when only its beginning is shown, else plainText.
    QString wholeText() const { return heldText.isNull() ? plainText : heldText; }
    static constexpr qint64 kMaxLaidOutTextBytes = 1048576;
    static constexpr int kShownLongTextChars = 16384;
    QString toHtml() const;

    // Wrapping at the box width `wrapWidth` (at least 25 scene units once set).
    void setWrapEnabled(bool on);
    void setWrapWidth(double width);
    // When wrapping is off and some line has more than 10 words, wraps at the width of
    // the first 10 words of the longest such line.
    void autoWrapLongLines();
    // The box's own background colour; invalid uses the preference background.
    void setBackgroundColor(const QColor &color);
    // Whether links in the text are active; a change counts as a visible one.
    void setLinksEnabled(bool on);

    // The whole look in item coordinates: box and text.
    void paintText(QPainter *painter);

    QTextDocument *textDocument() const { return document; }
    const QFont &itemFont() const { return font; }

    // Fields, in the order of the note's data model (those of editing, links, find and
    // titles follow when those features arrive).
    QTextDocument *document = nullptr; // QObject child of the item
    QFont font;
    QString plainText;
    QString heldText; // the whole text while only its beginning is shown; null otherwise
    int textSerial = 0; // bumped on every visible change
    QRectF bounds;
    bool wrapEnabled = false;
    double wrapWidth = 0;
    bool linksEnabled = true;
    QColor bgColor;
    QPointer<TextPreferences> preferences;
    QGraphicsItem *host = nullptr; // the image or group this text is the title of
    bool isTitle = false;
    QPointF titleOffset;
    QString titleAlignment = QStringLiteral("center");
    bool userPositioned = false;

signals:
    // Any visible change: text, format, layout.
    void contentChanged();

private:
    void initDefaultFont();
    // Recomputes the document width and the box `bounds`.
    void relayout();
    // The tail of every visible change: relayout, serial, repaint, signal.
    void notifyChanged();
    // Horizontal and vertical box padding (scene units).
    double horizontalPadding() const;
    double verticalPadding() const;
};
