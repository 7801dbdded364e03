// The view changing while a move drag holds the board's images: a pan with the middle
// button pressed during the drag, F11 taking the window to full screen (and back), and
// the zoom key. In the shown main window with the X server's own pointer and keyboard
// (xdotool), read back from the screen: right after the change the images are drawn where
// the pointer holds them and inside their selection frame, and the next move of the
// pointer moves them on from there. The drag is one undo entry, which Ctrl+Z takes back
// and Ctrl+Shift+Z brings back. The drag is the image's own, or the selection frame's
// (pressed between two images).
//
// The cases run without a window manager, and once more under openbox (which carries out
// the window's change of size itself) in a child process of this test.
#include "TestMain.h"

#include "BoardFixtures.h"
#include "ShownMainWindow.h"
#include "WindowManager.h"
#include "XInput.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"

#include <QGraphicsScene>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QUndoStack>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using namespace corvana::test;

namespace {

// Waits of this test, in ms: the sanitizer build on a machine busy with other builds may
// take seconds over a frame.
constexpr int kWaitMs = 20000;

const QColor kRed(220, 40, 40);
const QSizeF kImageSize(200, 150);

// How the view changes while the drag holds the images.
enum Change {
    MiddlePan,         // the middle button pressed, the pointer moved, the button let go
    FullScreen,        // F11: the window covers the screen
    FullScreenAndBack, // F11 twice: the window back where it was
    ZoomOut            // the zoom-out key: the view shrinks about its centre
};

// The image's red, the frame's blue and the rubber band's faint blue tint over the board
// where the screen shows them inside `area` of the viewport (viewport pixels): the
// smallest rectangles holding every such pixel.
struct Seen
{
    QRect red;
    QRect frame;
    QRect band;
};

Seen seenOn(QWidget *view, QRect area)
{
    area &= view->rect();
    const QPoint origin = view->mapToGlobal(area.topLeft());
    const QImage shot = view->screen()
                            ->grabWindow(0, origin.x(), origin.y(), area.width(), area.height())
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    // Bounds as left, top, right, bottom; empty while right < left.
    int red[4] = {shot.width(), shot.height(), -1, -1};
    int frame[4] = {shot.width(), shot.height(), -1, -1};
    int band[4] = {shot.width(), shot.height(), -1, -1};
    const auto include = [](int *bounds, int x, int y) {
        bounds[0] = std::min(bounds[0], x);
        bounds[1] = std::min(bounds[1], y);
        bounds[2] = std::max(bounds[2], x);
        bounds[3] = std::max(bounds[3], y);
    };
    for (int y = 0; y < shot.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(shot.constScanLine(y));
        for (int x = 0; x < shot.width(); ++x) {
            const int r = qRed(line[x]);
            const int g = qGreen(line[x]);
            const int b = qBlue(line[x]);
            if (r > 180 && g < 90 && b < 90)
                include(red, x, y);
            // The frame's blue, over the board or over the image.
            else if (b - r > 100 && g > 110)
                include(frame, x, y);
            // The band's tint over the board's near black.
            else if (b - r > 15 && g - r > 8 && b < 150)
                include(band, x, y);
        }
    }
    const auto toRect = [&area](const int *bounds) {
        return bounds[2] < bounds[0] ? QRect() : QRect(QPoint(bounds[0], bounds[1]), QPoint(bounds[2], bounds[3])).translated(area.topLeft());
    };
    return {toRect(red), toRect(frame), toRect(band)};
}

QString text(const QRect &r)
{
    return r.isNull() ? QStringLiteral("nothing")
                      : QStringLiteral("(%1, %2) to (%3, %4)").arg(r.left()).arg(r.top()).arg(r.right()).arg(r.bottom());
}

} // namespace

class TestViewChangeDuringDragGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;
    // The selected red images on the board.
    std::vector<MovableImageItem *> images;
    QRect normalGeometry;
    // Where the X pointer is (global screen pixels).
    QPoint pointer;

    // The X pointer to the global point, and the board has had the move. It passes a
    // point beside it first, so that the last move is one the server reports even where
    // the pointer already was.
    void pointerTo(QPoint global)
    {
        QVERIFY(movePointer(global));
        QTRY_COMPARE_WITH_TIMEOUT(canvas->lastPointerPos, view->mapFromGlobal(global), kWaitMs);
    }
    bool movePointer(QPoint global)
    {
        pointer = global;
        return xdotool({QStringLiteral("mousemove"), QString::number(global.x() + 2), QString::number(global.y() + 2)})
            && xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
    }
    // The pointer by `by` in a few steps.
    void pointerBy(QPoint by)
    {
        constexpr int kSteps = 4;
        const QPoint from = pointer;
        for (int i = 1; i <= kSteps; ++i)
            RETURN_IF_FAILED(pointerTo(from + by * i / kSteps));
    }
    void press(int button, Qt::MouseButton held)
    {
        QVERIFY(xdotool({QStringLiteral("mousedown"), QString::number(button)}));
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::mouseButtons() & held, kWaitMs);
    }
    void release(int button, Qt::MouseButton held)
    {
        QVERIFY(xdotool({QStringLiteral("mouseup"), QString::number(button)}));
        QTRY_VERIFY_WITH_TIMEOUT(!(QGuiApplication::mouseButtons() & held), kWaitMs);
    }
    void key(const QString &name) { QVERIFY2(xdotool({QStringLiteral("key"), name}), qPrintable(name)); }

    // Where the images stand (their places) and the rectangle they cover on the board.
    std::vector<QPointF> places() const
    {
        std::vector<QPointF> at;
        for (const MovableImageItem *image : images)
            at.push_back(image->pos());
        return at;
    }
    QRectF covered() const
    {
        QRectF united;
        for (const MovableImageItem *image : images)
            united |= image->sceneBoundingRect();
        return united;
    }
    // Empty when the screen shows the images held at their middle by the pointer and
    // inside their frame, which hugs them (the frame's handles and grips reach a little
    // out). The screen is read around the pointer, far enough to take in the images and
    // their frame wherever either is drawn near it.
    QString heldFault() const
    {
        const QPoint at = view->mapFromGlobal(pointer);
        const Seen seen = seenOn(view, QRect(at - QPoint(500, 350), QSize(1000, 700)));
        const QString what = QStringLiteral("images %1, frame %2, pointer at (%3, %4)")
                                 .arg(text(seen.red), text(seen.frame))
                                 .arg(at.x())
                                 .arg(at.y());
        if (seen.red.isNull() || seen.frame.isNull())
            return what;
        // Drawn at the zoom of the view as it is now (not a frame from before a zoom).
        const QSize size = canvas->mapFromScene(covered()).boundingRect().size();
        if (std::abs(seen.red.width() - size.width()) > 4 || std::abs(seen.red.height() - size.height()) > 4)
            return QStringLiteral("not %1 x %2 pixels: ").arg(size.width()).arg(size.height()) + what;
        const QPoint offset = seen.red.center() - at;
        if (offset.manhattanLength() > 4)
            return QStringLiteral("not under the pointer: ") + what;
        if (!seen.frame.adjusted(-1, -1, 1, 1).contains(seen.red))
            return QStringLiteral("outside its frame: ") + what;
        if (!seen.red.adjusted(-14, -14, 14, 14).contains(seen.frame))
            return QStringLiteral("the frame away from it: ") + what;
        return {};
    }
    void expectHeld(const char *when)
    {
        QString fault;
        QTRY_VERIFY2_WITH_TIMEOUT((fault = heldFault()).isEmpty(), qPrintable(QLatin1String(when) + QStringLiteral(": ") + fault),
                                  kWaitMs);
    }
    // The screen shows the images where they stand, by the middle of their red.
    void expectShownWhereTheyStand(const char *when)
    {
        const QRect onScreen = canvas->mapFromScene(covered()).boundingRect();
        const QPoint centre = onScreen.center();
        QRect red;
        QTRY_VERIFY2_WITH_TIMEOUT(
            [&] {
                red = seenOn(view, onScreen.adjusted(-100, -100, 100, 100)).red;
                return !red.isNull() && (red.center() - centre).manhattanLength() <= 4;
            }(),
            qPrintable(QStringLiteral("%1: images %2, wanted their middle at (%3, %4)")
                           .arg(QLatin1String(when), text(red))
                           .arg(centre.x())
                           .arg(centre.y())),
            kWaitMs);
    }
    // The screen shows the band from the board point `pressed` to the pointer.
    void expectBand(QPointF pressed, const char *when)
    {
        const QRect wanted = QRect(canvas->mapFromScene(pressed), view->mapFromGlobal(pointer)).normalized();
        QRect band;
        QTRY_VERIFY2_WITH_TIMEOUT(
            [&] {
                band = seenOn(view, wanted.adjusted(-200, -200, 200, 200)).band;
                return !band.isNull() && (band.topLeft() - wanted.topLeft()).manhattanLength() <= 4
                    && (band.bottomRight() - wanted.bottomRight()).manhattanLength() <= 4;
            }(),
            qPrintable(QStringLiteral("%1: band %2, wanted %3").arg(QLatin1String(when), text(band), text(wanted))),
            kWaitMs);
    }
    // The view changed by `change` while the left button stays down; `whileFullScreen`
    // checks the screen on the way through full screen and back.
    void changeView(Change change, const std::function<void()> &whileFullScreen = {})
    {
        switch (change) {
        case MiddlePan:
            RETURN_IF_FAILED(press(2, Qt::MiddleButton));
            QTRY_VERIFY_WITH_TIMEOUT(canvas->panning, kWaitMs);
            RETURN_IF_FAILED(pointerBy(QPoint(-120, 80)));
            RETURN_IF_FAILED(release(2, Qt::MiddleButton));
            QTRY_VERIFY_WITH_TIMEOUT(!canvas->panning, kWaitMs);
            break;
        case FullScreen:
            RETURN_IF_FAILED(toggleFullScreen(true));
            break;
        case FullScreenAndBack:
            RETURN_IF_FAILED(toggleFullScreen(true));
            if (whileFullScreen)
                RETURN_IF_FAILED(whileFullScreen());
            RETURN_IF_FAILED(toggleFullScreen(false));
            break;
        case ZoomOut: {
            const double before = canvas->transform().m11();
            RETURN_IF_FAILED(key(QStringLiteral("minus")));
            QTRY_VERIFY_WITH_TIMEOUT(canvas->transform().m11() < before, kWaitMs);
            break;
        }
        }
        QVERIFY(QGuiApplication::mouseButtons() & Qt::LeftButton);
    }
    void toggleFullScreen(bool full)
    {
        RETURN_IF_FAILED(key(QStringLiteral("F11")));
        const QRect wanted = full ? window->screen()->geometry() : normalGeometry;
        QTRY_COMPARE_WITH_TIMEOUT(window->geometry(), wanted, kWaitMs);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(xdotool({QStringLiteral("version")}), "xdotool is needed for the X pointer and keyboard");
        QVERIFY(openShownMainWindow(window, canvas, view));
        QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), kWaitMs);
        normalGeometry = window->geometry();
    }

    void cleanupTestCase()
    {
        xdotool({QStringLiteral("mouseup"), QStringLiteral("2")});
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        closeShownMainWindow(window);
    }

    void cleanup()
    {
        if (!window)
            return;
        // A failed row must not leave a button down, nor the window full screen.
        xdotool({QStringLiteral("mouseup"), QStringLiteral("2")});
        xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::mouseButtons() == Qt::NoButton, kWaitMs);
        if (window->geometry() != normalGeometry) {
            toggleFullScreen(false);
            // The X server puts the window back a little after the window knows its new
            // geometry: the next row starts once a pointer move lands where the window
            // says it is (the pointer moved again until it does).
            const QPoint centre = view->mapToGlobal(view->rect().center());
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    movePointer(centre);
                    QTest::qWait(100);
                    return canvas->lastPointerPos == view->mapFromGlobal(centre);
                }(),
                kWaitMs);
        }
        canvas->clearCanvas();
        canvas->undoStack->clear();
        images.clear();
    }

    void viewChangeDuringMoveDrag_data()
    {
        QTest::addColumn<bool>("frameDrag");
        QTest::addColumn<int>("change");
        QTest::newRow("middle-button pan") << false << int(MiddlePan);
        QTest::newRow("F11") << false << int(FullScreen);
        QTest::newRow("F11 twice") << false << int(FullScreenAndBack);
        QTest::newRow("zoom-out key") << false << int(ZoomOut);
        QTest::newRow("frame drag, F11") << true << int(FullScreen);
    }
    void viewChangeDuringMoveDrag()
    {
        QFETCH(bool, frameDrag);
        QFETCH(int, change);
        // One image, pressed at its middle; or two side by side, pressed in the gap
        // between them inside their frame.
        for (const QPointF at : frameDrag ? std::vector<QPointF>{{0, 0}, {260, 0}} : std::vector<QPointF>{{0, 0}}) {
            auto *image = new MovableImageItem(solidImage(kImageSize.toSize(), kRed));
            image->setPos(at);
            canvas->addItem(image);
            image->setSelected(true);
            images.push_back(image);
        }
        const QPointF middle = covered().center();
        resetBoardView(canvas, middle);
        QTRY_VERIFY_WITH_TIMEOUT(canvas->hasFocus() && window->isActiveWindow() && canvas->selectionFrame.valid, kWaitMs);
        const std::vector<QPointF> start = places();

        // Pressed and dragged to the right.
        RETURN_IF_FAILED(pointerTo(view->mapToGlobal(canvas->mapFromScene(middle))));
        RETURN_IF_FAILED(press(1, Qt::LeftButton));
        RETURN_IF_FAILED(pointerBy(QPoint(90, 0)));
        QCOMPARE(canvas->frameDragActive, frameDrag);
        RETURN_IF_FAILED(expectHeld("during the drag"));

        RETURN_IF_FAILED(changeView(Change(change), [this] { expectHeld("full screen"); }));
        RETURN_IF_FAILED(expectHeld("after the view changed"));

        // The next move takes the images on from where they are, by as much as the
        // pointer.
        const std::vector<QPointF> before = places();
        const double zoom = canvas->transform().m11();
        RETURN_IF_FAILED(pointerBy(QPoint(40, 30)));
        RETURN_IF_FAILED(expectHeld("after the next move"));
        for (size_t i = 0; i < images.size(); ++i) {
            const QPointF moved = (images[i]->pos() - before[i]) * zoom;
            QVERIFY2(std::abs(moved.x() - 40) < 1.5 && std::abs(moved.y() - 30) < 1.5,
                     qPrintable(QStringLiteral("moved by (%1, %2) pixels").arg(moved.x()).arg(moved.y())));
        }

        RETURN_IF_FAILED(release(1, Qt::LeftButton));
        const std::vector<QPointF> released = places();
        QCOMPARE(canvas->undoStack->count(), 1);
        RETURN_IF_FAILED(expectShownWhereTheyStand("after the release"));

        RETURN_IF_FAILED(key(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(canvas->undoStack->index(), 0, kWaitMs);
        QVERIFY(places() == start);
        RETURN_IF_FAILED(expectShownWhereTheyStand("after undo"));
        RETURN_IF_FAILED(key(QStringLiteral("ctrl+shift+z")));
        QTRY_COMPARE_WITH_TIMEOUT(canvas->undoStack->index(), 1, kWaitMs);
        QVERIFY(places() == released);
        RETURN_IF_FAILED(expectShownWhereTheyStand("after redo"));
    }

    // A rubber band dragged over the empty board while the view changes: right after the
    // change it reaches from where it was pressed on the board to the pointer.
    void bandDuringViewChange_data()
    {
        QTest::addColumn<int>("change");
        QTest::newRow("middle-button pan") << int(MiddlePan);
        QTest::newRow("F11") << int(FullScreen);
    }
    void bandDuringViewChange()
    {
        QFETCH(int, change);
        // An image away from the band, so that the band lies over the bare board.
        auto *image = new MovableImageItem(solidImage(kImageSize.toSize(), kRed));
        canvas->addItem(image);
        images.push_back(image);
        const QPointF pressed(-400, -300);
        resetBoardView(canvas, pressed + QPointF(100, 100));
        QTRY_VERIFY_WITH_TIMEOUT(canvas->hasFocus() && window->isActiveWindow(), kWaitMs);

        RETURN_IF_FAILED(pointerTo(view->mapToGlobal(canvas->mapFromScene(pressed))));
        RETURN_IF_FAILED(press(1, Qt::LeftButton));
        RETURN_IF_FAILED(pointerBy(QPoint(90, 60)));
        RETURN_IF_FAILED(expectBand(pressed, "during the drag"));
        RETURN_IF_FAILED(changeView(Change(change)));
        RETURN_IF_FAILED(expectBand(pressed, "after the view changed"));
        RETURN_IF_FAILED(pointerBy(QPoint(40, 30)));
        RETURN_IF_FAILED(expectBand(pressed, "after the next move"));
        RETURN_IF_FAILED(release(1, Qt::LeftButton));
        QCOMPARE(canvas->undoStack->count(), 0);
        QVERIFY(!image->isSelected());
    }

    // The cases above under a window manager, which carries out the window's changes of
    // size and place itself: a child process of this test runs them with openbox on this
    // test's display, once the window here has gone.
    void underWindowManager()
    {
        if (underOpenbox())
            QSKIP("this is the run under openbox");
        closeShownMainWindow(window);
        QByteArray output;
        RETURN_IF_FAILED(runAgainUnderOpenbox({QStringLiteral("viewChangeDuringMoveDrag"), QStringLiteral("bandDuringViewChange")}, &output));
        QVERIFY2(output.count("PASS   : TestViewChangeDuringDragGl::viewChangeDuringMoveDrag(") == 5, output.constData());
        QVERIFY2(output.count("PASS   : TestViewChangeDuringDragGl::bandDuringViewChange(") == 2, output.constData());
    }
};

CORVANA_TEST_MAIN_AGAIN_UNDER_WINDOW_MANAGER(TestViewChangeDuringDragGl)
#include "tst_viewchangeduringdrag_gl.moc"
