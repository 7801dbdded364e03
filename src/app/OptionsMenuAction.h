// One row of the menu bar's menus and of the canvas context menu: an optional check mark
// in a slot all rows of a menu reserve together, the label, the key binding in grey,
// and an optional settings button at the right end that opens the command's options.
#pragma once

#include <QIcon>
#include <QString>
#include <QWidgetAction>

class QMenu;

class OptionsMenuAction : public QWidgetAction
{
    Q_OBJECT
public:
    // The label's mnemonic markers ("&") are removed for display; the QAction text keeps
    // them. A click and the action's key binding both arrive as activated(); for a
    // checkable row the check state has already flipped then.
    OptionsMenuAction(const QString &label, const QString &shortcutText, QObject *parent);

    QString label() const { return m_label; }

    QString shortcutText() const { return m_shortcutText; }
    // Shows the text on every row widget at once (emits shortcutTextChanged on change).
    void setShortcutText(const QString &text);

    // Read once when a row widget is created: set both before adding the row to a menu.
    bool hasSettings() const { return m_hasSettings; }
    void setHasSettings(bool hasSettings) { m_hasSettings = hasSettings; }
    QString settingsTooltip() const { return m_settingsTooltip; }
    void setSettingsTooltip(const QString &tooltip) { m_settingsTooltip = tooltip; }

    // Fixed label width for the whole menu (0: natural width); set by equalizeMenuLabels.
    int labelMinWidth() const { return m_labelMinWidth; }
    void setLabelMinWidth(int width);
    // Whether the row keeps room for a check mark; set by equalizeMenuLabels.
    bool reservesCheckmarkSlot() const { return m_reservesCheckmarkSlot; }
    void setReservesCheckmarkSlot(bool reserve);

signals:
    void activated();
    void settingsRequested();
    void labelMinWidthChanged(int width);
    void reservesCheckmarkSlotChanged(bool reserve);
    void shortcutTextChanged(const QString &text);

protected:
    QWidget *createWidget(QWidget *parent) override;

private:
    QString m_label;
    QString m_shortcutText;
    QString m_settingsTooltip;
    bool m_hasSettings = true;
    int m_labelMinWidth = 0;
    bool m_reservesCheckmarkSlot = false;
};

// Lines up the rows of one menu: one label width (the widest label) and, when any row is
// checkable, the check slot on every row. Call after filling a menu; null is ignored.
void equalizeMenuLabels(QMenu *menu);

// Makes the row show the registry's display text of the command id and follow every
// later change of that binding.
void bindShortcutText(OptionsMenuAction *action, const QString &commandId);

// "&Open" -> "Open", "&&" -> "&", a trailing single "&" is dropped.
QString stripMnemonics(const QString &text);

// The check mark and the settings-button icon, enabled or disabled tint; built once.
const QIcon &menuCheckIcon(bool enabled);
const QIcon &menuSettingsIcon(bool enabled);
