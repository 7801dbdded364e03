// Reload from source: images and notes that came from a local file read it again and take
// its new content in place (position, transform and identity kept), as one undo entry.
//
// Only absolute paths of regular files are read: labels such as "clipboard", web
// addresses and relative paths never are (whatever the working folder holds), and a path
// that now names a FIFO or a device reads nothing rather than waiting on it. An image's
// size is checked against the decode budget from its header before it is decoded.

#include "canvas/ImageCanvas.h"

#include "commands/ReloadItemCommand.h"
#include "items/AnimatedImageItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "platform/RegularFile.h"
#include "render/AvifDecoder.h"
#include "render/RhiViewport.h"
#include "render/SvgDocument.h"
#include "render/TgaDecoder.h"
#include "transfer/DecodeBudget.h"
#include "transfer/FileImport.h"

#include <QBuffer>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QImageReader>

#include <algorithm>

namespace {

// A Qt-readable image in its file's bytes: the suffix names the format first (formats
// such as TGA carry no signature), then the content decides. `use` gets each reader in
// turn until it returns true.
template<typename Use>
void withQtReader(const QByteArray &given, const QString &suffix, Use use)
{
    // An SVG document, whatever the suffix says, is read without the files it names.
    const QByteArray bytes = SvgDocument::safeForImageReader(given, suffix.toLatin1());
    for (const QByteArray &format : {suffix.toLatin1(), QByteArray()}) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, format);
        if (use(reader))
            return;
    }
}

QSize qtReaderSize(const QByteArray &bytes, const QString &suffix)
{
    QSize size;
    withQtReader(bytes, suffix, [&](QImageReader &reader) {
        size = reader.size();
        return size.isValid();
    });
    return size;
}

QImage qtReaderDecode(const QByteArray &bytes, const QString &suffix, bool applyExifOrientation)
{
    QImage image;
    withQtReader(bytes, suffix, [&](QImageReader &reader) {
        reader.setAutoTransform(applyExifOrientation);
        image = reader.read();
        return !image.isNull();
    });
    return image;
}

// Frames shorter than this play at this length (a GIF delay of 0 plays at 20 ms).
constexpr int kMinReloadedFrameDelayMs = 20;

enum class FramesRead { Ok, Nothing, TooLarge };

QImage asRgba8888(const QImage &image)
{
    return image.format() == QImage::Format_RGBA8888 ? image : image.convertToFormat(QImage::Format_RGBA8888);
}

// Every frame of an animation file's bytes with its delay (ms, at least 20): an AVIF
// sequence through the program's decoder, anything else through Qt's reader for the
// file's suffix. The frames must fit the decode budget together: a count known up front
// is checked before anything is decoded, and reading stops at the first frame that would
// take the frames past it (TooLarge, no frames kept).
FramesRead readAnimationFrames(const QByteArray &bytes, const QString &suffix, QList<QImage> *frames,
                               QList<int> *delays)
{
    const qint64 budget = DecodeBudget::defaultLimit();
    if (isAvifFile(bytes)) {
        for (const AvifFrame &frame : decodeAvifFrames(bytes, budget)) {
            frames->append(asRgba8888(frame.image));
            delays->append(std::max(frame.delay, kMinReloadedFrameDelayMs));
        }
        return frames->isEmpty() ? FramesRead::Nothing : FramesRead::Ok;
    }
    QBuffer buffer;
    buffer.setData(SvgDocument::safeForImageReader(bytes, suffix.toLatin1()));
    if (!buffer.open(QIODevice::ReadOnly))
        return FramesRead::Nothing;
    QImageReader reader(&buffer, suffix.toLower().toLatin1());
    const int count = reader.imageCount();
    const QSize size = reader.size();
    if (count > 0 && size.isValid() && !fitsBudget(size, count, budget))
        return FramesRead::TooLarge;
    qint64 used = 0;
    // Some plug-ins stop answering canRead() before their last frame: the count keeps the
    // loop going, and a null image ends it either way.
    while (reader.canRead() || frames->size() < count) {
        const QSize next = reader.size();
        if (next.isValid() && used + qint64(next.width()) * next.height() * 4 > budget) {
            frames->clear();
            delays->clear();
            return FramesRead::TooLarge;
        }
        const QImage image = reader.read();
        if (image.isNull())
            break;
        frames->append(asRgba8888(image));
        delays->append(std::max(reader.nextImageDelay(), kMinReloadedFrameDelayMs));
        used += frames->last().sizeInBytes();
    }
    return frames->isEmpty() ? FramesRead::Nothing : FramesRead::Ok;
}

