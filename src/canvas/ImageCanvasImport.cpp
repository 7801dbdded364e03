// Import of files and folders: the Import dialog, URL lists from drops and pastes, single
// images and texts at a point, the multi-file loop with its progress overlay, and the
// queue of drops that arrive while an import runs. BeeRef boards chosen in the dialog
// join the board through importBeeBoard, each as one entry.
//
// Image files are probed and decoded on worker threads (within one decode budget for the
// whole import); items, scene and commands are made on the GUI thread, which waits in a
// local event loop meanwhile. The multi-file loop processes events after each file so
// the overlay repaints and Escape is seen; meanwhile the board counts as busy
// (BoardOperationScope): undo, delete, new, open, close and every push are refused, so
// no item the loop holds can be freed under it, and drops wait in `pendingDrops`. Files
// that could not be imported are named in one hint after the import.

#include "canvas/ImageCanvas.h"

#include "canvas/BoardOperationScope.h"
#include "canvas/EventSlices.h"
#include "canvas/ImportFileWatch.h"
#include "commands/LifecycleCommands.h"
#include "commands/PackLayout.h"
#include "dialogs/FileDialogUtil.h"
#include "items/AnimatedImageItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "platform/NativeFileNames.h"
#include "project/BeeRefImport.h"
#include "project/CrvCodec.h"
#include "project/ProgressOverlay.h"
#include "render/RhiViewport.h"
#include "render/SourceCache.h"
#include "transfer/DecodeBudget.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGraphicsScene>
#include <QSettings>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Long operations show the progress overlay after this long (ms).
constexpr int kProgressShowDelayMs = 100;
// While files arrive faster, the import processes events once this often (ms).
constexpr int kImportEventSliceMs = 25;
// Hints of refused images stay this long (ms).
constexpr int kRefusalHintMs = 5000;
// Imported text shows its 14 px font at this many screen pixels.
constexpr double kImportTextScreenPx = 24.0;
constexpr double kTextFontPx = 14.0;
// Vertical gap between imported texts, in screen pixels at the import's text scale.
constexpr double kTextColumnGap = 20.0;

QString lowerSuffix(const QString &path)
{
    return QFileInfo(path).suffix().toLower();
}

// At most this many refused files are named in the message after an import; the rest
// are counted (and every one is named in the log).
constexpr int kMaxNamedRefusals = 8;

// The threads that read and decode imported files: one fewer than the cores, so that the
// GUI thread, which creates the items as the files arrive, always finds a core free.
QThreadPool *importPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool(QCoreApplication::instance());
        p->setObjectName(QStringLiteral("importDecode"));
        p->setMaxThreadCount(qMax(1, QThread::idealThreadCount() - 1));
        return p;
    }();
    return pool;
}

} // namespace

std::function<void(const QString &)> &importFileReadWatcherForTests()
{
    static std::function<void(const QString &)> watcher;
    return watcher;
}

