// Numbered labels made with Shift+L in the main window, and the labeler settings dialog.

#include "TestMain.h"

#include "BoardItemKinds.h"
#include "BoardLoading.h"
#include "BoardRecord.h"
#include "ModalDialogs.h"
#include "app/MainWindow.h"
#include "app/OptionsMenuAction.h"
#include "app/ShortcutManager.h"
#include "canvas/ImageCanvas.h"
#include "dialogs/LabelerDialog.h"
#include "items/GroupItem.h"
#include "items/MovableTextItem.h"
#include "project/CrvFormat.h"
#include "project/SaveError.h"
#include "widgets/CloseButton.h"

#include <QGraphicsScene>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUndoStack>

using namespace corvana::test;

namespace {

// The text of the one title of `host` (empty when it has none or several).
QString labelOf(const MovableImageItem *host)
{
    if (host->attachedTitles.size() != 1)
        return QString();
    return host->attachedTitles.front()->toPlainText();
}

// The text must match exactly, and the first hit among all nested children wins. Null comes back
// when no button has that text, and the caller hands the result to mouseClick() unchecked.
QPushButton *buttonNamed(QWidget *dialog, const QString &text)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

} // namespace

// The tests share one shown main window, and init() resets the settings, lock, board and view
// before each test and each data row. The tests rely on that: they count undo entries from zero
// and expect default numbering unless they store their own.
class TestLabels : public QObject
{
    Q_OBJECT
private:
    MainWindow *window = nullptr;
    ImageCanvas *canvas = nullptr;

    // Adds a 100 x 50 item straight to the canvas. The tests expect this to leave the undo stack
    // empty, so that the first entry they find comes from the labels.
    KindItem *item(KindItem::Kind kind, QPointF pos)
    {
        auto *made = new KindItem(kind, QSize(100, 50));
        made->setPos(pos);
        canvas->addItem(made);
        return made;
    }
    // Picks the items one by one, in this order.
    void pick(const std::vector<QGraphicsItem *> &items)
    {
        // Starting from an empty selection makes the order of the setSelected() calls the whole
        // pick order, which is what the numbering follows.
        canvas->scene->clearSelection();
        for (QGraphicsItem *i : items)
            i->setSelected(true);
    }
    void pressShiftL()
    {
        // The key goes to the window rather than to the canvas widget, so it passes through Qt's
        // shortcut handling as a typed key would; the focus decides which widget it is meant for.
        canvas->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(window->windowHandle(), Qt::Key_L, Qt::ShiftModifier);
    }
    // Writes past the dialog, so its field range does not apply and a count-by of 0 can be stored.
    static void storeNumbering(double countBy, double startAt)
    {
        QSettings settings;
        settings.setValue(QStringLiteral("labeler/countBy"), countBy);
        settings.setValue(QStringLiteral("labeler/startAt"), startAt);
    }

private slots:
    void initTestCase()
    {
        window = new MainWindow;
        window->resize(1000, 760);
        window->show();
        // Focus and shortcuts depend on an active window, so no test may start before this has
        // succeeded.
        QVERIFY(QTest::qWaitForWindowActive(window));
        canvas = window->canvas;
    }
    void cleanupTestCase()
    {
        // Marks the board as saved, so that whatever asks the stack during teardown finds no
        // unsaved changes.
        canvas->undoStack->setClean();
        delete window;
    }
    void init()
    {
        QSettings().clear();
        // A failed check returns from its test at once and can leave the lock on, so it is
        // released here before the board is emptied.
        canvas->lockApplied = false;
        canvas->clearCanvas();
        canvas->setViewState(0, 0, 1.0);
    }
    void cleanup()
    {
        dropPendingPollers();
    }

