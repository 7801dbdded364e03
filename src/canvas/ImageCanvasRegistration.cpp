// Items entering and leaving the board, and the single undo push path.

#include "canvas/ImageCanvas.h"

#include "app/HangWatchdog.h"
#include "canvas/TextOverlayWidget.h"
#include "items/AnimatedImageItem.h"
#include "items/AnnotationItem.h"
#include "items/DrawItem.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "items/TableItem.h"
#include "project/CrvLoadSession.h"
#include "render/RhiViewport.h"
#include "transfer/ItemCloning.h"

#include <QGraphicsScene>
#include <QUndoStack>

void ImageCanvas::addItem(MovableImageItem *item)
{
    addItemToScene(item, true);
}

void ImageCanvas::addItemToScene(MovableImageItem *item, bool addMetadataRow)
{
    if (!item)
        return;
    scene->addItem(item);
    registerItem(item, addMetadataRow);
}

void ImageCanvas::registerItem(MovableImageItem *item, bool addMetadataRow)
{
    if (!item)
        return;

    // Interaction flags follow the lock and the selection filter.
    if (canvasLocked || !SelectionFilterBar::matches(selectionFilter, item)) {
        item->setFlag(QGraphicsItem::ItemIsSelectable, false);
        item->setFlag(QGraphicsItem::ItemIsMovable, false);
    } else {
        item->setFlag(QGraphicsItem::ItemIsSelectable, true);
        item->setFlag(QGraphicsItem::ItemIsMovable, !lockApplied);
    }

    // Image facts for the properties dialog (still and animated images only).
    const bool vectorOrText = item->isTextItem() || item->isDrawItem() || item->isAnnotationItem() || item->isTableItem();
    if (addMetadataRow && !vectorOrText) {
        const QString key = item->uuid.toString(QUuid::WithoutBraces);
        if (!metadataStore.get(key))
            metadataStore.put(ImageMetadata::fromItem(item));
    }

    // Text items take the canvas's shared text look and ask for a redraw when they change.
    if (auto *text = dynamic_cast<MovableTextItem *>(item)) {
        text->setTextPreferences(textPreferences);
        if (rhiViewport)
            connect(text, &MovableTextItem::contentChanged, rhiViewport, qOverload<>(&QWidget::update),
                    Qt::UniqueConnection);
    }

    // Strokes and shapes are rastered again by the viewport whenever their content counter
    // moves; their signal asks for the frame that does it.
    if (rhiViewport) {
        if (auto *stroke = dynamic_cast<DrawItem *>(item))
            connect(stroke, &DrawItem::contentChanged, rhiViewport, qOverload<>(&QWidget::update), Qt::UniqueConnection);
        else if (auto *shape = dynamic_cast<AnnotationItem *>(item))
            connect(shape, &AnnotationItem::contentChanged, rhiViewport, qOverload<>(&QWidget::update),
                    Qt::UniqueConnection);
        else if (auto *table = dynamic_cast<TableItem *>(item))
            connect(table, &TableItem::contentChanged, rhiViewport, qOverload<>(&QWidget::update),
                    Qt::UniqueConnection);
        // An animation's texture is uploaded again when its frame counter moves; each new
        // frame asks for the frame that does it.
        else if (auto *animated = dynamic_cast<AnimatedImageItem *>(item))
            connect(animated, &AnimatedImageItem::frameChanged, rhiViewport, qOverload<>(&QWidget::update),
                    Qt::UniqueConnection);
    }

    // Tables hear their border drags, strip deletions and +/- buttons through the canvas,
    // with or without a viewport.
    if (auto *table = dynamic_cast<TableItem *>(item)) {
        connect(table, &TableItem::structureChangeRequested, this, &ImageCanvas::onTableStructureChangeRequested,
                Qt::UniqueConnection);
        connect(table, &TableItem::columnResized, this, &ImageCanvas::onTableColumnResized, Qt::UniqueConnection);
        connect(table, &TableItem::rowResized, this, &ImageCanvas::onTableRowResized, Qt::UniqueConnection);
        connect(table, &TableItem::stripDeleteRequested, this, &ImageCanvas::onTableStripDeleteRequested,
                Qt::UniqueConnection);
    }

    // Still images are thumbnailed into the viewport's atlas. The other kinds are drawn
    // from their own textures or rasters and reach the viewport through their signals.
    const bool stillImage = !vectorOrText && !item->isAnimated();
    if (rhiViewport && stillImage)
        rhiViewport->itemAdded(item);

    // Very large still images build their chain in the background, so registration
    // returns at once.
    buildMipsIfOversized(item);
}

