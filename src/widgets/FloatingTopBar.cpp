#include "widgets/FloatingTopBar.h"

#include "app/TintedIcon.h"
#include "canvas/ImageCanvas.h"
#include "widgets/CapsuleBar.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QToolButton>

#include <algorithm>

namespace {

constexpr int kTopGap = 12;       // bar's top edge below the canvas's top, in pixels
constexpr int kStackGap = 8;      // between two bars stacked at the top, in pixels
constexpr int kDividerInset = 14; // divider ends inside the bar's top and bottom edges

} // namespace

namespace FloatingTopBar {

QHBoxLayout *setUpFrame(QWidget *bar)
{
    bar->setAttribute(Qt::WA_TranslucentBackground);
    bar->setFixedHeight(kBarHeight);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(4);
    return row;
}

QToolButton *addButton(QWidget *bar, QHBoxLayout *row, const QString &iconPath, const QString &toolTip)
{
    // The icon files draw in the current colour, black as loaded: white on the dark bar.
    QToolButton *button = CapsuleBar::makeToolButton(bar, tintedIcon(iconPath, Qt::white), false);
    button->setToolTip(toolTip);
    row->addWidget(button);
    return button;
}

void paint(QWidget *bar, const QWidget *left, const QWidget *right)
{
    paintWithDividers(bar, {left, right});
}

void paintWithDividers(QWidget *bar, const QList<const QWidget *> &buttons)
{
    QPainter painter(bar);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(42, 42, 42, 230));
    const int radius = kBarHeight / 2;
    painter.drawRoundedRect(QRectF(0, 0, bar->width(), bar->height()), radius, radius);

    painter.setPen(QPen(QColor(255, 255, 255, 40), 1));
    for (qsizetype i = 0; i + 1 < buttons.size(); ++i) {
        const QRect l = buttons[i]->geometry();
        const QRect r = buttons[i + 1]->geometry();
        // The left button's right edge as x + width, so two touching buttons meet at one x.
        const int x = (l.x() + l.width() + r.left()) / 2;
        painter.drawLine(x, kDividerInset, x, bar->height() - kDividerInset);
    }
}

void place(QWidget *bar, const ImageCanvas *canvas, const QWidget *above)
{
    if (!canvas || !canvas->viewport())
        return;
    // Shown to the user or not, a bar that its parent shows takes its place: the stack
    // stays right while the window itself is hidden or minimised.
    const int top = above && !above->isHidden() ? above->geometry().bottom() + 1 + kStackGap : kTopGap;
    bar->move(std::max(0, (canvas->viewport()->width() - bar->width()) / 2), top);
}

} // namespace FloatingTopBar
