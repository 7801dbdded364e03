/*
 * Shows a frameless, non-modal panel with the recorded facts about one image or text item, and
 * lets Ctrl+W close several such panels one after another. The constructor builds the widgets once
 * from the record and adds the panel to a list shared by the whole process; the destructor takes
 * it out again. While that list has entries, one event filter on the application watches the
 * keyboard and closes panels through the list. Rows whose value is empty or zero are left out. The
 * panel places itself when shown and, having no title bar, is moved by its own mouse handlers.
 */
#include "dialogs/ImagePropertiesDialog.h"

#include "widgets/CloseButton.h"
#include "widgets/DialogHeaderBand.h"

#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The open panels in opening order. Entries whose panel is gone are skipped on use and
// dropped when any panel is destroyed.
QList<QPointer<ImagePropertiesDialog>> &openPropertiesDialogs()
{
    // The weak pointers turn null when a panel is destroyed, so an entry can outlive its panel
    // without dangling.
    static QList<QPointer<ImagePropertiesDialog>> list;
    return list;
}

// Closes `dialog` (or, when it is missing or hidden, the newest visible panel) and
// activates the newest other visible panel. False when there was nothing to close.
bool closeAndFocusNext(ImagePropertiesDialog *dialog)
{
    const QList<QPointer<ImagePropertiesDialog>> &open = openPropertiesDialogs();
    // A closed panel stays in the list until its destructor runs, so the visibility test is what
    // keeps it from being picked a second time.
    if (!dialog || !dialog->isVisible()) {
        dialog = nullptr;
        for (auto it = open.crbegin(); it != open.crend(); ++it) {
            if (*it && (*it)->isVisible()) {
                dialog = *it;
                break;
            }
        }
        if (!dialog)
            return false;
    }
    // Chosen before the close and held weakly, because this panel may itself be gone by the time
    // the deferred activation runs.
    QPointer<ImagePropertiesDialog> next;
    for (auto it = open.crbegin(); it != open.crend(); ++it) {
        if (*it && (*it)->isVisible() && *it != dialog) {
            next = *it;
            break;
        }
    }
    // This hides the panel at once; WA_DeleteOnClose then has it deleted, and its destructor drops
    // the list entry.
    dialog->accept();
    if (next) {
        const auto activate = [next] {
            if (!next)
                return;
            next->raise();
            next->activateWindow();
            next->setFocus(Qt::ActiveWindowFocusReason);
        };
        activate();
        // Once more after the closed window's deactivation has been handled.
        QTimer::singleShot(0, next, activate);
    }
    return true;
}

// Ctrl+W over the panels: closes the active one; an auto-repeat within 1000 ms of the
// last close goes on closing (a hold), whichever window is active then. Ctrl+W with the
// board active and no hold, and Ctrl+Shift+W always, pass on untouched.
class CtrlWCloseFilter : public QObject
{
public:
    using QObject::QObject;

    // Installed on the application, this sees events for its windows as well as its widgets. A key
    // press reaches the QWindow first and then a widget, so the widget test makes one press count
    // once.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if ((type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
            || !watched->isWidgetType())
            return QObject::eventFilter(watched, event);
        auto *key = static_cast<QKeyEvent *>(event);
        if (type == QEvent::KeyRelease) {
            // Some platforms send a release before each auto-repeated press, flagged as a repeat.
            // Only a real release of W or Ctrl ends the hold.
            if (!key->isAutoRepeat() && (key->key() == Qt::Key_W || key->key() == Qt::Key_Control))
                holding = false;
            return QObject::eventFilter(watched, event);
        }
        // The comparison below is for equality, so the keypad flag has to go first, while an added
        // Shift or Alt still makes it fail.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if (key->key() != Qt::Key_W || mods != Qt::ControlModifier)
            return QObject::eventFilter(watched, event);
        auto *target = qobject_cast<ImagePropertiesDialog *>(QApplication::activeWindow());
        // The time limit covers a release that was not seen, for instance because another
        // application had the keyboard. A repeat 400 ms after the last close goes on closing; one
        // 1200 ms after it does not.
        const bool holdGoesOn
            = holding && key->isAutoRepeat() && lastClose.isValid() && lastClose.elapsed() < 1000;
        if (!target && !holdGoesOn)
            return QObject::eventFilter(watched, event);
        // Accepting the override tells Qt to deliver the key as an ordinary KeyPress instead of
        // firing a matching shortcut. The closing is done when that KeyPress arrives, not here.
        if (type == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        // During a hold the target may be null, because the board or another window has become
        // active; the newest visible panel is closed then.
        if (closeAndFocusNext(target)) {
            holding = true;
            lastClose.start();
        } else {
            // Nothing was left to close, so the hold ends. This press is still consumed, but later
            // repeats pass on to the active window.
            holding = false;
        }
        return true;
    }

