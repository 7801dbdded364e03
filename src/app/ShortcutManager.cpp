/*
 * Holds the key bindings of all registered commands, keeps them free of clashes and mirrors them
 * to QSettings and to each command's QAction. Registration starts from the defaults, lays a stored
 * binding over them and drops keys that are reserved or already owned by an earlier entry. Later
 * edits go through setBinding or resetBinding, which update the entry, the action and the settings
 * before they emit changed. Locked entries keep their defaults throughout.
 */
#include "app/ShortcutManager.h"

#include <QAction>
#include <QSettings>

namespace {

const QString kSeparator = QStringLiteral(" || ");

// The id is part of the stored key, so renaming a command's id orphans the binding a user saved
// for it.
QString settingsKey(const QString &id)
{
    return QStringLiteral("shortcuts/") + id;
}

} // namespace

ShortcutManager *ShortcutManager::instance()
{
    // Lives until the run time's exit processing; never parented.
    static ShortcutManager manager;
    return &manager;
}

ShortcutManager::ShortcutManager(QObject *parent)
    : QObject(parent)
{
}

void ShortcutManager::registerShortcut(const QString &id, const QString &category,
                                       const QString &description, QAction *action,
                                       const QList<QKeySequence> &defaults, bool lockA, bool lockB)
{
    if (m_index.contains(id)) {
        qWarning().noquote() << "ShortcutManager: ignored a second registration of" << id;
        return;
    }
    Entry entry;
    entry.id = id;
    entry.category = category;
    entry.description = description;
    entry.defaults = defaults;
    entry.current = defaults;
    entry.lockA = lockA;
    entry.lockB = lockB;
    entry.action = action;

    if (!m_categories.contains(category))
        m_categories.append(category);
    // This runs before the entry joins m_entries, so only earlier registrations can own a key: on
    // a clash the command registered first keeps it.
    if (!lockA && !lockB) {
        loadBinding(entry);
        dropConflicts(entry);
    }
    applyToAction(entry);
    // The size before the append is the new entry's position. The index stays right only while
    // entries are appended and never reordered.
    m_index.insert(id, int(m_entries.size()));
    m_entries.append(entry);
}

void ShortcutManager::loadBinding(Entry &entry) const
{
    QSettings settings;
    const QString key = settingsKey(entry.id);
    // No stored key leaves the defaults in place. A key that is present but has no pieces gives an
    // empty list instead, so a command can stay unbound.
    if (!settings.contains(key))
        return;
    const QString stored = settings.value(key, QString()).toString();
    QList<QKeySequence> sequences;
    const QStringList pieces = stored.split(kSeparator, Qt::SkipEmptyParts, Qt::CaseSensitive);
    for (const QString &piece : pieces) {
        // Qt 6.4 parses text it does not understand to the "unknown" key rather than to
        // an empty sequence; both mean "nothing usable" and are dropped below.
        const QKeySequence sequence = QKeySequence::fromString(piece, QKeySequence::PortableText);
        bool unknown = false;
        for (int i = 0; i < sequence.count(); ++i)
            unknown = unknown || sequence[i].key() == Qt::Key_unknown;
        // An unusable piece stays in the list as an empty sequence, so dropConflicts sees a size
        // difference, removes it and rewrites the setting.
        sequences.append(unknown ? QKeySequence() : sequence);
    }
    entry.current = sequences;
}

QList<QKeySequence> ShortcutManager::filterBinding(const Entry &entry,
                                                   const QList<QKeySequence> &sequences) const
{
    QList<QKeySequence> kept;
    for (const QKeySequence &sequence : sequences) {
        // The entry's own id is excluded, so its current keys don't count as a clash with itself.
        if (sequence.isEmpty() || isReserved(sequence) || !ownerOf(sequence, entry.id).isEmpty())
            continue;
        kept.append(sequence);
    }
    return kept;
}

void ShortcutManager::dropConflicts(Entry &entry) const
{
    // Filtering only removes items, so equal sizes mean nothing was dropped. An empty list also
    // returns here and doesn't fall back to the defaults.
    QList<QKeySequence> kept = filterBinding(entry, entry.current);
    if (kept.size() == entry.current.size())
        return;
    // The defaults pass through the same filter, since an earlier entry may hold them too; the
    // command can end up with no key.
    if (kept.isEmpty())
        kept = filterBinding(entry, entry.defaults);
    const QString now = kept.isEmpty() ? QStringLiteral("(none)") : formatShortcutList(kept);
    qWarning().noquote() << "ShortcutManager: dropped a conflicting/reserved binding for"
                         << entry.id << QStringLiteral("\u2014 now:") << now;
    entry.current = kept;
    // Only an existing stored value is rewritten. Reduced defaults are not saved, so the next
    // start tries the full defaults again.
    if (QSettings().contains(settingsKey(entry.id)))
        saveBinding(entry);
}

void ShortcutManager::saveBinding(const Entry &entry)
{
    QStringList pieces;
    for (const QKeySequence &sequence : entry.current)
        pieces.append(sequence.toString(QKeySequence::PortableText));
    QSettings().setValue(settingsKey(entry.id), pieces.join(kSeparator));
}

