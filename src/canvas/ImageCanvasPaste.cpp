// Paste: whatever the clipboard holds, onto the board at the pointer. The board's own
// items come back through the clipboard service with their groups and titles; other
// content is recognised in a fixed order: an HTML table, tab-separated text as a table,
// animation data, the web address of an animation (downloaded while the board stays
// usable, the rest of the paste following when it is no animation), a raster
// image (split into its parts by smart paste), local image and text files, plain text.
// Every paste is one undo entry, except pasted files, which are imported, and the smart
// split, which is an entry of its own. What a paste leaves out (files that are no regular
// image or text file, images a copied page names by address only) is told with counts.

#include "canvas/ImageCanvas.h"

#include "app/HangWatchdog.h"
#include "commands/LifecycleCommands.h"
#include "items/AnimatedImageItem.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "items/StackingOrder.h"
#include "items/TableItem.h"
#include "items/TableTextFormats.h"
#include "platform/NativeFileNames.h"
#include "project/CrvFragment.h"
#include "project/CrvProjectReader.h"
#include "project/ProgressOverlay.h"
#include "canvas/BoardOperationScope.h"
#include "render/RhiViewport.h"
#include "render/SourceCache.h"
#include "transfer/ClipboardService.h"
#include "transfer/DecodeBudget.h"
#include "transfer/FileImport.h"
#include "transfer/MimeImage.h"
#include "transfer/WebImageIntake.h"

#include <QClipboard>
#include <QCursor>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <climits>
#include <functional>
#include <unordered_set>
#include <utility>

namespace {

// Pasted items without a file of their own are sourced by this label.
const QString &clipboardSourceLabel()
{
    static const QString label = QStringLiteral("clipboard");
    return label;
}

// The clipboard's data as one paste reads it: each format is read from the clipboard's
// owner once. Another program's data comes over X at every read, megabytes at a time, and
// a paste looks at its text and its file list more than once. Formats the owner no longer
// answers for (the clipboard changed hands meanwhile) read as empty.
class PasteSnapshot : public QMimeData
{
public:
    explicit PasteSnapshot(const QMimeData *source)
        : source(source)
        , sourceFormats(source ? source->formats() : QStringList())
    {
    }
    QStringList formats() const override { return sourceFormats; }
    bool hasFormat(const QString &type) const override { return sourceFormats.contains(type); }

protected:
    QVariant retrieveData(const QString &type, QMetaType metaType) const override
    {
        const QString key = type + QLatin1Char('|') + QString::number(metaType.id());
        const auto cached = cache.constFind(key);
        if (cached != cache.constEnd())
            return *cached;
        QVariant value;
        if (source && sourceFormats.contains(type)) {
            if (metaType.id() == QMetaType::QByteArray) {
                value = source->data(type);
            } else if (type == QLatin1String("text/plain")) {
                value = source->text();
            } else if (type == QLatin1String("text/html")) {
                value = source->html();
            } else if (type == QLatin1String("text/uri-list")) {
                QVariantList urls;
                for (const QUrl &url : source->urls())
                    urls.append(url);
                value = urls;
            } else if (type == QLatin1String("application/x-qt-image")) {
                value = source->imageData();
            } else {
                value = source->data(type);
            }
        }
        cache.insert(key, value);
        return value;
    }

private:
    QPointer<const QMimeData> source;
    QStringList sourceFormats;
    mutable QHash<QString, QVariant> cache;
};

// The local files named on the clipboard: those a paste takes, and how many of the others
// it leaves out for which reason.
struct PastableFiles
{
    QList<QUrl> files; // regular image and text files, in clipboard order
    int notRegular = 0; // devices, pipes, sockets
    int folders = 0;    // a drop imports them, a paste does not
    int otherKinds = 0; // regular files that are no image or text
    int missing = 0;
    // Named by bytes that were lost before the paste saw them (decoded as U+FFFD): the
    // file may well be there, but its name cannot be read.
    int unreadableNames = 0;

