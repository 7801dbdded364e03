// Drag and drop onto the board from other programs and other windows of this one: files
// and folders, project files, the board's own item fragment, images and image addresses
// from web browsers, raw image data. The drop is classified at once; its work runs in the
// next event-loop turn, after the drop event has returned (the drag source is not kept
// waiting), and checks the lock again then.

#include "canvas/ImageCanvas.h"

#include "app/HangWatchdog.h"
#include "commands/LifecycleCommands.h"
#include "items/MovableImageItem.h"
#include "project/CrvFragment.h"
#include "render/RhiViewport.h"
#include "transfer/MimeImage.h"
#include "transfer/WebImageIntake.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace {

// Drop work waits for a running save, load or import for this long before trying again (ms).
constexpr int kDropBusyRetryMs = 100;

// Every URL of the data names a local file (a file manager's drop, whatever else the
// drag carries besides).
bool allUrlsLocal(const QMimeData *data)
{
    if (!data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
    return !urls.isEmpty() && std::all_of(urls.cbegin(), urls.cend(), [](const QUrl &u) { return u.isLocalFile(); });
}

// The dump file name of a format: every character but letters, digits, "." and "-"
// becomes "_".
QString dumpFileName(int index, const QString &format)
{
    QString safe = format;
    for (QChar &c : safe) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('.') && c != QLatin1Char('-'))
            c = QLatin1Char('_');
    }
    return QStringLiteral("%1_%2.bin").arg(index, 2, 10, QLatin1Char('0')).arg(safe);
}

// The first of the URLs whose local path names a project or board file (".crv" or ".bee",
// compared without regard to case); empty when none does.
QString droppedProjectPath(const QList<QUrl> &urls)
{
    for (const QUrl &url : urls) {
        const QString path = url.toLocalFile();
        if (path.endsWith(QLatin1String(".crv"), Qt::CaseInsensitive)
            || path.endsWith(QLatin1String(".bee"), Qt::CaseInsensitive))
            return path;
    }
    return QString();
}

} // namespace

bool ImageCanvas::isOwnDrag(const QDropEvent *event) const
{
    const QObject *source = event->source();
    if (!source)
        return false; // another program
    if (source == this || source == viewport())
        return true;
    for (const QObject *o = window(); o; o = o->parent()) {
        if (source == o)
            return true;
    }
    return false;
}

bool ImageCanvas::canAcceptMimeData(const QMimeData *data) const
{
    if (!data)
        return false;
    return data->hasFormat(QString::fromLatin1(CrvFragment::kMimeType)) || data->hasUrls() || mimeHasWebImage(data)
           || mimeHasRasterImage(data) || mimeHasAnimationFormat(data);
}

void ImageCanvas::dragEnterEvent(QDragEnterEvent *event)
{
    if (lockApplied) {
        event->ignore();
        return;
    }
    if (lcDragIn().isDebugEnabled())
        qCDebug(lcDragIn()) << "enter, formats:" << event->mimeData()->formats();
    if (isOwnDrag(event)) {
        event->ignore();
        return;
    }
    if (canAcceptMimeData(event->mimeData()))
        event->acceptProposedAction();
}

void ImageCanvas::dragMoveEvent(QDragMoveEvent *event)
{
    if (lockApplied || isOwnDrag(event)) {
        event->ignore();
        return;
    }
    if (canAcceptMimeData(event->mimeData()))
        event->acceptProposedAction();
}

