/*
 * Opens menus and clicks their rows with QTest mouse events, finding each row by its label. Labels
 * are compared after stripMnemonics(). A row made by OptionsMenuAction has a widget of its own
 * inside the menu, so clicks and positions for it go by that widget; other rows go by the menu's
 * own geometry.
 */
#include "MenuInput.h"

#include "app/OptionsMenuAction.h"
#include "app/OptionsMenuWidget.h"

#include <QMenu>
#include <QMenuBar>
#include <QToolButton>
#include <QtTest/QtTest>

namespace corvana::test {

namespace {

QAction *actionLabelled(const QList<QAction *> &actions, const QString &label)
{
    for (QAction *action : actions) {
        // The first match wins when two rows share a label.
        if (!action->isSeparator() && stripMnemonics(action->text()) == label)
            return action;
    }
    return nullptr;
}

bool waitShown(QWidget *widget)
{
    // Runs the event loop while it waits, for at most 2 seconds.
    return QTest::qWaitFor([widget] { return widget->isVisible(); }, 2000);
}

} // namespace

QMenu *openMenuBarMenu(QMenuBar *bar, const QString &title)
{
    QAction *action = actionLabelled(bar->actions(), title);
    if (!action || !action->menu())
        return nullptr;
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(action).center());
    return waitShown(action->menu()) ? action->menu() : nullptr;
}

bool clickMenuRow(QMenu *menu, const QString &label)
{
    QAction *action = actionLabelled(menu->actions(), label);
    // A row with a submenu is refused here; openSubmenu() is for those.
    if (!action || !action->isEnabled() || action->menu())
        return false;
    if (auto *row = qobject_cast<OptionsMenuAction *>(action)) {
        for (OptionsMenuWidget *widget : menu->findChildren<OptionsMenuWidget *>()) {
            if (widget->action() == row && widget->isVisible()) {
                QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
                return true;
            }
        }
        // No visible widget belongs to the row, so there is nothing to click.
        return false;
    }
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
    return true;
}

QMenu *openSubmenu(QMenu *menu, const QString &label)
{
    QAction *action = actionLabelled(menu->actions(), label);
    if (!action || !action->menu())
        return nullptr;
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(action).center());
    return waitShown(action->menu()) ? action->menu() : nullptr;
}

QAction *findMenuBarTitle(const QMenuBar *bar, const QString &title)
{
    return actionLabelled(bar->actions(), title);
}

QAction *findMenuRow(const QMenu *menu, const QString &label)
{
    return actionLabelled(menu->actions(), label);
}

OptionsMenuWidget *menuRowWidget(const QMenu *menu, const QAction *row)
{
    // Null for a plain row too, which menuRowCentre() relies on to choose its way.
    for (OptionsMenuWidget *widget : menu->findChildren<OptionsMenuWidget *>()) {
        if (widget->action() == row && widget->isVisible())
            return widget;
    }
    return nullptr;
}

QToolButton *menuRowSettingsButton(const QMenu *menu, const QAction *row)
{
    OptionsMenuWidget *widget = menuRowWidget(menu, row);
    auto *button = widget ? widget->findChild<QToolButton *>(QStringLiteral("settingsButton")) : nullptr;
    // A hidden button counts as none, so a caller gets only one that can be clicked.
    return button && button->isVisible() ? button : nullptr;
}

// In global coordinates, unlike the click positions above, which are relative to the widget
// clicked.
QPoint menuRowCentre(const QMenu *menu, const QAction *row)
{
    if (OptionsMenuWidget *widget = menuRowWidget(menu, row))
        return widget->mapToGlobal(widget->rect().center());
    // actionGeometry() takes a non-const pointer, hence the cast.
    return menu->mapToGlobal(menu->actionGeometry(const_cast<QAction *>(row)).center());
}

QStringList menuRowLabels(const QMenu *menu)
{
    QStringList labels;
    // Keeps the menu's order and includes hidden and disabled rows, as only separators are left
    // out.
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator())
            labels.append(stripMnemonics(action->text()));
    }
    return labels;
}

} // namespace corvana::test
