// Compact rows (Shift+P) and distribute (Shift+D) pressed on the board of the shown main
// window, and sort with members of turned and scaled groups: the rows and lines they
// make, measured on the board with the items' titles, their undo entries, and what a
// locked canvas, a running tool mode or a too small selection do.

#include "TestMain.h"

#include "BoardFixtures.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "commands/SelectionSets.h"
#include "items/GroupItem.h"
#include "items/MovableTextItem.h"

#include <QGraphicsScene>
#include <QSignalSpy>
#include <QUndoStack>

#include <algorithm>
#include <cmath>
#include <map>

using corvana::test::solidImage;

namespace {

constexpr double kEps = 1e-6;

bool near(double a, double b, double eps = kEps)
{
    return std::abs(a - b) <= eps;
}

bool near(QPointF a, QPointF b, double eps = kEps)
{
    return near(a.x(), b.x(), eps) && near(a.y(), b.y(), eps);
}

QString pointText(QPointF p)
{
    return QStringLiteral("(%1, %2)").arg(p.x()).arg(p.y());
}

// One image of a board fixture: its name, its rectangle on the board, and whether it
// goes into the turned and scaled group (then the image has the rectangle's size before
// the group turns and scales it, and its centre lands on the rectangle's centre; the
// group itself is not selected).
struct Placed
{
    QString name;
    QRectF rect;
    bool inTurnedGroup = false;
};

// "A 0 0 100 100; B* 300 40 100 100": name, x, y, width, height; a star puts the image
// into the turned group.
std::vector<Placed> parseBoard(const QString &text)
{
    std::vector<Placed> placed;
    for (const QString &part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList words = part.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        Placed p;
        p.name = words[0];
        if (p.name.endsWith(QLatin1Char('*'))) {
            p.name.chop(1);
            p.inTurnedGroup = true;
        }
        p.rect = QRectF(words[1].toDouble(), words[2].toDouble(), words[3].toDouble(), words[4].toDouble());
        placed.push_back(p);
    }
    return placed;
}

// The items' rectangles with titles, by name.
using Rects = std::map<QString, QRectF>;

QPointF meanCentre(const Rects &rects)
{
    QPointF sum;
    for (const auto &[name, rect] : rects)
        sum += rect.center();
    return sum / double(rects.size());
}

QRectF unionOf(const Rects &rects)
{
    QRectF box;
    for (const auto &[name, rect] : rects)
        box = box.united(rect);
    return box;
}

// The rows the rectangles form - rows top to bottom, each left to right, "A B / C" - or
// what is wrong with them as compact rows: every row's items share a top and stand
// `spacing` apart, all rows start at the same x, and each row's top is `spacing` below
// the lowest bottom of the row above.
QString compactRowsOf(const Rects &rects, double spacing)
{
    std::vector<std::pair<QString, QRectF>> items(rects.begin(), rects.end());
    std::sort(items.begin(), items.end(), [](const auto &a, const auto &b) {
        return near(a.second.top(), b.second.top()) ? a.second.left() < b.second.left() : a.second.top() < b.second.top();
    });
    std::vector<std::vector<std::pair<QString, QRectF>>> rows;
    for (const auto &item : items) {
        if (rows.empty() || !near(rows.back().front().second.top(), item.second.top()))
            rows.emplace_back();
        rows.back().push_back(item);
    }
    QStringList faults;
    QStringList rowTexts;
    double previousBottom = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        QStringList names;
        double bottom = rows[r].front().second.bottom();
        for (std::size_t i = 0; i < rows[r].size(); ++i) {
            const auto &[name, rect] = rows[r][i];
            names << name;
            bottom = std::max(bottom, rect.bottom());
            if (i > 0 && !near(rect.left() - rows[r][i - 1].second.right(), spacing))
                faults << QStringLiteral("gap before %1 is %2").arg(name).arg(rect.left() - rows[r][i - 1].second.right());
        }
        if (!near(rows[r].front().second.left(), rows.front().front().second.left()))
            faults << QStringLiteral("row %1 starts at another x").arg(r + 1);
        if (r > 0 && !near(rows[r].front().second.top() - previousBottom, spacing))
            faults << QStringLiteral("row %1 is %2 below the row above")
                          .arg(r + 1)
                          .arg(rows[r].front().second.top() - previousBottom);
        previousBottom = bottom;
        rowTexts << names.join(QLatin1Char(' '));
    }
    return faults.isEmpty() ? rowTexts.join(QStringLiteral(" / ")) : faults.join(QStringLiteral("; "));
}

