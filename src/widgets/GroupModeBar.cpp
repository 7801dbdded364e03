#include "widgets/GroupModeBar.h"

#include "canvas/ImageCanvas.h"
#include "widgets/CapsuleBar.h"
#include "widgets/FloatingTopBar.h"
#include "widgets/SelectionFilterBar.h"

#include <QHBoxLayout>
#include <QToolButton>

GroupModeBar::GroupModeBar(ImageCanvas *canvas, QWidget *parent)
    : QWidget(parent)
    , canvas(canvas)
{
    QHBoxLayout *row = FloatingTopBar::setUpFrame(this);
    oneUnitButton = FloatingTopBar::addButton(this, row, QStringLiteral(":/icons/phosphor/stack-simple.svg"),
                                              tr("Select group as one unit (Q)"));
    insideGroupButton = FloatingTopBar::addButton(this, row, QStringLiteral(":/icons/phosphor/selection-all.svg"),
                                                  tr("Marquee-select inside group (Q)"));
    for (QToolButton *button : {oneUnitButton, insideGroupButton}) {
        // Not auto-exclusive: the check follows the canvas's mode, never the click alone.
        button->setCheckable(true);
        // The bar's ordinary button, blue while checked.
        button->setStyleSheet(CapsuleBar::normalButtonStyle()
                              + QStringLiteral("QToolButton:checked {  background: rgba(0, 120, 215, 180);}"));
    }
    connect(oneUnitButton, &QToolButton::clicked, this, [this] { onClicked(false); });
    connect(insideGroupButton, &QToolButton::clicked, this, [this] { onClicked(true); });
    setMarqueeMode(canvas && canvas->groupMarqueeMode);
    adjustSize();
    hide();
}

void GroupModeBar::setMarqueeMode(bool on)
{
    insideGroupButton->setChecked(on);
    oneUnitButton->setChecked(!on);
}

void GroupModeBar::onClicked(bool marquee)
{
    if (canvas)
        canvas->setGroupMarqueeMode(marquee);
    // The click toggled the button; show the mode actually in force.
    setMarqueeMode(canvas ? canvas->groupMarqueeMode : marquee);
}

void GroupModeBar::reposition()
{
    // The selection filter bar shares the top centre while the info HUD is on: the group
    // mode bar, which comes and goes with the selection, stacks under it.
    FloatingTopBar::place(this, canvas, canvas ? canvas->selectionFilterBar : nullptr);
}

void GroupModeBar::paintEvent(QPaintEvent *)
{
    FloatingTopBar::paint(this, oneUnitButton, insideGroupButton);
}
