// The Keyboard Shortcuts reference as a user meets it: opened with Shift+F1 on the main
// window, searched by typing, following rebinding while it is open.
#include "TestMain.h"

#include "PointerEvents.h"

#include "app/MainWindow.h"
#include "app/ShortcutManager.h"
#include "dialogs/ShortcutsDialog.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>

using namespace corvana::test;

namespace {

// The rows of a card as shown: "description|keys as labels joined by blanks", in grid
// order (row, then column), with their grid cells.
struct ShownRow
{
    QString text;
    int gridRow = 0;
    int gridColumn = 0;
};

// Layout items are stored in the order they were inserted, which need not be the order a reader
// sees, so each row's cell is looked up and the list is sorted before it is returned. What counts
// as shown is membership of the grid; whether a row widget is visible is not asked.
QList<ShownRow> shownRows(const ShortcutsDialog::Card &card)
{
    QList<ShownRow> rows;
    for (int i = 0; i < card.grid->count(); ++i) {
        QWidget *row = card.grid->itemAt(i)->widget();
        // widget() is null for spacers and nested layouts, which carry no row text.
        if (!row)
            continue;
        QStringList parts;
        QString desc;
        // The separators between keycaps are labels as well, so they land in the key text: the
        // labels "Ctrl", "+" and "J" give "Ctrl + J". The result depends on findChildren()
        // returning the labels in the order they were added to the row.
        for (QLabel *label : row->findChildren<QLabel *>()) {
            if (label->objectName() == QLatin1String("desc"))
                desc = label->text();
            else
                parts.append(label->text());
        }
        int r = 0, c = 0, rs = 0, cs = 0;
        card.grid->getItemPosition(i, &r, &c, &rs, &cs);
        rows.append({desc + QLatin1Char('|') + parts.join(QLatin1Char(' ')), r, c});
    }
    std::sort(rows.begin(), rows.end(), [](const ShownRow &a, const ShownRow &b) {
        return a.gridRow != b.gridRow ? a.gridRow < b.gridRow : a.gridColumn < b.gridColumn;
    });
    return rows;
}

QStringList rowTexts(const ShortcutsDialog::Card &card)
{
    QStringList texts;
    for (const ShownRow &row : shownRows(card))
        texts.append(row.text);
    return texts;
}

// The title is compared exactly, in the case stored in the card and not in the upper case its
// label shows. The result points into the list shownCards() hands out, so look the card up again
// after a rebinding. Null when no card has the title.
const ShortcutsDialog::Card *cardTitled(const ShortcutsDialog *dialog, const QString &title)
{
    for (const ShortcutsDialog::Card &card : dialog->shownCards()) {
        if (card.title == title)
            return &card;
    }
    return nullptr;
}

// The bar is part of the prefix, so a description has to match in full: "Duplicate" would not find
// the row "Duplicate selected|...". An empty string means there is no such row.
QString rowWith(const ShortcutsDialog::Card &card, const QString &description)
{
    for (const QString &text : rowTexts(card)) {
        if (text.startsWith(description + QLatin1Char('|')))
            return text;
    }
    return QString();
}

} // namespace

// One main window serves all the tests, and cleanup() puts back what a test may have changed: the
// open dialog, the key bindings and the stored position. Tests get their dialog through
// openDialog(), which takes the same way in as a user, and have to check the result for null.
class TestShortcutsDialog : public QObject
{
    Q_OBJECT

    MainWindow *m_window = nullptr;

    // The window has to be active before the key is sent, or the shortcut may not be delivered.
    // Failure is reported as null because QVERIFY returns without a value and so cannot stand in a
    // function that returns a pointer.
    ShortcutsDialog *openDialog()
    {
        m_window->activateWindow();
        if (!QTest::qWaitForWindowActive(m_window))
            return nullptr;
        QTest::keyClick(m_window, Qt::Key_F1, Qt::ShiftModifier);
        auto *dialog = m_window->findChild<ShortcutsDialog *>();
        if (!dialog || !QTest::qWaitForWindowExposed(dialog))
            return nullptr;
        return dialog;
    }

