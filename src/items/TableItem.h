// A table on the board: a grid of rows and columns whose cells each hold a small
// rich-text document.
//
// Like every board item except groups it is a MovableImageItem without pixels; it moves,
// rotates, scales, groups and saves like the others. It paints itself with QPainter
// (paintBody), both for Qt's own item painting and for the GPU viewport, which
// rasterises it through renderToImage whenever contentSerial() has changed, or, while a
// cell is edited, paints only the changed cells again (repaintChangesSince).
//
// The table edits its own cells in place (one cell at a time, with a caret and a text
// selection), resizes its columns and rows by border drags and offers +/- buttons and
// strip selections for structure changes. Every change that must be undoable leaves the
// item as a signal; the canvas turns it into an undo command. GUI thread only.
//
// Cell HTML comes from project files and the clipboard, so every cell document is a
// TextDocument, which never lets HTML reach the file system.
#pragma once

#include "items/MovableImageItem.h"
#include "items/TextDocument.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

class QTimer;
class QTextDocument;

// A cell's document: owned by the table, null until the cell is first written or edited.
using TableCell = TextDocument *;

class TableItem : public QObject, public MovableImageItem
{
    Q_OBJECT
public:
    // Model constants, in item units.
    static constexpr double kDefaultColumnWidth = 54;
    static constexpr double kAutoRowHeight = 30;
    static constexpr double kMinimumSize = 16;
    static constexpr double kCellPadding = 4;
    static constexpr int kCellFontPointSize = 10;
    // Cell text on the dark background; imported text takes it whatever colour it had.
    static QColor cellTextColor() { return QColor(220, 220, 220); }
    // Caret blink interval in milliseconds.
    static constexpr int kCaretBlinkMs = 530;

    // Border kinds answered by borderAt.
    enum BorderKind { NoBorder = 0, ColumnBorder = 1, RowBorder = 2 };
    // Structure buttons answered by structureButtonAt.
    enum StructureButton { NoButton = 0, AddColumnButton = 1, RemoveColumnButton = 2, AddRowButton = 3, RemoveRowButton = 4 };
    // Structure requests: the op of structureChangeRequested.
    enum StructureOp { AddColumnOp = 0, RemoveColumnOp = 1, AddRowOp = 2, RemoveRowOp = 3 };

    // A grid of `rows` x `cols` (each at least 1) without cell documents.
    TableItem(int rows, int cols, QGraphicsItem *parent = nullptr);
    // Copy for cloning: sizes, floors, colours and every cell's content, each cell in a
    // document of its own; no editing, hover, resize or strip state; revision 0.
    TableItem(const TableItem &other);
    ~TableItem() override;

    int rowCount() const { return int(rowHeights.size()); }
    int columnCount() const { return int(columnWidths.size()); }
    // Sum of the column widths (W) and of the row heights (H).
    double totalWidth() const;
    double totalHeight() const;

    // ---- queries ----
    // A flipped table is drawn mirrored about the centre of its grid, so the grid stays
    // where it is and inside its frame. The layout below (cells, borders, buttons) is
    // the unmirrored one; every query that takes an item point looks at what is drawn
    // under that point.
    //
    // The layout point drawn at an item point (and the other way round: the mirror is
    // its own inverse). The same point for an unflipped table.
    QPointF layoutPoint(const QPointF &itemPoint) const;
    // The item rectangle a layout rectangle is drawn over.
    QRectF drawnRect(const QRectF &layoutRect) const;
    // The cell's rectangle in the layout (item coordinates of an unflipped table); a null
    // rectangle out of range.
    QRectF cellRect(int row, int col) const;
    // The cell drawn under an item point; false outside the grid. Either out-parameter
    // may be null.
    bool cellAt(const QPointF &point, int *row, int *col) const;
    // The cell's HTML; empty out of range and for a cell without text (never written, or
    // emptied), so an untouched cell and an emptied one compare equal.
    QString cellHtml(int row, int col) const;
    // The cell's document, created when missing; null out of range. The caller may change
    // it (and must refresh the table after). Read a cell through this, cellHtml or the
    // painting rather than through `cells`: a cell fillBlankCell filled finishes its
    // set-up only when first used.
    TextDocument *cellDocument(int row, int col);
    // Puts `text` (not empty) into the cell (row, col), which has no document yet, as
    // cellDocument, setPlainText and setCellTextColor would leave it, at a fraction of the
    // cost: for filling thousands of pasted cells. No relayout; nothing for a cell that
    // already has a document or out of range.
    void fillBlankCell(int row, int col, const QString &text);
    // The grid, (0, 0, W, H): what the table shows of itself apart from its structure
    // buttons. The margins of `bounds` around it are room for those buttons and are
    // see-through; a frame around the table fits this rectangle.
    QRectF gridRect() const;
    // The parts of `bounds` that the table draws on (item coordinates, as drawn): the
    // grid and, while a button set is shown, its buttons and accent line. Nothing else of
    // the table may hide what lies below it.
    QList<QRectF> shownRects() const;
    // The button drawn under an item point: 1 add column, 2 remove column, 3 add row,
    // 4 remove row (only the shown sets); else 0.
    int structureButtonAt(const QPointF &point) const;
    // The border line drawn under an item point, as (kind, index): a column border
    // (1, column), a row border (2, row), or (0, -1). A line resizes the column drawn left
    // of it (the row drawn above it), so that it follows a drag while the grid's top-left
    // corner stays; on a mirrored table that is the column after it in the layout. The
    // outer left and top lines as drawn are never borders.
    std::pair<int, int> borderAt(const QPointF &point) const;

