/*
 * Builds and runs a floating strip of text-format buttons that reports choices through signals and
 * leaves the text itself to whoever receives them. State comes in through setFormatState and
 * setAlignmentRowVisible, which set checks and swatches without emitting; clicks go out through
 * the connections made in the constructor. The two swatch colours are shared: incoming state,
 * popover previews, commits and reverts write them, and redrawSwatches turns them into icons. Row
 * visibility drives fixHeight, and reposition reads the resulting size, so place the bar after
 * changing its rows. Hover tips run apart from this, from eventFilter through a single-shot timer
 * to showTip.
 */
#include "widgets/TextFormatBar.h"

#include "canvas/ImageCanvas.h"
#include "widgets/ColorPickerPopover.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QToolButton>
#include <QUndoStack>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kRowHeight = 50;   // each shown row adds this much to the bar's height
constexpr int kIconSide = 18;
constexpr int kButtonSide = 30;
constexpr int kGapAboveText = 8; // between the bar's bottom and the text's top, pixels
constexpr int kTipGap = 6;       // between the tip's bottom and the button's top, pixels
constexpr int kTipDelayMs = 500;
constexpr int kSeparatorTop = 14;    // vertical separators, from the style row's top
constexpr int kSeparatorBottom = 36;
constexpr int kSeparatorInset = 18;  // horizontal separator, from either side

const char kTipProperty[] = "tipText";

// Built on the first call and shared by the buttons. The checked rule stands last because, with
// equal specificity, the later rule wins: a checked button stays blue while it is hovered or
// pressed.
const QString &buttonStyle()
{
    static const QString style = QStringLiteral(
        "QToolButton {  background: transparent;  border: none;  border-radius: 4px;}"
        "QToolButton:hover {  background: rgba(255, 255, 255, 30);}"
        "QToolButton:pressed {  background: rgba(255, 255, 255, 50);}"
        "QToolButton:checked {  background: rgba(0, 120, 215, 180);}");
    return style;
}

// The SVG drawn white at 18 x 18: every covered pixel white, its alpha kept. The icon
// files draw in the SVG's current colour, which the renderer takes as black.
QIcon whiteIcon(const QString &path)
{
    QPixmap pixmap(kIconSide, kIconSide);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QSvgRenderer(path).render(&painter, QRectF(0, 0, kIconSide, kIconSide));
    // SourceIn takes the colour of the fill but scales it by the alpha already drawn, so the fill
    // has to follow the render; in the default mode it would give a solid white square.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), Qt::white);
    painter.end();
    return QIcon(pixmap);
}

// A rounded square of the colour with a light outline; a see-through colour shows over
// a grey checkerboard of 6 px squares.
QIcon colorSwatchIcon(const QColor &color)
{
    QPixmap pixmap(kIconSide, kIconSide);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset puts the 1 px outline on whole pixels: running from 0.5 to 17.5, it
    // covers pixels 0 and 17, the outermost of the 18.
    path.addRoundedRect(QRectF(0.5, 0.5, 17, 17), 3, 3);
    if (color.alpha() < 255) {
        painter.save();
        painter.setClipPath(path);
        constexpr int square = 6;
        for (int row = 0; row * square < kIconSide; ++row) {
            for (int column = 0; column * square < kIconSide; ++column) {
                const QColor shade = (row + column) % 2 == 0 ? QColor(190, 190, 190) : QColor(120, 120, 120);
                painter.fillRect(QRect(column * square, row * square, square, square), shade);
            }
        }
        // Drops the clip, which would otherwise cut away the outer half of the outline.
        painter.restore();
    }
    painter.setPen(QPen(QColor(255, 255, 255, 120), 1));
    painter.setBrush(color);
    painter.drawPath(path);
    painter.end();
    return QIcon(pixmap);
}