    void labelsNumberThePicksInOrder_data()
    {
        QTest::addColumn<QVariant>("countBy"); // invalid: nothing stored
        QTest::addColumn<QVariant>("startAt");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QStringList>("labels"); // of the picks, in pick order
        QTest::newRow("defaults, C A B") << QVariant() << QVariant() << 3 << 1.0
                                         << QStringList{"1", "2", "3"};
        // Label i reads startAt + i * countBy: 0, 0.5, 1, 1.5. Whole values carry no decimals.
        QTest::newRow("by 0.5 from 0") << QVariant(0.5) << QVariant(0.0) << 4 << 2.0
                                       << QStringList{"0", "0.5", "1", "1.5"};
        QTest::newRow("by 10 from 100") << QVariant(10.0) << QVariant(100.0) << 3 << 0.5
                                        << QStringList{"100", "110", "120"};
        // A stored step of 0 is used as it stands, so both picks read 7 + 0 = 7.
        QTest::newRow("by 0 (stored) from 7") << QVariant(0.0) << QVariant(7.0) << 2 << 1.0
                                              << QStringList{"7", "7"};
    }
    void labelsNumberThePicksInOrder()
    {
        QFETCH(QVariant, countBy);
        QFETCH(QVariant, startAt);
        QFETCH(int, count);
        QFETCH(double, zoom);
        QFETCH(QStringList, labels);
        // Only countBy is tested, so a row must give both values or neither; a startAt alone would
        // not be stored.
        if (countBy.isValid())
            storeNumbering(countBy.toDouble(), startAt.toDouble());
        // Must come before the key press, because the size of a new label depends on the zoom at
        // that moment.
        canvas->setViewState(0, 0, zoom);
        // Placed left to right A, B, C, D; picked C, A, B, D.
        std::vector<KindItem *> board;
        for (int i = 0; i < 4; ++i)
            board.push_back(item(KindItem::Still, QPointF(150 * i, 0)));
        const std::vector<QGraphicsItem *> order = {board[2], board[0], board[1], board[3]};
        pick(std::vector<QGraphicsItem *>(order.begin(), order.begin() + count));

        pressShiftL();

        // The whole run is one undo entry however many labels it makes, and the entry's text
        // carries their number.
        QCOMPARE(canvas->undoStack->count(), 1);
        QCOMPARE(canvas->undoStack->text(0), QStringLiteral("Import %1 image(s)").arg(count));
        QStringList made;
        double previousZ = -1;
        for (int i = 0; i < count; ++i) {
            auto *host = static_cast<MovableImageItem *>(order[size_t(i)]);
            made.append(labelOf(host));
            // labelOf() has already added an empty string for this host, so the comparison after
            // the loop reports it; going on here would call front() on a list that may be empty.
            if (host->attachedTitles.size() != 1)
                continue;
            MovableTextItem *label = host->attachedTitles.front();
            QVERIFY(label->isTitle);
            // Scale times zoom stays at 24 / 14, so labels look equally large on screen at any
            // zoom: zoom 2 gives 24 / 28 = 0.857, zoom 0.5 gives 24 / 7 = 3.43.
            QCOMPARE(label->scale(), 24.0 / (zoom * 14.0));
            // A label is a top-level item; its tie to the host is the attachedTitles entry, not Qt
            // parenthood.
            QVERIFY(!label->parentItem());
            QVERIFY(label->zValue() > previousZ); // each above everything before it
            previousZ = label->zValue();
            // Centred above its host.
            QCOMPARE(label->sceneBoundingRect().center().x(), host->sceneBoundingRect().center().x());
            QVERIFY(label->sceneBoundingRect().bottom() <= host->sceneBoundingRect().top() + 1e-9);
        }
        QCOMPARE(made, labels);
        if (count < 4)
            QVERIFY(board[3]->attachedTitles.empty());

        // One undo removes every label of the run; redo puts them back attached.
        std::vector<MovableTextItem *> created;
        // The pointers are collected before the undo because it empties attachedTitles. front() is
        // valid here: the labels matched, so each picked host has exactly one title.
        for (int i = 0; i < count; ++i)
            created.push_back(static_cast<MovableImageItem *>(order[size_t(i)])->attachedTitles.front());
        canvas->performUndo();
        // Undone labels leave the scene but are not deleted, since redo needs them again.
        for (MovableTextItem *label : created)
            QVERIFY(!label->scene());
        for (KindItem *host : board)
            QVERIFY(host->attachedTitles.empty());
        canvas->performRedo();
        made.clear();
        for (int i = 0; i < count; ++i)
            made.append(labelOf(static_cast<MovableImageItem *>(order[size_t(i)])));
        QCOMPARE(made, labels);
    }

