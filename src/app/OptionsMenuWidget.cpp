#include "app/OptionsMenuWidget.h"

#include "app/OptionsMenuAction.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

namespace {

const QString kTransparent = QStringLiteral("background: transparent;");

QString labelStyle(bool enabled)
{
    return QStringLiteral("background: transparent; color: %1;")
        .arg(enabled ? QStringLiteral("#dcdcdc") : QStringLiteral("#808080"));
}

const QString kSettingsButtonStyle = QStringLiteral(
    "QToolButton { background-color: transparent; border: 1px solid transparent; border-radius: 4px; padding: 5px; }"
    "QToolButton:hover { background-color: #0078d7; border-color: #0078d7; }"
    "QToolButton:pressed { background-color: #005a9e; border-color: #005a9e; }");

} // namespace

OptionsMenuWidget::OptionsMenuWidget(OptionsMenuAction *action, QWidget *parent)
    : QWidget(parent)
    , m_action(action)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    // The menu's current row moves with the arrow keys too, and Return runs it: the row
    // the keys reach lights up as a hovered one does, and every other row goes dark.
    // A menu opens again with no current row.
    if (auto *menu = qobject_cast<QMenu *>(parent)) {
        connect(menu, &QMenu::hovered, this, &OptionsMenuWidget::onMenuCurrentChanged);
        connect(menu, &QMenu::aboutToHide, this, [this] { setHovered(false); });
    }
}

bool OptionsMenuWidget::event(QEvent *event)
{
    // The content is made when the menu first measures the row or shows it, not when
    // the row joins its menu: a window makes every row of its menu bar at start, and
    // most menus are never opened in a session. (Polishing is too early: showing the
    // window polishes every widget it owns, its menus' rows included.)
    if (event->type() == QEvent::Show)
        build();
    return QWidget::event(event);
}

QSize OptionsMenuWidget::sizeHint() const
{
    const_cast<OptionsMenuWidget *>(this)->build();
    return QWidget::sizeHint();
}

QSize OptionsMenuWidget::minimumSizeHint() const
{
    const_cast<OptionsMenuWidget *>(this)->build();
    return QWidget::minimumSizeHint();
}

void OptionsMenuWidget::build()
{
    if (m_body || !m_action)
        return;
    OptionsMenuAction *action = m_action;
    setStyleSheet(kTransparent);

    auto *rowLayout = new QHBoxLayout(this);
    rowLayout->setContentsMargins(6, 2, 6, 2);
    rowLayout->setSpacing(0);

    // The body only lays out the content; the row widget takes its mouse events.
    m_body = new QWidget(this);
    m_body->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_body->setStyleSheet(kTransparent);
    auto *bodyLayout = new QHBoxLayout(m_body);
    bodyLayout->setContentsMargins(20, 8, 8, 8);
    bodyLayout->setSpacing(0);

    m_checkLabel = new QLabel(m_body);
    m_checkLabel->setObjectName(QStringLiteral("checkLabel"));
    m_checkLabel->setFixedHeight(16);
    m_checkLabel->setAlignment(Qt::AlignCenter);
    m_checkLabel->setStyleSheet(kTransparent);
    m_checkGap = new QWidget(m_body);
    m_checkGap->setFixedHeight(1);
    m_checkGap->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_checkGap->setStyleSheet(kTransparent);

    m_textLabel = new QLabel(action->label(), m_body);
    m_textLabel->setObjectName(QStringLiteral("textLabel"));
    m_textLabel->setStyleSheet(kTransparent);
    if (action->labelMinWidth() > 0)
        m_textLabel->setFixedWidth(action->labelMinWidth());

    m_shortcutLabel = new QLabel(m_body);
    m_shortcutLabel->setObjectName(QStringLiteral("shortcutLabel"));
    applyShortcutColor();
    applyShortcutText(action->shortcutText());

    bodyLayout->addWidget(m_checkLabel);
    bodyLayout->addWidget(m_checkGap);
    bodyLayout->addWidget(m_textLabel);
    bodyLayout->addSpacing(20);
    bodyLayout->addWidget(m_shortcutLabel);
    bodyLayout->addStretch();

    rowLayout->addWidget(m_body, 1);
    if (action->hasSettings()) {
        rowLayout->addSpacing(1);
        m_settingsButton = new QToolButton(this);
        m_settingsButton->setObjectName(QStringLiteral("settingsButton"));
        m_settingsButton->setFixedSize(30, 30);
        m_settingsButton->setIconSize(QSize(16, 16));
        m_settingsButton->setCursor(Qt::PointingHandCursor);
        m_settingsButton->setToolTip(action->settingsTooltip());
        m_settingsButton->setStyleSheet(kSettingsButtonStyle);
        m_settingsButton->installEventFilter(this);
        rowLayout->addWidget(m_settingsButton);
    } else {
        rowLayout->addSpacing(31); // the width of the spacing and the button it replaces
    }

    applyCheckSlot(action->reservesCheckmarkSlot());
    updateActionVisual();

    connect(action, &QAction::changed, this, &OptionsMenuWidget::updateActionVisual);
    connect(action, &OptionsMenuAction::labelMinWidthChanged, this, &OptionsMenuWidget::applyLabelMinWidth);
    connect(action, &OptionsMenuAction::shortcutTextChanged, this, &OptionsMenuWidget::applyShortcutText);
    connect(action, &OptionsMenuAction::reservesCheckmarkSlotChanged, this, &OptionsMenuWidget::applyCheckSlot);
    if (m_settingsButton)
        connect(m_settingsButton, &QToolButton::clicked, this, &OptionsMenuWidget::onSettingsClicked);
}

