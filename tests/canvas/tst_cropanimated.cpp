// Pixel edits on animations: holding C over one animation cuts every frame as one "Crop
// Animation" entry (delays kept, the encoded bytes dropped so that a frame blob is written
// on the next save); an animation cropped together with a still image is part of one
// "Crop"; cuts of all frames past the decode budget are refused; the Shift edge drag never
// takes an animation; reloading an animation from its GIF file takes the file's frames
// and delays as one "Reload from Source" entry.
//
// The fixtures are real animated WebP files written losslessly by libwebp's img2webp from
// frames of flat-coloured blocks, so the decoded frames are the pixels written.

#include "TestMain.h"

#include "PointerEvents.h"
#include "TestImages.h"
#include "canvas/ImageCanvas.h"
#include "app/ShortcutManager.h"
#include "commands/MemoryAwareUndoCommand.h"
#include "commands/PixelEditCommands.h"
#include "commands/ReloadItemCommand.h"
#include "items/AnimatedImageItem.h"
#include "items/MovableImageItem.h"
#include "transfer/DecodeBudget.h"

#include <QFile>
#include <QGraphicsScene>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QUndoStack>

#include <memory>

using corvana::test::sendMouse;

namespace {

// Blocks of 20 x 20 pixels, coloured by block and frame: a cut off by one pixel shows.
QImage frameImage(QSize size, int frame)
{
    QImage image(size, QImage::Format_RGBA8888);
    QPainter painter(&image);
    for (int by = 0; by * 20 < size.height(); ++by) {
        for (int bx = 0; bx * 20 < size.width(); ++bx)
            painter.fillRect(bx * 20, by * 20, 20, 20, QColor(bx * 40 % 256, by * 60 % 256, (frame + 1) * 50 % 256));
    }
    return image;
}

QList<QImage> frameImages(QSize size, int count, int firstSeed = 0)
{
    QList<QImage> frames;
    for (int i = 0; i < count; ++i)
        frames.append(frameImage(size, firstSeed + i));
    return frames;
}

// Writes an animated WebP of the frames (lossless), frame i showing delaysMs[i].
bool writeWebp(const QString &path, const QList<QImage> &frames, const QList<int> &delaysMs)
{
    const QString folder = QFileInfo(path).absolutePath();
    QStringList arguments;
    for (int i = 0; i < frames.size(); ++i) {
        const QString png = QStringLiteral("%1/frame_%2.png").arg(folder).arg(i);
        if (!frames.at(i).save(png, "PNG"))
            return false;
        arguments << QStringLiteral("-lossless") << QStringLiteral("-d") << QString::number(delaysMs.value(i, 100))
                  << png;
    }
    arguments << QStringLiteral("-o") << path;
    QProcess encoder;
    encoder.start(QStringLiteral("img2webp"), arguments);
    return encoder.waitForFinished(30000) && encoder.exitStatus() == QProcess::NormalExit && encoder.exitCode() == 0
        && QFileInfo(path).size() > 0;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<QImage> cutFrames(const QList<QImage> &frames, const QRect &rect, bool mirrorH)
{
    QList<QImage> cut;
    for (const QImage &frame : frames)
        cut.append((mirrorH ? frame.mirrored(true, false) : frame).copy(rect));
    return cut;
}

QString hintText(const ImageCanvas &canvas)
{
    return canvas.hintLabel && canvas.hintLabel->isVisible() ? canvas.hintLabel->text() : QString();
}

} // namespace

class TestCropAnimated : public QObject
{
    Q_OBJECT

    std::unique_ptr<ImageCanvas> canvas;
    QWidget *view = nullptr;
    QTemporaryDir fixtures;
    std::unique_ptr<QTemporaryDir> dir;

