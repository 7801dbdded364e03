/*
 * Keeps a table as parallel vectors of column widths, row floors and cell documents, from which
 * relayout works out row heights, bounds and button zones. Changes to structure, widths and floors
 * end in refreshLayout or refreshArea, which lay out, raise the revision with the area changed,
 * repaint and signal. A raster from renderToImage can then be patched by repaintChangesSince
 * instead of being painted anew. Cells stay null until something needs a document, and pasted text
 * puts off part of its set-up. Geometry is kept unmirrored, in layout coordinates; flips are
 * applied when painting and hit testing.
 */
#include "items/TableItem.h"

#include "items/TableItemMeasure.h"
#include "items/VectorRaster.h"
#include "items/GroupRelayout.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

const QColor kCellTextColor = TableItem::cellTextColor();
// Selection outline, strip highlight, edit highlight and structure buttons.
const QColor kAccent(56, 164, 242);
const QColor kStripFill(56, 164, 242, 50);
const QColor kEditFill(56, 164, 242, 36);
const QColor kTextSelectionFill(80, 120, 200, 150);

// Margins of the bounds around the grid: room for the buttons above and left, below and right.
constexpr double kLeadMargin = 16;
constexpr double kTrailMargin = 22.5;
// Button geometry.
constexpr double kButtonRadius = 7;
constexpr double kButtonOffset = 8.5;
// The discs reach 9 + 7 = 16 units out from the grid, exactly kLeadMargin, so a larger radius or
// row distance needs a larger margin too.
constexpr double kButtonRow = 9;
// Pick distance of a border.
constexpr double kBorderSlack = 3;

// The 1 is added because qFuzzyCompare works relative to the size of the values: next to 0 it
// would take mere rounding noise for a difference.
bool sameRect(const QRectF &a, const QRectF &b)
{
    return qFuzzyCompare(a.x() + 1, b.x() + 1) && qFuzzyCompare(a.y() + 1, b.y() + 1)
        && qFuzzyCompare(a.width() + 1, b.width() + 1) && qFuzzyCompare(a.height() + 1, b.height() + 1);
}

bool nearPoint(const QPointF &p, double x, double y, double radius)
{
    const double dx = p.x() - x;
    const double dy = p.y() - y;
    return dx * dx + dy * dy <= radius * radius;
}

// One font object for every cell document: the documents share its resolved font data
// instead of each looking its font up again.
const QFont &cellFont()
{
    static const QFont font = [] {
        QFont f;
        f.setPointSize(TableItem::kCellFontPointSize);
        return f;
    }();
    return font;
}

const QTextCharFormat &cellFormat()
{
    static const QTextCharFormat format = [] {
        QTextCharFormat f;
        f.setForeground(kCellTextColor);
        return f;
    }();
    return format;
}

// The document of a cell. A cell filled from pasted text (fillBlankCell) is set up in two
// steps: its font, width and text at once, its margin and its paragraph colour on first
// use (finishSetUp), since those two cost more than the text itself and only painting,
// hit testing, editing and HTML need them. Until the document is handed out for changes
// (cellDocument), it still holds exactly `plainText` and its height is worked out from
// that text instead of laying the document out.
class CellDocument : public TextDocument
{
public:
    bool setUpPending = false;
    // True from fillBlankCell until cellDocument hands the document out. It does not turn true
    // again, because fillBlankCell refuses a cell that has a document.
    bool plainKnown = false;
    QString plainText;
    double measuredWidth = -1;  // the text width measuredHeight was worked out for
    double measuredHeight = -1; // -1: not known, lay the document out
};

// A cell document in the cell font, wrapped at `textWidth` when that is positive; its
// margin and paragraph colour are set by finishSetUp.
CellDocument *newCellDocument(double textWidth)
{
    auto *document = new CellDocument();
    document->setDefaultFont(cellFont());
    // A column no wider than its two paddings gives 0 or less; the document then stays unwrapped.
    if (textWidth > 0)
        document->setTextWidth(textWidth);
    return document;
}

void finishSetUp(TextDocument *document)
{
    auto *cell = dynamic_cast<CellDocument *>(document);
    if (!cell || !cell->setUpPending)
        return;
    cell->setUpPending = false;
    // The empty paragraph takes the cell colour; the set-up is not recorded as an undo
    // step.
    const bool undo = cell->isUndoRedoEnabled();
    cell->setUndoRedoEnabled(false);
    // A QTextDocument starts with a margin of 4 on each side. Left in place it would add to
    // kCellPadding, shift the text and make the laid-out height 8 larger.
    cell->setDocumentMargin(0);
    QTextCursor(cell).setBlockCharFormat(cellFormat());
    cell->setUndoRedoEnabled(undo);
}

} // namespace

// A row or column count below 1 becomes 1, and the removal methods keep that minimum. Cells start
// out null, so an empty table holds no documents until cellDocument or fillBlankCell makes one.
TableItem::TableItem(int rows, int cols, QGraphicsItem *parent)
    : QObject(nullptr)
    , MovableImageItem(QImage(), parent)
{
    rows = std::max(1, rows);
    cols = std::max(1, cols);
    columnWidths.assign(size_t(cols), kDefaultColumnWidth);
    rowHeights.assign(size_t(rows), kAutoRowHeight);
    rowFloors.assign(size_t(rows), 0.0);
    cells.assign(size_t(rows), std::vector<TableCell>(size_t(cols), nullptr));
    initCommon();
}

