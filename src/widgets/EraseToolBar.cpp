/*
 * Shows the eraser's size, smoothing and size mode as a capsule over the canvas and reports
 * changes to them through signals. State comes in through syncFromController(), which blocks the
 * controls' signals so that a sync is not sent back out as a change. The smoothing and mode
 * members mirror the two toggles, and the style methods read the members, so a member has to be
 * set before its style method runs.
 */
#include "widgets/EraseToolBar.h"

#include "canvas/ImageCanvas.h"
#include "widgets/CapsuleBar.h"
#include "widgets/DragSpinBox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QToolButton>

#include <algorithm>

namespace {

constexpr int kEraseBarHeight = 50;
// Half the bar's height, so both ends are full half circles.
constexpr int kCornerRadius = 25;
// Distance of the bar's bottom edge from the bottom of the viewport.
constexpr int kBottomGap = 16;
constexpr int kPreviewSide = 30;
// Leaves 2 px free on each side of the 30 px preview.
constexpr int kLargestDot = 26;
constexpr int kSmallestDot = 2;
constexpr int kEraseIconSide = 18;

QIcon smoothingIcon()
{
    QPixmap pixmap = CapsuleBar::blankIcon(kEraseIconSide);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // The points are laid out for an 18 px icon: the wave runs along its middle, y = 9, from x = 2
    // to x = 16. They do not scale with kEraseIconSide.
    QPainterPath wave(QPointF(2, 9));
    wave.cubicTo(QPointF(5.4, 4.5), QPointF(9, 13.5), QPointF(12.6, 9));
    wave.cubicTo(QPointF(15.3, 6.3), QPointF(16, 10.35), QPointF(16, 9));
    painter.drawPath(wave);
    return QIcon(pixmap);
}

// Image pixels: a picture frame with a brush circle in it; screen pixels: the circle
// between screen brackets.
QIcon sizeModeIcon(EraseController::SizeMode mode)
{
    QPixmap pixmap = CapsuleBar::blankIcon(kEraseIconSide);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 1));
    if (mode == EraseController::ImagePixels) {
        painter.drawRect(QRectF(2.5, 4.5, 13, 9));
        painter.drawLine(QPointF(3.5, 12.5), QPointF(5.5, 10.5));
    } else {
        painter.drawLine(QPointF(2, 4), QPointF(4, 4));
        painter.drawLine(QPointF(2, 4), QPointF(2, 14));
        painter.drawLine(QPointF(2, 14), QPointF(4, 14));
        painter.drawLine(QPointF(16, 4), QPointF(14, 4));
        painter.drawLine(QPointF(16, 4), QPointF(16, 14));
        painter.drawLine(QPointF(16, 14), QPointF(14, 14));
    }
    painter.setPen(QPen(Qt::white, 1.5));
    painter.drawEllipse(QPointF(9, 9), 3, 3);
    return QIcon(pixmap);
}

// The bar's standard toggle, on.
QToolButton *makeButton(QWidget *parent, const QIcon &icon)
{
    QToolButton *button = CapsuleBar::makeToolButton(parent, icon, true);
    button->setChecked(true);
    return button;
}

} // namespace

EraseToolBar::EraseToolBar(ImageCanvas *canvasIn, QWidget *parent)
    : QWidget(parent)
    , canvas(canvasIn)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // A widget without a cursor of its own shows its parent's, so this keeps a tool cursor set
    // there off the bar.
    setCursor(Qt::ArrowCursor);
    setFixedHeight(kEraseBarHeight);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(4);

    preview = new QLabel(this);
    preview->setFixedSize(kPreviewSide, kPreviewSide);
    preview->setAlignment(Qt::AlignCenter);
    row->addWidget(preview);

    sizeBox = new DragSpinBox(this);
    // The range goes before the value, which would otherwise be clamped to the spin box's default
    // range.
    sizeBox->setRange(EraseController::kMinBrushSize, EraseController::kMaxBrushSize);
    sizeBox->setValue(30);
    sizeBox->setSuffix(QStringLiteral("px"));
    sizeBox->setFixedSize(62, 30);
    sizeBox->setToolTip(tr("Eraser Size"));
    sizeBox->setStyleSheet(CapsuleBar::fieldStyleSheet());
    row->addWidget(sizeBox);

    smoothingToggle = makeButton(this, smoothingIcon());
    smoothingToggle->setToolTip(tr("Stroke Smoothing"));
    row->addWidget(smoothingToggle);

    sizeModeToggle = makeButton(this, sizeModeIcon(mode));
    row->addWidget(sizeModeToggle);

    // The starting value was set before the connection below exists, so the first dot is drawn by
    // hand.
    updatePreview(sizeBox->value());
    connect(sizeBox, qOverload<int>(&QSpinBox::valueChanged), this, [this](int size) {
        updatePreview(size);
        emit brushSizeChanged(size);
    });
    // clicked, unlike toggled, is not emitted by setChecked(), so setting the toggle from code
    // announces nothing.
    connect(smoothingToggle, &QToolButton::clicked, this, [this] {
        smoothing = smoothingToggle->isChecked();
        styleSmoothingToggle();
        emit smoothingChanged(smoothing);
    });
    connect(sizeModeToggle, &QToolButton::clicked, this, [this] {
        mode = sizeModeToggle->isChecked() ? EraseController::ImagePixels : EraseController::ScreenPixels;
        styleSizeModeButton();
        emit sizeModeChanged(mode);
    });
    styleSmoothingToggle();
    styleSizeModeButton();
    // Settles the width that reposition() needs to centre the bar.
    adjustSize();
    hide();
}

