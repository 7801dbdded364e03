// A text note on the board: a rich-text document drawn in a rounded box whose look comes
// from the canvas's shared text preferences. The same kind of item serves as the title
// above an image or a group. Like every board item except groups it is a MovableImageItem,
// built from a null image: it holds no pixels and no mip levels.
//
// The note is edited in place: while `editing` is on it takes keys, mouse and clipboard
// itself, keeping its caret and selection as positions in `plainText`; while it is off it
// behaves like any board item. GUI thread only.
#pragma once

#include "items/MovableImageItem.h"

#include <QElapsedTimer>
#include <QFont>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTextCharFormat>
#include <QTextCursor>

#include <utility>

class GroupItem;
class QGraphicsScene;
class QTextDocument;
class QTimer;
class TextPreferences;

// A web address found in a note's plain text: [start, end) in `plainText`, and the url
// it opens ("https://" put in front when the text has no scheme).
struct LinkSpan
{
    int start = 0;
    int end = 0;
    QString url;
};

// The character format shown by the text format bar.
struct TextFormatState
{
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    QColor textColor;
};

class MovableTextItem : public QObject, public MovableImageItem
{
    Q_OBJECT
public:
    // A note holding `text` in white in the default font (pixel size 14, weight 300).
    explicit MovableTextItem(const QString &text, QGraphicsItem *parent = nullptr);
    // Copy for cloning: the document's content (through its HTML), paint passes, wrap,
    // link flag, background colour, title alignment and user placement; a new uuid, no
    // host, no preferences (they return when the copy is registered), not editing.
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

    // --- Content -----------------------------------------------------------------------
    // The document's HTML: the note's content for undo and saving.
    QString toHtml() const;
    // Replaces the document by `html`. Resources it names are never read from files
    // (only data: URLs answer). The caret is kept inside the new text.
    void setHtml(const QString &html);
    // Replaces the text by `text` in the preference text colour (white without
    // preferences) and the item's font; the caret goes to the end.
    void setPlainText(const QString &text);
    // Replaces the text, keeping the character and paragraph format of its first
    // character (plain setPlainText for an empty note).
    void replaceText(const QString &text);
    QString toPlainText() const { return plainText; }
    // Refreshes `plainText` from the document and marks the links stale; no notification.
    void syncPlainText();
    // A text too long to lay out whole on the GUI thread (over kMaxLaidOutTextBytes in
    // UTF-8): the note shows its first kShownLongTextChars characters and a line telling
    // how much is not shown, and keeps the whole text unchanged in `heldText` for saving.
    // Shorter texts go to setPlainText.
    void setLongPlainText(const QString &text);
    // The note's whole text: `heldText` when only its beginning is shown, else plainText.
    QString wholeText() const { return heldText.isNull() ? plainText : heldText; }
    static constexpr qint64 kMaxLaidOutTextBytes = 1048576;
    static constexpr int kShownLongTextChars = 16384;
    // The box's own background colour; invalid uses the preference background. Bumps the
    // serial and repaints, without contentChanged.
    void setBackgroundColor(const QColor &color);
    // How many times the text layer is painted, 1 or 2.
    void setPaintPasses(int passes);
    // Whether links in the text are active: drawn in the link colour and clickable. A
    // change recolours the links, bumps the serial and repaints, without a relayout and
    // without contentChanged. The one way to change `linksEnabled`.
    void setLinksEnabled(bool on);

    // --- Layout and wrapping -----------------------------------------------------------
    // Recomputes the document width and the box `bounds`.
    void relayout();
    // The tail of every visible change: relayout, serial, repaint, title placement,
    // contentChanged.
    void notifyChanged();
    // Wrapping at the box width `wrapWidth` (at least 25 scene units once set, and at
    // most kMaxWrapWidth).
    void setWrapEnabled(bool on);
    void setWrapWidth(double width);
    // When wrapping is off and some line has more than 10 words, wraps at the width of
    // the first 10 words of the longest such line.
    void autoWrapLongLines();
    // Widest wrap width accepted (scene units): far below 2^25, where the text layout's
    // fixed-point arithmetic overflows.
    static constexpr double kMaxWrapWidth = 1.0e6;
    // Each line's rectangle of the position range [from, to], in item coordinates, as
    // (x1, top, x2 - x1, line height): x1 and x2 are the line's x of the range ends.
    QList<QRectF> spanRects(int from, int to) const;

