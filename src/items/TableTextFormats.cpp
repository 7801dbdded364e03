#include "items/TableTextFormats.h"

#include "items/TableItem.h"
#include "items/TextDocument.h"

#include <QStringList>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextTable>

#include <algorithm>
#include <vector>

namespace {

QString cellPlainText(const TextDocument *document)
{
    return document ? document->toPlainText() : QString();
}

// The body of a document's HTML: between the end of the first "<body" tag and the last
// "</body>", trimmed; empty when either is missing or they are out of order.
QString htmlBody(const QString &html)
{
    const qsizetype open = html.indexOf(QLatin1String("<body"));
    if (open < 0)
        return {};
    const qsizetype start = html.indexOf(QLatin1Char('>'), open);
    const qsizetype end = html.lastIndexOf(QLatin1String("</body>"));
    if (start < 0 || end < 0 || start + 1 > end)
        return {};
    return html.mid(start + 1, end - start - 1).trimmed();
}

// A body that is exactly one paragraph gives that paragraph's inner HTML, so a pasted
// cell does not nest a paragraph wrapper into the cell's own paragraph; any other body
// stays as it is.
QString unwrapSingleParagraph(const QString &body)
{
    if (!body.startsWith(QLatin1String("<p")) || !body.endsWith(QLatin1String("</p>")))
        return body;
    const qsizetype tagEnd = body.indexOf(QLatin1Char('>'));
    if (tagEnd <= 0 || body.indexOf(QLatin1String("<p"), tagEnd) >= 0)
        return body;
    const qsizetype close = body.lastIndexOf(QLatin1String("</p>"));
    return body.mid(tagEnd + 1, close - tagEnd - 1).trimmed();
}

// The first table among the direct children of the document's root frame.
QTextTable *firstTopLevelTable(QTextDocument *document)
{
    const QList<QTextFrame *> children = document->rootFrame()->childFrames();
    for (QTextFrame *frame : children) {
        if (auto *table = qobject_cast<QTextTable *>(frame))
            return table;
    }
    return nullptr;
}

// Reader state of tab-separated text: rows are kept from the top while the grid they
// make (kept rows x the widest kept row) holds at most kMaxParsedTableCells cells.
struct TextRows
{
    std::vector<QStringList> rows;
    int widest = 0;
    bool full = false; // a row did not fit: the rest is only looked at
    bool cut = false;  // something that would have made cells was left out

    // A row of exactly one empty field: blank, and dropped when it ends the text.
    static bool isBlank(const QStringList &row) { return row.size() == 1 && row.front().isEmpty(); }

    void add(QStringList &row)
    {
        if (full) {
            // Trailing blank rows would be dropped anyway; anything else is lost.
            if (!isBlank(row))
                cut = true;
            row.clear();
            return;
        }
        const int width = std::max(widest, int(row.size()));
        if (qint64(rows.size() + 1) * width > kMaxParsedTableCells) {
            full = true;
            if (!isBlank(row))
                cut = true;
            row.clear();
            return;
        }
        widest = width;
        rows.push_back(std::move(row));
        row = QStringList();
    }
};

} // namespace

void setCellTextColor(QTextDocument *document)
{
    if (!document)
        return;
    QTextCursor cursor(document);
    cursor.select(QTextCursor::Document);
    QTextCharFormat format;
    format.setForeground(TableItem::cellTextColor());
    cursor.mergeCharFormat(format);
}

QString TableItem::toHtml() const
{
    QString out = QStringLiteral("<table border=\"1\" style=\"border-collapse:collapse\">");
    for (const std::vector<TableCell> &row : cells) {
        out += QLatin1String("<tr>");
        for (const TableCell &cell : row) {
            QString text = cellPlainText(cell);
            text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
            text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
            text.replace(QChar(QChar::LineSeparator), QLatin1Char('\n'));
            text = text.toHtmlEscaped();
            text.replace(QLatin1String("\n"), QLatin1String("<br>"));
            out += QLatin1String("<td>") + text + QLatin1String("</td>");
        }
        out += QLatin1String("</tr>");
    }
    out += QLatin1String("</table>");
    return out;
}

QString TableItem::toPlainText() const
{
    QString out;
    for (const std::vector<TableCell> &row : cells) {
        for (size_t c = 0; c < row.size(); ++c) {
            if (c > 0)
                out += QLatin1Char('\t');
            QString text = cellPlainText(row[c]);
            text.replace(QLatin1Char('\n'), QLatin1Char(' '));
            text.replace(QLatin1Char('\r'), QLatin1Char(' '));
            if (text.contains(QLatin1Char('\t')) || text.contains(QLatin1Char('"'))) {
                text.replace(QLatin1String("\""), QLatin1String("\"\""));
                text = QLatin1Char('"') + text + QLatin1Char('"');
            }
            out += text;
        }
        out += QLatin1Char('\n');
    }
    return out;
}