// A deep copy: each document gets a counterpart owned by this table, and null cells stay null. The
// widths are copied in the initialiser list because makeCellDocument already reads them in the
// body.
TableItem::TableItem(const TableItem &other)
    : QObject(nullptr)
    , MovableImageItem(other)
    , columnWidths(other.columnWidths)
    , rowHeights(other.rowHeights)
    , rowFloors(other.rowFloors)
    , gridColor(other.gridColor)
    , backgroundColor(other.backgroundColor)
{
    cells.assign(other.cells.size(), {});
    for (size_t r = 0; r < other.cells.size(); ++r) {
        cells[r].assign(other.cells[r].size(), nullptr);
        for (size_t c = 0; c < other.cells[r].size(); ++c) {
            // Although `other` is const, readyCell finishes the pending set-up of its documents,
            // so copying a table also completes its pasted cells.
            const TextDocument *source = other.readyCell(int(r), int(c));
            if (!source)
                continue;
            // A document of the safe kind of its own, filled through HTML: a clone would
            // be a plain QTextDocument that reads any file the HTML names.
            TextDocument *copy = makeCellDocument(int(c));
            copy->setHtml(source->toHtml());
            copy->setTextWidth(source->textWidth());
            copy->clearUndoRedoStacks();
            cells[r][c] = copy;
        }
    }
    initCommon();
}

TableItem::~TableItem()
{
    for (auto &row : cells)
        deleteCells(row);
}

// The last step of both constructors: relayout reads widths, floors and cells, so these have to be
// filled before. The caret timer is not started here.
void TableItem::initCommon()
{
    setFlags(flags() | ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges | ItemIsFocusable);
    setAcceptHoverEvents(true);
    caretTimer = new QTimer(this);
    caretTimer->setInterval(kCaretBlinkMs);
    connect(caretTimer, &QTimer::timeout, this, &TableItem::toggleCaret);
    relayout();
}

// Returns a document that is set up at once but not yet stored: the caller puts it into `cells`,
// which owns it. A column out of range gives a document without wrapping.
TextDocument *TableItem::makeCellDocument(int col) const
{
    const double textWidth = col >= 0 && col < columnCount() ? columnWidths[size_t(col)] - 2 * kCellPadding : 0;
    CellDocument *document = newCellDocument(textWidth);
    document->setUpPending = true;
    finishSetUp(document);
    return document;
}

// Ignores a bad index, an empty text and a cell that already has a document. Row heights and
// revision are left untouched, so that many cells can be filled in a row; a refreshLayout has to
// follow.
void TableItem::fillBlankCell(int row, int col, const QString &text)
{
    if (row < 0 || col < 0 || row >= rowCount() || col >= columnCount() || text.isEmpty())
        return;
    TableCell &cell = cells[size_t(row)][size_t(col)];
    if (cell)
        return;
    CellDocument *document = newCellDocument(columnWidths[size_t(col)] - 2 * kCellPadding);
    // The text in the cell colour, in one insertion and without history, as setPlainText
    // and setCellTextColor leave it; margin and paragraph colour follow in finishSetUp.
    document->setUndoRedoEnabled(false);
    QTextCursor(document).insertText(text, cellFormat());
    document->setUndoRedoEnabled(true);
    document->setUpPending = true;
    document->plainKnown = true;
    document->plainText = text;
    cell = document;
}

// For reading and painting. It completes a pending set-up but leaves plainKnown alone, so the
// height measured from the text stays in use. Unlike cellDocument, it makes no document for a null
// cell and returns null.
TextDocument *TableItem::readyCell(int row, int col) const
{
    if (row < 0 || col < 0 || row >= rowCount() || col >= columnCount())
        return nullptr;
    TextDocument *document = cells[size_t(row)][size_t(col)];
    finishSetUp(document);
    return document;
}

// Takes the first of three that is available: the height cached for this width, a new measurement
// of the plain text, or the document's own layout, which also forces the pending set-up.
double TableItem::cellTextHeight(TextDocument *document) const
{
    auto *cell = dynamic_cast<CellDocument *>(document);
    // A document still holding its pasted text (the length check guards against a change
    // made past cellDocument) is measured from that text when the measure is certain.
    if (cell && cell->plainKnown && cell->characterCount() == cell->plainText.size() + 1) {
        // The character count above includes the final paragraph separator: the text abc counts 4
        // against a size of 3.
        const double width = cell->textWidth();
        // The width is noted even when the measurement comes back negative, so each new width is
        // tried once. A document without wrapping has a textWidth of -1, equal to the initial
        // measuredWidth, and goes straight to its layout.
        if (cell->measuredWidth != width) {
            cell->measuredWidth = width;
            cell->measuredHeight = tablemeasure::plainTextHeight(cell->defaultFont(), cell->plainText, width);
        }
        if (cell->measuredHeight >= 0)
            return cell->measuredHeight;
    }
    finishSetUp(document);
    return document->size().height();
}

void TableItem::deleteCells(std::vector<TableCell> &row)
{
    for (TableCell &cell : row) {
        delete cell;
        cell = nullptr;
    }
}

double TableItem::totalWidth() const
{
    double w = 0;
    for (double x : columnWidths)
        w += x;
    return w;
}

double TableItem::totalHeight() const
{
    double h = 0;
    for (double y : rowHeights)
        h += y;
    return h;
}

// ---- queries ----

QRectF TableItem::cellRect(int row, int col) const
{
    if (row < 0 || col < 0 || row >= rowCount() || col >= columnCount())
        return {};
    double x = 0;
    for (int c = 0; c < col; ++c)
        x += columnWidths[size_t(c)];
    double y = 0;
    for (int r = 0; r < row; ++r)
        y += rowHeights[size_t(r)];
    return QRectF(x, y, columnWidths[size_t(col)], rowHeights[size_t(row)]);
}

// Works in both directions, since mirroring twice gives the point back: in a table 200 wide, 30
// becomes 170 and 170 becomes 30.
QPointF TableItem::layoutPoint(const QPointF &itemPoint) const
{
    return QPointF(flippedH ? totalWidth() - itemPoint.x() : itemPoint.x(),
                   flippedV ? totalHeight() - itemPoint.y() : itemPoint.y());
}

QRectF TableItem::drawnRect(const QRectF &layoutRect) const
{
    if (!flippedH && !flippedV)
        return layoutRect;
    // Mirroring swaps the corners: x from 10 to 30 in a width of 200 comes out as 190 and 170, and
    // normalized() puts them back in order.
    return QRectF(layoutPoint(layoutRect.topLeft()), layoutPoint(layoutRect.bottomRight())).normalized();
}

