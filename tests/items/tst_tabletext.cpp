// Tables as text for other programs: the HTML and tab-separated forms a copied table
// offers, the tables built from pasted HTML and text, the limit on the cells a paste
// builds, and cell HTML that names files on the disk.

#include "TestMain.h"

#include "FifoWatch.h"
#include "items/TableItem.h"
#include "items/TableItemMeasure.h"
#include "items/TableTextFormats.h"
#include "project/ItemJson.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>

using namespace corvana::test;

namespace {

// Cells as rows of texts; a null string is a cell never written.
using Grid = QList<QStringList>;

std::unique_ptr<TableItem> tableOf(const Grid &grid)
{
    int cols = 0;
    for (const QStringList &row : grid)
        cols = std::max(cols, int(row.size()));
    auto table = std::make_unique<TableItem>(int(grid.size()), cols);
    for (int r = 0; r < grid.size(); ++r) {
        for (int c = 0; c < grid[r].size(); ++c) {
            if (!grid[r][c].isNull())
                table->cellDocument(r, c)->setPlainText(grid[r][c]);
        }
    }
    return table;
}

// The table's cells as rows of plain texts, "" for a cell without a document.
Grid gridOf(const TableItem &table)
{
    Grid grid;
    for (int r = 0; r < table.rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < table.columnCount(); ++c) {
            const TextDocument *document = table.cells[size_t(r)][size_t(c)];
            row.append(document ? document->toPlainText() : QString(""));
        }
        grid.append(row);
    }
    return grid;
}

// Cells with a document: a pasted table makes documents only for cells with text.
int documentCount(const TableItem &table)
{
    int count = 0;
    for (const auto &row : table.cells) {
        for (const TableCell &cell : row)
            count += cell ? 1 : 0;
    }
    return count;
}

// Every character of the document has this foreground.
bool allCharactersColoured(QTextDocument *document, const QColor &color)
{
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().foreground().color() != color)
                return false;
        }
    }
    return true;
}

const QColor kCellText(220, 220, 220);
const QString kOpen = QStringLiteral("<table border=\"1\" style=\"border-collapse:collapse\">");

} // namespace

class TestTableText : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir dir;

