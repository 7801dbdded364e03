// Animation verbs on the selection: extracting frames into stills (the one undoable
// verb), playing in step, stepping and play/pause; and the GIF controls and filmstrips
// that follow the selection. Playback changes no board data: none of it is an entry.

#include "canvas/ImageCanvas.h"

#include "canvas/BoardOperationScope.h"
#include "commands/AnimationCommands.h"
#include "commands/CommandText.h"
#include "items/AnimatedImageItem.h"
#include "items/AnimationClock.h"
#include "transfer/DecodeBudget.h"
#include "widgets/FilmstripBar.h"
#include "widgets/GifControls.h"

#include <QGraphicsScene>
#include <QSet>

#include <algorithm>
#include <memory>

namespace {

// An item of the selection that plays frames (a one-frame animation counts as a still).
AnimatedImageItem *asAnimation(QGraphicsItem *item)
{
    auto *animated = dynamic_cast<AnimatedImageItem *>(item);
    return animated && animated->isAnimated() ? animated : nullptr;
}

} // namespace

QList<AnimatedImageItem *> ImageCanvas::selectedAnimatedItems() const
{
    QList<AnimatedImageItem *> items;
    if (!scene)
        return items;
    for (QGraphicsItem *item : scene->selectedItems()) {
        if (AnimatedImageItem *animated = asAnimation(item))
            items.append(animated);
    }
    return items;
}

// ---- frame extraction -----------------------------------------------------------------

void ImageCanvas::extractGifFrames()
{
    if (rejectIfLocked() || !canExtractFrames() || rejectIfBoardBusy())
        return;
    const QList<AnimatedImageItem *> items = selectedAnimatedItems();
    if (items.isEmpty())
        return;

    // The commands read the animations now, before the selection moves to the stills.
    std::unique_ptr<QUndoCommand> batch;
    std::vector<ExtractGifFramesCommand *> commands;
    if (items.size() > 1)
        batch = std::make_unique<QUndoCommand>(countedText("Extract frames from %1 animations", std::size_t(items.size())));
    for (AnimatedImageItem *item : items)
        commands.push_back(new ExtractGifFramesCommand(this, item, batch.get()));
    const auto discard = [&] {
        if (batch)
            batch.reset(); // deletes the children
        else
            qDeleteAll(commands);
    };

    // All stills are held at once: every animation's row, and the rows together, must fit
    // the decode budget before a single one is made.
    bool fits = true;
    qint64 totalBytes = 0;
    for (const ExtractGifFramesCommand *command : commands) {
        const QSize size = command->stillSize();
        if (!fitsRamBudget(size, command->frameCount())) {
            fits = false;
            break;
        }
        totalBytes += qint64(size.width()) * size.height() * 4 * command->frameCount();
    }
    if (!fits || !fitsDecodeBudget(totalBytes)) {
        discard();
        showHint(tooLargeImageHint(), kTooLargeHintMs);
        return;
    }

    // The stills are built before anything is pushed: the extraction pumps events (the
    // overlay paints, Escape cancels), and no event loop may run inside the undo stack's
    // push. The board counts as busy meanwhile, so closing, saving, dropping and undo wait.
    bool extracted = false;
    {
        BoardOperationScope busy(this, BoardOperation::FrameExtraction);
        extracted = ExtractGifFramesCommand::extractFrames(this, commands, extractionClock);
    }
    if (!extracted) {
        discard(); // the cancelled commands delete the stills they took back
        return;
    }
    if (batch)
        pushUndoCommand(batch.release());
    else
        pushUndoCommand(commands.front());
}

// ---- playback -------------------------------------------------------------------------

void ImageCanvas::syncSelectedAnimations()
{
    if (rejectIfLocked())
        return;
    const QList<AnimatedImageItem *> items = selectedAnimatedItems();
    const qsizetype n = items.size();
    if (n < 2)
        return;
    const qsizetype playingCount =
        std::count_if(items.begin(), items.end(), [](AnimatedImageItem *item) { return item->isPlaying(); });
    // One instant for all of them, read once.
    const qint64 now = AnimationClock::instance()->nowMs();
    // Strictly more than half playing: all play; a tie or fewer: all pause.
    const bool playAll = n < 2 * playingCount;
    for (AnimatedImageItem *item : items) {
        if (playAll)
            item->play();
        else
            item->pause();
        item->syncStartTime(now);
    }
    if (gifControls)
        gifControls->updatePlayIcon();
}

void ImageCanvas::stepSelectedAnimations(int direction)
{
    for (AnimatedImageItem *item : selectedAnimatedItems()) {
        if (direction < 0)
            item->stepBackward();
        else
            item->stepForward();
    }
}

void ImageCanvas::togglePlaySelectedAnimations()
{
    const QList<AnimatedImageItem *> items = selectedAnimatedItems();
    if (items.isEmpty())
        return;
    const bool anyPlaying =
        std::any_of(items.begin(), items.end(), [](AnimatedImageItem *item) { return item->isPlaying(); });
    for (AnimatedImageItem *item : items) {
        if (anyPlaying)
            item->pause();
        else
            item->play();
    }
}