    // ---- QGraphicsItem and the board-item hooks ----
    // The bounds: the grid with the margins for the buttons. A flip mirrors the margins
    // too, so on a flipped axis both sides get the wider margin and the bounds' centre
    // stays the grid's centre, which whatever draws the flipped table mirrors about.
    QRectF boundingRect() const override { return bounds; }
    QPainterPath shape() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
    bool isTableItem() const override { return true; }
    // The flag, then the bounds for it (a new revision).
    void setFlippedH(bool on) override;
    void setFlippedV(bool on) override;
    // The body at `scale` in a transparent ARGB32-premultiplied image of `bounds`, the
    // longer side at most 2048 px (the scale lowered to fit); device pixel ratio = the
    // scale used.
    QImage renderToImage(double scale) override;
    int contentSerial() const override { return revision; }
    // The area (item coordinates) whose pixels may differ between revision `since` and
    // now: edits inside one cell, caret blinks and cell changes of the editing caret
    // record their cells; any other change (structure, sizes, rows that grew, hover,
    // selection) leaves it unknown, a null rectangle, as does a revision too old to be
    // remembered.
    QRectF changedRectSince(int since) const;
    // Brings a raster that renderToImage made at revision `since` (its device pixel
    // ratio the scale it was painted at; the bounds unchanged since) up to now by painting
    // again only the pixels the changes since then cover: that rectangle is cleared and
    // painted with the same transform, clipped to it, so its pixels come out as a new
    // renderToImage would give them. `pixels` receives the rectangle (may be empty).
    // False, with the raster untouched, when the changes are not known: it must be made
    // anew.
    bool repaintChangesSince(int since, QImage &raster, QRect *pixels);
    // Background, strip, edit highlight, selection, cell texts, caret, grid and buttons.
    // Cells wholly outside the painter's clip are skipped.
    void paintBody(QPainter *painter);

    // ---- structure (each relayouts, bumps the revision and emits contentChanged) ----
    void appendColumn(double width);
    void appendRow(double height);
    // Inserts widths.size() columns at `col`; cells[i][row] is the HTML of new column i.
    void insertColumns(int col, const std::vector<double> &widths, const QList<QStringList> &cells);
    // Inserts heights.size() rows at `row`; cells[i][col] is the HTML of new row i.
    void insertRows(int row, const std::vector<double> &heights, const std::vector<double> &floors,
                    const QList<QStringList> &cells);
    void removeColumns(int first, int count);
    void removeRows(int first, int count);
    void removeLastColumn();
    void removeLastRow();
    void resizeGrid(int rows, int cols);

    // ---- values ----
    void setColumnWidth(int col, double width);
    void setManualRowFloor(int row, double height);
    void setCellHtml(int row, int col, const QString &html);
    // Relayout, revision + 1, update, contentChanged.
    void refreshLayout();
    // The same for a change whose pixels lie inside `area` (item coordinates; null for
    // anywhere): the area is recorded for changedRectSince unless the relayout moved a
    // row or the bounds.
    void refreshArea(const QRectF &area);
    // Row heights, bounds and button zones from the cells; no revision, no signal.
    void relayout();

    // ---- text formats ----
    // The table as one HTML table of the cells' plain text.
    QString toHtml() const;
    // The table as tab-separated rows of the cells' plain text.
    QString toPlainText() const;

