/*
 * Keeps copied board items as in-memory clones and pastes from them, while publishing the same
 * copy to the system clipboard. copy() clones the selection, then hands an item fragment and a
 * list of drawables to two pool threads, whose finished handlers meet in publish() on the GUI
 * thread through one shared state. The generation counter ties each publication to its copy, so
 * results that arrive after a newer copy are dropped. paste() prefers the held clones and falls
 * back to decoding the fragment. Clipboard change notices delete the clones once the content is
 * judged to be another program's.
 */
#include "transfer/ClipboardService.h"

#include "canvas/ImageCanvas.h"
#include "items/AnimatedImageItem.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "items/TableItem.h"
#include "platform/SystemClipboard.h"
#include "transfer/CorvanaImageMimeData.h"
#include "transfer/DecodeBudget.h"
#include "transfer/ItemCloning.h"
#include "transfer/MimeImage.h"

#include <QBuffer>
#include <QClipboard>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QImageWriter>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace {

QPointer<ClipboardService> &serviceInstance()
{
    // A QPointer turns null by itself when the application object deletes the service, so
    // instance() can tell that it must create a new one instead of returning a dangling pointer.
    static QPointer<ClipboardService> service;
    return service;
}

// How much an item's scene transform enlarges it (1 for no scaling).
double transformScale(const QTransform &transform)
{
    // The root of the absolute determinant, which rotation and mirroring leave unchanged: a
    // quarter turn at scale 2 has m12 = 2 and m21 = -2, so the determinant is 4 and the result 2.
    // Unequal axes give their geometric mean.
    return std::sqrt(std::abs(transform.m11() * transform.m22() - transform.m12() * transform.m21()));
}

bool hasTranslucentPixel(const QImage &image)
{
    if (!image.hasAlphaChannel())
        return false;
    // The scan below reads each pixel as a 32-bit QRgb, so other formats are converted first.
    // Premultiplied or not makes no difference, as only the alpha is looked at.
    const QImage argb = image.format() == QImage::Format_ARGB32_Premultiplied || image.format() == QImage::Format_ARGB32
                            ? image
                            : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < argb.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(row[x]) < 255)
                return true;
        }
    }
    return false;
}

// The scale at which a composition of `size` scene units fits the decode budget.
double fittingScale(QSizeF size, QSize *pixels)
{
    double scale = 1.0;
    const qint64 limit = DecodeBudget::defaultLimit();
    // Each side is at least one pixel, so a selection 0.3 units high still gives a valid image
    // size.
    const auto sized = [&size](double s) {
        return QSize(qMax(1, int(std::lround(size.width() * s))), qMax(1, int(std::lround(size.height() * s))));
    };
    *pixels = sized(scale);
    if (fitsBudget(*pixels, 1, limit))
        return scale;
    // Four bytes per pixel, and the scale counts on both axes, hence the root. With a limit of
    // 400,000,000 bytes, 20000 x 20000 units need 1,600,000,000, so the scale is sqrt(0.25) = 0.5
    // and the image 10000 x 10000.
    scale = std::sqrt(double(limit) / (size.width() * size.height() * 4.0));
    *pixels = sized(scale);
    // Rounding, or a side held at one pixel, can leave the size just over the limit; shrinking by
    // one percent at a time brings it under.
    while (!fitsBudget(*pixels, 1, limit) && scale > 0) {
        scale *= 0.99;
        *pixels = sized(scale);
    }
    return scale;
}

// The encoded fragment and the frame blobs written for it on the worker.
struct EncodedFragment
{
    QByteArray bytes;
    QList<QByteArray> frameBlobs;
};

} // namespace

ClipboardService *ClipboardService::instance()
{
    QPointer<ClipboardService> &service = serviceInstance();
    if (!service)
        service = new ClipboardService(QCoreApplication::instance());
    return service;
}

