// Dragging board items out as files: payloads, PNG encoding, the staging folder, the
// system drag and the sweep of old staging folders.
//
// Every name that reaches the disk is cleaned first: base names lose path separators and
// the characters no file name may hold, extensions must be a short alphanumeric word
// (anything else, such as a project's "png/../../y", makes the item be encoded as PNG),
// and a path whose folder is not the staging folder is refused. So a hostile project can
// write nothing outside the staging folder.

#include "transfer/CanvasDragExport.h"

#include "app/HangWatchdog.h"
#include "items/AnimatedImageItem.h"
#include "items/MovableImageItem.h"
#include "project/CrvCodec.h"
#include "render/AvifDecoder.h"
#include "transfer/ImageExport.h"

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QGraphicsItem>
#include <QMimeData>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>
#include <vector>

Q_LOGGING_CATEGORY(dragOutCategory, "corvana.dragout", QtDebugMsg)

namespace CanvasDragExport {

namespace {

// Staging folders and other entries of the drag-out folder live this long (ms).
constexpr qint64 kStaleAfterMs = 86400000;
// The drag image fits this square (pixels) and comes from the mip level nearest to it.
constexpr int kDragImageExtent = 128;

// The item's full-size pixels for one write. A cold item's bytes are decoded for this
// write only and the item stays cold, so dragging many cold images out never makes them
// all resident at full size.
QImage fullPixelsForWrite(MovableImageItem *item)
{
    if (!item->cold)
        return item->pixels;
    return CrvCodec::decode(item->encodedBytes, item->exifOrientation).image;
}

bool isDecimalNumber(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// One file to write: content, extension, base name and the item it came from.
struct StagedEntry
{
    QByteArray bytes;
    QString extension;
    QString baseName;
    MovableImageItem *item = nullptr;
};

} // namespace

QString dragOutFolder()
{
    QString root = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (root.isEmpty())
        root = QDir::homePath() + QStringLiteral("/.cache/corvana");
    return root + QStringLiteral("/dragout");
}

QString sniffAnimationFormat(const QByteArray &bytes)
{
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return QStringLiteral("webp");
    if (bytes.size() >= 6 && (bytes.startsWith("GIF87a") || bytes.startsWith("GIF89a")))
        return QStringLiteral("gif");
    if (isAvifFile(bytes))
        return QStringLiteral("avif");
    return QString();
}

QString baseNameFromSource(const QString &path)
{
    if (path.isEmpty() || path == QLatin1String("clipboard"))
        return QString();
    if (path.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || path.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)
        || path.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
        return QString();
    return QFileInfo(path).completeBaseName();
}

QString itemBaseName(QGraphicsItem *item)
{
    auto *image = dynamic_cast<MovableImageItem *>(item);
    if (!image)
        return QString();
    if (!image->exportName.isEmpty())
        return image->exportName;
    return baseNameFromSource(image->sourcePath);
}

Payload makePayload(QGraphicsItem *item, int index)
{
    Payload payload;
    auto *image = dynamic_cast<MovableImageItem *>(item);
    if (!image)
        return payload;
    const QString n = QString::number(index + 1);
    const QString named = itemBaseName(item);
    const QString cleanName = named.isEmpty() ? QString() : ImageExport::sanitizeFileName(named);

    // An animation goes as its file when its bytes are a GIF, WebP or AVIF file; a frame
    // blob of our own goes as a PNG of the frame shown. An animation without bytes (a
    // cropped one) would write a frame blob only to send that PNG all the same: it writes
    // none, so the drag never waits for its frames to be encoded.
    if (auto *animated = dynamic_cast<AnimatedImageItem *>(image)) {
        const QByteArray bytes = animated->encodedAnimation;
        const QString extension = sniffAnimationFormat(bytes);
        if (!bytes.isEmpty() && !extension.isEmpty()) {
            payload.bytes = bytes;
            payload.extension = extension;
            payload.baseName = cleanName.isEmpty() ? QStringLiteral("animation_%1").arg(n) : cleanName;
            return payload;
        }
    } else if (!image->greyscale && image->hasCurrentEncodedSource()) {
        // Only bytes that still encode the pixels, and only under an extension that is a
        // plain word; anything else is encoded below.
        const QString extension = ImageExport::cleanExtension(image->encodedFormat.toLower());
        if (!extension.isEmpty()) {
            payload.bytes = image->encodedBytes;
            payload.extension = extension;
            payload.baseName = cleanName.isEmpty() ? QStringLiteral("image_%1").arg(n) : cleanName;
            return payload;
        }
    }

    QImage pixels;
    if (image->isAnimated()) {
        pixels = image->displayImage();
    } else {
        // Text, strokes, shapes and tables draw themselves; images give their pixels.
        pixels = image->renderToImage(1.0);
        if (pixels.isNull())
            pixels = fullPixelsForWrite(image);
        if (pixels.isNull()) {
            image->buildMipsSync();
            if (!image->mipLevels.empty())
                pixels = image->mipLevels.front();
        }
    }
    if (pixels.isNull())
        return payload;
    payload.image = pixels;
    payload.greyscale = image->greyscale;
    payload.imageBaseName = cleanName.isEmpty() ? QStringLiteral("image_%1").arg(n) : cleanName;
    return payload;
}

Payload encodePng(const Payload &payload)
{
    Payload result;
    if (!payload.bytes.isEmpty() || payload.image.isNull()) {
        result.bytes = payload.bytes;
        result.extension = payload.extension;
        result.baseName = payload.baseName;
        return result;
    }
    try {
        const QImage image = payload.greyscale ? greyscaleImage(payload.image) : payload.image;
        QByteArray bytes;
        QBuffer buffer(&bytes);
        if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
            return Payload();
        buffer.close();
        result.bytes = bytes;
        result.extension = QStringLiteral("png");
        result.baseName = payload.imageBaseName;
    } catch (...) {
        // Out of memory for a huge image: this entry gets no file, the others go on.
        return Payload();
    }
    return result;
}

void sweepStaleEntries(const QString &folder)
{
    QDir dir(folder);
    if (!dir.exists())
        return;
    const qint64 cutoff = QDateTime::currentMSecsSinceEpoch() - kStaleAfterMs;
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // A staging folder's name is "<pid>-<ms since the epoch>": its age is the stamp,
        // whatever the modification time says (a receiving program may touch the files).
        const QStringList parts = entry.fileName().split(QLatin1Char('-'));
        // A number too long for 64 bits reads as no number: the entry goes by its time.
        bool stamped = false;
        qint64 time = 0;
        if (parts.size() == 2 && isDecimalNumber(parts[0]) && isDecimalNumber(parts[1])) {
            parts[0].toLongLong(&stamped);
            if (stamped)
                time = parts[1].toLongLong(&stamped);
        }
        if (!stamped)
            time = entry.lastModified().toMSecsSinceEpoch();
        if (time >= cutoff)
            continue;
        const QString path = entry.absoluteFilePath();
        // A link is removed itself, never what it points to.
        const bool ok = entry.isDir() && !entry.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path);
        qCWarning(dragOutCategory) << "swept stale drag entry" << path << (ok ? "ok" : "FAILED");
    }
}

