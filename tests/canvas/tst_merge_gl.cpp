// Merge in a shown main window: Ctrl+E paints the selected items as the board shows them
// into one new image that covers exactly their area, just above the top-most of them, as
// one "Merge Items" entry. Resolution follows the most reduced image (capped at 16384 px
// a side); grey, mirrored, half-opaque and grouped (rotated, scaled) sources come out as
// shown, text rendered afresh at the output's resolution. Refusals: a tool mode, a locked
// canvas (toast), an output beyond the decode budget (toast).

#include "TestMain.h"
#include "ShownMainWindow.h"

#include "BoardLoading.h"
#include "GlDriverPin.h"
#include "ScreenPixels.h"
#include "XInput.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "project/CrvFormat.h"
#include "transfer/DecodeBudget.h"

#include <QGraphicsScene>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUndoStack>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

const QColor kRed(220, 30, 30);
const QColor kBlue(30, 30, 220);

QImage filled(QSize size, const QColor &colour)
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

// Left half red, right half blue.
QImage halves(QSize size)
{
    QImage image = filled(size, kRed);
    for (int y = 0; y < size.height(); ++y)
        for (int x = size.width() / 2; x < size.width(); ++x)
            image.setPixelColor(x, y, kBlue);
    return image;
}

bool nearRect(const QRectF &a, const QRectF &b, double tolerance = 1e-6)
{
    return std::abs(a.left() - b.left()) <= tolerance && std::abs(a.top() - b.top()) <= tolerance
        && std::abs(a.right() - b.right()) <= tolerance && std::abs(a.bottom() - b.bottom()) <= tolerance;
}

QByteArray describe(const QRectF &r)
{
    return QStringLiteral("(%1, %2, %3 x %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toUtf8();
}

} // namespace

class TestMergeGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;

    MovableImageItem *addImage(const QImage &image, QPointF pos, double scale = 1.0, double z = 0.0)
    {
        auto *item = new MovableImageItem(image);
        item->setPos(pos);
        item->setScale(scale);
        item->setZValue(z);
        canvas->addItem(item);
        return item;
    }

    void selectOnly(const QList<QGraphicsItem *> &items)
    {
        canvas->scene->clearSelection();
        for (QGraphicsItem *item : items)
            item->setSelected(true);
    }

    // Ctrl+E on the shown window, as a user presses it.
    void pressMerge()
    {
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        canvas->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(canvas->hasFocus());
        QTest::keyClick(window->windowHandle(), Qt::Key_E, Qt::ControlModifier);
    }

    // The one selected item after a merge.
    MovableImageItem *mergedItem() const
    {
        const QList<QGraphicsItem *> selected = canvas->scene->selectedItems();
        return selected.size() == 1 ? dynamic_cast<MovableImageItem *>(selected.front()) : nullptr;
    }

    // The merged image's pixel over the scene point.
    static QColor pixelAt(MovableImageItem *merged, QPointF scenePoint)
    {
        const QPointF p = merged->mapFromScene(scenePoint);
        return merged->sourceImage().pixelColor(int(p.x()), int(p.y()));
    }

