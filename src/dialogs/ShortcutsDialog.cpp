/*
 * Builds a frameless window of shortcut cards and handles its filtering, placement, dragging and
 * resizing. Each card keeps its full row list beside the grid that displays it, so filtering and
 * rebuilding recreate row widgets from that data and never read them back. Cards made from the
 * shortcut registry sit at the front of both the card list and the layout, counted by
 * registryCardCount, and the fixed cards follow; the two orders have to stay in step. A registry
 * change rebuilds the front cards, reapplies the current search and then refits the width. The
 * mouse handlers share the drag and resize state that a press sets and a release clears, while the
 * window position travels through QSettings from one dialog to the next.
 */
#include "dialogs/ShortcutsDialog.h"

#include "app/FramelessDialog.h"
#include "app/ShortcutManager.h"
#include "app/TintedIcon.h"
#include "widgets/CloseButton.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QVBoxLayout>
#include <QWindow>

namespace {

// Pixels at each edge of the dialog where a press resizes instead of moving.
constexpr int kShortcutsEdgeMargin = 8;
// The narrowest the dialog gets when its rows need less.
constexpr int kShortcutsMinimumWidth = 720;

using KeyRows = QList<QPair<QString, QString>>;

// The keys of one row as keycaps: alternatives split at " / " with a "/" between them,
// the keys of one alternative joined by "+" separators; "(unassigned)" and other texts
// in parentheses as one separator-coloured label.
QWidget *makeKeycaps(const QString &keys)
{
    // Built without a parent; the row's layout takes ownership when makeShortcutRow adds it. The
    // labels get their look from the object names "sep" and "keycap", which the style sheet in
    // buildUi selects.
    auto *widget = new QWidget;
    auto *layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto sep = [widget, layout](const QString &text) {
        auto *label = new QLabel(text, widget);
        label->setObjectName(QStringLiteral("sep"));
        layout->addWidget(label);
    };
    // Has to come before the splitting, which would turn a note such as "(unassigned)" into a
    // keycap.
    if (keys.startsWith(QLatin1Char('('))) {
        sep(keys);
        return widget;
    }
    QFont capFont(QStringLiteral("Roboto"), 9);
    capFont.setWeight(QFont::Medium);
    // The spaces belong to the separator, so a slash that is itself a key survives: "Ctrl+/" stays
    // one alternative, while "Ctrl+C / X" gives "Ctrl+C" and "X" and is drawn as Ctrl + C / X.
    const QStringList alternatives = keys.split(QStringLiteral(" / "));
    for (int a = 0; a < alternatives.size(); ++a) {
        if (a > 0)
            sep(QStringLiteral("/"));
        const QStringList parts = ShortcutsDialog::splitKeyParts(alternatives[a]);
        for (int p = 0; p < parts.size(); ++p) {
            if (p > 0)
                sep(QStringLiteral("+"));
            auto *cap = new QLabel(parts[p], widget);
            cap->setObjectName(QStringLiteral("keycap"));
            cap->setFont(capFont);
            cap->setAlignment(Qt::AlignCenter);
            layout->addWidget(cap);
        }
    }
    return widget;
}

// Makes one parentless row widget of fixed height; fillRows hands it to a card's grid, which takes
// ownership.
QWidget *makeShortcutRow(const QString &keys, const QString &description)
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("shortcutRow"));
    // Has the plain widget paint its style sheet background, which the hover highlight of
    // "shortcutRow" relies on.
    row->setAttribute(Qt::WA_StyledBackground);
    row->setFixedHeight(36);
    // The description and its keycaps side by side, both whole: the row is never
    // narrower than they need, and the dialog widens to fit its widest row.
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(12);
    auto *desc = new QLabel(description, row);
    desc->setObjectName(QStringLiteral("desc"));
    desc->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The stretch gives spare width to the description, which keeps the keycaps at the right end
    // of the row.
    layout->addWidget(desc, 1);
    layout->addWidget(makeKeycaps(keys), 0, Qt::AlignRight | Qt::AlignVCenter);
    return row;
}

