/*
 * Lays the thumbnails out as one long row and shows a window onto it, with `offset` as the scroll
 * position from which painting, hit tests and the scroll thumb are worked out. setItem() makes the
 * thumbnails and connects the strip to the item; clear() or the item's destruction undoes that.
 * Wheel, thumb drag and frame changes move the offset and clamp it to the scroll range. That range
 * depends on the strip's width, so reposition() clamps again after resizing. A press in the scroll
 * bar's zone starts a drag that lasts until the left button is released.
 */
#include "widgets/FilmstripBar.h"

#include "items/AnimatedImageItem.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>

namespace {

constexpr int kCell = 76;         // one frame: thumbnail area plus gap
constexpr int kThumbW = 72;       // thumbnail area
constexpr int kThumbH = 54;
constexpr int kPad = 8;           // padding left, top and right
constexpr int kTrackY = 68;       // the scroll bar's top
constexpr int kTrackH = 6;
constexpr int kScrollZoneY = 62;  // presses below this line go to the scroll bar
constexpr int kMinThumb = 24;     // narrowest scroll thumb
constexpr int kHeightPlain = 70;
constexpr int kHeightWithBar = 82;

} // namespace

FilmstripBar::FilmstripBar(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedHeight(kHeightPlain);
    setCursor(Qt::PointingHandCursor);
    hide();
}

// ---- geometry ----------------------------------------------------------------------

int FilmstripBar::contentWidth() const
{
    const int n = frameCount();
    // The last cell has no gap after it: 10 frames take 10 x 76 - 4 = 756 px.
    return n > 0 ? n * kCell - (kCell - kThumbW) : 0;
}

int FilmstripBar::maximumScroll() const
{
    // The part of the row that the padded view cannot show: 756 px of content in a strip 400 px
    // wide leaves 756 - 400 + 16 = 372. It is 0 when everything fits.
    return std::max(0, contentWidth() - width() + 2 * kPad);
}

int FilmstripBar::trackWidth() const
{
    return width() - 2 * kPad;
}

int FilmstripBar::thumbWidth() const
{
    const int track = trackWidth();
    const int content = contentWidth();
    if (content <= 0)
        return track;
    // 64-bit: a long strip squares past the int range.
    const qint64 proportional = qint64(track) * track / content;
    // The thumb takes the visible share of the track: with a 384 px track and 756 px of content,
    // 384 x 384 / 756 = 195. The minimum is applied last, so it wins even over a track narrower
    // than 24 px.
    return std::max<int>(kMinThumb, int(std::min<qint64>(track, proportional)));
}

int FilmstripBar::thumbOffset() const
{
    const int range = trackWidth() - thumbWidth();
    if (range <= 0)
        return 0;
    // Maps the scroll range onto the thumb's free travel: offset 186 of 372, with a 195 px thumb
    // on a 384 px track, gives 186 x 189 / 372 = 94. The result counts from the track's left end,
    // so callers add kPad for widget coordinates.
    return int(qint64(offset) * range / std::max(maximumScroll(), 1));
}

void FilmstripBar::clampOffset()
{
    offset = std::clamp(offset, 0, maximumScroll());
}

// Scrolls no further than needed, and not at all if the thumbnail is already in view. Frame 7
// starts at 532; in a strip 400 px wide at offset 0 the view ends at 384, so the offset becomes
// 532 - 400 + 16 + 72 = 220, and 220 + 384 is the thumbnail's right edge, 604.
void FilmstripBar::bringIntoView(int index)
{
    if (index < 0)
        return;
    const int x = index * kCell;
    if (x < offset)
        offset = x;
    else if (width() + offset - 2 * kPad < x + kThumbW)
        offset = x - width() + 2 * kPad + kThumbW; // the thumbnail's right edge at the visible right edge
    clampOffset();
}

// The inverse of thumbOffset(), taking the wanted left edge of the thumb in widget coordinates.
// With 189 px of free travel and a scroll range of 372, thumbX 102 gives (102 - 8) x 372 / 189 =
// 185; integer division can lose a pixel on the way there and back.
void FilmstripBar::scrollToThumb(int thumbX)
{
    const int range = trackWidth() - thumbWidth();
    // A thumb that fills the track has no travel, which would otherwise be a division by zero
    // below.
    if (range <= 0)
        offset = 0;
    else
        offset = int(qint64(std::max(0, std::min(range, thumbX - kPad))) * maximumScroll() / range);
    clampOffset();
}