// Works in layout coordinates, where a cell owns its left and top edges: with widths 100 and 60, x
// = 100 is in column 1 and x = 160 is outside. `row` and `col` may be null and are written only on
// a hit.
bool TableItem::cellAt(const QPointF &itemPoint, int *row, int *col) const
{
    const QPointF point = layoutPoint(itemPoint);
    const double w = totalWidth();
    const double h = totalHeight();
    if (point.x() < 0 || point.y() < 0 || point.x() >= w || point.y() >= h)
        return false;
    int foundCol = columnCount() - 1;
    double sum = 0;
    for (int c = 0; c < columnCount(); ++c) {
        sum += columnWidths[size_t(c)];
        if (sum > point.x()) {
            foundCol = c;
            break;
        }
    }
    int foundRow = rowCount() - 1;
    sum = 0;
    for (int r = 0; r < rowCount(); ++r) {
        sum += rowHeights[size_t(r)];
        if (sum > point.y()) {
            foundRow = r;
            break;
        }
    }
    if (row)
        *row = foundRow;
    if (col)
        *col = foundCol;
    return true;
}

QString TableItem::cellHtml(int row, int col) const
{
    if (row < 0 || col < 0 || row >= rowCount() || col >= columnCount())
        return {};
    const TextDocument *document = readyCell(row, col);
    // A cell without text shows the same as one that never had a document: both answer
    // the empty string, so opening and closing an empty cell changes nothing.
    if (!document || document->isEmpty())
        return {};
    return document->toHtml();
}

// Gives access to a cell's document for changing it, making one if needed. The table keeps
// ownership, so the pointer ends with its row or column. No layout is started here: after a change
// the caller has to refresh it.
TextDocument *TableItem::cellDocument(int row, int col)
{
    if (row < 0 || col < 0 || row >= rowCount() || col >= columnCount())
        return nullptr;
    TableCell &cell = cells[size_t(row)][size_t(col)];
    if (!cell)
        cell = makeCellDocument(col);
    // The caller may change the document: its height is laid out from now on.
    finishSetUp(cell);
    if (auto *known = dynamic_cast<CellDocument *>(cell)) {
        known->plainKnown = false;
        known->plainText.clear();
    }
    return cell;
}

// The centres of a pair are 17 apart and the radius is 7, so no point hits both. Hidden buttons
// are not hit, and a flipped table needs no case of its own because the point is first brought
// into layout coordinates.
int TableItem::structureButtonAt(const QPointF &itemPoint) const
{
    const QPointF point = layoutPoint(itemPoint);
    const double w = totalWidth();
    const double h = totalHeight();
    if (showColumnButtons) {
        if (nearPoint(point, w - kButtonOffset, -kButtonRow, kButtonRadius))
            return AddColumnButton;
        if (nearPoint(point, w + kButtonOffset, -kButtonRow, kButtonRadius))
            return RemoveColumnButton;
    }
    if (showRowButtons) {
        if (nearPoint(point, -kButtonRow, h - kButtonOffset, kButtonRadius))
            return AddRowButton;
        if (nearPoint(point, -kButtonRow, h + kButtonOffset, kButtonRadius))
            return RemoveRowButton;
    }
    return NoButton;
}

QRectF TableItem::gridRect() const
{
    return QRectF(0, 0, totalWidth(), totalHeight());
}

QList<QRectF> TableItem::shownRects() const
{
    const double w = totalWidth();
    const double h = totalHeight();
    // A button set: its two discs side by side across the grid's edge, and the accent
    // line along that edge from the margin's outer side to the grid's end (2 units wide,
    // its square caps one unit past both ends).
    const double reach = kButtonOffset + kButtonRadius;
    QList<QRectF> rects{gridRect()};
    if (showColumnButtons) {
        rects.append(drawnRect(QRectF(w - reach, -kButtonRow - kButtonRadius, 2 * reach, 2 * kButtonRadius)));
        rects.append(drawnRect(QRectF(w - 1, -kLeadMargin - 1, 2, h + kLeadMargin + 2)));
    }
    if (showRowButtons) {
        rects.append(drawnRect(QRectF(-kButtonRow - kButtonRadius, h - reach, 2 * kButtonRadius, 2 * reach)));
        rects.append(drawnRect(QRectF(-kLeadMargin - 1, h - 1, w + kLeadMargin + 2, 2)));
    }
    return rects;
}

std::pair<int, int> TableItem::borderAt(const QPointF &point) const
{
    // Walked in drawn order from the grid's left (top) edge: a mirrored axis shows its
    // columns (rows) last first. Each drawn line belongs to the column (row) drawn before
    // it, whose size the drag then sets, so the line stays under the pointer.
    const double w = totalWidth();
    // Columns are tried first, so where two borders cross the column wins. With widths 100 and 60,
    // x = 98 finds column 0; mirrored, the 60 is drawn first and x = 62 finds column 1. The grid's
    // edge at 0 is not a border, the far edge is.
    const double h = totalHeight();
    if (point.y() >= -kBorderSlack && point.y() <= h + kBorderSlack) {
        const int n = columnCount();
        double edge = 0;
        for (int k = 0; k < n; ++k) {
            const int c = flippedH ? n - 1 - k : k;
            edge += columnWidths[size_t(c)];
            if (std::abs(point.x() - edge) <= kBorderSlack)
                return {ColumnBorder, c};
        }
    }
    if (point.x() >= -kBorderSlack && point.x() <= w + kBorderSlack) {
        const int n = rowCount();
        double edge = 0;
        for (int k = 0; k < n; ++k) {
            const int r = flippedV ? n - 1 - k : k;
            edge += rowHeights[size_t(r)];
            if (std::abs(point.y() - edge) <= kBorderSlack)
                return {RowBorder, r};
        }
    }
    return {NoBorder, -1};
}

