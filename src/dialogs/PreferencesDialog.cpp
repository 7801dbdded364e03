/*
 * Builds the non-modal preferences window and carries its values between the canvas, the text
 * preferences and the settings store. The constructor first captures the current values, then
 * builds five pages in one scrolling column, of which the tabs show one and a search shows every
 * page with a match. Many values are live: accept stores them from the canvas as they stand and
 * reject puts the captured ones back. Others, such as the undo and backup limits, are read from
 * their controls on OK only. Colour changes are undo commands instead. The window has no system
 * frame, so moving, corner resizing and painting are done here.
 */
#include "dialogs/PreferencesDialog.h"

#include "app/FramelessDialog.h"
#include "app/ShortcutManager.h"
#include "app/StyleSheets.h"
#include "app/TintedIcon.h"
#include "canvas/ImageCanvas.h"
#include "dialogs/FileDialogUtil.h"
#include "dialogs/TextPreferences.h"
#include "render/SourceCache.h"
#include "transfer/ImageExport.h"
#include "widgets/ColorPickerPopover.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QUndoStack>
#include <QVBoxLayout>

namespace {

// Corner zones of the frameless window: a point within this many pixels of two edges.
constexpr int kPrefsCornerZone = 14;

// The order matters: the event filter takes every value from PrefsTopLeft upwards as a corner
// resize.
enum PrefsDragMode { PrefsNoDrag = 0, PrefsMoving = 1, PrefsTopLeft = 2, PrefsTopRight = 3, PrefsBottomLeft = 4, PrefsBottomRight = 5 };

// Sizes the tab table and the page loops. The index 4 in buildLayout and the limit 4 in
// restyleOptionRows single out the last page, so a page added or moved has to be matched there.
constexpr int kPrefsPageCount = 5;
// The tab bar's width when its labels need no more.
constexpr int kPrefsTabBarWidth = 140;

QString cropModeText(int mode)
{
    // Gives the word stored for a mode. A number other than 1 or 2 is stored as "ask".
    if (mode == 1)
        return QStringLiteral("convert");
    if (mode == 2)
        return QStringLiteral("copy");
    return QStringLiteral("ask");
}

} // namespace

PreferencesDialog::PreferencesDialog(ImageCanvas *canvas, TextPreferences *text, int *itemSpacing, QWidget *parent)
    : QDialog(parent)
    , m_canvas(canvas)
    , m_text(text)
    , m_itemSpacing(itemSpacing)
{
    // 1. What Cancel restores and OK compares against.
    m_captured.leftHanded = canvas->leftHanded;
    m_captured.toolLabels = canvas->toolLabelsVisible;
    m_captured.lockBadge = canvas->lockBadgeEnabled;
    m_captured.smartPaste = canvas->smartSplitPaste;
    m_captured.cropMode = canvas->cropVectorMode;
    m_captured.nav = canvas->navGesture.settings;
    m_captured.gradient = canvas->gradientBackground;
    m_captured.groupRadius = canvas->groupCornerRadius;
    // The text preferences and the item spacing are both optional. When a pointer is null, its
    // values are skipped here, in accept and in reject alike.
    if (text) {
        m_captured.textRadius = text->cornerRadius();
        m_captured.textWeight = text->fontWeight();
        m_captured.textTracking = text->tracking();
        m_captured.textPadding = text->padding();
    }
    if (itemSpacing)
        m_captured.itemSpacing = *itemSpacing;
    m_captured.dotSize = canvas->gridSettings.dotSize;
    m_captured.gridSpacing = canvas->gridSettings.spacing;
    {
        QSettings s;
        m_captured.autoBackup = s.value(QStringLiteral("autobackup/enabled"), true).toBool();
        // Out-of-range stored numbers are bounded before they are kept: an interval of 500 is
        // captured as 120, one of 0 as 1. accept compares the control with this bounded number,
        // not with the raw stored one.
        m_captured.autoBackupInterval = qBound(1, s.value(QStringLiteral("autobackup/interval"), 1).toInt(), 120);
        m_captured.undoSteps = qBound(5, s.value(QStringLiteral("undo/maxSteps"), 100).toInt(), 1000);
        m_captured.undoBudgetMB = qBound(64, s.value(QStringLiteral("undo/memoryBudgetMB"), 1024).toInt(), 16384);
    }
    m_captured.memoryLevel = readMemoryLevel();

    // 2. Window set-up.
    setWindowTitle(tr("Preferences"));
    setMinimumSize(560, 420);
    resize(720, 720);
    // Without tracking, moves arrive only while a button is held, and the resize cursors would not
    // appear on hovering.
    setMouseTracking(true);
    setModal(false);
    // Both accept and reject end in the dialog's deletion, so a pointer to it must not be used
    // after either.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    QFont dialogFont(QStringLiteral("Roboto"), 10);
    // Set before buildLayout, because makeOptionRow measures its labels with the dialog's font.
    setFont(dialogFont);

    // 3. Header, pages, footer.
    buildLayout();

    // 4. Undo and redo keep working while the dialog has the focus (colour changes are
    // commands on the board's stack).
    for (const char *id : {"edit.undo", "edit.redo"}) {
        const ShortcutManager::Entry *entry = ShortcutManager::instance()->entry(QString::fromLatin1(id));
        // An unknown id or an entry without an action is passed over. addAction does not take
        // ownership; it only lets the shortcut work in this window too.
        if (entry && entry->action)
            addAction(entry->action);
    }

    // 5. The swatches follow every undo step.
    connect(canvas->undoStack, &QUndoStack::indexChanged, this, &PreferencesDialog::onUndoIndexChanged);
}

