// The Preferences dialog as a user meets it: opened with Ctrl+K on the main window, driven
// with clicks, typing and keys, checked on the board and in the settings store.
#include "TestMain.h"

#include "BoardFixtures.h"
#include "ModalDialogs.h"
#include "PointerEvents.h"

#include "app/MainWindow.h"
#include "app/OptionsMenuAction.h"
#include "app/ShortcutManager.h"
#include "canvas/ImageCanvas.h"
#include "dialogs/PreferencesDialog.h"
#include "dialogs/TextPreferences.h"
#include "items/GroupItem.h"
#include "widgets/ColorPickerPopover.h"
#include "widgets/CreateToolBar.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsScene>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QUndoStack>

using namespace corvana::test;

namespace {

// The option row whose label reads `label` (the nth such row, in page order).
QWidget *rowOf(QWidget *dialog, const QString &label, int nth = 0)
{
    // findChildren returns hidden widgets as well, so a row is found even when its page is not the
    // one shown or a search has hidden it. Whether the row can be seen is a separate question,
    // which the tests ask with shown().
    for (QLabel *text : dialog->findChildren<QLabel *>()) {
        if (text->text() != label)
            continue;
        QWidget *row = text->parentWidget();
        // The count goes down only for a label that sits in an option row, because && stops before
        // nth-- for the others. With nth = 1, the first matching row compares 1 with 0 and leaves
        // 0, and the second compares 0 with 0 and is returned.
        if (row && row->objectName() == QLatin1String("prefOptionRow") && nth-- == 0)
            return row;
    }
    return nullptr;
}

// The first child of type T inside the row, or null when either the row or such a child is
// missing. T may be a base class: QAbstractSpinBox finds whole-number and decimal spin boxes
// alike, which lets one call serve "Dot Size" and "Character Spacing".
template<typename T>
T *controlOf(QWidget *dialog, const QString &label, int nth = 0)
{
    QWidget *row = rowOf(dialog, label, nth);
    return row ? row->findChild<T *>() : nullptr;
}

// The colour swatch of a colour row (the row's button that is not the reset button).
QPushButton *swatchOf(QWidget *dialog, const QString &label, int nth = 0)
{
    QWidget *row = rowOf(dialog, label, nth);
    if (!row)
        return nullptr;
    // The tooltip is the one mark that tells the two kinds of button in a colour row apart, so
    // swatchOf() and resetOf() both depend on its exact wording. If the dialog's tooltip changes,
    // both texts here have to change with it.
    for (QPushButton *b : row->findChildren<QPushButton *>()) {
        if (b->toolTip() != QLatin1String("Reset to default"))
            return b;
    }
    return nullptr;
}

// The counterpart of swatchOf(): the row's button that does carry the reset tooltip, or null.
QPushButton *resetOf(QWidget *dialog, const QString &label, int nth = 0)
{
    QWidget *row = rowOf(dialog, label, nth);
    if (!row)
        return nullptr;
    for (QPushButton *b : row->findChildren<QPushButton *>()) {
        if (b->toolTip() == QLatin1String("Reset to default"))
            return b;
    }
    return nullptr;
}

// Compares the whole caption, case included, and returns the first match or null. Callers that
// pass the result straight to click() rely on the caption being there.
QPushButton *buttonWithText(QWidget *parent, const QString &text)
{
    for (QPushButton *b : parent->findChildren<QPushButton *>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

QPushButton *tabButton(QWidget *dialog, const QString &text)
{
    // Looks inside the tab bar alone, so a button on one of the pages with the same caption cannot
    // be taken for a tab.
    QWidget *bar = dialog->findChild<QWidget *>(QStringLiteral("prefsTabBar"));
    return bar ? buttonWithText(bar, text) : nullptr;
}

// Precondition: the widget is not null, since its rectangle is read to find the centre.
void click(QWidget *widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

// Clicks the field, selects its text, types the value and confirms with Return.
void typeValue(QAbstractSpinBox *box, const QString &value)
{
    // The typing goes to the line edit inside the spin box. Ctrl+A comes first so that the typed
    // text replaces the old value instead of being added to it, and Return makes the box take the
    // text over even if it does not follow every keystroke.
    auto *edit = box->findChild<QLineEdit *>();
    click(edit);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, value);
    QTest::keyClick(edit, Qt::Key_Return);
}

// Chooses the combo item with the keyboard: Home, then Down as often as needed.
void chooseItem(QComboBox *combo, int index)
{
    // Each key press makes another item current, so code that listens to the combo sees the items
    // passed on the way too. For index 2 the keys are Home, Down, Down, which pass through items 0
    // and 1.
    combo->setFocus(Qt::TabFocusReason);
    QTest::keyClick(combo, Qt::Key_Home);
    for (int i = 0; i < index; ++i)
        QTest::keyClick(combo, Qt::Key_Down);
}

void chooseText(QComboBox *combo, const QString &text)
{
    // findText gives -1 for a text the combo does not hold. The loop in chooseItem() then sends no
    // Down, and the combo is left on its first item.
    chooseItem(combo, combo->findText(text));
}

// isVisibleTo() asks whether the widget would show if the dialog did, so a hidden page or section
// between the two counts as hidden. A null widget counts as not shown, which means that
// !shown(...) also holds for a row that was not found.
bool shown(QWidget *widget, QWidget *dialog)
{
    return widget && widget->isVisibleTo(dialog);
}

// Sorted, so that the result can be compared directly with a list written in alphabetical order.
QStringList storedKeys()
{
    QStringList keys = QSettings().allKeys();
    keys.sort();
    return keys;
}

} // namespace

// All tests share one main window and its board. A test usually opens the dialog with
// openDialog(), acts on controls found by their labels, closes it with finish() and then compares
// the board's fields with QSettings. Qt Test runs cleanup() after each test function and each data
// row, also after a failed one, so a test may return early with the dialog open or the board
// locked.
class TestPreferences : public QObject
{
    Q_OBJECT

    MainWindow *m_window = nullptr;
    // Taken from the window in initTestCase(), so it must not be used once the window is deleted.
    ImageCanvas *m_canvas = nullptr;

    // Reports failure with null, because QVERIFY returns without a value and cannot be used in a
    // function that returns one. Callers check the pointer before they use it.
    PreferencesDialog *openDialog()
    {
        // Ctrl+K is a shortcut, and Qt matches shortcuts against the active window. Without this
        // wait the key press could come too early and open nothing.
        m_window->activateWindow();
        if (!QTest::qWaitForWindowActive(m_window))
            return nullptr;
        QTest::keyClick(m_window, Qt::Key_K, Qt::ControlModifier);
        // Looked up directly after the key press, with no wait: the dialog has to exist as a child
        // of the main window by the time the shortcut has been handled.
        auto *dialog = m_window->findChild<PreferencesDialog *>();
        if (!dialog || !QTest::qWaitForWindowExposed(dialog))
            return nullptr;
        // The dialog has to be the active window too, or shortcuts sent to it later, such as
        // Ctrl+Z, would not reach it.
        dialog->activateWindow();
        if (!QTest::qWaitForWindowActive(dialog))
            return nullptr;
        return dialog;
    }

    // Clicks OK or Cancel and waits until the dialog is gone.
    static bool finish(PreferencesDialog *dialog, bool ok)
    {
        // QPointer turns null when the object is destroyed, so the wait lasts until the dialog is
        // deleted and not merely hidden. Otherwise the findChild in the next openDialog() could
        // return the old dialog. The result is false if the deletion does not come within the time
        // limit of qWaitFor.
        QPointer<PreferencesDialog> guard(dialog);
        click(buttonWithText(dialog, ok ? QStringLiteral("OK") : QStringLiteral("Cancel")));
        return QTest::qWaitFor([&] { return guard.isNull(); });
    }

    // Opens the picker with a click on the swatch, types the colour into its hex field
    // and closes it with a click outside (which commits).
    static bool pickColour(PreferencesDialog *dialog, QPushButton *swatch, const QString &hex)
    {
        click(swatch);
        ColorPickerPopover *picker = dialog->openPicker();
        if (!picker || !QTest::qWaitForWindowExposed(picker))
            return false;
        // Direct children only, so that a line edit nested in another control of the picker, as
        // every spin box has one, is not taken for the hex field.
        auto *field = picker->findChild<QLineEdit *>(QString(), Qt::FindDirectChildrenOnly);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, hex);
        QTest::keyClick(field, Qt::Key_Return);
        // The guard is set before the click because the picker may be deleted while the click is
        // handled.
        QPointer<ColorPickerPopover> guard(picker);
        // The point lies 30 px left of the picker and 30 px below it, in the picker's own
        // coordinates. The click is sent to the picker's window and not to a widget, so that the
        // picker itself receives a press outside its bounds.
        QTest::mouseClick(picker->windowHandle(), Qt::LeftButton, {}, QPoint(-30, picker->height() + 30));
        return QTest::qWaitFor([&] { return guard.isNull(); });
    }

    // Puts two 8 by 8 images 20 apart on the board and groups them through the selection, as a
    // user would.
    void makeGroup(QPointF at)
    {
        m_canvas->scene->clearSelection();
        m_canvas->addImageAt(solidImage(QSize(8, 8)), QStringLiteral("a"), at);
        m_canvas->addImageAt(solidImage(QSize(8, 8)), QStringLiteral("b"), at + QPointF(20, 0));
        // Starts from an empty selection, so that whatever adding the images selected does not
        // decide what goes into the group.
        m_canvas->scene->clearSelection();
        for (QGraphicsItem *item : m_canvas->scene->items()) {
            // Takes loose items near `at` and leaves out groups and their members, so an existing
            // group is not drawn into the new one. The rectangle runs from 10 left of `at` to 30
            // right of it and 10 up and down. For `at` = (0, 200) it covers y 190 to 210 and does
            // not reach a group made at (0, 0).
            if (!dynamic_cast<GroupItem *>(item) && !item->parentItem() && !item->group()
                && item->sceneBoundingRect().intersects(QRectF(at - QPointF(10, 10), QSizeF(40, 20))))
                item->setSelected(true);
        }
        m_canvas->groupSelected();
    }

private slots:
    void initTestCase()
    {
        // Cleared before the window is built, so that the window starts with no stored
        // preferences.
        QSettings().clear();
        m_window = new MainWindow;
        m_window->resize(1000, 760);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        m_canvas = m_window->canvas;
    }
    void cleanupTestCase()
    {
        // Marks the board as having no unsaved changes before the window goes. The canvas pointer
        // is last used here, ahead of the delete.
        m_canvas->undoStack->setClean();
        delete m_window;
    }
    void cleanup()
    {
        // The order matters. The dialog is closed first, while the board it edits is still intact.
        // The lock is lifted before the board is cleared, since a locked board refuses edits. The
        // settings are cleared after the dialog has closed, because closing stores its position
        // and size even on Cancel.
        dropPendingPollers();
        if (auto *dialog = m_window->findChild<PreferencesDialog *>())
            finish(dialog, false);
        m_canvas->canvasLocked = false;
        m_canvas->applyCanvasLock();
        m_canvas->clearCanvas();
        // An empty stack is a precondition of later tests: the undo limit can be changed only
        // while the stack is empty. Clearing does not undo anything, so a test that changed a
        // board option through a command has to undo it itself if the old value matters.
        m_canvas->undoStack->clear();
        m_canvas->applyCanvasLock();
        QSettings().clear();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
    }

    // ---- frame, search ----

    void secondRequestRaisesTheOpenDialog()
    {
        PreferencesDialog *dialog = openDialog();
        QVERIFY(dialog);
        QTest::keyClick(m_window, Qt::Key_K, Qt::ControlModifier);
        // findChildren counts hidden dialogs too, so a second dialog that was built and not shown
        // would also fail here.
        QCOMPARE(m_window->findChildren<PreferencesDialog *>().size(), 1);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Preferences"));
        QVERIFY(!dialog->isModal());
        // The tab bar switches the page shown.
        QVERIFY(shown(rowOf(dialog, QStringLiteral("Drawing Icon")), dialog));
        // "Drawing Icon" stands on the page shown first and "Preset" on the Input page. Both rows
        // exist all the time, and switching the tab changes only which of them is visible.
        click(tabButton(dialog, QStringLiteral("Input")));
        QVERIFY(!shown(rowOf(dialog, QStringLiteral("Drawing Icon")), dialog));
        QVERIFY(shown(rowOf(dialog, QStringLiteral("Preset")), dialog));
    }

    void searchFiltersEveryPage()
    {
        PreferencesDialog *dialog = openDialog();
        QVERIFY(dialog);
        auto *search = dialog->findChild<QLineEdit *>();
        QWidget *tabs = dialog->findChild<QWidget *>(QStringLiteral("prefsTabBar"));

        // The blanks and capitals are on purpose: the search has to trim its text and ignore case
        // to find "Grid".
        QTest::keyClicks(search, QStringLiteral(" GRID "));
        // The title matches: the whole Grid section, on the Appearance page.
        for (const char *label : {"Dot Color", "Dot Size", "Grid Spacing"})
            QVERIFY2(shown(rowOf(dialog, QString::fromLatin1(label)), dialog), label);
        // A search shows results from all pages at once, so the tab bar has no page to mark and is
        // hidden until the field is empty again.
        QVERIFY(!shown(tabs, dialog));
        QVERIFY(!shown(rowOf(dialog, QStringLiteral("Drawing Icon")), dialog));
        // Rounded outer corners on the first and last visible rows only.
        QVERIFY(rowOf(dialog, QStringLiteral("Dot Color"))->styleSheet().contains("border-top-left-radius: 6px"));
        // "Dot Color" is the first row of the result and "Grid Spacing" the last. Each is checked
        // for the corners it must not have as well, so rounding every row would fail.
        QVERIFY(rowOf(dialog, QStringLiteral("Dot Color"))->styleSheet().contains("border-bottom-left-radius: 0px"));
        QVERIFY(rowOf(dialog, QStringLiteral("Grid Spacing"))->styleSheet().contains("border-bottom-left-radius: 6px"));
        QVERIFY(rowOf(dialog, QStringLiteral("Grid Spacing"))->styleSheet().contains("border-top-left-radius: 0px"));
        // Matches on other pages show too (a row whose text holds "grid" on the Shortcuts page).
        bool shortcutMatch = false;
        // Goes through all labels and joins the answers with "or", since the same text may occur
        // on a label that is hidden.
        for (QLabel *label : dialog->findChildren<QLabel *>())
            shortcutMatch = shortcutMatch || (label->text() == QLatin1String("Toggle grid") && shown(label, dialog));
        QVERIFY(shortcutMatch);

        // Nothing matches: every header and row hides.
        search->clear();
        QTest::keyClicks(search, QStringLiteral("qqqzzz"));
        for (QLabel *label : dialog->findChildren<QLabel *>()) {
            if (label->text() == QLatin1String("Grid") || label->text() == QLatin1String("Drawing"))
                QVERIFY(!shown(label, dialog));
        }
        QVERIFY(!shown(rowOf(dialog, QStringLiteral("Dot Size")), dialog));

        // Cleared: the current page and the tab bar again.
        click(tabButton(dialog, QStringLiteral("Files")));
        // The tab was clicked while the search still held text. Clearing the field therefore has
        // to bring up the Files page and not the page that was current before the search.
        search->clear();
        QVERIFY(shown(tabs, dialog));
        QVERIFY(shown(rowOf(dialog, QStringLiteral("Image Format")), dialog));
        QVERIFY(!shown(rowOf(dialog, QStringLiteral("Dot Size")), dialog));

        // Gradient off: its colour rows stay hidden until the box is ticked.
        QVERIFY(!m_canvas->gradientBackground);
        // "color" matches the names of the gradient's colour rows too, so this shows that a match
        // alone does not reveal a row whose option is switched off.
        QTest::keyClicks(search, QStringLiteral("color"));
        QVERIFY(shown(rowOf(dialog, QStringLiteral("Canvas Color")), dialog));
        QVERIFY(!shown(rowOf(dialog, QStringLiteral("Color 1 (Top)")), dialog));
        search->clear();
        QTest::keyClicks(search, QStringLiteral("canvas"));
        QVERIFY(!shown(rowOf(dialog, QStringLiteral("Color 2 (Bottom)")), dialog));
        // The search text "canvas" stays in the field, so the two rows have to appear in the
        // filtered result as soon as the box is ticked, without another keystroke.
        click(controlOf<QCheckBox>(dialog, QStringLiteral("Gradient Background")));
        QVERIFY(shown(rowOf(dialog, QStringLiteral("Color 1 (Top)")), dialog));
        QVERIFY(shown(rowOf(dialog, QStringLiteral("Color 2 (Bottom)")), dialog));

        // The memory row answers to "low memory mode" too, with its note.
        search->clear();
        QTest::keyClicks(search, QStringLiteral("Low Memory Mode"));
        QVERIFY(shown(rowOf(dialog, QStringLiteral("Memory level")), dialog));
        bool noteShown = false;
        for (QLabel *label : dialog->findChildren<QLabel *>())
            noteShown = noteShown || (label->text().startsWith("Low memory mode saves memory") && shown(label, dialog));
        QVERIFY(noteShown);
        // This label contains "memory" but not the whole phrase, so the row stays hidden: the
        // search does not match on single words.
        QVERIFY(!shown(rowOf(dialog, QStringLiteral("Undo memory budget")), dialog));
    }

    // ---- live rows ----

    void liveRowsCancelRestoresOkWrites_data()
    {
        // `page` is an index into General, Appearance and Input. `nth` tells rows with the same
        // label apart: "Corner Roundness" 0 is the one for groups and 1 the one for text. `stored`
        // is what the key must hold after OK.
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("nth");
        QTest::addColumn<QString>("kind");  // how the user changes it
        QTest::addColumn<QString>("input"); // typed value or item text
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("handedness") << 0 << "Drawing Icon" << 0 << "combo" << "Left Handed" << "draw/leftHanded" << QVariant(true);
        // A "check" row has no input because a click simply toggles the box. The stored value is
        // therefore the opposite of the state the dialog opened with: true becomes false here, and
        // the gradient goes from false to true.
        QTest::newRow("tool labels") << 0 << "Tool Labels" << 0 << "check" << "" << "ui/toolLabels" << QVariant(false);
        QTest::newRow("cropping shapes") << 0 << "Cropping Shapes" << 0 << "combo" << "Make pixel copy" << "crop/vectorMode" << QVariant("copy");
        QTest::newRow("smart paste") << 0 << "Smart Paste" << 0 << "check" << "" << "paste/smartSplit" << QVariant(false);
        QTest::newRow("spacing") << 0 << "Item Spacing" << 0 << "spin" << "25" << "layout/spacing" << QVariant(25);
        QTest::newRow("lock icon") << 1 << "Canvas Locked Icon" << 0 << "check" << "" << "ui/lockBadge" << QVariant(false);
        QTest::newRow("gradient") << 1 << "Gradient Background" << 0 << "check" << "" << "canvas/gradientBg" << QVariant(true);
        QTest::newRow("dot size") << 1 << "Dot Size" << 0 << "spin" << "7" << "grid/dotSize" << QVariant(7);
        QTest::newRow("grid spacing") << 1 << "Grid Spacing" << 0 << "spin" << "120" << "grid/spacing" << QVariant(120);
        QTest::newRow("group radius") << 1 << "Corner Roundness" << 0 << "spin" << "12" << "group/cornerRadius" << QVariant(12);
        QTest::newRow("text radius") << 1 << "Corner Roundness" << 1 << "spin" << "9" << "text/cornerRadius" << QVariant(9);
        QTest::newRow("margin") << 1 << "Text Box Margin" << 0 << "spin" << "11" << "text/padding" << QVariant(11);
        QTest::newRow("weight") << 1 << "Font Weight" << 0 << "combo" << "Book (350)" << "text/fontWeight" << QVariant(350);
        QTest::newRow("tracking") << 1 << "Character Spacing" << 0 << "spin" << "112.5" << "text/tracking" << QVariant(112.5);
        QTest::newRow("navigation") << 2 << "Preset" << 0 << "combo" << "Blender (Ctrl + middle)" << "input/preset" << QVariant(1);
    }
    // Makes the same change twice. The first round ends with Cancel and must leave the board and
    // the store as they were; the second ends with OK and must store the value. The second round
    // starts from the restored state, which is what lets a toggled box end at the same value both
    // times.
    void liveRowsCancelRestoresOkWrites()
    {
        QFETCH(int, page);
        QFETCH(QString, label);
        QFETCH(int, nth);
        QFETCH(QString, kind);
        QFETCH(QString, input);
        QFETCH(QString, key);
        QFETCH(QVariant, stored);

        // The board state the row edits, as a user would notice it.
        auto state = [this] {
            // Reads the fields anew on each call, so comparing two results compares two moments. A
            // new live row needs its field in this list, or the check that the change is live
            // cannot see it.
            TextPreferences *t = m_canvas->textPreferences;
            const NavSettings &n = m_canvas->navGesture.settings;
            return QVariantList{m_canvas->leftHanded, m_canvas->toolLabelsVisible, m_canvas->lockBadgeEnabled,
                                m_canvas->smartSplitPaste, m_canvas->cropVectorMode, m_canvas->layoutSpacing,
                                m_canvas->gridSettings.dotSize, m_canvas->gridSettings.spacing,
                                m_canvas->groupCornerRadius, m_canvas->gradientBackground, t->cornerRadius(),
                                t->padding(), t->fontWeight(), t->tracking(), n.preset, n.zoom.button, n.zoom.modifiers,
                                n.pan.button, n.pan.modifiers, n.zoomVertical};
        };
        // The corner radius of groups needs an existing group to act on. The other rows just carry
        // it along.
        makeGroup(QPointF(0, 0));
        GroupItem *group = m_canvas->allGroups().front();
        // Compared with what the board holds now and not with fixed defaults: cleanup() does not
        // set the live options back one by one, so a value confirmed with OK in an earlier data
        // row may still be in force.
        const QVariantList before = state();
        const double groupRadiusBefore = group->cornerRadius;

        auto change = [&](PreferencesDialog *dialog) {
            // The page has to be shown before its controls can take clicks and keys.
            click(tabButton(dialog, QStringList{"General", "Appearance", "Input"}.at(page)));
            if (kind == QLatin1String("combo"))
                chooseText(controlOf<QComboBox>(dialog, label, nth), input);
            else if (kind == QLatin1String("check"))
                click(controlOf<QCheckBox>(dialog, label, nth));
            else
                typeValue(controlOf<QAbstractSpinBox>(dialog, label, nth), input);
        };

        PreferencesDialog *dialog = openDialog();
        QVERIFY(dialog);
        change(dialog);
        QVERIFY2(state() != before, "the change is live on the board");
        if (key == QLatin1String("group/cornerRadius"))
            QCOMPARE(group->cornerRadius, 12.0);
        if (key == QLatin1String("ui/toolLabels"))
            QVERIFY2(!m_canvas->createToolBar->labelsVisible(), "the create tool bar loses its captions");
        QVERIFY(finish(dialog, false));
        QCOMPARE(state(), before);
        QCOMPARE(group->cornerRadius, groupRadiusBefore);
        // The tool bar keeps its own flag for the captions, so it is checked apart from the canvas
        // field: both have to come back on Cancel.
        QCOMPARE(m_canvas->createToolBar->labelsVisible(), m_canvas->toolLabelsVisible);
        QVERIFY2(!QSettings().contains(key), "Cancel writes nothing");
        // No row in the table edits this key, so it shows that Cancel does not write the dialog's
        // other values either.
        QVERIFY(!QSettings().contains(QStringLiteral("undo/maxSteps")));

        dialog = openDialog();
        QVERIFY(dialog);
        change(dialog);
        QVERIFY(finish(dialog, true));
        // Compared as text, because a settings file may give back a string where a bool or a
        // number was written. For example, 112.5 and "112.5" both become "112.5".
        QCOMPARE(QSettings().value(key).toString(), stored.toString());
    }

    void okWritesExactlyTheSettingKeys()
    {
        PreferencesDialog *dialog = openDialog();
        QVERIFY(dialog);
        QVERIFY(finish(dialog, true));
        // The complete set of keys after an OK with nothing edited, in the order storedKeys()
        // sorts them. A setting newly written by OK has to be added at its alphabetical place.
        // "grid/dotColor" is absent, as the grid's dots have no colour of their own here.
        QStringList expected = {"autobackup/enabled", "autobackup/interval", "canvas/bgColor", "canvas/gradientBg",
                                "canvas/gradientColor1", "canvas/gradientColor2", "crop/vectorMode", "draw/leftHanded",
                                "export/format", "export/overwritePolicy", "export/policyChosen", "grid/dotSize",
                                "grid/spacing", "group/bgColor", "group/cornerRadius", "input/panButton",
                                "input/panMods", "input/preset", "input/zbrushRelease", "input/zoomButton",
                                "input/zoomInverted", "input/zoomMods", "input/zoomVertical", "layout/spacing",
                                "memory/level", "paste/smartSplit", "prefs/dialogPos", "prefs/dialogSize",
                                "text/bgColor", "text/cornerRadius", "text/fontWeight", "text/padding",
                                "text/textColor", "text/tracking", "ui/lockBadge", "ui/toolLabels",
                                "undo/maxSteps", "undo/memoryBudgetMB"};
        QCOMPARE(storedKeys(), expected);
        const QStringList modes = {"ask", "convert", "copy"};
        // cropVectorMode is a number on the board and a word in the store: 0 is "ask", 1 is
        // "convert" and 2 is "copy".
        QCOMPARE(QSettings().value("crop/vectorMode").toString(), modes.at(m_canvas->cropVectorMode));
    }

    // QUndoStack changes its limit only while it is empty. The value must therefore be stored on
    // every OK, but can take effect at once only on an empty stack. The three parts cover Cancel,
    // OK with a command on the stack, and OK with an empty stack.
    void undoStepsAreStoredAndAppliedOnlyOnAnEmptyStack()
    {
        PreferencesDialog *dialog = openDialog();
        QVERIFY(dialog);
        typeValue(controlOf<QSpinBox>(dialog, QStringLiteral("Maximum undo steps")), QStringLiteral("40"));
        QVERIFY(finish(dialog, false));
        QVERIFY(!QSettings().contains(QStringLiteral("undo/maxSteps")));

        m_canvas->addImageAt(solidImage(QSize(8, 8)), QStringLiteral("a"), QPointF(0, 0));
        QVERIFY(m_canvas->undoStack->count() > 0);
        const int limit = m_canvas->undoStack->undoLimit();
        dialog = openDialog();
        QVERIFY(dialog);
        typeValue(controlOf<QSpinBox>(dialog, QStringLiteral("Maximum undo steps")), QStringLiteral("40"));
        QVERIFY(finish(dialog, true));
        QCOMPARE(QSettings().value(QStringLiteral("undo/maxSteps")).toInt(), 40);
        // The store already says 40 while the running stack keeps its old limit.
        QCOMPARE(m_canvas->undoStack->undoLimit(), limit);

        m_canvas->undoStack->clear();
        dialog = openDialog();
        QVERIFY(dialog);
        // 45 and not 40 again, so that the limit checked below can only come from this OK and not
        // from the value stored before.
        typeValue(controlOf<QSpinBox>(dialog, QStringLiteral("Maximum undo steps")), QStringLiteral("45"));
        QVERIFY(finish(dialog, true));
        QCOMPARE(m_canvas->undoStack->undoLimit(), 45);
    }

    void memoryLevelSignalsOnlyAChange()
    {
        for (bool change : {false, true}) {
            PreferencesDialog *dialog = openDialog();
            QVERIFY(dialog);
            // Attached after the dialog has opened, so signals sent while it was being built are
            // not counted. The spy can still be read after finish() has destroyed the dialog.
            QSignalSpy spy(dialog, &PreferencesDialog::memorySettingsChanged);
            if (change) {
                auto *slider = dialog->findChild<QSlider *>();
                slider->setFocus(Qt::TabFocusReason);
                // Moves the slider by one step. This needs a level below the maximum at the start,
                // or the key would change nothing and no signal would be due.
                QTest::keyClick(slider, Qt::Key_Right);
            }
            QVERIFY(finish(dialog, true));
            QCOMPARE(spy.count(), change ? 1 : 0);
        }
    }

    // ---- colours ----

    void canvasColourIsAnUndoableCommand()
    {
        const QColor before = m_canvas->canvasColor;
        PreferencesDialog *dialog = openDialog();
        QVERIFY(dialog);
        click(tabButton(dialog, QStringLiteral("Appearance")));
        auto *swatch = swatchOf(dialog, QStringLiteral("Canvas Color"));
        QVERIFY(pickColour(dialog, swatch, QStringLiteral("336699")));
        // The click outside the picker has already committed the colour: board, store and swatch
        // all hold it before OK is pressed. That differs from the live rows, which are stored on
        // OK.
        QCOMPARE(m_canvas->canvasColor, QColor(0x33, 0x66, 0x99));
        QCOMPARE(QSettings().value(QStringLiteral("canvas/bgColor")).value<QColor>(), QColor(0x33, 0x66, 0x99));
        QVERIFY(swatch->styleSheet().contains(QStringLiteral("#336699")));

        // Ctrl+Z in the dialog restores it, and the swatch follows.
        dialog->activateWindow();
        // The picker was the active window until it closed. The dialog has to be active again
        // before Ctrl+Z can reach it as a shortcut.
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QTest::keyClick(dialog, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(m_canvas->canvasColor, before);
        QVERIFY(swatch->styleSheet().contains(before.name(QColor::HexRgb)));
        QTest::keyClick(dialog, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(m_canvas->canvasColor, QColor(0x33, 0x66, 0x99));

        // Cancel keeps the colour: it is on the undo stack.
        QVERIFY(finish(dialog, false));
        QCOMPARE(m_canvas->canvasColor, QColor(0x33, 0x66, 0x99));
        // Puts the old colour back for the tests that follow, since cleanup() clears the stack
        // without undoing it.
        m_canvas->undoStack->undo();
    }

    void refusedColourIsPutBack()
    {
        const QColor before = m_canvas->canvasColor;
        PreferencesDialog *dialog = openDialog();
        QVERIFY(dialog);
        click(tabButton(dialog, QStringLiteral("Appearance")));
        // The field alone only holds the state; applyCanvasLock() puts it into effect, so the two
        // lines belong together wherever the lock changes.
        m_canvas->canvasLocked = true;
        m_canvas->applyCanvasLock();
        auto *swatch = swatchOf(dialog, QStringLiteral("Canvas Color"));
        QVERIFY(pickColour(dialog, swatch, QStringLiteral("ff0000")));
        // The locked board refuses the command, so the colour previewed in the picker has to be
        // taken back on the board and on the swatch, and nothing may be stored.
        QCOMPARE(m_canvas->canvasColor, before);
        QVERIFY(swatch->styleSheet().contains(before.name(QColor::HexRgb)));
        QVERIFY(!QSettings().contains(QStringLiteral("canvas/bgColor")));
        // The reset button alike.
        m_canvas->canvasLocked = false;
        m_canvas->applyCanvasLock();
        // Gives the canvas a colour other than the default first. With the default in place, a
        // refused reset and a successful one would look the same.
        QVERIFY(pickColour(dialog, swatch, QStringLiteral("00ff00")));
        m_canvas->canvasLocked = true;
        m_canvas->applyCanvasLock();
        click(resetOf(dialog, QStringLiteral("Canvas Color")));
        QCOMPARE(m_canvas->canvasColor, QColor(0, 255, 0));
        QVERIFY(swatch->styleSheet().contains(QStringLiteral("#00ff00")));
    }

    void groupColoursComeBackEachToItsOwn()
    {
        makeGroup(QPointF(0, 0));
        makeGroup(QPointF(0, 200));
        const auto groups = m_canvas->allGroups();
        // size_t(2) because QCOMPARE wants both sides to be of the same type.
        QCOMPARE(groups.size(), size_t(2));
        // The two groups start with different colours. An undo that gave both the same old colour
        // would pass with equal ones, but not here.
        groups[0]->setColor(QColor(200, 0, 0, 90));
        const QColor second = groups[1]->color;
        PreferencesDialog *dialog = openDialog();
        QVERIFY(dialog);
        click(tabButton(dialog, QStringLiteral("Appearance")));
        QVERIFY(pickColour(dialog, swatchOf(dialog, QStringLiteral("Background Color"), 0),
                           QStringLiteral("10203040")));
        // Only checks that both groups received the same colour, so the test does not depend on
        // which of the eight digits hold the opacity.
        QCOMPARE(groups[0]->color, groups[1]->color);
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QTest::keyClick(dialog, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(groups[0]->color, QColor(200, 0, 0, 90));
        QCOMPARE(groups[1]->color, second);
    }

    void gridDotColourResetAndAuto()
    {
        // A stored dot colour, reset: the key goes in one command whose undo writes it again.
        QSettings().setValue(QStringLiteral("grid/dotColor"), QColor(255, 0, 0));
        // The window is already running, so writing the key alone would not reach the board. Store
        // and live field are set together, as they would be after a normal edit.
        m_canvas->gridSettings.dotColor = QColor(255, 0, 0);
        PreferencesDialog *dialog = openDialog();
        QVERIFY(dialog);
        click(tabButton(dialog, QStringLiteral("Appearance")));
        auto *swatch = swatchOf(dialog, QStringLiteral("Dot Color"));
        // An empty caption means that the grid has a colour of its own; "Auto" stands for an
        // invalid QColor, meaning none is set.
        QCOMPARE(swatch->text(), QString());
        const int count = m_canvas->undoStack->count();
        click(resetOf(dialog, QStringLiteral("Dot Color")));
        // One click adds exactly one command, so a single undo brings back the colour and the key
        // together.
        QCOMPARE(m_canvas->undoStack->count(), count + 1);
        QVERIFY(!QSettings().contains(QStringLiteral("grid/dotColor")));
        QVERIFY(!m_canvas->gridSettings.dotColor.isValid());
        QCOMPARE(swatch->text(), QStringLiteral("Auto"));
        m_canvas->undoStack->undo();
        QCOMPARE(QSettings().value(QStringLiteral("grid/dotColor")).value<QColor>(), QColor(255, 0, 0));
        QCOMPARE(swatch->text(), QString());
        // Back to "Auto" through the same command, which is the starting state the next part
        // needs.
        m_canvas->undoStack->redo();

        // A cancelled edit of an "Auto" grid stays "Auto".
        click(swatch);
        // pickColour() is not used here, as it ends with a commit. This part needs the picker to
        // stay open with a previewed colour and then to be cancelled.
        ColorPickerPopover *picker = dialog->openPicker();
        QVERIFY(picker);
        QVERIFY(QTest::qWaitForWindowExposed(picker));
        auto *field = picker->findChild<QLineEdit *>(QString(), Qt::FindDirectChildrenOnly);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, QStringLiteral("00ff00"));
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(m_canvas->gridSettings.dotColor.isValid()); // previewed live

        // A second picker never opens over the first.
        click(swatchOf(dialog, QStringLiteral("Canvas Color")));
        QCOMPARE(dialog->findChildren<ColorPickerPopover *>().size(), 1);
        QCOMPARE(dialog->openPicker(), picker);

        QPointer<ColorPickerPopover> guard(picker);
        QTest::keyClick(picker, Qt::Key_Escape);
        QVERIFY(QTest::qWaitFor([&] { return guard.isNull(); }));
        // The colour has to become invalid again. Restoring the shade that "Auto" happened to draw
        // would turn it into a fixed colour.
        QVERIFY(!m_canvas->gridSettings.dotColor.isValid());
        QCOMPARE(swatch->text(), QStringLiteral("Auto"));
        QVERIFY(!QSettings().contains(QStringLiteral("grid/dotColor")));
    }

    // ---- input ----

    void inputPresetsAndBindings()
    {
        PreferencesDialog *dialog = openDialog();
        QVERIFY(dialog);
        click(tabButton(dialog, QStringLiteral("Input")));
        auto *preset = controlOf<QComboBox>(dialog, QStringLiteral("Preset"));
        QWidget *zoomRow = rowOf(dialog, QStringLiteral("Zoom Drag"));
        auto *zoomButton = zoomRow->findChild<QComboBox *>();
        // Searches the zoom row alone, so a modifier box with the same caption in another row is
        // not picked. The cast on the null gives both return statements of the lambda the same
        // type.
        auto zoomBox = [zoomRow](const QString &text) {
            for (QCheckBox *box : zoomRow->findChildren<QCheckBox *>())
                if (box->text() == text)
                    return box;
            return static_cast<QCheckBox *>(nullptr);
        };
        auto *invert = controlOf<QCheckBox>(dialog, QStringLiteral("Invert Zoom"));
        auto *axis = controlOf<QComboBox>(dialog, QStringLiteral("Zoom Axis"));
        // `nav` is a reference and shows each change as it happens; `opened` is a copy and keeps
        // the bindings from before the first click for the check after Cancel.
        const NavSettings &nav = m_canvas->navGesture.settings;
        const NavSettings opened = nav;

        // Blender: middle + Ctrl zoom, middle pan, vertical axis; invert kept.
        click(invert);
        chooseText(preset, QStringLiteral("Blender (Ctrl + middle)"));
        QCOMPARE(nav.preset, int(NavBlender));
        // The button numbers are those of Qt::MouseButton: 1 is left, 2 is right and 4 is middle.
        QCOMPARE(nav.zoom.button, 4);
        QCOMPARE(nav.zoom.modifiers, int(Qt::ControlModifier));
        QCOMPARE(nav.pan.button, 4);
        QCOMPARE(nav.pan.modifiers, 0);
        QVERIFY(nav.zoomVertical);
        QVERIFY(nav.zoomInverted);
        QCOMPARE(zoomButton->currentText(), QStringLiteral("Middle"));
        QVERIFY(zoomBox("Ctrl")->isChecked());
        QCOMPARE(axis->currentText(), QStringLiteral("Vertical (up = in)"));

        // An axis change keeps Blender.
        chooseText(axis, QStringLiteral("Horizontal (right = in)"));
        QCOMPARE(preset->currentText(), QStringLiteral("Blender (Ctrl + middle)"));
        QVERIFY(!nav.zoomVertical);

        // Shift ticked on Maya's zoom makes it Custom.
        chooseText(preset, QStringLiteral("Maya (Alt + button)"));
        click(zoomBox("Shift"));
        QCOMPARE(preset->currentText(), QStringLiteral("Custom"));
        QCOMPARE(nav.preset, int(NavCustom));
        // Maya's zoom already has Alt, so ticking Shift leaves both modifiers set. The preset's
        // name no longer fits the binding, hence Custom.
        QCOMPARE(nav.zoom.modifiers, int(Qt::AltModifier | Qt::ShiftModifier));

        // Choosing Custom changes no binding.
        chooseText(preset, QStringLiteral("ZBrush (Alt, release, drag)"));
        // A copy, since `nav` itself moves on with the next choice.
        const NavSettings zbrush = nav;
        QCOMPARE(zbrush.zoom.button, 1);
        chooseText(preset, QStringLiteral("Custom"));
        QCOMPARE(nav.zoom, zbrush.zoom);
        QCOMPARE(nav.pan, zbrush.pan);
        QCOMPARE(nav.zbrushRelease, zbrush.zbrushRelease);

        // Resetting ZBrush's zoom gives right + Alt and Custom.
        chooseText(preset, QStringLiteral("ZBrush (Alt, release, drag)"));
        // ZBrush is chosen afresh above, so the left button is bound to zoom and the reset has
        // something to change. The row's default differs from ZBrush's binding, so the preset
        // turns to Custom.
        click(resetOf(dialog, QStringLiteral("Zoom Drag")));
        QCOMPARE(nav.zoom.button, 2);
        QCOMPARE(nav.zoom.modifiers, int(Qt::AltModifier));
        QCOMPARE(preset->currentText(), QStringLiteral("Custom"));
        QCOMPARE(zoomButton->currentText(), QStringLiteral("Right"));

        // The next drag on the board uses the new binding: Blender's Ctrl + middle zooms.
        chooseText(preset, QStringLiteral("Blender (Ctrl + middle)"));
        const double scale = m_canvas->transform().m11();
        // Goes 100 px straight up in 6 steps. Choosing Blender has set the vertical axis again, so
        // this direction counts as zoom.
        drag(m_canvas->viewport(), Qt::MiddleButton, Qt::ControlModifier, QPoint(400, 300), QPoint(400, 200), 6);
        // Asks only that the scale changed and not which way, because "Invert Zoom" has been
        // ticked since the start of the test.
        QVERIFY(m_canvas->transform().m11() != scale);

        QVERIFY(finish(dialog, false));
        QCOMPARE(m_canvas->navGesture.settings.preset, opened.preset);
        QCOMPARE(m_canvas->navGesture.settings.zoom, opened.zoom);
        QCOMPARE(m_canvas->navGesture.settings.zoomInverted, opened.zoomInverted);
        QVERIFY(!QSettings().contains(QStringLiteral("input/preset")));
    }

    // ---- files ----

    void filesPageWritesOnOk()
    {
        // "PNG" is not a value the dialog writes itself. It shows as the automatic format, and OK
        // replaces it with "auto".
        QSettings().setValue(QStringLiteral("export/format"), QStringLiteral("PNG"));
        PreferencesDialog *dialog = openDialog();
        QVERIFY(dialog);
        click(tabButton(dialog, QStringLiteral("Files")));
        QCOMPARE(controlOf<QComboBox>(dialog, QStringLiteral("Image Format"))->currentText(),
                 QStringLiteral("JPG + PNG (auto)"));
        QPushButton *restore = buttonWithText(dialog, QStringLiteral("Restore Default Folder Locations"));
        // There is nothing to restore while no default folder is recorded as hidden.
        QVERIFY(!restore->isEnabled());
        auto *enabled = controlOf<QCheckBox>(dialog, QStringLiteral("Enable Auto-Backup"));
        QWidget *intervalRow = rowOf(dialog, QStringLiteral("Auto-backup every"));
        QVERIFY(intervalRow->isEnabled());
        click(enabled);
        // The interval follows the box at once inside the dialog, while the store stays untouched
        // until OK.
        QVERIFY(!intervalRow->isEnabled());
        QVERIFY(!QSettings().contains(QStringLiteral("autobackup/enabled")));
        QSignalSpy backupSpy(dialog, &PreferencesDialog::autoBackupSettingsChanged);
        QVERIFY(finish(dialog, true));
        QCOMPARE(backupSpy.count(), 1);
        QCOMPARE(QSettings().value(QStringLiteral("export/format")).toString(), QStringLiteral("auto"));
        QCOMPARE(QSettings().value(QStringLiteral("export/overwritePolicy")).toString(), QStringLiteral("ask"));
        QCOMPARE(QSettings().value(QStringLiteral("export/policyChosen")).toBool(), true);
        QCOMPARE(QSettings().value(QStringLiteral("autobackup/enabled")).toBool(), false);

        // Hidden places: the button is enabled; a click disables it; Cancel keeps them.
        QSettings().setValue(QStringLiteral("fileDialog/hiddenDefaults"), QStringList{QStringLiteral("Desktop")});
        dialog = openDialog();
        QVERIFY(dialog);
        click(tabButton(dialog, QStringLiteral("Files")));
        restore = buttonWithText(dialog, QStringLiteral("Restore Default Folder Locations"));
        QVERIFY(restore->isEnabled());
        click(restore);
        QVERIFY(!restore->isEnabled());
        QVERIFY(finish(dialog, false));
        // The click only marks the removal. Cancel drops the mark, so the stored list is still
        // complete.
        QCOMPARE(QSettings().value(QStringLiteral("fileDialog/hiddenDefaults")).toStringList(),
                 QStringList{QStringLiteral("Desktop")});
        // OK after the click removes them.
        dialog = openDialog();
        QVERIFY(dialog);
        click(tabButton(dialog, QStringLiteral("Files")));
        click(buttonWithText(dialog, QStringLiteral("Restore Default Folder Locations")));
        QVERIFY(finish(dialog, true));
        QVERIFY(!QSettings().contains(QStringLiteral("fileDialog/hiddenDefaults")));
    }

    // ---- geometry ----

    void geometryIsRememberedAndBounded()
    {
        // (0, 0) counts as none: centred on the window.
        QSettings().setValue(QStringLiteral("prefs/dialogPos"), QPoint(0, 0));
        PreferencesDialog *dialog = openDialog();
        QVERIFY(dialog);
        const QRect g = m_window->geometry();
        // Half of the spare room goes to each side. In a window 1000 px wide, a dialog 700 px wide
        // would stand 150 px from the window's left edge.
        QCOMPARE(dialog->pos(), QPoint(g.x() + (g.width() - dialog->width()) / 2,
                                       g.y() + (g.height() - dialog->height()) / 2));

        // A corner dragged inwards stops at the minimum size.
        const QSize start = dialog->size();
        // 3 px inside the lower right corner, within the edge that takes hold for resizing.
        const QPoint corner(dialog->width() - 3, dialog->height() - 3);
        // Noted before the first move: the later events are all given relative to this press
        // point, not to the corner of the shrinking dialog.
        const QPoint global = dialog->mapToGlobal(corner);
        sendMouse(dialog, QEvent::MouseButtonPress, corner, Qt::LeftButton, Qt::LeftButton);
        // A move event names no button of its own; the left button appears only in the set of
        // buttons held down, as in a real drag.
        QMouseEvent move(QEvent::MouseMove, QPointF(corner - QPoint(100, 200)), QPointF(global - QPoint(100, 200)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog, &move);
        // The dialog has to open at 660 by 620 or more for this step to be allowed: 660 - 100 =
        // 560 and 620 - 200 = 420 are the minimum.
        QCOMPARE(dialog->size(), start - QSize(100, 200));
        QMouseEvent further(QEvent::MouseMove, QPointF(corner - QPoint(400, 400)), QPointF(global - QPoint(400, 400)),
                            Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog, &further);
        QVERIFY(dialog->width() >= 560 && dialog->height() >= 420);
        QCOMPARE(dialog->size(), start - QSize(100, 200)); // the step that undercuts is not applied
        sendMouse(dialog, QEvent::MouseButtonRelease, corner, Qt::LeftButton, Qt::NoButton);

        // Moved off the centre, so that a remembered position cannot be confused with the centred
        // one used when none is stored.
        dialog->move(g.topLeft() + QPoint(30, 40));
        const QPoint closedAt = dialog->pos();
        QVERIFY(finish(dialog, false));
        dialog = openDialog();
        QVERIFY(dialog);
        // The dialog was closed with Cancel, so position and size are remembered whichever button
        // closes it.
        QCOMPARE(dialog->pos(), closedAt);
        QCOMPARE(dialog->size(), start - QSize(100, 200));
        QVERIFY(finish(dialog, false));

        // A stored size larger than the screen is bounded to it; a far position is clamped.
        const QRect area = m_window->screen()->availableGeometry();
        QSettings().setValue(QStringLiteral("prefs/dialogSize"), QSize(area.width() * 3, area.height() * 3));
        QSettings().setValue(QStringLiteral("prefs/dialogPos"), QPoint(area.right() + 5000, area.bottom() + 5000));
        dialog = openDialog();
        QVERIFY(dialog);
        QVERIFY(dialog->width() <= area.width() && dialog->height() <= area.height());
        // Only the upper left corner is required to be on the screen. The dialog stays open here
        // and cleanup() closes it.
        QVERIFY(area.contains(dialog->geometry().topLeft()));
    }

    // ---- shortcuts page ----

    void shortcutRebinding()
    {
        ShortcutManager *registry = ShortcutManager::instance();
        PreferencesDialog *dialog = openDialog();
        QVERIFY(dialog);
        click(tabButton(dialog, QStringLiteral("Shortcuts")));
        // The editor is found through the label's parent. A label with the right text but no key
        // field beside it is passed over, and the search goes on.
        auto editorFor = [dialog](const QString &description) {
            for (QLabel *label : dialog->findChildren<QLabel *>()) {
                if (label->text() == description)
                    if (auto *editor = label->parentWidget()->findChild<QKeySequenceEdit *>())
                        return editor;
            }
            return static_cast<QKeySequenceEdit *>(nullptr);
        };
        // QKeySequenceEdit waits about a second for further keys before it reports the sequence.
        // The results of a press therefore come late, and the checks after it wait for up to 3
        // seconds.
        auto press = [](QKeySequenceEdit *editor, Qt::Key key, Qt::KeyboardModifiers mods) {
            click(editor);
            QTest::keyClick(editor, key, mods);
        };
        const QString dupId = QStringLiteral("edit.duplicate");
        const QString selectId = QStringLiteral("edit.selectAll");
        QKeySequenceEdit *duplicate = editorFor(QStringLiteral("Duplicate selected"));
        QVERIFY(duplicate);

        // A reserved key: a warning and the old binding back.
        QString warned;
        // Arranged before the key is pressed, because the box runs its own event loop and the test
        // could not answer it from the line after.
        whenModal<QMessageBox>([&](QMessageBox *box) {
            warned = box->windowTitle();
            box->button(QMessageBox::Ok)->click();
        });
        press(duplicate, Qt::Key_Left, Qt::NoModifier);
        QTRY_COMPARE_WITH_TIMEOUT(warned, QStringLiteral("Reserved Key"), 3000);
        // Both are checked, the registry and the field: the refused key must not be bound, and the
        // field must not go on showing it.
        QCOMPARE(registry->entry(dupId)->current, QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_D)});
        QCOMPARE(duplicate->keySequence(), QKeySequence(Qt::CTRL | Qt::Key_D));

        // Held by another command: No changes nothing.
        QString asked;
        whenModal<QMessageBox>([&](QMessageBox *box) {
            asked = box->windowTitle();
            box->button(QMessageBox::No)->click();
        });
        press(duplicate, Qt::Key_A, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(asked, QStringLiteral("Reassign Shortcut"), 3000);
        QCOMPARE(registry->entry(selectId)->current, QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_A)});
        QCOMPARE(registry->entry(dupId)->current, QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_D)});