// A card frame with its title (upper case) and tag, and the two-column grid for its rows.
QFrame *makeCard(const QString &title, const QString &tag, QGridLayout **grid)
{
    // The card is parentless until it is put into cardsLayout, and the grid handed back through
    // the out parameter belongs to the card's own layout. Callers must therefore not delete the
    // grid separately.
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("shortcutCard"));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 12, 12, 10);
    layout->setSpacing(6);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(8, 0, 8, 0);
    header->setSpacing(8);
    // Upper case is for display only; Card::title keeps the given spelling, and the filter
    // searches that.
    auto *titleLabel = new QLabel(title.toUpper(), card);
    titleLabel->setObjectName(QStringLiteral("cardTitle"));
    QFont titleFont(QStringLiteral("Roboto"), 9, QFont::Bold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    titleLabel->setFont(titleFont);
    header->addWidget(titleLabel);
    if (!tag.isEmpty()) {
        auto *tagLabel = new QLabel(tag, card);
        tagLabel->setObjectName(QStringLiteral("cardTag"));
        header->addWidget(tagLabel);
    }
    header->addStretch();
    layout->addLayout(header);
    auto *rows = new QGridLayout;
    rows->setHorizontalSpacing(12);
    rows->setVerticalSpacing(2);
    // Rows go into columns 0 and 2, and column 1 is an empty gutter at least 24 pixels wide. Equal
    // stretch on the outer columns shares spare width evenly between them. fillRows depends on
    // this numbering.
    rows->setColumnStretch(0, 10);
    rows->setColumnStretch(1, 1);
    rows->setColumnMinimumWidth(1, 24);
    rows->setColumnStretch(2, 10);
    layout->addLayout(rows);
    *grid = rows;
    return card;
}

} // namespace

