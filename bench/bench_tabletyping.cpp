// Typing into a 64 x 64 table whose every cell holds text, on a shown canvas with its GPU
// viewport: 40 characters typed into a cell in the middle of the table, each a key press
// sent to the canvas while the cell is in edit.
//
// Measured: for each character the time from the key press to the submitted frame that
// rastered the table again (renderToImage at the viewport's raster scale) and uploaded it,
// as median and worst.
// Baseline, same run: one renderToImage of the same table at the same scale, timed before
// each key (median).
// Target: the median key within 1.3 x the baseline.
// Printed beside: how many keys made a whole raster (the others painted only the edited
// cell again into the raster kept for the edit), the whole raster made inside a key's
// frame, the key alone, a frame with nothing new, a frame that rasters and uploads the
// table, and the raster's conversion to the texture format.
//
// Needs an X server (the viewport draws with OpenGL), e.g.  xvfb-run -a bench_tabletyping

#include "app/Startup.h"
#include "canvas/ImageCanvas.h"
#include "items/TableItem.h"
#include "render/RhiViewport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUndoStack>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int kSide = 64;
constexpr int kTyped = 40;
constexpr double kTarget = 1.3;
// The cell typed into.
constexpr int kEditRow = kSide / 2;
constexpr int kEditCol = kSide / 2;

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double worst(const std::vector<double> &v)
{
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

template <typename F>
bool pumpUntil(F done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

QChar typedChar(int i)
{
    return QLatin1Char(char('a' + i % 26));
}

// The table under test, counting the rasters the viewport asks of it and timing the last.
class CountedTable : public TableItem
{
public:
    using TableItem::TableItem;
    QImage renderToImage(double scale) override
    {
        QElapsedTimer timer;
        timer.start();
        QImage image = TableItem::renderToImage(scale);
        lastRenderMs = double(timer.nsecsElapsed()) / 1e6;
        ++renders;
        return image;
    }
    int renders = 0;
    double lastRenderMs = 0.0;
};

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    Startup::configureDefaultSurfaceFormat();
    QApplication app(argc, argv);
    Startup::registerEmbeddedFonts();
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::printf("bench_tabletyping: needs an X server (DISPLAY)\n");
        return 1;
    }

    ImageCanvas canvas;
    canvas.resize(1200, 800);
    canvas.show();
    canvas.activateWindow();
    if (!pumpUntil([&] { return canvas.rhiViewport && canvas.rhiViewport->rhi(); }, 20000)) {
        std::printf("bench_tabletyping: the GPU viewport did not start\n");
        return 1;
    }

    // ---- the board: a 64 x 64 table full of text at zoom 1, its middle in view ----
    auto *table = new CountedTable(kSide, kSide);
    for (int r = 0; r < kSide; ++r) {
        for (int c = 0; c < kSide; ++c) {
            QTextDocument *document = table->cellDocument(r, c);
            document->setPlainText(QStringLiteral("%1.%2 text").arg(r).arg(c));
            setCellTextColor(document);
        }
    }
    table->refreshLayout();
    canvas.addItem(table);
    const QRectF cell = table->cellRect(kEditRow, kEditCol);
    canvas.setViewState(cell.center().x(), cell.center().y(), 1.0);
    canvas.beginTableCellEdit(table, kEditRow, kEditCol, cell.center());
    if (canvas.tableInEdit != table) {
        std::printf("bench_tabletyping: the cell did not open\n");
        return 1;
    }
    RhiViewport *viewport = canvas.rhiViewport;
    int submitted = 0;
    bool rastered = false;
    QObject::connect(viewport, &RhiViewport::frameSubmitted, &canvas, [&] {
        ++submitted;
        rastered = rastered || viewport->lastFrame().vectorRastersUploaded > 0;
    });
    const auto tableShown = [&] {
        const auto held = viewport->itemTextures.constFind(table);
        return held != viewport->itemTextures.constEnd() && held->serial == table->contentSerial();
    };
    // The first raster of the table, before timing.
    viewport->update();
    if (!pumpUntil(tableShown, 20000)) {
        std::printf("bench_tabletyping: the table was never drawn\n");
        return 1;
    }
    const int rasterKey = viewport->itemTextures.value(table).level; // four times the raster scale
    const double rasterScale = rasterKey / 4.0;
    const QString before = table->cellDocument(kEditRow, kEditCol)->toPlainText();

    // ---- typing: key press to the frame that shows the new raster ----
    // Each key follows one baseline raster of the table as it is then, so that both see
    // the same load of a shared machine.
    std::vector<double> typing;
    std::vector<double> renders;
    std::vector<double> framedRenders; // a whole raster made inside a key's frame
    int wholeRasterKeys = 0;
    QSize rasterSize;
    int missed = 0;
    int mostRastersPerKey = 0;
    for (int i = 0; i < kTyped; ++i) {
        {
            QElapsedTimer timer;
            timer.start();
            const QImage image = table->TableItem::renderToImage(rasterScale);
            renders.push_back(double(timer.nsecsElapsed()) / 1e6);
            rasterSize = image.size();
        }
        const int rendersBefore = table->renders;
        const QString text(typedChar(i));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + i % 26, Qt::NoModifier, text);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + i % 26, Qt::NoModifier, text);
        rastered = false;
        QElapsedTimer timer;
        timer.start();
        QApplication::sendEvent(&canvas, &press);
        const bool shown = pumpUntil([&] { return rastered && tableShown(); }, 20000);
        typing.push_back(double(timer.nsecsElapsed()) / 1e6);
        missed += shown ? 0 : 1;
        mostRastersPerKey = std::max(mostRastersPerKey, table->renders - rendersBefore);
        if (table->renders > rendersBefore) {
            ++wholeRasterKeys;
            framedRenders.push_back(table->lastRenderMs);
        }
        QApplication::sendEvent(&canvas, &release);
    }
    const bool typedAll = table->cellDocument(kEditRow, kEditCol)->toPlainText().size() == before.size() + kTyped;

    // ---- where a key's time goes, each part timed apart ----
    // The key alone (the cell's edit and the table's layout and signals, no frame).
    std::vector<double> keyOnly;
    for (int i = 0; i < 10; ++i) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QElapsedTimer timer;
        timer.start();
        QApplication::sendEvent(&canvas, &press);
        keyOnly.push_back(double(timer.nsecsElapsed()) / 1e6);
        pumpUntil([&] { return tableShown(); }, 20000);
    }
    // A frame with nothing new, and one that rasters the table again.
    const auto timedFrame = [&](bool reraster) {
        if (reraster)
            canvas.refreshItemInViewport(table);
        const int at = submitted;
        QElapsedTimer timer;
        timer.start();
        viewport->update();
        pumpUntil([&] { return submitted > at && tableShown(); }, 20000);
        return double(timer.nsecsElapsed()) / 1e6;
    };
    std::vector<double> plainFrames;
    std::vector<double> rasterFrames;
    for (int i = 0; i < 5; ++i) {
        plainFrames.push_back(timedFrame(false));
        rasterFrames.push_back(timedFrame(true));
    }

    // The raster put into the texture's format, as the viewport does before the upload.
    std::vector<double> conversions;
    for (int i = 0; i < 5; ++i) {
        QImage image = table->TableItem::renderToImage(rasterScale);
        QElapsedTimer timer;
        timer.start();
        image.convertTo(QImage::Format_RGBA8888_Premultiplied);
        conversions.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    canvas.commitTableCellEdit();

    const double baselineMs = median(renders);
    const double typingMedian = median(typing);
    const double ratio = baselineMs > 0 ? typingMedian / baselineMs : 0.0;
    std::printf("table: %d x %d cells of text, raster scale %.2f asked, %d x %d px (the 2048 px cap)\n", kSide, kSide,
                rasterScale, rasterSize.width(), rasterSize.height());
    std::printf("baseline, renderToImage at that scale:     median %8.2f ms\n", baselineMs);
    std::printf("key press to re-rastered frame (%d keys):  median %8.2f ms, worst %8.2f ms\n", kTyped, typingMedian,
                worst(typing));
    std::printf("its parts:\n");
    std::printf("  keys that made a whole raster:            %d of %d (at most %d per key; the others patched)\n",
                wholeRasterKeys, kTyped, mostRastersPerKey);
    std::printf("  a whole raster inside a key's frame:      median %8.2f ms\n", median(framedRenders));
    std::printf("  key alone (edit, layout, signals):        median %8.2f ms\n", median(keyOnly));
    std::printf("  frame with nothing new:                   median %8.2f ms\n", median(plainFrames));
    std::printf("  frame rastering and uploading the table:  median %8.2f ms\n", median(rasterFrames));
    std::printf("  the raster's conversion for the upload:   median %8.2f ms\n", median(conversions));
    std::printf("median / baseline = x%.2f (target x%.1f): %s%s\n", ratio, kTarget, ratio <= kTarget ? "met" : "missed",
                typedAll && missed == 0 ? "" : "  [not every key reached the cell or a frame]");
    canvas.undoStack->clear();
    return typedAll && missed == 0 && ratio <= kTarget ? 0 : 1;
}
