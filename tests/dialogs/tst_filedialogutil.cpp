// The program's own file dialogs, driven as a user would: the modal dialog is found
// while it runs, a name is typed and Return pressed, the replace question answered,
// the mouse's extra buttons clicked.
#include "TestMain.h"

#include "ModalDialogs.h"

#include "app/StyleSheets.h"
#include "dialogs/FileDialogUtil.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <functional>

using namespace corvana::test;

namespace {

// Opening for writing creates the file empty, or cuts an existing one to nothing, and the file
// closes on return. A failing QVERIFY here returns from this helper alone: the failure is
// recorded, but the calling test goes on.
void touch(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// A widget dialog carrying the program's pieces, not run modally.
std::unique_ptr<QFileDialog> preparedDialog(const QString &dir)
{
    auto dialog = std::make_unique<QFileDialog>(nullptr, QStringLiteral("Test"), dir);
    // The child widgets looked up below exist only in Qt's own widget dialog, so the native one is
    // ruled out before the pieces go in.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    FileDialogUtil::installQuickAccess(dialog.get());
    FileDialogUtil::installMouseNav(dialog.get());
    FileDialogUtil::installAddressBar(dialog.get(), {});
    FileDialogUtil::applyDarkPalette(dialog.get());
    return dialog;
}

// The sidebar's entries as local paths, in the sidebar's order, so a position in this list is also
// a sidebar row. The drive list, whose URL is "file:", comes out as an empty string.
QStringList sidebarFolders(QFileDialog *dialog)
{
    QStringList folders;
    for (const QUrl &url : dialog->sidebarUrls())
        folders.append(url.toLocalFile());
    return folders;
}

// Reads the folder from the file system model, because the drive list is no folder of its own.
// With an empty root path the model reports ".", which is turned back into an empty string, so
// empty means the drive list.
QString shownFolder(QFileDialog *dialog)
{
    const QString root = dialog->findChild<QFileSystemModel *>(QStringLiteral("qt_filesystem_model"))->rootPath();
    return root == QLatin1String(".") ? QString() : root;
}

} // namespace

// The temp folder is made once with the test object and shared by the tests that use it, so a file
// made in one is still there in the next. That is why the save and open tests use different names
// (taken, again, one, inside). Tests that need a folder tree of their own make a local
// QTemporaryDir.
class TestFileDialogUtil : public QObject
{
    Q_OBJECT

    QTemporaryDir temp;

private slots:
    // QtTest calls this after every row, failed or not, so that a step still waiting for its
    // dialog is not carried into the next row.
    void cleanup() { dropPendingPollers(); }

    void init()
    {
        // The recent folders and the bookmarks are stored under this group. Starting each row
        // without them lets a test compare a whole stored list, as the bookmark test does.
        QSettings().remove(QStringLiteral("fileDialog"));
    }

    // The pieces rely on these children of Qt's widget dialog. A Qt update that renames
    // one must fail here, not silently drop the sidebar or the address bar.
    void qtDialogChildrenTheDialogsRelyOnExist_data()
    {
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("objectName");
        QTest::newRow("sidebar") << "QListView" << "sidebar";
        QTest::newRow("splitter") << "QSplitter" << "splitter";
        QTest::newRow("file system model") << "QFileSystemModel" << "qt_filesystem_model";
        QTest::newRow("file name edit") << "QLineEdit" << "fileNameEdit";
        QTest::newRow("list view") << "QListView" << "listView";
        QTest::newRow("tree view") << "QTreeView" << "treeView";
    }
    void qtDialogChildrenTheDialogsRelyOnExist()
    {
        QFETCH(QString, className);
        QFETCH(QString, objectName);
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        // Searched by object name alone, as a plain QObject, so a missing name and a changed type
        // give two different failure messages.
        QObject *child = dialog.findChild<QObject *>(objectName);
        QVERIFY2(child, qPrintable("Qt's file dialog has no child named " + objectName));
        // inherits() also accepts subclasses, which matters because Qt uses private subclasses for
        // several of these children, such as the sidebar.
        QVERIFY2(child->inherits(className.toLatin1().constData()),
                 qPrintable(objectName + " is a " + child->metaObject()->className() + ", not a " + className));
        QVERIFY2(qobject_cast<QGridLayout *>(dialog.layout()), "Qt's file dialog layout is no longer a grid");
    }

