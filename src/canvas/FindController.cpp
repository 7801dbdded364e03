#include "canvas/FindController.h"

#include "canvas/FindBar.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableTextItem.h"
#include "widgets/SelectionFilterBar.h"

#include <QEvent>
#include <QGraphicsScene>
#include <QHash>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>

FindController::FindController(ImageCanvas *findCanvas)
    : QObject(findCanvas)
    , canvas(findCanvas)
{
    // A resize of the canvas re-places the open bar and focuses its field.
    canvas->installEventFilter(this);
}

bool FindController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == canvas && event->type() == QEvent::Resize && active)
        activate();
    return QObject::eventFilter(watched, event);
}

void FindController::activate()
{
    if (active) {
        positionBar();
    } else {
        active = true;
        bar = new FindBar(canvas);
        connect(bar, &FindBar::findRequested, this, &FindController::onFindRequested);
        connect(bar, &FindBar::nextRequested, this, &FindController::onNextRequested);
        connect(bar, &FindBar::closed, this, &FindController::close);
        positionBar();
        bar->show();
        bar->raise();
    }
    bar->field()->setFocus(Qt::OtherFocusReason);
    bar->field()->selectAll();
}

bool FindController::handleKey(QKeyEvent *event)
{
    if (active && event->key() == Qt::Key_Escape) {
        close();
        event->accept();
        return true;
    }
    return false;
}

void FindController::onFindRequested(const QString &text)
{
    clearHighlights();
    query = text;
    matches.clear();
    current = 0;

    // Topmost note first; each note's occurrences in text order. Titles of images and
    // groups are notes too; tables are not searched. (The scene's whole-list query does
    // not sort by stacking without a spatial index; the area query does.)
    const qsizetype n = query.size();
    QGraphicsScene *scene = canvas->scene;
    const QList<QGraphicsItem *> stacked
        = scene->items(scene->itemsBoundingRect(), Qt::IntersectsItemBoundingRect, Qt::DescendingOrder);
    for (QGraphicsItem *item : stacked) {
        auto *note = dynamic_cast<MovableTextItem *>(item);
        if (!note)
            continue;
        const QString plain = note->toPlainText();
        int occurrence = 0;
        // Occurrences do not overlap: "aa" occurs once in "aaa".
        for (qsizetype at = plain.indexOf(query, 0, Qt::CaseInsensitive); at >= 0;
             at = plain.indexOf(query, at + n, Qt::CaseInsensitive))
            matches.push_back({note, occurrence++});
    }

    if (matches.empty()) {
        if (bar)
            bar->setNoMatches();
        // The status takes room in the bar: it grows to hold it beside the whole field.
        positionBar();
        return;
    }
    if (bar)
        bar->setMatchStatus(int(matches.size()), 1);
    positionBar();
    applyHighlights();
    showCurrentMatch();
}

bool FindController::matchesStale() const
{
    return std::any_of(matches.begin(), matches.end(),
                       [this](const Match &m) { return !m.item || m.item->scene() != canvas->scene; });
}

void FindController::onNextRequested()
{
    if (matches.empty())
        return;
    const QString text = bar ? bar->field()->text().trimmed() : query;
    // A note that went away makes the list stale: the search starts again rather than
    // stepping onto it.
    if (text != query || matchesStale()) {
        onFindRequested(text);
        return;
    }
    current = (current + 1) % int(matches.size());
    if (bar)
        bar->setMatchStatus(int(matches.size()), current + 1);
    positionBar();
    applyHighlights();
    showCurrentMatch();
}

void FindController::applyHighlights()
{
    // Each matched note once, in order of its first match, with the occurrence it shows
    // as current (-1 when the current match lies in another note).
    std::vector<Match> wanted;
    QHash<const MovableTextItem *, int> slot; // note -> its place in `wanted`
    for (int i = 0; i < int(matches.size()); ++i) {
        const Match &m = matches[i];
        if (!m.item)
            continue;
        const int shown = i == current ? m.occurrence : -1;
        const auto found = slot.constFind(m.item.data());
        if (found == slot.constEnd()) {
            slot.insert(m.item.data(), int(wanted.size()));
            wanted.push_back({m.item, shown});
        } else if (shown >= 0) {
            wanted[found.value()].occurrence = shown;
        }
    }
    // Notes lit before and not now lose their highlight; the others keep theirs unless
    // their current occurrence moves (setFindHighlight ignores an unchanged one, so a
    // step lays out again only the notes whose current occurrence changed).
    for (const Match &old : highlighted) {
        if (old.item && !slot.contains(old.item.data()))
            old.item->clearFindHighlight();
    }
    for (const Match &w : wanted)
        w.item->setFindHighlight(query, w.occurrence);
    highlighted = std::move(wanted);
}

void FindController::clearHighlights()
{
    for (QGraphicsItem *item : canvas->scene->items()) {
        if (auto *note = dynamic_cast<MovableTextItem *>(item))
            note->clearFindHighlight();
    }
    // Notes off the board (held by the undo history) would come back lit.
    for (const Match &old : highlighted) {
        if (old.item)
            old.item->clearFindHighlight();
    }
    highlighted.clear();
}

void FindController::showCurrentMatch()
{
    if (matches.empty())
        return;
    MovableTextItem *note = matches[current].item;
    if (!note || note->scene() != canvas->scene)
        return;
    canvas->scene->clearSelection();
    note->setSelected(true);

    QRectF area = note->sceneBoundingRect();
    const double margin = std::max(area.width(), area.height()) / 2;
    area.adjust(-margin, -margin, margin, margin);
    canvas->fitInView(area, Qt::KeepAspectRatio);
    // Within the zoom range of the wheel and keys: a tiny note is not blown up past it.
    const double fitted = canvas->transform().m11();
    const double zoom = std::clamp(fitted, ImageCanvas::kMinZoom, ImageCanvas::kMaxZoom);
    canvas->setViewState(area.center().x(), area.center().y(), zoom);
    // Drawn with the next frame: a step paints once, however many notes changed.
    canvas->requestViewportFrame();
    positionBar();
}

void FindController::positionBar()
{
    if (!bar)
        return;
    bar->adjustSize();
    const int x = (canvas->width() - bar->width()) / 2;
    int y = 12;
    const SelectionFilterBar *filterBar = canvas->findChild<SelectionFilterBar *>();
    if (filterBar && filterBar->isVisible()) {
        const QRect box(filterBar->mapTo(canvas, QPoint(0, 0)), filterBar->size());
        y = box.y() + box.height() + 6;
    }
    bar->move(x, y);
}

void FindController::close()
{
    if (!active)
        return;
    active = false;
    clearHighlights();
    matches.clear();
    current = 0;
    query.clear();
    if (bar) {
        bar->hide();
        bar->deleteLater();
        bar = nullptr;
    }
    canvas->setFocus(Qt::OtherFocusReason);
}

// ---- the canvas's find slot ----

void ImageCanvas::activateFind()
{
    findController->activate();
}