private:
    bool holding = false;
    // Invalid until the first close, which is why isValid() is asked before elapsed().
    QElapsedTimer lastClose;
};

// The filter is a child of the application object; the weak pointer turns null if the application
// deletes it first.
QPointer<CtrlWCloseFilter> &closeFilter()
{
    static QPointer<CtrlWCloseFilter> filter;
    return filter;
}

QFont robotoFont(int pointSize, bool bold)
{
    QFont font(QStringLiteral("Roboto"), pointSize);
    font.setBold(bold);
    return font;
}

// The fixed width lines up the value column from row to row; the reload button's blank label uses
// the same 140 pixels. The label gets its parent when its row joins the body layout.
QLabel *nameLabel(const QString &name)
{
    auto *label = new QLabel(name);
    label->setTextFormat(Qt::PlainText);
    label->setFixedWidth(140);
    label->setStyleSheet(QStringLiteral("color: #aaaaaa; background: transparent;"));
    return label;
}

// A plain-text link: its text is never read as markup. A click, or Return or Space
// while it has the focus, opens its address.
class LinkLabel : public QLabel
{
public:
    LinkLabel(const QString &text, const QUrl &url)
        : QLabel(text)
        , url(url)
    {
        // Plain text rules out an anchor tag, so the colour, underline and cursor that mark a link
        // are set by hand.
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setStyleSheet(QStringLiteral("color:#4da6ff; background: transparent;"));
        QFont underlined = font();
        underlined.setUnderline(true);
        setFont(underlined);
        setToolTip(url.toString());
    }

    const QUrl url;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // A release outside the label opens nothing, so a click can be called off by dragging
        // away.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            QDesktopServices::openUrl(url);
            event->accept();
            return;
        }
        QLabel::mouseReleaseEvent(event);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        // Accepting the key keeps it from travelling on to the dialog, where Return could press a
        // default button.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
            QDesktopServices::openUrl(url);
            event->accept();
            return;
        }
        QLabel::keyPressEvent(event);
    }
};

} // namespace

// Divides by 1024 until the value drops below 1024, then prints one decimal. 1023 gives "1023 B",
// 1536 gives "1.5 KB", and 5242880 becomes 5120, then 5, giving "5.0 MB". What is still too large
// after GB is printed in TB, however big.
QString formatFileSize(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    double value = bytes / 1024.0;
    for (const char *unit : {"KB", "MB", "GB"}) {
        if (value < 1024.0)
            return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(unit));
        value /= 1024.0;
    }
    return QStringLiteral("%1 TB").arg(value, 0, 'f', 1);
}

