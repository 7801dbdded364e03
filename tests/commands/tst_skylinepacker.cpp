/*
 * Checks a packer that puts boxes into a bin of fixed width and keeps the height reached so far as
 * a row of segments running from left to right. Each test asks findPosition for a resting place,
 * or picks one itself, and hands it to place, which raises the segments that later searches build
 * on. The first tests use small layouts with known results, and the last packs many boxes and
 * checks general rules.
 */
#include "TestMain.h"

#include "commands/SkylinePacker.h"

#include <QRandomGenerator>
#include <QRectF>

class TestSkylinePacker : public QObject
{
    Q_OBJECT
private slots:
    void placesSideBySideThenRaisesTheSkyline()
    {
        SkylinePacker packer(100);
        QCOMPARE(packer.usedHeight(), 0.0);
        const SkylineFit first = packer.findPosition(QSizeF(40, 10));
        QVERIFY(first.found);
        QCOMPARE(first.x, 0.0);
        QCOMPARE(first.y, 0.0);

        packer.place(QPointF(first.x, first.y), QSizeF(40, 10));
        QCOMPARE(packer.segments().size(), size_t(2));
        QCOMPARE(packer.segments()[0].x, 0.0);
        QCOMPARE(packer.segments()[0].y, 10.0);
        QCOMPARE(packer.segments()[0].width, 40.0);
        QCOMPARE(packer.segments()[1].x, 40.0);
        QCOMPARE(packer.segments()[1].y, 0.0);
        QCOMPARE(packer.segments()[1].width, 60.0);
        QCOMPARE(packer.usedHeight(), 10.0);

        // Over x 0 to 40 the box would rest at 10, but the 60-wide segment beside it is still at
        // 0, so the lower place wins.
        const SkylineFit second = packer.findPosition(QSizeF(40, 5));
        QVERIFY(second.found);
        QCOMPARE(second.x, 40.0);
        QCOMPARE(second.y, 0.0);
    }

    void equalNeighboursMergeIntoOneSegment()
    {
        SkylinePacker packer(100);
        packer.place(QPointF(0, 0), QSizeF(50, 20));
        // Both tops end at 0 + 20 = 20 and meet at x 50, so two 50-wide pieces become one of 100.
        packer.place(QPointF(50, 0), QSizeF(50, 20));
        QCOMPARE(packer.segments().size(), size_t(1));
        QCOMPARE(packer.segments()[0].y, 20.0);
        QCOMPARE(packer.segments()[0].width, 100.0);
    }

    void tooWideIsNotFound()
    {
        SkylinePacker packer(100);
        QVERIFY(packer.findPosition(QSizeF(100.0005, 1)).found); // within the 0.001 tolerance
        QVERIFY(!packer.findPosition(QSizeF(100.002, 1)).found);
        QVERIFY(!packer.findPosition(QSizeF(101, 1)).found);
        QVERIFY(packer.findPosition(QSizeF(100, 1)).found);
    }

    void prefersTheLowestThenTheLeastWaste()
    {
        // Skyline: [0,30) at 5, [30,60) at 0, [60,100) at 5.
        SkylinePacker packer(100);
        packer.place(QPointF(0, 0), QSizeF(30, 5));
        packer.place(QPointF(60, 0), QSizeF(40, 5));
        // A 30-wide box rests lowest in the gap.
        SkylineFit fit = packer.findPosition(QSizeF(30, 1));
        QCOMPARE(fit.x, 30.0);
        QCOMPARE(fit.y, 0.0);
        // A 40-wide box rests at 5 wherever it starts. From x 0 it leaves 5 x 10 empty
        // over the gap; from x 30 the gap lies before the higher segment, so nothing
        // counts as waste and x 30 wins (x 60 ties on waste and loses on x).
        fit = packer.findPosition(QSizeF(40, 1));
        QCOMPARE(fit.x, 30.0);
        QCOMPARE(fit.y, 5.0);
    }

    void packedRectanglesNeverOverlap()
    {
        // The fixed seed gives the same boxes on every run, so a failure can be repeated.
        QRandomGenerator random(7);
        SkylinePacker packer(300);
        std::vector<QRectF> placed;
        for (int i = 0; i < 400; ++i) {
            // bounded(80) yields 0 to 79, so sides run from 1 to 80 and every box fits the
            // 300-wide bin.
            const QSizeF size(1 + random.bounded(80), 1 + random.bounded(80));
            const SkylineFit fit = packer.findPosition(size);
            QVERIFY(fit.found);
            const QRectF rect(QPointF(fit.x, fit.y), size);
            QVERIFY(rect.right() <= 300 + SkylinePacker::kEps);
            // Shrinking by 0.01 per side lets neighbours share an edge despite rounding; even a 1
            // x 1 box keeps 0.98 to test.
            for (const QRectF &other : placed)
                QVERIFY2(!rect.adjusted(0.01, 0.01, -0.01, -0.01).intersects(other), "overlap");
            packer.place(rect.topLeft(), size);
            placed.push_back(rect);
            QVERIFY(packer.usedHeight() >= rect.bottom());
        }
        // The skyline still covers the bin exactly.
        double x = 0;
        // Each segment must start where the previous one ended, so a gap, an overlap or a wrong
        // order fails here.
        for (const SkylineSegment &segment : packer.segments()) {
            QVERIFY(std::abs(segment.x - x) < SkylinePacker::kEps);
            x += segment.width;
        }
        QVERIFY(std::abs(x - 300) < SkylinePacker::kEps);
    }
};

CORVANA_TEST_MAIN(TestSkylinePacker)
#include "tst_skylinepacker.moc"
