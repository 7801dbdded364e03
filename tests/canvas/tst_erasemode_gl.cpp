// Erase mode in a shown main window: Shift+E picks the single selected image (or says
// why not), real drags erase along the pointer's path - read back from the item and from
// the X screen - as one "Erase" entry undone and redone exactly, the preview shows the
// erased pixels while the item stays untouched, and a stroke that does not end with its
// release (Escape, leaving the mode, locking, deleting the image) leaves the image drawn
// and stored as it was.

#include "TestMain.h"
#include "ShownMainWindow.h"

#include "GlDriverPin.h"
#include "PointerEvents.h"
#include "ProjectTestLoader.h"
#include "ScreenPixels.h"
#include "TestImages.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/AnnotationItem.h"
#include "items/DrawItem.h"
#include "items/MovableImageItem.h"
#include "project/CrvFormat.h"
#include "project/SaveError.h"
#include "render/RhiViewport.h"
#include "widgets/EraseToolBar.h"

#include <QGraphicsScene>
#include <QLabel>
#include <QTemporaryDir>
#include <QUndoStack>

#include <memory>

using corvana::test::sendMouse;

#define WAIT_FOR_SCREEN(widget, at, wanted) WAIT_FOR_SCREEN_WITHIN(widget, at, wanted, 8)

namespace {

const QColor kRed(220, 30, 30);
constexpr int kBrush = 30;

QImage solid(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(color);
    return image;
}

} // namespace

class TestEraseModeGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;
    qint64 clockMs = 0;

    MovableImageItem *addImage(QSize size, QPointF pos, QColor color = kRed)
    {
        auto *item = new MovableImageItem(solid(size, color));
        item->setPos(pos);
        canvas->addItem(item);
        return item;
    }

    QPoint onScreen(QPointF scenePoint) const { return canvas->mapFromScene(scenePoint); }

    void press(QPoint at) { sendMouse(view, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton); }
    void moveTo(QPoint at) { sendMouse(view, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton); }
    void release(QPoint at) { sendMouse(view, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton); }
    // Press at `from` and move in 10 px steps to `to`, without the release.
    void dragWithoutRelease(QPoint from, QPoint to)
    {
        press(from);
        const int steps = std::max(1, (to - from).manhattanLength() / 10);
        for (int i = 1; i <= steps; ++i)
            moveTo(from + (to - from) * i / steps);
    }

    void shiftE() { QTest::keyClick(window.get(), Qt::Key_E, Qt::ShiftModifier); }

    QString hintText() const { return canvas->hintLabel && canvas->hintLabel->isVisible() ? canvas->hintLabel->text() : QString(); }