ClipboardService::ClipboardService(QObject *parent)
    : QObject(parent)
    , instanceId(QUuid::createUuid())
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        connect(clipboard, &QClipboard::dataChanged, this, &ClipboardService::onClipboardChanged);
}

ClipboardService::~ClipboardService()
{
    // The clones are in no scene and are not QObject children of the service, so nothing else
    // would delete them.
    clearClones();
}

void ClipboardService::clearClones()
{
    for (MovableImageItem *item : heldItems)
        delete item;
    heldItems.clear();
    // The links are indices into heldItems and mean nothing once that list is emptied.
    heldTitleLinks.clear();
    for (HeldGroup &held : heldGroups) {
        // The title clones were made without a parent, so deleting the group does not reach them.
        // The group's member clones are its children and go with it.
        for (HeldTitle &title : held.titles)
            delete title.title;
        delete held.group;
    }
    heldGroups.clear();
}

void ClipboardService::copy(const std::vector<GroupItem *> &groups, const std::vector<MovableImageItem *> &items,
                            std::function<void()> onTooLarge)
{
    // Runs before anything is cloned, so copying an empty selection also leaves no held clones
    // behind.
    clearClones();
    QRectF bounds;
    for (GroupItem *group : groups) {
        CloneMap map;
        GroupItem *clone = cloneGroupItem(group, nullptr, map);
        // A clone without a parent has its position in scene coordinates, hence scenePos() here;
        // pasteClones() relies on this when it adds its offset to pos().
        clone->setPos(group->scenePos());
        clone->setRotation(group->rotation());
        clone->setScale(group->scale());
        HeldGroup held{clone, {}};
        // The titles of the group and of everything in it, as clones that name their
        // hosts among the clones.
        linkClonedTitles(map, [&held](MovableTextItem *title, QGraphicsItem *hostClone) {
            // Kept off the board and unattached: cloneTitle places and links it on paste.
            MovableTextItem *titleClone = cloneTitle(title, nullptr, title->titleOffset, QPointF(), nullptr);
            held.titles.push_back({titleClone, hostClone, title->titleOffset});
        });
        bounds |= group->sceneBoundingRect();
        heldGroups.push_back(std::move(held));
    }
    for (MovableImageItem *item : items) {
        bounds |= item->sceneBoundingRect();
        MovableImageItem *clone = cloneCanvasItem(item);
        // The scene position again, as the clone has no parent.
        clone->setPos(item->scenePos());
        clone->setRotation(item->rotation());
        clone->setScale(item->scale());
        clone->setOpacity(item->opacity());
        clone->setZValue(item->zValue());
        heldItems.push_back(clone);
    }
    // Records which copied text belongs to which copied item, by index, since heldItems has the
    // same order as items. With items {A, T} and T the title of A, the link is {1, 0, offset}. A
    // title whose host was not copied gets no link and is pasted on its own.
    for (size_t i = 0; i < items.size(); ++i) {
        const auto *title = dynamic_cast<const MovableTextItem *>(items[i]);
        MovableImageItem *host = title ? title->hostImage() : nullptr;
        const auto hostAt = host ? std::find(items.begin(), items.end(), host) : items.end();
        if (hostAt != items.end())
            heldTitleLinks.push_back({int(i), int(hostAt - items.begin()), title->titleOffset});
    }
    // The reference point for both ways of pasting: it goes into the fragment and is what
    // pasteClones() measures its offset from.
    heldCentre = bounds.center();
    // Raised by every copy, even of nothing: a pending publication of an earlier copy
    // must not land after this one.
    ++generation;
    if (groups.empty() && items.empty())
        return;

    // Animations without bytes (cropped ones) are taken as their frames; the worker below
    // writes their frame blobs, and the items keep them when it is done.
    FrameBlobAdoption adoption;
    // Built here on the GUI thread from the live items; the worker then encodes this data without
    // touching the items.
    CrvFragment::Fragment fragment = CrvFragment::fromSelection(groups, items, heldCentre, &adoption);
    fragment.instance = instanceId;
    fragment.generation = generation;

    // One table alone: other programs get its text and HTML, this program the items.
    if (groups.empty() && items.size() == 1 && items.front()->isTableItem()) {
        const auto *table = static_cast<const TableItem *>(items.front());
        auto *mime = new TableMimeData;
        mime->setText(table->toPlainText());
        mime->setHtml(table->toHtml());
        // Encoded at once on the GUI thread, with no watcher or publish(). If no bytes result, the
        // table still goes out as text and HTML.
        const QByteArray bytes = CrvFragment::encode(fragment);
        if (!bytes.isEmpty())
            mime->setData(QString::fromLatin1(CrvFragment::kMimeType), bytes);
        setSystemClipboard(mime, false);
        return;
    }

    QRectF rect;
    std::vector<ComposeSource> sources = collectComposeSources(groups, items, &rect);
    if (sources.empty() || rect.width() <= 0 || rect.height() <= 0)
        return;

    // Shared by both finished handlers, which run in this object's thread, so its fields need no
    // lock. The last handler to let go of it frees it.
    auto state = std::make_shared<CopyPublishState>();
    state->onTooLarge = std::move(onTooLarge);
    // The handlers compare this copy of the number with the member, which later copies raise.
    const qint64 copyGeneration = generation;

    // Both watchers are connected before they get their futures, so a job that ends quickly cannot
    // finish unnoticed.
    auto *fragmentWatcher = new QFutureWatcher<EncodedFragment>(this);
    connect(fragmentWatcher, &QFutureWatcher<EncodedFragment>::finished, this,
            [this, fragmentWatcher, copyGeneration, state, adoption] {
                const EncodedFragment encoded = fragmentWatcher->result();
                fragmentWatcher->deleteLater();
                // The blobs are the items' whether or not a later copy owns the clipboard.
                adoption.adopt(encoded.frameBlobs);
                state->fragmentBytes = encoded.bytes;
                state->fragmentTooLarge = state->fragmentBytes.isEmpty();
                state->fragmentDone = true;
                publish(copyGeneration, state);
            });
    auto *imageWatcher = new QFutureWatcher<ClipboardImageResult>(this);
    connect(imageWatcher, &QFutureWatcher<ClipboardImageResult>::finished, this,
            [this, imageWatcher, copyGeneration, state] {
                const ClipboardImageResult result = imageWatcher->result();
                state->image = result.image;
                state->png = result.png;
                state->imageDone = true;
                imageWatcher->deleteLater();
                publish(copyGeneration, state);
            });
    fragmentWatcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [fragment = std::move(fragment)] {
        EncodedFragment encoded;
        // An exception that left the job would be stored in the future and thrown again by
        // result() on the GUI thread; empty bytes are returned instead.
        try {
            encoded.bytes = CrvFragment::encode(fragment, &encoded.frameBlobs);
        } catch (...) {
            return EncodedFragment();
        }
        return encoded;
    }));
    // The sources are moved into the job. Their QImages are implicitly shared, so a later edit of
    // an item's pixels detaches and does not change what the worker draws.
    imageWatcher->setFuture(
        QtConcurrent::run(QThreadPool::globalInstance(), [sources = std::move(sources), rect] {
            try {
                return composeSelectionImage(sources, rect);
            } catch (...) {
                return ClipboardImageResult();
            }
        }));
}

