// The About box and the Help menu, reached by clicks in a shown main window.
#include "TestMain.h"

#include "IconResources.h"
#include "MenuInput.h"
#include "ModalDialogs.h"
#include "app/AboutDialog.h"
#include "app/MainWindow.h"

#include <QDesktopServices>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTextDocument>
#include <qpa/qwindowsysteminterface.h>

using namespace corvana::test;

// Stands in for the desktop's browser: records every address the program opens.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Addresses in the order they arrived. Test functions share the list, so those that count
    // entries clear it first.
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this slot by its name, "open", with the address as its argument, so
    // renaming it also means changing the registrations in initTestCase.
    void open(const QUrl &url) { opened.append(url); }
};

namespace {

// Matches the exact text and skips hidden buttons, because a stacked widget keeps the buttons of
// its other pages as hidden children. Gives null when nothing matches.
QPushButton *button(QWidget *dialog, const QString &text)
{
    for (QPushButton *b : dialog->findChildren<QPushButton *>()) {
        if (b->text() == text && b->isVisible())
            return b;
    }
    return nullptr;
}

// The same search for labels: a label whose text is right but which sits on a hidden page does not
// count.
QLabel *visibleLabel(QWidget *dialog, const QString &text)
{
    for (QLabel *label : dialog->findChildren<QLabel *>()) {
        if (label->text() == text && label->isVisible())
            return label;
    }
    return nullptr;
}

// 0 is the page the box opens on, 1 the one behind "Licenses". The dialog must hold a stacked
// widget, since the result of the search is used unchecked.
int currentPage(QWidget *dialog)
{
    return dialog->findChild<QStackedWidget *>()->currentIndex();
}

// Clicks the middle of the link in the logo credit ("Logo by <link>").
void clickCreditLink(AboutDialog *dialog)
{
    auto *credit = dialog->findChild<QLabel *>(QStringLiteral("aboutLogoCredit"));
    // A failed check returns from this helper alone. The caller notices it later, when no address
    // reaches the catcher.
    QVERIFY(credit);
    // A style sheet may set the font at polish time, so the label is polished before its font is
    // measured.
    credit->ensurePolished();
    const QFontMetrics metrics(credit->font());
    QTextDocument document;
    // The label's text is HTML. The document strips the tags, leaving the characters that take up
    // width on screen.
    document.setHtml(credit->text());
    const QString plain = document.toPlainText();
    // The 3 is the length of "by ". In "Logo by X" the match is at 5, so the prefix is the first 8
    // characters, "Logo by ", and the link text is the rest.
    const QString prefix = plain.left(plain.indexOf(QStringLiteral("by ")) + 3);
    const QString link = plain.mid(prefix.size());
    const QRect contents = credit->contentsRect();
    const int left = contents.left(); // the label is as wide as its text
    // Half the link's width past the prefix: a prefix 50 pixels wide and a link of 40 put the
    // click 70 pixels from the left edge.
    const QPoint at(left + metrics.horizontalAdvance(prefix) + metrics.horizontalAdvance(link) / 2,
                    contents.center().y());
    QTest::mouseClick(credit, Qt::LeftButton, {}, at);
}

void activate(QWidget *window)
{
    window->activateWindow();
    // Activation may arrive through the event loop, so this waits until Qt reports the window as
    // active.
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), window, 2000);
}

// The window system reports that another program's window took the activation.
void switchToAnotherProgram()
{
    QWindowSystemInterface::handleWindowActivated(nullptr, Qt::ActiveWindowFocusReason);
    // No active window means that none of this program's windows has the activation. The cast
    // gives both sides of the comparison the same type.
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), static_cast<QWidget *>(nullptr), 2000);
}

} // namespace

