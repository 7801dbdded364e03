/*
 * Builds one row of tool buttons and option sections and shows the sections belonging to
 * optionsTool, which can differ from the chosen tool while a selected item's options are
 * displayed. A user's change typically goes from a widget into a member, then to a redraw and a
 * signal. Values from the canvas come in through the sync methods, which block the number fields'
 * signals so that nothing is echoed back. The width field is shared between drawWidth and
 * shapeWidth, so optionsTool has to be set before the field is refreshed. Colour popovers preview
 * into the same members and settle them on commit.
 */
#include "widgets/CreateToolBar.h"

#include "canvas/ImageCanvas.h"
#include "items/DrawItem.h"
#include "items/PenTool.h"
#include "items/ShapeTool.h"
#include "widgets/ColorPickerPopover.h"
#include "widgets/DragSpinBox.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

// The icon painters below use fixed coordinates laid out for 18 pixels (a 17 px swatch, or a 24
// unit grid scaled by 0.75), so changing this alone would not rescale the drawings.
constexpr int kIconSide = 18;
// redrawWidthPreview divides by a literal 50 to scale its dot, so the two have to change together.
constexpr int kMaxDrawWidth = 50;
constexpr int kMaxShapeWidth = 100;
const QColor kIconTint(230, 233, 239);
const QColor kNoColourRed(232, 66, 66);

// A size from an item or a tool record as a field value: clamped while still a double,
// so huge or broken stored sizes cannot overflow the integer.
int clampedInt(double value, int low, int high)
{
    // NaN fails the comparison and gives `low`, as negative infinity does; positive infinity gives
    // `high`.
    if (!std::isfinite(value))
        return value > 0 ? high : low;
    // The fraction is dropped, not rounded: 7.9 becomes 7. Clamping comes before the cast because
    // converting a double outside the int range is undefined.
    return int(std::clamp(std::trunc(value), double(low), double(high)));
}

// The SVG at 18 x 18, every covered pixel in the bar's icon colour.
QIcon tintedSvgIcon(const QString &path)
{
    QPixmap pixmap = CapsuleBar::blankIcon(kIconSide);
    QPainter painter(&pixmap);
    QSvgRenderer(path).render(&painter, QRectF(0, 0, kIconSide, kIconSide));
    // SourceIn keeps the alpha already in the pixmap and replaces the colour, so the fill below
    // recolours the drawing, soft edges included, and leaves the background transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), kIconTint);
    painter.end();
    return QIcon(pixmap);
}

QIcon shapeToolIcon(bool ellipse)
{
    QPixmap pixmap = CapsuleBar::blankIcon(kIconSide);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Qt::white, 1.6);
    // Qt's default bevel join would cut the rectangle's corners; the miter join keeps them sharp.
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QRectF box(2.5, 2.5, 13, 13);
    if (ellipse)
        painter.drawEllipse(box);
    else
        painter.drawRect(box);
    return QIcon(pixmap);
}

// Paints whole cells from the top left until the icon is covered. With a cell of 4 the fifth
// column starts at 16 and runs past 18, where the pixmap cuts it off. It fills the full square, so
// the caller sets a clip to confine it to a shape.
void paintChecker(QPainter &painter, int cell)
{
    for (int row = 0; row * cell < kIconSide; ++row) {
        for (int column = 0; column * cell < kIconSide; ++column)
            painter.fillRect(column * cell, row * cell, cell, cell,
                             (row + column) % 2 == 0 ? QColor(190, 190, 190) : QColor(120, 120, 120));
    }
}

// Draws the red outline and a slash from top right to bottom left. The caller passes the area to
// mark separately from the filled shape, so a ring is crossed out as a whole square without a red
// line around its hole.
void paintDisabledMark(QPainter &painter, const QPainterPath &outline)
{
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(kNoColourRed, 1.6));
    painter.drawPath(outline);
    painter.drawLine(QPointF(15, 3), QPointF(3, 15));
}

// Swatch and ring icons also serve the disabled mode, so a disabled button keeps its colour.
QIcon swatchIcon(const QPixmap &pixmap)
{
    QIcon icon;
    icon.addPixmap(pixmap, QIcon::Normal);
    icon.addPixmap(pixmap, QIcon::Disabled);
    return icon;
}