bool startDrag(QWidget *source, const QList<QGraphicsItem *> &items)
{
    recordBreadcrumb("dragout");
    if (items.isEmpty())
        return false;

    const QString folder = dragOutFolder();
    sweepStaleEntries(folder);
    qint64 stamp = QDateTime::currentMSecsSinceEpoch();
    const qint64 pid = QCoreApplication::applicationPid();
    QString staging = folder + QStringLiteral("/%1-%2").arg(pid).arg(stamp);
    // Each drag gets a folder of its own, even two drags within one millisecond.
    while (QFileInfo::exists(staging))
        staging = folder + QStringLiteral("/%1-%2").arg(pid).arg(++stamp);
    if (!QDir().mkpath(staging)) {
        qCWarning(dragOutCategory) << "could not create staging folder" << staging;
        return false;
    }
    const QString stagingAbsolute = QDir(staging).absolutePath();

    // Payloads in list order; entries that are not board items count but give nothing.
    std::vector<Payload> payloads;
    std::vector<MovableImageItem *> owners;
    payloads.reserve(size_t(items.size()));
    for (int j = 0; j < items.size(); ++j) {
        auto *image = dynamic_cast<MovableImageItem *>(items[j]);
        if (!image)
            continue;
        payloads.push_back(makePayload(image, j));
        owners.push_back(image);
    }

    // Writes one entry into the staging folder under a name not yet used in this drag.
    // Entries without bytes or extension get no file.
    QSet<QString> usedNames;
    QList<QUrl> urls;
    MovableImageItem *imageItem = nullptr;
    const auto writeEntry = [&](const StagedEntry &entry) {
        if (entry.bytes.isEmpty() || entry.extension.isEmpty())
            return;
        QString name = entry.baseName + QLatin1Char('.') + entry.extension;
        for (int counter = 1; usedNames.contains(name); ++counter)
            name = QStringLiteral("%1 (%2).%3").arg(entry.baseName).arg(counter).arg(entry.extension);
        usedNames.insert(name);
        const QString path = staging + QLatin1Char('/') + name;
        if (QFileInfo(path).absolutePath() != stagingAbsolute) {
            qCWarning(dragOutCategory) << "refused a name outside the staging folder:" << name;
            return;
        }
        QFile file(path);
        // The folder is new: an entry already there was not made by this drag.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            qCWarning(dragOutCategory) << "open for write failed:" << path << file.errorString();
            return;
        }
        const qint64 written = file.write(entry.bytes);
        const bool flushed = file.flush();
        file.close();
        if (written != entry.bytes.size() || !flushed || file.error() != QFileDevice::NoError) {
            qCWarning(dragOutCategory) << "short write" << path << "want" << entry.bytes.size() << "wrote" << written;
            QFile::remove(path);
            return;
        }
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser
                            | QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        qCWarning(dragOutCategory) << "wrote" << path << entry.bytes.size() << "bytes";
        urls.append(QUrl::fromLocalFile(path));
        if (!imageItem)
            imageItem = entry.item;
    };

    int pngCount = 0;
    for (const Payload &p : payloads) {
        if (p.bytes.isEmpty() && !p.image.isNull())
            ++pngCount;
    }
    if (pngCount > 0) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        std::vector<std::optional<QFuture<Payload>>> tasks(payloads.size());
        for (size_t i = 0; i < payloads.size(); ++i) {
            if (payloads[i].bytes.isEmpty() && !payloads[i].image.isNull())
                tasks[i] = QtConcurrent::run(encodePng, payloads[i]);
        }
        // In list order, each entry is written as soon as it is ready, so the writing
        // overlaps the encoding of the entries after it.
        for (size_t i = 0; i < payloads.size(); ++i) {
            Payload taken = std::move(payloads[i]);
            if (tasks[i]) {
                tasks[i]->waitForFinished();
                taken = tasks[i]->resultCount() > 0 ? tasks[i]->result() : Payload();
                tasks[i].reset();
            }
            writeEntry({taken.bytes, taken.extension, taken.baseName, owners[i]});
        }
        QApplication::restoreOverrideCursor();
        qCWarning(dragOutCategory) << "encoded" << pngCount << "PNG payload(s)";
    } else {
        for (size_t i = 0; i < payloads.size(); ++i)
            writeEntry({payloads[i].bytes, payloads[i].extension, payloads[i].baseName, owners[i]});
    }
    payloads.clear();

    if (urls.isEmpty()) {
        QDir(staging).removeRecursively();
        return false;
    }

    QByteArray uriList;
    QList<QByteArray> encoded;
    for (const QUrl &url : urls) {
        const QByteArray e = url.toEncoded(QUrl::FullyEncoded);
        uriList += e + "\r\n";
        encoded.append(e);
    }
    auto *mime = new QMimeData;
    mime->setData(QStringLiteral("text/uri-list"), uriList);
    QByteArray plain;
    for (int i = 0; i < encoded.size(); ++i) {
        if (i > 0)
            plain += '\n';
        plain += encoded[i];
    }
    mime->setData(QStringLiteral("text/plain"), plain);
    qCWarning(dragOutCategory) << "mime text/uri-list bytes=" << uriList;

    QWidget *dragSource = source ? source->window() : nullptr;
    if (!dragSource)
        dragSource = source;
    // internalWinId never creates a native window (a native child would stop the GPU
    // viewport from drawing).
    if (dragSource)
        qCWarning(dragOutCategory) << "QDrag source widget=" << dragSource->metaObject()->className()
                                   << "winId=" << quintptr(dragSource->internalWinId());
    else
        qCWarning(dragOutCategory) << "QDrag source widget=" << "null" << "winId=" << 0;

    QPointer<QDrag> drag = new QDrag(dragSource);
    drag->setMimeData(mime);
    if (imageItem) {
        QImage preview = imageItem->mipForExtent(kDragImageExtent);
        if (imageItem->greyscale && !preview.isNull())
            preview = greyscaleImage(preview);
        if (!preview.isNull()) {
            const QPixmap pixmap = QPixmap::fromImage(
                preview.scaled(kDragImageExtent, kDragImageExtent, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            drag->setPixmap(pixmap);
            drag->setHotSpot(QPoint(pixmap.width() / 2, pixmap.height() / 2));
        }
    }

    qCWarning(dragOutCategory) << "starting drag.exec() urls=" << urls.size() << "formats=" << mime->formats();
    const Qt::DropAction action = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    QObject *target = drag ? drag->target() : nullptr;
    qCWarning(dragOutCategory) << "drag.exec() returned action=" << action << "target=" << target;
    // The drag is not deleted here: on X11 the platform owns it after exec() and answers
    // the receiving program's request for the data from it, which arrives after exec()
    // has returned; Qt deletes it where the platform does not keep it. The staging folder
    // stays too: the receiver may read the files after the drop.
    return action != Qt::IgnoreAction;
}

} // namespace CanvasDragExport
