// Saving images whose pixels have no file bytes yet (a crop, a merge, image data pasted
// without a file, a cropped animation): the save encodes them, on another thread while the
// window answers when the save comes from the window, and stores exactly the bytes an
// encode on the calling thread gives; the item keeps those bytes only while it still holds
// the pixels they were made from.
#include "TestMain.h"

#include "BoardLoading.h"
#include "BoardRecord.h"
#include "ModalDialogs.h"
#include "ProjectTestLoader.h"
#include "SaveStepWatch.h"
#include "TestImages.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "commands/LifecycleCommands.h"
#include "items/AnimatedImageItem.h"
#include "items/MovableImageItem.h"
#include "project/CrvFormat.h"
#include "project/CrvWriteSupport.h"
#include "project/ImageSaveEncoding.h"
#include "widgets/ToastNotification.h"

#include <QFileDialog>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QUndoStack>

#include <functional>
#include <memory>
#include <tuple>
#include <utility>

using namespace corvana::test;

namespace {

// A board image as an import leaves it: noise pixels with their PNG file bytes.
MovableImageItem *importedNoise(ImageCanvas *canvas, QSize size, quint32 seed, QPointF at)
{
    const QImage noise = noiseImage(size, seed);
    auto *image = new MovableImageItem(noise);
    image->setEncodedSource(encodeImage(noise, "png"), QStringLiteral("png"));
    image->setPos(at);
    canvas->addItem(image);
    canvas->pushUndoCommand(new ImportItemsCommand(canvas, {image}));
    return image;
}

// The image of the board that has pixels but no current file bytes (the edit's result).
MovableImageItem *imageWithoutBytes(ImageCanvas &canvas)
{
    for (MovableImageItem *image : boardImages(canvas)) {
        if (!image->hasCurrentEncodedSource())
            return image;
    }
    return nullptr;
}

// An animation without file bytes, as a crop leaves it: three noise frames of `size`.
AnimatedImageItem *animationWithoutBytes(QSize size, quint32 seed)
{
    DecodedAnimation decoded;
    for (quint32 i = 0; i < 3; ++i) {
        decoded.frames.append(noiseImage(size, seed + i).convertToFormat(QImage::Format_RGBA8888));
        decoded.delays.append(int(60 + 10 * i));
    }
    return new AnimatedImageItem(std::move(decoded), QByteArray());
}

// What the image's save gives on the calling thread, from a twin holding the same pixels
// without bytes (no progress reports: encoded in place).
std::pair<QByteArray, QString> encodedInPlace(const QImage &pixels, const QString &preference)
{
    MovableImageItem twin(pixels);
    std::pair<QByteArray, QString> stored;
    encodeImageForSave(&twin, preference, &stored.first, &stored.second);
    return stored;
}

// The frame blob an animation of these frames writes for itself on the calling thread.
QByteArray frameBlobInPlace(const AnimatedImageItem *animation)
{
    DecodedAnimation decoded;
    decoded.frames = animation->frames;
    decoded.delays = animation->delays;
    AnimatedImageItem twin(std::move(decoded), QByteArray());
    return twin.encodedFrames();
}

// The format column of the image row holding `bytes`.
QString rowFormat(const QString &path, const QByteArray &bytes)
{
    const int id = readRows(path, "images").key(bytes, -1);
    return queryValue(path, "SELECT format FROM images WHERE id = " + QString::number(id)).toString();
}

// A save as the window makes it: progress reports on this thread.
bool saveReporting(const QString &path, ImageCanvas &canvas)
{
    return CrvFormat::save(path, &canvas, [](SavePhase, int, int) {}, nullptr);
}

} // namespace

class TestEditedImageSave : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> temp;

