/*
 * Shows real widgets and checks what a user would see of them: window flags, place on screen,
 * movement under the mouse and the colour of single rendered pixels. Each test builds its own
 * widgets on the stack, so the tests share only the application style sheet, which initTestCase()
 * sets before they run. Tests that read the position or look of a shown window wait for its
 * exposure first.
 */
#include "TestMain.h"

#include "app/FramelessDialog.h"
#include "app/StyleSheets.h"

#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QVBoxLayout>

class TestFramelessDialog : public QObject
{
    Q_OBJECT
private slots:
    // The program runs with its application style sheet; the dialogs must look right
    // under it.
    void initTestCase() { qApp->setStyleSheet(appStyleSheet()); }

    void cornersOutsideTheRadiusAreTransparent()
    {
        FramelessDialog dialog;
        dialog.resize(300, 200);
        auto *layout = new QVBoxLayout(&dialog);
        // The header lies flush with the top edge, so the top corners show whether it paints over
        // the rounding. The 20 px bottom margin leaves the lower corners to the dialog's own
        // painting.
        layout->setContentsMargins(0, 0, 0, 20);
        layout->addWidget(FramelessDialog::createHeader(QStringLiteral(":/icons/phosphor/gear-six.svg"),
                                                        QStringLiteral("Settings")));
        layout->addStretch();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QImage image = dialog.grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // The grab is in device pixels: at a ratio of 2 the 300 x 200 dialog gives a 600 x 400
        // image. The corner points count from the image's own edges, while the inner points are
        // scaled by this ratio.
        const qreal dpr = image.devicePixelRatio();
        const int w = image.width(), h = image.height();
        // Pixels at the four corners lie outside the 10 px radius.
        const QPoint corners[] = {{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}, {1, 1}, {w - 3, h - 3}};
        // At ratio 1, the centre of pixel (1, 1) is 8.5 px from the arc's centre on both axes,
        // about 12.0 px away. For (w - 3, h - 3) it is 7.5 px, about 10.6 px away, so both still
        // lie beyond the radius.
        for (const QPoint &p : corners)
            QVERIFY2(qAlpha(image.pixel(p)) == 0, qPrintable(QStringLiteral("corner %1,%2 alpha %3")
                                                                  .arg(p.x()).arg(p.y()).arg(qAlpha(image.pixel(p)))));
        // Inside, the dialog's fill #1F2125 is opaque (below the header).
        const QColor inside = image.pixelColor(int(150 * dpr), int(150 * dpr));
        QCOMPARE(inside.alpha(), 255);
        QCOMPARE(inside.rgb(), QColor(0x1F, 0x21, 0x25).rgb());
        // Just inside the rounded edge, a pixel on the 1 px border line is drawn.
        QVERIFY(qAlpha(image.pixel(int(150 * dpr), 0)) > 0);
    }

    void flagsFontAndTranslucency()
    {
        FramelessDialog dialog;
        QVERIFY(dialog.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(dialog.testAttribute(Qt::WA_TranslucentBackground));
        // QFont::family() returns the family that was asked for, so this can hold even where
        // Roboto is not installed.
        QCOMPARE(dialog.font().family(), QStringLiteral("Roboto"));
        QCOMPARE(dialog.font().pointSize(), 10);
    }

    void opensCentredOverItsParent()
    {
        QWidget parent;
        parent.setGeometry(100, 80, 800, 600);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        FramelessDialog dialog(&parent);
        // The size is set before show() because the expected place depends on it: 100 + 300 = 400
        // across and 80 + 250 = 330 down.
        dialog.resize(200, 100);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.pos(), QPoint(100 + (800 - 200) / 2, 80 + (600 - 100) / 2));
    }

    void opensCentredOnTheScreenWithoutParent()
    {
        FramelessDialog dialog;
        // Odd sizes leave uneven halves: in an area 800 wide, (800 - 201) / 2 is 299, so the
        // dialog has to round the same way.
        dialog.resize(201, 101);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QRect area = dialog.screen()->availableGeometry();
        QCOMPARE(dialog.pos(), QPoint(area.left() + (area.width() - 201) / 2, area.top() + (area.height() - 101) / 2));
    }

