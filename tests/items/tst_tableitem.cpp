// The table item: its model and layout rules, structure operations, painting and
// rasters, copies, and in-place editing driven by real key and mouse events sent to a
// shown view.
#include "TestMain.h"

#include "FifoWatch.h"
#include "PointerEvents.h"
#include "canvas/ImageCanvas.h"
#include "items/TableItem.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPainter>
#include <QShortcut>
#include <QSignalSpy>
#include <QStyleOptionGraphicsItem>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>

#include <functional>

using corvana::test::FifoWatch;
using corvana::test::sendMouse;

namespace {

// The plain text of a cell; empty without a document.
QString cellText(TableItem *table, int row, int col)
{
    // Reads the array directly, because cellDocument would create a document for a blank cell, and
    // checks for blank cells would change what they look at.
    const TextDocument *document = table->cells[size_t(row)][size_t(col)];
    return document ? document->toPlainText() : QString();
}

// Writes behind the table's back. The colour is applied after the text, since setPlainText
// replaces the contents, and refreshLayout is needed because row heights depend on the new text.
void setCellText(TableItem *table, int row, int col, const QString &text)
{
    TextDocument *document = table->cellDocument(row, col);
    document->setPlainText(text);
    setCellTextColor(document);
    table->refreshLayout();
}

// A shown, active view with one table at the scene origin (view scale 1, the scene
// origin 40 pixels into the viewport).
struct ShownTable
{
    // The scene is declared before the view and so is destroyed after it. It also owns the table
    // once that has been added.
    QGraphicsScene scene;
    QGraphicsView view;
    TableItem *table = nullptr;

    ShownTable(int rows, int cols)
    {
        view.setScene(&scene);
        view.resize(700, 500);
        table = new TableItem(rows, cols);
        scene.addItem(table);
        // The scene rectangle is smaller than the viewport, so the alignment places it: its corner
        // (-40, -40) sits at viewport (0, 0), and a table point p is at pixel p + 40.
        scene.setSceneRect(-40, -40, 640, 440);
        view.setAlignment(Qt::AlignLeft | Qt::AlignTop);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.show();
        view.activateWindow();
        // Key events and item focus need an active window. QVERIFY returns from the constructor on
        // failure, so it comes last, when the members are set.
        QVERIFY(QTest::qWaitForWindowActive(&view));
    }

    // Goes through the item's own mapping and rounds to whole pixels, so fractional positions such
    // as a button's centre can be off by up to half a pixel.
    QPoint at(QPointF itemPoint) const { return view.mapFromScene(table->mapToScene(itemPoint)); }
    QPoint centre(int row, int col) const { return at(table->cellRect(row, col).center()); }
    QWidget *viewport() const { return view.viewport(); }
    // Keys go to the view, which passes them on to the scene's focus item. They reach the table
    // only while it has the focus.
    void key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(&view, Qt::Key(key), mods); }
    void press(QPoint p) { sendMouse(viewport(), QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton); }
    // A move with the left button held is a drag; hover sends the same event type with no button
    // held, which the view turns into hover events for the item.
    void move(QPoint p) { sendMouse(viewport(), QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton); }
    void release(QPoint p) { sendMouse(viewport(), QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton); }
    void hover(QPoint p) { sendMouse(viewport(), QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton); }
    void drag(QPoint from, const QList<QPoint> &through)
    {
        press(from);
        for (const QPoint &p : through)
            move(p);
        // With no points to pass through, the release falls on the press point and the drag
        // becomes a click.
        release(through.isEmpty() ? from : through.last());
    }
};

// Drops the alpha, so a comparison with an opaque colour looks at red, green and blue alone.
// Transparency is tested separately with qAlpha.
QColor rgbAt(const QImage &image, int x, int y)
{
    return QColor::fromRgb(image.pixel(x, y));
}

} // namespace

// Tests of the model, the layout and the rasters work on a bare TableItem. Those that depend on
// focus, keys or the mouse use ShownTable, as the events have to travel through a real view.
class TestTableItem : public QObject
{
    Q_OBJECT
private slots:
    void newTableIsAnEmptyGridOfDefaultCells()
    {
        TableItem table(1, 1);
        QVERIFY(table.isTableItem());
        QVERIFY(!table.isTextItem() && !table.isDrawItem() && !table.isAnnotationItem() && !table.isAnimated());
        QVERIFY(table.pixels.isNull());
        QVERIFY(table.flags() & QGraphicsItem::ItemIsFocusable);
        QVERIFY(table.acceptHoverEvents());
        QCOMPARE(table.cellRect(0, 0), QRectF(0, 0, 54, 30));
        // The grid has a margin of 16 at the left and top and 22.5 at the right and bottom: 54 +
        // 38.5 = 92.5 and 30 + 38.5 = 68.5.
        QCOMPARE(table.boundingRect(), QRectF(-16, -16, 92.5, 68.5));
        QCOMPARE(table.cellHtml(0, 0), QString());
        // A cell has no document until something asks for one, and a null entry counts as an empty
        // cell.
        QVERIFY(!table.cells[0][0]);
        QCOMPARE(table.contentSerial(), 0);
        QCOMPARE(table.backgroundColor, QColor(35, 35, 38));
        QCOMPARE(table.gridColor, QColor(100, 100, 100));
        QPainter painter;
        // The painter is not active on any device, and the table answers that it has painted
        // nothing.
        QVERIFY(!table.paintContent(&painter));

        // A table has at least one row and one column, whatever the constructor or resizeGrid is
        // given.
        TableItem clamped(0, -3);
        QCOMPARE(clamped.rowCount(), 1);
        QCOMPARE(clamped.columnCount(), 1);
        clamped.resizeGrid(3, 4);
        QCOMPARE(clamped.rowCount(), 3);
        QCOMPARE(clamped.columnCount(), 4);
        clamped.resizeGrid(0, 0);
        QCOMPARE(clamped.rowCount(), 1);
        QCOMPARE(clamped.columnCount(), 1);
        QCOMPARE(clamped.boundingRect(), QRectF(-16, -16, 92.5, 68.5));

        // A cell document: 10 point default font, no margin, text width = column - 8,
        // light text.
        TextDocument *document = table.cellDocument(0, 0);
        QVERIFY(document);
        QCOMPARE(document->defaultFont().pointSize(), 10);
        QCOMPARE(document->documentMargin(), 0.0);
        // The default column of 54 less an inset of 4 on each side.
        QCOMPARE(document->textWidth(), 46.0);
        // Positions outside the grid give null instead of growing the table.
        QVERIFY(!table.cellDocument(1, 0));
        QVERIFY(!table.cellDocument(0, -1));
        // Still empty: it answers the same as a cell without a document.
        QCOMPARE(table.cellHtml(0, 0), QString());
    }

    void rowHeightsFollowFloorsAndContent()
    {
        TableItem table(3, 2);
        QSignalSpy changed(&table, &TableItem::contentChanged);
        // Four lines are taller than the default row of 30, so the content decides the height:
        // text plus 8 for the insets.
        setCellText(&table, 0, 0, QStringLiteral("one\ntwo\nthree\nfour"));
        const double textHeight = table.cells[0][0]->size().height();
        QVERIFY(textHeight > 30);
        QCOMPARE(table.rowHeights[0], textHeight + 8);
        // A manual floor below 16 is raised to 16, and it replaces the default of 30, so an empty
        // row can be made lower than a new one.
        table.setManualRowFloor(1, 10);
        QCOMPARE(table.rowFloors[1], 16.0);
        QCOMPARE(table.rowHeights[1], 16.0);
        // A negative floor becomes 0, which stands for no manual floor, and the row returns to the
        // default 30.
        table.setManualRowFloor(1, -5);
        QCOMPARE(table.rowFloors[1], 0.0);
        QCOMPARE(table.rowHeights[1], 30.0);
        table.setManualRowFloor(2, 80);
        QCOMPARE(table.rowHeights[2], 80.0);
        // A floor below the content never cuts it.
        table.setManualRowFloor(0, 20);
        QCOMPARE(table.rowHeights[0], textHeight + 8);
        // Columns share the lower limit of 16.
        table.setColumnWidth(1, 3);
        QCOMPARE(table.columnWidths[1], 16.0);
        // Setting a value that is already in force, or a column that does not exist, must neither
        // signal nor raise the serial. Otherwise anything that refreshes on either of them would
        // work for nothing.
        const int before = changed.size();
        const int serial = table.contentSerial();
        table.setColumnWidth(1, 16);
        table.setManualRowFloor(2, 80);
        table.setColumnWidth(7, 100);
        QCOMPARE(changed.size(), before);
        QCOMPARE(table.contentSerial(), serial);
        // A wider column rewraps its documents.
        table.setColumnWidth(0, 200);
        QCOMPARE(table.cells[0][0]->textWidth(), 192.0);
        const double w = 200 + 16;
        const double h = table.totalHeight();
        QCOMPARE(table.boundingRect(), QRectF(-16, -16, w + 38.5, h + 38.5));
        // The column zone is a strip of 17.5 to both sides of the right edge, from the top margin
        // down to the grid's bottom. The row zone is the same about the bottom edge.
        QCOMPARE(table.columnButtonZone, QRectF(w - 17.5, -16, 35, h + 16));
        QCOMPARE(table.rowButtonZone, QRectF(-16, h - 17.5, w + 16, 35));
    }

