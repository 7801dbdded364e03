// The process-wide registry of every command that keys can reach, and the canvas keys.
//
// Each command is registered once, at start-up, under a string id ("file.open",
// "edit.undo", "tools.crop"). The registry loads the user's stored binding
// ("shortcuts/<id>" in the settings, portable key texts joined by " || "), drops
// sequences that are reserved or already held by an earlier command, refuses such
// sequences when a binding is changed, keeps a command's QAction in step, and emits
// changed(id) after every change. GUI thread only.
#pragma once

#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QAction>

class QKeyEvent;

class ShortcutManager : public QObject
{
    Q_OBJECT
public:
    struct Entry
    {
        QString id;
        QString category;             // translated by the registrar
        QString description;          // translated by the registrar
        QList<QKeySequence> defaults; // never changes after registration
        QList<QKeySequence> current;  // the binding in force; may be empty
        // Fixed because it matches a built-in canvas key (the preferences show it
        // disabled). Locked entries keep their defaults and cannot be rebound.
        bool lockA = false;
        // Fixed and hidden from the preferences' list.
        bool lockB = false;
        QPointer<QAction> action;     // borrowed; its shortcuts mirror `current`
    };

    // The program's registry, created on the first call (after the application object).
    static ShortcutManager *instance();

    // A registry of its own; the program uses instance(). Reads the same settings store,
    // so a second registry behaves as the next start of the program would.
    explicit ShortcutManager(QObject *parent = nullptr);

    // Appends the entry, loads its stored binding (unless locked), drops stored
    // sequences that are reserved or held by an earlier entry (warning, store rewritten)
    // and sets the action's shortcuts. Emits nothing. Each id is registered once.
    void registerShortcut(const QString &id, const QString &category, const QString &description,
                          QAction *action, const QList<QKeySequence> &defaults,
                          bool lockA = false, bool lockB = false);

    // Changes a binding. Refused (false, nothing changes, nothing emitted) for an unknown
    // or locked id, or when a sequence is reserved (reservedText gets its display text)
    // or held by another command (conflictOwner gets that command's id); the first
    // offending sequence decides. An empty list is accepted: the command has no keys.
    bool setBinding(const QString &id, const QList<QKeySequence> &sequences,
                    QString *conflictOwner = nullptr, QString *reservedText = nullptr);

    // Back to the defaults (stored value removed, changed emitted); locked or unknown
    // ids are left alone. Defaults are restored unfiltered.
    void resetBinding(const QString &id);
    void resetAllBindings();

    // The entry, or null for an unknown id. Valid until the next registration.
    const Entry *entry(const QString &id) const;
    const QList<Entry> &entries() const { return m_entries; }
    // Category texts in order of first registration.
    const QStringList &categories() const { return m_categories; }

    // Id of the first entry (registration order) other than excludeId whose current
    // binding holds the sequence; empty when none or the sequence is empty.
    QString ownerOf(const QKeySequence &sequence, const QString &excludeId = QString()) const;
    static bool isReserved(const QKeySequence &sequence);

    // Display text of the command's current binding; empty when unknown or without keys.
    QString shortcutText(const QString &id) const;

signals:
    void changed(const QString &id);

private:
    void loadBinding(Entry &entry) const;
    QList<QKeySequence> filterBinding(const Entry &entry, const QList<QKeySequence> &sequences) const;
    void dropConflicts(Entry &entry) const;
    static void saveBinding(const Entry &entry);
    static void applyToAction(const Entry &entry);

    QList<Entry> m_entries;
    QHash<QString, int> m_index;
    QStringList m_categories;
};

// Display text of one sequence: native key names, chord keys joined by "+" (Space+F).
QString formatShortcut(const QKeySequence &sequence);
// Display text of a binding: the non-empty sequences joined by " / ".
QString formatShortcutList(const QList<QKeySequence> &sequences);
// The keys no binding may take: Escape, Return, Enter, the arrows and Shift+arrows.
const QList<QKeySequence> &reservedCanvasKeys();

// ---- Canvas keys ---------------------------------------------------------------------
//
// The 39 keys and chords the board reacts to directly. Each has a fixed numeric id the
// canvas dispatches on (0 always means "no canvas key") and a command id under which it
// is registered, so it can be rebound like any menu command. Hold keys act while down;
// a held hold key can start a two-key chord (Space, F).

struct CanvasKeyDef
{
    int id = 0;
    const char *key = nullptr;      // command id, e.g. "tools.crop"
    const char *category = nullptr; // untranslated; translated in context "CanvasKeys"
    const char *text = nullptr;     // untranslated description
    QList<QKeySequence> defaults;
    bool hold = false;
};

// The 39 rows in id order; built once, read-only afterwards.
const QList<CanvasKeyDef> &canvasKeyTable();

// Registers every canvas key with ShortcutManager::instance(), in id order. Called once,
// first when the menu bar is built, so canvas keys win every clash at start.
void registerCanvasKeys();

// Canvas key id of a key press, or 0. `held` holds the key combinations of hold keys that
// are down; a chord (held combination, this key) is tried before the plain key.
// usedPrefix is set to the held combination that served as the chord's first key, else 0.
int canvasKeyForEvent(const QKeyEvent *event, const QSet<int> &held, int *usedPrefix);

// Id of the hold key released by this event (modifiers ignored), or 0.
int canvasHoldKeyForRelease(const QKeyEvent *event);

bool isCanvasHoldKey(int id);

// The event's key or-ed with its modifiers (keypad modifier removed), or 0 for a
// modifier-only key. Keypad keys therefore match the main block's keys.
int keyCombinationForEvent(const QKeyEvent *event);

// Id of the canvas key whose current binding contains the sequence, or 0.
int canvasKeyIdForSequence(const QKeySequence &sequence);
