/*
 * Checks the custom menu rows: an action, the row widget its menu makes for it, and the labels,
 * check slot and settings button inside that widget. Most cases build a QMenu, add actions
 * parented to it, reach the row through widgetOf and childLabel, and compare texts, widths,
 * pixmaps and style sheets. A row's child widgets do not exist until the menu is first measured or
 * opened, so how a case reaches the row matters. The last cases compare tinted icons pixel by
 * pixel with icons made directly from the tinted pixmap.
 */
#include "TestMain.h"

#include "app/OptionsMenuAction.h"
#include "app/OptionsMenuWidget.h"
#include "app/ShortcutManager.h"
#include "app/TintedIcon.h"

#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSettings>
#include <QSignalSpy>
#include <QToolButton>

namespace {

// The row widget a menu made for the action, with its content made as it is when the
// menu first lays out its rows.
OptionsMenuWidget *widgetOf(QWidgetAction *action)
{
    // The action must have been created with its menu as parent, as the cases here do; the cast
    // result is used without a null check.
    QWidget *menu = qobject_cast<QWidget *>(action->parent());
    // The returned size is not needed. Asking for it makes the menu lay out its rows, which builds
    // their labels even though the menu was never shown; without this call childLabel would find
    // nothing in an unopened menu.
    menu->sizeHint();
    for (OptionsMenuWidget *widget : menu->findChildren<OptionsMenuWidget *>()) {
        if (widget->action() == action)
            return widget;
    }
    // Reached when the action was not added to its parent menu, since the menu then holds no row
    // for it.
    return nullptr;
}

// Looks the label up by its object name, at any depth below the row. The result is null when the
// row's content has not been made yet, so most callers get the row from widgetOf first.
QLabel *childLabel(QWidget *row, const char *name)
{
    return row->findChild<QLabel *>(QString::fromLatin1(name));
}

// Longest text of repeated "Ctrl+Shift+F12 / " pieces that the label's font shows within
// `width` pixels, and one just over it.
QString textOfWidth(const QFont &font, int width, bool over)
{
    const QFontMetrics metrics(font);
    QString text;
    const QString pieces = QStringLiteral("Ctrl+Shift+F12 / Alt+Q / ");
    // The width is measured with the next character already appended, so the loop stops before the
    // text grows past the limit. The whole string is measured each time because character widths
    // need not simply add up. The index wraps round, so the pattern repeats for as long as there
    // is room.
    for (int i = 0; metrics.horizontalAdvance(text + pieces.at(i % pieces.size())) <= width; ++i)
        text += pieces.at(i % pieces.size());
    // The loop ended because one more character did not fit, so a wide letter is enough to pass
    // the limit. The elision case verifies that before relying on it.
    if (over)
        text += QLatin1Char('W');
    return text;
}

} // namespace

// Each private slot is one test case that Qt Test runs by itself. Menus live on the stack and own
// their actions, so the rows go away with the menu when the case returns.
class TestOptionsMenuAction : public QObject
{
    Q_OBJECT
private slots:
    // Bindings left in the settings by an earlier run could otherwise change the shortcut text
    // that the rebinding case expects.
    void initTestCase() { QSettings().clear(); }