    // ---- editing ----
    // Starts editing (row, col) with the caret at the end of its text.
    void beginEditing(int row, int col);
    // Starts editing (row, col) with the caret at an item point.
    void beginEditing(int row, int col, const QPointF &point);
    void endEditing();
    void moveCaretToCell(int row, int col, bool atEnd);
    // The caret position in cell (row, col) of the text drawn at an item point.
    int caretPositionAt(int row, int col, const QPointF &point) const;
    bool copySelection() const;
    void deleteSelectedText();
    bool pasteClipboardText();
    void clearStripSelection();
    bool isEditing() const { return editing; }
    bool hasTextSelection() const { return selAnchor >= 0 && selAnchor != selEnd; }

    // Model fields, in order.
    std::vector<double> columnWidths;
    std::vector<double> rowHeights;
    std::vector<double> rowFloors;
    std::vector<std::vector<TableCell>> cells;
    QRectF bounds;
    int revision = 0;
    QRectF columnButtonZone;
    QRectF rowButtonZone;
    bool showColumnButtons = false;
    bool showRowButtons = false;
    QColor gridColor = QColor(100, 100, 100);
    QColor backgroundColor = QColor(35, 35, 38);

    // Editing and interaction fields, in order.
    bool editing = false;
    int editRow = -1;
    int editCol = -1;
    int caretPos = 0;
    int selAnchor = -1;
    int selEnd = -1;
    bool caretVisible = true;
    bool mouseSelecting = false;
    QTimer *caretTimer = nullptr;
    int resizeColumn = -1;
    int resizeRow = -1;
    QPointF pressPos;
    double resizeStartSize = 0;
    double resizeStartFloor = 0;
    int hoverCursor = 0;
    int stripMode = 0; // 0 none, 1 rows, 2 columns
    int stripStart = -1;
    int stripEnd = -1;
    int pressRow = -1;
    int pressCol = -1;

signals:
    void contentChanged();
    void cellChanged(int oldRow, int oldCol, int newRow, int newCol);
    void editingFinished();
    void structureChangeRequested(int op);
    void columnResized(int col, double oldWidth, double newWidth);
    void rowResized(int row, double oldFloor, double newFloor);
    void stripDeleteRequested(bool isRows, int start, int count);

public slots:
    // Flips the caret's visibility (the blink timer's timeout).
    void toggleCaret();

protected:
    bool sceneEvent(QEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void hoverMoveEvent(QGraphicsSceneHoverEvent *event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant &value) override;

private:
    void initCommon();
    // revision + 1, recording `area` (null: anywhere) as what changed.
    void bumpRevision(const QRectF &area);
    // The edited cell with the caret's reach (the caret of a cell without a laid-out
    // line can reach below a low row); null when no cell is edited.
    QRectF editArea() const;
    // Paints the body over `bounds` at `scale` into `image` (device pixel ratio 1), only
    // inside `pixels` (cleared first) when given.
    void paintRaster(QImage &image, double scale, const QRect *pixels);
    // A new empty cell document set up for column `col`.
    TextDocument *makeCellDocument(int col) const;
    // The cell's document with its set-up finished, for reading, laying out or painting;
    // null without one or out of range.
    TextDocument *readyCell(int row, int col) const;
    // The height of a cell document's text at its text width: worked out from the text of
    // a cell filled by fillBlankCell and not changed since, where that is certain, else
    // laid out.
    double cellTextHeight(TextDocument *document) const;
    // Deletes every document of a row or column of cells.
    static void deleteCells(std::vector<TableCell> &row);
    void restartCaret();
    // beginEditing with the caret at `point`, or at the end of the text without one.
    void startEditing(int row, int col, const QPointF *point);
    // Makes (row, col) the edited cell: document created, its history cleared, caret at
    // `caret` (clamped), no selection; emits cellChanged when the cell changed.
    void switchEditedCell(int row, int col, int caretAtEndOrZero);
    // The caret and selection rules of the keys (TableItemEditing.cpp).
    void handleEditingKey(QKeyEvent *event);
    void moveVertically(bool down, bool shift);
    void paintSelection(QPainter *painter);
    void paintCaret(QPainter *painter);
    void paintStructureButtons(QPainter *painter);
    static void drawStructureButton(QPainter *painter, const QPointF &centre, bool plus);

    // What changed at each of the revisions after `damageBase`, oldest first, one entry
    // per revision; a change without an area empties it and moves the base.
    int damageBase = 0;
    std::vector<std::pair<int, QRectF>> damageLog;
    // While a part of a raster is painted: the item area it covers (cells wholly outside
    // it are skipped); null otherwise.
    QRectF repaintArea;
};

// Gives the whole text of a cell document the cell text colour, rgb(220, 220, 220),
// keeping bold, italic and underline. Runs after every import into a cell.
void setCellTextColor(QTextDocument *document);
