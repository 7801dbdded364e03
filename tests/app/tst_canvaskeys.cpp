#include "TestMain.h"

#include "app/ShortcutManager.h"

#include <QKeyEvent>
#include <QSettings>
#include <QWidget>

namespace {

bool isModifierKey(int key)
{
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta;
}

enum { PlayPause = 19 };

// A widget that follows the canvas's calling order for canvas keys: presses go through
// canvasKeyForEvent with the held set, hold keys enter the held set, and a hold key's
// release clears its combinations and tells whether it served as a chord's first key.
// Space's release toggles playback only when Space started no chord.
class KeyProbe : public QWidget
{
public:
    QList<int> pressedIds;  // id of every press (0: no canvas key)
    QList<int> releasedIds; // canvasHoldKeyForRelease of every release (0: none)
    int playbackToggles = 0;

    QSet<int> held;
    QSet<int> consumed;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // QTest presses the modifier keys of a combination first; only the main key of
        // each press is recorded (modifier-only presses are checked separately).
        if (isModifierKey(event->key()))
            return;
        int usedPrefix = 0;
        const int id = canvasKeyForEvent(event, held, &usedPrefix);
        if (usedPrefix != 0)
            consumed.insert(usedPrefix);
        if (isCanvasHoldKey(id) && !event->isAutoRepeat())
            held.insert(keyCombinationForEvent(event));
        pressedIds.append(id);
    }
    void keyReleaseEvent(QKeyEvent *event) override
    {
        if (event->isAutoRepeat() || isModifierKey(event->key()))
            return;
        const int id = canvasHoldKeyForRelease(event);
        releasedIds.append(id);
        if (id == 0)
            return;
        bool servedAsChordKey = false;
        const QList<int> combinations(held.cbegin(), held.cend());
        for (const int combination : combinations) {
            if ((combination & 0x01FFFFFF) == event->key()) {
                held.remove(combination);
                servedAsChordKey = consumed.remove(combination) || servedAsChordKey;
            }
        }
        if (id == PlayPause && !servedAsChordKey)
            ++playbackToggles;
    }
};

// Plays a script such as "press Space; click F; release Space" on the widget. Each key
// is written in the portable key text ("Shift+Space", "Num++" for the keypad plus).
void play(QWidget *widget, const QString &script)
{
    for (const QString &step : script.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString trimmed = step.trimmed();
        const qsizetype blank = trimmed.indexOf(QLatin1Char(' '));
        const QString verb = trimmed.left(blank);
        const QKeyCombination combination =
            QKeySequence::fromString(trimmed.mid(blank + 1), QKeySequence::PortableText)[0];
        const Qt::Key key = combination.key();
        const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
        if (verb == QLatin1String("press"))
            QTest::keyPress(widget, key, modifiers);
        else if (verb == QLatin1String("release"))
            QTest::keyRelease(widget, key, modifiers);
        else
            QTest::keyClick(widget, key, modifiers);
    }
}

} // namespace