std::vector<ComposeSource> ClipboardService::collectComposeSources(const std::vector<GroupItem *> &groups,
                                                                   const std::vector<MovableImageItem *> &items,
                                                                   QRectF *rect)
{
    std::vector<MovableImageItem *> all = items;
    for (GroupItem *group : groups) {
        // The group's images, its own titles, then the titles of those images.
        std::vector<MovableImageItem *> members;
        collectGroupImages(group, members);
        all.insert(all.end(), members.begin(), members.end());
        // A title that sits inside the group is one of its images already.
        const auto addTitles = [&all, &members](const std::vector<MovableTextItem *> &titles) {
            for (MovableTextItem *title : titles) {
                if (title && std::find(members.begin(), members.end(), title) == members.end())
                    all.push_back(title);
            }
        };
        addTitles(titlesOf(group));
        for (MovableImageItem *member : members)
            addTitles(titlesOf(member));
    }

    std::vector<ComposeSource> sources;
    sources.reserve(all.size());
    QRectF bounds;
    for (MovableImageItem *item : all) {
        // Counted before the null test below, so an item that yields no image still takes up its
        // space in the composition.
        bounds |= item->sceneBoundingRect();
        ComposeSource source;
        source.transform = item->sceneTransform();
        source.opacity = item->effectiveOpacity();
        source.flipH = item->flippedH;
        source.flipV = item->flippedV;
        source.greyscale = item->greyscale;
        // Vector kinds draw themselves; they hold no pixels.
        if (item->isTextItem() || item->isDrawItem() || item->isAnnotationItem() || item->isTableItem()) {
            // Rendered at the item's own scale when enlarged, to stay sharp, and never below 1:
            // scale 3 renders at 3, scale 0.5 at 1. The target stays in item coordinates because
            // the transform does the sizing.
            source.image = item->renderToImage(qMax(item->scale(), 1.0));
            source.targetRect = item->boundingRect();
        } else {
            source.targetRect = QRectF(QPointF(0, 0), QSizeF(item->fullSize));
            if (item->isAnimated()) {
                // An animation goes as the frame it shows at the copy.
                source.image = item->displayImage();
            } else if (item->cold) {
                // Never made resident for a copy: the level nearest the size it will be
                // drawn at (the composition is at most 1:1 with the scene).
                const double drawnScale = transformScale(source.transform);
                // The longer side as drawn in the scene: 4000 x 3000 at scale 0.25 asks for an
                // extent of 1000. The qMax below keeps the request at one or more.
                const int extent = int(std::ceil(qMax(item->fullSize.width(), item->fullSize.height()) * drawnScale));
                source.image = item->mipForExtent(qMax(1, extent));
            } else {
                source.image = item->pixels;
            }
        }
        if (source.image.isNull())
            continue;
        sources.push_back(std::move(source));
    }
    if (rect)
        *rect = bounds;
    return sources;
}