    // Border kind 0 is none, 1 a column and 2 a row; the index names the column or row that a drag
    // there would resize. Position -1 means no cell or no border.
    void geometryQueries_data()
    {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<bool>("inside");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("col");
        QTest::addColumn<int>("borderKind");
        QTest::addColumn<int>("borderIndex");
        // Columns 54 + 100 + 54 (W 208), rows 30 + 30 (H 60).
        QTest::newRow("origin") << QPointF(0, 0) << true << 0 << 0 << 0 << -1;
        QTest::newRow("second column") << QPointF(60, 40) << true << 1 << 1 << 0 << -1;
        // This point is close to both the right and the bottom edge, and the column is preferred,
        // as at inner crossings.
        QTest::newRow("last cell") << QPointF(207.9, 59.9) << true << 1 << 2 << 1 << 2;
        QTest::newRow("inside the last cell") << QPointF(200, 50) << true << 1 << 2 << 0 << -1;
        // The right edge belongs to no cell, since cells include their left and top edges only,
        // but it can still be gripped to resize the last column.
        QTest::newRow("right edge") << QPointF(208, 10) << false << -1 << -1 << 1 << 2;
        QTest::newRow("bottom edge") << QPointF(10, 60) << false << -1 << -1 << 2 << 1;
        QTest::newRow("left of grid") << QPointF(-0.1, 10) << false << -1 << -1 << 0 << -1;
        QTest::newRow("column border") << QPointF(56.5, 20) << true << 0 << 1 << 1 << 0;
        // A border is gripped up to 3 units away, also outside the grid: -3 still counts and -3.5
        // does not.
        QTest::newRow("column border above grid") << QPointF(154, -3) << false << -1 << -1 << 1 << 1;
        QTest::newRow("too far above") << QPointF(154, -3.5) << false << -1 << -1 << 0 << -1;
        QTest::newRow("row border") << QPointF(100, 28) << true << 0 << 1 << 2 << 0;
        QTest::newRow("crossing prefers the column") << QPointF(54, 30) << true << 1 << 1 << 1 << 0;
        // The outer left and top edges have no column or row before them to resize.
        QTest::newRow("outer left edge") << QPointF(1, 10) << true << 0 << 0 << 0 << -1;
        QTest::newRow("outer top edge") << QPointF(10, 1) << true << 0 << 0 << 0 << -1;
    }
    void geometryQueries()
    {
        QFETCH(QPointF, point);
        QFETCH(bool, inside);
        QFETCH(int, row);
        QFETCH(int, col);
        QFETCH(int, borderKind);
        QFETCH(int, borderIndex);
        TableItem table(2, 3);
        table.setColumnWidth(1, 100);
        int r = -1;
        int c = -1;
        // The outputs start at -1 and must still read -1 when the point is outside.
        QCOMPARE(table.cellAt(point, &r, &c), inside);
        QCOMPARE(r, row);
        QCOMPARE(c, col);
        // Callers that only want to know whether a point is inside may pass null for both outputs.
        QCOMPARE(table.cellAt(point, nullptr, nullptr), inside);
        QCOMPARE(table.borderAt(point), std::make_pair(borderKind, borderIndex));
        QCOMPARE(table.cellRect(1, 2), QRectF(154, 30, 54, 30));
        QVERIFY(table.cellRect(2, 0).isNull());
        QVERIFY(table.cellRect(0, -1).isNull());
    }

    // The numbers are 1 and 2 for adding and removing a column, 3 and 4 for a row, and 0 for no
    // button. The centres lie 9 outside the grid and 8.5 to either side of the corner.
    void structureButtonsAnswerOnlyWhenShown_data()
    {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<int>("button");
        // W 108, H 60.
        QTest::newRow("add column") << QPointF(108 - 8.5, -9) << 1;
        // 6.9 off the centre is still on the button, which probes the edge of its hit area.
        QTest::newRow("remove column") << QPointF(108 + 8.5 + 6.9, -9) << 2;
        QTest::newRow("add row") << QPointF(-9, 60 - 8.5) << 3;
        QTest::newRow("remove row") << QPointF(-9, 60 + 8.5) << 4;
        // Halfway between the two column buttons, about 11 units from both centres, so neither may
        // answer.
        QTest::newRow("between") << QPointF(108, -9 + 7.5) << 0;
    }
    void structureButtonsAnswerOnlyWhenShown()
    {
        QFETCH(QPointF, point);
        QFETCH(int, button);
        TableItem table(2, 2);
        // Hidden buttons must not answer, or a click in the margin would change the table. The
        // column and row pairs are shown and tested apart.
        QCOMPARE(table.structureButtonAt(point), 0);
        table.showColumnButtons = true;
        QCOMPARE(table.structureButtonAt(point), button == 1 || button == 2 ? button : 0);
        table.showColumnButtons = false;
        table.showRowButtons = true;
        QCOMPARE(table.structureButtonAt(point), button == 3 || button == 4 ? button : 0);
    }

    void shapeFollowsSelection()
    {
        QGraphicsScene scene;
        auto *table = new TableItem(1, 2);
        scene.addItem(table);
        // Unselected, the table is hit from -4 at the left and top to 22.5 past the right and
        // bottom edges. Selecting it widens the shape to the whole bounding rectangle, margins and
        // button zones included.
        QCOMPARE(table->shape().boundingRect(), QRectF(-4, -4, 108 + 26.5, 30 + 26.5));
        table->setSelected(true);
        QCOMPARE(table->shape().boundingRect(), table->boundingRect());
    }

    // A flipped table is drawn mirrored about its grid's centre: its bounds take the wider
    // margin on a flipped axis so that their centre is the grid's, the queries answer for
    // what is drawn under an item point, the shape and the drawn parts are mirrored, and
    // Qt's own painting mirrors the body. Unflipping gives the unflipped geometry back.
    void flipsMirrorAboutTheGrid_data()
    {
        QTest::addColumn<bool>("horizontal");
        QTest::addColumn<bool>("vertical");
        QTest::newRow("horizontal") << true << false;
        QTest::newRow("vertical") << false << true;
        QTest::newRow("both") << true << true;
    }
    void flipsMirrorAboutTheGrid()
    {
        QFETCH(bool, horizontal);
        QFETCH(bool, vertical);
        QGraphicsScene scene;
        // Columns 54 + 100 + 54 (W 208), rows 30 + 40 (H 70).
        auto *table = new TableItem(2, 3);
        scene.addItem(table);
        // The row heights differ on purpose: with equal rows a vertical mirror that mixed up the
        // two rows could go unnoticed.
        table->setColumnWidth(1, 100);
        table->setManualRowFloor(1, 40);
        setCellText(table, 0, 0, QStringLiteral("MMM"));
        // Kept to check at the end that unflipping restores the bounds exactly.
        const QRectF unflipped = table->boundingRect();
        const int revision = table->contentSerial();
        table->setFlippedH(horizontal);
        table->setFlippedV(vertical);
        QVERIFY(table->contentSerial() > revision);
        const double w = 208;
        const double h = 70;
        // Takes a point of the unflipped layout to the place where it is drawn. With a horizontal
        // flip (10, 10) becomes (198, 10). The tests below state layout points and pass the
        // mirrored ones.
        const auto mirror = [&](QPointF p) { return QPointF(horizontal ? w - p.x() : p.x(), vertical ? h - p.y() : p.y()); };
        const QRectF bounds = table->boundingRect();
        // The centre of a flipped axis is the grid's.
        if (horizontal)
            QCOMPARE(bounds.center().x(), w / 2);
        if (vertical)
            QCOMPARE(bounds.center().y(), h / 2);
        // On a flipped axis both margins are 22.5, the wider of the two, so the centre of the
        // bounds is the grid's centre. An axis that is not flipped keeps 16 at its start.
        QCOMPARE(bounds.left(), horizontal ? -22.5 : -16.0);
        QCOMPARE(bounds.top(), vertical ? -22.5 : -16.0);
        QCOMPARE(bounds.right(), w + 22.5);
        QCOMPARE(bounds.bottom(), h + 22.5);
        QCOMPARE(table->gridRect(), QRectF(0, 0, w, h));

        // The cell drawn under a point, and the caret at the mirrored text.
        int row = -1;
        int col = -1;
        QVERIFY(table->cellAt(mirror(QPointF(10, 10)), &row, &col));
        QCOMPARE(QPoint(col, row), QPoint(0, 0));
        QVERIFY(table->cellAt(mirror(QPointF(60, 40)), &row, &col));
        QCOMPARE(QPoint(col, row), QPoint(1, 1));
        // A point at the drawn start of the text gives caret 0, and one past its end gives 3, the
        // length of the text.
        QCOMPARE(table->caretPositionAt(0, 0, mirror(QPointF(5, 10))), 0);
        QCOMPARE(table->caretPositionAt(0, 0, mirror(QPointF(50, 10))), 3);
        // Mirroring twice leads back to the start, so the same function converts in both
        // directions.
        QCOMPARE(table->layoutPoint(table->layoutPoint(QPointF(17, 23))), QPointF(17, 23));

        // Buttons where they are drawn.
        table->showColumnButtons = true;
        table->showRowButtons = true;
        QCOMPARE(table->structureButtonAt(mirror(QPointF(w - 8.5, -9))), int(TableItem::AddColumnButton));
        QCOMPARE(table->structureButtonAt(mirror(QPointF(w + 8.5, -9))), int(TableItem::RemoveColumnButton));
        QCOMPARE(table->structureButtonAt(mirror(QPointF(-9, h - 8.5))), int(TableItem::AddRowButton));
        QCOMPARE(table->structureButtonAt(mirror(QPointF(-9, h + 8.5))), int(TableItem::RemoveRowButton));
        // Mirroring swaps the corners of a rectangle and leaves a negative width or height, which
        // normalized() puts right.
        QVERIFY(table->shownRects().contains(QRectF(mirror(QPointF(w - 1, -17)), mirror(QPointF(w + 1, h + 1))).normalized()));
        table->showColumnButtons = false;
        table->showRowButtons = false;

        // Border lines in drawn order: each resizes the column (row) drawn before it.
        QCOMPARE(table->borderAt(QPointF(54, 20)), std::make_pair(1, horizontal ? 2 : 0));
        QCOMPARE(table->borderAt(QPointF(154, 20)), std::make_pair(1, 1));
        QCOMPARE(table->borderAt(QPointF(w, 20)), std::make_pair(1, horizontal ? 0 : 2));
        // Flipped vertically, row 1 with its 40 units is drawn on top, so the inner line moves
        // from 30 to 40 and resizes row 1; the bottom edge resizes row 0.
        QCOMPARE(table->borderAt(QPointF(20, vertical ? 40 : 30)), std::make_pair(2, vertical ? 1 : 0));
        QCOMPARE(table->borderAt(QPointF(20, h)), std::make_pair(2, vertical ? 0 : 1));
        QCOMPARE(table->borderAt(QPointF(0.5, 20)).first, 0);
        QCOMPARE(table->borderAt(QPointF(20, 0.5)).first, 0);

        // The shape as drawn.
        QCOMPARE(table->shape().boundingRect(),
                 QRectF(mirror(QPointF(-4, -4)), mirror(QPointF(w + 22.5, h + 22.5))).normalized());
        table->setSelected(true);
        QCOMPARE(table->shape().boundingRect(), QRectF(mirror(QPointF(-16, -16)), mirror(QPointF(w + 22.5, h + 22.5))).normalized());
        table->setSelected(false);

        // Qt's painting: the text of cell (0, 0) shows in the cell drawn in its place.
        QImage image(int(bounds.width()), int(bounds.height()), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            // Brings the corner of the bounds to pixel (0, 0), because the bounds start at
            // negative coordinates.
            painter.translate(-bounds.topLeft());
            QStyleOptionGraphicsItem option;
            table->paint(&painter, &option, nullptr);
        }
        // Counts bright pixels. The threshold of 140 lies between the grid lines at 100 and the
        // text at 220, so lines and background do not count.
        const auto lightIn = [&](const QRectF &itemRect) {
            const QRect area = itemRect.translated(-bounds.topLeft()).toRect();
            int light = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    light += qRed(image.pixel(x, y)) > 140 && qBlue(image.pixel(x, y)) > 140 ? 1 : 0;
            return light;
        };
        const QRectF cell00 = QRectF(mirror(QPointF(2, 2)), mirror(QPointF(52, 28))).normalized();
        QVERIFY(lightIn(cell00) > 10);
        // Equal counts for the whole grid and the one cell show that no text was drawn anywhere
        // else, such as in the unmirrored place.
        QCOMPARE(lightIn(QRectF(0, 0, w, h)), lightIn(cell00));

        table->setFlippedH(false);
        table->setFlippedV(false);
        QCOMPARE(table->boundingRect(), unflipped);
        QCOMPARE(table->borderAt(QPointF(54, 20)), std::make_pair(1, 0));
    }

