// Crash-recovery sessions, with real processes holding their session locks: the test
// executable re-runs itself as a session child (test function sessionChild), which
// starts a session, writes its auto-backup and then either exits cleanly on "quit" or is
// killed with SIGKILL, abandoning its lock the way a crash does. A new window then
// offers that session's backup, and recovering it loads the backup onto its board.
#include "TestMain.h"

#include "ModalDialogs.h"
#include "ProjectFiles.h"
#include "ProjectTestLoader.h"
#include "TestImages.h"
#include "app/MainWindow.h"
#include "canvas/ImageCanvas.h"
#include "items/MovableImageItem.h"
#include "project/CrashRecovery.h"
#include "project/RecentFiles.h"
#include "widgets/ToastNotification.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QUndoStack>

#include <iostream>
#include <memory>
#include <string>

namespace {

const char kChildDataVar[] = "CORVANA_TEST_SESSION_DATA";
const char kChildProjectVar[] = "CORVANA_TEST_SESSION_PROJECT";
// A project file the child copies as its auto-backup (else it writes a few plain bytes).
const char kChildBackupVar[] = "CORVANA_TEST_SESSION_BACKUP_FROM";

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(bytes);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject readJson(const QString &path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

void writeJson(const QString &path, const QJsonObject &object)
{
    writeFile(path, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// One session running in a child process.
struct SessionChild
{
    std::unique_ptr<QProcess> process;
    QString id;
    QString offered; // the backup the child's own start chose to offer

    QString jsonPath() const { return CrashRecovery::sessionsDir() + '/' + id + ".json"; }
    QString lockPath() const { return CrashRecovery::sessionsDir() + '/' + id + ".lock"; }
    QString unsavedBackupPath() const
    {
        return CrashRecovery::sessionsDir() + '/' + id + "_unsaved_autoback.crv";
    }

    // SIGKILL: no destructor, no clean-up; the lock file stays behind unheld.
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
    }
};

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

// Clicks the button labelled `text` of the next message box, then runs `next` (which
// may wait for the box that follows).
void answerMessageBox(const QString &text, std::function<void()> next = {})
{
    corvana::test::whenModal<QMessageBox>([text, next](QMessageBox *box) {
        QAbstractButton *chosen = nullptr;
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == text)
                chosen = button;
        }
        if (chosen)
            chosen->click();
        else
            box->reject();
        if (next)
            next();
    });
}

} // namespace

class TestCrashRecovery : public QObject
{
    Q_OBJECT

    QString dataHome() const { return qEnvironmentVariable("XDG_DATA_HOME"); }

    // Starts a session child with an open project (or none) and waits until it holds its
    // lock and has written its backup.
    void startChild(SessionChild &child, const QString &projectPath = QString(),
                    const QString &backupFrom = QString())
    {
        child.process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildDataVar), dataHome());
        env.insert(QString::fromLatin1(kChildProjectVar), projectPath);
        env.insert(QString::fromLatin1(kChildBackupVar), backupFrom);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.process->setProcessEnvironment(env);
        child.process->start(QCoreApplication::applicationFilePath(), corvana::test::testProcessArguments({QStringLiteral("sessionChild")}));
        QVERIFY(child.process->waitForStarted(30000));
        QByteArray out;
        while (true) {
            const int at = out.indexOf("ready ");
            const int end = at >= 0 ? out.indexOf('\n', at) : -1;
            if (end > at) {
                const QList<QByteArray> words = out.mid(at, end - at).trimmed().split(' ');
                child.id = QString::fromUtf8(words.value(1));
                child.offered = QString::fromUtf8(words.value(2));
                break;
            }
            QVERIFY2(child.process->waitForReadyRead(60000), out.constData());
            out += child.process->readAllStandardOutput();
        }
        QVERIFY(QFileInfo::exists(child.jsonPath()));
    }

    // A session file of a process that is gone (no lock file at all).
    QString writeOrphan(const QString &id, const QString &startedAt, const QString &projectPath,
                        bool withBackup)
    {
        const QString unsaved = CrashRecovery::sessionsDir() + '/' + id + "_unsaved_autoback.crv";
        QJsonObject session{{"session_id", id},
                            {"started_at", startedAt},
                            {"current_project_path", projectPath},
                            {"unsaved_backup_path", unsaved},
                            {"pid", 999999}};
        const QString json = CrashRecovery::sessionsDir() + '/' + id + ".json";
        writeJson(json, session);
        const QString backup = projectPath.isEmpty() ? unsaved : CrashRecovery::projectBackupPath(projectPath);
        if (withBackup)
            writeFile(backup, "backup of " + id.toUtf8());
        return backup;
    }