        // Yes moves it, and the other command keeps its other keys (Ungroup: Shift+G, Alt+G).
        const QString ungroupId = QStringLiteral("edit.ungroup");
        // Emptied because the wait below takes any text as the sign that the new question has come
        // up.
        asked.clear();
        whenModal<QMessageBox>([&](QMessageBox *box) {
            asked = box->text();
            box->button(QMessageBox::Yes)->click();
        });
        press(duplicate, Qt::Key_G, Qt::AltModifier);
        QTRY_VERIFY_WITH_TIMEOUT(!asked.isEmpty(), 3000);
        // Waits again, since the question's text is noted before Yes is clicked and the binding
        // changes only after that.
        QTRY_COMPARE(registry->entry(dupId)->current, QList<QKeySequence>{QKeySequence(Qt::ALT | Qt::Key_G)});
        QCOMPARE(registry->entry(ungroupId)->current, QList<QKeySequence>{QKeySequence(Qt::SHIFT | Qt::Key_G)});
        // New keys are stored, shown in the menu and work at once.
        QCOMPARE(QSettings().value(QStringLiteral("shortcuts/edit.duplicate")).toString(), QStringLiteral("Alt+G"));
        auto *row = qobject_cast<OptionsMenuAction *>(registry->entry(dupId)->action.data());
        QCOMPARE(row->shortcutText(), formatShortcut(QKeySequence(Qt::ALT | Qt::Key_G)));

