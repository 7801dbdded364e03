// Dense pack: the verb and its packing-mode dialog. The layouts are in
// commands/DensePack.

#include "canvas/ImageCanvas.h"

#include "commands/CommandText.h"
#include "commands/DensePack.h"
#include "commands/PlacementCommands.h"
#include "dialogs/DensePackDialog.h"
#include "render/RhiViewport.h"

void ImageCanvas::packDenseSelected()
{
    if (rejectIfLocked())
        return;
    if (toolMode != ModeIdle)
        return;
    std::vector<TransformCommand::TitlePlacement> titlePlacements;
    std::vector<TransformCommand::Entry> entries = densePack(scene, layoutSpacing, densePackMode(), &titlePlacements);
    if (!entries.empty()) {
        auto *command = new TransformCommand(this, std::move(entries));
        command->setTitlePlacements(std::move(titlePlacements));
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
