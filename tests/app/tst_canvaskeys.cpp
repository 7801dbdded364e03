#include "TestMain.h"

#include "app/ShortcutManager.h"

#include <QKeyEvent>
#include <QSettings>
#include <QWidget>

namespace {

// A widget that follows the canvas's calling order for canvas keys: presses go through
// canvasKeyForEvent with the held set, hold keys enter the held set, and a hold key's
// release clears its combinations and tells whether it served as a chord's first key.
bool isModifierKey(int key)
{
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta;
}

class KeyProbe : public QWidget
{
public:
    QList<int> pressedIds;          // id of every press (0: no canvas key)
    QList<int> releasedIds;         // id of every hold-key release (0: none)
    QList<bool> releaseWasChordKey; // whether that hold key started a chord

    QSet<int> held;
    QSet<int> consumed;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // QTest presses the modifier keys of a combination first; only the main key of
        // each press is recorded (modifier-only presses are checked directly below).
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
        bool wasChordKey = false;
        if (id != 0) {
            const QList<int> combinations(held.cbegin(), held.cend());
            for (const int combination : combinations) {
                if ((combination & 0x01FFFFFF) == event->key()) {
                    held.remove(combination);
                    wasChordKey = consumed.remove(combination) || wasChordKey;
                }
            }
        }
        releaseWasChordKey.append(wasChordKey);
    }
};

enum { PlayPause = 19 };

} // namespace

class TestCanvasKeys : public QObject
{
    Q_OBJECT
private:
    KeyProbe *m_probe = nullptr;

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
    void init()
    {
        m_probe = new KeyProbe;
        m_probe->show();
        QVERIFY(QTest::qWaitForWindowActive(m_probe));
    }
    void cleanup()
    {
        delete m_probe;
        m_probe = nullptr;
        ShortcutManager::instance()->resetAllBindings();
    }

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

    void spaceThenFFlipsAndSpaceReleaseDoesNotToggle()
    {
        QTest::keyPress(m_probe, Qt::Key_Space);
        QTest::keyClick(m_probe, Qt::Key_F);
        QTest::keyRelease(m_probe, Qt::Key_Space);
        QCOMPARE(m_probe->pressedIds, QList<int>({PlayPause, 8}));
        QCOMPARE(m_probe->releasedIds, QList<int>({0, PlayPause})); // F, then Space
        QCOMPARE(m_probe->releaseWasChordKey.last(), true); // playback does not toggle
        QVERIFY(m_probe->held.isEmpty());
        QVERIFY(m_probe->consumed.isEmpty());
    }

    void spaceAloneTogglesPlayback()
    {
        QTest::keyClick(m_probe, Qt::Key_Space);
        QCOMPARE(m_probe->pressedIds, QList<int>({PlayPause}));
        QCOMPARE(m_probe->releasedIds, QList<int>({PlayPause}));
        QCOMPARE(m_probe->releaseWasChordKey, QList<bool>({false})); // playback toggles
    }

    void heldSpaceFallsBackToThePlainKey()
    {
        QTest::keyPress(m_probe, Qt::Key_Space);
        QTest::keyClick(m_probe, Qt::Key_G);
        QTest::keyRelease(m_probe, Qt::Key_Space);
        QCOMPARE(m_probe->pressedIds, QList<int>({PlayPause, 36}));
        QCOMPARE(m_probe->releasedIds, QList<int>({0, PlayPause}));
        QCOMPARE(m_probe->releaseWasChordKey.last(), false);
    }

    void singleKeyPresses_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("expectedId");
        QTest::newRow("Shift+Space is unbound") << int(Qt::Key_Space) << int(Qt::ShiftModifier) << 0;
        QTest::newRow("keypad +") << int(Qt::Key_Plus) << int(Qt::KeypadModifier) << 34;
        QTest::newRow("Shift++") << int(Qt::Key_Plus) << int(Qt::ShiftModifier) << 34;
        QTest::newRow("=") << int(Qt::Key_Equal) << 0 << 34;
        QTest::newRow("keypad 3") << int(Qt::Key_3) << int(Qt::KeypadModifier) << 30;
        QTest::newRow("keypad 1") << int(Qt::Key_1) << int(Qt::KeypadModifier) << 28;
        QTest::newRow("Shift+R") << int(Qt::Key_R) << int(Qt::ShiftModifier) << 5;
        QTest::newRow("Ctrl+Alt+G") << int(Qt::Key_G) << int(Qt::ControlModifier | Qt::AltModifier) << 14;
        QTest::newRow("backquote") << int(Qt::Key_QuoteLeft) << 0 << 39;
        QTest::newRow("I (second eyedropper key)") << int(Qt::Key_I) << 0 << 23;
        QTest::newRow("menu command Ctrl+S") << int(Qt::Key_S) << int(Qt::ControlModifier) << 0;
    }
    void singleKeyPresses()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, expectedId);
        QTest::keyPress(m_probe, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(m_probe->pressedIds, QList<int>({expectedId}));
        QVERIFY(m_probe->held.isEmpty()); // none of these enters the held set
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

    void holdKeyReleaseIgnoresModifiers()
    {
        QTest::keyPress(m_probe, Qt::Key_V);
        QTest::keyRelease(m_probe, Qt::Key_V, Qt::ShiftModifier);
        QCOMPARE(m_probe->pressedIds, QList<int>({11}));
        QCOMPARE(m_probe->releasedIds, QList<int>({11}));
    }

    void rebindingCropMovesItsRelease()
    {
        QVERIFY(ShortcutManager::instance()->setBinding(QStringLiteral("tools.crop"), {QKeySequence(Qt::Key_K)}));
        QTest::keyClick(m_probe, Qt::Key_C);
        QTest::keyClick(m_probe, Qt::Key_K);
        QCOMPARE(m_probe->pressedIds, QList<int>({0, 24}));
        QCOMPARE(m_probe->releasedIds, QList<int>({0, 24}));
    }

    void chordWhoseFirstKeyIsNoHeldHoldKeyNeverMatches()
    {
        QVERIFY(ShortcutManager::instance()->setBinding(QStringLiteral("view.frame"),
                                                        {QKeySequence(Qt::Key_Q, Qt::Key_W)}));
        QTest::keyPress(m_probe, Qt::Key_Q);
        QTest::keyPress(m_probe, Qt::Key_W);
        QCOMPARE(m_probe->pressedIds, QList<int>({2, 0}));
        QCOMPARE(canvasKeyIdForSequence(QKeySequence(Qt::Key_Q, Qt::Key_W)), 33);
    }
};

CORVANA_TEST_MAIN(TestCanvasKeys)
#include "tst_canvaskeys.moc"