void OptionsMenuWidget::onMenuCurrentChanged(QAction *current)
{
    if (current != m_action) {
        setHovered(false);
        return;
    }
    // The menu names its current row on mouse moves as well; under the pointer the
    // body's rectangle decides, as for the mouse's own hover.
    setHovered(actionEnabled() && (!underMouse() || m_pointerInBody));
}

bool OptionsMenuWidget::actionEnabled() const
{
    return m_action && m_action->isEnabled();
}

void OptionsMenuWidget::updateActionVisual()
{
    const bool enabled = actionEnabled();
    m_textLabel->setStyleSheet(labelStyle(enabled));
    if (m_settingsButton) {
        m_settingsButton->setIcon(menuSettingsIcon(enabled));
        m_settingsButton->setEnabled(enabled);
    }
    if (!enabled)
        setHovered(false);
    updateCheckmarkPixmap();
}

void OptionsMenuWidget::onSettingsClicked()
{
    closeParentMenu();
    emit settingsActivated();
}

void OptionsMenuWidget::applyLabelMinWidth(int width)
{
    if (width > 0)
        m_textLabel->setFixedWidth(width);
}

void OptionsMenuWidget::applyShortcutText(const QString &text)
{
    const QFontMetrics metrics(m_shortcutLabel->font());
    if (metrics.horizontalAdvance(text) <= kMaxShortcutWidth) {
        m_shortcutLabel->setText(text);
        m_shortcutLabel->setToolTip(QString());
        return;
    }
    const QString ellipsis = QStringLiteral("...");
    QString shown = text;
    while (!shown.isEmpty() && metrics.horizontalAdvance(shown + ellipsis) > kMaxShortcutWidth)
        shown.chop(1);
    m_shortcutLabel->setText(shown + ellipsis);
    m_shortcutLabel->setToolTip(text);
}

void OptionsMenuWidget::applyCheckSlot(bool reserve)
{
    m_checkLabel->setFixedWidth(reserve ? 16 : 0);
    m_checkGap->setFixedWidth(reserve ? 8 : 0);
    updateCheckmarkPixmap();
}

void OptionsMenuWidget::updateCheckmarkPixmap()
{
    if (m_action && m_action->isCheckable() && m_action->isChecked())
        m_checkLabel->setPixmap(menuCheckIcon(m_action->isEnabled()).pixmap(16, 16));
    else
        m_checkLabel->setPixmap(QPixmap());
}

void OptionsMenuWidget::setHovered(bool hovered)
{
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    applyShortcutColor();
    update();
}

void OptionsMenuWidget::applyShortcutColor()
{
    if (!m_body)
        return;
    m_shortcutLabel->setStyleSheet(m_hovered ? QStringLiteral("background: transparent; color: #dcdcdc;")
                                             : QStringLiteral("background: transparent; color: #808080;"));
}

void OptionsMenuWidget::closeParentMenu()
{
    // A row may sit in a submenu (Transform > Stack, the context menu's sections): the
    // whole chain of open menus closes, down to the menu bar or the board, as it does
    // for a row Qt draws itself. Every submenu is a child of the menu that opens it.
    QList<QPointer<QMenu>> chain;
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (auto *menu = qobject_cast<QMenu *>(w))
            chain.append(menu);
    }
    // Innermost first; closing one may delete the others (a context menu thrown away
    // when it closes), hence the guarded pointers.
    for (const QPointer<QMenu> &menu : std::as_const(chain)) {
        if (menu)
            menu->close();
    }
}

void OptionsMenuWidget::mouseMoveEvent(QMouseEvent *event)
{
    m_pointerInBody = m_body && m_body->geometry().contains(event->position().toPoint());
    setHovered(m_pointerInBody && actionEnabled());
    QWidget::mouseMoveEvent(event);
}

void OptionsMenuWidget::leaveEvent(QEvent *event)
{
    m_pointerInBody = false;
    setHovered(false);
    QWidget::leaveEvent(event);
}

bool OptionsMenuWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_settingsButton && event->type() == QEvent::Enter) {
        m_pointerInBody = false;
        setHovered(false);
    }
    return QWidget::eventFilter(watched, event);
}

void OptionsMenuWidget::mousePressEvent(QMouseEvent *event)
{
    // Accepting the press keeps the menu from acting on it; the release activates.
    if (event->button() == Qt::LeftButton && actionEnabled()) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void OptionsMenuWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !actionEnabled()) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    if (!m_body || !m_body->geometry().contains(event->position().toPoint()))
        return;
    setHovered(false);
    closeParentMenu();
    // The action may be destroyed by what its command does; keep a guarded pointer.
    QPointer<OptionsMenuAction> action = m_action;
    if (action)
        action->activate(QAction::Trigger);
}

void OptionsMenuWidget::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    if (!m_hovered || !m_body)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 120, 215));
    painter.drawRoundedRect(m_body->geometry(), 4, 4);
}