    void labelsGoOnImageKindsOnly()
    {
        KindItem *still = item(KindItem::Still, {0, 0});
        KindItem *shape = item(KindItem::Shape, {150, 0});
        KindItem *text = item(KindItem::Text, {300, 0});
        KindItem *stroke = item(KindItem::Stroke, {450, 0});
        KindItem *grouped = item(KindItem::Still, {600, 0});
        auto *group = new GroupItem(canvas);
        canvas->scene->addItem(group);
        group->addItem(grouped);
        // The member has no rotation of its own, so the 30 degrees expected of its label come from
        // the group alone.
        group->setRotation(30);

        // With nothing that can take a label among the picks, not even an empty undo entry may
        // appear.
        pick({text, stroke});
        pressShiftL();
        QCOMPARE(canvas->undoStack->count(), 0);

        // Skipped picks use up no number: still, shape and grouped are picks 2, 4 and 5 but read
        // 1, 2 and 3.
        pick({text, still, stroke, shape, grouped, group});
        pressShiftL();
        QCOMPARE(labelOf(still), QStringLiteral("1"));
        QCOMPARE(labelOf(shape), QStringLiteral("2"));
        QCOMPARE(labelOf(grouped), QStringLiteral("3"));
        QVERIFY(text->attachedTitles.empty() && stroke->attachedTitles.empty());
        QVERIFY(group->titles.empty());
        // The label of a member of a turned group stands at the member's angle on the board.
        QCOMPARE(grouped->attachedTitles.front()->rotation(), 30.0);
    }

    void leftAlignedLabelsStandAboveTheLeftEdge()
    {
        // Has to be stored before the label is made. init() clears it again, so other tests get
        // the centred default.
        QSettings().setValue(QStringLiteral("title/alignment"), QStringLiteral("left"));
        KindItem *host = item(KindItem::Still, {40, 20});
        pick({host});
        pressShiftL();
        MovableTextItem *label = host->attachedTitles.front();
        QCOMPARE(label->titleAlignment, QStringLiteral("left"));
        QCOMPARE(label->sceneBoundingRect().left(), host->sceneBoundingRect().left());
    }

    void lockedOrBusyCanvasMakesNoLabels()
    {
        KindItem *host = item(KindItem::Still, {0, 0});
        pick({host});
        // The host stays picked, so the lock is the one reason left for the refusal.
        canvas->lockApplied = true;
        QSignalSpy toasts(canvas, &ImageCanvas::undoToastRequested);
        pressShiftL();
        QCOMPARE(toasts.count(), 1);
        canvas->lockApplied = false;
        canvas->activateRotateMode();
        QCOMPARE(canvas->toolMode, int(ModeRotate));
        // Called directly rather than by key, so the refusal must come from labelSelected() itself
        // and not from a shortcut that is off during the mode.
        canvas->labelSelected();
        canvas->cancelTransformMode();
        QCOMPARE(canvas->undoStack->count(), 0);
        QVERIFY(host->attachedTitles.empty());
    }