// Fills `shape` with the colour (checkered under translucent colours, faded when
// disabled), outlines it, and marks a disabled swatch across `markArea`.
QPixmap colourPixmap(const QPainterPath &shape, const QPainterPath &markArea, const QColor &color,
                     bool enabled, int checkerSize, int outlineAlpha)
{
    QPixmap pixmap = CapsuleBar::blankIcon(kIconSide);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (color.alpha() < 255) {
        // The clip is needed for the checker alone; restoring the painter before the outline is
        // drawn keeps the outer half of that line from being cut away.
        painter.save();
        painter.setClipPath(shape);
        paintChecker(painter, checkerSize);
        painter.restore();
    }
    QColor shown = color;
    // Fades to 45 percent of the colour's own alpha, in integer steps: 255 becomes 114 and 160
    // becomes 72. The checker test above looks at the original alpha, so an opaque colour stays
    // without a checker when it is disabled.
    if (!enabled)
        shown.setAlpha(color.alpha() * 45 / 100);
    painter.fillPath(shape, shown);
    painter.setPen(QPen(QColor(255, 255, 255, enabled ? outlineAlpha : 60), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
    if (!enabled)
        paintDisabledMark(painter, markArea);
    return pixmap;
}

// A filled rounded square of the colour.
QPixmap swatchPixmap(const QColor &color, bool enabled)
{
    QPainterPath square;
    square.addRoundedRect(QRectF(0.5, 0.5, 17, 17), 3, 3);
    return colourPixmap(square, square, color, enabled, 6, 120);
}

// The outline colour as a ring: the rounded square minus its 3.6 px inset.
QPixmap ringPixmap(const QColor &color, bool enabled)
{
    QPainterPath outer;
    const QRectF outerRect(0.5, 0.5, 17, 17);
    outer.addRoundedRect(outerRect, 3.5, 3.5);
    QPainterPath inner;
    inner.addRoundedRect(outerRect.adjusted(3.6, 3.6, -3.6, -3.6), 1.5, 1.5);
    // Subtracting the inner path leaves a real hole, so the checker, fill and outline all follow
    // the ring. The mark gets the full outer square instead.
    return colourPixmap(outer.subtracted(inner), outer, color, enabled, 4, 110);
}

// Maps the `stroke` flag used throughout the channel code to the matching signal. A free function
// can do this because Qt signals are public members.
void emitChannelColor(CreateToolBar *bar, bool stroke, const QColor &color)
{
    if (stroke)
        emit bar->strokeColorChanged(color);
    else
        emit bar->fillColorChanged(color);
}

void emitChannelEnabled(CreateToolBar *bar, bool stroke, bool on)
{
    if (stroke)
        emit bar->strokeEnabledChanged(on);
    else
        emit bar->fillEnabledChanged(on);
}

QIcon noColourIcon()
{
    QPixmap pixmap = CapsuleBar::blankIcon(kIconSide);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The coordinates below are on a 24 unit grid; 0.75 brings them to 18 pixels.
    painter.scale(0.75, 0.75);
    painter.setPen(QPen(QColor(255, 255, 255, 115), 1.7));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(4.5, 4.5, 15, 15), 2.5, 2.5);
    painter.setPen(QPen(kNoColourRed, 2.2, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(5.6, 18.4), QPointF(18.4, 5.6));
    return QIcon(pixmap);
}

QIcon lineStyleIcon(int style)
{
    QPixmap pixmap = CapsuleBar::blankIcon(kIconSide);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 2, Qt::PenStyle(style), Qt::RoundCap));
    painter.drawLine(QPointF(2, 9), QPointF(16, 9));
    return QIcon(pixmap);
}

// Shows a single line end, drawn 12 px thick so that its form is readable. The round line starts
// left of the pixmap, which hides its other cap, and its visible cap adds half the pen width: 9 +
// 6 ends at x = 15. Other caps are passed to the pen unchanged on a line ending at x = 12.
QIcon capIcon(int cap)
{
    QPixmap pixmap = CapsuleBar::blankIcon(kIconSide);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool round = cap == Qt::RoundCap;
    painter.setPen(QPen(Qt::white, 12, Qt::SolidLine, round ? Qt::RoundCap : Qt::PenCapStyle(cap)));
    if (round)
        painter.drawLine(QPointF(-4, 9), QPointF(9, 9));
    else
        painter.drawLine(QPointF(0, 9), QPointF(12, 9));
    return QIcon(pixmap);
}

// A short shaft with the head (none, open or filled) at its start or end.
QIcon arrowheadIcon(int style, bool atEnd)
{
    QPixmap pixmap = CapsuleBar::blankIcon(kIconSide);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool head = style == AnnotationItem::ArrowOpen || style == AnnotationItem::ArrowFilled;
    const QColor shaft(255, 255, 255, head ? 230 : 100);
    // The head's base stays at x = 9 for both ends and only the tip moves, to 15 or 3, which
    // mirrors the triangle without a second set of points.
    const double tip = atEnd ? 15 : 3;
    QPen pen(shaft, 1.4, Qt::SolidLine, Qt::FlatCap);
    painter.setPen(pen);
    painter.drawLine(QPointF(atEnd ? 3 : 15, 9), QPointF(tip, 9));
    const QPolygonF triangle{QPointF(9, 6), QPointF(tip, 9), QPointF(9, 12)};
    if (style == AnnotationItem::ArrowFilled) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(shaft);
        painter.drawPolygon(triangle);
    } else if (style == AnnotationItem::ArrowOpen) {
        painter.drawPolyline(triangle);
    } else {
        // Without a head the shaft is dimmed and a slanted tick crosses it at the tip, so the icon
        // still tells which end it stands for.
        painter.drawLine(QPointF(tip - 2, 5), QPointF(tip + 2, 13));
    }
    return QIcon(pixmap);
}