QPainterPath TableItem::shape() const
{
    // Where the table is drawn: its picture mirrored with it.
    QPainterPath path;
    // Unselected, the area reaches 4 units out on the leading sides and 26.5 - 4 = 22.5 on the
    // trailing ones. Selected, the leading sides grow to 16, which takes in the button discs
    // there.
    if (isSelected())
        path.addRect(drawnRect(QRectF(-kLeadMargin, -kLeadMargin, totalWidth() + kLeadMargin + kTrailMargin,
                                      totalHeight() + kLeadMargin + kTrailMargin)));
    else
        path.addRect(drawnRect(QRectF(-4, -4, totalWidth() + 26.5, totalHeight() + 26.5)));
    return path;
}

// ---- structure ----

void TableItem::appendColumn(double width)
{
    // A positive width is taken as given; 0, a negative value or NaN gives the default. Each row
    // needs its null cell before refreshLayout, which indexes the cells by column.
    columnWidths.push_back(width > 0 ? width : kDefaultColumnWidth);
    for (auto &row : cells)
        row.push_back(nullptr);
    refreshLayout();
}

void TableItem::appendRow(double height)
{
    rowHeights.push_back(height > 0 ? height : kAutoRowHeight);
    rowFloors.push_back(0);
    cells.emplace_back(size_t(columnCount()), nullptr);
    refreshLayout();
}

// `newCells` is ordered by column and then row, the other way round from insertRows. It may be
// shorter or longer than needed: missing entries leave null cells and surplus ones are ignored. A
// `col` equal to the column count appends.
void TableItem::insertColumns(int col, const std::vector<double> &widths, const QList<QStringList> &newCells)
{
    if (col < 0 || col > columnCount() || widths.empty())
        return;
    const size_t n = widths.size();
    std::vector<double> clamped;
    clamped.reserve(n);
    for (double w : widths)
        clamped.push_back(w > 0 ? std::max(w, kMinimumSize) : kDefaultColumnWidth);
    // The widths go in before the cells are filled, because cellDocument takes the wrap width of a
    // new document from columnWidths.
    columnWidths.insert(columnWidths.begin() + col, clamped.begin(), clamped.end());
    for (auto &row : cells)
        row.insert(row.begin() + col, n, nullptr);
    // Editing moves along with its column: when column 2 is edited and 3 columns go in at 1, it
    // continues in column 5.
    if (editing && editCol >= col)
        editCol += int(n);
    for (int i = 0; i < int(n) && i < newCells.size(); ++i) {
        const QStringList &column = newCells[i];
        for (int r = 0; r < column.size() && r < rowCount(); ++r) {
            if (column[r].isEmpty())
                continue;
            TextDocument *document = cellDocument(r, col + i);
            document->setHtml(column[r]);
            setCellTextColor(document);
        }
    }
    refreshLayout();
}

// `floors` may be shorter than `heights`: a missing, zero or negative floor leaves the row
// automatic, and a positive one is raised to at least kMinimumSize. `newCells` holds one list per
// row.
void TableItem::insertRows(int row, const std::vector<double> &heights, const std::vector<double> &floors,
                           const QList<QStringList> &newCells)
{
    if (row < 0 || row > rowCount() || heights.empty())
        return;
    const size_t n = heights.size();
    std::vector<double> newHeights;
    std::vector<double> newFloors;
    for (size_t i = 0; i < n; ++i) {
        newHeights.push_back(heights[i] > 0 ? heights[i] : kAutoRowHeight);
        const double floor = i < floors.size() ? floors[i] : 0.0;
        newFloors.push_back(floor > 0 ? std::max(floor, kMinimumSize) : 0.0);
    }
    rowHeights.insert(rowHeights.begin() + row, newHeights.begin(), newHeights.end());
    rowFloors.insert(rowFloors.begin() + row, newFloors.begin(), newFloors.end());
    cells.insert(cells.begin() + row, n, std::vector<TableCell>(size_t(columnCount()), nullptr));
    if (editing && editRow >= row)
        editRow += int(n);
    for (int i = 0; i < int(n) && i < newCells.size(); ++i) {
        const QStringList &line = newCells[i];
        for (int c = 0; c < line.size() && c < columnCount(); ++c) {
            if (line[c].isEmpty())
                continue;
            TextDocument *document = cellDocument(row + i, c);
            document->setHtml(line[c]);
            setCellTextColor(document);
        }
    }
    refreshLayout();
}

// A range that leaves the table, or that would take every column, is refused as a whole and not
// trimmed to fit.
void TableItem::removeColumns(int first, int count)
{
    if (first < 0 || count <= 0 || first + count > columnCount() || columnCount() - count <= 0)
        return;
    // Editing ends while the cell's document still exists; the documents are deleted further down.
    // An edited column to the right of the range only changes its number: 5 becomes 3 when columns
    // 1 and 2 go.
    if (editing) {
        if (editCol >= first && editCol < first + count)
            endEditing();
        else if (editCol >= first + count)
            editCol -= count;
    }
    clearStripSelection();
    for (auto &row : cells) {
        // The cells are plain owning pointers, so erase alone would leak the documents.
        for (int c = first; c < first + count; ++c)
            delete row[size_t(c)];
        row.erase(row.begin() + first, row.begin() + first + count);
    }
    columnWidths.erase(columnWidths.begin() + first, columnWidths.begin() + first + count);
    refreshLayout();
}

void TableItem::removeRows(int first, int count)
{
    if (first < 0 || count <= 0 || first + count > rowCount() || rowCount() - count <= 0)
        return;
    if (editing) {
        if (editRow >= first && editRow < first + count)
            endEditing();
        else if (editRow >= first + count)
            editRow -= count;
    }
    clearStripSelection();
    for (int r = first; r < first + count; ++r)
        deleteCells(cells[size_t(r)]);
    cells.erase(cells.begin() + first, cells.begin() + first + count);
    rowHeights.erase(rowHeights.begin() + first, rowHeights.begin() + first + count);
    // Heights, floors and cells are indexed by the same row number, so all three are cut at the
    // same place before the layout runs.
    rowFloors.erase(rowFloors.begin() + first, rowFloors.begin() + first + count);
    refreshLayout();
}