void ImageCanvas::addGroupItem(GroupItem *group)
{
    if (!group)
        return;
    if (!group->scene())
        scene->addItem(group);
    if (lockApplied)
        group->setFlag(QGraphicsItem::ItemIsMovable, false);
    std::vector<MovableImageItem *> images;
    collectGroupImages(group, images);
    for (MovableImageItem *image : images)
        registerItem(image, true);
    group->relayoutNow();
}

void ImageCanvas::unregisterItem(MovableImageItem *item)
{
    if (!item)
        return;
    // A decode of a running load must not land on an item that may be deleted next.
    if (loadSession)
        loadSession->forgetItem(item);
    // Nothing the canvas keeps may name an item once it has left the scene (an undo
    // command may delete it). Tools that target items end here as they join the board;
    // the viewport forgets the item last.
    forgetLeavingItem(item);
    forgetEraseTarget(item);
    forgetCropTarget(item);
    if (auto *text = dynamic_cast<MovableTextItem *>(item))
        text->disconnect();
    // A stroke or shape held by an undo command keeps no line to the viewport.
    if (auto *stroke = dynamic_cast<DrawItem *>(item); stroke && rhiViewport)
        disconnect(stroke, &DrawItem::contentChanged, rhiViewport, nullptr);
    else if (auto *shape = dynamic_cast<AnnotationItem *>(item); shape && rhiViewport)
        disconnect(shape, &AnnotationItem::contentChanged, rhiViewport, nullptr);
    // A table leaving in the middle of a cell edit ends the edit without an entry, and
    // nothing hears from it any more.
    if (auto *table = dynamic_cast<TableItem *>(item)) {
        if (tableInEdit == table) {
            tableInEdit = nullptr;
            tableEditRow = -1;
            tableEditCol = -1;
            tableEditOldHtml.clear();
            table->endEditing();
        }
        table->disconnect();
    }
    // An animation off the board stops, and nothing on the board hears from it any more.
    if (auto *animated = dynamic_cast<AnimatedImageItem *>(item)) {
        animated->pause();
        animated->disconnect();
    }
    if (rhiViewport)
        rhiViewport->itemRemoved(item);
}

void ImageCanvas::removeItem(MovableImageItem *item)
{
    if (!item)
        return;
    unregisterItem(item);
    if (item->scene())
        item->scene()->removeItem(item);
}

void ImageCanvas::removeGroupItem(GroupItem *group)
{
    if (!group)
        return;
    std::vector<MovableImageItem *> images;
    collectGroupImages(group, images);
    for (MovableImageItem *image : images)
        unregisterItem(image);
    // The group and the groups nested in it leave too.
    forgetLeavingItem(group);
    if (group->scene())
        group->scene()->removeItem(group);
}

void ImageCanvas::refreshItemInViewport(MovableImageItem *item)
{
    // New pixels: the viewport forgets the old thumbnail and texture and makes new ones.
    if (!rhiViewport || !item)
        return;
    rhiViewport->itemRemoved(item);
    rhiViewport->itemAdded(item);
    rhiViewport->markAtlasDirty();
}

void ImageCanvas::refreshLoadedItemInViewport(MovableImageItem *item)
{
    if (!rhiViewport || !item)
        return;
    rhiViewport->itemRemoved(item);
    rhiViewport->itemAdded(item);
    rhiViewport->requestLoadFrame();
}