PreferencesDialog::~PreferencesDialog() = default;

// ---- layout ----

void PreferencesDialog::buildLayout()
{
    // The order of building counts: the search field and tab bar come first, then the empty pages,
    // then the section builders that fill them, and last the styling and the first page, which
    // need the rows and pages in place.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 10, 0, 10);
    outer->setSpacing(0);

    auto *header = new QWidget(this);
    header->setFixedHeight(60);
    // The header covers the window's top corners and the footer the bottom ones, so mouse events
    // there go to them and not to the dialog. Tracking and the event filter let the dialog see
    // those events first.
    header->setMouseTracking(true);
    header->installEventFilter(this);
    header->setStyleSheet(QStringLiteral(
        "background-color: #1F2125;border-top-left-radius: 10px;border-top-right-radius: 10px;"));
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(20, 0, 20, 0);
    auto *icon = new QLabel(header);
    icon->setPixmap(tintedIcon(QStringLiteral(":/icons/phosphor/gear-six.svg"), QColor(0xBD, 0xCD, 0xE2))
                        .pixmap(QSize(24, 24)));
    // The header's style sheet has no selector and so applies to its children as well; each label
    // clears the background it would inherit.
    icon->setStyleSheet(QStringLiteral("background: transparent;"));
    headerLayout->addWidget(icon);
    headerLayout->addSpacing(10);
    auto *title = new QLabel(tr("Preferences"), header);
    title->setFont(QFont(QStringLiteral("Roboto"), 16, 400));
    title->setStyleSheet(QStringLiteral("color: #BDCDE2; background: transparent;"));
    headerLayout->addWidget(title);
    headerLayout->addStretch();
    m_search = new QLineEdit(header);
    m_search->setPlaceholderText(tr("Search..."));
    m_search->setClearButtonEnabled(true);
    m_search->setFixedWidth(220);
    m_search->setStyleSheet(QStringLiteral(
        "QLineEdit {  background-color: #1a1a1a; color: #ffffff;  border: 1px solid #3a3a3a; border-radius: 6px;  "
        "padding: 6px 10px; font-size: 13px;}QLineEdit:focus { border-color: #3888EE; }"));
    connect(m_search, &QLineEdit::textChanged, this, &PreferencesDialog::onSearchTextChanged);
    headerLayout->addWidget(m_search);
    outer->addWidget(header);

    auto *body = new QWidget(this);
    body->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *bodyLayout = new QHBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    m_tabBar = buildTabBar();
    bodyLayout->addWidget(m_tabBar);

    auto *scroll = new QScrollArea(body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->viewport()->setStyleSheet(QStringLiteral("background: transparent;"));
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea { background: transparent; border: none; }QScrollBar:vertical {  background: #1e232b; "
        "width: 12px; margin: 0px; border-radius: 6px;}QScrollBar::handle:vertical {  background-color: #39414e; "
        "min-height: 30px;  border-radius: 4px; margin: 2px;}QScrollBar::handle:vertical:hover { background-color: "
        "#47536a; }QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {  height: 0px;}"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {  background: transparent;}"));
    // Made without a parent: the scroll area takes ownership in setWidget below.
    auto *content = new QWidget;
    content->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    // All pages sit one under the other in the same column. A tab leaves one of them visible, and
    // a search can show several at once without moving any widget.
    for (int i = 0; i < kPrefsPageCount; ++i) {
        auto *page = new QWidget(content);
        page->setObjectName(QStringLiteral("prefsPage%1").arg(i));
        page->setStyleSheet(QStringLiteral("background: transparent;"));
        auto *pageLayout = new QVBoxLayout(page);
        // The last page spaces its items by 12 px. The others use no spacing, so that the rows of
        // a section touch and look like one card.
        if (i == 4) {
            pageLayout->setContentsMargins(20, 20, 20, 20);
            pageLayout->setSpacing(12);
        } else {
            pageLayout->setContentsMargins(20, 20, 5, 20);
            pageLayout->setSpacing(0);
        }
        contentLayout->addWidget(page);
        m_pages.append(page);
    }
    // Takes up the spare height, so a short page stays at the top.
    contentLayout->addStretch();
    scroll->setWidget(content);
    bodyLayout->addWidget(scroll, 1);
    outer->addWidget(body, 1);

    // The casts hold because the loop above gave each page a QVBoxLayout. The indices follow the
    // order of the tabs in buildTabBar.
    buildGeneralSections(static_cast<QVBoxLayout *>(m_pages[0]->layout()));
    buildAppearanceSections(static_cast<QVBoxLayout *>(m_pages[1]->layout()));
    buildInputSections(static_cast<QVBoxLayout *>(m_pages[2]->layout()));
    buildFilesSections(static_cast<QVBoxLayout *>(m_pages[3]->layout()));
    buildShortcutsSection(static_cast<QVBoxLayout *>(m_pages[4]->layout()));

    auto *footer = new QWidget(this);
    footer->setFixedHeight(56);
    footer->setMouseTracking(true);
    footer->installEventFilter(this);
    footer->setStyleSheet(QStringLiteral(
        "background-color: #1F2125;border-bottom-left-radius: 10px;border-bottom-right-radius: 10px;"));
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(20, 0, 20, 0);
    footerLayout->addStretch();
    auto *cancel = new QPushButton(tr("Cancel"), footer);
    cancel->setFixedSize(80, 32);
    cancel->setStyleSheet(secondaryButtonStyleSheet());
    // With auto-default left on, Enter typed in the search field could press this button and close
    // the dialog.
    cancel->setAutoDefault(false);
    cancel->setDefault(false);
    connect(cancel, &QPushButton::clicked, this, &PreferencesDialog::reject);
    footerLayout->addWidget(cancel);
    footerLayout->addSpacing(8);
    auto *ok = new QPushButton(tr("OK"), footer);
    ok->setFixedSize(80, 32);
    ok->setStyleSheet(primaryButtonStyleSheet());
    ok->setAutoDefault(false);
    ok->setDefault(false);
    connect(ok, &QPushButton::clicked, this, &PreferencesDialog::accept);
    footerLayout->addWidget(ok);
    outer->addWidget(footer);

    // Runs after the builders, since the card corners depend on which rows exist.
    restyleOptionRows();
    showPage(0);
}

QWidget *PreferencesDialog::buildTabBar()
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("prefsTabBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral(
        "QWidget#prefsTabBar { background-color: #1F2125; border-right: 1px solid #1a1a1a; }"));
    auto *layout = new QVBoxLayout(bar);
    layout->setContentsMargins(0, 12, 0, 12);
    layout->setSpacing(2);

    struct Tab
    {
        const char *text;
        const char *icon;
    };
    // The table's order is the page order. QT_TR_NOOP only marks the names for translation; tr()
    // below looks them up when the button is made.
    static const Tab tabs[kPrefsPageCount] = {
        {QT_TR_NOOP("General"), ":/icons/phosphor/sliders-horizontal.svg"},
        {QT_TR_NOOP("Appearance"), ":/icons/phosphor/palette.svg"},
        {QT_TR_NOOP("Input"), ":/icons/phosphor/mouse.svg"},
        {QT_TR_NOOP("Files"), ":/icons/phosphor/folder-open.svg"},
        {QT_TR_NOOP("Shortcuts"), ":/icons/phosphor/keyboard.svg"},
    };
    for (int i = 0; i < kPrefsPageCount; ++i) {
        auto *button = new QPushButton(tr(tabs[i].text), bar);
        button->setCheckable(true);
        // Exclusive among the checkable buttons of the same parent, so checking one tab unchecks
        // the previous one.
        button->setAutoExclusive(true);
        button->setFixedHeight(40);
        button->setCursor(Qt::PointingHandCursor);
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setIconSize(QSize(18, 18));
        button->setStyleSheet(QStringLiteral(
            "QPushButton { background: transparent; color: #c0c0c0; border: none; "
            "border-left: 3px solid transparent; text-align: left; padding-left: 16px; font-size: 13px; }"
            "QPushButton:hover { background-color: #2A2C30; color: #ffffff; }"
            "QPushButton:checked { background-color: #2A2C30; color: #ffffff; "
            "border-left: 3px solid #3888EE; font-weight: bold; }"));
        const QString iconPath = QString::fromLatin1(tabs[i].icon);
        const QIcon grey = tintedIcon(iconPath, QColor(192, 192, 192));
        const QIcon white = tintedIcon(iconPath, QColor(Qt::white));
        button->setIcon(grey);
        // Both icons are made once and copied into the lambda. toggled also fires for the tab that
        // loses its check, which turns that icon grey again.
        connect(button, &QPushButton::toggled, button,
                [button, grey, white](bool checked) { button->setIcon(checked ? white : grey); });
        // clicked and not toggled: the setChecked below emits only toggled, so no page is asked
        // for while the pages do not exist yet. During a search the choice is only remembered, and
        // onSearchTextChanged shows that page once the field is empty.
        connect(button, &QPushButton::clicked, this, [this, i] {
            m_currentPage = i;
            if (m_search->text().trimmed().isEmpty())
                showPage(i);
        });
        // Comes after the toggled connection, which turns the first tab's icon white.
        if (i == 0)
            button->setChecked(true);
        layout->addWidget(button);
        m_tabButtons.append(button);
    }
    layout->addStretch();

    // A starting width; showEvent widens the bar when a bold label needs more.
    bar->setFixedWidth(kPrefsTabBarWidth);
    return bar;
}

