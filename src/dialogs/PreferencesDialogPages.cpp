// The General, Appearance, Input and Files pages of the preferences.
#include "dialogs/PreferencesDialog.h"

#include "app/StyleSheets.h"
#include "canvas/ImageCanvas.h"
#include "dialogs/FileDialogUtil.h"
#include "dialogs/TextPreferences.h"
#include "items/GroupItem.h"
#include "transfer/ImageExport.h"
#include "widgets/DragDoubleSpinBox.h"
#include "widgets/DragSpinBox.h"
#include "widgets/JumpSlider.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

// The combo box of every page: the popup list follows the style sheet, and the wheel
// scrolls the page instead of changing the selection.
class NoWheelComboBox : public QComboBox
{
public:
    // The delegate has the combo box as its parent because setItemDelegate does not take
    // ownership; the parent is what frees it. The sheet names only the popup frame and its item
    // list, so rules for the closed box can still come from an ancestor's sheet, as they do in
    // makeBindingRow.
    explicit NoWheelComboBox(QWidget *parent = nullptr)
        : QComboBox(parent)
    {
        setItemDelegate(new QStyledItemDelegate(this));
        setStyleSheet(QStringLiteral(
            "QComboBoxPrivateContainer { background-color: #23262A;  border: 1px solid #3A3F45; border-radius: 0px; "
            "padding: 0px; }QAbstractItemView { background-color: #23262A; color: #ffffff;  border: none; "
            "border-radius: 0px; padding: 2px; outline: 0;  selection-background-color: #3888EE; selection-color: "
            "#ffffff; }QAbstractItemView::item { padding: 4px 8px; min-height: 18px; }"
            "QAbstractItemView::item:hover,QAbstractItemView::item:selected { background-color: #3888EE;  color: "
            "#ffffff; }"));
    }

protected:
    // An ignored wheel event goes on to the parent widget, which is how it can reach a scrolling
    // page. Calling the base class would change the selection, so it is left out.
    void wheelEvent(QWheelEvent *event) override { event->ignore(); }
};

// A jump slider with one tick per step drawn under the groove; the wheel is ignored.
class StepSlider : public JumpSlider
{
public:
    using JumpSlider::JumpSlider;

protected:
    void wheelEvent(QWheelEvent *event) override { event->ignore(); }
    // The base class paints first and the ticks go on top in a second pass, in grey while the
    // slider is enabled and in a darker grey while it is not.
    void paintEvent(QPaintEvent *event) override
    {
        JumpSlider::paintEvent(event);
        QPainter painter(this);
        painter.setPen(QColor::fromRgb(isEnabled() ? qRgb(128, 128, 128) : qRgb(80, 80, 80)));
        // A tick interval of 0, the QSlider default, would never advance the loop below, so
        // anything under 2 counts as a step of 1.
        const int step = tickInterval() < 2 ? 1 : tickInterval();
        // The first tick stands at the minimum. The maximum gets one only when the range is a
        // whole number of steps, as with 0 to 4 in steps of 1.
        for (int v = minimum(); v <= maximum(); v += step) {
            // 8 px of handle margin on each side of the groove.
            const int x = QStyle::sliderPositionFromValue(minimum(), maximum(), v, width() - 16) + 8;
            // For the memory slider, 200 px wide with a range of 0 to 4, the span is 184 px and
            // the ticks land at x = 8, 54, 100, 146 and 192. Each is 3 px high and ends on the
            // widget's last pixel row.
            painter.drawLine(x, height() - 3, x, height() - 1);
        }
    }
};

QFont sectionFont()
{
    return QFont(QStringLiteral("Roboto"), 11, 400);
}

// The range goes in before the value because a spin box clamps what it is given: under the default
// range of 0 to 99, an undo budget of 1024 would be cut to 99. A value outside the given range is
// clamped in the same way, so the box can open on another number than the one passed in. The box
// has no parent yet; the caller has to place it in a row.
DragSpinBox *makeSpin(int min, int max, const QString &suffix, int value)
{
    auto *spin = new DragSpinBox;
    spin->setRange(min, max);
    spin->setSuffix(suffix);
    spin->setFixedWidth(100);
    spin->setValue(value);
    return spin;
}

// The state is set before the caller can connect anything, so filling a box from the current
// settings does not run its change handler.
QCheckBox *makeCheck(bool checked, const QString &text = QString())
{
    auto *box = new QCheckBox(text);
    box->setChecked(checked);
    return box;
}

// Selects the first item whose data equals `value`; unchanged when none does.
void selectByData(QComboBox *combo, const QVariant &value)
{
    // findData returns -1 for a value that no item holds, and passing that on would clear the
    // selection. A changed index emits currentIndexChanged, so the builders call this before they
    // connect, while the Font Weight reset relies on that signal to apply its value.
    const int index = combo->findData(value);
    if (index >= 0)
        combo->setCurrentIndex(index);
}

// Alpha stays on QColor's scale of 0 to 255: the default group colour gives rgba(60,60,70,80),
// which is about 31 per cent opaque.
QString rgbaStyle(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

} // namespace

// ---- General ----

