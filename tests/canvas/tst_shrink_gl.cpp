// Shrinking the window around the selection (F8) and back, in a shown main window that a
// real window manager manages: the manager applies a new window geometry when it gets to
// it (the main window draws its own frame, so the manager adds none), and the GPU viewport
// draws while the window is resized. What counts is what the screen shows, read back from the X server.
//
// The test runs with openbox on the display of its own that the test runner gives it: a
// window manager on a display that other tests share would manage (and take the focus
// from) their windows too.
#include "TestMain.h"

#include "BoardFixtures.h"
#include "GlDriverPin.h"
#include "WindowManager.h"
#include "XInput.h"
#include "XWindowState.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "render/RhiViewport.h"

#include <QGraphicsScene>
#include <QLineF>
#include <QScreen>
#include <QUndoStack>

#include <algorithm>
#include <cmath>

using namespace corvana::test;

namespace {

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

    // F8, typed on the X keyboard, on a column of images taller than the screen at this
    // zoom: the window stays inside the screen's work area, as tall as it, at the same
    // zoom, with the column's top-left corner at the board's top-left corner; F8 again
    // brings the window back. What counts is the window's place as the X server has it
    // and the picture on the screen.
    void shrinkKeepsATallSelectionOnTheScreen()
    {
        const QRect available = window->screen()->availableGeometry();
        const QRect start(available.topLeft() + QPoint(300, 120), QSize(1200, 760));
        window->setGeometry(start);
        QTRY_COMPARE(xWindowGeometry(window.get()), start);
        canvas->clearCanvas();
        // Five images in one column: 5 x 260 + 4 x 12 = 1348 px at zoom 1; the first in a
        // colour of its own.
        const QColor kFirst(220, 200, 40);
        QList<MovableImageItem *> column;
        for (int i = 0; i < 5; ++i) {
            column.append(addImageAt(canvas, QPointF(0, i * 272), QSize(300, 260), i == 0 ? kFirst : kSelected));
            column.last()->setSelected(true);
        }
        const QPoint shownAt(150, 60);
        const QPointF centre = QPointF(canvas->viewport()->rect().center() - shownAt);
        canvas->setViewState(centre.x(), centre.y(), 1.0);
        canvas->panBy(shownAt - canvas->mapFromScene(QPointF(0, 0)));
        QCOMPARE(canvas->mapFromScene(QPointF(0, 0)), shownAt);
        const QTransform transformBefore = canvas->transform();
        RhiViewport *viewport = canvas->rhiViewport;
        QVERIFY(viewport);
        QTRY_VERIFY_WITH_TIMEOUT(viewport->atlas.pending().isEmpty() && !viewport->atlasDirty, kDrawWaitMs);

        QVERIFY(xPointerTo(canvas->viewport(), shownAt + QPoint(100, 100)));
        canvas->setFocus();
        QTRY_VERIFY(canvas->hasFocus());
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F8")}));
        QTRY_VERIFY(canvas->isShrunkToSelection());
        // The window as the X server has it: the work area's height, pinned at its top,
        // never past its bottom.
        const auto onScreen = [&] { return xWindowGeometry(window.get()); };
        QTRY_COMPARE(onScreen().height(), available.height());
        QVERIFY2(available.contains(onScreen()),
                 qPrintable(QStringLiteral("window at %1,%2 %3x%4")
                                .arg(onScreen().x()).arg(onScreen().y()).arg(onScreen().width()).arg(onScreen().height())));
        QCOMPARE(onScreen().top(), available.top());
        QCOMPARE(onScreen().width(), window->minimumWidth()); // 300 px of board: the smallest window
        QCOMPARE(canvas->transform(), transformBefore);       // the zoom stays
        // The screen shows the column's first image from the board's top-left corner (its
        // outline and handles left out), and the column goes on to the board's bottom.
        QTRY_COMPARE(canvas->mapFromScene(QPointF(0, 0)), QPoint(0, 0));
        QTRY_VERIFY_WITH_TIMEOUT(shareOf(viewportOnScreen(canvas).copy(8, 8, 284, 244), kFirst) > 0.99, kDrawWaitMs);
        const int boardHeight = canvas->viewport()->height();
        QTRY_VERIFY_WITH_TIMEOUT(
            shareOf(viewportOnScreen(canvas).copy(8, boardHeight - 40, 284, 30), kSelected) > 0.99, kDrawWaitMs);

        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("F8")}));
        QTRY_VERIFY(!canvas->isShrunkToSelection());
        QTRY_COMPARE(onScreen(), start);
        QTRY_COMPARE(canvas->mapFromScene(QPointF(0, 0)), shownAt);
        QCOMPARE(canvas->transform(), transformBefore);
    }
};

CORVANA_TEST_MAIN_UNDER_WINDOW_MANAGER(TestShrinkGl)

#include "tst_shrink_gl.moc"