// ---- rows and sections ----

void PreferencesDialog::addSectionHeader(QVBoxLayout *layout, QList<Section> &sections, const QString &title,
                                         const QFont &font)
{
    auto *label = new QLabel(title);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: #BDCDE2; background: transparent;"));
    label->setContentsMargins(0, 6, 0, 6);
    layout->addWidget(label);
    Section section;
    section.header = label;
    // Kept in lower case because the search text is lowered too: "GRI" then finds a title such as
    // "Grid".
    section.title = title.toLower();
    // Appending can move the list's elements, so a reference to an earlier Section must not be
    // used after another header is added.
    sections.append(section);
}

QWidget *PreferencesDialog::makeOptionRow(const QString &label, QWidget *control, const std::function<void()> &reset,
                                          int controlWidth)
{
    // A width below 1 means the default of 160. The label gets what is left of 300, so 140 here; a
    // text 170 px wide gets 172 instead. A control with a minimum width of 200 raises its holder
    // to 200 and leaves the label 100, so the control's width must be set before this call.
    if (controlWidth < 1)
        controlWidth = 160;
    auto *row = new QWidget;
    // restyleOptionRows selects by this name, which keeps the card's borders off the widgets
    // inside the row.
    row->setObjectName(QStringLiteral("prefOptionRow"));
    row->setAttribute(Qt::WA_StyledBackground);
    row->setFixedHeight(36);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 0, 0, 0);
    // The control's own fixed or minimum width wins over a narrower holder, and the label
    // over a narrower column: both are shown whole (the rows of a card then differ in
    // where their controls start, which a cut label or box would not mend).
    controlWidth = qMax(controlWidth, control->minimumWidth());
    auto *text = new QLabel(label, row);
    text->setFixedWidth(qMax(300 - controlWidth, fontMetrics().horizontalAdvance(label) + 2));
    text->setStyleSheet(QStringLiteral("color: #ffffff; background: transparent;"));
    layout->addWidget(text);
    layout->addSpacing(30);
    auto *holder = new QWidget(row);
    holder->setStyleSheet(QStringLiteral("background: transparent;"));
    holder->setFixedWidth(controlWidth);
    auto *holderLayout = new QHBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    holderLayout->addWidget(control);
    holderLayout->addStretch();
    layout->addWidget(holder);
    // An empty function means a row without a reset button.
    if (reset) {
        layout->addSpacing(20);
        layout->addWidget(makeResetButton(reset));
    }
    layout->addStretch();
    return row;
}

