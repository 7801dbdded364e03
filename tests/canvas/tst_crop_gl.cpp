// The crop tool as a user sees it in a shown main window: while C is held the selected
// images are shaded outside the dragged rectangle and the rectangle is outlined in white
// (read from the X screen), also with C held on the X keyboard through its auto-repeat,
// the "Crop" row starts the same tool, and after the crop a rotated image inside a rotated
// group shows the same pixels inside the rectangle as before. The other hold tool, the
// opacity adjustment, started from its menu row tells how to finish it.

#include "TestMain.h"
#include "ShownMainWindow.h"

#include "GlDriverPin.h"
#include "MenuInput.h"
#include "PointerEvents.h"
#include "ScreenPixels.h"
#include "XInput.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"

#include <QCursor>
#include <QGraphicsScene>
#include <QLabel>
#include <QMenuBar>
#include <QUndoStack>

#include <memory>

using corvana::test::nearColour;
using corvana::test::screenPixel;
using corvana::test::sendMouse;
using corvana::test::HeldXKey;
using corvana::test::KeyReleaseCounter;
using corvana::test::xdotool;
using corvana::test::xPointerTo;

#define WAIT_FOR_SCREEN(widget, at, wanted) WAIT_FOR_SCREEN_WITHIN(widget, at, wanted, 10)

namespace {

const QColor kGreen(40, 200, 80);

QImage solid(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(color);
    return image;
}

// Blocks of 40 x 40 pixels, each of its own strong colour.
QImage blockImage(QSize size)
{
    QImage image(size, QImage::Format_RGBA8888);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            image.setPixelColor(x, y, QColor((x / 40) * 67 % 256, (y / 40) * 97 % 256, 255 - (x / 40 + y / 40) * 41 % 200));
    }
    return image;
}

// Half of `c` over black: the crop shading's colour over the image.
QColor shaded(QColor c)
{
    return QColor(c.red() / 2, c.green() / 2, c.blue() / 2);
}

} // namespace

class TestCropGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;

    MovableImageItem *addImage(const QImage &image, QPointF pos)
    {
        auto *item = new MovableImageItem(image);
        item->setPos(pos);
        canvas->addItem(item);
        return item;
    }
    QPoint onScreen(QPointF scenePoint) const { return canvas->mapFromScene(scenePoint); }
    void press(QPointF p) { sendMouse(view, QEvent::MouseButtonPress, onScreen(p), Qt::LeftButton, Qt::LeftButton); }
    void moveTo(QPointF p) { sendMouse(view, QEvent::MouseMove, onScreen(p), Qt::NoButton, Qt::LeftButton); }
    void release(QPointF p)
    {
        sendMouse(view, QEvent::MouseButtonRelease, onScreen(p), Qt::LeftButton, Qt::NoButton);
    }

