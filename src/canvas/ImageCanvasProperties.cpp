// The properties panels: one beside each selected item that has file or image facts.
// Images take their row of the in-memory metadata store; a note read from a file gets a
// record built on the spot from that file; typed notes, strokes, shapes and tables have
// none. A panel refers to its item by uuid, so its Reload from Source acts only while
// that item is still on this board.

#include "canvas/ImageCanvas.h"

#include "canvas/ItemQueries.h"
#include "dialogs/ImagePropertiesDialog.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"

#include <QFileInfo>
#include <QGraphicsScene>
#include <QPointer>

#include <optional>

namespace {

// The key of an item in the metadata store: its uuid without braces.
QString metadataKey(const MovableImageItem *item)
{
    return item->uuid.toString(QUuid::WithoutBraces);
}

// A note's facts from its source file; none for typed or pasted text.
std::optional<ImageMetadata> textItemMetadata(const MovableImageItem *text)
{
    if (text->sourcePath.isEmpty())
        return std::nullopt;
    ImageMetadata record;
    record.uuid = metadataKey(text);
    record.sourcePath = text->sourcePath;
    const QFileInfo file(text->sourcePath);
    record.originalFormat = file.suffix().toLower();
    record.originalFileSize = file.exists() ? file.size() : 0;
    return record;
}

} // namespace

void ImageCanvas::showProperties()
{
    QList<QGraphicsItem *> selected = scene->selectedItems();
    for (QGraphicsItem *graphics : selected) {
        MovableImageItem *item = boardItemOf(graphics);
        if (!item)
            continue;
        const std::optional<ImageMetadata> record
            = item->isTextItem() ? textItemMetadata(item) : metadataStore.get(metadataKey(item));
        if (!record)
            continue;
        // Beside the middle of the right edge of the item's box on the board (turned
        // items: the box around the turned outline).
        const QRectF box = item->mapToScene(item->boundingRect()).boundingRect();
        const QPoint viewPoint = mapFromScene(QPointF(box.right(), box.center().y()));
        const QPoint anchor = viewport()->mapToGlobal(viewPoint);
        auto *dialog = new ImagePropertiesDialog(*record, anchor, this, item->isTextItem());
        const QUuid uuid = item->uuid;
        QPointer<ImageCanvas> board(this);
        connect(dialog, &ImagePropertiesDialog::reloadRequested, this, [board, uuid] {
            // The item may have left the board since the panel opened.
            if (!board)
                return;
            if (MovableImageItem *target = board->boardItemByUuid(uuid))
                board->reloadItemFromSource(target);
        });
        dialog->show();
    }
}
