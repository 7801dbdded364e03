/*
 * Checks how the shortcut registry settles which keys a command gets and keeps the entry, the
 * command's QAction, the settings store and the changed signal in step. Registration combines the
 * default keys with a stored value, dropping reserved keys and keys that an earlier command holds;
 * setBinding and the resets change the result later. Order matters: a stored value must be written
 * before its command is registered, and the command meant to hold a key must be registered before
 * the one that clashes with it. Most cases use a registry of their own, so the QSettings store is
 * the state they share.
 */
#include "TestMain.h"

#include "app/ShortcutManager.h"

#include <QAction>
#include <QSettings>
#include <QSignalSpy>

namespace {

// Parses portable text, so the key names do not depend on the system language, and keeps the given
// order. One text can hold several steps: "Space, O" is a single sequence of Space followed by O,
// not two alternatives.
QList<QKeySequence> seqs(std::initializer_list<const char *> texts)
{
    QList<QKeySequence> list;
    for (const char *text : texts)
        list.append(QKeySequence::fromString(QString::fromLatin1(text), QKeySequence::PortableText));
    return list;
}

// Start of the warning, to which cases add the id and the keys that remain. QTest::ignoreMessage
// compares the whole text and fails the test if the message never arrives, so these expectations
// also prove that the warning was given.
const QString kWarningStart = QStringLiteral("ShortcutManager: dropped a conflicting/reserved binding for");

} // namespace

