// The selection filter: which kinds of board items a click, a rubber band or select-all
// may select. The bar shows four buttons at the top centre of the canvas (all kinds,
// images, text, strokes) and reports every click with the new mask; the canvas keeps
// its own copy of the mask and applies `matches` to every board item. Groups are not
// board items in this sense and are never filtered. GUI thread only.
#pragma once

#include <QFlags>
#include <QWidget>

class ImageCanvas;
class MovableImageItem;
class QToolButton;

// Flags of the selection filter. A mask is never 0: clearing the last flag gives 7.
enum SelectionType {
    SelectImages = 1,   // every board item that is neither text nor a stroke
    SelectText = 2,     // text items
    SelectStrokes = 4,  // freehand strokes
    SelectAllTypes = 7, // the filter is off
    SelectAll = SelectAllTypes, // older name of SelectAllTypes
};
Q_DECLARE_FLAGS(SelectionTypes, SelectionType)
Q_DECLARE_OPERATORS_FOR_FLAGS(SelectionTypes)

class SelectionFilterBar : public QWidget
{
    Q_OBJECT
public:
    // Created hidden, with the filter off (mask 7).
    SelectionFilterBar(ImageCanvas *canvas, QWidget *parent);

    // Whether the mask admits the board item: with 7 everything; otherwise a text item
    // needs SelectText, a stroke SelectStrokes and any other item SelectImages.
    static bool matches(SelectionTypes mask, const MovableImageItem *item);

    SelectionTypes mask() const { return filterMask; }
    // Centred over the canvas's viewport, 12 px from the top (x 0 when it is narrower).
    void reposition();

signals:
    // After every click, with the new mask (also when it did not change).
    void filterChanged(SelectionTypes mask);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The all button sets 7; a kind button toggles its flag, 7 when none would be left.
    void onClicked(SelectionTypes buttonFlags);
    // Active buttons are blue: all while the mask is 7, a kind while its flag is set.
    void restyleButtons();

    ImageCanvas *canvas = nullptr; // borrowed: the bar is the canvas's child
    QToolButton *allButton = nullptr;
    QToolButton *imagesButton = nullptr;
    QToolButton *textButton = nullptr;
    QToolButton *strokesButton = nullptr;
    SelectionTypes filterMask = SelectAllTypes;
};
