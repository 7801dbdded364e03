// A board item that plays a sequence of frames: GIF and animated WebP files, AVIF
// sequences, and frame sequences the board produced itself (crops of animations, frames
// restored from a project).
//
// Every frame stays decoded (RGBA8888) with its delay. The frame shown is computed from the
// time of the shared AnimationClock, so any number of animations run from one timer and
// can be put in step by giving them one time origin. The item keeps the encoded bytes of
// the animation for saving and copying; without them it writes a "CRVF" frame blob on
// first need (see encodeFrameBlob). Animated items never go cold. GUI thread only.
//
// An item with at most one frame is never timed and never plays.
#pragma once

#include "items/FrameBlob.h"
#include "items/MovableImageItem.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>

#include <vector>

class DecodeBudget;

// The frames of an animation decoded from its encoded bytes: a plain value that any
// thread can make (see decodeAnimation) and the GUI thread turns into an item.
struct DecodedAnimation
{
    QList<QImage> frames;        // RGBA8888, in playing order
    QList<int> delays;           // ms per frame
    bool refusedByBudget = false; // the frames did not fit the ledger: none are kept
    qint64 takenBytes = 0;       // what the kept frames hold of the ledger
};

// Decodes every frame of `data` (a "CRVF" frame blob, an AVIF sequence, or anything Qt's
// image reader takes; a still gives one frame), counting each frame's pixels against
// `budget` before the frame is decoded: all of them at once where the header tells the
// frame count and size, else frame by frame. Decoding stops as soon as a frame would not
// fit; the animation is then refused, its frames dropped and what they took given back.
// A damaged animation keeps the frames decoded before the damage. Any thread.
DecodedAnimation decodeAnimation(const QByteArray &data, DecodeBudget *budget);

class AnimatedImageItem : public QObject, public MovableImageItem
{
    Q_OBJECT

public:
    // From encoded bytes: a "CRVF" frame blob, an AVIF sequence, or anything Qt's image
    // reader takes (GIF, WebP, ...). The bytes are kept as encodedAnimation.
    explicit AnimatedImageItem(const QByteArray &data, QGraphicsItem *parent = nullptr);
    // From a file: its whole content is kept as encodedAnimation; sourcePath = path. Only a
    // regular file is read.
    explicit AnimatedImageItem(const QString &path, QGraphicsItem *parent = nullptr);
    // From frames a worker decoded from `data` (decodeAnimation); the bytes are kept as
    // encodedAnimation. Nothing is decoded here.
    AnimatedImageItem(DecodedAnimation &&decoded, const QByteArray &data, QGraphicsItem *parent = nullptr);
    // Shares frames, delays, timing and bytes; a copy of a playing item plays in step.
    AnimatedImageItem(const AnimatedImageItem &other);
    ~AnimatedImageItem() override;

    // ---- MovableImageItem ----
    // True with more than one frame.
    bool isAnimated() const override;
    int displaySerial() const override;
    // The current frame; a null image when there are no frames.
    const QImage &displayImage() override;
    void setGreyscale(bool on) override;

    // ---- timing (times are AnimationClock milliseconds) ----
    // Raises delays below 20 ms to 20 and recomputes frameEnds and totalMs (a frame
    // without a delay entry plays 100 ms).
    void rebuildTiming();
    // The frame due at clock time `now` for the current origin; 0 when not timed.
    int frameAtTime(qint64 now) const;
    // Milliseconds from `now` until the shown frame changes; the largest qint64 value when
    // not timed.
    qint64 msUntilNextFrame(qint64 now) const;
    // Shows the frame due at `now` (called by the clock).
    void advanceTo(qint64 now);

    // ---- being seen ----
    // Whether a view shows the item. The clock times only playing items that are shown:
    // one no view shows keeps its place in the loop (its position still follows the
    // clock) but changes no frame, so it wakes nothing and asks for no redraw. Shown
    // again, it shows the frame due now. True until a view says otherwise.
    bool isInView() const { return inView; }
    void setInView(bool shown);

