/*
 * Paints a translucent capsule and keeps it centred near the bottom of the canvas's viewport.
 * Groups and dividers only point at widgets that sit in the row layout; captions and divider lines
 * stay outside the layout and are positioned from those widgets' geometry. So captions are placed
 * again after a resize, a show, a new group or a switch of the caption mode. applyFrame derives
 * margins, height and radius from labelsShown, and the placing and painting code reads them.
 */
#include "widgets/CapsuleBar.h"

#include "canvas/ImageCanvas.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

#include <algorithm>

namespace {

// Frame of the bar with and without captions. With captions the deeper bottom margin
// leaves room for the 9 px caption line under the 30 px widgets.
constexpr int kHeightWithCaptions = 58;
// Both heights add up the top margin, a 30 px widget and the bottom margin of applyFrame: 10 + 30
// + 10 here, 8 + 30 + 20 with captions.
constexpr int kHeightWithoutCaptions = 50;
// Distance of the bar's bottom edge from the bottom of the viewport.
constexpr int kBottomGap = 16;
// Captions sit this far below the layout's top margin (30 px widgets plus 3 px).
constexpr int kCaptionOffset = 33;
// With captions the line spans y 41 to 50 (8 + 33, then 9 more), which leaves 8 px below it in the
// 58 px bar.
constexpr int kCaptionHeight = 9;

} // namespace

CapsuleBar::CapsuleBar(ImageCanvas *canvas, QWidget *parent)
    : QWidget(parent)
    , canvas(canvas)
{
    // paintEvent fills only the capsule, so the corners outside it must stay see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    // Without a cursor of its own the bar would take over its parent's.
    setCursor(Qt::ArrowCursor);
    row = new QHBoxLayout(this);
    row->setSpacing(4);
    // Needs the row layout, whose margins it sets.
    applyFrame();
}

CapsuleBar::~CapsuleBar() = default;

void CapsuleBar::showBar()
{
    // Placed before it is shown, so it does not appear at an outdated position first.
    reposition();
    show();
    raise();
}

void CapsuleBar::hideBar()
{
    hide();
}

QSize CapsuleBar::viewportSize() const
{
    if (!canvas || !canvas->viewport())
        return {};
    return canvas->viewport()->size();
}

void CapsuleBar::reposition()
{
    const QSize vp = viewportSize();
    // viewportSize returns a default QSize, which is invalid, when there is no canvas; the bar
    // then stays where it is.
    if (!vp.isValid())
        return;
    // A 400 x 58 bar in a 1000 x 700 viewport goes to x = 300, y = 626. A viewport smaller than
    // the bar gives negative values, which become 0.
    move(std::max(0, (vp.width() - width()) / 2), std::max(0, vp.height() - height() - kBottomGap));
}

QString CapsuleBar::activeButtonStyle()
{
    return QStringLiteral("QToolButton {  background: rgba(0, 120, 215, 180);  border: none;  border-radius: 4px;}"
                          "QToolButton:hover {  background: rgba(0, 120, 215, 220);}");
}

QString CapsuleBar::fieldStyleSheet()
{
    return QStringLiteral("QSpinBox {  background: rgba(255, 255, 255, 20);  color: white;  border: none;"
                          "  border-radius: 4px;  padding: 2px 4px;  font-size: 12px;}"
                          "QSpinBox::up-button, QSpinBox::down-button { width: 0; height: 0; }");
}