    // --- Painting ----------------------------------------------------------------------
    // The whole look in item coordinates: box, find highlights, selection, text, caret.
    void paintText(QPainter *painter);
    // One pass of the document layout, links coloured.
    void paintTextLayer(QPainter *painter);
    // The selection background of [from, to).
    void paintSelection(QPainter *painter, int from, int to);

    // --- Editing in place --------------------------------------------------------------
    // Starts editing with the caret at item point `pos` ((0, 0): at the end); focuses the
    // item and makes it unmovable while editing.
    void beginEditing(const QPointF &pos);
    // Ends editing: no caret, no selection, movable again, focus cleared.
    void endEditing();
    // The text position drawn at item point `p` (mirrored when the note is flipped),
    // within [0, length of plainText].
    int positionAt(const QPointF &p) const;
    // A document cursor over the selection (position at its larger end), or at the caret.
    QTextCursor selectionCursor() const;
    bool hasSelection() const { return selectionAnchor >= 0 && selectionAnchor != selectionEnd; }
    // Moves the caret to `pos`, extending the selection from where the caret was.
    void extendSelectionTo(int pos);
    // Removes the selected text (no notification; callers end with the edit tail).
    void deleteSelection();
    // Puts the selection on the system clipboard as plain text, HTML and the note marker.
    void copySelection();
    // Inserts the clipboard at the caret (rich only from notes of this program); false
    // when the board is locked or nothing usable was there. Unless locked, a selection is
    // removed first either way, so a false return may still have changed the text.
    bool pasteClipboard();
    // MIME type marking clipboard data copied from a note.
    static QString fragmentMimeType() { return QStringLiteral("application/x-corvana-text-fragment"); }

    // --- Links and find highlights (MovableTextItemLinks.cpp) -------------------------
    // The detected links of `plainText` (cached until the text changes).
    const QList<LinkSpan> &links();
    void paintFindHighlights(QPainter *painter);
    // The web addresses in `text`, in text order, never overlapping; trailing ".,;:!?)]}"
    // are not part of a link. A link never holds white space, so it never crosses a line.
    static QList<LinkSpan> detectLinks(const QString &text);
    // Rectangles (item coordinates, positive widths) of the text range [start, end], one
    // per laid-out line it touches; none when start >= end.
    QList<QRectF> linkRects(int start, int end) const;
    // The url of the link drawn under item point `p` (mirrored when the note is flipped);
    // empty when links are off or none is there.
    QString linkAt(const QPointF &p);
    // Highlights every case-insensitive, non-overlapping occurrence of `query`, the
    // `current`-th (from 0; -1 none) in another colour. Notifies when either changed.
    void setFindHighlight(const QString &query, int current);
    // Removes the find highlights (notifies when there were any).
    void clearFindHighlight();

    // --- Character formats (MovableTextItemFormats.cpp) --------------------------------
    // The format for text inserted at the caret.
    QTextCharFormat typingFormat() const;
    TextFormatState formatState() const;
    // Remembers the format of the character at `pos` for what is typed next.
    void adoptFormatAt(int pos);
    // The format setters: each becomes part of the typing format and, with a selection,
    // is merged into the selected characters (notifies and emits formatChanged).
    // Unbolding gives the preference weight (300 without preferences).
    void setBold(bool on);
    void setItalic(bool on);
    void setUnderline(bool on);
    void setStrikeOut(bool on);
    void setTextColor(const QColor &color);
    // Merges `format` into every character; notifies, no formatChanged.
    void mergeFormatAll(const QTextCharFormat &format);
    // White text in the item's font, replacing every other format: for the selection
    // (notifies and emits formatChanged) and for what is typed next.
    void clearFormatting();
    // The same for the whole document; notifies, no formatChanged.
    void clearFormattingAll();

