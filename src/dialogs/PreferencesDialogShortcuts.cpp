// The Shortcuts page of the preferences: one key editor per rebindable command. An edit
// goes to the shortcut registry (and from there to the menus and the settings) as soon as
// the editor finishes; Cancel does not take it back.
#include "dialogs/PreferencesDialog.h"

#include "app/ShortcutManager.h"
#include "app/StyleSheets.h"

#include <QHBoxLayout>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

void PreferencesDialog::buildShortcutsSection(QVBoxLayout *layout)
{
    QList<Section> &sections = m_sections[4];
    ShortcutManager *registry = ShortcutManager::instance();

    auto *title = new QLabel(tr("Keyboard Shortcuts"));
    title->setFont(QFont(QStringLiteral("Roboto"), 11, 400));
    title->setStyleSheet(QStringLiteral("color: #BDCDE2; background: transparent;"));
    layout->addWidget(title);
    auto *hint = new QLabel(tr("Click a field and press the desired key combination. Hold keys (V, C, X, Space) take "
                               "a single key; chords such as Flip Horizontal take two keys pressed one after the other "
                               "(e.g. Space+F)."));
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #808080; background: transparent; font-size: 11px;"));
    layout->addWidget(hint);
    m_nonSearchable << title << hint;

    // One sheet for every editor of the page, set on the page rather than on each editor.
    const QString editorStyle = QStringLiteral(
        "QKeySequenceEdit, QLineEdit { background-color: #1a1a1a; color: #ffffff; border: 1px solid #3a3a3a; "
        "border-radius: 4px; padding: 4px 8px; }QKeySequenceEdit:focus, QLineEdit:focus { border-color: #3888EE; }"
        "QKeySequenceEdit:disabled, QLineEdit:disabled { color: #888888; background-color: #222222; }");

    if (QWidget *page = layout->parentWidget())
        page->setStyleSheet(QStringLiteral("QWidget { background: transparent; }") + editorStyle);

    for (const QString &category : registry->categories()) {
        QList<const ShortcutManager::Entry *> visible;
        for (const ShortcutManager::Entry &entry : registry->entries()) {
            if (entry.category == category && !entry.lockB)
                visible.append(&entry);
        }
        if (visible.isEmpty())
            continue;
        auto *header = new QLabel(category);
        header->setFont(QFont(QStringLiteral("Roboto"), 10, 400));
        header->setStyleSheet(QStringLiteral("color: #BDCDE2; background: transparent;padding-top: 6px;"));
        layout->addWidget(header);
        sections.append({header, category.toLower(), {}});

        for (const ShortcutManager::Entry *entry : std::as_const(visible)) {
            const QString id = entry->id;
            auto *row = new QWidget;
            row->setStyleSheet(QStringLiteral("background: transparent;"));
            auto *rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            // The descriptions share one column, so the key fields line up; a longer one
            // wraps, and the rows fit beside the tab bar at the dialog's first size.
            auto *description = new QLabel(entry->description, row);
            description->setFixedWidth(180);
            description->setWordWrap(true);
            description->setStyleSheet(QStringLiteral("background: transparent; color: #d0d0d0;"));
            rowLayout->addWidget(description);

            auto *editor = new QKeySequenceEdit(row);
            editor->setFixedWidth(180);
            setEditBinding(editor, entry->current);
            rowLayout->addWidget(editor);
            rowLayout->addSpacing(30);
            QPushButton *reset = makeResetButton([this, id] {
                ShortcutManager::instance()->resetBinding(id);
                refreshShortcutRow(id);
            });
            rowLayout->addWidget(reset);

            QStringList alternates;
            for (int i = 1; i < entry->current.size(); ++i)
                alternates.append(formatShortcut(entry->current[i]));
            auto *more = new QLabel(alternates.isEmpty() ? QString() : tr(" (+ %1)").arg(alternates.join(QStringLiteral(", "))),
                                    row);
            more->setStyleSheet(QStringLiteral("color: #808080; background: transparent; font-size: 10px;"));
            // The alternates are shown whole: a long list wraps rather than being cut at
            // the page's edge or widening the page.
            more->setWordWrap(true);
            more->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
            rowLayout->addWidget(more, 1);

            if (entry->lockA) {
                editor->setEnabled(false);
                reset->setEnabled(false);
                editor->setToolTip(tr("This shortcut is locked because it matches a built-in canvas key."));
            }
            m_shortcutEditors.insert(id, editor);
            connect(editor, &QKeySequenceEdit::editingFinished, this, [this, id, editor] { assignShortcut(id, editor); });
            // The editor's clear button empties it without finishing an edit: a click on
            // it is the user's way to remove the first sequence, so it assigns too.
            editor->setClearButtonEnabled(true);
            // Queued: the editor has emptied itself by the time the assignment runs.
            if (auto *line = editor->findChild<QLineEdit *>()) {
                for (QToolButton *clear : line->findChildren<QToolButton *>())
                    connect(clear, &QAbstractButton::clicked, this, [this, id, editor] { assignShortcut(id, editor); },
                            Qt::QueuedConnection);
            }

            QStringList search{entry->description};
            for (const QKeySequence &sequence : entry->current)
                search.append(formatShortcut(sequence));
            for (const QKeySequence &sequence : entry->defaults)
                search.append(formatShortcut(sequence));
            layout->addWidget(row);
            sections.last().rows.append({row, search.join(QLatin1Char(' ')).toLower()});
        }
    }

    auto *bottom = new QWidget;
    bottom->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 6, 0, 0);
    bottomLayout->addStretch();
    auto *resetAll = new QPushButton(tr("Reset All Shortcuts to Defaults"), bottom);
    resetAll->setStyleSheet(secondaryButtonStyleSheet());
    resetAll->setFixedHeight(30);
    resetAll->setAutoDefault(false);
    resetAll->setDefault(false);
    connect(resetAll, &QPushButton::clicked, this, &PreferencesDialog::resetAllShortcuts);
    bottomLayout->addWidget(resetAll);
    layout->addWidget(bottom);
    m_nonSearchable << bottom;
}

