/*
 * Checks the recent colours list and the document palette through their free functions, without
 * showing a widget. The recent list lives in QSettings under "recentColors" and is filled from the
 * older "customColors" key when it has not been stored yet. The palette is shared state with its
 * own edit functions and a JSON form. The tests write raw settings or push colours, then compare
 * what loads with what is stored.
 */
#include "TestMain.h"

#include "widgets/DocumentPalette.h"
#include "widgets/RecentColors.h"

#include <QSettings>

namespace {

QStringList storedRecent()
{
    return QSettings().value("recentColors").toStringList();
}

// Colour i is (10i, 255 - 10i, 7i), so colour 4 is (40, 215, 28). Components stay within 0 to 255
// only up to i = 25, so a count above 26 would yield invalid colours.
QList<QColor> distinctColors(int count)
{
    QList<QColor> colors;
    for (int i = 0; i < count; ++i)
        colors.append(QColor(10 * i, 255 - 10 * i, 7 * i));
    return colors;
}

} // namespace

class TestColorLists : public QObject
{
    Q_OBJECT
private slots:
    // Both keys must go, since a leftover "customColors" would be migrated into the next test's
    // recent list.
    void init()
    {
        QSettings settings;
        settings.remove("recentColors");
        settings.remove("customColors");
        clearDocumentPalette();
    }

    void pushingMovesToTheFrontAndKeepsEight()
    {
        for (const QColor &color : distinctColors(9))
            pushRecentColor(color);
        QList<QColor> recent = loadRecentColors();
        QCOMPARE(recent.size(), 8);
        QCOMPARE(recent.first(), distinctColors(9).last());
        QVERIFY(!recent.contains(distinctColors(9).first())); // the oldest fell off
        // Colour 4 is still among the eight kept, so pushing it again moves it rather than
        // dropping another.
        pushRecentColor(distinctColors(9).at(4));
        recent = loadRecentColors();
        QCOMPARE(recent.size(), 8);
        QCOMPARE(recent.first(), distinctColors(9).at(4));
        QCOMPARE(storedRecent().first(), distinctColors(9).at(4).name(QColor::HexArgb));
    }

    void pushedColoursAreStoredAsRgbWithoutDuplicates()
    {
        // QColor's equality also compares the spec, so the HSV and RGB forms of one colour count
        // as equal only after conversion.
        const QColor hsv = QColor::fromHsv(120, 255, 255, 200);
        pushRecentColor(hsv.toRgb());
        pushRecentColor(hsv);
        QCOMPARE(storedRecent(), QStringList({hsv.toRgb().name(QColor::HexArgb)}));
        QCOMPARE(loadRecentColors().first().spec(), QColor::Rgb);
        pushRecentColor(QColor());
        QCOMPARE(storedRecent().size(), 1);
    }

    void longStoredListIsReadWholeAndCutOnPush()
    {
        QStringList twelve;
        for (const QColor &color : distinctColors(12))
            twelve.append(color.name(QColor::HexArgb));
        // Thirteen entries are stored but twelve load: the unreadable one is skipped, and the
        // limit of eight applies only on a push.
        twelve.insert(3, "not a colour");
        QSettings().setValue("recentColors", twelve);
        QCOMPARE(loadRecentColors().size(), 12);
        pushRecentColor(Qt::white);
        QCOMPARE(loadRecentColors().size(), 8);
    }

    void legacyListMigratesOnce()
    {
        QStringList ten;
        for (const QColor &color : distinctColors(10))
            ten.append(color.name());
        QSettings().setValue("customColors", ten);
        const QList<QColor> first = loadRecentColors();
        QCOMPARE(first, distinctColors(10).mid(0, 8));
        QCOMPARE(storedRecent().size(), 8);
        // Once "recentColors" exists, a later change to the old key has no effect.
        QSettings().setValue("customColors", QStringList({"#123456"}));
        QCOMPARE(loadRecentColors(), first);
    }

    void noListsStoreAnEmptyRecentList()
    {
        QVERIFY(loadRecentColors().isEmpty());
        // The key is written even when there is nothing to migrate.
        QVERIFY(QSettings().contains("recentColors"));
        QCOMPARE(storedRecent(), QStringList());
    }

    void projectLegacyColoursReplaceCustomColoursOnlyWhenValid()
    {
        // With no valid entry the key is not created; in a mixed array the valid entries are kept
        // in order.
        importCustomColors(QJsonArray({"nonsense", 5}));
        QVERIFY(!QSettings().contains("customColors"));
        importCustomColors(QJsonArray({"#ff0000", "nonsense", "blue"}));
        QCOMPARE(QSettings().value("customColors").toStringList(), QStringList({"#ffff0000", "#ff0000ff"}));
    }

    void paletteEditsIgnoreBadIndexesAndColours()
    {
        addDocumentColor(Qt::red);
        addDocumentColor(Qt::red);
        addDocumentColor(QColor());
        QCOMPARE(documentPalette().size(), 2);
        // With two entries, -1 and 2 lie just outside the valid indexes on either side.
        for (int index : {-1, 2}) {
            replaceDocumentColor(index, Qt::green);
            removeDocumentColor(index);
        }
        replaceDocumentColor(0, QColor());
        QCOMPARE(documentPalette(), QList<QColor>({Qt::red, Qt::red}));
        replaceDocumentColor(1, Qt::green);
        removeDocumentColor(0);
        QCOMPARE(documentPalette(), QList<QColor>({Qt::green}));
    }

    void paletteJsonRoundTripKeepsOrderAndAlpha()
    {
        addDocumentColor(QColor(200, 100, 50, 128));
        addDocumentColor(Qt::blue);
        const QJsonArray json = documentPaletteToJson();
        // Alpha comes first: 128, 200, 100, 50 gives 80, c8, 64, 32.
        QCOMPARE(json, QJsonArray({"#80c86432", "#ff0000ff"}));
        clearDocumentPalette();
        loadDocumentPalette(QJsonArray({json.at(0), 17, "nonsense", json.at(1)}));
        QCOMPARE(documentPalette().size(), 2);
        QCOMPARE(documentPalette().first().rgba(), QColor(200, 100, 50, 128).rgba());
        // Loading replaces the palette, so an empty array empties it.
        loadDocumentPalette(QJsonArray());
        QVERIFY(documentPalette().isEmpty());
    }
};

CORVANA_TEST_MAIN(TestColorLists)
#include "tst_colorlists.moc"