class TestCanvasKeys : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QSettings().clear();
        registerCanvasKeys();
        // A menu command registered after the canvas keys, as the menu bar does.
        ShortcutManager::instance()->registerShortcut(QStringLiteral("file.save"), QStringLiteral("File"),
                                                      QStringLiteral("Save project"), nullptr,
                                                      {QKeySequence(Qt::CTRL | Qt::Key_S)});
    }
    void cleanup() { ShortcutManager::instance()->resetAllBindings(); }

    void tableHasThirtyNineKeysAndFourHoldKeys()
    {
        QCOMPARE(canvasKeyTable().size(), 39);
        QList<int> holdIds;
        for (int i = 0; i < canvasKeyTable().size(); ++i) {
            QCOMPARE(canvasKeyTable().at(i).id, i + 1);
            if (canvasKeyTable().at(i).hold)
                holdIds.append(canvasKeyTable().at(i).id);
        }
        QCOMPARE(holdIds, QList<int>({11, 19, 24, 37}));
        QVERIFY(!isCanvasHoldKey(0));
        QVERIFY(!isCanvasHoldKey(40));
        QCOMPARE(ShortcutManager::instance()->categories().mid(0, 5),
                 QStringList({"Edit", "Transform", "Image", "Tools", "View"}));
    }

    // One row per scenario: an optional rebinding ("id=key text"), the keys typed, the id
    // of every press, canvasHoldKeyForRelease of every release, and playback toggles.
    void keyScenarios_data()
    {
        QTest::addColumn<QString>("rebind");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QList<int>>("pressIds");
        QTest::addColumn<QList<int>>("releaseIds");
        QTest::addColumn<int>("toggles");
        using L = QList<int>;
        QTest::newRow("Space then F flips, Space's release does not toggle")
            << QString() << "press Space; click F; release Space" << L{19, 8} << L{0, 19} << 0;
        QTest::newRow("Space alone toggles playback")
            << QString() << "click Space" << L{19} << L{19} << 1;
        QTest::newRow("Space held, G has no chord: grid")
            << QString() << "press Space; click G; release Space" << L{19, 36} << L{0, 19} << 1;
        QTest::newRow("Space, R / S / E chords")
            << QString() << "press Space; click R; click S; click E; release Space" << L{19, 15, 16, 17} << L{0, 0, 0, 19} << 0;
        // Shift+Space is unbound: the press holds nothing, so F is a plain F afterwards.
        // Release matching ignores modifiers, so the release still names Space's id.
        QTest::newRow("Shift+Space is unbound and holds nothing")
            << QString() << "click Shift+Space; click F" << L{0, 33} << L{19, 0} << 1;
        QTest::newRow("keypad + zooms in") << QString() << "click Num++" << L{34} << L{0} << 0;
        QTest::newRow("Shift++ zooms in") << QString() << "click Shift++" << L{34} << L{0} << 0;
        QTest::newRow("= zooms in") << QString() << "click =" << L{34} << L{0} << 0;
        QTest::newRow("keypad 3 picks the rectangle") << QString() << "click Num+3" << L{30} << L{0} << 0;
        QTest::newRow("keypad 1 picks select") << QString() << "click Num+1" << L{28} << L{0} << 0;
        QTest::newRow("Shift+R resets rotation") << QString() << "click Shift+R" << L{5} << L{0} << 0;
        QTest::newRow("Ctrl+Alt+G greyscale all") << QString() << "click Ctrl+Alt+G" << L{14} << L{0} << 0;
        QTest::newRow("backquote info HUD") << QString() << "click `" << L{39} << L{0} << 0;
        QTest::newRow("I is the second eyedropper key") << QString() << "click I" << L{23} << L{0} << 0;
        QTest::newRow("a menu command's key is no canvas key") << QString() << "click Ctrl+S" << L{0} << L{0} << 0;
        QTest::newRow("V released with Shift still ends opacity")
            << QString() << "press V; release Shift+V" << L{11} << L{11} << 0;
        QTest::newRow("crop rebound to K: C releases nothing, K releases crop")
            << "tools.crop=K" << "click C; click K" << L{0, 24} << L{0, 24} << 0;
        QTest::newRow("chord without a held hold key never matches")
            << "view.frame=Q, W" << "press Q; press W" << L{2, 0} << L{} << 0;
    }
    void keyScenarios()
    {
        QFETCH(QString, rebind);
        QFETCH(QString, script);
        QFETCH(QList<int>, pressIds);
        QFETCH(QList<int>, releaseIds);
        QFETCH(int, toggles);
        if (!rebind.isEmpty()) {
            const QStringList parts = rebind.split(QLatin1Char('='));
            QVERIFY(ShortcutManager::instance()->setBinding(
                parts.at(0), {QKeySequence::fromString(parts.at(1), QKeySequence::PortableText)}));
        }
        KeyProbe probe;
        probe.show();
        QVERIFY(QTest::qWaitForWindowActive(&probe));
        play(&probe, script);
        QCOMPARE(probe.pressedIds, pressIds);
        QCOMPARE(probe.releasedIds, releaseIds);
        QCOMPARE(probe.playbackToggles, toggles);
        if (releaseIds.contains(19))
            QVERIFY(probe.held.isEmpty() && probe.consumed.isEmpty());
    }

    void modifierAloneIsNoKey_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Shift") << int(Qt::Key_Shift) << int(Qt::ShiftModifier);
        QTest::newRow("Ctrl") << int(Qt::Key_Control) << int(Qt::ControlModifier);
        QTest::newRow("Alt") << int(Qt::Key_Alt) << int(Qt::AltModifier);
        QTest::newRow("AltGr") << int(Qt::Key_AltGr) << int(Qt::GroupSwitchModifier);
        QTest::newRow("Meta") << int(Qt::Key_Meta) << int(Qt::MetaModifier);
    }
    void modifierAloneIsNoKey()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        const QKeyEvent event(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
        int usedPrefix = -1;
        QCOMPARE(keyCombinationForEvent(&event), 0);
        QCOMPARE(canvasKeyForEvent(&event, {int(Qt::Key_Space)}, &usedPrefix), 0);
        QCOMPARE(usedPrefix, 0);
    }

    void sequenceLookupFollowsTheCurrentBinding()
    {
        QCOMPARE(canvasKeyIdForSequence(QKeySequence(Qt::Key_Space, Qt::Key_F)), 8);
        QCOMPARE(canvasKeyIdForSequence(QKeySequence(Qt::CTRL | Qt::Key_S)), 0);
        QVERIFY(ShortcutManager::instance()->setBinding(QStringLiteral("transform.rotate"), {}));
        QCOMPARE(canvasKeyIdForSequence(QKeySequence(Qt::Key_R)), 0);
    }
};

CORVANA_TEST_MAIN(TestCanvasKeys)
#include "tst_canvaskeys.moc"
