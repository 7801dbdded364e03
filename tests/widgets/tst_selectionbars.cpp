// The two bars at the top centre of the board, clicked with the mouse: the selection
// filter bar (its mask, the look of its buttons, what a rubber band and select-all may
// then select, groups never filtered) and the group mode bar (when it shows, where it
// sits, and that its buttons switch the canvas's mode with exactly one button checked).

#include "TestMain.h"

#include "BoardItemKinds.h"
#include "PointerEvents.h"
#include "app/ShortcutManager.h"
#include "canvas/ImageCanvas.h"
#include "items/GroupItem.h"
#include "widgets/GroupModeBar.h"
#include "widgets/SelectionFilterBar.h"

#include <QGraphicsScene>
#include <QSettings>
#include <QSignalSpy>
#include <QToolButton>

#include <memory>

namespace {

QToolButton *buttonWithTip(QWidget *bar, const QString &tip)
{
    for (QToolButton *button : bar->findChildren<QToolButton *>()) {
        if (button->toolTip() == tip)
            return button;
    }
    return nullptr;
}

// The filter buttons as a user names them.
QToolButton *filterButton(ImageCanvas &canvas, const QString &name)
{
    static const QHash<QString, QString> tips = {{"all", "Select All Types"},
                                                 {"images", "Select Images"},
                                                 {"text", "Select Text"},
                                                 {"strokes", "Select Strokes"}};
    return buttonWithTip(canvas.selectionFilterBar, tips.value(name));
}

// A filter button drawn blue: its pixel a little inside the left edge, where the icon
// does not reach, taken from a picture of the bar.
bool drawnActive(QWidget *bar, QToolButton *button)
{
    const QImage picture = bar->grab().toImage();
    const QColor c = picture.pixelColor(button->geometry().topLeft() + QPoint(3, 15));
    return c.blue() > c.red() + 60;
}

bool selectable(const QGraphicsItem *item)
{
    return item->flags() & QGraphicsItem::ItemIsSelectable;
}

// A shown canvas at zoom 1 holding one item of each kind in a row, and a group.
struct Board
{
    std::unique_ptr<ImageCanvas> canvas = std::make_unique<ImageCanvas>();
    QList<KindItem *> items; // still, shape, table, text, stroke
    KindItem *member = nullptr;
    GroupItem *group = nullptr;

    explicit Board(QSize size = QSize(900, 500))
    {
        canvas->resize(size);
        canvas->show();
        canvas->setViewState(0, 0, 1.0);
        double x = -350;
        for (KindItem::Kind kind : {KindItem::Still, KindItem::Shape, KindItem::Table, KindItem::Text, KindItem::Stroke}) {
            items.append(add(kind, x));
            x += 120;
        }
        group = new GroupItem(canvas.get());
        member = new KindItem(KindItem::Still, QSize(60, 40));
        member->setPos(270, -20);
        group->addItem(member);
        canvas->addGroupItem(group);
    }
    KindItem *add(KindItem::Kind kind, double x)
    {
        auto *item = new KindItem(kind, QSize(80, 40));
        item->setPos(x, -20);
        canvas->addItem(item);
        return item;
    }
    void click(const QString &filter) { QTest::mouseClick(filterButton(*canvas, filter), Qt::LeftButton); }
};

} // namespace

class TestSelectionBars : public QObject
{
    Q_OBJECT

private slots:
    // The board's keys, as the main window registers them at start.
    void initTestCase() { registerCanvasKeys(); }
    void init() { QSettings().clear(); }

    // Clicks on the filter buttons, starting with the filter off: the mask after them,
    // the buttons drawn active, and every mask reported (one per click).
    void filterClicksSetTheMask_data()
    {
        QTest::addColumn<QStringList>("clicks");
        QTest::addColumn<int>("mask");
        QTest::addColumn<QStringList>("active");
        QTest::addColumn<QList<int>>("emitted");
        const QStringList all{"all", "images", "text", "strokes"};
        QTest::newRow("images off") << QStringList{"images"} << 6 << QStringList{"text", "strokes"} << QList<int>{6};
        QTest::newRow("text only, then text: all again")
            << QStringList{"images", "strokes", "text"} << 7 << all << QList<int>{6, 2, 7};
        QTest::newRow("all while all") << QStringList{"all"} << 7 << all << QList<int>{7};
        QTest::newRow("images back on") << QStringList{"images", "images"} << 7 << all << QList<int>{6, 7};
        QTest::newRow("all after two off") << QStringList{"text", "strokes", "all"} << 7 << all << QList<int>{5, 1, 7};
        QTest::newRow("strokes only") << QStringList{"images", "text"} << 4 << QStringList{"strokes"}
                                      << QList<int>{6, 4};
    }
    void filterClicksSetTheMask()
    {
        QFETCH(QStringList, clicks);
        QFETCH(int, mask);
        QFETCH(QStringList, active);
        QFETCH(QList<int>, emitted);
        Board board;
        SelectionFilterBar *bar = board.canvas->selectionFilterBar;
        QVERIFY(bar);
        QVERIFY(!bar->isVisible()); // created hidden
        board.canvas->setInfoHudVisible(true);
        QVERIFY(bar->isVisible());
        QSignalSpy changes(bar, &SelectionFilterBar::filterChanged);

        for (const QString &name : clicks)
            board.click(name);

        QCOMPARE(int(bar->mask()), mask);
        QCOMPARE(int(board.canvas->selectionFilter), mask);
        QList<int> got;
        for (const QList<QVariant> &args : changes)
            got.append(int(args.front().value<SelectionTypes>()));
        QCOMPARE(got, emitted);
        for (const QString &name : {"all", "images", "text", "strokes"})
            QVERIFY2(drawnActive(bar, filterButton(*board.canvas, name)) == active.contains(name), qPrintable(name));
    }