void PreferencesDialog::buildGeneralSections(QVBoxLayout *layout)
{
    // Each page builder fills its own slot of m_sections: 0 General, 1 Appearance, 2 Input, 3
    // Files.
    QList<Section> &sections = m_sections[0];
    ImageCanvas *canvas = m_canvas;

    // Rows are filed under sections.last(), so a header has to be added before the rows that
    // belong to it.
    addSectionHeader(layout, sections, tr("Drawing"), sectionFont());
    {
        auto *hand = new NoWheelComboBox;
        hand->setFixedWidth(150);
        hand->addItem(tr("Right Handed"), false);
        hand->addItem(tr("Left Handed"), true);
        selectByData(hand, canvas->leftHanded);
        connect(hand, &QComboBox::currentIndexChanged, this,
                [hand, canvas] { canvas->setLeftHanded(hand->currentData().toBool()); });
        // A reset acts on the control and not on the canvas: moving to index 0 emits the same
        // signal as a choice by the user, so setLeftHanded is reached by one path. If index 0 is
        // already shown, nothing is emitted. The width of 0 selects the default holder of 160 px,
        // which has room for the 150 px combo box.
        addOptionRow(layout, sections.last(), tr("Drawing Icon"), hand, nullptr, [hand] { hand->setCurrentIndex(0); },
                     0);

        auto *labels = makeCheck(canvas->toolLabelsVisible);
        connect(labels, &QCheckBox::toggled, this, [canvas](bool on) { canvas->setToolLabelsVisible(on); });
        addOptionRow(layout, sections.last(), tr("Tool Labels"), labels, nullptr, [labels] { labels->setChecked(true); },
                     0);

        auto *crop = new NoWheelComboBox;
        crop->setFixedWidth(150);
        crop->addItem(tr("Ask each time"), 0);
        crop->addItem(tr("Convert to pixels"), 1);
        crop->addItem(tr("Make pixel copy"), 2);
        selectByData(crop, canvas->cropVectorMode);
        // The handler stores the item's data and not its index, so the items could be reordered
        // without changing what the numbers mean. Only the reset, which picks index 0, depends on
        // "Ask each time" being first.
        connect(crop, &QComboBox::currentIndexChanged, this,
                [crop, canvas] { canvas->cropVectorMode = crop->currentData().toInt(); });
        addOptionRow(layout, sections.last(), tr("Cropping Shapes"), crop, nullptr, [crop] { crop->setCurrentIndex(0); },
                     0);
    }
    layout->addSpacing(8);

    addSectionHeader(layout, sections, tr("Clipboard"), sectionFont());
    {
        // The box starts from the captured value, so m_captured has to be filled before the pages
        // are built. The undo, memory, navigation and auto-backup controls rely on the same order.
        auto *smart = makeCheck(m_captured.smartPaste, tr("Split at transparent gaps"));
        smart->setToolTip(tr("Images copied together from PureRef, BeeRef or another Corvana window arrive as one "
                             "picture; paste them back as separate items."));
        connect(smart, &QCheckBox::toggled, this, [canvas](bool on) { canvas->smartSplitPaste = on; });
        addOptionRow(layout, sections.last(), tr("Smart Paste"), smart, nullptr, [smart] { smart->setChecked(true); },
                     215);
    }
    layout->addSpacing(8);

    addSectionHeader(layout, sections, tr("Layout"), sectionFont());
    {
        // m_itemSpacing may be null. The box then starts at 1 and its changes go nowhere.
        auto *spacing = makeSpin(0, 1000, tr(" px"), m_itemSpacing ? *m_itemSpacing : 1);
        // The lambda keeps a copy of the pointer and writes through it on every change, so the
        // integer has to live as long as the box can emit.
        int *target = m_itemSpacing;
        connect(spacing, &QSpinBox::valueChanged, this, [target](int v) {
            if (target)
                *target = qBound(0, v, 1000);
        });
        addOptionRow(layout, sections.last(), tr("Item Spacing"), spacing, nullptr, [spacing] { spacing->setValue(1); },
                     100);
    }
    layout->addSpacing(8);

    addSectionHeader(layout, sections, tr("Undo"), sectionFont());
    {
        m_undoSteps = makeSpin(5, 1000, tr(" steps"), m_captured.undoSteps);
        m_undoSteps->setToolTip(tr("Maximum number of undo steps kept in memory. Lower values use less RAM. Applied "
                                   "at next launch."));
        // The reset lambda captures this local pointer to the control, which spares it from
        // capturing the dialog. The same pattern is used for the other controls that are kept as
        // members.
        QSpinBox *steps = m_undoSteps;
        addOptionRow(layout, sections.last(), tr("Maximum undo steps"), steps, nullptr, [steps] { steps->setValue(100); },
                     100);
        m_undoBudget = makeSpin(64, 16384, tr(" MB"), m_captured.undoBudgetMB);
        m_undoBudget->setToolTip(tr("RAM budget for undo history. When exceeded, the oldest heavy operations (crop, "
                                    "erase, background remove, round corners) are released first. Applied "
                                    "immediately."));
        QSpinBox *budget = m_undoBudget;
        addOptionRow(layout, sections.last(), tr("Undo memory budget"), budget, nullptr,
                     [budget] { budget->setValue(1024); }, 100);
    }
    layout->addSpacing(8);

    addSectionHeader(layout, sections, tr("Memory"), sectionFont());
    {
        // The slider and its two captions are wrapped in one widget because makeOptionRow takes a
        // single control. The object names limit the style rules to this widget and its captions.
        auto *control = new QWidget;
        control->setObjectName(QStringLiteral("prefMemoryLevel"));
        control->setFixedWidth(200);
        control->setStyleSheet(QStringLiteral("QWidget#prefMemoryLevel { background: transparent; }"
                                              "QLabel#prefMemoryEnd { color: #a0a0a0; font-size: 10px; }"));
        auto *controlLayout = new QVBoxLayout(control);
        controlLayout->setContentsMargins(0, 0, 0, 0);
        controlLayout->setSpacing(0);
        auto *slider = new StepSlider(Qt::Horizontal, control);
        // There are five levels. 0 is the "Less memory" end and also the value the reset returns
        // to; 4 is the "Faster zooming" end.
        slider->setRange(0, 4);
        slider->setSingleStep(1);
        slider->setPageStep(1);
        slider->setTickInterval(1);
        slider->setTickPosition(QSlider::TicksBelow);
        slider->setFixedSize(200, 22);
        slider->setCursor(Qt::PointingHandCursor);
        slider->setValue(m_captured.memoryLevel);
        const QString tip = tr("Left (Less memory): frees memory sooner. When you zoom in, an image may look soft for "
                               "a moment.\nRight end (Faster zooming): every image keeps its full detail. Zooming is "
                               "fastest, but it uses the most memory.");
        slider->setToolTip(tip);
        // The container carries the tip as well, so it also appears over the captions, which have
        // none of their own.
        control->setToolTip(tip);
        controlLayout->addWidget(slider);
        auto *ends = new QHBoxLayout;
        ends->setContentsMargins(0, 0, 0, 0);
        auto *less = new QLabel(tr("Less memory"), control);
        less->setObjectName(QStringLiteral("prefMemoryEnd"));
        auto *faster = new QLabel(tr("Faster zooming"), control);
        faster->setObjectName(QStringLiteral("prefMemoryEnd"));
        ends->addWidget(less);
        ends->addStretch();
        ends->addWidget(faster);
        controlLayout->addLayout(ends);
        m_memoryLevel = slider;

        const QString label = tr("Memory level");
        QWidget *row = makeOptionRow(label, control, [slider] { slider->setValue(0); }, 215);
        layout->addWidget(row);
        // The row is registered by hand and not through addOptionRow because its search text holds
        // more than its label. With the untranslated strings it becomes "memory level low memory
        // mode", so both phrases lead to this row.
        sections.last().rows.append({row, (label + QLatin1Char(' ') + tr("Low memory mode")).toLower()});

        auto *note = new QWidget;
        // The note takes the object name of the option rows so that style rules for that name
        // apply to it too. WA_StyledBackground makes a plain QWidget draw the background a style
        // sheet gives it.
        note->setObjectName(QStringLiteral("prefOptionRow"));
        note->setAttribute(Qt::WA_StyledBackground);
        // This is a minimum and not a fixed height because the label wraps and needs more lines
        // when the row is narrow.
        note->setMinimumHeight(36);
        auto *noteLayout = new QHBoxLayout(note);
        noteLayout->setContentsMargins(10, 6, 10, 6);
        const QString noteText = tr("Low memory mode saves memory on large boards. Images you are not looking at use "
                                    "a smaller copy until you zoom in. Move the slider to the right end to turn it off.");
        auto *noteLabel = new QLabel(noteText, note);
        noteLabel->setWordWrap(true);
        noteLabel->setStyleSheet(QStringLiteral("color: #808080; background: transparent; font-size: 11px;"));
        noteLayout->addWidget(noteLabel);
        layout->addWidget(note);
        // The note is a search entry of its own, matched on its full text and not on the label of
        // the slider row above it.
        sections.last().rows.append({note, noteText.toLower()});
    }
}

