/*
 * Holds a bit mask of selectable item kinds and edits it through four buttons. A click runs
 * onClicked, which changes the mask, recolours the buttons and then emits filterChanged. The
 * static matches applies a mask passed in by the caller, so it needs no bar and does not read the
 * bar's own mask. Framing, placement and painting are left to FloatingTopBar.
 */
#include "widgets/SelectionFilterBar.h"

#include "items/MovableImageItem.h"
#include "widgets/CapsuleBar.h"
#include "widgets/FloatingTopBar.h"

#include <QHBoxLayout>
#include <QToolButton>

SelectionFilterBar::SelectionFilterBar(ImageCanvas *canvas, QWidget *parent)
    : QWidget(parent)
    , canvas(canvas)
{
    QHBoxLayout *row = FloatingTopBar::setUpFrame(this);
    setCursor(Qt::ArrowCursor);
    // The four tooltips stay English in every language.
    allButton = FloatingTopBar::addButton(this, row, QStringLiteral(":/icons/phosphor/selection-all.svg"),
                                          QStringLiteral("Select All Types"));
    imagesButton = FloatingTopBar::addButton(this, row, QStringLiteral(":/icons/phosphor/image.svg"),
                                             QStringLiteral("Select Images"));
    textButton = FloatingTopBar::addButton(this, row, QStringLiteral(":/icons/phosphor/text-t.svg"),
                                           QStringLiteral("Select Text"));
    strokesButton = FloatingTopBar::addButton(this, row, QStringLiteral(":/icons/phosphor/pencil-simple.svg"),
                                              QStringLiteral("Select Strokes"));

    const std::pair<QToolButton *, SelectionTypes> buttons[] = {
        {allButton, SelectAllTypes}, {imagesButton, SelectImages}, {textButton, SelectText}, {strokesButton, SelectStrokes}};
    for (const auto &[button, flags] : buttons) {
        // Clicking a filter must not take the keyboard away from the board.
        button->setFocusPolicy(Qt::NoFocus);
        // The init capture gives the lambda its own copy of the flags; a structured binding could
        // not be captured by plain name before C++20.
        connect(button, &QToolButton::clicked, this, [this, flags = flags] { onClicked(flags); });
    }
    // Styled before measuring, because a style sheet can change the buttons' size hints.
    restyleButtons();
    adjustSize();
    hide();
}

bool SelectionFilterBar::matches(SelectionTypes mask, const MovableImageItem *item)
{
    if (mask == SelectAllTypes)
        return true;
    // Text is tested before strokes, so an item answering yes to both counts as text. A null item
    // passes both tests and is treated as an image.
    if (item && item->isTextItem())
        return mask.testFlag(SelectText);
    if (item && item->isDrawItem())
        return mask.testFlag(SelectStrokes);
    return mask.testFlag(SelectImages);
}

void SelectionFilterBar::onClicked(SelectionTypes buttonFlags)
{
    if (buttonFlags == SelectAllTypes) {
        filterMask = SelectAllTypes;
    } else {
        // XOR flips just the clicked kind. From 7, clicking images leaves 6 (text and strokes),
        // clicking text then leaves 4, and clicking strokes would leave 0, which becomes 7 again.
        // The first click on a kind with the filter off therefore excludes that kind instead of
        // isolating it.
        filterMask ^= buttonFlags;
        if (!filterMask)
            filterMask = SelectAllTypes;
    }
    restyleButtons();
    // Emitted last, so a receiver that reads mask() already finds the new value and the buttons
    // agree with it.
    emit filterChanged(filterMask);
}

void SelectionFilterBar::restyleButtons()
{
    const auto style = [](bool active) {
        return active ? CapsuleBar::activeButtonStyle() : CapsuleBar::normalButtonStyle();
    };
    // At 7 every kind's flag is set as well, so all four buttons are blue; at 6 only text and
    // strokes are.
    allButton->setStyleSheet(style(filterMask == SelectAllTypes));
    imagesButton->setStyleSheet(style(filterMask.testFlag(SelectImages)));
    textButton->setStyleSheet(style(filterMask.testFlag(SelectText)));
    strokesButton->setStyleSheet(style(filterMask.testFlag(SelectStrokes)));
}

void SelectionFilterBar::reposition()
{
    FloatingTopBar::place(this, canvas);
}

void SelectionFilterBar::paintEvent(QPaintEvent *)
{
    FloatingTopBar::paint(this, allButton, imagesButton);
}