    // Images filtered out: a rubber band over the whole row selects the text, the stroke
    // and the group, but neither an image, a shape, a table nor the image in the group.
    void rubberBandSkipsFilteredKinds()
    {
        Board board;
        board.canvas->setInfoHudVisible(true);
        board.click("images");
        QWidget *view = board.canvas->viewport();
        const QPoint from = board.canvas->mapFromScene(QPointF(-420, -80));
        const QPoint to = board.canvas->mapFromScene(QPointF(400, 80));
        corvana::test::drag(view, Qt::LeftButton, Qt::NoModifier, from, to, 6);

        QList<QGraphicsItem *> selected = board.canvas->scene->selectedItems();
        QVERIFY(selected.contains(board.items[3])); // text
        QVERIFY(selected.contains(board.items[4])); // stroke
        QVERIFY(selected.contains(board.group));
        for (QGraphicsItem *image : {board.items[0], board.items[1], board.items[2], (KindItem *)board.member})
            QVERIFY(!selected.contains(image));
        QCOMPARE(selected.size(), 3);
    }

    // Every mask reached by clicks: which kinds may be selected (already on the board and
    // added afterwards), that an item the filter drops loses its selection, and that the
    // group stays selectable and is taken by select-all.
    void everyMaskFiltersKindsButNeverGroups_data()
    {
        QTest::addColumn<QStringList>("clicks");
        // still, shape, table, text, stroke
        QTest::addColumn<QList<bool>>("admitted");
        QTest::newRow("1 images") << QStringList{"text", "strokes"} << QList<bool>{true, true, true, false, false};
        QTest::newRow("2 text") << QStringList{"images", "strokes"} << QList<bool>{false, false, false, true, false};
        QTest::newRow("3 images, text") << QStringList{"strokes"} << QList<bool>{true, true, true, true, false};
        QTest::newRow("4 strokes") << QStringList{"images", "text"} << QList<bool>{false, false, false, false, true};
        QTest::newRow("5 images, strokes") << QStringList{"text"} << QList<bool>{true, true, true, false, true};
        QTest::newRow("6 text, strokes") << QStringList{"images"} << QList<bool>{false, false, false, true, true};
        QTest::newRow("7 all") << QStringList{"all"} << QList<bool>{true, true, true, true, true};
    }
    void everyMaskFiltersKindsButNeverGroups()
    {
        QFETCH(QStringList, clicks);
        QFETCH(QList<bool>, admitted);
        Board board;
        board.canvas->setInfoHudVisible(true);
        for (KindItem *item : board.items)
            item->setSelected(true);
        board.group->setSelected(true);

        for (const QString &name : clicks)
            board.click(name);

        for (int i = 0; i < board.items.size(); ++i) {
            QCOMPARE(selectable(board.items[i]), admitted[i]);
            QCOMPARE(board.items[i]->isSelected(), admitted[i]); // dropped kinds lose it
            QCOMPARE(SelectionFilterBar::matches(board.canvas->selectionFilter, board.items[i]), admitted[i]);
        }
        QCOMPARE(selectable(board.member), admitted[0]);
        QVERIFY(selectable(board.group));
        QVERIFY(board.group->isSelected());

        // Items that arrive later follow the same filter.
        for (int i = 0; i < board.items.size(); ++i)
            QCOMPARE(selectable(board.add(board.items[i]->kind, 600 + 100 * i)), admitted[i]);

        board.canvas->scene->clearSelection();
        board.canvas->selectAll();
        QVERIFY(board.group->isSelected());
        for (int i = 0; i < board.items.size(); ++i)
            QCOMPARE(board.items[i]->isSelected(), admitted[i]);
    }

