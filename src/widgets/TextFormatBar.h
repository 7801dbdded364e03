// The floating bar above the text notes being edited or selected on the board. Two rows:
// the title alignment (left, centre, right; shown only for an attached title) and the
// style row (bold, italic, underline, strikethrough, clear formatting, text colour and
// background colour). The bar changes no text itself: each click is reported through one
// of its signals and the canvas applies it. The colour buttons open the colour picker
// popover; its live previews, commit and cancel come out as signals too.
//
// The canvas creates one bar, hidden, as a child of its viewport, fills it
// (setFormatState, setAlignmentRowVisible) and places it (reposition). GUI thread only.
#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class ColorPickerPopover;
class ImageCanvas;
class QLabel;
class QToolButton;

class TextFormatBar : public QWidget
{
    Q_OBJECT
public:
    // Created hidden with only the style row, 50 px high. `canvas` is borrowed (the bar is
    // a child of its viewport); without one the colour popovers hold no edit open.
    TextFormatBar(ImageCanvas *canvas, QWidget *parent);
    ~TextFormatBar() override;

    // Checks the four style buttons and redraws both colour swatches; emits nothing.
    void setFormatState(bool bold, bool italic, bool underline, bool strikeOut, const QColor &textColor,
                        const QColor &bgColor);
    // Shows or hides the alignment row (the style row always shows). When shown, checks
    // exactly the button named `alignment` ("left", "center", "right"; any other string
    // checks none). The bar is then 50 px high per shown row, on screen or not. Emits nothing.
    void setAlignmentRowVisible(bool visible, const QString &alignment);
    // Centred above the scene rectangle's top edge with its bottom 8 px above it, kept
    // inside the viewport horizontally and below its top edge (not above its bottom).
    void reposition(const QRectF &sceneRect);

    QColor textColor() const { return textSwatchColor; }
    QColor backgroundColor() const { return bgSwatchColor; }
    // The colour popover opened from this bar; null when none is open.
    ColorPickerPopover *openPopover() const;
    // The hover tip window (hidden unless a tip shows).
    QLabel *tipLabel() const { return tip; }

signals:
    void boldToggled(bool enabled);
    void italicToggled(bool enabled);
    void underlineToggled(bool enabled);
    void strikethroughToggled(bool enabled);
    // The text colour popover shows a new colour / closed with a different colour / closed
    // by Escape or with the colour it opened with.
    void colorPreviewed(const QColor &color);
    void colorSelected(const QColor &color);
    void colorPickCancelled();
    // The same for the background colour popover.
    void bgColorPreviewed(const QColor &color);
    void bgColorSelected(const QColor &color);
    void bgColorPickCancelled();
    void normalClicked();
    // "left", "center" or "right".
    void alignmentChanged(const QString &alignment);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // The bar's rounded background, drawn once for its size: the bar is repainted with
    // every change of the note under it, and blitting the image spares filling the
    // translucent rounded path each time.
    QImage background;
    QToolButton *makeButton(QWidget *row, const QString &iconPath, bool checkable, const QString &tipText);
    // Stores the tip in the button's "tipText" property and watches the button; an empty
    // text installs nothing.
    void setButtonTip(QToolButton *button, const QString &text);
    void showTip();
    void hideTip();
    // Checks the named button, unchecks the other two, reports the choice.
    void selectAlignment(const QString &alignment);
    void fixHeight();
    void redrawSwatches();
    void onColorClicked();
    void onBgColorClicked();
    // The popover for one of the two colour buttons.
    void openColorPopover(bool background);

    ImageCanvas *canvas = nullptr; // borrowed: the bar is a child of its viewport
    QWidget *alignmentRow = nullptr;
    QToolButton *alignLeftButton = nullptr;
    QToolButton *alignCenterButton = nullptr;
    QToolButton *alignRightButton = nullptr;
    QWidget *styleRow = nullptr;
    QToolButton *boldButton = nullptr;
    QToolButton *italicButton = nullptr;
    QToolButton *underlineButton = nullptr;
    QToolButton *strikeButton = nullptr;
    QToolButton *clearButton = nullptr;
    QToolButton *textColorButton = nullptr;
    QToolButton *bgColorButton = nullptr;
    QColor textSwatchColor = QColor(255, 255, 255);
    QColor bgSwatchColor = QColor(10, 10, 10);

    QLabel *tip = nullptr; // own top-level tool-tip window, child of the bar
    QTimer tipTimer;       // single-shot, 500 ms after the pointer entered a button
    QToolButton *tipButton = nullptr;

    QPointer<ColorPickerPopover> popover;
};
