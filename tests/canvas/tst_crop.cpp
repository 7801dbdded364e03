// The crop tool on the board: holding C (or the "Crop" row) and dragging a rectangle cuts
// the selected images to it as one "Crop" entry; a tap, Escape, a locked canvas or an
// item leaving the board change nothing. Flips are baked into the pixels, rotated images
// in rotated groups stand upright where the cut was, strokes and shapes are swapped for
// raster copies after one question, old crops are released under a small undo budget,
// cuts larger than the decode budget are refused, and cropped pixels reopen identical.
// Undoing a crop, or any other pixel edit, gives back the image file it came from.

#include "TestMain.h"

#include "ModalDialogs.h"
#include "PointerEvents.h"
#include "ProjectTestLoader.h"
#include "TestImages.h"
#include "canvas/ImageCanvas.h"
#include "app/ShortcutManager.h"
#include "commands/PixelEditCommands.h"
#include "dialogs/CropVectorDialog.h"
#include "items/AnnotationItem.h"
#include "items/GroupItem.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "project/CrvFormat.h"
#include "project/ImageSaveEncoding.h"
#include "project/SaveError.h"
#include "transfer/DecodeBudget.h"
#include "transfer/ImageExport.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGraphicsScene>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUndoStack>

#include <memory>

using corvana::test::patternImage;
using corvana::test::sendMouse;
using corvana::test::whenModal;

namespace {

// A shape that counts its own destruction.
class CountedShape : public AnnotationItem
{
public:
    explicit CountedShape(int *counter)
        : AnnotationItem(AnnotationItem::Rectangle)
        , destroyed(counter)
    {
    }
    ~CountedShape() override { ++*destroyed; }

private:
    int *destroyed;
};

// Blocks of 20 x 20 pixels, each of its own colour: a sample a pixel or two off still
// reads the same colour away from the block edges.
QImage blockImage(QSize size)
{
    QImage image(size, QImage::Format_RGBA8888);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            image.setPixelColor(x, y, QColor((x / 20) * 37 % 256, (y / 20) * 53 % 256, ((x / 20) + (y / 20)) * 29 % 256));
    }
    return image;
}

QString hintText(const ImageCanvas &canvas)
{
    return canvas.hintLabel && canvas.hintLabel->isVisible() ? canvas.hintLabel->text() : QString();
}

} // namespace

class TestCrop : public QObject
{
    Q_OBJECT

    std::unique_ptr<ImageCanvas> canvas;
    QWidget *view = nullptr;

    MovableImageItem *addImage(const QImage &image, QPointF pos)
    {
        auto *item = new MovableImageItem(image);
        item->setPos(pos);
        canvas->addItem(item);
        return item;
    }
    QPoint at(QPointF scenePoint) const { return canvas->mapFromScene(scenePoint); }
    void press(QPointF p) { sendMouse(view, QEvent::MouseButtonPress, at(p), Qt::LeftButton, Qt::LeftButton); }
    void moveTo(QPointF p) { sendMouse(view, QEvent::MouseMove, at(p), Qt::NoButton, Qt::LeftButton); }
    void release(QPointF p) { sendMouse(view, QEvent::MouseButtonRelease, at(p), Qt::LeftButton, Qt::NoButton); }
    void dragWithoutRelease(QPointF from, QPointF to)
    {
        press(from);
        moveTo((from + to) / 2);
        moveTo(to);
    }
    // Holds C, drags the rectangle and releases the button (C still held), then C.
    void holdCAndDrag(QPointF from, QPointF to)
    {
        QTest::keyPress(canvas.get(), Qt::Key_C);
        QCOMPARE(canvas->toolMode, int(ModeCrop));
        dragWithoutRelease(from, to);
        release(to);
        QTest::keyRelease(canvas.get(), Qt::Key_C);
    }

private slots:
    void initTestCase()
    {
        // The canvas keys reach a board through the registry, as in the main window.
        registerCanvasKeys();
    }

    void init()
    {
        canvas = std::make_unique<ImageCanvas>();
        canvas->resize(1000, 700);
        canvas->show();
        QVERIFY(QTest::qWaitForWindowExposed(canvas.get()));
        canvas->setTransform(QTransform());
        canvas->centerOn(300, 200);
        view = canvas->viewport();
        canvas->setFocus();
    }

