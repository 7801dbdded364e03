/*
 * Checks how AVIF data is recognised and how unusable data is answered. The recognition rows are
 * small byte strings built in memory, and each one goes through both isAvifFile and
 * isAvifSequence, so a row states the pair of answers expected together. A second test hands the
 * decoder a bare header, an empty array and a missing path, and expects null or zero results.
 */
#include "TestMain.h"

#include "render/AvifDecoder.h"

#include <QtEndian>

namespace {

// A file-type box: size, "ftyp", major brand, minor version, compatible brands.
QByteArray ftyp(const char *major, const QList<QByteArray> &compatible, int declaredSize = -1)
{
    QByteArray box(4, '\0');
    box += "ftyp";
    box += QByteArray(major, 4);
    box += QByteArray(4, '\0');
    for (const QByteArray &brand : compatible)
        box += brand;
    // Written last because the box length is known only once the brands are in: two brands give 16
    // + 8 = 24.
    qToBigEndian(quint32(declaredSize >= 0 ? declaredSize : box.size()), box.data());
    return box;
}

} // namespace

class TestAvifDecoder : public QObject
{
    Q_OBJECT
private slots:
    void fileTypeBoxDecides_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("avif");
        QTest::addColumn<bool>("sequence");
        QTest::newRow("major avif") << ftyp("avif", {}) << true << false;
        QTest::newRow("major avis") << ftyp("avis", {}) << true << true;
        QTest::newRow("major mif1, other brands") << ftyp("mif1", {"miaf", "MA1B"}) << true << false;
        QTest::newRow("avif among compatible brands") << ftyp("isom", {"mp41", "avif"}) << true << false;
        QTest::newRow("avis among compatible brands") << ftyp("msf1", {"iso8", "avis"}) << true << true;
        QTest::newRow("mif1 only as a compatible brand") << ftyp("isom", {"mif1"}) << false << false;
        // Sixty-two brands fill bytes 16 to 263, so "avis" starts at 264. The size is then patched
        // to 268, which leaves the brand's position as the reason it is ignored.
        QByteArray late = ftyp("isom", QList<QByteArray>(62, "mp41"));
        late += "avis";
        qToBigEndian(quint32(late.size()), late.data());
        QTest::newRow("brand after byte 256") << late << false << false;
        // The declared 16 bytes end just where "avis" begins, so the brand is present in the data
        // but outside the box.
        QTest::newRow("box smaller than 20") << ftyp("isom", {"avis"}, 16) << false << false;
        // The literal is split because "f" is a hex digit and would join the \x0c escape. The
        // explicit length keeps the leading zero bytes.
        QTest::newRow("eleven bytes") << QByteArray("\0\0\0\x0c" "ftypavi", 11) << false << false;
        QTest::newRow("png") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) << false << false;
    }
    void fileTypeBoxDecides()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, avif);
        QFETCH(bool, sequence);
        QCOMPARE(isAvifFile(data), avif);
        QCOMPARE(isAvifSequence(data), sequence);
    }

    void brokenAvifGivesNullResults()
    {
        const QByteArray truncated = ftyp("avif", {"mif1"});
        QVERIFY(decodeAvifImage(truncated).isNull());
        QVERIFY(!avifImageSize(truncated).isValid());
        QVERIFY(decodeAvifImage(QByteArray()).isNull());
        QCOMPARE(avifFrameCount(truncated), 0);
        QVERIFY(loadAvifImage(QStringLiteral("/nonexistent/file.avif")).isNull());
    }
};

CORVANA_TEST_MAIN(TestAvifDecoder)
#include "tst_avifdecoder.moc"