void TableItem::removeLastColumn()
{
    if (columnCount() <= 1)
        return;
    const int last = columnCount() - 1;
    if (editing && editCol == last)
        endEditing();
    clearStripSelection();
    for (auto &row : cells) {
        delete row.back();
        row.pop_back();
    }
    columnWidths.pop_back();
    refreshLayout();
}

void TableItem::removeLastRow()
{
    if (rowCount() <= 1)
        return;
    const int last = rowCount() - 1;
    if (editing && editRow == last)
        endEditing();
    clearStripSelection();
    deleteCells(cells.back());
    cells.pop_back();
    rowHeights.pop_back();
    rowFloors.pop_back();
    refreshLayout();
}

// Cuts and grows at the bottom and the right only; the text of cells cut off is lost. All steps
// share the one refreshLayout at the end.
void TableItem::resizeGrid(int rows, int cols)
{
    rows = std::max(1, rows);
    cols = std::max(1, cols);
    if (rows == rowCount() && cols == columnCount())
        return;
    if (editing && (editRow >= rows || editCol >= cols))
        endEditing();
    clearStripSelection();
    while (rowCount() > rows) {
        deleteCells(cells.back());
        cells.pop_back();
        rowHeights.pop_back();
        rowFloors.pop_back();
    }
    while (columnCount() > cols) {
        for (auto &row : cells) {
            delete row.back();
            row.pop_back();
        }
        columnWidths.pop_back();
    }
    // Columns are added before rows: new rows are made with `cols` cells, and columns added
    // afterwards would give them too many.
    while (columnCount() < cols) {
        columnWidths.push_back(kDefaultColumnWidth);
        for (auto &row : cells)
            row.push_back(nullptr);
    }
    while (rowCount() < rows) {
        rowHeights.push_back(kAutoRowHeight);
        rowFloors.push_back(0);
        cells.emplace_back(size_t(cols), nullptr);
    }
    refreshLayout();
}

// ---- values ----

void TableItem::setColumnWidth(int col, double width)
{
    // A non-finite width is ignored and one below kMinimumSize is raised to it. A width that stays
    // the same returns early, without a new revision or signal.
    if (col < 0 || col >= columnCount() || !std::isfinite(width))
        return;
    width = std::max(width, kMinimumSize);
    if (qFuzzyCompare(width, columnWidths[size_t(col)]))
        return;
    columnWidths[size_t(col)] = width;
    refreshLayout();
}

// The floor is a minimum, not a fixed height: relayout still makes the row taller when its text
// needs it. A height of 0 or less removes the floor, and the row follows its text again, down to
// kAutoRowHeight.
void TableItem::setManualRowFloor(int row, double height)
{
    if (row < 0 || row >= rowCount() || std::isnan(height))
        return;
    const double floor = height <= 0 ? 0.0 : std::max(height, kMinimumSize);
    if (qFuzzyCompare(floor + 1, rowFloors[size_t(row)] + 1))
        return;
    rowFloors[size_t(row)] = floor;
    refreshLayout();
}

void TableItem::setCellHtml(int row, int col, const QString &html)
{
    TextDocument *document = cellDocument(row, col);
    if (!document)
        return;
    document->setHtml(html);
    setCellTextColor(document);
    refreshLayout();
}

void TableItem::refreshLayout()
{
    refreshArea(QRectF());
}

// For a change known to stay inside `area`; a null area means the whole table. The order matters:
// relayout decides whether `area` is enough, and the signal comes last so that listeners find the
// new layout and revision in place.
void TableItem::refreshArea(const QRectF &area)
{
    const std::vector<double> heights = rowHeights;
    const QRectF oldBounds = bounds;
    relayout();
    // A row that changed height moves every row below it.
    const bool moved = heights != rowHeights || !sameRect(oldBounds, bounds);
    bumpRevision(moved ? QRectF() : area);
    update();
    emit contentChanged();
}

// The log holds one entry for each revision after damageBase: with base 5 and entries for 6 and 7,
// the revision is 7 and 7 - 5 = 2 entries. A null area stands for everything, so the base moves up
// to the new revision and the log is emptied.
void TableItem::bumpRevision(const QRectF &area)
{
    // A revision bumped elsewhere without a record leaves the log incomplete: start anew.
    const bool complete = revision - damageBase == int(damageLog.size());
    ++revision;
    if (area.isNull() || !complete) {
        damageBase = revision;
        damageLog.clear();
        return;
    }
    damageLog.emplace_back(revision, area);
    constexpr size_t kRemembered = 64;
    // At the 65th entry the oldest goes and the base takes its number, which keeps the difference
    // equal to the log's size. Rasters older than the base need a full painting.
    if (damageLog.size() > kRemembered) {
        damageBase = damageLog.front().first;
        damageLog.erase(damageLog.begin());
    }
}

// A null result means that nothing is newer than `since` or that the log cannot tell. With base 5
// and revision 7, asking since 5 unites both entries, since 6 gives the last one, and since 4
// gives null.
QRectF TableItem::changedRectSince(int since) const
{
    if (since < damageBase || since >= revision || revision - damageBase != int(damageLog.size()))
        return QRectF();
    QRectF area;
    for (const auto &[changedAt, rect] : damageLog) {
        if (changedAt > since)
            area = area.isNull() ? rect : area.united(rect);
    }
    return area;
}

