// Cropping and extending one edge of a single image with Shift on an edge handle of the
// selection frame, driven by real mouse events on the canvas viewport: the pixels it
// builds, where the image stays on the board, the undo entry, the limits of the drag, the
// modifiers and items that do not start it, and what ends it without a change.

#include "TestMain.h"

#include "BoardItemKinds.h"
#include "BoardLoading.h"
#include "TestImages.h"
#include "canvas/ImageCanvas.h"
#include "commands/EdgeCropCommands.h"
#include "items/MovableImageItem.h"
#include "project/CrvFormat.h"
#include "transfer/DecodeBudget.h"

#include <QColorSpace>
#include <QGraphicsScene>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUndoStack>

#include <cmath>
#include <limits>
#include <memory>

using corvana::test::patternImage;

namespace {

// Helpers show a canvas, put a selected image on it, find a frame handle in viewport pixels and
// send press, move and release events to it. The tests then read the result from the canvas's drag
// state, the item's pixels and the undo stack. The handle position comes from the selection frame,
// so updateSelectionOverlays is called after a change of zoom, flip or selection and before
// frameEdge. Where exact amounts or refusals matter, tests call beginEdgeDrag and updateEdgeDrag
// directly, and one test calls the pixel function without a canvas. The default decode limit is
// shared by all tests, so cleanup puts it back.
constexpr int Shift = Qt::ShiftModifier;
constexpr int Ctrl = Qt::ControlModifier;
constexpr int Alt = Qt::AltModifier;

// Frame edge handles.
constexpr int TopEdge = 5;
constexpr int BottomEdge = 6;
constexpr int LeftEdge = 7;
// frameEdge has no case of its own for this value: its default branch is the right edge.
constexpr int RightEdge = 8;

// Shown at 800 x 600, centred on the origin at 1:1.
std::unique_ptr<ImageCanvas> shownCanvas()
{
    auto canvas = std::make_unique<ImageCanvas>();
    canvas->resize(800, 600);
    canvas->show();
    // The null result makes the caller's QVERIFY(canvas) fail, so a test stops before it sends
    // events to a window that never appeared.
    if (!QTest::qWaitForWindowExposed(canvas.get()))
        return nullptr;
    // Scene (0, 0) falls on the middle of the view, about (400, 300). A 100 x 50 image at (-50,
    // -25) then covers x 350 to 450 and y 275 to 325, which the fixed release points in later
    // tests rely on.
    canvas->setViewState(0, 0, 1.0);
    return canvas;
}

// `buttons` is the state after the event, as Qt reports it: LeftButton for a press or a move with
// the button held, NoButton for the release. The button that changed is derived from the type, and
// a move has none.
void mouse(ImageCanvas &canvas, QEvent::Type type, QPoint pos, int buttons, int modifiers)
{
    QWidget *vp = canvas.viewport();
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(pos), QPointF(vp->mapToGlobal(pos)), button, Qt::MouseButtons(buttons),
                      Qt::KeyboardModifiers(modifiers));
    // sendEvent delivers at once, so a test can check the canvas's mode and amount on the next
    // line without waiting.
    QApplication::sendEvent(vp, &event);
}

// A still image with pattern pixels, selected alone.
MovableImageItem *addSelected(ImageCanvas &canvas, const QImage &pixels, QPointF pos, double rotation = 0.0,
                              double scale = 1.0)
{
    auto *item = new MovableImageItem(pixels, pixels.format());
    item->setPos(pos);
    item->setRotation(rotation);
    item->setScale(scale);
    canvas.addItem(item);
    // Images added earlier are deselected first. The save test adds two in turn, and an edge drag
    // does not start with two images selected.
    canvas.scene->clearSelection();
    item->setSelected(true);
    canvas.updateSelectionOverlays();
    return item;
}

// The middle of a frame edge and its outward direction, in viewport pixels.
void frameEdge(const ImageCanvas &canvas, int handle, QPointF &middle, QPointF &outward)
{
    // The corners are in scene coordinates and are mapped to the viewport below. Taking corners
    // instead of a bounding rectangle keeps the right edge for a turned frame.
    QPointF tl, tr, bl, br;
    canvas.selectionFrame.corners(tl, tr, bl, br);
    const QTransform view = canvas.viewportTransform();
    QPointF a, b;
    switch (handle) {
    case TopEdge: a = tl; b = tr; break;
    case BottomEdge: a = bl; b = br; break;
    case LeftEdge: a = tl; b = bl; break;
    default: a = tr; b = br; break;
    }
    middle = view.map((a + b) / 2);
    // The direction runs from the frame's centre to the middle of the edge and is scaled to length
    // 1, so it also fits turned frames. With the centre at (400, 300) and the right edge's middle
    // at (450, 300), d is (50, 0) and outward is (1, 0). The frame needs a size above zero, or the
    // length divided by is 0.
    const QPointF centre = view.map(canvas.selectionFrame.rect.center());
    const QPointF d = middle - centre;
    outward = d / std::hypot(d.x(), d.y());
}