namespace {

// Reads the image files of one import on worker threads and hands each result to `take`
// on the GUI thread, in list order. Every header is probed first; then each image is given
// its share of the import's decode budget in list order (so the whole import, not only
// each image alone, stays within it, and which file is refused does not depend on timing);
// then the files are decoded in parallel. Meanwhile a local event loop runs with `flags`.
// Stops before the next file once the canvas's import is cancelled; decodes still running
// then finish in the background and are dropped.
void readImportFiles(ImageCanvas *canvas, const QStringList &paths, QEventLoop::ProcessEventsFlags flags,
                     const std::function<void(int, ImportedImageFile &&)> &take)
{
    const auto waitUntil = [&](QFutureWatcherBase *watcher, const std::function<bool()> &done) {
        QEventLoop loop;
        QObject::connect(watcher, &QFutureWatcherBase::resultReadyAt, &loop, &QEventLoop::quit);
        QObject::connect(watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        QObject::connect(canvas->progressOverlay, &ProgressOverlay::cancelled, &loop, &QEventLoop::quit);
        // A result that arrives before exec posts its signal all the same, so none is missed.
        while (!done() && !canvas->importCancelled)
            loop.exec(flags);
    };

    QFutureWatcher<ImageProbe> probing;
    probing.setFuture(QtConcurrent::mapped(importPool(), paths, probeImageFile));
    waitUntil(&probing, [&] { return probing.isFinished(); });
    if (canvas->importCancelled) {
        probing.cancel();
        return;
    }
    const QList<ImageProbe> probes = probing.future().results();

    const int floor = canvas->sourceCache ? qMax(0, canvas->sourceCache->bornColdFloor()) : 0;
    struct FileTask
    {
        QString path;
        ImageProbe probe;
        qint64 allowance = -1;
    };
    // Shared with the decodes, which may outlive this call after a cancel.
    auto budget = std::make_shared<DecodeBudget>();
    QList<FileTask> tasks;
    for (int i = 0; i < paths.size() && i < probes.size(); ++i) {
        FileTask task{paths.at(i), probes.at(i), -1};
        const qint64 share = importedImageBytes(task.path, task.probe, floor);
        if (share > 0)
            task.allowance = budget->take(share) ? share : 0;
        tasks.append(task);
    }
    std::function<ImportedImageFile(const FileTask &)> read = [floor, budget, watch = importFileReadWatcherForTests()](
                                                                 const FileTask &task) {
        if (watch)
            watch(task.path);
        return readImageFileForImport(task.path, task.probe, floor, task.allowance, budget.get());
    };
    QFutureWatcher<ImportedImageFile> reading;
    reading.setFuture(QtConcurrent::mapped(importPool(), tasks, read));
    for (int i = 0; i < tasks.size(); ++i) {
        waitUntil(&reading, [&] { return reading.future().isResultReadyAt(i) || reading.isFinished(); });
        if (canvas->importCancelled || !reading.future().isResultReadyAt(i))
            break;
        take(i, reading.future().resultAt(i));
        if (canvas->importCancelled)
            break;
    }
    reading.disconnect();
    reading.cancel();
}

// What the message names of a refused file.
ImportedImageFile refusedRecord(ImportedImageFile &&file)
{
    if (file.refusal == ImportRefusal::None)
        file.refusal = ImportRefusal::Unreadable; // the item refused its levels
    file.decoded = CrvDecodedImage();
    file.bytes.clear();
    return std::move(file);
}

QString refusalReason(ImportRefusal refusal)
{
    switch (refusal) {
    case ImportRefusal::TooLarge:
        return QCoreApplication::translate("ImageCanvas", "too large");
    case ImportRefusal::NotRegular:
        return QCoreApplication::translate("ImageCanvas", "not a regular file");
    case ImportRefusal::NameUnreadable:
        return QCoreApplication::translate("ImageCanvas", "its name cannot be read");
    case ImportRefusal::Unreadable:
    case ImportRefusal::None:
        break;
    }
    return QCoreApplication::translate("ImageCanvas", "unreadable or damaged");
}

// The animated item of the frames a worker decoded (within their share of the budget).
MovableImageItem *createImportedAnimation(ImportedImageFile &file)
{
    auto *item = new AnimatedImageItem(std::move(file.animation), file.bytes);
    item->sourcePath = file.path;
    return item;
}

// One hint after the import naming every refused file and why (the budget's own words
// first when a file was too large), then every multi-page file of which only the first
// page came and every file imported although cut short; nothing when there are none.
void reportRefusedFiles(ImageCanvas *canvas, const std::vector<ImportedImageFile> &refusedFiles,
                        const QStringList &truncatedPaths = {}, const QList<QPair<QString, int>> &multiPage = {})
{
    QStringList truncatedLines;
    if (!truncatedPaths.isEmpty())
        truncatedLines.append(QCoreApplication::translate("ImageCanvas", "Damaged, shown in part:"));
    for (const QString &path : truncatedPaths) {
        qWarning("Import: %s is cut short; imported in part", qPrintable(QDir::toNativeSeparators(shownPath(path))));
        if (truncatedLines.size() <= kMaxNamedRefusals)
            truncatedLines.append(QFileInfo(shownPath(path)).fileName());
    }
    if (truncatedPaths.size() > kMaxNamedRefusals)
        truncatedLines.append(QCoreApplication::translate("ImageCanvas", "and %n more file(s)", nullptr,
                                                          int(truncatedPaths.size()) - kMaxNamedRefusals));
    QStringList pageLines;
    // Multi-page files: their first page came; how many did not is named.
    if (!multiPage.isEmpty())
        pageLines.append(QCoreApplication::translate("ImageCanvas", "First page only:"));
    for (qsizetype i = 0; i < multiPage.size(); ++i) {
        const auto &[path, pages] = multiPage.at(i);
        qWarning("Import: %s has %d%s pages; the first imported", qPrintable(QDir::toNativeSeparators(shownPath(path))), pages,
                 pages >= kMaxCountedTiffPages ? " or more" : "");
        if (i < kMaxNamedRefusals)
            pageLines.append(QStringLiteral("%1 - %2").arg(QFileInfo(shownPath(path)).fileName(), pagesLeftOutText(pages)));
    }
    if (multiPage.size() > kMaxNamedRefusals)
        pageLines.append(QCoreApplication::translate("ImageCanvas", "and %n more file(s)", nullptr,
                                                     int(multiPage.size()) - kMaxNamedRefusals));
    truncatedLines = pageLines + truncatedLines;
    if (refusedFiles.empty()) {
        if (!truncatedLines.isEmpty())
            canvas->showHint(truncatedLines.join(QLatin1Char('\n')), kRefusalHintMs);
        return;
    }
    QStringList lines;
    const bool tooLarge = std::any_of(refusedFiles.cbegin(), refusedFiles.cend(),
                                      [](const ImportedImageFile &f) { return f.refusal == ImportRefusal::TooLarge; });
    if (tooLarge)
        lines.append(tooLargeImageHint());
    lines.append(QCoreApplication::translate("ImageCanvas", "Not imported:"));
    int named = 0;
    for (const ImportedImageFile &file : refusedFiles) {
        const QString shown = shownPath(file.path);
        qWarning("Import: %s not imported: %s", qPrintable(QDir::toNativeSeparators(shown)),
                 qPrintable(refusalReason(file.refusal)));
        if (named++ < kMaxNamedRefusals)
            lines.append(QStringLiteral("%1 - %2").arg(QFileInfo(shown).fileName(), refusalReason(file.refusal)));
    }
    const int unnamed = int(refusedFiles.size()) - kMaxNamedRefusals;
    if (unnamed > 0)
        lines.append(QCoreApplication::translate("ImageCanvas", "and %n more file(s)", nullptr, unnamed));
    lines.append(truncatedLines);
    canvas->showHint(lines.join(QLatin1Char('\n')), kRefusalHintMs);
}

// The new items (not yet in the scene) go above every other item on the board, keeping
// their order.
void stackAboveBoard(const ImageCanvas *canvas, const std::vector<QGraphicsItem *> &items)
{
    double top = 0.0;
    for (QGraphicsItem *item : canvas->scene->items()) {
        if (!item->parentItem() && dynamic_cast<MovableImageItem *>(item))
            top = std::max(top, item->zValue());
    }
    for (size_t i = 0; i < items.size(); ++i)
        items[i]->setZValue(top + double(i) + 1.0);
}

// Registers the imported items (their row of image facts, flags, the atlas queue) a slice
// at a time: at most kImportItemsPerTurn items and about one event slice of time per
// event-loop turn, and only then puts them all into the scene, which is quick. Done in one
// turn, registering tens of thousands of new items keeps the GUI thread for seconds; and
// items joining the scene a slice at a time would have every turn draw the growing pile
// again. The caller holds the board busy and the progress overlay up meanwhile.
void addItemsInTurns(ImageCanvas *canvas, const std::vector<MovableImageItem *> &items)
{
    EventSlices slices(ImageCanvas::kImportItemsPerTurn, kImportEventSliceMs, QEventLoop::AllEvents);
    for (MovableImageItem *item : items) {
        slices.next();
        canvas->registerItem(item, true);
    }
    QCoreApplication::processEvents();
    for (MovableImageItem *item : items)
        canvas->scene->addItem(item);
}

// Every plain image file below the folder, hidden files and folders skipped, links to
// folders not followed, in the order the file system reports them. Files whose names
// are no valid UTF-8 (which Qt's listings leave out) are among them.
void collectFolderImages(const QString &folder, QStringList &images)
{
    for (const QString &path : filesBelowFolder(folder)) {
        if (imageSuffixes().contains(lowerSuffix(path)))
            images.append(path);
    }
}

} // namespace

void ImageCanvas::importImages()
{
    if (rejectIfLocked())
        return;
    const QString dir = QSettings().value(QStringLiteral("lastImportDir"), QString()).toString();
    // Only types the board can read are offered.
    const QStringList chosen = FileDialogUtil::getOpenFileNames(
        this, tr("Import"), dir,
        tr("*.png *.jpg *.jpeg *.jfif *.bmp *.gif *.webp *.tif *.tiff *.tga *.avif *.psd *.hdr *.exr *.ico "
           "*.svg *.svgz *.bee *.txt *.md *.log;;All Files (*)"));
    if (chosen.isEmpty())
        return;
    QSettings().setValue(QStringLiteral("lastImportDir"), QFileInfo(chosen.first()).absolutePath());

    QList<QUrl> urls;
    for (const QString &path : chosen) {
        // Board files join the board at once, each as its own entry.
        if (path.endsWith(QLatin1String(".bee"), Qt::CaseInsensitive)) {
            importBoard(path);
            continue;
        }
        urls.append(urlOfLocalPath(path));
    }
    if (!urls.isEmpty())
        importPaths(urls, mapToScene(viewport()->rect().center()));
}

void ImageCanvas::importBoard(const QString &path)
{
    if (rejectIfLocked() || rejectIfBoardBusy())
        return;
    BeeImportReport report;
    const bool read = importBeeBoard(path, this, &report, BeeImportOptions{true, true, false},
                                     createLoadProgressCallback(progressOverlay, kProgressShowDelayMs));
    if (!report.items.empty())
        pushUndoCommand(new ImportItemsCommand(this, report.items));
    const QString summary = beeImportSummary(report);
    // Stopped by the user before anything was built: nothing to tell.
    if (read && report.cancelled && report.imported == 0)
        return;
    if (read && report.imported > 0) {
        if (!summary.isEmpty())
            showPlainTextMessage(this, QMessageBox::Information, tr("Board Imported"), summary);
        return;
    }
    QString text = tr("Could not import %1").arg(path);
    if (!summary.isEmpty())
        text += QStringLiteral("\n\n") + summary;
    showPlainTextMessage(this, QMessageBox::Warning, tr("Import Failed"), text);
}

void ImageCanvas::importDroppedUrls(const QList<QUrl> &urls, QPointF scenePoint)
{
    // Any import running (a drop's, the dialog's or a paste's): wait for it.
    if (importRunning || importOperationDepth > 0) {
        pendingDrops.push_back({urls, scenePoint});
        return;
    }
    importRunning = true;
    importPaths(urls, scenePoint);
    importRunning = false;
    startNextPendingDrop();
}

void ImageCanvas::startNextPendingDrop()
{
    if (pendingDrops.empty())
        return;
    const PendingDrop next = pendingDrops.front();
    pendingDrops.pop_front();
    QTimer::singleShot(0, this, [this, next] { importDroppedUrls(next.urls, next.scenePoint); });
}

void ImageCanvas::importPaths(const QList<QUrl> &urls, QPointF scenePoint)
{
    if (rejectIfLocked())
        return;
    // An import started from within a running save, load or import (its event
    // processing) would push into the middle of it.
    if (rejectIfBoardBusy())
        return;

    QStringList images;
    QStringList texts;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        // The name's own bytes, where they are no valid UTF-8.
        const QString path = localPathOfUrl(url);
        if (pathKind(path) == PathKind::Folder) {
            collectFolderImages(path, images);
            continue;
        }
        const QString suffix = lowerSuffix(path);
        if (imageSuffixes().contains(suffix))
            images.append(path);
        else if (textSuffixes().contains(suffix))
            texts.append(path);
    }

