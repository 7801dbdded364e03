/*
 * Drives the two drag-to-change number fields and the jump slider with synthetic mouse, key and
 * wheel events, then checks their values and modes. A number field is either in scrub mode, with
 * its inner line edit read-only and a horizontal-resize cursor, or in text mode, where it is
 * editable. Qt Test runs init() before each test and cleanup() after it, so every test starts on a
 * newly built panel with the focus in a plain line edit. The helpers at the top bring a field into
 * the wanted mode; the tests then read that mode from the inner line edit.
 */
#include "TestMain.h"

#include "PointerEvents.h"
#include "widgets/DragDoubleSpinBox.h"
#include "widgets/DragSpinBox.h"
#include "widgets/JumpSlider.h"

#include <QLineEdit>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <climits>

using corvana::test::sendMouse;

namespace {

// A panel holding the fields; it counts the wheel events that reach it.
class Panel : public QWidget
{
public:
    // Starts at 0 for every test because init() builds a new panel, so a test can compare it with
    // an exact count.
    int wheels = 0;

protected:
    void wheelEvent(QWheelEvent *event) override
    {
        ++wheels;
        // Accepting ends the event's journey here, so one wheel turn is counted once.
        event->accept();
    }
};

// The line edit is the spin box's own child. Mouse events must go to it, since it covers the
// number, and its read-only flag is what tells the two modes apart.
QLineEdit *editOf(QAbstractSpinBox *box)
{
    return box->findChild<QLineEdit *>();
}

// A left drag on the field's number: press at its centre, then one move to each offset
// (held button), release at the last one.
void scrub(QAbstractSpinBox *box, const QList<QPoint> &offsets)
{
    QLineEdit *edit = editOf(box);
    const QPoint start = edit->rect().center();
    sendMouse(edit, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    for (const QPoint &offset : offsets)
        sendMouse(edit, QEvent::MouseMove, start + offset, Qt::NoButton, Qt::LeftButton);
    // Without moves the release falls on the press point, which is how click() gets its click;
    // last() must not be called on an empty list.
    const QPoint end = offsets.isEmpty() ? start : start + offsets.last();
    sendMouse(edit, QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
}

// A click without movement, delivered straight to the field (no focus change).
void click(QAbstractSpinBox *box)
{
    scrub(box, {});
}

// The field holds the keyboard focus in scrub mode, as after typing a value and Return.
void focusIdle(QAbstractSpinBox *box)
{
    // Focus arriving by Tab opens text mode, so the Return below is needed to get back to scrub
    // mode with the focus kept.
    box->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(box->hasFocus());
    QTest::keyClick(box, Qt::Key_Return);
}

} // namespace

class TestScrubFields : public QObject
{
    Q_OBJECT
private:
    Panel *panel = nullptr;
    DragSpinBox *spin = nullptr;
    DragDoubleSpinBox *doubleSpin = nullptr;
    QLineEdit *other = nullptr;

private slots:
    void init()
    {
        panel = new Panel;
        auto *layout = new QVBoxLayout(panel);
        spin = new DragSpinBox(panel);
        spin->setRange(0, 100);
        doubleSpin = new DragDoubleSpinBox(panel);
        doubleSpin->setRange(0, 10);
        doubleSpin->setDecimals(2);
        doubleSpin->setSingleStep(0.1);
        other = new QLineEdit(panel);
        layout->addWidget(spin);
        layout->addWidget(doubleSpin);
        layout->addWidget(other);
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        panel->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(panel));
        // Neither number field may hold the focus at the start, because gaining it can itself open
        // text mode.
        other->setFocus();
        QTRY_VERIFY(other->hasFocus());
    }

    void cleanup()
    {
        // The panel owns the fields, the line edit and the layout, so this deletes them too;
        // init() sets the other pointers anew before the next test.
        delete panel;
        panel = nullptr;
    }

    void fieldLooksLikePlainText()
    {
        QCOMPARE(spin->buttonSymbols(), QAbstractSpinBox::NoButtons);
        QVERIFY(editOf(spin)->isReadOnly());
        QCOMPARE(editOf(spin)->cursor().shape(), Qt::SizeHorCursor);
    }

    void dragChangesTheValueFromThePress_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<QList<QPoint>>("moves");
        QTest::addColumn<int>("expected");
        // Moving right or up counts positive; one step per 2 px once 3 px are passed.
        QTest::newRow("1 right, 1 up: below the threshold") << 10 << QList<QPoint>{{1, -1}} << 10;
        // The distance is right minus down: 2 - (-1) = 3 px reaches the threshold, and 3 / 2 gives
        // one whole step, 10 to 11. The row above has 1 - (-1) = 2 px and stays at 10.
        QTest::newRow("2 right, 1 up: one step") << 10 << QList<QPoint>{{2, -1}} << 11;
        QTest::newRow("10 right, 10 down: no change") << 10 << QList<QPoint>{{10, 10}} << 10;
        QTest::newRow("4 left from 5") << 5 << QList<QPoint>{{-4, 0}} << 3;
        // The value is worked out from the press point, not added up move by move: -4 px gives 3,
        // and 0 px gives 5 again.
        QTest::newRow("4 left, then back to the start") << 5 << QList<QPoint>{{-4, 0}, {0, 0}} << 5;
        QTest::newRow("20 up") << 50 << QList<QPoint>{{0, -20}} << 60;
        // -400 px asks for 200 steps down from 5, which the range cuts off at 0.
        QTest::newRow("far left stops at the minimum") << 5 << QList<QPoint>{{-400, 0}} << 0;
    }
    void dragChangesTheValueFromThePress()
    {
        QFETCH(int, start);
        QFETCH(QList<QPoint>, moves);
        QFETCH(int, expected);
        spin->setValue(start);
        scrub(spin, moves);
        QCOMPARE(spin->value(), expected);
        // A drag leaves the field in scrub mode.
        if (spin->value() != start)
            QVERIFY(editOf(spin)->isReadOnly());
    }

