/*
 * Builds small animations in memory, as GIF bytes, frame blobs or plain image lists, gives them to
 * AnimatedImageItem and checks decoding, timing, playback and what is saved again. Frames are
 * filled with a single colour, so one corner pixel tells which frame is shown. Time comes from a
 * variable that the tests advance by hand, calling the clock's onTimeout() where a tick is wanted.
 * The clock and the decode limit are shared by all items, so init() and cleanup() set them up and
 * put them back around each test.
 */
#include "AnimationFixtures.h"
#include "TestMain.h"

#include "items/AnimatedImageItem.h"
#include "items/AnimationClock.h"
#include "transfer/DecodeBudget.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

#include <limits>
#include <memory>

namespace {

// A GIF89a of solid-colour frames, written the way any encoder may: a global palette of
// 256 entries, one graphic control block per frame (delay in hundredths of a second) and
// LZW data made of literal codes only (a clear code every 250 codes keeps them 9 bits
// wide), so every decoder reads it.
QByteArray solidGif(QSize size, const QList<QRgb> &colours, const QList<int> &delaysCs)
{
    QByteArray out("GIF89a");
    // GIF stores 16-bit numbers low byte first: 300 goes out as 0x2c, 0x01.
    auto put16 = [&out](int v) {
        out.append(char(v & 0xff));
        out.append(char((v >> 8) & 0xff));
    };
    put16(size.width());
    put16(size.height());
    out.append(char(0xf7)); // global table, 8 bits per colour, 256 entries
    out.append(char(0));
    out.append(char(0));
    // Entries past the given colours are black, as the table must have all 256 that its size field
    // announces. Frame f is later drawn with palette index f, so the list may hold at most 256
    // colours.
    for (int i = 0; i < 256; ++i) {
        const QRgb c = i < colours.size() ? colours.at(i) : 0;
        out.append(char(qRed(c)));
        out.append(char(qGreen(c)));
        out.append(char(qBlue(c)));
    }
    // The length is given because the data contains zero bytes, at which a plain string append
    // would stop: 3 bytes of header, 11 of name and 5 of loop data make 19.
    out.append("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19); // loop forever
    for (int f = 0; f < colours.size(); ++f) {
        out.append("\x21\xf9\x04", 3);
        out.append(char(0x04)); // disposal: leave in place
        // value() gives 0 for a frame that has no entry in the list.
        put16(delaysCs.value(f));
        out.append(char(0));
        out.append(char(0));
        out.append(char(0x2c));
        put16(0);
        put16(0);
        put16(size.width());
        put16(size.height());
        out.append(char(0));
        out.append(char(8)); // LZW minimum code size
        QByteArray bits;
        quint32 acc = 0;
        int nbits = 0;
        // Packs 9-bit codes into bytes, lowest bit first. In frame 1 the clear code 256 sends the
        // byte 0x00 and leaves a single 1 bit; the literal 1 is then placed above it, which sends
        // 0x03 and leaves two bits for the next code.
        auto code = [&](int c) {
            acc |= quint32(c) << nbits;
            nbits += 9;
            while (nbits >= 8) {
                bits.append(char(acc & 0xff));
                acc >>= 8;
                nbits -= 8;
            }
        };
        const int pixels = size.width() * size.height();
        for (int p = 0; p < pixels; ++p) {
            // A decoder adds a table entry for each code after the first one following a clear.
            // 250 literals add 249 entries, numbered 258 to 506, which stays below 512, where
            // codes would grow to 10 bits.
            if (p % 250 == 0)
                code(256);
            code(f);
        }
        code(257);
        // The end code rarely finishes on a byte boundary; the bits left over go out in one last
        // byte, padded with zeros.
        if (nbits > 0)
            bits.append(char(acc & 0xff));
        // Image data travels in blocks of at most 255 bytes, each led by its length, and a zero
        // length ends them. A frame of 100 x 80 has 8000 pixels, 32 clear codes and an end code:
        // 9038 bytes, so 35 full blocks and one of 113.
        for (qsizetype at = 0; at < bits.size(); at += 255) {
            const qsizetype n = qMin<qsizetype>(255, bits.size() - at);
            out.append(char(n));
            out.append(bits.mid(at, n));
        }
        out.append(char(0));
    }
    out.append(char(0x3b));
    return out;
}

const QList<QRgb> kColours = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 0),
                              qRgb(0, 255, 255)};