// ---- Appearance ----

void PreferencesDialog::buildAppearanceSections(QVBoxLayout *layout)
{
    QList<Section> &sections = m_sections[1];
    ImageCanvas *canvas = m_canvas;
    TextPreferences *text = m_text;

    // A colour row: the swatch opens the picker; a change is one command that writes the
    // kind's key. A colour the push path refuses is put back, so the board never shows a
    // colour that is not stored.
    struct ColorRow
    {
        QString label;
        QString pickerTitle;
        bool alpha = false;
        PreferenceColorCommand::Kind kind = PreferenceColorCommand::CanvasColor;
        QColor defaultColor;
        std::function<QColor()> current;
        std::function<void(const QColor &)> apply;
    };
    // Builds one colour row and returns it, so that a caller can keep the widget, as the two
    // gradient rows do. This lambda borrows `sections` by reference and is called only while the
    // page is being built. The lambdas it creates stay in use after that, so they copy what they
    // need.
    auto addColorRow = [this, layout, &sections, canvas](const ColorRow &colorRow) -> QWidget * {
        QPushButton *swatch = makeSwatch();
        const bool rgba = colorRow.alpha;
        const auto current = colorRow.current;
        // The colour is read again through `current` on every call, so the same function serves
        // the first paint, the picker, a put-back and the undo steps. Rows without alpha write the
        // colour as #rrggbb: (19,19,19) becomes #131313.
        auto refresh = [swatch, current, rgba] {
            const QColor c = current();
            swatch->setStyleSheet(QStringLiteral("background-color: %1; border: 1px solid #505050; border-radius: 4px;")
                                      .arg(rgba ? rgbaStyle(c) : c.name(QColor::HexRgb)));
        };
        refresh();
        m_swatchRefreshers.append(refresh);
        const auto apply = colorRow.apply;
        const auto kind = colorRow.kind;
        const bool isGroup = kind == PreferenceColorCommand::GroupBackgroundColor;
        // Takes a snapshot of every group with its present colour, since groups can differ from
        // the common group colour. For the other kinds the list stays empty.
        auto groupColors = [canvas, isGroup] {
            std::vector<PreferenceColorCommand::GroupColor> list;
            if (isGroup) {
                for (GroupItem *group : canvas->allGroups())
                    list.push_back({group, group->color});
            }
            return list;
        };
        auto pushOrPutBack = [canvas, apply, refresh, kind](const QColor &oldColor, const QColor &newColor,
                                                            std::vector<PreferenceColorCommand::GroupColor> groups) {
            // Equal colours have to be sorted out first: pushPreferenceColorCommand returns false
            // for them too, and below a false result is taken as a refusal.
            if (oldColor == newColor)
                return;
            // The new colour has already been applied by now, through the picker's preview or the
            // reset, so a refusal has to be reversed by hand. The order matters: apply(oldColor)
            // sets the common colour, then the loop gives each group its own earlier colour, so
            // groups that differed from the common one differ again.
            if (!pushPreferenceColorCommand(canvas, kind, oldColor, newColor, groups)) {
                apply(oldColor);
                for (const auto &gc : groups) {
                    if (gc.group)
                        gc.group->setColor(gc.color);
                }
                refresh();
            }
        };
        const QString title = colorRow.pickerTitle;
        connect(swatch, &QPushButton::clicked, this, [=] {
            // The snapshot is taken before the picker opens. The preview runs `apply`, so group
            // colours read at commit time could already be the previewed ones.
            const auto groups = groupColors();
            // The empty last argument means that this row has no revert of its own. The grid dot
            // row passes one because its stored colour may be none.
            openColorPicker(swatch, title, rgba, current(), apply, refresh,
                            [pushOrPutBack, groups](const QColor &oldColor, const QColor &newColor) {
                                pushOrPutBack(oldColor, newColor, groups);
                            },
                            {});
        });
        const QColor defaultColor = colorRow.defaultColor;
        // Old colour and group snapshot must be read before `apply` overwrites them. Resetting a
        // canvas colour of (50,50,50) shows (19,19,19) at once, then pushes a command from
        // (50,50,50) to (19,19,19); a refused push brings (50,50,50) back.
        auto reset = [=] {
            const QColor old = current();
            const auto groups = groupColors();
            apply(defaultColor);
            refresh();
            pushOrPutBack(old, defaultColor, groups);
        };
        QWidget *row = makeOptionRow(colorRow.label, swatch, reset, 0);
        layout->addWidget(row);
        sections.last().rows.append({row, colorRow.label.toLower()});
        return row;
    };

    addSectionHeader(layout, sections, tr("Canvas"), sectionFont());
    {
        // The braces fill ColorRow in the order its fields are declared: label, picker title,
        // alpha, kind, default, getter, setter. A field added in the middle would shift all the
        // values after it.
        addColorRow({tr("Canvas Color"), tr("Canvas Color"), false, PreferenceColorCommand::CanvasColor,
                     QColor(19, 19, 19), [canvas] { return canvas->canvasColor; },
                     [canvas](const QColor &c) { canvas->setCanvasColor(c); }});

        m_gradientBox = makeCheck(canvas->gradientBackground);
        QCheckBox *gradient = m_gradientBox;
        // The search is run again with its text unchanged because it also settles whether the two
        // gradient colour rows are visible.
        connect(gradient, &QCheckBox::toggled, this, [this, canvas](bool on) {
            canvas->setGradientBackground(on);
            onSearchTextChanged(m_searchText);
        });
        addOptionRow(layout, sections.last(), tr("Gradient Background"), gradient, nullptr,
                     [gradient] { gradient->setChecked(false); }, 0);

        m_gradientRow1 = addColorRow({tr("Color 1 (Top)"), tr("Gradient Color 1 (Top)"), false,
                                      PreferenceColorCommand::GradientColor1, QColor(19, 19, 19),
                                      [canvas] { return canvas->gradientColor1; },
                                      [canvas](const QColor &c) { canvas->setGradientColor1(c); }});
        m_gradientRow2 = addColorRow({tr("Color 2 (Bottom)"), tr("Gradient Color 2 (Bottom)"), false,
                                      PreferenceColorCommand::GradientColor2, QColor(40, 40, 40),
                                      [canvas] { return canvas->gradientColor2; },
                                      [canvas](const QColor &c) { canvas->setGradientColor2(c); }});

        auto *badge = makeCheck(canvas->lockBadgeEnabled);
        connect(badge, &QCheckBox::toggled, this, [canvas](bool on) { canvas->setLockBadgeEnabled(on); });
        addOptionRow(layout, sections.last(), tr("Canvas Locked Icon"), badge, nullptr,
                     [badge] { badge->setChecked(true); }, 0);
    }
    // The gradient colour rows start hidden while the gradient is off.
    onSearchTextChanged(m_searchText);
    layout->addSpacing(8);

    addSectionHeader(layout, sections, tr("Grid"), sectionFont());
    {
        QPushButton *swatch = makeSwatch();
        // The swatch shows the colour the dots are drawn with, worked out from the canvas colour,
        // and not the stored one. The word "Auto" appears on it only while no valid colour is
        // stored.
        auto refresh = [swatch, canvas] {
            const auto &grid = canvas->gridSettings;
            swatch->setStyleSheet(QStringLiteral("background-color: %1; border: 1px solid #505050; border-radius: "
                                                 "4px; color: #B0B0B0; font-size: 11px;")
                                      .arg(rgbaStyle(grid.effectiveDotColor(canvas->canvasColor))));
            swatch->setText(grid.dotColor.isValid() ? QString() : tr("Auto"));
        };
        refresh();
        m_swatchRefreshers.append(refresh);
        // gridSettings is written directly, without a setter, so the repaint has to be requested
        // here. An invalid QColor is a legal argument and means "Auto".
        auto apply = [canvas](const QColor &c) {
            canvas->gridSettings.dotColor = c;
            canvas->repaintViewport();
        };
        // The old value of a grid change is the stored colour (possibly none, "Auto").
        auto pushOrPutBack = [canvas, apply, refresh](const QColor &stored, const QColor &newColor) {
            // Two invalid colours compare equal, so a reset while the grid is already on "Auto"
            // pushes no command.
            if (stored == newColor)
                return;
            if (!pushPreferenceColorCommand(canvas, PreferenceColorCommand::GridDotColor, stored, newColor, {})) {
                apply(stored);
                refresh();
            }
        };
        connect(swatch, &QPushButton::clicked, this, [=] {
            const QColor stored = canvas->gridSettings.dotColor;
            // The picker needs a real colour to start from, so on "Auto" it gets the effective
            // one. This makes `initial` differ from `stored`, and everything below has to go by
            // `stored`.
            const QColor initial = stored.isValid() ? stored : canvas->gridSettings.effectiveDotColor(canvas->canvasColor);
            // The commit ignores the picker's own initial colour and uses `stored` as the old
            // value; otherwise an undo would lead to a fixed colour and not back to "Auto". The
            // revert applies `stored` for the same reason.
            openColorPicker(swatch, tr("Grid Dot Color"), true, initial, apply, refresh,
                            [pushOrPutBack, stored](const QColor &, const QColor &newColor) {
                                pushOrPutBack(stored, newColor);
                            },
                            [apply, stored] { apply(stored); });
        });
        // The default here is no colour at all. The invalid QColor is applied and also pushed as
        // the new value, so going back to "Auto" can be undone like any other change.
        auto reset = [=] {
            const QColor stored = canvas->gridSettings.dotColor;
            apply(QColor());
            refresh();
            pushOrPutBack(stored, QColor());
        };
        QWidget *row = makeOptionRow(tr("Dot Color"), swatch, reset, 0);
        layout->addWidget(row);
        sections.last().rows.append({row, tr("Dot Color").toLower()});

        auto *dotSize = makeSpin(1, 20, tr(" px"), canvas->gridSettings.dotSize);
        // The clamp repeats the range of the spin box, so the two limits have to be changed
        // together. The same goes for Grid Spacing, with 10 to 1000.
        connect(dotSize, &QSpinBox::valueChanged, this, [canvas](int v) {
            canvas->gridSettings.dotSize = qBound(1, v, 20);
            canvas->repaintViewport();
        });
        addOptionRow(layout, sections.last(), tr("Dot Size"), dotSize, nullptr, [dotSize] { dotSize->setValue(1); },
                     100);

        auto *spacing = makeSpin(10, 1000, tr(" px"), canvas->gridSettings.spacing);
        connect(spacing, &QSpinBox::valueChanged, this, [canvas](int v) {
            canvas->gridSettings.spacing = qBound(10, v, 1000);
            canvas->repaintViewport();
        });
        addOptionRow(layout, sections.last(), tr("Grid Spacing"), spacing, nullptr,
                     [spacing] { spacing->setValue(64); }, 100);
    }
    layout->addSpacing(8);

    addSectionHeader(layout, sections, tr("Groups"), sectionFont());
    {
        addColorRow({tr("Background Color"), tr("Group Background Color"), true,
                     PreferenceColorCommand::GroupBackgroundColor, QColor(60, 60, 70, 80),
                     [canvas] { return canvas->groupColor; }, [canvas](const QColor &c) { canvas->setGroupColor(c); }});
        auto *radius = makeSpin(0, 40, tr(" px"), canvas->groupCornerRadius);
        connect(radius, &QSpinBox::valueChanged, this, [canvas](int v) { canvas->setGroupCornerRadius(v); });
        addOptionRow(layout, sections.last(), tr("Corner Roundness"), radius, nullptr,
                     [radius] { radius->setValue(30); }, 100);
    }
    layout->addSpacing(8);

    addSectionHeader(layout, sections, tr("Text"), sectionFont());
    // Without text preferences the "Text" header stays on the page with no rows under it, and
    // nothing below touches the null pointer.
    if (text) {
        addColorRow({tr("Background Color"), tr("Text Background Color"), true,
                     PreferenceColorCommand::TextBackgroundColor, QColor(10, 10, 10),
                     [text] { return text->backgroundColor(); },
                     [text](const QColor &c) { text->setBackgroundColor(c); }});

        auto *radius = makeSpin(0, 16, QString(), text->cornerRadius());
        connect(radius, &QSpinBox::valueChanged, this, [text](int v) { text->setCornerRadius(v); });
        addOptionRow(layout, sections.last(), tr("Corner Roundness"), radius, nullptr,
                     [radius] { radius->setValue(5); }, 100);

        auto *margin = makeSpin(0, 50, tr(" px"), text->padding());
        connect(margin, &QSpinBox::valueChanged, this, [text](int v) { text->setPadding(v); });
        addOptionRow(layout, sections.last(), tr("Text Box Margin"), margin, nullptr,
                     [margin] { margin->setValue(3); }, 100);

        auto *weight = new NoWheelComboBox;
        // Wide enough for "Semi-Normal (375)" whole (150 cuts it at the default font).
        weight->setFixedWidth(160);
        weight->addItem(tr("Light (300)"), 300);
        weight->addItem(tr("Semi-Light (325)"), 325);
        weight->addItem(tr("Book (350)"), 350);
        weight->addItem(tr("Semi-Normal (375)"), 375);
        weight->addItem(tr("Normal (400)"), 400);
        // An unlisted weight leaves the first item shown without applying it.
        selectByData(weight, text->fontWeight());
        connect(weight, &QComboBox::currentIndexChanged, this,
                [weight, text] { text->setFontWeight(weight->currentData().toInt()); });
        // This reset selects by value because the default of 375 is the fourth item; setting index
        // 0, as other combo box resets do, would choose 300.
        addOptionRow(layout, sections.last(), tr("Font Weight"), weight, nullptr,
                     [weight] { selectByData(weight, 375); }, 0);

        auto *tracking = new DragDoubleSpinBox;
        // The range has to come before the value: a QDoubleSpinBox ends at 99.99 by default and
        // would cut a tracking of 105.0 down to that.
        tracking->setRange(90.0, 120.0);
        tracking->setSingleStep(0.5);
        tracking->setDecimals(1);
        tracking->setSuffix(tr(" %"));
        tracking->setFixedWidth(100);
        tracking->setValue(text->tracking());
        connect(tracking, &QDoubleSpinBox::valueChanged, this, [text](double v) { text->setTracking(v); });
        addOptionRow(layout, sections.last(), tr("Character Spacing"), tracking, nullptr,
                     [tracking] { tracking->setValue(105.0); }, 100);
    }
}