// The line the rectangles form - "row: A B C" or "column: A B C" in order along it - or
// what is wrong with it as a distributed line about `centre`: neighbours `spacing` apart,
// each centred across the line on the centre, and the whole line centred on it.
QString lineOf(const Rects &rects, double spacing, QPointF centre)
{
    std::vector<std::pair<QString, QRectF>> items(rects.begin(), rects.end());
    const bool column = std::all_of(items.begin(), items.end(),
                                    [&](const auto &item) { return near(item.second.center().x(), centre.x()); });
    const bool row = std::all_of(items.begin(), items.end(),
                                 [&](const auto &item) { return near(item.second.center().y(), centre.y()); });
    if (column == row)
        return QStringLiteral("not one line centred on %1").arg(pointText(centre));
    std::sort(items.begin(), items.end(), [column](const auto &a, const auto &b) {
        return column ? a.second.top() < b.second.top() : a.second.left() < b.second.left();
    });
    QStringList faults;
    QStringList names;
    for (std::size_t i = 0; i < items.size(); ++i) {
        names << items[i].first;
        if (i == 0)
            continue;
        const double gap = column ? items[i].second.top() - items[i - 1].second.bottom()
                                  : items[i].second.left() - items[i - 1].second.right();
        if (!near(gap, spacing))
            faults << QStringLiteral("gap before %1 is %2").arg(items[i].first).arg(gap);
    }
    if (!near(unionOf(rects).center(), centre))
        faults << QStringLiteral("line centred on %1").arg(pointText(unionOf(rects).center()));
    if (!faults.isEmpty())
        return faults.join(QStringLiteral("; "));
    return (column ? QStringLiteral("column: ") : QStringLiteral("row: ")) + names.join(QLatin1Char(' '));
}

} // namespace

class TestRowLayout : public QObject
{
    Q_OBJECT
private:
    MainWindow *m_window = nullptr;
    ImageCanvas *m_canvas = nullptr;
    std::map<QString, MovableImageItem *> m_items;
    GroupItem *m_turnedGroup = nullptr;
    double m_groupTurn = 30;
    double m_groupScale = 1.5;

