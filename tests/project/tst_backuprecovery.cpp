// Auto-backups that must survive a crash, with real processes: the test executable
// re-runs itself as a window child (test function windowChild), which opens a project,
// changes its board, writes its auto-backup through the window and is then killed with
// SIGKILL, abandoning its session the way a crash does. The test's own window then
// opens that project (or starts) and answers the recovery offer as a user would.
//
// Read-only folders and full disks are real: small tmpfs mounts (the tests run as root,
// so file permissions alone would not stop a write).
#include "TestMain.h"

#include "BoardFixtures.h"
#include "ModalDialogs.h"
#include "ProjectFiles.h"
#include "ProjectTestLoader.h"
#include "TmpfsMount.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "commands/LifecycleCommands.h"
#include "project/CrashRecovery.h"
#include "widgets/ToastNotification.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QUndoStack>

#include <iostream>
#include <memory>
#include <string>

using namespace corvana::test;

namespace {

const char kChildDataVar[] = "CORVANA_TEST_BACKUP_DATA";
const char kChildProjectVar[] = "CORVANA_TEST_BACKUP_PROJECT";
const char kChildAddVar[] = "CORVANA_TEST_BACKUP_ADD";

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject readJson(const QString &path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

// An image added the way an import adds it: on the board, then recorded for undo.
void addImage(MainWindow &window, const QColor &color = QColor(200, 80, 40))
{
    auto *item = new MovableImageItem(solidImage(QSize(48, 32), color));
    window.canvas->addItem(item);
    window.canvas->pushUndoCommand(new ImportItemsCommand(window.canvas, {item}));
}

// Uuids of the still images on the window's board, sorted.
QStringList boardUuids(MainWindow &window)
{
    QStringList uuids;
    for (QGraphicsItem *item : window.canvas->scene->items()) {
        if (auto *image = dynamic_cast<MovableImageItem *>(item))
            uuids.append(image->uuid.toString(QUuid::WithoutBraces));
    }
    uuids.sort();
    return uuids;
}

// Uuids of the items a project file holds, sorted.
QStringList fileUuids(const QString &path)
{
    QStringList uuids;
    for (const QJsonValue &item : readManifest(path).value("items").toArray())
        uuids.append(item.toObject().value("uuid").toString());
    uuids.sort();
    return uuids;
}

void setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadWrite), qPrintable(path));
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

// Opens the project and waits until its images have arrived.
void openAndWait(MainWindow &window, const QString &path)
{
    window.openFilePath(path);
    QTRY_VERIFY_WITH_TIMEOUT(!window.canvas->loadSession, 60000);
    QCOMPARE(window.currentProjectPath(), path);
}

// The recovery offer made when a project is opened: records its texts, lets `during`
// act while it is shown, then clicks the button labelled `answer`.
struct OfferSeen
{
    int count = 0;
    QString title;
    QString text;
};

void answerOffer(const QString &answer, OfferSeen *seen, std::function<void()> during = {})
{
    whenModal<QMessageBox>([=](QMessageBox *box) {
        ++seen->count;
        seen->title = box->windowTitle();
        seen->text = box->text() + ' ' + box->informativeText();
        if (during)
            during();
        for (QAbstractButton *button : box->buttons()) {
            if (button->text().remove('&') == answer) {
                button->click();
                return;
            }
        }
        QFAIL(qPrintable("no button " + answer));
    });
}

// Discards the board's changes in the "Unsaved Changes" question, then runs `next`.
void discardChanges(std::function<void()> next)
{
    whenModal<QMessageBox>([next](QMessageBox *box) {
        QCOMPARE(box->windowTitle(), QString("Unsaved Changes"));
        box->button(QMessageBox::Discard)->click();
        if (next)
            next();
    });
}

// A window running in a child process.
struct WindowChild
{
    std::unique_ptr<QProcess> process;
    QString sessionId;
    QString root; // the child's own temporary home, left behind by a kill

    ~WindowChild()
    {
        if (process && process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(30000);
        }
        if (root.startsWith("/tmp/corvana-test-"))
            QDir(root).removeRecursively();
    }

