// A table being typed into on a shown canvas with its real GPU viewport (OpenGL on the
// test run's Xvfb): each key brings the table's raster up to date once, by painting only
// the edited cell again into the raster kept for the edit and uploading that rectangle
// when nothing else changed, by a whole new raster when a row grew. What reaches the
// screen must be exactly what a whole raster of the table shows, at whole and fractional
// scales, for an inner cell and one in the last row and column, also after a key that
// makes a row taller and after a caret blink.

#include "TestMain.h"

#include "GlDriverPin.h"
#include "ScreenPixels.h"
#include "canvas/ImageCanvas.h"
#include "items/TableItem.h"
#include "render/FrameContext.h"
#include "render/RhiViewport.h"

#include <QGraphicsScene>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <cmath>

class TestTableViewportGl : public QObject
{
    Q_OBJECT
private slots:
    void cleanupTestCase()
    {
        corvana::test::pinLoadedGlDrivers();
    }

    void typedKeysShowAsAWholeRasterWould_data()
    {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("col");
        QTest::newRow("zoom 1") << 1.0 << 2 << 1;
        QTest::newRow("zoom 1.25") << 1.25 << 2 << 1;
        QTest::newRow("zoom 0.75") << 0.75 << 2 << 1;
        QTest::newRow("zoom 0.75, last row and column") << 0.75 << 3 << 4;
    }

    void typedKeysShowAsAWholeRasterWould()
    {
        QFETCH(double, zoom);
        QFETCH(int, row);
        QFETCH(int, col);
        ImageCanvas canvas;
        canvas.resize(640, 420);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        QVERIFY2(canvas.rhiViewport, "no GPU viewport on xcb");
        RhiViewport *viewport = canvas.rhiViewport;
        QSignalSpy frames(viewport, &RhiViewport::frameSubmitted);
        // The rasters the frames since the last reset made, and the most bytes one uploaded.
        int rasters = 0;
        qint64 mostBytes = 0;
        connect(viewport, &RhiViewport::frameSubmitted, this, [&] {
            rasters += viewport->lastFrame().vectorRastersUploaded;
            mostBytes = std::max(mostBytes, viewport->lastFrame().bytesUploaded);
        });
        const auto reset = [&] {
            rasters = 0;
            mostBytes = 0;
        };

        auto *table = new TableItem(4, 5);
        for (int c = 0; c < table->columnCount(); ++c)
            table->setColumnWidth(c, 150);
        for (int r = 0; r < table->rowCount(); ++r) {
            for (int c = 0; c < table->columnCount(); ++c) {
                QTextDocument *document = table->cellDocument(r, c);
                document->setPlainText(QStringLiteral("%1.%2").arg(r).arg(c));
                setCellTextColor(document);
            }
        }
        table->refreshLayout();
        canvas.addItem(table);
        canvas.scene->clearSelection();
        const QRectF bounds = table->boundingRect();
        canvas.setViewState(bounds.center().x(), bounds.center().y(), zoom);

        const auto tableShown = [&] {
            const auto held = viewport->itemTextures.constFind(table);
            return held != viewport->itemTextures.constEnd() && held->serial == table->contentSerial();
        };
        const auto nextFrame = [&] {
            const int before = int(frames.count());
            viewport->update();
            QTRY_VERIFY_WITH_TIMEOUT(frames.count() > before && tableShown(), 5000);
        };
        const auto grab = [&] {
            const QRect area(canvas.viewport()->mapToGlobal(canvas.viewportTransform().map(bounds.topLeft()).toPoint()),
                             (bounds.size() * zoom).toSize());
            const auto once = [&] {
                return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
            };
            // The screen settles: two reads 50 ms apart agree.
            QImage last = once();
            for (int i = 0; i < 40; ++i) {
                QTest::qWait(50);
                const QImage next = once();
                if (next == last)
                    break;
                last = next;
            }
            return last;
        };

        nextFrame();
        const QImage untyped = grab();
        canvas.beginTableCellEdit(table, row, col, table->cellRect(row, col).center());
        QCOMPARE(canvas.tableInEdit, table);
        // The blink would change the caret between the screen reads below.
        table->caretTimer->stop();
        nextFrame();

        QTest::keyClick(&canvas, Qt::Key_Q);
        nextFrame();
        // A whole raster of the table, in bytes.
        const qint64 wholeBytes = qint64(std::ceil(bounds.width() * zoom)) * qint64(std::ceil(bounds.height() * zoom)) * 4;
        for (const char key : {'w', 'm', ' ', 'w'}) {
            reset();
            QTest::keyClick(&canvas, key);
            nextFrame();
            QCOMPARE(rasters, 1);
            // Only the cell went up.
            QVERIFY2(mostBytes < wholeBytes / 4, qPrintable(QStringLiteral("%1 of %2 bytes").arg(mostBytes).arg(wholeBytes)));
        }

        // Two keys before one frame: both reach it.
        QTest::keyClick(&canvas, Qt::Key_X);
        QTest::keyClick(&canvas, Qt::Key_Y);
        nextFrame();
        QVERIFY(table->cellDocument(row, col)->toPlainText().endsWith(QStringLiteral("wm wxy")));

        // A caret blink is one raster.
        reset();
        table->toggleCaret();
        nextFrame();
        QCOMPARE(rasters, 1);
        table->toggleCaret();
        nextFrame();

        // Enough text to wrap makes the row taller: the rows below move, the raster is
        // made anew at its new size, and the next key goes into that texture.
        const double rowHeight = table->rowHeights[size_t(row)];
        QTest::keyClicks(&canvas, QStringLiteral(" wrapping words, wrapping words"));
        nextFrame();
        QVERIFY(table->rowHeights[size_t(row)] > rowHeight);
        reset();
        QTest::keyClick(&canvas, Qt::Key_Z);
        nextFrame();
        QCOMPARE(rasters, 1);
        table->caretTimer->stop();

        const QImage typed = grab();
        // The same table rastered whole.
        canvas.refreshItemInViewport(table);
        nextFrame();
        QTest::qWait(50);
        const QImage whole = grab();
        QCOMPARE(typed.size(), whole.size());
        int differing = 0;
        int changedByTyping = 0;
        for (int y = 0; y < whole.height(); ++y) {
            for (int x = 0; x < whole.width(); ++x) {
                if (typed.pixel(x, y) != whole.pixel(x, y))
                    ++differing;
                if (y < untyped.height() && x < untyped.width() && typed.pixel(x, y) != untyped.pixel(x, y))
                    ++changedByTyping;
            }
        }
        QCOMPARE(differing, 0);
        QVERIFY(changedByTyping > 50);
        canvas.commitTableCellEdit();
    }
};

CORVANA_TEST_MAIN(TestTableViewportGl)
#include "tst_tableviewport_gl.moc"
