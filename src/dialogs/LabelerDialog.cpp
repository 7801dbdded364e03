/*
 * Reads and writes the two numbers that label numbering works from, and edits them in a small
 * modal dialog. The two readers go to the settings store at each call, so an OK takes effect with
 * the next read. The dialog's constructor reads both, shows them in two scrub fields built by one
 * lambda, and installs itself as event filter on those fields once they exist. In the dialog only
 * acceptValues writes the store; the cross, Cancel and Escape all end in reject. The window is
 * translucent, so the paint handler has to draw the whole body.
 */
#include "dialogs/LabelerDialog.h"

#include "widgets/CloseButton.h"
#include "widgets/DialogHeaderBand.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {

constexpr char kCountByKey[] = "labeler/countBy";
constexpr char kStartAtKey[] = "labeler/startAt";

const char kLabelerFieldStyle[] = "QDoubleSpinBox { background-color: #2a2a2a; color: #ffffff; "
                                  "border: 1px solid #505050; border-radius: 4px; padding: 4px 8px; }"
                                  "QDoubleSpinBox:focus { border-color: #0078D7; }";
const char kLabelerOkStyle[] = "QPushButton { background-color: #0078D7; color: #ffffff; border: none; "
                               "border-radius: 6px; font-weight: bold; padding: 8px 20px; }"
                               "QPushButton:hover { background-color: #1a8aee; }"
                               "QPushButton:pressed { background-color: #0066bb; }";
const char kLabelerCancelStyle[] = "QPushButton { background-color: #3a3a3a; color: #ffffff; "
                                   "border: 1px solid #505050; border-radius: 6px; font-weight: bold; "
                                   "padding: 8px 20px; }"
                                   "QPushButton:hover { background-color: #454545; border-color: #606060; }";
const char kLabelerRowLabelStyle[] = "color: #aaaaaa; background: transparent;";

QFont labelerFont(int pointSize, bool bold)
{
    QFont font(QStringLiteral("Roboto"), pointSize);
    if (bold)
        font.setWeight(QFont::Bold);
    return font;
}

double storedDouble(const char *key)
{
    // The 1.0 stands in for an absent key only; a stored value that does not convert to a number
    // comes back as 0.0.
    return QSettings().value(QLatin1String(key), 1.0).toDouble();
}

} // namespace

double labelerCountBy()
{
    return storedDouble(kCountByKey);
}

double labelerStartAt()
{
    return storedDouble(kStartAtKey);
}

QString labelNumberText(double value)
{
    // 'g' drops trailing zeros, and 12 digits hide binary rounding: 2.0 gives "2" and 0.1 + 0.2
    // gives "0.3".
    return QString::number(value, 'g', 12);
}

LabelerSpinBox::LabelerSpinBox(QWidget *parent)
    : DragDoubleSpinBox(parent)
{
    // Keeps the decimal sign a point on every system, as labelNumberText writes it.
    setLocale(QLocale::c());
    // Must come before a range that starts at 0.001: with a spin box's default of two decimals
    // that minimum would be rounded to 0.
    setDecimals(3);
}

QString LabelerSpinBox::textFromValue(double value) const
{
    // The inherited text has a fixed number of decimals and would show 1 as "1.000".
    return labelNumberText(value);
}

LabelerDialog::LabelerDialog(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setModal(true);
    setWindowTitle(tr("Labeler"));
    setFont(labelerFont(10, false));
    setMinimumWidth(420);

    countBy = labelerCountBy();
    startAt = labelerStartAt();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header: title and close cross on the darker top band.
    const DialogHeaderBand header = createDialogHeaderBand(this, tr("Labeler"));
    connect(header.cross, &QAbstractButton::clicked, this, &QDialog::reject);
    layout->addWidget(header.band);

    // The settings page.
    auto *page = new QWidget(this);
    page->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(24, 24, 24, 24);
    pageLayout->setSpacing(16);
    auto *heading = new QLabel(tr("Label Settings"), page);
    heading->setFont(labelerFont(12, true));
    heading->setStyleSheet(QStringLiteral("color: #0078D7; background: transparent;"));
    pageLayout->addWidget(heading);

    const auto addRow = [this, page, pageLayout](const QString &text, double minimum, double value) {
        auto *row = new QHBoxLayout;
        auto *label = new QLabel(text, page);
        label->setFixedWidth(100);
        label->setStyleSheet(QString::fromLatin1(kLabelerRowLabelStyle));
        auto *box = new LabelerSpinBox(page);
        // The range goes in before the value, because a spin box starts with a maximum of 99.99
        // and would cut a larger start number to it. A stored count-by of 0 shows as 0.001, and
        // that is what OK then stores.
        box->setRange(minimum, 999999.0);
        box->setValue(value); // clamped into the range for showing; the store is untouched
        box->setFixedHeight(30);
        box->setStyleSheet(QString::fromLatin1(kLabelerFieldStyle));
        row->addWidget(label);
        row->addWidget(box);
        pageLayout->addLayout(row);
        return box;
    };
    countByBox = addRow(tr("Count By:"), 0.001, countBy);
    startAtBox = addRow(tr("Start At:"), 0.0, startAt);
    pageLayout->addStretch();

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto *cancel = new QPushButton(tr("Cancel"), page);
    cancel->setFixedHeight(36);
    cancel->setStyleSheet(QString::fromLatin1(kLabelerCancelStyle));
    auto *ok = new QPushButton(tr("OK"), page);
    ok->setFixedHeight(36);
    // Enter triggers OK when the focused widget does not take the key itself.
    ok->setDefault(true);
    ok->setStyleSheet(QString::fromLatin1(kLabelerOkStyle));
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    pageLayout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, &LabelerDialog::acceptValues);
    layout->addWidget(page);

    resize(420, 280);
    // Escape closes the dialog from the fields too. Their scrub filter would take it to
    // end the typing only, and the field has the focus from the start: watched here
    // after the scrub filter is installed, so this filter sees the key first.
    countByBox->installEventFilter(this);
    startAtBox->installEventFilter(this);
    countByBox->setFocus(Qt::OtherFocusReason);
}

bool LabelerDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true keeps the key from the filters installed earlier and from the field. Any
    // other key, and any other watched object, goes on as usual.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape
        && (watched == countByBox || watched == startAtBox)) {
        reject();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void LabelerDialog::acceptValues()
{
    // The fields give values already clamped and rounded to three decimals. Both are stored before
    // accept() ends the dialog, so a caller that reads the settings after exec() gets the new
    // numbers.
    countBy = countByBox->value();
    startAt = startAtBox->value();
    QSettings settings;
    settings.setValue(QLatin1String(kCountByKey), countBy);
    settings.setValue(QLatin1String(kStartAtKey), startAt);
    accept();
}

void LabelerDialog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // The offset stays fixed during a drag. Pressed at (500, 300) with the frame at (400, 200)
        // it is (100, 100); a move to (520, 310) then puts the frame at (420, 210).
        dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
        dragging = true;
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void LabelerDialog::mouseMoveEvent(QMouseEvent *event)
{
    // The button test is what ends a drag: dragging stays set after the release.
    if (dragging && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - dragOffset);
        event->accept();
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void LabelerDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor(60, 60, 60), 1));
    painter.setBrush(QColor(30, 30, 30));
    // One pixel less in width and height keeps the outline's right and bottom edges inside the
    // window.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0, 0, -1, -1), 10, 10);
}