// Presses the handle with `modifiers` and moves `travel` viewport pixels outward
// (negative: inward); released unless `release` is false.
void dragEdge(ImageCanvas &canvas, int handle, int travel, int modifiers = Shift, bool release = true)
{
    QPointF middle, outward;
    frameEdge(canvas, handle, middle, outward);
    // Just inside the edge: a point on the box's outline may count as outside it, where
    // the rotation zones of short edges reach their middle.
    const QPointF press = middle - outward * 3;
    const QPoint from = press.toPoint();
    // Travel counts from the press point, not from the edge, so the 3 pixel inset does not change
    // the amount. For a right edge at x 450 and a travel of 20, the press is at 447 and the last
    // move at 467.
    const QPoint to = (press + outward * travel).toPoint();
    mouse(canvas, QEvent::MouseButtonPress, from, Qt::LeftButton, modifiers);
    // A stop at half the travel makes the drag arrive in two steps. The amount has to follow the
    // whole distance from the press: moves to 10 and then 20 must give 20, not 30.
    mouse(canvas, QEvent::MouseMove, (press + outward * (travel / 2.0)).toPoint(), Qt::LeftButton, modifiers);
    mouse(canvas, QEvent::MouseMove, to, Qt::LeftButton, modifiers);
    // Without the release the drag stays open, so a test can look at its state or end it in
    // another way. Those tests send their own release afterwards.
    if (release)
        mouse(canvas, QEvent::MouseButtonRelease, to, Qt::NoButton, modifiers);
}

// QImage's comparison treats images of different formats as unequal, so pixels are brought to one
// format before they are compared.
QImage rgba(const QImage &image)
{
    return image.convertToFormat(QImage::Format_RGBA8888);
}

// Uses index(), the number of commands currently applied, not count(). After a single entry is
// undone, count() is still 1 but index() is 0, and the result is an empty string.
QString lastEntry(const ImageCanvas &canvas)
{
    const QUndoStack *stack = canvas.undoStack;
    return stack->index() > 0 ? stack->text(stack->index() - 1) : QString();
}

} // namespace

class TestEdgeCrop : public QObject
{
    Q_OBJECT
private slots:
    // QtTest runs this after every test function and every data row, also after a failed one, so a
    // small limit from a budget row cannot reach the next test.
    void cleanup() { DecodeBudget::setDefaultLimit(0); }

    // Sends the events one by one instead of through dragEdge, because it checks the mode after
    // the press and the amount and preview before the release.
    void extendingTheRightEdgeRepeatsTheLastColumn()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        const QImage before = patternImage(QSize(100, 50), 3);
        MovableImageItem *item = addSelected(*canvas, before, QPointF(-50, -25));
        // The image came from a file: undo gives its bytes back with its pixels.
        const QByteArray file = corvana::test::encodeImage(before, "png");
        item->setEncodedSource(file, QStringLiteral("png"));