// The source path may be read: absolute, no web address, naming something that exists.
bool readableSourcePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://")))
        return false;
    const QFileInfo info(path);
    return info.isAbsolute() && info.exists();
}

} // namespace

QString reloadMissingMessage(const QList<QGraphicsItem *> &items)
{
    bool missingText = false;
    bool missingImage = false;
    for (QGraphicsItem *graphicsItem : items) {
        const auto *item = dynamic_cast<const MovableImageItem *>(graphicsItem);
        if (!item || item->sourcePath.isEmpty())
            continue;
        const QFileInfo info(item->sourcePath);
        if (info.isRelative() || info.exists())
            continue;
        if (item->isTextItem())
            missingText = true;
        else
            missingImage = true;
    }
    if (missingText && missingImage)
        return ImageCanvas::tr("Could not locate originals, keeping existing content");
    if (missingText)
        return ImageCanvas::tr("Could not locate original, keeping existing text");
    if (missingImage)
        return ImageCanvas::tr("Could not locate original, keeping existing image");
    return QString();
}

bool ImageCanvas::buildItemFromSource(MovableImageItem *item, ReloadItemCommand::Entry &entry)
{
    if (!item || !readableSourcePath(item->sourcePath))
        return false;
    // Freehand strokes never reload.
    if (item->isDrawItem())
        return false;
    const QString path = item->sourcePath;
    const qint64 budget = DecodeBudget::defaultLimit();

    if (auto *animation = dynamic_cast<AnimatedImageItem *>(item)) {
        QByteArray bytes;
        const RegularFileRead read = readRegularFile(path, budget, &bytes);
        if (read == RegularFileRead::TooLarge) {
            showHint(tooLargeImageHint(), kTooLargeHintMs);
            return false;
        }
        if (read != RegularFileRead::Ok)
            return false;
        QList<QImage> frames;
        QList<int> delays;
        const FramesRead frameRead = readAnimationFrames(bytes, QFileInfo(path).suffix(), &frames, &delays);
        if (frameRead == FramesRead::TooLarge)
            showHint(tooLargeImageHint(), kTooLargeHintMs);
        if (frameRead != FramesRead::Ok)
            return false;
        entry.item = item;
        entry.isAnimated = true;
        entry.isText = false;
        entry.oldFrames = animation->frames;
        entry.oldDelays = animation->delays;
        entry.oldAnimationBytes = animation->encodedAnimation;
        entry.newFrames = frames;
        entry.newDelays = delays;
        entry.newAnimationBytes = bytes;
        animation->setFrames(std::move(frames), std::move(delays), bytes);
        return true;
    }

    if (item->isTextItem()) {
        auto *text = dynamic_cast<MovableTextItem *>(item);
        QByteArray bytes;
        // Unreadable or over 1 MiB: the note is left as it is, without a message.
        if (!text || readRegularFile(path, kMaxTextFileBytes, &bytes) != RegularFileRead::Ok)
            return false;
        entry.item = item;
        entry.isText = true;
        // HTML keeps the character formats for undo; a note holding more than it lays out
        // keeps its whole plain text instead.
        entry.oldTextPlain = !text->heldText.isNull();
        entry.oldText = entry.oldTextPlain ? text->wholeText() : text->toHtml();
        const QString fileText = decodeTextFileBytes(bytes);
        if (fileText.toUtf8().size() <= MovableTextItem::kMaxLaidOutTextBytes) {
            // The new text takes the look of the note's first character.
            text->replaceText(fileText);
            entry.newText = text->toHtml();
        } else {
            text->setLongPlainText(fileText);
            entry.newText = fileText;
            entry.newTextPlain = true;
        }
        return true;
    }

    QByteArray bytes;
    const RegularFileRead read = readRegularFile(path, budget, &bytes);
    if (read == RegularFileRead::TooLarge) {
        showHint(tooLargeImageHint(), kTooLargeHintMs);
        return false;
    }
    if (read != RegularFileRead::Ok)
        return false;

    const QString suffix = QFileInfo(path).suffix();
    const QString lower = suffix.toLower();
    const bool avif = lower == QLatin1String("avif");
    const bool svg = isSvgSuffix(lower);
    const bool ownFormat = isOwnDecoderSuffix(lower);
    const bool tga = lower == QLatin1String("tga");
    // The size first: an image beyond the decode budget is refused before any pixels exist.
    // (SVG documents are drawn at 2048 px at most.)
    QSize size;
    if (avif)
        size = avifImageSize(bytes);
    else if (ownFormat)
        size = ownFormatImageSize(bytes, lower);
    else if (!svg)
        size = qtReaderSize(bytes, lower);
    // TGA files Qt's reader refuses (run-length compressed, colour-mapped) go through stb.
    if (tga && !size.isValid())
        size = tgaImageSize(bytes);
    if (size.isValid() && !fitsBudget(size, 1, budget)) {
        showHint(tooLargeImageHint(), kTooLargeHintMs);
        return false;
    }
    // Decoded as import decodes the file, from the bytes already read.
    QImage image;
    if (avif)
        image = decodeAvifImage(bytes);
    else if (ownFormat)
        image = decodeOwnFormatBytes(bytes, lower);
    else if (svg)
        image = decodeImageFile(path, item->exifOrientation); // checked above to be a regular file
    else if (isQtReaderSuffix(lower))
        image = qtReaderDecode(bytes, lower, item->exifOrientation);
    if (image.isNull() && tga)
        image = decodeTgaImage(bytes);
    if (image.isNull())
        return false;

    // The pixels from before, for undo (a cold item is made resident for them).
    const QImage oldImage = item->sourceImage();
    if (oldImage.isNull())
        return false;
    entry.item = item;
    entry.isText = false;
    entry.oldImage = oldImage;
    // Only bytes that encode the present pixels can come back with them.
    const EncodedSource oldSource = item->encodedSource();
    entry.oldBytes = oldSource.bytes;
    entry.oldFormat = oldSource.format;
    entry.oldPixelsEdited = oldSource.pixelsEdited;
    entry.newImage = image;
    if (!svg) {
        entry.newBytes = bytes;
        entry.newFormat = suffix;
    }
    item->setSourceImage(image);
    item->setEncodedSource(entry.newBytes, entry.newFormat);
    item->markPixelsEdited();
    return true;
}