    void piecesAreInstalled()
    {
        auto dialog = preparedDialog(temp.path());
        auto *sidebar = dialog->findChild<QListView *>(QStringLiteral("sidebar"));
        auto *splitter = dialog->findChild<QSplitter *>(QStringLiteral("splitter"));
        // In Qt's plain dialog the sidebar lies directly in the splitter. Its parent would then be
        // the splitter itself and indexOf would give -1, so the check below holds only once the
        // sidebar has been moved into a panel.
        QWidget *panel = sidebar->parentWidget();
        QVERIFY(splitter->indexOf(panel) >= 0);
        auto *add = panel->findChild<QToolButton *>();
        QVERIFY(add);
        QCOMPARE(add->text(), QString("+"));
        QVERIFY(add->isEnabled());
        // Qt's dialog has labels of its own, so one match among them is enough.
        bool hasFolderLabel = false;
        for (QLabel *label : dialog->findChildren<QLabel *>())
            hasFolderLabel |= label->text() == QLatin1String("Folder:");
        QVERIFY(hasFolderLabel);
        QCOMPARE(dialog->palette().color(QPalette::Window), QColor("#1e1e1e"));
    }

    void saveAppliesTheFirstFiltersSuffix_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("saved");
        const QString png = QStringLiteral("PNG Image (*.png *.PNG);;JPEG Image (*.jpg)");
        // The suffix comes from the first pattern of the first filter. "shot.jpg" therefore
        // becomes "shot.jpg.png" although the second filter lists *.jpg, while a name that already
        // ends in the suffix, in either case, stays as typed.
        QTest::newRow("png filter, bare name") << png << "shot" << "shot.png";
        QTest::newRow("png filter, upper-case suffix kept") << png << "shot.PNG" << "shot.PNG";
        QTest::newRow("png filter, other suffix") << png << "shot.jpg" << "shot.jpg.png";
        QTest::newRow("project filter") << "Corvana Projects (*.crv)" << "board" << "board.crv";
        // In this row and the two after it the pattern holds no plain suffix, only a bare star, a
        // question mark or a bracket, so the name must come back unchanged.
        QTest::newRow("bare star") << "All Files (*)" << "shot" << "shot";
        QTest::newRow("question mark") << "Odd (*.p?g)" << "shot" << "shot";
        QTest::newRow("bracket") << "Odd (*.[pj]ng)" << "shot" << "shot";
    }
    void saveAppliesTheFirstFiltersSuffix()
    {
        QFETCH(QString, filter);
        QFETCH(QString, typed);
        QFETCH(QString, saved);
        // Must be set up before getSaveFileName, which blocks in the dialog's own event loop until
        // the dialog closes. The same order holds in the other tests that run a dialog modally.
        whenModal<QFileDialog>([typed](QFileDialog *dialog) { typeNameAndReturn(dialog, typed); });
        const QString path = FileDialogUtil::getSaveFileName(nullptr, "Save", temp.path(), filter);
        // The call returns a path and writes no file, so no row leaves behind a file that would
        // make a later one ask about replacing.
        QCOMPARE(path, temp.filePath(saved));
        // The accepted folder is the newest recent folder.
        QCOMPARE(QSettings().value("fileDialog/recentFolders").toStringList().value(0), QDir::cleanPath(temp.path()));
    }

    void replaceQuestionKeepsTheDialogOpenOnNo()
    {
        touch(temp.filePath("taken.png"));
        QString question;
        bool stillOpen = false;
        QString selected;
        whenModal<QFileDialog>([&](QFileDialog *dialog) {
            // Set up before the name is typed: Return opens the question from inside
            // typeNameAndReturn, and nothing after that call runs until the question is answered.
            whenModal<QMessageBox>([&, dialog](QMessageBox *box) {
                question = box->text();
                box->button(QMessageBox::No)->click();
                // The zero timer puts the look at the dialog off until the click has been handled
                // and control is back in an event loop. With the dialog as context, the timer is
                // dropped if the dialog is destroyed first. The variables captured by reference
                // stay alive because the test function is still waiting in getSaveFileName.
                QTimer::singleShot(0, dialog, [&, dialog] {
                    stillOpen = dialog->isVisible();
                    selected = dialog->findChild<QLineEdit *>("fileNameEdit")->selectedText();
                    // The second name is free, so Return accepts it and ends the modal call;
                    // without it the dialog would stay open.
                    typeNameAndReturn(dialog, "fresh");
                });
            });
            typeNameAndReturn(dialog, "taken");
        });
        const QString path = FileDialogUtil::getSaveFileName(nullptr, "Save", temp.path(), "PNG (*.png)");
        // The question names the file with the suffix added, so the check for an existing file
        // looks at "taken.png" and not at the typed "taken". The edit field keeps the name as
        // typed, selected so that typing replaces it.
        QCOMPARE(question, QString("taken.png already exists.\nDo you want to replace it?"));
        QVERIFY(stillOpen);
        QCOMPARE(selected, QString("taken"));
        QCOMPARE(path, temp.filePath("fresh.png"));
    }