QPixmap cornerPixmap()
{
    QPixmap pixmap = CapsuleBar::blankIcon(kIconSide);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(0.75, 0.75);
    painter.setPen(QPen(QColor(230, 233, 239, 235), 1.9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path(QPointF(4.5, 20));
    path.lineTo(4.5, 11);
    // The arc starts at the left middle of its box, (4.5, 11), where the line above ended, and
    // sweeps clockwise by 90 degrees to the top middle, (11, 4.5). Moving the box or the line's
    // end apart would put a kink in the path.
    path.arcTo(QRectF(4.5, 4.5, 13, 13), 180, -90);
    path.lineTo(20, 4.5);
    painter.drawPath(path);
    return pixmap;
}

QPixmap roundnessPixmap()
{
    QPixmap pixmap = CapsuleBar::blankIcon(kIconSide);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(0.75, 0.75);
    painter.setPen(QPen(QColor(230, 233, 239, 235), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLine(QPointF(4, 12), QPointF(17, 12));
    QPainterPath path(QPointF(12.5, 7));
    path.quadTo(QPointF(18.5, 7.6), QPointF(18.5, 12));
    path.quadTo(QPointF(18.5, 16.4), QPointF(12.5, 17));
    painter.drawPath(path);
    return pixmap;
}

QLabel *iconLabel(QWidget *parent, const QPixmap &pixmap, const QString &toolTip)
{
    auto *label = new QLabel(parent);
    label->setFixedSize(18, 30);
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(pixmap);
    label->setToolTip(toolTip);
    return label;
}

DragSpinBox *scrubField(QWidget *parent, int low, int high, int value, const QString &suffix, const QString &toolTip)
{
    auto *field = new DragSpinBox(parent);
    field->setFixedSize(58, 30);
    // The range has to come before the value: a spin box clamps to its current range, whose
    // default maximum is 99. Callers connect valueChanged afterwards, so this first value is not
    // reported.
    field->setRange(low, high);
    field->setValue(value);
    field->setSuffix(suffix);
    field->setToolTip(toolTip);
    field->setStyleSheet(CapsuleBar::fieldStyleSheet());
    return field;
}

// A transparent 6 x 1 gap before a section.
QWidget *sectionSpacer(QWidget *parent)
{
    auto *spacer = new QWidget(parent);
    spacer->setFixedSize(6, 1);
    spacer->setAttribute(Qt::WA_TransparentForMouseEvents);
    return spacer;
}

} // namespace

CreateToolBar::CreateToolBar(ImageCanvas *canvas, QWidget *parent)
    : CapsuleBar(canvas, parent)
{
    QHBoxLayout *row = rowLayout();

    // The order has to match the CreateTool enum. The loop below uses the list index as the button
    // id, onToolClicked casts that id back to a CreateTool, and toolButtons is indexed by it.
    const QList<std::pair<QIcon, QString>> tools{
        {tintedSvgIcon(QStringLiteral(":/icons/phosphor/cursor.svg")), tr("Select (1)")},
        {tintedSvgIcon(QStringLiteral(":/icons/phosphor/pencil-simple.svg")), tr("Draw (2)")},
        {shapeToolIcon(false), tr("Rectangle (3) — hold Shift for square")},
        {shapeToolIcon(true), tr("Ellipse (4) — hold Shift for circle")},
        {tintedSvgIcon(QStringLiteral(":/icons/phosphor/arrow-up-right.svg")),
         tr("Arrow / Line (5) — hold Shift to snap 0/45/90°")},
    };
    toolGroup = new QButtonGroup(this);
    toolGroup->setExclusive(true);
    QList<QWidget *> toolWidgets;
    for (int id = 0; id < tools.size(); ++id) {
        QToolButton *button = makeToolButton(this, tools.at(id).first, true);
        button->setToolTip(tools.at(id).second);
        row->addWidget(button);
        toolGroup->addButton(button, id);
        toolButtons.append(button);
        toolWidgets.append(button);
    }
    addGroup(toolWidgets, tr("Tool"));
    // idClicked reports clicks but not setChecked, so applyToolButtons can change the checked
    // states without coming back here.
    connect(toolGroup, &QButtonGroup::idClicked, this, &CreateToolBar::onToolClicked);

    // Stands in for the options while there are none, so the select layout is as wide
    // as the widest one (sized below).
    placeholder = new QWidget(this);
    placeholder->setFixedSize(1, 1);
    placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(placeholder);

    penColorButton = makeToolButton(this, QIcon(), false);
    penColorButton->setToolTip(tr("Stroke Color"));
    // The lambda drops the `checked` argument of clicked and calls the virtual method, so an
    // override in a subclass is used.
    connect(penColorButton, &QAbstractButton::clicked, this, [this] { onDrawColorClicked(); });
    addSection({penColorButton}, tr("Color"), {Draw});

    strokeColorButton = makeToolButton(this, QIcon(), false);
    strokeColorButton->setToolTip(tr("Stroke Color"));
    // The channel is fixed here as true for stroke. Connecting the method directly would pass the
    // button's checked state as the channel.
    connect(strokeColorButton, &QAbstractButton::clicked, this, [this] { openChannelPicker(true); });
    noStrokeToggle = makeToolButton(this, noColourIcon(), true);
    noStrokeToggle->setToolTip(tr("No Stroke"));
    connect(noStrokeToggle, &QAbstractButton::clicked, this, [this] { toggleChannelEnabled(true); });
    addSection({strokeColorButton, noStrokeToggle}, tr("Stroke"), {Rectangle, Ellipse, Arrow});

    auto *preview = new QLabel(this);
    preview->setFixedSize(30, 30);
    preview->setAlignment(Qt::AlignCenter);
    widthPreview = preview;
    widthField = scrubField(this, 1, kMaxDrawWidth, drawWidth, QStringLiteral("px"), tr("Stroke Width"));
    // Connected after scrubField has set the value, so building the bar does not report a width.
    // From here on a change must be blocked, as syncWidthField does, unless it is meant to be
    // reported.
    connect(widthField, &QSpinBox::valueChanged, this, &CreateToolBar::onWidthFieldChanged);
    addSection({widthPreview, widthField}, tr("Width"), {Draw, Rectangle, Ellipse, Arrow});

    lineStyleButton = makeToolButton(this, QIcon(), false);
    connect(lineStyleButton, &QAbstractButton::clicked, this, [this] {
        // Cycles 1, 2, 3 and back to 1. An item may bring in another pen style; the next click
        // then starts again at 1.
        penStyle = penStyle == 1 ? 2 : penStyle == 2 ? 3 : 1;
        redrawLineStyle();
        emit penStyleChanged(Qt::PenStyle(penStyle));
    });
    addSection({lineStyleButton}, tr("Style"), {Draw});

    capButton = makeToolButton(this, QIcon(), false);
    connect(capButton, &QAbstractButton::clicked, this, [this] {
        // A cap other than round, such as a square one taken from an item, becomes round on the
        // first click.
        capStyle = capStyle == Qt::RoundCap ? Qt::FlatCap : Qt::RoundCap;
        redrawCap();
        emit capStyleChanged(Qt::PenCapStyle(capStyle));
    });
    addSection({capButton}, tr("Cap"), {Draw});

    fillColorButton = makeToolButton(this, QIcon(), false);
    fillColorButton->setToolTip(tr("Fill Color"));
    connect(fillColorButton, &QAbstractButton::clicked, this, [this] { openChannelPicker(false); });
    noFillToggle = makeToolButton(this, noColourIcon(), true);
    noFillToggle->setToolTip(tr("No Fill"));
    connect(noFillToggle, &QAbstractButton::clicked, this, [this] { toggleChannelEnabled(false); });
    addSection({fillColorButton, noFillToggle}, tr("Fill"), {Rectangle, Ellipse});

    // Arrowheads cycle none, open, filled.
    const auto nextHead = [](int style) { return style == 0 ? 1 : style == 1 ? 2 : 0; };
    arrowStartButton = makeToolButton(this, QIcon(), false);
    arrowStartButton->setToolTip(tr("Start arrowhead (cycle None / Open / Filled)"));
    connect(arrowStartButton, &QAbstractButton::clicked, this, [this, nextHead] {
        arrowStart = nextHead(arrowStart);
        redrawArrowheads();
        emit arrowStartChanged(AnnotationItem::ArrowheadStyle(arrowStart));
    });
    arrowEndButton = makeToolButton(this, QIcon(), false);
    arrowEndButton->setToolTip(tr("End arrowhead (cycle None / Open / Filled)"));
    connect(arrowEndButton, &QAbstractButton::clicked, this, [this, nextHead] {
        arrowEnd = nextHead(arrowEnd);
        redrawArrowheads();
        emit arrowEndChanged(AnnotationItem::ArrowheadStyle(arrowEnd));
    });
    addSection({arrowStartButton, arrowEndButton}, tr("Ends"), {Arrow});

    QLabel *corner = iconLabel(this, cornerPixmap(), tr("Corner Radius"));
    cornerRadiusField = scrubField(this, 0, 500, 0, QStringLiteral("px"), tr("Corner Radius"));
    // The field itself holds the corner radius; there is no member beside it, so its change is
    // passed straight on as the signal.
    connect(cornerRadiusField, &QSpinBox::valueChanged, this, &CreateToolBar::cornerRadiusChanged);
    addSection({corner, cornerRadiusField}, tr("Corners"), {Rectangle});

    QLabel *roundness = iconLabel(this, roundnessPixmap(), tr("Arrowhead Roundness"));
    roundnessField = scrubField(this, 0, 100, 0, QStringLiteral("%"), tr("Arrowhead Roundness"));
    connect(roundnessField, &QSpinBox::valueChanged, this, [this](int percent) {
        arrowRoundness = percent;
        emit arrowRoundnessChanged(percent);
    });
    addSection({roundness, roundnessField}, tr("Roundness"), {Arrow});

    // One divider always separates the tools from whatever follows them.
    addDivider(toolButtons.at(Select), toolButtons.at(Draw));
    addDivider(toolButtons.at(Arrow), penColorButton);
    addDivider(toolButtons.at(Arrow), strokeColorButton);
    addDivider(toolButtons.at(Arrow), placeholder);

    // The colour, line style, cap and arrowhead buttons were made with empty icons and get their
    // first ones here, from the member defaults. These calls come after all sections are added
    // because they reach across them.
    redrawPenSwatch();
    redrawWidthPreview();
    redrawStrokeRing();
    redrawFillSwatch();
    redrawLineStyle();
    redrawCap();
    redrawArrowheads();
    applyChannelToggles();
    applyToolButtons();

    // The widest layout over the tools with options; the select layout is padded to it.
    for (CreateTool t : {Draw, Rectangle, Ellipse, Arrow}) {
        // Set directly instead of through setOptionsTool, which would also resize and move the bar
        // on each measuring pass. The layout is invalidated so that sizeHint is computed anew for
        // the widgets now visible.
        optionsTool = t;
        updateOptionVisibility();
        row->invalidate();
        rememberedWidth = std::max(rememberedWidth, row->sizeHint().width());
    }
    optionsTool = Select;
    updateOptionVisibility();
    row->invalidate();
    // The size hint already counts the placeholder's present width of 1, hence the + 1. If the
    // widest layout takes 700 and this one 230, the placeholder becomes 471 wide and the total is
    // again 700.
    placeholder->setFixedSize(std::max(rememberedWidth - row->sizeHint().width() + 1, 1), 1);

    // optionsTool is still Select from the measuring above, so this is a real change and runs the
    // full refresh; setOptionsTool returns early on an equal tool.
    setOptionsTool(Draw);
    adjustSize();
    hide();
}

CreateToolBar::~CreateToolBar() = default;

// Appends the widgets at the right end of the row, so the order of the calls is the order on
// screen. The spacer belongs to the section and is hidden with it, which leaves no gap behind for
// tools that do not use the section.
void CreateToolBar::addSection(const QList<QWidget *> &widgets, const QString &caption,
                               const QList<CreateTool> &shownFor)
{
    Section section;
    section.spacer = sectionSpacer(this);
    section.widgets = widgets;
    section.shownFor = shownFor;
    rowLayout()->addWidget(section.spacer);
    for (QWidget *widget : widgets)
        rowLayout()->addWidget(widget);
    sections.append(section);
    addGroup(widgets, caption);
}

// Derives both the checked state and the style from `tool`, overriding whatever state a click has
// left on the buttons.
void CreateToolBar::applyToolButtons()
{
    for (int id = 0; id < toolButtons.size(); ++id) {
        QAbstractButton *button = toolButtons.at(id);
        const bool active = id == tool;
        button->setChecked(active);
        button->setStyleSheet(active ? activeButtonStyle() : normalButtonStyle());
    }
}

void CreateToolBar::applyChannelToggles()
{
    // A toggle is "on" (checked, active look) while its channel is switched off.
    noStrokeToggle->setChecked(!strokeEnabled);
    noStrokeToggle->setStyleSheet(strokeEnabled ? normalButtonStyle() : activeButtonStyle());
    noFillToggle->setChecked(!fillEnabled);
    noFillToggle->setStyleSheet(fillEnabled ? normalButtonStyle() : activeButtonStyle());
}

void CreateToolBar::onToolClicked(int id)
{
    if (id < Select || id > Arrow)
        return;
    const auto clicked = CreateTool(id);
    // Clicking the current tool changes nothing but restores the button's look. The options stay
    // too: with Select active and a rectangle's options showing, another click on Select leaves
    // them in place.
    if (clicked == tool) {
        applyToolButtons();
        return;
    }
    tool = clicked;
    applyToolButtons();
    setOptionsTool(clicked);
    announceToolOptions(clicked);
    // Emitted last, so a slot asking for currentTool or currentOptionsTool gets the new values,
    // and the shape type has already been announced.
    emit toolChanged(clicked);
}

void CreateToolBar::setTool(CreateTool t)
{
    const bool changed = t != tool;
    tool = t;
    applyToolButtons();
    // Runs even when the tool is unchanged, so the bar returns to the tool's own options after
    // showing those of a selected item of another kind. The announcement is limited to real
    // changes.
    setOptionsTool(t);
    if (changed)
        announceToolOptions(t);
}

void CreateToolBar::announceToolOptions(CreateTool t)
{
    if (t == Rectangle)
        emit shapeTypeChanged(AnnotationItem::Rectangle);
    else if (t == Ellipse)
        emit shapeTypeChanged(AnnotationItem::Ellipse);
    else if (t == Arrow)
        emit shapeTypeChanged(AnnotationItem::Arrow);
    // A new arrow without any head would be a plain line; give it a filled end.
    if (t == Arrow && arrowStart == AnnotationItem::ArrowNone && arrowEnd == AnnotationItem::ArrowNone) {
        arrowEnd = AnnotationItem::ArrowFilled;
        redrawArrowheads();
        emit arrowEndChanged(AnnotationItem::ArrowFilled);
    }
}

// Switches the visible options in a fixed order: visibility first, since the bar's size depends on
// it, then the width field, which reads optionsTool, then the size, and only then captions and
// position, because reposition uses the current width. It leaves `tool` alone and emits nothing.
void CreateToolBar::setOptionsTool(CreateTool t)
{
    if (t == optionsTool)
        return;
    optionsTool = t;
    updateOptionVisibility();
    syncWidthField();
    adjustSize();
    placeCaptions();
    reposition();
    update();
}

void CreateToolBar::showOptionsOf(CreateTool t)
{
    setOptionsTool(t);
    // Needed when the options tool stays the same, since setOptionsTool then returns before
    // refreshing the field. Selecting a second rectangle with another outline width is such a
    // case.
    syncWidthField();
}

void CreateToolBar::updateOptionVisibility()
{
    for (const Section &section : std::as_const(sections)) {
        const bool shown = section.shownFor.contains(optionsTool);
        section.spacer->setVisible(shown);
        // The dot preview shares its section with the width field but shows the pen only, so it is
        // hidden for the shape tools. Select is listed by none of the sections, so there
        // everything but the placeholder disappears.
        for (QWidget *widget : section.widgets)
            widget->setVisible(shown && (widget != widthPreview || optionsTool == Draw));
    }
    placeholder->setVisible(optionsTool == Select);
}

void CreateToolBar::syncWidthField()
{
    // Without the blocker setRange itself could report a change. Going from a shape width of 80 to
    // Draw, the new range would clamp the field to 50, and onWidthFieldChanged would store that as
    // drawWidth before the next line reads it.
    const QSignalBlocker blocker(widthField);
    if (optionsTool == Draw) {
        widthField->setRange(1, kMaxDrawWidth);
        widthField->setValue(drawWidth);
        widthField->setEnabled(true);
        redrawWidthPreview();
    } else {
        widthField->setRange(1, kMaxShapeWidth);
        widthField->setValue(shapeWidth);
        // An outline width has no effect to show while the stroke is off, so the field is locked
        // until it is on again; the pen has no such switch.
        widthField->setEnabled(strokeEnabled);
    }
}

// Files the value under the width that the field currently stands for. The signal carries only the
// number, so a receiver that needs to know whether pen or outline is meant has to look at the
// options tool.
void CreateToolBar::onWidthFieldChanged(int value)
{
    if (optionsTool == Draw) {
        drawWidth = value;
        redrawWidthPreview();
    } else {
        shapeWidth = value;
    }
    emit strokeWidthChanged(value);
}

void CreateToolBar::toggleChannelEnabled(bool stroke)
{
    // Sent before the state changes, and closed by channelPickFinished below, so a toggle click
    // has the same start and end signals as a change made in the popover.
    emit channelPickStarted(stroke);
    if (stroke) {
        strokeEnabled = !strokeEnabled;
        redrawStrokeRing();
        widthField->setEnabled(optionsTool == Draw || strokeEnabled);
    } else {
        fillEnabled = !fillEnabled;
        redrawFillSwatch();
    }
    applyChannelToggles();
    emitChannelEnabled(this, stroke, stroke ? strokeEnabled : fillEnabled);
    emit channelPickFinished(stroke, true);
}

// Takes the options by value and completes them, so callers must set title, colour and preview
// callbacks before the call; later edits to their own copy would not arrive.
ColorPickerPopover *CreateToolBar::openColorPopover(ColorPickerPopover::Options options)
{
    const ImageCanvas *view = boardCanvas();
    options.showAlpha = true;
    options.showDocumentPalette = true;
    // Where the screen cannot be read, the eyedropper samples the board.
    options.samplingWidget = view ? view->viewport() : nullptr;
    auto *popover = new ColorPickerPopover(options, this);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    // The popover is deleted when it closes, and the QPointer then becomes null by itself. That is
    // what lets the next click past the openPopover checks.
    openPopover = popover;
    // The palette is saved with the board: editing it makes the board modified.
    connect(popover, &ColorPickerPopover::paletteEdited, this, [this] {
        if (ImageCanvas *canvas = boardCanvas())
            canvas->undoStackPtr()->resetClean();
    });
    return popover;
}

void CreateToolBar::onDrawColorClicked()
{
    // One colour popover of the bar at a time.
    if (openPopover)
        return;
    ColorPickerPopover::Options options;
    options.title = tr("Stroke Color");
    options.initialColor = penColor;
    options.onPreview = [this](const QColor &color) {
        penColor = color;
        redrawPenSwatch();
        redrawWidthPreview();
        // Live only on the pen's own colour, never on a stroke being drawn or on selected
        // strokes: those change once, at the commit.
        const ImageCanvas *canvas = boardCanvas();
        if (canvas && canvas->toolMode == ModeCreate && canvas->createTool == Draw && !canvas->strokeInProgress)
            emit colorChanged(color);
    };
    ColorPickerPopover *popover = openColorPopover(options);
    // A copy, because the previews overwrite penColor while the popover is open. Comparing with
    // penColor at commit would compare with the last preview, not with the starting colour.
    const QColor opening = penColor;
    connect(popover, &ColorPickerPopover::committed, this, [this, opening](const QColor &color, bool) {
        penColor = color;
        redrawPenSwatch();
        redrawWidthPreview();
        if (color != opening)
            emit colorChanged(color);
    });
    popover->showAt(penColorButton);
}

void CreateToolBar::openChannelPicker(bool stroke)
{
    if (openPopover)
        return;
    // Both starting values are copied for the commit handler, since the previews change the
    // members meanwhile.
    const QColor openingColor = stroke ? strokeColor : fillColor;
    const bool openingEnabled = stroke ? strokeEnabled : fillEnabled;
    ColorPickerPopover::Options options;
    options.title = stroke ? tr("Stroke Color") : tr("Fill Color");
    options.showEnableToggle = true;
    options.enableToggleText = stroke ? tr("No Stroke") : tr("No Fill");
    options.initialColor = openingColor;
    options.enabled = openingEnabled;
    // Unlike the pen's preview, each channel preview is emitted at once; the started and finished
    // signals around them mark them as one operation.
    options.onPreview = [this, stroke](const QColor &color) {
        setChannelColor(stroke, color);
        emitChannelColor(this, stroke, color);
    };
    options.onEnabledPreview = [this, stroke](bool on) {
        setChannelEnabled(stroke, on);
        emitChannelEnabled(this, stroke, on);
    };
    ColorPickerPopover *popover = openColorPopover(options);
    // Has to precede the previews and the finishing signal, so it is emitted before the popover is
    // shown.
    emit channelPickStarted(stroke);
    connect(popover, &ColorPickerPopover::committed, this,
            [this, stroke, openingColor, openingEnabled](const QColor &color, bool on) {
                setChannelColor(stroke, color);
                setChannelEnabled(stroke, on);
                // Reports only what differs from the opening state. Opened with red and on, then
                // committed as red and off, it emits the enabled signal alone. The finished signal
                // comes after both in either case.
                if (on != openingEnabled)
                    emitChannelEnabled(this, stroke, on);
                if (color != openingColor)
                    emitChannelColor(this, stroke, color);
                emit channelPickFinished(stroke, true);
            });
    connect(popover, &ColorPickerPopover::reverted, this, [this, stroke] { emit channelPickFinished(stroke, false); });
    popover->showAt(stroke ? strokeColorButton : fillColorButton);
}

// Stores and redraws without emitting; the preview and commit handlers decide what to report.
void CreateToolBar::setChannelColor(bool stroke, const QColor &color)
{
    if (stroke) {
        strokeColor = color;
        redrawStrokeRing();
    } else {
        fillColor = color;
        redrawFillSwatch();
    }
}

void CreateToolBar::setChannelEnabled(bool stroke, bool on)
{
    if (stroke) {
        strokeEnabled = on;
        redrawStrokeRing();
        // Under Draw the field edits the pen width, so switching the outline off must not lock it.
        widthField->setEnabled(optionsTool == Draw || strokeEnabled);
    } else {
        fillEnabled = on;
        redrawFillSwatch();
    }
    applyChannelToggles();
}

// Overwrites the pen values but not the options shown. The width is taken without zoom, unlike a
// stroke's in syncFromStroke.
void CreateToolBar::syncFromPenTool(const PenTool &pen)
{
    penColor = pen.color;
    drawWidth = clampedInt(pen.width, 1, kMaxDrawWidth);
    penStyle = pen.penStyle;
    capStyle = pen.capStyle;
    redrawPenSwatch();
    redrawLineStyle();
    redrawCap();
    syncWidthField();
    // syncWidthField redraws the preview only under Draw. This call keeps the hidden dot current
    // too, as its colour and size may have changed.
    redrawWidthPreview();
}

void CreateToolBar::syncFromStroke(const DrawItem &item)
{
    const ImageCanvas *view = boardCanvas();
    // The lower bound keeps the scale positive. A stroke of width 4 at zoom 2.5 shows as 10; at
    // zoom 20 it would be 80 and is shown as 50. Without a canvas the item's own units are used.
    const double scale = view ? std::max(0.0001, view->transform().m11()) : 1.0;
    // These are the same members that hold the pen tool's values, so after showing a stroke the
    // bar has the pen's settings again only once syncFromPenTool is called.
    penColor = item.color;
    drawWidth = clampedInt(scale * item.strokeWidth, 1, kMaxDrawWidth);
    penStyle = item.penStyle;
    capStyle = item.capStyle;
    redrawPenSwatch();
    redrawLineStyle();
    redrawCap();
    showOptionsOf(Draw);
}

void CreateToolBar::syncFromShapeTool(const ShapeTool &shape)
{
    takeShapeOptions(shape.strokeEnabled, shape.strokeColor, shape.strokeWidth, shape.fillEnabled, shape.fillColor,
                     shape.arrowStart, shape.arrowEnd, shape.arrowRoundness, shape.cornerRadius);
    syncWidthField();
}

void CreateToolBar::syncFromAnnotation(const AnnotationItem &item)
{
    // The bar shows on-screen sizes: item units times the zoom.
    const ImageCanvas *view = boardCanvas();
    const double scale = view ? view->transform().m11() : 1.0;
    takeShapeOptions(item.strokeEnabled, item.strokeColor, scale * item.strokeWidth, item.fillEnabled, item.fillColor,
                     item.arrowStart, item.arrowEnd, item.arrowRoundness, scale * item.cornerRadius);
    // Every shape type other than ellipse and arrow is shown with the rectangle's options.
    const CreateTool shown = item.shapeType == AnnotationItem::Ellipse ? Ellipse
                             : item.shapeType == AnnotationItem::Arrow ? Arrow
                                                                       : Rectangle;
    showOptionsOf(shown);
}

// Sets shapeWidth but not the width field, so both callers refresh it afterwards, one through
// syncWidthField and the other through showOptionsOf.
void CreateToolBar::takeShapeOptions(bool strokeOn, const QColor &stroke, double width, bool fillOn,
                                     const QColor &fill, int start, int end, double roundness, double radius)
{
    strokeEnabled = strokeOn;
    strokeColor = stroke;
    shapeWidth = clampedInt(width, 1, kMaxShapeWidth);
    fillEnabled = fillOn;
    fillColor = fill;
    arrowStart = start;
    arrowEnd = end;
    // Percent, rounded half away from zero.
    arrowRoundness = std::isfinite(roundness) ? clampedInt(std::round(roundness * 100), 0, 100) : 0;
    {
        // Unblocked, these two fields would emit cornerRadiusChanged and arrowRoundnessChanged as
        // if the user had edited the values just read.
        const QSignalBlocker cornerBlocker(cornerRadiusField);
        const QSignalBlocker roundnessBlocker(roundnessField);
        cornerRadiusField->setValue(clampedInt(radius, 0, cornerRadiusField->maximum()));
        roundnessField->setValue(arrowRoundness);
    }
    redrawStrokeRing();
    redrawFillSwatch();
    applyChannelToggles();
    redrawArrowheads();
}

void CreateToolBar::clearItemOptions()
{
    setOptionsTool(Select);
}

void CreateToolBar::setDrawColor(const QColor &color)
{
    penColor = color;
    redrawPenSwatch();
    redrawWidthPreview();
}

// Deliberately left unblocked: the change runs through onWidthFieldChanged, which stores and
// reports it. The field clamps first, so 60 under Draw becomes 50, and setting the value it
// already has reports nothing.
void CreateToolBar::setStrokeWidthValue(int value)
{
    widthField->setValue(value);
}

// The pen width under Draw, otherwise the outline width, as the one field serves both.
int CreateToolBar::strokeWidthValue() const
{
    return widthField->value();
}

void CreateToolBar::reposition()
{
    const QSize vp = viewportSize();
    if (!vp.isValid())
        return;
    const int widest = std::max(rememberedWidth, width());
    // In a viewport 1000 wide, with a widest layout of 600, a bar of 400 starts at 500 - 300 =
    // 200, just where the 600 bar would. In a viewport 500 wide the same sum gives -50, and the
    // bar starts at 0.
    const int x = std::max(0, std::min(std::max(vp.width() - width(), 0), vp.width() / 2 - widest / 2));
    // Leaves 16 px below the bar; in a viewport too low for that the top edge stays at 0.
    move(x, std::max(0, vp.height() - height() - 16));
}

void CreateToolBar::redrawPenSwatch()
{
    penColorButton->setIcon(swatchIcon(swatchPixmap(penColor, true)));
}

void CreateToolBar::redrawWidthPreview()
{
    QPixmap pixmap(30, 30);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Maps widths up to 50 onto dots of up to 26 px, which fit the 30 px label. Width 7 gives 3.64
    // and width 6 gives 3.12, while 5 gives 2.6 and falls under the next test, which draws such
    // small dots at 2.
    double diameter = std::min(drawWidth * 26.0 / 50.0, 26.0);
    if (diameter < 3)
        diameter = 2;
    const double offset = (30 - diameter) / 2;
    painter.setPen(QPen(QColor(255, 255, 255, 80), 1));
    painter.setBrush(penColor);
    painter.drawEllipse(QRectF(offset, offset, diameter, diameter));
    painter.end();
    // The member is a plain QWidget pointer, but the constructor stores a QLabel in it; the cast
    // relies on that.
    static_cast<QLabel *>(widthPreview)->setPixmap(pixmap);
}

void CreateToolBar::redrawStrokeRing()
{
    strokeColorButton->setIcon(swatchIcon(ringPixmap(strokeColor, strokeEnabled)));
}

void CreateToolBar::redrawFillSwatch()
{
    fillColorButton->setIcon(swatchIcon(swatchPixmap(fillColor, fillEnabled)));
}

void CreateToolBar::redrawLineStyle()
{
    lineStyleButton->setIcon(lineStyleIcon(penStyle));
    // Any style besides 1 and 2 is named as dotted, although the icon above is drawn with the
    // actual style.
    const QString name = penStyle == 1 ? tr("Continuous") : penStyle == 2 ? tr("Dashed") : tr("Dotted");
    lineStyleButton->setToolTip(tr("Line style: %1 — click to cycle").arg(name));
}

void CreateToolBar::redrawCap()
{
    capButton->setIcon(capIcon(capStyle));
    capButton->setToolTip(tr("Cap: %1 — click to cycle").arg(capStyle == Qt::RoundCap ? tr("Round") : tr("Sharp")));
}

void CreateToolBar::redrawArrowheads()
{
    arrowStartButton->setIcon(arrowheadIcon(arrowStart, false));
    arrowEndButton->setIcon(arrowheadIcon(arrowEnd, true));
}