    // --- Titles (MovableTextItemTitles.cpp) --------------------------------------------
    // Makes the note the title of `newHost` (an image-type item or a group; null frees
    // it), leaving it where it is: the offset becomes its present place in the host's
    // coordinates. Any other kind of host, the note itself, or a host that is (through
    // titles) a title of this note, frees it instead.
    void attachTo(QGraphicsItem *newHost);
    // The same for a group (the project loader relinks group titles through it).
    void attachToGroup(GroupItem *group);
    MovableImageItem *hostImage() const;
    GroupItem *hostGroup() const;
    // Places the title above its host by `titleAlignment`, also when the user moved it.
    void repositionTitle();
    // The offset repositionTitle gives the title while its host has the scale
    // `hostScale` (0 counts as 1); the host's current scale is not read.
    QPointF alignedTitleOffset(double hostScale) const;
    // Puts the title at its stored offset from the host, turned to the host's angle on
    // the board.
    void followHost();
    // Frees every title among `items` and every title attached to one of them, so that
    // the items can then be deleted in any order (clearing the board).
    static void detachTitles(const QList<QGraphicsItem *> &items);
    // The text items on `scene`, kept as they enter and leave it: the text layer asks
    // whether one is in view without walking every item of a board of thousands of images.
    static QList<MovableTextItem *> textsOn(const QGraphicsScene *scene);

    QTextDocument *textDocument() const { return document; }
    const QFont &itemFont() const { return font; }

    // Fields, in the order of the note's data model.
    QTextDocument *document = nullptr; // a TextDocument, QObject child of the item
    QFont font;
    QString plainText; // caret, selection and link positions index it
    QString heldText; // the whole text while only its beginning is shown; null otherwise
    int caretPos = 0;
    int selectionAnchor = -1; // fixed end of the selection; -1 when there is none
    int selectionEnd = -1; // moving end of the selection
    bool dragSelecting = false; // a left-button drag is extending the selection
    bool editing = false;
    bool caretVisible = true; // blink phase
    int paintPasses = 1;
    int textSerial = 0; // bumped on every visible change
    QElapsedTimer lastDoubleClickTimer; // the triple-click window
    QPointF lastDoubleClickPos; // item position of the last double click while editing
    QTimer *caretTimer = nullptr; // QObject child; 530 ms while editing
    QRectF bounds;
    QTextCharFormat pendingFormat; // the last format a format setter chose
    bool wrapEnabled = false;
    double wrapWidth = 0;
    bool linksEnabled = true;
    bool linksStale = true;
    QList<LinkSpan> linkSpans;
    QColor bgColor;
    QPointer<TextPreferences> preferences;
    QGraphicsItem *host = nullptr; // the image or group this text is the title of
    bool isTitle = false;
    QPointF titleOffset;
    QString titleAlignment = QStringLiteral("center");
    bool repositioning = false;
    bool userPositioned = false;
    QString findQuery;
    int findCurrent = -1;

signals:
    // Any visible change: text, format, layout, caret, selection, highlight.
    void contentChanged();
    // Enter or Escape while editing.
    void editingFinished();
    // The item lost keyboard focus while editing.
    void focusLost();
    // A character format was applied to a selection.
    void formatChanged();

public slots:
    // Caret timer: flips the blink phase and notifies.
    void onCaretBlink();

protected:
    bool sceneEvent(QEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent *event) override;
    // Titles: a move the title did not make itself (a drag) becomes its new offset.
    QVariant itemChange(GraphicsItemChange change, const QVariant &value) override;

private:
    // Moves the item's entry in the register of texts to `scene` (none: out of it).
    void registerOn(const QGraphicsScene *scene);
    const QGraphicsScene *registeredScene = nullptr;