// ---- Input ----

QWidget *PreferencesDialog::makeBindingRow(QComboBox **button, QCheckBox **ctrl, QCheckBox **alt, QCheckBox **shift)
{
    // The widget's sheet makes the combo box and the check boxes narrower so that all four fit
    // side by side in the 215 px holder. The controls are children of this widget, and the caller
    // only receives pointers to them.
    auto *widget = new QWidget;
    widget->setStyleSheet(QStringLiteral("QComboBox { min-width: 20px; padding: 3px 5px; }QComboBox::drop-down { "
                                         "width: 14px; }QCheckBox { spacing: 4px; background: transparent; }"
                                         "QCheckBox::indicator { width: 14px; height: 14px; }"));
    auto *layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *combo = new NoWheelComboBox(widget);
    combo->setFixedWidth(70);
    // The data are the Qt::MouseButton values, which do not follow the order on screen: left is 1,
    // right is 2 and middle is 4.
    combo->addItem(tr("Left"), 1);
    combo->addItem(tr("Middle"), 4);
    combo->addItem(tr("Right"), 2);
    layout->addWidget(combo);
    *button = combo;
    *ctrl = new QCheckBox(tr("Ctrl"), widget);
    *alt = new QCheckBox(tr("Alt"), widget);
    *shift = new QCheckBox(tr("Shift"), widget);
    layout->addWidget(*ctrl);
    layout->addWidget(*alt);
    layout->addWidget(*shift);
    layout->addStretch();
    return widget;
}