// The edited cell joined with the place of the fallback caret, which can hang out below a low row.
// Null when nothing is edited, which refreshArea would take as the whole table.
QRectF TableItem::editArea() const
{
    if (!editing)
        return QRectF();
    const QRectF cell = cellRect(editRow, editCol);
    if (cell.isNull())
        return QRectF();
    // The caret drawn without a layout line reaches 1.3 x the point size below the top
    // of the inset rectangle, whatever the row's height; the pen's half width around it.
    double pointSize = kCellFontPointSize;
    const TextDocument *document = cells[size_t(editRow)][size_t(editCol)];
    if (document && document->defaultFont().pointSizeF() > 0)
        pointSize = document->defaultFont().pointSizeF();
    // The caret's pen is 1.25 wide, so half of it is 0.625, and one unit on each side covers it
    // with its square caps.
    const QRectF caret(cell.left() + kCellPadding - 1, cell.top() + kCellPadding - 1, 2, 1.3 * pointSize + 2);
    return cell.united(caret);
}

// Brings all derived geometry up to date. rowHeights is an output, overwritten on each pass with
// the larger of the row's floor and its tallest text plus both paddings, so a lasting minimum
// belongs in rowFloors.
void TableItem::relayout()
{
    for (int r = 0; r < rowCount(); ++r) {
        double tallest = 0;
        for (int c = 0; c < columnCount(); ++c) {
            TextDocument *document = cells[size_t(r)][size_t(c)];
            if (!document)
                continue;
            const double textWidth = columnWidths[size_t(c)] - 2 * kCellPadding;
            // An unchanged width is not set again, since that could cost the document a new
            // layout. In a column narrower than its paddings the old wrap width stays.
            if (textWidth > 0 && !qFuzzyCompare(textWidth, document->textWidth()))
                document->setTextWidth(textWidth);
            tallest = std::max(tallest, cellTextHeight(document));
        }
        const double manual = rowFloors[size_t(r)];
        const double floor = manual > 0 ? std::max(manual, kMinimumSize) : kAutoRowHeight;
        rowHeights[size_t(r)] = std::max(floor, tallest + 2 * kCellPadding);
    }
    const double w = totalWidth();
    const double h = totalHeight();
    // A flipped axis has the wider margin on both sides: the bounds then hold the
    // mirrored buttons, and their centre is the grid's, about which the table is mirrored.
    const double left = flippedH ? kTrailMargin : kLeadMargin;
    const double top = flippedV ? kTrailMargin : kLeadMargin;
    // A 200 x 80 grid gets the bounds (-16, -16, 238.5, 118.5). Flipped horizontally they are
    // (-22.5, -16, 245, 118.5), centred on x = 100 like the grid.
    const QRectF newBounds(-left, -top, w + left + kTrailMargin, h + top + kTrailMargin);
    if (!sameRect(newBounds, bounds)) {
        // This has to run while the old bounds are still in place, or the scene could not tell
        // which area the table used to cover.
        prepareGeometryChange();
        scheduleHoldingGroupRelayout(this);
        bounds = newBounds;
    }
    // The zone reaches 17.5 units to either side of the grid's edge, 2 more than the discs with
    // their 8.5 + 7 = 15.5. Both zones are in layout coordinates.
    columnButtonZone = QRectF(w - 17.5, -kLeadMargin, 35, h + kLeadMargin);
    rowButtonZone = QRectF(-kLeadMargin, h - 17.5, w + kLeadMargin, 35);
}

// ---- painting ----

void TableItem::setFlippedH(bool on)
{
    // Compared before the base class is given the new value. A real flip needs a new layout
    // because the margins in relayout depend on the flags.
    const bool changed = on != flippedH;
    MovableImageItem::setFlippedH(on);
    if (changed)
        refreshLayout();
}

void TableItem::setFlippedV(bool on)
{
    const bool changed = on != flippedV;
    MovableImageItem::setFlippedV(on);
    if (changed)
        refreshLayout();
}

void TableItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    painter->save();
    // Mirrored about the grid's centre, as the board shows it.
    if (flippedH || flippedV) {
        // Together these turn x into w - x, the same rule as layoutPoint: in a width of 200, a
        // point at 30 is drawn at 170. paintBody itself therefore pays no heed to flips.
        painter->translate(flippedH ? totalWidth() : 0.0, flippedV ? totalHeight() : 0.0);
        painter->scale(flippedH ? -1.0 : 1.0, flippedV ? -1.0 : 1.0);
    }
    paintBody(painter);
    painter->restore();
    // Drawn outside paintBody, so the outline does not get into rasters. The cosmetic pen keeps
    // its width at every zoom, and the grid rectangle is the same mirrored or not.
    if (isSelected()) {
        painter->save();
        QPen outline(kAccent, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
        outline.setCosmetic(true);
        painter->setPen(outline);
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(gridRect());
        painter->restore();
    }
}