// Qt Test runs the private slots in the order they are declared, so moving a test function changes
// what has run before it.
class TestAboutDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Both schemes go to the catcher, so opening a web address during the tests starts no
        // browser.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    }
    void cleanupTestCase()
    {
        // The handlers point at a member of this object, so they are removed while it still
        // exists.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
    void cleanup() { dropPendingPollers(); }

    // First: the shortcut registry is process-wide and binds the keys of the first window.
    void documentationAndSupportOpenTheirPages()
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        activate(&window);
        catcher.opened.clear();
        // Qt matches a shortcut against the active window, which is why the window was activated
        // first.
        QTest::keyClick(&window, Qt::Key_F1);
        QTRY_COMPARE_WITH_TIMEOUT(catcher.opened.size(), 1, 2000);
        QVERIFY(catcher.opened.last().path().endsWith(QStringLiteral("/docs")));

        QMenu *help = openMenuBarMenu(window.menuBar(), QStringLiteral("Help"));
        QVERIFY(help);
        QVERIFY(clickMenuRow(help, QStringLiteral("Support Corvana...")));
        QTRY_COMPARE_WITH_TIMEOUT(catcher.opened.size(), 2, 2000);
        QVERIFY(catcher.opened.last().path().endsWith(QStringLiteral("/support")));
        QVERIFY(clickMenuRow(openMenuBarMenu(window.menuBar(), QStringLiteral("Help")),
                             QStringLiteral("Documentation")));
        QTRY_COMPARE_WITH_TIMEOUT(catcher.opened.size(), 3, 2000);
        // Entry 0 came from F1, entry 1 from the support row and entry 2 from the Documentation
        // row: key and row must open the same address.
        QCOMPARE(catcher.opened.at(2), catcher.opened.at(0));
    }

    void aboutFromTheHelpMenu()
    {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        activate(&window);
        catcher.opened.clear();

        // Proves that the lambda ran. Without it, a box that never opened would skip the checks
        // inside and the test would still pass.
        bool firstShown = false;
        // Set up before the menu click, because the lambda has to work on the box while it is
        // open.
        whenModal<AboutDialog>([&](AboutDialog *dialog) {
            firstShown = true;
            // A failed check below leaves the lambda early: the box must not stay open.
            const auto closeAnyway = qScopeGuard([dialog] { dialog->reject(); });
            QCOMPARE(currentPage(dialog), 0);
            QVERIFY(visibleLabel(dialog, QStringLiteral("Version 1.0.9")));
            QVERIFY(visibleLabel(dialog, QStringLiteral("Corvana")));
            QCOMPARE(dialog->size(), QSize(600, 320));

            QTest::mouseClick(button(dialog, QStringLiteral("Licenses")), Qt::LeftButton);
            QCOMPARE(currentPage(dialog), 1);
            QStringList credits;
            for (QLabel *name : dialog->findChildren<QLabel *>(QStringLiteral("creditName")))
                credits << name->text();
            // Compares names and order exactly, so adding, removing or moving a credit in the
            // dialog means changing this list too.
            QCOMPARE(credits, QStringList({"Qt", "libavif", "stb_image", "tinyexr", "Phosphor Icons", "Roboto Font"}));
            QTest::mouseClick(button(dialog, QStringLiteral("Back")), Qt::LeftButton);
            QCOMPARE(currentPage(dialog), 0);

            // The link opens the browser (which takes the activation): the box stays.
            clickCreditLink(dialog);
            QTRY_COMPARE_WITH_TIMEOUT(catcher.opened.size(), 1, 2000);
            QCOMPARE(catcher.opened.first().scheme(), QStringLiteral("https"));
            // Has to follow the click at once: the box ignores a deactivation just after it opened
            // a link, and a delay here would use up that time.
            switchToAnotherProgram();
            QVERIFY(dialog->isVisible());

            // A deactivation more than a second later closes it, on whichever page.
            activate(dialog);
            QTest::mouseClick(button(dialog, QStringLiteral("Licenses")), Qt::LeftButton);
            // Goes 100 ms past the second, so the link opened earlier no longer keeps the box
            // open.
            QTest::qWait(1100);
            switchToAnotherProgram();
            QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), 2000);
        });
        QMenu *help = openMenuBarMenu(window.menuBar(), QStringLiteral("Help"));
        QVERIFY(help);
        QVERIFY(menuRowLabels(help).contains(QStringLiteral("Support Corvana...")));
        QVERIFY(clickMenuRow(help, QStringLiteral("About Corvana...")));
        QTRY_VERIFY_WITH_TIMEOUT(firstShown, 5000);
        // The first box must be gone before the main window is activated and the menu used again.
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 5000);

        // Another deactivation closes a box that has not opened a link.
        activate(&window);
        bool secondShown = false;
        whenModal<AboutDialog>([&](AboutDialog *dialog) {
            secondShown = true;
            const auto closeAnyway = qScopeGuard([dialog] { dialog->reject(); });
            QCOMPARE(currentPage(dialog), 0);
            // No link was clicked and nothing is waited for, so the box must close even though it
            // has only just opened.
            switchToAnotherProgram();
            QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), 2000);
        });
        help = openMenuBarMenu(window.menuBar(), QStringLiteral("Help"));
        QVERIFY(help);
        QVERIFY(clickMenuRow(help, QStringLiteral("About Corvana...")));
        QTRY_VERIFY_WITH_TIMEOUT(secondShown, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 5000);
    }

    void logoOrItsPlaceholderTile()
    {
        const QImage logo = QPixmap(QStringLiteral(":/icons/logo.png")).toImage();
        QVERIFY(!logo.isNull());
        {
            AboutDialog dialog;
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            auto *label = dialog.findChild<QLabel *>(QStringLiteral("aboutLogo"));
            const QImage shot = dialog.grab().toImage();
            // The middle of the 100 by 100 logo label, in the coordinates of the grabbed dialog.
            // Reading it as an image pixel needs a device pixel ratio of 1.
            const QPoint centre = label->mapTo(&dialog, QPoint(50, 50));
            // The colours are compared exactly, so size and smoothing here have to give the same
            // middle pixel as the dialog's own scaling.
            const QImage scaled = logo.scaled(100, 100, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            QCOMPARE(QColor(shot.pixel(centre)).name(), QColor(scaled.pixel(50, 50)).name());
            dialog.close();
        }

        // The resources are gone for the whole process until they are registered again below, so
        // the second dialog is built without a logo.
        corvana::test::unregisterIconResources();
        QVERIFY(!QFile::exists(QStringLiteral(":/icons/logo.png")));
        {
            AboutDialog dialog;
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            auto *label = dialog.findChild<QLabel *>(QStringLiteral("aboutLogo"));
            QCOMPARE(label->size(), QSize(100, 100));
            const QImage shot = dialog.grab().toImage();
            const QPoint origin = label->mapTo(&dialog, QPoint(0, 0));
            // Dark inside, a lighter border along the edges, rounded corners outside it.
            QCOMPARE(QColor(shot.pixel(origin + QPoint(50, 50))).name(), QStringLiteral("#1a1a1a"));
            QCOMPARE(QColor(shot.pixel(origin + QPoint(50, 0))).name(), QStringLiteral("#2a2a2a"));
            // x = 99 is the last column of a tile 100 pixels wide, so this reads the right border.
            QCOMPARE(QColor(shot.pixel(origin + QPoint(99, 50))).name(), QStringLiteral("#2a2a2a"));
            // Neither the inside colour nor the border colour, so a tile with square corners would
            // fail here.
            QCOMPARE(QColor(shot.pixel(origin + QPoint(1, 1))).name(), QStringLiteral("#1e1e1e"));
            dialog.close();
        }
        corvana::test::registerIconResources();
        QVERIFY(QFile::exists(QStringLiteral(":/icons/logo.png")));
    }

private:
    UrlCatcher catcher;
};

CORVANA_TEST_MAIN(TestAboutDialog)
#include "tst_aboutdialog.moc"