// Adds an empty row below those already in the layout, so the order of calls is the order on
// screen. Margins and a button fill the height exactly: 10 + 30 + 10 = 50. The bar owns the row,
// and makeButton later fills its layout.
QWidget *makeRow(QWidget *bar, QVBoxLayout *rows)
{
    auto *row = new QWidget(bar);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(4);
    row->setFixedHeight(kRowHeight);
    rows->addWidget(row);
    return row;
}

} // namespace

TextFormatBar::TextFormatBar(ImageCanvas *canvasIn, QWidget *parent)
    : QWidget(parent)
    , canvas(canvasIn)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::ArrowCursor);
    auto *rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);

    alignmentRow = makeRow(this, rows);
    alignLeftButton = makeButton(alignmentRow, QStringLiteral(":/icons/phosphor/text-align-left.svg"), true,
                                 tr("Align left"));
    alignCenterButton = makeButton(alignmentRow, QStringLiteral(":/icons/phosphor/text-align-center.svg"), true,
                                   tr("Align center"));
    alignRightButton = makeButton(alignmentRow, QStringLiteral(":/icons/phosphor/text-align-right.svg"), true,
                                  tr("Align right"));
    // Uses clicked rather than toggled: toggled also fires on setChecked, so state coming from the
    // canvas would be reported back as a user's choice.
    connect(alignLeftButton, &QToolButton::clicked, this, [this] { selectAlignment(QStringLiteral("left")); });
    connect(alignCenterButton, &QToolButton::clicked, this, [this] { selectAlignment(QStringLiteral("center")); });
    connect(alignRightButton, &QToolButton::clicked, this, [this] { selectAlignment(QStringLiteral("right")); });
    alignmentRow->hide();

    styleRow = makeRow(this, rows);
    boldButton = makeButton(styleRow, QStringLiteral(":/icons/phosphor/text-b.svg"), true, tr("Bold"));
    italicButton = makeButton(styleRow, QStringLiteral(":/icons/phosphor/text-italic.svg"), true, tr("Italic"));
    underlineButton =
        makeButton(styleRow, QStringLiteral(":/icons/phosphor/text-underline.svg"), true, tr("Underline"));
    strikeButton = makeButton(styleRow, QStringLiteral(":/icons/phosphor/text-strikethrough.svg"), true,
                              tr("Strikethrough"));
    clearButton = makeButton(styleRow, QStringLiteral(":/icons/phosphor/text-t.svg"), false, tr("Clear formatting"));
    textColorButton = makeButton(styleRow, QString(), false, tr("Text color"));
    bgColorButton = makeButton(styleRow, QString(), false, tr("Background color (this item)"));
    // The colour buttons alone keep Qt's default (tab) focus; the others never take it.
    textColorButton->setFocusPolicy(Qt::TabFocus);
    bgColorButton->setFocusPolicy(Qt::TabFocus);
    connect(boldButton, &QToolButton::clicked, this, [this](bool checked) { emit boldToggled(checked); });
    connect(italicButton, &QToolButton::clicked, this, [this](bool checked) { emit italicToggled(checked); });
    connect(underlineButton, &QToolButton::clicked, this, [this](bool checked) { emit underlineToggled(checked); });
    connect(strikeButton, &QToolButton::clicked, this, [this](bool checked) { emit strikethroughToggled(checked); });
    connect(clearButton, &QToolButton::clicked, this, [this] { emit normalClicked(); });
    connect(textColorButton, &QToolButton::clicked, this, &TextFormatBar::onColorClicked);
    connect(bgColorButton, &QToolButton::clicked, this, &TextFormatBar::onBgColorClicked);
    // The colour buttons were made without an icon file; this paints their icons and can run only
    // once both exist.
    redrawSwatches();

    tip = new QLabel(this, Qt::ToolTip | Qt::FramelessWindowHint);
    tip->setAttribute(Qt::WA_TranslucentBackground);
    tip->setAttribute(Qt::WA_TransparentForMouseEvents);
    tip->setStyleSheet(QStringLiteral("QLabel { background-color: #2d2d2d; color: #dcdcdc; border: 1px solid #3c3c3c;"
                                      " border-radius: 8px; padding: 2px 6px; }"));
    tip->hide();
    tipTimer.setSingleShot(true);
    tipTimer.setInterval(kTipDelayMs);
    connect(&tipTimer, &QTimer::timeout, this, &TextFormatBar::showTip);

    fixHeight();
    adjustSize();
    hide();
}