        // 20.4 image pixels at a zoom of 5 are 102 viewport pixels: the edge moves by 20.
        canvas->setViewState(0, 0, 5.0);
        // The zoom changed after the item was added, so the frame is brought up to date before its
        // edge is read.
        canvas->updateSelectionOverlays();
        QPointF middle, outward;
        frameEdge(*canvas, RightEdge, middle, outward);
        // At zoom 5 the 100 pixel wide image covers x 150 to 650. The press lands at about 647 and
        // the move ends at about 749, still inside the 800 pixel wide view.
        const QPoint from = (middle - outward * 3).toPoint();
        mouse(*canvas, QEvent::MouseButtonPress, from, Qt::LeftButton, Shift);
        QCOMPARE(canvas->toolMode, int(ModeEdgeDrag));
        mouse(*canvas, QEvent::MouseMove, from + QPoint(102, 0), Qt::LeftButton, Shift);
        QCOMPARE(canvas->edgeDragAmount, 20);
        // The preview rectangle is in the item's own pixels: 100 + 20 = 120 wide. The item itself
        // is not changed until the release.
        QCOMPARE(canvas->edgeDragRect(), QRectF(0, 0, 120, 50));
        mouse(*canvas, QEvent::MouseButtonRelease, from + QPoint(102, 0), Qt::NoButton, Shift);

        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QCOMPARE(lastEntry(*canvas), QStringLiteral("Extend Edge"));
        QCOMPARE(canvas->undoStack->count(), 1);
        const QImage after = rgba(item->sourceImage());
        QCOMPARE(after.size(), QSize(120, 50));
        // The old pixels must be untouched at the left; the loop then compares columns 100 to 119
        // with old column 99, row by row.
        QCOMPARE(after.copy(0, 0, 100, 50), before);
        for (int y = 0; y < 50; ++y) {
            for (int x = 100; x < 120; ++x)
                QCOMPARE(after.pixel(x, y), before.pixel(99, y));
        }
        // The left edge is the fixed one here, so a longer right side needs no change of position.
        QCOMPARE(item->pos(), QPointF(-50, -25));
        QVERIFY(item->pixelsEdited);
        // The PNG bytes describe the pixels before the edit, so they must stop counting as the
        // current source, or they would stand for an image that is 20 columns too narrow.
        QVERIFY(!item->hasCurrentEncodedSource());

