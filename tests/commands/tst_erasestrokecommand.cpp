// The undo entry of an eraser stroke: its text and first redo, undo and redo installing
// exactly the pixels from before and after, the edited mark and the encoded source from
// before, its memory and release.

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
        // As the eraser leaves it: the encoded source taken with the pixels from before,
        // the erased pixels installed and marked edited.
        const EncodedSource source = item->encodedSource();
        item->setSourceImage(after);
        item->markPixelsEdited();
        const int generation = item->pixelGeneration;

        canvas.pushUndoCommand(new EraseStrokeCommand(&canvas, {item, before, after, source}));
        QCOMPARE(canvas.undoStack->count(), 1);
        QCOMPARE(canvas.undoStack->text(0), QStringLiteral("Erase"));
        // The first redo does nothing.
        QCOMPARE(item->pixelGeneration, generation);
        QVERIFY(item->pixelsEdited);

        // The pixels from before are the file they came from again.
        canvas.undoStack->undo();
        QCOMPARE(item->pixels, before);
        QVERIFY(!item->pixelsEdited);
        QCOMPARE(item->encodedBytes, QByteArray("png bytes"));
        QCOMPARE(item->encodedFormat, QStringLiteral("png"));
        QVERIFY(item->hasCurrentEncodedSource());
        QCOMPARE(item->pixelGeneration, generation + 1);

        canvas.undoStack->redo();
        QCOMPARE(item->pixels, after);
        QVERIFY(item->pixelsEdited);
        QVERIFY(item->encodedBytes.isEmpty());
        QCOMPARE(item->pixelGeneration, generation + 2);
    }

    void memoryIsBothImagesAndTheBytesAndReleaseDropsThem()
    {
        const QImage before = filledImage(QSize(100, 50), Qt::red);
        const QImage after = filledImage(QSize(100, 50), Qt::transparent);
        const QByteArray file(1000, 'j');
        EraseStrokeCommand command(nullptr, {nullptr, before, after, {file, QStringLiteral("jpg"), false}});
        QCOMPARE(command.memoryBytes(), qint64(2 * 100 * 50 * 4 + 1000));
        QCOMPARE(undoCommandBytes(&command), qint64(2 * 100 * 50 * 4 + 1000));
        releaseUndoCommandMemory(&command);
        QVERIFY(command.released);
        QVERIFY(command.editEntry().before.isNull());
        QVERIFY(command.editEntry().after.isNull());
        QVERIFY(command.editEntry().beforeSource.bytes.isEmpty());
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