    // True means that the dialog object has been destroyed, not merely hidden. The caller's
    // pointer dangles from then on.
    static bool closeWithButton(ShortcutsDialog *dialog)
    {
        QPointer<ShortcutsDialog> guard(dialog);
        for (QPushButton *b : dialog->findChildren<QPushButton *>()) {
            if (b->text() == QLatin1String("Close"))
                QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
        }
        // Waiting runs the event loop, which a deferred deletion needs in order to happen; the
        // QPointer turns null once the object is gone.
        return QTest::qWaitFor([&] { return guard.isNull(); });
    }

private slots:
    void initTestCase()
    {
        // The settings are emptied before the window is built, so that nothing left in the store
        // can shape it.
        QSettings().clear();
        m_window = new MainWindow;
        m_window->resize(1100, 800);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
    }
    void cleanupTestCase() { delete m_window; }
    // Runs after each test, a failed one included. The dialog is closed first because the place
    // where it was closed is remembered: with the key removed earlier, the next test could find a
    // position and not open its dialog centred.
    void cleanup()
    {
        if (auto *dialog = m_window->findChild<ShortcutsDialog *>())
            closeWithButton(dialog);
        ShortcutManager::instance()->resetAllBindings();
        QSettings().remove(QStringLiteral("shortcuts/pos"));
    }

    void oneDialogWithRegistryCardsThenBuiltIns()
    {
        ShortcutsDialog *dialog = openDialog();
        QVERIFY(dialog);
        // The second key press, with the dialog still open, must not create another one.
        QTest::keyClick(m_window, Qt::Key_F1, Qt::ShiftModifier);
        QCOMPARE(m_window->findChildren<ShortcutsDialog *>().size(), 1);

        QStringList expected;
        ShortcutManager *registry = ShortcutManager::instance();
        for (const QString &category : registry->categories()) {
            // A category is expected once, as soon as one of its entries has lockB false; a
            // category in which lockB is true throughout gets no card.
            for (const ShortcutManager::Entry &entry : registry->entries()) {
                if (entry.category == category && !entry.lockB) {
                    expected.append(category);
                    break;
                }
            }
        }
        expected << "Selection & Movement" << "Navigation" << "Modes" << "Text Editing" << "GIF Playback";
        QStringList titles;
        for (const ShortcutsDialog::Card &card : dialog->shownCards())
            titles.append(card.title);
        QCOMPARE(titles, expected);
        // Titles show in upper case, built-in cards with their tag.
        const ShortcutsDialog::Card *gif = cardTitled(dialog, QStringLiteral("GIF Playback"));
        QCOMPARE(gif->card->findChild<QLabel *>(QStringLiteral("cardTitle"))->text(), QStringLiteral("GIF PLAYBACK"));
        QCOMPARE(gif->card->findChild<QLabel *>(QStringLiteral("cardTag"))->text(), QStringLiteral("Single GIF selected"));
        QCOMPARE(rowTexts(*gif), QStringList({"Play / Pause|Space", QString::fromUtf8("Previous / Next frame|\u2190 / \u2192")}));
    }

    void keysShowAsKeycaps()
    {
        ShortcutManager *registry = ShortcutManager::instance();
        // Bound before the dialog opens, so this covers the cards as first built;
        // rebindingWhileOpenUpdatesTheCard() covers later changes.
        QVERIFY(registry->setBinding(QStringLiteral("edit.duplicate"), {QKeySequence(Qt::CTRL | Qt::Key_Plus)}));
        ShortcutsDialog *dialog = openDialog();
        QVERIFY(dialog);
        const ShortcutsDialog::Card *edit = cardTitled(dialog, QStringLiteral("Edit"));
        QVERIFY(edit);
        // Two sequences: "/" between them.
        QCOMPARE(rowWith(*edit, QStringLiteral("Ungroup")), QStringLiteral("Ungroup|Shift + G / Alt + G"));
        // Ctrl with plus: a "+" keycap after the "+" separator.
        QCOMPARE(rowWith(*edit, QStringLiteral("Duplicate selected")), QStringLiteral("Duplicate selected|Ctrl + +"));
        QList<QLabel *> caps;
        for (QLabel *label : edit->card->findChildren<QLabel *>(QStringLiteral("keycap"))) {
            // The description label is found from the keycap's grandparent, the widget that holds
            // the whole row, so a change in how keycaps are nested breaks this lookup.
            if (label->parentWidget()->parentWidget()->findChild<QLabel *>(QStringLiteral("desc"))->text()
                == QLatin1String("Duplicate selected"))
                caps.append(label);
        }
        // The row text "Ctrl + +" comes from three labels, but the middle one is a separator and
        // is not named "keycap", which leaves two: "Ctrl" and "+".
        QCOMPARE(caps.size(), 2);
        QCOMPARE(caps.at(1)->text(), QStringLiteral("+"));
        // A chord: Space, then F, as two keycaps.
        const ShortcutsDialog::Card *transform = cardTitled(dialog, QStringLiteral("Transform"));
        QVERIFY(transform);
        QVERIFY(rowTexts(*transform).contains(QStringLiteral("Flip horizontal|Space + F"))
                || !rowWith(*transform, QStringLiteral("Flip Horizontal")).isEmpty());
        // The chord is looked for by its keys in all cards, whatever its description says. The bar
        // in the suffix makes Space and F the whole key text, so a row with more keys in front of
        // them does not count.
        bool chord = false;
        for (const ShortcutsDialog::Card &card : dialog->shownCards()) {
            for (const QString &text : rowTexts(card))
                chord = chord || text.endsWith(QLatin1String("|Space + F"));
        }
        QVERIFY(chord);
        // No binding: "(unassigned)".
        const ShortcutsDialog::Card *image = cardTitled(dialog, QStringLiteral("Image"));
        QCOMPARE(rowWith(*image, QStringLiteral("Sync playback")), QStringLiteral("Sync playback|(unassigned)"));

        QCOMPARE(ShortcutsDialog::splitKeyParts(QStringLiteral("Ctrl+Shift+S")), QStringList({"Ctrl", "Shift", "S"}));
        // A lone plus is a key and not a separator, so it comes back whole. In the next case the
        // blanks around the separator stay in the parts.
        QCOMPARE(ShortcutsDialog::splitKeyParts(QStringLiteral("+")), QStringList({"+"}));
        QCOMPARE(ShortcutsDialog::splitKeyParts(QStringLiteral("Alt + right-drag")),
                 QStringList({"Alt ", " right-drag"}));
    }