// Builds the settings purely from what the controls show. All of them must exist, so this can run
// only after buildInputSections has created the last one.
NavSettings PreferencesDialog::navSettingsFromWidgets() const
{
    NavSettings s;
    s.preset = m_presetCombo->currentData().toInt();
    // Packs three check boxes into one integer of Qt::KeyboardModifier bits. Ctrl (0x04000000) and
    // Alt (0x08000000) together give 0x0C000000; no box checked gives 0.
    auto mods = [](QCheckBox *c, QCheckBox *a, QCheckBox *sh) {
        int m = 0;
        if (c->isChecked())
            m |= Qt::ControlModifier;
        if (a->isChecked())
            m |= Qt::AltModifier;
        if (sh->isChecked())
            m |= Qt::ShiftModifier;
        return m;
    };
    s.zoom.button = m_zoomButton->currentData().toInt();
    s.zoom.modifiers = mods(m_zoomCtrl, m_zoomAlt, m_zoomShift);
    s.pan.button = m_panButton->currentData().toInt();
    s.pan.modifiers = mods(m_panCtrl, m_panAlt, m_panShift);
    s.zbrushRelease = m_releaseBox->isChecked();
    s.zoomVertical = m_axisCombo->currentData().toBool();
    s.zoomInverted = m_invertBox->isChecked();
    return s;
}