    void replaceQuestionYesReturnsTheExistingFile()
    {
        touch(temp.filePath("again.crv"));
        whenModal<QFileDialog>([&](QFileDialog *dialog) {
            // Set up before typing, as the question appears during typeNameAndReturn. It appears
            // at all only because "again" has become "again.crv" before the check for an existing
            // file.
            whenModal<QMessageBox>([](QMessageBox *box) { box->button(QMessageBox::Yes)->click(); });
            typeNameAndReturn(dialog, "again");
        });
        QCOMPARE(FileDialogUtil::getSaveFileName(nullptr, "Save", temp.path(), "Corvana Projects (*.crv)"),
                 temp.filePath("again.crv"));
    }

    void existingFolderAsSaveTargetOpensIt()
    {
        QDir(temp.path()).mkpath("inside");
        QString shownAfter;
        whenModal<QFileDialog>([&](QFileDialog *dialog) {
            typeNameAndReturn(dialog, "inside");
            // Read before reject(), while the dialog still stands in the folder it has just
            // opened. The filter's suffix must not be added first: "inside.png" does not exist and
            // would be accepted as a new file.
            shownAfter = dialog->directory().absolutePath();
            // Opening the folder leaves the dialog running, so it has to be closed here for
            // getSaveFileName to return. A cancelled dialog gives an empty string, which the
            // comparison below expects.
            dialog->reject();
        });
        QCOMPARE(FileDialogUtil::getSaveFileName(nullptr, "Save", temp.path(), "PNG (*.png)"), QString());
        QCOMPARE(shownAfter, temp.filePath("inside"));
    }

    void openNeverAsksAndReturnsTheSelection()
    {
        touch(temp.filePath("one.crv"));
        // No step for a message box is set up here, so a replace question about the existing file
        // would find nobody to answer it.
        whenModal<QFileDialog>([](QFileDialog *dialog) { typeNameAndReturn(dialog, "one.crv"); });
        QCOMPARE(FileDialogUtil::getOpenFileName(nullptr, "Open", temp.path(), "Corvana Projects (*.crv *.bee)"),
                 temp.filePath("one.crv"));
    }

    void sidebarListsFourOfTwelveRecentFoldersThenBookmarks()
    {
        QTemporaryDir root;
        QStringList recent;
        for (int i = 0; i < 12; ++i) {
            const QString folder = root.filePath(QStringLiteral("recent%1").arg(i));
            if (i != 1) // recent1 is gone
                QDir().mkpath(folder);
            recent.append(folder);
        }
        // Case-sensitive folder names: "Refs" and "refs" are two folders on Linux.
        QDir().mkpath(root.filePath("Refs"));
        QDir().mkpath(root.filePath("refs"));
        // Put in front, "refs" counts as the newest. The stored order is now refs, recent0,
        // recent1, recent2 and so on up to recent11, 13 entries in total.
        recent.insert(0, root.filePath("refs"));
        QSettings().setValue("fileDialog/recentFolders", recent);
        // The trailing slash on recent2 checks that paths are cleaned before they are compared:
        // the recent entry without the slash must still be recognised as bookmarked. "Refs"
        // differs from the recent "refs" only in case and must not hide it.
        QSettings().setValue("fileDialog/bookmarks", QStringList{root.filePath("recent2") + "/", root.filePath("Refs")});

        auto dialog = preparedDialog(root.path());
        const QStringList shown = sidebarFolders(dialog.get());
        // The default places come before the recent folders and their number depends on the
        // machine, so the comparison starts at the first recent folder. It runs to the end of the
        // list, which also shows that nothing follows the bookmarks.
        const int firstRecent = shown.indexOf(root.filePath("refs"));
        QVERIFY2(firstRecent >= 0, qPrintable(shown.join(", ")));
        // Missing recent1 and bookmarked recent2 are skipped and do not count.
        QCOMPARE(shown.mid(firstRecent), (QStringList{root.filePath("refs"), root.filePath("recent0"),
                                                       root.filePath("recent3"), root.filePath("recent4"),
                                                       root.filePath("recent2"), root.filePath("Refs")}));
        // Missing folders stay stored.
        QCOMPARE(QSettings().value("fileDialog/recentFolders").toStringList().size(), 13);
    }