// Paints the whole bounds, margins included, at `scale` pixels per unit, unmirrored. A scale or
// size that is not finite and positive, or an image that cannot be allocated, gives a transparent
// 1 x 1 image, not a null one.
QImage TableItem::renderToImage(double scale)
{
    QImage blank(1, 1, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    const double bw = bounds.width();
    const double bh = bounds.height();
    if (!std::isfinite(scale) || scale <= 0 || !std::isfinite(bw) || !std::isfinite(bh) || bw <= 0 || bh <= 0)
        return blank;
    // Like the rasters of strokes, the longer side stays within the cap: a larger request
    // paints at the largest scale that fits.
    const double longer = std::max(bw, bh);
    if (longer * scale > vectorraster::kMaxSide)
        scale = vectorraster::kMaxSide / longer;
    // Rounding up keeps a partly covered last pixel: 238.5 units at scale 1 give 239 pixels. The
    // cap is applied again because rounding in the division above could end just over it.
    const int w = std::max(1, int(std::min(vectorraster::kMaxSide, std::ceil(bw * scale))));
    const int h = std::max(1, int(std::min(vectorraster::kMaxSide, std::ceil(bh * scale))));
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return blank;
    image.fill(Qt::transparent);
    paintRaster(image, scale, nullptr);
    // Set only after painting: a painter on an image that already has a ratio scales by it, and
    // paintRaster scales on its own. repaintChangesSince reads the scale back from here.
    image.setDevicePixelRatio(scale);
    return image;
}

// Returns false when the raster has to be painted anew, which includes changed bounds, as
// refreshArea then records the whole table. It is also false when nothing is newer than `since`.
// On true, `pixels` receives the part repainted, which can be empty.
bool TableItem::repaintChangesSince(int since, QImage &raster, QRect *pixels)
{
    const double scale = raster.devicePixelRatio();
    const QRectF changed = changedRectSince(since);
    if (changed.isNull() || raster.isNull() || !std::isfinite(scale) || scale <= 0)
        return false;
    // Two pixels more on each side for antialiased edges.
    const QRect area = QRectF((changed.left() - bounds.left()) * scale, (changed.top() - bounds.top()) * scale,
                              changed.width() * scale, changed.height() * scale)
                           .toAlignedRect()
                           .adjusted(-2, -2, 2, 2)
                           .intersected(raster.rect());
    // A change starting at the corner of an unflipped grid lies 16 units inside the bounds: at
    // scale 2 that is pixel 32, and 30 after the widening.
    if (pixels)
        *pixels = area;
    if (area.isEmpty())
        return true;
    paintRaster(raster, scale, &area);
    return true;
}

// Without `pixels` the caller has to clear the image first; with it, only that part is cleared and
// painted.
void TableItem::paintRaster(QImage &image, double scale, const QRect *pixels)
{
    // A part is painted into an image of its own over the same memory rather than through
    // a clip: thin lines are rasterised differently under a clip, and the part must come
    // out as the whole would.
    QImage part;
    if (pixels) {
        const QRect area = pixels->intersected(image.rect());
        if (area.isEmpty())
            return;
        // Counts 4 bytes a pixel, as in the format renderToImage uses. bits() detaches an image
        // that shares its data, so copies keep the old picture. `part` only borrows this memory
        // and has a pixel ratio of 1 whatever the raster's is.
        uchar *first = image.bits() + qsizetype(area.y()) * image.bytesPerLine() + qsizetype(area.x()) * 4;
        part = QImage(first, area.width(), area.height(), image.bytesPerLine(), image.format());
        part.fill(Qt::transparent);
        // The cells outside the part are not painted at all.
        repaintArea = QRectF(area.x() / scale, area.y() / scale, area.width() / scale, area.height() / scale)
                          .translated(bounds.topLeft())
                          .adjusted(-1, -1, 1, 1);
    }
    QPainter painter(pixels ? &part : &image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (pixels)
        painter.translate(-pixels->intersected(image.rect()).topLeft());
    painter.scale(scale, scale);
    painter.translate(-bounds.topLeft());
    paintBody(&painter);
    painter.end();
    // Left set, this would make the next call of paintBody skip the cells outside the part.
    repaintArea = QRectF();
}

// Shared by the screen and the rasters, in layout coordinates. The steps run from back to front:
// the fills lie under the text, the caret and grid lines over it, and the buttons on top.
void TableItem::paintBody(QPainter *painter)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    const double w = totalWidth();
    const double h = totalHeight();
    const int rows = rowCount();
    const int cols = columnCount();

    // 1. Background.
    painter->fillRect(QRectF(0, 0, w, h), backgroundColor);

    // 2. Strip highlight: the run of cells the drag went across.
    const bool strip = stripMode != 0 && stripStart >= 0 && stripEnd >= 0;
    if (strip) {
        const int lo = std::min(stripStart, stripEnd);
        const int hi = std::max(stripStart, stripEnd);
        // Mode 1 marks a run of rows in the pressed column, mode 2 a run of columns in the pressed
        // row. The drag may run backwards, hence lo and hi, and the run is cut off at the table's
        // end.
        if (stripMode == 1) {
            for (int r = lo; r <= hi && r < rows; ++r) {
                const QRectF rect = cellRect(r, pressCol);
                if (!rect.isNull())
                    painter->fillRect(rect, kStripFill);
            }
        } else if (stripMode == 2) {
            for (int c = lo; c <= hi && c < cols; ++c) {
                const QRectF rect = cellRect(pressRow, c);
                if (!rect.isNull())
                    painter->fillRect(rect, kStripFill);
            }
        }
    }

    // 3. Edited cell and its text selection.
    if (editing && !strip) {
        const QRectF rect = cellRect(editRow, editCol);
        if (!rect.isNull())
            painter->fillRect(rect, kEditFill);
        if (hasTextSelection())
            paintSelection(painter);
    }

    // 4. Cell texts, each clipped to its cell's inset rectangle (so a cell outside the
    // painter's clip would paint nothing). The clip is widened by a unit so that rounding
    // never skips a cell that reaches into its edge pixels.
    QRectF clipped = painter->hasClipping() ? painter->clipBoundingRect().adjusted(-1, -1, 1, 1) : QRectF();
    // A null `clipped` means no limit. It comes from the painter's clip, from repaintArea in a
    // partial raster, or from the overlap of both.
    if (!repaintArea.isNull())
        clipped = clipped.isNull() ? repaintArea : clipped.intersected(repaintArea);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            if (!cells[size_t(r)][size_t(c)])
                continue;
            const QRectF inner = cellRect(r, c).adjusted(kCellPadding, kCellPadding, -kCellPadding, -kCellPadding);
            if (!inner.isValid() || inner.isEmpty())
                continue;
            if (!clipped.isNull() && !clipped.intersects(inner))
                continue;
            TextDocument *document = readyCell(r, c);
            painter->save();
            painter->setClipRect(inner, Qt::IntersectClip);
            painter->translate(inner.topLeft());
            painter->setPen(kCellTextColor);
            QAbstractTextDocumentLayout::PaintContext context;
            // The layout takes the colour of text without a foreground of its own from this
            // palette, not from the painter's pen.
            context.palette.setColor(QPalette::Text, kCellTextColor);
            context.clip = QRectF(0, 0, inner.width(), inner.height());
            document->documentLayout()->draw(painter, context);
            painter->restore();
        }
    }

    // 5. Caret.
    if (editing && caretVisible && !strip)
        paintCaret(painter);

    // 6. Grid.
    QPen gridPen(gridColor, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter->setPen(gridPen);
    painter->setBrush(Qt::NoBrush);
    painter->drawLine(QLineF(0, 0, 0, h));
    double x = 0;
    for (int c = 0; c < cols; ++c) {
        x += columnWidths[size_t(c)];
        painter->drawLine(QLineF(x, 0, x, h));
    }
    painter->drawLine(QLineF(0, 0, w, 0));
    double y = 0;
    for (int r = 0; r < rows; ++r) {
        y += rowHeights[size_t(r)];
        painter->drawLine(QLineF(0, y, w, y));
    }

    // 7. Structure buttons.
    if (showColumnButtons || showRowButtons)
        paintStructureButtons(painter);
    painter->restore();
}