// Scans once, collecting characters until a "+" closes the part. In "Ctrl++" the first plus closes
// "Ctrl"; the second finds nothing collected and so becomes the key "+". Parts are not trimmed, so
// spaces around a plus stay in them.
QStringList ShortcutsDialog::splitKeyParts(const QString &text)
{
    QStringList parts;
    QString current;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // The test for a non-empty part keeps empty parts out of the result, and the test for the
        // last position keeps a final plus from being dropped as a separator.
        if (c == QLatin1Char('+') && !current.isEmpty() && i != text.size() - 1) {
            parts.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        parts.append(current);
    return parts;
}

ShortcutsDialog::ShortcutsDialog(QWidget *parent)
    : QDialog(parent)
{
    // Closing destroys the object, so it must be created with new and no plain pointer to it may
    // be used after it closes. What has to outlast it, the position, goes to QSettings.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // Leaves every pixel that neither paintEvent nor a child draws see-through, which lets the
    // rounded corners show what lies behind the window.
    setAttribute(Qt::WA_TranslucentBackground);
    setFont(QFont(QStringLiteral("Roboto"), 10));
    resize(880, 720);
    setMinimumSize(kShortcutsMinimumWidth, 480);
    // Without tracking, move events arrive only while a button is held, and mouseMoveEvent could
    // not change the cursor when the pointer hovers over an edge.
    setMouseTracking(true);
    // Comes after the size calls because it ends in fitWidthToRows, which may raise the minimum
    // width set above and widen the dialog.
    buildUi();
}

ShortcutsDialog::~ShortcutsDialog() = default;

// Lays out header, scrolling cards and footer from top to bottom. The order inside matters:
// cardsLayout must exist before the registry cards are built, those must precede the fixed cards,
// and cardsScroll must be set before the width is fitted.
void ShortcutsDialog::buildUi()
{
    auto *outer = new QVBoxLayout(this);
    // Keeps the children off the outermost pixels, so presses and hover moves in the 8 pixel
    // resize strip reach the dialog itself. Margins smaller than kShortcutsEdgeMargin would let
    // children cover part of that strip.
    outer->setContentsMargins(8, 10, 8, 10);
    outer->setSpacing(0);

    auto *header = new QWidget(this);
    header->setFixedHeight(60);
    header->setStyleSheet(QStringLiteral(
        "background-color: #1F2125;border-top-left-radius: 10px;border-top-right-radius: 10px;"));
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(20, 0, 20, 0);
    auto *icon = new QLabel(header);
    icon->setPixmap(tintedIcon(QStringLiteral(":/icons/phosphor/keyboard.svg"), QColor(189, 205, 226))
                        .pixmap(QSize(24, 24)));
    icon->setStyleSheet(QStringLiteral("background: transparent;"));
    headerLayout->addWidget(icon);
    headerLayout->addSpacing(10);
    auto *title = new QLabel(tr("Shortcuts"), header);
    title->setFont(QFont(QStringLiteral("Roboto"), 16, 400));
    title->setStyleSheet(QStringLiteral("color: #BDCDE2; background: transparent;"));
    headerLayout->addWidget(title);
    headerLayout->addStretch();
    auto *search = new QLineEdit(header);
    search->setPlaceholderText(tr("Search..."));
    search->setClearButtonEnabled(true);
    search->setFixedWidth(220);
    search->setStyleSheet(QStringLiteral(
        "QLineEdit {  background-color: #1a1a1a; color: #ffffff;  border: 1px solid #3a3a3a; border-radius: 6px;  "
        "padding: 6px 10px; font-size: 13px;}QLineEdit:focus { border-color: #3888EE; }"));
    // Filters on each change of the text, including the clear button, which sends an empty text
    // and brings all rows back.
    connect(search, &QLineEdit::textChanged, this, &ShortcutsDialog::applyFilter);
    headerLayout->addWidget(search);
    headerLayout->addSpacing(8);
    auto *close = new CloseButton(header);
    connect(close, &QAbstractButton::clicked, this, &ShortcutsDialog::accept);
    headerLayout->addWidget(close);
    outer->addWidget(header);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea { background: transparent; border: none; }"
        "QScrollBar:vertical { background: #1e232b; width: 12px; margin: 0px; border-radius: 6px; }"
        "QScrollBar::handle:vertical { background-color: #39414e; min-height: 30px; border-radius: 4px; margin: 2px; }"
        "QScrollBar::handle:vertical:hover { background-color: #47536a; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    auto *content = new QWidget;
    // Set once on the common ancestor, so rows and cards created later by filtering or a registry
    // change are styled without further work. The selectors must match the object names given in
    // makeKeycaps, makeShortcutRow and makeCard.
    content->setStyleSheet(QStringLiteral(
        "QWidget { background: transparent; }"
        "QFrame#shortcutCard { background-color: #23262A; border: 1px solid #262A2E; border-radius: 8px; }"
        "QLabel#cardTitle { color: #8FA3BD; }"
        "QLabel#cardTag { color: #9AA7B8; background-color: #2A2F36; border-radius: 8px; padding: 1px 8px; "
        "font-size: 8pt; }"
        "QWidget#shortcutRow { border-radius: 6px; }"
        "QWidget#shortcutRow:hover { background-color: rgba(255, 255, 255, 14); }"
        "QLabel#desc { color: #DCDCDC; font-size: 10.5pt; }"
        "QLabel#keycap { background-color: #2C3138; color: #E6EBF2; border: 1px solid #3A4048; "
        "border-bottom: 2px solid #15181C; border-radius: 5px; padding: 1px 7px; }"
        "QLabel#sep { color: #6F7A88; }"));
    cardsLayout = new QVBoxLayout(content);
    cardsLayout->setContentsMargins(20, 20, 20, 20);
    cardsLayout->setSpacing(16);
    // Runs while the layout is still empty, which puts the registry cards ahead of the fixed ones
    // added next.
    rebuildRegistryCards();

    addCard(tr("Selection & Movement"),
            {{tr("Click"), tr("Select item")},
             {tr("Shift+Click"), tr("Add/remove from selection")},
             {tr("Left-drag"), tr("Rubber band select")},
             {tr("Double-click"), tr("Edit text item")},
             {tr("Arrow keys"), tr("Nudge selection")},
             {tr("Shift+Arrow"), tr("Nudge 10x faster")},
             {tr("Ctrl+Alt+Drag"), tr("Scale selection (drag)")}},
            tr("Built-in"));
    addCard(tr("Navigation"),
            {{tr("Scroll wheel"), tr("Zoom toward cursor")},
             {tr("Middle mouse"), tr("Pan canvas")},
             {tr("Right-drag"), tr("Move window (frameless)")}},
            tr("Built-in"));
    addCard(tr("Modes"),
            {{QStringLiteral("Escape"), tr("Exit current tool / cancel")},
             {tr("Enter"), tr("Apply crop")},
             {tr("Hold Alt"), tr("Temporary eyedropper (draw mode)")},
             {tr("Alt + right-drag"), tr("Adjust stroke width (draw mode)")}},
            tr("Built-in"));
    addCard(tr("Text Editing"),
            {{QStringLiteral("Return"), tr("Finish editing")},
             {QStringLiteral("Escape"), tr("Cancel editing")},
             {QStringLiteral("Shift+Return"), tr("New line")},
             {QStringLiteral("Ctrl+A"), tr("Select all text")},
             {QStringLiteral("Ctrl+B"), tr("Bold")},
             {QStringLiteral("Ctrl+I"), tr("Italic")},
             {QStringLiteral("Ctrl+U"), tr("Underline")},
             {QStringLiteral("Ctrl+Shift+S"), tr("Strikethrough")},
             {QStringLiteral("Ctrl+C / X"), tr("Copy / Cut text")},
             {QStringLiteral("Ctrl+V"), tr("Paste text")},
             {QString::fromUtf8("\u2190 / \u2192"), tr("Move cursor")},
             {QStringLiteral("Home / End"), tr("Line start / end")},
             {QStringLiteral("Bksp / Del"), tr("Delete characters")},
             {QStringLiteral("Shift+Arrows"), tr("Select text")}},
            tr("While editing text"));
    addCard(tr("GIF Playback"),
            {{QStringLiteral("Space"), tr("Play / Pause")},
             {QString::fromUtf8("\u2190 / \u2192"), tr("Previous / Next frame")}},
            tr("Single GIF selected"));
    // Takes up spare height below the last card, so that a filtered, short list stays at the top
    // instead of spreading out. Later rebuilds insert at the front and leave it last.
    cardsLayout->addStretch();
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    // Until this is set, fitWidthToRows returns without doing anything.
    cardsScroll = scroll;

    // The rebuild creates unfiltered cards, so an active search has to be applied again, and the
    // width is measured only after the final rows are in place. Passing this as context ends the
    // connection when the dialog is destroyed.
    connect(ShortcutManager::instance(), &ShortcutManager::changed, this, [this] {
        rebuildRegistryCards();
        if (!searchText.isEmpty())
            applyFilter(searchText);
        fitWidthToRows();
    });

    auto *footer = new QWidget(this);
    footer->setFixedHeight(56);
    footer->setStyleSheet(QStringLiteral(
        "background-color: #1F2125;border-bottom-left-radius: 10px;border-bottom-right-radius: 10px;"));
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(20, 0, 20, 0);
    footerLayout->addStretch();
    auto *closeButton = new QPushButton(tr("Close"), footer);
    closeButton->setFixedSize(100, 32);
    // Push buttons in a QDialog are auto-default, which would let Enter in the search field press
    // this one and close the dialog.
    closeButton->setAutoDefault(false);
    closeButton->setStyleSheet(QStringLiteral(
        "\n    QPushButton {\n        background-color: #3888EE;\n        color: white;\n        border: none;\n"
        "        border-radius: 6px;\n        font-weight: bold;\n    }\n    QPushButton:hover  { background-color: "
        "#5499F2; }\n    QPushButton:pressed { background-color: #2C73CC; }\n"));
    connect(closeButton, &QPushButton::clicked, this, &ShortcutsDialog::accept);
    footerLayout->addWidget(closeButton);
    outer->addWidget(footer);
    fitWidthToRows();
}

// Works from the content's minimum size hint, since a row must not be cut off and the scroll area
// would otherwise accept being narrower than its content.
void ShortcutsDialog::fitWidthToRows()
{
    if (!cardsScroll || !cardsScroll->widget())
        return;
    // The cards' widest row, the scroll bar beside them and the dialog's side margins.
    const QMargins margins = layout()->contentsMargins();
    const int needed = cardsScroll->widget()->minimumSizeHint().width()
        + cardsScroll->verticalScrollBar()->sizeHint().width() + margins.left() + margins.right();
    // A need of 650 pixels leaves the minimum at 720, and a need of 950 raises it to 950 and, from
    // the initial width of 880, widens the dialog to that. The current width is never reduced
    // here.
    setMinimumWidth(qMax(kShortcutsMinimumWidth, needed));
    if (width() < minimumWidth())
        resize(minimumWidth(), height());
}

// Replaces the registry cards and leaves the fixed ones alone. It serves both the first build,
// when the count is 0 and nothing is removed, and each later change of the registry.
void ShortcutsDialog::rebuildRegistryCards()
{
    if (!cardsLayout)
        return;
    // The registry cards are the first registryCardCount entries, so taking the first that many
    // times removes exactly those.
    for (int i = 0; i < registryCardCount; ++i) {
        Card card = cards.takeFirst();
        cardsLayout->removeWidget(card.card);
        // deleteLater destroys the card only once control is back in the event loop; hiding it now
        // keeps the old card from showing beside its replacement until then.
        card.card->hide();
        card.card->deleteLater();
    }
    // Must be reset before the loop below, which uses it as the insert position.
    registryCardCount = 0;

    ShortcutManager *registry = ShortcutManager::instance();
    for (const QString &category : registry->categories()) {
        KeyRows rows;
        for (const ShortcutManager::Entry &entry : registry->entries()) {
            if (entry.category != category || entry.lockB)
                continue;
            QString keys = formatShortcutList(entry.current);
            // The leading parenthesis is what makes makeKeycaps show this as a plain label, so a
            // translation has to keep it.
            if (keys.isEmpty())
                keys = tr("(unassigned)");
            rows.append({keys, entry.description});
        }
        // A category with no rows left gets no card and does not advance the count, so the
        // positions stay without gaps.
        if (rows.isEmpty())
            continue;
        Card card;
        card.title = category;
        card.rows = rows;
        card.card = makeCard(category, QString(), &card.grid);
        fillRows(card.grid, rows);
        // The same index serves the layout and the list. With two registry cards in place the
        // third goes to index 2 in both, directly before the first fixed card.
        cardsLayout->insertWidget(registryCardCount, card.card);
        cards.insert(registryCardCount, card);
        ++registryCardCount;
    }
}

// Appends to the end of both the layout and the list without touching registryCardCount, so a card
// added here survives registry rebuilds.
void ShortcutsDialog::addCard(const QString &title, const KeyRows &rows, const QString &tag)
{
    Card card;
    card.title = title;
    card.rows = rows;
    card.card = makeCard(title, tag, &card.grid);
    fillRows(card.grid, rows);
    cardsLayout->addWidget(card.card);
    cards.append(card);
}

// Empties the grid and fills it again, two rows of data to a grid row. Index 3, for example, lands
// in grid row 1, column 2. Since positions come from the index in the given list, filtered rows
// close up without holes.
void ShortcutsDialog::fillRows(QGridLayout *grid, const KeyRows &rows)
{
    // takeAt passes ownership of the layout item to the caller but leaves its widget with the
    // parent, so both have to be deleted.
    while (QLayoutItem *item = grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (int i = 0; i < rows.size(); ++i)
        grid->addWidget(makeShortcutRow(rows[i].first, rows[i].second), i / 2, (i % 2) ? 2 : 0);
}

void ShortcutsDialog::applyFilter(const QString &text)
{
    // Remembered for the registry handler, which calls back with searchText itself as the
    // argument; the assignment is then to itself and changes nothing.
    searchText = text;
    const QString key = text.trimmed().toLower();
    for (const Card &card : std::as_const(cards)) {
        // With the English texts, "modes" matches a title and shows that card complete, while
        // "bold" leaves the Text Editing card with its Bold row alone. An empty search takes this
        // branch for all cards.
        if (key.isEmpty() || card.title.toLower().contains(key)) {
            fillRows(card.grid, card.rows);
            card.card->show();
            continue;
        }
        // Picked from the card's full rows, not from what is on display, so shortening the search
        // text brings rows back. card.rows itself must stay unfiltered.
        KeyRows kept;
        for (const auto &row : card.rows) {
            if (row.first.toLower().contains(key) || row.second.toLower().contains(key))
                kept.append(row);
        }
        fillRows(card.grid, kept);
        card.card->setVisible(!kept.isEmpty());
    }
}

// ---- placement, moving, resizing ----

void ShortcutsDialog::storePosition() const
{
    QSettings s;
    // pos() is the top left corner including any frame, the same point that move() in showEvent
    // sets.
    s.setValue(QStringLiteral("shortcuts/pos"), pos());
}

void ShortcutsDialog::done(int result)
{
    // The close buttons end the dialog through here; the position is kept on this path too.
    storePosition();
    QDialog::done(result);
}

void ShortcutsDialog::closeEvent(QCloseEvent *event)
{
    // Covers a close that comes from the window system. Storing again in done() does no harm, as
    // the same position is written.
    storePosition();
    QDialog::closeEvent(event);
}

void ShortcutsDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    QSettings s;
    // The origin doubles as the mark for nothing stored, so it leads to centring on the parent.
    const QPoint stored = s.value(QStringLiteral("shortcuts/pos"), QPoint(0, 0)).toPoint();
    QWidget *parent = parentWidget();
    if (stored != QPoint(0, 0)) {
        QPoint p = stored;
        // A position stored on a screen that is gone is brought back onto the parent's.
        if (QScreen *screen = parent ? parent->screen() : nullptr) {
            // The clamp applies to every stored position when there is a parent. On an area from 0
            // to 1919, a dialog 880 wide stored at x 2500 moves to 1919 - 880 = 1039. The inner
            // qMax keeps the upper bound from falling below the lower one when the dialog is
            // larger than the screen; its top left corner then stays visible.
            const QRect area = screen->availableGeometry();
            p.setX(qBound(area.left(), p.x(), qMax(area.left(), area.right() - width())));
            p.setY(qBound(area.top(), p.y(), qMax(area.top(), area.bottom() - height())));
        }
        move(p);
    } else if (parent) {
        const QRect g = parent->geometry();
        // Half the difference in size is the offset: a parent at x 100, 1200 wide, puts an 880
        // wide dialog at 100 + 160 = 260.
        move(g.x() + (g.width() - width()) / 2, g.y() + (g.height() - height()) / 2);
    }
}

// Takes a position in dialog coordinates. At a width of 880, x from 0 to 7 is the left edge and
// 872 to 879 the right. The tests are independent, so a corner yields two edges and an empty
// result means the interior.
Qt::Edges ShortcutsDialog::edgesAt(QPoint pos) const
{
    Qt::Edges edges;
    if (pos.x() < kShortcutsEdgeMargin)
        edges |= Qt::LeftEdge;
    if (pos.y() < kShortcutsEdgeMargin)
        edges |= Qt::TopEdge;
    if (pos.x() >= width() - kShortcutsEdgeMargin)
        edges |= Qt::RightEdge;
    if (pos.y() >= height() - kShortcutsEdgeMargin)
        edges |= Qt::BottomEdge;
    return edges;
}

// Decides between resizing and moving. A press at an edge returns before dragging is set, so one
// press never starts both.
void ShortcutsDialog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        const Qt::Edges edges = edgesAt(event->position().toPoint());
        if (edges && windowHandle()) {
            if (windowHandle()->startSystemResize(edges))
                return;
            // Refused (X11 without a window manager, offscreen): resize from our own moves.
            resizeEdges = edges;
            // The starting pointer and geometry are kept because mouseMoveEvent works out each new
            // size from them.
            resizeStartGlobal = event->globalPosition().toPoint();
            resizeStartGeometry = geometry();
            return;
        }
        // The grab point relative to the window. Pressing at (500, 300) with the window at (400,
        // 250) gives (100, 50); a move to (520, 310) then places the window at (420, 260).
        dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
        dragging = true;
    }
    QDialog::mousePressEvent(event);
}

