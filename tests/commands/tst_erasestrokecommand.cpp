// The undo entry of an eraser stroke: its text and first redo, undo and redo installing
// exactly the pixels from before and after, the edited mark, its memory and release.

#include "TestMain.h"

#include "canvas/ImageCanvas.h"
#include "commands/EraseStrokeCommand.h"
#include "items/MovableImageItem.h"

#include <QUndoStack>

namespace {

QImage filledImage(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(color);
    return image;
}

} // namespace

class TestEraseStrokeCommand : public QObject
{
    Q_OBJECT
private slots:
    void undoAndRedoInstallEachSideExactly()
    {
        ImageCanvas canvas;
        const QImage before = filledImage(QSize(64, 48), QColor(10, 200, 30));
        QImage after = before.copy();
        after.setPixel(5, 6, qRgba(0, 0, 0, 0));
        auto *item = new MovableImageItem(before);
        item->setEncodedSource(QByteArray("png bytes"), QStringLiteral("png"));
        canvas.addItem(item);
        // As the eraser leaves it: the erased pixels already installed.
        item->setSourceImage(after);
        const int generation = item->pixelGeneration;

        canvas.pushUndoCommand(new EraseStrokeCommand(&canvas, {item, before, after}));
        QCOMPARE(canvas.undoStack->count(), 1);
        QCOMPARE(canvas.undoStack->text(0), QStringLiteral("Erase"));
        // The first redo does nothing.
        QCOMPARE(item->pixelGeneration, generation);
        QVERIFY(!item->pixelsEdited);

        canvas.undoStack->undo();
        QCOMPARE(item->pixels, before);
        QVERIFY(item->pixelsEdited);
        QVERIFY(item->encodedBytes.isEmpty());
        QCOMPARE(item->pixelGeneration, generation + 1);

        canvas.undoStack->redo();
        QCOMPARE(item->pixels, after);
        QCOMPARE(item->pixelGeneration, generation + 2);
    }

    void memoryIsBothImagesAndReleaseDropsThem()
    {
        const QImage before = filledImage(QSize(100, 50), Qt::red);
        const QImage after = filledImage(QSize(100, 50), Qt::transparent);
        EraseStrokeCommand command(nullptr, {nullptr, before, after});
        QCOMPARE(command.memoryBytes(), qint64(2 * 100 * 50 * 4));
        QCOMPARE(undoCommandBytes(&command), qint64(2 * 100 * 50 * 4));
        releaseUndoCommandMemory(&command);
        QVERIFY(command.released);
        QVERIFY(command.editEntry().before.isNull());
        QVERIFY(command.editEntry().after.isNull());
        QCOMPARE(command.memoryBytes(), qint64(0));
    }

    void nullItemDoesNothing()
    {
        EraseStrokeCommand command(nullptr, {nullptr, filledImage(QSize(4, 4), Qt::red), QImage()});
        command.redo();
        command.undo();
        command.redo();
        QCOMPARE(command.text(), QStringLiteral("Erase"));
    }
};

CORVANA_TEST_MAIN(TestEraseStrokeCommand)
#include "tst_erasestrokecommand.moc"