    // The fixture's frames (all 120 x 80).
    static QList<QImage> fixtureFrames(const QString &name)
    {
        if (name == QLatin1String("one.webp"))
            return frameImages(QSize(120, 80), 1);
        if (name == QLatin1String("five.webp"))
            return frameImages(QSize(120, 80), 5, 3);
        return frameImages(QSize(120, 80), 3);
    }
    // A copy of the fixture in this test's folder (a reload may overwrite it).
    QString copyOf(const QString &name)
    {
        const QString path = dir->filePath(name);
        QFile::remove(path);
        return QFile::copy(fixtures.filePath(name), path) ? path : QString();
    }
    // An animation read from a copy of the fixture.
    AnimatedImageItem *addAnimation(const QString &name, QPointF pos)
    {
        const QString path = copyOf(name);
        if (path.isEmpty())
            return nullptr;
        auto *item = new AnimatedImageItem(path);
        item->setPos(pos);
        canvas->addItem(item);
        return item;
    }
    QPoint at(QPointF scenePoint) const { return canvas->mapFromScene(scenePoint); }
    // Holds C, drags the rectangle, releases the button and then C.
    void holdCAndDrag(QPointF from, QPointF to)
    {
        QTest::keyPress(canvas.get(), Qt::Key_C);
        QCOMPARE(canvas->toolMode, int(ModeCrop));
        sendMouse(view, QEvent::MouseButtonPress, at(from), Qt::LeftButton, Qt::LeftButton);
        sendMouse(view, QEvent::MouseMove, at((from + to) / 2), Qt::NoButton, Qt::LeftButton);
        sendMouse(view, QEvent::MouseMove, at(to), Qt::NoButton, Qt::LeftButton);
        sendMouse(view, QEvent::MouseButtonRelease, at(to), Qt::LeftButton, Qt::NoButton);
        QTest::keyRelease(canvas.get(), Qt::Key_C);
        QCOMPARE(canvas->toolMode, int(ModeIdle));
    }

private slots:
    void initTestCase()
    {
        registerCanvasKeys();
        QVERIFY(fixtures.isValid());
        // Three frames of 40, 70 and 100 ms; one frame; five frames, the first written
        // with 5 ms (no frame plays shorter than 20 ms).
        QVERIFY(writeWebp(fixtures.filePath(QStringLiteral("three.webp")), fixtureFrames(QStringLiteral("three.webp")),
                          {40, 70, 100}));
        QVERIFY(writeWebp(fixtures.filePath(QStringLiteral("one.webp")), fixtureFrames(QStringLiteral("one.webp")),
                          {100}));
        QVERIFY(writeWebp(fixtures.filePath(QStringLiteral("five.webp")), fixtureFrames(QStringLiteral("five.webp")),
                          {5, 50, 30, 20, 120}));
    }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        canvas = std::make_unique<ImageCanvas>();
        canvas->resize(1000, 700);
        canvas->show();
        QVERIFY(QTest::qWaitForWindowExposed(canvas.get()));
        canvas->setTransform(QTransform());
        canvas->centerOn(200, 100);
        view = canvas->viewport();
        canvas->setFocus();
    }

    void cleanup()
    {
        DecodeBudget::setDefaultLimit(0);
        canvas.reset();
        dir.reset();
    }

    // One animation alone: every frame is cut to what it shows inside the rectangle (a
    // flip baked in and cleared), the delays stay, the encoded bytes are dropped, playback
    // goes on; undo brings back frames, bytes, place and flips, redo the cut.
    void oneAnimationGivesCropAnimation_data()
    {
        QTest::addColumn<bool>("flipped");
        QTest::newRow("upright") << false;
        QTest::newRow("mirrored") << true;
    }

