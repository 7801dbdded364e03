// The floating bar of the pixel eraser: a dot previewing the brush size, the size as a
// scrub field, a stroke-smoothing toggle and a button that says whether the size counts
// image pixels or screen pixels. It holds copies of the three values and reports each
// user change by a signal; the canvas passes them on to its EraseController, which keeps
// them in the settings. The bar itself reads and writes no settings. It sits centred
// 16 px above the bottom of the canvas's viewport. GUI thread only.
#pragma once

#include "items/EraseController.h"

#include <QWidget>

class DragSpinBox;
class ImageCanvas;
class QLabel;
class QToolButton;

class EraseToolBar : public QWidget
{
    Q_OBJECT
public:
    // Created hidden, showing size 30, smoothing on and image pixels.
    EraseToolBar(ImageCanvas *canvas, QWidget *parent = nullptr);
    ~EraseToolBar() override;

    // Takes the controller's brush size, smoothing and size mode without emitting.
    void syncFromController(const EraseController &controller);
    // The size field's value; setting it reports the change like a user edit.
    int brushSize() const;
    void setBrushSize(int size);
    bool smoothingEnabled() const { return smoothing; }
    EraseController::SizeMode sizeMode() const { return mode; }

    // Places the bar, shows it and raises it above its siblings.
    void showBar();
    // Centred in the viewport, 16 px above its bottom, never past its top or left edge.
    void reposition();

    // Diameter of the preview dot for a brush size: size x 26 / 200, 2 to 26 px.
    static int previewDotDiameter(int size);

    // The widgets, for placement and for tests that click them.
    QLabel *previewLabel() const { return preview; }
    DragSpinBox *sizeField() const { return sizeBox; }
    QToolButton *smoothingButton() const { return smoothingToggle; }
    QToolButton *sizeModeButton() const { return sizeModeToggle; }

signals:
    void brushSizeChanged(int size);
    void smoothingChanged(bool enabled);
    void sizeModeChanged(EraseController::SizeMode mode);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void updatePreview(int size);
    void styleSmoothingToggle();
    void styleSizeModeButton();

    ImageCanvas *canvas = nullptr; // borrowed: the bar is the canvas's child
    QLabel *preview = nullptr;
    DragSpinBox *sizeBox = nullptr;
    QToolButton *smoothingToggle = nullptr;
    QToolButton *sizeModeToggle = nullptr;
    bool smoothing = true;
    EraseController::SizeMode mode = EraseController::ImagePixels;
};