    // SIGKILL: no destructor, no clean-up; the session's lock file stays behind unheld.
    void crash()
    {
        process->kill();
        QVERIFY(process->waitForFinished(30000));
        QCOMPARE(process->exitStatus(), QProcess::CrashExit);
    }
    void quitCleanly()
    {
        process->write("quit\n");
        process->closeWriteChannel();
        QVERIFY(process->waitForFinished(30000));
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(process->exitCode(), 0);
    }
};

} // namespace

class TestBackupRecovery : public QObject
{
    Q_OBJECT

    // Starts a window child that opens `project` (none when empty), adds `added` images
    // and writes its auto-backup; returns once the backup is complete.
    void startChild(WindowChild &child, const QString &project, int added)
    {
        child.process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kChildDataVar, qEnvironmentVariable("XDG_DATA_HOME"));
        env.insert(kChildProjectVar, project);
        env.insert(kChildAddVar, QString::number(added));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.process->setProcessEnvironment(env);
        child.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.process->start(QCoreApplication::applicationFilePath(), corvana::test::testProcessArguments({"windowChild"}));
        QVERIFY(child.process->waitForStarted(30000));
        QByteArray out;
        while (true) {
            const int at = out.indexOf("ready ");
            const int end = at >= 0 ? out.indexOf('\n', at) : -1;
            if (end > at) {
                const QList<QByteArray> words = out.mid(at, end - at).trimmed().split(' ');
                child.sessionId = QString::fromUtf8(words.value(1));
                child.root = QString::fromUtf8(words.value(2));
                QCOMPARE(QString::fromUtf8(words.value(3)), QString("backed-up"));
                break;
            }
            QVERIFY2(child.process->waitForReadyRead(60000), out.constData());
            out += child.process->readAllStandardOutput();
        }
    }

    // A project of one image whose file is dated well before anything the test writes.
    QString writeProject(const QString &folder)
    {
        const QString project = folder + "/board.crv";
        if (!writePatternProject(project, 1, QSize(40, 30)))
            return {};
        setModified(project, QDateTime::currentDateTimeUtc().addSecs(-600));
        return project;
    }