void PreferencesDialog::addOptionRow(QVBoxLayout *layout, Section &section, const QString &label, QWidget *control,
                                     QWidget *row, const std::function<void()> &reset, int controlWidth)
{
    // A row passed in is only registered for the search: the caller has already placed it, and
    // control, reset and controlWidth go unused. With a null row, one is built and added to the
    // layout.
    if (!row) {
        row = makeOptionRow(label, control, reset, controlWidth);
        layout->addWidget(row);
    }
    section.rows.append({row, label.toLower()});
}

QPushButton *PreferencesDialog::makeResetButton(const std::function<void()> &reset)
{
    auto *button = new QPushButton;
    button->setFixedSize(42, 28);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(tr("Reset to default"));
    button->setAutoDefault(false);
    button->setDefault(false);
    // Rendered once per dialog: the Shortcuts page alone has a reset button per command.
    if (m_resetIcon.isNull()) {
        const QString path = QStringLiteral(":/icons/phosphor/arrow-counter-clockwise.svg");
        m_resetIcon.addPixmap(tintedPixmap(path, QColor(136, 136, 136)), QIcon::Normal);
        m_resetIcon.addPixmap(tintedPixmap(path, QColor(68, 68, 68)), QIcon::Disabled);
    }
    button->setIcon(m_resetIcon);
    button->setIconSize(QSize(16, 16));
    button->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; border: 1px solid #3a3a3a; border-radius: 4px; padding: 0px; "
        "min-width: 42px; }QPushButton:hover:enabled { border-color: #3888EE; }"
        "QPushButton:disabled { border-color: #2a2a2a; }"));
    // The function is copied into the connection, so it may outlive the caller's variable. It must
    // not be empty, since calling an empty std::function throws; makeOptionRow checks this before
    // it asks for a button.
    connect(button, &QPushButton::clicked, this, [reset] { reset(); });
    return button;
}

QPushButton *PreferencesDialog::makeSwatch()
{
    // Comes back without a colour or a click handler; both are up to the caller.
    auto *swatch = new QPushButton;
    swatch->setFixedSize(60, 24);
    swatch->setCursor(Qt::PointingHandCursor);
    swatch->setAutoDefault(false);
    swatch->setDefault(false);
    return swatch;
}

void PreferencesDialog::onUndoIndexChanged()
{
    // indexChanged follows a push as well as an undo or redo, so the refreshers run for board
    // edits made while the dialog is open and should stay cheap.
    for (const auto &refresh : std::as_const(m_swatchRefreshers))
        refresh();
}

// ---- pages and search ----

void PreferencesDialog::showPage(int index)
{
    // A negative index shows every page.
    for (int i = 0; i < m_pages.size(); ++i)
        m_pages[i]->setVisible(index < 0 || i == index);
}

