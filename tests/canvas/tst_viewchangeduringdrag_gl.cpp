// The view changing while a move drag holds an image: a pan with the middle button pressed
// during the drag, and F11 taking the window to full screen (and back). In the shown main
// window with the X server's own pointer and keyboard (xdotool), read back from the
// screen: right after the change the image is drawn where the pointer holds it and inside
// its selection frame, and the next move of the pointer moves it on from there. The drag
// is one undo entry, which Ctrl+Z takes back and Ctrl+Shift+Z brings back.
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
#include <memory>

using namespace corvana::test;

// Runs a checking helper and leaves the test function when it failed.
#define RETURN_IF_FAILED(call)                                                           \
    do {                                                                                \
        call;                                                                           \
        if (QTest::currentTestFailed())                                                 \
            return;                                                                     \
    } while (false)

namespace {

// Waits of this test, in ms: the sanitizer build on a machine busy with other builds may
// take seconds over a frame.
constexpr int kWaitMs = 20000;

// Set in the child process that runs the cases again under openbox.
const char kUnderOpenboxVariable[] = "CORVANA_VIEWCHANGEDRAG_UNDER_OPENBOX";

bool underOpenbox()
{
    return qEnvironmentVariableIsSet(kUnderOpenboxVariable);
}

const QColor kRed(220, 40, 40);
const QSizeF kImageSize(200, 150);

// How the view changes while the drag holds the image.
enum Change {
    MiddlePan,        // the middle button pressed, the pointer moved, the button let go
    FullScreen,       // F11: the window covers the screen
    FullScreenAndBack // F11 twice: the window back where it was
};

// The image's red and the frame's blue where the screen shows them inside `area` of the
// viewport (viewport pixels): the smallest rectangles holding every such pixel.
struct Seen
{
    QRect red;
    QRect frame;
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
        }
    }
    const auto toRect = [&area](const int *bounds) {
        return bounds[2] < bounds[0] ? QRect() : QRect(QPoint(bounds[0], bounds[1]), QPoint(bounds[2], bounds[3])).translated(area.topLeft());
    };
    return {toRect(red), toRect(frame)};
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
    MovableImageItem *image = nullptr;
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

    // Empty when the screen shows the image held at its centre by the pointer and inside
    // its frame, which hugs it (the frame's handles and grips reach a little out). The
    // screen is read around the pointer, far enough to take in the image and its frame
    // wherever either is drawn near it.
    QString heldFault() const
    {
        const QPoint at = view->mapFromGlobal(pointer);
        const Seen seen = seenOn(view, QRect(at - QPoint(400, 350), QSize(800, 700)));
        const QString what = QStringLiteral("image %1, frame %2, pointer at (%3, %4)")
                                 .arg(text(seen.red), text(seen.frame))
                                 .arg(at.x())
                                 .arg(at.y());
        if (seen.red.isNull() || seen.frame.isNull())
            return what;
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
    // The screen shows the image placed at the board position `pos`.
    void expectShownAt(QPointF pos, const char *when)
    {
        const QPoint centre = canvas->mapFromScene(pos + QPointF(kImageSize.width(), kImageSize.height()) / 2);
        QRect red;
        QTRY_VERIFY2_WITH_TIMEOUT(
            [&] {
                red = seenOn(view, QRect(centre - QPoint(200, 150), QSize(400, 300))).red;
                return !red.isNull() && (red.center() - centre).manhattanLength() <= 4;
            }(),
            qPrintable(QStringLiteral("%1: image %2, wanted its centre at (%3, %4)")
                           .arg(QLatin1String(when), text(red))
                           .arg(centre.x())
                           .arg(centre.y())),
            kWaitMs);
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
        image = nullptr;
    }

    void viewChangeDuringMoveDrag_data()
    {
        QTest::addColumn<int>("change");
        QTest::newRow("middle-button pan") << int(MiddlePan);
        QTest::newRow("F11") << int(FullScreen);
        QTest::newRow("F11 twice") << int(FullScreenAndBack);
    }
    void viewChangeDuringMoveDrag()
    {
        QFETCH(int, change);
        image = new MovableImageItem(solidImage(kImageSize.toSize(), kRed));
        canvas->addItem(image);
        resetBoardView(canvas, QPointF(100, 75));
        image->setSelected(true);
        QTRY_VERIFY_WITH_TIMEOUT(canvas->hasFocus() && window->isActiveWindow(), kWaitMs);
        const QPointF start = image->pos();

        // The image pressed at its centre and dragged to the right.
        RETURN_IF_FAILED(pointerTo(view->mapToGlobal(canvas->mapFromScene(QPointF(100, 75)))));
        RETURN_IF_FAILED(press(1, Qt::LeftButton));
        RETURN_IF_FAILED(pointerBy(QPoint(90, 0)));
        RETURN_IF_FAILED(expectHeld("during the drag"));

        switch (Change(change)) {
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
            RETURN_IF_FAILED(expectHeld("full screen"));
            RETURN_IF_FAILED(toggleFullScreen(false));
            break;
        }
        QVERIFY(QGuiApplication::mouseButtons() & Qt::LeftButton);
        RETURN_IF_FAILED(expectHeld("after the view changed"));

        // The next move takes the image on from where it is, by as much as the pointer.
        const QPointF before = image->pos();
        const double zoom = canvas->transform().m11();
        RETURN_IF_FAILED(pointerBy(QPoint(40, 30)));
        RETURN_IF_FAILED(expectHeld("after the next move"));
        const QPointF moved = (image->pos() - before) * zoom;
        QVERIFY2(std::abs(moved.x() - 40) < 1.5 && std::abs(moved.y() - 30) < 1.5,
                 qPrintable(QStringLiteral("moved by (%1, %2) pixels").arg(moved.x()).arg(moved.y())));

        RETURN_IF_FAILED(release(1, Qt::LeftButton));
        const QPointF released = image->pos();
        QCOMPARE(canvas->undoStack->count(), 1);
        RETURN_IF_FAILED(expectShownAt(released, "after the release"));

        RETURN_IF_FAILED(key(QStringLiteral("ctrl+z")));
        QTRY_COMPARE_WITH_TIMEOUT(canvas->undoStack->index(), 0, kWaitMs);
        QCOMPARE(image->pos(), start);
        RETURN_IF_FAILED(expectShownAt(start, "after undo"));
        RETURN_IF_FAILED(key(QStringLiteral("ctrl+shift+z")));
        QTRY_COMPARE_WITH_TIMEOUT(canvas->undoStack->index(), 1, kWaitMs);
        QCOMPARE(image->pos(), released);
        RETURN_IF_FAILED(expectShownAt(released, "after redo"));
    }

    // The cases above under a window manager, which carries out the window's changes of
    // size and place itself: a child process of this test runs them with openbox on this
    // test's display, once the window here has gone.
    void underWindowManager()
    {
        if (underOpenbox())
            QSKIP("this is the run under openbox");
        closeShownMainWindow(window);
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kUnderOpenboxVariable), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), testProcessArguments({QStringLiteral("viewChangeDuringMoveDrag")}));
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForFinished(240000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        QVERIFY2(output.count("PASS   : TestViewChangeDuringDragGl::viewChangeDuringMoveDrag(") == 3, output.constData());
    }
};

CORVANA_TEST_ENTRY(TestViewChangeDuringDragGl)
{
    if (underOpenbox()) {
        return runUnderWindowManager(argc, argv, [](int count, char **args) {
            TestViewChangeDuringDragGl tc;
            QTEST_SET_MAIN_SOURCE_PATH
            return QTest::qExec(&tc, count, args);
        });
    }
    const QString root = isolateEnvironment();
    prepareApplication();
    int result = 0;
    {
        QApplication app(argc, argv);
        configureApplicationObject(app);
        TestViewChangeDuringDragGl tc;
        QTEST_SET_MAIN_SOURCE_PATH
        result = QTest::qExec(&tc, argc, argv);
    }
    removeIsolatedEnvironment(root);
    return result;
}
CORVANA_TEST_REGISTER(TestViewChangeDuringDragGl)
#include "tst_viewchangeduringdrag_gl.moc"
