/*
 * Builds a row of five buttons that act on animations through the canvas, and keeps the play
 * button in step with the tracked items. setItems() replaces the tracked list together with its
 * signal connections; each frameChanged then leads to updatePlayIcon(), which compares against
 * pauseShown before touching the button. The item pointers are borrowed, so a destroyed item is
 * taken out of the list by its own signal. Highlights, lasting or brief, work by swapping a
 * button's whole style sheet.
 */
#include "widgets/GifControls.h"

#include "widgets/FloatingTopBar.h"

#include "app/TintedIcon.h"
#include "canvas/ImageCanvas.h"
#include "items/AnimatedImageItem.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace {

constexpr int kGapBelowItems = 8; // pixels between the animations' bottom and the bar
constexpr int kFlashMs = 120;     // how long a key's button stays highlighted

QString normalStyle()
{
    return QStringLiteral("QToolButton {  background: transparent;  border: none;  border-radius: 4px;}"
                          "QToolButton:hover {  background: rgba(255, 255, 255, 30);}"
                          "QToolButton:pressed {  background: rgba(255, 255, 255, 50);}");
}

QString filmstripActiveStyle()
{
    return QStringLiteral("QToolButton {  background: rgba(0, 120, 215, 220);  border: none;  border-radius: 4px;}"
                          "QToolButton:hover {  background: rgba(0, 120, 215, 255);}");
}

// The hover fill of normalStyle() as a resting look, so a key press lights the button as the
// pointer would.
QString flashStyle()
{
    return QStringLiteral("QToolButton {  background: rgba(255, 255, 255, 30);  border: none;  border-radius: 4px;}");
}

// The phosphor icons draw in black as loaded: white on the dark bar.
QIcon barIcon(const char *name)
{
    return tintedIcon(QStringLiteral(":/icons/phosphor/%1.svg").arg(QLatin1String(name)), Qt::white);
}

} // namespace

GifControls::GifControls(ImageCanvas *canvas, QWidget *parent)
    : QWidget(parent)
    , canvas(canvas)
    , playIcon(barIcon("play"))
    , pauseIcon(barIcon("pause"))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::ArrowCursor);
    setFixedHeight(FloatingTopBar::kBarHeight);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(4);

    // Adds each button to the row as it is made, so the order of the calls below is the order on
    // screen. paintEvent() has to list the buttons in the same order.
    auto makeButton = [this, row](const QIcon &icon, const QString &toolTip) {
        auto *button = new QToolButton(this);
        button->setIcon(icon);
        button->setIconSize(QSize(18, 18));
        button->setFixedSize(30, 30);
        button->setCursor(Qt::PointingHandCursor);
        button->setCheckable(false);
        button->setStyleSheet(normalStyle());
        // The board keeps the keyboard: its keys step and play the animations.
        button->setFocusPolicy(Qt::NoFocus);
        if (!toolTip.isEmpty())
            button->setToolTip(toolTip);
        row->addWidget(button);
        return button;
    };
    stepBack = makeButton(barIcon("skip-back"), QString());
    playPause = makeButton(playIcon, QString());
    stepForward = makeButton(barIcon("skip-forward"), QString());
    filmstrip = makeButton(barIcon("film-strip"), tr("Filmstrip — browse frames"));
    extract = makeButton(barIcon("arrow-square-out"), tr("Extract frames to canvas"));

    // In these lambdas `this->canvas` is the member, tested at the time of the click; the bare
    // name would mean the constructor's parameter, which is not captured.
    connect(stepBack, &QToolButton::clicked, this, [this] {
        if (this->canvas)
            this->canvas->stepSelectedAnimations(-1);
    });
    connect(playPause, &QToolButton::clicked, this, [this] {
        if (items.isEmpty() || !this->canvas)
            return;
        this->canvas->togglePlaySelectedAnimations();
        // Refreshed directly, since the click need not cause a frame change, the other event that
        // updates the icon while the items stay the same.
        updatePlayIcon();
    });
    connect(stepForward, &QToolButton::clicked, this, [this] {
        if (this->canvas)
            this->canvas->stepSelectedAnimations(1);
    });
    connect(filmstrip, &QToolButton::clicked, this, [this] {
        if (this->canvas)
            this->canvas->toggleFilmstrip();
    });
    connect(extract, &QToolButton::clicked, this, [this] {
        if (this->canvas)
            this->canvas->extractGifFrames();
    });

    // Fixes the width that reposition() centres by: five buttons of 30, four gaps of 4 and margins
    // of 14 on both sides make 194 px.
    adjustSize();
    hide();
}

