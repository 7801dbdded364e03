/*
 * Edits one colour, held as hue, saturation, value and alpha, through several controls that all
 * show it. A control writes its part of the colour and calls applyEdit, which brings the other
 * controls in line through syncWidgets and then sends a preview. While syncWidgets runs, the
 * syncing flag keeps the number fields from answering with edits of their own. Closing ends in
 * done, which commits, while Escape reverts first; closingState ensures that only one of the two
 * happens and that late field signals are ignored.
 */
#include "widgets/ColorPickerPopover.h"

#include "app/StyleSheets.h"
#include "widgets/ColorPickerParts.h"
#include "widgets/DocumentPalette.h"
#include "widgets/DragSpinBox.h"
#include "widgets/EyedropperSampler.h"
#include "widgets/RecentColors.h"
#include "widgets/SamplerOverlay.h" // completes EyedropperSampler::overlay()

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Slots per swatch row; also how many palette colours the Document row can show.
constexpr int kSlotsPerRow = 8;
// Distance between the anchor and the popover, in pixels.
constexpr int kAnchorGap = 8;

const QString kCaptionStyle = QStringLiteral("color: #808080; background: transparent;");

QIcon eyedropperIcon()
{
    // Rendered at 32 px for a 16 px icon, which leaves detail for scaled screens.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is handed to the icon.
        QPainter painter(&pixmap);
        QSvgRenderer svg(QStringLiteral(":/icons/phosphor/eyedropper-fill.svg"));
        svg.render(&painter, QRectF(0, 0, 32, 32));
        // Keep the icon's coverage, paint it light grey.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), QColor(220, 220, 220));
    }
    return QIcon(pixmap);
}

// Only plain hexadecimal digits: QString::toUInt would also take a sign or a "0x" prefix.
bool isHexDigits(const QString &text)
{
    // Empty text passes this test; onHexEdited checks the length first.
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
    });
}

QString colourToolTip(const QColor &color)
{
    return color.name(color.alpha() < 255 ? QColor::HexArgb : QColor::HexRgb).toUpper();
}

// Push buttons of a dialog press themselves on Return by default; here Return belongs to
// the fields.
void makeNotDefault(QPushButton *button)
{
    button->setAutoDefault(false);
    button->setDefault(false);
    // A click on such a button leaves the focus in the field being edited, so it does not trigger
    // that field's editingFinished.
    button->setFocusPolicy(Qt::NoFocus);
}

} // namespace

ColorPickerPopover::ColorPickerPopover(const Options &opts, QWidget *parent)
    : FramelessDialog(parent)
    , options(opts)
{
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    // Kept unchanged: Escape restores it, and done compares with it to see whether the colour was
    // edited.
    initialColor = options.initialColor;
    initialEnabled = options.enabled;
    colorEnabled = options.enabled;
    setFromColor(initialColor);
    // setFromColor leaves alpha alone, so it is set here; an invalid initial colour counts as
    // opaque.
    alpha = initialColor.isValid() ? initialColor.alpha() : 255;
    buildWidgets();
    // External names no control as the source, so each one is filled. The widgets must exist by
    // now.
    syncWidgets(External);
}

ColorPickerPopover::~ColorPickerPopover() = default;

QLabel *ColorPickerPopover::captionLabel(const QString &text)
{
    auto *label = new QLabel(text, this);
    label->setStyleSheet(kCaptionStyle);
    return label;
}