    // ---- playback ----
    // Plays on from the paused position (only with more than one frame and a positive loop).
    void play();
    // Stops, keeping the loop position and showing the frame due now.
    void pause();
    bool isPlaying() const { return playing; }
    // Shows the frame (clamped to the frame range); playing items play on from its start.
    void setCurrentFrame(int index);
    // Pause, then show the next / previous frame, wrapping round.
    void stepForward();
    void stepBackward();
    // Makes clock time `origin` the start of the first frame and shows the frame due now;
    // the playing state is kept.
    void syncStartTime(qint64 origin);
    // Replaces frames, delays and encoded bytes (empty: a frame blob is written on the next
    // encodedFrames), keeping the loop position modulo the new loop and the playing state.
    void setFrames(QList<QImage> &&newFrames, QList<int> &&newDelays, const QByteArray &encoded);
    // The bytes that reproduce the animation: the source file's own bytes, or a frame blob
    // written now, on the calling thread, and kept for later calls. Empty with no frames
    // and no bytes.
    QByteArray encodedFrames();
    // What encodedFrames would write a frame blob from, for a worker to write it: the
    // frames and delays (shared, not copied) and their pixel generation. Empty when the
    // item has bytes already or has no frames (encodedFrames then writes nothing).
    FrameBlobJob frameBlobJob() const;
    // Keeps `blob`, a frame blob written elsewhere (on a worker) from the frames the item
    // showed at pixel generation `generation`, as the bytes encodedFrames returns. Refused
    // (nothing kept) when the item has bytes, has no frames or holds other frames by now.
    void adoptFrameBlob(const QByteArray &blob, int generation);

    // True when decoding stopped because the frames would not fit the decode budget; the
    // item then has no frames.
    bool decodeRefusedByBudget() const { return refusedByBudget; }

    // Fields after those of MovableImageItem, read directly by the canvas, the viewport and
    // the savers. Change them only through the functions above.
    QList<QImage> frames;            // every frame, RGBA8888, in playing order
    QList<int> delays;               // ms per frame; may be shorter than frames
    int currentFrame = 0;            // index of the shown frame
    int serial = 0;                  // bumped on every new shown frame and greyscale change
    QByteArray encodedAnimation;     // source bytes, a frame blob, or empty
    QList<qint64> frameEnds;         // cumulative end of each frame (ms); empty below 2 frames
    qint64 totalMs = 0;              // one loop (ms); 0: not timed
    qint64 originMs = 0;             // clock time of loop position 0 while playing
    qint64 pausedPosMs = 0;          // loop position while paused
    bool playing = false;            // registered with AnimationClock
    bool inView = true;              // a view shows it (see setInView)

signals:
    // The shown frame or the greyscale state changed.
    void frameChanged();

private:
    void adopt(DecodedAnimation &&decoded);
    void finishConstruction();
    // (now - originMs) mod totalMs, non-negative; totalMs must be positive.
    qint64 loopPosition(qint64 now) const;
    // Shows `index` with a serial bump and frameChanged when it differs from currentFrame.
    void showFrame(int index);

    bool refusedByBudget = false;
};

// The animations of one snapshot or fragment whose frame blobs a worker writes from their
// jobs, each known by the index of its record there. When the worker is done, the blobs
// go back to the items still on hand, each of which keeps its blob only while it shows
// the frames written (adoptFrameBlob). GUI thread.
class FrameBlobAdoption
{
public:
    // The blob at `index` will be written from `job`, taken from `item`.
    void expect(int index, AnimatedImageItem *item, const FrameBlobJob &job);
    // Hands each expected item the blob written for its index (blobs by record index; an
    // empty or missing entry hands nothing). Items deleted meanwhile are skipped.
    void adopt(const QList<QByteArray> &blobs) const;
    bool isEmpty() const { return expected.empty(); }

private:
    struct Expected
    {
        int index = 0;
        QPointer<AnimatedImageItem> item;
        int generation = 0;
    };
    std::vector<Expected> expected;
};

// Appends the blob's frames (RGBA8888) and delays (at least 20 ms) to the lists. False,
// with nothing appended, for a blob shorter than 12 bytes, without the magic, of another
// version or with a count of 0; false, keeping the frames read so far, when a record does
// not decode or runs past the end of the blob. Allocates nothing the blob cannot fill.
// The frames count against `budget` (a ledger of the decode budget's default limit when
// null); a frame that would not fit it ends the blob as damage does.
bool decodeFrameBlob(const QByteArray &blob, QList<QImage> *frames, QList<int> *delays, DecodeBudget *budget = nullptr);