// Fills the controls without any of them reporting a change, so the canvas is not updated here. A
// caller that wants the values to take effect has to write navGesture.settings itself or call
// syncNavSettings.
void PreferencesDialog::setNavWidgets(const NavSettings &s)
{
    // Each navigation control that is set below has to be in this list. One left out would emit in
    // the middle of the update, and syncNavSettings would then read a mix of old and new values
    // and might switch the preset to Custom.
    const QList<QWidget *> widgets = {m_presetCombo, m_zoomButton, m_zoomCtrl, m_zoomAlt,    m_zoomShift,
                                      m_panButton,   m_panCtrl,    m_panAlt,   m_panShift,   m_releaseBox,
                                      m_axisCombo,   m_invertBox};
    // The earlier block state of each control is remembered and put back at the end, so a block
    // set by a caller stays in force.
    QList<bool> blocked;
    for (QWidget *w : widgets)
        blocked.append(w->blockSignals(true));
    // A value that no item holds leaves the combo box on its earlier choice, because selectByData
    // skips it.
    selectByData(m_presetCombo, s.preset);
    selectByData(m_zoomButton, s.zoom.button);
    m_zoomCtrl->setChecked(s.zoom.modifiers & Qt::ControlModifier);
    m_zoomAlt->setChecked(s.zoom.modifiers & Qt::AltModifier);
    m_zoomShift->setChecked(s.zoom.modifiers & Qt::ShiftModifier);
    selectByData(m_panButton, s.pan.button);
    m_panCtrl->setChecked(s.pan.modifiers & Qt::ControlModifier);
    m_panAlt->setChecked(s.pan.modifiers & Qt::AltModifier);
    m_panShift->setChecked(s.pan.modifiers & Qt::ShiftModifier);
    m_releaseBox->setChecked(s.zbrushRelease);
    selectByData(m_axisCombo, s.zoomVertical);
    m_invertBox->setChecked(s.zoomInverted);
    for (int i = 0; i < widgets.size(); ++i)
        widgets[i]->blockSignals(blocked[i]);
}