void PreferencesDialog::restyleOptionRows()
{
    // %1 is the top border, %2 the radius of both top corners and %3 that of both bottom corners.
    // Each arg() call fills the lowest marker left, so the calls below must keep this order.
    static const QString style = QStringLiteral(
        "QWidget#prefOptionRow {  background-color: #23262A;  border-left: 1px solid #262A2E;  border-right: 1px "
        "solid #262A2E;  border-bottom: 1px solid #262A2E;  border-top: %1;  border-top-left-radius: %2px;  "
        "border-top-right-radius: %2px;  border-bottom-left-radius: %3px;  border-bottom-right-radius: %3px;}");
    // Leaves out the last page, whose entries are not styled as cards.
    for (int page = 0; page < 4; ++page) {
        for (const Section &section : std::as_const(m_sections[page])) {
            QList<QWidget *> shown;
            for (const RowEntry &entry : section.rows) {
                // isHidden() tells whether the row itself was hidden. isVisible() would be false
                // for every row on a page that is not shown, or before the dialog is shown, and no
                // row would be styled.
                if (!entry.row->isHidden())
                    shown.append(entry.row);
            }
            for (int i = 0; i < shown.size(); ++i) {
                // Of three shown rows the first gets the top border and radii 6 and 0, the middle
                // one 0 and 0, the last 0 and 6. A single row is both first and last and gets 6
                // and 6.
                const bool first = i == 0;
                const bool last = i == shown.size() - 1;
                shown[i]->setStyleSheet(style.arg(first ? QStringLiteral("1px solid #262A2E")
                                                        : QStringLiteral("0px solid #262A2E"))
                                            .arg(first ? 6 : 0)
                                            .arg(last ? 6 : 0));
            }
        }
    }
}

void PreferencesDialog::onSearchTextChanged(const QString &text)
{
    m_searchText = text;
    // Blanks alone count as no search, so typing a space leaves the current page in place.
    const QString s = text.trimmed().toLower();
    const bool gradientOn = m_gradientBox && m_gradientBox->isChecked();
    for (int page = 0; page < kPrefsPageCount; ++page) {
        for (const Section &section : std::as_const(m_sections[page])) {
            // A match in the title shows the section's rows even where their own labels do not
            // match.
            const bool titleMatches = !s.isEmpty() && section.title.contains(s);
            bool anyRow = false;
            for (const RowEntry &entry : section.rows) {
                bool visible = s.isEmpty() || titleMatches || entry.searchText.contains(s);
                // These two rows need the gradient box checked as well; a search must not bring
                // them up while it is off.
                if (entry.row == m_gradientRow1 || entry.row == m_gradientRow2)
                    visible = visible && gradientOn;
                entry.row->setVisible(visible);
                anyRow = anyRow || visible;
            }
            // During a search the header follows its rows: a matching title whose rows are all
            // kept hidden does not stand alone.
            section.header->setVisible(s.isEmpty() || anyRow);
        }
    }
    m_tabBar->setVisible(s.isEmpty());
    // These widgets belong to no searchable row, so they disappear as long as there is search
    // text.
    for (QWidget *widget : std::as_const(m_nonSearchable))
        widget->setVisible(s.isEmpty());
    if (s.isEmpty()) {
        showPage(m_currentPage);
    } else {
        // All pages one under the other, but a page without a match takes no room: its
        // margins would otherwise push the results down the page under a blank gap.
        for (int page = 0; page < kPrefsPageCount; ++page) {
            bool anyRow = false;
            for (const Section &section : std::as_const(m_sections[page]))
                anyRow = anyRow || !section.header->isHidden();
            m_pages[page]->setVisible(anyRow);
        }
    }
    // Has to follow the changes above: hiding a card's first or last row makes another row carry
    // the rounded corners.
    restyleOptionRows();
}

// ---- colour swatches ----

ColorPickerPopover *PreferencesDialog::openPicker() const
{
    // The picker is deleted when it closes, so the pointer should not be kept.
    return m_picker;
}

bool pushPreferenceColorCommand(ImageCanvas *canvas, PreferenceColorCommand::Kind kind, const QColor &oldColor,
                                const QColor &newColor, std::vector<PreferenceColorCommand::GroupColor> groups)
{
    // Equal colours make no command, so confirming the colour a picker opened with leaves the undo
    // history alone.
    if (oldColor == newColor)
        return false;
    const int before = canvas->undoStack->index();
    const int countBefore = canvas->undoStack->count();
    canvas->pushUndoCommand(new PreferenceColorCommand(canvas, kind, oldColor, newColor, std::move(groups)));
    return canvas->undoStack->index() != before || canvas->undoStack->count() != countBefore;
}