TextFormatBar::~TextFormatBar()
{
    // The buttons die after this object's own part: their last events must not reach it.
    for (QToolButton *button : findChildren<QToolButton *>())
        button->removeEventFilter(this);
}

// Expects a row from makeRow, since it adds the button to that row's layout, left to right in the
// order of calls. An empty icon path leaves the button blank for the caller to fill.
QToolButton *TextFormatBar::makeButton(QWidget *row, const QString &iconPath, bool checkable, const QString &tipText)
{
    auto *button = new QToolButton(row);
    button->setFixedSize(kButtonSide, kButtonSide);
    button->setIconSize(QSize(kIconSide, kIconSide));
    if (!iconPath.isEmpty())
        button->setIcon(whiteIcon(iconPath));
    button->setCheckable(checkable);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(buttonStyle());
    setButtonTip(button, tipText);
    row->layout()->addWidget(button);
    return button;
}

void TextFormatBar::setButtonTip(QToolButton *button, const QString &text)
{
    if (!button || text.isEmpty())
        return;
    button->setProperty(kTipProperty, text);
    button->installEventFilter(this);
}

// ---- state from the canvas ------------------------------------------------------------

void TextFormatBar::setFormatState(bool bold, bool italic, bool underline, bool strikeOut, const QColor &textColor,
                                   const QColor &bgColor)
{
    // setChecked does not emit clicked, which alone reports a change.
    boldButton->setChecked(bold);
    italicButton->setChecked(italic);
    underlineButton->setChecked(underline);
    strikeButton->setChecked(strikeOut);
    // The canvas sends the state after every key: the swatch icons are made again only
    // when a colour really changed.
    if (textColor == textSwatchColor && bgColor == bgSwatchColor)
        return;
    textSwatchColor = textColor;
    bgSwatchColor = bgColor;
    redrawSwatches();
}

// Changes the size but not the position. Going from one row to two takes the bar from 50 to 100
// px, growing downwards, so the caller has to call reposition afterwards to keep it above the
// text.
void TextFormatBar::setAlignmentRowVisible(bool visible, const QString &alignment)
{
    alignmentRow->setVisible(visible);
    styleRow->setVisible(true);
    if (visible) {
        alignLeftButton->setChecked(alignment == QLatin1String("left"));
        alignCenterButton->setChecked(alignment == QLatin1String("center"));
        alignRightButton->setChecked(alignment == QLatin1String("right"));
    }
    fixHeight();
    adjustSize();
}

void TextFormatBar::fixHeight()
{
    // isHidden is the row's own setting, true or false whether the bar is on screen or not.
    const int shownRows = (alignmentRow->isHidden() ? 0 : 1) + (styleRow->isHidden() ? 0 : 1);
    // Fixes minimum and maximum height together, so the adjustSize that follows in both callers
    // can change only the width.
    setFixedHeight(shownRows * kRowHeight);
}

void TextFormatBar::reposition(const QRectF &sceneRect)
{
    if (!canvas)
        return;
    // The view maps the scene point into viewport coordinates, which are also those of the bar's
    // parent, so the result can go straight to move.
    const QPoint anchor = canvas->mapFromScene(QPointF(sceneRect.center().x(), sceneRect.top()));
    const int viewportWidth = canvas->viewport()->width();
    // For a bar 262 px wide in an 800 px viewport, x lies between 0 and 538: an anchor at 100
    // gives -31 and becomes 0, one at 750 gives 619 and becomes 538. In a viewport narrower than
    // the bar the inner max gives 0, so the left end stays in view.
    const int x = std::max(0, std::min(anchor.x() - width() / 2, std::max(0, viewportWidth - width())));
    // With a height of 50 and the text's top at 100 the bar goes to y 42. With the top at 40 the
    // result is -18, so the bar moves to 0 and covers the start of the text.
    const int above = anchor.y() - height() - kGapAboveText;
    move(x, above > 0 ? above : 0);
}