    void plusBookmarksTheCurrentFolderOnce()
    {
        QTemporaryDir root;
        auto dialog = preparedDialog(root.path());
        auto *add = dialog->findChild<QListView *>("sidebar")->parentWidget()->findChild<QToolButton *>();
        add->click();
        // The second click on the same folder must add nothing; comparing the whole stored list
        // below would show a duplicate.
        add->click();
        QCOMPARE(QSettings().value("fileDialog/bookmarks").toStringList(), QStringList{QDir::cleanPath(root.path())});
        // The dialog is still the same one, so the new bookmark has to reach its sidebar without
        // being reopened.
        QVERIFY(sidebarFolders(dialog.get()).contains(QDir::cleanPath(root.path())));
    }

    void mouseBackAndForward()
    {
        QTemporaryDir root;
        const QString deep = root.filePath("a/b");
        QDir().mkpath(deep);
        auto dialog = preparedDialog(deep);
        dialog->show();
        // Item views get their mouse events on the viewport, so the clicks go there, where a
        // user's pointer would be over the file list.
        QWidget *target = dialog->findChild<QListView *>("listView")->viewport();
        QStringList entered;
        connect(dialog.get(), &QFileDialog::directoryEntered, this, [&](const QString &f) { entered.append(f); });

        // Back means the parent folder, not a history: the dialog was opened directly in a/b and
        // has visited nothing else, yet it goes to a. The move must also be reported once through
        // directoryEntered.
        QTest::mouseClick(target, Qt::BackButton);
        QCOMPARE(shownFolder(dialog.get()), root.filePath("a"));
        QCOMPARE(entered, QStringList{root.filePath("a")});
        QTest::mouseClick(target, Qt::ForwardButton);
        QCOMPARE(shownFolder(dialog.get()), deep);

        // After the user goes elsewhere by other means, Forward does nothing.
        QTest::mouseClick(target, Qt::BackButton);
        // Back has just gone from a/b to a, so Forward would lead to a/b again. Setting another
        // folder has to discard that step, and the next click leaves the dialog where it is.
        dialog->setDirectory(root.path());
        QTest::mouseClick(target, Qt::ForwardButton);
        QCOMPARE(shownFolder(dialog.get()), QDir::cleanPath(root.path()));

        // Back on the root shows the drive list; a second Back there does nothing;
        // Forward returns to the root.
        dialog->setDirectory("/");
        QTest::mouseClick(target, Qt::BackButton);
        QCOMPARE(shownFolder(dialog.get()), QString());
        QTest::mouseClick(target, Qt::BackButton);
        QCOMPARE(shownFolder(dialog.get()), QString());
        // Two Backs came before this, but the second had nowhere to go. It must not count as a
        // step or wipe the first one, so a single Forward is back at "/".
        QTest::mouseClick(target, Qt::ForwardButton);
        QCOMPARE(shownFolder(dialog.get()), QString("/"));
    }

    void addressBarGoesToFoldersAndFileFolders()
    {
        QTemporaryDir root;
        QDir().mkpath(root.filePath("sub"));
        touch(root.filePath("sub/file.png"));
        auto dialog = preparedDialog(root.path());
        QLineEdit *address = nullptr;
        // The address field is told apart from Qt's file name field by the start of its
        // placeholder text, so a change of that wording has to be followed here.
        for (QLineEdit *edit : dialog->findChildren<QLineEdit *>()) {
            if (edit->placeholderText().startsWith("Paste or type"))
                address = edit;
        }
        QVERIFY(address);
        QCOMPARE(address->text(), QDir::toNativeSeparators(root.path()));
        // The path of a file leads to the folder that holds it.
        address->setText(root.filePath("sub/file.png"));
        QTest::keyClick(address, Qt::Key_Return);
        QCOMPARE(dialog->directory().absolutePath(), root.filePath("sub"));
        address->setText("~");
        QTest::keyClick(address, Qt::Key_Return);
        QCOMPARE(dialog->directory().absolutePath(), QDir::homePath());
        // Only a tilde standing for the user's own home is expanded. This text leads to no folder,
        // so the dialog stays in the home folder reached just before.
        address->setText("~nobody/x");
        QTest::keyClick(address, Qt::Key_Return);
        QCOMPARE(dialog->directory().absolutePath(), QDir::homePath());
    }