        // Clearing a two-sequence binding keeps the second.
        registry->setBinding(dupId, {QKeySequence(Qt::CTRL | Qt::Key_D), QKeySequence(Qt::ALT | Qt::Key_G)});
        // The clear button is a tool button inside the line edit, which in turn is inside the key
        // field.
        QToolButton *clear = duplicate->findChild<QLineEdit *>()->findChild<QToolButton *>();
        QVERIFY(clear);
        click(clear);
        QTRY_COMPARE(registry->entry(dupId)->current, QList<QKeySequence>{QKeySequence(Qt::ALT | Qt::Key_G)});

        // Reset All answered No changes nothing.
        whenModal<QMessageBox>([](QMessageBox *box) { box->button(QMessageBox::No)->click(); });
        click(buttonWithText(dialog, QStringLiteral("Reset All Shortcuts to Defaults")));
        QCOMPARE(registry->entry(dupId)->current, QList<QKeySequence>{QKeySequence(Qt::ALT | Qt::Key_G)});
        // A handler answers one box, so a second click on the reset button needs its own.
        whenModal<QMessageBox>([](QMessageBox *box) { box->button(QMessageBox::Yes)->click(); });
        click(buttonWithText(dialog, QStringLiteral("Reset All Shortcuts to Defaults")));
        QCOMPARE(registry->entry(dupId)->current, QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_D)});
        // The open key field has to follow a reset made from outside it.
        QCOMPARE(duplicate->keySequence(), QKeySequence(Qt::CTRL | Qt::Key_D));
        QVERIFY(finish(dialog, false));
    }

    void newKeysWorkAtOnceAlsoForRowsBuiltWithout()
    {
        // Sync playback has no keys when the bar is built; once bound it works from the window.
        ShortcutManager *registry = ShortcutManager::instance();
        const QString id = QStringLiteral("animation.syncPlayback");
        QVERIFY(registry->entry(id));
        QVERIFY(registry->entry(id)->current.isEmpty());
        QAction *action = registry->entry(id)->action;
        // Qt fires an action's shortcut only when the action has been added to a widget. A row
        // built without keys is not among the window's actions, so binding keys to it has to add
        // it as well.
        QVERIFY(!m_window->actions().contains(action));
        QVERIFY(registry->setBinding(id, {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F9)}));
        QVERIFY(m_window->actions().contains(action));
        // cleanup() clears the settings but not the registry, so the binding is taken back here.
        registry->resetBinding(id);
    }
};

CORVANA_TEST_MAIN(TestPreferences)
#include "tst_preferences.moc"