void ColorPickerPopover::buildWidgets()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(8);

    if (!options.title.isEmpty())
        layout->addWidget(captionLabel(options.title));

    // The leading :: selects the widget class; inside this class the plain name SvSquare is the
    // EditSource value passed to applyEdit below.
    square = new ::SvSquare(this);
    layout->addWidget(square);
    connect(square, &::SvSquare::picked, this, [this](double s, double v) {
        sat = s;
        val = v;
        applyEdit(SvSquare);
    });

    hueStrip = new GradientStrip(GradientStrip::Hue, this);
    layout->addWidget(hueStrip);
    connect(hueStrip, &GradientStrip::picked, this, [this](double t) {
        // The right end would give 360, the same red as 0. Stopping just short of it keeps the
        // marker at the right end.
        hue = std::min(t * 360.0, kMaxHue);
        applyEdit(HueStrip);
    });

    alphaStrip = new GradientStrip(GradientStrip::Alpha, this);
    layout->addWidget(alphaStrip);
    // Created even when alpha is not offered, because syncWidgets writes to it without a check.
    alphaStrip->setVisible(options.showAlpha);
    connect(alphaStrip, &GradientStrip::picked, this, [this](double t) {
        // Rounded to the nearest step: 0.5 gives 127.5 and so 128.
        alpha = int(std::lround(t * 255));
        applyEdit(AlphaStrip);
    });

    // Eyedropper, hex field, mode button.
    auto *hexRow = new QHBoxLayout;
    hexRow->setSpacing(6);
    eyedropperButton = new QPushButton(this);
    eyedropperButton->setFixedSize(30, 26);
    makeNotDefault(eyedropperButton);
    eyedropperButton->setStyleSheet(secondaryButtonStyleSheet());
    eyedropperButton->setIcon(eyedropperIcon());
    eyedropperButton->setIconSize(QSize(16, 16));
    eyedropperButton->setToolTip(QGuiApplication::platformName() == QLatin1String("wayland")
                                     ? tr("Sample a colour from the canvas (Wayland cannot sample outside the application)")
                                     : tr("Sample a colour from the screen"));
    connect(eyedropperButton, &QPushButton::clicked, this, &ColorPickerPopover::startEyedropper);
    hexRow->addWidget(eyedropperButton);

    hexEdit = new QLineEdit(this);
    // "#" and eight digits.
    hexEdit->setMaxLength(9);
    hexEdit->setPlaceholderText(QStringLiteral("#RRGGBB"));
    // Sent on Return and when the focus leaves the field, so the slot has to cope with text nobody
    // changed.
    connect(hexEdit, &QLineEdit::editingFinished, this, &ColorPickerPopover::onHexEdited);
    hexRow->addWidget(hexEdit, 1);

    modeButton = new QPushButton(tr("RGB"), this);
    modeButton->setFixedSize(52, 26);
    makeNotDefault(modeButton);
    modeButton->setToolTip(tr("Switch between RGB and HSB fields"));
    modeButton->setStyleSheet(secondaryButtonStyleSheet());
    connect(modeButton, &QPushButton::clicked, this, [this] {
        // Page 0 is RGB, page 1 HSB. syncWidgets fills the fields of both pages, hidden or not, so
        // switching needs no refresh.
        const bool toHsb = fieldPages->currentIndex() == 0;
        fieldPages->setCurrentIndex(toHsb ? 1 : 0);
        modeButton->setText(toHsb ? tr("HSB") : tr("RGB"));
    });
    hexRow->addWidget(modeButton);
    layout->addLayout(hexRow);

    // The RGB and HSB number fields.
    fieldPages = new QStackedWidget(this);
    // Each pair holds a caption and the address of the member that receives the new field.
    const auto makePage = [this](const QList<std::pair<QString, DragSpinBox **>> &fields) {
        auto *page = new QWidget(fieldPages);
        auto *row = new QHBoxLayout(page);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        for (const auto &[text, field] : fields) {
            auto *label = new QLabel(text, page);
            label->setStyleSheet(kCaptionStyle);
            row->addWidget(label);
            *field = new DragSpinBox(page);
            (*field)->setLocale(QLocale::c());
            row->addWidget(*field, 1);
        }
        fieldPages->addWidget(page);
    };
    makePage({{QStringLiteral("R"), &redField}, {QStringLiteral("G"), &greenField}, {QStringLiteral("B"), &blueField}});
    makePage({{QStringLiteral("H"), &hueField}, {QStringLiteral("S"), &satField}, {QStringLiteral("B"), &brightnessField}});
    for (DragSpinBox *field : {redField, greenField, blueField}) {
        field->setRange(0, 255);
        connect(field, &QSpinBox::valueChanged, this, &ColorPickerPopover::onRgbChanged);
    }
    hueField->setRange(0, 359);
    // Hue is a circle: stepping up from 359 continues at 0.
    hueField->setWrapping(true);
    satField->setRange(0, 100);
    brightnessField->setRange(0, 100);
    // Connected once all three ranges are set, because the slot reads all three fields.
    for (DragSpinBox *field : {hueField, satField, brightnessField})
        connect(field, &QSpinBox::valueChanged, this, &ColorPickerPopover::onHsbChanged);
    fieldPages->setCurrentIndex(0);
    layout->addWidget(fieldPages);

    // The swatch rows.
    auto *swatches = new QWidget(this);
    auto *swatchLayout = new QVBoxLayout(swatches);
    swatchLayout->setContentsMargins(0, 0, 0, 0);
    swatchLayout->setSpacing(4);
    const auto makeRow = [this, swatches, swatchLayout](const QString &caption, QList<SwatchSlot *> &rowSlots) {
        auto *label = new QLabel(caption, swatches);
        label->setStyleSheet(kCaptionStyle);
        swatchLayout->addWidget(label);
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        for (int i = 0; i < kSlotsPerRow; ++i) {
            auto *slot = new SwatchSlot(swatches);
            row->addWidget(slot);
            rowSlots.append(slot);
        }
        row->addStretch();
        swatchLayout->addLayout(row);
    };
    makeRow(tr("Recent"), recentSlots);
    for (SwatchSlot *slot : std::as_const(recentSlots))
        connect(slot, &SwatchSlot::clicked, this, [this, slot] { onSwatchClicked(slot); });
    // Otherwise documentSlots stays empty, and refreshDocumentSwatches has nothing to loop over.
    if (options.showDocumentPalette) {
        makeRow(tr("Document"), documentSlots);
        for (int i = 0; i < documentSlots.size(); ++i) {
            // Captures the index, not the slot, because it is also the colour's place in the
            // document palette.
            connect(documentSlots[i], &SwatchSlot::clicked, this, [this, i] { onDocumentSlotClicked(i); });
            connect(documentSlots[i], &SwatchSlot::rightClicked, this,
                    [this, i](QPoint globalPos) { onDocumentSlotMenu(i, globalPos); });
        }
    }
    layout->addWidget(swatches);
    fillRecentSwatches();
    refreshDocumentSwatches();

    if (options.showEnableToggle) {
        enableToggle = new QPushButton(options.enableToggleText, this);
        enableToggle->setCheckable(true);
        enableToggle->setFixedHeight(28);
        makeNotDefault(enableToggle);
        enableToggle->setToolTip(tr("Toggle off/on. The current colour is remembered and restored when you switch it "
                                    "back on. Applied when the popover closes."));
        enableToggle->setStyleSheet(
            secondaryButtonStyleSheet()
            + QStringLiteral("QPushButton:checked { background-color: #6B3038; border-color: #96454E; }"
                             "QPushButton:checked:hover { background-color: #7A3841; border-color: #A65058; }"));
        // Checked means the colour is off.
        enableToggle->setChecked(!initialEnabled);
        // Connected after the initial setChecked, so that opening the popover sends no enabled
        // preview.
        connect(enableToggle, &QPushButton::toggled, this, &ColorPickerPopover::onToggle);
        layout->addWidget(enableToggle);
    }
}