// ---- item --------------------------------------------------------------------------

void FilmstripBar::forgetItem()
{
    // Disconnecting by handle does nothing when the handle is still empty, so this also works
    // before the first item.
    disconnect(frameConnection);
    disconnect(destroyConnection);
    shownItem = nullptr;
}

void FilmstripBar::setItem(AnimatedImageItem *item)
{
    // The same item keeps its scroll position and thumbnails. Null while already closed ends here
    // too.
    if (item == shownItem) {
        if (item) {
            show();
            raise();
        }
        return;
    }
    forgetItem();
    shownItem = item;
    offset = 0;
    dragging = false;
    thumbnails.clear();
    if (!item) {
        hide();
        return;
    }
    thumbnails.reserve(item->frames.size());
    // A null frame still adds an entry, because the index in this list serves as the frame number
    // for clicks and painting. Others keep their proportions: a 400 x 200 frame becomes 72 x 36.
    for (const QImage &frame : std::as_const(item->frames)) {
        thumbnails.append(frame.isNull() ? QImage()
                                         : frame.scaled(kThumbW, kThumbH, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    frameConnection = connect(item, &AnimatedImageItem::frameChanged, this, &FilmstripBar::onFrameChanged);
    // An item deleted while shown closes the strip; the pointer is never followed.
    destroyConnection = connect(item, &QObject::destroyed, this, [this] {
        shownItem = nullptr;
        clear();
    });
    show();
    raise();
}

void FilmstripBar::clear()
{
    forgetItem();
    thumbnails.clear();
    offset = 0;
    dragging = false;
    grabOffset = 0;
    hide();
}

void FilmstripBar::onFrameChanged()
{
    if (!shownItem)
        return;
    // A drag owns the offset; following a playing animation would pull the thumb away from the
    // pointer.
    if (!dragging)
        bringIntoView(shownItem->currentFrame);
    update();
}

void FilmstripBar::scrollToCurrentFrame()
{
    if (!shownItem)
        return;
    bringIntoView(shownItem->currentFrame);
    update();
}

void FilmstripBar::reposition(const QRect &anchor, QWidget *viewport)
{
    if (!shownItem || !viewport)
        return;
    const int n = frameCount();
    // Ten frames want 772 px, which is their 756 px plus the padding on both sides. A viewport 800
    // px wide caps that at 768, leaving 4 px to scroll. The cap itself never falls below 88, room
    // for one thumbnail and its padding.
    const int w = std::min(n > 0 ? n * kCell + 12 : 16, std::max(viewport->width() - 32, 88));
    setFixedWidth(w);
    // The order matters: the scroll range needs the new width, the height depends on that range,
    // and y below uses the new height.
    clampOffset();
    setFixedHeight(maximumScroll() > 0 ? kHeightWithBar : kHeightPlain);
    const int x = std::max(0, std::min(viewport->width() - w, anchor.center().x() - w / 2));
    // Kept inside the viewport, but never over the anchor: the canvas lifts a stack that
    // reaches past the bottom, and a stack taller than the viewport runs out of it below
    // rather than piling its strips on one place.
    int y = std::max(0, std::min(viewport->height() - height(), anchor.bottom() + kGapBelowAnchor));
    // With a viewport 600 px high, a strip of 70 and an anchor ending at 580, the line above gives
    // 530, over the anchor; this moves it to 581.
    y = std::max(y, anchor.bottom() + 1);
    move(x, y);
    update();
}

// ---- input -------------------------------------------------------------------------

void FilmstripBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    if (maximumScroll() > 0 && pos.y() > kScrollZoneY) {
        const int thumbX = thumbOffset();
        const int thumbW = thumbWidth();
        if (pos.x() < thumbX + kPad || pos.x() >= thumbX + thumbW + kPad) {
            // A press beside the thumb jumps there and drags from its middle.
            grabOffset = thumbW / 2;
            scrollToThumb(pos.x() - thumbW / 2);
        } else {
            // Remembers which point of the thumb was gripped, so it stays under the pointer. With
            // the thumb at 94, a press at x 150 stores 48; moving to 160 then asks for a left edge
            // of 112, ten pixels further right.
            grabOffset = pos.x() - thumbX - kPad;
        }
        dragging = true;
        update();
        event->accept();
        return;
    }
    // Position along the whole row: at offset 220 a press at x 100 gives 312, which is frame 4
    // with remainder 8. The test for p >= 0 is needed because -5 / 76 is 0 in C++, so a press in
    // the left padding would count as frame 0.
    const int p = pos.x() + offset - kPad;
    if (p >= 0 && p % kCell <= kThumbW && p / kCell < frameCount())
        emit frameClicked(p / kCell);
    // A press in a gap or the padding does nothing, and goes nowhere else either.
    event->accept();
}

void FilmstripBar::mouseMoveEvent(QMouseEvent *event)
{
    if (!dragging) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    scrollToThumb(event->position().toPoint().x() - grabOffset);
    update();
    event->accept();
}

void FilmstripBar::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // The press was taken here, so is its release.
    if (dragging) {
        dragging = false;
        update();
    }
    event->accept();
}

void FilmstripBar::wheelEvent(QWheelEvent *event)
{
    // A vertical turn wins; the horizontal one counts only when there is no vertical part.
    int delta = event->angleDelta().y();
    if (delta == 0)
        delta = event->angleDelta().x();
    if (delta == 0) {
        QWidget::wheelEvent(event);
        return;
    }
    // One 120-unit notch scrolls 120 px; turning the wheel away scrolls to the right.
    offset -= delta;
    // At either end the offset stays put, but the event is still accepted and so does not travel
    // on to the parent.
    clampOffset();
    update();
    event->accept();
}

// ---- painting ----------------------------------------------------------------------

void FilmstripBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(42, 42, 42, 230));
    painter.drawRoundedRect(QRectF(0, 0, width(), height()), 10, 10);

    const int n = frameCount();
    if (n > 0) {
        painter.save();
        const QRect clip(kPad, kPad, width() - 2 * kPad, kThumbH);
        // Cuts partly scrolled cells off at the padding.
        painter.setClipRect(clip);
        const int current = shownItem ? shownItem->currentFrame : -1;
        QFont font = painter.font();
        font.setPixelSize(9);
        painter.setFont(font);
        const QFontMetrics metrics(font);
        // Only the cells that reach into the visible area.
        const int first = std::max(0, offset / kCell);
        for (int i = first; i < n; ++i) {
            const int x = i * kCell - offset;
            const QRect cell(x + kPad, kPad, kThumbW, kThumbH);
            if (cell.left() > clip.right())
                break;
            // The first cell may reach in with nothing but its gap, as at offset 74; there is
            // nothing to draw for it.
            if (!cell.intersects(clip))
                continue;
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 0, 0, 70));
            painter.drawRect(cell);
            const QImage &thumb = thumbnails.at(i);
            if (!thumb.isNull()) {
                const QPoint at(cell.x() + (kThumbW - thumb.width()) / 2, cell.y() + (kThumbH - thumb.height()) / 2);
                painter.drawImage(at, thumb);
            }
            painter.setBrush(Qt::NoBrush);
            if (i == current) {
                painter.setPen(QPen(QColor(QStringLiteral("#0078d7")), 2));
                // The 2 px pen reaches 1 px to each side of its line, so the rectangle is inset by
                // 1 px to end exactly at the cell's edge, inside the clip.
                painter.drawRect(QRect(x + 9, 9, 70, 52));
            } else {
                painter.setPen(QPen(QColor(255, 255, 255, 30), 1));
                painter.drawRect(cell.adjusted(0, 0, -1, -1));
            }
            // The frame number in a small badge in the cell's bottom-right corner.
            const QString number = QString::number(i + 1);
            const QRect text = metrics.boundingRect(number);
            const int bw = text.width() + 6;
            const int bh = text.height() + 2;
            const QRectF badge(x + kPad + kThumbW - 2 - bw, kPad + kThumbH - 2 - bh, bw, bh);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 0, 0, 150));
            painter.drawRoundedRect(badge, 2, 2);
            painter.setPen(QColor(255, 255, 255, 220));
            painter.drawText(badge, Qt::AlignCenter, number);
        }
        // Lifts the clip, which ends above the scroll bar and would hide it.
        painter.restore();
    }

    if (maximumScroll() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 28));
        painter.drawRoundedRect(QRectF(kPad, kTrackY, trackWidth(), kTrackH), 3, 3);
        painter.setBrush(dragging ? QColor(255, 255, 255, 160) : QColor(255, 255, 255, 110));
        painter.drawRoundedRect(QRectF(thumbOffset() + kPad, kTrackY, thumbWidth(), kTrackH), 3, 3);
    }
}