QPixmap CapsuleBar::blankIcon(int side)
{
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QString CapsuleBar::normalButtonStyle()
{
    return QStringLiteral("QToolButton {  background: transparent;  border: none;  border-radius: 4px;}"
                          "QToolButton:hover {  background: rgba(255, 255, 255, 30);}"
                          "QToolButton:pressed {  background: rgba(255, 255, 255, 50);}"
                          "QToolButton:disabled {  background: transparent;}");
}

QToolButton *CapsuleBar::makeToolButton(QWidget *parent, const QIcon &icon, bool checkable)
{
    auto *button = new QToolButton(parent);
    button->setIcon(icon);
    button->setIconSize(QSize(18, 18));
    button->setFixedSize(30, 30);
    button->setCursor(Qt::PointingHandCursor);
    button->setCheckable(checkable);
    button->setStyleSheet(normalButtonStyle());
    // A floating bar's button never takes the keyboard from the board.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

void CapsuleBar::addGroup(const QList<QWidget *> &widgets, const QString &caption)
{
    Group group;
    group.widgets = widgets;
    if (!caption.isEmpty()) {
        // A child of the bar but not part of the row layout, so a long caption does not push the
        // widgets apart.
        auto *label = new QLabel(caption.toUpper(), this);
        label->setStyleSheet(QStringLiteral("QLabel { color: rgba(255, 255, 255, 122); background: transparent; }"));
        label->setAlignment(Qt::AlignCenter);
        // Presses on the caption go to the bar beneath it.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        QFont font = label->font();
        font.setPixelSize(9);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
        label->setFont(font);
        label->setVisible(labelsShown);
        group.caption = label;
    }
    groups.append(group);
    placeCaptions();
}

void CapsuleBar::addDivider(QWidget *left, QWidget *right)
{
    dividers.append(Divider{left, right});
    update();
}

QLabel *CapsuleBar::groupCaption(int index) const
{
    // An index out of range gives null as well.
    return index >= 0 && index < groups.size() ? groups.at(index).caption : nullptr;
}

void CapsuleBar::applyFrame()
{
    // Set before setFixedHeight, because resizing a visible bar runs placeCaptions, which reads
    // topMargin.
    topMargin = labelsShown ? 8 : 10;
    const int bottom = labelsShown ? 20 : 10;
    row->setContentsMargins(14, topMargin, 14, bottom);
    const int height = labelsShown ? kHeightWithCaptions : kHeightWithoutCaptions;
    setFixedHeight(height);
    radius = height / 2;
}

void CapsuleBar::setLabelsVisible(bool on)
{
    if (on == labelsShown)
        return;
    labelsShown = on;
    applyFrame();
    for (const Group &group : std::as_const(groups)) {
        if (group.caption)
            group.caption->setVisible(on);
    }
    // Size first, then captions, then position: placeCaptions clamps to the bar's width and
    // reposition centres by it.
    adjustSize();
    placeCaptions();
    reposition();
    update();
}

void CapsuleBar::placeCaptions()
{
    if (groups.isEmpty())
        return;
    // Carries out a pending layout now; otherwise widgets just added or hidden would still report
    // their old geometry.
    row->activate();
    const int y = topMargin + kCaptionOffset;
    for (const Group &group : std::as_const(groups)) {
        QLabel *caption = group.caption;
        if (!caption)
            continue;
        int left = 0;
        int right = 0;
        bool anyVisible = false;
        for (QWidget *widget : group.widgets) {
            // Visibility relative to the bar, so captions can be placed while the bar itself is
            // still hidden.
            if (!widget || !widget->isVisibleTo(this))
                continue;
            const QRect g = widget->geometry();
            // The first visible widget starts the span; comparing with the initial 0 would stretch
            // it to the bar's left edge.
            left = anyVisible ? std::min(left, g.left()) : g.left();
            // The right edge as x + width, so two neighbours meet at one coordinate.
            right = anyVisible ? std::max(right, g.x() + g.width()) : g.x() + g.width();
            anyVisible = true;
        }
        if (!anyVisible || !labelsShown) {
            caption->hide();
            continue;
        }
        const int w = caption->sizeHint().width();
        // Two 30 px buttons at x = 14 and 48 span 14 to 78, so a 40 px caption starts at 46 - 20 =
        // 26. The width test below also keeps std::clamp's upper bound from falling under its
        // lower one.
        int x = (left + right) / 2 - w / 2;
        // A caption wider than the whole bar stays centred on its group.
        if (w <= width())
            x = std::clamp(x, 0, width() - w);
        caption->setGeometry(x, y, w, kCaptionHeight);
        caption->show();
        caption->raise();
    }
}

void CapsuleBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(42, 42, 42, 230));
    painter.drawRoundedRect(QRectF(0, 0, width(), height()), radius, radius);

    painter.setPen(QPen(QColor(255, 255, 255, 40), 1));
    painter.setBrush(Qt::NoBrush);
    for (const Divider &divider : std::as_const(dividers)) {
        if (!divider.left || !divider.right || !divider.left->isVisibleTo(this) || !divider.right->isVisibleTo(this))
            continue;
        const QRect l = divider.left->geometry();
        const QRect r = divider.right->geometry();
        // The middle of the gap: a left widget ending at 44 and a right one starting at 48 give x
        // = 46.
        const int x = (r.left() + l.x() + l.width()) / 2;
        // 22 px long, centred on the 30 px widgets.
        painter.drawLine(x, topMargin + 4, x, topMargin + 26);
    }
}

void CapsuleBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeCaptions();
}

void CapsuleBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    placeCaptions();
}