    void labelsReopenAttached()
    {
        KindItem *a = item(KindItem::Still, {0, 0});
        KindItem *b = item(KindItem::Still, {200, 0});
        // The right-hand item is picked first, so b reads 1 and a reads 2.
        pick({b, a});
        pressShiftL();

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("labels.crv"));
        SaveError error;
        QVERIFY(CrvFormat::saveFull(file, canvas, {}, &error));
        const QJsonObject before = recordBoard(canvas);
        ImageCanvas reopened;
        QVERIFY(loadWith(Loader::Blocking, file, reopened));
        const QStringList differences = boardDifferences(before, recordBoard(&reopened), false);
        QVERIFY2(differences.isEmpty(), qPrintable(differences.join(QLatin1Char('\n'))));
        QStringList labels;
        for (MovableImageItem *image : boardImages(reopened)) {
            if (image->isTextItem())
                continue;
            labels.append(labelOf(image));
        }
        // The loaded order need not be the pick order, so the texts are sorted. A host that lost
        // its label would add an empty string and fail the comparison.
        labels.sort();
        QCOMPARE(labels, (QStringList{"1", "2"}));
    }

    void labelerWritesOnlyOnOk_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("writes");
        QTest::newRow("OK") << QStringLiteral("OK") << true;
        QTest::newRow("Cancel") << QStringLiteral("Cancel") << false;
        QTest::newRow("close cross") << QStringLiteral("close") << false;
        QTest::newRow("Escape") << QStringLiteral("Escape") << false;
    }
    void labelerWritesOnlyOnOk()
    {
        QFETCH(QString, answer);
        QFETCH(bool, writes);
        // A stored count-by below the field's range shows clamped; the store keeps it.
        storeNumbering(0.0, 2.0);
        // Values are copied out and checked after the dialog has closed, because a failing
        // QCOMPARE inside the lambda would return from the lambda alone.
        QString shownCountBy;
        QString shownStartAt;
        QString shownAfterEdit;
        QString title;
        // Must be set up before the dialog opens: the checks below the emit count on it returning
        // only once the dialog has been answered.
        whenModal<LabelerDialog>([&](LabelerDialog *dialog) {
            title = dialog->windowTitle();
            shownCountBy = dialog->countByBox->text();
            shownStartAt = dialog->startAtBox->text();
            // Both fields are changed in every row, so the rows that cancel show that real edits
            // are dropped.
            dialog->countByBox->setValue(0.25);
            dialog->startAtBox->setValue(40);
            shownAfterEdit = dialog->countByBox->text();
            if (answer == QLatin1String("Escape"))
                QTest::keyClick(dialog, Qt::Key_Escape);
            else if (answer == QLatin1String("close"))
                QTest::mouseClick(dialog->findChild<CloseButton *>(), Qt::LeftButton);
            else
                QTest::mouseClick(buttonNamed(dialog, answer), Qt::LeftButton);
        });
        // The gear of the menu row opens it.
        const ShortcutManager::Entry *entry = ShortcutManager::instance()->entry(QStringLiteral("tools.label"));
        // A missing entry, a deleted action or an action of another type all end up as null here,
        // which the next check catches.
        auto *row = entry ? qobject_cast<OptionsMenuAction *>(entry->action.data()) : nullptr;
        QVERIFY(row);
        QVERIFY(row->hasSettings());
        QCOMPARE(row->settingsTooltip(), QStringLiteral("Labeler settings..."));
        emit row->settingsRequested();

        QCOMPARE(title, QStringLiteral("Labeler"));
        QCOMPARE(shownCountBy, QStringLiteral("0.001"));
        QCOMPARE(shownStartAt, QStringLiteral("2"));
        QCOMPARE(shownAfterEdit, QStringLiteral("0.25"));
        QVERIFY(!QApplication::activeModalWidget());
        // After a cancel the store must still hold 0, not the 0.001 the field showed, so clamping
        // for display may not write back.
        QCOMPARE(labelerCountBy(), writes ? 0.25 : 0.0);
        QCOMPARE(labelerStartAt(), writes ? 40.0 : 2.0);
    }
};

CORVANA_TEST_MAIN(TestLabels)
#include "tst_labels.moc"