    // Supplies the rows for the test function of the same name, which runs once per row. A single
    // ampersand vanishes, a doubled one leaves one, and one at the very end with no letter after
    // it is dropped too.
    void labelsLoseTheirMnemonicMarkers_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("shown");
        QTest::newRow("marker") << QStringLiteral("&Fullscreen") << QStringLiteral("Fullscreen");
        QTest::newRow("doubled ampersand") << QStringLiteral("Copy && Paste") << QStringLiteral("Copy & Paste");
        QTest::newRow("trailing marker") << QStringLiteral("Quit&") << QStringLiteral("Quit");
        QTest::newRow("inner marker") << QStringLiteral("Se&nd to Back") << QStringLiteral("Send to Back");
    }
    void labelsLoseTheirMnemonicMarkers()
    {
        QFETCH(QString, label);
        QFETCH(QString, shown);
        QMenu menu;
        auto *row = new OptionsMenuAction(label, QString(), &menu);
        menu.addAction(row);
        QCOMPARE(row->label(), shown);
        // The action keeps its raw text with the markers; label() and the text label in the row
        // carry the stripped form.
        QCOMPARE(row->text(), label);
        QCOMPARE(childLabel(widgetOf(row), "textLabel")->text(), shown);
    }

    void longShortcutTextIsElidedWithTheFullTextAsToolTip()
    {
        QMenu menu;
        auto *row = new OptionsMenuAction(QStringLiteral("Row"), QString(), &menu);
        menu.addAction(row);
        // The label is fetched once and then read after each setShortcutText call, so the case
        // also requires that a change updates the existing label instead of replacing it.
        QLabel *shortcut = childLabel(widgetOf(row), "shortcutLabel");
        QVERIFY(shortcut);
        const QFontMetrics metrics(shortcut->font());

        // Text that just fits is the boundary: it must appear whole, and no tool tip is set
        // because nothing is hidden.
        const QString fits = textOfWidth(shortcut->font(), OptionsMenuWidget::kMaxShortcutWidth, false);
        row->setShortcutText(fits);
        QCOMPARE(shortcut->text(), fits);
        QVERIFY(shortcut->toolTip().isEmpty());

        const QString tooLong = textOfWidth(shortcut->font(), OptionsMenuWidget::kMaxShortcutWidth, true);
        QVERIFY(metrics.horizontalAdvance(tooLong) > OptionsMenuWidget::kMaxShortcutWidth);
        row->setShortcutText(tooLong);
        // The elision mark is three full stops, not the single ellipsis character. Taking those
        // three characters off must leave a beginning of the full text, and the shortened text
        // with its dots must still be within the limit.
        QVERIFY(shortcut->text().endsWith(QStringLiteral("...")));
        QVERIFY(tooLong.startsWith(shortcut->text().chopped(3)));
        QVERIFY(metrics.horizontalAdvance(shortcut->text()) <= OptionsMenuWidget::kMaxShortcutWidth);
        QCOMPARE(shortcut->toolTip(), tooLong);
    }

    // Mixes a row that cannot be checked, a checked one and an unchecked one. One checkable row is
    // enough to make its neighbours keep the slot, so that all labels start at the same x
    // position.
    void oneCheckableRowReservesTheCheckSlotOnEveryRow()
    {
        QMenu menu;
        auto *plain = new OptionsMenuAction(QStringLiteral("&Plain"), QString(), &menu);
        auto *checked = new OptionsMenuAction(QStringLiteral("A much longer label"), QString(), &menu);
        auto *unchecked = new OptionsMenuAction(QStringLiteral("Other"), QString(), &menu);
        checked->setCheckable(true);
        checked->setChecked(true);
        unchecked->setCheckable(true);
        plain->setHasSettings(false);
        for (OptionsMenuAction *row : {plain, checked, unchecked})
            menu.addAction(row);
        // A separator is an ordinary QAction, not an OptionsMenuAction, so this makes
        // equalizeMenuLabels meet an entry of another type in the list.
        menu.addSeparator();
        equalizeMenuLabels(&menu);

        // The longest label sets the column width for all three rows. It is measured with the
        // menu's font, and the label has no marker that would have to be stripped first.
        const int widest = QFontMetrics(menu.font()).horizontalAdvance(QStringLiteral("A much longer label"));
        for (OptionsMenuAction *row : {plain, checked, unchecked}) {
            QVERIFY(row->reservesCheckmarkSlot());
            QWidget *widget = widgetOf(row);
            QCOMPARE(childLabel(widget, "checkLabel")->width(), 16);
            QCOMPARE(childLabel(widget, "textLabel")->width(), widest);
            // The minimum width is checked as well as the current one, so a later layout pass
            // cannot shrink a label below the common column.
            QCOMPARE(childLabel(widget, "textLabel")->minimumWidth(), widest);
        }
        // Keeping the slot is separate from drawing in it: of the three rows, just the checked one
        // has a pixmap there.
        QVERIFY(!childLabel(widgetOf(checked), "checkLabel")->pixmap().isNull());
        QVERIFY(childLabel(widgetOf(unchecked), "checkLabel")->pixmap().isNull());
        QVERIFY(childLabel(widgetOf(plain), "checkLabel")->pixmap().isNull());

        // Without a checkable row no slot is kept.
        QMenu other;
        auto *lone = new OptionsMenuAction(QStringLiteral("Lone"), QString(), &other);
        other.addAction(lone);
        equalizeMenuLabels(&other);
        QVERIFY(!lone->reservesCheckmarkSlot());
        // A maximum width of 0 takes the slot away entirely, so the label of a menu without
        // checkable rows is not pushed to the right.
        QCOMPARE(childLabel(widgetOf(lone), "checkLabel")->maximumWidth(), 0);
    }

    // Rows have a settings button unless setHasSettings(false) is called. Both rows here use the
    // same shortcut text, so a difference in width could come from the button or from the labels,
    // which equalizeMenuLabels evens out.
    void rowsWithAndWithoutSettingsLineUp()
    {
        QMenu menu;
        auto *withGear = new OptionsMenuAction(QStringLiteral("Gear"), QStringLiteral("Ctrl+P"), &menu);
        withGear->setSettingsTooltip(QStringLiteral("Packing mode..."));
        auto *without = new OptionsMenuAction(QStringLiteral("None"), QStringLiteral("Ctrl+P"), &menu);
        without->setHasSettings(false);
        menu.addAction(withGear);
        menu.addAction(without);
        equalizeMenuLabels(&menu);
        QWidget *gearRow = widgetOf(withGear);
        QWidget *plainRow = widgetOf(without);
        QCOMPARE(gearRow->sizeHint().width(), plainRow->sizeHint().width());
        auto *button = gearRow->findChild<QToolButton *>(QStringLiteral("settingsButton"));
        QVERIFY(button);
        QCOMPARE(button->toolTip(), QStringLiteral("Packing mode..."));
        // The row has no button at all, yet its size hint equals that of its neighbour, so the
        // button's room must be kept by other means.
        QVERIFY(!plainRow->findChild<QToolButton *>());

        // The button lies inside the row, but clicking it must emit settingsRequested alone. If
        // the click also counted for the row, opening the settings would run the command as well.
        QSignalSpy settings(withGear, &OptionsMenuAction::settingsRequested);
        QSignalSpy activated(withGear, &OptionsMenuAction::activated);
        button->click();
        QCOMPARE(settings.count(), 1);
        QCOMPARE(activated.count(), 0);
    }

    // A row's content is made when its menu first opens, from the state its action has
    // then: a window makes every row of its menu bar at start.
    void rowContentIsMadeWhenTheMenuFirstOpens()
    {
        QMenu menu;
        auto *checked = new OptionsMenuAction(QStringLiteral("Checked"), QString(), &menu);
        auto *disabled = new OptionsMenuAction(QStringLiteral("A much longer label"), QStringLiteral("Ctrl+D"), &menu);
        for (OptionsMenuAction *row : {checked, disabled})
            menu.addAction(row);
        OptionsMenuWidget *checkedRow = nullptr;
        OptionsMenuWidget *disabledRow = nullptr;
        // The rows are found directly because widgetOf asks the menu for its size hint, which
        // would build the content whose absence is checked next. The row widgets themselves exist
        // as soon as the actions are added.
        for (OptionsMenuWidget *widget : menu.findChildren<OptionsMenuWidget *>())
            (widget->action() == checked ? checkedRow : disabledRow) = widget;
        QVERIFY(checkedRow && disabledRow);
        QVERIFY(checkedRow->findChildren<QWidget *>().isEmpty());
        // Showing a window polishes every widget it owns, its menus' rows included.
        menu.ensurePolished();
        QVERIFY(checkedRow->findChildren<QWidget *>().isEmpty());

        // Changes before the menu opens.
        checked->setCheckable(true);
        checked->setChecked(true);
        disabled->setEnabled(false);
        disabled->setShortcutText(QStringLiteral("Ctrl+Shift+D"));
        equalizeMenuLabels(&menu);
        // Switching off and on again before the content exists must leave no trace: the row is
        // later expected in the enabled colour.
        checked->setEnabled(false);
        checked->setEnabled(true);
        // Neither the state changes nor equalizeMenuLabels may build the content early; the widths
        // it worked out have to be kept until the row is made.
        QVERIFY(disabledRow->findChildren<QWidget *>().isEmpty());

        menu.popup(QPoint(100, 100));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        const int widest = QFontMetrics(menu.font()).horizontalAdvance(QStringLiteral("A much longer label"));
        for (OptionsMenuWidget *widget : {checkedRow, disabledRow}) {
            // The second row is not checkable, but still gets the 16 pixel slot because the first
            // one became checkable before the menu opened.
            QCOMPARE(childLabel(widget, "checkLabel")->width(), 16);
            QCOMPARE(childLabel(widget, "textLabel")->width(), widest);
            // The menu laid the row out at the size its content asks for.
            QCOMPARE(widget->height(), widget->sizeHint().height());
            QVERIFY(widget->height() >= 30);
        }
        QVERIFY(!childLabel(checkedRow, "checkLabel")->pixmap().isNull());
        QCOMPARE(childLabel(checkedRow, "textLabel")->styleSheet(), QStringLiteral("background: transparent; color: #dcdcdc;"));
        // The check slot stays empty here, while the grey colour, the later shortcut text and the
        // inactive button show that the row was built from the action's current state and not from
        // its constructor arguments.
        QVERIFY(childLabel(disabledRow, "checkLabel")->pixmap().isNull());
        QCOMPARE(childLabel(disabledRow, "textLabel")->styleSheet(), QStringLiteral("background: transparent; color: #808080;"));
        QCOMPARE(childLabel(disabledRow, "shortcutLabel")->text(), QStringLiteral("Ctrl+Shift+D"));
        QVERIFY(!disabledRow->findChild<QToolButton *>(QStringLiteral("settingsButton"))->isEnabled());

        // Later changes reach the made row at once.
        disabled->setEnabled(true);
        disabled->setShortcutText(QStringLiteral("Ctrl+E"));
        QCOMPARE(childLabel(disabledRow, "textLabel")->styleSheet(), QStringLiteral("background: transparent; color: #dcdcdc;"));
        QCOMPARE(childLabel(disabledRow, "shortcutLabel")->text(), QStringLiteral("Ctrl+E"));
        menu.close();
    }

    void clickOnTheRowActivatesAndFlipsTheCheck()
    {
        QMenu menu;
        auto *row = new OptionsMenuAction(QStringLiteral("Greyscale"), QString(), &menu);
        row->setCheckable(true);
        row->setHasSettings(false);
        menu.addAction(row);
        menu.popup(QPoint(100, 100));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        QWidget *widget = widgetOf(row);
        bool checkedWhenActivated = false;
        // Reads the state while the signal is being delivered. Checking it after the click would
        // not show whether the flip came before activated, an order that handlers reading
        // isChecked() depend on.
        connect(row, &OptionsMenuAction::activated, this, [&] { checkedWhenActivated = row->isChecked(); });
        QSignalSpy activated(row, &OptionsMenuAction::activated);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        QCOMPARE(activated.count(), 1);
        QVERIFY(checkedWhenActivated);
        // A click on a custom row widget must also close the menu, as a click on a plain menu
        // entry does.
        QVERIFY(!menu.isVisible());

        // A disabled row ignores clicks.
        row->setEnabled(false);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        // The count is still 1 from the first click, so the second one added nothing.
        QCOMPARE(activated.count(), 1);
        QCOMPARE(childLabel(widget, "textLabel")->styleSheet(), QStringLiteral("background: transparent; color: #808080;"));
    }

    void hoverLightsTheShortcutOnlyOnEnabledRows()
    {
        QMenu menu;
        auto *row = new OptionsMenuAction(QStringLiteral("Row"), QStringLiteral("Ctrl+R"), &menu);
        menu.addAction(row);
        menu.popup(QPoint(100, 100));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        QWidget *widget = widgetOf(row);
        QLabel *shortcut = childLabel(widget, "shortcutLabel");
        const QString lit = QStringLiteral("background: transparent; color: #dcdcdc;");
        const QString dim = QStringLiteral("background: transparent; color: #808080;");
        QCOMPARE(shortcut->styleSheet(), dim);

        // The events are built by hand and sent straight to the row, so the result does not depend
        // on where the real pointer is. The move carries both the local and the global position of
        // the row's centre.
        QMouseEvent inside(QEvent::MouseMove, QPointF(widget->rect().center()), widget->mapToGlobal(QPointF(widget->rect().center())),
                           Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &inside);
        QCOMPARE(shortcut->styleSheet(), lit);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(widget, &leave);
        QCOMPARE(shortcut->styleSheet(), dim);

        // The same move event that lit the text before must now leave it dim, since the row has
        // been disabled in between.
        row->setEnabled(false);
        QApplication::sendEvent(widget, &inside);
        QCOMPARE(shortcut->styleSheet(), dim);
        // The settings button follows the row's enabled state.
        QVERIFY(!widget->findChild<QToolButton *>(QStringLiteral("settingsButton"))->isEnabled());
        menu.close();
    }

    void rebindingWhileTheMenuIsOpenUpdatesTheRow()
    {
        // bindShortcutText takes just the row and the id, so the case goes through the shared
        // registry instead of making one of its own.
        ShortcutManager *registry = ShortcutManager::instance();
        QMenu menu;
        auto *row = new OptionsMenuAction(QStringLiteral("&Open..."), QStringLiteral("Ctrl+O"), &menu);
        registry->registerShortcut(QStringLiteral("file.open"), QStringLiteral("File"),
                                   QStringLiteral("Open project"), row, {QKeySequence(Qt::CTRL | Qt::Key_O)});
        menu.addAction(row);
        // The command is registered before the row is bound to its id, so the registry already has
        // an entry to take the text from.
        bindShortcutText(row, QStringLiteral("file.open"));
        menu.popup(QPoint(50, 50));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        QLabel *shortcut = childLabel(widgetOf(row), "shortcutLabel");
        QCOMPARE(shortcut->text(), QStringLiteral("Ctrl+O"));

        // Adds a second alternative while the popup stays open. The label fetched earlier must
        // change from "Ctrl+O" to "Ctrl+O / Ctrl+Shift+O", and the action itself must hold both
        // sequences.
        QVERIFY(registry->setBinding(QStringLiteral("file.open"),
                                     {QKeySequence(Qt::CTRL | Qt::Key_O), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)}));
        QVERIFY(menu.isVisible());
        QCOMPARE(shortcut->text(), QStringLiteral("Ctrl+O / Ctrl+Shift+O"));
        QCOMPARE(row->shortcuts().size(), 2);
        menu.close();
    }

    // The tinted icon, drawn only when first asked for pixels, draws exactly what an icon
    // made at once from the tinted pixmap draws, in every mode and at the sizes the bars and
    // menus ask for.
    void tintedIconDrawsTheTintedPixmap()
    {
        const QString path = QStringLiteral(":/icons/phosphor/square.svg");
        const QColor colour(10, 200, 30);
        const QIcon drawnLate = tintedIcon(path, colour);
        const QIcon drawnAtOnce(tintedPixmap(path, colour));
        QVERIFY(!drawnLate.isNull());
        for (const QSize size : {QSize(16, 16), QSize(18, 18), QSize(24, 24), QSize(256, 256)}) {
            // An icon made from a pixmap is not scaled up, so the size it really gives can be
            // smaller than the one asked for. The late icon has to report the same limit, or
            // layouts would differ between the two.
            QCOMPARE(drawnLate.actualSize(size), drawnAtOnce.actualSize(size));
            for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected})
                QCOMPARE(drawnLate.pixmap(size, mode).toImage(), drawnAtOnce.pixmap(size, mode).toImage());
            // Painting through QIcon::paint is checked apart from pixmap(), as an icon engine can
            // implement the two separately. Both images start fully transparent, so leftover
            // memory cannot cause a difference.
            QImage late(size, QImage::Format_ARGB32_Premultiplied);
            late.fill(Qt::transparent);
            QImage atOnce = late.copy();
            {
                // The inner block ends the painter before the image is compared.
                QPainter painter(&late);
                drawnLate.paint(&painter, late.rect());
            }
            {
                QPainter painter(&atOnce);
                drawnAtOnce.paint(&painter, atOnce.rect());
            }
            QCOMPARE(late, atOnce);
        }
        QCOMPARE(drawnLate.availableSizes(), drawnAtOnce.availableSizes());
    }

    void tintingMissingIconGivesEmptyIcon()
    {
        // A path that names no icon must give a null icon, which callers can test for, and not one
        // that draws blank.
        QVERIFY(tintedIcon(QStringLiteral(":/icons/phosphor/no-such-icon.svg"), Qt::red).isNull());
        QVERIFY(!menuCheckIcon(true).isNull());
        QVERIFY(!menuSettingsIcon(false).isNull());
        const QImage tinted = tintedPixmap(QStringLiteral(":/icons/phosphor/square.svg"), QColor(10, 200, 30)).toImage();
        bool sawOpaqueTint = false;
        for (int y = 0; y < tinted.height(); ++y) {
            for (int x = 0; x < tinted.width(); ++x) {
                const QColor c = tinted.pixelColor(x, y);
                // Partly transparent pixels at the edges are skipped, because rounding in
                // premultiplied storage can shift their colour slightly. Fully opaque ones must
                // match the tint exactly.
                if (c.alpha() == 255) {
                    QCOMPARE(c.rgb(), QColor(10, 200, 30).rgb());
                    sawOpaqueTint = true;
                }
            }
        }
        // Without this flag an empty or fully transparent image would pass, since the comparison
        // in the loop would never run.
        QVERIFY(sawOpaqueTint);
    }
};

// The class with Q_OBJECT is declared in a .cpp, so its moc output has to be included after it in
// the same source.
CORVANA_TEST_MAIN(TestOptionsMenuAction)
#include "tst_optionsmenuaction.moc"