QImage solidFrame(QSize size, QRgb colour)
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(QColor(colour));
    return image;
}

// The colours repeat after five frames, so a test that tells frames apart by colour should not use
// more than five.
QList<QImage> solidFrames(int count, QSize size = QSize(8, 6))
{
    QList<QImage> frames;
    for (int i = 0; i < count; ++i)
        frames.append(solidFrame(size, kColours.at(i % kColours.size())));
    return frames;
}

// Fixes the byte order whatever the host's is: 25 becomes 19 00 00 00 in hex.
QByteArray le32(qint32 v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A blob laid out by hand: magic, version, count, then (delay, length, bytes) records.
QByteArray handBlob(qint32 version, qint32 count, const QList<QPair<qint32, QByteArray>> &records)
{
    // The count is written as passed in and not derived from the records, so that tests can
    // announce more or fewer records than follow.
    QByteArray blob = "CRVF" + le32(version) + le32(count);
    for (const auto &record : records)
        blob += le32(record.first) + le32(qint32(record.second.size())) + record.second;
    return blob;
}

QRgb pixelAt(const QImage &image)
{
    // Alpha is forced to opaque, so comparisons with kColours are about colour alone.
    return image.pixel(0, 0) | 0xff000000;
}

// An item with the given frames and delays, built the way crops and reloads build them.
std::unique_ptr<AnimatedImageItem> itemWith(int frameCount, QList<int> delays)
{
    // The item begins paused, unlike one constructed from animated bytes, so tests call play()
    // themselves. Having no source bytes, it has to write a blob when encodedFrames() is called.
    auto item = std::make_unique<AnimatedImageItem>(QByteArray());
    item->setFrames(solidFrames(frameCount), std::move(delays), QByteArray());
    return item;
}

} // namespace

// Tests do not wait for the clock's timer: they add to now and either ask an item directly or call
// onTimeout(). An item that should be playing on a real clock would therefore show nothing new
// here.
class TestAnimatedImage : public QObject
{
    Q_OBJECT

    qint64 now = 0;

private slots:
    void init()
    {
        now = 1000;
        // The lambda reads now through this, so it must be taken out again in cleanup() before the
        // test object goes away.
        AnimationClock::instance()->setTimeSource([this] { return now; });
    }
    void cleanup()
    {
        // The test's own items have been destroyed by this point, so an entry still in the list
        // would point to a dead item.
        QVERIFY(AnimationClock::instance()->playingItems().isEmpty());
        AnimationClock::instance()->setTimeSource({});
        DecodeBudget::setDefaultLimit(0);
    }