void ImageCanvas::requestLoadFrame()
{
    if (rhiViewport)
        rhiViewport->requestLoadFrame();
}

void ImageCanvas::updateViewport()
{
    if (rhiViewport)
        rhiViewport->markAtlasDirty();
}

void ImageCanvas::repaintViewport()
{
    if (rhiViewport)
        rhiViewport->repaint();
    // The overlay covers the whole viewport and is translucent: repainting it sends the
    // whole window through the composition again, so it is repainted at once only when it
    // has something to show; a layer that must clear what it showed is updated later.
    if (textOverlay) {
        if (textOverlay->hasContent())
            textOverlay->repaint();
        else
            textOverlay->refresh();
    }
}

void ImageCanvas::requestViewportFrame()
{
    if (rhiViewport)
        rhiViewport->update();
    if (textOverlay)
        textOverlay->refresh();
}

void ImageCanvas::pushUndoCommand(QUndoCommand *command)
{
    if (!command)
        return;
    if (lockApplied) {
        delete command;
        rejectIfLocked();
        return;
    }
    if (rejectIfBoardBusy()) {
        delete command;
        return;
    }
    // A push from outside the pointer handlers while a press is held: the press's own
    // entry goes first.
    endPressForCommand();
    ++undoPushCount;
    const QByteArray crumb = "cmd:" + command->text().toLatin1();
    recordBreadcrumb(crumb.constData());
    const int count = undoStack->count();
    const int index = undoStack->index();
    const QUndoCommand *top = index >= 1 ? undoStack->command(index - 1) : nullptr;
    undoStack->push(command);
    undoBudget.onStackChanged(undoStack, count, index, top);
    // The stack announced its new index before the budget caught up with the push.
    updateDebugHud();
}

void ImageCanvas::endUndoMacro()
{
    const int count = undoStack->count();
    const int index = undoStack->index();
    undoStack->endMacro();
    undoBudget.onStackChanged(undoStack, count, index);
    updateDebugHud();
}

void ImageCanvas::performUndo()
{
    // Undoing during an import or save would take items off the board that it still uses.
    if (rejectIfBoardBusy())
        return;
    // A press still held on the board ends first as its release would: the move,
    // transform, crop or stroke it ran becomes its own entry, and this undo takes that
    // back, so one key is one step and the rest of the press does nothing.
    endPressForCommand();
    // So does a rotate, scale or opacity change run by its key: the turn, size or
    // opacity the user sees is recorded, and this undo takes it back.
    endKeyModeForCommand();
    // A text or table cell still in edit becomes its entry first, so the undo takes back
    // the typing.
    commitTextEdit();
    commitTableCellEdit();
    // Whatever still holds items would hold them past the undo, which may move them or
    // take them off the board: it is put back.
    abandonPointerGestures();
    if (undoStack->canUndo() && undoStack->index() > undoBudget.floorIndex) {
        undoStack->undo();
        return;
    }
    if (undoBudget.lastEvent == UndoBudget::MemoryEviction)
        emit undoToastRequested(tr("No more undos. Increase undo memory for more undos if your system supports it"));
    else
        emit undoToastRequested(tr("No more undos"));
}

void ImageCanvas::performRedo()
{
    if (rejectIfBoardBusy())
        return;
    // As for undo: a held press or a key's mode is recorded first. Its entry, like any
    // new one, ends what was left to redo, just as letting go of the button (or the
    // click, or the key's release) before the key would have.
    endPressForCommand();
    endKeyModeForCommand();
    commitTextEdit();
    commitTableCellEdit();
    abandonPointerGestures();
    if (undoStack->canRedo())
        undoStack->redo();
}

void ImageCanvas::applyUndoMemoryBudget()
{
    undoBudget.setBudget(UndoBudget::memoryBudgetFromSettings());
    undoBudget.evictToBudget(undoStack);
    updateDebugHud();
}