    int leftOut() const { return notRegular + folders + otherKinds + missing + unreadableNames; }
};

// Looks at every file (any thread).
PastableFiles pastableFiles(const QList<QUrl> &urls)
{
    PastableFiles found;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        // Only looked at, never opened: a pipe or a device answers without waiting. The
        // name is looked up by its own bytes, also where they are no valid UTF-8.
        const QString path = localPathOfUrl(url);
        switch (pathKind(path)) {
        case PathKind::Missing:
            if (hasReplacedBytes(path))
                ++found.unreadableNames;
            else
                ++found.missing;
            break;
        case PathKind::Folder:
            ++found.folders;
            break;
        case PathKind::Other:
            ++found.notRegular;
            break;
        case PathKind::File: {
            const QString suffix = QFileInfo(path).suffix().toLower();
            if (imageSuffixes().contains(suffix) || textSuffixes().contains(suffix))
                found.files.append(url);
            else
                ++found.otherKinds;
            break;
        }
        }
    }
    return found;
}

// What the user is told of the copied files a paste left out, with the count of each
// reason; empty when none was left out.
QString leftOutFilesMessage(const PastableFiles &found)
{
    if (found.leftOut() == 0)
        return {};
    QStringList reasons;
    if (found.notRegular)
        reasons << ImageCanvas::tr("%n not regular file(s) (devices or pipes)", nullptr, found.notRegular);
    if (found.folders)
        reasons << ImageCanvas::tr("%n folder(s)", nullptr, found.folders);
    if (found.otherKinds)
        reasons << ImageCanvas::tr("%n neither image nor text", nullptr, found.otherKinds);
    if (found.missing)
        reasons << ImageCanvas::tr("%n no longer there", nullptr, found.missing);
    if (found.unreadableNames)
        reasons << ImageCanvas::tr("%n whose name cannot be read", nullptr, found.unreadableNames);
    return ImageCanvas::tr("%n copied file(s) left out: %1", nullptr, found.leftOut()).arg(reasons.join(QStringLiteral(", ")));
}

// What the user is told of the images a copied web page names by address only (a paste
// takes no address but that of an animation); empty when its HTML names none.
QString leftOutWebImagesMessage(const QMimeData *mime)
{
    if (!mime->hasHtml())
        return {};
    const qsizetype images = mime->html().count(QLatin1String("<img"), Qt::CaseInsensitive);
    if (images == 0)
        return {};
    return ImageCanvas::tr("%n image(s) of the copied page left out: a paste takes no image by its address - "
                           "drag the image from the browser instead",
                           nullptr, int(std::min<qsizetype>(images, INT_MAX)));
}

// While a save, load or import runs, a finished address download waits this long before
// it is pasted (ms).
constexpr int kPasteBusyRetryMs = 100;

// Whether the address names an animation by its file suffix.
bool namesAnimation(const QString &url)
{
    const QString path = QUrl(url).path().toLower();
    return path.endsWith(QLatin1String(".gif")) || path.endsWith(QLatin1String(".webp"))
           || path.endsWith(QLatin1String(".avif"));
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
    // A table cell in edit takes the clipboard's text, whatever else it holds.
    if (tableInEdit && tableInEdit->isEditing()) {
        tableInEdit->pasteClipboardText();
        return;
    }

    const QPointF point = mapToScene(viewport()->mapFromGlobal(QCursor::pos()));

    // The board's own items: held clones, else the fragment on the system clipboard.
    QString refusal;
    CrvFragment::Pasted pasted = ClipboardService::instance()->paste(this, point, &refusal);
    const bool pastedItems = commitPaste(pasted);
    // The board's own items, too many or too large, or some left out: the user learns
    // why, and nothing else on the clipboard is tried.
    if (!refusal.isEmpty())
        showHint(refusal, kTooLargeHintMs);
    if (pastedItems || !refusal.isEmpty())
        return;

    const QClipboard *clipboard = QGuiApplication::clipboard();
    const QMimeData *clipboardMime = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    if (!clipboardMime)
        return;
    const PasteSnapshot snapshot(clipboardMime);
    const QMimeData *mime = &snapshot;

    // A table from another program: its HTML when that holds a table, else text with
    // tabs in it. Either wins over an image offered beside it.
    if (mime->hasHtml()) {
        const QString html = mime->html();
        if (html.contains(QLatin1String("<table"), Qt::CaseInsensitive)) {
            bool truncated = false;
            if (TableItem *table = tableFromHtml(html, &truncated)) {
                placePastedTable(table, point, truncated);
                return;
            }
        }
    }
    if (mime->hasText()) {
        const QString text = mime->text();
        if (text.contains(QLatin1Char('\t'))) {
            bool truncated = false;
            if (TableItem *table = tableFromText(text, &truncated)) {
                placePastedTable(table, point, truncated);
                return;
            }
        }
    }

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

    // The address of an animation (a browser's copied GIF names its file): downloaded
    // while the board stays usable, pasted when the download is animated; anything else
    // goes on to the image then.
    const QString address = extractImageUrl(mime);
    if (!address.isEmpty() && namesAnimation(address)) {
        startPastedAddressDownload(address, point);
        return;
    }
    pasteImageFilesOrText(mime, point);
}

