// The board in grey as a user sees it in a shown main window: Ctrl+Alt+G and the Image
// menu's Greyscale row draw every item grey on the X screen and tick the row, with no
// undo entry; B greys only the selected image, by its own flag, which outlasts the
// whole-board view.

#include "TestMain.h"
#include "ShownMainWindow.h"

#include "GlDriverPin.h"
#include "MenuInput.h"
#include "ScreenPixels.h"
#include "app/MainWindow.h"
#include "app/OptionsMenuAction.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"

#include <QMenuBar>
#include <QUndoStack>

#include <memory>

#define WAIT_FOR_SCREEN(widget, at, wanted) WAIT_FOR_SCREEN_WITHIN(widget, at, wanted, 8)

namespace {

const QColor kRed(220, 30, 30);
const QColor kBlue(30, 60, 200);
// Their greys by the luma weights 0.299, 0.587 and 0.114.
const QColor kRedGrey(87, 87, 87);
const QColor kBlueGrey(67, 67, 67);

QImage solid(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(color);
    return image;
}

} // namespace

class TestAppearanceGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;

    MovableImageItem *addImage(QPointF pos, QColor color)
    {
        auto *item = new MovableImageItem(solid(QSize(200, 100), color));
        item->setPos(pos);
        canvas->addItem(item);
        return item;
    }

    QPoint onScreen(QPointF scenePoint) const { return canvas->mapFromScene(scenePoint); }

    OptionsMenuAction *greyscaleRow() const
    {
        for (QAction *top : window->menuBar()->actions()) {
            if (!top->menu())
                continue;
            for (QAction *action : top->menu()->actions()) {
                auto *row = qobject_cast<OptionsMenuAction *>(action);
                if (row && row->label() == QStringLiteral("Greyscale"))
                    return row;
            }
        }
        return nullptr;
    }

    void ctrlAltG() { QTest::keyClick(window->windowHandle(), Qt::Key_G, Qt::ControlModifier | Qt::AltModifier); }

private slots:
    void initTestCase()
    {
        window = std::make_unique<MainWindow>();
        canvas = window->canvas;
        view = canvas->viewport();
        QVERIFY(corvana::test::showWithGpuBoard(*window));
    }

    void cleanupTestCase()
    {
        canvas->undoStack->clear();
        window.reset();
        corvana::test::pinLoadedGlDrivers();
    }

    void boardDrawnGreyByKeyAndRow()
    {
        MovableImageItem *red = addImage(QPointF(0, 0), kRed);
        MovableImageItem *blue = addImage(QPointF(250, 0), kBlue);
        canvas->setTransform(QTransform());
        canvas->centerOn(225, 50);
        canvas->setFocus();
        QTRY_VERIFY(canvas->hasFocus());
        const QPoint redAt = onScreen(QPointF(100, 50));
        const QPoint blueAt = onScreen(QPointF(350, 50));
        WAIT_FOR_SCREEN(view, redAt, kRed);
        WAIT_FOR_SCREEN(view, blueAt, kBlue);
        OptionsMenuAction *row = greyscaleRow();
        QVERIFY(row && row->isCheckable() && !row->isChecked());

        // B greys the selected image only, by its own flag: one entry.
        blue->setSelected(true);
        QTest::keyClick(window->windowHandle(), Qt::Key_B);
        QVERIFY(blue->greyscale);
        QCOMPARE(canvas->undoStack->count(), 1);
        WAIT_FOR_SCREEN(view, blueAt, kBlueGrey);
        WAIT_FOR_SCREEN(view, redAt, kRed);
        canvas->scene->clearSelection();

        // Ctrl+Alt+G: the whole board grey, the row ticked, no entry, no item changed.
        ctrlAltG();
        QVERIFY(canvas->isGreyscaleAll());
        QVERIFY(row->isChecked());
        WAIT_FOR_SCREEN(view, redAt, kRedGrey);
        WAIT_FOR_SCREEN(view, blueAt, kBlueGrey);
        QVERIFY(!red->greyscale);
        QCOMPARE(canvas->undoStack->count(), 1);

        // Again: colour back, except the image greyed by its own flag.
        ctrlAltG();
        QVERIFY(!row->isChecked());
        WAIT_FOR_SCREEN(view, redAt, kRed);
        WAIT_FOR_SCREEN(view, blueAt, kBlueGrey);

        // The Image menu's row does the same, clicked as a user does.
        QMenu *image = corvana::test::openMenuBarMenu(window->menuBar(), QStringLiteral("Image"));
        QVERIFY(image);
        QVERIFY(corvana::test::clickMenuRow(image, QStringLiteral("Greyscale")));
        QTRY_VERIFY(!image->isVisible());
        QVERIFY(canvas->isGreyscaleAll());
        QVERIFY(row->isChecked());
        WAIT_FOR_SCREEN(view, redAt, kRedGrey);
        QCOMPARE(canvas->undoStack->count(), 1);

        // Undo takes back the item's own grey only; the board view stays grey.
        canvas->performUndo();
        QVERIFY(!blue->greyscale);
        WAIT_FOR_SCREEN(view, blueAt, kBlueGrey);
        ctrlAltG();
        WAIT_FOR_SCREEN(view, blueAt, kBlue);
        WAIT_FOR_SCREEN(view, redAt, kRed);
    }
};

CORVANA_TEST_MAIN(TestAppearanceGl)
#include "tst_appearance_gl.moc"
