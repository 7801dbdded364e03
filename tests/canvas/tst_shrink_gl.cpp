// Shrinking the window around the selection (F8) and back, in a shown main window that a
// real window manager manages: the manager applies a new window geometry when it gets to
// it (the main window draws its own frame, so the manager adds none), and the GPU viewport
// draws while the window is resized. What counts is what the screen shows, read back from the X server.
//
// The test runs on a display of its own, an Xvfb with openbox, started before the
// application connects and stopped after it has gone: a window manager on the display
// that the other tests share would manage (and take the focus from) their windows too.
#include "TestMain.h"

#include "BoardFixtures.h"
#include "GlDriverPin.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "render/RhiViewport.h"

#include <QFileInfo>
#include <QGraphicsScene>
#include <QLineF>
#include <QScreen>
#include <QUndoStack>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace corvana::test;

namespace {

// An X server and a window manager of the test's own. Started before the application
// object exists (it connects to DISPLAY when it is made), stopped after it is gone.
class ManagedDisplay
{
public:
    // Starts Xvfb on a free display, points DISPLAY at it and starts openbox there;
    // returns once openbox manages the screen. Empty on success, else what failed.
    QString start(const QString &folder)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return QStringLiteral("no pipe");
        // Xvfb writes the number of the display it took to the descriptor it is given.
        const std::string fd = std::to_string(fds[1]);
        xvfb = spawn({"Xvfb", "-displayfd", fd, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
        ::close(fds[1]);
        std::string number;
        char c = 0;
        while (xvfb > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (xvfb <= 0 || number.empty())
            return QStringLiteral("Xvfb did not start");
        ::setenv("DISPLAY", (":" + number).c_str(), 1);

        // openbox runs the start-up command once it has taken the screen.
        const QString ready = folder + QStringLiteral("/openbox-ready");
        wm = spawn({"openbox", "--sm-disable", "--startup", "touch " + ready.toStdString()});
        if (wm <= 0)
            return QStringLiteral("openbox did not start");
        for (int waited = 0; !QFileInfo::exists(ready); waited += 10) {
            if (waited > 20000 || ::waitpid(wm, nullptr, WNOHANG) == wm)
                return QStringLiteral("openbox did not take the display");
            ::usleep(10000);
        }
        return QString();
    }

    void stop()
    {
        for (pid_t *pid : {&wm, &xvfb}) {
            if (*pid > 0) {
                ::kill(*pid, SIGTERM);
                ::waitpid(*pid, nullptr, 0);
                *pid = -1;
            }
        }
    }

    ~ManagedDisplay() { stop(); }

private:
    // Starts a program that ends with this process, also when the test ends without
    // running its destructors (a crash, or QTest leaving through exit()).
    static pid_t spawn(const std::vector<std::string> &args)
    {
        std::vector<char *> argv;
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(1);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        return pid;
    }

    pid_t xvfb = -1;
    pid_t wm = -1;
};

// Longest wait for the screen to show a board, in ms: the first frame uploads every image,
// and the test machine may be busy with other tests.
constexpr int kDrawWaitMs = 30000;

// Colours of the board: the selected image and the images around it.
const QColor kSelected(30, 160, 90);
const QColor kAround(170, 60, 40);

MovableImageItem *addImageAt(ImageCanvas *canvas, QPointF scenePos, QSize size, const QColor &colour)
{
    auto *item = new MovableImageItem(solidImage(size, colour));
    item->setPos(scenePos);
    canvas->addItem(item);
    return item;
}

// How far, in viewport pixels, the largest of the four edges of `shown` is from the
// viewport's edges.
double edgeDistance(const QRectF &shown, const QRect &viewport)
{
    const QRectF box(viewport);
    return std::max({std::abs(shown.left() - box.left()), std::abs(shown.top() - box.top()),
                     std::abs(shown.right() - box.right()), std::abs(shown.bottom() - box.bottom())});
}

// The canvas's viewport as the screen shows it (read back from the X server).
QImage viewportOnScreen(ImageCanvas *canvas)
{
    QWidget *viewport = canvas->viewport();
    const QPoint origin = viewport->mapToGlobal(QPoint(0, 0));
    return canvas->screen()
        ->grabWindow(0, origin.x(), origin.y(), viewport->width(), viewport->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// Share of the image's pixels that have the colour (within a small tolerance).
double shareOf(const QImage &image, const QColor &colour)
{
    if (image.isNull())
        return 0;
    qint64 hits = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            hits += std::abs(qRed(line[x]) - colour.red()) <= 3 && std::abs(qGreen(line[x]) - colour.green()) <= 3
                    && std::abs(qBlue(line[x]) - colour.blue()) <= 3;
        }
    }
    return double(hits) / (qint64(image.width()) * image.height());
}

} // namespace

class TestShrinkGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;

private slots:
    void initTestCase()
    {
        window = std::make_unique<MainWindow>();
        canvas = window->canvas;
        window->setGeometry(QRect(120, 90, 1400, 860));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        // The main window is frameless: the window manager puts no frame around it.
        QTRY_COMPARE(window->frameGeometry(), window->geometry());
        QVERIFY2(canvas->rhiViewport, "the canvas made no GPU viewport on xcb");
        QTRY_VERIFY_WITH_TIMEOUT(canvas->rhiViewport->rhi(), 10000);
    }

