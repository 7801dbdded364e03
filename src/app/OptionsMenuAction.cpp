/*
 * Keeps the state of menu rows and announces changes to it, while the widgets made by createWidget
 * draw it. Each setter stores the value before it emits, so an existing row updates through the
 * signal and one whose content is made later reads the getter. Two free functions work on top of
 * this: one evens out the rows of a menu, the other ties a row's key text to ShortcutManager.
 */
#include "app/OptionsMenuAction.h"

#include "app/OptionsMenuWidget.h"
#include "app/ShortcutManager.h"
#include "app/TintedIcon.h"

#include <QFontMetrics>
#include <QMenu>

OptionsMenuAction::OptionsMenuAction(const QString &label, const QString &shortcutText, QObject *parent)
    : QWidgetAction(parent)
    , m_label(stripMnemonics(label))
    , m_shortcutText(shortcutText)
    , m_settingsTooltip(tr("Options"))
{
    setText(label);
    connect(this, &QAction::triggered, this, &OptionsMenuAction::activated);
}

void OptionsMenuAction::setShortcutText(const QString &text)
{
    if (text == m_shortcutText)
        return;
    m_shortcutText = text;
    emit shortcutTextChanged(text);
}

void OptionsMenuAction::setLabelMinWidth(int width)
{
    if (width == m_labelMinWidth)
        return;
    m_labelMinWidth = width;
    emit labelMinWidthChanged(width);
}

void OptionsMenuAction::setReservesCheckmarkSlot(bool reserve)
{
    if (reserve == m_reservesCheckmarkSlot)
        return;
    m_reservesCheckmarkSlot = reserve;
    emit reservesCheckmarkSlotChanged(reserve);
}

QWidget *OptionsMenuAction::createWidget(QWidget *parent)
{
    // Each request makes a new widget, so one action can show in several menus. Every widget's
    // settings click ends in the same settingsRequested signal.
    auto *widget = new OptionsMenuWidget(this, parent);
    connect(widget, &OptionsMenuWidget::settingsActivated, this, &OptionsMenuAction::settingsRequested);
    return widget;
}

void equalizeMenuLabels(QMenu *menu)
{
    if (!menu)
        return;
    // Widths are measured in the menu's own font on the stripped label, so "&" markers add
    // nothing.
    const QFontMetrics metrics(menu->font());
    QList<OptionsMenuAction *> rows;
    int width = 0;
    bool reserve = false;
    for (QAction *action : menu->actions()) {
        auto *row = qobject_cast<OptionsMenuAction *>(action);
        if (!row)
            continue;
        rows.append(row);
        width = qMax(width, metrics.horizontalAdvance(row->label()));
        reserve = reserve || row->isCheckable();
    }
    // A second pass is needed because the width and the check slot are known only after every row
    // has been seen. Labels 40, 95 and 60 pixels wide all get 95.
    for (OptionsMenuAction *row : std::as_const(rows)) {
        row->setLabelMinWidth(width);
        row->setReservesCheckmarkSlot(reserve);
    }
}

void bindShortcutText(OptionsMenuAction *action, const QString &commandId)
{
    ShortcutManager *registry = ShortcutManager::instance();
    action->setShortcutText(registry->shortcutText(commandId));
    // The action is the context object: the connection ends when the row is destroyed.
    QObject::connect(registry, &ShortcutManager::changed, action, [action, commandId](const QString &id) {
        // The signal fires for any command, so other ids are filtered out.
        if (id == commandId)
            action->setShortcutText(ShortcutManager::instance()->shortcutText(commandId));
    });
}

QString stripMnemonics(const QString &text)
{
    // A pair yields one "&" and skips both characters, while a lone one yields nothing: "Cut &&
    // &Paste" becomes "Cut & Paste".
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&')) {
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&')) {
                result.append(QLatin1Char('&'));
                ++i;
            }
            continue;
        }
        result.append(text.at(i));
    }
    return result;
}

namespace {
const QColor kEnabledIconColor(220, 220, 220);
const QColor kDisabledIconColor(128, 128, 128);
} // namespace

const QIcon &menuCheckIcon(bool enabled)
{
    // Function-local statics put off the tinting until the first call and keep the returned
    // reference valid afterwards.
    static const QIcon on = tintedIcon(QStringLiteral(":/icons/phosphor/check.svg"), kEnabledIconColor);
    static const QIcon off = tintedIcon(QStringLiteral(":/icons/phosphor/check.svg"), kDisabledIconColor);
    return enabled ? on : off;
}

const QIcon &menuSettingsIcon(bool enabled)
{
    static const QIcon on = tintedIcon(QStringLiteral(":/icons/phosphor/square.svg"), kEnabledIconColor);
    static const QIcon off = tintedIcon(QStringLiteral(":/icons/phosphor/square.svg"), kDisabledIconColor);
    return enabled ? on : off;
}