    void timing_data()
    {
        QTest::addColumn<int>("frameCount");
        QTest::addColumn<QList<int>>("delays");
        QTest::addColumn<QList<int>>("clampedDelays");
        QTest::addColumn<QList<qint64>>("frameEnds");
        // Loop positions and, for each, the frame shown and the ms until it changes.
        QTest::addColumn<QList<qint64>>("positions");
        QTest::addColumn<QList<int>>("shown");
        QTest::addColumn<QList<qint64>>("untilNext");

        // Delays below 20 ms are raised to 20, so the frames end at 20, 70 and 100. An end belongs
        // to the next frame: position 20 already shows frame 1. Position 125 is 25 into the second
        // loop, 45 ms before frame 1 ends at 70. Position -1, before the loop's origin, wraps to
        // 99, the last millisecond of frame 2.
        QTest::newRow("delays 0, 50, 30")
            << 3 << QList<int>{0, 50, 30} << QList<int>{20, 50, 30} << QList<qint64>{20, 70, 100}
            << QList<qint64>{0, 19, 20, 25, 69, 70, 99, 100, 125, -1}
            << QList<int>{0, 0, 1, 1, 1, 2, 2, 0, 1, 2} << QList<qint64>{20, 1, 50, 45, 1, 30, 1, 20, 45, 1};
        // Two frames have no delay and last 100 ms each, which puts their ends at 120 + 100 = 220
        // and at 320. The item's own delay list is not padded and keeps three entries.
        QTest::newRow("five frames, three delays")
            << 5 << QList<int>{40, 40, 40} << QList<int>{40, 40, 40} << QList<qint64>{40, 80, 120, 220, 320}
            << QList<qint64>{119, 120, 219, 220, 319} << QList<int>{2, 3, 3, 4, 4}
            << QList<qint64>{1, 100, 1, 100, 1};
        QTest::newRow("exactly 20 stays") << 2 << QList<int>{20, 19} << QList<int>{20, 20}
                                          << QList<qint64>{20, 40} << QList<qint64>{39} << QList<int>{1}
                                          << QList<qint64>{1};
    }
    void timing()
    {
        QFETCH(int, frameCount);
        QFETCH(QList<int>, delays);
        QFETCH(QList<int>, clampedDelays);
        QFETCH(QList<qint64>, frameEnds);
        QFETCH(QList<qint64>, positions);
        QFETCH(QList<int>, shown);
        QFETCH(QList<qint64>, untilNext);

        auto item = itemWith(frameCount, delays);
        QCOMPARE(item->delays, clampedDelays);
        QCOMPARE(item->frameEnds, frameEnds);
        QCOMPARE(item->totalMs, frameEnds.last());
        QVERIFY(item->isAnimated());
        // Sets the loop's origin, so that 5000 plus a position is a time at exactly that position
        // in the loop.
        item->syncStartTime(5000);
        for (int i = 0; i < positions.size(); ++i) {
            QCOMPARE(item->frameAtTime(5000 + positions[i]), shown[i]);
            QCOMPARE(item->msUntilNextFrame(5000 + positions[i]), untilNext[i]);
        }
        // The blob writer writes 100 for frames without a delay entry.
        QList<QImage> frames;
        QList<int> readDelays;
        // The delays written are the raised ones: a 0 given to the item is read back as 20.
        QVERIFY(decodeFrameBlob(item->encodedFrames(), &frames, &readDelays));
        QList<int> written = clampedDelays;
        while (written.size() < frameCount)
            written.append(100);
        QCOMPARE(readDelays, written);
    }

    void untimedItems()
    {
        // Bytes that cannot be decoded give an item without frames, but the bytes are kept and
        // come back unchanged from encodedFrames().
        auto none = std::make_unique<AnimatedImageItem>(QByteArray("not an image at all"));
        auto one = itemWith(1, {50});
        for (AnimatedImageItem *item : {none.get(), one.get()}) {
            item->play();
            QVERIFY(!item->isPlaying());
            QVERIFY(!item->isAnimated());
            QCOMPARE(item->totalMs, 0);
            QVERIFY(item->frameEnds.isEmpty());
            QCOMPARE(item->frameAtTime(12345), 0);
            // The largest qint64 says that no frame change is due, however long one waits.
            QCOMPARE(item->msUntilNextFrame(12345), std::numeric_limits<qint64>::max());
        }
        QVERIFY(none->displayImage().isNull());
        QCOMPARE(none->encodedFrames(), QByteArray("not an image at all"));
        QCOMPARE(pixelAt(one->displayImage()), kColours[0]);
    }