        canvas->performUndo();
        QCOMPARE(rgba(item->sourceImage()), before);
        QVERIFY(!item->pixelsEdited);
        QVERIFY(item->hasCurrentEncodedSource());
        QCOMPARE(item->encodedBytes, file);
        canvas->performRedo();
        QCOMPARE(rgba(item->sourceImage()), after);
        // The edited mark has to follow undo and redo together with the pixels.
        QVERIFY(item->pixelsEdited);
    }

    // The dragged edge of a turned, flipped or scaled image is the one under the handle on
    // the board; the opposite edge stays where it was.
    void theEdgeUnderTheHandleMovesAndTheOtherEdgesStay_data()
    {
        QTest::addColumn<double>("rotation");
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("flipH");
        QTest::addColumn<bool>("flipV");
        QTest::addColumn<int>("handle");
        QTest::addColumn<int>("travel"); // viewport pixels, outward positive
        QTest::addColumn<QRect>("pixelsKept"); // of the source, in the result's own pixels
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("entry");

        // 100 x 50 images at (−50, −25); the zoom is 1.
        QTest::newRow("top edge in by 30") << 0.0 << 1.0 << false << false << TopEdge << -30 << QRect(0, 30, 100, 20)
                                          << QSize(100, 20) << "Crop Edge";
        // New rows go below the old ones: 50 + 12 = 62, and the old rows stay at 0 to 49.
        QTest::newRow("bottom edge out by 12") << 0.0 << 1.0 << false << false << BottomEdge << 12
                                              << QRect(0, 0, 100, 50) << QSize(100, 62) << "Extend Edge";
        // Columns 0 to 24 go, so the kept part starts at x 25 of the source and is 100 - 25 = 75
        // wide.
        QTest::newRow("left edge in by 25") << 0.0 << 1.0 << false << false << LeftEdge << -25
                                           << QRect(25, 0, 75, 50) << QSize(75, 50) << "Crop Edge";
        // At scale 0.5 one viewport pixel covers two image pixels: 40 / 0.5 = 80 columns go and 20
        // stay.
        QTest::newRow("half size: 40 px are 80 pixels") << 0.0 << 0.5 << false << false << RightEdge << -40
                                                       << QRect(0, 0, 20, 50) << QSize(20, 50) << "Crop Edge";
        // The frame turns with the item, so the top handle still belongs to the image's first row
        // although it faces sideways on the board. 50 + 15 = 65 rows.
        QTest::newRow("turned 90: the frame's top is the image's top")
            << 90.0 << 1.0 << false << false << TopEdge << 15 << QRect(0, 0, 100, 50) << QSize(100, 65)
            << "Extend Edge";
        QTest::newRow("turned 180: the frame's left is the image's left")
            << 180.0 << 1.0 << false << false << LeftEdge << -10 << QRect(10, 0, 90, 50) << QSize(90, 50)
            << "Crop Edge";
        // A flip mirrors the pixels inside the frame but does not swap the handles. Pulling the
        // left handle in by 10 therefore removes the last 10 columns and keeps 0 to 89.
        QTest::newRow("mirrored: the visible left is the pixels' right")
            << 0.0 << 1.0 << true << false << LeftEdge << -10 << QRect(0, 0, 90, 50) << QSize(90, 50) << "Crop Edge";
        // The same on the other axis: the top handle removes the last 20 rows, and rows 0 to 29
        // stay.
        QTest::newRow("upside down: the visible top is the pixels' bottom")
            << 0.0 << 1.0 << false << true << TopEdge << -20 << QRect(0, 0, 100, 30) << QSize(100, 30) << "Crop Edge";
    }

    void theEdgeUnderTheHandleMovesAndTheOtherEdgesStay()
    {
        QFETCH(double, rotation);
        QFETCH(double, scale);
        QFETCH(bool, flipH);
        QFETCH(bool, flipV);
        QFETCH(int, handle);
        QFETCH(int, travel);
        QFETCH(QRect, pixelsKept);
        QFETCH(QSize, size);
        QFETCH(QString, entry);

        auto canvas = shownCanvas();
        QVERIFY(canvas);
        const QImage before = patternImage(QSize(100, 50), 5);
        MovableImageItem *item = addSelected(*canvas, before, QPointF(-50, -25), rotation, scale);
        item->setFlippedH(flipH);
        item->setFlippedV(flipV);
        // The flips were set after addSelected had updated the frame, so it is updated again
        // before its edges are measured.
        canvas->updateSelectionOverlays();

        // The frame edge facing the dragged one, on the board, before and after.
        const int opposite = handle == TopEdge ? BottomEdge
            : handle == BottomEdge             ? TopEdge
            : handle == LeftEdge               ? RightEdge
                                               : LeftEdge;
        QPointF oppositeBefore, unused;
        frameEdge(*canvas, opposite, oppositeBefore, unused);

        dragEdge(*canvas, handle, travel);

        QCOMPARE(lastEntry(*canvas), entry);
        const QImage after = rgba(item->sourceImage());
        QCOMPARE(after.size(), size);
        // The kept pixels start at (0, 0) of the result unless rows were added at the top. In the
        // row turned by 90 the result is 65 high, so the old pixels start at row 65 - 50 = 15. No
        // row extends the left edge; one that did would need the same shift in x.
        QCOMPARE(after.copy(QRect(QPoint(0, 0), pixelsKept.size()).translated(
                     entry == "Extend Edge" && handle == TopEdge ? QPoint(0, size.height() - 50) : QPoint())),
                 before.copy(pixelsKept));
        QCOMPARE(item->flippedH, flipH);
        QCOMPARE(item->flippedV, flipV);
        QCOMPARE(item->rotation(), rotation);
        QCOMPARE(item->scale(), scale);
        // Keeping the opposite edge in place can mean moving the item. With 25 columns cropped at
        // the left, the 75 wide image has to go from x -50 to -25 for its right edge to stay at
        // 50.
        QPointF oppositeAfter;
        frameEdge(*canvas, opposite, oppositeAfter, unused);
        // A tolerance instead of equality, because turning and scaling the corners leaves small
        // rounding differences.
        QVERIFY2(QLineF(oppositeBefore, oppositeAfter).length() < 1e-6,
                 qPrintable(QStringLiteral("the opposite edge moved by %1 px")
                                .arg(QLineF(oppositeBefore, oppositeAfter).length())));

        // One step back restores pixels, position and flips.
        canvas->performUndo();
        QCOMPARE(rgba(item->sourceImage()), before);
        QCOMPARE(item->pos(), QPointF(-50, -25));
        QCOMPARE(item->flippedH, flipH);
        QCOMPARE(item->flippedV, flipV);
        canvas->performRedo();
        QCOMPARE(rgba(item->sourceImage()), after);
        QCOMPARE(item->flippedH, flipH);
    }

    // The drag asks for 440 columns of an image that has 100, with the pointer ending far beyond
    // the opposite edge. The amount stops at -99, so column 0 is left and the image never becomes
    // empty or inverted.
    void theDragNeverRemovesTheLastColumn()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        const QImage before = patternImage(QSize(100, 50), 7);
        MovableImageItem *item = addSelected(*canvas, before, QPointF(-50, -25));
        dragEdge(*canvas, RightEdge, -440);
        QCOMPARE(rgba(item->sourceImage()), before.copy(0, 0, 1, 50));
        QCOMPARE(lastEntry(*canvas), QStringLiteral("Crop Edge"));
    }

    // The amounts of the pointer step: rounding, the floor and the decode budget.
    void amountsFollowTheTravelInImagePixels_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("handle");
        QTest::addColumn<double>("travel"); // image pixels, outward positive
        QTest::addColumn<qint64>("budget"); // 0: the machine's
        QTest::addColumn<int>("amount");

        QTest::newRow("right edge 400 left") << QSize(1000, 20) << RightEdge << -400.0 << qint64(0) << -400;
        // 2000 columns are asked for but 1000 - 1 = 999 is the most that can go, as one column
        // must stay.
        QTest::newRow("right edge 2000 left") << QSize(1000, 20) << RightEdge << -2000.0 << qint64(0) << -999;
        QTest::newRow("left edge out 10.5") << QSize(1000, 20) << LeftEdge << 10.5 << qint64(0) << 11;
        QTest::newRow("left edge out 10.4") << QSize(1000, 20) << LeftEdge << 10.4 << qint64(0) << 10;
        // Halves round away from zero in both directions: 10.5 gives 11 above, and -10.5 gives -11
        // here.
        QTest::newRow("top edge in 10.5") << QSize(40, 30) << TopEdge << -10.5 << qint64(0) << -11;
        // B / (4 h) = 4000 / 40 = 100 columns at most.
        QTest::newRow("budget bounds the width") << QSize(60, 10) << RightEdge << 500.0 << qint64(4000) << 40;
        // 2000 / (4 * 10) = 50 columns are allowed, fewer than the 60 already there. The room to
        // grow is then 0, not -10: pulling outward must not crop the image.
        QTest::newRow("budget leaves no room to grow") << QSize(60, 10) << LeftEdge << 500.0 << qint64(2000) << 0;
        // The limit bounds growth and not cropping, so 60 columns may become 55 although that is
        // still above the 50 the budget allows.
        QTest::newRow("beyond the budget still crops") << QSize(60, 10) << LeftEdge << -5.0 << qint64(2000) << -5;
        // A budget far beyond an int: the width stops at what a 32-bit QImage row allows,
        // the height at the int range.
        QTest::newRow("huge budget, width") << QSize(2, 1) << RightEdge << 1e15 << (qint64(1) << 50)
                                            << int((qint64(std::numeric_limits<int>::max()) - 31) / 32 - 2);
        // 2^50 / 4 = 2^48 rows would fit the budget, so the int range decides: its maximum less
        // the 2 rows already there.
        QTest::newRow("huge budget, height") << QSize(1, 2) << BottomEdge << 1e15 << (qint64(1) << 50)
                                             << std::numeric_limits<int>::max() - 2;
        // A double this large has no int value, and converting it is undefined in C++, so the
        // amount has to be limited before the conversion. Of 30 rows, 29 go.
        QTest::newRow("travel beyond any int") << QSize(40, 30) << TopEdge << -1e300 << qint64(0) << -29;
    }

    // Calls the drag steps directly, because mouse events could not carry these values: 1e15 does
    // not fit a pointer position in int pixels, and an image 1000 wide at (0, 0) has its right
    // edge outside the 800 pixel wide view.
    void amountsFollowTheTravelInImagePixels()
    {
        QFETCH(QSize, size);
        QFETCH(int, handle);
        QFETCH(double, travel);
        QFETCH(qint64, budget);
        QFETCH(int, amount);

        // Set before the drag begins, so that the amount is worked out under this row's limit.
        DecodeBudget::setDefaultLimit(budget);
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        MovableImageItem *item = addSelected(*canvas, patternImage(size), QPointF(0, 0));
        QPointF middle, outward;
        frameEdge(*canvas, handle, middle, outward);
        // Rounded to a whole viewport pixel like a real press. The travel is added to this same
        // point, so the rounding does not enter the amount.
        const QPointF press = canvas->mapToScene((middle - outward * 3).toPoint());
        QVERIFY(canvas->beginEdgeDrag(handle, press));
        QCOMPARE(canvas->edgeDragItem, item);
        canvas->updateEdgeDrag(press + outward * travel); // zoom 1: view and scene axes agree
        QCOMPARE(canvas->edgeDragAmount, amount);
        // Cancelled instead of released, so the rows with huge amounts never build an image of
        // that size. The size and the undo stack must be as before.
        canvas->cancelEdgeDrag();
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QCOMPARE(item->fullSize, size);
        QCOMPARE(canvas->undoStack->count(), 0);
    }

    void onlyShiftStartsTheEdgeDrag_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("edgeDrag");
        QTest::newRow("no modifier: handle scale") << 0 << false;
        QTest::newRow("Shift") << Shift << true;
        QTest::newRow("Shift + Ctrl") << Shift + Ctrl << true;
        QTest::newRow("Shift + Alt") << Shift + Alt << false;
        QTest::newRow("Alt") << Alt << false;
    }

    // Three signs have to agree with the row: the mode while the button is held, the size after
    // the release and the undo text. What the other modifiers do instead is left open; it just
    // must not be an edge drag.
    void onlyShiftStartsTheEdgeDrag()
    {
        QFETCH(int, modifiers);
        QFETCH(bool, edgeDrag);
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        MovableImageItem *item = addSelected(*canvas, patternImage(QSize(100, 50)), QPointF(-50, -25));
        dragEdge(*canvas, RightEdge, 20, modifiers, false);
        QCOMPARE(canvas->toolMode == ModeEdgeDrag, edgeDrag);
        // dragEdge left the button down. In the rows where the edge drag runs, this release turns
        // it into the edit.
        mouse(*canvas, QEvent::MouseButtonRelease, QPoint(470, 300), Qt::NoButton, modifiers);
        QCOMPARE(item->fullSize == QSize(120, 50), edgeDrag);
        QCOMPARE(lastEntry(*canvas) == QStringLiteral("Extend Edge"), edgeDrag);
    }

    void onlyASinglePlainStillImageIsDragged_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("count");
        QTest::newRow("text") << int(KindItem::Text) << 1;
        QTest::newRow("stroke") << int(KindItem::Stroke) << 1;
        QTest::newRow("shape") << int(KindItem::Shape) << 1;
        QTest::newRow("table") << int(KindItem::Table) << 1;
        QTest::newRow("animation") << int(KindItem::Animated) << 1;
        // The kind is a still image here, so it is the count of two that rules the drag out.
        QTest::newRow("two still images") << int(KindItem::Still) << 2;
    }

    void onlyASinglePlainStillImageIsDragged()
    {
        QFETCH(int, kind);
        QFETCH(int, count);
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        for (int i = 0; i < count; ++i) {
            // The kind travels through the data table as a plain int and is cast back to the enum
            // here.
            auto *item = new KindItem(KindItem::Kind(kind));
            item->setPos(-50 + 120 * i, -25);
            canvas->addItem(item);
            item->setSelected(true);
        }
        canvas->updateSelectionOverlays();
        QPointF middle, outward;
        frameEdge(*canvas, RightEdge, middle, outward);
        // Asks beginEdgeDrag itself, so the refusal does not depend on how a mouse press is routed
        // for the kind of item. A refusal must also leave the mode idle and no item remembered.
        QVERIFY(!canvas->beginEdgeDrag(RightEdge, canvas->mapToScene(middle.toPoint())));
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QVERIFY(!canvas->edgeDragItem);
    }

    // Two cases on one canvas: the lock set while the edge is held, then a new start while the
    // lock is still on.
    void aLockedCanvasRefusesAndALockDuringTheDragEndsIt()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        const QImage before = patternImage(QSize(100, 50), 2);
        MovableImageItem *item = addSelected(*canvas, before, QPointF(-50, -25));
        qint64 clockMs = 0;
        // The canvas asks this function for the time, so the test can move ten seconds on without
        // waiting.
        canvas->lockToastClock = [&clockMs] { return clockMs; };
        QSignalSpy toasts(canvas.get(), &ImageCanvas::undoToastRequested);
        QPointF middle, outward;
        frameEdge(*canvas, RightEdge, middle, outward);
        const QPointF onEdge = canvas->mapToScene((middle - outward * 3).toPoint());

        dragEdge(*canvas, RightEdge, 30, Shift, false);
        QCOMPARE(canvas->edgeDragAmount, 30);
        canvas->toggleCanvasLockAction();
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QVERIFY(!canvas->edgeDragItem);
        // The user still lets go of the button after the lock ended the drag. That late release
        // must find no drag to finish, so the pixels and the undo stack stay as they were.
        mouse(*canvas, QEvent::MouseButtonRelease, QPoint(480, 300), Qt::NoButton, Shift);
        QCOMPARE(rgba(item->sourceImage()), before);
        QCOMPARE(canvas->undoStack->count(), 0);

        // Locked from the start: the toast, and no drag.
        clockMs += 10000;
        // Toasts from the first half are dropped, so the one counted below comes from the refused
        // start.
        toasts.clear();
        QVERIFY(!canvas->beginEdgeDrag(RightEdge, onEdge));
        QCOMPARE(toasts.count(), 1);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
    }

    void escapeAndAnImageLeavingTheBoardEndTheDrag()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        const QImage before = patternImage(QSize(100, 50), 4);
        MovableImageItem *item = addSelected(*canvas, before, QPointF(-50, -25));

        dragEdge(*canvas, RightEdge, 30, Shift, false);
        QCOMPARE(canvas->toolMode, int(ModeEdgeDrag));
        QTest::keyClick(canvas->viewport(), Qt::Key_Escape);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        // The button comes up after Escape, and this must not bring the cancelled crop or
        // extension back.
        mouse(*canvas, QEvent::MouseButtonRelease, QPoint(480, 300), Qt::NoButton, Shift);
        QCOMPARE(rgba(item->sourceImage()), before);
        QCOMPARE(canvas->undoStack->count(), 0);

        // The image goes (deleted, an undoable step) while its edge is dragged.
        dragEdge(*canvas, RightEdge, 30, Shift, false);
        QCOMPARE(canvas->edgeDragItem, item);
        canvas->deleteSelected();
        // The item has left the scene but still exists, since the deletion can be undone; the test
        // goes on reading it.
        QVERIFY(!item->scene());
        QVERIFY(!canvas->edgeDragItem);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        mouse(*canvas, QEvent::MouseButtonRelease, QPoint(480, 300), Qt::NoButton, Shift);
        // The one entry is the deletion. An edge entry on top of it would edit an image that is no
        // longer on the board.
        QCOMPARE(canvas->undoStack->count(), 1);
        canvas->performUndo();
        QCOMPARE(rgba(item->sourceImage()), before);
    }

    // An image whose pixels were dropped (only small levels kept) decodes them back for
    // the edit.
    void aColdImageIsDecodedForTheEdit()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        const corvana::test::EncodedPattern pattern = corvana::test::losslessPattern(QSize(300, 200), 6);
        // Built by hand instead of with addSelected, because the item has to be cold before it
        // goes on the board.
        auto *item = new MovableImageItem(pattern.pixels);
        item->setEncodedSource(pattern.png, QStringLiteral("png"));
        item->bytesVerified = true;
        item->buildMipsSync();
        // The encoded bytes, the verified mark and the small levels are all in place before this
        // call, and its result is checked so that the test cannot go on with a warm image. The PNG
        // is lossless, so the decoded pixels can be compared exactly.
        QVERIFY(item->makeCold(1));
        item->setPos(-150, -100);
        canvas->addItem(item);
        item->setSelected(true);
        canvas->updateSelectionOverlays();

        dragEdge(*canvas, RightEdge, -100);
        QVERIFY(!item->cold);
        // 300 - 100 = 200 columns at full height. A crop made from one of the small levels would
        // have neither this size nor these pixels.
        QCOMPARE(rgba(item->sourceImage()), rgba(pattern.pixels).copy(0, 0, 200, 200));
        canvas->performUndo();
        QCOMPARE(rgba(item->sourceImage()), rgba(pattern.pixels));
    }

    void anExtensionKeepsColourSpaceAndResolution()
    {
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        QImage before = patternImage(QSize(100, 50), 8);
        before.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
        // The two resolutions differ, so values swapped between the axes would show.
        before.setDotsPerMeterX(5905);
        before.setDotsPerMeterY(3937);
        MovableImageItem *item = addSelected(*canvas, before, QPointF(-50, -25));
        dragEdge(*canvas, BottomEdge, 10);
        // Read without rgba(), so that the colour space and resolution checked are those of the
        // stored image and not of a converted copy.
        const QImage after = item->sourceImage();
        QCOMPARE(after.size(), QSize(100, 60));
        QCOMPARE(after.colorSpace(), QColorSpace(QColorSpace::DisplayP3));
        QCOMPARE(after.dotsPerMeterX(), 5905);
        QCOMPARE(after.dotsPerMeterY(), 3937);
    }

    // Calls the pixel function with a colour table image: a crop can keep the format, while an
    // extension returns RGBA8888.
    void thePixelOperationOnOtherFormats()
    {
        QImage indexed(4, 3, QImage::Format_Indexed8);
        indexed.setColorTable({qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)});
        // For an indexed image setPixel takes a colour table index. Row 0 becomes red, green,
        // blue, red, so neighbouring columns differ and a result that is off by one column fails.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                indexed.setPixel(x, y, uint((x + y) % 3));
        indexed.setDotsPerMeterX(1234);

        // The edge numbers here are not the frame handle numbers: 0 is the left edge, as the first
        // column going away shows. A negative amount crops.
        const QImage cropped = extendOrCropImageEdge(indexed, 0, -1);
        QCOMPARE(cropped.format(), QImage::Format_Indexed8);
        QCOMPARE(cropped.size(), QSize(3, 3));
        QCOMPARE(cropped.pixel(0, 0), indexed.pixel(1, 0));
        QCOMPARE(cropped.dotsPerMeterX(), 1234);

        const QImage extended = extendOrCropImageEdge(indexed, 0, 2);
        QCOMPARE(extended.format(), QImage::Format_RGBA8888);
        QCOMPARE(extended.size(), QSize(6, 3));
        QCOMPARE(extended.dotsPerMeterX(), 1234);
        // The two new columns, 0 and 1, both repeat old column 0, and each old pixel moves right
        // by 2.
        for (int y = 0; y < 3; ++y) {
            QCOMPARE(extended.pixel(0, y), indexed.pixel(0, y));
            QCOMPARE(extended.pixel(1, y), indexed.pixel(0, y));
            for (int x = 0; x < 4; ++x)
                QCOMPARE(extended.pixel(x + 2, y), indexed.pixel(x, y));
        }

        // Nothing to make.
        QVERIFY(extendOrCropImageEdge(QImage(), 2, 5).isNull());
        QVERIFY(extendOrCropImageEdge(indexed, 2, 0).isNull());
        // Taking 3 rows from an image of 3 would leave none, so the result is null instead of an
        // empty picture.
        QVERIFY(extendOrCropImageEdge(indexed, 1, -3).isNull());
        // The old size plus this amount does not fit an int, so it has to be refused before the
        // sum can wrap.
        QVERIFY(extendOrCropImageEdge(indexed, 2, std::numeric_limits<int>::max()).isNull());
    }

    // Edits one mirrored and one turned image, saves the board and loads it into a second canvas.
    // The edited pixels must come back, not those the items were made from.
    void editedPixelsReopenIdenticalAfterSave()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("board.crv");
        auto canvas = shownCanvas();
        QVERIFY(canvas);
        MovableImageItem *extended = addSelected(*canvas, patternImage(QSize(100, 50), 11), QPointF(-50, -25));
        extended->setFlippedH(true);
        canvas->updateSelectionOverlays();
        dragEdge(*canvas, LeftEdge, 16);
        // This also deselects the first image, so the next drag acts on the new one alone. Its top
        // edge loses 15 of 40 rows, which leaves 25.
        MovableImageItem *cropped = addSelected(*canvas, patternImage(QSize(60, 40), 12), QPointF(100, 100), 90.0);
        dragEdge(*canvas, TopEdge, -15);
        QCOMPARE(extended->fullSize, QSize(116, 50));
        QCOMPARE(cropped->fullSize, QSize(60, 25));

        QVERIFY(CrvFormat::save(path, canvas.get(), {}, nullptr));
        ImageCanvas reopened;
        reopened.resize(800, 600);
        QVERIFY(corvana::test::loadWith(corvana::test::Loader::Blocking, path, reopened));
        const std::vector<MovableImageItem *> images = corvana::test::boardImages(reopened);
        QCOMPARE(images.size(), size_t(2));
        // Pairs are matched by uuid, so the test does not depend on the order in which the loader
        // returns the images.
        for (MovableImageItem *original : {extended, cropped}) {
            MovableImageItem *copy = nullptr;
            for (MovableImageItem *image : images) {
                if (image->uuid == original->uuid)
                    copy = image;
            }
            QVERIFY(copy);
            QCOMPARE(rgba(copy->sourceImage()), rgba(original->sourceImage()));
            // An edge drag can move an item to hold its opposite edge, so the position has to be
            // stored along with the new pixels.
            QCOMPARE(copy->pos(), original->pos());
            QCOMPARE(copy->rotation(), original->rotation());
            QCOMPARE(copy->flippedH, original->flippedH);
        }
    }
};

CORVANA_TEST_MAIN(TestEdgeCrop)
#include "tst_edgecrop.moc"