void ImageCanvas::startPastedAddressDownload(const QString &address, QPointF scenePoint)
{
    startWebFetch(
        address,
        [this, address, scenePoint](const QByteArray &bytes) { finishPastedAddressDownload(bytes, address, scenePoint); },
        [this, address, scenePoint](const QString &) { finishPastedAddressDownload({}, address, scenePoint); });
}

void ImageCanvas::finishPastedAddressDownload(const QByteArray &bytes, const QString &address, QPointF scenePoint)
{
    if (boardBusy()) {
        // Nothing may join the board while a save or load walks it; the paste follows once
        // that is over.
        QTimer::singleShot(kPasteBusyRetryMs, this, [this, bytes, address, scenePoint] {
            finishPastedAddressDownload(bytes, address, scenePoint);
        });
        return;
    }
    // The canvas was locked while the download ran: nothing is pasted.
    if (rejectIfLocked())
        return;
    if (!bytes.isEmpty() && isAnimatedImageData(bytes)) {
        bool refused = false;
        if (AnimatedImageItem *item = createAnimatedItemFromBytes(bytes, address, &refused)) {
            placePastedItem(item, scenePoint);
            return;
        }
        if (refused)
            return;
    }
    // A failed or still download: the paste goes on with what the clipboard holds now
    // (it may have changed hands while the download ran).
    const QClipboard *clipboard = QGuiApplication::clipboard();
    if (const QMimeData *mime = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr) {
        const PasteSnapshot snapshot(mime);
        pasteImageFilesOrText(&snapshot, scenePoint);
    }
}

void ImageCanvas::pasteImageFilesOrText(const QMimeData *mime, QPointF point)
{
    // What the paste leaves out is told once it is over: beside what it pasted, or as the
    // reason nothing was pasted.
    QStringList leftOut;
    const auto tell = [this, &leftOut](bool pasted) {
        leftOut.removeAll(QString());
        if (leftOut.isEmpty())
            return;
        const QString text = leftOut.join(QLatin1Char('\n'));
        if (pasted)
            emit undoToastRequested(text);
        else
            showHint(tr("Nothing was pasted.") + QLatin1Char('\n') + text, kTooLargeHintMs);
    };

    // A raster image, decoded on a worker. Its size is checked before it is decoded: one
    // that does not fit the decode budget, or that is damaged, is refused with a hint
    // naming why, and nothing else is tried.
    if (mimeHasRasterImage(mime)) {
        bool refused = false;
        const MimeImageSource source = mimeImageSource(mime);
        qCDebug(lcDragIn()) << "paste of image data, formats" << mime->formats();
        // The image's bytes are taken before it decodes: the clipboard may change hands meanwhile.
        if (MovableImageItem *item = createItemFromMimeSource(source, clipboardSourceLabel(), &refused)) {
            placePastedItem(item, point);
            // Smart paste: a cut-out of several separate shapes becomes one image per
            // shape, as an entry of its own after the paste's.
            if (smartSplitPaste && QImage::toPixelFormat(item->inputFormat).alphaUsage() == QPixelFormat::UsesAlpha)
                separateImage(item, true);
            return;
        }
        if (refused)
            return;
        // No image after all: the paste goes on with the other formats. `mime` is the
        // paste's snapshot, which reads a format as empty once its owner no longer answers
        // for it (the clipboard may have changed hands during the decode).
    }

    // Local image and text files: imported as the Import command does. Each is looked at
    // on a worker (a list may name a hundred thousand) while the window paints and user
    // input waits.
    if (mime->hasUrls()) {
        const QList<QUrl> urls = mime->urls();
        // Read before the wait: the clipboard may change hands while it runs.
        if (mime->hasText())
            (void)mime->text();
        if (mime->hasHtml())
            (void)mime->html();
        QFutureWatcher<PastableFiles> looking;
        {
            BoardOperationScope busy(this, BoardOperation::Import);
            looking.setFuture(QtConcurrent::run([urls] { return pastableFiles(urls); }));
            CrvProjectReader::waitForFinished(&looking);
        }
        const PastableFiles found = looking.result();
        leftOut << leftOutFilesMessage(found);
        if (!found.files.isEmpty()) {
            importPaths(found.files, point);
            tell(true);
            return;
        }
    }
    leftOut << leftOutWebImagesMessage(mime);

    // Plain text becomes a note; a text too long to lay out shows its beginning.
    if (mime->hasText()) {
        const QString text = mime->text().trimmed();
        if (!text.isEmpty()) {
            MovableTextItem *item = addTextItemAt(text, point);
            scene->clearSelection();
            item->setSelected(true);
            pushUndoCommand(new PasteCommand(this, {item}, {}));
            tell(true);
            return;
        }
    }
    tell(false);
}

