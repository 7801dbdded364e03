// The program's one colour editor: a small popup beside the control that opened it, with
// a saturation/value square, a hue strip, an optional alpha strip, a screen eyedropper, a
// hex field, RGB or HSB number fields, the recent colours, optionally the board's
// document palette, and optionally an on/off toggle for colours that can be switched off.
//
// Every edit is shown live through the opener's preview callback and colorPreviewed.
// Closing in any way but Escape commits once (committed); Escape gives the opener the
// opening colour and on/off state back through the callbacks and emits reverted. The
// opener decides what a commit does; the popover itself only records a changed colour
// among the recent colours.
//
// Openers create it on the heap with Qt::WA_DeleteOnClose, hold it in a QPointer, and
// call showAt with the clicked control. GUI thread only.
#pragma once

#include "app/FramelessDialog.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>

class DragSpinBox;
class EyedropperSampler;
class GradientStrip;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class SvSquare;
class SwatchSlot;

class ColorPickerPopover : public FramelessDialog
{
    Q_OBJECT
public:
    struct Options {
        QString title;                  // caption above the square; none when empty
        bool showAlpha = true;          // false: no alpha strip, the result is always opaque
        bool showEnableToggle = false;  // the on/off toggle at the bottom
        QString enableToggleText;       // its label, e.g. "No Stroke"
        bool showDocumentPalette = false;
        std::function<void(const QColor &)> onPreview;   // every edit; the opening colour on Escape
        std::function<void(bool)> onEnabledPreview;       // toggle changes; the opening state on Escape
        QColor initialColor = Qt::white;
        bool enabled = true;            // the colour is on at opening
        QWidget *samplingWidget = nullptr; // captured by the eyedropper where screens cannot be
    };

    // Which part of the popover made a change; decides which fields are rewritten.
    // (Inside the class the enumerator SvSquare hides the square's class: that is ::SvSquare.)
    enum EditSource { SvSquare = 0, HueStrip = 1, AlphaStrip = 2, HexField = 3, RgbFields = 4, HsbFields = 5,
                      External = 6 };

    // Builds the popover at the initial colour; calls no callback and emits nothing.
    ColorPickerPopover(const Options &options, QWidget *parent = nullptr);
    ~ColorPickerPopover() override;

    // Sizes the popover and shows it 8 px below the anchor (above it when there is no
    // room below), moved inside the anchor screen's available area.
    void showAt(QWidget *anchor);

    // The colour being edited, RGB-specified; opaque when alpha is not shown.
    QColor currentColor() const;
    bool isColorEnabled() const { return colorEnabled; }

    // Closes the popover; commits (once) unless Escape closed it.
    void done(int result) override;

signals:
    void colorPreviewed(const QColor &color);
    void enabledPreviewed(bool enabled);
    void committed(const QColor &color, bool enabled);
    void reverted();
    void paletteEdited();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    // Plain dialog showing: the position showAt chose stays (no centring on the parent).
    void showEvent(QShowEvent *event) override;

private:
    enum ClosingState { Open = 0, Committed = 1, Reverted = 2 };

    void buildWidgets();
    QLabel *captionLabel(const QString &text);
    // Takes hue (unless the colour is achromatic), saturation and value; alpha untouched.
    void setFromColor(const QColor &color);
    // Rewrites the fields, switches the colour on, previews.
    void applyEdit(EditSource source);
    void syncWidgets(EditSource source);
    // "#RRGGBB", or "#RRGGBBAA" when alpha is shown and not 255.
    QString hexText() const;
    void onHexEdited();
    void onRgbChanged();
    void onHsbChanged();
    void onToggle(bool checked);
    void onSwatchClicked(const SwatchSlot *slot);
    void fillRecentSwatches();
    void refreshDocumentSwatches();
    void onDocumentSlotClicked(int index);
    void onDocumentSlotMenu(int index, QPoint globalPos);
    void startEyedropper();
    void endEyedropper(bool picked, const QColor &color);

    Options options;
    // The edited colour, kept in HSV so that the hue survives greys and black.
    double hue = 0;   // degrees, 0..359.999
    double sat = 0;   // 0..1
    double val = 1.0; // 0..1
    int alpha = 255;
    bool colorEnabled = true;
    QColor initialColor;
    bool initialEnabled = true;
    ClosingState closingState = Open;
    bool syncing = false; // set while the popover writes its own fields
    QString lastHexText;
    QPointer<EyedropperSampler> sampler;

    ::SvSquare *square = nullptr;
    GradientStrip *hueStrip = nullptr;
    GradientStrip *alphaStrip = nullptr;
    QPushButton *eyedropperButton = nullptr;
    QLineEdit *hexEdit = nullptr;
    QPushButton *modeButton = nullptr;
    QStackedWidget *fieldPages = nullptr;
    DragSpinBox *redField = nullptr;
    DragSpinBox *greenField = nullptr;
    DragSpinBox *blueField = nullptr;
    DragSpinBox *hueField = nullptr;
    DragSpinBox *satField = nullptr;
    DragSpinBox *brightnessField = nullptr;
    QList<SwatchSlot *> recentSlots;   // 8
    QList<SwatchSlot *> documentSlots; // 8 when the document row is shown
    QPushButton *enableToggle = nullptr;
};