// ---- the edited colour ------------------------------------------------------------------

QColor ColorPickerPopover::currentColor() const
{
    // Rebuilt from whole channel values, so the result has 8 bits per channel and can be compared
    // with colours given that way. Without the alpha option it is opaque whatever alpha holds.
    const QColor rgb = QColor::fromHsvF(float(std::min(hue, kMaxHue) / 360.0), float(sat), float(val), 1.0f).toRgb();
    return QColor(rgb.red(), rgb.green(), rgb.blue(), options.showAlpha ? alpha : 255);
}

// Takes hue, saturation and value only; callers that also want the colour's alpha set it
// themselves. The grey (128, 128, 128) yields hue -1 and saturation 0, so the square keeps the hue
// it showed before.
void ColorPickerPopover::setFromColor(const QColor &color)
{
    float h = 0;
    float s = 0;
    float v = 0;
    color.toRgb().getHsvF(&h, &s, &v);
    // An achromatic colour has no hue (-1): the earlier hue stays.
    if (h >= 0)
        hue = std::min(double(h) * 360.0, kMaxHue);
    sat = s;
    val = v;
}

void ColorPickerPopover::applyEdit(EditSource source)
{
    // Done before the callbacks, so that whoever receives the preview finds the controls already
    // up to date.
    syncWidgets(source);
    // Editing a colour always switches it on.
    if (enableToggle && enableToggle->isChecked())
        enableToggle->setChecked(false);
    // If the toggle was switched back just above, onToggle has already reported the colour as
    // enabled, so that preview arrives before this one.
    const QColor color = currentColor();
    if (options.onPreview)
        options.onPreview(color);
    emit colorPreviewed(color);
}