    void oneAnimationGivesCropAnimation()
    {
        QFETCH(bool, flipped);
        AnimatedImageItem *item = addAnimation(QStringLiteral("three.webp"), QPointF(0, 0));
        QVERIFY(item);
        QCOMPARE(item->frames.size(), 3);
        QVERIFY(item->isPlaying());
        item->setFlippedH(flipped);
        const QList<QImage> frames = item->frames;
        const QList<int> delays = item->delays;
        const QByteArray bytes = item->encodedAnimation;
        QCOMPARE(bytes, fileBytes(dir->filePath(QStringLiteral("three.webp"))));
        QCOMPARE(delays, QList<int>({40, 70, 100}));
        item->setSelected(true);

        holdCAndDrag(QPointF(20, 10), QPointF(100, 70));
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Crop Animation"));
        QVERIFY(dynamic_cast<const CropAnimatedCommand *>(canvas->undoStack->command(0)));
        const QList<QImage> cut = cutFrames(frames, QRect(20, 10, 80, 60), flipped);
        QCOMPARE(item->frames, cut);
        QCOMPARE(item->delays, delays);
        QVERIFY(item->encodedAnimation.isEmpty());
        QCOMPARE(item->fullSize, QSize(80, 60));
        QCOMPARE(item->pos(), QPointF(20, 10));
        QVERIFY(!item->flippedH);
        QVERIFY(item->isSelected());
        QVERIFY(item->isPlaying());
        // The next save writes the cut frames as a frame blob.
        QVERIFY(item->encodedFrames().startsWith("CRVF"));

        canvas->performUndo();
        QCOMPARE(item->frames, frames);
        QCOMPARE(item->delays, delays);
        QCOMPARE(item->encodedAnimation, bytes);
        QCOMPARE(item->pos(), QPointF(0, 0));
        QCOMPARE(item->flippedH, flipped);
        canvas->performRedo();
        QCOMPARE(item->frames, cut);
        QCOMPARE(item->delays, delays);
        QVERIFY(item->encodedAnimation.isEmpty());
        QCOMPARE(item->pos(), QPointF(20, 10));
        QVERIFY(!item->flippedH);
    }

    // An animation and a still image selected together are one "Crop": both are cut, and
    // undo and redo take both.
    void animationAndStillTogetherGiveOneCrop()
    {
        AnimatedImageItem *animation = addAnimation(QStringLiteral("three.webp"), QPointF(0, 0));
        QVERIFY(animation);
        const QImage pixels = corvana::test::patternImage(QSize(100, 80), 4);
        auto *still = new MovableImageItem(pixels);
        still->setPos(200, 0);
        canvas->addItem(still);
        const QList<QImage> frames = animation->frames;
        const QByteArray bytes = animation->encodedAnimation;
        animation->setSelected(true);
        still->setSelected(true);

        holdCAndDrag(QPointF(40, 20), QPointF(260, 60));
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Crop"));
        const auto *command = dynamic_cast<const MultiCropCommand *>(canvas->undoStack->command(0));
        QVERIFY(command);
        QCOMPARE(command->animations().size(), 1);
        QCOMPARE(command->stills().size(), 1);
        const QList<QImage> cut = cutFrames(frames, QRect(40, 20, 80, 40), false);
        QCOMPARE(animation->frames, cut);
        QVERIFY(animation->encodedAnimation.isEmpty());
        QCOMPARE(animation->pos(), QPointF(40, 20));
        QCOMPARE(still->pixels, pixels.copy(0, 20, 60, 40));
        QVERIFY(animation->isSelected() && still->isSelected());

        canvas->performUndo();
        QCOMPARE(animation->frames, frames);
        QCOMPARE(animation->encodedAnimation, bytes);
        QCOMPARE(animation->pos(), QPointF(0, 0));
        QCOMPARE(still->pixels, pixels);
        canvas->performRedo();
        QCOMPARE(animation->frames, cut);
        QCOMPARE(still->pixels, pixels.copy(0, 20, 60, 40));
    }

    // An animated item holding a single frame shows and saves its frame list: a crop cuts
    // that list (one "Crop" of the multi session), so the cut is what it shows.
    void aSingleFrameAnimationIsCutAsItsFrameList()
    {
        AnimatedImageItem *animation = addAnimation(QStringLiteral("one.webp"), QPointF(0, 0));
        QVERIFY(animation);
        QCOMPARE(animation->frames.size(), 1);
        const QImage frame = animation->frames.first();
        const QByteArray bytes = animation->encodedAnimation;
        animation->setSelected(true);
        holdCAndDrag(QPointF(20, 10), QPointF(100, 70));
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Crop"));
        QCOMPARE(animation->displayImage(), frame.copy(20, 10, 80, 60));
        QCOMPARE(animation->frames, QList<QImage>({frame.copy(20, 10, 80, 60)}));
        QVERIFY(animation->encodedAnimation.isEmpty());
        canvas->performUndo();
        QCOMPARE(animation->displayImage(), frame);
        QCOMPARE(animation->encodedAnimation, bytes);
    }

