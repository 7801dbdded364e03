// Import of files and folders: the Import dialog, URL lists from drops and pastes, single
// images and texts at a point, the multi-file loop with its progress overlay, and the
// queue of drops that arrive while an import runs.
//
// Everything runs on the GUI thread. The multi-file loop processes events after each
// file so the overlay repaints and Escape is seen; meanwhile the board counts as busy
// (BoardOperationScope): undo, delete, new, open, close and every push are refused, so
// no item the loop holds can be freed under it, and drops wait in `pendingDrops`.

#include "canvas/ImageCanvas.h"

#include "canvas/BoardOperationScope.h"
#include "commands/LifecycleCommands.h"
#include "commands/PackLayout.h"
#include "dialogs/FileDialogUtil.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "project/CrvCodec.h"
#include "project/ProgressOverlay.h"
#include "render/RhiViewport.h"
#include "render/SourceCache.h"
#include "transfer/DecodeBudget.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QSettings>
#include <QTimer>

namespace {

// Longest side, in pixels, of an animated image the board accepts.
constexpr int kMaxAnimatedSide = 16384;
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

// Every plain image file below the folder, hidden files and folders skipped, links to
// folders not followed, in the order the file system reports them.
void collectFolderImages(const QString &folder, QStringList &images)
{
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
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
    const QStringList chosen = FileDialogUtil::getOpenFileNames(
        this, tr("Import"), dir,
        tr("*.png *.jpg *.jpeg *.jfif *.bmp *.gif *.webp *.tif *.tiff *.tga *.avif *.psd *.hdr *.exr *.ico *.svg "
           "*.svgz *.txt *.md *.log;;All Files (*)"));
    if (chosen.isEmpty())
        return;
    QSettings().setValue(QStringLiteral("lastImportDir"), QFileInfo(chosen.first()).absolutePath());

    QList<QUrl> urls;
    for (const QString &path : chosen) {
        // Board files (.bee) cannot be imported yet.
        if (path.endsWith(QLatin1String(".bee"), Qt::CaseInsensitive))
            continue;
        urls.append(QUrl::fromLocalFile(path));
    }
    if (!urls.isEmpty())
        importPaths(urls, mapToScene(viewport()->rect().center()));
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
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        if (info.isDir()) {
            collectFolderImages(path, images);
            continue;
        }
        const QString suffix = info.suffix().toLower();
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
            const QString text = readTextFile(path);
            if (text.isNull()) {
                emit undoToastRequested(
                    tr("Could not read %1 (text files over 1 MB are skipped)").arg(QFileInfo(path).fileName()));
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
    bool stillMade = false;
    {
        BoardOperationScope busy(this, BoardOperation::Import);
        importCancelled = false;
        progressOverlay->startWithoutLabel(int(paths.size()));
        for (int i = 0; i < paths.size(); ++i) {
            if (importCancelled)
                break;
            const QString &path = paths.at(i);
            const ImageProbe probe = probeImageFile(path);
            MovableImageItem *item = nullptr;
            // Animated images cannot be shown on the board yet: skipped.
            if (!probe.animated && checkImageFitsMemory(probe.size, 1))
                item = createStillItem(path, probe);
            if (item) {
                addItemToScene(item, true);
                made.push_back(item);
                stillMade = true;
            }
            progressOverlay->setValue(i + 1);
            QCoreApplication::processEvents();
        }
        progressOverlay->finish();
    }
    if (made.empty())
        return;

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

    scene->clearSelection();
    for (MovableImageItem *item : made)
        item->setSelected(true);
    if (stillMade && rhiViewport)
        rhiViewport->markAtlasDirty();
    pushUndoCommand(new ImportItemsCommand(this, std::move(made)));
    frameItems(true);
}

void ImageCanvas::addImageFromFile(const QString &path, QPointF scenePoint)
{
    const ImageProbe probe = probeImageFile(path);
    // Animated images cannot be shown on the board yet: skipped.
    if (probe.animated || !checkImageFitsMemory(probe.size, 1))
        return;
    MovableImageItem *item = createStillItem(path, probe);
    if (!item)
        return;
    const QSizeF shown = QSizeF(item->fullSize) * item->scale();
    item->setPos(scenePoint - QPointF(shown.width() / 2, shown.height() / 2));
    addItemToScene(item, true);
    if (rhiViewport)
        rhiViewport->markAtlasDirty();
    scene->clearSelection();
    item->setSelected(true);
    pushUndoCommand(new ImportItemsCommand(this, {item}));
}

MovableImageItem *ImageCanvas::createStillItem(const QString &path, const ImageProbe &probe)
{
    const int floor = sourceCache ? sourceCache->bornColdFloor() : 0;
    MovableImageItem *item = createImageItemFromFile(path, floor);
    if (!item) {
        const bool qtReader = isQtReaderFile(path);
        const QImage image = decodeImageFile(path, qtReader);
        if (image.isNull())
            return nullptr;
        item = new MovableImageItem(image);
        item->exifOrientation = qtReader;
        item->sourcePath = path;
        const QString suffix = lowerSuffix(path);
        if (!isSvgSuffix(suffix)) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                item->setEncodedSource(file.readAll(), suffix);
        }
    }
    if (probe.scale != 1.0)
        item->setScale(probe.scale);
    return item;
}

MovableImageItem *ImageCanvas::createImageItemFromFile(const QString &path, int floor)
{
    const QString suffix = lowerSuffix(path);
    if (floor <= 0 || !isQtReaderSuffix(suffix))
        return nullptr;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray bytes = file.readAll();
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
    item->setPlainText(text);
    item->autoWrapLongLines();
    const QRectF box = item->boundingRect();
    item->setPos(scenePoint - QPointF(box.width() * s / 2, box.height() * s / 2));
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
    showHint(tr("The image is too large - please reduce the size and try again"), kRefusalHintMs);
    return false;
}

bool ImageCanvas::checkAnimatedImageSize(QSize size, int frames)
{
    if (size.width() > kMaxAnimatedSide || size.height() > kMaxAnimatedSide) {
        showHint(tr("Animated images this large aren't supported - the longest side is limited to 16384 pixels"),
                 kRefusalHintMs);
        return false;
    }
    return checkImageFitsMemory(size, frames);
}

double ImageCanvas::importTextScale() const
{
    return kImportTextScreenPx / (transform().m11() * kTextFontPx);
}
