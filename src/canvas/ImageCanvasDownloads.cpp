// Web image downloads: each address runs its own curl (WebImageFetcher); the pill in the
// bottom-right corner shows, after half a second, how many run, the percentage of a lone
// download, and Cancel. A body larger than the most a download takes is refused with a
// hint naming the address and that size. A finished body decodes on a worker, checked
// against the decode budget from its header first, then lands centred on the point where
// the address was dropped, sourced by the address.

#include "canvas/ImageCanvas.h"

#include "commands/LifecycleCommands.h"
#include "items/AnimatedImageItem.h"
#include "render/RhiViewport.h"

#include "transfer/DecodeBudget.h"
#include "transfer/FileImport.h"
#include "transfer/MimeImage.h"
#include "transfer/WebImageFetcher.h"
#include "transfer/WebImageIntake.h"
#include "widgets/DownloadPill.h"

#include <QLocale>
#include <QUrl>

namespace {

// Download failures and unreadable bodies stay this long on the hint label (ms).
constexpr int kDownloadHintMs = 4000;
// Addresses longer than this are shown shortened in the middle.
constexpr int kShownAddressChars = 120;

// The refusal of a body larger than the most a download takes: the address and the size.
QString bodyTooLargeHint(const QString &url, qint64 limitBytes)
{
    QString shown = url;
    if (shown.size() > kShownAddressChars)
        shown = shown.left(kShownAddressChars / 2) + QChar(0x2026) + shown.right(kShownAddressChars / 2 - 1);
    return ImageCanvas::tr("Couldn't download %1: the image is larger than %2")
        .arg(shown, QLocale().formattedDataSize(limitBytes, 1, QLocale::DataSizeTraditionalFormat));
}
// While a save, load or import runs, a finished download waits this long before trying
// again (ms).
constexpr int kBusyRetryMs = 100;

} // namespace

void ImageCanvas::createDownloadPill()
{
    downloadPill = new DownloadPill(this);
    downloadPill->hide();
    downloadPillTimer.setSingleShot(true);
    connect(&downloadPillTimer, &QTimer::timeout, this, &ImageCanvas::onDownloadPillTimer);
    connect(downloadPill, &DownloadPill::cancelRequested, this, &ImageCanvas::cancelWebDownloads);
}

void ImageCanvas::startWebImageDownload(const QString &url, QPointF scenePoint)
{
    startWebFetch(
        url, [this, url, scenePoint](const QByteArray &body) { deliverDownloadedImage(body, url, scenePoint); },
        [this, url](const QString &reason) {
            const QString host = QUrl(url, QUrl::TolerantMode).host();
            showHint(host.isEmpty() ? tr("Couldn't download image (%1)").arg(reason)
                                    : tr("Couldn't download image from %1 (%2)").arg(host, reason),
                     kDownloadHintMs);
        });
}

void ImageCanvas::startWebFetch(const QString &url, std::function<void(const QByteArray &)> onBody,
                                std::function<void(const QString &)> onFailure)
{
    if (!isWebUrl(url))
        return;
    auto *fetcher = new WebImageFetcher(this);
    webFetchers.insert(fetcher);
    connect(fetcher, &WebImageFetcher::progress, this, [this](int percent) {
        if (downloadPill->isVisible())
            downloadPill->setProgress(webFetchers.size() == 1 ? percent : -1);
    });
    connect(fetcher, &WebImageFetcher::finished, this, [this, fetcher, onBody](const QByteArray &body) {
        webFetchers.remove(fetcher);
        fetcher->deleteLater();
        updateDownloadPill();
        onBody(body);
    });
    connect(fetcher, &WebImageFetcher::failed, this, [this, fetcher, url, onFailure](const QString &reason) {
        webFetchers.remove(fetcher);
        fetcher->deleteLater();
        updateDownloadPill();
        if (fetcher->exceededBudget())
            showHint(bodyTooLargeHint(url, fetcher->limit()), kTooLargeHintMs);
        else
            onFailure(reason);
    });
    fetcher->fetch(url);

    if (downloadPill->isVisible())
        downloadPill->setCount(int(webFetchers.size()));
    else if (!downloadPillTimer.isActive())
        downloadPillTimer.start(kDownloadPillDelayMs);
}

void ImageCanvas::onDownloadPillTimer()
{
    if (!webFetchers.isEmpty())
        downloadPill->showBusy(int(webFetchers.size()));
}

void ImageCanvas::updateDownloadPill()
{
    if (webFetchers.isEmpty()) {
        downloadPillTimer.stop();
        downloadPill->hide();
        return;
    }
    if (downloadPill->isVisible()) {
        downloadPill->setCount(int(webFetchers.size()));
        if (webFetchers.size() != 1)
            downloadPill->setProgress(-1);
    }
}

void ImageCanvas::cancelWebDownloads()
{
    downloadPillTimer.stop();
    const QSet<WebImageFetcher *> running = std::exchange(webFetchers, {});
    for (WebImageFetcher *fetcher : running) {
        fetcher->cancel();
        fetcher->deleteLater();
    }
    downloadPill->hide();
}

void ImageCanvas::deliverDownloadedImage(const QByteArray &bytes, const QString &label, QPointF scenePoint)
{
    if (boardBusy()) {
        // Nothing may join the board while a save or load walks it; the image follows
        // once that is over.
        QTimer::singleShot(kBusyRetryMs, this,
                           [this, bytes, label, scenePoint] { deliverDownloadedImage(bytes, label, scenePoint); });
        return;
    }
    // The canvas was locked while the download ran: nothing is added.
    if (rejectIfLocked())
        return;
    addImageFromBytes(bytes, label, scenePoint);
}

void ImageCanvas::addImageFromBytes(const QByteArray &bytes, const QString &label, QPointF scenePoint)
{
    if (bytes.isEmpty())
        return;
    MovableImageItem *item = nullptr;
    if (isAnimatedImageData(bytes)) {
        // An animation plays on the board as one item, centred on the point like a still.
        bool refused = false;
        item = createAnimatedItemFromBytes(bytes, label, &refused);
        if (!item && !refused)
            showHint(tr("Unsupported image format"), kDownloadHintMs);
    } else {
        // A still decodes on a worker within a budget of its own, as pasted image data
        // does; a refusal shows its hint.
        MimeImageSource source;
        source.encoded.append({QString(), bytes});
        item = createItemFromMimeSource(source, label, nullptr, tr("Unsupported image format"), kDownloadHintMs);
    }
    if (!item)
        return;
    placeImportedItem(item, scenePoint);
}