    // The cut frames must fit the decode budget all together: one frame fitting is not
    // enough. Refused with the hint, nothing changed, no entry, in both kinds of session.
    void cutsOfAllFramesPastTheBudgetAreRefused_data()
    {
        QTest::addColumn<bool>("withStill");
        QTest::newRow("alone") << false;
        QTest::newRow("with a still image") << true;
    }

    void cutsOfAllFramesPastTheBudgetAreRefused()
    {
        QFETCH(bool, withStill);
        AnimatedImageItem *animation = addAnimation(QStringLiteral("three.webp"), QPointF(0, 0));
        QVERIFY(animation);
        animation->setSelected(true);
        if (withStill) {
            auto *still = new MovableImageItem(corvana::test::patternImage(QSize(10, 10)));
            still->setPos(500, 500);
            canvas->addItem(still);
            still->setSelected(true);
        }
        const QList<QImage> frames = animation->frames;
        // A cut frame of 80 x 60 takes 19200 bytes: two fit, three do not.
        DecodeBudget::setDefaultLimit(2 * 19200 + 100);
        holdCAndDrag(QPointF(20, 10), QPointF(100, 70));
        QCOMPARE(canvas->undoStack->count(), 0);
        QCOMPARE(animation->frames, frames);
        QVERIFY(!animation->encodedAnimation.isEmpty());
        QCOMPARE(hintText(*canvas), tooLargeImageHint());
    }

    // The entry counts both frame lists and the old bytes. Under a small undo budget an
    // older animated crop is released, and undo stops at the floor with the frames of the
    // newer cut still in place.
    void oldAnimatedCropsAreReleasedUnderTheUndoBudget()
    {
        AnimatedImageItem *animation = addAnimation(QStringLiteral("three.webp"), QPointF(0, 0));
        QVERIFY(animation);
        const qint64 fileSize = animation->encodedAnimation.size();
        animation->setSelected(true);
        holdCAndDrag(QPointF(10, 10), QPointF(110, 70));
        const qint64 first = undoCommandBytes(canvas->undoStack->command(0));
        QCOMPARE(first, 3 * (120 * 80 * 4) + 3 * (100 * 60 * 4) + fileSize);

        canvas->undoBudget.setBudget(first + 1000);
        animation->setSelected(true);
        holdCAndDrag(QPointF(20, 20), QPointF(100, 60));
        QCOMPARE(canvas->undoStack->count(), 2);
        // The second cut holds no old bytes: the first dropped them.
        QCOMPARE(undoCommandBytes(canvas->undoStack->command(1)), 3 * (100 * 60 * 4) + 3 * (80 * 40 * 4));
        const auto *oldest = dynamic_cast<const MemoryAwareUndoCommand *>(canvas->undoStack->command(0));
        QVERIFY(oldest && oldest->released);
        QCOMPARE(canvas->undoBudget.floorIndex, 1);

        canvas->performUndo();
        QCOMPARE(animation->fullSize, QSize(100, 60));
        QCOMPARE(animation->frames.size(), 3);
        canvas->performUndo();
        QCOMPARE(canvas->undoStack->index(), 1);
        QCOMPARE(animation->fullSize, QSize(100, 60));
        QCOMPARE(animation->frames.first().size(), QSize(100, 60));
    }