void PreferencesDialog::openColorPicker(QPushButton *anchor, const QString &title, bool showAlpha,
                                        const QColor &initial, const std::function<void(const QColor &)> &preview,
                                        const std::function<void()> &refresh,
                                        const std::function<void(const QColor &, const QColor &)> &commit,
                                        const std::function<void()> &revert)
{
    // One picker at a time: a second click on a swatch does nothing while one is open.
    if (m_picker)
        return;
    ColorPickerPopover::Options options;
    options.title = title;
    options.showAlpha = showAlpha;
    options.showEnableToggle = false;
    options.showDocumentPalette = false;
    options.initialColor = initial;
    options.enabled = true;
    // Runs while the user is still choosing, so the colour shows before anything is committed.
    options.onPreview = preview;
    options.samplingWidget = m_canvas->viewport();
    auto *picker = new ColorPickerPopover(options, this);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    m_picker = picker;
    // The functions are copied, because they run long after this call has returned. refresh gets
    // no colour, so it comes after preview has applied the chosen one. commit receives the colour
    // from the opening as the old value, which makes the whole choice one step and not one per
    // preview.
    connect(picker, &ColorPickerPopover::committed, this,
            [preview, refresh, commit, initial](const QColor &color, bool) {
                preview(color);
                refresh();
                commit(initial, color);
            });
    connect(picker, &ColorPickerPopover::reverted, this, [refresh, revert] {
        // revert is the one function tested here before its call; preview, refresh and commit must
        // be callable.
        if (revert)
            revert();
        refresh();
    });
    picker->showAt(anchor);
}

// ---- OK and Cancel ----

void PreferencesDialog::writeGeometry() const
{
    // Called by OK and Cancel alike, so the window's place is remembered either way. showEvent
    // reads both keys back.
    QSettings s;
    s.setValue(QStringLiteral("prefs/dialogPos"), pos());
    s.setValue(QStringLiteral("prefs/dialogSize"), size());
}

void PreferencesDialog::accept()
{
    writeGeometry();
    {
        QSettings s;
        // These values are taken from the canvas, where they already apply; OK only makes them
        // last.
        s.setValue(QStringLiteral("canvas/bgColor"), m_canvas->canvasColor);
        s.setValue(QStringLiteral("canvas/gradientBg"), m_canvas->gradientBackground);
        s.setValue(QStringLiteral("canvas/gradientColor1"), m_canvas->gradientColor1);
        s.setValue(QStringLiteral("canvas/gradientColor2"), m_canvas->gradientColor2);
        s.setValue(QStringLiteral("draw/leftHanded"), m_canvas->leftHanded);
        s.setValue(QStringLiteral("ui/toolLabels"), m_canvas->toolLabelsVisible);
        s.setValue(QStringLiteral("ui/lockBadge"), m_canvas->lockBadgeEnabled);
        s.setValue(QStringLiteral("paste/smartSplit"), m_canvas->smartSplitPaste);
        s.setValue(QStringLiteral("crop/vectorMode"), cropModeText(m_canvas->cropVectorMode));
    }
    {
        QSettings s;
        m_canvas->navGesture.settings.save(s);
    }
    {
        QSettings s;
        s.setValue(QStringLiteral("group/bgColor"), m_canvas->groupColor);
        s.setValue(QStringLiteral("group/cornerRadius"), m_canvas->groupCornerRadius);
    }
    if (m_text)
        m_text->save();
    if (m_itemSpacing) {
        QSettings s;
        s.setValue(QStringLiteral("layout/spacing"), *m_itemSpacing);
    }
    m_canvas->gridSettings.save();

    {
        QSettings s;
        // The item's data is stored, not its visible text, which may be translated.
        s.setValue(QStringLiteral("export/format"), m_exportFormat->currentData().toString());
    }
    ImageExport::saveOverwritePolicy(ImageExport::policyFromString(m_conflictPolicy->currentData().toString()));
    // The request was only noted until now, so Cancel drops it without effect.
    if (m_restoreRequested)
        FileDialogUtil::restoreDefaultLocations();

    const bool autoBackup = m_autoBackupBox->isChecked();
    const int interval = m_autoBackupInterval->value();
    {
        QSettings s;
        s.setValue(QStringLiteral("autobackup/enabled"), autoBackup);
        s.setValue(QStringLiteral("autobackup/interval"), interval);
    }
    // Sent only after both keys are written, so a slot that reads the settings gets the new
    // values. Pressing OK without a change sends nothing.
    if (autoBackup != m_captured.autoBackup || interval != m_captured.autoBackupInterval)
        emit autoBackupSettingsChanged();

    const int steps = m_undoSteps->value();
    {
        QSettings s;
        s.setValue(QStringLiteral("undo/maxSteps"), steps);
    }
    // QUndoStack takes a new limit only while it is empty; otherwise the next start does.
    if (m_canvas->undoStack->count() == 0)
        m_canvas->undoStack->setUndoLimit(steps);

    const int budget = m_undoBudget->value();
    {
        QSettings s;
        s.setValue(QStringLiteral("undo/memoryBudgetMB"), budget);
    }
    // The call takes no argument, so the new budget is stored before it is made.
    if (budget != m_captured.undoBudgetMB)
        m_canvas->applyUndoMemoryBudget();

    const int level = m_memoryLevel->value();
    {
        QSettings s;
        s.setValue(QStringLiteral("memory/level"), level);
    }
    if (level != m_captured.memoryLevel)
        emit memorySettingsChanged();

    // Comes last because it closes the dialog and reports the result; by then all settings are
    // written.
    QDialog::accept();
}