void TableItem::paintSelection(QPainter *painter)
{
    TextDocument *document = readyCell(editRow, editCol);
    if (!document)
        return;
    const QRectF inner = cellRect(editRow, editCol).adjusted(kCellPadding, kCellPadding, -kCellPadding, -kCellPadding);
    if (!inner.isValid())
        return;
    const int lo = std::min(selAnchor, selEnd);
    const int hi = std::max(selAnchor, selEnd);
    painter->save();
    painter->translate(inner.topLeft());
    painter->setClipRect(QRectF(0, 0, inner.width(), inner.height()), Qt::IntersectClip);
    painter->setPen(Qt::NoPen);
    painter->setBrush(kTextSelectionFill);
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const int blockStart = block.position();
        const int blockEnd = blockStart + block.length();
        if (blockEnd < lo || blockStart > hi)
            continue;
        QTextLayout *layout = block.layout();
        if (!layout)
            continue;
        const QPointF origin = layout->position();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const int lineStart = line.textStart();
            const int lineEnd = lineStart + line.textLength();
            // Lines count from the start of their block, the selection from the start of the
            // document. For a selection from 3 to 8 and a first paragraph of 5 letters, that
            // paragraph gets 3 to 5, and the next, starting at 6, gets 0 to 2.
            const int from = std::max(lo - blockStart, lineStart);
            const int to = std::min(hi - blockStart, lineEnd);
            if (from >= to)
                continue;
            const double x1 = line.cursorToX(from);
            const double x2 = line.cursorToX(to);
            // In right-to-left text x2 lies to the left of x1, hence the minimum and the absolute
            // value.
            painter->drawRect(QRectF(origin.x() + std::min(x1, x2), origin.y() + line.y(), std::abs(x2 - x1), line.height()));
        }
    }
    painter->restore();
}

void TableItem::paintCaret(QPainter *painter)
{
    TextDocument *document = readyCell(editRow, editCol);
    const QRectF inner = cellRect(editRow, editCol).adjusted(kCellPadding, kCellPadding, -kCellPadding, -kCellPadding);
    if (inner.isNull())
        return;
    painter->save();
    painter->setPen(QPen(Qt::white, 1.25, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    bool drawn = false;
    if (document) {
        // The count includes the final separator, so in a text of 3 letters the last caret
        // position is 3. A caretPos beyond the text is pulled back to it.
        const int position = std::max(0, std::min(caretPos, document->characterCount() - 1));
        const QTextBlock block = document->findBlock(position);
        QTextLayout *layout = block.isValid() ? block.layout() : nullptr;
        if (layout) {
            const int relative = position - block.position();
            const QTextLine line = layout->lineForTextPosition(relative);
            if (line.isValid()) {
                const QPointF origin = inner.topLeft() + layout->position();
                const double cx = origin.x() + line.cursorToX(relative);
                painter->drawLine(QLineF(cx, origin.y() + line.y(), cx, origin.y() + line.y() + line.height()));
                drawn = true;
            }
        }
    }
    // Reached when the cell has no document or its layout has no line at the caret. The height is
    // then estimated from the font; editArea reckons with the same 1.3, so the two have to change
    // together.
    if (!drawn) {
        double pointSize = kCellFontPointSize;
        if (document && document->defaultFont().pointSizeF() > 0)
            pointSize = document->defaultFont().pointSizeF();
        painter->drawLine(QLineF(inner.left(), inner.top(), inner.left(), inner.top() + 1.3 * pointSize));
    }
    painter->restore();
}

// The centres have to match those in structureButtonAt and shownRects, or the discs drawn and the
// discs that react would part ways.
void TableItem::paintStructureButtons(QPainter *painter)
{
    const double w = totalWidth();
    const double h = totalHeight();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QPen line(kAccent, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    if (showColumnButtons) {
        painter->setPen(line);
        painter->drawLine(QLineF(w, -kLeadMargin, w, h));
        drawStructureButton(painter, QPointF(w - kButtonOffset, -kButtonRow), true);
        drawStructureButton(painter, QPointF(w + kButtonOffset, -kButtonRow), false);
    }
    if (showRowButtons) {
        painter->setPen(line);
        painter->drawLine(QLineF(-kLeadMargin, h, w, h));
        drawStructureButton(painter, QPointF(-kButtonRow, h - kButtonOffset), true);
        drawStructureButton(painter, QPointF(-kButtonRow, h + kButtonOffset), false);
    }
    painter->restore();
}

// With its square cap of 0.75 each arm is 3.5 + 0.75 = 4.25 long, well inside the disc's radius of
// 7. The horizontal stroke alone makes the minus.
void TableItem::drawStructureButton(QPainter *painter, const QPointF &centre, bool plus)
{
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setBrush(kAccent);
    painter->drawEllipse(centre, kButtonRadius, kButtonRadius);
    painter->setPen(QPen(Qt::white, 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter->setBrush(Qt::NoBrush);
    const double half = 3.5;
    painter->drawLine(QLineF(centre.x() - half, centre.y(), centre.x() + half, centre.y()));
    if (plus)
        painter->drawLine(QLineF(centre.x(), centre.y() - half, centre.x(), centre.y() + half));
    painter->restore();
}
