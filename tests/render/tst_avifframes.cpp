// Every frame of an AVIF sequence with its delay: sequences encoded by avifenc, a damaged
// frame, and the decode budget that refuses a sequence before any frame is decoded.
#include "TestMain.h"

#include "AnimationFixtures.h"
#include "ScreenPixels.h"
#include "render/AvifDecoder.h"
#include "transfer/DecodeBudget.h"

#include <QFile>
#include <QTemporaryDir>

#include <climits>
#include <limits>

using namespace corvana::test;

namespace {

constexpr QSize kFrameSize(64, 48);
// avifenc encodes near-lossless but not exactly: solid colours come back this close.
constexpr int kColourTolerance = 12;

// A file that can't be opened gives an empty array, which initTestCase then catches through its
// isAvifSequence check.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QColor centreColour(const QImage &image)
{
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

} // namespace

// The sequence is encoded once in initTestCase and shared by the tests, which work on copies or
// shortened parts of it. If that setup fails, Qt Test runs none of the test functions.
class TestAvifFrames : public QObject
{
    Q_OBJECT

    QTemporaryDir temp;
    // Colours and durations are matched by index: entry i describes frame i, so both lists must
    // keep the same length.
    const QList<QColor> colours{Qt::red, Qt::green, Qt::blue, Qt::white};
    // Durations in ten-thousandths of a second: 0.004, 0.0333, 0.1 and 0.1 s.
    const QList<int> durations{40, 333, 1000, 1000};
    QByteArray sequence;

private slots:
    void initTestCase()
    {
        QVERIFY(temp.isValid());
        // The last argument is the number of time units in a second, so 333 units last 333 / 10000
        // = 0.0333 s.
        const QString path = avifencSequence(temp.path(), QStringLiteral("seq"), kFrameSize, colours, durations, 10000);
        QVERIFY2(!path.isEmpty(), "avifenc (Debian package libavif-bin) must make the fixture");
        sequence = readAll(path);
        QVERIFY(isAvifSequence(sequence));
    }

    void everyFrameComesWithItsDelay()
    {
        const QList<AvifFrame> frames = decodeAvifFrames(sequence);
        QCOMPARE(frames.size(), 4);
        // 0.004 s plays for the 20 ms floor; 0.0333 s rounds to 33 ms.
        const QList<int> wanted{20, 33, 100, 100};
        for (int i = 0; i < frames.size(); ++i) {
            const AvifFrame &frame = frames.at(i);
            QCOMPARE(frame.delay, wanted.at(i));
            QCOMPARE(frame.image.size(), kFrameSize);
            QCOMPARE(frame.image.format(), QImage::Format_RGBA8888);
            QVERIFY2(nearColour(centreColour(frame.image), colours.at(i), kColourTolerance),
                     describeColours(centreColour(frame.image), colours.at(i)));
        }
    }

    // Covers rounding, the 20 ms floor and values that don't fit. 1e12 s is 1e15 ms and is clamped
    // to INT_MAX, while infinity and NaN have no usable length and give 100 ms instead of a
    // clamped value.
    void durationsBecomeMilliseconds_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<int>("ms");
        QTest::newRow("4 ms plays 20") << 0.004 << 20;
        QTest::newRow("33.3 ms rounds down") << 0.0333 << 33;
        QTest::newRow("33.5 ms rounds up") << 0.0335 << 34;
        QTest::newRow("100 ms") << 0.1 << 100;
        QTest::newRow("zero") << 0.0 << 20;
        QTest::newRow("negative") << -5.0 << 20;
        QTest::newRow("beyond an int") << 1e12 << INT_MAX;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 100;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 100;
    }
    void durationsBecomeMilliseconds()
    {
        QFETCH(double, seconds);
        QFETCH(int, ms);
        QCOMPARE(avifFrameDelayMs(seconds), ms);
    }

    // Decoding ends at the first bad frame and keeps what came before it. The fourth frame is left
    // out as well, although its own bytes are untouched.
    void damagedThirdFrameLeavesTheFirstTwo()
    {
        QByteArray damaged = sequence;
        const ByteRange third = avifSampleRange(damaged, 2);
        // The range must lie inside the file, or the replace below would change the array's length
        // or hit other bytes.
        QVERIFY(third.offset > 0 && third.length > 0 && third.offset + third.length <= damaged.size());
        // The filler has the same length as the sample, so the offsets of the other samples still
        // hold.
        damaged.replace(third.offset, third.length, QByteArray(third.length, char(0xff)));
        const QList<AvifFrame> frames = decodeAvifFrames(damaged);
        QCOMPARE(frames.size(), 2);
        QVERIFY(nearColour(centreColour(frames.at(0).image), Qt::red, kColourTolerance));
        QVERIFY(nearColour(centreColour(frames.at(1).image), Qt::green, kColourTolerance));
    }

    void budgetRefusesTheSequenceBeforeDecoding_data()
    {
        // Four bytes per pixel times four frames: 64 * 48 * 4 * 4 = 49152 bytes.
        const qint64 allFrames = qint64(kFrameSize.width()) * kFrameSize.height() * 4 * 4;
        QTest::addColumn<qint64>("budget");
        QTest::addColumn<int>("frames");
        QTest::newRow("all four fit exactly") << allFrames << 4;
        QTest::newRow("one byte short") << allFrames - 1 << 0;
        // 12288 bytes would hold one frame, yet the expected count is 0: the budget is judged for
        // the whole sequence and never yields a partial result.
        QTest::newRow("room for one frame") << allFrames / 4 << 0;
    }
    void budgetRefusesTheSequenceBeforeDecoding()
    {
        QFETCH(qint64, budget);
        QFETCH(int, frames);
        QCOMPARE(decodeAvifFrames(sequence, budget).size(), frames);
    }

    void defaultBudgetIsTheDecodeLimit()
    {
        // The one-argument form asks the decode limit that tests may replace.
        DecodeBudget::setDefaultLimit(qint64(kFrameSize.width()) * kFrameSize.height() * 4 * 3);
        // The count is stored and the limit reset before anything is compared, because a failing
        // QCOMPARE leaves the function at once and would carry the lowered limit into later tests.
        const int refused = int(decodeAvifFrames(sequence).size());
        DecodeBudget::setDefaultLimit(0);
        QCOMPARE(refused, 0);
        // With the limit set to 0 all four frames decode again, so 0 restores the normal limit and
        // does not mean a budget of no bytes.
        QCOMPARE(decodeAvifFrames(sequence).size(), 4);
    }

    void stillAndBrokenData()
    {
        // A one-frame file must still come back as a list of one frame, not as an empty list.
        const QString still = avifencSequence(temp.path(), QStringLiteral("still"), kFrameSize, {Qt::blue}, {1}, 30);
        QVERIFY(!still.isEmpty());
        const QList<AvifFrame> one = decodeAvifFrames(readAll(still));
        QCOMPARE(one.size(), 1);
        QVERIFY(nearColour(centreColour(one.first().image), Qt::blue, kColourTolerance));
        QVERIFY(decodeAvifFrames(QByteArray()).isEmpty());
        QVERIFY(decodeAvifFrames(sequence.left(11)).isEmpty());
        // Cutting at "mdat" keeps the boxes in front of it but removes the coded data that
        // follows, so no frame can be decoded.
        QVERIFY(decodeAvifFrames(sequence.left(sequence.indexOf("mdat"))).isEmpty());
    }
};

CORVANA_TEST_MAIN(TestAvifFrames)
#include "tst_avifframes.moc"