void PreferencesDialog::setEditBinding(QKeySequenceEdit *editor, const QList<QKeySequence> &binding)
{
    const QKeySequence first = binding.value(0);
    editor->setKeySequence(first);
    // The editor's own text would show a chord as "Space, F".
    if (auto *line = editor->findChild<QLineEdit *>())
        line->setText(first.isEmpty() ? QString() : formatShortcut(first));
}

void PreferencesDialog::refreshShortcutRow(const QString &id)
{
    QKeySequenceEdit *editor = m_shortcutEditors.value(id);
    const ShortcutManager::Entry *entry = ShortcutManager::instance()->entry(id);
    if (!editor || !entry)
        return;
    const bool wasBlocked = editor->blockSignals(true);
    setEditBinding(editor, entry->current);
    editor->blockSignals(wasBlocked);
}

void PreferencesDialog::assignShortcut(const QString &id, QKeySequenceEdit *editor)
{
    ShortcutManager *registry = ShortcutManager::instance();
    const ShortcutManager::Entry *entry = registry->entry(id);
    if (!entry || entry->lockA)
        return;
    const bool wasBlocked = editor->blockSignals(true);
    auto finish = [editor, wasBlocked] { editor->blockSignals(wasBlocked); };

    // The edited first sequence, then the alternates as they are: clearing the editor
    // removes the first sequence only.
    QList<QKeySequence> binding;
    if (!editor->keySequence().isEmpty())
        binding.append(editor->keySequence());
    for (int i = 1; i < entry->current.size(); ++i)
        binding.append(entry->current[i]);

    for (const QKeySequence &sequence : std::as_const(binding)) {
        if (!sequence.isEmpty() && ShortcutManager::isReserved(sequence)) {
            refreshShortcutRow(id);
            QMessageBox::warning(this, tr("Reserved Key"),
                                 tr("\"%1\" is a built-in canvas shortcut and cannot be reassigned.")
                                     .arg(formatShortcut(sequence)),
                                 QMessageBox::Ok);
            finish();
            return;
        }
    }

    for (const QKeySequence &sequence : std::as_const(binding)) {
        if (sequence.isEmpty())
            continue;
        const QString ownerId = registry->ownerOf(sequence, id);
        if (ownerId.isEmpty())
            continue;
        const ShortcutManager::Entry *owner = registry->entry(ownerId);
        if (!owner || owner->lockA) {
            refreshShortcutRow(id);
            finish();
            return;
        }
        const QString ownerName = owner->description;
        const auto answer = QMessageBox::question(
            this, tr("Reassign Shortcut"),
            tr("\"%1\" is currently assigned to \"%2\".\n\nReassign it? \"%2\" will have no shortcut.")
                .arg(formatShortcut(sequence), ownerName),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            refreshShortcutRow(id);
            finish();
            return;
        }
        QList<QKeySequence> ownerBinding = registry->entry(ownerId)->current;
        ownerBinding.removeAll(sequence);
        registry->setBinding(ownerId, ownerBinding);
        refreshShortcutRow(ownerId);
    }

    // A refusal leaves the registry as it was; either way the editor shows what it holds.
    registry->setBinding(id, binding);
    refreshShortcutRow(id);
    finish();
}

void PreferencesDialog::resetAllShortcuts()
{
    const auto answer = QMessageBox::question(this, tr("Reset Shortcuts"),
                                              tr("Reset all customizable shortcuts to their defaults?"),
                                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    ShortcutManager::instance()->resetAllBindings();
    for (auto it = m_shortcutEditors.constBegin(); it != m_shortcutEditors.constEnd(); ++it)
        refreshShortcutRow(it.key());
}