    if (!texts.isEmpty()) {
        scene->clearSelection();
        std::vector<MovableImageItem *> made;
        MovableTextItem *previous = nullptr;
        for (const QString &path : std::as_const(texts)) {
            RegularFileRead why = RegularFileRead::Ok;
            const QString text = readTextFile(path, &why);
            if (text.isNull()) {
                const QString name = QFileInfo(shownPath(path)).fileName();
                if (why == RegularFileRead::NotRegular)
                    emit undoToastRequested(tr("Could not read %1 (not a regular file)").arg(name));
                else
                    emit undoToastRequested(tr("Could not read %1 (text files over 1 MB are skipped)").arg(name));
                continue;
            }
            if (text.isEmpty())
                continue;
            MovableTextItem *item = addTextItemAt(text, scenePoint);
            item->sourcePath = path;
            // A column in list order, centred horizontally on the point.
            if (previous) {
                const double dy = previous->sceneBoundingRect().bottom() + kTextColumnGap * importTextScale()
                                  - item->sceneBoundingRect().top();
                item->moveBy(0, dy);
            }
            item->setSelected(true);
            made.push_back(item);
            previous = item;
        }
        if (!made.empty())
            pushUndoCommand(new ImportItemsCommand(this, std::move(made)));
    }

    if (images.size() == 1)
        addImageFromFile(images.first(), scenePoint);
    else if (images.size() > 1)
        importImageFiles(images, scenePoint);

