/*
 * Checks how text settings pass between a TextPreferences object and QSettings: stored values are
 * read on construction, and most setters change the object and emit changed() while the store
 * waits for save(). The text colour goes the other way, written at once and without a signal. The
 * store is emptied before each test.
 */
#include "TestMain.h"

#include "dialogs/TextPreferences.h"

#include <QSettings>
#include <QSignalSpy>

class TestTextPreferences : public QObject
{
    Q_OBJECT
private slots:
    void init() { QSettings().clear(); }

    void emptyStoreGivesDefaults()
    {
        TextPreferences prefs;
        QCOMPARE(prefs.backgroundColor(), QColor(10, 10, 10));
        QCOMPARE(prefs.textColor(), QColor(Qt::white));
        QCOMPARE(prefs.cornerRadius(), 5);
        QCOMPARE(prefs.fontWeight(), 375);
        QCOMPARE(prefs.tracking(), 105.0);
        QCOMPARE(prefs.padding(), 3);
    }

    void storedKeysOverrideOnlyThemselvesUnclamped()
    {
        QSettings s;
        s.setValue("text/padding", 8);
        s.setValue("text/fontWeight", 500);
        // The alpha comes first in this form: 0x80 is 128, followed by red ff, green 00 and blue
        // 00.
        s.setValue("text/bgColor", "#80ff0000");
        s.sync();
        TextPreferences prefs;
        QCOMPARE(prefs.padding(), 8);
        QCOMPARE(prefs.fontWeight(), 500);
        QCOMPARE(prefs.backgroundColor(), QColor(255, 0, 0, 128));
        QCOMPARE(prefs.cornerRadius(), 5);
    }

    void settersEmitOnlyOnChangeAndWriteNothing()
    {
        TextPreferences prefs;
        QSignalSpy spy(&prefs, &TextPreferences::changed);
        prefs.setCornerRadius(5);
        // 105.0 + 1e-13 is a different double from 105.0, so an exact comparison would emit here;
        // the setter has to allow for rounding.
        prefs.setTracking(105.0 + 1e-13);
        prefs.setPadding(3);
        QCOMPARE(spy.count(), 0);
        prefs.setCornerRadius(6);
        prefs.setFontWeight(300);
        prefs.setBackgroundColor(Qt::blue);
        QCOMPARE(spy.count(), 3);
        QVERIFY(!QSettings().contains("text/cornerRadius"));
    }

    void textColourPersistsAtOnceWithoutSignal()
    {
        TextPreferences prefs;
        QSignalSpy spy(&prefs, &TextPreferences::changed);
        prefs.setTextColor(QColor(255, 0, 0));
        QCOMPARE(QSettings().value("text/textColor").toString(), QStringLiteral("#ffff0000"));
        QCOMPARE(spy.count(), 0);
        // With the key taken away, a second write of the same colour would show up as the key
        // coming back.
        QSettings().remove("text/textColor");
        prefs.setTextColor(QColor(255, 0, 0)); // same colour: nothing written
        QVERIFY(!QSettings().contains("text/textColor"));
    }

    void saveWritesEveryValue()
    {
        TextPreferences prefs;
        prefs.setBackgroundColor(QColor(255, 0, 0, 128));
        prefs.save();
        QSettings s;
        QCOMPARE(s.value("text/bgColor").toString(), QStringLiteral("#80ff0000"));
        QCOMPARE(s.value("text/padding").toInt(), 3);
        TextPreferences reloaded;
        QCOMPARE(reloaded.backgroundColor(), QColor(255, 0, 0, 128));
    }
};

CORVANA_TEST_MAIN(TestTextPreferences)
#include "tst_textpreferences.moc"