private slots:
    void copiedTableAsHtmlAndText_data()
    {
        QTest::addColumn<Grid>("grid");
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        QTest::newRow("2 x 2, one cell never written")
            << Grid{{"a", "b"}, {"c", QString()}}
            << kOpen + "<tr><td>a</td><td>b</td></tr><tr><td>c</td><td></td></tr></table>"
            << "a\tb\nc\t\n";
        QTest::newRow("two lines and a less-than") << Grid{{"x < y\nz"}} << kOpen + "<tr><td>x &lt; y<br>z</td></tr></table>"
                                                   << "x < y z\n";
        QTest::newRow("carriage return and line feed") << Grid{{"a\r\nb"}} << kOpen + "<tr><td>a<br>b</td></tr></table>"
                                                       << "a b\n";
        QTest::newRow("line separator") << Grid{{QStringLiteral("a\u2028b")}} << kOpen + "<tr><td>a<br>b</td></tr></table>"
                                        << "a b\n";
        QTest::newRow("ampersand, greater-than, quotes")
            << Grid{{"a & b > c", "He said \"hi\""}}
            << kOpen + "<tr><td>a &amp; b &gt; c</td><td>He said &quot;hi&quot;</td></tr></table>"
            << "a & b > c\t\"He said \"\"hi\"\"\"\n";
        QTest::newRow("a tab in a cell") << Grid{{"a\tb", "c"}} << kOpen + "<tr><td>a\tb</td><td>c</td></tr></table>"
                                         << "\"a\tb\"\tc\n";
        QTest::newRow("one empty cell") << Grid{{QString()}} << kOpen + "<tr><td></td></tr></table>" << "\n";
    }
    void copiedTableAsHtmlAndText()
    {
        QFETCH(Grid, grid);
        QFETCH(QString, html);
        QFETCH(QString, text);
        const std::unique_ptr<TableItem> table = tableOf(grid);
        QCOMPARE(table->toHtml(), html);
        QCOMPARE(table->toPlainText(), text);
    }

    void pastedText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Grid>("expected"); // empty: no table
        QTest::newRow("CRLF rows, last cell blank") << "a\tb\r\nc\r\n" << Grid{{"a", "b"}, {"c", ""}};
        QTest::newRow("two line feeds") << "\n\n" << Grid{};
        QTest::newRow("nothing") << "" << Grid{};
        QTest::newRow("quoted tab") << "\"x\ty\"\tz" << Grid{{"x\ty", "z"}};
        QTest::newRow("quote in the middle") << "ab\"cd" << Grid{{"ab\"cd"}};
        QTest::newRow("doubled quotes") << "\"He said \"\"hi\"\"\"\n" << Grid{{"He said \"hi\""}};
        QTest::newRow("quoted line break") << "\"a\nb\"\tc\n" << Grid{{"a\nb", "c"}};
        QTest::newRow("text after the closing quote") << "\"a\"b\tc" << Grid{{"ab", "c"}};
        QTest::newRow("blank row inside, trailing ones dropped") << "a\n\nb\n\n\n" << Grid{{"a"}, {""}, {"b"}};
        QTest::newRow("short rows padded") << "a\tb\tc\nd\n" << Grid{{"a", "b", "c"}, {"d", "", ""}};
        QTest::newRow("two empty fields") << "\t\n" << Grid{{"", ""}};
    }
    void pastedText()
    {
        QFETCH(QString, text);
        QFETCH(Grid, expected);
        bool truncated = true;
        const std::unique_ptr<TableItem> table(tableFromText(text, &truncated));
        QVERIFY(!truncated);
        if (expected.isEmpty()) {
            QVERIFY(!table);
            return;
        }
        QVERIFY(table);
        QCOMPARE(gridOf(*table), expected);
        QVERIFY(!table->scene());
        QVERIFY(!table->parentItem());
        // Blank fields make no document; every written one is light on the dark cells.
        int written = 0;
        for (int r = 0; r < table->rowCount(); ++r) {
            for (int c = 0; c < table->columnCount(); ++c) {
                if (expected[r][c].isEmpty()) {
                    QVERIFY(!table->cells[size_t(r)][size_t(c)]);
                } else {
                    ++written;
                    TextDocument *document = table->cellDocument(r, c);
                    QVERIFY(allCharactersColoured(document, kCellText));
                    // Typing in the cell can be undone there; the paste itself cannot.
                    QVERIFY(document->isUndoRedoEnabled());
                    QVERIFY(!document->isUndoAvailable());
                }
            }
        }
        QCOMPARE(documentCount(*table), written);
    }

    // A pasted table equals one whose cells were written one by one (setPlainText and
    // setCellTextColor): the same row heights and bounds before and after its columns are
    // resized, the same cell HTML and the same pixels, whether a cell's height was worked
    // out from its text or laid out; and each row is as tall as its cells' own document
    // layouts make their texts once drawn.
    void pastedCellsMatchCellsWrittenOneByOne_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("columnWidth"); // 0: as pasted
        const QList<std::pair<const char *, QString>> texts{
            {"words wrap, a blank cell", QStringLiteral("cell 12.34\tcell 99.1\nab\t\tcd ef gh ij kl")},
            {"spaces at both ends", QStringLiteral("  lead\ttrail   \n  both ends  \t x")},
            {"marks that break", QStringLiteral("a-b-c-d-e-f-g\tx/y/z/w/v\n(one) [two]\t50% off! \"q\" it's")},
            {"long word", QStringLiteral("abcdefghijklmnopqrstuvwxyz\tWWWWWWWW iii")},
            {"line breaks", QStringLiteral("\"one\n\ntwo\"\t\"a b c d e f\nlast\"")},
            {"trailing spaces", QStringLiteral("ab cd ef gh        ")},
            {"marks and spaces", QStringLiteral("typed < & > W")},
            {"quoted tabs", QStringLiteral("\"a\tb\tc\td\te\"")},
            {"quoted line breaks", QStringLiteral("\"one\ntwo\nthree\"")},
            {"other scripts", QString::fromUtf8("\xe6\xbc\xa2\xe5\xad\x97 abc\t\xc3\xa9t\xc3\xa9 caf\xc3\xa9\n"
                                                "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d abc \xf0\x9f\x98\x80 def")},
        };
        for (const auto &[name, text] : texts) {
            for (double width : {0.0, 16.0, 24.0, 37.5, 100.0})
                QTest::addRow("%s, column %g", name, width) << text << width;
        }
    }
    void pastedCellsMatchCellsWrittenOneByOne()
    {
        QFETCH(QString, text);
        QFETCH(double, columnWidth);
        const std::unique_ptr<TableItem> pasted(tableFromText(text));
        QVERIFY(pasted);
        const Grid grid = gridOf(*pasted);
        TableItem written(pasted->rowCount(), pasted->columnCount());
        for (int r = 0; r < grid.size(); ++r) {
            for (int c = 0; c < grid[r].size(); ++c) {
                if (grid[r][c].isEmpty())
                    continue;
                TextDocument *document = written.cellDocument(r, c);
                document->setPlainText(grid[r][c]);
                setCellTextColor(document);
            }
        }
        written.refreshLayout();
        QCOMPARE(pasted->rowHeights, written.rowHeights);
        if (columnWidth > 0) {
            for (int c = 0; c < pasted->columnCount(); ++c) {
                pasted->setColumnWidth(c, columnWidth);
                written.setColumnWidth(c, columnWidth);
            }
        }
        QCOMPARE(pasted->rowHeights, written.rowHeights);
        QCOMPARE(pasted->boundingRect(), written.boundingRect());
        for (int r = 0; r < grid.size(); ++r) {
            for (int c = 0; c < grid[r].size(); ++c)
                QCOMPARE(pasted->cellHtml(r, c), written.cellHtml(r, c));
        }
        QCOMPARE(pasted->renderToImage(2.0), written.renderToImage(2.0));
        // Once drawn, each pasted cell's document lays out to the height its row was given.
        for (int r = 0; r < grid.size(); ++r) {
            double tallest = 0;
            for (int c = 0; c < grid[r].size(); ++c) {
                if (const TextDocument *document = pasted->cells[size_t(r)][size_t(c)])
                    tallest = std::max(tallest, document->size().height());
            }
            QCOMPARE(pasted->rowHeights[size_t(r)], std::max(TableItem::kAutoRowHeight, tallest + 2 * TableItem::kCellPadding));
        }
    }

    // Many short texts of letters, digits, spaces and marks at many widths: wherever the
    // height is worked out from the text, it is the height the document lays out to; and
    // it is worked out for a good share of them, wrapped ones included.
    void workedOutHeightsEqualLaidOutHeights()
    {
        QFont font;
        font.setPointSize(TableItem::kCellFontPointSize);
        const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyzAVWTfiy0123456789.,-/()!?%'\"");
        QRandomGenerator random(30);
        int answered = 0;
        int wrapped = 0;
        int cases = 0;
        double oneLine = -1;
        for (double width : {20.0, 37.0, 46.0, 46.3, 71.5, 120.0}) {
            for (int i = 0; i < 150; ++i, ++cases) {
                // A few words of one to seven characters, a space or two between them.
                QString text;
                const int words = 1 + int(random.bounded(5));
                for (int w = 0; w < words; ++w) {
                    if (w > 0)
                        text += random.bounded(5) == 0 ? QStringLiteral("  ") : QStringLiteral(" ");
                    const int length = 1 + int(random.bounded(7));
                    for (int k = 0; k < length; ++k)
                        text += letters.at(int(random.bounded(int(letters.size()))));
                }
                TextDocument document;
                document.setDefaultFont(font);
                document.setDocumentMargin(0);
                document.setTextWidth(width);
                document.setPlainText(text);
                const double laidOut = document.size().height();
                const double workedOut = tablemeasure::plainTextHeight(font, text, width);
                if (workedOut < 0)
                    continue;
                QVERIFY2(workedOut == laidOut,
                         qPrintable(QStringLiteral("\"%1\" at %2: %3, laid out %4").arg(text).arg(width).arg(workedOut).arg(laidOut)));
                ++answered;
                if (document.firstBlock().layout()->lineCount() == 1)
                    oneLine = laidOut;
                else
                    ++wrapped;
            }
        }
        QVERIFY2(answered * 3 > cases, qPrintable(QString::number(answered)));
        QVERIFY(wrapped > 50);
        QVERIFY(oneLine > 0);
        // Texts it cannot be sure of are left to the layout.
        QCOMPARE(tablemeasure::plainTextHeight(font, QStringLiteral("a\nb"), 46), -1.0);
        QCOMPARE(tablemeasure::plainTextHeight(font, QString::fromUtf8("caf\xc3\xa9"), 46), -1.0);
        QCOMPARE(tablemeasure::plainTextHeight(font, QStringLiteral("abcdefghijklmnopqrstuvwxyz"), 46), -1.0);
    }

    // A pasted cell changed after the paste (through cellDocument, as editing does) is laid
    // out from then on: its row follows the new text.
    void pastedCellChangedLaterIsLaidOut()
    {
        const std::unique_ptr<TableItem> table(tableFromText(QStringLiteral("ab\tcd")));
        QVERIFY(table);
        QCOMPARE(table->rowHeights[0], TableItem::kAutoRowHeight);
        TextDocument *document = table->cellDocument(0, 0);
        QTextCursor cursor(document);
        cursor.movePosition(QTextCursor::End);
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        cursor.insertText(QStringLiteral(" and many more words in bold"), bold);
        table->refreshLayout();
        QVERIFY(table->rowHeights[0] > TableItem::kAutoRowHeight);
        QCOMPARE(table->rowHeights[0], document->size().height() + 2 * TableItem::kCellPadding);
    }

    // Text typed into a pasted cell after all of its text was deleted is light on the dark
    // cell, as in a cell written by hand.
    void pastedCellEmptiedTypesInCellColour()
    {
        const std::unique_ptr<TableItem> table(tableFromText(QStringLiteral("ab cd\tef")));
        QVERIFY(table);
        TextDocument *document = table->cellDocument(0, 0);
        QTextCursor all(document);
        all.select(QTextCursor::Document);
        all.removeSelectedText();
        QTextCursor(document).insertText(QStringLiteral("typed"));
        QCOMPARE(document->toPlainText(), QStringLiteral("typed"));
        QVERIFY(allCharactersColoured(document, kCellText));
    }

    void copiedTextPastesBack()
    {
        const Grid grid{{"plain", "a\ttab", "quote \"q\""}, {QString(), "x < y", "last"}};
        const std::unique_ptr<TableItem> copy(tableFromText(tableOf(grid)->toPlainText()));
        QVERIFY(copy);
        QCOMPARE(gridOf(*copy), (Grid{{"plain", "a\ttab", "quote \"q\""}, {"", "x < y", "last"}}));
    }

    void pastedHtml_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<Grid>("expected"); // empty: no table
        QTest::newRow("no table") << "<p>just <b>text</b></p>" << Grid{};
        QTest::newRow("two tables side by side: the first")
            << "<table><tr><td>1</td></tr></table><table><tr><td>2</td><td>3</td></tr></table>" << Grid{{"1"}};
        QTest::newRow("text around the table")
            << "<p>before</p><table><tr><td>a</td><td></td></tr><tr><td></td><td>d</td></tr></table><p>after</p>"
            << Grid{{"a", ""}, {"", "d"}};
        QTest::newRow("entities and a line break") << "<table><tr><td>x &lt; y<br>z &amp; w</td></tr></table>"
                                                   << Grid{{"x < y\nz & w"}};
        QTest::newRow("a copied table") << tableOf({{"a", "b"}, {"c", "x < y\nz"}})->toHtml()
                                        << Grid{{"a", "b"}, {"c", "x < y\nz"}};
        QTest::newRow("upper-case tags") << "<TABLE><TR><TD>A</TD><TD>B</TD></TR></TABLE>" << Grid{{"A", "B"}};
    }
    void pastedHtml()
    {
        QFETCH(QString, html);
        QFETCH(Grid, expected);
        bool truncated = true;
        const std::unique_ptr<TableItem> table(tableFromHtml(html, &truncated));
        QVERIFY(!truncated);
        if (expected.isEmpty()) {
            QVERIFY(!table);
            return;
        }
        QVERIFY(table);
        QCOMPARE(gridOf(*table), expected);
        // An empty cell stays without a document: it holds no line break either.
        for (int r = 0; r < table->rowCount(); ++r) {
            for (int c = 0; c < table->columnCount(); ++c)
                QCOMPARE(bool(table->cells[size_t(r)][size_t(c)]), !expected[r][c].isEmpty());
        }
    }

    void pastedHtmlCellKeepsItsFormatting()
    {
        const std::unique_ptr<TableItem> table(tableFromHtml(
            "<table><tr><td><span style=\"color:#0000ff\">plain</span> <b>bold</b></td>"
            "<td><p>one</p><p><i>two</i></p></td></tr></table>"));
        QVERIFY(table);
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(table->columnCount(), 2);

        // One paragraph: its inner HTML, so the bold word survives and the cell holds one
        // paragraph, not one nested in another.
        TextDocument *single = table->cellDocument(0, 0);
        QCOMPARE(single->toPlainText(), QStringLiteral("plain bold"));
        QCOMPARE(single->blockCount(), 1);
        QTextCursor cursor(single);
        cursor.setPosition(8);
        QCOMPARE(cursor.charFormat().fontWeight(), 700);
        cursor.setPosition(3);
        QVERIFY(cursor.charFormat().fontWeight() < 700);
        // Light on the dark cell whatever colour it came with.
        QVERIFY(allCharactersColoured(single, kCellText));
        const QString stored = table->cellHtml(0, 0);
        QCOMPARE(stored.count(QLatin1String("<p")), 1);

        // Two paragraphs stay two, the italic kept.
        TextDocument *two = table->cellDocument(0, 1);
        QCOMPARE(two->blockCount(), 2);
        QCOMPARE(two->toPlainText(), QStringLiteral("one\ntwo"));
        QTextCursor italic(two);
        italic.setPosition(6);
        QVERIFY(italic.charFormat().fontItalic());
        QVERIFY(allCharactersColoured(two, kCellText));
    }

    // A paste builds at most 10,000 cells: the top rows are kept, columns past 10,000
    // cut, and the caller is told.
    void pastedTextStopsAtTenThousandCells_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        QTest::addColumn<bool>("truncated");
        QTest::addColumn<QString>("lastCell");
        QString lines;
        for (int i = 0; i < 20000; ++i)
            lines += QStringLiteral("line %1\n").arg(i);
        QTest::newRow("20,000 lines") << lines << 10000 << 1 << true << "line 9999";
        QString exact;
        for (int i = 0; i < 10000; ++i)
            exact += QStringLiteral("line %1\n").arg(i);
        QTest::newRow("10,000 lines and blank ones") << exact + "\n\n\n" << 10000 << 1 << false << "line 9999";
        QString wide;
        for (int i = 0; i < 10001; ++i)
            wide += QStringLiteral("f%1\t").arg(i);
        wide.chop(1);
        QTest::newRow("one row of 10,001 fields") << wide << 1 << 10000 << true << "f9999";
        QString square;
        for (int r = 0; r < 101; ++r) {
            for (int c = 0; c < 100; ++c)
                square += QStringLiteral("%1.%2").arg(r).arg(c) + (c < 99 ? "\t" : "\n");
        }
        QTest::newRow("101 rows of 100") << square << 100 << 100 << true << "99.99";
        QString widerLater;
        for (int r = 0; r < 5000; ++r)
            widerLater += QStringLiteral("r%1\n").arg(r);
        widerLater += "a\tb\tc\n";
        QTest::newRow("a wider row after 5,000") << widerLater << 5000 << 1 << true << "r4999";
    }
    void pastedTextStopsAtTenThousandCells()
    {
        QFETCH(QString, text);
        QFETCH(int, rows);
        QFETCH(int, cols);
        QFETCH(bool, truncated);
        QFETCH(QString, lastCell);
        bool cut = !truncated;
        const std::unique_ptr<TableItem> table(tableFromText(text, &cut));
        QVERIFY(table);
        QCOMPARE(cut, truncated);
        QCOMPARE(table->rowCount(), rows);
        QCOMPARE(table->columnCount(), cols);
        QCOMPARE(table->cellDocument(rows - 1, cols - 1)->toPlainText(), lastCell);
        QCOMPARE(table->cellDocument(0, 0)->toPlainText().isEmpty(), false);
    }

    void pastedHtmlStopsAtTenThousandCells()
    {
        // 101 rows of 100 empty cells but for the corners: the top 100 rows are kept.
        QString html = QStringLiteral("<table>");
        for (int r = 0; r < 101; ++r) {
            html += QLatin1String("<tr>");
            for (int c = 0; c < 100; ++c)
                html += (c == 99 ? QStringLiteral("<td>%1</td>").arg(r) : QStringLiteral("<td></td>"));
            html += QLatin1String("</tr>");
        }
        html += QLatin1String("</table>");
        bool cut = false;
        const std::unique_ptr<TableItem> table(tableFromHtml(html, &cut));
        QVERIFY(table);
        QVERIFY(cut);
        QCOMPARE(table->rowCount(), 100);
        QCOMPARE(table->columnCount(), 100);
        QCOMPARE(table->cellDocument(99, 99)->toPlainText(), QStringLiteral("99"));
    }

    // Cell HTML may name any file as an image or style sheet: a FIFO that blocks its
    // reader, the device that never ends. Pasted, loaded or set, and then painted, the
    // cell reads none of them.
    void cellHtmlNamingFilesReadsNothing_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("pasted") << "pasted";
        QTest::newRow("loaded") << "loaded";
        QTest::newRow("set and painted") << "set";
    }
    void cellHtmlNamingFilesReadsNothing()
    {
        QFETCH(QString, way);
        const QString fifo = dir.filePath(QStringLiteral("pipe-%1").arg(way));
        FifoWatch watch(fifo);
        QVERIFY(watch.created());
        const QString cell = QStringLiteral("zero <img src=\"/dev/zero\"> pipe <img src=\"%1\" width=\"8\" height=\"8\">"
                                            " url <img src=\"file://%1\"> end")
                                 .arg(fifo);
        std::unique_ptr<TableItem> table;
        if (way == QLatin1String("pasted")) {
            table.reset(tableFromHtml(QStringLiteral("<html><head><link rel=\"stylesheet\" type=\"text/css\" href=\"%1\"/>"
                                                     "<link rel=\"stylesheet\" type=\"text/css\" href=\"/dev/zero\"/>"
                                                     "</head><body><table><tr><td>%2</td><td background=\"%1\">b</td>"
                                                     "</tr></table></body></html>")
                                          .arg(fifo, cell)));
        } else if (way == QLatin1String("loaded")) {
            ReadProblems problems;
            table.reset(readTable(QJsonObject{{"rows", 1},
                                              {"cols", 2},
                                              {"cells", QJsonArray{QJsonArray{"<p>" + cell + "</p>",
                                                                              QStringLiteral("<style>@import url(%1);</style>b")
                                                                                  .arg(fifo)}}}},
                                  &problems));
            QCOMPARE(problems.total(), 0);
        } else {
            table = std::make_unique<TableItem>(1, 2);
            table->setCellHtml(0, 0, cell);
            table->setCellHtml(0, 1, QStringLiteral("<link rel=\"stylesheet\" href=\"%1\"/>b").arg(fifo));
        }
        QVERIFY(table);
        // Painted as the GPU raster does it, and copied as a paste or duplicate does.
        const QImage image = table->renderToImage(2.0);
        TableItem copy(*table);
        copy.renderToImage(1.0);
        QVERIFY(!watch.finish());
        QVERIFY(!image.isNull());
        QVERIFY(table->cellDocument(0, 0)->toPlainText().startsWith(QLatin1String("zero")));
        QVERIFY(table->cellDocument(0, 0)->toPlainText().endsWith(QLatin1String("end")));
        // Cells and the copy's cells are all documents of the safe kind.
        QVERIFY(qobject_cast<TextDocument *>(copy.cellDocument(0, 0)));
    }
};

CORVANA_TEST_MAIN(TestTableText)
#include "tst_tabletext.moc"