    void searchFiltersCardsAndRows()
    {
        ShortcutsDialog *dialog = openDialog();
        QVERIFY(dialog);
        auto *search = dialog->findChild<QLineEdit *>();
        const ShortcutsDialog::Card *textCard = cardTitled(dialog, QStringLiteral("Text Editing"));
        const ShortcutsDialog::Card *gif = cardTitled(dialog, QStringLiteral("GIF Playback"));

        // A title match shows the card whole.
        QTest::keyClicks(search, QStringLiteral("  TEXT editing "));
        // isVisibleTo() asks whether the card would show if the dialog does, so a card scrolled
        // out of view still counts as visible.
        QVERIFY(textCard->card->isVisibleTo(dialog));
        QCOMPARE(rowTexts(*textCard).size(), 14);
        QVERIFY(!gif->card->isVisibleTo(dialog));

        // Row matches re-flow two per line from the top.
        search->clear();
        // keyClicks() adds to the text already there, hence the clear() before each new query.
        QTest::keyClicks(search, QStringLiteral("ctrl+"));
        const QList<ShownRow> rows = shownRows(*textCard);
        QVERIFY(rows.size() >= 3);
        for (int i = 0; i < rows.size(); ++i) {
            // Grid column 1 holds no row, so the pairs sit in columns 0 and 2: the third match (i
            // = 2) goes to row 1, column 0 and the fourth to row 1, column 2. A filter that merely
            // hid widgets would leave gaps and fail here.
            QCOMPARE(rows[i].gridRow, i / 2);
            QCOMPARE(rows[i].gridColumn, i % 2 ? 2 : 0);
            // The query has no blank, but shownRows() joins labels with blanks, so a match in the
            // keys reads "Ctrl + " here. The first condition covers text in which the combination
            // is written without blanks.
            QVERIFY(rows[i].text.toLower().contains(QLatin1String("ctrl+"))
                    || rows[i].text.contains(QLatin1String("Ctrl + ")));
        }
        QVERIFY(!gif->card->isVisibleTo(dialog));

        // No match hides every card; clearing shows them all again.
        search->clear();
        QTest::keyClicks(search, QStringLiteral("qqqzzz"));
        // shownCards() goes on listing cards that the filter has hidden; if it did not, this loop
        // would have nothing to check and would pass.
        for (const ShortcutsDialog::Card &card : dialog->shownCards())
            QVERIFY(!card.card->isVisibleTo(dialog));
        search->clear();
        for (const ShortcutsDialog::Card &card : dialog->shownCards())
            QVERIFY(card.card->isVisibleTo(dialog));
        QCOMPARE(rowTexts(*gif).size(), 2);
    }

