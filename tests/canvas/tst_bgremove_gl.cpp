// Background removal in a shown main window, read back from the X screen: the Image
// menu's "Remove Background" row arms the tool with its hint; hovering tints the region a
// click would remove in the board colour and outlines it, and leaving the image takes the
// preview away; the click clears the region's alpha (colour kept) as one entry and
// disarms. Also: the flood itself (4-connected, exact at tolerance 0, alpha not
// compared), the outline pieces, several same-size targets with a mirrored one, Ctrl +
// wheel on the tolerance, the tolerance dialog behind the row's gear, the locked canvas,
// targets leaving the board, and the preview surviving a release of the GPU resources.

#include "TestMain.h"
#include "ShownMainWindow.h"

#include "GlDriverPin.h"
#include "MenuInput.h"
#include "ModalDialogs.h"
#include "PointerEvents.h"
#include "ScreenPixels.h"
#include "app/MainWindow.h"
#include "app/OptionsMenuAction.h"
#include "app/OptionsMenuWidget.h"
#include "canvas/BgRemoveTool.h"
#include "canvas/ImageCanvas.h"
#include "items/AnnotationItem.h"
#include "items/DrawItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "items/TableItem.h"
#include "render/RhiViewport.h"

#include <QDialog>
#include <QGraphicsScene>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QUndoStack>
#include <QWheelEvent>

#include <memory>

using corvana::test::nearColour;
using corvana::test::screenPixel;

