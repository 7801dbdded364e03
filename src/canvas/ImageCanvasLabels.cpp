// Numbered labels: each selected image-type item gets a new title holding its number, in
// the order the items were selected, and the dialog of the numbering settings.

#include "canvas/ImageCanvas.h"

#include "canvas/ItemQueries.h"
#include "canvas/SelectionOrder.h"
#include "commands/LifecycleCommands.h"
#include "dialogs/LabelerDialog.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"

#include <QGraphicsScene>
#include <QSettings>

#include <vector>

namespace {

// A label shows this many screen pixels high at the zoom of the moment: the default text
// is this many scene units high at scale 1.
constexpr double kLabelScreenPixels = 24.0;
constexpr double kLabelFontPixels = 14.0;

} // namespace

void ImageCanvas::labelSelected()
{
    // The labels are on the board before the entry is pushed, so a board that could not
    // take the entry (a save or load running) gets none.
    if (refuseToolEntry() || rejectIfBoardBusy())
        return;

    // Images, animations, shapes and tables are numbered (also inside groups); texts and
    // strokes are not. A copy: adding labels must not reorder what is being walked.
    std::vector<MovableImageItem *> targets;
    const std::vector<QGraphicsItem *> order = selectionOrder ? selectionOrder->order : std::vector<QGraphicsItem *>{};
    for (QGraphicsItem *item : order) {
        MovableImageItem *board = boardItemOf(item);
        if (board && board->isSelected() && !board->isTextItem() && !board->isDrawItem())
            targets.push_back(board);
    }
    if (targets.empty())
        return;

    const double countBy = labelerCountBy();
    const double startAt = labelerStartAt();
    const double zoom = transform().m11();
    const QString alignment = QSettings().value(QStringLiteral("title/alignment"), QStringLiteral("center")).toString();

    std::vector<MovableImageItem *> labels;
    labels.reserve(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        MovableImageItem *target = targets[i];
        auto *label = new MovableTextItem(labelNumberText(double(i) * countBy + startAt));
        label->setZValue(nextTopZValue());
        label->setScale(kLabelScreenPixels / (zoom * kLabelFontPixels));
        label->titleAlignment = alignment;
        label->setRotation(target->rotation());
        scene->addItem(label);
        registerItem(label, true);
        label->attachTo(target);
        label->repositionTitle();
        // Turned to the host's angle on the board: for a member of a turned group that is
        // more than its own rotation (for a top-level host this changes nothing).
        label->followHost();
        labels.push_back(label);
    }
    pushUndoCommand(new ImportItemsCommand(this, std::move(labels)));
    repaintViewport();
}

void ImageCanvas::openLabelerSettings()
{
    if (toolMode != ModeIdle)
        return;
    LabelerDialog dialog(window());
    dialog.exec();
}