    void structureOperationsMoveCellsAndSizes()
    {
        TableItem table(2, 2);
        setCellText(&table, 0, 0, QStringLiteral("a"));
        setCellText(&table, 0, 1, QStringLiteral("b"));
        setCellText(&table, 1, 0, QStringLiteral("c"));
        setCellText(&table, 1, 1, QStringLiteral("d"));
        table.setColumnWidth(1, 70);
        table.setManualRowFloor(1, 40);
        QSignalSpy changed(&table, &TableItem::contentChanged);

        // The HTML lists are given per new column, from the top down. The first list has one
        // entry, so row 1 stays blank, and the empty string in the second leaves row 0 blank.
        table.insertColumns(1, {60, 61}, {{QStringLiteral("<b>x</b>")}, {QString(), QStringLiteral("y")}});
        QCOMPARE(table.columnWidths, (std::vector<double>{54, 60, 61, 70}));
        QCOMPARE(cellText(&table, 0, 1), QStringLiteral("x"));
        QCOMPARE(table.cellDocument(0, 1)->begin().begin().fragment().charFormat().fontWeight(), int(QFont::Bold));
        // Blank entries create no document at all.
        QVERIFY(!table.cells[0][2] && !table.cells[1][1]);
        QCOMPARE(cellText(&table, 1, 2), QStringLiteral("y"));
        QCOMPARE(cellText(&table, 0, 3), QStringLiteral("b"));
        // Two columns inserted by one call are announced once.
        QCOMPARE(changed.size(), 1);

        // The arguments are the position, the heights, the manual floors and the HTML per row. The
        // floor of 50 outweighs the height of 30.
        table.insertRows(0, {30}, {50}, {{QStringLiteral("top")}});
        QCOMPARE(table.rowCount(), 3);
        QCOMPARE(table.rowFloors, (std::vector<double>{50, 0, 40}));
        QCOMPARE(table.rowHeights[0], 50.0);
        QCOMPARE(cellText(&table, 0, 0), QStringLiteral("top"));
        QCOMPARE(cellText(&table, 1, 0), QStringLiteral("a"));

        // Refusals change nothing and say nothing.
        const int serial = table.contentSerial();
        const int signals_ = changed.size();
        // The grid is now 3 by 4. Refused are a position past the end, a negative one, an empty
        // insertion, a removal that runs over the end, one of no columns, and one that would leave
        // no row or column.
        table.insertColumns(5, {54}, {});
        table.insertColumns(0, {}, {});
        table.insertRows(-1, {30}, {0}, {});
        table.removeColumns(0, 4);
        table.removeColumns(3, 2);
        table.removeRows(0, 3);
        table.removeRows(-1, 1);
        table.removeColumns(0, 0);
        QCOMPARE(table.contentSerial(), serial);
        QCOMPARE(changed.size(), signals_);

        // Removes exactly the two columns inserted above, so the widths 54 and 70 and the text of
        // the old second column have to be back.
        table.removeColumns(1, 2);
        QCOMPARE(table.columnWidths, (std::vector<double>{54, 70}));
        QCOMPARE(cellText(&table, 1, 1), QStringLiteral("b"));
        table.removeRows(0, 1);
        QCOMPARE(table.rowFloors, (std::vector<double>{0, 40}));
        QCOMPARE(cellText(&table, 1, 0), QStringLiteral("c"));

        // A size of 0 or less asks for the default: a column of 54, and a row of 30 without a
        // manual floor.
        table.appendColumn(0);
        table.appendRow(-1);
        QCOMPARE(table.columnWidths.back(), 54.0);
        QCOMPARE(table.rowFloors.back(), 0.0);
        QCOMPARE(table.rowHeights.back(), 30.0);
        QVERIFY(!table.cells[2][2]);
        table.removeLastColumn();
        table.removeLastRow();
        QCOMPARE(table.columnCount(), 2);
        QCOMPARE(table.rowCount(), 2);
        QCOMPARE(cellText(&table, 1, 1), QStringLiteral("d"));

        // Removing the last column or row of a 1 by 1 table does nothing, which keeps the minimum
        // size.
        TableItem single(1, 1);
        single.removeLastColumn();
        single.removeLastRow();
        QCOMPARE(single.columnCount(), 1);
        QCOMPARE(single.rowCount(), 1);
    }

    void removingTheEditedCellEndsEditingAndOthersShiftIt()
    {
        ShownTable t(3, 4);
        TableItem *table = t.table;
        QSignalSpy finished(table, &TableItem::editingFinished);
        // Cell (1, 2) is followed through the changes: removing column 0 makes it (1, 1), removing
        // row 0 makes it (0, 1), and inserting a column in front makes it (0, 2).
        table->beginEditing(1, 2);
        table->removeColumns(0, 1);
        QVERIFY(table->editing);
        QCOMPARE(table->editCol, 1);
        table->removeRows(0, 1);
        QCOMPARE(table->editRow, 0);
        table->insertColumns(0, {54}, {});
        QCOMPARE(table->editCol, 2);
        // Being shifted is not an end of editing, so nothing has been signalled yet.
        QCOMPARE(finished.size(), 0);
        // This removes the edited column itself. The editor has lost its document and has to
        // close, with one signal.
        table->removeColumns(2, 1);
        QVERIFY(!table->editing);
        QCOMPARE(finished.size(), 1);

        // The table is down to 2 by 3, so (1, 2) lies in the last row and the last column; the two
        // shortcuts for removal must close the editor just like the general calls.
        table->beginEditing(1, 2);
        table->removeLastRow();
        QVERIFY(!table->editing);
        table->beginEditing(0, 2);
        table->removeLastColumn();
        QVERIFY(!table->editing);
        QCOMPARE(finished.size(), 3);
    }