void GifControls::forgetItems()
{
    // Cut by handle, so no item pointer is followed. Without this, an item tracked again by the
    // next setItems() would report each frame twice.
    for (const QMetaObject::Connection &connection : std::as_const(itemConnections))
        disconnect(connection);
    itemConnections.clear();
    items.clear();
}

void GifControls::setItems(const QList<AnimatedImageItem *> &newItems)
{
    forgetItems();
    items = newItems;
    if (items.isEmpty()) {
        hide();
        return;
    }
    for (AnimatedImageItem *item : std::as_const(items)) {
        itemConnections.append(connect(item, &AnimatedImageItem::frameChanged, this, &GifControls::updatePlayIcon));
        // An item deleted while tracked leaves the list at once (the pointer is only
        // compared, never followed), so no later call reads freed memory.
        itemConnections.append(connect(item, &QObject::destroyed, this, [this, item] { items.removeAll(item); }));
    }
    // New items start with the filmstrip button unlit, so setFilmstripActive(true) has to come
    // after setItems() to last.
    filmstrip->setStyleSheet(normalStyle());
    updatePlayIcon();
    // Placed before it is shown, so the bar does not appear at its former position first.
    reposition();
    show();
    raise();
}

void GifControls::clear()
{
    forgetItems();
    hide();
}

void GifControls::updatePlayIcon()
{
    if (items.isEmpty())
        return;
    // One playing item is enough for the pause icon: with three tracked and one running, the
    // button shows pause.
    const bool anyPlaying =
        std::any_of(items.cbegin(), items.cend(), [](const AnimatedImageItem *item) { return item->isPlaying(); });
    // Called on every frame change of every tracked item: only a change of state
    // touches the button.
    if (anyPlaying == pauseShown)
        return;
    pauseShown = anyPlaying;
    playPause->setIcon(anyPlaying ? pauseIcon : playIcon);
}

void GifControls::setFilmstripActive(bool active)
{
    filmstrip->setStyleSheet(active ? filmstripActiveStyle() : normalStyle());
}

void GifControls::flashStepBack()
{
    flash(stepBack);
}

void GifControls::flashPlayPause()
{
    flash(playPause);
}

void GifControls::flashStepForward()
{
    flash(stepForward);
}

// Ends in normalStyle() whatever the button wore before. That suits the three buttons flashed
// here, but would wipe the lasting highlight of the filmstrip button.
void GifControls::flash(QToolButton *button)
{
    button->setStyleSheet(flashStyle());
    // The button is the timer's context: a bar torn down meanwhile cancels the restore.
    QTimer::singleShot(kFlashMs, button, [button] { button->setStyleSheet(normalStyle()); });
}

void GifControls::reposition()
{
    if (items.isEmpty() || !canvas || !canvas->viewport())
        return;
    QRectF area;
    // Unites the items' bounds in scene coordinates; the null rectangle at the start adds nothing
    // to the union.
    for (const AnimatedImageItem *item : std::as_const(items))
        area |= item->sceneBoundingRect();
    // The bottom centre of that area in viewport pixels. It holds for the present scroll and zoom
    // only, so the bar has to be repositioned after either changes.
    const QPoint anchor = canvas->mapFromScene(QPointF(area.center().x(), area.bottom()));
    const QWidget *vp = canvas->viewport();
    // Centred under the items but held inside the viewport: with a width of 800 and a 194 px bar,
    // an anchor at x 50 gives -47 and so 0, and one at 780 gives 683, cut to 606. The outer
    // maximum keeps the left edge visible when the bar is wider than the viewport.
    const int x = std::max(0, std::min(vp->width() - width(), anchor.x() - width() / 2));
    // Items that reach below the viewport leave the bar at its bottom edge, lying over them.
    const int y = std::max(0, std::min(vp->height() - height(), anchor.y() + kGapBelowItems));
    move(x, y);
}

void GifControls::paintEvent(QPaintEvent *)
{
    // Dividers are drawn halfway between neighbours in this list, so it must follow the row from
    // left to right.
    FloatingTopBar::paintWithDividers(this, {stepBack, playPause, stepForward, filmstrip, extract});
}
