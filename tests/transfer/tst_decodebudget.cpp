/*
 * Checks the arithmetic that turns physical memory into a byte budget for decoded images, the test
 * of whether an image fits a given budget, and the ledger that hands out shares of one. Tables of
 * rows drive the first two, with the edges of 64-bit arithmetic among them, and the process-wide
 * variants are then held against the plain functions. The default limit of new ledgers is state
 * shared by the whole process, so the test that replaces it puts it back as its last step.
 */
#include "TestMain.h"

#include "platform/SystemMemory.h"
#include "transfer/DecodeBudget.h"

#include <limits>

namespace {
constexpr qint64 kGiB = 1073741824;
} // namespace

class TestDecodeBudget : public QObject
{
    Q_OBJECT
private slots:
    void budgetFollowsPhysicalMemory_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("budget");
        QTest::newRow("16 GiB") << 16 * kGiB << 3 * kGiB;
        QTest::newRow("64 GiB") << 64 * kGiB << 12 * kGiB;
        // Three sixteenths of 4 GiB is 0.75 GiB, below the 1.5 GiB floor, so the floor wins.
        QTest::newRow("4 GiB gives the floor") << 4 * kGiB << kGiB + kGiB / 2;
        QTest::newRow("failed query (0)") << qint64(0) << kGiB + kGiB / 2;
        QTest::newRow("failed query (-1)") << qint64(-1) << kGiB + kGiB / 2;
        // The 5 extra bytes would add 15/16 of a byte, which is dropped.
        QTest::newRow("rounds towards zero") << 16 * kGiB + 5 << 3 * kGiB;
        const qint64 huge = std::numeric_limits<qint64>::max();
        // Multiplying the total by 3 first would overflow, so the expected value takes quotient
        // and remainder apart: the remainder is 15, and 15 * 3 / 16 adds 2.
        QTest::newRow("largest total does not overflow") << huge << huge / 16 * 3 + (huge % 16) * 3 / 16;
    }
    void budgetFollowsPhysicalMemory()
    {
        QFETCH(qint64, total);
        QTEST(ramBudgetForTotal(total), "budget");
    }

    void processBudgetIsTheMachines()
    {
        QCOMPARE(ramBudgetBytes(), ramBudgetForTotal(queryPhysicalMemory().totalBytes));
        QVERIFY(ramBudgetBytes() >= kMinRamBudgetBytes);
        QCOMPARE(ramBudgetBytes(), ramBudgetBytes());
    }

    void imagesFitTheBudget_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("frames");
        QTest::addColumn<qint64>("budget");
        QTest::addColumn<bool>("fits");
        // The product is 4,800,000,000, too large for an int; widening the first factor keeps the
        // whole multiplication in 64 bits.
        const qint64 exact = qint64(40000) * 30000 * 4;
        QTest::newRow("exactly the budget") << QSize(40000, 30000) << 1 << exact << true;
        QTest::newRow("one byte over") << QSize(40000, 30000) << 1 << exact - 1 << false;
        QTest::newRow("frames multiply") << QSize(1000, 1000) << 10 << qint64(40000000) << true;
        QTest::newRow("one frame too many") << QSize(1000, 1000) << 11 << qint64(40000000) << false;
        QTest::newRow("0 frames count as 1") << QSize(1000, 1000) << 0 << qint64(4000000) << true;
        QTest::newRow("0 frames, one byte short") << QSize(1000, 1000) << 0 << qint64(3999999) << false;
        QTest::newRow("empty size fits anything") << QSize(0, 5000000) << 1000000 << qint64(0) << true;
        QTest::newRow("invalid size fits") << QSize() << 1 << qint64(0) << true;
        const int big = std::numeric_limits<int>::max();
        // 2^31 x 2^31 x 4 does not fit in 64 bits: a wrapped product must not slip through.
        QTest::newRow("product beyond 64 bits") << QSize(big, big) << 1 << std::numeric_limits<qint64>::max() << false;
        // One frame is only about 2^34 bytes here; it is the frame count of nearly 2^31 that takes
        // the product to about 2^65.
        QTest::newRow("frames beyond 64 bits") << QSize(big, 2) << big << std::numeric_limits<qint64>::max() << false;
    }
    void imagesFitTheBudget()
    {
        QFETCH(QSize, size);
        QFETCH(int, frames);
        QFETCH(qint64, budget);
        QTEST(fitsBudget(size, frames, budget), "fits");
    }

    void processTestUsesTheProcessBudget()
    {
        // A square image right at the budget fits; its budget check is the same one.
        const qint64 pixels = ramBudgetBytes() / 4;
        // One pixel wide and as tall as the budget allows, capped because QSize holds ints.
        QVERIFY(fitsRamBudget(QSize(1, int(qMin<qint64>(pixels, std::numeric_limits<int>::max()))), 1));
        // One such frame takes 2^34 bytes. The division counts the whole frames that fit, so one
        // more must go over, whatever the machine's budget is.
        QVERIFY(!fitsRamBudget(QSize(65536, 65536), 1 + int(ramBudgetBytes() / (qint64(65536) * 65536 * 4))));
        QVERIFY(fitsRamBudget(QSize(), 0));
    }

    void aLedgerGivesSharesUntilItsLimit()
    {
        DecodeBudget ledger(100);
        QVERIFY(ledger.take(60));
        QVERIFY(!ledger.take(41)); // 101 would be over: nothing taken
        QCOMPARE(ledger.taken(), qint64(60));
        QVERIFY(ledger.take(40));  // exactly the limit fits
        QVERIFY(ledger.take(0));   // nothing always fits
        QVERIFY(!ledger.take(1));
        ledger.giveBack(30);
        QVERIFY(ledger.take(30));
        QVERIFY(!ledger.take(std::numeric_limits<qint64>::max())); // no overflow slips through
        // The refused requests are 41, 1 and the largest qint64; the granted request for 0 adds
        // nothing to the count.
        QCOMPARE(ledger.refusals(), 3);
        QCOMPARE(ledger.taken(), qint64(100));
    }

    void newLedgersTakeTheProcessBudgetUnlessReplaced()
    {
        QCOMPARE(DecodeBudget().limit(), ramBudgetBytes());
        DecodeBudget::setDefaultLimit(1234);
        QCOMPARE(DecodeBudget().limit(), qint64(1234));
        QCOMPARE(DecodeBudget(55).limit(), qint64(55));
        // A default limit of 0 means the process budget again, which also keeps 1234 from leaking
        // into later ledgers.
        DecodeBudget::setDefaultLimit(0);
        QCOMPARE(DecodeBudget().limit(), ramBudgetBytes());
    }
};

CORVANA_TEST_MAIN(TestDecodeBudget)
#include "tst_decodebudget.moc"