namespace {

// The sample colours must stay far apart for the flood to tell them apart: paper and block differ
// by 220, 90 and 190 on the three channels, well beyond the default tolerance of 30.
const QColor kPaper(250, 250, 250);
const QColor kGreen(30, 160, 60);
const QColor kOutlineBlue(56, 164, 242);

// A 200 x 150 sheet of paper with a green block from (60, 40) to (140, 110).
QImage paperWithBlock()
{
    // The block covers columns 60 to 139 and rows 40 to 109, since both loop ends are exclusive.
    // Paper surrounds it on all sides, so the paper is one region and the block another.
    QImage image(200, 150, QImage::Format_RGBA8888);
    image.fill(kPaper);
    for (int y = 40; y < 110; ++y)
        for (int x = 60; x < 140; ++x)
            image.setPixelColor(x, y, kGreen);
    return image;
}

// An 800 x 600 white image with a black column at x.
QImage whiteWithColumn(int column)
{
    // The column runs the full height, so it cuts the white into two halves that no 4-connected
    // path joins. A flood from the left half ends at column - 1.
    QImage image(800, 600, QImage::Format_RGBA8888);
    image.fill(Qt::white);
    for (int y = 0; y < 600; ++y)
        image.setPixelColor(column, y, Qt::black);
    return image;
}

// The width comes from the first row and the image is not filled beforehand, so the list must not
// be empty and every row must have the same length.
QImage fromRows(const QStringList &rows)
{
    // '#' black, '.' white, 'o' white at alpha 0.
    QImage image(int(rows.first().size()), int(rows.size()), QImage::Format_RGBA8888);
    for (int y = 0; y < rows.size(); ++y) {
        for (int x = 0; x < rows[y].size(); ++x) {
            const QChar c = rows[y][x];
            image.setPixelColor(x, y, c == '#' ? QColor(Qt::black) : c == 'o' ? QColor(255, 255, 255, 0) : QColor(Qt::white));
        }
    }
    return image;
}

// Turning the mask into text rows lets a whole region be compared in one go, with the expected
// shape readable in the test.
QStringList maskRows(const RegionMask &mask)
{
    QStringList rows;
    for (int y = 0; y < mask.height; ++y) {
        QString row;
        for (int x = 0; x < mask.width; ++x)
            row += mask.contains(x, y) ? QLatin1Char('x') : QLatin1Char('.');
        rows << row;
    }
    return rows;
}

// One wheel notch is a delta of 120. The event is sent, not posted, so its effect can be checked
// on the next line.
void sendWheel(QWidget *target, QPoint pos, int delta, Qt::KeyboardModifiers modifiers)
{
    QWheelEvent event(QPointF(pos), QPointF(target->mapToGlobal(pos)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

} // namespace

// All tests share one shown window, and cleanup() brings its canvas back to an empty, unlocked,
// tool-free state between them. A test that leaves other state behind must reset it there, or the
// counts and tolerances the next tests expect will be off.
class TestBgRemoveGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    // Borrowed from the window; it dangles once cleanupTestCase() has reset the window.
    ImageCanvas *canvas = nullptr;

    // The result is in viewport coordinates, rounded to whole pixels, and depends on the current
    // zoom and scroll. Set the transform and centre before keeping such a point.
    QPoint onScreen(QPointF scenePoint) const { return canvas->mapFromScene(scenePoint); }

    // Searches a 5 x 5 square because a thin line may land a pixel beside the computed spot or be
    // blended with its surroundings, hence also the wide tolerance of 40. Negated, it demands that
    // the colour is gone from the whole square.
    bool colourNear(QPoint at, const QColor &colour) const
    {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                if (nearColour(screenPixel(canvas->viewport(), at + QPoint(dx, dy)), colour, 40))
                    return true;
        return false;
    }

    // Adding an item this way records no undo entry; the tests count on that when they expect
    // exactly one entry after a removal.
    MovableImageItem *addImage(const QImage &image, QPointF pos)
    {
        auto *item = new MovableImageItem(image);
        item->setPos(pos);
        canvas->addItem(item);
        return item;
    }

    void selectOnly(const QList<MovableImageItem *> &items)
    {
        canvas->scene->clearSelection();
        for (MovableImageItem *item : items)
            item->setSelected(true);
    }

    // A move with no button held. The tests read the preview list straight after it, while the
    // screen follows later and has to be waited for.
    void hover(QPointF scenePoint)
    {
        corvana::test::sendMouse(canvas->viewport(), QEvent::MouseMove, onScreen(scenePoint), Qt::NoButton,
                                 Qt::NoButton);
    }

    // The position is mapped once, before the press, so press and release hit the same spot even
    // if handling the press changes the view. The release reports no buttons, as Qt leaves the
    // released one out.
    void click(QPointF scenePoint)
    {
        const QPoint at = onScreen(scenePoint);
        corvana::test::sendMouse(canvas->viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        corvana::test::sendMouse(canvas->viewport(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    }

    // Gives false both when the menu does not open and when the row cannot be clicked, so one
    // QVERIFY covers the two steps.
    bool chooseImageRow(const QString &label)
    {
        QMenu *menu = corvana::test::openMenuBarMenu(window->menuBar(), QStringLiteral("Image"));
        return menu && corvana::test::clickMenuRow(menu, label);
    }

private slots:
    void initTestCase()
    {
        // Cleared before the window is built, so that nothing it reads while starting comes from
        // an earlier run.
        QSettings().clear();
        window = std::make_unique<MainWindow>();
        canvas = window->canvas;
        QVERIFY(corvana::test::showWithGpuBoard(*window));
    }

    // Runs after each test, failed ones included, so it can't assume that the tool was disarmed or
    // the lock released. The undo stack has to be empty afterwards as well: several tests expect a
    // count of exactly 0 or 1.
    void cleanup()
    {
        corvana::test::dropPendingPollers();
        if (canvas->toolMode != 0)
            canvas->cancelActiveTool();
        canvas->clearCanvas();
        if (canvas->canvasLocked)
            canvas->toggleCanvasLockAction();
        // Brings back the default of 30, which the Ctrl + wheel test needs for its first step to
        // give 35.
        QSettings().remove(QStringLiteral("bgRemoveTolerance"));
    }

    void cleanupTestCase()
    {
        window.reset();
        corvana::test::pinLoadedGlDrivers();
    }

    // ---- the flood and the preview pieces ----

    void floodIsFourConnectedAndExactAtZero()
    {
        // The white cell at (3, 0) touches the seed's region only at a corner.
        const QImage image = fromRows({"..#.", "..#.", "##..", "...."});
        // The seed's block ends at (1, 1). Its diagonal neighbour (2, 2) is white too, so an
        // 8-connected flood would pass through it and take the eight other white cells as well.
        QCOMPARE(maskRows(floodSelectByTolerance(image, 0, 0, 0)), QStringList({"xx..", "xx..", "....", "...."}));
        // A seed outside the image: empty.
        QVERIFY(floodSelectByTolerance(image, 4, 0, 0).empty());
        // Both sides are tried: 4 is one past the last column and -1 is one before the first.
        QVERIFY(floodSelectByTolerance(image, -1, 0, 0).empty());
        // Black is 255 away from white on every channel: tolerance 254 keeps it out (and the
        // white beyond it unreached), 255 lets it in.
        QCOMPARE(floodSelectByTolerance(image, 0, 0, 254).count(), 4);
        // The limit is inclusive: a difference equal to the tolerance still matches, so all 4 x 4
        // = 16 cells are taken.
        QCOMPARE(floodSelectByTolerance(image, 0, 0, 255).count(), 16);
    }

    void alphaIsNotComparedAndColourIsKept()
    {
        const QImage image = fromRows({".o#", "..#"});
        const QImage after = applyBackgroundMask(image, 0, 0, 0);
        // The format matters: with alpha stored unmultiplied, a pixel can be fully transparent and
        // still hold its colour. A premultiplied format would turn it to black.
        QCOMPARE(after.format(), QImage::Format_RGBA8888);
        for (const QPoint p : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1)}) {
            QCOMPARE(after.pixelColor(p).alpha(), 0);
            // rgb() leaves the alpha out, so this compares the colour alone; the line above has
            // checked the alpha.
            QCOMPARE(after.pixelColor(p).rgb(), QColor(Qt::white).rgb());
        }
        // A full comparison, alpha included: the pixel outside the region must stay opaque.
        QCOMPARE(after.pixelColor(2, 0), QColor(Qt::black));
        // The caller's image is untouched.
        QCOMPARE(image.pixelColor(0, 0), QColor(Qt::white));
    }

    void outlinePieces()
    {
        // A single pixel: four unit segments, the horizontal ones first.
        const BgRemovePreview dot = buildBgRemovePreview(fromRows({"###", "#.#", "###"}), 1, 1, 0, Qt::red);
        // Segments lie on pixel edges, not centres: pixel (1, 1) spans 1 to 2 on both axes. The
        // comparison is of whole vectors, so the order in which the segments are produced is part
        // of what is tested.
        QCOMPARE(dot.segments, (std::vector<QLineF>{QLineF(1, 1, 2, 1), QLineF(1, 2, 2, 2), QLineF(1, 1, 1, 2),
                                                   QLineF(2, 1, 2, 2)}));
        // The overlay is the image with the region painted over: the seed pixel has the given
        // colour, while the pixel outside keeps its own black.
        QCOMPARE(dot.overlay.pixelColor(1, 1), QColor(Qt::red));
        QCOMPARE(dot.overlay.pixelColor(0, 0), QColor(Qt::black));
        // A filled 3 x 2 block: two horizontal segments of 3, two vertical of 2.
        const BgRemovePreview block =
            buildBgRemovePreview(fromRows({"#####", "#...#", "#...#", "#####"}), 2, 2, 0, Qt::red);
        // The region covers columns 1 to 3 and rows 1 to 2. Its ten unit edges come out as four
        // segments because neighbouring edges on one line are joined into a run.
        QCOMPARE(block.segments, (std::vector<QLineF>{QLineF(1, 1, 4, 1), QLineF(1, 3, 4, 3), QLineF(1, 1, 1, 3),
                                                     QLineF(4, 1, 4, 3)}));
        // Nothing matched (seed outside): no outline, no overlay.
        QVERIFY(buildBgRemovePreview(fromRows({"#"}), 3, 3, 0, Qt::red).segments.empty());
    }

    // ---- mode 13 as a user meets it ----

    void rowArmsHoverPreviewsClickRemoves()
    {
        MovableImageItem *item = addImage(paperWithBlock(), QPointF(0, 0));
        // With no zoom, one scene unit is one viewport pixel, and with the image at the origin a
        // scene point is also the index of the image pixel under it.
        canvas->setTransform(QTransform());
        canvas->centerOn(100, 75);
        selectOnly({item});
        QWidget *view = canvas->viewport();
        const QPointF paperPoint(20, 20);
        const QPointF blockPoint(100, 75);
        // Waits for the untouched paper first, so that a later change of colour at this point can
        // only come from the steps below. The colour checks tell tint from paper only while the
        // board colour is further than 12 from kPaper.
        WAIT_FOR_SCREEN_WITHIN(view, onScreen(paperPoint), kPaper, 12);

        QVERIFY(chooseImageRow(QStringLiteral("Remove Background")));
        QCOMPARE(canvas->toolMode, 13);
        QVERIFY(canvas->hintLabel && canvas->hintLabel->isVisible());
        QCOMPARE(canvas->hintLabel->text(),
                 QStringLiteral("Select background to be removed. Ctrl + scroll to change tolerance."));
        // The selection outline runs along the image's edge: take the selection away so
        // that the edge shows the preview's own outline.
        canvas->scene->clearSelection();
        canvas->updateSelectionOverlays();

        // Hovering the paper tints it in the board colour and outlines the block.
        hover(QPointF(10, 10));
        // The preview has its entry although nothing is selected any more: the targets were taken
        // when the tool was armed, and clearing the selection does not drop them.
        QCOMPARE(canvas->bgRemovePreviews.size(), std::size_t(1));
        QCOMPARE(canvas->bgRemoveSeed, QPoint(10, 10));
        // The sampled point (20, 20) is not the hovered pixel (10, 10), so the tint there shows
        // that the region spread from the seed.
        WAIT_FOR_SCREEN_WITHIN(view, onScreen(paperPoint), canvas->canvasColor, 12);
        WAIT_FOR_SCREEN_WITHIN(view, onScreen(blockPoint), kGreen, 12);
        // x = 60 is the block's left edge and y = 75 is halfway down it, away from the corners.
        // The check is retried because the frame reaches the screen some time after the move.
        QTRY_VERIFY(colourNear(onScreen(QPointF(60, 75)), kOutlineBlue));
        // Within the same pixel nothing is recomputed.
        const int generation = canvas->bgRemoveGeneration;
        hover(QPointF(10, 10));
        // An unchanged counter shows that the preview was kept, not rebuilt with the same result.
        QCOMPARE(canvas->bgRemoveGeneration, generation);

        // Onto the block: the block is tinted now and the paper shows again.
        hover(blockPoint);
        QCOMPARE(canvas->bgRemovePreviews.size(), std::size_t(1));
        WAIT_FOR_SCREEN_WITHIN(view, onScreen(blockPoint), canvas->canvasColor, 12);
        WAIT_FOR_SCREEN_WITHIN(view, onScreen(paperPoint), kPaper, 12);
        hover(QPointF(10, 10));
        WAIT_FOR_SCREEN_WITHIN(view, onScreen(paperPoint), canvas->canvasColor, 12);
        WAIT_FOR_SCREEN_WITHIN(view, onScreen(blockPoint), kGreen, 12);

        // Off the image the preview goes.
        hover(QPointF(-40, -40));
        // Only the preview goes; the tool stays armed, as the next hover and click rely on it.
        QVERIFY(canvas->bgRemovePreviews.empty());
        WAIT_FOR_SCREEN_WITHIN(view, onScreen(paperPoint), kPaper, 12);
        QTRY_VERIFY(!colourNear(onScreen(QPointF(60, 75)), kOutlineBlue));

        // The click: alpha 0 where the paper was, colour kept; the block stays; one entry.
        hover(QPointF(10, 10));
        click(QPointF(10, 10));
        QCOMPARE(canvas->toolMode, 0);
        QVERIFY(!canvas->hintLabel->isVisible());
        QVERIFY(canvas->bgRemovePreviews.empty());
        // Exactly one: adding the image, arming and all the hovering above left nothing on the
        // stack.
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Remove Background"));
        const QImage after = item->sourceImage();
        QCOMPARE(after.pixelColor(5, 5).alpha(), 0);
        QCOMPARE(after.pixelColor(5, 5).rgb(), kPaper.rgb());
        QCOMPARE(after.pixelColor(100, 75), kGreen);
        QVERIFY(item->pixelsEdited);
        // The cleared paper lets the board through, which looks just like the tint did. The empty
        // preview list checked above is what shows that this is no leftover preview.
        WAIT_FOR_SCREEN_WITHIN(view, onScreen(paperPoint), canvas->canvasColor, 12);
        WAIT_FOR_SCREEN_WITHIN(view, onScreen(blockPoint), kGreen, 12);

        canvas->performUndo();
        // Compared with alpha, so undo has to bring back the opacity and not just the colour.
        QCOMPARE(item->sourceImage().pixelColor(5, 5), kPaper);
        WAIT_FOR_SCREEN_WITHIN(view, onScreen(paperPoint), kPaper, 12);
        canvas->performRedo();
        QCOMPARE(item->sourceImage().pixelColor(5, 5).alpha(), 0);
    }

    void clickOutsideChangesNothingAndDisarms()
    {
        MovableImageItem *item = addImage(paperWithBlock(), QPointF(0, 0));
        canvas->setTransform(QTransform());
        canvas->centerOn(100, 75);
        selectOnly({item});
        canvas->activateBgRemove();
        QCOMPARE(canvas->toolMode, 13);
        // No target lies under this point, so there is no seed. The click still counts as the end
        // of the tool, but without an entry on the undo stack.
        click(QPointF(-30, -30));
        QCOMPARE(canvas->toolMode, 0);
        QCOMPARE(canvas->undoStack->count(), 0);
        QCOMPARE(item->sourceImage().pixelColor(5, 5), kPaper);
        QVERIFY(!canvas->hintLabel->isVisible());
    }

    void escapeDisarms()
    {
        MovableImageItem *item = addImage(paperWithBlock(), QPointF(0, 0));
        canvas->setTransform(QTransform());
        canvas->centerOn(100, 75);
        selectOnly({item});
        canvas->activateBgRemove();
        hover(QPointF(10, 10));
        // Makes sure there is a preview to lose; otherwise the empty list after Escape would prove
        // nothing.
        QCOMPARE(canvas->bgRemovePreviews.size(), std::size_t(1));
        canvas->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(canvas, Qt::Key_Escape);
        QCOMPARE(canvas->toolMode, 0);
        QVERIFY(canvas->bgRemovePreviews.empty());
        QVERIFY(!canvas->hintLabel->isVisible());
        QCOMPARE(canvas->undoStack->count(), 0);
        QCOMPARE(item->sourceImage().pixelColor(5, 5), kPaper);
    }

    // Text, strokes, shapes and tables hold no pixels of their own to clear: none is a
    // target, neither alone nor beside a selected image.
    void onlyRasterImagesAreTargets_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("text") << QStringLiteral("text");
        QTest::newRow("stroke") << QStringLiteral("stroke");
        QTest::newRow("shape") << QStringLiteral("shape");
        QTest::newRow("table") << QStringLiteral("table");
    }

    void onlyRasterImagesAreTargets()
    {
        QFETCH(QString, kind);
        MovableImageItem *image = addImage(paperWithBlock(), QPointF(0, 0));
        // Every kind below can be held by this pointer because they all derive from
        // MovableImageItem. A target check that only asks for that base class would therefore let
        // them all in.
        MovableImageItem *other = nullptr;
        if (kind == QLatin1String("text")) {
            other = new MovableTextItem(QStringLiteral("Note"));
        } else if (kind == QLatin1String("stroke")) {
            auto *stroke = new DrawItem(4, Qt::black, int(Qt::SolidLine), int(Qt::RoundCap));
            stroke->setPoints({QPointF(0, 0), QPointF(60, 40)});
            other = stroke;
        } else if (kind == QLatin1String("shape")) {
            auto *shape = new AnnotationItem(AnnotationItem::Rectangle);
            shape->setRect(QRectF(0, 0, 200, 150));
            other = shape;
        } else {
            other = new TableItem(2, 2);
        }
        other->setPos(300, 0);
        canvas->addItem(other);

        selectOnly({other});
        canvas->activateBgRemove();
        // With no raster image in the selection the tool refuses to arm.
        QCOMPARE(canvas->toolMode, 0);

        selectOnly({image, other});
        canvas->activateBgRemove();
        QCOMPARE(canvas->toolMode, 13);
        // In a mixed selection the other item is left out and does not block the image.
        QCOMPARE(canvas->bgRemoveTool.targets, std::vector<MovableImageItem *>{image});
    }

    void eachTargetFloodsFromThePixelItShows()
    {
        // The second image is mirrored: its stored column 700 shows at 99, and the pixel
        // shown at (10, 20) is its stored (789, 20).
        MovableImageItem *first = addImage(whiteWithColumn(100), QPointF(0, 0));
        MovableImageItem *second = addImage(whiteWithColumn(700), QPointF(3000, 2000));
        second->setFlippedH(true);
        canvas->setTransform(QTransform::fromScale(0.5, 0.5));
        // Only the first image is in view; the second, at (3000, 2000), is far outside. It still
        // has to get its preview and its removal.
        canvas->centerOn(400, 300);
        selectOnly({first, second});
        canvas->activateBgRemove();
        QCOMPARE(canvas->bgRemoveTool.targets.size(), std::size_t(2));
        // The middle of pixel (10, 20). At half scale a viewport pixel covers two image pixels
        // each way, so the seed may shift by one, which is harmless: any pixel left of the column
        // gives the same region.
        hover(QPointF(10.5, 20.5));
        QCOMPARE(canvas->bgRemovePreviews.size(), std::size_t(2));
        click(QPointF(10.5, 20.5));
        // Both images change, yet a single undo entry holds them.
        QCOMPARE(canvas->undoStack->count(), 1);
        const QImage a = first->sourceImage();
        const QImage b = second->sourceImage();
        QCOMPARE(a.pixelColor(0, 0).alpha(), 0);
        // Column 99 is the last one before the black column at 100, and row 599 is the last row,
        // so the flood reached the far corner of its half. Column 101, beyond the column, stays
        // opaque.
        QCOMPARE(a.pixelColor(99, 599).alpha(), 0);
        QCOMPARE(a.pixelColor(101, 0).alpha(), 255);
        // In stored pixels the mirrored image loses columns 701 to 799, the part shown on the
        // left. Had the seed not been mirrored, columns 0 to 699 would have gone instead.
        QCOMPARE(b.pixelColor(799, 0).alpha(), 0);
        QCOMPARE(b.pixelColor(701, 599).alpha(), 0);
        QCOMPARE(b.pixelColor(699, 0).alpha(), 255);
        QCOMPARE(b.pixelColor(700, 0).alpha(), 255);
    }

    void targetsOfOneSizeOnly()
    {
        MovableImageItem *a = addImage(paperWithBlock(), QPointF(0, 0));
        MovableImageItem *b = addImage(whiteWithColumn(3), QPointF(400, 0));
        selectOnly({a, b});
        canvas->activateBgRemove();
        // 200 x 150 against 800 x 600: one seed pixel can't serve both sizes, so the tool does not
        // arm at all.
        QCOMPARE(canvas->toolMode, 0);
        QCOMPARE(canvas->undoStack->count(), 0);
    }

    void ctrlWheelStepsTheTolerance()
    {
        MovableImageItem *item = addImage(paperWithBlock(), QPointF(0, 0));
        canvas->setTransform(QTransform());
        canvas->centerOn(100, 75);
        selectOnly({item});
        canvas->activateBgRemove();
        QWidget *view = canvas->viewport();
        const QPoint at = onScreen(QPointF(10, 10));
        hover(QPointF(10, 10));
        // The counter and the transform are noted before the first notch, to show that Ctrl +
        // wheel rebuilds the preview and leaves the zoom alone.
        const int generation = canvas->bgRemoveGeneration;
        const QTransform zoom = canvas->transform();

        sendWheel(view, at, 120, Qt::ControlModifier);
        // One notch is a step of 5, from the default 30 to 35.
        QCOMPARE(bgRemoveTolerance(), 35);
        QCOMPARE(canvas->hintLabel->text(), QStringLiteral("Tolerance: 35"));
        QVERIFY(canvas->hintLabel->isVisible());
        QVERIFY(canvas->bgRemoveGeneration != generation); // the preview was rebuilt
        QCOMPARE(canvas->transform(), zoom);
        sendWheel(view, at, -120, Qt::ControlModifier);
        QCOMPARE(bgRemoveTolerance(), 30);

        setBgRemoveTolerance(253);
        sendWheel(view, at, 120, Qt::ControlModifier);
        // 253 + 5 would be 258; the step is cut off at 255 and not refused.
        QCOMPARE(bgRemoveTolerance(), 255);
        QCOMPARE(canvas->hintLabel->text(), QStringLiteral("Tolerance: 255"));
        // Hidden by hand so that the next notch can show whether it brings the hint back. At the
        // limit the value does not change, and the hint has to stay away.
        canvas->hideHint();
        sendWheel(view, at, 120, Qt::ControlModifier);
        QCOMPARE(bgRemoveTolerance(), 255);
        QVERIFY(!canvas->hintLabel->isVisible());

        setBgRemoveTolerance(2);
        sendWheel(view, at, -120, Qt::ControlModifier);
        // The same at the lower end: 2 - 5 would be -3 and is held at 0.
        QCOMPARE(bgRemoveTolerance(), 0);
        QCOMPARE(canvas->hintLabel->text(), QStringLiteral("Tolerance: 0"));

        // Without Ctrl the wheel zooms, in the mode too.
        sendWheel(view, at, 120, Qt::NoModifier);
        QVERIFY(canvas->transform() != zoom);
        QCOMPARE(bgRemoveTolerance(), 0);
        QCOMPARE(canvas->toolMode, 13);
    }

    void toleranceDialogFromTheGear()
    {
        setBgRemoveTolerance(40);
        QMenu *imageMenu = corvana::test::openMenuBarMenu(window->menuBar(), QStringLiteral("Image"));
        QVERIFY(imageMenu);
        QToolButton *gear = nullptr;
        for (OptionsMenuWidget *row : imageMenu->findChildren<OptionsMenuWidget *>()) {
            // Rows without an action are skipped, and the gear is looked up inside the matching
            // row because the object name alone does not say which row it belongs to.
            if (row->action() && row->action()->label() == QStringLiteral("Remove Background"))
                gear = row->findChild<QToolButton *>(QStringLiteral("settingsButton"));
        }
        QVERIFY(gear);
        QCOMPARE(gear->toolTip(), QStringLiteral("Tolerance..."));

        // Cancel: the two fields followed each other, nothing is stored.
        bool inStep = false;
        QString title;
        // Has to be set up before the click, because a modal dialog holds up the code that opened
        // it. The results go into locals: a QVERIFY in here would only leave the lambda and keep
        // the dialog open.
        corvana::test::whenModal<QDialog>([&](QDialog *dialog) {
            title = dialog->windowTitle();
            auto *spin = dialog->findChild<QSpinBox *>();
            auto *slider = dialog->findChild<QSlider *>();
            inStep = spin && slider && spin->value() == 40 && slider->value() == 40 && spin->maximum() == 255
                && slider->maximum() == 255;
            if (inStep) {
                // Each direction is tried with its own value: 77 goes from the spin box to the
                // slider, then 12 from the slider to the spin box.
                spin->setValue(77);
                inStep = slider->value() == 77;
                slider->setValue(12);
                inStep = inStep && spin->value() == 12;
            }
            dialog->reject();
        });
        QTest::mouseClick(gear, Qt::LeftButton);
        QTRY_VERIFY(!QApplication::activeModalWidget());
        // Starts out false, so this also fails when the dialog never appeared.
        QVERIFY(inStep);
        QCOMPARE(title, QStringLiteral("Remove Background — Tolerance"));
        // The fields stood at 12 when the dialog was cancelled; the stored 40 must have survived.
        QCOMPARE(bgRemoveTolerance(), 40);

        // OK stores the value.
        corvana::test::whenModal<QDialog>([&](QDialog *dialog) {
            dialog->findChild<QSpinBox *>()->setValue(90);
            dialog->accept();
        });
        // Opened directly this time, with the same dialog code behind it. The call returns once
        // the lambda has accepted the dialog, so the stored value can be read at once.
        openBgRemoveToleranceDialog(window.get());
        QCOMPARE(bgRemoveTolerance(), 90);
        QCOMPARE(canvas->undoStack->count(), 0);
    }

    void lockedCanvasRefusesWithItsToast()
    {
        MovableImageItem *item = addImage(paperWithBlock(), QPointF(0, 0));
        selectOnly({item});
        canvas->toggleCanvasLockAction();
        // Connected after the lock is switched on, so only a toast caused by the refused
        // activation is counted.
        QSignalSpy toasts(canvas, &ImageCanvas::undoToastRequested);
        canvas->lockToastShownMs = -1;
        canvas->activateBgRemove();
        QCOMPARE(canvas->toolMode, 0);
        QCOMPARE(toasts.count(), 1);
    }

    void leavingTargetsAreDropped()
    {
        MovableImageItem *a = addImage(paperWithBlock(), QPointF(0, 0));
        MovableImageItem *b = addImage(paperWithBlock(), QPointF(300, 0));
        canvas->setTransform(QTransform());
        canvas->centerOn(100, 75);
        selectOnly({a, b});
        canvas->activateBgRemove();
        hover(QPointF(10, 10));
        QCOMPARE(canvas->bgRemovePreviews.size(), std::size_t(2));
        canvas->removeItem(b);
        QCOMPARE(canvas->toolMode, 13);
        // Losing one target keeps the tool armed for the rest. The removed item's preview has to
        // go with it, since each preview holds a pointer to its item.
        QCOMPARE(canvas->bgRemoveTool.targets, std::vector<MovableImageItem *>{a});
        QCOMPARE(canvas->bgRemovePreviews.size(), std::size_t(1));
        QCOMPARE(canvas->bgRemovePreviews.front().item, a);
        canvas->removeItem(a);
        // With the last target gone there is nothing left to click, so the tool disarms by itself.
        QCOMPARE(canvas->toolMode, 0);
        QVERIFY(canvas->bgRemoveTool.targets.empty());
        // Items taken off the canvas belong to the test. They are deleted only after the checks
        // that the tool no longer lists them.
        delete a;
        delete b;
    }

    // A release of the GPU resources takes the preview textures; the next frame makes
    // them again although the preview itself did not change.
    void previewSurvivesAResourceRelease()
    {
        MovableImageItem *item = addImage(paperWithBlock(), QPointF(0, 0));
        canvas->setTransform(QTransform());
        // The image in the top-left of the view, within the detached frame's 400 x 300.
        canvas->centerOn(300, 250);
        selectOnly({item});
        canvas->activateBgRemove();
        canvas->scene->clearSelection();
        hover(QPointF(10, 10));
        QCOMPARE(canvas->bgRemovePreviews.size(), std::size_t(1));

        // A second renderer for the same canvas, drawing into an image instead of the window, so
        // that its GPU resources can be released and made again at will.
        RhiViewport viewport(canvas);
        const QSize size(400, 300);
        QVERIFY2(viewport.startDetached(RhiViewport::Api::OpenGL, size), "no OpenGL QRhi");
        const QPoint paper = onScreen(QPointF(20, 20));
        // The point is in the canvas's viewport coordinates but is used to read the frame, so it
        // has to fall inside the smaller frame.
        QVERIFY(QRect(QPoint(0, 0), size).contains(paper));
        const auto drawn = [&] {
            QImage frame;
            // A frame may be deferred, so up to ten are drawn until one is not. If all ten are,
            // the last one is judged as it is.
            for (int i = 0; i < 10; ++i) {
                frame = viewport.renderDetachedFrame();
                if (!viewport.lastFrame().deferred)
                    break;
            }
            return frame.pixelColor(paper);
        };
        QVERIFY2(nearColour(drawn(), canvas->canvasColor, 12), corvana::test::describeColours(drawn(), canvas->canvasColor));
        viewport.stopDetached();
        // There is no mouse move between stop and start, so the preview is the very same one. A
        // renderer that uploads its textures only when the preview changes would show bare paper
        // here.
        QVERIFY(viewport.startDetached(RhiViewport::Api::OpenGL, size));
        QVERIFY2(nearColour(drawn(), canvas->canvasColor, 12), corvana::test::describeColours(drawn(), canvas->canvasColor));
        viewport.stopDetached();
    }
};

CORVANA_TEST_MAIN(TestBgRemoveGl)
#include "tst_bgremove_gl.moc"
