#include "commands/ReloadItemCommand.h"

#include "canvas/ImageCanvas.h"
#include "items/AnimatedImageItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"

#include <QCoreApplication>

ReloadItemCommand::ReloadItemCommand(ImageCanvas *canvasIn, std::vector<Entry> entriesIn, QUndoCommand *parent)
    : MemoryAwareUndoCommand(parent)
    , canvas(canvasIn)
    , entries(std::move(entriesIn))
{
    if (entries.size() == 1)
        setText(QCoreApplication::translate("QObject", "Reload from Source"));
    else
        setText(QCoreApplication::translate("QObject", "Reload %1 Items from Source")
                    .arg(static_cast<qulonglong>(entries.size())));
}

void ReloadItemCommand::undoChange()
{
    apply(false);
}

void ReloadItemCommand::redoChange()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    apply(true);
}

void ReloadItemCommand::apply(bool newSide)
{
    bool textChanged = false;
    for (const Entry &entry : entries) {
        if (entry.isText) {
            if (auto *text = dynamic_cast<MovableTextItem *>(entry.item)) {
                const QString &content = newSide ? entry.newText : entry.oldText;
                if (newSide ? entry.newTextPlain : entry.oldTextPlain)
                    text->setLongPlainText(content);
                else
                    text->setHtml(content);
                textChanged = true;
            }
            continue;
        }
        if (entry.isAnimated) {
            // An animated entry takes effect only on an animated item.
            if (auto *animation = dynamic_cast<AnimatedImageItem *>(entry.item)) {
                animation->setFrames(QList<QImage>(newSide ? entry.newFrames : entry.oldFrames),
                                     QList<int>(newSide ? entry.newDelays : entry.oldDelays),
                                     newSide ? entry.newAnimationBytes : entry.oldAnimationBytes);
                if (canvas)
                    canvas->refreshItemInViewport(animation);
            }
            continue;
        }
        auto *item = dynamic_cast<MovableImageItem *>(entry.item);
        if (!item)
            continue;
        const QImage &image = newSide ? entry.newImage : entry.oldImage;
        const QByteArray &bytes = newSide ? entry.newBytes : entry.oldBytes;
        const QString &format = newSide ? entry.newFormat : entry.oldFormat;
        if (image.isNull() && item->cold) {
            // No pixels to install: the cold item keeps its levels and takes the bytes.
            item->setEncodedSource(bytes, format);
        } else if (image.isNull()) {
            // No pixels for a resident item either: it keeps what it shows rather than
            // becoming empty.
            continue;
        } else {
            item->setSourceImage(image);
            // The reloaded side is saved from its pixels. The side from before goes back
            // with the bytes and the edited mark it had, so undoing a reload restores
            // exactly what the board held (a JPEG stays the JPEG file it came from);
            // without bytes of its own it is saved from its pixels.
            if (newSide) {
                item->setEncodedSource(bytes, format);
                item->markPixelsEdited();
            } else {
                item->restoreEncodedSource({bytes, format, entry.oldPixelsEdited});
            }
        }
        if (canvas)
            canvas->refreshItemInViewport(item);
    }
    if (canvas && textChanged)
        canvas->updateTextOverlay();
}

void ReloadItemCommand::releaseMemory()
{
    for (Entry &entry : entries) {
        entry.oldImage = QImage();
        entry.newImage = QImage();
        entry.oldBytes.clear();
        entry.newBytes.clear();
        entry.oldFrames.clear();
        entry.newFrames.clear();
        entry.oldAnimationBytes.clear();
        entry.newAnimationBytes.clear();
        entry.oldText.clear();
        entry.newText.clear();
    }
}

qint64 ReloadItemCommand::memoryBytes() const
{
    qint64 bytes = 0;
    for (const Entry &entry : entries) {
        bytes += entry.oldImage.sizeInBytes() + entry.newImage.sizeInBytes();
        bytes += entry.oldBytes.size() + entry.newBytes.size();
        for (const QImage &frame : entry.oldFrames)
            bytes += frame.sizeInBytes();
        for (const QImage &frame : entry.newFrames)
            bytes += frame.sizeInBytes();
        bytes += entry.oldAnimationBytes.size() + entry.newAnimationBytes.size();
        bytes += 2 * (qint64(entry.oldText.size()) + qint64(entry.newText.size()));
    }
    return bytes;
}