private slots:
    void init()
    {
        temp = std::make_unique<QTemporaryDir>();
        QSettings().clear();
        QSettings().setValue("lastSaveDir", temp->path());
    }

    void cleanup()
    {
        crvwrite::pixelEncodeWatcherForTests() = nullptr;
        crvwrite::rowWriteWatcherForTests() = nullptr;
    }

    // A crop or a merge leaves an image with new pixels and no file bytes. Ctrl+S and
    // Save As encode it on another thread while the window keeps processing its events;
    // the keys that arrive meanwhile are turned away. The row holds what an
    // encode on the window's thread gives, the image keeps those bytes, so the next save
    // encodes nothing, and the file opens with the edited pixels.
    void editedImagesAreEncodedWhileTheWindowAnswers_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("saveAs");
        QTest::newRow("crop, Ctrl+S") << "crop" << false;
        QTest::newRow("merge, Ctrl+S") << "merge" << false;
        QTest::newRow("crop, Save As") << "crop" << true;
    }
    void editedImagesAreEncodedWhileTheWindowAnswers()
    {
        QFETCH(QString, edit);
        QFETCH(bool, saveAs);
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ImageCanvas *canvas = window.canvas;
        MovableImageItem *left = importedNoise(canvas, QSize(720, 720), 41, QPointF(0, 0));
        MovableImageItem *right = importedNoise(canvas, QSize(720, 720), 42, QPointF(800, 0));
        whenModal<QFileDialog>([](QFileDialog *dialog) { typeNameAndReturn(dialog, "edited"); });
        window.saveAs();
        QString path = temp->filePath("edited.crv");
        QCOMPARE(window.currentProjectPath(), path);

        canvas->scene->clearSelection();
        left->setSelected(true);
        if (edit == QLatin1String("crop")) {
            canvas->enterCropMode();
            canvas->cropSession.beginDrag(QPointF(60, 60));
            canvas->cropSession.updateDrag(QPointF(660, 660));
            canvas->applyCrop();
        } else {
            right->setSelected(true);
            canvas->mergeSelectedItems();
        }
        MovableImageItem *edited = imageWithoutBytes(*canvas);
        QVERIFY(edited);
        QVERIFY(edited->pixels.sizeInBytes() >= crvwrite::kRowOffThreadBytes);
        const int imagesBefore = int(boardImages(*canvas).size());
        const int entriesBefore = canvas->undoStack->count();

        Step encode;
        QList<QSize> encodedSizes;
        crvwrite::pixelEncodeWatcherForTests() = [&, step = watchStep(window, encode)](QSize size) {
            encodedSizes.append(size);
            if (encodedSizes.size() == 1) {
                // Everything selected, Delete and Ctrl+Z on the board: turned away.
                QMetaObject::invokeMethod(canvas, [canvas] {
                    for (QGraphicsItem *item : canvas->scene->items())
                        item->setSelected(true);
                    QTest::keyClick(canvas->viewport(), Qt::Key_Delete);
                    QTest::keyClick(canvas->viewport(), Qt::Key_Z, Qt::ControlModifier);
                }, Qt::QueuedConnection);
            }
            step();
        };
        if (saveAs) {
            path = temp->filePath("edited-as.crv");
            whenModal<QFileDialog>([](QFileDialog *dialog) { typeNameAndReturn(dialog, "edited-as"); });
            window.saveAs();
        } else {
            window.save();
        }

        QCOMPARE(encodedSizes, QList<QSize>{edited->pixels.size()});
        QVERIFY2(encode.thread && encode.thread != window.thread(), "the edited image was encoded in place");
        QVERIFY2(encode.answered, "the window processed no event while the edited image was encoded");
        QTest::qWait(50); // anything the save left queued
        QCOMPARE(window.currentProjectPath(), path);
        QVERIFY(canvas->undoStack->isClean());
        QCOMPARE(canvas->undoStack->count(), entriesBefore);
        QCOMPARE(window.toast->text(), QString("File saved"));
        QCOMPARE(int(boardImages(*canvas).size()), imagesBefore);

        // The row: the bytes and format an encode on this thread gives, now the image's own.
        const std::pair<QByteArray, QString> inPlace = encodedInPlace(edited->pixels, QStringLiteral("source"));
        QCOMPARE(inPlace.second, QString("png"));
        QVERIFY(edited->hasCurrentEncodedSource());
        QCOMPARE(edited->encodedFormat, inPlace.second);
        QVERIFY(edited->encodedBytes == inPlace.first);
        QVERIFY(readRows(path, "images").values().contains(inPlace.first));
        QCOMPARE(rowFormat(path, inPlace.first), inPlace.second);
        ImageCanvas reopened;
        QVERIFY(loadWith(Loader::Blocking, path, reopened));
        QCOMPARE(boardDifferences(recordBoard(canvas), recordBoard(&reopened), false), QStringList());
        for (MovableImageItem *image : boardImages(reopened)) {
            if (image->uuid == edited->uuid)
                QVERIFY(image->sourceImage() == edited->pixels);
        }

        // Saved again unchanged: nothing to encode, the row stays.
        window.save();
        QCOMPARE(encode.count, 1);
        QVERIFY(readRows(path, "images").values().contains(inPlace.first));
    }

    // The bytes a save stores for an image without file bytes are those an encode on the
    // calling thread gives, under each preference and through both writers, whether the
    // encode ran on another thread (large images, animations of large frames) or in place
    // (a small image). The item takes them as its own, so the next save encodes nothing.
    void storedBytesAreWhatAnEncodeInPlaceGives_data()
    {
        QTest::addColumn<bool>("animated");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("preference");
        QTest::addColumn<bool>("incremental");
        QTest::addColumn<bool>("offThread");
        QTest::newRow("pasted image, new file") << false << QSize(700, 500) << "source" << false << true;
        QTest::newRow("pasted image, saved again, png") << false << QSize(700, 500) << "png" << true << true;
        QTest::newRow("pasted image, saved again, tif") << false << QSize(700, 500) << "tif" << true << true;
        QTest::newRow("small pasted image, saved again") << false << QSize(200, 150) << "source" << true << false;
        QTest::newRow("cropped animation, new file") << true << QSize(400, 400) << "source" << false << true;
        QTest::newRow("cropped animation, saved again") << true << QSize(400, 400) << "source" << true << true;
    }
    void storedBytesAreWhatAnEncodeInPlaceGives()
    {
        QFETCH(bool, animated);
        QFETCH(QSize, size);
        QFETCH(QString, preference);
        QFETCH(bool, incremental);
        QFETCH(bool, offThread);
        QSettings().setValue("imageSaveFormat", preference);
        const QString path = temp->filePath("board.crv");
        ImageCanvas canvas;
        importedNoise(&canvas, QSize(64, 48), 1, QPointF(-200, 0));
        if (incremental)
            QVERIFY(saveReporting(path, canvas));

        MovableImageItem *pasted = nullptr;
        AnimatedImageItem *animation = nullptr;
        QByteArray expected;
        QString expectedFormat;
        if (animated) {
            animation = animationWithoutBytes(size, 50);
            canvas.addItem(animation);
            expected = frameBlobInPlace(animation);
        } else {
            pasted = new MovableImageItem(noiseImage(size, 51));
            canvas.addItem(pasted);
            std::tie(expected, expectedFormat) = encodedInPlace(pasted->pixels, preference);
            QCOMPARE(expectedFormat, QString(preference == "tif" ? "tif" : "png"));
        }
        QVERIFY(!expected.isEmpty());

        QList<QThread *> encodedOn;
        crvwrite::pixelEncodeWatcherForTests() = [&](QSize) { encodedOn.append(QThread::currentThread()); };
        QVERIFY(saveReporting(path, canvas));
        QCOMPARE(encodedOn.size(), 1);
        QCOMPARE(encodedOn.front() != QThread::currentThread(), offThread);

        if (animated) {
            QCOMPARE(readRows(path, "gifs").values(), QList<QByteArray>{expected});
            QVERIFY(animation->encodedAnimation == expected);
        } else {
            QVERIFY(readRows(path, "images").values().contains(expected));
            QCOMPARE(rowFormat(path, expected), expectedFormat);
            QVERIFY(pasted->hasCurrentEncodedSource());
            QVERIFY(pasted->encodedBytes == expected);
            QCOMPARE(pasted->encodedFormat, expectedFormat);
        }
        QVERIFY(saveReporting(path, canvas));
        QCOMPARE(encodedOn.size(), 1);
        QVERIFY(readRows(path, animated ? "gifs" : "images").values().contains(expected));
    }

    // New pixels that reach an image while the save encodes its old ones (nothing the
    // user does can, as input is turned away; work that finishes meanwhile could): the
    // file holds the pixels the encode started with, the image is not marked as stored
    // with its new pixels nor takes the old ones' bytes, and the next save stores the new
    // pixels. The same for an animation whose frames change while its frame blob is
    // written, at each blob the save writes, so that the blob that goes into the row
    // meets a change too. Through every writer: the update of the file in place, the full
    // rewrite of a Save As to a new file, and the full rewrite the update falls back to
    // when the file it would update holds no readable board.
    void pixelsChangedDuringTheEncodeAreStoredByTheNextSave_data()
    {
        QTest::addColumn<bool>("animated");
        QTest::addColumn<QString>("writer"); // "update", "save as" or "fallback"
        for (const bool animated : {false, true}) {
            for (const char *writer : {"update", "save as", "fallback"}) {
                QTest::addRow("%s, %s", animated ? "cropped animation" : "pasted image", writer)
                    << animated << QString::fromLatin1(writer);
            }
        }
    }
    void pixelsChangedDuringTheEncodeAreStoredByTheNextSave()
    {
        QFETCH(bool, animated);
        QFETCH(QString, writer);
        ImageCanvas canvas;
        importedNoise(&canvas, QSize(64, 48), 1, QPointF(-200, 0));
        QString path = temp->filePath("changed.crv");
        QVERIFY(saveReporting(path, canvas));
        if (writer == QLatin1String("save as")) {
            path = temp->filePath("changed-as.crv");
        } else if (writer == QLatin1String("fallback")) {
            // A damaged manifest: the update cannot tell which rows the file holds.
            QVERIFY(execStatements(path, {"UPDATE manifest SET data = 'no board here'"}));
        }

        // The pixels (frames) the item shows one after another: the first before the save,
        // each next one installed while the save encodes, and the bytes each stores as.
        MovableImageItem *item = nullptr;
        AnimatedImageItem *animation = nullptr;
        QList<std::function<void()>> versions;
        QList<QByteArray> stored;
        if (animated) {
            for (const quint32 seed : {60u, 70u, 80u}) {
                const std::unique_ptr<AnimatedImageItem> frames(animationWithoutBytes(QSize(400, 400), seed));
                stored.append(frameBlobInPlace(frames.get()));
                versions.append([&animation, frames = frames->frames, delays = frames->delays] {
                    animation->setFrames(QList<QImage>(frames), QList<int>(delays), QByteArray());
                });
            }
            animation = animationWithoutBytes(QSize(400, 400), 60);
            item = animation;
        } else {
            for (const quint32 seed : {61u, 62u}) {
                const QImage pixels = noiseImage(QSize(700, 500), seed);
                stored.append(encodedInPlace(pixels, QStringLiteral("source")).first);
                versions.append([&item, pixels] {
                    item->setSourceImage(pixels);
                    item->markPixelsEdited();
                });
            }
            item = new MovableImageItem(noiseImage(QSize(700, 500), 61));
        }
        canvas.addItem(item);
        const char *table = animated ? "gifs" : "images";

        int shown = 0; // the index of the version the item shows
        const std::function<void()> showNext = [&] { versions.at(++shown)(); };
        int encodes = 0;
        crvwrite::pixelEncodeWatcherForTests() = [&](QSize) {
            ++encodes;
            if (shown + 1 == versions.size())
                return;
            if (QThread::currentThread() == canvas.thread())
                showNext();
            else
                QMetaObject::invokeMethod(&canvas, showNext, Qt::BlockingQueuedConnection);
        };
        QVERIFY(saveReporting(path, canvas));
        QCOMPARE(shown, versions.size() - 1); // each change came during an encode of this save
        const QByteArray &lastEncoded = stored.at(shown - 1);
        const QByteArray &current = stored.at(shown);
        QVERIFY2(readRows(path, table).values().contains(lastEncoded), "the row holds other pixels than encoded");
        QVERIFY2(item->storedPixelGeneration != item->pixelGeneration,
                 "the image is marked as stored with pixels the file does not hold");
        if (animated) {
            QVERIFY2(animation->encodedAnimation.isEmpty() || animation->encodedAnimation == current,
                     "the new frames took the old frames' blob");
        } else {
            QVERIFY2(!item->hasCurrentEncodedSource(), "the new pixels took the old pixels' bytes");
        }

        // Saved again (the update of the file just written): the new pixels, encoded once.
        const int encodesBefore = encodes;
        QVERIFY(saveReporting(path, canvas));
        QCOMPARE(encodes, encodesBefore + 1);
        QVERIFY2(readRows(path, table).values().contains(current), "the next save did not store the new pixels");
        QVERIFY(!readRows(path, table).values().contains(lastEncoded));
        QCOMPARE(item->storedPixelGeneration, item->pixelGeneration);
        QVERIFY(animated ? animation->encodedAnimation == current : item->encodedBytes == current);
    }
};

CORVANA_TEST_MAIN(TestEditedImageSave)
#include "tst_editedimagesave.moc"