// Runs when the preset combo box changes. A named preset replaces both bindings, the release
// option and the zoom axis but keeps the inverted direction: with Invert Zoom checked, choosing
// Blender brings in Blender's bindings and leaves the box checked. Custom keeps everything as it
// is shown.
void PreferencesDialog::onPresetChanged(int index)
{
    NavSettings s = navSettingsFromWidgets();
    const int preset = m_presetCombo->itemData(index).toInt();
    s.preset = preset;
    if (preset != NavCustom) {
        const NavSettings defaults = NavSettings::forPreset(preset);
        s.zoom = defaults.zoom;
        s.pan = defaults.pan;
        s.zbrushRelease = defaults.zbrushRelease;
        s.zoomVertical = defaults.zoomVertical;
    }
    // The controls are filled with their signals blocked, so this does not lead into
    // syncNavSettings, and the canvas has to be given the settings in the next step.
    setNavWidgets(s);
    m_canvas->navGesture.settings = s;
}

// Runs after a change to any navigation control other than the preset. It hands the shown values
// to the canvas and switches to Custom once they no longer match the chosen preset.
void PreferencesDialog::syncNavSettings()
{
    NavSettings s = navSettingsFromWidgets();
    // The check works in one direction only: Custom stays Custom even when the bindings happen to
    // equal those of a named preset.
    if (s.preset != NavCustom) {
        const NavSettings defaults = NavSettings::forPreset(s.preset);
        // The zoom axis and direction are not part of a preset's identity.
        if (s.zoom != defaults.zoom || s.pan != defaults.pan || s.zbrushRelease != defaults.zbrushRelease)
            s.preset = NavCustom;
    }
    // Without the block, selecting Custom would run onPresetChanged from inside this method.
    const bool wasBlocked = m_presetCombo->blockSignals(true);
    selectByData(m_presetCombo, s.preset);
    m_presetCombo->blockSignals(wasBlocked);
    m_canvas->navGesture.settings = s;
}

// Restores one binding to Maya's, whichever preset is chosen, and leaves the other binding alone.
// If the result differs from the chosen preset, syncNavSettings turns the preset into Custom.
void PreferencesDialog::resetNavBinding(bool zoom)
{
    NavSettings s = navSettingsFromWidgets();
    const NavSettings maya = NavSettings::forPreset(NavMaya);
    if (zoom)
        s.zoom = maya.zoom;
    else
        s.pan = maya.pan;
    // setNavWidgets emits nothing, so syncNavSettings has to be called explicitly to check the
    // preset and update the canvas.
    setNavWidgets(s);
    syncNavSettings();
}

// The order is fixed: create all the controls, fill them, then connect them. The fill and the
// handlers go through every navigation control, so none of them may still be null at that point.
void PreferencesDialog::buildInputSections(QVBoxLayout *layout)
{
    QList<Section> &sections = m_sections[2];
    addSectionHeader(layout, sections, tr("Input"), sectionFont());

    m_presetCombo = new NoWheelComboBox;
    m_presetCombo->setFixedWidth(215);
    m_presetCombo->addItem(tr("Maya (Alt + button)"), NavMaya);
    m_presetCombo->addItem(tr("Blender (Ctrl + middle)"), NavBlender);
    m_presetCombo->addItem(tr("Blender pen (Alt + tip)"), NavBlenderPen);
    m_presetCombo->addItem(tr("ZBrush (Alt, release, drag)"), NavZBrush);
    m_presetCombo->addItem(tr("Custom"), NavCustom);
    QComboBox *preset = m_presetCombo;
    // Index 0 is Maya. With the connection made at the end of this method, the reset also loads
    // Maya's bindings through onPresetChanged.
    addOptionRow(layout, sections.last(), tr("Preset"), preset, nullptr, [preset] { preset->setCurrentIndex(0); }, 215);

    QWidget *zoomRow = makeBindingRow(&m_zoomButton, &m_zoomCtrl, &m_zoomAlt, &m_zoomShift);
    addOptionRow(layout, sections.last(), tr("Zoom Drag"), zoomRow, nullptr, [this] { resetNavBinding(true); }, 215);
    QWidget *panRow = makeBindingRow(&m_panButton, &m_panCtrl, &m_panAlt, &m_panShift);
    addOptionRow(layout, sections.last(), tr("Pan Drag"), panRow, nullptr, [this] { resetNavBinding(false); }, 215);

    m_releaseBox = makeCheck(false, tr("Release the key, then drag"));
    m_releaseBox->setToolTip(tr("Hold the zoom key, press the pen down, let go of the key, then move to zoom. While "
                                "the key is held the drag pans."));
    QCheckBox *release = m_releaseBox;
    // The default is asked from the Maya preset and not written as a constant, so it follows that
    // preset if it changes.
    addOptionRow(layout, sections.last(), tr("ZBrush Zoom"), release, nullptr,
                 [release] { release->setChecked(NavSettings::forPreset(NavMaya).zbrushRelease); }, 215);

    m_axisCombo = new NoWheelComboBox;
    m_axisCombo->setFixedWidth(215);
    m_axisCombo->addItem(tr("Horizontal (right = in)"), false);
    m_axisCombo->addItem(tr("Vertical (up = in)"), true);
    QComboBox *axis = m_axisCombo;
    addOptionRow(layout, sections.last(), tr("Zoom Axis"), axis, nullptr, [axis] { axis->setCurrentIndex(0); }, 215);

    m_invertBox = makeCheck(false);
    QCheckBox *invert = m_invertBox;
    addOptionRow(layout, sections.last(), tr("Invert Zoom"), invert, nullptr, [invert] { invert->setChecked(false); },
                 215);

    // The captured settings are filled in before any connection exists, so opening the page
    // neither writes to the canvas nor changes the preset.
    setNavWidgets(m_captured.nav);

    // The preset has a handler of its own because it overwrites the other controls; they share
    // syncNavSettings, which only reads them.
    connect(m_presetCombo, &QComboBox::currentIndexChanged, this, &PreferencesDialog::onPresetChanged);
    for (QComboBox *combo : {m_zoomButton, m_panButton, m_axisCombo})
        connect(combo, &QComboBox::currentIndexChanged, this, &PreferencesDialog::syncNavSettings);
    for (QCheckBox *box : {m_zoomCtrl, m_zoomAlt, m_zoomShift, m_panCtrl, m_panAlt, m_panShift, m_releaseBox,
                           m_invertBox})
        connect(box, &QCheckBox::toggled, this, &PreferencesDialog::syncNavSettings);
}

