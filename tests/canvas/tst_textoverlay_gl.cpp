// The selection frame and the rubber band above notes, as a user sees them: a shown
// canvas with its real GPU viewport (OpenGL on the test run's Xvfb) and the text
// overlay above it, pixels read back from the X screen.

#include "TestMain.h"

#include "BoardFixtures.h"
#include "GlDriverPin.h"
#include "PointerEvents.h"

#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"

#include <QGraphicsScene>
#include <QScreen>

#include <cmath>

using corvana::test::leftDrag;
using corvana::test::sendMouse;

namespace {

const QColor kBlue(56, 164, 242);      // the frame's and the rubber band's blue
const QColor kNoteRed(220, 40, 40);    // the note's own background
const QColor kImageGreen(40, 200, 60);

// `over` drawn with `alpha` on top of `under` (straight alpha, opaque result).
QColor blend(QColor over, double alpha, QColor under)
{
    const auto mix = [alpha](int a, int b) { return int(std::lround(alpha * a + (1 - alpha) * b)); };
    return QColor(mix(over.red(), under.red()), mix(over.green(), under.green()), mix(over.blue(), under.blue()));
}

bool near(QColor a, QColor b, int tolerance = 4)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// The pixel holding `p`.
QPoint pixelAt(QPointF p)
{
    return QPoint(int(std::floor(p.x())), int(std::floor(p.y())));
}

// The colour the X server shows at `at` (pixels of `widget`).
QColor screenPixel(QWidget *widget, QPoint at)
{
    const QPoint global = widget->mapToGlobal(at);
    return widget->screen()->grabWindow(0, global.x(), global.y(), 1, 1).toImage().pixelColor(0, 0);
}

QByteArray describe(QColor got, QColor wanted)
{
    return QStringLiteral("got (%1, %2, %3), wanted (%4, %5, %6)")
        .arg(got.red()).arg(got.green()).arg(got.blue())
        .arg(wanted.red()).arg(wanted.green()).arg(wanted.blue())
        .toUtf8();
}

// Waits for the screen to show `wanted` at `at` in the canvas's viewport, and checks
// that it still does once both layers, GPU frame and overlay, have been drawn anew: a
// look that only lasts until one layer catches up with the other does not count.
#define COMPARE_SCREEN(board, at, wanted)                                                                 \
    do {                                                                                                    \
        const QPoint where_ = (at);                                                                         \
        const QColor wanted_ = (wanted);                                                                    \
        QTRY_VERIFY2_WITH_TIMEOUT(near(screenPixel((board).view(), where_), wanted_),                      \
                                  describe(screenPixel((board).view(), where_), wanted_), 5000);          \
        (board).canvas.repaintViewport();                                                                   \
        QVERIFY2(near(screenPixel((board).view(), where_), wanted_),                                        \
                 describe(screenPixel((board).view(), where_), wanted_));                                   \
    } while (false)

// A shown canvas at 100 % with one wide note at its design size, red and four lines
// tall, whose box is plain background right of its one word.
struct Board
{
    ImageCanvas canvas;
    MovableTextItem *note = nullptr;

    Board()
    {
        canvas.resize(520, 380);
        canvas.show();
        canvas.setTransform(QTransform());
        note = canvas.addTextItemAt(QStringLiteral("Note\n\n\n"), QPointF(0, 0));
        note->setScale(1);
        note->setBackgroundColor(kNoteRed);
        note->setWrapWidth(300);
        note->setWrapEnabled(true);
        canvas.scene->clearSelection();
        canvas.centerOn(note->sceneBoundingRect().center());
    }
    QWidget *view() { return canvas.viewport(); }
    // A scene point in viewport pixels.
    QPoint at(QPointF scene) const { return canvas.viewportTransform().map(scene).toPoint(); }
    // The note's box in scene coordinates.
    QRectF noteBox() const { return note->sceneBoundingRect(); }
    // Centre of a corner handle of the selection frame (0 top-left .. 3 bottom-right).
    QPointF handle(int corner) const
    {
        return canvas.selectionFrame.handleRects(canvas.viewportTransform()).at(corner).center();
    }
    bool ready()
    {
        return QTest::qWaitForWindowExposed(&canvas) && canvas.rhiViewport && canvas.textOverlay;
    }
};

} // namespace

class TestTextOverlayGl : public QObject
{
    Q_OBJECT
private slots:
    void cleanupTestCase()
    {
        // The driver's own allocations must stay attributable to it for the leak check.
        corvana::test::pinLoadedGlDrivers();
    }

