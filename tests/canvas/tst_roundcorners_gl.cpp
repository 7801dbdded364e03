// Round corners in a shown main window, read back from the X screen: the Round Corners
// row's gear opens the radius dialog, whose arcs show on the selected image while it is
// open and go when it closes (Cancel changes nothing); Ctrl+Alt+R then cuts the corners,
// so the board shows through where the image's corner was.

#include "TestMain.h"
#include "ShownMainWindow.h"

#include "GlDriverPin.h"
#include "MenuInput.h"
#include "ModalDialogs.h"
#include "ScreenPixels.h"
#include "app/MainWindow.h"
#include "app/OptionsMenuAction.h"
#include "app/OptionsMenuWidget.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"

#include <QDialog>
#include <QGraphicsScene>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QToolButton>
#include <QUndoStack>

#include <cmath>
#include <memory>

using corvana::test::screenPixel;

namespace {

const QColor kRed(220, 30, 30);
// The preview arcs' colour.
const QColor kArcBlue(56, 164, 242);

} // namespace

class TestRoundCornersGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;

    QPoint onScreen(QPointF scenePoint) const { return canvas->mapFromScene(scenePoint); }

    // Some screen pixel within 2 px of the point shows the arc colour (the arc is a thin
    // line, so its exact pixel depends on the rasteriser).
    bool arcNear(QPoint at) const
    {
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
                if (corvana::test::nearColour(screenPixel(canvas->viewport(), at + QPoint(dx, dy)), kArcBlue, 40))
                    return true;
            }
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        QSettings().clear();
        window = std::make_unique<MainWindow>();
        canvas = window->canvas;
        QVERIFY(corvana::test::showWithGpuBoard(*window));
    }

    void cleanupTestCase()
    {
        canvas->undoStack->clear();
        window.reset();
        corvana::test::pinLoadedGlDrivers();
    }

    void gearPreviewsArcsAndCtrlAltRRounds()
    {
        QSettings().setValue(QStringLiteral("roundCorners/radius"), 40);
        QImage red(QSize(200, 150), QImage::Format_RGBA8888);
        red.fill(kRed);
        auto *item = new MovableImageItem(red);
        canvas->addItem(item);
        canvas->setTransform(QTransform());
        // The image near the board's top-left, clear of the dialog centred on the window.
        canvas->centerOn(400, 280);
        item->setSelected(true);
        canvas->updateSelectionOverlays();
        QWidget *view = canvas->viewport();

        // The top-left arc's middle, and a pixel of the corner the arc cuts off.
        const double r = 40;
        const QPoint onArc = onScreen(QPointF(r - r / std::sqrt(2.0), r - r / std::sqrt(2.0)));
        const QPoint corner = onScreen(QPointF(4, 4));
        WAIT_FOR_SCREEN_WITHIN(view, onArc, kRed, 12);

        // The Image menu's Round Corners row carries the gear, with its tooltip.
        QMenu *imageMenu = corvana::test::openMenuBarMenu(window->menuBar(), QStringLiteral("Image"));
        QVERIFY(imageMenu);
        QToolButton *gear = nullptr;
        for (OptionsMenuWidget *row : imageMenu->findChildren<OptionsMenuWidget *>()) {
            if (row->action() && row->action()->label() == QStringLiteral("Round Corners"))
                gear = row->findChild<QToolButton *>(QStringLiteral("settingsButton"));
        }
        QVERIFY(gear);
        QCOMPARE(gear->toolTip(), QStringLiteral("Corner radius..."));

        bool arcsShown = false;
        corvana::test::whenModal<QDialog>([&](QDialog *dialog) {
            arcsShown = QTest::qWaitFor([&] { return arcNear(onArc); }, 5000);
            dialog->reject();
        });
        QTest::mouseClick(gear, Qt::LeftButton);
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QVERIFY(arcsShown);
        QCOMPARE(canvas->roundCornerPreviewRadius, 0);
        QTRY_VERIFY(!arcNear(onArc));
        WAIT_FOR_SCREEN_WITHIN(view, onArc, kRed, 12);
        QCOMPARE(canvas->undoStack->count(), 0);
        QCOMPARE(QSettings().value(QStringLiteral("roundCorners/radius")).toInt(), 40);

        // Ctrl+Alt+R: the corner shows the board (the selection outline is taken away, as
        // it runs along the image's square edge).
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        canvas->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(canvas->hasFocus());
        QTest::keyClick(window->windowHandle(), Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Round Corners"));
        canvas->scene->clearSelection();
        canvas->updateSelectionOverlays();
        WAIT_FOR_SCREEN_WITHIN(view, corner, canvas->canvasColor, 12);
        WAIT_FOR_SCREEN_WITHIN(view, onScreen(QPointF(100, 75)), kRed, 12);
        canvas->performUndo();
        WAIT_FOR_SCREEN_WITHIN(view, corner, kRed, 12);
    }
};

CORVANA_TEST_MAIN(TestRoundCornersGl)
#include "tst_roundcorners_gl.moc"