    void decimalFieldMovesHalfAStepPerPixel()
    {
        doubleSpin->setValue(2.0);
        scrub(doubleSpin, {{3, 0}});
        // 3 px at half a step of 0.1 each add 0.15. Here the half step counts, where the integer
        // field would drop it.
        QCOMPARE(doubleSpin->value(), 2.15);
        scrub(doubleSpin, {{-2, -2}}); // d = 0
        QCOMPARE(doubleSpin->value(), 2.15);
    }

    void hugeStepsClampInsteadOfOverflowing()
    {
        spin->setRange(INT_MIN, INT_MAX);
        // 600 px make 300 steps of about 1.07 billion each, far beyond an int, so the sum has to
        // be clamped before it is narrowed. The way back takes 600 such steps and must end at
        // INT_MIN.
        spin->setSingleStep(INT_MAX / 2);
        spin->setValue(INT_MAX - 5);
        scrub(spin, {{600, 0}});
        QCOMPARE(spin->value(), INT_MAX);
        scrub(spin, {{-1200, 0}});
        QCOMPARE(spin->value(), INT_MIN);
    }

    void clickEditsAndReturnKeepsTheTypedValue()
    {
        spin->setValue(12);
        focusIdle(spin);
        QVERIFY(editOf(spin)->isReadOnly());
        click(spin);
        QLineEdit *edit = editOf(spin);
        QVERIFY(!edit->isReadOnly());
        QCOMPARE(edit->cursor().shape(), Qt::IBeamCursor);
        QCOMPARE(edit->selectedText(), QStringLiteral("12"));
        QVERIFY(spin->hasFocus());
        // The click selected the whole number, so typing replaces it; without the selection the
        // old 12 would remain part of the text.
        QTest::keyClicks(spin, QStringLiteral("42"));
        QTest::keyClick(spin, Qt::Key_Return);
        QCOMPARE(spin->value(), 42);
        QVERIFY(edit->isReadOnly());
        QCOMPARE(edit->cursor().shape(), Qt::SizeHorCursor);
        QVERIFY(!edit->hasSelectedText());
    }

    void emptiedFieldTakesTheMinimum()
    {
        // A minimum other than 0 shows that the emptied field takes the range's lower end, neither
        // zero nor the former 40.
        spin->setRange(3, 100);
        spin->setValue(40);
        focusIdle(spin);
        click(spin);
        QTest::keyClick(spin, Qt::Key_Backspace);
        QCOMPARE(editOf(spin)->text(), QString());
        QTest::keyClick(spin, Qt::Key_Return);
        QCOMPARE(spin->value(), 3);
        QVERIFY(editOf(spin)->isReadOnly());
    }