    // The overlay repaints only while it has something to show or something to clear:
    // the frame of a photo goes from the screen with the selection, and the board shows
    // through where it was.
    void frameLeavesTheScreenWithTheSelection()
    {
        Board board;
        QVERIFY2(board.ready(), "no GPU viewport with a text overlay on xcb");
        const QColor background = board.canvas.canvasColor;
        const QRectF box = board.noteBox();
        // A board with a photo only: nothing but the frame is left to the overlay.
        board.canvas.scene->removeItem(board.note);
        delete board.note;
        board.note = nullptr;
        auto *image = new MovableImageItem(corvana::test::solidImage(QSize(120, 80), kImageGreen));
        image->setPos(box.center() - QPointF(60, 40));
        board.canvas.addItem(image);

        QTest::mouseClick(board.view(), Qt::LeftButton, {}, board.at(box.center()));
        QVERIFY(image->isSelected());
        QVERIFY(board.canvas.selectionFrame.valid);
        const QPoint corner = pixelAt(board.handle(0) + QPointF(-3, -3));
        QTRY_VERIFY2_WITH_TIMEOUT(near(screenPixel(board.view(), corner), blend(kBlue, 0.9, background)),
                                  describe(screenPixel(board.view(), corner), blend(kBlue, 0.9, background)), 5000);

        // Let go by the program (as an undo step does), with no repaint asked of the layers:
        // the GPU frame that follows brings the overlay along.
        image->setSelected(false);
        QVERIFY(!board.canvas.selectionFrame.valid);
        QTRY_VERIFY2_WITH_TIMEOUT(near(screenPixel(board.view(), corner), background),
                                  describe(screenPixel(board.view(), corner), background), 5000);
    }

    // A selected note's own corner handles: over the note where the disc covers the
    // box, and over the board (drawn once, at the frame's 90 %) where it does not.
    void noteHandlesShowAboveTheNote()
    {
        Board board;
        QVERIFY2(board.ready(), "no GPU viewport with a text overlay on xcb");
        QTest::mouseClick(board.view(), Qt::LeftButton, {}, board.at(board.noteBox().center()));
        QVERIFY(board.note->isSelected());
        QVERIFY(board.canvas.selectionFrame.valid);

        const QColor background = board.canvas.canvasColor;
        COMPARE_SCREEN(board, pixelAt(board.handle(3) + QPointF(-3, -3)), blend(kBlue, 0.9, kNoteRed));
        COMPARE_SCREEN(board, pixelAt(board.handle(0) + QPointF(-3, -3)), blend(kBlue, 0.9, background));
        // Away from the frame the note is itself.
        COMPARE_SCREEN(board, board.at(board.noteBox().center() + QPointF(60, 10)), kNoteRed);
    }

    // An image stacked below a note, selected: the note hides the image, but not the
    // image's handle that lies on the note.
    void handlesOfAnItemBelowShowAboveTheNote()
    {
        Board board;
        QVERIFY2(board.ready(), "no GPU viewport with a text overlay on xcb");
        const QRectF note = board.noteBox();
        const QPointF corner = note.topLeft() + QPointF(150, 40); // on the note's plain part
        auto *image = new MovableImageItem(corvana::test::solidImage(QSize(120, 80), kImageGreen));
        image->setPos(corner - QPointF(120, 80));
        image->setZValue(board.note->zValue() - 1);
        board.canvas.addItem(image);

        // Selected with a click where it shows above the note.
        QTest::mouseClick(board.view(), Qt::LeftButton, {}, board.at(corner - QPointF(60, 60)));
        QVERIFY(image->isSelected());
        QVERIFY(!board.note->isSelected());

        COMPARE_SCREEN(board, board.at(corner - QPointF(60, 60)), kImageGreen);
        COMPARE_SCREEN(board, board.at(corner - QPointF(60, 20)), kNoteRed);
        const QPointF handle = board.handle(3);
        QCOMPARE(handle.toPoint(), board.at(corner));
        COMPARE_SCREEN(board, pixelAt(handle + QPointF(3, 3)), blend(kBlue, 0.9, kNoteRed));
    }

    // The rubber band's light blue over a note, and over the board beside it.
    void rubberBandShowsAboveTheNote()
    {
        Board board;
        QVERIFY2(board.ready(), "no GPU viewport with a text overlay on xcb");
        const QRectF note = board.noteBox();
        const QPoint from = board.at(note.bottomLeft() + QPointF(-40, 40));
        const QPoint to = board.at(note.topLeft() + QPointF(200, 20));
        leftDrag(board.view(), from, from + QPoint(20, -20), to, false);
        QVERIFY(!board.canvas.rubberBandRect().isNull());

        const QColor background = board.canvas.canvasColor;
        COMPARE_SCREEN(board, board.at(note.topLeft() + QPointF(150, 40)), blend(kBlue, 0.15, kNoteRed));
        COMPARE_SCREEN(board, board.at(note.bottomLeft() + QPointF(-20, 20)), blend(kBlue, 0.15, background));
        sendMouse(board.view(), QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
        COMPARE_SCREEN(board, board.at(note.bottomLeft() + QPointF(-20, 20)), background);
    }
};

CORVANA_TEST_MAIN(TestTextOverlayGl)
#include "tst_textoverlay_gl.moc"