ImagePropertiesDialog::ImagePropertiesDialog(const ImageMetadata &record, QPoint globalAnchor, QWidget *parent,
                                             bool text)
    : QDialog(parent)
    , metadata(record)
    , isText(text)
    , anchor(globalAnchor)
{
    // Closing destroys the panel, so it must be created with new, and code that keeps a pointer to
    // it should keep a weak one.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // Lets the corners outside the rounded rectangle drawn in paintEvent() show what lies behind
    // the window.
    setAttribute(Qt::WA_TranslucentBackground);
    setFont(QFont(QStringLiteral("Roboto"), 10));
    setMinimumWidth(420);
    buildUi();

    openPropertiesDialogs().append(this);
    // One filter serves all open panels. It is made with the first and made anew if a panel opens
    // after the last one has gone.
    if (!closeFilter() && qApp) {
        closeFilter() = new CtrlWCloseFilter(qApp);
        qApp->installEventFilter(closeFilter());
    }
}

ImagePropertiesDialog::~ImagePropertiesDialog()
{
    QList<QPointer<ImagePropertiesDialog>> &open = openPropertiesDialogs();
    // The panel's own weak pointer is not yet cleared while this body runs, so it has to be
    // matched by address as well as by null.
    open.removeIf([this](const QPointer<ImagePropertiesDialog> &d) { return !d || d == this; });
    if (open.isEmpty() && closeFilter() && qApp) {
        qApp->removeEventFilter(closeFilter());
        // Deletion is deferred in case the filter is still on the call stack. The pointer is
        // cleared at once, otherwise a panel opened before the deletion would find the old,
        // already removed filter and install none.
        closeFilter()->deleteLater();
        closeFilter() = nullptr;
    }
}

// Returns a snapshot in opening order. It includes panels that are hidden but not yet destroyed,
// and its raw pointers are good only while those panels live.
QList<ImagePropertiesDialog *> ImagePropertiesDialog::openDialogs()
{
    QList<ImagePropertiesDialog *> alive;
    for (const QPointer<ImagePropertiesDialog> &d : std::as_const(openPropertiesDialogs())) {
        if (d)
            alive.append(d);
    }
    return alive;
}