ClipboardImageResult ClipboardService::composeSelectionImage(const std::vector<ComposeSource> &sources,
                                                             const QRectF &rect)
{
    ClipboardImageResult result;
    QSize size;
    const double scale = fittingScale(rect.size(), &size);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // QImage is null when its memory cannot be had; the empty result tells publish() that there is
    // no image.
    if (image.isNull())
        return result;
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Qt applies the left factor first: the rectangle's corner moves to the origin, then
        // everything is scaled. With x = 100 and scale 0.5, scene x 300 lands at (300 - 100) * 0.5
        // = 100.
        const QTransform toImage = QTransform::fromTranslate(-rect.x(), -rect.y()) * QTransform::fromScale(scale, scale);
        for (const ComposeSource &source : sources) {
            QTransform transform = source.transform * toImage;
            if (source.flipH || source.flipV) {
                // Mirrors about the target's centre, before the item's own transform, so the item
                // stays in place. In a target 200 wide, x = 30 becomes -70, then 70, then 170.
                const QPointF c = source.targetRect.center();
                transform = QTransform::fromTranslate(-c.x(), -c.y())
                            * QTransform::fromScale(source.flipH ? -1 : 1, source.flipV ? -1 : 1)
                            * QTransform::fromTranslate(c.x(), c.y()) * transform;
            }
            painter.setTransform(transform);
            painter.setOpacity(source.opacity);
            const QImage drawn = source.greyscale ? greyscaleImage(source.image) : source.image;
            // The whole source image is stretched over the target, so a smaller mip level fills
            // the same area as the full pixels would.
            painter.drawImage(source.targetRect, drawn, QRectF(QPointF(0, 0), QSizeF(drawn.size())));
        }
    }
    result.image = image;
    if (hasTranslucentPixel(image)) {
        QBuffer buffer(&result.png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        // A failed write may leave partial bytes in the buffer; they are dropped so that they
        // cannot pass for a PNG.
        if (!writer.write(image))
            result.png.clear();
    }
    return result;
}