// ---- Files ----

void PreferencesDialog::buildFilesSections(QVBoxLayout *layout)
{
    QList<Section> &sections = m_sections[3];

    addSectionHeader(layout, sections, tr("Export"), sectionFont());
    {
        m_exportFormat = new NoWheelComboBox;
        m_exportFormat->setFixedWidth(150);
        m_exportFormat->addItem(tr("JPG + PNG (auto)"), QStringLiteral("auto"));
        m_exportFormat->addItem(tr("PNG only"), QStringLiteral("png"));
        {
            QSettings s;
            // Only the exact lower-case value picks PNG; anything else is automatic.
            const bool png = s.value(QStringLiteral("export/format"), QStringLiteral("auto")).toString()
                == QLatin1String("png");
            m_exportFormat->setCurrentIndex(png ? 1 : 0);
        }
        QComboBox *format = m_exportFormat;
        addOptionRow(layout, sections.last(), tr("Image Format"), format, nullptr,
                     [format] { format->setCurrentIndex(0); }, 0);

        m_conflictPolicy = new NoWheelComboBox;
        m_conflictPolicy->setFixedWidth(260);
        m_conflictPolicy->addItem(tr("Always Ask Before Overwriting"), QStringLiteral("ask"));
        m_conflictPolicy->addItem(tr("Always Overwrite"), QStringLiteral("overwrite"));
        m_conflictPolicy->addItem(tr("Auto Rename Exports"), QStringLiteral("rename"));
        // The item data must match the strings policyToString returns. One that is not listed
        // gives -1, which qMax turns into 0, so the list falls back to asking before overwriting.
        const int index = m_conflictPolicy->findData(ImageExport::policyToString(ImageExport::loadOverwritePolicy()));
        m_conflictPolicy->setCurrentIndex(qMax(0, index));
        QComboBox *policy = m_conflictPolicy;
        addOptionRow(layout, sections.last(), tr("Name Conflicts"), policy, nullptr,
                     [policy] { policy->setCurrentIndex(0); }, 0);
    }
    layout->addSpacing(8);

    addSectionHeader(layout, sections, tr("File Dialogs"), sectionFont());
    {
        // This row is built by hand because it holds only a button, with no label and no reset.
        // Its search text is the button's caption.
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("prefOptionRow"));
        row->setAttribute(Qt::WA_StyledBackground);
        row->setFixedHeight(36);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(10, 0, 0, 0);
        const QString text = tr("Restore Default Folder Locations");
        m_restoreButton = new QPushButton(text, row);
        m_restoreButton->setStyleSheet(secondaryButtonStyleSheet());
        m_restoreButton->setFixedHeight(28);
        // A push button in a dialog is auto-default unless told otherwise, and Enter could then
        // press it while the focus is on it or in another field.
        m_restoreButton->setAutoDefault(false);
        m_restoreButton->setDefault(false);
        m_restoreButton->setToolTip(tr("Show the built-in locations again in file dialogs"));
        m_restoreButton->setEnabled(FileDialogUtil::hasHiddenDefaults());
        // A click only notes the request. The disabled button shows that it was taken and prevents
        // a second click.
        connect(m_restoreButton, &QPushButton::clicked, this, [this] {
            m_restoreRequested = true;
            m_restoreButton->setEnabled(false);
        });
        rowLayout->addWidget(m_restoreButton);
        rowLayout->addStretch();
        layout->addWidget(row);
        sections.last().rows.append({row, text.toLower()});
    }
    layout->addSpacing(8);

    addSectionHeader(layout, sections, tr("Auto-Backup"), sectionFont());
    {
        m_autoBackupBox = makeCheck(m_captured.autoBackup);
        QCheckBox *enabled = m_autoBackupBox;
        addOptionRow(layout, sections.last(), tr("Enable Auto-Backup"), enabled, nullptr,
                     [enabled] { enabled->setChecked(true); }, 0);
        m_autoBackupInterval = makeSpin(1, 120, tr(" min"), m_captured.autoBackupInterval);
        QSpinBox *interval = m_autoBackupInterval;
        // The row is made separately, without addOptionRow, because its pointer is needed below to
        // enable and disable it as a whole.
        QWidget *row = makeOptionRow(tr("Auto-backup every"), interval, [interval] { interval->setValue(1); }, 100);
        layout->addWidget(row);
        sections.last().rows.append({row, tr("Auto-backup every").toLower()});
        // The starting state is set by hand, since toggled fires only on later changes. Disabling
        // the row also disables the controls inside it, the interval box and its reset button.
        row->setEnabled(m_captured.autoBackup);
        connect(enabled, &QCheckBox::toggled, row, &QWidget::setEnabled);
    }
}