void ImageCanvas::dropEvent(QDropEvent *event)
{
    recordBreadcrumb("drop");
    if (rejectIfLocked() || isOwnDrag(event)) {
        event->ignore();
        return;
    }
    const QMimeData *data = event->mimeData();
    if (!data) {
        event->ignore();
        return;
    }
    dumpDragInMime(data);

    // Whole viewport pixels, halves away from zero.
    const QPointF pos = event->position();
    const QPointF point = mapToScene(QPoint(qRound(pos.x()), qRound(pos.y())));

    // Deferred work runs once the drop has returned; a save, load or import still running
    // then (its event processing delivered the drop) is waited for, the lock checked again.
    const auto defer = [this](std::function<void()> work) {
        auto run = std::make_shared<std::function<void()>>();
        *run = [this, work, weak = std::weak_ptr<std::function<void()>>(run)] {
            if (boardBusy()) {
                if (auto again = weak.lock())
                    QTimer::singleShot(kDropBusyRetryMs, this, [again] { (*again)(); });
                return;
            }
            work();
        };
        QTimer::singleShot(0, this, [run] { (*run)(); });
    };

    // The board's own items.
    const QString fragmentType = QString::fromLatin1(CrvFragment::kMimeType);
    if (data->hasFormat(fragmentType)) {
        QString refusal;
        std::optional<CrvFragment::Fragment> fragment = CrvFragment::decode(data->data(fragmentType), &refusal);
        if (!refusal.isEmpty()) {
            // The board's own items, too many or too large: nothing else is tried.
            event->ignore();
            showHint(refusal, kTooLargeHintMs);
            return;
        }
        if (fragment) {
            event->acceptProposedAction();
            defer([this, fragment = std::move(*fragment), point] {
                if (rejectIfLocked())
                    return;
                CrvFragment::Pasted pasted = CrvFragment::materialize(this, fragment.data, point - fragment.center);
                commitPaste(pasted);
            });
            return;
        }
    }

    const auto takeUrls = [&] {
        const QList<QUrl> urls = data->urls();
        const QString project = droppedProjectPath(urls);
        event->acceptProposedAction();
        if (!project.isEmpty()) {
            // A project opens on its own; the other files of the drop are not used.
            QTimer::singleShot(0, this, [this, project] { emit crvFileDropped(project); });
            return;
        }
        defer([this, urls, point] { importDroppedUrls(urls, point); });
    };

    // Files from a file manager: imported as files even when the drag also carries their
    // images or addresses.
    if (allUrlsLocal(data)) {
        takeUrls();
        return;
    }

    // Animation bytes (a GIF, WebP or AVIF sequence dragged out of another program): one
    // animated item, even where the drag also offers its first frame as an image.
    const QByteArray animation = animatedMimeBytes(data);
    if (!animation.isEmpty()) {
        event->acceptProposedAction();
        defer([this, animation, point] {
            if (!rejectIfLocked())
                addImageFromBytes(animation, QStringLiteral("(dropped image)"), point);
        });
        return;
    }

    // Images and image addresses from web pages. The image's bytes are taken now and
    // decode on a worker once the drop has returned, within the decode budget; when they
    // give no image, the address is downloaded, or else the drop's URLs are taken.
    if (mimeHasWebImage(data)) {
        WebMimeSource web = webImageSource(data);
        if (!web.source.isEmpty()) {
            event->acceptProposedAction();
            defer([this, web = std::move(web), urls = data->urls(), point] {
                if (rejectIfLocked())
                    return;
                // With nothing else to try, data that gives no image is refused with a word.
                const bool fallback = !web.address.isEmpty() || !urls.isEmpty();
                bool unreadable = false;
                MovableImageItem *item = createItemFromMimeSource(web.source, web.label, nullptr, QString(), 0,
                                                                  fallback ? &unreadable : nullptr);
                if (item)
                    placeImportedItem(item, point);
                if (!unreadable)
                    return;
                const QString project = droppedProjectPath(urls);
                if (!web.address.isEmpty())
                    startWebImageDownload(web.address, point);
                else if (!project.isEmpty())
                    emit crvFileDropped(project);
                else
                    importDroppedUrls(urls, point);
            });
            return;
        }
        if (!web.address.isEmpty()) {
            startWebImageDownload(web.address, point);
            event->acceptProposedAction();
            return;
        }
    }

    if (data->hasUrls()) {
        takeUrls();
        return;
    }

    if (!mimeHasRasterImage(data)) {
        event->ignore();
        return;
    }
    // The data's bytes are taken now (the drag's data goes with the event); they decode
    // on a worker once the drop has returned.
    MimeImageSource source = mimeImageSource(data);
    qCDebug(lcDragIn()) << "raster drop of" << source.encoded.size() << "encoded image(s)";
    if (source.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    defer([this, source = std::move(source), point] {
        if (rejectIfLocked())
            return;
        if (MovableImageItem *item = createItemFromMimeSource(source, QStringLiteral("(dropped image)")))
            placeImportedItem(item, point);
    });
}

void ImageCanvas::dumpDragInMime(const QMimeData *data) const
{
    const QString folder = qEnvironmentVariable("CORVANA_DRAGIN_DUMP");
    if (folder.isEmpty() || !data)
        return;
    const QDir dir(folder);
    dir.mkpath(QStringLiteral("."));
    int index = 0;
    for (const QString &format : data->formats()) {
        // Qt's decoded image is no format of the data itself.
        if (format == QLatin1String("application/x-qt-image"))
            continue;
        const QString path = dir.filePath(dumpFileName(index++, format));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            continue;
        const QByteArray bytes = data->data(format);
        file.write(bytes);
        qCInfo(lcDragIn()) << "dumped" << format << bytes.size() << "bytes to" << path;
    }
}