    // A drop that waited for this import (started from the dialog or a paste) follows.
    if (!importRunning)
        startNextPendingDrop();
}

void ImageCanvas::importImageFiles(const QStringList &paths, QPointF scenePoint)
{
    std::vector<MovableImageItem *> made;
    std::vector<ImportedImageFile> refusedFiles;
    QStringList truncatedPaths;
    QList<QPair<QString, int>> multiPage;
    bool stillMade = false;
    {
        BoardOperationScope busy(this, BoardOperation::Import);
        importCancelled = false;
        progressOverlay->startWithoutLabel(int(paths.size()));
        // Events are processed while waiting for a file and, when the files come faster
        // than that, once a slice of time has passed, so the overlay repaints and Escape
        // stops the loop before the next file. The items join the scene only once all are
        // made and placed: meanwhile every frame would draw all of them again, piled up,
        // and the frames, not the files, would set the pace.
        QElapsedTimer sinceEvents;
        sinceEvents.start();
        readImportFiles(this, paths, QEventLoop::AllEvents, [&](int i, ImportedImageFile &&file) {
            MovableImageItem *item = nullptr;
            if (file.refusal == ImportRefusal::None)
                item = file.animated ? createImportedAnimation(file) : createStillItem(file);
            if (item) {
                made.push_back(item);
                stillMade = stillMade || !file.animated;
                if (file.truncated)
                    truncatedPaths.append(file.path);
                if (file.pages > 1)
                    multiPage.append({file.path, file.pages});
            } else {
                refusedFiles.push_back(refusedRecord(std::move(file)));
            }
            progressOverlay->setValue(i + 1);
            if (sinceEvents.elapsed() >= kImportEventSliceMs) {
                QCoreApplication::processEvents();
                sinceEvents.restart();
            }
        });
        if (!made.empty()) {
            // Pack the new items and centre the block on the point.
            std::vector<QGraphicsItem *> items(made.begin(), made.end());
            const std::vector<PackPlacement> placements =
                packItems(items, [](QGraphicsItem *item) { return item->sceneBoundingRect(); }, 0);
            QRectF block;
            for (size_t i = 0; i < items.size(); ++i)
                block |= QRectF(placements[i].topLeft, items[i]->sceneBoundingRect().size());
            const QPointF centre = block.center();
            for (size_t i = 0; i < items.size(); ++i)
                items[i]->setPos(scenePoint - centre + placements[i].topLeft);
            // Above everything that was on the board, in import order: at the z of a new
            // item (0) they could land hidden under the images already there.
            stackAboveBoard(this, items);
            // Still under the overlay, the items are registered a slice per turn and join
            // the board; the selection is made in a turn of its own.
            addItemsInTurns(this, made);
            QCoreApplication::processEvents();
            scene->clearSelection();
            selectItems(made);
            QCoreApplication::processEvents();
        }
        progressOverlay->finish();
    }
    reportRefusedFiles(this, refusedFiles, truncatedPaths, multiPage);
    if (made.empty())
        return;

    if (stillMade && rhiViewport)
        rhiViewport->markAtlasDirty();
    pushUndoCommand(new ImportItemsCommand(this, std::move(made)));
    // The first frame of the new board is a turn's work of its own.
    frameItems(true, false);
}

