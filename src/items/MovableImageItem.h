// A still image on the board, and the base of every board item kind except groups.
//
// The item holds the full-size pixels (RGBA8888), the mip chain built from them, the
// encoded bytes that reproduce the pixels, and the cold/resident state used by the
// source cache. Its paint() draws nothing: pixels reach the screen only through the
// GPU viewport, which reads the mip levels and the virtual operations below.
// Plain QGraphicsItem (no QObject); kinds are told apart by the virtual type tests.
#pragma once

#include "items/EncodedSource.h"
#include "items/MipChain.h"

#include <QGraphicsItem>
#include <QImage>
#include <QUuid>

#include <vector>

class MovableTextItem;

class MovableImageItem : public QGraphicsItem
{
public:
    // Axis lock of a running move drag (held by itemChange).
    enum AxisLock { AxisNone = 0, AxisHorizontal = 1, AxisVertical = 2 };

    // Images created on the board: pixels converted to RGBA8888, the arrival format kept.
    explicit MovableImageItem(const QImage &image, QGraphicsItem *parent = nullptr);
    // Pixels already in RGBA8888 (loading, fragment paste, board import).
    MovableImageItem(const QImage &pixels, QImage::Format inputFormat, QGraphicsItem *parent = nullptr);
    // No pixels yet: filled later by adoptColdMips or setSourceImage (cold load paths).
    MovableImageItem(QSize fullSize, QImage::Format inputFormat, QGraphicsItem *parent = nullptr);
    // Copy for cloning: new uuid, shared pixels and bytes, no parent, drag state reset.
    MovableImageItem(const MovableImageItem &other);
    MovableImageItem &operator=(const MovableImageItem &) = delete;
    ~MovableImageItem() override;

    // ---- kind tests and drawing hooks (virtual, in this order) ----
    virtual bool isAnimated() const { return false; }
    // Bumped by animated items for every new frame; 0 for still images.
    virtual int displaySerial() const { return 0; }
    // Level 0 (building the chain and rehydrating a cold item first); a null image when
    // there is nothing to show.
    virtual const QImage &displayImage();
    virtual bool isTextItem() const { return false; }
    virtual bool isDrawItem() const { return false; }
    virtual bool isTableItem() const { return false; }
    virtual bool isAnnotationItem() const { return false; }
    // Raster of vector and text items at the given scale; null for images.
    virtual QImage renderToImage(double scale);
    // Bumped by vector and text items whenever their look changes; 0 for images.
    virtual int contentSerial() const { return 0; }
    // Vector items paint themselves here; images return false.
    virtual bool paintContent(QPainter *painter);
    virtual void setGreyscale(bool on);

    // ---- QGraphicsItem ----
    // Every board item answers this one type, the kinds below it included (none may
    // answer another): a test of type() tells a board item from anything else on the
    // scene without a dynamic_cast, which counts on selections of tens of thousands.
    enum { Type = UserType + 1 };
    int type() const final { return Type; }
    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

    // ---- drag support ----
    void setAxisLock(int mode, QPointF origin);
    void clearAxisLock() { axisLockMode = AxisNone; }

    // ---- display flags (read by whoever draws, saves or exports) ----
    // Virtual for kinds whose extent follows their flips.
    virtual void setFlippedH(bool on);
    virtual void setFlippedV(bool on);

    // ---- pixels and encoded bytes ----
    // Replaces the pixels (refused with a warning for a null image on a cold item).
    // The encoded bytes stay but are no longer current.
    void setSourceImage(const QImage &image);
    // Stores encoded bytes for the current pixels; "tiff"/"jpeg" become "tif"/"jpg".
    void setEncodedSource(const QByteArray &bytes, const QString &format);
    bool hasCurrentEncodedSource() const;
    // After an in-place edit: the next save must store the pixels (no-op while cold).
    void markPixelsEdited();
    // The encoded source of the present pixels (bytes only while they are current).
    EncodedSource encodedSource() const;
    // Right after setSourceImage with the pixels `source` was taken with: their bytes are
    // the current encoded source again (without bytes the pixels are saved from
    // themselves), and the edited mark is what it was then.
    void restoreEncodedSource(const EncodedSource &source);
    // The full pixels, rehydrating a cold item first (null when that fails).
    const QImage &sourceImage();