// Called once by each finished handler, in either order. If the fragment is first, it is set alone
// and then set again together with the image; if the image is first, it waits for the fragment and
// both go out in one step.
void ClipboardService::publish(qint64 copyGeneration, const std::shared_ptr<CopyPublishState> &state)
{
    // A newer copy owns the clipboard; the items must be ready before anything is set.
    if (copyGeneration != generation || !state->fragmentDone)
        return;
    const QString fragmentType = QString::fromLatin1(CrvFragment::kMimeType);
    if (!state->imageDone) {
        // Other windows can paste the items before the composed image exists.
        if (!state->fragmentBytes.isEmpty() && !state->itemsPublished) {
            // The clipboard takes ownership of what it is given, so the later publication with the
            // image builds a new object and adds the fragment again.
            auto *mime = new QMimeData;
            mime->setData(fragmentType, state->fragmentBytes);
            setSystemClipboard(mime, false);
            state->itemsPublished = true;
        }
        return;
    }
    // Without an image there is something left to set only if the fragment has bytes and has not
    // gone out already.
    if (state->image.isNull() && (state->fragmentBytes.isEmpty() || state->itemsPublished))
        return;
    QMimeData *mime = state->image.isNull() ? new QMimeData : createImageMimeData(state->image, state->png);
    if (!state->fragmentBytes.isEmpty())
        mime->setData(fragmentType, state->fragmentBytes);
    setSystemClipboard(mime, !state->png.isEmpty());
    if (state->fragmentTooLarge && state->onTooLarge)
        state->onTooLarge();
}

// Takes ownership of the mime object: QClipboard owns it after setMimeData(), and without a
// clipboard it is deleted here.
void ClipboardService::setSystemClipboard(QMimeData *mime, bool flush)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        delete mime;
        return;
    }
    // dataChanged can arrive while setMimeData() is still running; without this flag
    // onClipboardChanged() could take our own content for another program's and delete the clones
    // just made.
    selfChange = true;
    clipboard->setMimeData(mime, QClipboard::Clipboard);
    if (flush && flushSystemClipboard())
        lastSequenceNumber = systemClipboardSequenceNumber();
    selfChange = false;
}

void ClipboardService::onClipboardChanged()
{
    // Our own publications, and changes while the clipboard is still ours, keep the
    // clones. Where ownership cannot be told, any change we did not make counts as
    // another program's.
    if (selfChange || processOwnsSystemClipboard())
        return;
    // An unchanged number means the content is still what we flushed: stored 57 and current 57
    // keep the clones, a current 58 drops them. Zero means that no flush has been recorded, so the
    // clones go.
    if (lastSequenceNumber == 0 || lastSequenceNumber != systemClipboardSequenceNumber())
        clearClones();
}

bool ClipboardService::canPaste() const
{
    if (hasHeldClones())
        return true;
    const QClipboard *clipboard = QGuiApplication::clipboard();
    const QMimeData *mime = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    if (!mime)
        return false;
    // Wider than paste(), which reads the fragment alone: for a plain image or URLs this is true
    // while paste() returns nothing.
    return mime->hasFormat(QString::fromLatin1(CrvFragment::kMimeType)) || mime->hasImage() || mime->hasUrls()
           || mimeHasAnimationFormat(mime);
}