void PreferencesDialog::reject()
{
    // QDialog calls reject for Escape too, so that key restores the captured values just as the
    // Cancel button does. Colours are not put back here, since each change of theirs is a command
    // on the undo stack.
    writeGeometry();
    const Captured &c = m_captured;
    m_canvas->setLeftHanded(c.leftHanded);
    m_canvas->setToolLabelsVisible(c.toolLabels);
    m_canvas->setLockBadgeEnabled(c.lockBadge);
    m_canvas->smartSplitPaste = c.smartPaste;
    m_canvas->cropVectorMode = c.cropMode;
    m_canvas->navGesture.settings = c.nav;
    m_canvas->setGradientBackground(c.gradient);
    m_canvas->setGroupCornerRadius(c.groupRadius);
    if (m_text) {
        m_text->setCornerRadius(c.textRadius);
        m_text->setFontWeight(c.textWeight);
        m_text->setTracking(c.textTracking);
        m_text->setPadding(c.textPadding);
    }
    if (m_itemSpacing)
        *m_itemSpacing = qBound(0, c.itemSpacing, 1000);
    // The grid values are bounded on the way back: a captured dot size of 25 returns as 20, a
    // spacing of 5 as 10. They are plain fields, so the repaint below is what brings them onto the
    // screen.
    m_canvas->gridSettings.dotSize = qBound(1, c.dotSize, 20);
    m_canvas->gridSettings.spacing = qBound(10, c.gridSpacing, 1000);
    m_canvas->repaintViewport();
    QDialog::reject();
}

// ---- geometry, moving, resizing, painting ----

void PreferencesDialog::showEvent(QShowEvent *event)
{
    // The checked tab's label is bold, and the widest label in bold decides the tab
    // bar's width: the left border and padding, the icon and the 4 px before the text,
    // the text (the style keeps the padding's 16 px clear at the right end too), and
    // 16 px of air; never narrower than 140. Measured in the font the buttons paint
    // with, known once the style sheets are applied.
    int widest = 0;
    for (QPushButton *button : std::as_const(m_tabButtons)) {
        button->ensurePolished();
        QFont bold = button->font();
        bold.setBold(true);
        widest = qMax(widest, QFontMetrics(bold).horizontalAdvance(button->text()));
    }
    // The fixed parts add up to 74: a bold label of 80 px gives a bar of 154, while one of 60 px
    // stays at the minimum of 140.
    m_tabBar->setFixedWidth(qMax(kPrefsTabBarWidth, 3 + 16 + 18 + 4 + widest + 1 + 16 + 16));
    QDialog::showEvent(event);
    // Applies the tab bar's new width at once; the viewport measured below would otherwise still
    // have its old width.
    layout()->activate();
    // The widest row of any page shows whole: the dialog widens by what it lacks (the
    // pages not shown count too, so that switching tabs cuts nothing).
    if (auto *scroll = findChild<QScrollArea *>()) {
        int needed = 0;
        for (QWidget *page : std::as_const(m_pages))
            needed = qMax(needed, page->layout()->minimumSize().width());
        // With rows that need 600 px and a viewport of 560, the dialog grows by 40.
        const int missing = needed - scroll->viewport()->width();
        if (missing > 0)
            resize(width() + missing, height());
    }
    QSettings s;
    const QSize storedSize = s.value(QStringLiteral("prefs/dialogSize")).toSize();
    const QPoint storedPos = s.value(QStringLiteral("prefs/dialogPos"), QPoint(0, 0)).toPoint();
    // Without a parent there is no screen to bound against, and the stored size and position are
    // used without fitting them to one.
    QScreen *screen = parentWidget() ? parentWidget()->screen() : nullptr;
    if (storedSize.isValid() && !storedSize.isEmpty()) {
        QSize size = storedSize.expandedTo(minimumSize());
        // A size stored on a larger screen is bounded to this one, never below the minimum.
        if (screen)
            size = size.boundedTo(screen->availableGeometry().size()).expandedTo(minimumSize());
        resize(size);
    }
    // The position follows the size because its limits use the final width and height. (0, 0)
    // stands for nothing stored and leads to centring on the parent.
    if (storedPos != QPoint(0, 0)) {
        QPoint p = storedPos;
        if (screen) {
            const QRect area = screen->availableGeometry();
            // On an area from 0 to 1919 a dialog 720 wide may start at 1199 at most, so a stored
            // 1500 becomes 1199. The inner qMax keeps the upper limit from falling below the lower
            // one when the dialog is wider than the area; it then starts at the left edge.
            p.setX(qBound(area.left(), p.x(), qMax(area.left(), area.right() - width())));
            p.setY(qBound(area.top(), p.y(), qMax(area.top(), area.bottom() - height())));
        }
        move(p);
    } else if (QWidget *parent = parentWidget()) {
        const QRect g = parent->geometry();
        // Centres on the parent: one at x 100 and 1200 wide puts a dialog of 720 at 100 + 240 =
        // 340.
        move(g.x() + (g.width() - width()) / 2, g.y() + (g.height() - height()) / 2);
    }
}