    // The Shift edge drag is for plain still images: an animation, also one holding a
    // single frame, never starts it.
    void theEdgeDragNeverTakesAnAnimation_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("three frames") << 3;
        QTest::newRow("one frame") << 1;
    }

    void theEdgeDragNeverTakesAnAnimation()
    {
        QFETCH(int, count);
        AnimatedImageItem *animation =
            addAnimation(count == 1 ? QStringLiteral("one.webp") : QStringLiteral("three.webp"), QPointF(0, 0));
        QVERIFY(animation);
        QCOMPARE(animation->frames.size(), count);
        animation->setSelected(true);
        canvas->updateSelectionOverlays();
        const QPointF rightEdge = animation->mapToScene(QPointF(119, 40));
        QVERIFY(!canvas->beginEdgeDrag(int(SelectionHandle::RightEdge), rightEdge));
        QCOMPARE(canvas->toolMode, int(ModeIdle));
        QVERIFY(!canvas->edgeDragItem);
        QCOMPARE(animation->fullSize, QSize(120, 80));
    }

    // Reloading takes the file's new frames, delays and bytes as one "Reload from Source";
    // undo puts back frames, delays and bytes, redo the file's.
    void reloadTakesTheFilesFrames()
    {
        AnimatedImageItem *animation = addAnimation(QStringLiteral("three.webp"), QPointF(0, 0));
        QVERIFY(animation);
        const QList<QImage> oldFrames = animation->frames;
        const QList<int> oldDelays = animation->delays;
        const QByteArray oldBytes = animation->encodedAnimation;
        // The file now holds five frames.
        const QString path = animation->sourcePath;
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::copy(fixtures.filePath(QStringLiteral("five.webp")), path));
        const QByteArray newBytes = fileBytes(path);
        animation->setSelected(true);

        canvas->reloadSelectedFromSource();
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Reload from Source"));
        QCOMPARE(animation->frames, fixtureFrames(QStringLiteral("five.webp")));
        QCOMPARE(animation->delays, QList<int>({20, 50, 30, 20, 120}));
        QCOMPARE(animation->encodedAnimation, newBytes);
        QVERIFY(animation->isPlaying());

        canvas->performUndo();
        QCOMPARE(animation->frames, oldFrames);
        QCOMPARE(animation->delays, oldDelays);
        QCOMPARE(animation->encodedAnimation, oldBytes);
        canvas->performRedo();
        QCOMPARE(animation->frames, fixtureFrames(QStringLiteral("five.webp")));
        QCOMPARE(animation->encodedAnimation, newBytes);
    }

    // A file whose frames together pass the decode budget is not decoded: the hint, no
    // change, no entry.
    void reloadPastTheBudgetChangesNothing()
    {
        AnimatedImageItem *animation = addAnimation(QStringLiteral("three.webp"), QPointF(0, 0));
        QVERIFY(animation);
        const QList<QImage> frames = animation->frames;
        const QString path = animation->sourcePath;
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::copy(fixtures.filePath(QStringLiteral("five.webp")), path));
        animation->setSelected(true);
        // Four frames of 120 x 80 fit (and the file itself), five do not.
        DecodeBudget::setDefaultLimit(4 * 120 * 80 * 4 + 100);
        canvas->reloadSelectedFromSource();
        QCOMPARE(canvas->undoStack->count(), 0);
        QCOMPARE(animation->frames, frames);
        QCOMPARE(hintText(*canvas), tooLargeImageHint());
    }

    // An animated entry whose item is a still image is skipped by undo and redo.
    void anAnimatedEntryOnAStillImageIsSkipped()
    {
        const QImage pixels = corvana::test::patternImage(QSize(30, 20));
        auto *still = new MovableImageItem(pixels);
        canvas->addItem(still);
        ReloadItemCommand::Entry entry;
        entry.item = still;
        entry.isAnimated = true;
        entry.oldFrames = frameImages(QSize(10, 10), 2);
        entry.newFrames = frameImages(QSize(10, 10), 3);
        std::vector<ReloadItemCommand::Entry> entries;
        entries.push_back(std::move(entry));
        ReloadItemCommand command(canvas.get(), std::move(entries));
        command.redo();
        command.undo();
        command.redo();
        QCOMPARE(still->pixels, pixels);
        QCOMPARE(still->fullSize, QSize(30, 20));
    }
};

CORVANA_TEST_MAIN(TestCropAnimated)
#include "tst_cropanimated.moc"