    void rebindingWhileOpenUpdatesTheCard()
    {
        ShortcutsDialog *dialog = openDialog();
        QVERIFY(dialog);
        ShortcutManager *registry = ShortcutManager::instance();
        // Nothing waits between the rebinding and the comparison, so the card has to be updated
        // before setBinding() returns.
        QVERIFY(registry->setBinding(QStringLiteral("edit.duplicate"), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_J)}));
        QCOMPARE(rowWith(*cardTitled(dialog, QStringLiteral("Edit")), QStringLiteral("Duplicate selected")),
                 QStringLiteral("Duplicate selected|Ctrl + Shift + J"));

        // Mid-search: the rebuilt card keeps the filter.
        QTest::keyClicks(dialog->findChild<QLineEdit *>(), QStringLiteral("duplicate"));
        QVERIFY(registry->setBinding(QStringLiteral("edit.duplicate"), {QKeySequence(Qt::ALT | Qt::Key_J)}));
        // Looked up after the rebinding, since the card may have been built anew. Its grid then
        // holds the one row that matches, and the GIF card stays hidden.
        const ShortcutsDialog::Card *edit = cardTitled(dialog, QStringLiteral("Edit"));
        QCOMPARE(rowTexts(*edit), QStringList{QStringLiteral("Duplicate selected|Alt + J")});
        QVERIFY(edit->card->isVisibleTo(dialog));
        QVERIFY(!cardTitled(dialog, QStringLiteral("GIF Playback"))->card->isVisibleTo(dialog));
        // Rebuilding a card must not disturb the order: the card of the first category still comes
        // first.
        QCOMPARE(dialog->shownCards().first().title, ShortcutManager::instance()->categories().first());
    }

    void reopensWhereClosedAndResizesAtItsEdges()
    {
        // No stored position: centred on the window.
        ShortcutsDialog *dialog = openDialog();
        QVERIFY(dialog);
        const QRect g = m_window->geometry();
        // Half of the difference in size on each axis, in whole pixels: an 1100 px wide window and
        // a 720 px wide dialog would give an offset of 190.
        QCOMPARE(dialog->pos(), QPoint(g.x() + (g.width() - dialog->width()) / 2,
                                       g.y() + (g.height() - dialog->height()) / 2));

        // A press within 8 px of the right edge resizes; dragged inwards it stops at
        // the minimum width (the widest row's, when more than 720).
        dialog->resize(dialog->minimumWidth() + 160, dialog->height());
        const int least = dialog->minimumWidth();
        QVERIFY(least >= 720);
        const QSize before = dialog->size();
        auto edgeDrag = [dialog](QPoint from, QPoint by) {
            // The global start point is taken before the press, because the dialog may move during
            // the drag and the same local point would then map elsewhere.
            const QPoint global = dialog->mapToGlobal(from);
            sendMouse(dialog, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
            // A move event names no button of its own but reports the left one as held, as a real
            // drag does. The whole distance is covered in one event.
            QMouseEvent move(QEvent::MouseMove, QPointF(from + by), QPointF(global + by), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(dialog, &move);
            sendMouse(dialog, QEvent::MouseButtonRelease, from + by, Qt::LeftButton, Qt::NoButton);
        };
        // Half way down the edge, the press is away from both corners, so the height must not
        // change.
        edgeDrag(QPoint(dialog->width() - 4, dialog->height() / 2), QPoint(-100, 0));
        QCOMPARE(dialog->size(), before - QSize(100, 0));
        edgeDrag(QPoint(dialog->width() - 4, dialog->height() / 2), QPoint(-400, 0));
        QCOMPARE(dialog->size(), QSize(least, before.height()));
        // The bottom-right corner resizes both ways.
        edgeDrag(QPoint(dialog->width() - 2, dialog->height() - 2), QPoint(30, -20));
        QCOMPARE(dialog->size(), QSize(least + 30, before.height() - 20));

        // A press inside moves it.
        const QPoint start = dialog->pos();
        edgeDrag(QPoint(200, 30), QPoint(-25, 15));
        QCOMPARE(dialog->pos(), start + QPoint(-25, 15));
        QCOMPARE(dialog->size(), QSize(least + 30, before.height() - 20));

        // (The offscreen screen is narrower than the dialog's opening width, so only the
        // height leaves room to tell a remembered place from a clamped one.)
        dialog->move(m_window->screen()->availableGeometry().topLeft() + QPoint(0, 37));
        const QPoint closedAt = dialog->pos();
        QVERIFY(closeWithButton(dialog));
        // The earlier dialog has been destroyed, so the pointer has to be taken anew.
        dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->pos(), closedAt);
        QVERIFY(closeWithButton(dialog));

        // A position stored on a screen that is gone comes back onto the window's screen.
        const QRect area = m_window->screen()->availableGeometry();
        // Written while no dialog is open, so that closing one cannot overwrite it before the next
        // opening reads it.
        QSettings().setValue(QStringLiteral("shortcuts/pos"), QPoint(area.right() + 4000, area.top() - 3000));
        dialog = openDialog();
        QVERIFY(dialog);
        // Just the top-left corner is tested, since the dialog may be wider than the screen.
        QVERIFY(area.contains(dialog->pos()));
    }
};

CORVANA_TEST_MAIN(TestShortcutsDialog)
#include "tst_shortcutsdialog.moc"