    // A stretch of text that changed: [from, oldEnd) of the text before became
    // [from, newEnd) of the text after. `from` < 0: nothing changed.
    struct TextChange
    {
        int from = -1;
        int oldEnd = 0;
        int newEnd = 0;
        bool isEmpty() const { return from < 0; }
        void clear() { from = -1; }
        // Adds the later change "`removed` characters at `position` became `added`"
        // (positions in the text after this change).
        void merge(int position, int removed, int added);
    };

    void initDefaultFont();
    // The document told what it changed; plainText is brought up to date from it by
    // syncPlainText.
    void onDocumentContentsChange(int position, int removed, int added);
    // The document's text of [from, to) as toPlainText gives it.
    QString documentText(int from, int to) const;
    // plainText read whole from the document; the links are searched again whole.
    void resetPlainText();
    // The document positions of the blocks that `area` (item coordinates) meets, as
    // [first, last]; the whole document for an invalid area.
    std::pair<int, int> positionsIn(const QRectF &area) const;
    // What changed in the document since plainText was last brought up to date.
    TextChange documentChange;
    // plainText holds text as it was given, which the document stores differently (line
    // ends other than "\n", non-breaking spaces): the next sync reads it whole.
    bool plainTextVerbatim = false;
    // Horizontal and vertical box padding (scene units).
    double horizontalPadding() const;
    double verticalPadding() const;
    // Caret shown at once and its blink restarted, then notify.
    void editTail();
    // Inserts `text` at the caret in the typing format, replacing the selection.
    void insertTyped(const QString &text);
    // While the note is in edit, the blocks it shows keep their shaped glyphs between
    // paints, so that a key shapes again only the block it changed: blocks numbered
    // [firstBlock, lastBlock] keep them, blocks kept before and no longer shown let them
    // go. Blocks numbered [glyphsKeptFirst, glyphsKeptLast] keep them now (-1: none).
    void keepShapedGlyphs(int firstBlock, int lastBlock);
    // Every block lets its glyphs go (the edit ended).
    void releaseShapedGlyphs();
    int glyphsKeptFirst = -1;
    int glyphsKeptLast = -1;
    static constexpr int kMaxGlyphCachedBlocks = 400;
    // Ctrl+B/I/U/Shift+S on the selection.
    void toggleSelectionFormat(int key);
    // Up/Down by laid-out lines; false when there is no line that way.
    bool verticalTarget(bool down, int *target) const;

    // --- Links and character formats (MovableTextItemLinks.cpp, ...Formats.cpp) -------
    // What changed in plainText since `linkSpans` were found. A stale cache is brought up
    // to date by finding the links again only in the words around that stretch (a link
    // never holds white space), so typing into a long note stays cheap.
    TextChange linksChange;
    bool linksChangeWhole = true; // the whole text is to be searched again
    // The link colour is carried by the block layouts as additional formats: display only
    // (never in the HTML, a copied fragment or the undo history), and a line holding a
    // link is drawn once. What changed in plainText since they were set; the blocks that
    // stretch meets are set again.
    TextChange linkFormatsChange;
    bool linkFormatsWhole = true; // every block is to be set again
    // The whole text changed: links searched again and every block's link formats set.
    void markLinksWhole();
    // Brings the link formats of the changed blocks up to date and lays those blocks out
    // again; inside an open edit block (`inEditBlock`) the document lays them out when the
    // block closes.
    void updateLinkFormats(bool inEditBlock = false);
    // The text colour of new text: the preference text colour, white without preferences.
    QColor defaultTextColor() const;
    // The setters' common pattern: `property` joins the typing format and is merged into
    // the selection.
    void applyFormatProperty(const QTextCharFormat &property);

    // --- Titles (MovableTextItemTitles.cpp) --------------------------------------------
    // Frees the title from its host when the note is destroyed, so the host never lists
    // a deleted note. Declared last: destroyed first, while `host` is still there.
    struct TitleLinkRelease
    {
        MovableTextItem *title;
        ~TitleLinkRelease();
    };
    TitleLinkRelease titleLinkRelease{this};
};