private slots:
    void init()
    {
        QDir(CrashRecovery::appDataDir()).removeRecursively();
        QSettings().clear();
        // No timer tick in the middle of a test: backups run when a test asks.
        QSettings().setValue("autobackup/enabled", false);
    }

    void cleanup() { dropPendingPollers(); }

    // Not a test of its own: the body of a window child process.
    void windowChild()
    {
        if (!qEnvironmentVariableIsSet(kChildDataVar))
            QSKIP("runs only as a child process of the other tests");
        qputenv("XDG_DATA_HOME", qgetenv(kChildDataVar));
        QSettings().setValue("autobackup/enabled", false);
        UnexpectedModal guard; // a failure box would block the child for good
        MainWindow window;
        window.show();
        const QString project = qEnvironmentVariable(kChildProjectVar);
        if (!project.isEmpty())
            openAndWait(window, project);
        const int added = qEnvironmentVariableIntValue(kChildAddVar);
        for (int i = 0; i < added; ++i)
            addImage(window, QColor(20 * i, 120, 200));
        window.autoBackup();
        QVERIFY(window.autoBackupRunning());
        window.waitForAutoBackup();
        QCOMPARE(guard.seen, QStringList());
        // A failed backup shows its reason in the toast.
        const bool backedUp = !window.toast->text().startsWith("Auto-backup failed");
        const QString root = QFileInfo(qEnvironmentVariable("HOME")).absolutePath();
        std::cout << "ready " << window.crashRecovery->sessionId().toStdString() << ' ' << root.toStdString() << ' '
                  << (backedUp ? "backed-up" : "failed") << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line == "quit") {
                window.canvas->undoStack->setClean();
                window.close();
                return;
            }
        }
    }

    void openingAProjectOffersNewerWorkOfACrashedSession_data()
    {
        QTest::addColumn<bool>("openBeforeCrash");
        QTest::addColumn<QString>("answer");
        // Window started after the crash: its start found the session; the project is
        // then opened by its path (as the command line, Open Recent or a drop do).
        QTest::newRow("started after the crash, Recover") << false << "Recover";
        QTest::newRow("started after the crash, Discard") << false << "Discard";
        QTest::newRow("started after the crash, Cancel") << false << "Cancel";
        // Window that had the project open with unsaved changes while the other session
        // crashed: the project is opened again and the changes discarded.
        QTest::newRow("project open with changes, Recover") << true << "Recover";
        QTest::newRow("project open with changes, Discard") << true << "Discard";
        QTest::newRow("project open with changes, Cancel") << true << "Cancel";
    }
    void openingAProjectOffersNewerWorkOfACrashedSession()
    {
        QFETCH(bool, openBeforeCrash);
        QFETCH(QString, answer);
        QTemporaryDir folder;
        const QString project = writeProject(folder.path());
        QVERIFY(!project.isEmpty());
        const QByteArray savedBytes = readFile(project);
        const QString backup = folder.filePath("board_autoback.crv");

        WindowChild crashed;
        startChild(crashed, project, 2);
        const QByteArray backupBytes = readFile(backup);
        const QStringList backupUuids = fileUuids(backup);
        QCOMPARE(backupUuids.size(), 3);

        std::unique_ptr<MainWindow> window;
        QStringList boardBefore;
        if (openBeforeCrash) {
            window = std::make_unique<MainWindow>();
            UnexpectedModal guard; // the other session is alive: its backup is its own
            openAndWait(*window, project);
            QCOMPARE(guard.seen, QStringList());
            addImage(*window);
            boardBefore = boardUuids(*window);
        }
        crashed.crash();
        if (!window)
            window = std::make_unique<MainWindow>();

        // While the offer is shown, a timer tick of the window's own auto-backup (whose
        // target is that very backup when the window has the project open) writes nothing.
        OfferSeen seen;
        bool backupStartedDuringOffer = true;
        MainWindow *w = window.get();
        const auto offer = [&seen, &backupStartedDuringOffer, answer, w] {
            answerOffer(answer, &seen, [&backupStartedDuringOffer, w] {
                w->autoBackup();
                backupStartedDuringOffer = w->autoBackupRunning();
            });
        };
        if (openBeforeCrash)
            discardChanges(offer);
        else
            offer();
        window->openFilePath(project);

        QCOMPARE(seen.count, 1);
        QCOMPARE(seen.title, QString("Recover Previous Session"));
        QVERIFY2(seen.text.contains("board.crv"), qPrintable(seen.text));
        QVERIFY(!backupStartedDuringOffer);
        QCOMPARE(readFile(project), savedBytes); // the saved project is never touched

        if (answer == "Recover") {
            QCOMPARE(boardUuids(*window), backupUuids);
            QCOMPARE(window->currentProjectPath(), project);
            QVERIFY(!window->canvas->undoStack->isClean()); // recovered work is unsaved work
            QCOMPARE(window->windowTitle(), QString("Corvana - board.crv *"));
            QCOMPARE(window->toast->text(), QString("Session recovered"));
            QCOMPARE(readFile(backup), backupBytes);
        } else if (answer == "Discard") {
            QVERIFY(!QFileInfo::exists(backup));
            QTRY_VERIFY_WITH_TIMEOUT(!window->canvas->loadSession, 60000);
            QCOMPARE(boardUuids(*window), fileUuids(project));
            QCOMPARE(window->currentProjectPath(), project);
            QVERIFY(window->canvas->undoStack->isClean());
        } else {
            // Nothing opened: the board and the backup stay as they were.
            QVERIFY(!window->canvas->loadSession);
            QCOMPARE(boardUuids(*window), boardBefore);
            QCOMPARE(window->currentProjectPath(), openBeforeCrash ? project : QString());
            QCOMPARE(readFile(backup), backupBytes);
            // Still offered on the next open.
            OfferSeen again;
            if (openBeforeCrash)
                discardChanges([&again] { answerOffer("Cancel", &again); });
            else
                answerOffer("Cancel", &again);
            window->openFilePath(project);
            QCOMPARE(again.count, 1);
            return;
        }

        // Answered once: the crashed session's file is gone and nothing is offered again,
        // though the recovered backup is still newer than the project file.
        QVERIFY(!QFileInfo::exists(CrashRecovery::sessionsDir() + '/' + crashed.sessionId + ".json"));
        QCOMPARE(window->crashRecovery->abandonedBackupFor(project), QString());
        {
            MainWindow other;
            UnexpectedModal guard;
            openAndWait(other, project);
            QCOMPARE(guard.seen, QStringList());
        }
        if (answer == "Recover") {
            // Saved: the project file now holds the recovered work.
            window->save();
            QCOMPARE(fileUuids(project), backupUuids);
            QVERIFY(window->canvas->undoStack->isClean());
        }
    }

    void noOfferWithoutNewerWorkOfACrashedSession_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("project saved after the backup") << "saved after";
        QTest::newRow("session closed cleanly") << "clean exit";
        QTest::newRow("session still running") << "running";
    }
    void noOfferWithoutNewerWorkOfACrashedSession()
    {
        QFETCH(QString, ending);
        QTemporaryDir folder;
        const QString project = writeProject(folder.path());
        QVERIFY(!project.isEmpty());
        const QString backup = folder.filePath("board_autoback.crv");

        WindowChild child;
        startChild(child, project, 2);
        QCOMPARE(fileUuids(backup).size(), 3);
        if (ending == "saved after") {
            child.crash();
            setModified(project, QFileInfo(backup).lastModified().addSecs(60));
        } else if (ending == "clean exit") {
            child.quitCleanly();
            QVERIFY(QFileInfo::exists(backup)); // a project's backup stays beside it
        }

        MainWindow window;
        UnexpectedModal guard;
        openAndWait(window, project);
        QCOMPARE(guard.seen, QStringList());
        QCOMPARE(boardUuids(window), fileUuids(project));
        QVERIFY(QFileInfo::exists(backup));
    }

    void backupOfAProjectInAReadOnlyFolderGoesToTheSessionsFolder()
    {
        TmpfsMount mount(4 << 20);
        QVERIFY2(mount.isMounted(), qPrintable(mount.error()));
        const QString project = writeProject(mount.path());
        QVERIFY(!project.isEmpty());
        QVERIFY(mount.remountReadOnly());

        MainWindow window;
        window.show();
        openAndWait(window, project);
        addImage(window);
        const QStringList uuids = boardUuids(window);
        window.autoBackup();
        window.waitForAutoBackup();

        QVERIFY2(!window.toast->text().startsWith("Auto-backup failed"), qPrintable(window.toast->text()));
        const QString backup = window.crashRecovery->fallbackBackupPath(project);
        QCOMPARE(QFileInfo(backup).absolutePath(), CrashRecovery::sessionsDir());
        QCOMPARE(fileUuids(backup), uuids);
        // The session file ties the backup to its project.
        const QJsonObject session = readJson(window.crashRecovery->jsonPath());
        QCOMPARE(session.value("current_project_path").toString(), project);
        QCOMPARE(session.value("fallback_backup_path").toString(), backup);
        QCOMPARE(QDir(mount.path()).entryList(QDir::Files), QStringList{"board.crv"});

        // A clean exit, the changes discarded, leaves nothing behind.
        whenModal<QMessageBox>([](QMessageBox *box) { box->button(QMessageBox::Discard)->click(); });
        QVERIFY(window.close());
        QVERIFY(!QFileInfo::exists(backup));
        QVERIFY(!QFileInfo::exists(window.crashRecovery->jsonPath()));
    }

    void crashedSessionsBackupOfAReadOnlyProjectIsRecovered_data()
    {
        QTest::addColumn<QString>("route");
        QTest::newRow("offered at start") << "start";
        QTest::newRow("offered on open, window started after the crash") << "open after";
        QTest::newRow("offered on open, window started before the crash") << "open before";
    }
    void crashedSessionsBackupOfAReadOnlyProjectIsRecovered()
    {
        QFETCH(QString, route);
        TmpfsMount mount(4 << 20);
        QVERIFY2(mount.isMounted(), qPrintable(mount.error()));
        const QString project = writeProject(mount.path());
        QVERIFY(!project.isEmpty());
        const QByteArray savedBytes = readFile(project);
        QVERIFY(mount.remountReadOnly());

        WindowChild crashed;
        startChild(crashed, project, 2); // the child checks that its backup was written
        std::unique_ptr<MainWindow> window;
        if (route == "open before")
            window = std::make_unique<MainWindow>();
        crashed.crash();
        if (!window)
            window = std::make_unique<MainWindow>();
        window->show();

        const QStringList backups = QDir(CrashRecovery::sessionsDir())
                                        .entryList({crashed.sessionId + "_*_autoback.crv"}, QDir::Files);
        QCOMPARE(backups.size(), 1);
        const QString backup = CrashRecovery::sessionsDir() + '/' + backups.first();
        const QStringList backupUuids = fileUuids(backup);
        QCOMPARE(backupUuids.size(), 3);

        OfferSeen seen;
        answerOffer("Recover", &seen);
        if (route == "start") {
            QCOMPARE(window->crashRecovery->recoveryProjectPath(), project);
            window->offerSessionRecovery();
        } else {
            window->openFilePath(project);
        }
        QCOMPARE(seen.count, 1);
        QVERIFY2(seen.text.contains("board.crv"), qPrintable(seen.text));
        QCOMPARE(boardUuids(*window), backupUuids);
        QCOMPARE(window->currentProjectPath(), project);
        QVERIFY(!window->canvas->undoStack->isClean());
        QCOMPARE(readFile(project), savedBytes);

        // The window carries on in the same backup file, named by its own session file,
        // so another crash loses nothing either.
        addImage(*window);
        window->autoBackup();
        window->waitForAutoBackup();
        QVERIFY2(!window->toast->text().startsWith("Auto-backup failed"), qPrintable(window->toast->text()));
        QCOMPARE(fileUuids(backup), boardUuids(*window));
        QCOMPARE(readJson(window->crashRecovery->jsonPath()).value("fallback_backup_path").toString(), backup);

        whenModal<QMessageBox>([](QMessageBox *box) { box->button(QMessageBox::Discard)->click(); });
        QVERIFY(window->close());
        QVERIFY(!QFileInfo::exists(backup));
    }

    void failedBackupToastSaysWhy_data()
    {
        QTest::addColumn<bool>("withProject");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("expected"); // %1: the sessions folder
        QTest::newRow("untitled, read-only") << false << "read-only" << "Auto-backup failed — no write access to %1";
        QTest::newRow("untitled, disk full") << false << "full" << "Auto-backup failed — not enough disk space in %1";
        QTest::newRow("read-only project, read-only sessions folder")
            << true << "read-only" << "Auto-backup failed — no write access to %1";
    }
    void failedBackupToastSaysWhy()
    {
        QFETCH(bool, withProject);
        QFETCH(QString, problem);
        QFETCH(QString, expected);

        // The project, on a read-only volume of its own.
        TmpfsMount projectMount(4 << 20);
        QString project;
        if (withProject) {
            QVERIFY2(projectMount.isMounted(), qPrintable(projectMount.error()));
            project = writeProject(projectMount.path());
            QVERIFY(!project.isEmpty());
            QVERIFY(projectMount.remountReadOnly());
        }

        MainWindow window;
        window.show();
        // From here on the application data folder is on a small volume; its sessions
        // folder exists before the volume becomes read-only or full.
        TmpfsMount dataMount(2 << 20);
        QVERIFY2(dataMount.isMounted(), qPrintable(dataMount.error()));
        const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
        const auto restore = qScopeGuard([&oldDataHome] { qputenv("XDG_DATA_HOME", oldDataHome); });
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataMount.path()));
        const QString sessions = CrashRecovery::sessionsDir();
        QVERIFY(sessions.startsWith(dataMount.path()));
        if (problem == "read-only")
            QVERIFY(dataMount.remountReadOnly());
        else
            writeFiller(dataMount.filePath("filler"), 4 << 20); // fills the volume: stops when full

        if (withProject)
            openAndWait(window, project);
        addImage(window);
        window.autoBackup();
        window.waitForAutoBackup();
        QVERIFY(window.toast->isVisible());
        QCOMPARE(window.toast->text(), expected.arg(QDir::toNativeSeparators(sessions)));
    }
};

CORVANA_TEST_MAIN(TestBackupRecovery)
#include "tst_backuprecovery.moc"