private slots:
    void initTestCase()
    {
        QSettings().clear();
        window = std::make_unique<MainWindow>();
        canvas = window->canvas;
        QVERIFY(corvana::test::showWithGpuBoard(*window));
    }

    void cleanup()
    {
        DecodeBudget::setDefaultLimit(0);
        if (canvas->toolMode != 0)
            canvas->cancelActiveTool();
        canvas->clearCanvas();
        if (canvas->canvasLocked)
            canvas->toggleCanvasLockAction();
    }

    void cleanupTestCase()
    {
        window.reset();
        corvana::test::pinLoadedGlDrivers();
    }

    void sideBySideLeavesTheGapTransparent()
    {
        MovableImageItem *red = addImage(filled(QSize(100, 80), kRed), QPointF(0, 0), 1.0, 1);
        MovableImageItem *blue = addImage(filled(QSize(60, 80), kBlue), QPointF(150, 0), 1.0, 2);
        selectOnly({red, blue});
        canvas->setTransform(QTransform());
        canvas->centerOn(105, 40);
        pressMerge();
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Merge Items"));
        MovableImageItem *merged = mergedItem();
        QVERIFY(merged && merged != red && merged != blue);
        QCOMPARE(merged->fullSize, QSize(210, 80));
        QCOMPARE(merged->scale(), 1.0);
        QCOMPARE(merged->pos(), QPointF(0, 0));
        QCOMPARE(merged->sourceImage().pixelColor(50, 40), kRed);
        QCOMPARE(merged->sourceImage().pixelColor(125, 40).alpha(), 0);
        QCOMPARE(merged->sourceImage().pixelColor(180, 40), kBlue);
        // Above both sources, a top-level item; the sources are untouched.
        QVERIFY(merged->zValue() > blue->zValue());
        QVERIFY(!merged->parentItem());
        QCOMPARE(red->sourceImage().pixelColor(0, 0), kRed);

        // On screen, with the sources hidden: the merged image alone, the board in the gap.
        red->setVisible(false);
        blue->setVisible(false);
        canvas->scene->clearSelection();
        canvas->updateSelectionOverlays();
        QWidget *view = canvas->viewport();
        const auto at = [&](double x, double y) { return canvas->mapFromScene(QPointF(x, y)); };
        WAIT_FOR_SCREEN_WITHIN(view, at(50, 40), kRed, 12);
        WAIT_FOR_SCREEN_WITHIN(view, at(125, 40), canvas->canvasColor, 12);
        WAIT_FOR_SCREEN_WITHIN(view, at(180, 40), kBlue, 12);

        // Undo takes it away, redo puts it back.
        canvas->performUndo();
        QVERIFY(!merged->scene());
        WAIT_FOR_SCREEN_WITHIN(view, at(50, 40), canvas->canvasColor, 12);
        canvas->performRedo();
        QCOMPARE(merged->scene(), canvas->scene);
        WAIT_FOR_SCREEN_WITHIN(view, at(50, 40), kRed, 12);
    }

    // Two images a gap apart at half-unit places (as extracted GIF frames lie), merged with
    // Ctrl+E and greyed with B on the X keyboard: at 100 % the board shows the merged image
    // grey throughout, with no column of its sources' colour at their edges (the sources
    // stay beneath it), as the merged image itself holds none.
    void greyedMergeShowsNoColourOfItsSources()
    {
        QVERIFY2(corvana::test::xdotool({QStringLiteral("version")}), "xdotool is needed for the X keyboard");
        MovableImageItem *red = addImage(filled(QSize(61, 40), kRed), QPointF(0.5, 0.5), 1.0, 1);
        MovableImageItem *blue = addImage(filled(QSize(61, 40), kBlue), QPointF(71.5, 0.5), 1.0, 2);
        canvas->setTransform(QTransform());
        canvas->centerOn(66, 20);
        selectOnly({red, blue});
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        canvas->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(canvas->hasFocus());
        QVERIFY(corvana::test::xdotool({QStringLiteral("key"), QStringLiteral("ctrl+e")}));
        QTRY_VERIFY(mergedItem() && mergedItem() != red && mergedItem() != blue);
        MovableImageItem *merged = mergedItem();
        QVERIFY(corvana::test::xdotool({QStringLiteral("key"), QStringLiteral("b")}));
        QTRY_VERIFY(merged->greyscale);
        QVERIFY(!red->greyscale && !blue->greyscale);
        // No selection frame: the board shows the images alone.
        canvas->scene->clearSelection();
        canvas->updateSelectionOverlays();

        QWidget *view = canvas->viewport();
        const auto coloured = [](QColor c) {
            return std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 24;
        };
        const QRect shown = canvas->mapFromScene(merged->sceneBoundingRect()).boundingRect().adjusted(-3, -3, 3, 3);
        const QPoint redMiddle = canvas->mapFromScene(QPointF(30, 20));
        const QPoint blueMiddle = canvas->mapFromScene(QPointF(100, 20));
        // Grey where the sources lie, then no coloured pixel anywhere over them.
        QTRY_VERIFY_WITH_TIMEOUT(!coloured(corvana::test::screenPixel(view, redMiddle))
                                     && !coloured(corvana::test::screenPixel(view, blueMiddle))
                                     && corvana::test::screenPixel(view, redMiddle).red() > 40,
                                 5000);
        // (The selection frame, blue, leaves with the next frame.)
        int found = -1;
        QTRY_VERIFY2_WITH_TIMEOUT((found = corvana::test::countScreenPixels(view, shown, coloured)) == 0,
                                  qPrintable(QStringLiteral("%1 coloured pixels").arg(found)), 5000);
    }

    void reducedImagesKeepTheirResolution()
    {
        MovableImageItem *reduced = addImage(halves(QSize(100, 100)), QPointF(0, 0), 0.5, 1);
        MovableImageItem *enlarged = addImage(filled(QSize(10, 10), kBlue), QPointF(60, 0), 2.0, 2);
        selectOnly({reduced, enlarged});
        pressMerge();
        MovableImageItem *merged = mergedItem();
        QVERIFY(merged);
        // b = 2: the union (80 x 50) at twice its size; scale 1/2 covers it exactly.
        QCOMPARE(merged->fullSize, QSize(160, 100));
        QCOMPARE(merged->scale(), 0.5);
        QVERIFY2(nearRect(merged->sceneBoundingRect(), QRectF(0, 0, 80, 50)), describe(merged->sceneBoundingRect()));
        // The reduced image's pixels one for one: its red/blue border at its own column 50.
        QCOMPARE(merged->sourceImage().pixelColor(49, 50), kRed);
        QCOMPARE(merged->sourceImage().pixelColor(50, 50), kBlue);
    }

    void theOutputIsCappedAt16384()
    {
        // b = 2 over a 16384 x 8192 union would give 32768 x 16384: b is halved.
        MovableImageItem *tiny = addImage(filled(QSize(4, 4), kRed), QPointF(0, 0), 0.5, 2);
        MovableImageItem *huge = addImage(filled(QSize(16, 8), kBlue), QPointF(0, 0), 1024.0, 1);
        selectOnly({tiny, huge});
        canvas->mergeSelectedItems();
        MovableImageItem *merged = mergedItem();
        QVERIFY(merged);
        QCOMPARE(merged->fullSize, QSize(16384, 8192));
        QCOMPARE(merged->scale(), 1.0);
        canvas->clearCanvas();
    }

    void sourcesMergeAsShown()
    {
        // Grey; mirrored; half opaque; upside down; in a group turned by 90 degrees and
        // doubled.
        MovableImageItem *grey = addImage(filled(QSize(20, 20), kRed), QPointF(0, 0), 1.0, 1);
        grey->setGreyscale(true);
        MovableImageItem *mirrored = addImage(halves(QSize(40, 20)), QPointF(30, 0), 1.0, 2);
        mirrored->setFlippedH(true);
        MovableImageItem *faint = addImage(filled(QSize(20, 20), kBlue), QPointF(80, 0), 1.0, 3);
        faint->setOpacity(0.5);
        // Left and right halves turned a quarter: red on top, blue below.
        MovableImageItem *upsideDown = addImage(halves(QSize(20, 20)).transformed(QTransform().rotate(90)),
                                                QPointF(110, 0), 1.0, 5);
        upsideDown->setFlippedV(true);
        MovableImageItem *member = addImage(halves(QSize(20, 10)), QPointF(0, 0), 1.0, 4);
        member->setSelected(false);
        selectOnly({member});
        canvas->groupSelected();
        auto *group = GroupItem::fromItem(member->parentItem());
        QVERIFY(group);
        group->setPos(QPointF(200, 0));
        group->setRotation(90);
        group->setScale(2.0);
        QCOMPARE(member->parentItem(), group);
        const QRectF memberShown = member->sceneBoundingRect();
        selectOnly({grey, mirrored, faint, upsideDown, member});
        pressMerge();
        MovableImageItem *merged = mergedItem();
        QVERIFY(merged);
        QCOMPARE(merged->scale(), 1.0);

        const QColor g = pixelAt(merged, QPointF(10, 10));
        QVERIFY2(g.red() == g.green() && g.green() == g.blue() && g.alpha() == 255, qPrintable(g.name(QColor::HexArgb)));
        // Mirrored: blue shows on the left.
        QCOMPARE(pixelAt(merged, QPointF(35, 10)), kBlue);
        QCOMPARE(pixelAt(merged, QPointF(65, 10)), kRed);
        const QColor half = pixelAt(merged, QPointF(90, 10));
        QVERIFY2(std::abs(half.alpha() - 128) <= 2, qPrintable(QString::number(half.alpha())));
        // Upside down: blue shows on top.
        QCOMPARE(pixelAt(merged, QPointF(120, 5)), kBlue);
        QCOMPARE(pixelAt(merged, QPointF(120, 15)), kRed);
        // The member where the board shows it: its red left half and blue right half
        // through the group's turn and scale.
        const QTransform toScene = member->sceneTransform();
        QCOMPARE(pixelAt(merged, toScene.map(QPointF(5, 5))), kRed);
        QCOMPARE(pixelAt(merged, toScene.map(QPointF(15, 5))), kBlue);
        QVERIFY(merged->sceneBoundingRect().contains(memberShown.adjusted(0.5, 0.5, -0.5, -0.5)));
        // The top-most source sits in a group: the new item goes on top of the board, at the
        // top level.
        QVERIFY(!merged->parentItem());
        for (QGraphicsItem *item : canvas->scene->items()) {
            if (item != merged && !item->parentItem())
                QVERIFY(merged->zValue() > item->zValue());
        }
    }

    void textIsRenderedAtTheOutputResolution()
    {
        auto *text = new MovableTextItem(QStringLiteral("Crisp words"));
        canvas->addItem(text);
        text->setPos(-text->boundingRect().topLeft());
        text->setZValue(1);
        // An image shown at a quarter size: b = 4.
        MovableImageItem *reduced = addImage(filled(QSize(40, 40), kRed), QPointF(300, 0), 0.25, 2);
        selectOnly({text, reduced});
        canvas->mergeSelectedItems();
        MovableImageItem *merged = mergedItem();
        QVERIFY(merged);
        QCOMPARE(merged->scale(), 0.25);
        QImage expected = text->renderToImage(4.0).convertToFormat(QImage::Format_RGBA8888);
        const QImage got = merged->sourceImage().convertToFormat(QImage::Format_RGBA8888);
        QVERIFY(expected.width() <= got.width() && expected.height() <= got.height());
        int worst = 0;
        for (int y = 0; y < expected.height(); ++y) {
            for (int x = 0; x < expected.width(); ++x) {
                const QColor a = expected.pixelColor(x, y);
                const QColor b = got.pixelColor(x, y);
                worst = std::max({worst, std::abs(a.alpha() - b.alpha()),
                                  a.alpha() > 64 ? std::abs(a.red() - b.red()) : 0});
            }
        }
        QVERIFY2(worst <= 3, qPrintable(QString::number(worst)));
    }

    void stacksJustAboveTheTopMostSource()
    {
        MovableImageItem *a = addImage(filled(QSize(20, 20), kRed), QPointF(0, 0), 1.0, 1);
        MovableImageItem *b = addImage(filled(QSize(20, 20), kBlue), QPointF(10, 0), 1.0, 2);
        MovableImageItem *c = addImage(filled(QSize(20, 20), kRed), QPointF(20, 0), 1.0, 3);
        selectOnly({b, a}); // selection order is not stacking order
        pressMerge();
        MovableImageItem *merged = mergedItem();
        QVERIFY(merged);
        QVERIFY(merged->zValue() > b->zValue());
        QVERIFY(merged->zValue() < c->zValue());
        // Where a and b overlap, b (above) shows.
        QCOMPARE(pixelAt(merged, QPointF(15, 10)), kBlue);
    }

    void theMergedImageReopens()
    {
        MovableImageItem *a = addImage(halves(QSize(40, 40)), QPointF(0, 0), 0.5, 1);
        MovableImageItem *b = addImage(filled(QSize(20, 20), kBlue), QPointF(30, 0), 1.0, 2);
        selectOnly({a, b});
        pressMerge();
        MovableImageItem *merged = mergedItem();
        QVERIFY(merged);
        const QImage pixels = merged->sourceImage().convertToFormat(QImage::Format_RGBA8888);
        const QRectF shown = merged->sceneBoundingRect();
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("merged.crv"));
        SaveError error;
        QVERIFY(CrvFormat::saveFull(file, canvas, {}, &error));
        const double z = merged->zValue();
        canvas->clearCanvas();
        QVERIFY(corvana::test::loadWith(corvana::test::Loader::Blocking, file, *canvas));
        const auto images = corvana::test::boardImages(*canvas);
        QCOMPARE(images.size(), std::size_t(3));
        const auto found = std::find_if(images.begin(), images.end(),
                                        [&](MovableImageItem *item) { return item->fullSize == pixels.size(); });
        QVERIFY(found != images.end());
        MovableImageItem *back = *found;
        QCOMPARE(back->zValue(), z);
        QVERIFY2(nearRect(back->sceneBoundingRect(), shown), describe(back->sceneBoundingRect()));
        QCOMPARE(back->sourceImage().convertToFormat(QImage::Format_RGBA8888), pixels);
    }

    void refusals()
    {
        MovableImageItem *a = addImage(filled(QSize(20, 20), kRed), QPointF(0, 0), 1.0, 1);
        MovableImageItem *b = addImage(filled(QSize(20, 20), kBlue), QPointF(30, 0), 1.0, 2);
        const int before = int(canvas->scene->items().size());
        QSignalSpy toasts(canvas, &ImageCanvas::undoToastRequested);

        // One item: nothing.
        selectOnly({a});
        canvas->mergeSelectedItems();
        QCOMPARE(canvas->undoStack->count(), 0);

        // A tool mode blocks it.
        selectOnly({a, b});
        canvas->activateRotateMode();
        QCOMPARE(canvas->toolMode, 8);
        pressMerge();
        QCOMPARE(canvas->undoStack->count(), 0);
        canvas->cancelActiveTool();

        // Beyond the decode budget: a toast, nothing added.
        selectOnly({a, b});
        DecodeBudget::setDefaultLimit(1000);
        canvas->mergeSelectedItems();
        QCOMPARE(toasts.count(), 1);
        QCOMPARE(toasts.last().first().toString(), tooLargeImageHint());
        QCOMPARE(canvas->undoStack->count(), 0);
        QCOMPARE(int(canvas->scene->items().size()), before);
        DecodeBudget::setDefaultLimit(0);

        // Locked: the locked toast.
        canvas->toggleCanvasLockAction();
        canvas->lockToastShownMs = -1;
        canvas->mergeSelectedItems();
        QCOMPARE(toasts.count(), 2);
        QCOMPARE(canvas->undoStack->count(), 0);
        QCOMPARE(int(canvas->scene->items().size()), before);
    }
};

CORVANA_TEST_MAIN(TestMergeGl)
#include "tst_merge_gl.moc"