    // Puts the fixture's images on the empty board and selects them in fixture order.
    void build(const QString &board)
    {
        for (const Placed &p : parseBoard(board)) {
            auto *item = new MovableImageItem(solidImage(p.rect.size().toSize()));
            m_canvas->addItem(item);
            if (p.inTurnedGroup) {
                if (!m_turnedGroup) {
                    m_turnedGroup = new GroupItem(m_canvas);
                    m_canvas->scene->addItem(m_turnedGroup);
                    m_turnedGroup->setPos(150, -250);
                    m_turnedGroup->setRotation(m_groupTurn);
                    m_turnedGroup->setScale(m_groupScale);
                }
                m_turnedGroup->addItem(item);
                item->setRotation(0);
                item->setScale(1);
                const QPointF centreInGroup = m_turnedGroup->mapFromScene(p.rect.center());
                item->setPos(centreInGroup - item->boundingRect().center());
            } else {
                item->setPos(p.rect.topLeft());
            }
            m_items[p.name] = item;
        }
        if (m_turnedGroup)
            m_turnedGroup->relayoutNow();
        for (const Placed &p : parseBoard(board))
            m_items[p.name]->setSelected(true);
    }
    // A title attached above the named image (its host carries it along).
    MovableTextItem *addTitle(const QString &host, const QString &text)
    {
        auto *title = new MovableTextItem(text);
        m_canvas->addItem(title);
        // Above the host and reaching past its left edge.
        title->setPos(m_items[host]->sceneBoundingRect().topLeft() - QPointF(60, 40));
        title->attachTo(m_items[host]);
        m_items[QStringLiteral("title of ") + host] = title;
        return title;
    }
    Rects rectsNow(const QStringList &names) const
    {
        Rects rects;
        for (const QString &name : names)
            rects[name] = sceneRectWithTitles(m_items.at(name));
        return rects;
    }
    QStringList imageNames() const
    {
        QStringList names;
        for (const auto &[name, item] : m_items) {
            if (!name.startsWith(QLatin1String("title of ")))
                names << name;
        }
        return names;
    }
    std::map<QString, QPointF> positions() const
    {
        std::map<QString, QPointF> places;
        for (const auto &[name, item] : m_items)
            places[name] = item->pos();
        return places;
    }
    // A key pressed as the user does, on the shown window whose board has the focus.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ShiftModifier)
    {
        QTest::keyClick(m_window->windowHandle(), key, modifiers);
    }

private slots:
    void initTestCase()
    {
        QSettings().clear();
        m_window = new MainWindow;
        m_window->show();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        m_canvas = m_window->canvas;
        QCOMPARE(QApplication::focusWidget(), m_canvas);
    }
    void cleanupTestCase()
    {
        m_canvas->undoStack->setClean();
        delete m_window;
    }
    void init()
    {
        m_canvas->setViewState(0, 0, 1.0);
        m_canvas->layoutSpacing = 1;
    }
    void cleanup()
    {
        if (m_canvas->toolMode != ModeIdle)
            m_canvas->cancelTransformMode();
        if (m_canvas->canvasLocked)
            m_canvas->toggleCanvasLockAction();
        m_canvas->clearCanvas();
        m_canvas->undoStack->clear();
        m_items.clear();
        m_turnedGroup = nullptr;
        m_groupTurn = 30;
        m_groupScale = 1.5;
    }

    // ---- compact rows ----

    void compactRowsClosesTheGaps_data()
    {
        QTest::addColumn<QString>("board");
        QTest::addColumn<int>("spacing");
        QTest::addColumn<QString>("rows");
        QTest::newRow("centres 40 apart, height 100: one row") << "A 0 0 100 100; B 300 40 100 100" << 7 << "A B";
        QTest::newRow("centres 60 apart: two rows") << "A 0 0 100 100; B 300 60 100 100" << 7 << "A / B";
        QTest::newRow("centres 0, 45, 90: the third starts a row")
            << "A 0 -50 100 100; B 200 -5 100 100; C 400 40 100 100" << 7 << "A B / C";
        QTest::newRow("a row with gaps of 200 and 10, tops differing")
            << "C 320 -5 40 90; A 0 0 50 80; B 250 10 60 60" << 4 << "A B C";
        QTest::newRow("rows starting at different x") << "A 100 0 100 50; B 250 0 100 50; C -200 300 100 50; D 0 300 80 50"
                                                     << 3 << "A B / C D";
        QTest::newRow("overlapping rows are set apart") << "A 0 0 100 100; B 20 70 100 100" << 5 << "A / B";
        QTest::newRow("spacing 0: neighbours touch") << "A 0 0 60 40; B 200 0 60 40; C 0 200 60 40" << 0 << "A B / C";
        QTest::newRow("a member of a turned, scaled group") << "A 0 0 100 100; B* 350 10 100 100; C -50 600 80 80" << 6
                                                            << "A B / C";
    }
    void compactRowsClosesTheGaps()
    {
        QFETCH(QString, board);
        QFETCH(int, spacing);
        QFETCH(QString, rows);
        m_canvas->layoutSpacing = spacing;
        build(board);
        const QStringList names = imageNames();
        const Rects before = rectsNow(names);
        const auto placesBefore = positions();

        press(Qt::Key_P);

        const Rects after = rectsNow(names);
        QCOMPARE(compactRowsOf(after, spacing), rows);
        QVERIFY2(near(meanCentre(after), meanCentre(before)), qPrintable(pointText(meanCentre(after))));
        for (const QString &name : names) // sizes never change
            QVERIFY(near(after.at(name).size().width(), before.at(name).size().width()));
        QCOMPARE(m_canvas->undoStack->count(), 1);
        QCOMPARE(m_canvas->undoStack->text(0), QStringLiteral("Compact rows"));

        // One undo puts every item back exactly; redo lays them out again.
        const auto placesAfter = positions();
        m_canvas->performUndo();
        QVERIFY(positions() == placesBefore);
        m_canvas->performRedo();
        QVERIFY(positions() == placesAfter);

        // Rows already compact push nothing.
        press(Qt::Key_P);
        QCOMPARE(m_canvas->undoStack->count(), 1);
        QVERIFY(positions() == placesAfter);
    }

