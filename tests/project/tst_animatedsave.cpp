// Animations in project files, backups and clipboard fragments: their frames, timing, shown
// frame and playing state survive every writer and both loaders; an incremental save
// leaves the row of an unchanged animation alone and rewrites the row of one whose frames
// changed; bytes that no longer decode are kept and saved back; the memory report and the
// image facts count the frames.

#include "TestMain.h"

#include "BoardFixtures.h"
#include "BoardLoading.h"
#include "BoardRecord.h"
#include "ProjectTestLoader.h"
#include "SaveRoundTrip.h"
#include "TestImages.h"
#include "canvas/ImageCanvas.h"
#include "items/AnimatedImageItem.h"
#include "items/AnimationClock.h"
#include "items/MovableImageItem.h"
#include "items/MovableTextItem.h"
#include "project/CrvFormat.h"
#include "project/CrvFragment.h"
#include "render/MemoryStats.h"

#include <QGraphicsScene>
#include <QJsonArray>
#include <QTemporaryDir>

using namespace corvana::test;

namespace {

// The animation clock stands still at this time unless a test moves it.
qint64 clockNow = 100000;

// A GIF89a file of 8 x 6 frames over a four-colour palette, frame i painted with index
// (x + 2y + i) % 4, one graphics control block per frame with its delay in ms (rounded
// down to the format's hundredths). The pixel codes are written at the smallest LZW code
// size with a clear code before every pair, so the code width never grows.
QByteArray gifFile(const QList<int> &delaysMs)
{
    constexpr int w = 8, h = 6;
    QByteArray out("GIF89a");
    auto le16 = [&out](int v) {
        out.append(char(v & 0xff));
        out.append(char((v >> 8) & 0xff));
    };
    le16(w);
    le16(h);
    out.append(char(0xF1)); // global colour table of 4 entries
    out.append(char(0));
    out.append(char(0));
    const unsigned char palette[12] = {230, 30, 30, 30, 200, 40, 40, 60, 220, 250, 250, 250};
    out.append(reinterpret_cast<const char *>(palette), 12);
    out.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (int i = 0; i < delaysMs.size(); ++i) {
        out.append("\x21\xF9\x04\x00", 4);
        le16(delaysMs.at(i) / 10);
        out.append("\x00\x00", 2);
        out.append(char(0x2C));
        le16(0);
        le16(0);
        le16(w);
        le16(h);
        out.append(char(0));
        out.append(char(2)); // minimum code size: codes of 3 bits, clear 4, end 5
        QByteArray data;
        quint32 bits = 0;
        int count = 0;
        auto code = [&](int c) {
            bits |= quint32(c) << count;
            count += 3;
            while (count >= 8) {
                data.append(char(bits & 0xff));
                bits >>= 8;
                count -= 8;
            }
        };
        for (int p = 0; p < w * h; ++p) {
            if (p % 2 == 0)
                code(4);
            code((p % w + 2 * (p / w) + i) % 4);
        }
        code(5);
        if (count > 0)
            data.append(char(bits & 0xff));
        for (qsizetype at = 0; at < data.size(); at += 255) {
            const QByteArray block = data.mid(at, 255);
            out.append(char(block.size()));
            out.append(block);
        }
        out.append(char(0));
    }
    out.append(char(0x3B));
    return out;
}

AnimatedImageItem *animationWithUuid(ImageCanvas &canvas, const QUuid &uuid)
{
    for (AnimatedImageItem *item : boardItemsOf<AnimatedImageItem>(canvas)) {
        if (item->uuid == uuid)
            return item;
    }
    return nullptr;
}

AnimatedImageItem *addAnimation(ImageCanvas &canvas, const QByteArray &bytes, QPointF pos)
{
    auto *item = new AnimatedImageItem(bytes);
    item->setPos(pos);
    canvas.addItem(item);
    return item;
}

// Frames made on the board (as a crop makes them): no file bytes, a frame blob on saving.
QList<QImage> patternFrames(int count, QSize size, int seed)
{
    QList<QImage> frames;
    for (int i = 0; i < count; ++i)
        frames.append(patternImage(size, seed + i));
    return frames;
}

// A still image, a GIF paused on its third frame, an animation of board-made frames
// playing from its second frame with two of four delays given, greyscale and placed away
// from every default, and a GIF of one frame (never plays).
struct AnimatedBoard
{
    AnimatedImageItem *paused = nullptr;
    AnimatedImageItem *playing = nullptr;
    AnimatedImageItem *single = nullptr;
};

AnimatedBoard buildAnimatedBoard(ImageCanvas &canvas)
{
    AnimatedBoard board;
    addPatternImage(canvas, QSize(30, 20), 5);

    board.paused = addAnimation(canvas, gifFile({40, 50, 30}), QPointF(-120, 40));
    board.paused->sourcePath = QStringLiteral("/pictures/spinner.gif");
    board.paused->exportName = QStringLiteral("spinner");
    board.paused->pause();
    board.paused->setCurrentFrame(2);

    board.playing = addAnimation(canvas, gifFile({40, 40}), QPointF(200, -60));
    board.playing->setFrames(patternFrames(4, QSize(12, 9), 20), {40, 60}, QByteArray());
    board.playing->setCurrentFrame(1);
    board.playing->setScale(2.5);
    board.playing->setRotation(30);
    board.playing->setOpacity(0.6);
    board.playing->setFlippedH(true);
    board.playing->setGreyscale(true);

    board.single = addAnimation(canvas, gifFile({70}), QPointF(0, 300));
    return board;
}

QStringList recordDifferences(ImageCanvas &before, ImageCanvas &after)
{
    return boardDifferences(recordBoard(&before), recordBoard(&after), false);
}

QStringList gifRowsInOrder(const QString &path)
{
    const QString rows = queryValue(path, QStringLiteral("SELECT group_concat(id, ',') FROM (SELECT id FROM gifs ORDER BY id)"))
                             .toString();
    return rows.isEmpty() ? QStringList() : rows.split(QLatin1Char(','));
}

// Writes to the gifs table, recorded by triggers the test puts into the file.
bool installGifAudit(const QString &path)
{
    return execStatements(path, {
        QStringLiteral("CREATE TABLE audit (what TEXT, row INTEGER)"),
        QStringLiteral("CREATE TRIGGER audit_i AFTER INSERT ON gifs BEGIN INSERT INTO audit VALUES ('insert', NEW.id); END"),
        QStringLiteral("CREATE TRIGGER audit_u AFTER UPDATE ON gifs BEGIN INSERT INTO audit VALUES ('update', NEW.id); END"),
        QStringLiteral("CREATE TRIGGER audit_d AFTER DELETE ON gifs BEGIN INSERT INTO audit VALUES ('delete', OLD.id); END"),
    });
}

QStringList takeAudit(const QString &path)
{
    const QString log =
        queryValue(path, QStringLiteral("SELECT group_concat(what || ' ' || row, ', ') FROM audit")).toString();
    execStatements(path, {QStringLiteral("DELETE FROM audit")});
    return log.isEmpty() ? QStringList() : log.split(QStringLiteral(", "));
}

int gifIdOf(const QString &path, const MovableImageItem *item)
{
    for (const QJsonValue &value : readManifest(path).value(QStringLiteral("gifs")).toArray()) {
        if (value.toObject().value(QStringLiteral("uuid")).toString() == item->uuid.toString(QUuid::WithoutBraces))
            return value.toObject().value(QStringLiteral("gif_id")).toInt(-1);
    }
    return -1;
}

} // namespace