void ColorPickerPopover::syncWidgets(EditSource source)
{
    // The former value is put back at the end, so a nested call cannot clear the flag while an
    // outer one is still setting fields.
    const bool wasSyncing = syncing;
    syncing = true;

    // Only a new hue makes the square rebuild its picture. qFuzzyCompare compares relative to the
    // size of its arguments and is of no use next to 0, hence the + 1.0 on both sides.
    if (!qFuzzyCompare(hue + 1.0, square->hue + 1.0))
        square->dirty = true;
    square->hue = hue;
    square->sat = sat;
    square->val = val;
    square->update();

    hueStrip->position = std::clamp(hue / 360.0, 0.0, 1.0);
    hueStrip->update();

    QColor base = currentColor();
    // The strip itself shows the whole range of alpha, so its base colour is opaque.
    base.setAlpha(255);
    if (alphaStrip->baseColor != base)
        alphaStrip->baseColor = base;
    alphaStrip->position = std::clamp(alpha / 255.0, 0.0, 1.0);
    alphaStrip->update();

    // The field group the edit came from is skipped here and below, so that it is not rewritten
    // under the user's hands. For the hex field, onHexEdited writes the normalised text
    // afterwards.
    if (source != HexField) {
        lastHexText = hexText();
        hexEdit->setText(lastHexText);
    }
    if (source != RgbFields) {
        const QColor color = currentColor();
        redField->setValue(color.red());
        greenField->setValue(color.green());
        blueField->setValue(color.blue());
    }
    if (source != HsbFields) {
        // A hue of 359.7 rounds to 360, which lies outside the field's range; the remainder turns
        // it into 0.
        hueField->setValue(int(std::lround(hue)) % 360);
        satField->setValue(int(std::lround(sat * 100)));
        brightnessField->setValue(int(std::lround(val * 100)));
    }
    syncing = wasSyncing;
}

QString ColorPickerPopover::hexText() const
{
    const QColor color = currentColor();
    QString text = QStringLiteral("#%1%2%3")
                       .arg(color.red(), 2, 16, QLatin1Char('0'))
                       .arg(color.green(), 2, 16, QLatin1Char('0'))
                       .arg(color.blue(), 2, 16, QLatin1Char('0'));
    // Alpha goes last and only when it is not 255: red 255, green 0, blue 128 with alpha 128 reads
    // "#FF008080".
    if (options.showAlpha && alpha != 255)
        text += QStringLiteral("%1").arg(alpha, 2, 16, QLatin1Char('0'));
    return text.toUpper();
}

// ---- field edits ------------------------------------------------------------------------

void ColorPickerPopover::onHexEdited()
{
    // Focus leaving the field after the popover closed must not preview again.
    if (closingState != Open)
        return;
    const QString text = hexEdit->text();
    // The text is what the popover wrote itself, so nothing was typed. Reading it back would
    // replace the finer hue and saturation with those of the rounded hex value.
    if (text == lastHexText)
        return;
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1Char('#')))
        digits.remove(0, 1);
    // Three, six or eight digits, with or without "#"; four are refused.
    const bool valid = (digits.size() == 3 || digits.size() == 6 || digits.size() == 8) && isHexDigits(digits);
    if (valid) {
        if (digits.size() == 3) {
            // The short form repeats each digit: "F80" becomes "FF8800".
            QString doubled;
            for (QChar c : std::as_const(digits))
                doubled += QString(2, c);
            digits = doubled;
        }
        // Two digits per channel: in "FF8800" index 1 reads "88", which is 136.
        const auto channel = [&digits](int index) { return digits.mid(index * 2, 2).toInt(nullptr, 16); };
        setFromColor(QColor(channel(0), channel(1), channel(2), 255));
        // Six digits keep the present alpha: "#112233" typed at alpha 128 comes back as
        // "#11223380". With alpha not offered, the last two of eight digits are ignored.
        if (digits.size() == 8 && options.showAlpha)
            alpha = channel(3);
        applyEdit(HexField);
    }
    // Valid input shows normalised; anything else falls back to the current colour.
    lastHexText = hexText();
    hexEdit->setText(lastHexText);
}

void ColorPickerPopover::onRgbChanged()
{
    // syncWidgets sets the three fields one after another. Answering each change would read a mix
    // of old and new channels and write it back into the colour.
    if (syncing || closingState != Open)
        return;
    setFromColor(QColor(redField->value(), greenField->value(), blueField->value(), 255));
    applyEdit(RgbFields);
}