CrvFragment::Pasted ClipboardService::paste(ImageCanvas *canvas, QPointF scenePoint, QString *refusal)
{
    // Cleared first, so a reason left from an earlier paste is not shown for this one.
    if (refusal)
        refusal->clear();
    if (!hasHeldClones()) {
        const QClipboard *clipboard = QGuiApplication::clipboard();
        return pasteFragment(canvas, clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr, scenePoint,
                             refusal);
    }
    return pasteClones(canvas, scenePoint);
}

CrvFragment::Pasted ClipboardService::pasteFragment(ImageCanvas *canvas, const QMimeData *mime, QPointF scenePoint,
                                                    QString *refusal)
{
    const QString fragmentType = QString::fromLatin1(CrvFragment::kMimeType);
    if (!canvas || !mime || !mime->hasFormat(fragmentType))
        return {};
    const std::optional<CrvFragment::Fragment> fragment = CrvFragment::decode(mime->data(fragmentType), refusal);
    if (!fragment)
        return {};
    // The last argument is the shift that brings the copied centre to the point: centre (100, 50)
    // and point (300, 80) move everything by (200, 30).
    CrvFragment::Pasted pasted = CrvFragment::materialize(canvas, fragment->data, scenePoint - fragment->center);
    // Entries the readers left out (a stroke of more points than any hand draws, an item
    // of the wrong kind) are told; the rest is pasted.
    const int leftOut = pasted.problems.total() - pasted.problems.wrongTypes - pasted.problems.duplicateUuids;
    if (refusal && leftOut > 0)
        *refusal = tr("%n copied item(s) could not be pasted: too large or damaged.", nullptr, leftOut);
    return pasted;
}

CrvFragment::Pasted ClipboardService::pasteClones(ImageCanvas *canvas, QPointF scenePoint)
{
    CrvFragment::Pasted pasted;
    if (!canvas)
        return pasted;
    const QPointF delta = scenePoint - heldCentre;
    for (MovableImageItem *held : heldItems) {
        // Clones the clone, so the held one stays out of the scene and can be pasted again.
        MovableImageItem *item = cloneCanvasItem(held);
        item->setPos(held->pos() + delta);
        item->setRotation(held->rotation());
        item->setScale(held->scale());
        item->setOpacity(held->opacity());
        item->setZValue(held->zValue());
        canvas->addItem(item);
        pasted.items.push_back(item);
    }
    // A second pass, because a title may come before its host in copy order and both copies must
    // exist. Indices match as the loop above adds one item for each held item.
    for (const HeldTitleLink &link : heldTitleLinks) {
        if (link.titleIndex < 0 || link.hostIndex < 0 || size_t(link.titleIndex) >= pasted.items.size()
            || size_t(link.hostIndex) >= pasted.items.size())
            continue;
        auto *title = dynamic_cast<MovableTextItem *>(pasted.items[size_t(link.titleIndex)]);
        if (!title)
            continue;
        title->attachTo(pasted.items[size_t(link.hostIndex)]);
        title->titleOffset = link.offset;
        // Comes last, after the host and the offset are both set.
        title->followHost();
    }
    for (const HeldGroup &held : heldGroups) {
        // Leads from each held member to its new copy. The titles below look up their hosts here,
        // since heldTitle.host points into the held group and not into the pasted one.
        CloneMap map;
        GroupItem *group = cloneGroupItem(held.group, canvas, map);
        group->setPos(held.group->pos() + delta);
        group->setRotation(held.group->rotation());
        group->setScale(held.group->scale());
        canvas->addGroupItem(group);
        pasted.groups.push_back(group);
        // Titles inside the group came along as members; they follow their hosts' copies.
        linkClonedTitles(map, {});
        for (const HeldTitle &heldTitle : held.titles) {
            QGraphicsItem *host = map.value(heldTitle.host, nullptr);
            MovableTextItem *title = cloneTitle(heldTitle.title, host, heldTitle.offset, delta, canvas);
            pasted.titleLinks.push_back({title, host, heldTitle.offset});
        }
    }
    return pasted;
}