    void cleanupTestCase()
    {
        canvas->undoStack->clear(); // nothing to ask about on close
        window.reset();
        pinLoadedGlDrivers();
    }

    // F8 fits the window around the selection, which then fills the board exactly, with
    // the window's frame on the screen; F8 again brings back the window where it was, the
    // zoom and the scene point at the board's middle, and so the same picture.
    void shrinkShowsTheSelectionAndBackRestoresTheView_data()
    {
        QTest::addColumn<QPoint>("frameAt");  // the window frame's top-left, from the screen's
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QRectF>("selected"); // the selected image, scene units
        QTest::addColumn<QPoint>("shownAt");  // where the board shows its top-left before
        QTest::newRow("zoom 1, selection right of the middle")
            << QPoint(120, 70) << 1.0 << QRectF(120, -180, 520, 380) << QPoint(800, 240);
        QTest::newRow("zoom 1.5, selection left and up")
            << QPoint(120, 70) << 1.5 << QRectF(600, 250, 300, 230) << QPoint(250, 190);
        QTest::newRow("selection above the screen's top: moved down with its frame")
            << QPoint(0, 0) << 1.0 << QRectF(-40, 30, 500, 400) << QPoint(-100, -80);
    }
    void shrinkShowsTheSelectionAndBackRestoresTheView()
    {
        QFETCH(QPoint, frameAt);
        QFETCH(double, zoom);
        QFETCH(QRectF, selected);
        QFETCH(QPoint, shownAt);

        const QRect available = window->screen()->availableGeometry();
        window->move(available.topLeft() + frameAt); // a top-level's position is its frame's
        QTRY_COMPARE(window->frameGeometry().topLeft(), available.topLeft() + frameAt);
        canvas->clearCanvas();
        // Images all around the selected one, so that any other view shows other colours.
        for (int row = -4; row <= 4; ++row) {
            for (int column = -6; column <= 6; ++column)
                addImageAt(canvas, selected.center() + QPointF(column * 160, row * 160) - QPointF(60, 60),
                           QSize(120, 120), kAround);
        }
        MovableImageItem *item = addImageAt(canvas, selected.topLeft(), selected.size().toSize(), kSelected);
        item->setZValue(1000);
        item->setSelected(true);
        const QPointF centre =
            selected.topLeft() + QPointF(canvas->viewport()->rect().center() - shownAt) / zoom;
        canvas->setViewState(centre.x(), centre.y(), zoom);
        canvas->panBy(shownAt - canvas->mapFromScene(selected.topLeft())); // centring rounds
        QCOMPARE(canvas->mapFromScene(selected.topLeft()), shownAt);
        canvas->setFocus();

        const QRect before = window->geometry();
        const QRect frameBefore = window->frameGeometry();
        const QTransform transformBefore = canvas->transform();
        const QPoint middle = canvas->viewport()->rect().center();
        const QPointF sceneAtMiddle = canvas->mapToScene(middle);
        // Where the board shows the selection, and how much of that the screen shows in
        // the selection's colour (its outline and handles left out).
        const auto selectionOnBoard = [&] { return canvas->viewportTransform().mapRect(item->sceneBoundingRect()); };
        const auto selectionOnScreen = [&] {
            const QRect inner = selectionOnBoard().toAlignedRect().adjusted(6, 6, -6, -6);
            return shareOf(viewportOnScreen(canvas).copy(inner & canvas->viewport()->rect()), kSelected);
        };
        QTRY_VERIFY_WITH_TIMEOUT(selectionOnScreen() > 0.99, kDrawWaitMs); // the board is drawn
        // Thumbnails are made on worker threads: the board is whole once the atlas has
        // placed every one and the screen has stopped changing.
        RhiViewport *viewport = canvas->rhiViewport;
        QVERIFY(viewport);
        QTRY_VERIFY_WITH_TIMEOUT(viewport->atlas.pending().isEmpty() && !viewport->atlasDirty, kDrawWaitMs);
        QImage pictureBefore = viewportOnScreen(canvas);
        const auto settled = [&] {
            const QImage now = viewportOnScreen(canvas);
            const bool same = now == pictureBefore;
            pictureBefore = now;
            return same;
        };
        QTRY_VERIFY_WITH_TIMEOUT(settled(), kDrawWaitMs);

        QTest::keyClick(canvas, Qt::Key_F8);
        QVERIFY(canvas->isShrunkToSelection());
        // Whenever the window manager gets to the new geometry, the selection fills the
        // board to a pixel or two and the screen shows it there.
        const auto fillsTheBoard = [&] {
            return edgeDistance(selectionOnBoard(), canvas->viewport()->rect()) <= 2.0;
        };
        QTRY_VERIFY2(fillsTheBoard(), qPrintable(QStringLiteral("selection shown at %1,%2 %3x%4 in a board of %5x%6")
                                                     .arg(selectionOnBoard().x())
                                                     .arg(selectionOnBoard().y())
                                                     .arg(selectionOnBoard().width())
                                                     .arg(selectionOnBoard().height())
                                                     .arg(canvas->viewport()->width())
                                                     .arg(canvas->viewport()->height())));
        QCOMPARE(canvas->transform(), transformBefore); // the zoom stays
        const QRect frame = window->frameGeometry();
        QVERIFY2(available.contains(frame), qPrintable(QStringLiteral("frame at %1,%2").arg(frame.x()).arg(frame.y())));
        QTRY_VERIFY_WITH_TIMEOUT(selectionOnScreen() > 0.99, kDrawWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(shareOf(viewportOnScreen(canvas), kSelected) > 0.97, kDrawWaitMs);
        // Late notices of the window manager do not move the board afterwards.
        QTest::qWait(200);
        QVERIFY(fillsTheBoard());
        QVERIFY(shareOf(viewportOnScreen(canvas), kSelected) > 0.97);

        QTest::keyClick(canvas, Qt::Key_F8);
        QVERIFY(!canvas->isShrunkToSelection());
        QTRY_COMPARE(window->geometry(), before);
        QTRY_COMPARE(window->frameGeometry(), frameBefore);
        QTRY_VERIFY(QLineF(canvas->mapToScene(middle), sceneAtMiddle).length() * zoom < 0.5);
        QCOMPARE(canvas->transform(), transformBefore);
        // The screen shows the earlier view again: the same picture.
        QTRY_VERIFY_WITH_TIMEOUT(selectionOnScreen() > 0.99, kDrawWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(viewportOnScreen(canvas) == pictureBefore, kDrawWaitMs);
        QTest::qWait(200);
        QCOMPARE(window->geometry(), before);
        QVERIFY(QLineF(canvas->mapToScene(middle), sceneAtMiddle).length() * zoom < 0.5);
        QVERIFY(viewportOnScreen(canvas) == pictureBefore);
    }
};

int main(int argc, char **argv)
{
    const QString root = isolateEnvironment();
    int result = 1;
    {
        ManagedDisplay display;
        const QString failure = display.start(root);
        if (!failure.isEmpty()) {
            std::fprintf(stderr, "tst_shrink_gl: %s\n", qPrintable(failure));
        } else {
            prepareApplication();
            QApplication app(argc, argv);
            configureApplicationObject(app);
            TestShrinkGl test;
            QTEST_SET_MAIN_SOURCE_PATH
            result = QTest::qExec(&test, argc, argv);
        }
    }
    removeIsolatedEnvironment(root);
    return result;
}

#include "tst_shrink_gl.moc"