void ShortcutsDialog::mouseMoveEvent(QMouseEvent *event)
{
    if (resizeEdges && (event->buttons() & Qt::LeftButton)) {
        // The whole distance since the press, not since the last move. The edge therefore stays
        // put while the pointer is past the size limit and picks it up again at the same spot on
        // the way back.
        const QPoint d = event->globalPosition().toPoint() - resizeStartGlobal;
        // QRect's right and bottom are the last pixels inside, hence the ones in the limits below.
        // With left 100, right 979 and a minimum width of 720, the left edge stops at 979 + 1 -
        // 720 = 260, and 260 to 979 is exactly 720 pixels.
        QRect g = resizeStartGeometry;
        // Each moved edge stops where the minimum size would be undercut.
        if (resizeEdges & Qt::LeftEdge)
            g.setLeft(qMin(g.left() + d.x(), g.right() + 1 - minimumWidth()));
        // For the same rectangle the right edge stops at 100 - 1 + 720 = 819. The opposite edge is
        // never changed, so the window does not slide once the limit is reached.
        if (resizeEdges & Qt::RightEdge)
            g.setRight(qMax(g.right() + d.x(), g.left() - 1 + minimumWidth()));
        if (resizeEdges & Qt::TopEdge)
            g.setTop(qMin(g.top() + d.y(), g.bottom() + 1 - minimumHeight()));
        if (resizeEdges & Qt::BottomEdge)
            g.setBottom(qMax(g.bottom() + d.y(), g.top() - 1 + minimumHeight()));
        setGeometry(g);
        QDialog::mouseMoveEvent(event);
        return;
    }
    if (!dragging) {
        const Qt::Edges edges = edgesAt(event->position().toPoint());
        // A single edge gets a straight arrow and a corner a diagonal one; top left and bottom
        // right share a diagonal, and the two other corners use the opposite one.
        const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
        const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
        if (!edges)
            setCursor(Qt::ArrowCursor);
        else if (vertical && !horizontal)
            setCursor(Qt::SizeVerCursor);
        else if (horizontal && !vertical)
            setCursor(Qt::SizeHorCursor);
        else if (edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge))
            setCursor(Qt::SizeFDiagCursor);
        else
            setCursor(Qt::SizeBDiagCursor);
    } else if (event->buttons() & Qt::LeftButton) {
        move(event->globalPosition().toPoint() - dragOffset);
    }
    QDialog::mouseMoveEvent(event);
}

void ShortcutsDialog::mouseReleaseEvent(QMouseEvent *event)
{
    // Clears both modes whichever button was released, which returns later moves to plain cursor
    // updates.
    dragging = false;
    resizeEdges = {};
    QDialog::mouseReleaseEvent(event);
}

void ShortcutsDialog::paintEvent(QPaintEvent *)
{
    // The window has neither a system frame nor an opaque background, so the surface behind and
    // around the children has to be drawn here.
    QPainter painter(this);
    FramelessDialog::paintFrame(painter, rect());
}
