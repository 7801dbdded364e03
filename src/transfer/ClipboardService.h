// The process-wide carrier of board items through the clipboard.
//
// A copy does two things. It keeps clones of the copied groups and items in memory (held
// clones), so that Paste in any window of this process recreates them at once, nothing
// encoded or decoded. And it publishes the copy to the system clipboard for other windows
// and programs: the item fragment ("application/x-corvana-items-v2") and one image
// composed from everything copied ("image/png" for other programs); a table copied alone
// goes as its text and HTML beside the fragment instead of an image. Both are made on
// worker threads and set from the GUI thread when ready; a later copy makes every earlier
// pending publication a no-op.
//
// Held clones live until the next copy, until a board is cleared, or until another
// program puts something on the clipboard. GUI thread only.
#pragma once

#include "project/CrvFragment.h"

#include <QImage>
#include <QMimeData>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QTransform>
#include <QUuid>

#include <functional>
#include <memory>
#include <vector>

class GroupItem;
class ImageCanvas;
class MovableImageItem;
class MovableTextItem;
class QGraphicsItem;

// A held text clone that is the title of another held clone (indices into heldItems).
struct HeldTitleLink
{
    int titleIndex = -1;
    int hostIndex = -1;
    QPointF offset; // in host coordinates
};

// A held title of a held group or of an item inside it: owned, in no scene, not attached.
struct HeldTitle
{
    MovableTextItem *title = nullptr;
    QGraphicsItem *host = nullptr; // the group clone or an item clone under it
    QPointF offset;                // in host coordinates
};

// A held group clone (owned; its members are its children) with the titles it carries.
struct HeldGroup
{
    GroupItem *group = nullptr;
    std::vector<HeldTitle> titles;
};

// The clipboard data of one copied table: its text and HTML for other programs beside
// the item fragment.
class TableMimeData : public QMimeData
{
};

// One drawable of the composed clipboard image.
struct ComposeSource
{
    QImage image;          // the pixels to draw (a mip level of a cold image)
    QRectF targetRect;     // where they go, in item coordinates
    QTransform transform;  // item coordinates -> scene
    double opacity = 1.0;  // the item's effective opacity
    bool flipH = false;
    bool flipV = false;
    bool greyscale = false;
};

// The composed image and, when some pixel is translucent, its PNG bytes.
struct ClipboardImageResult
{
    QImage image;
    QByteArray png;
};

class ClipboardService : public QObject
{
public:
    // The service, created on first use as a child of the application object (again
    // after it was destroyed).
    static ClipboardService *instance();
    ~ClipboardService() override;

    // Replaces the held clones by clones of the groups and items (bottom-most first, as
    // the canvas collects them) and, when there is anything, starts publishing them.
    // `onTooLarge` runs after publication when the fragment exceeded its size cap (the
    // composed image then travels alone).
    void copy(const std::vector<GroupItem *> &groups, const std::vector<MovableImageItem *> &items,
              std::function<void()> onTooLarge);

    // Board items from the clipboard onto the canvas around the scene point: the held
    // clones while there are some, else the fragment on the system clipboard. Empty when
    // neither gave anything. A non-null `refusal` receives the user's reason when the
    // clipboard holds this program's items but too many or too large to paste, or when
    // some of them were left out.
    CrvFragment::Pasted paste(ImageCanvas *canvas, QPointF scenePoint, QString *refusal = nullptr);
    // The fragment in `mime` materialised on the canvas; empty without one or for a
    // fragment that does not decode (with the reason in `refusal` for one too large).
    CrvFragment::Pasted pasteFragment(ImageCanvas *canvas, const QMimeData *mime, QPointF scenePoint,
                                      QString *refusal = nullptr);
    // New clones of the held clones, the centre of the copied bounds on the point, the
    // copied z values kept. The held clones stay for the next paste.
    CrvFragment::Pasted pasteClones(ImageCanvas *canvas, QPointF scenePoint);

    // Held clones exist, or the system clipboard holds a fragment, an image or URLs.
    bool canPaste() const;
    bool hasHeldClones() const { return !heldItems.empty() || !heldGroups.empty(); }
    // Deletes every held clone, group and title.
    void clearClones();

    // The drawables of a copy: the items, then each group's images; `rect` receives the
    // union of their scene bounding boxes. Cold images give a mip level, never their
    // full pixels.
    static std::vector<ComposeSource> collectComposeSources(const std::vector<GroupItem *> &groups,
                                                            const std::vector<MovableImageItem *> &items,
                                                            QRectF *rect);
    // The sources drawn over transparency into an image of the rectangle's size, scaled
    // down when that would not fit the decode budget (DecodeBudget::defaultLimit); PNG
    // bytes only when some pixel is translucent. Any thread.
    static ClipboardImageResult composeSelectionImage(const std::vector<ComposeSource> &sources, const QRectF &rect);

    // Fields, in the order of the service's data model.
    std::vector<MovableImageItem *> heldItems; // owned, in no scene, copy order
    std::vector<HeldTitleLink> heldTitleLinks; // which held text is a title of which held item
    std::vector<HeldGroup> heldGroups;         // owned with their members and titles, in no scene
    QPointF heldCentre;                        // centre of the copied scene bounds
    QUuid instanceId;                          // written into every fragment
    qint64 generation = 0;                     // copy counter
    bool selfChange = false;                   // the service is setting the clipboard
    quint32 lastSequenceNumber = 0;            // the system's counter after the last flush

private:
    // What one asynchronous publication has received so far.
    struct CopyPublishState
    {
        QImage image;
        QByteArray png;
        QByteArray fragmentBytes;
        bool fragmentTooLarge = false;
        bool imageDone = false;
        bool fragmentDone = false;
        bool itemsPublished = false;
        std::function<void()> onTooLarge;
    };

    explicit ClipboardService(QObject *parent);
    void publish(qint64 copyGeneration, const std::shared_ptr<CopyPublishState> &state);
    void setSystemClipboard(QMimeData *mime, bool flush);
    void onClipboardChanged();
};