EraseToolBar::~EraseToolBar() = default;

int EraseToolBar::previewDotDiameter(int size)
{
    // Integer scaling, capped at 26: size 30 gives 780 / 200 = 3, size 100 gives 13, and sizes
    // from 200 up give 26. Size 20 gives 2, which is under 3 and so takes the smallest dot.
    const int d = std::min(size * kLargestDot / 200, kLargestDot);
    return d < 3 ? kSmallestDot : d;
}

void EraseToolBar::updatePreview(int size)
{
    QPixmap pixmap(kPreviewSide, kPreviewSide);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const int d = previewDotDiameter(size);
    // Centres the dot, rounding down: a diameter of 13 leaves 17 px and an offset of 8.
    const int offset = (kPreviewSide - d) >> 1;
    painter.setPen(QPen(QColor(255, 255, 255, 80), 1));
    painter.setBrush(QColor(255, 255, 255, 220));
    painter.drawEllipse(QRect(offset, offset, d, d));
    painter.end();
    preview->setPixmap(pixmap);
}

void EraseToolBar::styleSmoothingToggle()
{
    smoothingToggle->setStyleSheet(smoothing ? CapsuleBar::activeButtonStyle() : CapsuleBar::normalButtonStyle());
}

void EraseToolBar::styleSizeModeButton()
{
    const bool image = mode == EraseController::ImagePixels;
    sizeModeToggle->setIcon(sizeModeIcon(mode));
    sizeModeToggle->setStyleSheet(image ? CapsuleBar::activeButtonStyle() : CapsuleBar::normalButtonStyle());
    sizeModeToggle->setToolTip(image ? tr("Brush size follows image pixels (unchanged by zoom)")
                                     : tr("Brush size follows screen pixels (scales with zoom)"));
}

void EraseToolBar::syncFromController(const EraseController &controller)
{
    {
        // With the signal blocked the valueChanged handler does not run either, so the preview is
        // redrawn by hand below, from the box's value after clamping.
        const QSignalBlocker blocker(sizeBox);
        sizeBox->setValue(controller.brushSize);
    }
    updatePreview(sizeBox->value());

    smoothing = controller.smoothing;
    {
        const QSignalBlocker blocker(smoothingToggle);
        smoothingToggle->setChecked(smoothing);
    }
    styleSmoothingToggle();

    // A mode other than ScreenPixels counts as ImagePixels, so the toggle has just two states to
    // show.
    mode = controller.sizeMode == EraseController::ScreenPixels ? EraseController::ScreenPixels
                                                                : EraseController::ImagePixels;
    {
        const QSignalBlocker blocker(sizeModeToggle);
        sizeModeToggle->setChecked(mode == EraseController::ImagePixels);
    }
    styleSizeModeButton();
}

int EraseToolBar::brushSize() const
{
    return sizeBox->value();
}

void EraseToolBar::setBrushSize(int size)
{
    // Signals stay on here, unlike in syncFromController(): a new value redraws the preview and
    // emits brushSizeChanged, while the current value again does nothing.
    sizeBox->setValue(size);
}

void EraseToolBar::showBar()
{
    // Placed before it is shown, so it does not appear at an old position first.
    reposition();
    show();
    raise();
}

void EraseToolBar::reposition()
{
    if (!canvas || !canvas->viewport())
        return;
    const QSize vp = canvas->viewport()->size();
    // Centred, 16 px above the bottom: in an 800 x 600 viewport a bar 200 wide goes to x = 300, y
    // = 534. The limit of 0 keeps its left and top edges in view when the viewport is smaller than
    // the bar. The numbers are viewport coordinates, while move() counts from the parent's origin,
    // so the two origins have to coincide.
    move(std::max(0, (vp.width() - width()) / 2), std::max(0, vp.height() - height() - kBottomGap));
}

void EraseToolBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(42, 42, 42, 230));
    painter.drawRoundedRect(QRectF(0, 0, width(), height()), kCornerRadius, kCornerRadius);

    // Dividers halfway between neighbours.
    painter.setPen(QPen(QColor(255, 255, 255, 40), 1));
    // Has to list the controls in their layout order; a control added to the row also needs an
    // entry here and a higher loop bound.
    const QWidget *order[] = {preview, sizeBox, smoothingToggle, sizeModeToggle};
    for (int i = 0; i + 1 < 4; ++i) {
        // With the preview ending at x = 43 and the size box starting at 48, the line falls at 45.
        const int x = (order[i]->geometry().right() + order[i + 1]->geometry().left()) / 2;
        painter.drawLine(x, 14, x, height() - 14);
    }
}