private slots:
    void initTestCase()
    {
        window = std::make_unique<MainWindow>();
        canvas = window->canvas;
        view = canvas->viewport();
        QVERIFY(corvana::test::showWithGpuBoard(*window));
    }

    void init()
    {
        canvas->setTransform(QTransform());
        canvas->centerOn(200, 150);
        canvas->setFocus();
        QTRY_VERIFY(canvas->hasFocus());
    }

    void cleanup()
    {
        canvas->clearCanvas();
        QCOMPARE(canvas->toolMode, int(ModeIdle));
    }

    void cleanupTestCase()
    {
        canvas->undoStack->clear();
        window.reset();
        corvana::test::pinLoadedGlDrivers();
    }

    // Holding C shades the whole image until a rectangle is dragged, then only what lies
    // outside it, with a white outline; the release crops, and the shading goes.
    void shadingAndWhiteOutline()
    {
        MovableImageItem *item = addImage(solid(QSize(300, 200), kGreen), QPointF(0, 0));
        item->setSelected(true);
        const QColor board = canvas->canvasColor;
        WAIT_FOR_SCREEN(view, onScreen(QPointF(20, 20)), kGreen);

        QTest::keyPress(canvas, Qt::Key_C);
        QCOMPARE(canvas->toolMode, int(ModeCrop));
        // Armed, no rectangle: the whole image is shaded.
        WAIT_FOR_SCREEN(view, onScreen(QPointF(20, 20)), shaded(kGreen));
        WAIT_FOR_SCREEN(view, onScreen(QPointF(150, 100)), shaded(kGreen));

        const QRectF rect(QPointF(80, 60), QPointF(220, 150));
        press(rect.topLeft());
        moveTo(rect.center());
        moveTo(rect.bottomRight());
        // Inside the rectangle the image shows as it is; outside it, shaded; off the
        // image the board is untouched; the outline is white.
        WAIT_FOR_SCREEN(view, onScreen(rect.center()), kGreen);
        WAIT_FOR_SCREEN(view, onScreen(QPointF(20, 20)), shaded(kGreen));
        WAIT_FOR_SCREEN(view, onScreen(QPointF(260, 180)), shaded(kGreen));
        WAIT_FOR_SCREEN(view, onScreen(QPointF(350, 100)), board);
        WAIT_FOR_SCREEN(view, onScreen(QPointF(rect.left(), rect.center().y())), QColor(Qt::white));
        WAIT_FOR_SCREEN(view, onScreen(QPointF(rect.center().x(), rect.top())), QColor(Qt::white));

        release(rect.bottomRight());
        QTest::keyRelease(canvas, Qt::Key_C);
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(item->fullSize, QSize(140, 90));
        // The cut shows unshaded where it was; the rest of the old image is gone.
        WAIT_FOR_SCREEN(view, onScreen(rect.center() + QPointF(30, 20)), kGreen);
        WAIT_FOR_SCREEN(view, onScreen(QPointF(20, 20)), board);
    }

    // Crop by holding C on an X keyboard with auto-repeat on, as on every desktop: the
    // server repeats the held key as release and press pairs, and Qt marks only some of
    // them as repeats. Through every repeat the tool stays on, the drag with the server's
    // pointer draws the rectangle, and the crop cuts exactly that, once.
    void holdingCThroughXAutoRepeat()
    {
        QVERIFY2(xdotool({QStringLiteral("version")}), "xdotool is needed for the X keyboard");
        MovableImageItem *item = addImage(solid(QSize(300, 200), kGreen), QPointF(0, 0));
        item->setSelected(true);
        const QColor board = canvas->canvasColor;
        WAIT_FOR_SCREEN(view, onScreen(QPointF(20, 20)), kGreen);
        QTRY_VERIFY(window->isActiveWindow());
        const QRectF rect(QPointF(80, 60), QPointF(220, 150));
        QVERIFY(xPointerTo(view, onScreen(rect.topLeft())));

        KeyReleaseCounter repeats(canvas, Qt::Key_C);
        HeldXKey c(QStringLiteral("c"));
        QVERIFY(c.isDown());
        QTRY_COMPARE(canvas->toolMode, int(ModeCrop));
        // Ten repeats with no button down: still armed, the whole image shaded.
        QTRY_VERIFY_WITH_TIMEOUT(repeats.count >= 10, 5000);
        QCOMPARE(canvas->toolMode, int(ModeCrop));
        // However many of them Qt left unflagged (it depends on the machine's load), a
        // few certainly so, like X sends them.
        for (int i = 0; i < 3; ++i)
            QVERIFY(repeats.sendUnflaggedRepeat(window.get()));
        QVERIFY(repeats.unflagged >= 3);
        QCOMPARE(canvas->toolMode, int(ModeCrop));
        WAIT_FOR_SCREEN(view, onScreen(QPointF(150, 100)), shaded(kGreen));

        QVERIFY(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
        QTRY_VERIFY(canvas->cropSession.dragging);
        QVERIFY(xPointerTo(view, onScreen(rect.center())));
        const int atDrag = repeats.count;
        QTRY_VERIFY_WITH_TIMEOUT(repeats.count >= atDrag + 5, 5000);
        QVERIFY(repeats.sendUnflaggedRepeat(window.get()));
        QVERIFY(xPointerTo(view, onScreen(rect.bottomRight())));
        // Repeats during the drag change nothing: the rectangle follows the pointer.
        WAIT_FOR_SCREEN(view, onScreen(rect.center()), kGreen);
        WAIT_FOR_SCREEN(view, onScreen(QPointF(20, 20)), shaded(kGreen));
        QCOMPARE(canvas->toolMode, int(ModeCrop));
        QCOMPARE(canvas->undoStack->count(), 0);

        // Letting the button go crops; the key's further repeats and its release start
        // nothing new.
        QVERIFY(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
        QTRY_COMPARE(canvas->undoStack->count(), 1);
        const int atCrop = repeats.count;
        QTRY_VERIFY_WITH_TIMEOUT(repeats.count >= atCrop + 5, 5000);
        for (int i = 0; i < 3; ++i)
            QVERIFY(repeats.sendUnflaggedRepeat(window.get()));
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QVERIFY(c.release());
        QTRY_VERIFY(!canvas->heldHoldKeys.contains(Qt::Key_C));
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(item->fullSize, QSize(140, 90));
        WAIT_FOR_SCREEN(view, onScreen(rect.center() + QPointF(30, 20)), kGreen);
        WAIT_FOR_SCREEN(view, onScreen(QPointF(20, 20)), board);
    }

    // The Tools menu's "Crop" row starts the same tool on the selection.
    void cropRowStartsTheTool()
    {
        addImage(solid(QSize(100, 100), kGreen), QPointF(0, 0))->setSelected(true);
        QMenu *tools = corvana::test::openMenuBarMenu(window->menuBar(), QStringLiteral("Tools"));
        QVERIFY(tools);
        QVERIFY(corvana::test::clickMenuRow(tools, QStringLiteral("Crop")));
        QTRY_COMPARE(canvas->toolMode, int(ModeCrop));
        QTest::keyClick(canvas, Qt::Key_Escape);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QCOMPARE(canvas->undoStack->count(), 0);
    }

    // The Image menu's "Adjust Opacity" row starts the opacity tool with nothing held and
    // clicks doing nothing: a hint over the board names the two ways out, the opacity key
    // to apply and Escape to cancel, and goes when the tool ends. Holding the key shows the
    // same hint, and Escape cancels there too.
    void adjustOpacityNamesHowToFinish()
    {
        QVERIFY2(xdotool({QStringLiteral("version")}), "xdotool is needed for the X keyboard");
        MovableImageItem *item = addImage(solid(QSize(200, 100), kGreen), QPointF(0, 0));
        item->setSelected(true);
        const QColor board = canvas->canvasColor;
        WAIT_FOR_SCREEN(view, onScreen(QPointF(100, 50)), kGreen);
        QTRY_VERIFY(window->isActiveWindow());
        QVERIFY(xPointerTo(view, onScreen(QPointF(100, 50))));
        const QString hintText = QStringLiteral("Move the pointer to change the opacity. V to apply, Escape to cancel.");

        QMenu *image = corvana::test::openMenuBarMenu(window->menuBar(), QStringLiteral("Image"));
        QVERIFY(image);
        QVERIFY(corvana::test::clickMenuRow(image, QStringLiteral("Adjust Opacity")));
        QTRY_COMPARE(canvas->toolMode, int(ModeOpacity));
        QTRY_VERIFY(canvas->hintLabel && canvas->hintLabel->isVisible());
        QCOMPARE(canvas->hintLabel->text(), hintText);
        // The hint's dark panel is on the screen, over the board above the image.
        const QRect hint = canvas->hintLabel->geometry();
        const QPoint inPanel = view->mapFrom(canvas, hint.topLeft() + QPoint(hint.width() / 2, 4));
        const QColor panel(board.red() * 55 / 255, board.green() * 55 / 255, board.blue() * 55 / 255);
        WAIT_FOR_SCREEN_WITHIN(view, inPanel, panel, 16);

        // Moving the pointer left lowers the opacity; a click changes nothing; V applies.
        QVERIFY(xPointerTo(view, onScreen(QPointF(70, 50))));
        QTRY_VERIFY(item->opacity() < 0.95);
        const double moved = item->opacity();
        QVERIFY(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("v")}));
        QTRY_COMPARE(canvas->toolMode, int(ModeIdle));
        QVERIFY(!canvas->hintLabel->isVisible());
        QCOMPARE(item->opacity(), moved);
        QCOMPARE(canvas->undoStack->count(), 1);
        WAIT_FOR_SCREEN(view, inPanel, board);

        // V held: the same hint; Escape cancels and takes it away.
        {
            HeldXKey v(QStringLiteral("v"));
            QTRY_COMPARE(canvas->toolMode, int(ModeOpacity));
            QTRY_VERIFY(canvas->hintLabel->isVisible());
            QCOMPARE(canvas->hintLabel->text(), hintText);
            WAIT_FOR_SCREEN_WITHIN(view, inPanel, panel, 16);
            QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
            QTRY_COMPARE(canvas->toolMode, int(ModeIdle));
            QVERIFY(!canvas->hintLabel->isVisible());
            QVERIFY(v.release());
        }
        QTRY_VERIFY(canvas->heldHoldKeys.isEmpty());
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QCOMPARE(item->opacity(), moved);
        QCOMPARE(canvas->undoStack->count(), 1);
        WAIT_FOR_SCREEN(view, inPanel, board);
    }

    // A rotated image in a rotated group: what the screen shows inside the rectangle is
    // the same after the crop as before it, and nothing shows outside it.
    void rotatedImageInRotatedGroupReadsBackTheSame()
    {
        MovableImageItem *item = addImage(blockImage(QSize(320, 240)), QPointF(40, 40));
        item->setRotation(25);
        auto *group = new GroupItem(canvas);
        canvas->scene->addItem(group);
        group->addItem(item);
        group->relayoutNow();
        group->setTransformOriginPoint(group->boundingRect().center());
        group->setRotation(-10);
        item->setSelected(true);
        const QTransform before = item->sceneTransform();

        const QRectF rect(QPointF(100, 120), QPointF(260, 260));
        // Sample points: centres of blocks well inside the rectangle.
        QList<QPoint> samples;
        QList<QColor> wanted;
        for (int by = 0; by < 6; ++by) {
            for (int bx = 0; bx < 8; ++bx) {
                const QPointF scenePoint = before.map(QPointF(bx * 40 + 20, by * 40 + 20));
                if (!rect.adjusted(8, 8, -8, -8).contains(scenePoint))
                    continue;
                samples.append(onScreen(scenePoint));
            }
        }
        QVERIFY(samples.size() >= 4);
        // The image as shown before the crop (the selection outline is drawn only at its
        // edges, away from these points).
        for (const QPoint &p : std::as_const(samples)) {
            const QPointF itemPoint = before.inverted().map(canvas->mapToScene(p));
            const QColor c = item->pixels.pixelColor(int(itemPoint.x()), int(itemPoint.y()));
            WAIT_FOR_SCREEN(view, p, c);
            wanted.append(screenPixel(view, p));
        }

        QTest::keyPress(canvas, Qt::Key_C);
        press(rect.topLeft());
        moveTo(rect.center());
        moveTo(rect.bottomRight());
        release(rect.bottomRight());
        QTest::keyRelease(canvas, Qt::Key_C);
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(item->rotation(), 10.0);
        QCOMPARE(item->parentItem(), group);

        for (int i = 0; i < samples.size(); ++i)
            WAIT_FOR_SCREEN(view, samples.at(i), wanted.at(i));
        // A corner of the old image outside the rectangle is gone from the screen.
        const QPointF outside = before.map(QPointF(5, 5));
        QVERIFY(!rect.contains(outside));
        const QColor oldCorner = blockImage(QSize(320, 240)).pixelColor(5, 5);
        QTRY_VERIFY(!nearColour(screenPixel(view, onScreen(outside)), oldCorner, 10));
    }
};

CORVANA_TEST_MAIN(TestCropGl)
#include "tst_crop_gl.moc"
