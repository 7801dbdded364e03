// Find: searches the board's notes and titles for a piece of text, highlights every
// occurrence (the current one blue, the others yellow), selects the note of the current
// occurrence and fits the view to it; Enter steps through the occurrences, topmost note
// first, and wraps around.
//
// The controller owns the find bar while find is open. Matches hold their notes through
// QPointer and are checked on use: when a matched note has been destroyed or left the
// board, the next step searches afresh instead of touching it. A step lays out again
// only the notes whose current occurrence changes. One per canvas; GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <vector>

class FindBar;
class ImageCanvas;
class MovableTextItem;
class QKeyEvent;

class FindController : public QObject
{
    Q_OBJECT
public:
    struct Match
    {
        QPointer<MovableTextItem> item;
        int occurrence = 0; // 0 for the first occurrence of the query in the note, 1 ...
    };

    // Closed. Follows the canvas's resizes from here on (the open bar is re-placed).
    explicit FindController(ImageCanvas *canvas);

    // Opens find (a new bar), or re-places the open bar; either way its field takes the
    // focus with its text selected.
    void activate();
    // Escape while open closes find (true); every other key is left alone.
    bool handleKey(QKeyEvent *event);

    bool isActive() const { return active; }
    FindBar *findBar() const { return bar; }
    const std::vector<Match> &matchList() const { return matches; }
    int currentIndex() const { return current; }

public slots:
    // A new search for `text` (case-insensitive, occurrences do not overlap).
    void onFindRequested(const QString &text);
    // The next occurrence; a changed field text (case included) searches anew.
    void onNextRequested();
    // Removes every highlight, drops the bar and gives the canvas the focus; the last
    // match stays selected and the view stays where it is.
    void close();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Highlights each matched note: the current occurrence in its note, -1 in the others;
    // only notes whose highlight changes are touched.
    void applyHighlights();
    // Removes the highlight of every note on the board and of every note matched before.
    void clearHighlights();
    // Selects the current match's note and fits the view to it with a margin.
    void showCurrentMatch();
    // Centred 12 px below the canvas's top, or 6 px below a visible selection filter bar.
    void positionBar();
    // Some matched note was destroyed or left the board.
    bool matchesStale() const;

    ImageCanvas *canvas = nullptr;
    FindBar *bar = nullptr;
    bool active = false;
    QString query;
    std::vector<Match> matches;
    int current = 0;
    // The notes carrying a highlight set here, with the occurrence they show as current.
    std::vector<Match> highlighted;
};