    void realClickOnAnotherFieldTakesTheFocusForTyping()
    {
        QLineEdit *edit = editOf(spin);
        // Unlike click(), this also moves the focus, which init() left in the other line edit, so
        // focus arrival and click act together and must still end in text mode.
        QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier, edit->rect().center());
        QTRY_VERIFY(spin->hasFocus());
        QVERIFY(!edit->isReadOnly());
        QCOMPARE(edit->cursor().shape(), Qt::IBeamCursor);
    }

    void escapeAndFocusLossLeaveTextMode()
    {
        focusIdle(spin);
        click(spin);
        QVERIFY(!editOf(spin)->isReadOnly());
        QTest::keyClick(spin, Qt::Key_Escape);
        QVERIFY(editOf(spin)->isReadOnly());

        // Escape kept the focus in the field, so a second click is enough to open text mode again
        // for the focus-loss case.
        click(spin);
        QVERIFY(!editOf(spin)->isReadOnly());
        other->setFocus();
        QTRY_VERIFY(other->hasFocus());
        QVERIFY(editOf(spin)->isReadOnly());
    }

    void keyboardFocusArrivesInTextMode()
    {
        spin->setValue(8);
        spin->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(spin->hasFocus());
        QVERIFY(!editOf(spin)->isReadOnly());
        QCOMPARE(editOf(spin)->selectedText(), QStringLiteral("8"));
    }

    void digitStartsTyping()
    {
        spin->setValue(25);
        focusIdle(spin);
        QVERIFY(spin->hasFocus());
        QVERIFY(editOf(spin)->isReadOnly());
        QTest::keyClick(spin, Qt::Key_7);
        QVERIFY(!editOf(spin)->isReadOnly());
        // The digit both opens text mode and replaces the old number: the text is 7, not 257.
        QCOMPARE(editOf(spin)->text(), QStringLiteral("7"));
        QTest::keyClick(spin, Qt::Key_Return);
        QCOMPARE(spin->value(), 7);
    }

    void dragFromTextModeScrubs()
    {
        spin->setValue(20);
        click(spin);
        QVERIFY(!editOf(spin)->isReadOnly());
        scrub(spin, {{1, 0}}); // under the threshold: still typing
        QVERIFY(!editOf(spin)->isReadOnly());
        QCOMPARE(spin->value(), 20);
        // 6 px make three steps, 20 to 23, and passing the threshold also ends text mode.
        scrub(spin, {{6, 0}});
        QCOMPARE(spin->value(), 23);
        QVERIFY(editOf(spin)->isReadOnly());
    }

    void doubleClickEdits()
    {
        QLineEdit *edit = editOf(spin);
        sendMouse(edit, QEvent::MouseButtonDblClick, edit->rect().center(), Qt::LeftButton, Qt::LeftButton);
        QVERIFY(!edit->isReadOnly());
    }

    void wheelNeverChangesTheValue_data()
    {
        QTest::addColumn<bool>("decimal");
        QTest::newRow("integer") << false;
        QTest::newRow("decimal") << true;
    }
    void wheelNeverChangesTheValue()
    {
        QFETCH(bool, decimal);
        QAbstractSpinBox *box = decimal ? static_cast<QAbstractSpinBox *>(doubleSpin) : spin;
        spin->setValue(30);
        doubleSpin->setValue(3.0);
        // The field gets the focus first because a focused spin box is where Qt's stock wheel
        // handling would step the value.
        box->setFocus();
        QTRY_VERIFY(box->hasFocus());
        QLineEdit *edit = editOf(box);
        const QPoint pos = edit->rect().center();
        // Wheel turns as the window system delivers them (only those travel on to the
        // widgets below when ignored).
        QWindow *window = panel->windowHandle();
        // The panel is the top-level widget, so its coordinates are also the window coordinates
        // the wheel event needs.
        const QPoint local = edit->mapTo(panel, pos);
        for (int delta : {120, -120, 360}) {
            QWindowSystemInterface::handleWheelEvent(window, local, edit->mapToGlobal(pos), QPoint(), QPoint(0, delta));
            // Delivers the queued event now, before the next turn and the checks below.
            QWindowSystemInterface::flushWindowSystemEvents();
        }
        QCOMPARE(spin->value(), 30);
        QCOMPARE(doubleSpin->value(), 3.0);
        QCOMPARE(panel->wheels, 3); // the wheel went on to what lies under the field
    }

    void jumpSliderJumpsToTheClick_data()
    {
        QTest::addColumn<double>("fraction");
        QTest::newRow("three quarters") << 0.75;
        QTest::newRow("one fifth") << 0.2;
    }
    void jumpSliderJumpsToTheClick()
    {
        QFETCH(double, fraction);
        JumpSlider slider(Qt::Horizontal);
        slider.setRange(0, 1000);
        // A stock page step would only reach 510 or 490, well outside the tolerance around either
        // target.
        slider.setPageStep(10);
        slider.setValue(500);
        slider.resize(400, 30);
        slider.show();
        QVERIFY(QTest::qWaitForWindowExposed(&slider));
        // At a width of 400 px, 0.75 gives x = 300 and an expected value near 750; 0.2 gives x =
        // 80 and about 200. The tolerance of 60 leaves room for the handle's width and the style's
        // margins.
        const QPoint at(int(slider.width() * fraction), slider.height() / 2);
        QTest::mouseClick(&slider, Qt::LeftButton, Qt::NoModifier, at);
        // The handle lands near the click, far beyond one page step from 500.
        QVERIFY2(std::abs(slider.value() - int(1000 * fraction)) < 60, qPrintable(QString::number(slider.value())));
    }
};

CORVANA_TEST_MAIN(TestScrubFields)
#include "tst_scrubfields.moc"