    void cleanup()
    {
        corvana::test::dropPendingPollers();
        DecodeBudget::setDefaultLimit(0);
        QSettings().remove(QStringLiteral("crop/vectorMode"));
        canvas.reset();
    }

    // An image from a JPEG file, edited and the edit undone, is that file again: export
    // writes the file's own bytes, a save stores them, and nothing marks it edited. The
    // redo edits it again. Every pixel edit with an undo entry of its own.
    void undoingAnEditGivesTheFileBack_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::newRow("crop") << "crop";
        QTest::newRow("round corners") << "round corners";
        QTest::newRow("remove background") << "remove background";
        QTest::newRow("erase") << "erase";
    }
    void undoingAnEditGivesTheFileBack()
    {
        QFETCH(QString, edit);
        QTemporaryDir temp;
        const QString path = temp.filePath(QStringLiteral("photo.jpg"));
        const QByteArray file = corvana::test::encodeImage(corvana::test::photoImage(QSize(200, 120), 5), "jpg", 90);
        {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly) && out.write(file) == file.size());
        }
        canvas->addImageFromFile(path, QPointF(100, 60));
        QCOMPARE(canvas->scene->items().size(), 1);
        auto *item = dynamic_cast<MovableImageItem *>(canvas->scene->items().front());
        QVERIFY(item);
        QCOMPARE(item->encodedBytes, file);
        const QImage original = item->sourceImage();
        const QPointF topLeft = item->scenePos();
        canvas->scene->clearSelection();
        item->setSelected(true);

        if (edit == QLatin1String("crop")) {
            holdCAndDrag(topLeft + QPointF(20, 10), topLeft + QPointF(150, 100));
        } else if (edit == QLatin1String("round corners")) {
            canvas->roundCornersSelected();
        } else if (edit == QLatin1String("remove background")) {
            canvas->activateBgRemove();
            press(topLeft + QPointF(2, 2));
            release(topLeft + QPointF(2, 2));
        } else {
            canvas->toggleEraseMode();
            QCOMPARE(canvas->toolMode, int(ModeErase));
            dragWithoutRelease(topLeft + QPointF(30, 60), topLeft + QPointF(170, 60));
            release(topLeft + QPointF(170, 60));
            QTest::keyClick(canvas.get(), Qt::Key_Escape);
        }
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QCOMPARE(canvas->undoStack->count(), 2);
        QVERIFY(item->sourceImage() != original);
        QVERIFY(item->pixelsEdited);
        QVERIFY(!item->hasCurrentEncodedSource());

        const auto exported = [&](const QString &name) {
            const QString folder = temp.filePath(name);
            QDir().mkpath(folder);
            const ImageExport::Result result = ImageExport::exportItems(
                {item}, folder, QString(), QString(), [](const QStringList &, ImageExport::OverwritePolicy *) {
                    return false;
                });
            const QStringList files = QDir(folder).entryList(QDir::Files);
            QFile written(folder + QLatin1Char('/') + (files.isEmpty() ? QString() : files.front()));
            return result.exported == 1 && written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
        };
        QVERIFY(exported(QStringLiteral("edited")) != file);

        canvas->performUndo();
        QCOMPARE(canvas->undoStack->index(), 1);
        QCOMPARE(item->sourceImage(), original);
        QVERIFY(!item->pixelsEdited);
        QVERIFY(item->hasCurrentEncodedSource());
        QCOMPARE(item->encodedBytes, file);
        QCOMPARE(exported(QStringLiteral("undone")), file);
        QByteArray saved;
        QString savedFormat;
        encodeImageForSave(item, QStringLiteral("source"), &saved, &savedFormat);
        QCOMPARE(saved, file);
        QCOMPARE(savedFormat, QStringLiteral("jpg"));

        canvas->performRedo();
        QCOMPARE(canvas->undoStack->index(), 2);
        QVERIFY(item->pixelsEdited);
        QVERIFY(!item->hasCurrentEncodedSource());
    }

    // A tap of C enters the tool and leaves it again on its release, with nothing pushed;
    // a drag is applied by the button's release while C is still down; Escape abandons;
    // Return applies.
    void holdCTapDragEscapeAndReturn()
    {
        const QImage pixels = patternImage(QSize(200, 100), 3);
        MovableImageItem *item = addImage(pixels, QPointF(0, 0));
        item->setSelected(true);

        QTest::keyPress(canvas.get(), Qt::Key_C);
        QCOMPARE(canvas->toolMode, int(ModeCrop));
        QVERIFY(canvas->cropSession.active);
        QVERIFY(!item->isSelected()); // deselected while the session runs
        QTest::keyRelease(canvas.get(), Qt::Key_C);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QCOMPARE(canvas->undoStack->count(), 0);
        QCOMPARE(item->pixels, pixels);

        // Escape abandons a rectangle being dragged.
        item->setSelected(true);
        QTest::keyPress(canvas.get(), Qt::Key_C);
        dragWithoutRelease(QPointF(20, 10), QPointF(120, 80));
        QTest::keyClick(canvas.get(), Qt::Key_Escape);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QVERIFY(!canvas->cropSession.active);
        release(QPointF(120, 80));
        QTest::keyRelease(canvas.get(), Qt::Key_C);
        QCOMPARE(canvas->undoStack->count(), 0);
        QCOMPARE(item->pixels, pixels);

        // The button's release applies while C is held; C's release then does nothing more.
        item->setSelected(true);
        QTest::keyPress(canvas.get(), Qt::Key_C);
        dragWithoutRelease(QPointF(20, 10), QPointF(120, 80));
        release(QPointF(120, 80));
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Crop"));
        QVERIFY(dynamic_cast<const MultiCropCommand *>(canvas->undoStack->command(0)));
        QCOMPARE(item->pixels, pixels.copy(20, 10, 100, 70));
        QCOMPARE(item->pos(), QPointF(20, 10));
        QVERIFY(item->isSelected());
        QTest::keyRelease(canvas.get(), Qt::Key_C);
        QCOMPARE(canvas->undoStack->count(), 1);

        canvas->performUndo();
        QCOMPARE(item->pixels, pixels);
        QCOMPARE(item->pos(), QPointF(0, 0));
        canvas->performRedo();
        QCOMPARE(item->pixels, pixels.copy(20, 10, 100, 70));

        // Return applies the rectangle being dragged, from the "Crop" row's entry.
        item->setSelected(true);
        canvas->enterCropModeAction();
        QCOMPARE(canvas->toolMode, int(ModeCrop));
        dragWithoutRelease(QPointF(30, 20), QPointF(80, 60));
        QTest::keyClick(canvas.get(), Qt::Key_Return);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QCOMPARE(canvas->undoStack->count(), 2);
        QCOMPARE(item->pixels, pixels.copy(30, 20, 50, 40));
        release(QPointF(80, 60));
        QCOMPARE(canvas->undoStack->count(), 2);
    }

    // What does not start the tool, and rectangles that cut nothing.
    void selectionsAndRectanglesThatDoNothing()
    {
        MovableImageItem *image = addImage(patternImage(QSize(100, 100)), QPointF(0, 0));
        auto *text = new MovableTextItem(QStringLiteral("note"));
        canvas->addItem(text);
        auto *group = new GroupItem(canvas.get());
        canvas->scene->addItem(group);
        // A group alone, text alone: no session.
        group->setSelected(true);
        canvas->enterCropMode();
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        canvas->scene->clearSelection();
        text->setSelected(true);
        canvas->enterCropMode();
        QCOMPARE(canvas->toolMode, int(ModeIdle));

        // A rectangle that misses the image, and one under 2 x 2: no entry.
        canvas->scene->clearSelection();
        image->setSelected(true);
        holdCAndDrag(QPointF(300, 300), QPointF(400, 400));
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QCOMPARE(canvas->undoStack->count(), 0);
        image->setSelected(true);
        canvas->enterCropMode();
        press(QPointF(10, 10));
        release(QPointF(10, 10));
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QCOMPARE(canvas->undoStack->count(), 0);
        QCOMPARE(image->fullSize, QSize(100, 100));
    }

    // A flipped image bakes its mirror into the cut and clears its flips; undo puts both
    // back.
    void flippedImageBakesItsMirror()
    {
        const QImage pixels = patternImage(QSize(120, 80), 5);
        MovableImageItem *item = addImage(pixels, QPointF(0, 0));
        item->setFlippedH(true);
        item->setSelected(true);
        holdCAndDrag(QPointF(0, 10), QPointF(40, 50));
        QCOMPARE(canvas->undoStack->count(), 1);
        QVERIFY(!item->flippedH);
        QVERIFY(!item->flippedV);
        // What showed at the left of the board was the right of the pixels, mirrored.
        QCOMPARE(item->pixels, pixels.mirrored(true, false).copy(0, 10, 40, 40));
        canvas->performUndo();
        QVERIFY(item->flippedH);
        QCOMPARE(item->pixels, pixels);
        canvas->performRedo();
        QVERIFY(!item->flippedH);
        QCOMPARE(item->pixels, pixels.mirrored(true, false).copy(0, 10, 40, 40));
    }

    // A rotated image inside a rotated group: after the cut it stands upright on the board
    // (its rotation minus the group's), its top-left at the rectangle's, showing the same
    // pixels inside the rectangle.
    void rotatedImageInRotatedGroupKeepsWhatShows()
    {
        const QImage pixels = blockImage(QSize(300, 200));
        MovableImageItem *item = addImage(pixels, QPointF(0, 0));
        item->setRotation(20);
        auto *group = new GroupItem(canvas.get());
        canvas->scene->addItem(group);
        group->addItem(item);
        group->relayoutNow();
        group->setTransformOriginPoint(group->boundingRect().center());
        group->setRotation(15);
        const QTransform before = item->sceneTransform();
        item->setSelected(true);

        const QRectF rect(QPointF(60, 80), QPointF(180, 200));
        holdCAndDrag(rect.topLeft(), rect.bottomRight());
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(item->parentItem(), group);
        QCOMPARE(item->rotation(), -15.0);
        const QPointF topLeft = item->mapToScene(QPointF(0, 0));
        QVERIFY2(QLineF(topLeft, rect.topLeft()).length() < 1e-6, qPrintable(QString::number(topLeft.x())));
        QCOMPARE(item->fullSize, QSize(120, 120));
        // Sample the middles of blocks that lie inside the rectangle: the old mapping and
        // the new one read the same colour at the same scene point.
        int compared = 0;
        for (int by = 0; by < 10; ++by) {
            for (int bx = 0; bx < 15; ++bx) {
                const QPointF scenePoint = before.map(QPointF(bx * 20 + 10, by * 20 + 10));
                if (!rect.adjusted(4, 4, -4, -4).contains(scenePoint))
                    continue;
                const QPointF inNew = item->mapFromScene(scenePoint);
                const QColor wanted = pixels.pixelColor(bx * 20 + 10, by * 20 + 10);
                const QColor got = item->pixels.pixelColor(int(inNew.x()), int(inNew.y()));
                QVERIFY2(got == wanted, qPrintable(QStringLiteral("block %1,%2").arg(bx).arg(by)));
                ++compared;
            }
        }
        QVERIFY(compared >= 10);
        canvas->performUndo();
        QCOMPARE(item->rotation(), 20.0);
        QCOMPARE(item->pixels, pixels);
        QCOMPARE(item->sceneTransform(), before);
    }

    // Shapes: asked once per crop and only when a shape is cut; "Don't ask again" with
    // "Make Pixel Copy" stores "copy", hides the shape beside its copy, and the next crop
    // asks nothing. Dropping the entry never deletes a kept shape.
    void shapeQuestionAndPixelCopy()
    {
        int destroyed = 0;
        auto *inside = new CountedShape(&destroyed);
        inside->setRect(QRectF(0, 0, 100, 60));
        canvas->addItem(inside);
        auto *second = new CountedShape(&destroyed);
        second->setRect(QRectF(50, 20, 100, 60));
        canvas->addItem(second);
        auto *outside = new CountedShape(&destroyed);
        outside->setRect(QRectF(500, 400, 50, 50));
        canvas->addItem(outside);
        MovableImageItem *image = addImage(patternImage(QSize(80, 80)), QPointF(0, 100));

        // Only the image and the far shape are cut by nothing / the image: no question.
        outside->setSelected(true);
        image->setSelected(true);
        {
            corvana::test::UnexpectedModal unexpected;
            holdCAndDrag(QPointF(10, 110), QPointF(60, 150));
            QVERIFY(unexpected.seen.isEmpty());
        }
        QCOMPARE(canvas->undoStack->count(), 1);
        QVERIFY(outside->isVisible());
        QCOMPARE(outside->scene(), canvas->scene);

        int asked = 0;
        whenModal<CropVectorDialog>([&asked](CropVectorDialog *dialog) {
            ++asked;
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Crop Shapes"));
            dialog->dontAskAgainBox->setChecked(true);
            for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
                if (button->text() == QStringLiteral("Make Pixel Copy"))
                    button->click();
            }
        });
        inside->setSelected(true);
        second->setSelected(true);
        holdCAndDrag(QPointF(10, 10), QPointF(90, 70));
        QCOMPARE(asked, 1);
        QCOMPARE(QSettings().value(QStringLiteral("crop/vectorMode")).toString(), QStringLiteral("copy"));
        QCOMPARE(canvas->cropVectorMode, 2);
        QCOMPARE(canvas->undoStack->count(), 2);
        const auto *command = dynamic_cast<const MultiCropCommand *>(canvas->undoStack->command(1));
        QVERIFY(command);
        QCOMPARE(command->swaps().size(), 2);
        for (const MultiCropCommand::RasterSwap &swap : command->swaps()) {
            QVERIFY(swap.keepVectorItem);
            QVERIFY(!swap.vectorItem->isVisible());
            QCOMPARE(swap.vectorItem->scene(), canvas->scene);
            QCOMPARE(swap.rasterCopy->scene(), canvas->scene);
            QVERIFY(swap.rasterCopy->isSelected());
        }
        // Each copy covers the cut part of its shape: the first from the rectangle's
        // top-left, the second from its own outline's top-left.
        for (const MultiCropCommand::RasterSwap &swap : command->swaps()) {
            const QPointF wanted = swap.vectorItem == inside ? QPointF(10, 10) : second->sceneBoundingRect().topLeft();
            QCOMPARE(swap.rasterCopy->sceneBoundingRect().topLeft(), wanted);
        }

        // The next crop asks nothing.
        corvana::test::dropPendingPollers();
        corvana::test::UnexpectedModal none;
        canvas->scene->clearSelection();
        second->setVisible(true);
        second->setSelected(true);
        holdCAndDrag(QPointF(60, 30), QPointF(120, 70));
        QVERIFY(none.seen.isEmpty());
        QCOMPARE(canvas->undoStack->count(), 3);

        // Undo shows the shapes again; dropping the history deletes no kept shape.
        canvas->performUndo();
        canvas->performUndo();
        QVERIFY(inside->isVisible());
        QVERIFY(second->isVisible());
        canvas->undoStack->clear();
        QCOMPARE(destroyed, 0);
        canvas->clearCanvas();
        QCOMPARE(destroyed, 3);
    }

    // Convert: the copies take the shapes' places in their group, at their z, with their
    // titles; undo puts the shapes back; dropping the entry deletes the shapes when done
    // and the copies when undone.
    void convertSwapsShapesForCopies_data()
    {
        QTest::addColumn<bool>("undoneWhenDropped");
        QTest::newRow("dropped while done") << false;
        QTest::newRow("dropped while undone") << true;
    }
    void convertSwapsShapesForCopies()
    {
        QFETCH(bool, undoneWhenDropped);
        canvas->cropVectorMode = 1;
        int destroyed = 0;
        auto *shape = new CountedShape(&destroyed);
        shape->setRect(QRectF(0, 0, 120, 80));
        shape->setZValue(7);
        canvas->addItem(shape);
        MovableImageItem *other = addImage(patternImage(QSize(40, 40)), QPointF(200, 0));
        auto *group = new GroupItem(canvas.get());
        canvas->scene->addItem(group);
        group->addItem(shape);
        group->addItem(other);
        group->relayoutNow();
        auto *title = new MovableTextItem(QStringLiteral("title"));
        canvas->addItem(title);
        title->attachTo(shape);

        shape->setSelected(true);
        corvana::test::UnexpectedModal unexpected;
        holdCAndDrag(QPointF(20, 10), QPointF(100, 60));
        QVERIFY(unexpected.seen.isEmpty());
        QCOMPARE(canvas->undoStack->count(), 1);
        const auto *command = dynamic_cast<const MultiCropCommand *>(canvas->undoStack->command(0));
        QVERIFY(command);
        MovableImageItem *copy = command->swaps().at(0).rasterCopy;
        QCOMPARE(shape->scene(), nullptr);
        QCOMPARE(copy->scene(), canvas->scene);
        QCOMPARE(copy->parentItem(), group);
        QCOMPARE(copy->zValue(), 7.0);
        QCOMPARE(title->hostImage(), copy);
        QVERIFY(copy->attachedTitles == std::vector<MovableTextItem *>{title});

        canvas->performUndo();
        QCOMPARE(shape->scene(), canvas->scene);
        QCOMPARE(shape->parentItem(), group);
        QCOMPARE(shape->zValue(), 7.0);
        QCOMPARE(copy->scene(), nullptr);
        QCOMPARE(title->hostImage(), shape);
        if (!undoneWhenDropped)
            canvas->performRedo();
        canvas->undoStack->clear();
        // Done: the shape went with the entry. Undone: the copy did (leak-checked), the
        // shape is still on the board.
        QCOMPARE(destroyed, undoneWhenDropped ? 0 : 1);
        canvas->clearCanvas();
        QCOMPARE(destroyed, 1);
    }

    // A locked canvas refuses with its toast; locking or an item leaving the board ends a
    // running crop with nothing changed.
    void lockAndLeavingItemsEndTheCrop()
    {
        const QImage pixels = patternImage(QSize(100, 100), 1);
        MovableImageItem *a = addImage(pixels, QPointF(0, 0));
        MovableImageItem *b = addImage(pixels, QPointF(150, 0));
        QSignalSpy toasts(canvas.get(), &ImageCanvas::undoToastRequested);
        canvas->toggleCanvasLockAction();
        a->setFlag(QGraphicsItem::ItemIsSelectable, true);
        a->setSelected(true);
        QTest::keyPress(canvas.get(), Qt::Key_C);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QTest::keyRelease(canvas.get(), Qt::Key_C);
        QCOMPARE(toasts.count(), 1);
        QVERIFY(toasts.at(0).at(0).toString().startsWith(QStringLiteral("Canvas locked")));
        canvas->toggleCanvasLockAction();

        // Locking while a rectangle is dragged.
        canvas->scene->clearSelection();
        a->setSelected(true);
        b->setSelected(true);
        canvas->enterCropMode();
        dragWithoutRelease(QPointF(10, 10), QPointF(200, 50));
        canvas->toggleCanvasLockAction();
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        release(QPointF(200, 50));
        QCOMPARE(canvas->undoStack->count(), 0);
        canvas->toggleCanvasLockAction();

        // An item leaving the board ends the crop that holds it.
        a->setSelected(true);
        b->setSelected(true);
        canvas->enterCropMode();
        dragWithoutRelease(QPointF(10, 10), QPointF(200, 50));
        canvas->removeItem(b);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QVERIFY(!canvas->cropSession.active);
        QVERIFY(canvas->cropSession.items.isEmpty());
        release(QPointF(200, 50));
        QCOMPARE(canvas->undoStack->count(), 0);
        QCOMPARE(a->pixels, pixels);
        delete b;
    }

    // Under a small undo budget the oldest crops give up their pixels and undo stops at
    // the floor with the memory notice.
    void smallUndoBudgetReleasesOldCrops()
    {
        // 400 x 400 images: each crop holds 640000 bytes before and 160000 after.
        MovableImageItem *item = addImage(patternImage(QSize(400, 400)), QPointF(0, 0));
        canvas->undoBudget.setBudget(1500000);
        for (int i = 0; i < 4; ++i) {
            item->setSelected(true);
            const double inset = 10.0 * (i + 1);
            holdCAndDrag(item->sceneBoundingRect().topLeft() + QPointF(inset, inset),
                         item->sceneBoundingRect().bottomRight() - QPointF(inset, inset));
        }
        QCOMPARE(canvas->undoStack->count(), 4);
        QVERIFY(canvas->undoBudget.floorIndex >= 1);
        const auto *oldest = dynamic_cast<const MemoryAwareUndoCommand *>(canvas->undoStack->command(0));
        QVERIFY(oldest && oldest->released);
        const auto *newest = dynamic_cast<const MemoryAwareUndoCommand *>(canvas->undoStack->command(3));
        QVERIFY(newest && !newest->released);
        QVERIFY(canvas->undoBudget.totalBytes <= 1500000 || canvas->undoBudget.floorIndex == 3);

        QSignalSpy toasts(canvas.get(), &ImageCanvas::undoToastRequested);
        const int floor = canvas->undoBudget.floorIndex;
        while (canvas->undoStack->index() > floor)
            canvas->performUndo();
        const QSize atFloor = item->fullSize;
        canvas->performUndo();
        QCOMPARE(canvas->undoStack->index(), floor);
        QCOMPARE(item->fullSize, atFloor);
        QCOMPARE(toasts.count(), 1);
        QVERIFY(toasts.at(0).at(0).toString().startsWith(QStringLiteral("No more undos. Increase undo memory")));
    }

    // A cut larger than the decode budget is refused with the hint, before anything is
    // allocated; so is a raster copy of a shape.
    void cutBeyondTheDecodeBudgetIsRefused()
    {
        const QImage pixels = patternImage(QSize(200, 200), 2);
        MovableImageItem *item = addImage(pixels, QPointF(0, 0));
        auto *shape = new AnnotationItem(AnnotationItem::Rectangle);
        shape->setRect(QRectF(300, 0, 200, 200));
        canvas->addItem(shape);
        canvas->cropVectorMode = 1;
        // 100 x 100 x 4 bytes fits, 150 x 150 x 4 does not.
        DecodeBudget::setDefaultLimit(60000);

        item->setSelected(true);
        shape->setSelected(true);
        holdCAndDrag(QPointF(10, 10), QPointF(460, 160));
        QCOMPARE(canvas->undoStack->count(), 0);
        QCOMPARE(item->pixels, pixels);
        QCOMPARE(shape->scene(), canvas->scene);
        QCOMPARE(hintText(*canvas), tooLargeImageHint());

        // A cut within the budget goes ahead.
        item->setSelected(true);
        holdCAndDrag(QPointF(10, 10), QPointF(110, 110));
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(item->pixels, pixels.copy(10, 10, 100, 100));
    }

    // Cropped pixels, placement and the cleared flips reopen identical after a save.
    void croppedPixelsReopenIdentical()
    {
        const QImage pixels = blockImage(QSize(240, 160));
        MovableImageItem *item = addImage(pixels, QPointF(0, 0));
        item->setRotation(30);
        item->setFlippedV(true);
        item->setSelected(true);
        holdCAndDrag(QPointF(-40, 20), QPointF(120, 140));
        QCOMPARE(canvas->undoStack->count(), 1);
        const QImage cut = item->pixels;
        QVERIFY(!cut.isNull());

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("crop.crv"));
        SaveError error;
        QVERIFY(CrvFormat::save(path, canvas.get(), {}, &error));
        ImageCanvas reopened;
        QVERIFY(corvana::test::loadProject(path, &reopened));
        MovableImageItem *back = nullptr;
        for (QGraphicsItem *graphicsItem : reopened.scene->items()) {
            auto *image = dynamic_cast<MovableImageItem *>(graphicsItem);
            if (image && image->uuid == item->uuid)
                back = image;
        }
        QVERIFY(back);
        QCOMPARE(back->sourceImage().convertToFormat(QImage::Format_RGBA8888), cut);
        QCOMPARE(back->pos(), item->pos());
        QCOMPARE(back->rotation(), item->rotation());
        QCOMPARE(back->scale(), item->scale());
        QVERIFY(!back->flippedH && !back->flippedV);
    }
};

CORVANA_TEST_MAIN(TestCrop)
#include "tst_crop.moc"