TableItem *tableFromHtml(const QString &html, bool *truncated)
{
    if (truncated)
        *truncated = false;
    TextDocument source;
    source.setHtml(html);
    QTextTable *found = firstTopLevelTable(&source);
    if (!found || found->rows() <= 0 || found->columns() <= 0)
        return nullptr;

    // Top rows kept, columns past the limit cut.
    const int cols = std::min(found->columns(), kMaxParsedTableCells);
    const int rows = std::min(found->rows(), kMaxParsedTableCells / cols);
    if (truncated)
        *truncated = cols < found->columns() || rows < found->rows();

    auto *table = new TableItem(rows, cols);
    // One scratch document, emptied for every cell, through which each cell's content is
    // turned into HTML of its own.
    TextDocument scratch;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const QTextTableCell cell = found->cellAt(r, c);
            if (!cell.isValid())
                continue;
            QTextCursor selection = cell.firstCursorPosition();
            selection.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
            const QTextDocumentFragment fragment = selection.selection();
            // An empty cell stays blank: its HTML would be an empty paragraph, which
            // without its paragraph wrapper reads back as a line break.
            if (fragment.isEmpty())
                continue;
            scratch.clear();
            QTextCursor(&scratch).insertFragment(fragment);
            const QString body = unwrapSingleParagraph(htmlBody(scratch.toHtml()));
            if (!body.isEmpty()) {
                QTextDocument *document = table->cellDocument(r, c);
                document->setHtml(body);
                setCellTextColor(document);
                continue;
            }
            const QString plain = fragment.toPlainText();
            if (!plain.isEmpty()) {
                QTextDocument *document = table->cellDocument(r, c);
                document->setPlainText(plain);
                setCellTextColor(document);
            }
        }
    }
    table->refreshLayout();
    return table;
}

TableItem *tableFromText(const QString &text, bool *truncated)
{
    if (truncated)
        *truncated = false;
    TextRows rows;
    QStringList row;
    QString field;
    bool inQuotes = false;
    const auto endField = [&] {
        if (row.size() < kMaxParsedTableCells)
            row.append(field);
        else
            rows.cut = true; // columns past the limit
        field.clear();
    };

    // Runs of ordinary characters are copied whole rather than one character at a time.
    const qsizetype length = text.size();
    const QChar *chars = text.constData();
    qsizetype i = 0;
    while (i < length) {
        const QChar ch = chars[i];
        if (inQuotes) {
            if (ch == QLatin1Char('"')) {
                if (i + 1 < length && chars[i + 1] == QLatin1Char('"')) {
                    field += QLatin1Char('"');
                    i += 2;
                } else {
                    inQuotes = false;
                    ++i;
                }
                continue;
            }
            qsizetype end = i + 1;
            while (end < length && chars[end] != QLatin1Char('"'))
                ++end;
            field.append(chars + i, end - i);
            i = end;
            continue;
        }
        if (ch == QLatin1Char('"') && field.isEmpty()) {
            inQuotes = true;
            ++i;
        } else if (ch == QLatin1Char('\t')) {
            endField();
            ++i;
        } else if (ch == QLatin1Char('\n')) {
            endField();
            rows.add(row);
            ++i;
            // Once the grid is full, a row that would make a cell settles the answer.
            if (rows.full && rows.cut)
                break;
        } else if (ch == QLatin1Char('\r')) {
            ++i;
        } else {
            // A double quote inside the run is part of the field: the field is not empty.
            qsizetype end = i + 1;
            while (end < length && chars[end] != QLatin1Char('\t') && chars[end] != QLatin1Char('\n')
                   && chars[end] != QLatin1Char('\r'))
                ++end;
            field.append(chars + i, end - i);
            i = end;
        }
    }
    if (!rows.full || !rows.cut) {
        if (!field.isEmpty() || !row.isEmpty()) {
            endField();
            rows.add(row);
        }
    }

    // Blank rows at the end (an empty last line, or several) are no rows.
    while (!rows.rows.empty() && TextRows::isBlank(rows.rows.back()))
        rows.rows.pop_back();
    if (truncated)
        *truncated = rows.cut;
    if (rows.rows.empty())
        return nullptr;
    int cols = 0;
    for (const QStringList &fields : rows.rows)
        cols = std::max(cols, int(fields.size()));
    if (cols == 0)
        return nullptr;

    auto *table = new TableItem(int(rows.rows.size()), cols);
    for (size_t r = 0; r < rows.rows.size(); ++r) {
        const QStringList &fields = rows.rows[r];
        for (int c = 0; c < fields.size(); ++c) {
            if (fields.at(c).isEmpty())
                continue;
            table->fillBlankCell(int(r), c, fields.at(c));
        }
    }
    table->refreshLayout();
    return table;
}
