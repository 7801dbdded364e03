// The ways into a board, through the shown main window with real files and real X input:
// - the program started on a project by a path relative to its start folder (in every
//   form a user can write one), killed with SIGKILL, then started from another folder:
//   the crashed session's backup is offered and recovered under the project's absolute
//   path;
// - a BeeRef board opened and a crashed session recovered (both modified), each followed
//   by File > New or by File > Open Recent, the unsaved-changes question answered by
//   Discard: the board that follows is clean (title without "*", Edit > Undo greyed, no
//   auto-backup, File > Quit quits without a question).
#include "TestMain.h"
#include "ShownMainWindow.h"

#include "BeeBoards.h"
#include "MenuInput.h"
#include "ModalDialogs.h"
#include "ProjectFiles.h"
#include "TestImages.h"
#include "XInputScript.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "project/CrashRecovery.h"
#include "project/RecentFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QUndoStack>
#include <QWindow>

#include <memory>

using namespace corvana::test;

namespace {

int boardImageCount(ImageCanvas *canvas)
{
    int count = 0;
    for (QGraphicsItem *item : canvas->scene->items())
        count += dynamic_cast<MovableImageItem *>(item) ? 1 : 0;
    return count;
}

void setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadWrite), qPrintable(path));
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

QJsonObject readJson(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

// The project the session files in the sessions folder record, other than `ownId`'s;
// empty while none records one.
QString recordedProject(const QString &ownId = QString())
{
    const QDir sessions(CrashRecovery::sessionsDir());
    for (const QFileInfo &file : sessions.entryInfoList({QStringLiteral("*.json")}, QDir::Files)) {
        if (file.completeBaseName() == ownId)
            continue;
        const QString project = readJson(file.filePath()).value(QStringLiteral("current_project_path")).toString();
        if (!project.isEmpty())
            return project;
    }
    return {};
}

// Whether the X server shows `widget`'s window, so a click lands on it.
bool onScreen(QWidget *widget)
{
    return widget && widget->isVisible() && widget->windowHandle() && widget->windowHandle()->isExposed();
}

// The shown message box titled `title`, if it is the active modal widget.
QMessageBox *shownBox(const QString &title)
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    return onScreen(box) && box->windowTitle() == title ? box : nullptr;
}

// Arguments, when due, for a click on the button labelled `label` of the box titled
// `title`; `seen` receives the box's informative text.
std::function<QStringList()> clickInBox(const QString &title, const QString &label, QString *seen = nullptr)
{
    return [title, label, seen]() -> QStringList {
        QMessageBox *box = shownBox(title);
        const QPoint at = box ? closerCentre(box, label) : QPoint();
        if (at.isNull())
            return {};
        if (seen)
            *seen = box->informativeText();
        return xdoClickAt(at);
    };
}

// Arguments, when due, for a click on the row labelled `label` of the open menu (the
// deepest one shown).
std::function<QStringList()> clickMenuRowWhenShown(const QString &label)
{
    return [label]() -> QStringList {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QAction *row = onScreen(menu) ? findMenuRow(menu, label) : nullptr;
        return row && row->isEnabled() ? xdoClickAt(menuRowCentre(menu, row)) : QStringList();
    };
}

std::function<bool()> menuShows(const QString &label)
{
    return [label] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        return onScreen(menu) && findMenuRow(menu, label);
    };
}

std::function<bool()> boxShown(const QString &title)
{
    return [title] { return shownBox(title) != nullptr; };
}

} // namespace

class TestBoardEntryGl : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> temp;
    QString root; // the temporary folder as the system resolves it
    std::unique_ptr<MainWindow> window;

    bool showWindow()
    {
        window = std::make_unique<MainWindow>();
        return showWithGpuBoard(*window);
    }

    void runScript(const QList<XInputScript::Step> &steps, const std::function<void()> &whileRunning = {})
    {
        XInputScript script;
        script.start(steps);
        if (whileRunning)
            whileRunning();
        QTRY_VERIFY_WITH_TIMEOUT(script.finished, 120000);
        QVERIFY2(script.failure.isEmpty(), qPrintable(script.failure));
    }

    // The steps of a click on the menu bar's `title`, then on the rows of `path` in turn
    // (each but the last opening a submenu).
    QList<XInputScript::Step> menuSteps(const QString &title, const QStringList &path)
    {
        QMenuBar *bar = window->menuBar();
        QAction *titleAction = findMenuBarTitle(bar, title);
        if (!titleAction)
            return {};
        QList<XInputScript::Step> steps{
            {QStringLiteral("click on the menu bar's ") + title,
             xdoClickAt(bar->mapToGlobal(bar->actionGeometry(titleAction).center())), menuShows(path.first())}};
        for (qsizetype i = 0; i + 1 < path.size(); ++i)
            steps.append({QStringLiteral("click on ") + path.at(i), {}, menuShows(path.at(i + 1)),
                          clickMenuRowWhenShown(path.at(i))});
        steps.append({QStringLiteral("click on ") + path.last(), {}, nullptr, clickMenuRowWhenShown(path.last())});
        return steps;
    }

