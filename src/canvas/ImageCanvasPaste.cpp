// Paste: whatever the clipboard holds, onto the board at the pointer. The board's own
// items come back through the clipboard service with their groups; other content is
// recognised in a fixed order: a raster image, local image and text files, plain text.
// Every paste is one undo entry, except pasted files, which are imported.

#include "canvas/ImageCanvas.h"

#include "app/HangWatchdog.h"
#include "commands/LifecycleCommands.h"
#include "items/AnimatedImageItem.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "items/StackingOrder.h"
#include "project/CrvFragment.h"
#include "render/RhiViewport.h"
#include "transfer/ClipboardService.h"
#include "transfer/DecodeBudget.h"
#include "transfer/FileImport.h"
#include "transfer/MimeImage.h"

#include <QClipboard>
#include <QCursor>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QMimeData>

#include <algorithm>
#include <unordered_set>

namespace {

// Pasted items without a file of their own are sourced by this label.
const QString &clipboardSourceLabel()
{
    static const QString label = QStringLiteral("clipboard");
    return label;
}

// The local image and text files among the URLs, in clipboard order; folders are not
// taken (a drop imports them, a paste does not).
QList<QUrl> pastableFiles(const QList<QUrl> &urls)
{
    QList<QUrl> files;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QFileInfo info(url.toLocalFile());
        if (!info.isFile())
            continue;
        const QString suffix = info.suffix().toLower();
        if (imageSuffixes().contains(suffix) || textSuffixes().contains(suffix))
            files.append(url);
    }
    return files;
}

} // namespace

bool ImageCanvas::canPaste() const
{
    return ClipboardService::instance()->canPaste();
}

void ImageCanvas::pasteAtCursor()
{
    recordBreadcrumb("paste");
    if (rejectIfLocked())
        return;
    // Items made now would join the board in the middle of a running save, load or
    // import, whose own event processing delivered the key.
    if (rejectIfBoardBusy())
        return;

    const QPointF point = mapToScene(viewport()->mapFromGlobal(QCursor::pos()));

    // The board's own items: held clones, else the fragment on the system clipboard.
    CrvFragment::Pasted pasted = ClipboardService::instance()->paste(this, point);
    if (commitPaste(pasted))
        return;

    const QClipboard *clipboard = QGuiApplication::clipboard();
    const QMimeData *mime = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    if (!mime)
        return;

    // Animation bytes play as one animated item (the still image offered beside them would
    // be their first frame only). Refused by size or budget: nothing else is tried.
    const QByteArray animation = animatedMimeBytes(mime);
    if (!animation.isEmpty()) {
        bool refused = false;
        if (AnimatedImageItem *item = createAnimatedItemFromBytes(animation, clipboardSourceLabel(), &refused)) {
            placePastedItem(item, point);
            return;
        }
        if (refused)
            return;
    }

    // A raster image. Its size is checked before it is decoded: one that does not fit
    // the decode budget is refused with the hint, and nothing else is tried.
    if (mimeHasRasterImage(mime)) {
        bool tooLarge = false;
        const QImage image = decodeMimeImage(mime, &tooLarge);
        if (tooLarge) {
            showHint(tooLargeImageHint(), kTooLargeHintMs);
            return;
        }
        if (!image.isNull()) {
            if (!checkImageFitsMemory(image.size(), 1))
                return;
            auto *item = new MovableImageItem(image);
            item->sourcePath = clipboardSourceLabel();
            placePastedItem(item, point);
            qCDebug(lcDragIn()) << "paste" << image.size() << image.format() << "alpha" << image.hasAlphaChannel()
                                << "formats" << mime->formats();
            return;
        }
    }

    // Local image and text files: imported as the Import command does.
    if (mime->hasUrls()) {
        const QList<QUrl> files = pastableFiles(mime->urls());
        if (!files.isEmpty()) {
            importPaths(files, point);
            return;
        }
    }

    // Plain text becomes a note.
    if (mime->hasText()) {
        const QString text = mime->text().trimmed();
        if (!text.isEmpty()) {
            MovableTextItem *item = addTextItemAt(text, point);
            scene->clearSelection();
            item->setSelected(true);
            pushUndoCommand(new PasteCommand(this, {item}, {}));
        }
    }
}

void ImageCanvas::placePastedItem(MovableImageItem *item, QPointF scenePoint)
{
    const QSize size = item->fullSize;
    item->setPos(scenePoint - QPointF(size.width() / 2.0, size.height() / 2.0));
    // Above everything already on the board, where the user sees it arrive.
    item->setZValue(nextTopZValue());
    addItem(item);
    if (rhiViewport)
        rhiViewport->markAtlasDirty();
    scene->clearSelection();
    item->setSelected(true);
    pushUndoCommand(new PasteCommand(this, {item}, {}));
}

bool ImageCanvas::commitPaste(CrvFragment::Pasted &pasted)
{
    if (pasted.items.empty() && pasted.groups.empty())
        return false;

    // The pasted top-level items, bottom-most first, each once.
    std::vector<QGraphicsItem *> tops;
    std::unordered_set<const QGraphicsItem *> seen;
    for (MovableImageItem *item : pasted.items) {
        if (!item->parentItem() && seen.insert(item).second)
            tops.push_back(item);
    }
    std::stable_sort(tops.begin(), tops.end(),
                     [](const QGraphicsItem *a, const QGraphicsItem *b) { return stacksAbove(b, a); });

    // They go above the highest other top-level image (groups do not count), never below 0,
    // in their own order: the z values the clipboard gave them count only as that order.
    double floor = 0.0;
    for (QGraphicsItem *item : scene->items()) {
        if (item->parentItem() || seen.count(item))
            continue;
        if (dynamic_cast<MovableImageItem *>(item))
            floor = std::max(floor, item->zValue());
    }
    for (size_t i = 0; i < tops.size(); ++i)
        tops[i]->setZValue(floor + double(i) + 1.0);

    scene->clearSelection();
    for (MovableImageItem *item : pasted.items)
        item->setSelected(true);
    for (GroupItem *group : pasted.groups)
        group->setSelected(true);
    if (rhiViewport)
        rhiViewport->markAtlasDirty();
    pushUndoCommand(new PasteCommand(this, std::move(pasted.items), std::move(pasted.groups)));
    pasted.items.clear();
    pasted.groups.clear();
    return true;
}