private slots:
    void init()
    {
        QDir(CrashRecovery::appDataDir()).removeRecursively();
        QSettings().clear();
    }

    void cleanup() { corvana::test::dropPendingPollers(); }

    // Not a test of its own: the body of a session child process.
    void sessionChild()
    {
        if (!qEnvironmentVariableIsSet(kChildDataVar))
            QSKIP("runs only as a child process of the other tests");
        qputenv("XDG_DATA_HOME", qgetenv(kChildDataVar));
        const QString project = qEnvironmentVariable(kChildProjectVar);
        CrashRecovery session;
        session.start();
        session.setCurrentProjectPath(project);
        QVERIFY(session.holdsLock());
        const QString backupFrom = qEnvironmentVariable(kChildBackupVar);
        if (backupFrom.isEmpty())
            writeFile(session.autobackPath(project), "backup of " + session.sessionId().toUtf8());
        else
            QVERIFY(QFile::copy(backupFrom, session.autobackPath(project)));
        if (project.isEmpty())
            writeFile(session.unsavedBackupPath() + "-wal", "wal of " + session.sessionId().toUtf8());
        std::cout << "ready " << session.sessionId().toStdString() << ' '
                  << session.recoveryBackupPath().toStdString() << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line == "quit") {
                session.shutdownClean();
                return;
            }
        }
    }

    void liveSessionsNeverOfferEachOthersBackups()
    {
        QTemporaryDir projects;
        const QString project = projects.filePath("board.crv");
        writeFile(project, "project");

        SessionChild unsaved, withProject, crashedOnSameProject;
        startChild(unsaved);
        startChild(withProject, project);
        QCOMPARE(withProject.offered, QString()); // the first child is alive
        startChild(crashedOnSameProject, project);
        crashedOnSameProject.crash();
        QVERIFY(QFileInfo::exists(crashedOnSameProject.lockPath())); // left behind, unheld

        {
            // Both live backups exist, and a dead session names one of them.
            CrashRecovery third;
            third.start();
            QCOMPARE(third.recoveryBackupPath(), QString());
            // The dead session's backup is held by a live one: its record is dropped.
            QVERIFY(!QFileInfo::exists(crashedOnSameProject.jsonPath()));
            QVERIFY(!QFileInfo::exists(crashedOnSameProject.lockPath()));
            QVERIFY(QFileInfo::exists(unsaved.jsonPath()));
            QVERIFY(QFileInfo::exists(withProject.jsonPath()));
            QVERIFY(QFileInfo::exists(CrashRecovery::projectBackupPath(project)));
        }

        unsaved.crash();
        {
            CrashRecovery fourth;
            fourth.start();
            QCOMPARE(fourth.recoveryBackupPath(), unsaved.unsavedBackupPath());
            QCOMPARE(fourth.recoveryProjectPath(), QString());
            QVERIFY(!QFileInfo::exists(unsaved.jsonPath()));        // offered once
            QVERIFY(!QFileInfo::exists(unsaved.lockPath()));
            QVERIFY(QFileInfo::exists(unsaved.unsavedBackupPath())); // never deleted by the scan
            QVERIFY(QFileInfo::exists(withProject.jsonPath()));
        }

        withProject.quitCleanly();
        QVERIFY(!QFileInfo::exists(withProject.jsonPath()));
        QVERIFY(!QFileInfo::exists(withProject.lockPath()));
    }

    void newestAbandonedSessionIsOfferedFirst()
    {
        QTemporaryDir projects;
        const QString project = projects.filePath("older.crv");
        SessionChild older, newer;
        startChild(older, project);
        startChild(newer);
        older.crash();
        newer.crash();
        // Both children started within the same second: date them apart.
        QJsonObject olderJson = readJson(older.jsonPath());
        olderJson["started_at"] = "2026-12-01T10:00:00Z";
        writeJson(older.jsonPath(), olderJson);
        QJsonObject newerJson = readJson(newer.jsonPath());
        newerJson["started_at"] = "2026-12-02T10:00:00Z";
        writeJson(newer.jsonPath(), newerJson);

        {
            CrashRecovery first;
            first.start();
            QCOMPARE(first.recoveryBackupPath(), newer.unsavedBackupPath());
            QVERIFY(!QFileInfo::exists(newer.jsonPath()));
            QVERIFY(QFileInfo::exists(older.jsonPath())); // kept for a later start
            QVERIFY(!QFileInfo::exists(older.lockPath()));
            discardBackup(first.recoveryBackupPath());
            QVERIFY(!QFileInfo::exists(newer.unsavedBackupPath()));
            QVERIFY(!QFileInfo::exists(newer.unsavedBackupPath() + "-wal"));
        }
        CrashRecovery second;
        second.start();
        QCOMPARE(second.recoveryBackupPath(), CrashRecovery::projectBackupPath(project));
        QCOMPARE(second.recoveryProjectPath(), project);
        QVERIFY(!QFileInfo::exists(older.jsonPath()));
    }

    void unreadableStartTimeFallsBackToFileTime_data()
    {
        QTest::addColumn<int>("fileAgeDays");
        QTest::addColumn<bool>("undatedChosen");
        // The other orphan started 2026-12-10.
        QTest::newRow("file written after the other start") << 1 << true;
        QTest::newRow("file written before the other start") << 30 << false;
    }
    void unreadableStartTimeFallsBackToFileTime()
    {
        QFETCH(int, fileAgeDays);
        QFETCH(bool, undatedChosen);
        const QString undated = writeOrphan("undated", "not a time", QString(), true);
        const QString dated = writeOrphan("dated", "2026-12-10T00:00:00Z", QString(), true);
        QFile json(CrashRecovery::sessionsDir() + "/undated.json");
        QVERIFY(json.open(QIODevice::ReadWrite));
        const QDateTime fileTime = QDateTime::fromString("2026-12-11T00:00:00Z", Qt::ISODate).addDays(1 - fileAgeDays);
        QVERIFY(json.setFileTime(fileTime, QFileDevice::FileModificationTime));
        json.close();

        CrashRecovery session;
        session.start();
        QCOMPARE(session.recoveryBackupPath(), undatedChosen ? undated : dated);
    }

    void sessionWithoutBackupOffersNothing()
    {
        writeOrphan("nobackup", "2026-12-10T00:00:00Z", QString(), false);
        writeFile(CrashRecovery::sessionsDir() + "/broken.json", "{ not json");
        CrashRecovery session;
        session.start();
        QCOMPARE(session.recoveryBackupPath(), QString());
        QVERIFY(!QFileInfo::exists(CrashRecovery::sessionsDir() + "/nobackup.json"));
        QVERIFY(!QFileInfo::exists(CrashRecovery::sessionsDir() + "/broken.json"));
    }

    // Session files of older versions may name the project as it was given on the command
    // line, relative to the folder that session ran in. A start from another folder finds
    // no backup by that name and keeps the file; a start from that folder offers the
    // backup, under the project's absolute path.
    void anOlderSessionFileWithARelativeProjectWaitsForItsFolder()
    {
        QTemporaryDir root;
        const QString base = QFileInfo(root.path()).canonicalFilePath();
        for (const char *folder : {"start/proj", "elsewhere"})
            QVERIFY(QDir(base).mkpath(folder));
        const QString before = QDir::currentPath();
        const auto back = qScopeGuard([&before] { QDir::setCurrent(before); });
        QVERIFY(QDir::setCurrent(base + "/start"));
        const QString backup = writeOrphan("older", "2026-12-10T00:00:00Z", "proj/old board.crv", true);
        QCOMPARE(backup, base + "/start/proj/old board_autoback.crv");
        const QString json = CrashRecovery::sessionsDir() + "/older.json";

        QVERIFY(QDir::setCurrent(base + "/elsewhere"));
        {
            CrashRecovery session;
            session.start();
            QCOMPARE(session.recoveryBackupPath(), QString());
            session.shutdownClean();
        }
        QVERIFY(QFileInfo::exists(json));
        QVERIFY(QFileInfo::exists(backup));

        QVERIFY(QDir::setCurrent(base + "/start"));
        CrashRecovery session;
        session.start();
        QCOMPARE(session.recoveryBackupPath(), backup);
        QCOMPARE(session.recoveryProjectPath(), base + "/start/proj/old board.crv");
        QVERIFY(!QFileInfo::exists(json));
    }

    // A crashed session's project backup holds work the project lacks only when it was
    // written after the project's last save: an older one is not offered (recovering it
    // and saving would put older work over the save), and it stays on the disk.
    void projectBackupIsOfferedOnlyWhenNewerThanTheProject_data()
    {
        QTest::addColumn<bool>("projectExists");
        QTest::addColumn<int>("savedBeforeS"); // how long before the backup the project was saved
        QTest::addColumn<bool>("offered");
        QTest::newRow("saved before the backup") << true << 60 << true;
        QTest::newRow("saved after the backup") << true << -60 << false;
        QTest::newRow("saved at the backup's time") << true << 0 << false;
        QTest::newRow("project file gone") << false << 0 << true;
    }
    void projectBackupIsOfferedOnlyWhenNewerThanTheProject()
    {
        QFETCH(bool, projectExists);
        QFETCH(int, savedBeforeS);
        QFETCH(bool, offered);
        QTemporaryDir projects;
        const QString project = projects.filePath("board.crv");
        const QString backup = writeOrphan("aged", "2026-12-10T00:00:00Z", project, true);
        const QDateTime backupTime = QDateTime::currentDateTime().addSecs(-3600);
        const auto setTime = [](const QString &path, const QDateTime &time) {
            QFile file(path);
            return file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime);
        };
        QVERIFY(setTime(backup, backupTime));
        if (projectExists) {
            writeFile(project, "the saved project");
            QVERIFY(setTime(project, backupTime.addSecs(-savedBeforeS)));
        }

        CrashRecovery session;
        session.start();
        QCOMPARE(session.recoveryBackupPath(), offered ? backup : QString());
        QCOMPARE(session.recoveryProjectPath(), offered ? project : QString());
        QCOMPARE(readFile(backup), QByteArray("backup of aged"));
        if (QFileInfo::exists(project))
            QCOMPARE(readFile(project), QByteArray("the saved project"));
    }

    void aSessionFileNamingAnOutsideFileOffersNothing()
    {
        // A damaged or planted description whose unsaved backup is some other file: that
        // file is neither offered nor deleted.
        QTemporaryDir elsewhere;
        const QString victim = elsewhere.filePath("precious_unsaved_autoback.crv");
        writeFile(victim, "someone's work");
        writeJson(CrashRecovery::sessionsDir() + "/planted.json",
                  QJsonObject{{"session_id", "planted"},
                              {"started_at", "2026-12-10T00:00:00Z"},
                              {"current_project_path", ""},
                              {"unsaved_backup_path", victim},
                              {"pid", 999999}});
        CrashRecovery session;
        session.start();
        QCOMPARE(session.recoveryBackupPath(), QString());
        QCOMPARE(readFile(victim), QByteArray("someone's work"));
    }

    void sessionFileDescribesTheBoard()
    {
        CrashRecovery session;
        session.start();
        QVERIFY(session.holdsLock());
        QJsonObject json = readJson(session.jsonPath());
        QCOMPARE(json["session_id"].toString(), session.sessionId());
        QVERIFY(QDateTime::fromString(json["started_at"].toString(), Qt::ISODate).isValid());
        QCOMPARE(json["current_project_path"].toString(), QString());
        QCOMPARE(json["unsaved_backup_path"].toString(), session.unsavedBackupPath());
        QCOMPARE(json["pid"].toInteger(), QCoreApplication::applicationPid());
        QCOMPARE(session.autobackPath(QString()), session.unsavedBackupPath());

        session.setCurrentProjectPath("/boards/moodboard.v2.crv");
        json = readJson(session.jsonPath());
        QCOMPARE(json["current_project_path"].toString(), QString("/boards/moodboard.v2.crv"));
        QCOMPARE(session.autobackPath("/boards/moodboard.v2.crv"), QString("/boards/moodboard.v2_autoback.crv"));
    }

    void cleanExitMovesTheUnsavedBackup()
    {
        const QString target = CrashRecovery::legacyUnsavedBackupPath();
        writeFile(target, "an older clean exit");
        writeFile(target + "-shm", "older shm");

        SessionChild child;
        startChild(child);
        child.quitCleanly();

        QCOMPARE(readFile(target), "backup of " + child.id.toUtf8());
        QCOMPARE(readFile(target + "-wal"), "wal of " + child.id.toUtf8());
        QVERIFY(!QFileInfo::exists(target + "-shm")); // the older backup's companion went with it
        const QStringList left = QDir(CrashRecovery::sessionsDir()).entryList(QDir::Files);
        QVERIFY2(left.filter(child.id).isEmpty(), qPrintable(left.join(", ")));

        // The moved backup is not offered as a crash (it was a clean exit).
        CrashRecovery next;
        next.start();
        QCOMPARE(next.recoveryBackupPath(), QString());
    }

    void saveAsAfterRecoveryRemovesBothUnsavedBackups()
    {
        SessionChild crashed;
        startChild(crashed);
        crashed.crash();

        CrashRecovery session;
        session.start();
        QCOMPARE(session.recoveryBackupPath(), crashed.unsavedBackupPath());
        session.markRecovered();
        writeFile(session.unsavedBackupPath(), "this session's own backup");

        QTemporaryDir projects;
        session.setCurrentProjectPath(projects.filePath("saved.crv"));
        QVERIFY(!QFileInfo::exists(crashed.unsavedBackupPath()));
        QVERIFY(!QFileInfo::exists(crashed.unsavedBackupPath() + "-wal"));
        QVERIFY(!QFileInfo::exists(session.unsavedBackupPath()));
    }

    void recoveredProjectBackupIsKept()
    {
        QTemporaryDir projects;
        const QString project = projects.filePath("kept.crv");
        const QString backup = writeOrphan("projectsession", "2026-12-10T00:00:00Z", project, true);
        CrashRecovery session;
        session.start();
        QCOMPARE(session.recoveryBackupPath(), backup);
        session.markRecovered();
        session.setCurrentProjectPath(project);
        session.shutdownClean();
        QVERIFY(QFileInfo::exists(backup));
        QVERIFY(!QFileInfo::exists(session.jsonPath()));
        QVERIFY(!QFileInfo::exists(session.lockPath()));
    }

    // Work the user settled (saved, or discarded when the board moved on) is not offered
    // again: the backup beside a project that this session wrote or recovered goes when
    // the board leaves the project, so a later crash of a session that only opened the
    // project offers nothing. A backup another session has written since stays.
    void backupOfALeftProjectIsNotOfferedAgain_data()
    {
        QTest::addColumn<QString>("written"); // how the backup beside the project came
        QTest::addColumn<bool>("removed");
        QTest::newRow("recovered") << "recovered" << true;
        QTest::newRow("this session's auto-backup") << "own" << true;
        QTest::newRow("rewritten by another session") << "other" << false;
    }
    void backupOfALeftProjectIsNotOfferedAgain()
    {
        QFETCH(QString, written);
        QFETCH(bool, removed);
        QTemporaryDir projects;
        const auto setTime = [](const QString &path, const QDateTime &time) {
            QFile file(path);
            return file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime);
        };
        const QString project = projects.filePath("left.crv");
        writeFile(project, "project");
        QVERIFY(setTime(project, QDateTime::currentDateTimeUtc().addSecs(-600)));
        const QString backup = CrashRecovery::projectBackupPath(project);
        CrashRecovery session;
        if (written == "recovered") {
            writeOrphan("crashed", "2026-12-10T00:00:00Z", project, true);
            session.start();
            QCOMPARE(session.recoveryBackupPath(), backup);
            session.setCurrentProjectPath(project);
            session.markRecovered();
        } else {
            session.start();
            session.setCurrentProjectPath(project);
            writeFile(backup, "backup of this session");
            session.noteBackupWritten(backup);
            if (written == "other") {
                writeFile(backup, "backup of another session");
                QVERIFY(setTime(backup, QDateTime::currentDateTimeUtc().addSecs(5)));
            }
        }
        QVERIFY(QFileInfo::exists(backup));
        session.setCurrentProjectPath(QString()); // New, after the question was answered
        QCOMPARE(QFileInfo::exists(backup), !removed);
    }

    void cleanExitDeletesARecoveredUnsavedBackupStillPending()
    {
        const QString backup = writeOrphan("pending", "2026-12-10T00:00:00Z", QString(), true);
        CrashRecovery session;
        session.start();
        QCOMPARE(session.recoveryBackupPath(), backup);
        session.markRecovered();
        session.shutdownClean();
        QVERIFY(!QFileInfo::exists(backup));
    }

    void recoverLoadsTheCrashedSessionsBackup_data()
    {
        QTest::addColumn<bool>("withProject");
        QTest::newRow("unsaved board") << false;
        QTest::newRow("board with a project file") << true;
    }
    void recoverLoadsTheCrashedSessionsBackup()
    {
        QFETCH(bool, withProject);
        QTemporaryDir folder;
        // The backup holds three images; the project file on disk is an older state.
        const QString backupSource = folder.filePath("source.crv");
        QStringList uuids;
        QVERIFY(corvana::test::writePatternProject(backupSource, 3, QSize(40, 30), &uuids));
        uuids.sort();
        const QString project = withProject ? folder.filePath("moodboard.crv") : QString();
        if (withProject)
            QVERIFY(corvana::test::writePatternProject(project, 1, QSize(40, 30)));

        SessionChild crashed;
        startChild(crashed, project, backupSource);
        crashed.crash();
        const QString backup = withProject ? CrashRecovery::projectBackupPath(project) : crashed.unsavedBackupPath();

        MainWindow window;
        QCOMPARE(window.crashRecovery->recoveryBackupPath(), backup);
        answerMessageBox("Recover");
        window.offerSessionRecovery();

        QCOMPARE(boardUuids(window), uuids);
        QVERIFY(!window.canvas->undoStack->isClean()); // recovered work is unsaved work
        QCOMPARE(window.toast->text(), QString("Session recovered"));
        QCOMPARE(window.currentProjectPath(), project);
        QCOMPARE(window.crashRecovery->currentProjectPath(), project);
        QCOMPARE(window.windowTitle(), withProject ? QString("Corvana - moodboard.crv *") : QString("Corvana *"));
        QCOMPARE(RecentFiles::list(), withProject ? QStringList{project} : QStringList());
        QVERIFY(QFileInfo::exists(backup)); // nothing is deleted before the board is saved

        // Saving the recovered board: a recovered unsaved backup is no longer needed; a
        // project's backup stays, its later auto-backups overwrite it.
        if (withProject) {
            window.save();
            QVERIFY(QFileInfo::exists(backup));
            QCOMPARE(window.crashRecovery->autobackPath(window.currentProjectPath()), backup);
        } else {
            const QString saved = folder.filePath("saved.crv");
            QSettings().setValue("lastSaveDir", folder.path());
            corvana::test::whenModal<QFileDialog>(
                [](QFileDialog *dialog) { corvana::test::typeNameAndReturn(dialog, "saved"); });
            window.saveAs();
            QCOMPARE(window.currentProjectPath(), saved);
            QVERIFY(!QFileInfo::exists(backup));
            QVERIFY(!QFileInfo::exists(backup + "-wal"));
        }
        QVERIFY(window.canvas->undoStack->isClean());
        const QJsonArray stored = corvana::test::readManifest(window.currentProjectPath()).value("items").toArray();
        QCOMPARE(stored.size(), 3);
    }

    void unreadableBackupIsKeptAndTheBoardUntouched()
    {
        SessionChild crashed; // writes a few bytes that are no project
        startChild(crashed);
        crashed.crash();

        MainWindow window;
        auto *item = new MovableImageItem(corvana::test::losslessPattern(QSize(20, 20)).pixels);
        window.canvas->addItem(item);
        const QStringList before = boardUuids(window);
        QString failureTitle;
        answerMessageBox("Recover", [&failureTitle] {
            corvana::test::whenModal<QMessageBox>([&failureTitle](QMessageBox *box) {
                failureTitle = box->windowTitle();
                box->accept();
            });
        });
        window.offerSessionRecovery();

        QCOMPARE(failureTitle, QString("Recovery Failed"));
        QCOMPARE(boardUuids(window), before);
        QVERIFY(QFileInfo::exists(crashed.unsavedBackupPath()));
        QCOMPARE(window.currentProjectPath(), QString());
        QCOMPARE(window.windowTitle(), QString("Corvana"));
    }

    void legacySessionFileIsReadOnce()
    {
        const QString legacyJson = CrashRecovery::appDataDir() + "/corvana_session.json";
        writeJson(legacyJson, QJsonObject{{"session_id", "old"}, {"current_project_path", ""}});
        writeFile(CrashRecovery::legacyUnsavedBackupPath(), "legacy backup");
        CrashRecovery session;
        session.start();
        QCOMPARE(session.recoveryBackupPath(), CrashRecovery::legacyUnsavedBackupPath());
        QVERIFY(!QFileInfo::exists(legacyJson));
    }
};

CORVANA_TEST_MAIN(TestCrashRecovery)
#include "tst_crashrecovery.moc"