private slots:
    void initTestCase() { QVERIFY(xdotoolAvailable()); }

    void init()
    {
        temp = std::make_unique<QTemporaryDir>();
        root = QFileInfo(temp->path()).canonicalFilePath();
        QDir(CrashRecovery::appDataDir()).removeRecursively();
        QSettings settings;
        settings.clear();
        // No timer tick in the middle of a test: the test calls the backup itself.
        settings.setValue("autobackup/enabled", false);
        settings.sync();
    }

    void cleanup()
    {
        dropPendingPollers();
        closeShownMainWindow(window);
    }

    // Folders under the root: start/, start/proj/, start/proj/deep/, "start/mes
    // projets/", elsewhere/, and the link start/link -> proj/deep.
    void commandLineProjectIsRecoveredFromAnotherFolder_data()
    {
        QTest::addColumn<QString>("from");     // the folder the program is started in
        QTest::addColumn<QString>("given");    // its command-line argument
        QTest::addColumn<QString>("expected"); // the project, under the root
        QTest::newRow("relative") << "start" << "proj/rel.crv" << "start/proj/rel.crv";
        QTest::newRow("up a folder") << "start/proj/deep" << "../rel.crv" << "start/proj/rel.crv";
        QTest::newRow("up from a linked folder") << "start" << "link/../rel.crv" << "start/proj/rel.crv";
        QTest::newRow("spaces and accents") << "start" << "mes projets/réf été.crv" << "start/mes projets/réf été.crv";
    }
    void commandLineProjectIsRecoveredFromAnotherFolder()
    {
        QFETCH(QString, from);
        QFETCH(QString, given);
        QFETCH(QString, expected);
        for (const char *folder : {"start/proj/deep", "start/mes projets", "elsewhere"})
            QVERIFY(QDir(root).mkpath(folder));
        QVERIFY(QFile::link("proj/deep", root + "/start/link"));
        const QString project = root + '/' + expected;
        QVERIFY(writePatternProject(project, 1, QSize(40, 30)));
        setModified(project, QDateTime::currentDateTimeUtc().addSecs(-600));

        // The program itself, started on the path as given.
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("ASAN_OPTIONS", "detect_leaks=0"); // it is killed: no leak report
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.setWorkingDirectory(root + '/' + from);
        program.start(qEnvironmentVariable("CORVANA_EXECUTABLE"), {given});
        const auto stop = qScopeGuard([&program] {
            program.kill();
            program.waitForFinished(30000);
        });
        QVERIFY(program.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(!recordedProject().isEmpty(), 120000);
        QCOMPARE(recordedProject(), project);
        const auto recentList = [] {
            QSettings recent;
            recent.sync();
            return recent.value("recentFiles").toStringList();
        };
        QTRY_COMPARE_WITH_TIMEOUT(recentList(), QStringList{project}, 30000);

        // Its work of two images backed up beside the project, then SIGKILL: the session's
        // files stay behind, its lock unheld.
        const QString backup = CrashRecovery::projectBackupPath(project);
        QCOMPARE(backup, QFileInfo(project).path() + '/' + QFileInfo(project).completeBaseName() + "_autoback.crv");
        QVERIFY(writePatternProject(backup, 2, QSize(50, 40)));
        program.kill();
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);

        // Started again from another folder.
        const QString before = QDir::currentPath();
        const auto back = qScopeGuard([&before] { QDir::setCurrent(before); });
        QVERIFY(QDir::setCurrent(root + "/elsewhere"));
        QVERIFY(showWindow());
        QString offer;
        const QString recover = QStringLiteral("Recover Previous Session");
        runScript({{"the recovery question shows", {}, boxShown(recover)},
                   {"click on Recover", {}, [this] { return boardImageCount(window->canvas) == 2; },
                    clickInBox(recover, "Recover", &offer)}},
                  [this] { window->offerSessionRecovery(); });
        const QString name = QFileInfo(project).fileName();
        QCOMPARE(offer, "An auto-backup of <i>" + name + "</i> is available. Would you like to recover it?");
        QCOMPARE(window->currentProjectPath(), project);
        QCOMPARE(window->windowTitle(), "Corvana - " + name + " *");
        QCOMPARE(RecentFiles::list(), QStringList{project});
        // The crashed session's file is settled.
        QCOMPARE(recordedProject(window->crashRecovery->sessionId()), QString());
        QCOMPARE(readJson(window->crashRecovery->jsonPath()).value("current_project_path").toString(), project);
    }

    // A BeeRef board or a recovered session (the board modified), then New or Open
    // Recent of a saved project, each answered Discard.
    void boardIsCleanAfterNewOrOpen_data()
    {
        QTest::addColumn<QString>("wayIn");
        QTest::addColumn<QString>("next");
        for (const char *wayIn : {"BeeRef board", "recovered session"}) {
            for (const char *next : {"New", "Open Recent"})
                QTest::addRow("%s, then %s", wayIn, next) << QString(wayIn) << QString(next);
        }
    }
    void boardIsCleanAfterNewOrOpen()
    {
        QFETCH(QString, wayIn);
        QFETCH(QString, next);
        const QString kept = root + "/kept.crv";
        QVERIFY(writePatternProject(kept, 1, QSize(40, 30)));
        RecentFiles::add(kept);
        const QString sessions = CrashRecovery::sessionsDir();
        if (wayIn == "recovered session") {
            QVERIFY(writePatternProject(sessions + "/crashed_unsaved_autoback.crv", 2, QSize(50, 40)));
            QFile json(sessions + "/crashed.json");
            QVERIFY(json.open(QIODevice::WriteOnly));
            json.write(QJsonDocument(QJsonObject{{"session_id", "crashed"},
                                                 {"started_at", "2026-12-10T00:00:00Z"},
                                                 {"current_project_path", ""},
                                                 {"unsaved_backup_path", sessions + "/crashed_unsaved_autoback.crv"}})
                           .toJson());
        }
        QVERIFY(showWindow());
        ImageCanvas *canvas = window->canvas;

        if (wayIn == "BeeRef board") {
            BeeFixtureBoard board;
            for (int i = 0; i < 2; ++i) {
                BeeFixtureRow row;
                row.id = i + 1;
                row.x = 60 * i;
                row.z = i;
                row.bytes = encodeImage(patternImage(QSize(50, 40), i), "PNG");
                row.data = beeImageData(QStringLiteral("b%1.png").arg(i), 0, 0, 50, 40);
                board.rows.append(row);
            }
            const QString bee = root + "/board.bee";
            QVERIFY(writeBeeBoard(bee, board));
            UnexpectedModal guard;
            window->openFilePath(bee);
            QCOMPARE(guard.seen, QStringList());
        } else {
            const QString recover = QStringLiteral("Recover Previous Session");
            runScript({{"the recovery question shows", {}, boxShown(recover)},
                       {"click on Recover", {}, [] { return !QApplication::activeModalWidget(); },
                        clickInBox(recover, "Recover")}},
                      [this] { window->offerSessionRecovery(); });
        }
        QCOMPARE(boardImageCount(canvas), 2);
        QCOMPARE(window->windowTitle(), QString("Corvana *"));

        const QString question = QStringLiteral("Unsaved Changes");
        QList<XInputScript::Step> steps =
            next == "New" ? menuSteps("File", {"New"}) : menuSteps("File", {"Open Recent", "kept.crv"});
        QVERIFY(!steps.isEmpty());
        steps.last().done = boxShown(question);
        steps.append({"click on Discard", {}, [] { return !QApplication::activeModalWidget(); },
                      clickInBox(question, "Discard")});
        runScript(steps);
        QTRY_VERIFY_WITH_TIMEOUT(!canvas->loadSession, 60000);

        const bool opened = next == "Open Recent";
        QCOMPARE(boardImageCount(canvas), opened ? 1 : 0);
        QCOMPARE(window->currentProjectPath(), opened ? kept : QString());
        QCOMPARE(window->windowTitle(), opened ? QString("Corvana - kept.crv") : QString("Corvana"));
        QAction *edit = findMenuBarTitle(window->menuBar(), "Edit");
        QVERIFY(edit && edit->menu());
        QAction *undo = findMenuRow(edit->menu(), "Undo");
        QVERIFY(undo);
        QVERIFY(!undo->isEnabled());
        // Nothing to back up: no backup runs, so a crash now leaves nothing to offer.
        window->autoBackup();
        QVERIFY(!window->autoBackupRunning());
        QVERIFY(!QFileInfo::exists(CrashRecovery::projectBackupPath(kept)));

        // File > Quit (Ctrl+Q) quits at once.
        UnexpectedModal guard;
        steps = menuSteps("File", {"Quit"});
        steps.last().done = [this] { return !window->isVisible(); };
        runScript(steps);
        QCOMPARE(guard.seen, QStringList());
    }
};

CORVANA_TEST_MAIN(TestBoardEntryGl)
#include "tst_boardentry_gl.moc"