private slots:
    void initTestCase()
    {
        window = std::make_unique<MainWindow>();
        canvas = window->canvas;
        view = canvas->viewport();
        QVERIFY(corvana::test::showWithGpuBoard(*window));
        // Every sample counts as 40 ms after the last: each one uploads its rectangle.
        canvas->eraseController.flushClock = [this] { return clockMs += 40; };
    }

    void init()
    {
        canvas->eraseController.setBrushSize(kBrush);
        canvas->eraseController.setSizeMode(EraseController::ImagePixels);
        canvas->eraseController.setSmoothing(true);
        canvas->setTransform(QTransform());
        canvas->centerOn(200, 100);
        canvas->setFocus();
        QTRY_VERIFY(canvas->hasFocus());
    }

    void cleanup()
    {
        if (canvas->canvasLocked)
            canvas->toggleCanvasLockAction();
        canvas->clearCanvas();
        canvas->hideHint();
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QVERIFY(!canvas->eraseToolBar->isVisible());
    }

    void cleanupTestCase()
    {
        canvas->undoStack->clear();
        window.reset();
        corvana::test::pinLoadedGlDrivers();
    }

    // Which selections Shift+E erases: one image, also beside strokes and shapes; not two
    // images, and not vector items alone.
    void shiftEChoosesTheSingleImage_data()
    {
        QTest::addColumn<int>("images");
        QTest::addColumn<bool>("stroke");
        QTest::addColumn<bool>("shape");
        QTest::addColumn<bool>("enters");
        QTest::newRow("one image") << 1 << false << false << true;
        QTest::newRow("image and stroke") << 1 << true << false << true;
        QTest::newRow("image, stroke and shape") << 1 << true << true << true;
        QTest::newRow("two images") << 2 << false << false << false;
        QTest::newRow("only a shape") << 0 << false << true << false;
        QTest::newRow("only a stroke") << 0 << true << false << false;
        QTest::newRow("nothing") << 0 << false << false << false;
    }
    void shiftEChoosesTheSingleImage()
    {
        QFETCH(int, images);
        QFETCH(bool, stroke);
        QFETCH(bool, shape);
        QFETCH(bool, enters);
        for (int i = 0; i < images; ++i)
            addImage(QSize(100, 80), QPointF(i * 120, 0))->setSelected(true);
        if (stroke) {
            auto *item = new DrawItem(4, Qt::white, 1, 0x20);
            item->addPoint(QPointF(0, 150));
            item->addPoint(QPointF(100, 160));
            canvas->addItem(item);
            item->setSelected(true);
        }
        if (shape) {
            auto *item = new AnnotationItem(AnnotationItem::Rectangle);
            item->setRect(QRectF(0, 200, 60, 40));
            canvas->addItem(item);
            item->setSelected(true);
        }
        shiftE();
        if (!enters) {
            QCOMPARE(canvas->toolMode, int(ModeIdle));
            QCOMPARE(hintText(), QStringLiteral("Select a single image to erase."));
            QVERIFY(!canvas->eraseToolBar->isVisible());
            return;
        }
        QCOMPARE(canvas->toolMode, int(ModeErase));
        QCOMPARE(hintText(), QStringLiteral("Drag to erase pixels. [ ] change size. Escape to exit."));
        QTRY_VERIFY(canvas->eraseToolBar->isVisible());
        QCOMPARE(canvas->eraseToolBar->brushSize(), kBrush);
        // The bracket keys change the size by one.
        QTest::keyClick(canvas, Qt::Key_BracketRight);
        QCOMPARE(canvas->eraseToolBar->brushSize(), kBrush + 1);
        QCOMPARE(canvas->eraseController.brushSize, kBrush + 1);
        QTest::keyClick(canvas, Qt::Key_BracketLeft);
        QTest::keyClick(canvas, Qt::Key_BracketLeft);
        QCOMPARE(canvas->eraseController.brushSize, kBrush - 1);
        shiftE();
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QTRY_VERIFY(!canvas->eraseToolBar->isVisible());
        QCOMPARE(canvas->undoStack->count(), 0);
    }

    // A press in the mode looks at the selection again: nothing selected any more gives
    // the hint and no stroke.
    void pressWithoutTargetShowsTheHint()
    {
        addImage(QSize(200, 100), QPointF(0, 0))->setSelected(true);
        shiftE();
        QCOMPARE(canvas->toolMode, int(ModeErase));
        canvas->scene->clearSelection();
        press(onScreen(QPointF(50, 50)));
        release(onScreen(QPointF(50, 50)));
        QCOMPARE(hintText(), QStringLiteral("Select a single image to erase."));
        QCOMPARE(canvas->undoStack->count(), 0);
        QVERIFY(!canvas->eraseInProgress);
    }

    // Up to 16384 pixels on a side an image is erased; one pixel more gives the hint.
    void sizeLimit_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("erased");
        QTest::newRow("16384") << 16384 << true;
        QTest::newRow("16385") << 16385 << false;
    }
    void sizeLimit()
    {
        QFETCH(int, width);
        QFETCH(bool, erased);
        MovableImageItem *image = addImage(QSize(width, 60), QPointF(0, 0));
        image->setSelected(true);
        canvas->centerOn(300, 30);
        shiftE();
        QCOMPARE(canvas->toolMode, int(ModeErase));
        const QPoint at = onScreen(QPointF(300, 30));
        press(at);
        release(at);
        if (erased) {
            QCOMPARE(canvas->undoStack->count(), 1);
            QCOMPARE(qAlpha(image->pixels.pixel(300, 30)), 0);
        } else {
            QCOMPARE(hintText(), QStringLiteral("Erase isn't available for images this large."));
            QCOMPARE(canvas->undoStack->count(), 0);
            QCOMPARE(qAlpha(image->pixels.pixel(300, 30)), 255);
        }
    }

    // A drag erases a smooth path at once; the item keeps its pixels until the release,
    // then the path is transparent in the item and on screen, as one "Erase" entry that
    // undo and redo replay exactly.
    void dragErasesThePathAsOneEntry()
    {
        MovableImageItem *image = addImage(QSize(400, 200), QPointF(0, 0));
        image->setSelected(true);
        const QImage original = image->pixels;
        shiftE();
        QCOMPARE(canvas->toolMode, int(ModeErase));
        const QPoint from = onScreen(QPointF(40, 100));
        const QPoint to = onScreen(QPointF(360, 100));
        const QPoint middle = onScreen(QPointF(200, 100));
        const QPoint beside = onScreen(QPointF(200, 100 + kBrush / 2 + 6));
        const int generation = image->pixelGeneration;

        dragWithoutRelease(from, to);
        // The preview shows the erased path while the item is untouched.
        WAIT_FOR_SCREEN(view, middle, canvas->canvasColor);
        WAIT_FOR_SCREEN(view, beside, kRed);
        QCOMPARE(image->pixelGeneration, generation);
        QCOMPARE(image->pixels, original);

        release(to);
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Erase"));
        QCOMPARE(image->pixelGeneration, generation + 1);
        QVERIFY(image->pixelsEdited);
        for (int x = 60; x <= 340; x += 20)
            QCOMPARE(qAlpha(image->pixels.pixel(x, 100)), 0);
        QCOMPARE(qAlpha(image->pixels.pixel(200, 100 + kBrush / 2 + 6)), 255);
        QCOMPARE(qAlpha(image->pixels.pixel(200, 10)), 255);
        const QImage erased = image->pixels;
        canvas->repaintViewport();
        WAIT_FOR_SCREEN(view, middle, canvas->canvasColor);
        WAIT_FOR_SCREEN(view, beside, kRed);

        canvas->performUndo();
        QCOMPARE(image->pixels, original);
        WAIT_FOR_SCREEN(view, middle, kRed);
        canvas->performRedo();
        QCOMPARE(image->pixels, erased);
        WAIT_FOR_SCREEN(view, middle, canvas->canvasColor);
        QCOMPARE(canvas->undoStack->count(), 1);
    }

    // A click without movement clears one brush-sized dot.
    void clickClearsOneDot()
    {
        MovableImageItem *image = addImage(QSize(300, 200), QPointF(0, 0));
        image->setSelected(true);
        shiftE();
        const QPoint at = onScreen(QPointF(150, 100));
        press(at);
        release(at);
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Erase"));
        QCOMPARE(qAlpha(image->pixels.pixel(150, 100)), 0);
        QCOMPARE(qAlpha(image->pixels.pixel(150 + kBrush / 2 - 2, 100)), 0);
        QCOMPARE(qAlpha(image->pixels.pixel(150 + kBrush / 2 + 2, 100)), 255);
        WAIT_FOR_SCREEN(view, at, canvas->canvasColor);
        WAIT_FOR_SCREEN(view, at + QPoint(kBrush / 2 + 5, 0), kRed);
    }

    // A stroke cut short leaves the image drawn and stored as it was: no entry, no edited
    // mark, its JPEG bytes kept, and the next save writes no image row.
    void abandonedStrokeLeavesTheImageAsItWas_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Escape") << QStringLiteral("escape");
        QTest::newRow("leaving the mode") << QStringLiteral("leave");
        QTest::newRow("locking") << QStringLiteral("lock");
        QTest::newRow("deleting the image") << QStringLiteral("delete");
        QTest::newRow("undo") << QStringLiteral("undo");
    }
    void abandonedStrokeLeavesTheImageAsItWas()
    {
        QFETCH(QString, how);
        const QByteArray jpeg = corvana::test::encodeImage(solid(QSize(400, 200), kRed), "jpg", 95);
        QImage decoded = QImage::fromData(jpeg).convertToFormat(QImage::Format_RGBA8888);
        auto *image = new MovableImageItem(decoded);
        image->setEncodedSource(jpeg, QStringLiteral("jpg"));
        canvas->addItem(image);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.crv"));
        SaveError error;
        QVERIFY(CrvFormat::save(path, canvas, {}, &error));
        // The stored row is marked, so a save that rewrites it would show.
        QVERIFY(corvana::test::execStatements(path, {QStringLiteral("UPDATE images SET image_data = X'4D41524B'")}));
        const QHash<int, QByteArray> rowsBefore = corvana::test::readRows(path, QStringLiteral("images"));
        QCOMPARE(rowsBefore.size(), 1);
        QCOMPARE(rowsBefore.begin().value(), QByteArray("MARK"));
        const QImage original = image->pixels;
        const int generation = image->pixelGeneration;
        const QColor shown = QColor::fromRgba(original.pixel(200, 100));

        if (how == QLatin1String("undo")) {
            // Something to undo that is not the stroke.
            canvas->pushUndoCommand(new QUndoCommand(QStringLiteral("Earlier")));
        }
        image->setSelected(true);
        // Close enough that the image is drawn from its own full-size texture, which the
        // preview wrote into.
        canvas->setTransform(QTransform::fromScale(2, 2));
        canvas->centerOn(200, 100);
        shiftE();
        QCOMPARE(canvas->toolMode, int(ModeErase));
        const QPoint from = onScreen(QPointF(40, 100));
        const QPoint to = onScreen(QPointF(360, 100));
        const QPoint middle = onScreen(QPointF(200, 100));
        dragWithoutRelease(from, to);
        WAIT_FOR_SCREEN(view, middle, canvas->canvasColor);
        const int entries = canvas->undoStack->count();

        if (how == QLatin1String("escape"))
            QTest::keyClick(canvas, Qt::Key_Escape);
        else if (how == QLatin1String("leave"))
            shiftE();
        else if (how == QLatin1String("lock"))
            canvas->toggleCanvasLockAction();
        else if (how == QLatin1String("delete"))
            canvas->deleteSelected();
        else
            canvas->performUndo();
        release(to);
        QVERIFY(!canvas->eraseInProgress);
        if (how != QLatin1String("undo"))
            QCOMPARE(canvas->toolMode, how == QLatin1String("delete") ? int(ModeErase) : int(ModeIdle));
        for (int i = 0; i < canvas->undoStack->count(); ++i)
            QVERIFY(canvas->undoStack->text(i) != QStringLiteral("Erase"));
        if (how == QLatin1String("delete")) {
            QCOMPARE(canvas->undoStack->count(), entries + 1);
            canvas->toggleEraseMode();
            canvas->performUndo();
            QVERIFY(image->scene());
        } else if (how != QLatin1String("undo")) {
            QCOMPARE(canvas->undoStack->count(), entries);
        }

        QCOMPARE(image->pixels, original);
        QCOMPARE(image->pixelGeneration, generation);
        QVERIFY(!image->pixelsEdited);
        QCOMPARE(image->encodedBytes, jpeg);
        QVERIFY(image->hasCurrentEncodedSource());
        // The preview is gone: the image is drawn again from its own pixels.
        canvas->repaintViewport();
        WAIT_FOR_SCREEN(view, middle, shown);

        if (canvas->canvasLocked)
            canvas->toggleCanvasLockAction();
        QVERIFY(CrvFormat::save(path, canvas, {}, &error));
        QCOMPARE(corvana::test::readRows(path, QStringLiteral("images")), rowsBefore);
    }
};

CORVANA_TEST_MAIN(TestEraseModeGl)
#include "tst_erasemode_gl.moc"