// ---- GIF controls and filmstrips ------------------------------------------------------

void ImageCanvas::createAnimationControls()
{
    gifControls = new GifControls(this, this);
    connect(scene, &QGraphicsScene::selectionChanged, this, &ImageCanvas::updateAnimationControls);
}

void ImageCanvas::updateAnimationControls()
{
    if (!gifControls)
        return;
    if (!canExtractFrames()) {
        gifControls->clear();
        closeFilmstrips();
        return;
    }
    const QList<AnimatedImageItem *> items = selectedAnimatedItems();
    bool stripsOpen = false;
    QSet<AnimatedImageItem *> shown;
    for (FilmstripBar *bar : std::as_const(filmstripBars)) {
        if (bar->item()) {
            stripsOpen = true;
            shown.insert(bar->item());
        }
    }
    const QSet<AnimatedImageItem *> selected(items.begin(), items.end());
    if (stripsOpen && shown != selected) {
        closeFilmstrips();
        stripsOpen = false;
    }
    gifControls->setItems(items);
    if (stripsOpen) {
        // The same animations again: their strips stay open under the re-placed bar.
        gifControls->setFilmstripActive(true);
        positionFilmstrips();
    }
}

void ImageCanvas::toggleFilmstrip()
{
    if (!gifControls)
        return;
    QList<AnimatedImageItem *> items = gifControls->trackedItems();
    if (items.isEmpty())
        return;
    const bool anyOpen =
        std::any_of(filmstripBars.begin(), filmstripBars.end(), [](FilmstripBar *bar) { return bar->item(); });
    if (anyOpen) {
        closeFilmstrips();
        return;
    }

    // Left to right by the centres on the board, top to bottom among equal x.
    std::stable_sort(items.begin(), items.end(), [](AnimatedImageItem *a, AnimatedImageItem *b) {
        const QPointF ca = a->sceneBoundingRect().center();
        const QPointF cb = b->sceneBoundingRect().center();
        if (ca.x() != cb.x())
            return ca.x() < cb.x();
        return ca.y() < cb.y();
    });
    for (AnimatedImageItem *item : std::as_const(items))
        item->pause();
    gifControls->updatePlayIcon();
    gifControls->setFilmstripActive(true);

    for (qsizetype i = 0; i < items.size(); ++i) {
        if (filmstripBars.size() < i + 1) {
            auto *bar = new FilmstripBar(this);
            connect(bar, &FilmstripBar::frameClicked, this,
                    [this, bar](int index) { onFilmstripFrameClicked(bar, index); });
            filmstripBars.append(bar);
        }
        filmstripBars.at(i)->setItem(items.at(i));
    }
    positionFilmstrips();
    for (FilmstripBar *bar : std::as_const(filmstripBars)) {
        if (bar->item())
            bar->scrollToCurrentFrame();
    }
}

void ImageCanvas::onFilmstripFrameClicked(FilmstripBar *bar, int index)
{
    AnimatedImageItem *item = bar ? bar->item() : nullptr;
    if (!item)
        return;
    item->pause();
    item->setCurrentFrame(index);
    if (gifControls)
        gifControls->updatePlayIcon();
}

void ImageCanvas::closeFilmstrips()
{
    const bool anyOpen =
        std::any_of(filmstripBars.begin(), filmstripBars.end(), [](FilmstripBar *bar) { return bar->item(); });
    if (!anyOpen)
        return;
    for (FilmstripBar *bar : std::as_const(filmstripBars))
        bar->clear();
    if (gifControls)
        gifControls->setFilmstripActive(false);
}

void ImageCanvas::positionFilmstrips()
{
    if (!gifControls)
        return;
    QList<FilmstripBar *> open;
    for (FilmstripBar *bar : std::as_const(filmstripBars)) {
        if (bar->item())
            open.append(bar);
    }
    if (open.isEmpty())
        return;
    // Each open strip hangs under the one before it, the first under the GIF controls.
    // Near the bottom of the viewport the whole stack moves up until its last strip fits,
    // so that no strip covers another or the controls; the controls may then cover the
    // animations, as they do near the bottom on their own. The strips are sized first:
    // their heights follow their widths, which follow the viewport.
    // A strip's top is its anchor's bottom row (QRect::bottom, inclusive) plus the gap.
    int stackHeight = 0;
    for (FilmstripBar *bar : std::as_const(open)) {
        bar->reposition(gifControls->geometry(), viewport());
        stackHeight += FilmstripBar::kGapBelowAnchor - 1 + bar->height();
    }
    const QRect controls = gifControls->geometry();
    const int overflow = controls.y() + controls.height() + stackHeight - viewport()->height();
    if (overflow > 0)
        gifControls->move(controls.x(), std::max(0, controls.y() - overflow));
    QRect anchor = gifControls->geometry();
    for (FilmstripBar *bar : std::as_const(open)) {
        bar->reposition(anchor, viewport());
        anchor = bar->geometry();
    }
}
