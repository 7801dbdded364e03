// Pasting a table as tab-separated text: a table of 10,000 cells (100 rows of 100 short
// fields) built by tableFromText, parsed, filled, coloured and measured, against the
// baseline of making 10,000 cell documents of the same texts with setPlainText alone,
// measured in the same run. Target: at most 1.5 x the baseline.

#include "items/TableItem.h"
#include "items/TableTextFormats.h"
#include "items/TextDocument.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kRows = 100;
constexpr int kCols = 100;
constexpr int kRounds = 5;

QString cellText(int row, int col)
{
    return QStringLiteral("cell %1.%2").arg(row).arg(col);
}

QString pastedText()
{
    QString text;
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kCols; ++c) {
            text += cellText(r, c);
            text += c + 1 < kCols ? QLatin1Char('\t') : QLatin1Char('\n');
        }
    }
    return text;
}

// Best of the rounds, in nanoseconds.
template <typename Work>
qint64 best(Work work)
{
    qint64 fastest = -1;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        work();
        const qint64 ns = timer.nsecsElapsed();
        fastest = fastest < 0 ? ns : std::min(fastest, ns);
    }
    return fastest;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString text = pastedText();
    QStringList fields;
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kCols; ++c)
            fields.append(cellText(r, c));
    }

    const qint64 baselineNs = best([&] {
        std::vector<std::unique_ptr<TextDocument>> documents;
        documents.reserve(size_t(fields.size()));
        for (const QString &field : std::as_const(fields)) {
            auto document = std::make_unique<TextDocument>();
            document->setPlainText(field);
            documents.push_back(std::move(document));
        }
    });
    int cells = 0;
    const qint64 pasteNs = best([&] {
        std::unique_ptr<TableItem> table(tableFromText(text));
        cells = table ? table->rowCount() * table->columnCount() : 0;
    });

    // Where the paste's time goes, each step timed on its own: the 10,000 cells filled as
    // the paste fills them, their rows measured from the texts, and, for comparison, the
    // same rows when every cell document is laid out (cells written through cellDocument).
    const qint64 cellsNs = best([&] {
        TableItem table(kRows, kCols);
        for (int r = 0; r < kRows; ++r) {
            for (int c = 0; c < kCols; ++c)
                table.fillBlankCell(r, c, fields.at(r * kCols + c));
        }
    });
    const auto timedRefresh = [&](bool filled) {
        qint64 fastest = -1;
        for (int round = 0; round < kRounds; ++round) {
            TableItem table(kRows, kCols);
            for (int r = 0; r < kRows; ++r) {
                for (int c = 0; c < kCols; ++c) {
                    if (filled)
                        table.fillBlankCell(r, c, fields.at(r * kCols + c));
                    else
                        table.cellDocument(r, c)->setPlainText(fields.at(r * kCols + c));
                }
            }
            QElapsedTimer timer;
            timer.start();
            table.refreshLayout();
            const qint64 ns = timer.nsecsElapsed();
            fastest = fastest < 0 ? ns : std::min(fastest, ns);
        }
        return fastest;
    };
    const qint64 measuredNs = timedRefresh(true);
    const qint64 layoutNs = timedRefresh(false);

    const auto ratio = [baselineNs](qint64 ns) { return baselineNs > 0 ? double(ns) / double(baselineNs) : 0.0; };
    std::printf("cells per paste: %d (best of %d rounds each)\n", cells, kRounds);
    std::printf("%-52s %8.1f ms\n", "baseline: 10,000 documents, setPlainText", baselineNs / 1e6);
    std::printf("%-52s %8.1f ms   x%.2f of baseline (target <= 1.50)\n", "tableFromText, 10,000 cells", pasteNs / 1e6,
                ratio(pasteNs));
    std::printf("its parts, each timed apart:\n");
    std::printf("  %-50s %8.1f ms   x%.2f\n", "10,000 cells filled", cellsNs / 1e6, ratio(cellsNs));
    std::printf("  %-50s %8.1f ms   x%.2f\n", "their rows measured from the texts", measuredNs / 1e6, ratio(measuredNs));
    std::printf("  %-50s %8.1f ms   x%.2f\n", "the same rows with every document laid out", layoutNs / 1e6,
                ratio(layoutNs));
    return 0;
}