void ImageCanvas::addImageFromFile(const QString &path, QPointF scenePoint)
{
    MovableImageItem *item = nullptr;
    std::vector<ImportedImageFile> refusedFiles;
    QStringList truncatedPaths;
    QList<QPair<QString, int>> multiPage;
    {
        // The file is read on a worker; meanwhile the window paints, user input waits,
        // and the board counts as busy.
        BoardOperationScope busy(this, BoardOperation::Import);
        const DelayedBusyProgress progress(progressOverlay);
        importCancelled = false;
        readImportFiles(this, {path}, QEventLoop::ExcludeUserInputEvents, [&](int, ImportedImageFile &&file) {
            if (file.refusal == ImportRefusal::None)
                item = file.animated ? createImportedAnimation(file) : createStillItem(file);
            if (!item) {
                refusedFiles.push_back(refusedRecord(std::move(file)));
                return;
            }
            if (file.truncated)
                truncatedPaths.append(file.path);
            if (file.pages > 1)
                multiPage.append({file.path, file.pages});
        });
    }
    reportRefusedFiles(this, refusedFiles, truncatedPaths, multiPage);
    if (!item)
        return;
    placeImportedItem(item, scenePoint);
}

void ImageCanvas::placeImportedItem(MovableImageItem *item, QPointF scenePoint)
{
    const QSizeF shown = QSizeF(item->fullSize) * item->scale();
    item->setPos(scenePoint - QPointF(shown.width() / 2, shown.height() / 2));
    item->setZValue(nextTopZValue());
    addItemToScene(item, true);
    if (rhiViewport)
        rhiViewport->markAtlasDirty();
    scene->clearSelection();
    item->setSelected(true);
    pushUndoCommand(new ImportItemsCommand(this, {item}));
}

