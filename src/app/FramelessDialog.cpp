/*
 * Gives dialogs without a window manager frame their look and behaviour: a painted rounded
 * background, dragging by mouse and centring when shown. The constructor makes the window
 * frameless and translucent, and paintEvent then fills only the rounded shape. Presses and moves
 * that reach the dialog itself drive the drag through a stored offset.
 */
#include "app/FramelessDialog.h"

#include "app/TintedIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

int widthForWindowTitle(const QWidget *dialog, int width)
{
    // Room of a title bar besides the title: the window icon, the minimise, maximise and
    // close buttons and the spacing between them, in pixels.
    constexpr int kTitleBarButtons = 140;
    QFont font = dialog->font();
    font.setBold(true);
    // A title 200 pixels wide in bold needs 340, so a `width` of 300 becomes 340 while 400 is
    // kept.
    return qMax(width, QFontMetrics(font).horizontalAdvance(dialog->windowTitle()) + kTitleBarButtons);
}

FramelessDialog::FramelessDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // Without translucency the corners outside the rounded frame would be filled instead of
    // showing what lies behind the dialog.
    setAttribute(Qt::WA_TranslucentBackground);
    QFont dialogFont(QStringLiteral("Roboto"), 10);
    dialogFont.setItalic(false);
    setFont(dialogFont);
}

FramelessDialog::~FramelessDialog() = default;

QWidget *FramelessDialog::createHeader(const QString &iconPath, const QString &title)
{
    // Created without a parent, so the caller owns the header until a layout or parent takes it;
    // the layout and both labels belong to the header.
    auto *header = new QWidget;
    header->setFixedHeight(60);
    header->setStyleSheet(QStringLiteral(
        "background-color: #1F2125;border-top-left-radius: 10px;border-top-right-radius: 10px;"));
    auto *layout = new QHBoxLayout(header);
    layout->setContentsMargins(20, 0, 20, 0);

    auto *icon = new QLabel(header);
    icon->setPixmap(tintedIcon(iconPath, QColor(189, 205, 226)).pixmap(QSize(24, 24), QIcon::Normal, QIcon::Off));
    icon->setStyleSheet(QStringLiteral("background: transparent;"));
    layout->addWidget(icon);
    layout->addSpacing(10);

    auto *titleLabel = new QLabel(title, header);
    QFont titleFont(QStringLiteral("Roboto"), 16, QFont::Normal, false);
    titleLabel->setFont(titleFont);
    titleLabel->setStyleSheet(QStringLiteral("color: #BDCDE2; background: transparent;"));
    layout->addWidget(titleLabel);
    layout->addStretch();
    return header;
}

void FramelessDialog::paintFrame(QPainter &painter, const QRect &rect)
{
    // Sets the painter's hint, brush and pen without restoring them, so a caller that paints on
    // afterwards must set its own.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(31, 33, 37));
    painter.setPen(QPen(QColor(60, 60, 60), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    // Shrunk by one pixel at the right and bottom so the border stays inside the widget.
    painter.drawRoundedRect(rect.adjusted(0, 0, -1, -1), kCornerRadius, kCornerRadius, Qt::AbsoluteSize);
}

void FramelessDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintFrame(painter, rect());
}

void FramelessDialog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // The offset keeps the grabbed point under the pointer: a press at x 530 on a dialog at x
        // 500 stores 30, and a pointer at 630 later puts the dialog at 600.
        m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
        m_dragging = true;
    }
    QDialog::mousePressEvent(event);
}

void FramelessDialog::mouseMoveEvent(QMouseEvent *event)
{
    // m_dragging stays set after the first press, so it is the held left button that ends a drag
    // on release.
    if (m_dragging && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - m_dragOffset);
    QDialog::mouseMoveEvent(event);
}

void FramelessDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Runs at every show, so a dialog that was dragged away and hidden opens centred again. For a
    // parent at x 100 that is 800 wide, a 400 wide dialog goes to 100 + 200 = 300.
    QRect reference;
    if (QWidget *parent = parentWidget())
        reference = parent->geometry();
    else if (QScreen *screen = this->screen())
        reference = screen->availableGeometry();
    else
        return;
    move(reference.left() + (reference.width() - width()) / 2,
         reference.top() + (reference.height() - height()) / 2);
}