    void compactRowsMeasuresItemsWithTheirTitles()
    {
        m_canvas->layoutSpacing = 5;
        build(QStringLiteral("A 0 100 100 100; B 400 100 100 100"));
        MovableTextItem *title = addTitle(QStringLiteral("B"), QStringLiteral("A long title over B"));
        title->setSelected(true); // a selected title is not laid out on its own
        const QPointF titleFromHost = title->scenePos() - m_items["B"]->scenePos();
        QVERIFY(title->sceneBoundingRect().left() < m_items["B"]->sceneBoundingRect().left());

        press(Qt::Key_P);

        const Rects after = rectsNow({QStringLiteral("A"), QStringLiteral("B")});
        QCOMPARE(compactRowsOf(after, 5), QStringLiteral("A B"));
        QVERIFY(near(title->scenePos() - m_items["B"]->scenePos(), titleFromHost));
        QCOMPARE(m_canvas->undoStack->count(), 1);
    }

    // ---- distribute ----

    void distributeLinesItemsUp_data()
    {
        QTest::addColumn<QString>("board");
        QTest::addColumn<int>("spacing");
        QTest::addColumn<QString>("line");
        QTest::newRow("a box 1000 x 200: a row by centres")
            << "B 500 20 100 80; A 0 0 120 200; C 880 60 120 100" << 3 << "row: A B C";
        QTest::newRow("a square box: a column") << "A 0 0 100 100; B 300 300 100 100" << 3 << "column: A B";
        QTest::newRow("two overlapping items in a tall box: the higher on top")
            << "B 0 60 100 200; A 20 0 100 200" << 4 << "column: A B";
        QTest::newRow("spacing 0: neighbours touch") << "A 0 0 50 50; B 200 0 50 50; C 400 10 50 50" << 0
                                                     << "row: A B C";
        QTest::newRow("a member of a turned, scaled group") << "A 0 0 100 100; B* 400 0 100 100; C 900 50 80 80" << 2
                                                            << "row: A B C";
    }
    void distributeLinesItemsUp()
    {
        QFETCH(QString, board);
        QFETCH(int, spacing);
        QFETCH(QString, line);
        m_canvas->layoutSpacing = spacing;
        build(board);
        const QStringList names = imageNames();
        const QPointF centre = unionOf(rectsNow(names)).center();
        const auto placesBefore = positions();

        press(Qt::Key_D);

        QCOMPARE(lineOf(rectsNow(names), spacing, centre), line);
        QCOMPARE(m_canvas->undoStack->count(), 1);
        QCOMPARE(m_canvas->undoStack->text(0), QStringLiteral("Move %1 item(s)").arg(names.size()));
        const auto placesAfter = positions();
        m_canvas->performUndo();
        QVERIFY(positions() == placesBefore);
        m_canvas->performRedo();
        QVERIFY(positions() == placesAfter);

        // Already lined up: nothing moves, no entry.
        press(Qt::Key_D);
        QCOMPARE(m_canvas->undoStack->count(), 1);
        QVERIFY(positions() == placesAfter);
    }

    void distributeSpacesTitledItemsAndLeavesSelectedGroups()
    {
        m_canvas->layoutSpacing = 6;
        build(QStringLiteral("A 0 0 100 100; B 300 30 100 100; C 700 0 100 100"));
        MovableTextItem *title = addTitle(QStringLiteral("B"), QStringLiteral("Title of B"));
        const QPointF titleFromHost = title->scenePos() - m_items["B"]->scenePos();
        // B and C sit in a group that is selected with them: the group stays, its
        // members take part.
        auto *group = new GroupItem(m_canvas);
        m_canvas->scene->addItem(group);
        group->addItem(m_items["B"]);
        group->addItem(m_items["C"]);
        group->relayoutNow();
        group->setSelected(true);
        const QPointF groupPos = group->pos();
        const QStringList names = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
        const QPointF centre = unionOf(rectsNow(names)).center();

        press(Qt::Key_D);

        QCOMPARE(lineOf(rectsNow(names), 6, centre), QStringLiteral("row: A B C"));
        QVERIFY(near(title->scenePos() - m_items["B"]->scenePos(), titleFromHost));
        QCOMPARE(group->pos(), groupPos);
        QCOMPARE(m_canvas->undoStack->text(0), QStringLiteral("Move 3 item(s)"));
    }