    // ---- titles (called only by the title items themselves) ----
    void attachTitle(MovableTextItem *title);
    void detachTitle(MovableTextItem *title);

    // ---- mip levels ----
    // Builds the chain on the calling thread when it is empty; a preview or cold chain is kept.
    void buildMipsSync();
    // The level, building the chain and rehydrating a cold item for a dropped level.
    const QImage &mipLevel(int level);
    // The smallest level whose longer side is at least `extent`, never rehydrating and
    // never a dropped (null) level of a cold item.
    const QImage &mipForExtent(int extent);
    // Replaces the chain by a single level fitting 2048 x 2048 (while a full build runs).
    void setPreviewLevel();
    // Takes a complete chain (an asynchronous build's result); the item is resident after it.
    void installMipChain(MipChain &&levels);
    // True when the chain starts with a level of exactly fullSize.
    bool hasCompleteMipChain() const;

    // ---- cold state ----
    // Drops the pixels and the levels below `level`. Refused unless the item is resident,
    // has a chain of mipLevelCount(fullSize) levels, `level` is in 1..count-1, and its
    // encoded bytes are current and verified (so the pixels can always be decoded back).
    bool makeCold(int level);
    // Shrinks a cold item further, down to `level`.
    bool releaseColdLevelsBelow(int level);
    // Turns a size-only item into a cold item holding levels decoded elsewhere. The chain
    // is consumed whether or not it is accepted.
    bool adoptColdMips(QSize fullSize, QImage::Format inputFormat, MipChain &&levels, int level);
    // Puts decoded full pixels (and the dropped levels) back into a cold item.
    void installRehydrated(const QImage &full, const MipChain &levels);
    // Blocking decode of a cold item's bytes on the GUI thread (through the source cache).
    void rehydrate();

    // ---- saving ----
    // Progress weight of storing this image under the preference ("source", "png", "tif");
    // adds the bytes it expects to write to *bytes when given. GUI thread.
    qint64 estimateSaveWeight(const QString &format, qint64 *bytes) const;

    // A process-wide serial unique to this item for its whole life. Asynchronous results
    // compare it instead of the item's address, which a later item may reuse.
    quint64 itemSerial() const { return serial; }

    // Fields, in the order the board's data model lists them. Public: the canvas, the
    // viewport, the source cache and the savers read and update them directly.
    MipChain mipLevels;
    QImage pixels;
    QSize fullSize;
    QImage::Format inputFormat = QImage::Format_Invalid;
    int pixelGeneration = 0;
    int encodedGeneration = -1;
    bool bytesVerified = false;
    bool cold = false;
    int firstResidentLevel = 0;
    qint64 lastUseMs = 0;
    QUuid uuid;
    QString sourcePath;
    QString exportName;
    QByteArray encodedBytes;
    QString encodedFormat;
    bool exifOrientation = false;
    bool flippedH = false;
    bool flippedV = false;
    bool greyscale = false;
    bool pixelsEdited = false;
    QPointF dragStartPos;
    bool hasDragStart = false;
    int axisLockMode = AxisNone;
    QPointF axisLockOrigin;
    std::vector<MovableTextItem *> attachedTitles;

    // ---- project rows (written by the project writers and loaders only) ----
    // The project file (absolute path) whose image row last received this item's pixels,
    // and the pixel generation those bytes encode. An incremental save keeps the row only
    // while both still match, so any pixel change gets saved even when nobody marked it.
    // Not copied by the copy constructor: a copy has a new uuid and no row.
    QString storedProjectPath;
    int storedPixelGeneration = -1;

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant &value) override;

private:
    void initCommon();
    quint64 serial = 0;
};

// Grey of (299 R + 587 G + 114 B) / 1000 per pixel, alpha kept; result in RGBA8888.
QImage greyscaleImage(const QImage &image);