    void removedPlaceStaysHiddenUntilRestored()
    {
        {
            // This dialog lives only to the end of the block. The checks after it build new
            // dialogs, so they pass only if the removal was stored and not merely kept by this
            // one.
            auto dialog = preparedDialog(temp.path());
            QVERIFY(dialog->sidebarUrls().contains(QUrl("file:")));
            auto *sidebar = dialog->findChild<QListView *>("sidebar");
            // The "file:" URL is the drive list. Its position among the URLs is also its row in
            // the sidebar's model, and the row has to be selected because Delete acts on the
            // selection.
            const int row = dialog->sidebarUrls().indexOf(QUrl("file:"));
            sidebar->selectionModel()->select(sidebar->model()->index(row, 0), QItemSelectionModel::ClearAndSelect);
            QTest::keyClick(sidebar, Qt::Key_Delete);
            QVERIFY(!dialog->sidebarUrls().contains(QUrl("file:")));
        }
        QVERIFY(FileDialogUtil::hasHiddenDefaults());
        QVERIFY(!preparedDialog(temp.path())->sidebarUrls().contains(QUrl("file:")));
        // Restoring works on the stored state, so it is checked with a dialog prepared afterwards.
        FileDialogUtil::restoreDefaultLocations();
        QVERIFY(!FileDialogUtil::hasHiddenDefaults());
        QVERIFY(preparedDialog(temp.path())->sidebarUrls().contains(QUrl("file:")));
    }

