// The Labeler over a shown main window, driven by the X keyboard and pointer alone: it
// opens from the settings button of Tools > Label Selection with its first number field
// focused, a number typed into a field shows there, and only OK (the default button,
// pressed by Return once the typing has ended) writes the numbering; Escape pressed in
// either field closes the dialog, writes nothing, and gives the keyboard back to the
// board.

#include "TestMain.h"

#include "MenuInput.h"
#include "ShownMainWindow.h"
#include "XInputScript.h"

#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "dialogs/LabelerDialog.h"

#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSettings>
#include <QToolButton>
#include <QUndoStack>

#include <memory>

using namespace corvana::test;

class TestLabelerGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> window;
    ImageCanvas *canvas = nullptr;
    QWidget *view = nullptr;

private slots:
    void initTestCase()
    {
        QVERIFY(xdotoolAvailable());
        QVERIFY(openShownMainWindow(window, canvas, view));
    }

    void cleanupTestCase() { closeShownMainWindow(window); }

    // Tab moves the focus to Start At first where the row says so; Ctrl+A and "7"
    // replace the field's number; then Escape, or Return twice (the first ends the typing
    // in the field, the second presses OK). Stored before: count by 0.5, start at 3.
    void onlyReturnWritesTheNumbering_data()
    {
        QTest::addColumn<bool>("startAtField");
        QTest::addColumn<QString>("closer");
        QTest::newRow("Count By, Escape") << false << QStringLiteral("Escape");
        QTest::newRow("Start At, Escape") << true << QStringLiteral("Escape");
        QTest::newRow("Count By, Return twice") << false << QStringLiteral("Return");
        QTest::newRow("Start At, Return twice") << true << QStringLiteral("Return");
    }
    void onlyReturnWritesTheNumbering()
    {
        QFETCH(bool, startAtField);
        QFETCH(QString, closer);
        QSettings().setValue(QStringLiteral("labeler/countBy"), 0.5);
        QSettings().setValue(QStringLiteral("labeler/startAt"), 3.0);
        resetBoardView(canvas, QPointF(0, 0));
        QTRY_VERIFY(window->isActiveWindow() && canvas->hasFocus());
        const int commands = canvas->undoStack->count();

        QMenuBar *bar = window->menuBar();
        QAction *tools = findMenuBarTitle(bar, QStringLiteral("Tools"));
        QVERIFY(tools && tools->menu());
        QMenu *menu = tools->menu();
        QAction *row = findMenuRow(menu, QStringLiteral("Label Selection"));
        QVERIFY(row);

        QPointer<LabelerDialog> dialog;
        const auto field = [&dialog, startAtField]() -> LabelerSpinBox * {
            if (!dialog)
                return nullptr;
            return startAtField ? dialog->startAtBox : dialog->countByBox;
        };
        QList<XInputScript::Step> steps;
        steps.append({QStringLiteral("pointer on the board"),
                      xdoMoveTo(view->mapToGlobal(QPoint(60, view->height() - 60))), nullptr});
        steps.append({QStringLiteral("click on Tools"), xdoClickAt(bar->mapToGlobal(bar->actionGeometry(tools).center())),
                      [menu] { return menu->isVisible(); }});
        steps.append({QStringLiteral("click on the settings of Label Selection"), {},
                      [&dialog] {
                          dialog = qobject_cast<LabelerDialog *>(QApplication::activeWindow());
                          return dialog && dialog->countByBox->hasFocus();
                      },
                      [menu, row]() -> QStringList {
                          QToolButton *button = menuRowSettingsButton(menu, row);
                          return button ? xdoClickAt(button->mapToGlobal(button->rect().center())) : QStringList();
                      }});
        if (startAtField) {
            steps.append({QStringLiteral("Tab to Start At"), xdoKey(QStringLiteral("Tab")),
                          [&dialog] { return dialog && dialog->startAtBox->hasFocus(); }});
        }
        steps.append({QStringLiteral("Ctrl+A and 7 in the field"),
                      {QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("type"), QStringLiteral("7")},
                      [&field] { return field() && field()->text() == QLatin1String("7"); }});
        // Return first ends the typing in the field; the next one presses OK.
        const QStringList keys = closer == QLatin1String("Return")
            ? QStringList{QStringLiteral("key"), QStringLiteral("Return"), QStringLiteral("sleep"), QStringLiteral("0.2"),
                          QStringLiteral("key"), QStringLiteral("Return")}
            : xdoKey(closer);
        steps.append({closer + QStringLiteral(" in the field"), keys, [&dialog] { return !dialog || !dialog->isVisible(); }});
        XInputScript script;
        script.start(steps);
        QTRY_VERIFY_WITH_TIMEOUT(script.finished, 60000);
        if (dialog && dialog->isVisible())
            dialog->reject();
        QVERIFY2(script.failure.isEmpty(), qPrintable(script.failure));

        const bool written = closer == QLatin1String("Return");
        QCOMPARE(labelerCountBy(), written && !startAtField ? 7.0 : 0.5);
        QCOMPARE(labelerStartAt(), written && startAtField ? 7.0 : 3.0);
        // Nothing was labelled, and the board has the keys back.
        QCOMPARE(canvas->undoStack->count(), commands);
        QTRY_VERIFY(QApplication::activeWindow() == window.get() && canvas->hasFocus());
    }
};

CORVANA_TEST_MAIN(TestLabelerGl)
#include "tst_labeler_gl.moc"