void ImageCanvas::afterImageReloaded(MovableImageItem *item)
{
    refreshItemInViewport(item);
    // A fresh row of image facts, dated now.
    metadataStore.remove(item->uuid.toString(QUuid::WithoutBraces));
    metadataStore.put(ImageMetadata::fromItem(item));
}

void ImageCanvas::reloadSelectedFromSource()
{
    if (rejectIfLocked() || rejectIfBoardBusy())
        return;
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    if (selected.isEmpty())
        return;
    const QString message = reloadMissingMessage(selected);
    if (!message.isEmpty())
        emit undoToastRequested(message);

    std::vector<ReloadItemCommand::Entry> entries;
    for (QGraphicsItem *graphicsItem : selected) {
        auto *item = dynamic_cast<MovableImageItem *>(graphicsItem);
        if (!item)
            continue;
        ReloadItemCommand::Entry entry;
        if (!buildItemFromSource(item, entry))
            continue;
        if (!entry.isText)
            afterImageReloaded(item);
        entries.push_back(std::move(entry));
    }
    if (entries.empty())
        return;
    if (rhiViewport)
        rhiViewport->markAtlasDirty();
    pushUndoCommand(new ReloadItemCommand(this, std::move(entries)));
    // The new content at once (viewport and text overlay), not at the next frame.
    repaintViewport();
}

void ImageCanvas::reloadItemFromSource(MovableImageItem *item)
{
    if (rejectIfLocked() || !item || rejectIfBoardBusy())
        return;
    // Only an item of this board (a request may outlive its item's place on it).
    if (item->scene() != scene)
        return;
    const QString message = reloadMissingMessage({item});
    if (!message.isEmpty())
        emit undoToastRequested(message);
    std::vector<ReloadItemCommand::Entry> entries(1);
    if (!buildItemFromSource(item, entries.front()))
        return;
    const bool isText = entries.front().isText;
    if (!isText) {
        afterImageReloaded(item);
        if (rhiViewport)
            rhiViewport->markAtlasDirty();
    }
    pushUndoCommand(new ReloadItemCommand(this, std::move(entries)));
    repaintViewport();
}