void ColorPickerPopover::onHsbChanged()
{
    if (syncing || closingState != Open)
        return;
    // Set directly, so that a grey can be given a hue.
    hue = std::min(double(hueField->value()), kMaxHue);
    sat = satField->value() / 100.0;
    val = brightnessField->value() / 100.0;
    applyEdit(HsbFields);
}

void ColorPickerPopover::onToggle(bool checked)
{
    // Runs for a click as well as for applyEdit switching the colour back on. Hue, saturation,
    // value and alpha are untouched, which is how the colour survives being off.
    colorEnabled = !checked;
    if (options.onEnabledPreview)
        options.onEnabledPreview(colorEnabled);
    emit enabledPreviewed(colorEnabled);
}

// ---- swatches ---------------------------------------------------------------------------

void ColorPickerPopover::onSwatchClicked(const SwatchSlot *slot)
{
    if (closingState != Open || slot->state() != SwatchSlot::Colour)
        return;
    const QColor color = slot->color();
    setFromColor(color);
    // A stored translucent colour is taken as opaque where alpha is not offered.
    alpha = options.showAlpha ? color.alpha() : 255;
    applyEdit(External);
}

void ColorPickerPopover::fillRecentSwatches()
{
    // Colours beyond the row's eight slots are not shown; slots beyond the list are emptied.
    const QList<QColor> recent = loadRecentColors();
    for (int i = 0; i < recentSlots.size(); ++i) {
        SwatchSlot *slot = recentSlots[i];
        if (i < recent.size()) {
            slot->setSlot(SwatchSlot::Colour, recent[i]);
            slot->setCursor(Qt::PointingHandCursor);
            slot->setToolTip(colourToolTip(recent[i]));
        } else {
            slot->setSlot(SwatchSlot::Empty);
            slot->setCursor(Qt::ArrowCursor);
            slot->setToolTip(QString());
        }
    }
}

void ColorPickerPopover::refreshDocumentSwatches()
{
    const DocumentPalette &palette = documentPalette();
    // Colours fill the slots from the left and the next one offers to add. With 3 colours, slots 0
    // to 2 show them, slot 3 adds and 4 to 7 are empty; with 8 or more there is no add slot.
    const int n = int(palette.size());
    for (int i = 0; i < documentSlots.size(); ++i) {
        SwatchSlot *slot = documentSlots[i];
        if (i < n) {
            slot->setSlot(SwatchSlot::Colour, palette[i]);
            slot->setCursor(Qt::PointingHandCursor);
            slot->setToolTip(colourToolTip(palette[i]));
        } else if (i == n) {
            slot->setSlot(SwatchSlot::Add);
            slot->setCursor(Qt::PointingHandCursor);
            slot->setToolTip(tr("Add current colour"));
        } else {
            slot->setSlot(SwatchSlot::Empty);
            slot->setCursor(Qt::ArrowCursor);
            slot->setToolTip(QString());
        }
    }
}

void ColorPickerPopover::onDocumentSlotClicked(int index)
{
    // value() gives null for an index out of range.
    SwatchSlot *slot = documentSlots.value(index);
    if (!slot || closingState != Open)
        return;
    if (slot->state() == SwatchSlot::Colour) {
        onSwatchClicked(slot);
    } else if (slot->state() == SwatchSlot::Add) {
        addDocumentColor(currentColor());
        // Reads the palette again, since an addition also moves the add slot.
        refreshDocumentSwatches();
        emit paletteEdited();
    }
}

void ColorPickerPopover::onDocumentSlotMenu(int index, QPoint globalPos)
{
    QMenu menu(this);
    styleMenu(&menu);
    QAction *replace = menu.addAction(tr("Replace with current colour"));
    QAction *clear = menu.addAction(tr("Clear slot"));
    QPointer<ColorPickerPopover> alive(this);
    QAction *chosen = menu.exec(globalPos);
    // exec runs an event loop of its own, so the popover may have closed by the time it returns.
    // chosen is null when the menu was dismissed.
    if (!alive || !chosen || closingState != Open)
        return;
    if (chosen == replace)
        replaceDocumentColor(index, currentColor());
    else if (chosen == clear)
        removeDocumentColor(index);
    else
        return;
    // Reached only after a replace or clear was chosen, so dismissing the menu reports no edit.
    refreshDocumentSwatches();
    emit paletteEdited();
}