MovableImageItem *ImageCanvas::createItemFromMimeSource(const MimeImageSource &source, const QString &label,
                                                       bool *refused, const QString &unreadableHint,
                                                       int unreadableHintMs, bool *unreadable)
{
    if (refused)
        *refused = false;
    if (unreadable)
        *unreadable = false;
    if (source.isEmpty())
        return nullptr;
    const int floor = sourceCache ? qMax(0, sourceCache->bornColdFloor()) : 0;
    ImportedImageFile read;
    {
        BoardOperationScope busy(this, BoardOperation::Import);
        const DelayedBusyProgress progress(progressOverlay);
        QFutureWatcher<ImportedImageFile> watcher;
        watcher.setFuture(QtConcurrent::run([source, floor] {
            // Alone, the image may take the whole decode budget.
            DecodeBudget budget;
            return readMimeImageSource(source, floor, budget);
        }));
        CrvProjectReader::waitForFinished(&watcher);
        read = watcher.result();
    }
    MovableImageItem *item = read.refusal == ImportRefusal::None ? createStillItem(read) : nullptr;
    if (item) {
        item->sourcePath = label;
        qCDebug(lcDragIn()) << "image data decoded:" << item->fullSize << "cold" << read.decoded.isCold();
        // A multi-page image brings its first page; the user learns what stayed behind.
        if (read.pages > 1)
            showHint(tr("First page only:") + QLatin1Char('\n') + pagesLeftOutText(read.pages), kTooLargeHintMs);
        return item;
    }
    if (read.refusal != ImportRefusal::TooLarge && unreadable) {
        *unreadable = true;
        return nullptr;
    }
    if (read.refusal == ImportRefusal::TooLarge)
        showHint(tooLargeImageHint(), kTooLargeHintMs);
    else if (!unreadableHint.isEmpty())
        showHint(unreadableHint, unreadableHintMs > 0 ? unreadableHintMs : kTooLargeHintMs);
    else
        showHint(tr("The image could not be read - it is damaged or of a kind the board does not read"),
                 kTooLargeHintMs);
    if (refused)
        *refused = true;
    return nullptr;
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

void ImageCanvas::placePastedTable(TableItem *table, QPointF scenePoint, bool truncated)
{
    const QSizeF size = table->boundingRect().size();
    table->setPos(scenePoint - QPointF(size.width() / 2.0, size.height() / 2.0));
    table->setZValue(nextTopZValue());
    addItem(table);
    scene->clearSelection();
    table->setSelected(true);
    pushUndoCommand(new PasteCommand(this, {table}, {}));
    // The readers stop at a fixed number of cells: the user learns that rows are missing.
    if (truncated)
        emit undoToastRequested(tr("Table too large - only the first %1 cells were pasted").arg(kMaxParsedTableCells));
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
    for (const CrvFragment::TitleLink &link : pasted.titleLinks) {
        if (link.title && !link.title->parentItem() && seen.insert(link.title).second)
            tops.push_back(link.title);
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
    std::vector<QGraphicsItem *> selected(pasted.items.begin(), pasted.items.end());
    selected.insert(selected.end(), pasted.groups.begin(), pasted.groups.end());
    selectItems(selected);
    if (rhiViewport)
        rhiViewport->markAtlasDirty();
    // Titles of groups and their members come and go beside the items they name.
    std::vector<TitleAttachment> companions;
    companions.reserve(pasted.titleLinks.size());
    for (const CrvFragment::TitleLink &link : pasted.titleLinks)
        companions.push_back({link.title, link.host, link.offset});
    pushUndoCommand(new PasteCommand(this, std::move(pasted.items), std::move(pasted.groups), std::move(companions)));
    pasted.items.clear();
    pasted.groups.clear();
    pasted.titleLinks.clear();
    return true;
}