    // The group mode bar shows while a group is selected or the in-group mode is on,
    // checked for the mode, centred 12 px from the top, and hides otherwise.
    void groupModeBarFollowsSelectionAndMode()
    {
        Board board;
        ImageCanvas &canvas = *board.canvas;
        GroupModeBar *bar = canvas.groupModeBar;
        QVERIFY(bar);
        QToolButton *unit = buttonWithTip(bar, "Select group as one unit (Q)");
        QToolButton *inside = buttonWithTip(bar, "Marquee-select inside group (Q)");
        QVERIFY(unit && inside);
        QVERIFY(!bar->isVisible());

        board.items[0]->setSelected(true);
        QVERIFY(!bar->isVisible()); // an image is not a group
        board.group->setSelected(true);
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->pos(), QPoint((canvas.viewport()->width() - bar->width()) / 2, 12));
        QVERIFY(unit->isChecked() && !inside->isChecked());

        canvas.scene->clearSelection();
        QVERIFY(!bar->isVisible());
        canvas.setGroupMarqueeMode(true); // nothing selected, the mode alone shows it
        QVERIFY(bar->isVisible());
        QVERIFY(inside->isChecked() && !unit->isChecked());
        canvas.setGroupMarqueeMode(false);
        QVERIFY(!bar->isVisible());

        // A resize keeps it centred; a viewport narrower than the bar puts it at x 0.
        board.group->setSelected(true);
        canvas.resize(500, 400);
        QTRY_COMPARE(bar->pos(), QPoint((canvas.viewport()->width() - bar->width()) / 2, 12));
        canvas.resize(bar->width() - 30, 400);
        QTRY_VERIFY(canvas.viewport()->width() < bar->width());
        QCOMPARE(bar->pos(), QPoint(0, 12));
    }

    // The bars' icons show white on their dark capsule: every drawn pixel of each icon is
    // white (the icon files draw in black as loaded).
    void barIconsAreWhite()
    {
        Board board;
        for (QWidget *bar : {static_cast<QWidget *>(board.canvas->groupModeBar),
                             static_cast<QWidget *>(board.canvas->selectionFilterBar)}) {
            const QList<QToolButton *> buttons = bar->findChildren<QToolButton *>();
            QVERIFY(!buttons.isEmpty());
            for (QToolButton *button : buttons) {
                const QImage icon = button->icon().pixmap(QSize(18, 18)).toImage().convertToFormat(
                    QImage::Format_ARGB32);
                int drawn = 0;
                for (int y = 0; y < icon.height(); ++y) {
                    for (int x = 0; x < icon.width(); ++x) {
                        const QColor c = icon.pixelColor(x, y);
                        if (c.alpha() < 100)
                            continue;
                        ++drawn;
                        QVERIFY2(c.red() > 240 && c.green() > 240 && c.blue() > 240,
                                 qPrintable(button->toolTip() + QLatin1String(": ") + c.name()));
                    }
                }
                QVERIFY2(drawn > 0, qPrintable(button->toolTip()));
            }
        }
    }

    // A click on the other button switches the mode (one signal); a click on the button
    // of the mode in force keeps it checked and changes nothing; the group-marquee key
    // moves the check.
    void groupModeButtonsSwitchTheMode()
    {
        Board board;
        ImageCanvas &canvas = *board.canvas;
        GroupModeBar *bar = canvas.groupModeBar;
        QToolButton *unit = buttonWithTip(bar, "Select group as one unit (Q)");
        QToolButton *inside = buttonWithTip(bar, "Marquee-select inside group (Q)");
        board.group->setSelected(true);
        QSignalSpy toggled(&canvas, &ImageCanvas::groupMarqueeModeToggled);

        QTest::mouseClick(unit, Qt::LeftButton); // already in force
        QVERIFY(!canvas.groupMarqueeMode);
        QVERIFY(unit->isChecked() && !inside->isChecked());
        QCOMPARE(toggled.size(), 0);

        QTest::mouseClick(inside, Qt::LeftButton);
        QVERIFY(canvas.groupMarqueeMode);
        QVERIFY(inside->isChecked() && !unit->isChecked());
        QCOMPARE(toggled.size(), 1);
        QCOMPARE(toggled.back().front().toBool(), true);

        QTest::mouseClick(inside, Qt::LeftButton); // again: stays checked, nothing emitted
        QVERIFY(canvas.groupMarqueeMode);
        QVERIFY(inside->isChecked() && !unit->isChecked());
        QCOMPARE(toggled.size(), 1);

        canvas.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&canvas));
        canvas.setFocus();
        QVERIFY(canvas.hasFocus());
        QTest::keyClick(&canvas, Qt::Key_Q);
        QVERIFY(!canvas.groupMarqueeMode);
        QVERIFY(unit->isChecked() && !inside->isChecked());
        QCOMPARE(toggled.size(), 2);
        QTest::keyClick(&canvas, Qt::Key_Q);
        QVERIFY(inside->isChecked() && !unit->isChecked());
        QCOMPARE(toggled.size(), 3);
    }
};

CORVANA_TEST_MAIN(TestSelectionBars)
#include "tst_selectionbars.moc"