// Called once, from the constructor, after isText and metadata are set, since both decide which
// rows exist. The outer layout has no margins so that the header band and footer reach the panel's
// edges.
void ImagePropertiesDialog::buildUi()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    const DialogHeaderBand header
        = createDialogHeaderBand(this, isText ? tr("Text Properties") : tr("Image Properties"));
    header.title->setObjectName(QStringLiteral("propertiesTitle"));
    header.cross->setToolTip(tr("Close (Ctrl+W)"));
    connect(header.cross, &QAbstractButton::clicked, this, &QDialog::accept);
    layout->addWidget(header.band);

    auto *bodyWidget = new QWidget(this);
    bodyWidget->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *body = new QVBoxLayout(bodyWidget);
    body->setContentsMargins(20, 20, 20, 20);
    body->setSpacing(8);
    const auto heading = [&](const QString &text) {
        auto *label = new QLabel(text, bodyWidget);
        label->setFont(robotoFont(12, true));
        label->setStyleSheet(QStringLiteral("color: #0078D7; background: transparent;"));
        body->addWidget(label);
    };
    heading(tr("File Information"));
    addFileSection(body);
    if (!isText) {
        body->addSpacing(8);
        heading(tr("Image Information"));
        addImageSection(body);
    }
    // Takes up spare height, so the rows stay together at the top.
    body->addStretch();
    layout->addWidget(bodyWidget, 1);

    auto *footer = new QWidget(this);
    footer->setFixedHeight(56);
    // The lower corners use the same 10 pixel radius as the outline in paintEvent(); square ones
    // would stick out past it.
    footer->setStyleSheet(QStringLiteral(
        "background-color: #252525;border-bottom-left-radius: 10px;border-bottom-right-radius: 10px;"));
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(20, 0, 20, 0);
    footerLayout->addStretch();
    auto *close = new QPushButton(tr("Close"), footer);
    close->setFixedSize(80, 32);
    // A push button in a QDialog is an auto-default button unless told otherwise, and Return
    // pressed elsewhere in the panel could then click it.
    close->setAutoDefault(false);
    close->setToolTip(tr("Close (Ctrl+W, hold to close all)"));
    close->setStyleSheet(QStringLiteral("\n    QPushButton {\n        background-color: #0078D7;\n        color: white;\n"
                                        "        border: none;\n        border-radius: 6px;\n"
                                        "        font-weight: bold;\n    }\n    QPushButton:hover {\n"
                                        "        background-color: #1a8aee;\n    }\n    QPushButton:pressed {\n"
                                        "        background-color: #0066bb;\n    }\n"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    footerLayout->addWidget(close);
    layout->addWidget(footer);
}

// An empty value adds no row, so callers may pass text fields unchecked. The value label's object
// name is the caption as passed, which callers have already translated, so a lookup by name
// depends on the language.
void ImagePropertiesDialog::addRow(QVBoxLayout *body, const QString &name, const QString &value)
{
    if (value.isEmpty())
        return;
    auto *row = new QHBoxLayout;
    row->addWidget(nameLabel(name));
    auto *valueLabel = new QLabel(value);
    // Plain text: a value is never read as markup.
    valueLabel->setTextFormat(Qt::PlainText);
    valueLabel->setWordWrap(true);
    valueLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    valueLabel->setStyleSheet(QStringLiteral("color: #ffffff; background: transparent;"));
    valueLabel->setObjectName(name);
    row->addWidget(valueLabel, 1);
    body->addLayout(row);
}

// The text shown and the address opened are separate, because a local file shows its own path but
// opens its folder.
void ImagePropertiesDialog::addLinkRow(QVBoxLayout *body, const QString &name, const QString &text, const QUrl &url)
{
    if (text.isEmpty())
        return;
    auto *row = new QHBoxLayout;
    row->addWidget(nameLabel(name));
    auto *link = new LinkLabel(text, url);
    link->setObjectName(name);
    row->addWidget(link, 1);
    body->addLayout(row);
}

void ImagePropertiesDialog::addFileSection(QVBoxLayout *body)
{
    const QString &source = metadata.sourcePath;
    // Only these two lower-case prefixes count as web addresses; any other source that is not
    // empty is handled as a local path.
    const bool web = source.startsWith(QLatin1String("http://")) || source.startsWith(QLatin1String("https://"));
    if (!source.isEmpty() && web) {
        addLinkRow(body, tr("Source URL"), source, QUrl(source));
    } else if (!source.isEmpty()) {
        const QFileInfo file(source);
        addRow(body, tr("Filename"), file.fileName());
        // For "/home/me/cat.png" the filename row reads "cat.png", the link shows the whole path,
        // and a click opens "/home/me".
        addLinkRow(body, tr("Source Path"), source, QUrl::fromLocalFile(file.absolutePath()));
        // Checked once, while the panel is built; a file that appears or vanishes later does not
        // change the button.
        if (file.exists()) {
            auto *row = new QHBoxLayout;
            auto *blank = new QLabel;
            blank->setFixedWidth(140);
            blank->setStyleSheet(QStringLiteral("background: transparent;"));
            row->addWidget(blank);
            auto *reload = new QPushButton(tr("Reload from Source"));
            reload->setObjectName(QStringLiteral("reloadFromSource"));
            reload->setFixedHeight(28);
            reload->setCursor(Qt::PointingHandCursor);
            reload->setAutoDefault(false);
            reload->setStyleSheet(QStringLiteral(
                "QPushButton {  background-color: #333333;  color: #cccccc;  border: 1px solid #555555;"
                "  border-radius: 5px;  padding: 0 12px;  font-size: 11px;}QPushButton:hover {"
                "  background-color: #444444;  color: #ffffff;  border-color: #0078D7;}QPushButton:pressed {"
                "  background-color: #0078D7;  color: #ffffff;}"));
            // The panel reloads nothing itself; it only passes the click on to whoever is
            // connected.
            connect(reload, &QPushButton::clicked, this, &ImagePropertiesDialog::reloadRequested);
            row->addWidget(reload);
            row->addStretch();
            body->addLayout(row);
        }
    }
    // Zero means the size could not be found when the record was made.
    if (metadata.originalFileSize > 0)
        addRow(body, tr("File Size"), formatFileSize(metadata.originalFileSize));
    if (!metadata.originalFormat.isEmpty())
        addRow(body, tr("Format"), metadata.originalFormat.toUpper());
    addRow(body, tr("Added"), metadata.additionDate);
}

void ImagePropertiesDialog::addImageSection(QVBoxLayout *body)
{
    if (metadata.originalWidth > 0 && metadata.originalHeight > 0) {
        addRow(body, tr("Dimensions"),
               QStringLiteral("%1 x %2 pixels").arg(metadata.originalWidth).arg(metadata.originalHeight));
    }
    if (metadata.originalBitDepth > 0)
        addRow(body, tr("Bit Depth"), QStringLiteral("%1-bit per channel").arg(metadata.originalBitDepth));
    addRow(body, tr("Color Space"), metadata.colorSpace);
    // A PNG whose palette chunk is 48 bytes long has 48 / 3 = 16 entries and reads "16 colors".
    // Images without indexed colour keep 0 and get no row.
    if (metadata.paletteSize > 0) {
        addRow(body, tr("Palette"),
               metadata.paletteSize == 1 ? QStringLiteral("1 color")
                                         : QStringLiteral("%1 colors").arg(metadata.paletteSize));
    }
    // Still images keep a count of 0, and an animation with a single frame gets no row either.
    if (metadata.frameCount > 1)
        addRow(body, tr("Frames"), QString::number(metadata.frameCount));
}

void ImagePropertiesDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Placed here because the position needs the panel's final size. A null anchor, which for
    // QPoint is exactly (0, 0), means none was given and centres the panel on its parent. With the
    // anchor at (1800, 500), a 420 x 400 panel and a screen whose right edge is 1919, 1800 + 420 +
    // 12 passes the edge, so x becomes 1368 and y 300.
    if (!anchor.isNull()) {
        int x = anchor.x() + 12;
        int y = anchor.y() - height() / 2;
        if (QWidget *owner = parentWidget(); owner && owner->screen()) {
            const QRect available = owner->screen()->availableGeometry();
            // Too close to the screen's right edge: the panel goes to the anchor's left.
            if (available.right() < anchor.x() + width() + 12)
                x = anchor.x() - width() - 12;
            y = std::min(y, available.bottom() - height());
            // The top limit comes last, so a panel taller than the screen keeps its header in view
            // and runs off the bottom.
            y = std::max(y, available.top());
        }
        move(x, y);
        return;
    }
    if (QWidget *owner = parentWidget()) {
        const QRect g = owner->geometry();
        move(g.x() + (g.width() - width()) / 2, g.y() + (g.height() - height()) / 2);
    }
}

void ImagePropertiesDialog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // Remembers where in the panel it was grabbed. Pressed at (500, 300) with the panel at
        // (400, 250), the offset is (100, 50); moving the cursor to (520, 310) puts the panel at
        // (420, 260).
        dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
        dragging = true;
    }
    QDialog::mousePressEvent(event);
}

void ImagePropertiesDialog::mouseMoveEvent(QMouseEvent *event)
{
    // The flag stays set after the button is released, so the test for a held left button is what
    // ends the drag.
    if (dragging && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - dragOffset);
    QDialog::mouseMoveEvent(event);
}

void ImagePropertiesDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor(60, 60, 60), 1));
    painter.setBrush(QColor(30, 30, 30));
    // Shrunk by one pixel so that the 1 pixel outline on the right and bottom edges falls inside
    // the window instead of being cut off.
    painter.drawRoundedRect(rect().adjusted(0, 0, -1, -1), 10, 10);
}