MovableImageItem *ImageCanvas::createStillItem(const ImportedImageFile &file)
{
    const CrvDecodedImage &decoded = file.decoded;
    const auto format = QImage::Format(decoded.sourceFormat);
    MovableImageItem *item = nullptr;
    if (decoded.isCold()) {
        item = new MovableImageItem(decoded.fullSize, format);
        item->exifOrientation = true;
        item->setEncodedSource(file.bytes, file.format);
        if (!item->adoptColdMips(decoded.fullSize, format, MipChain(decoded.mips), decoded.firstResidentLevel)) {
            delete item;
            return nullptr;
        }
    } else if (decoded.isFull()) {
        item = new MovableImageItem(decoded.image, format);
        // The chain came with the pixels from the worker.
        if (!decoded.mips.empty() && decoded.mips.front().size() == decoded.image.size())
            item->installMipChain(MipChain(decoded.mips));
        item->exifOrientation = file.exifOrientation;
        if (!file.bytes.isEmpty() && !isSvgSuffix(file.format))
            item->setEncodedSource(file.bytes, file.format);
    } else {
        return nullptr;
    }
    item->sourcePath = file.path;
    if (file.scale != 1.0)
        item->setScale(file.scale);
    return item;
}

MovableImageItem *ImageCanvas::createImageItemFromFile(const QString &path, int floor)
{
    const QString suffix = lowerSuffix(path);
    if (floor <= 0 || !isQtReaderSuffix(suffix))
        return nullptr;
    QByteArray bytes;
    if (readRegularFile(path, DecodeBudget::defaultLimit(), &bytes) != RegularFileRead::Ok)
        return nullptr;
    CrvDecodedImage decoded = CrvCodec::decodeCold(bytes, floor, false, true);
    if (!decoded.isCold())
        return nullptr;
    const auto format = QImage::Format(decoded.sourceFormat);
    auto *item = new MovableImageItem(decoded.fullSize, format);
    item->exifOrientation = true;
    item->setEncodedSource(bytes, suffix);
    if (!item->adoptColdMips(decoded.fullSize, format, std::move(decoded.mips), decoded.firstResidentLevel)) {
        delete item;
        return nullptr;
    }
    item->sourcePath = path;
    return item;
}