// ---- eyedropper -------------------------------------------------------------------------

void ColorPickerPopover::startEyedropper()
{
    // One sampling run at a time; endEyedropper clears the pointer again.
    if (sampler)
        return;
    // The widget named in the options comes first, then the window of the popover's parent;
    // without either the sampler gets null.
    QWidget *target = options.samplingWidget;
    if (!target && parentWidget())
        target = parentWidget()->window();
    sampler = new EyedropperSampler(target, this);
    connect(sampler, &EyedropperSampler::sampled, this, [this](const QColor &color) { endEyedropper(true, color); });
    connect(sampler, &EyedropperSampler::cancelled, this, [this] { endEyedropper(false, QColor()); });
    // Out of the way of the screen capture; still open.
    hide();
    // Started after hiding. hide() does not pass through done, so nothing has been committed and
    // closingState is still Open when the popover returns.
    sampler->start();
}

void ColorPickerPopover::endEyedropper(bool picked, const QColor &color)
{
    // Deleted later, because this runs inside a signal the sampler is still sending.
    if (sampler)
        sampler->deleteLater();
    sampler = nullptr;
    // The popover comes back after a cancel too, with its colour unchanged.
    show();
    if (!picked)
        return;
    // The sampled colour's alpha is not used; the present one stays.
    setFromColor(color);
    applyEdit(External);
}

// ---- showing and closing ----------------------------------------------------------------

void ColorPickerPopover::showAt(QWidget *anchor)
{
    // Styles and size must be settled before the first show, because the placement below uses
    // width() and height().
    ensurePolished();
    adjustSize();
    if (anchor) {
        const QRect a(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
        QScreen *screen = QGuiApplication::screenAt(a.center());
        if (!screen)
            screen = this->screen();
        int x = a.left();
        // Left-aligned with the anchor and below it: an anchor at y = 100 with height 30 has its
        // bottom at 129, so y is 137.
        int y = a.bottom() + kAnchorGap;
        if (screen) {
            // Leaves out areas such as task bars. For a 400 px high popover, an anchor at y = 900
            // with height 30 gives y = 937; on a screen ending at 1079 that does not fit, so it
            // moves to 900 - 400 - 8 = 492.
            const QRect r = screen->availableGeometry();
            // No room below: above the anchor.
            if (r.bottom() < y + height() - 1)
                y = a.top() - height() - kAnchorGap;
            // The left and top limits are applied last, so a popover larger than the screen keeps
            // its top left corner visible.
            x = std::max(r.left(), std::min(x, r.right() + 1 - width()));
            y = std::max(r.top(), std::min(y, r.bottom() - height() + 1));
        }
        move(x, y);
    }
    show();
}

void ColorPickerPopover::showEvent(QShowEvent *event)
{
    // Skips the base class's centring: showAt placed the popover.
    QDialog::showEvent(event);
}

void ColorPickerPopover::done(int result)
{
    // QDialog's accept and reject both end here, so dismissing the popover keeps the edit. A
    // further call, or one after Escape, finds the state changed and only closes.
    if (closingState == Open) {
        // A hex value typed but not yet confirmed counts, before the commit.
        if (hexEdit->text() != lastHexText)
            onHexEdited();
        // Set after onHexEdited, which does nothing unless the state is Open, and before the
        // signal, so that a receiver closing the popover again cannot commit twice.
        closingState = Committed;
        const QColor color = currentColor();
        // Only a changed colour enters the recent list, while committed is sent in either case,
        // since the enabled state may have changed.
        if (color != initialColor.toRgb())
            pushRecentColor(color);
        emit committed(color, colorEnabled);
    }
    QDialog::done(result);
}

void ColorPickerPopover::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Escape) {
        QDialog::keyPressEvent(event);
        return;
    }
    if (closingState == Open) {
        // Set before the callbacks and before done, so that done skips the commit and a half-typed
        // hex value is dropped.
        closingState = Reverted;
        // The callbacks are told the initial values only where the present ones differ; the
        // reverted signal is sent regardless.
        if (options.onPreview && currentColor() != initialColor)
            options.onPreview(initialColor);
        if (options.onEnabledPreview && colorEnabled != initialEnabled)
            options.onEnabledPreview(initialEnabled);
        emit reverted();
    }
    done(0);
}
