// Dense pack: the verb and its packing-mode dialog. The layouts are in
// commands/DensePack.

#include "canvas/ImageCanvas.h"

#include "commands/CommandText.h"
#include "commands/DensePack.h"
#include "commands/PlacementCommands.h"
#include "dialogs/DensePackDialog.h"
#include "render/RhiViewport.h"

#include <QGraphicsScene>

void ImageCanvas::packDenseSelected()
{
    if (refuseToolEntry())
        return;
    // Every selected item, groups with their members: the pack moves and scales the
    // top-level ones, and the titles of all of them go along.
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    FollowingTitles titles = FollowingTitles::of(std::vector<QGraphicsItem *>(selected.begin(), selected.end()));
    std::vector<TransformCommand::Entry> entries = densePack(scene, layoutSpacing, densePackMode());
    if (!entries.empty()) {
        titles.takeAfter();
        auto *command = new TransformCommand(this, std::move(entries));
        command->setFollowingTitles(std::move(titles));
        command->setText(commandText("Pack densely"));
        pushUndoCommand(command);
        if (rhiViewport)
            rhiViewport->markAtlasDirty();
        // The push moved the undo index, which already rebuilt the selection overlays.
        return;
    }
    updateSelectionOverlays();
}

void ImageCanvas::openDensePackSettings()
{
    if (toolMode != ModeIdle)
        return;
    if (showDensePackSettings(window()))
        packDenseSelected();
}