    // ---- sort of members of turned and scaled groups ----

    // The same rectangles, once as top-level images and once with two of them inside a
    // group turned a quarter and scaled 2 (so that their rectangles keep whole sizes):
    // the sort puts every rectangle in the same place.
    void sortPlacesGroupMembersLikeTopLevelItems()
    {
        m_groupTurn = 90;
        m_groupScale = 2;
        const QString nested = QStringLiteral("A 0 0 120 90; B* 300 50 100 60; C* 600 -40 70 140; D 100 400 60 30");
        build(nested);
        const QStringList names = imageNames();
        const Rects nestedBefore = rectsNow(names);
        press(Qt::Key_S);
        const Rects nestedAfter = rectsNow(names);
        cleanup();

        // Top-level images standing exactly where the nested ones showed.
        QStringList flat;
        for (const auto &[name, rect] : nestedBefore)
            flat << QStringLiteral("%1 %2 %3 %4 %5").arg(name).arg(rect.x(), 0, 'g', 17).arg(rect.y(), 0, 'g', 17)
                        .arg(rect.width(), 0, 'g', 17).arg(rect.height(), 0, 'g', 17);
        build(flat.join(QLatin1Char(';')));
        for (const QString &name : names)
            QVERIFY(near(rectsNow(names).at(name).bottomRight(), nestedBefore.at(name).bottomRight(), 1e-6));
        press(Qt::Key_S);
        const Rects flatAfter = rectsNow(names);
        for (const QString &name : names)
            QVERIFY2(near(nestedAfter.at(name).topLeft(), flatAfter.at(name).topLeft(), 1e-6),
                     qPrintable(name + QLatin1Char(' ') + pointText(nestedAfter.at(name).topLeft()) + QLatin1String(" vs ")
                                + pointText(flatAfter.at(name).topLeft())));
    }

    // ---- refusals ----

    void nothingHappensWithoutAUsableSelection_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<int>("toasts");
        QTest::newRow("locked: Shift+P") << "locked" << Qt::Key_P << 1;
        QTest::newRow("locked: Shift+D") << "locked" << Qt::Key_D << 1;
        QTest::newRow("rotate mode: Shift+P") << "rotate" << Qt::Key_P << 0;
        QTest::newRow("rotate mode: Shift+D") << "rotate" << Qt::Key_D << 0;
        QTest::newRow("one item: Shift+P") << "one" << Qt::Key_P << 0;
        QTest::newRow("one item: Shift+D") << "one" << Qt::Key_D << 0;
    }
    void nothingHappensWithoutAUsableSelection()
    {
        QFETCH(QString, situation);
        QFETCH(Qt::Key, key);
        QFETCH(int, toasts);
        build(QStringLiteral("A 0 0 100 100; B 300 40 100 100"));
        if (situation == QLatin1String("locked")) {
            m_canvas->toggleCanvasLockAction();
            m_canvas->lockToastShownMs = -1;
        } else if (situation == QLatin1String("rotate")) {
            m_canvas->activateRotateMode();
            QCOMPARE(m_canvas->toolMode, int(ModeRotate));
        } else {
            m_items["B"]->setSelected(false);
        }
        QSignalSpy toastSpy(m_canvas, &ImageCanvas::undoToastRequested);
        const auto placesBefore = positions();

        press(key);

        QVERIFY(positions() == placesBefore);
        QCOMPARE(m_canvas->undoStack->count(), 0);
        QCOMPARE(int(toastSpy.count()), toasts);
    }
};

CORVANA_TEST_MAIN(TestRowLayout)
#include "tst_rowlayout.moc"