    void draggingTheBackgroundMovesWithoutAJump()
    {
        FramelessDialog dialog;
        dialog.resize(300, 200);
        auto *layout = new QVBoxLayout(&dialog);
        auto *button = new QPushButton(QStringLiteral("OK"), &dialog);
        // The stretch pushes the button to the bottom, so the press at (20, 20) lands on bare
        // dialog.
        layout->addStretch();
        layout->addWidget(button);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QPoint start = dialog.pos();

        QTest::mousePress(&dialog, Qt::LeftButton, {}, QPoint(20, 20));
        // Only the global position moves by (30, 15); the local one stays at the point of the
        // press.
        QMouseEvent move(QEvent::MouseMove, QPointF(20, 20), dialog.mapToGlobal(QPointF(20, 20)) + QPointF(30, 15),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &move);
        QCOMPARE(dialog.pos(), start + QPoint(30, 15));
        QTest::mouseRelease(&dialog, Qt::LeftButton, {}, QPoint(20, 20));

        // A press on a button does not start a drag of the dialog.
        FramelessDialog other;
        auto *otherLayout = new QVBoxLayout(&other);
        auto *otherButton = new QPushButton(QStringLiteral("OK"), &other);
        otherLayout->addWidget(otherButton);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        const QPoint otherStart = other.pos();
        QTest::mousePress(otherButton, Qt::LeftButton, {}, otherButton->rect().center());
        // The event goes to the button, which holds the press. Its global shift of (40, 40) would
        // move the dialog if the press had started a drag.
        QMouseEvent buttonMove(QEvent::MouseMove, QPointF(otherButton->rect().center()),
                               otherButton->mapToGlobal(QPointF(otherButton->rect().center())) + QPointF(40, 40),
                               Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(otherButton, &buttonMove);
        QCOMPARE(other.pos(), otherStart);
        QTest::mouseRelease(otherButton, Qt::LeftButton, {}, otherButton->rect().center());
    }

    void menuStylingReachesSubmenusOnlyThroughTheTree()
    {
        QMenuBar bar;
        QMenu *file = bar.addMenu(QStringLiteral("File"));
        QMenu *recent = file->addMenu(QStringLiteral("Recent"));
        QMenu *deeper = recent->addMenu(QStringLiteral("Deeper"));

        QMenu lone;
        QMenu *loneSub = lone.addMenu(QStringLiteral("Sub"));
        // Styles this one menu and must leave its submenu alone, unlike styleMenuBarMenus() below,
        // which has to reach all three nested levels.
        styleMenu(&lone);
        QVERIFY(lone.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(lone.testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(!loneSub->testAttribute(Qt::WA_TranslucentBackground));
        // Passes just by returning: a null menu has to be accepted.
        styleMenu(nullptr);

        styleMenuBarMenus(&bar);
        for (QMenu *menu : {file, recent, deeper}) {
            QVERIFY(menu->windowFlags() & Qt::FramelessWindowHint);
            QVERIFY(menu->windowFlags() & Qt::Popup); // the other flags stay
            QVERIFY(menu->testAttribute(Qt::WA_TranslucentBackground));
        }
    }

    void disabledSpinBoxLooksDisabled()
    {
        QWidget host;
        auto *layout = new QVBoxLayout(&host);
        auto *spin = new QSpinBox(&host);
        layout->addWidget(spin);
        spin->setValue(7);
        spin->setEnabled(false);
        host.resize(200, 60);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        const QImage image = spin->grab().toImage();
        // The background just inside the border is #262626.
        QCOMPARE(image.pixelColor(image.width() / 2, 2).rgb(), QColor(0x26, 0x26, 0x26).rgb());
    }

    void buttonStyleSheetsApplyToTheirButton()
    {
        QPushButton primary(QStringLiteral("OK"));
        primary.setStyleSheet(primaryButtonStyleSheet());
        primary.resize(120, 40);
        const QImage image = primary.grab().toImage();
        QCOMPARE(image.pixelColor(60, 20).rgb(), QColor(0x38, 0x88, 0xEE).rgb());
        QPushButton secondary(QStringLiteral("Cancel"));
        secondary.setStyleSheet(secondaryButtonStyleSheet());
        secondary.resize(120, 40);
        // Sampled near the left edge, away from the centred label.
        QCOMPARE(secondary.grab().toImage().pixelColor(10, 20).rgb(), QColor(0x3a, 0x3a, 0x3a).rgb());
    }
};

CORVANA_TEST_MAIN(TestFramelessDialog)
#include "tst_framelessdialog.moc"