int PreferencesDialog::zoneAt(QPoint pos) const
{
    // Expects dialog coordinates. In a window of 720 by 720 the point (5, 710) is near two edges
    // and gives the bottom left corner; (5, 300) is near one edge only and counts as moving.
    // PrefsNoDrag is never returned.
    const bool left = pos.x() < kPrefsCornerZone;
    const bool right = pos.x() >= width() - kPrefsCornerZone;
    const bool top = pos.y() < kPrefsCornerZone;
    const bool bottom = pos.y() >= height() - kPrefsCornerZone;
    if (top && left)
        return PrefsTopLeft;
    if (top && right)
        return PrefsTopRight;
    if (bottom && left)
        return PrefsBottomLeft;
    if (bottom && right)
        return PrefsBottomRight;
    return PrefsMoving;
}

void PreferencesDialog::updateCursorForZone(int zone)
{
    // Opposite corners share a diagonal and so a cursor. Elsewhere the dialog's own cursor is
    // dropped again.
    if (zone == PrefsTopLeft || zone == PrefsBottomRight)
        setCursor(Qt::SizeFDiagCursor);
    else if (zone == PrefsTopRight || zone == PrefsBottomLeft)
        setCursor(Qt::SizeBDiagCursor);
    else
        unsetCursor();
}

void PreferencesDialog::dragTo(QPoint globalPos)
{
    // Works in steps from the last pointer position, which is why m_lastGlobal has to be set when
    // a drag starts.
    const QPoint delta = globalPos - m_lastGlobal;
    if (m_dragMode == PrefsMoving) {
        move(pos() + delta);
    } else {
        QRect g = geometry();
        switch (m_dragMode) {
        case PrefsTopLeft:
            // Moves this corner only; the opposite one stays where it is, and the size follows.
            g.setTopLeft(g.topLeft() + delta);
            break;
        case PrefsTopRight:
            g.setTopRight(g.topRight() + delta);
            break;
        case PrefsBottomLeft:
            g.setBottomLeft(g.bottomLeft() + delta);
            break;
        case PrefsBottomRight:
            g.setBottomRight(g.bottomRight() + delta);
            break;
        default:
            break;
        }
        // A step that would go below the minimum in either direction is dropped whole. Left to
        // setGeometry, the size would stop at the minimum while the position still moved, and
        // dragging a left or top corner would push the window along.
        if (g.width() >= minimumWidth() && g.height() >= minimumHeight())
            setGeometry(g);
    }
    m_lastGlobal = globalPos;
}

void PreferencesDialog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // A press away from the corners starts a move. Presses on the header or footer that the
        // event filter lets through, and that no child takes, arrive here as well.
        m_dragMode = zoneAt(event->position().toPoint());
        m_lastGlobal = event->globalPosition().toPoint();
    }
    QDialog::mousePressEvent(event);
}

void PreferencesDialog::mouseMoveEvent(QMouseEvent *event)
{
    // A drag goes on only while the left button is held. With it up, a move just updates the
    // cursor.
    if (m_dragMode != PrefsNoDrag && (event->buttons() & Qt::LeftButton))
        dragTo(event->globalPosition().toPoint());
    else if (!(event->buttons() & Qt::LeftButton))
        updateCursorForZone(zoneAt(event->position().toPoint()));
    QDialog::mouseMoveEvent(event);
}

void PreferencesDialog::mouseReleaseEvent(QMouseEvent *event)
{
    // The release of any button ends the drag.
    m_dragMode = PrefsNoDrag;
    QDialog::mouseReleaseEvent(event);
}

bool PreferencesDialog::eventFilter(QObject *watched, QEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(watched);
    if (widget && widget->window() == this) {
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseMove || type == QEvent::MouseButtonRelease) {
            auto *mouse = static_cast<QMouseEvent *>(event);
            // The event's position is relative to the header or footer, while zoneAt works in
            // dialog coordinates.
            const QPoint local = widget->mapTo(this, mouse->position().toPoint());
            const bool resizing = m_dragMode >= PrefsTopLeft;
            if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
                const int zone = zoneAt(local);
                // Only corner presses are taken. Others pass on, so the search field and buttons
                // keep working and a press on the empty band can reach the dialog and move it.
                if (zone >= PrefsTopLeft) {
                    m_dragMode = zone;
                    m_lastGlobal = mouse->globalPosition().toPoint();
                    return true;
                }
            } else if (type == QEvent::MouseMove) {
                if (resizing) {
                    if (mouse->buttons() & Qt::LeftButton)
                        dragTo(mouse->globalPosition().toPoint());
                    // During a resize the band does not see the moves, even one that arrives
                    // without the button.
                    return true;
                }
                if (!(mouse->buttons() & Qt::LeftButton))
                    updateCursorForZone(zoneAt(local));
            } else if (type == QEvent::MouseButtonRelease && resizing) {
                // The press was taken here, so its release is too; the drag has to end here
                // because mousePressEvent and mouseReleaseEvent are not reached.
                m_dragMode = PrefsNoDrag;
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void PreferencesDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The window is translucent, so its background exists only where this call or a child widget
    // paints.
    FramelessDialog::paintFrame(painter, rect());
}