void ShortcutManager::applyToAction(const Entry &entry)
{
    // An entry without an action still owns its keys in conflict checks.
    if (entry.action)
        entry.action->setShortcuts(entry.current);
}

bool ShortcutManager::setBinding(const QString &id, const QList<QKeySequence> &sequences,
                                 QString *conflictOwner, QString *reservedText)
{
    const auto found = m_index.constFind(id);
    if (found == m_index.constEnd())
        return false;
    Entry &entry = m_entries[*found];
    if (entry.lockA || entry.lockB)
        return false;
    // Every sequence is checked before anything changes, so a refusal leaves the old binding
    // whole. The first offending sequence decides which output is filled; an unknown id or a
    // locked entry fills neither.
    for (const QKeySequence &sequence : sequences) {
        if (sequence.isEmpty())
            continue;
        if (isReserved(sequence)) {
            if (reservedText)
                *reservedText = formatShortcut(sequence);
            return false;
        }
        const QString owner = ownerOf(sequence, id);
        if (!owner.isEmpty()) {
            if (conflictOwner)
                *conflictOwner = owner;
            return false;
        }
    }
    entry.current = sequences;
    applyToAction(entry);
    saveBinding(entry);
    // Emitted last, so a slot that calls shortcutText reads the new binding.
    emit changed(id);
    return true;
}

void ShortcutManager::resetBinding(const QString &id)
{
    const auto found = m_index.constFind(id);
    if (found == m_index.constEnd())
        return;
    Entry &entry = m_entries[*found];
    if (entry.lockA || entry.lockB)
        return;
    entry.current = entry.defaults;
    applyToAction(entry);
    // The stored value is removed rather than overwritten with the defaults, so the command
    // follows whatever defaults later registrations pass.
    QSettings().remove(settingsKey(id));
    emit changed(id);
}

void ShortcutManager::resetAllBindings()
{
    // Ids are copied first: a slot on `changed` must not see a half-walked list.
    QStringList ids;
    for (const Entry &entry : std::as_const(m_entries)) {
        if (!entry.lockA && !entry.lockB)
            ids.append(entry.id);
    }
    for (const QString &id : std::as_const(ids))
        resetBinding(id);
}

const ShortcutManager::Entry *ShortcutManager::entry(const QString &id) const
{
    const auto found = m_index.constFind(id);
    // The pointer leads into m_entries and may dangle after the next registration, so it should
    // not be kept.
    return found == m_index.constEnd() ? nullptr : &m_entries.at(*found);
}

QString ShortcutManager::ownerOf(const QKeySequence &sequence, const QString &excludeId) const
{
    if (sequence.isEmpty())
        return QString();
    // Linear on purpose: about ninety entries, and no reverse map to keep in step.
    for (const Entry &entry : m_entries) {
        if (!excludeId.isEmpty() && entry.id == excludeId)
            continue;
        // Only whole sequences are compared: "Ctrl+K" and "Ctrl+K, Ctrl+C" count as different.
        if (entry.current.contains(sequence))
            return entry.id;
    }
    return QString();
}

bool ShortcutManager::isReserved(const QKeySequence &sequence)
{
    return !sequence.isEmpty() && reservedCanvasKeys().contains(sequence);
}

QString ShortcutManager::shortcutText(const QString &id) const
{
    const Entry *found = entry(id);
    return found ? formatShortcutList(found->current) : QString();
}

QString formatShortcut(const QKeySequence &sequence)
{
    // Qt joins the chords of one sequence with ", ", which becomes "+": "Ctrl+K, Ctrl+C" shows as
    // "Ctrl+K+Ctrl+C". The result is for display and can't be parsed back.
    return sequence.toString(QKeySequence::NativeText).replace(QStringLiteral(", "), QStringLiteral("+"));
}

QString formatShortcutList(const QList<QKeySequence> &sequences)
{
    QStringList texts;
    for (const QKeySequence &sequence : sequences) {
        // Empty sequences are skipped so that no stray separator appears: Ctrl+S, an empty one and
        // F2 give "Ctrl+S / F2".
        if (!sequence.isEmpty())
            texts.append(formatShortcut(sequence));
    }
    return texts.join(QStringLiteral(" / "));
}

const QList<QKeySequence> &reservedCanvasKeys()
{
    // Matching is exact, so Ctrl+Left stays free although Left and Shift+Left are listed. Locked
    // entries never meet this check.
    static const QList<QKeySequence> keys = {
        QKeySequence(Qt::Key_Escape),
        QKeySequence(Qt::Key_Return),
        QKeySequence(Qt::Key_Enter),
        QKeySequence(Qt::Key_Left),
        QKeySequence(Qt::Key_Right),
        QKeySequence(Qt::Key_Up),
        QKeySequence(Qt::Key_Down),
        QKeySequence(Qt::SHIFT | Qt::Key_Left),
        QKeySequence(Qt::SHIFT | Qt::Key_Right),
        QKeySequence(Qt::SHIFT | Qt::Key_Up),
        QKeySequence(Qt::SHIFT | Qt::Key_Down),
    };
    return keys;
}