MovableTextItem *ImageCanvas::addTextItemAt(const QString &text, QPointF scenePoint)
{
    auto *item = new MovableTextItem(QString());
    item->setTextPreferences(textPreferences);
    item->setZValue(nextTopZValue());
    const double s = importTextScale();
    item->setScale(s);
    // A text too long to lay out on the GUI thread shows its beginning with a notice of
    // what is not shown, and is kept whole.
    item->setLongPlainText(text);
    item->autoWrapLongLines();
    // The box reaches around the text's origin (its padding lies at negative
    // coordinates): its centre, not half its size, goes onto the point.
    const QRectF box = item->boundingRect();
    item->setPos(scenePoint - box.center() * s);
    addItemToScene(item, true);
    return item;
}

void ImageCanvas::addImageAt(const QImage &image, const QString &label, QPointF scenePoint)
{
    if (!checkImageFitsMemory(image.size(), 1))
        return;
    auto *item = new MovableImageItem(image);
    item->sourcePath = label;
    item->setPos(scenePoint - QPointF(image.width() / 2.0, image.height() / 2.0));
    item->setZValue(nextTopZValue());
    addItemToScene(item, true);
    if (rhiViewport)
        rhiViewport->markAtlasDirty();
    scene->clearSelection();
    item->setSelected(true);
    pushUndoCommand(new ImportItemsCommand(this, {item}));
}

bool ImageCanvas::checkImageFitsMemory(QSize size, int frames)
{
    if (fitsRamBudget(size, frames))
        return true;
    showHint(tooLargeImageHint(), kRefusalHintMs);
    return false;
}

bool ImageCanvas::checkAnimatedImageSize(QSize size, int frames)
{
    if (size.width() > kMaxAnimatedImageSide || size.height() > kMaxAnimatedImageSide) {
        showHint(tr("Animated images this large aren't supported - the longest side is limited to 16384 pixels"),
                 kRefusalHintMs);
        return false;
    }
    return checkImageFitsMemory(size, frames);
}

AnimatedImageItem *ImageCanvas::createAnimatedItemFromBytes(const QByteArray &bytes, const QString &label,
                                                            bool *refused)
{
    if (refused)
        *refused = false;
    // The header's size and frame count are checked before any frame is decoded.
    const ImageProbe probe = probeImageData(bytes);
    if (!checkAnimatedImageSize(probe.size, probe.frameCount)) {
        if (refused)
            *refused = true;
        return nullptr;
    }
    // The frames decode on a worker; meanwhile the window paints and answers, user input
    // waits, and the board counts as busy.
    DecodedAnimation decoded;
    {
        BoardOperationScope busy(this, BoardOperation::Import);
        QFutureWatcher<DecodedAnimation> watcher;
        QEventLoop loop;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(QtConcurrent::run(importPool(), [bytes] {
            // Alone, the animation may take the whole decode budget.
            DecodeBudget budget;
            return decodeAnimation(bytes, &budget);
        }));
        // The end is told by a queued signal, so a decode already over is not missed.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        decoded = watcher.result();
    }
    auto item = std::make_unique<AnimatedImageItem>(std::move(decoded), bytes);
    if (item->decodeRefusedByBudget()) {
        showHint(tooLargeImageHint(), kRefusalHintMs);
        if (refused)
            *refused = true;
        return nullptr;
    }
    if (item->frames.isEmpty())
        return nullptr;
    item->sourcePath = label;
    return item.release();
}

double ImageCanvas::importTextScale() const
{
    return kImportTextScreenPx / (transform().m11() * kTextFontPx);
}
