// The capsule bar of the canvas's create mode: chooses the creation tool (select,
// freehand draw, rectangle, ellipse, arrow or line) and shows the options of that tool,
// or those of a selected stroke or shape. It keeps its own copy of every option value,
// draws its swatches and icons from them and reports each change by a signal; it never
// touches items, tools or settings itself. The canvas connects the signals, fills the
// bar from its tool records and the selection, and decides when it is shown.
// GUI thread only.
#pragma once

#include "items/AnnotationItem.h"
#include "widgets/CapsuleBar.h"
#include "widgets/ColorPickerPopover.h"

#include <QColor>
#include <QList>
#include <QPointer>

class DragSpinBox;
class DrawItem;
class PenTool;
class ShapeTool;
class QAbstractButton;
class QButtonGroup;

class CreateToolBar : public CapsuleBar
{
    Q_OBJECT
public:
    enum CreateTool { Select = 0, Draw = 1, Rectangle = 2, Ellipse = 3, Arrow = 4 };
    Q_ENUM(CreateTool)

    // Hidden, tool Draw, the option defaults (white pen 7 px, white 2 px outline,
    // translucent grey fill, no arrowheads).
    CreateToolBar(ImageCanvas *canvas, QWidget *parent = nullptr);
    ~CreateToolBar() override;

    // Selects a tool as a click would, but never emits toolChanged (the shape type and
    // the automatic filled end of a new arrow are still reported).
    void setTool(CreateTool t);
    // Takes over the tools' defaults; emit nothing.
    void syncFromPenTool(const PenTool &pen);
    void syncFromShapeTool(const ShapeTool &shape);
    // Shows a selected stroke's or shape's options, widths in on-screen pixels at the
    // canvas's zoom; emit nothing and leave the checked tool alone.
    void syncFromStroke(const DrawItem &item);
    void syncFromAnnotation(const AnnotationItem &item);
    // Back to no options (create mode with Select and nothing selected); emits nothing.
    void clearItemOptions();
    // A new pen colour sampled from the board; emits nothing.
    void setDrawColor(const QColor &color);
    // The width field, as the canvas's width keys and width drag use it; setting it
    // reports strokeWidthChanged like a user change.
    void setStrokeWidthValue(int value);
    int strokeWidthValue() const;

    // Keeps the left edge a bar of the widest layout would have when centred, so the bar
    // does not jump sideways as its options change; moves left only to stay inside.
    void reposition() override;

    CreateTool currentTool() const { return tool; }
    CreateTool currentOptionsTool() const { return optionsTool; }
    // The widest layout over the tools with options.
    int rememberedLayoutWidth() const { return rememberedWidth; }

signals:
    void toolChanged(CreateToolBar::CreateTool tool);
    void shapeTypeChanged(AnnotationItem::ShapeType type);
    void arrowEndChanged(AnnotationItem::ArrowheadStyle style);
    void arrowStartChanged(AnnotationItem::ArrowheadStyle style);
    void arrowRoundnessChanged(int percent);
    void cornerRadiusChanged(int radius);
    void strokeWidthChanged(int width);
    void colorChanged(const QColor &color);
    void penStyleChanged(Qt::PenStyle style);
    void capStyleChanged(Qt::PenCapStyle style);
    void strokeEnabledChanged(bool enabled);
    void strokeColorChanged(const QColor &color);
    void fillEnabledChanged(bool enabled);
    void fillColorChanged(const QColor &color);
    void channelPickStarted(bool stroke);
    void channelPickFinished(bool stroke, bool committed);

protected:
    // The pen colour button: opens the colour popover on the pen colour. Its previews
    // reach the pen tool only while the pen is drawing nothing; a changed colour is
    // reported once, when the popover closes (one undo entry on selected strokes).
    virtual void onDrawColorClicked();
    // The stroke and fill colour buttons: opens the colour popover with the on/off toggle
    // on that channel, between channelPickStarted and channelPickFinished.
    virtual void openChannelPicker(bool stroke);

private:
    struct Section {
        QWidget *spacer = nullptr;
        QList<QWidget *> widgets;
        QList<CreateTool> shownFor; // options tools that show the section
    };

    void onToolClicked(int id);
    // The common part of a tool change by click or setTool: the shape type and the
    // automatic filled end of an arrow without heads.
    void announceToolOptions(CreateTool t);
    void setOptionsTool(CreateTool t);
    void updateOptionVisibility();
    void syncWidthField();
    void toggleChannelEnabled(bool stroke);
    // A popover of the bar (alpha, document palette, the board for sampling), remembered
    // as the open one; the caller connects its results and shows it.
    ColorPickerPopover *openColorPopover(ColorPickerPopover::Options options);
    // A channel's colour or on/off state from a popover, with its button and toggles redrawn.
    void setChannelColor(bool stroke, const QColor &color);
    void setChannelEnabled(bool stroke, bool on);
    void onWidthFieldChanged(int value);
    // Shows `t`'s options after a sync: visibility, size, captions, place, width field.
    void showOptionsOf(CreateTool t);
    // Takes a shape's channels, arrowheads and sizes (widths and radius in screen
    // pixels, roundness 0..1) and redraws their buttons.
    void takeShapeOptions(bool strokeOn, const QColor &stroke, double width, bool fillOn, const QColor &fill,
                          int start, int end, double roundness, double radius);
    // Checked state and active style of the tool buttons and the channel toggles.
    void applyToolButtons();
    void applyChannelToggles();
    void addSection(const QList<QWidget *> &widgets, const QString &caption, const QList<CreateTool> &shownFor);

    void redrawPenSwatch();
    void redrawWidthPreview();
    void redrawStrokeRing();
    void redrawFillSwatch();
    void redrawLineStyle();
    void redrawCap();
    void redrawArrowheads();

    // Option state.
    CreateTool tool = Draw;
    CreateTool optionsTool = Draw;
    int rememberedWidth = 0;
    QColor penColor = Qt::white;
    int drawWidth = 7; // 1..50
    int penStyle = Qt::SolidLine;
    int capStyle = Qt::RoundCap;
    bool strokeEnabled = true;
    QColor strokeColor = Qt::white;
    int shapeWidth = 2; // 1..100
    bool fillEnabled = true;
    QColor fillColor = QColor(128, 128, 128, 160);
    int arrowStart = AnnotationItem::ArrowNone;
    int arrowEnd = AnnotationItem::ArrowNone;
    int arrowRoundness = 0; // percent
    QPointer<ColorPickerPopover> openPopover; // the colour popover this bar opened, while it exists

    // Widgets, all children of the bar.
    QList<QAbstractButton *> toolButtons; // indexed by CreateTool
    QButtonGroup *toolGroup = nullptr;
    QWidget *placeholder = nullptr;
    QAbstractButton *penColorButton = nullptr;
    QAbstractButton *strokeColorButton = nullptr;
    QAbstractButton *noStrokeToggle = nullptr;
    QWidget *widthPreview = nullptr;
    DragSpinBox *widthField = nullptr;
    QAbstractButton *lineStyleButton = nullptr;
    QAbstractButton *capButton = nullptr;
    QAbstractButton *fillColorButton = nullptr;
    QAbstractButton *noFillToggle = nullptr;
    QAbstractButton *arrowStartButton = nullptr;
    QAbstractButton *arrowEndButton = nullptr;
    DragSpinBox *cornerRadiusField = nullptr;
    DragSpinBox *roundnessField = nullptr;
    QList<Section> sections;
};