// Clicking the button that is already checked unchecks it before clicked is emitted. Setting all
// three from the name puts that check back, so one choice stays marked, and the signal goes out
// again with the same value.
void TextFormatBar::selectAlignment(const QString &alignment)
{
    alignLeftButton->setChecked(alignment == QLatin1String("left"));
    alignCenterButton->setChecked(alignment == QLatin1String("center"));
    alignRightButton->setChecked(alignment == QLatin1String("right"));
    emit alignmentChanged(alignment);
}

void TextFormatBar::redrawSwatches()
{
    textColorButton->setIcon(colorSwatchIcon(textSwatchColor));
    bgColorButton->setIcon(colorSwatchIcon(bgSwatchColor));
}

// ---- painting -------------------------------------------------------------------------

void TextFormatBar::paintEvent(QPaintEvent *)
{
    // The cached image is keyed by pixel size and ratio, so it is redrawn after a row change or a
    // move to a screen with another scale. At a ratio of 1.5 a 262 x 50 bar needs 393 x 75 pixels.
    const double ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (background.size() != pixels || background.devicePixelRatio() != ratio) {
        background = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        background.setDevicePixelRatio(ratio);
        // A new QImage holds undefined pixels; without this the corners outside the rounded shape
        // would show them.
        background.fill(Qt::transparent);
        QPainter fill(&background);
        fill.setRenderHint(QPainter::Antialiasing);
        fill.setPen(Qt::NoPen);
        fill.setBrush(QColor(42, 42, 42, 230));
        // The radius is half of one row's height: a single row gets fully round ends, two rows
        // only rounded corners.
        fill.drawRoundedRect(QRectF(rect()), 25, 25);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawImage(QPointF(0, 0), background);

    painter.setPen(QPen(QColor(255, 255, 255, 40), 1));
    if (!styleRow->isHidden()) {
        const QPoint origin = styleRow->pos();
        // Right edges as x + width, so that touching widgets meet at one x.
        const auto between = [origin](const QWidget *left, const QWidget *right) {
            const QRect l = left->geometry();
            return origin.x() + (l.x() + l.width() + right->geometry().x()) / 2.0;
        };
        // Each line runs midway in the gap between two buttons. At the row's natural width
        // strikethrough spans 116 to 146 and clear starts at 150, so the first line is at 148; the
        // second is at 182.
        for (const double x : {between(strikeButton, clearButton), between(clearButton, textColorButton)})
            painter.drawLine(QPointF(x, origin.y() + kSeparatorTop), QPointF(x, origin.y() + kSeparatorBottom));
    }
    if (!alignmentRow->isHidden() && !styleRow->isHidden()) {
        const double y = alignmentRow->y() + alignmentRow->height();
        painter.drawLine(QPointF(kSeparatorInset, y), QPointF(width() - kSeparatorInset, y));
    }
}

// ---- hover tips -----------------------------------------------------------------------

bool TextFormatBar::eventFilter(QObject *watched, QEvent *event)
{
    // Only Enter starts the timer, so after a press the tip stays away until the pointer leaves
    // the button and comes back. When the pointer goes straight to the next button, Leave reaches
    // the first before Enter reaches the second, so the new target is not cleared.
    switch (event->type()) {
    case QEvent::Enter:
        tipButton = qobject_cast<QToolButton *>(watched);
        tipTimer.start();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Leave:
    case QEvent::Hide:
        hideTip();
        break;
    default:
        break;
    }
    // The button handles every event as usual.
    return QWidget::eventFilter(watched, event);
}

void TextFormatBar::showTip()
{
    if (!tipButton)
        return;
    tip->setText(tipButton->property(kTipProperty).toString());
    // Sized before it is placed, because the position depends on width and height: a tip 24 px
    // high above a button whose top is at y 200 goes to 200 - 6 - 24 = 170, in screen coordinates.
    tip->adjustSize();
    const QPoint topCentre = tipButton->mapToGlobal(QPoint(tipButton->width() / 2, 0));
    tip->move(topCentre.x() - tip->width() / 2, topCentre.y() - kTipGap - tip->height());
    tip->show();
}

void TextFormatBar::hideTip()
{
    // Timer, target and window are reset together, so that no pending timeout shows a tip for a
    // button the pointer has left.
    tipTimer.stop();
    tipButton = nullptr;
    tip->hide();
}

void TextFormatBar::hideEvent(QHideEvent *event)
{
    hideTip();
    QWidget::hideEvent(event);
}

// ---- colour popovers ------------------------------------------------------------------

ColorPickerPopover *TextFormatBar::openPopover() const
{
    // The guarded pointer turns null by itself once the closed popover is deleted, which also lets
    // the next click open a new one.
    return popover.data();
}

void TextFormatBar::onColorClicked()
{
    openColorPopover(false);
}

void TextFormatBar::onBgColorClicked()
{
    openColorPopover(true);
}

// The parameter hides the member image of the same name; here it picks the swatch field, the
// button and the signals. The early return comes before the pause, so a second click cannot pause
// the edit again without a matching resume.
void TextFormatBar::openColorPopover(bool background)
{
    // One popover of the bar at a time.
    if (popover)
        return;
    // Focus moves to the popover: the text being edited must not take that as the end
    // of its edit.
    if (canvas)
        canvas->pauseTextEditCommit();
    // Copied now, because previews overwrite the swatch field; the commit compares with this
    // colour and the revert restores it.
    const QColor opening = background ? bgSwatchColor : textSwatchColor;

    ColorPickerPopover::Options options;
    options.title = background ? tr("Background Color") : tr("Text Color");
    options.showAlpha = background;
    options.showEnableToggle = false;
    options.showDocumentPalette = true;
    options.initialColor = opening;
    options.enabled = true;
    options.samplingWidget = canvas ? canvas->viewport() : nullptr;
    options.onPreview = [this, background](const QColor &color) {
        (background ? bgSwatchColor : textSwatchColor) = color;
        redrawSwatches();
        if (background)
            emit bgColorPreviewed(color);
        else
            emit colorPreviewed(color);
    };
    auto *picker = new ColorPickerPopover(options, this);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    popover = picker;

    const auto cancelled = [this, background] {
        if (background)
            emit bgColorPickCancelled();
        else
            emit colorPickCancelled();
    };
    connect(picker, &ColorPickerPopover::committed, this, [this, background, opening, cancelled](const QColor &color) {
        if (color == opening) {
            cancelled();
            return;
        }
        (background ? bgSwatchColor : textSwatchColor) = color;
        redrawSwatches();
        if (background)
            emit bgColorSelected(color);
        else
            emit colorSelected(color);
    });
    connect(picker, &ColorPickerPopover::reverted, this, [this, background, opening, cancelled] {
        (background ? bgSwatchColor : textSwatchColor) = opening;
        redrawSwatches();
        cancelled();
    });
    // The palette is saved with the board: editing it makes the board modified.
    connect(picker, &ColorPickerPopover::paletteEdited, this, [this] {
        if (canvas)
            canvas->undoStackPtr()->resetClean();
    });
    // QDialog emits finished for acceptance and rejection alike, so the pause above ends whichever
    // way the picker closes.
    connect(picker, &QDialog::finished, this, [this] {
        if (canvas)
            canvas->resumeTextEdit();
    });
    picker->showAt(background ? bgColorButton : textColorButton);
}