    // loopStart is the loop position at which the shown frame begins, since choosing a frame by
    // hand moves playback to that frame's start.
    void setCurrentFrameClamps_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("shown");
        QTest::addColumn<qint64>("loopStart");
        // Frames of 20, 50, 30 ms: starts 0, 20, 70.
        QTest::newRow("paused -5") << false << -5 << 0 << qint64(0);
        QTest::newRow("paused 1") << false << 1 << 1 << qint64(20);
        QTest::newRow("paused count+3") << false << 6 << 2 << qint64(70);
        QTest::newRow("playing -5") << true << -5 << 0 << qint64(0);
        QTest::newRow("playing count+3") << true << 6 << 2 << qint64(70);
    }
    void setCurrentFrameClamps()
    {
        QFETCH(bool, playing);
        QFETCH(int, index);
        QFETCH(int, shown);
        QFETCH(qint64, loopStart);
        auto item = itemWith(3, {0, 50, 30});
        if (playing)
            item->play();
        QSignalSpy changed(item.get(), &AnimatedImageItem::frameChanged);
        const int serialBefore = item->displaySerial();
        item->setCurrentFrame(index);
        QCOMPARE(item->currentFrame, shown);
        QCOMPARE(pixelAt(item->displayImage()), kColours[shown]);
        // One signal and one step of the serial are expected even when the clamped index is the
        // frame already shown, as -5 is on a new item.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(item->displaySerial(), serialBefore + 1);
        QCOMPARE(item->isPlaying(), playing);
        if (playing) {
            // A playing item keeps its place as an origin in clock time, a paused one as a
            // position. For frame 2 the origin is 1000 - 70 = 930, which puts the current time 70
            // ms into the loop.
            QCOMPARE(item->originMs, now - loopStart);
            QCOMPARE(item->frameAtTime(now), shown);
            item->pause();
        } else {
            QCOMPARE(item->pausedPosMs, loopStart);
        }
    }

    void stepping()
    {
        auto item = itemWith(3, {100, 100, 100});
        item->play();
        QVERIFY(item->isPlaying());
        // Stepping back from frame 0 wraps to the last frame and pauses the item. As nothing else
        // is playing, the clock's timer has to stop with it.
        item->stepBackward();
        QCOMPARE(item->currentFrame, 2);
        QVERIFY(!item->isPlaying());
        QVERIFY(!AnimationClock::instance()->isTimerActive());
        item->stepForward();
        QCOMPARE(item->currentFrame, 0);
        item->stepForward();
        QCOMPARE(item->currentFrame, 1);
        // Playing again continues from the stepped frame.
        now += 500;
        item->play();
        QCOMPARE(item->frameAtTime(now), 1);
        // The 500 ms spent paused do not count: playback resumes at position 100, the start of
        // frame 1, with all of its 100 ms ahead.
        QCOMPARE(item->msUntilNextFrame(now), 100);
        item->pause();
    }

    void pauseKeepsPosition()
    {
        auto item = itemWith(3, {0, 50, 30});
        item->play();
        const qint64 started = now;
        now = started + 275; // position 75 in the loop of 100: frame 2
        QSignalSpy changed(item.get(), &AnimatedImageItem::frameChanged);
        // No tick has run since play(), so pause() itself has to work out the frame due and
        // announce it: 275 modulo 100 is 75, which lies between 70 and 100, in frame 2.
        item->pause();
        QCOMPARE(item->pausedPosMs, 75);
        QCOMPARE(item->currentFrame, 2);
        QCOMPARE(changed.count(), 1);
        now += 10000;
        item->play();
        QCOMPARE(item->frameAtTime(now), 2);
        // The 10 seconds of pause are left out, so 100 - 75 = 25 ms of the frame remain.
        QCOMPARE(item->msUntilNextFrame(now), 25);
        item->pause();
    }

    void syncedItemsShowTheSameFrame()
    {
        auto a = itemWith(4, {30, 70, 20, 50});
        auto b = itemWith(4, {30, 70, 20, 50});
        a->play();
        now += 37;
        b->play();
        // The two items began 37 ms apart; giving both the same origin is what brings them
        // together. The 40 ticks of 17 ms then cover 680 ms, four rounds of the 170 ms loop.
        a->syncStartTime(now);
        b->syncStartTime(now);
        for (int tick = 0; tick < 40; ++tick) {
            now += 17;
            AnimationClock::instance()->onTimeout();
            QCOMPARE(a->currentFrame, b->currentFrame);
        }
        // A paused item given an origin keeps the position due now.
        b->pause();
        now += 5;
        // An origin 45 ms back puts the item at position 45, in frame 1, which runs from 30 to
        // 100. The item stays paused, yet its frame is updated as well.
        b->syncStartTime(now - 45);
        QCOMPARE(b->pausedPosMs, 45);
        QCOMPARE(b->currentFrame, 1);
        a->pause();
    }

    void greyscaleBumpsSerial()
    {
        auto item = itemWith(2, {100, 100});
        item->pause();
        QSignalSpy changed(item.get(), &AnimatedImageItem::frameChanged);
        const int serial = item->displaySerial();
        // The frame index stays the same while the picture changes, so the serial has to step and
        // frameChanged has to fire. Setting the same value again does neither.
        item->setGreyscale(true);
        QVERIFY(item->greyscale);
        QCOMPARE(item->displaySerial(), serial + 1);
        item->setGreyscale(true);
        QCOMPARE(item->displaySerial(), serial + 1);
        QCOMPARE(changed.count(), 1);
    }

    void setFramesKeepsPositionAndPlaying()
    {
        auto item = itemWith(3, {100, 100, 100});
        item->play();
        now += 250; // position 250 of 300
        // No tick follows the jump in time, so setFrames() has to take the position from the
        // clock, before the new, shorter loop replaces the old one.
        item->setFrames(solidFrames(2, QSize(5, 4)), {100, 100}, QByteArray());
        // 250 modulo the new loop of 200 is 50: the first frame, played on from there.
        QVERIFY(item->isPlaying());
        QCOMPARE(item->currentFrame, 0);
        QCOMPARE(item->frameAtTime(now), 0);
        QCOMPARE(item->msUntilNextFrame(now), 50);
        QCOMPARE(item->fullSize, QSize(5, 4));
        QCOMPARE(item->boundingRect(), QRectF(0, 0, 5, 4));
        // A single frame stops playing for good.
        item->setFrames(solidFrames(1), {100}, QByteArray());
        QVERIFY(!item->isPlaying());
        QCOMPARE(item->currentFrame, 0);
        QCOMPARE(item->pausedPosMs, 0);
    }

    void copyPlaysInStep()
    {
        auto source = itemWith(3, {40, 40, 40});
        source->play();
        now += 50;
        AnimationClock::instance()->onTimeout();
        // The source stands at position 50, in frame 1 (40 to 80), and the copy takes over both
        // its place and its playing state. Its serial starts from 0 and its uuid is its own.
        std::unique_ptr<AnimatedImageItem> copy(new AnimatedImageItem(*source));
        QVERIFY(copy->isPlaying());
        QCOMPARE(copy->displaySerial(), 0);
        QCOMPARE(copy->currentFrame, 1);
        // constData() does not detach, so equal pointers show that both lists use the same
        // storage.
        QVERIFY(copy->frames.constData() == source->frames.constData()); // shared, not copied
        QVERIFY(copy->uuid != source->uuid);
        // Ten ticks of 13 ms are longer than the 120 ms loop, so the two are also compared across
        // its wrap.
        for (int tick = 0; tick < 10; ++tick) {
            now += 13;
            AnimationClock::instance()->onTimeout();
            QCOMPARE(copy->currentFrame, source->currentFrame);
        }
        source->pause();
        std::unique_ptr<AnimatedImageItem> pausedCopy(new AnimatedImageItem(*source));
        QVERIFY(!pausedCopy->isPlaying());
        QCOMPARE(pausedCopy->pausedPosMs, source->pausedPosMs);
        // The copy is destroyed while playing, which has to take it off the clock; the source was
        // paused before.
        copy.reset();
        QVERIFY(AnimationClock::instance()->playingItems().isEmpty());
    }

    void gifDecodes()
    {
        // 20, 50 and 30 ms. (Qt's GIF reader itself reports stored delays of 0 and 10 ms as
        // 100 ms, as browsers play them; the raise to 20 ms is covered by timing().)
        const QByteArray gif = solidGif(QSize(10, 7), kColours.mid(0, 3), {2, 5, 3});
        AnimatedImageItem item(gif);
        QCOMPARE(item.frames.size(), 3);
        QCOMPARE(item.delays, (QList<int>{20, 50, 30}));
        QCOMPARE(item.totalMs, 100);
        QVERIFY(item.isAnimated());
        QVERIFY(item.isPlaying());
        QCOMPARE(item.fullSize, QSize(10, 7));
        QCOMPARE(item.inputFormat, QImage::Format_RGBA8888);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(item.frames[i].format(), QImage::Format_RGBA8888);
            QCOMPARE(pixelAt(item.frames[i]), kColours[i]);
        }
        // The source bytes are what is saved, unchanged.
        QCOMPARE(item.encodedFrames(), gif);
        item.pause();
    }

    void gifFromFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("three.gif"));
        const QByteArray gif = solidGif(QSize(4, 4), kColours.mid(0, 3), {10, 10, 10});
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(gif);
        // Closed before the item is built, so that buffered bytes have reached the file when it is
        // read.
        file.close();
        AnimatedImageItem item(path);
        QCOMPARE(item.frames.size(), 3);
        QCOMPARE(item.delays, (QList<int>{100, 100, 100}));
        QCOMPARE(item.sourcePath, path);
        QCOMPARE(item.encodedAnimation, gif);
        QVERIFY(item.isPlaying());
        item.pause();

        AnimatedImageItem missing(dir.filePath(QStringLiteral("missing.gif")));
        QVERIFY(missing.frames.isEmpty());
        QVERIFY(missing.encodedAnimation.isEmpty());
        QVERIFY(!missing.isPlaying());
    }

    // An AVIF sequence from avifenc, from its bytes and from its file; past the decode
    // budget it gives no frames at all.
    void avifSequence()
    {
        QTemporaryDir dir;
        const QSize size(16, 12);
        // The durations 2, 5 and 3 count in hundredths of a second, given by the last argument,
        // and so become 20, 50 and 30 ms.
        const QString path = corvana::test::avifencSequence(dir.path(), QStringLiteral("seq"), size,
                                                            {Qt::red, Qt::green, Qt::blue}, {2, 5, 3}, 100);
        QVERIFY(!path.isEmpty());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        AnimatedImageItem fromBytes(bytes);
        AnimatedImageItem fromFile(path);
        for (AnimatedImageItem *item : {&fromBytes, &fromFile}) {
            QCOMPARE(item->frames.size(), 3);
            QCOMPARE(item->delays, (QList<int>{20, 50, 30}));
            QCOMPARE(item->frameEnds, (QList<qint64>{20, 70, 100}));
            QCOMPARE(item->fullSize, size);
            QCOMPARE(item->encodedFrames(), bytes);
            QVERIFY(item->isPlaying());
            // Compared with some tolerance, because video compression and colour conversion need
            // not return the exact green.
            const QColor second = item->frames[1].pixelColor(8, 6);
            QVERIFY2(second.green() > 240 && second.red() < 16 && second.blue() < 16, qPrintable(second.name()));
            item->pause();
        }
        QCOMPARE(fromFile.sourcePath, path);

        // Three frames of 16 x 12 pixels at 4 bytes each need 2304 bytes, and the limit is one
        // less. The source bytes are kept even though no frame is.
        DecodeBudget::setDefaultLimit(qint64(size.width()) * size.height() * 4 * 3 - 1);
        AnimatedImageItem refused(bytes);
        QVERIFY(refused.frames.isEmpty());
        QVERIFY(refused.decodeRefusedByBudget());
        QVERIFY(!refused.isPlaying());
        QCOMPARE(refused.encodedAnimation, bytes);
    }

    void singleFrameGifNeverPlays()
    {
        // The frame carries a delay of 100 ms, but one frame makes no loop, so the total stays 0
        // and play() has no effect.
        AnimatedImageItem item(solidGif(QSize(6, 6), {kColours[1]}, {10}));
        QCOMPARE(item.frames.size(), 1);
        QVERIFY(!item.isAnimated());
        QVERIFY(!item.isPlaying());
        QCOMPARE(item.totalMs, 0);
        QCOMPARE(pixelAt(item.displayImage()), kColours[1]);
        item.play();
        QVERIFY(!item.isPlaying());
    }

    void stillBytesBecomeOneFrame()
    {
        AnimatedImageItem item(png(solidFrame(QSize(3, 2), kColours[3])));
        QCOMPARE(item.frames.size(), 1);
        QVERIFY(!item.isAnimated());
        QVERIFY(!item.isPlaying());
        QCOMPARE(item.fullSize, QSize(3, 2));
        QCOMPARE(pixelAt(item.displayImage()), kColours[3]);
    }

    void blobWriterLayout()
    {
        const QList<QImage> frames = solidFrames(3, QSize(4, 3));
        const QByteArray blob = encodeFrameBlob(frames, {25, 60});
        // The third frame has no delay and is written with 100. The comparison is byte for byte,
        // so the blob writer must save PNG with the same settings as png().
        QCOMPARE(blob, handBlob(1, 3, {{25, png(frames[0])}, {60, png(frames[1])}, {100, png(frames[2])}}));
    }

    void blobRoundTrip()
    {
        const QList<QImage> frames = solidFrames(4, QSize(9, 5));
        const QByteArray blob = encodeFrameBlob(frames, {10, 20, 30, 40});
        AnimatedImageItem item(blob);
        QCOMPARE(item.frames, frames);
        // The item raises the first delay from 10 to 20, yet encodedFrames() returns the bytes it
        // was given, in which 10 still stands.
        QCOMPARE(item.delays, (QList<int>{20, 20, 30, 40}));
        QCOMPARE(item.encodedFrames(), blob);
        QVERIFY(item.isPlaying());
        item.pause();
    }

    void blobRefused_data()
    {
        const QByteArray good = png(solidFrame(QSize(4, 4), kColours[0]));
        QTest::addColumn<QByteArray>("blob");
        QTest::addColumn<int>("framesKept");
        QTest::newRow("version 2") << handBlob(2, 1, {{50, good}}) << 0;
        QTest::newRow("count 0") << handBlob(1, 0, {{50, good}}) << 0;
        // One byte short of the 12-byte header: magic, version and count take 4 bytes each.
        QTest::newRow("11 bytes") << handBlob(1, 1, {}).left(11) << 0;
        QTest::newRow("no magic") << ("CRVG" + handBlob(1, 1, {{50, good}}).mid(4)) << 0;
        QTest::newRow("second frame not PNG")
            << handBlob(1, 2, {{50, good}, {50, QByteArray("GIF89a but not really")}}) << 1;
        // Five bytes are cut from the end, so the second record's length reaches past the data.
        QTest::newRow("second frame cut short") << handBlob(1, 2, {{50, good}, {50, good}}).chopped(5) << 1;
        // The length is the largest 32-bit value; added to an offset in 32 bits it would overflow,
        // so this row shows whether it is measured against the bytes that remain.
        QTest::newRow("length past the end")
            << (handBlob(1, 2, {{50, good}}) + le32(50) + le32(std::numeric_limits<qint32>::max())
                + good)
            << 1;
        QTest::newRow("negative length") << (handBlob(1, 2, {{50, good}}) + le32(50) + le32(-4) + good) << 1;
        // Unlike a count of 0, a count of -1 does not end the reading at once: both records are
        // read, and the failure comes when the data runs out. Its bits are those of 4294967295, a
        // number no list may be reserved for.
        QTest::newRow("count past the end") << handBlob(1, -1, {{50, good}, {60, good}}) << 2;
        QTest::newRow("record header cut") << (handBlob(1, 2, {{50, good}}) + le32(50)) << 1;
    }
    void blobRefused()
    {
        QFETCH(QByteArray, blob);
        QFETCH(int, framesKept);
        QList<QImage> frames;
        QList<int> delays;
        // False does not mean empty lists: the frames and delays read before the fault stay in
        // them, and always in equal number.
        QVERIFY(!decodeFrameBlob(blob, &frames, &delays));
        QCOMPARE(frames.size(), framesKept);
        QCOMPARE(delays.size(), framesKept);
        // Nothing was set aside for a count the blob cannot hold.
        QVERIFY(frames.capacity() < 64);
        QVERIFY(delays.capacity() < 64);
        // The item keeps the frames read before the damage, and the bytes.
        AnimatedImageItem item(blob);
        QCOMPARE(item.frames.size(), framesKept);
        QCOMPARE(item.encodedAnimation, blob);
        // Damaged data can still play, provided at least two frames were read.
        QCOMPARE(item.isPlaying(), framesKept > 1);
        item.pause();
    }

    void encodedFramesWritesBlobOnce()
    {
        AnimatedImageItem item(solidGif(QSize(5, 5), kColours.mid(0, 2), {10, 10}));
        // Setting new frames with empty bytes drops the GIF's source bytes, which no longer
        // describe the item.
        item.setFrames(solidFrames(3, QSize(5, 5)), {30, 40, 50}, QByteArray());
        QVERIFY(item.encodedAnimation.isEmpty());
        const QByteArray blob = item.encodedFrames();
        QCOMPARE(blob, encodeFrameBlob(solidFrames(3, QSize(5, 5)), {30, 40, 50}));
        QCOMPARE(item.encodedAnimation, blob);
        // Sharing storage with the first result shows that the blob was stored on the first call
        // and not encoded again.
        QVERIFY(item.encodedFrames().isSharedWith(blob));
        QCOMPARE(item.encodedFrames(), blob);
        item.pause();
    }

    // Decoding stops at the decode budget: a GIF whose frames all fit decodes all of them;
    // one that does not fit decodes none (and is not turned into a still of its first
    // frame); a blob stops at the frame that would not fit.
    void decodeBudget()
    {
        const QSize size(100, 80);
        // At 4 bytes a pixel a frame takes 32000 bytes, so the limits below are 160000, which fits
        // all five frames exactly, then 159999, and then 96000, which holds three.
        const qint64 frameBytes = qint64(size.width()) * size.height() * 4;
        const QByteArray gif = solidGif(size, kColours.mid(0, 5), {10, 10, 10, 10, 10});

        DecodeBudget::setDefaultLimit(frameBytes * 5);
        {
            AnimatedImageItem item(gif);
            QCOMPARE(item.frames.size(), 5);
            QVERIFY(!item.decodeRefusedByBudget());
            item.pause();
        }
        DecodeBudget::setDefaultLimit(frameBytes * 5 - 1);
        {
            AnimatedImageItem item(gif);
            QVERIFY(item.frames.isEmpty());
            QVERIFY(item.decodeRefusedByBudget());
            QVERIFY(!item.isPlaying());
            QCOMPARE(item.encodedAnimation, gif);
        }
        DecodeBudget::setDefaultLimit(frameBytes * 3);
        {
            // With an empty delay list, all five records are written with 100 ms.
            const QByteArray blob = encodeFrameBlob(solidFrames(5, size), {});
            QList<QImage> frames;
            QList<int> delays;
            QVERIFY(!decodeFrameBlob(blob, &frames, &delays));
            QCOMPARE(frames.size(), 3);
        }
    }
};

CORVANA_TEST_MAIN(TestAnimatedImage)
#include "tst_animatedimage.moc"