    // Rows or columns inserted while a cell is in edit: at the edited row or column, or
    // before it, the editor moves with its cell; after it, it stays. Typing then goes on
    // in the same cell, wherever it now stands, and the new cells stay blank.
    void insertionsKeepTheEditorOnItsCell_data()
    {
        QTest::addColumn<bool>("rows");
        QTest::addColumn<int>("at");
        // QPoint is used as (row, column), so x() is the row. Two rows inserted at or above row 1
        // take the cell to row 3; below it the cell stays.
        QTest::addColumn<QPoint>("cellAfter"); // (row, column) of the edited cell afterwards
        QTest::newRow("two rows at the edited row") << true << 1 << QPoint(3, 1);
        QTest::newRow("two rows above it") << true << 0 << QPoint(3, 1);
        QTest::newRow("two rows below it") << true << 2 << QPoint(1, 1);
        QTest::newRow("two columns at the edited column") << false << 1 << QPoint(1, 3);
        QTest::newRow("two columns left of it") << false << 0 << QPoint(1, 3);
        QTest::newRow("two columns right of it") << false << 2 << QPoint(1, 1);
    }
    void insertionsKeepTheEditorOnItsCell()
    {
        QFETCH(bool, rows);
        QFETCH(int, at);
        QFETCH(QPoint, cellAfter);
        ShownTable t(3, 3);
        TableItem *table = t.table;
        setCellText(table, 1, 1, QStringLiteral("mid"));
        table->beginEditing(1, 1);
        // Puts the caret behind "mid", so that the letters typed next are appended.
        QTest::keyClick(&t.view, Qt::Key_End);
        QTest::keyClicks(&t.view, QStringLiteral("ab"));
        QCOMPARE(cellText(table, 1, 1), QStringLiteral("midab"));
        if (rows)
            table->insertRows(at, {30, 30}, {0, 0}, {});
        else
            table->insertColumns(at, {54, 54}, {});
        QVERIFY(table->editing);
        QCOMPARE(QPoint(table->editRow, table->editCol), cellAfter);
        // Typed without a new click: the letters must arrive in the shifted cell, behind the ones
        // already there, which shows that document and caret moved along with it.
        QTest::keyClicks(&t.view, QStringLiteral("cd"));
        QCOMPARE(cellText(table, cellAfter.x(), cellAfter.y()), QStringLiteral("midabcd"));
        // Every other cell is still blank.
        for (int r = 0; r < table->rowCount(); ++r)
            for (int c = 0; c < table->columnCount(); ++c)
                if (QPoint(r, c) != cellAfter)
                    QVERIFY2(cellText(table, r, c).isEmpty(), qPrintable(QStringLiteral("cell %1, %2").arg(r).arg(c)));
    }

    void copiesHoldTheirOwnSafeDocuments()
    {
        // The image source in the HTML names this pipe. Any attempt to load the picture would have
        // to open it, and the watch is asked about that at the end.
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("pipe"));
        FifoWatch watch(fifo);
        QVERIFY(watch.created());

        TableItem table(2, 2);
        table.setColumnWidth(1, 90);
        table.setManualRowFloor(1, 45);
        table.setCellHtml(0, 0, QStringLiteral("<b>bold</b> text"));
        table.setCellHtml(1, 1, QStringLiteral("pipe <img src=\"%1\" width=\"8\" height=\"8\">").arg(fifo));

        // The copy takes over sizes, floors and HTML, but has its own identity: another uuid, a
        // content serial starting at 0 and separate documents.
        TableItem copy(table);
        QCOMPARE(copy.columnWidths, table.columnWidths);
        QCOMPARE(copy.rowFloors, table.rowFloors);
        QCOMPARE(copy.rowHeights, table.rowHeights);
        QCOMPARE(copy.boundingRect(), table.boundingRect());
        QCOMPARE(copy.cellHtml(0, 0), table.cellHtml(0, 0));
        QCOMPARE(copy.cellHtml(1, 1), table.cellHtml(1, 1));
        // A blank cell stays without a document in the copy too.
        QVERIFY(!copy.cells[0][1]);
        QCOMPARE(copy.contentSerial(), 0);
        QVERIFY(copy.uuid != table.uuid);
        QVERIFY(copy.cells[0][0] != table.cells[0][0]);
        // QTextDocument::clone() would yield a plain QTextDocument, which loads images by its own
        // rules. The meta object shows that the copy holds the project's own document class.
        QCOMPARE(copy.cells[1][1]->metaObject(), &TextDocument::staticMetaObject);

        // Painting the copy lays out its image, and new HTML given to a copied cell (as
        // an undo would) names the file again: nothing may open it.
        const QImage raster = copy.renderToImage(2);
        copy.setCellHtml(0, 0, QStringLiteral("<b>again</b> <img src=\"%1\" width=\"9\" height=\"9\">").arg(fifo));
        copy.renderToImage(2);
        QVERIFY(!raster.isNull());
        QVERIFY(!watch.finish());

