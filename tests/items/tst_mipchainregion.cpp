// A mip chain brought up to date after erasing parts of its image equals, bit for bit,
// the chain built anew from the erased image; chains it cannot update are refused.

#include "TestMain.h"

#include "TestImages.h"
#include "items/MipChainRegion.h"

#include <QPainter>

namespace {

// Erases round dots along a line: semi-transparent edges as the eraser leaves them.
QImage erasedCopy(const QImage &image, const QList<QRect> &dots)
{
    QImage out = image.copy();
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    // DestinationOut scales the pixels already there by one minus the alpha painted over them.
    // Only the brush's opacity counts, not its black: inside a dot everything goes, and on the
    // smoothed rim a part remains.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    for (const QRect &dot : dots)
        painter.drawEllipse(dot);
    return out;
}

} // namespace

class TestMipChainRegion : public QObject
{
    Q_OBJECT
private slots:
    void updatedChainEqualsANewChain_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QList<QRect>>("dots");
        QTest::newRow("exact halvings, one dot") << QSize(1024, 640) << QList<QRect>{QRect(100, 100, 31, 31)};
        QTest::newRow("dots at the edges") << QSize(1024, 640)
                                           << QList<QRect>{QRect(-10, -10, 40, 40), QRect(1000, 620, 40, 40)};
        QTest::newRow("overlapping dots along a path")
            << QSize(1600, 900)
            << QList<QRect>{QRect(200, 200, 61, 61), QRect(230, 205, 61, 61), QRect(260, 215, 61, 61),
                            QRect(291, 230, 61, 61)};
        // 999 and 601 leave a remainder at the very first halving, yet a chain of this size must
        // still be updated, not refused.
        QTest::newRow("odd sides") << QSize(999, 601) << QList<QRect>{QRect(500, 300, 21, 21)};
        // 602 halves to 301, so the first step is exact and the second is not; the dot reaches
        // over the bottom edge, where that odd side ends.
        QTest::newRow("odd side further down") << QSize(1000, 602) << QList<QRect>{QRect(3, 590, 21, 21)};
    }
    void updatedChainEqualsANewChain()
    {
        QFETCH(QSize, size);
        QFETCH(QList<QRect>, dots);
        const QImage original = corvana::test::patternImage(size, 5);
        MipChain chain = buildMipChain(original);
        const QImage erased = erasedCopy(original, dots);
        QList<QRect> changed;
        // Smoothing may touch pixels just outside a dot's rectangle. The margin of 2 reports those
        // too, since a changed pixel missing from the list could keep its old value in the smaller
        // levels.
        for (const QRect &dot : dots)
            changed.append(dot.adjusted(-2, -2, 2, 2));
        QVERIFY(updateMipChainRegion(chain, erased, changed));
        const MipChain fresh = buildMipChain(erased);
        // The loop below indexes both chains by the new chain's count, so the counts have to agree
        // first.
        QCOMPARE(chain.size(), fresh.size());
        for (size_t i = 0; i < fresh.size(); ++i)
            QVERIFY2(chain[i] == fresh[i], qPrintable(QStringLiteral("level %1").arg(i)));
    }

    void chainsItCannotUpdateAreRefused_data()
    {
        QTest::addColumn<QSize>("chainSize");
        QTest::addColumn<QSize>("imageSize");
        QTest::addColumn<bool>("preview");
        QTest::newRow("other size") << QSize(800, 600) << QSize(800, 602) << false;
        QTest::newRow("preview level only") << QSize(800, 600) << QSize(800, 600) << true;
        // The sizes agree here, but 3001 does not halve evenly. The 999x601 row above is accepted,
        // so an odd side alone is no ground for refusal; the image has to be large as well.
        QTest::newRow("large odd halving") << QSize(5000, 3001) << QSize(5000, 3001) << false;
    }
    void chainsItCannotUpdateAreRefused()
    {
        QFETCH(QSize, chainSize);
        QFETCH(QSize, imageSize);
        QFETCH(bool, preview);
        QImage chainImage(chainSize, QImage::Format_RGBA8888);
        chainImage.fill(Qt::white);
        MipChain chain = buildMipChain(chainImage);
        if (preview)
            chain.resize(1);
        QImage image(imageSize, QImage::Format_RGBA8888);
        image.fill(Qt::gray);
        QVERIFY(!updateMipChainRegion(chain, image, {QRect(0, 0, 10, 10)}));
    }
};

CORVANA_TEST_MAIN(TestMipChainRegion)
#include "tst_mipchainregion.moc"