// Each case starts from an empty settings store; a new ShortcutManager reading the store
// is what the next start of the program sees.
class TestShortcutManager : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and also before each data row, so a binding
    // written by one row cannot reach the next.
    void init() { QSettings().clear(); }

    void storedAlternativesLoadInOrderAndDisplayJoined()
    {
        // Alternatives are separated by "||" in the store but by " / " in the display text. Both
        // are kept in the stored order, and the stored list replaces the default instead of adding
        // to it.
        QSettings().setValue(QStringLiteral("shortcuts/file.open"), QStringLiteral("Ctrl+O || Ctrl+Shift+O"));
        ShortcutManager registry;
        QAction open;
        registry.registerShortcut(QStringLiteral("file.open"), QStringLiteral("File"),
                                  QStringLiteral("Open project"), &open, seqs({"Ctrl+O"}));
        QCOMPARE(registry.entry(QStringLiteral("file.open"))->current, seqs({"Ctrl+O", "Ctrl+Shift+O"}));
        QCOMPARE(open.shortcuts(), seqs({"Ctrl+O", "Ctrl+Shift+O"}));
        QCOMPARE(registry.shortcutText(QStringLiteral("file.open")), QStringLiteral("Ctrl+O / Ctrl+Shift+O"));
    }

    void storedEmptyValueMeansNoKeysWithoutWarning()
    {
        // An empty value that is present differs from a missing one: it means the command was left
        // without keys, so the default Ctrl+O must not come back.
        QSettings().setValue(QStringLiteral("shortcuts/file.open"), QString());
        ShortcutManager registry;
        registry.registerShortcut(QStringLiteral("file.open"), QStringLiteral("File"),
                                  QStringLiteral("Open project"), nullptr, seqs({"Ctrl+O"}));
        QVERIFY(registry.entry(QStringLiteral("file.open"))->current.isEmpty());
        QCOMPARE(QSettings().value(QStringLiteral("shortcuts/file.open")).toString(), QString());
    }

    // A stored binding that cannot stand is dropped at registration; when nothing of it
    // remains, the (filtered) defaults take its place, and the store is rewritten.
    void storedBindingThatCannotStandIsDropped_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("warningTail");
        QTest::addColumn<QList<QKeySequence>>("expected");
        QTest::addColumn<QString>("rewritten");
        // Escape is reserved, so nothing of the stored value is left and the default Ctrl+O is
        // used and written back.
        QTest::newRow("reserved Escape") << QStringLiteral("Esc")
            << QStringLiteral("\u2014 now: Ctrl+O") << seqs({"Ctrl+O"}) << QStringLiteral("Ctrl+O");
        // R is free as a key, but the test registers transform.rotate with it first, so file.open
        // loses it and falls back to its default.
        QTest::newRow("held by an earlier command") << QStringLiteral("R")
            << QStringLiteral("\u2014 now: Ctrl+O") << seqs({"Ctrl+O"}) << QStringLiteral("Ctrl+O");
        // One good piece is enough to avoid the fallback: Shift+Left is dropped, Ctrl+Shift+O
        // stays, and the default Ctrl+O is not added.
        QTest::newRow("one of two pieces reserved") << QStringLiteral("Shift+Left || Ctrl+Shift+O")
            << QStringLiteral("\u2014 now: Ctrl+Shift+O") << seqs({"Ctrl+Shift+O"}) << QStringLiteral("Ctrl+Shift+O");
        // Text that is no key sequence is treated like a refused key: it is dropped with the same
        // warning and removed from the rewritten value.
        QTest::newRow("piece that parses to nothing") << QStringLiteral("Ctrl+Shift+O || Bogus+Key+Text")
            << QStringLiteral("\u2014 now: Ctrl+Shift+O") << seqs({"Ctrl+Shift+O"}) << QStringLiteral("Ctrl+Shift+O");
    }
    void storedBindingThatCannotStandIsDropped()
    {
        QFETCH(QString, stored);
        QFETCH(QString, warningTail);
        QFETCH(QList<QKeySequence>, expected);
        QFETCH(QString, rewritten);
        QSettings().setValue(QStringLiteral("shortcuts/file.open"), stored);
        ShortcutManager registry;
        registry.registerShortcut(QStringLiteral("transform.rotate"), QStringLiteral("Transform"),
                                  QStringLiteral("Rotate mode"), nullptr, seqs({"R"}));
        // The spy is made before file.open is registered, so the final count of 0 shows that
        // repairing a stored value during registration does not emit changed.
        QSignalSpy changed(&registry, &ShortcutManager::changed);
        QTest::ignoreMessage(QtWarningMsg, qPrintable(kWarningStart + QStringLiteral(" file.open ") + warningTail));
        registry.registerShortcut(QStringLiteral("file.open"), QStringLiteral("File"),
                                  QStringLiteral("Open project"), nullptr, seqs({"Ctrl+O"}));
        QCOMPARE(registry.entry(QStringLiteral("file.open"))->current, expected);
        QCOMPARE(QSettings().value(QStringLiteral("shortcuts/file.open")).toString(), rewritten);
        QCOMPARE(changed.count(), 0);
    }

    void storedBindingEndsWithoutKeysWhenDefaultsAreTakenToo()
    {
        QSettings().setValue(QStringLiteral("shortcuts/edit.extra"), QStringLiteral("R"));
        ShortcutManager registry;
        // Takes both R, which is stored for edit.extra, and Ctrl+E, which is that command's
        // default, so neither source has a key left to give.
        registry.registerShortcut(QStringLiteral("transform.rotate"), QStringLiteral("Transform"),
                                  QStringLiteral("Rotate mode"), nullptr, seqs({"R", "Ctrl+E"}));
        QTest::ignoreMessage(QtWarningMsg, qPrintable(kWarningStart + QStringLiteral(" edit.extra \u2014 now: (none)")));
        registry.registerShortcut(QStringLiteral("edit.extra"), QStringLiteral("Edit"),
                                  QStringLiteral("Extra"), nullptr, seqs({"Ctrl+E"}));
        QVERIFY(registry.entry(QStringLiteral("edit.extra"))->current.isEmpty());
        // The empty result is written in place of "R". By the rule for empty stored values, the
        // next start then gives no keys again instead of repeating the clash.
        QCOMPARE(QSettings().value(QStringLiteral("shortcuts/edit.extra")).toString(), QString());
    }

    // Defaults pass through the same filter as stored keys: of Ctrl+E and Ctrl+F the first is
    // taken, so Ctrl+F remains and a warning is given.
    void clashingDefaultWithoutStoredValueIsNotWritten()
    {
        ShortcutManager registry;
        registry.registerShortcut(QStringLiteral("a.first"), QStringLiteral("A"), QStringLiteral("First"),
                                  nullptr, seqs({"Ctrl+E"}));
        QTest::ignoreMessage(QtWarningMsg, qPrintable(kWarningStart + QStringLiteral(" a.second \u2014 now: Ctrl+F")));
        registry.registerShortcut(QStringLiteral("a.second"), QStringLiteral("A"), QStringLiteral("Second"),
                                  nullptr, seqs({"Ctrl+E", "Ctrl+F"}));
        QCOMPARE(registry.entry(QStringLiteral("a.second"))->current, seqs({"Ctrl+F"}));
        // The store must stay without the key, because the reduced list is not a binding anyone
        // set. With nothing stored, a later start begins from the full defaults again.
        QVERIFY(!QSettings().contains(QStringLiteral("shortcuts/a.second")));
    }

    // Each row gives a list to bind and what the two output strings should then hold. At most one
    // of them is filled, depending on whether the offending sequence belongs to another command or
    // is reserved.
    void setBindingRefusesReservedAndClashingSequences_data()
    {
        QTest::addColumn<QList<QKeySequence>>("sequences");
        QTest::addColumn<QString>("expectedOwner");
        QTest::addColumn<QString>("expectedReserved");
        // Ctrl+K is free, but one reserved sequence refuses the whole list. The expected text
        // comes from formatShortcut, so it matches the way the key is displayed.
        QTest::newRow("reserved Shift+Left") << seqs({"Ctrl+K", "Shift+Left"}) << QString()
                                             << formatShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Left));
        // Qt::Key_Enter is the key on the numeric keypad; the main one is Qt::Key_Return.
        QTest::newRow("reserved Enter") << seqs({"Enter"}) << QString() << formatShortcut(QKeySequence(Qt::Key_Enter));
        QTest::newRow("held by another command") << seqs({"R"}) << QStringLiteral("transform.rotate") << QString();
        // Both sequences are refusable, but checking stops at the first: R names its owner, and
        // the reserved text stays empty although Esc is reserved too.
        QTest::newRow("first offender decides") << seqs({"R", "Esc"}) << QStringLiteral("transform.rotate") << QString();
    }
    void setBindingRefusesReservedAndClashingSequences()
    {
        QFETCH(QList<QKeySequence>, sequences);
        QFETCH(QString, expectedOwner);
        QFETCH(QString, expectedReserved);
        ShortcutManager registry;
        registry.registerShortcut(QStringLiteral("transform.rotate"), QStringLiteral("Transform"),
                                  QStringLiteral("Rotate mode"), nullptr, seqs({"R"}));
        QAction open;
        registry.registerShortcut(QStringLiteral("file.open"), QStringLiteral("File"),
                                  QStringLiteral("Open project"), &open, seqs({"Ctrl+O"}));
        QSignalSpy changed(&registry, &ShortcutManager::changed);
        QString owner, reserved;
        // A refusal must change nothing. The entry, the action and the store are checked
        // afterwards, along with the absence of a changed signal, so setBinding has to test the
        // full list before it applies any part of it.
        QVERIFY(!registry.setBinding(QStringLiteral("file.open"), sequences, &owner, &reserved));
        QCOMPARE(owner, expectedOwner);
        QCOMPARE(reserved, expectedReserved);
        QCOMPARE(registry.entry(QStringLiteral("file.open"))->current, seqs({"Ctrl+O"}));
        QCOMPARE(open.shortcuts(), seqs({"Ctrl+O"}));
        QCOMPARE(changed.count(), 0);
        QVERIFY(!QSettings().contains(QStringLiteral("shortcuts/file.open")));
    }

    void setBindingChangesActionStoreAndAnnounces()
    {
        ShortcutManager registry;
        QAction open;
        registry.registerShortcut(QStringLiteral("file.open"), QStringLiteral("File"),
                                  QStringLiteral("Open project"), &open, seqs({"Ctrl+O"}));
        QSignalSpy changed(&registry, &ShortcutManager::changed);
        // The second alternative has two steps. It is stored as "Space, O", which can be parsed
        // back, and shown as "Space+O".
        QVERIFY(registry.setBinding(QStringLiteral("file.open"), seqs({"Ctrl+Shift+C", "Space, O"})));
        QCOMPARE(open.shortcuts(), seqs({"Ctrl+Shift+C", "Space, O"}));
        QCOMPARE(QSettings().value(QStringLiteral("shortcuts/file.open")).toString(),
                 QStringLiteral("Ctrl+Shift+C || Space, O"));
        QCOMPARE(registry.shortcutText(QStringLiteral("file.open")), QStringLiteral("Ctrl+Shift+C / Space+O"));
        QCOMPARE(changed.count(), 1);
        // The signal carries the id of the command, which lets a listener update just the row or
        // button concerned.
        QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("file.open"));
        // Ownership follows the current keys and not the defaults: the new Ctrl+Shift+C belongs to
        // file.open, and its former Ctrl+O is free for other commands.
        QCOMPARE(registry.ownerOf(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)), QStringLiteral("file.open"));
        QVERIFY(registry.ownerOf(QKeySequence(Qt::CTRL | Qt::Key_O)).isEmpty());
    }

    // The inner block ends the first registry before the second one is made, so the empty binding
    // can reach the second one only through the settings store.
    void emptyBindingIsAcceptedAndSurvivesARestart()
    {
        {
            ShortcutManager registry;
            QAction open;
            registry.registerShortcut(QStringLiteral("file.open"), QStringLiteral("File"),
                                      QStringLiteral("Open project"), &open, seqs({"Ctrl+O"}));
            QVERIFY(registry.setBinding(QStringLiteral("file.open"), {}));
            QVERIFY(open.shortcuts().isEmpty());
            QVERIFY(registry.shortcutText(QStringLiteral("file.open")).isEmpty());
        }
        // The default Ctrl+O is offered again here and must lose against the stored empty value.
        ShortcutManager restarted;
        restarted.registerShortcut(QStringLiteral("file.open"), QStringLiteral("File"),
                                   QStringLiteral("Open project"), nullptr, seqs({"Ctrl+O"}));
        QVERIFY(restarted.entry(QStringLiteral("file.open"))->current.isEmpty());
    }

    void lockedEntriesKeepTheirDefaults()
    {
        // Stored before registration, where an unlocked command would take it over. The locked
        // entry, registered with the trailing arguments false and true, ignores it and keeps its
        // default.
        QSettings().setValue(QStringLiteral("shortcuts/view.debugHud"), QStringLiteral("Ctrl+D"));
        ShortcutManager registry;
        registry.registerShortcut(QStringLiteral("view.debugHud"), QStringLiteral("View Modes"),
                                  QStringLiteral("Debug HUD"), nullptr, seqs({"Ctrl+Shift+F4"}), false, true);
        QCOMPARE(registry.entry(QStringLiteral("view.debugHud"))->current, seqs({"Ctrl+Shift+F4"}));
        // Filled with a marker text because an empty string could not show whether setBinding
        // wrote to them. Esc is reserved, so unchanged strings mean that the lock is tested before
        // the keys are looked at.
        QString owner = QStringLiteral("untouched"), reserved = QStringLiteral("untouched");
        QVERIFY(!registry.setBinding(QStringLiteral("view.debugHud"), seqs({"Esc"}), &owner, &reserved));
        QCOMPARE(owner, QStringLiteral("untouched"));
        QCOMPARE(reserved, QStringLiteral("untouched"));
        // Its keys still count as taken.
        registry.registerShortcut(QStringLiteral("file.open"), QStringLiteral("File"),
                                  QStringLiteral("Open project"), nullptr, seqs({"Ctrl+O"}));
        // A locked command cannot be changed, but it still blocks others. The last argument is
        // left out here, as a caller that does not need the reserved text may do.
        QVERIFY(!registry.setBinding(QStringLiteral("file.open"), seqs({"Ctrl+Shift+F4"}), &owner));
        QCOMPARE(owner, QStringLiteral("view.debugHud"));
    }

    void resetsRestoreDefaultsAndAnnounceEveryUnlockedEntry()
    {
        ShortcutManager registry;
        QAction open;
        registry.registerShortcut(QStringLiteral("file.open"), QStringLiteral("File"),
                                  QStringLiteral("Open project"), &open, seqs({"Ctrl+O"}));
        registry.registerShortcut(QStringLiteral("file.save"), QStringLiteral("File"),
                                  QStringLiteral("Save project"), nullptr, seqs({"Ctrl+S"}));
        registry.registerShortcut(QStringLiteral("view.debugHud"), QStringLiteral("View Modes"),
                                  QStringLiteral("Debug HUD"), nullptr, seqs({"Ctrl+Shift+F4"}), false, true);
        // Done before the spy exists, so this change is not part of the counts below.
        QVERIFY(registry.setBinding(QStringLiteral("file.open"), seqs({"F9"})));
        QSignalSpy changed(&registry, &ShortcutManager::changed);

        // Counts run 1 after this reset, then 3 after resetting everything, since two unlocked
        // entries are announced whether or not their keys differed from the defaults.
        registry.resetBinding(QStringLiteral("file.save")); // never changed: still announced
        QCOMPARE(changed.count(), 1);
        registry.resetAllBindings();
        QCOMPARE(changed.count(), 3); // file.open and file.save; the locked entry is skipped
        QCOMPARE(open.shortcuts(), seqs({"Ctrl+O"}));
        // A reset removes the stored value instead of writing the default into it, so the command
        // follows its registered default at the next start.
        QVERIFY(!QSettings().contains(QStringLiteral("shortcuts/file.open")));
        // An unknown id is ignored without a signal, so the count stays at 3.
        registry.resetBinding(QStringLiteral("no.such"));
        QCOMPARE(changed.count(), 3);
    }

    // Lookups with an id that was never registered must give a null entry, an empty text or a
    // refusal. An empty key sequence likewise has no owner and is not reserved.
    void unknownIdsAnswerEmpty()
    {
        ShortcutManager registry;
        QVERIFY(!registry.entry(QStringLiteral("no.such")));
        QVERIFY(registry.shortcutText(QStringLiteral("no.such")).isEmpty());
        QVERIFY(!registry.setBinding(QStringLiteral("no.such"), seqs({"F9"})));
        QVERIFY(registry.ownerOf(QKeySequence()).isEmpty());
        QVERIFY(!ShortcutManager::isReserved(QKeySequence()));
    }

    void categoriesKeepFirstRegistrationOrder()
    {
        ShortcutManager registry;
        // Edit comes up twice with Transform in between, so the expected list Edit, Transform,
        // File shows that a repeated category is neither listed again nor moved. Sorting by name
        // would give Edit, File, Transform and fail.
        const char *const order[][2] = {{"e.a", "Edit"}, {"t.a", "Transform"}, {"e.b", "Edit"}, {"f.a", "File"}};
        // Commands may be registered without an action and without keys; all four still count as
        // entries.
        for (const auto &row : order)
            registry.registerShortcut(QString::fromLatin1(row[0]), QString::fromLatin1(row[1]), QString(), nullptr, {});
        QCOMPARE(registry.categories(), QStringList({"Edit", "Transform", "File"}));
        QCOMPARE(registry.entries().size(), 4);
    }

    void displayTexts()
    {
        // Alternatives are joined by " / ", while the steps inside one sequence are joined by "+",
        // so Space followed by F reads "Space+F". An empty list gives an empty text.
        QCOMPARE(formatShortcutList(seqs({"Ctrl+Shift+Z", "Ctrl+Y"})), QStringLiteral("Ctrl+Shift+Z / Ctrl+Y"));
        QCOMPARE(formatShortcutList({}), QString());
        QCOMPARE(formatShortcut(QKeySequence(Qt::Key_Space, Qt::Key_F)), QStringLiteral("Space+F"));
        // Pins the number of reserved keys, so adding or removing one has to be followed by a
        // change here.
        QCOMPARE(reservedCanvasKeys().size(), 11);
    }
};

// The moc output is included after the class because Q_OBJECT is used in a .cpp.
CORVANA_TEST_MAIN(TestShortcutManager)
#include "tst_shortcutmanager.moc"
