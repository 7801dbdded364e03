#include "app/CustomTitleBar.h"

#include "app/TintedIcon.h"
#include "platform/PointerState.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

namespace {

constexpr int kBarHeight = 32;
// Icons of the window buttons: light grey on the dark bar (the line icons are black).
const QColor kButtonIconColor(220, 220, 220);

QPoint roundedGlobal(const QMouseEvent *event)
{
    return event->globalPosition().toPoint();
}

} // namespace

QString windowButtonIconPath(const QString &name)
{
    static const struct
    {
        const char *name;
        const char *icon;
    } kMap[] = {
        {"window-minimize", "minus"},
        {"window-maximize", "square"},
        {"window-close", "x"},
        {"window-restore", "copy"},
    };
    for (const auto &entry : kMap) {
        if (name == QLatin1String(entry.name))
            return QStringLiteral(":/icons/phosphor/%1.svg").arg(QLatin1String(entry.icon));
    }
    return QStringLiteral(":/icons/phosphor/%1.svg").arg(name);
}

CustomTitleBar::CustomTitleBar(QWidget *window, QWidget *parent)
    : QWidget(parent)
    , m_window(window)
{
    setObjectName(QStringLiteral("CustomTitleBar"));
    setFixedHeight(kBarHeight);
    // The style sheet's background rule needs this on a plain QWidget subclass; the bar
    // paints its own background anyway.
    setAttribute(Qt::WA_StyledBackground, true);

    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(8, 0, 0, 0);
    m_layout->setSpacing(0);

    m_logo = new QLabel(this);
    const QPixmap logo(QStringLiteral(":/icons/logo.png"));
    if (!logo.isNull())
        m_logo->setPixmap(logo.scaled(18, 18, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_logo->setFixedSize(26, kBarHeight);
    m_logo->setAlignment(Qt::AlignCenter);

    m_minimizeButton = createButton(windowButtonIconPath(QStringLiteral("window-minimize")),
                                    QStringLiteral("TitleBarMinimize"), tr("Minimize"));
    m_maximizeButton = createButton(windowButtonIconPath(QStringLiteral("window-maximize")),
                                    QStringLiteral("TitleBarMaximize"), tr("Maximize"));
    m_closeButton = createButton(windowButtonIconPath(QStringLiteral("window-close")),
                                 QStringLiteral("TitleBarClose"), tr("Close"));

    m_layout->addWidget(m_logo);
    m_layout->addSpacing(4);
    m_layout->addStretch(1);
    m_layout->addWidget(m_minimizeButton);
    m_layout->addWidget(m_maximizeButton);
    m_layout->addWidget(m_closeButton);

    connect(m_minimizeButton, &QPushButton::clicked, this, [this] { m_window->showMinimized(); });
    connect(m_maximizeButton, &QPushButton::clicked, this, &CustomTitleBar::toggleMaximize);
    connect(m_closeButton, &QPushButton::clicked, this, [this] { m_window->close(); });
}

CustomTitleBar::~CustomTitleBar() = default;

QPushButton *CustomTitleBar::createButton(const QString &iconPath, const QString &objectName,
                                          const QString &toolTip)
{
    auto *button = new QPushButton(this);
    button->setFlat(true);
    button->setObjectName(objectName);
    button->setIcon(tintedIcon(iconPath, kButtonIconColor));
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(46, kBarHeight);
    button->setToolTip(toolTip);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

void CustomTitleBar::setMenuBar(QMenuBar *menuBar)
{
    if (m_menuBar || !menuBar)
        return;
    m_menuBar = menuBar;
    menuBar->setParent(this);
    menuBar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    menuBar->setFixedHeight(kBarHeight);
    m_layout->insertWidget(2, menuBar);
    menuBar->show();
}

void CustomTitleBar::installEdgeFilter(QObject *filter)
{
    for (QWidget *widget : {static_cast<QWidget *>(this), static_cast<QWidget *>(m_minimizeButton),
                            static_cast<QWidget *>(m_maximizeButton), static_cast<QWidget *>(m_closeButton)}) {
        widget->installEventFilter(filter);
        widget->setMouseTracking(true);
    }
}

void CustomTitleBar::setTitle(const QString &title)
{
    m_title = title;
    update();
}

bool CustomTitleBar::windowNativelyMaximized() const
{
    return m_window->windowState() & Qt::WindowMaximized;
}

void CustomTitleBar::toggleMaximize()
{
    if (windowNativelyMaximized()) {
        m_window->showNormal();
        m_maximized = false;
        updateMaximizeButton();
        return;
    }
    if (!m_maximized) {
        m_normalGeometry = m_window->geometry();
        QScreen *screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
        if (screen)
            m_window->setGeometry(screen->availableGeometry());
        m_maximized = true;
        updateMaximizeButton();
        return;
    }
    if (!m_normalGeometry.isNull())
        m_window->setGeometry(m_normalGeometry);
    m_maximized = false;
    updateMaximizeButton();
}

void CustomTitleBar::maximize()
{
    if (!m_maximized && !windowNativelyMaximized())
        toggleMaximize();
}

void CustomTitleBar::syncMaximizeState()
{
    if (m_window->windowState() & Qt::WindowMinimized)
        return;
    const bool native = windowNativelyMaximized();
    if (native == m_lastNativeMaximized)
        return;
    m_lastNativeMaximized = native;
    m_maximized = native;
    updateMaximizeButton();
}

void CustomTitleBar::updateMaximizeButton()
{
    if (m_maximized) {
        m_maximizeButton->setIcon(tintedIcon(windowButtonIconPath(QStringLiteral("window-restore")), kButtonIconColor));
        m_maximizeButton->setToolTip(tr("Restore"));
    } else {
        m_maximizeButton->setIcon(tintedIcon(windowButtonIconPath(QStringLiteral("window-maximize")), kButtonIconColor));
        m_maximizeButton->setToolTip(tr("Maximize"));
    }
}

void CustomTitleBar::startWindowMove(QPoint pressGlobal, QPoint cursor)
{
    // The window system moves the window until the button is let go: with the release
    // already on its way it would take a pointer with no button held.
    QWindow *handle = m_window->windowHandle();
    if (handle && leftButtonStateNow() != PointerButtonState::Up && handle->startSystemMove())
        return;
    // The point pressed on stays under the pointer.
    m_selfMoving = true;
    m_selfMoveOffset = pressGlobal - m_window->pos();
    m_window->move(cursor - m_selfMoveOffset);
}

void CustomTitleBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Nothing moves before the pointer has gone the drag distance with the button held:
    // a click, and the first click of a double-click, leave the pointer to this bar.
    m_dragPending = true;
    m_pressPos = event->position();
    m_pressGlobalPos = roundedGlobal(event);
    event->accept();
}

void CustomTitleBar::mouseMoveEvent(QMouseEvent *event)
{
    if (m_selfMoving && (event->buttons() & Qt::LeftButton)) {
        m_window->move(roundedGlobal(event) - m_selfMoveOffset);
        event->accept();
        return;
    }
    if (m_dragPending && (event->buttons() & Qt::LeftButton)
        && (roundedGlobal(event) - m_pressGlobalPos).manhattanLength() >= QApplication::startDragDistance()) {
        m_dragPending = false;
        const QPoint cursor = roundedGlobal(event);
        if (!windowNativelyMaximized() && !m_maximized) {
            startWindowMove(m_pressGlobalPos, cursor);
            event->accept();
            return;
        }
        const int barWidth = width();
        const QPointF press = m_pressPos;
        if (windowNativelyMaximized()) {
            m_window->showNormal();
        } else if (m_normalGeometry.isNull()) {
            startWindowMove(cursor, cursor);
            event->accept();
            return;
        } else {
            m_window->setGeometry(m_normalGeometry);
        }
        m_maximized = false;
        updateMaximizeButton();

        // The pointer keeps its relative horizontal place and its offset within the bar.
        QRect g = m_window->geometry();
        g.moveTopLeft(QPoint(cursor.x() - qRound(press.x() / std::max(barWidth, 1) * g.width()),
                             cursor.y() - qRound(press.y())));
        m_window->setGeometry(g);
        // The bar moves the restored window itself until the release, also where the
        // window system would take the move: Qt's X platform tells the window manager
        // where the pointer is as the pointer's place in the window as of the last pointer
        // event, which still refers to the maximized window, plus where the window is now.
        // The window manager then moves the window by the pointer's travel from a point
        // the pointer never was at, and the window leaves the pointer on the next move.
        m_selfMoving = true;
        m_selfMoveOffset = cursor - m_window->pos();
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void CustomTitleBar::mouseReleaseEvent(QMouseEvent *event)
{
    m_dragPending = false;
    m_selfMoving = false;
    QWidget::mouseReleaseEvent(event);
}

void CustomTitleBar::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    m_selfMoving = false;
    m_dragPending = false;
    toggleMaximize();
    event->accept();
}

void CustomTitleBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(30, 30, 30));
    if (!m_title.isEmpty()) {
        QFont font = this->font();
        font.setPixelSize(12);
        const int w = QFontMetrics(font).horizontalAdvance(m_title);
        const int leftLimit = (m_menuBar && m_menuBar->isVisible())
            ? m_menuBar->geometry().right() + 13 : m_logo->geometry().right() + 13;
        const int rightLimit = m_minimizeButton->geometry().left();
        const int x = (width() - w) / 2;
        // A title that does not fit between the menu bar and the buttons is not drawn.
        if (x >= leftLimit && x + w <= rightLimit - 12) {
            painter.setFont(font);
            painter.setPen(QColor(128, 128, 128));
            painter.drawText(rect(), Qt::AlignCenter, m_title);
        }
    }
    painter.setPen(QColor(60, 60, 60));
    painter.drawLine(0, height() - 1, width() - 1, height() - 1);
}