class TestAnimatedSave : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        AnimationClock::instance()->setTimeSource([] { return clockNow; });
    }

    void cleanupTestCase() { AnimationClock::instance()->setTimeSource({}); }

    void everySaveAndBothLoadersKeepTheAnimations_data() { addSaveRoundTripRows(); }
    void everySaveAndBothLoadersKeepTheAnimations()
    {
        QFETCH(int, save);
        QFETCH(int, loader);
        ImageCanvas source;
        AnimatedBoard board = buildAnimatedBoard(source);
        QVERIFY(board.paused->isAnimated());
        QVERIFY(!board.paused->isPlaying());
        QVERIFY(board.playing->isPlaying());
        QVERIFY(!board.single->isAnimated());
        // Before the incremental save the file holds an older board: one animation leaves,
        // one arrives, one gets new frames, one shows another frame.
        AnimatedImageItem *leaving = Save(save) == Save::Incremental
                                         ? addAnimation(source, gifFile({30, 30, 30, 30}), QPointF(500, 500))
                                         : nullptr;
        const auto change = [&source, &board, leaving] {
            source.removeItem(leaving);
            delete leaving;
            board.paused->setCurrentFrame(1);
            board.playing->setFrames(patternFrames(3, QSize(10, 7), 60), {90, 25, 45}, QByteArray());
            addAnimation(source, gifFile({100, 200}), QPointF(-300, -300))->pause();
        };
        ImageCanvas target;
        // Every key the writer stores, and beside it each animation's frames, frame ends,
        // shown frame and playing state read from the items themselves; no load problem.
        const SaveRoundTrip trip =
            runSaveRoundTrip(Save(save), Loader(loader),
                             dir.filePath(QStringLiteral("animated-%1-%2.crv").arg(save).arg(loader)), source, target,
                             change, QStringLiteral("anim_backup"));
        QVERIFY2(trip.failures.isEmpty(), qPrintable(trip.failures.join(QLatin1Char('\n'))));
        QCOMPARE(boardItemsOf<AnimatedImageItem>(target).size(), boardItemsOf<AnimatedImageItem>(source).size());
        // The GIF keeps its own file bytes; the board-made frames come back from their blob.
        AnimatedImageItem *paused = animationWithUuid(target, board.paused->uuid);
        QVERIFY(paused);
        QCOMPARE(paused->encodedAnimation, board.paused->encodedAnimation);
        QVERIFY(paused->encodedAnimation.startsWith("GIF89a"));
        QCOMPARE(paused->frameEnds, QList<qint64>({40, 90, 120}));
        AnimatedImageItem *playing = animationWithUuid(target, board.playing->uuid);
        QVERIFY(playing);
        QVERIFY(playing->isPlaying());
        QVERIFY(playing->encodedAnimation.startsWith("CRVF"));
        QCOMPARE(playing->frames, board.playing->frames);
        // The loaded animations play on the one clock like the source ones.
        QVERIFY(AnimationClock::instance()->playingItems().contains(playing));
        QVERIFY(!AnimationClock::instance()->playingItems().contains(paused));
    }

    void incrementalSavesWriteOnlyTheRowsOfChangedAnimations()
    {
        const QString file = dir.filePath(QStringLiteral("rows.crv"));
        ImageCanvas canvas;
        AnimatedBoard board = buildAnimatedBoard(canvas);
        SaveError error;
        QVERIFY(CrvFormat::saveFull(file, &canvas, {}, &error));
        QCOMPARE(gifRowsInOrder(file), QStringList({"0", "1", "2"}));
        QVERIFY(installGifAudit(file));

        // Unchanged, and then only playback changed: the manifest alone is rewritten.
        QVERIFY(CrvFormat::saveIncremental(file, &canvas, {}, &error));
        QCOMPARE(takeAudit(file), QStringList());
        board.playing->pause();
        board.paused->stepForward();
        QVERIFY(CrvFormat::saveIncremental(file, &canvas, {}, &error));
        QCOMPARE(takeAudit(file), QStringList());
        const QJsonArray gifs = readManifest(file).value(QStringLiteral("gifs")).toArray();
        QCOMPARE(gifs.at(1).toObject().value(QStringLiteral("is_playing")).toBool(true), false);
        QCOMPARE(gifs.at(0).toObject().value(QStringLiteral("current_frame")).toInt(), 0);

        // New frames (a crop, a reload) rewrite that animation's row under its id.
        const int rowOfPlaying = gifIdOf(file, board.playing);
        board.playing->setFrames(patternFrames(2, QSize(5, 5), 90), {300, 300}, QByteArray());
        QVERIFY(CrvFormat::saveIncremental(file, &canvas, {}, &error));
        QCOMPARE(takeAudit(file), QStringList({QStringLiteral("update %1").arg(rowOfPlaying)}));
        QCOMPARE(gifIdOf(file, board.playing), rowOfPlaying);

        // A removed animation's row goes; a new one takes the next id.
        const int rowOfSingle = gifIdOf(file, board.single);
        canvas.removeItem(board.single);
        delete board.single;
        AnimatedImageItem *added = addAnimation(canvas, gifFile({60, 60}), QPointF(40, 40));
        QVERIFY(CrvFormat::saveIncremental(file, &canvas, {}, &error));
        QCOMPARE(takeAudit(file), QStringList({QStringLiteral("insert 3"), QStringLiteral("delete %1").arg(rowOfSingle)}));
        QCOMPARE(gifIdOf(file, added), 3);

        // A board opened from the file saves back without touching a row, with either loader.
        for (Loader loader : {Loader::Blocking, Loader::Progressive}) {
            ImageCanvas reopened;
            QVERIFY(loadWith(loader, file, reopened));
            const QStringList differences = recordDifferences(canvas, reopened);
            QVERIFY2(differences.isEmpty(), qPrintable(differences.join(QLatin1Char('\n'))));
            QVERIFY(CrvFormat::saveIncremental(file, &reopened, {}, &error));
            QCOMPARE(takeAudit(file), QStringList());
        }
    }

    void undecodableRowKeepsItsBytesAndTheRestLoads_data() { addBothLoaderRows(); }
    void undecodableRowKeepsItsBytesAndTheRestLoads()
    {
        QFETCH(int, loader);
        const QString file = dir.filePath(QStringLiteral("damaged-%1.crv").arg(loader));
        ImageCanvas source;
        AnimatedBoard board = buildAnimatedBoard(source);
        auto *note = new MovableTextItem(QStringLiteral("beside the animations"));
        source.addItem(note);
        SaveError error;
        QVERIFY(CrvFormat::saveFull(file, &source, {}, &error));
        const int damagedRow = gifIdOf(file, board.paused);
        const QByteArray damaged("these bytes are no animation any reader knows");
        QVERIFY(execStatements(file, {QStringLiteral("UPDATE gifs SET gif_data = x'%1' WHERE id = %2")
                                          .arg(QString::fromLatin1(damaged.toHex()))
                                          .arg(damagedRow)}));

        ImageCanvas target;
        QVERIFY(loadWith(Loader(loader), file, target));
        // The damaged animation is an item without frames that holds the stored bytes; the
        // user is told of one unreadable image.
        AnimatedImageItem *frameless = animationWithUuid(target, board.paused->uuid);
        QVERIFY(frameless);
        QVERIFY(frameless->frames.isEmpty());
        QCOMPARE(frameless->encodedAnimation, damaged);
        QCOMPARE(target.lastLoadProblems.images, 1);
        QCOMPARE(target.lastLoadProblems.total(), 1);
        // Everything else arrived whole.
        QVERIFY(animationWithUuid(target, board.playing->uuid));
        QCOMPARE(animationWithUuid(target, board.playing->uuid)->frames, board.playing->frames);
        QVERIFY(animationWithUuid(target, board.single->uuid));
        QCOMPARE(boardItemsOf<MovableTextItem>(target).size(), size_t(1));
        std::vector<MovableImageItem *> stills;
        for (MovableImageItem *item : boardImages(target)) {
            if (!dynamic_cast<AnimatedImageItem *>(item) && !dynamic_cast<MovableTextItem *>(item))
                stills.push_back(item);
        }
        QCOMPARE(stills.size(), size_t(1));
        QVERIFY(!stills.front()->pixels.isNull());

        // Saved back in place, and to a new file, and as a backup: the bytes stay.
        QVERIFY(CrvFormat::saveIncremental(file, &target, {}, &error));
        QCOMPARE(readRows(file, QStringLiteral("gifs")).value(damagedRow), damaged);
        const QString copy = dir.filePath(QStringLiteral("damaged-copy-%1.crv").arg(loader));
        QVERIFY(CrvFormat::saveFull(copy, &target, {}, &error));
        QCOMPARE(readRows(copy, QStringLiteral("gifs")).value(gifIdOf(copy, frameless)), damaged);
        const QString backup = dir.filePath(QStringLiteral("damaged-backup-%1.crv").arg(loader));
        QVERIFY(CrvFormat::writeSnapshot(backup, CrvFormat::captureSaveData(&target), QStringLiteral("anim_backup")));
        QCOMPARE(readRows(backup, QStringLiteral("gifs")).value(gifIdOf(backup, frameless)), damaged);
    }

    void copiedAnimationsPasteWithTheirFramesAndPlayback()
    {
        ImageCanvas source;
        AnimatedBoard board = buildAnimatedBoard(source);
        const std::optional<CrvFragment::Fragment> decoded = CrvFragment::decode(
            CrvFragment::encode(CrvFragment::fromSelection({}, {board.paused, board.playing}, QPointF())));
        QVERIFY(decoded);
        QCOMPARE(decoded->data.gifs.size(), 2);

        ImageCanvas target;
        const CrvFragment::Pasted pasted = CrvFragment::materialize(&target, decoded->data, QPointF(10, 10));
        QCOMPARE(pasted.items.size(), size_t(2));
        const std::vector<AnimatedImageItem *> animations = boardItemsOf<AnimatedImageItem>(target);
        QCOMPARE(animations.size(), size_t(2));
        for (AnimatedImageItem *copy : animations) {
            AnimatedImageItem *original = copy->frames == board.paused->frames ? board.paused : board.playing;
            QCOMPARE(copy->frames, original->frames);
            QCOMPARE(copy->frameEnds, original->frameEnds);
            QCOMPARE(copy->currentFrame, original->currentFrame);
            QCOMPARE(copy->isPlaying(), original->isPlaying());
            QCOMPARE(copy->greyscale, original->greyscale);
            QCOMPARE(copy->pos(), original->pos() + QPointF(10, 10));
            QVERIFY(copy->uuid != original->uuid);
        }
    }

    void memoryReportAndImageFactsCountTheFrames()
    {
        ImageCanvas canvas;
        AnimatedBoard board = buildAnimatedBoard(canvas);
        const MemoryStats stats = collectMemoryStats(&canvas);
        // The two animations of several frames hold 3 frames of 8 x 6 and 4 of 12 x 9; the
        // one-frame GIF is a still picture like the still image.
        QCOMPARE(stats.animationBytes, qint64(3 * 8 * 6 * 4 + 4 * 12 * 9 * 4));
        QCOMPARE(stats.stillImageCount, 2);

        const auto facts = [&canvas](const MovableImageItem *item) {
            return canvas.metadataStore.get(item->uuid.toString(QUuid::WithoutBraces));
        };
        QVERIFY(facts(board.paused));
        QCOMPARE(facts(board.paused)->frameCount, 3);
        QCOMPARE(facts(board.single)->frameCount, 1);
        auto *still = new MovableImageItem(patternImage(QSize(4, 4)));
        canvas.addItem(still);
        QCOMPARE(facts(still)->frameCount, 0);
    }
};

CORVANA_TEST_MAIN(TestAnimatedSave)
#include "tst_animatedsave.moc"