    // The first show has room for the detail view's columns and the sidebar's places:
    // a 20-character file name of 12.3 KiB shows whole in the name, size, type and date
    // columns without scrolling, every place's name shows whole, and the sidebar's icons
    // have the file list's size (within the sidebar's rows). With the program's style.
    void firstShowShowsColumnsAndPlacesWhole()
    {
        qApp->setStyleSheet(appStyleSheet());
        QStringList places;
        for (const auto location : {QStandardPaths::DesktopLocation, QStandardPaths::DownloadLocation,
                                    QStandardPaths::DocumentsLocation, QStandardPaths::PicturesLocation}) {
            // The folders are created so that the sidebar has four existing places to list; the
            // row count near the end relies on them.
            places.append(QStandardPaths::writableLocation(location));
            QDir().mkpath(places.last());
        }
        // Runs on every way out of the test, including an early return from a failed check, so the
        // style sheet does not leak into other tests. rmdir removes a folder only when it is
        // empty, so one with content stays.
        const auto restore = qScopeGuard([&] {
            qApp->setStyleSheet(QString());
            for (const QString &place : std::as_const(places))
                QDir().rmdir(place);
        });

        QTemporaryDir folder;
        const QString name = QStringLiteral("holiday-photo-01.jpg");
        QCOMPARE(name.size(), 20);
        const QString path = folder.filePath(name);
        {
            // The file lives in its own block so that it is closed, and its bytes written out,
            // before the dialog reads its size. 12595 / 1024 is 12.2998, shown as 12.3.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(12595, 'x')); // 12.3 KiB
        }

        // Problems are collected instead of failing at the first one, so a single run reports
        // every column and place that is cut off.
        QStringList cutOff;
        QString sizeText;
        // A failed check inside the lambda returns from the lambda only. This flag is set as its
        // last step, so the test can tell that the checks ran to the end.
        bool checked = false;
        whenModal<QFileDialog>([&](QFileDialog *dialog) {
            // Closes the dialog however the lambda ends; otherwise getOpenFileNames would go on
            // waiting after a failed check.
            const auto close = qScopeGuard([dialog] { dialog->reject(); });
            auto *tree = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
            auto *sidebar = dialog->findChild<QListView *>(QStringLiteral("sidebar"));
            auto *model = dialog->findChild<QFileSystemModel *>(QStringLiteral("qt_filesystem_model"));
            QVERIFY(tree && sidebar && model);
            // The indexes below are taken from this model and handed to the tree, which is valid
            // only while no proxy model sits between them.
            QCOMPARE(tree->model(), model);
            QVERIFY(tree->isVisible());
            // The file's details come from the model's gathering thread.
            const QModelIndex file = model->index(path);
            QTRY_VERIFY(!model->data(file.siblingAtColumn(1)).toString().isEmpty());
            sizeText = model->data(file.siblingAtColumn(1)).toString();

            QHeaderView *header = tree->header();
            for (int column = 0; column < 4; ++column) {
                const QModelIndex cell = file.siblingAtColumn(column);
                const int needed = tree->sizeHintForIndex(cell).width();
                // The column's right edge in viewport coordinates. A column can be wide enough and
                // still be cut: 120 px starting at 500 ends at 620, past a viewport of 600.
                const int right = header->sectionViewportPosition(column) + header->sectionSize(column);
                if (header->isSectionHidden(column) || header->sectionSize(column) < needed
                    || right > tree->viewport()->width())
                    cutOff.append(QStringLiteral("column %1 \"%2\": %3 px of %4, ends at %5 of %6")
                                      .arg(column)
                                      .arg(model->data(cell).toString())
                                      .arg(header->sectionSize(column))
                                      .arg(needed)
                                      .arg(right)
                                      .arg(tree->viewport()->width()));
            }

            // An invalid icon size means the view falls back to the style's small icon size, so
            // the same fallback is used here.
            const int side = tree->iconSize().isValid()
                ? tree->iconSize().width()
                : tree->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, tree);
            QCOMPARE(sidebar->iconSize(), QSize(side, side));
            for (int row = 0; row < sidebar->model()->rowCount(); ++row) {
                const QModelIndex place = sidebar->model()->index(row, 0);
                const QRect shown = sidebar->visualRect(place);
                // The name needs the row's full hinted width, and a row lower than the icon would
                // clip it.
                if (sidebar->sizeHintForIndex(place).width() > sidebar->viewport()->width()
                    || shown.height() < side)
                    cutOff.append(QStringLiteral("place \"%1\": needs %2 px, the sidebar shows %3; row %4 px high")
                                      .arg(place.data().toString())
                                      .arg(sidebar->sizeHintForIndex(place).width())
                                      .arg(sidebar->viewport()->width())
                                      .arg(shown.height()));
            }
            QVERIFY(sidebar->model()->rowCount() >= 5); // the four places and the drive list
            // Within the screen.
            QVERIFY(dialog->screen()->availableGeometry().contains(dialog->frameGeometry()));
            checked = true;
        });
        FileDialogUtil::getOpenFileNames(nullptr, QStringLiteral("Import"), folder.path(),
                                         QStringLiteral("*.png *.jpg *.jpeg *.webp *.tif *.svg *.txt;;All Files (*)"));
        QVERIFY(checked);
        QVERIFY2(sizeText.startsWith(QLatin1String("12.3")) && sizeText.endsWith(QLatin1String("KiB")),
                 qPrintable(sizeText));
        QVERIFY2(cutOff.isEmpty(), qPrintable(cutOff.join(QStringLiteral("; "))));
    }
};

// A desktop-sized screen (1920 x 1080) for the offscreen platform, whose own screen is
// 800 x 600: a file dialog is sized against the screen it opens on.
void useDesktopSizedOffscreenScreen(const QString &folder)
{
    // Only the bare platform name is matched. A real display, or an offscreen platform already
    // given parameters, keeps its own screen.
    if (qgetenv("QT_QPA_PLATFORM") != "offscreen")
        return;
    const QString config = folder + QStringLiteral("/offscreen-screen.json");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write the offscreen screen configuration");
    file.write(R"({"screens": [{"name": "desktop", "x": 0, "y": 0, "width": 1920, "height": 1080,
                  "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    // Closed here so that the whole text is on disk before the platform plugin reads it when
    // QApplication is created.
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
}

int main(int argc, char **argv)
{
    // The order matters: the isolated environment supplies the folder for the screen file, and the
    // platform variable has to be set before QApplication exists.
    const QString root = corvana::test::isolateEnvironment();
    useDesktopSizedOffscreenScreen(root);
    corvana::test::prepareApplication();
    int result = 0;
    {
        // The inner block destroys the test object and then the application before the isolated
        // folder is removed.
        QApplication app(argc, argv);
        corvana::test::configureApplicationObject(app);
        TestFileDialogUtil test;
        QTEST_SET_MAIN_SOURCE_PATH
        result = QTest::qExec(&test, argc, argv);
    }
    corvana::test::removeIsolatedEnvironment(root);
    return result;
}
#include "tst_filedialogutil.moc"