        // Edits stay apart.
        QCOMPARE(cellText(&table, 0, 0), QStringLiteral("bold text"));
        // Changing the original after copying must leave the copy at its default width of 54.
        table.setColumnWidth(0, 120);
        QCOMPARE(copy.columnWidths[0], 54.0);
    }

    void rastersShowBackgroundGridAndStayWithinTheCap()
    {
        TableItem table(1, 1);
        const QImage image = table.renderToImage(2);
        // The bounds of 92.5 by 68.5 at two pixels per unit.
        QCOMPARE(image.size(), QSize(185, 137));
        QCOMPARE(image.devicePixelRatio(), 2.0);
        QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
        // The margin around the grid is transparent.
        QCOMPARE(qAlpha(image.pixel(2, 2)), 0);
        QCOMPARE(qAlpha(image.pixel(180, 130)), 0);
        // The cell's inside is the background; grid lines run on the cell edges
        // (x = 0 and 54, y = 0 and 30 in item units, 32 px of margin at scale 2).
        QCOMPARE(rgbAt(image, 32 + 54, 32 + 30), QColor(35, 35, 38));
        QCOMPARE(rgbAt(image, 32, 32 + 30), QColor(100, 100, 100));
        QCOMPARE(rgbAt(image, 32 + 108, 32 + 30), QColor(100, 100, 100));
        QCOMPARE(rgbAt(image, 32 + 54, 32), QColor(100, 100, 100));
        QCOMPARE(rgbAt(image, 32 + 54, 32 + 60), QColor(100, 100, 100));
        // Two units below the top line the background shows again, so the line is thin.
        QCOMPARE(rgbAt(image, 32 + 54, 32 + 4), QColor(35, 35, 38));
        // Below scale 1 the whole table is scaled down into the smaller image, not cut.
        const QImage small = table.renderToImage(0.5);
        // 92.5 * 0.5 = 46.25 and 68.5 * 0.5 = 34.25, both rounded up so that no part of the bounds
        // is lost.
        QCOMPARE(small.size(), QSize(47, 35));
        QCOMPARE(small.devicePixelRatio(), 0.5);
        QCOMPARE(rgbAt(small, 8 + 14, 8 + 8), QColor(35, 35, 38));
        // Item x = 50, near the right end of the 54 unit cell; 30 pixels further down the line
        // below is x = 60, past the grid. Together they show that the table was scaled and not
        // cropped.
        QCOMPARE(rgbAt(small, 8 + 25, 8 + 13), QColor(35, 35, 38));
        QCOMPARE(qAlpha(small.pixel(8 + 30, 8 + 8)), 0);

        // A 64 x 64 table at the top raster scale: the longer side stays within 2048 px,
        // the other in proportion, and the grid is still painted.
        TableItem big(64, 64);
        const QRectF bounds = big.boundingRect();
        // The bounds are 3494.5 by 1958.5 units, nearly 28000 pixels wide at scale 8. The scale is
        // reduced to about 0.586, which gives 2048 by 1148.
        const QImage raster = big.renderToImage(8);
        QVERIFY(raster.width() <= 2048 && raster.height() <= 2048);
        QCOMPARE(std::max(raster.width(), raster.height()), 2048);
        // The scale really used is read from the device pixel ratio, and a caller has to do the
        // same to place the raster correctly.
        const double used = raster.devicePixelRatio();
        QVERIFY(used < 8);
        QCOMPARE(raster.width(), int(std::ceil(bounds.width() * used)));
        QCOMPARE(raster.height(), int(std::ceil(bounds.height() * used)));
        // The centre of the first cell, with the margin of 16 added before scaling.
        const QPointF middle((27 + 16) * used, (15 + 16) * used);
        QCOMPARE(rgbAt(raster, int(middle.x()), int(middle.y())), QColor(35, 35, 38));

        // Nonsense scales give a blank pixel instead of a failure.
        QCOMPARE(big.renderToImage(0).size(), QSize(1, 1));
        QCOMPARE(big.renderToImage(std::nan("")).size(), QSize(1, 1));
    }

    // The cells chosen include the first and the last, whose patches touch the grid's outer lines
    // and margins.
    void rasterPatchesMatchAWholeRaster_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("col");
        QTest::newRow("scale 1, inner cell") << 1.0 << 2 << 1;
        QTest::newRow("scale 0.75, inner cell") << 0.75 << 2 << 1;
        QTest::newRow("scale 1.25, inner cell") << 1.25 << 2 << 1;
        QTest::newRow("scale 0.75, last row and column") << 0.75 << 3 << 4;
        QTest::newRow("scale 1.75, last row and column") << 1.75 << 3 << 4;
        QTest::newRow("scale 0.5, first cell") << 0.5 << 0 << 0;
    }

    // Each change of an edited cell repaints only its area into the raster made before
    // it, and the raster then equals a whole new one; a change that moves rows (a row
    // grown by wrapped text) or is not local is not patched.
    void rasterPatchesMatchAWholeRaster()
    {
        QFETCH(double, scale);
        QFETCH(int, row);
        QFETCH(int, col);
        ShownTable t(4, 5);
        TableItem *table = t.table;
        // The odd width of 57.3 and the fractional scales place cell edges inside pixels. A patch
        // cut at the wrong pixel would leave a blended edge that differs from a whole raster.
        for (int c = 0; c < table->columnCount(); ++c)
            table->setColumnWidth(c, c == 2 ? 57.3 : 80);
        for (int r = 0; r < table->rowCount(); ++r) {
            for (int c = 0; c < table->columnCount(); ++c)
                setCellText(table, r, c, QStringLiteral("%1.%2").arg(r).arg(c));
        }
        table->beginEditing(row, col);
        // Stopped so that no blink falls between the patch and the whole raster it is compared
        // with.
        table->caretTimer->stop();

        QImage raster = table->renderToImage(scale);
        // Takes the serial, makes the change and asks the table to bring the existing raster up to
        // date from that serial. The flag says whether a patch is expected; if there was none, the
        // raster is replaced by a whole one so that the next step starts from a current picture.
        const auto patchAfter = [&](const char *what, const std::function<void()> &change, bool patched) {
            const int serial = table->contentSerial();
            change();
            QVERIFY2(table->contentSerial() > serial, what);
            QRect pixels;
            const bool done = table->repaintChangesSince(serial, raster, &pixels);
            QVERIFY2(done == patched, what);
            const QImage whole = table->renderToImage(scale);
            if (!done) {
                raster = whole;
                return;
            }
            // The patched area must be under half the raster in both directions. A table that
            // repainted everything would otherwise pass the pixel comparison as well.
            QVERIFY2(pixels.width() < raster.width() / 2 && pixels.height() < raster.height() / 2, what);
            QCOMPARE(raster.size(), whole.size());
            // Every pixel counts, not just those in the reported area, so a change that reached
            // outside the patch is found too.
            int differing = 0;
            for (int y = 0; y < whole.height(); ++y) {
                for (int x = 0; x < whole.width(); ++x)
                    differing += raster.pixel(x, y) != whole.pixel(x, y) ? 1 : 0;
            }
            QVERIFY2(differing == 0, qPrintable(QStringLiteral("%1: %2 pixels differ").arg(QLatin1String(what)).arg(differing)));
        };

        patchAfter("a letter", [&] { t.key(Qt::Key_W); }, true);
        patchAfter("a second letter", [&] { t.key(Qt::Key_M); }, true);
        patchAfter("a space", [&] { t.key(Qt::Key_Space); }, true);
        // The timer is stopped, so the blink is made by hand, once off and once on.
        patchAfter("a caret blink", [&] { table->toggleCaret(); }, true);
        patchAfter("the caret back", [&] { table->toggleCaret(); }, true);
        patchAfter("a selection", [&] { t.key(Qt::Key_Left, Qt::ShiftModifier); }, true);
        patchAfter("bold", [&] { t.key(Qt::Key_B, Qt::ControlModifier); }, true);
        patchAfter("a deletion", [&] { t.key(Qt::Key_Backspace); }, true);
        // Two changes between rasters: both areas.
        patchAfter("two letters", [&] {
            t.key(Qt::Key_X);
            t.key(Qt::Key_Y);
        }, true);
        // Going up or down alters two cells, the one left and the one entered, and the patch has
        // to cover both.
        patchAfter("another cell", [&] { t.key(row > 0 ? Qt::Key_Up : Qt::Key_Down); }, true);
        patchAfter("a letter there", [&] { t.key(Qt::Key_Q); }, true);
        // Wrapped text makes the row taller: the rows below move, nothing is patched.
        const double height = table->rowHeights[size_t(table->editRow)];
        patchAfter("wrapping words", [&] { QTest::keyClicks(&t.view, QStringLiteral(" wrapping words, wrapping words")); }, false);
        QVERIFY(table->rowHeights[size_t(table->editRow)] > height);
        patchAfter("a letter after the row grew", [&] { t.key(Qt::Key_Z); }, true);
        // A hover that shows the structure buttons is not local.
        table->setSelected(true);
        patchAfter("the buttons", [&] { t.hover(t.at(QPointF(table->totalWidth(), -9))); }, false);
        QVERIFY(table->showColumnButtons);
        // The buttons are still shown, yet a caret move is local again and must leave them intact.
        patchAfter("the caret beside the buttons", [&] { t.key(Qt::Key_Left); }, true);
        // A revision older than the patches remembered cannot be brought up to date.
        QVERIFY(!table->changedRectSince(0).isValid());
    }

    void paintShowsSelectionOutlineCaretAndButtons()
    {
        QGraphicsScene scene;
        auto *table = new TableItem(1, 1);
        scene.addItem(table);
        const double scale = 4;
        // Paints through paint(), as the scene would, at 4 pixels per unit with the corner of the
        // bounds at pixel (0, 0).
        auto paintAt = [&] {
            QImage image(int(92.5 * scale) + 1, int(68.5 * scale) + 1, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.scale(scale, scale);
            painter.translate(16, 16);
            QStyleOptionGraphicsItem option;
            table->paint(&painter, &option, nullptr);
            return image;
        };
        // Adds the margin and scales: item (0, 0) is at pixel (64, 64).
        auto pixel = [&](const QImage &image, QPointF itemPoint) {
            return rgbAt(image, int((itemPoint.x() + 16) * scale), int((itemPoint.y() + 16) * scale));
        };
        QImage image = paintAt();
        QCOMPARE(qAlpha(image.pixel(1, 1)), 0);
        table->setSelected(true);
        image = paintAt();
        // Cosmetic 2 px outline along the grid; the margins around it stay clear.
        QCOMPARE(rgbAt(image, 16 * 4, 100), QColor(56, 164, 242));
        QCOMPARE(qAlpha(image.pixel(0, 100)), 0);
        QCOMPARE(qAlpha(image.pixel(100, 1)), 0);
        QCOMPARE(pixel(image, QPointF(4.2, 10)), QColor(35, 35, 38));
        // Editing: the cell tinted, the caret white at the inset's left edge.
        table->beginEditing(0, 0);
        image = paintAt();
        // The caret of an empty cell stands at the inset, x = 4, the spot that showed plain
        // background just before.
        QCOMPARE(pixel(image, QPointF(4, 10)), QColor(Qt::white));
        const QColor tinted = pixel(image, QPointF(30, 20));
        QVERIFY(tinted != QColor(35, 35, 38));
        QVERIFY(tinted.blue() > tinted.red());
        // Sets the state that a blink would produce. The caret's pixel must then show the tint of
        // the cell, not the old background.
        table->caretVisible = false;
        image = paintAt();
        QCOMPARE(pixel(image, QPointF(4, 10)), tinted);
        // Buttons: blue discs with white bars.
        table->showColumnButtons = true;
        image = paintAt();
        // Five units beside the centre lies beyond the bar but still on the disc, so it is blue.
        QCOMPARE(pixel(image, QPointF(54 - 8.5 + 5, -9)), QColor(56, 164, 242));
        QCOMPARE(pixel(image, QPointF(54 - 8.5, -9)), QColor(Qt::white));
        // The bars tell the two buttons apart 2.5 below the centre: a minus has just its disc
        // there, a plus has its vertical bar.
        QCOMPARE(pixel(image, QPointF(54 + 8.5, -9 + 2.5)), QColor(56, 164, 242));
        QCOMPARE(pixel(image, QPointF(54 - 8.5, -9 + 2.5)), QColor(Qt::white));
    }

    void typingAndOpeningEmptyCellsFollowTheTextRule()
    {
        ShownTable t(2, 2);
        TableItem *table = t.table;
        QSignalSpy finished(table, &TableItem::editingFinished);
        table->beginEditing(0, 0);
        QVERIFY(table->editing);
        QVERIFY(table->hasFocus());
        // Editing takes away the movable flag, so that a drag selects text and does not carry the
        // table along. It must come back at the end.
        QVERIFY(!(table->flags() & QGraphicsItem::ItemIsMovable));
        QCOMPARE(table->caretPos, 0);
        // Opening a cell gives it an empty document, which still answers as empty.
        QCOMPARE(table->cellHtml(0, 0), QString());
        QTest::keyClicks(&t.view, QStringLiteral("Hi ABC"));
        QCOMPARE(cellText(table, 0, 0), QStringLiteral("Hi ABC"));
        QCOMPARE(table->caretPos, 6);
        QVERIFY(table->cellHtml(0, 0).contains(QStringLiteral("Hi ABC")));
        // Emptied again: equal to a cell never written.
        for (int i = 0; i < 6; ++i)
            t.key(Qt::Key_Backspace);
        QCOMPARE(table->cellHtml(0, 0), QString());
        // Escape merely asks through the signal and the table goes on editing until endEditing is
        // called, which signals once more. That is why the count reaches 2, and a further call
        // without an edit adds nothing.
        t.key(Qt::Key_Escape);
        QCOMPARE(finished.size(), 1);
        table->endEditing();
        QVERIFY(!table->editing);
        QVERIFY(!table->hasFocus());
        QVERIFY(table->flags() & QGraphicsItem::ItemIsMovable);
        QVERIFY(!table->caretTimer->isActive());
        // The last edited position stays readable after the edit has ended.
        QCOMPARE(table->editRow, 0);
        QCOMPARE(finished.size(), 2);
        table->endEditing();
        QCOMPARE(finished.size(), 2);
        // Keys no longer reach the cell.
        QTest::keyClicks(&t.view, QStringLiteral("zz"));
        QCOMPARE(cellText(table, 0, 0), QString());
        // Losing the focus while editing asks the canvas to finish.
        table->beginEditing(1, 1);
        // Losing the focus signals in the same way as Escape and leaves the closing to the
        // receiver.
        table->clearFocus();
        QCOMPARE(finished.size(), 3);
    }

    // A row gives the starting cell and caret, the key, and then the expected cell, caret, text of
    // the starting cell and selection. An anchor and end of -1 mean no selection.
    void keys_data()
    {
        QTest::addColumn<QString>("firstText");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("col");
        QTest::addColumn<int>("caret");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("afterRow");
        QTest::addColumn<int>("afterCol");
        QTest::addColumn<int>("afterCaret");
        QTest::addColumn<QString>("afterText");
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("end");
        const int none = Qt::NoModifier;
        const int shift = Qt::ShiftModifier;
        const int ctrl = Qt::ControlModifier;
        const QString ml = QStringLiteral("ab\ncd");
        // Every cell (r, c) holds "c<r><c>"; the first text goes into cell (0, 0).
        QTest::newRow("tab") << QString() << 0 << 0 << 1 << int(Qt::Key_Tab) << none << 0 << 1 << 3 << "c00" << -1 << -1;
        QTest::newRow("tab wraps") << QString() << 0 << 2 << 1 << int(Qt::Key_Tab) << none << 1 << 0 << 3 << "c02" << -1 << -1;
        // With no cell to go to, cell and caret both stay. Tab does not add a row.
        QTest::newRow("tab last cell") << QString() << 1 << 2 << 1 << int(Qt::Key_Tab) << none << 1 << 2 << 1 << "c12" << -1 << -1;
        QTest::newRow("backtab") << QString() << 1 << 0 << 0 << int(Qt::Key_Backtab) << shift << 0 << 2 << 3 << "c10" << -1 << -1;
        QTest::newRow("backtab first cell") << QString() << 0 << 0 << 2 << int(Qt::Key_Backtab) << shift << 0 << 0 << 2 << "c00" << -1 << -1;
        QTest::newRow("left") << QString() << 0 << 1 << 2 << int(Qt::Key_Left) << none << 0 << 1 << 1 << "c01" << -1 << -1;
        // Left and Up enter a cell at its end, Right and Down at its start, so the caret goes on
        // in reading order.
        QTest::newRow("left at 0") << QString() << 0 << 1 << 0 << int(Qt::Key_Left) << none << 0 << 0 << 3 << "c01" << -1 << -1;
        QTest::newRow("left at 0 first cell") << QString() << 0 << 0 << 0 << int(Qt::Key_Left) << none << 0 << 0 << 0 << "c00" << -1 << -1;
        QTest::newRow("shift left") << QString() << 0 << 1 << 2 << int(Qt::Key_Left) << shift << 0 << 1 << 1 << "c01" << 2 << 1;
        // With Shift held the caret does not leave the cell. At the border the selection is
        // started but stays empty, 0 to 0.
        QTest::newRow("shift left at 0") << QString() << 0 << 1 << 0 << int(Qt::Key_Left) << shift << 0 << 1 << 0 << "c01" << 0 << 0;
        QTest::newRow("right") << QString() << 0 << 1 << 1 << int(Qt::Key_Right) << none << 0 << 1 << 2 << "c01" << -1 << -1;
        QTest::newRow("right at end") << QString() << 0 << 1 << 3 << int(Qt::Key_Right) << none << 0 << 2 << 0 << "c01" << -1 << -1;
        QTest::newRow("right at end of last") << QString() << 1 << 2 << 3 << int(Qt::Key_Right) << none << 1 << 2 << 3 << "c12" << -1 << -1;
        QTest::newRow("shift right at end") << QString() << 0 << 1 << 3 << int(Qt::Key_Right) << shift << 0 << 1 << 3 << "c01" << 3 << 3;
        QTest::newRow("home") << QString() << 0 << 1 << 2 << int(Qt::Key_Home) << none << 0 << 1 << 0 << "c01" << -1 << -1;
        QTest::newRow("shift end") << QString() << 0 << 1 << 1 << int(Qt::Key_End) << shift << 0 << 1 << 3 << "c01" << 1 << 3;
        QTest::newRow("up to the cell above") << QString() << 1 << 1 << 1 << int(Qt::Key_Up) << none << 0 << 1 << 3 << "c11" << -1 << -1;
        QTest::newRow("up in the top row") << QString() << 0 << 1 << 1 << int(Qt::Key_Up) << none << 0 << 1 << 1 << "c01" << -1 << -1;
        QTest::newRow("down to the cell below") << QString() << 0 << 1 << 2 << int(Qt::Key_Down) << none << 1 << 1 << 0 << "c01" << -1 << -1;
        // Unlike Shift+Right at the end, this starts no selection.
        QTest::newRow("shift down on the last line") << QString() << 0 << 1 << 2 << int(Qt::Key_Down) << shift << 0 << 1 << 2 << "c01" << -1 << -1;
        // In "ab\ncd" the second line starts at position 3. From position 1 the caret keeps its
        // place within the line and goes to 4.
        QTest::newRow("down a line") << ml << 0 << 0 << 1 << int(Qt::Key_Down) << none << 0 << 0 << 4 << ml << -1 << -1;
        QTest::newRow("up a line") << ml << 0 << 0 << 4 << int(Qt::Key_Up) << none << 0 << 0 << 1 << ml << -1 << -1;
        QTest::newRow("shift up a line") << ml << 0 << 0 << 4 << int(Qt::Key_Up) << shift << 0 << 0 << 1 << ml << 4 << 1;
        QTest::newRow("down from the last line") << ml << 0 << 0 << 4 << int(Qt::Key_Down) << none << 1 << 0 << 0 << ml << -1 << -1;
        QTest::newRow("ctrl return") << QString() << 0 << 1 << 0 << int(Qt::Key_Return) << ctrl << 1 << 1 << 3 << "c01" << -1 << -1;
        QTest::newRow("ctrl return bottom") << QString() << 1 << 1 << 0 << int(Qt::Key_Return) << ctrl << 1 << 1 << 0 << "c11" << -1 << -1;
        // A plain Return breaks the line inside the cell, while Ctrl+Return above goes to the cell
        // below.
        QTest::newRow("return") << QString() << 0 << 1 << 1 << int(Qt::Key_Return) << none << 0 << 1 << 2 << "c\n01" << -1 << -1;
        QTest::newRow("enter") << QString() << 0 << 1 << 3 << int(Qt::Key_Enter) << none << 0 << 1 << 4 << "c01\n" << -1 << -1;
        QTest::newRow("backspace") << QString() << 0 << 1 << 2 << int(Qt::Key_Backspace) << none << 0 << 1 << 1 << "c1" << -1 << -1;
        QTest::newRow("backspace at 0") << QString() << 0 << 1 << 0 << int(Qt::Key_Backspace) << none << 0 << 1 << 0 << "c01" << -1 << -1;
        QTest::newRow("delete") << QString() << 0 << 1 << 0 << int(Qt::Key_Delete) << none << 0 << 1 << 0 << "01" << -1 << -1;
        QTest::newRow("delete at end") << QString() << 0 << 1 << 3 << int(Qt::Key_Delete) << none << 0 << 1 << 3 << "c01" << -1 << -1;
        // The text is typed as two letters, so the caret goes from 1 to 3.
        QTest::newRow("letter") << QString() << 0 << 1 << 1 << int(Qt::Key_Z) << none << 0 << 1 << 3 << "czz01" << -1 << -1;
        QTest::newRow("ctrl a") << QString() << 0 << 1 << 1 << int(Qt::Key_A) << ctrl << 0 << 1 << 3 << "c01" << 0 << 3;
        // An unused Ctrl combination must neither type its letter nor move the caret.
        QTest::newRow("other ctrl key") << QString() << 0 << 1 << 1 << int(Qt::Key_Q) << ctrl << 0 << 1 << 1 << "c01" << -1 << -1;
    }
    void keys()
    {
        QFETCH(QString, firstText);
        QFETCH(int, row);
        QFETCH(int, col);
        QFETCH(int, caret);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, afterRow);
        QFETCH(int, afterCol);
        QFETCH(int, afterCaret);
        QFETCH(QString, afterText);
        QFETCH(int, anchor);
        QFETCH(int, end);
        ShownTable t(2, 3);
        TableItem *table = t.table;
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c)
                setCellText(table, r, c, QStringLiteral("c%1%2").arg(r).arg(c));
        if (!firstText.isEmpty())
            setCellText(table, 0, 0, firstText);
        table->beginEditing(row, col);
        // Set after beginEditing, which places a caret of its own.
        table->caretPos = caret;
        QSignalSpy moved(table, &TableItem::cellChanged);
        const int serial = table->contentSerial();
        if (key == Qt::Key_Z)
            QTest::keyClicks(&t.view, QStringLiteral("zz"));
        else
            t.key(key, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(table->editRow, afterRow);
        QCOMPARE(table->editCol, afterCol);
        QCOMPARE(table->caretPos, afterCaret);
        // Looks at the starting cell, because a key that changes cells must leave the text behind
        // it alone.
        QCOMPARE(cellText(table, row, col), afterText);
        QCOMPARE(table->selAnchor, anchor);
        QCOMPARE(table->selEnd, end);
        QVERIFY(table->editing);
        const bool changedCell = afterRow != row || afterCol != col;
        QCOMPARE(moved.size(), changedCell ? 1 : 0);
        if (changedCell) {
            QCOMPARE(moved.first(), (QList<QVariant>{row, col, afterRow, afterCol}));
            // The cell entered begins with an empty undo history, so undo cannot reach back before
            // the current visit.
            QVERIFY(!table->cells[size_t(afterRow)][size_t(afterCol)]->isUndoAvailable());
        }
        // The serial has to rise when caret, cell or text changed, since the picture then differs.
        // Rows where the key had no effect make no demand.
        const bool moves = afterCaret != caret || changedCell || afterText != QStringLiteral("c%1%2").arg(row).arg(col);
        if (moves && QString(QTest::currentDataTag()) != QLatin1String("other ctrl key"))
            QVERIFY(table->contentSerial() > serial);
        QVERIFY(table->caretVisible);
    }

    void formatKeysChangeOnlyTheSelection()
    {
        ShownTable t(1, 1);
        TableItem *table = t.table;
        table->setColumnWidth(0, 200);
        setCellText(table, 0, 0, QStringLiteral("abcd"));
        table->beginEditing(0, 0);
        TextDocument *document = table->cells[0][0];
        // charFormat() describes the character before the cursor, so the cursor goes one position
        // further to ask about the character at pos.
        auto formatAt = [&](int pos) {
            QTextCursor cursor(document);
            cursor.setPosition(pos + 1);
            return cursor.charFormat();
        };
        // Without a selection the format keys must change nothing, not even a hidden format for
        // the next letter, so the whole HTML is compared.
        const QString htmlBefore = document->toHtml();
        table->caretPos = 1;
        for (int key : {Qt::Key_B, Qt::Key_I, Qt::Key_U})
            t.key(key, Qt::ControlModifier);
        QCOMPARE(document->toHtml(), htmlBefore);
        QCOMPARE(cellText(table, 0, 0), QStringLiteral("abcd"));

        table->caretPos = 0;
        t.key(Qt::Key_Right, Qt::ShiftModifier);
        t.key(Qt::Key_Right, Qt::ShiftModifier);
        QCOMPARE(table->selAnchor, 0);
        QCOMPARE(table->selEnd, 2);
        t.key(Qt::Key_B, Qt::ControlModifier);
        t.key(Qt::Key_I, Qt::ControlModifier);
        t.key(Qt::Key_U, Qt::ControlModifier);
        for (int pos : {0, 1}) {
            QCOMPARE(formatAt(pos).fontWeight(), int(QFont::Bold));
            QVERIFY(formatAt(pos).fontItalic());
            QCOMPARE(formatAt(pos).underlineStyle(), QTextCharFormat::SingleUnderline);
        }
        // The third character lies just outside the selection and must stay plain.
        QCOMPARE(formatAt(2).fontWeight(), int(QFont::Normal));
        QVERIFY(!formatAt(2).fontItalic());
        QCOMPARE(formatAt(2).underlineStyle(), QTextCharFormat::NoUnderline);
        // The colour of the cell survives.
        QCOMPARE(formatAt(0).foreground().color(), QColor(220, 220, 220));
        // The caret (at 2) now sits after bold text: the same keys turn it all off.
        t.key(Qt::Key_B, Qt::ControlModifier);
        t.key(Qt::Key_I, Qt::ControlModifier);
        t.key(Qt::Key_U, Qt::ControlModifier);
        QCOMPARE(formatAt(0).fontWeight(), int(QFont::Normal));
        QVERIFY(!formatAt(1).fontItalic());
        QCOMPARE(formatAt(1).underlineStyle(), QTextCharFormat::NoUnderline);
        QCOMPARE(cellText(table, 0, 0), QStringLiteral("abcd"));
    }

    void editingKeysNeverReachShortcutsAndUndoStaysInTheCell()
    {
        ShownTable t(1, 2);
        TableItem *table = t.table;
        int saves = 0;
        int undos = 0;
        // Qt offers a key to matching shortcuts first, unless the focus widget accepts the
        // ShortcutOverride event. These three shortcuts would swallow the keys if the table did
        // not claim them.
        QShortcut save(QKeySequence(Qt::CTRL | Qt::Key_S), &t.view);
        QObject::connect(&save, &QShortcut::activated, [&] { ++saves; });
        QShortcut undo(QKeySequence(Qt::CTRL | Qt::Key_Z), &t.view);
        QObject::connect(&undo, &QShortcut::activated, [&] { ++undos; });
        QShortcut tab(QKeySequence(Qt::Key_Tab), &t.view);
        table->beginEditing(0, 0);
        QTest::keyClicks(&t.view, QStringLiteral("xy"));
        t.key(Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(saves, 0);
        QCOMPARE(cellText(table, 0, 0), QStringLiteral("xy"));
        t.key(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(undos, 0);
        // How many letters one undo takes back is up to the text document, so the test asks merely
        // for a change and a caret at the end of what is left.
        QVERIFY(cellText(table, 0, 0) != QStringLiteral("xy"));
        QCOMPARE(table->caretPos, cellText(table, 0, 0).size());
        // Ctrl+Shift+Z is redo and has to restore the text together with the caret.
        t.key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(cellText(table, 0, 0), QStringLiteral("xy"));
        QCOMPARE(table->caretPos, 2);
        // Tab moves between cells instead of moving the focus.
        t.key(Qt::Key_Tab);
        QCOMPARE(table->editCol, 1);
        QVERIFY(table->hasFocus());
        // The cell's history starts anew in every cell.
        t.key(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(cellText(table, 0, 0), QStringLiteral("xy"));
        // Once editing has ended the table lets the keys go, and the shortcut fires.
        table->endEditing();
        t.key(Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(saves, 1);
    }

    void clipboardKeys()
    {
        ShownTable t(1, 1);
        TableItem *table = t.table;
        table->setColumnWidth(0, 200);
        setCellText(table, 0, 0, QStringLiteral("hello"));
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->setText(QStringLiteral("before"));
        table->beginEditing(0, 0);
        // With nothing selected, copy and cut leave the clipboard alone instead of emptying it.
        QVERIFY(!table->copySelection());
        t.key(Qt::Key_C, Qt::ControlModifier);
        t.key(Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(clipboard->text(), QStringLiteral("before"));
        QCOMPARE(cellText(table, 0, 0), QStringLiteral("hello"));
        // From caret 1, two steps with Shift select positions 1 to 3, the "el" of "hello". Cutting
        // leaves "hlo" with the caret where the gap closed.
        table->caretPos = 1;
        t.key(Qt::Key_Right, Qt::ShiftModifier);
        t.key(Qt::Key_Right, Qt::ShiftModifier);
        t.key(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(clipboard->text(), QStringLiteral("el"));
        QCOMPARE(cellText(table, 0, 0), QStringLiteral("hello"));
        t.key(Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(cellText(table, 0, 0), QStringLiteral("hlo"));
        QCOMPARE(table->caretPos, 1);
        QVERIFY(!table->hasTextSelection());
        clipboard->setText(QStringLiteral("[a\nb]"));
        // Everything is selected first, so the paste replaces the text. The line break counts as
        // one position, which puts the caret at 5.
        t.key(Qt::Key_A, Qt::ControlModifier);
        t.key(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(cellText(table, 0, 0), QStringLiteral("[a\nb]"));
        QCOMPARE(table->caretPos, 5);
        // Paste is refused when the clipboard has no text and, further down, when no cell is being
        // edited.
        clipboard->setText(QString());
        QVERIFY(!table->pasteClipboardText());
        table->endEditing();
        clipboard->setText(QStringLiteral("x"));
        QVERIFY(!table->pasteClipboardText());
    }

    void pasteIsRefusedOnALockedCanvas()
    {
        ImageCanvas canvas;
        auto *table = new TableItem(1, 1);
        canvas.scene->addItem(table);
        setCellText(table, 0, 0, QStringLiteral("ab"));
        QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
        // The same action locks and later unlocks; lockApplied is checked each time, so that the
        // test does not rest on the starting state.
        canvas.toggleCanvasLockAction();
        QVERIFY(canvas.lockApplied);
        table->beginEditing(0, 0);
        QVERIFY(!table->pasteClipboardText());
        QCOMPARE(cellText(table, 0, 0), QStringLiteral("ab"));
        canvas.toggleCanvasLockAction();
        QVERIFY(!canvas.lockApplied);
        // Started again, so that the paste finds a cell in edit whatever the lock did to the first
        // attempt.
        table->beginEditing(0, 0);
        QVERIFY(table->pasteClipboardText());
        QCOMPARE(cellText(table, 0, 0), QStringLiteral("abpasted"));
    }

    void clicksPlaceTheCaretAndDragsSelectText()
    {
        ShownTable t(2, 2);
        TableItem *table = t.table;
        table->setColumnWidth(0, 200);
        setCellText(table, 0, 0, QStringLiteral("abcdef"));
        table->beginEditing(0, 0);
        QSignalSpy moved(table, &TableItem::cellChanged);
        const QTextLine line = table->cells[0][0]->begin().layout()->lineAt(0);
        // cursorToX counts from the start of the text, and the inset of 4 turns that into an item
        // coordinate.
        auto charX = [&](int pos) { return 4 + line.cursorToX(pos); };
        // A click just right of the second character's middle puts the caret after it.
        const QPoint afterB = t.at(QPointF(charX(2) - 1, 15));
        t.press(afterB);
        t.release(afterB);
        QCOMPARE(table->caretPos, 2);
        QVERIFY(!table->hasTextSelection());
        // A plain click leaves neither an empty selection nor a remembered press behind. A
        // leftover press could turn the next move into a drag.
        QCOMPARE(table->selAnchor, -1);
        QCOMPARE(table->pressRow, -1);
        // A drag inside the cell selects.
        t.drag(t.at(QPointF(charX(1), 15)), {t.at(QPointF(charX(3), 15)), t.at(QPointF(charX(4), 15))});
        QCOMPARE(table->selAnchor, 1);
        QCOMPARE(table->selEnd, 4);
        QCOMPARE(table->caretPos, 4);
        // As long as the drag stays within one cell it selects text, not whole rows or columns.
        QCOMPARE(table->stripMode, 0);
        QCOMPARE(moved.size(), 0);
        // A click on another cell moves the edit there.
        t.press(t.centre(1, 1));
        t.release(t.centre(1, 1));
        QCOMPARE(moved.size(), 1);
        // The signal carries the old row and column, then the new ones.
        QCOMPARE(moved.first(), (QList<QVariant>{0, 0, 1, 1}));
        QCOMPARE(table->editRow, 1);
        QCOMPARE(table->editCol, 1);
        QCOMPARE(table->caretPos, 0);
        QVERIFY(table->editing);
        QCOMPARE(table->pos(), QPointF(0, 0));
    }

    // Points are (row, column). Mode 1 is a strip of rows and 2 one of columns; start is the
    // pressed row or column and end the last one reached. The last two values are what the delete
    // request should carry.
    void stripSelections_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QList<QPoint>>("through");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<bool>("asks");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("count");
        QTest::newRow("columns") << 3 << 4 << QPoint(2, 1) << QList<QPoint>{{2, 2}, {2, 3}} << 2 << 1 << 3 << true << 1 << 3;
        // A strip over the whole table may not be deleted, since a row and a column always have to
        // remain. No request is sent.
        QTest::newRow("every column") << 3 << 3 << QPoint(2, 0) << QList<QPoint>{{2, 1}, {2, 2}} << 2 << 0 << 2 << false << 0 << 0;
        // A drag that changes both row and column counts as a strip of rows.
        QTest::newRow("diagonal is rows") << 3 << 3 << QPoint(0, 0) << QList<QPoint>{{1, 1}} << 1 << 0 << 1 << true << 0 << 2;
        // Dragging upwards gives start 3 and end 1. The request orders them: first row 1, three
        // rows.
        QTest::newRow("rows upwards") << 4 << 2 << QPoint(3, 1) << QList<QPoint>{{2, 1}, {1, 0}} << 1 << 3 << 1 << true << 1 << 3;
        QTest::newRow("every row") << 2 << 2 << QPoint(1, 0) << QList<QPoint>{{0, 0}} << 1 << 1 << 0 << false << 0 << 0;
    }
    void stripSelections()
    {
        QFETCH(int, rows);
        QFETCH(int, cols);
        QFETCH(QPoint, from);
        QFETCH(QList<QPoint>, through);
        QFETCH(int, mode);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(bool, asks);
        QFETCH(int, first);
        QFETCH(int, count);
        ShownTable t(rows, cols);
        TableItem *table = t.table;
        table->beginEditing(from.x(), from.y());
        QSignalSpy deletes(table, &TableItem::stripDeleteRequested);
        QList<QPoint> path;
        for (const QPoint &cell : through)
            path << t.centre(cell.x(), cell.y());
        t.drag(t.centre(from.x(), from.y()), path);
        QCOMPARE(table->stripMode, mode);
        QCOMPARE(table->stripStart, start);
        QCOMPARE(table->stripEnd, end);
        QVERIFY(!table->hasTextSelection());
        // The highlighted run is painted over the cells crossed.
        const QImage image = table->renderToImage(1);
        // The last cell crossed: the end along the strip's direction, the pressed cell's position
        // across it.
        const QPointF lastCell = table->cellRect(mode == 1 ? end : from.x(), mode == 1 ? from.y() : end).center();
        const QColor highlighted = rgbAt(image, int(lastCell.x() + 16), int(lastCell.y() + 16));
        QVERIFY(highlighted != QColor(35, 35, 38));
        t.key(Qt::Key_Delete);
        // Delete sends a request and removes nothing itself; the loop at the end still reads every
        // cell of the original grid.
        QCOMPARE(deletes.size(), asks ? 1 : 0);
        if (asks) {
            QCOMPARE(deletes.first(), (QList<QVariant>{mode == 1, first, count}));
            QCOMPARE(table->stripMode, 0);
            QCOMPARE(table->pressRow, -1);
        } else {
            // A refused Delete keeps the strip selected, so the user still sees what it applied
            // to.
            QCOMPARE(table->stripMode, mode);
            // Any other key drops the strip; Escape also asks to finish.
            QSignalSpy finished(table, &TableItem::editingFinished);
            t.key(Qt::Key_Escape);
            QCOMPARE(table->stripMode, 0);
            QCOMPARE(finished.size(), 1);
        }
        // The text is untouched.
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                QCOMPARE(cellText(table, r, c), QString());
    }

    // The expected value is column 0's width or row 1's manual floor after the release. A drag
    // that ends where it began must not signal.
    void borderDrags_data()
    {
        QTest::addColumn<bool>("column");
        QTest::addColumn<QPointF>("from");
        QTest::addColumn<QList<QPointF>>("through");
        QTest::addColumn<double>("after");
        QTest::addColumn<bool>("emits");
        // Table 2 x 2; column 0 54 wide; row 1 has a manual floor of 50 (bottom at y = 80).
        QTest::newRow("wider") << true << QPointF(54, 10) << QList<QPointF>{{70, 12}, {84, 12}} << 84.0 << true;
        // The raw result would be negative; the width stops at 16 however far the pointer goes.
        QTest::newRow("never below 16") << true << QPointF(54, 10) << QList<QPointF>{{20, 10}, {-100, 10}} << 16.0 << true;
        QTest::newRow("back to the start") << true << QPointF(54, 10) << QList<QPointF>{{90, 10}, {54, 10}} << 54.0 << false;
        // Row 1 starts at y = 30, so a bottom edge at 100 makes a floor of 70.
        QTest::newRow("row taller") << false << QPointF(20, 80) << QList<QPointF>{{20, 100}} << 70.0 << true;
        // With the pointer above the row's top at 30 the floor becomes 0, and the row goes back to
        // its automatic height.
        QTest::newRow("row above its top") << false << QPointF(20, 80) << QList<QPointF>{{20, 50}, {20, 20}} << 0.0 << true;
        // 38 - 30 leaves 8, which is positive and therefore raised to the minimum of 16 instead of
        // dropping the floor.
        QTest::newRow("row just short") << false << QPointF(20, 80) << QList<QPointF>{{20, 38}} << 16.0 << true;
        QTest::newRow("row back") << false << QPointF(20, 80) << QList<QPointF>{{20, 60}, {20, 80}} << 50.0 << false;
    }
    void borderDrags()
    {
        QFETCH(bool, column);
        QFETCH(QPointF, from);
        QFETCH(QList<QPointF>, through);
        QFETCH(double, after);
        QFETCH(bool, emits);
        ShownTable t(2, 2);
        TableItem *table = t.table;
        table->setManualRowFloor(1, 50);
        table->setSelected(true);
        QSignalSpy columns(table, &TableItem::columnResized);
        QSignalSpy rows(table, &TableItem::rowResized);
        // The cursor tells the border before the press.
        t.hover(t.at(from));
        QCOMPARE(table->hoverCursor, int(column ? Qt::SizeHorCursor : Qt::SizeVerCursor));
        QCOMPARE(table->cursor().shape(), column ? Qt::SizeHorCursor : Qt::SizeVerCursor);
        QList<QPoint> path;
        for (const QPointF &p : through)
            path << t.at(p);
        t.drag(t.at(from), path);
        // The table is selected and movable, so this shows that the drag was taken by the border
        // and not by the item's own move.
        QCOMPARE(table->pos(), QPointF(0, 0));
        QCOMPARE(table->resizeColumn, -1);
        QCOMPARE(table->resizeRow, -1);
        if (column) {
            QCOMPARE(table->columnWidths[0], after);
            QCOMPARE(rows.size(), 0);
            QCOMPARE(columns.size(), emits ? 1 : 0);
            // One signal for the whole drag, sent with the index, the value before the press and
            // the final one, although the width followed each move. That is enough for a single
            // undo step.
            if (emits)
                QCOMPARE(columns.first(), (QList<QVariant>{0, 54.0, after}));
        } else {
            QCOMPARE(table->rowFloors[1], after);
            // An empty row is as tall as its floor, or 30 when the floor is 0.
            QCOMPARE(table->rowHeights[1], std::max(after > 0 ? after : 30.0, 16.0));
            QCOMPARE(columns.size(), 0);
            QCOMPARE(rows.size(), emits ? 1 : 0);
            if (emits)
                QCOMPARE(rows.first(), (QList<QVariant>{1, 50.0, after}));
        }
        // Away from a border the table takes its cursor back, and 0 means none is set.
        t.hover(t.centre(0, 0));
        QCOMPARE(table->hoverCursor, 0);
    }

    // The operations count from 0: add and remove column, then add and remove row. That is one
    // less than the button numbers of structureButtonAt, where 0 means no button.
    void structureButtonsAppearOnHoverAndAsk_data()
    {
        QTest::addColumn<QPointF>("button");
        QTest::addColumn<bool>("columnSet");
        QTest::addColumn<int>("op");
        // Table 2 x 2: W 108, H 60.
        QTest::newRow("add column") << QPointF(108 - 8.5, -9) << true << 0;
        QTest::newRow("remove column") << QPointF(108 + 8.5, -9) << true << 1;
        QTest::newRow("add row") << QPointF(-9, 60 - 8.5) << false << 2;
        QTest::newRow("remove row") << QPointF(-9, 60 + 8.5) << false << 3;
    }
    void structureButtonsAppearOnHoverAndAsk()
    {
        QFETCH(QPointF, button);
        QFETCH(bool, columnSet);
        QFETCH(int, op);
        ShownTable t(2, 2);
        TableItem *table = t.table;
        QSignalSpy asked(table, &TableItem::structureChangeRequested);
        // Not selected: no buttons.
        t.hover(t.at(button));
        QVERIFY(!table->showColumnButtons && !table->showRowButtons);
        table->setSelected(true);
        const int serial = table->contentSerial();
        t.hover(t.at(button));
        // The pointer is in one zone, so one pair of buttons appears and the other stays hidden.
        QCOMPARE(table->showColumnButtons, columnSet);
        QCOMPARE(table->showRowButtons, !columnSet);
        // Showing buttons changes the picture, so a raster made earlier must be recognisable as
        // out of date.
        QVERIFY(table->contentSerial() > serial);
        QCOMPARE(table->cursor().shape(), Qt::PointingHandCursor);
        t.press(t.at(button));
        t.release(t.at(button));
        // Press and release together ask once, and the table stays where it is.
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().first().toInt(), op);
        QCOMPARE(table->pos(), QPointF(0, 0));
        // Away from the zones the buttons go again; a selection change hides them too.
        t.hover(t.centre(0, 0));
        QVERIFY(!table->showColumnButtons && !table->showRowButtons);
        t.hover(t.at(button));
        // No pointer event follows here: the change of selection has to hide the buttons by
        // itself.
        table->setSelected(false);
        QVERIFY(!table->showColumnButtons && !table->showRowButtons);
    }
};

CORVANA_TEST_MAIN(TestTableItem)
#include "tst_tableitem.moc"
