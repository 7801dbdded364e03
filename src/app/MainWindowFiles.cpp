// The main window's project commands: new, open, save, save as, new window, the
// periodic auto-backup, the recent-projects list and the offer to recover a session
// that did not end cleanly.
//
// The undo stack's clean state is the window's notion of "modified": saving marks it
// clean; recovering a session and opening a BeeRef board with items mark it not clean.
// Everything runs on the GUI thread but the body of the auto-backup, which writes its
// own snapshot on a pool thread through its own SQLite connection and touches no widget
// or item.
#include "app/HangWatchdog.h"
#include "app/MainWindow.h"
#include "project/CrvLoadSession.h"
#include "canvas/ImageCanvas.h"
#include "dialogs/FileDialogUtil.h"
#include "items/AnimatedImageItem.h"
#include "platform/RegularFile.h"
#include "project/BeeRefImport.h"
#include "project/CrashRecovery.h"
#include "project/CrvFormat.h"
#include "project/CrvProjectReader.h"
#include "project/ProgressOverlay.h"
#include "project/ProjectPath.h"
#include "project/RecentFiles.h"
#include "widgets/ToastNotification.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSettings>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QUndoStack>
#include <QtConcurrent/QtConcurrentRun>

struct MainWindow::AutoBackupResult
{
    QString path;                   // the file written, or the one that could not be
    int failure = SaveError::None;  // SaveError kind; Other when no check explains it
    QList<QByteArray> frameBlobs;   // blobs written for animations captured as frames
};

namespace {

constexpr int kMinBackupMinutes = 1;
constexpr int kMaxBackupMinutes = 120;
constexpr int kProgressShowDelayMs = 100; // long operations show the overlay after this

const char kProjectFilter[] = QT_TRANSLATE_NOOP("MainWindow", "Corvana Projects (*.crv)");
const char kOpenFilter[] = QT_TRANSLATE_NOOP("MainWindow", "Corvana Projects (*.crv *.bee);;All Files (*)");

// The path the Save As dialog starts from: `name` in the last save folder, else in the
// first existing one of the desktop, the documents folder and the home folder. The dialog
// opens the path's folder and puts the last part in its name field; a path that does
// not exist (the desktop of a machine without one) would put the folder's own name
// there, so only existing folders are proposed. When a folder of that name is in the
// way, the name goes with its suffix, which no folder dialog would open.
QString saveAsProposal(const QString &lastSaveDir, const QString &name)
{
    QString folder = lastSaveDir;
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        folder = QDir::homePath();
        for (const QStandardPaths::StandardLocation place :
             {QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation}) {
            const QString candidate = QStandardPaths::writableLocation(place);
            if (!candidate.isEmpty() && QFileInfo(candidate).isDir()) {
                folder = candidate;
                break;
            }
        }
    }
    const QDir dir(folder);
    return QFileInfo(dir.filePath(name)).isDir() ? dir.filePath(name + QLatin1String(".crv")) : dir.filePath(name);
}

} // namespace

void MainWindow::createFileCommands()
{
    crashRecovery = new CrashRecovery(this);
    crashRecovery->start();
    m_currentProjectPath.clear();
    crashRecovery->setCurrentProjectPath(m_currentProjectPath);

    autoBackupTimer = new QTimer(this);
    autoBackupTimer->setTimerType(Qt::VeryCoarseTimer);
    connect(autoBackupTimer, &QTimer::timeout, this, &MainWindow::autoBackup);
    applyAutoBackupSettings();

    connect(canvas, &ImageCanvas::crvFileDropped, this, &MainWindow::openFilePath);
}

void MainWindow::setCurrentFile(const QString &path)
{
    // Kept absolute whatever form the path came in: the session file, the recent list
    // and later starts from other folders read it.
    m_currentProjectPath = absoluteProjectPath(path);
    crashRecovery->setCurrentProjectPath(m_currentProjectPath);
    updateWindowTitle();
}

// ---- new and open ----

void MainWindow::newFile()
{
    if (canvas->rejectIfBoardBusy() || !maybeSave())
        return;
    canvas->clearCanvas();
    setCurrentFile(QString());
}

void MainWindow::openFile()
{
    if (canvas->rejectIfBoardBusy() || !maybeSave())
        return;
    const QString folder = QSettings().value(QStringLiteral("lastOpenDir"), QString()).toString();
    const QString path = FileDialogUtil::getOpenFileName(this, tr("Open Project"), folder, tr(kOpenFilter));
    if (!path.isEmpty())
        openPathAnswered(path); // the question was asked once for this command
}

void MainWindow::openFilePath(const QString &path)
{
    if (canvas->rejectIfBoardBusy() || !maybeSave())
        return;
    openPathAnswered(path);
}

void MainWindow::openPathAnswered(const QString &path)
{
    // A FIFO or a device named like a project is never opened: reading it could wait for
    // another program for ever. The board stays as it was.
    if (regularFileStatus(path) == RegularFileRead::NotRegular) {
        showOpenFailure(path);
        return;
    }
    // A BeeRef board becomes a new untitled board; it ends a running load only once it
    // has been read.
    if (path.endsWith(QLatin1String(".bee"), Qt::CaseInsensitive)) {
        importBoardFile(path);
        return;
    }
    // Newer work of this project that a session which did not end cleanly left in its
    // backup is offered before the saved project takes the board over.
    const AbandonedBackupAnswer answer = offerAbandonedBackup(path);
    if (answer == AbandonedBackupAnswer::Recovered || answer == AbandonedBackupAnswer::Cancelled)
        return;
    canvas->cancelLoad();
    if (!openProgressive(path, canvas)) {
        showOpenFailure(path);
        return;
    }
    setCurrentFile(path);
    // The project as the window keeps it (absolute) from here on, whatever form the path
    // came in.
    const QString project = m_currentProjectPath;
    RecentFiles::add(project);
    updateRecentFilesMenu();
    QSettings().setValue(QStringLiteral("lastOpenDir"), QFileInfo(project).absolutePath());
    CrvLoadSession *session = canvas->loadSession;
    if (!session) {
        reportLoadProblems(project);
        return;
    }
    // Rows that cannot be read are found while the stored images stream in, so what
    // could not be read is told once the load is over, after its signal has returned.
    // A load that another open replaced reports nothing: the newer one reports its own.
    connect(
        session, &CrvLoadSession::finished, this,
        [this, project] {
            QTimer::singleShot(0, this, [this, project] {
                if (!canvas->loadSession && m_currentProjectPath == project)
                    reportLoadProblems(project);
            });
        },
        Qt::SingleShotConnection);
}

void MainWindow::importBoardFile(const QString &path)
{
    BeeImportReport report;
    // The board is emptied only once the file has been read and checked.
    const bool read = importBeeBoard(path, canvas, &report, BeeImportOptions{false, true, true},
                                     createLoadProgressCallback(canvas->progressOverlay, kProgressShowDelayMs));
    QSettings().setValue(QStringLiteral("lastOpenDir"), QFileInfo(path).absolutePath());
    const QString summary = beeImportSummary(report);
    if (!read) {
        // The board, its title and its history are as they were.
        QString text = tr("Could not open %1").arg(path);
        if (!summary.isEmpty())
            text += QStringLiteral("\n\n") + summary;
        qWarning("Could not open %s as a board", qPrintable(path));
        showPlainTextMessage(this, QMessageBox::Warning, tr("Open Failed"), text);
        return;
    }
    // An imported board is untitled and never enters the recent list; with items on it,
    // it counts as modified, since they are in no project file yet.
    setCurrentFile(QString());
    if (report.imported > 0)
        canvas->undoStack->resetClean();
    updateWindowTitle();
    if (!summary.isEmpty())
        showPlainTextMessage(this, QMessageBox::Information, tr("Board Imported"), summary);
}

void MainWindow::reportLoadProblems(const QString &path)
{
    const ReadProblems &problems = canvas->lastLoadProblems;
    if (problems.total() == 0)
        return;
    qWarning("Parts of %s could not be read:\n%s", qPrintable(path), qPrintable(problems.describe()));
    QMessageBox::warning(this, tr("Project Partly Read"),
                         tr("%n item(s) could not be read from %1:", nullptr, problems.total()).arg(path)
                             + QStringLiteral("\n\n") + problems.describe() + QStringLiteral("\n\n")
                             + tr("Everything else is on the board, and what could not be read stays in the file. "
                                  "Saving this board asks for a file name, so the file is only replaced "
                                  "when you choose it."));
}

void MainWindow::showOpenFailure(const QString &path, const QString &reason)
{
    QString why = reason.isEmpty() ? CrvProjectReader::describeOpenProblem(path) : reason;
    if (why.isEmpty())
        why = tr("It could not be read.");
    qWarning("Could not open %s: %s", qPrintable(path), qPrintable(why));
    QMessageBox::warning(this, tr("Open Failed"), tr("Could not open %1").arg(path) + QStringLiteral("\n\n") + why);
}

// ---- save ----

bool MainWindow::refuseSaveWhileLoading()
{
    if (!canvas->loadSession)
        return false;
    toast->showMessage(tr("Wait for load to finish before saving"), 1500, int(ToastPlacement::Upper));
    return true;
}

void MainWindow::save()
{
    if (refuseSaveWhileLoading() || canvas->rejectIfBoardBusy())
        return;
    // A drag still held on the board, or a rotate, scale or opacity change run by its
    // key, is recorded first, so the file holds a state of the history and the modified
    // mark follows what the history does after it.
    canvas->endPressForCommand();
    canvas->endKeyModeForCommand();
    if (m_currentProjectPath.isEmpty()) {
        saveAs();
        return;
    }
    if (canvas->lastLoadProblems.total() > 0) {
        // Writing in place would drop what the board could not read from the file.
        toast->showMessage(tr("Parts of this project could not be read: choose where to save it"), 2500,
                           int(ToastPlacement::Upper));
        saveAs();
        return;
    }
    if (!writeProject(m_currentProjectPath))
        return;
    canvas->undoStack->setClean();
    RecentFiles::add(m_currentProjectPath);
    updateRecentFilesMenu();
    updateWindowTitle();
    toast->showMessage(tr("File saved"), 800, int(ToastPlacement::Upper));
}

void MainWindow::saveAs()
{
    if (refuseSaveWhileLoading() || canvas->rejectIfBoardBusy())
        return;
    canvas->endPressForCommand();
    canvas->endKeyModeForCommand();
    // An untitled board is proposed under its default name, a titled one under its own.
    const QString name = m_currentProjectPath.isEmpty() ? tr("Untitled")
                                                        : QFileInfo(m_currentProjectPath).completeBaseName();
    const QString proposal =
        saveAsProposal(QSettings().value(QStringLiteral("lastSaveDir"), QString()).toString(), name);
    QString path = FileDialogUtil::getSaveFileName(this, tr("Save Project As"), proposal, tr(kProjectFilter));
    if (path.isEmpty())
        return;
    if (!path.endsWith(QLatin1String(".crv"), Qt::CaseInsensitive))
        path += QLatin1String(".crv");
    if (!writeProject(path))
        return;
    // The user chose where this board goes: plain saves write there from now on.
    canvas->lastLoadProblems = ReadProblems();
    setCurrentFile(path);
    canvas->undoStack->setClean();
    RecentFiles::add(path);
    updateRecentFilesMenu();
    QSettings().setValue(QStringLiteral("lastSaveDir"), QFileInfo(path).absolutePath());
    updateWindowTitle();
    toast->showMessage(tr("File saved"), 800, int(ToastPlacement::Upper));
}

bool MainWindow::writeProject(const QString &path)
{
    SaveError error;
    error.kind = quint8(checkProjectWritable(path));
    if (error.kind == SaveError::None) {
        const SaveProgressCallback progress =
            createProgressCallback(canvas->progressOverlay, tr("Saving..."), kProgressShowDelayMs);
        if (CrvFormat::save(path, canvas, progress, &error))
            return true;
    }
    QString detail;
    switch (error.kind) {
    case SaveError::FolderMissing:
        detail = tr("The specified save location could not be found. Please reconnect to it or choose a new "
                    "location to save");
        break;
    case SaveError::PathTooLong:
        detail = tr("The save path is too long. Please shorten the directory length and or filename and try again");
        break;
    case SaveError::NoWriteAccess:
        detail = tr("Corvana does not have write access for the specified location");
        break;
    case SaveError::DiskFull:
        detail = tr("Corvana does not have enough space to save here, please free up space or choose a new "
                    "location to save");
        break;
    default:
        detail = error.message;
        break;
    }
    const QString text = detail.isEmpty() ? tr("Could not save %1").arg(path)
                                          : tr("Could not save %1\n\n%2").arg(path, detail);
    QMessageBox::warning(this, tr("Save Failed"), text);
    return false;
}

// ---- new window ----

void MainWindow::openNewWindow()
{
    const QString program = newWindowProgram.isEmpty() ? QCoreApplication::applicationFilePath() : newWindowProgram;
    if (QProcess::startDetached(program, {}, QString()))
        toast->showMessage(tr("Opening new window..."), 1200, int(ToastPlacement::Upper));
    else
        toast->showAction(tr("Could not open a new window"), QString(), {});
}

// ---- session recovery ----

void MainWindow::offerSessionRecovery()
{
    const QString backup = crashRecovery->recoveryBackupPath();
    const QString project = crashRecovery->recoveryProjectPath();
    if (backup.isEmpty())
        return;

    QMessageBox box(this);
    box.setWindowTitle(tr("Recover Previous Session"));
    box.setIcon(QMessageBox::Warning);
    box.setText(tr("<b>The previous session did not close cleanly.</b>"));
    box.setInformativeText(project.isEmpty()
                               ? tr("An auto-backup of your unsaved work is available. Would you like to recover it?")
                               : tr("An auto-backup of <i>%1</i> is available. Would you like to recover it?")
                                     .arg(QFileInfo(project).fileName()));
    QPushButton *recover = box.addButton(tr("Recover"), QMessageBox::AcceptRole);
    QPushButton *discard = box.addButton(tr("Discard"), QMessageBox::DestructiveRole);
    box.setDefaultButton(recover);
    {
        const QScopedValueRollback<bool> asking(m_recoveryQuestionOpen, true);
        box.exec();
    }

    if (box.clickedButton() == discard) {
        discardBackup(backup);
        return;
    }
    if (box.clickedButton() != recover)
        return; // closed without an answer: the backup stays for the next start

    const LoadProgressCallback progress = createLoadProgressCallback(canvas->progressOverlay, kProgressShowDelayMs);
    if (!CrvFormat::load(backup, canvas, progress)) {
        // The backup stays in place, so a later start can offer it again.
        QMessageBox::warning(this, tr("Recovery Failed"), tr("Could not load %1").arg(backup));
        return;
    }
    // The recovered board continues under its project (an unsaved backup stays untitled);
    // it counts as modified, since its content is in no project file yet.
    setCurrentFile(project);
    if (!project.isEmpty()) {
        RecentFiles::add(project);
        updateRecentFilesMenu();
    }
    canvas->undoStack->resetClean();
    crashRecovery->markRecovered();
    updateWindowTitle();
    toast->showMessage(tr("Session recovered"), 1200, int(ToastPlacement::Upper));
    reportLoadProblems(backup);
}

MainWindow::AbandonedBackupAnswer MainWindow::offerAbandonedBackup(const QString &path)
{
    const QString backup = crashRecovery->abandonedBackupFor(path);
    if (backup.isEmpty())
        return AbandonedBackupAnswer::None;

    const QString name = QFileInfo(path).fileName();
    QMessageBox box(this);
    box.setWindowTitle(tr("Recover Previous Session"));
    box.setIcon(QMessageBox::Warning);
    box.setText(tr("<b>A session that did not close cleanly left newer work of <i>%1</i>.</b>").arg(name));
    box.setInformativeText(tr("Its auto-backup is newer than the saved project. Recover opens the auto-backup; "
                              "Discard deletes it and opens the project as saved."));
    QPushButton *recover = box.addButton(tr("Recover"), QMessageBox::AcceptRole);
    QPushButton *discard = box.addButton(tr("Discard"), QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(recover);
    {
        // Timer ticks still run inside the box: none may back the board up meanwhile,
        // since its target can be the very file offered here.
        const QScopedValueRollback<bool> asking(m_recoveryQuestionOpen, true);
        box.exec();
    }

    if (box.clickedButton() == discard) {
        discardBackup(backup);
        crashRecovery->settleAbandonedBackup(backup, path);
        return AbandonedBackupAnswer::Discarded;
    }
    if (box.clickedButton() != recover)
        return AbandonedBackupAnswer::Cancelled; // nothing opened, the backup stays

    canvas->cancelLoad();
    const LoadProgressCallback progress = createLoadProgressCallback(canvas->progressOverlay, kProgressShowDelayMs);
    if (!CrvFormat::load(backup, canvas, progress)) {
        // The backup and the record naming it stay: the next open offers it again.
        QMessageBox::warning(this, tr("Recovery Failed"), tr("Could not load %1").arg(backup));
        return AbandonedBackupAnswer::Cancelled;
    }
    // The board carries on under the project, modified: its content is not in the
    // project file yet, which stays as it was saved.
    setCurrentFile(path);
    RecentFiles::add(path);
    updateRecentFilesMenu();
    QSettings().setValue(QStringLiteral("lastOpenDir"), QFileInfo(path).absolutePath());
    canvas->undoStack->resetClean();
    crashRecovery->markRecovered(backup, path);
    crashRecovery->settleAbandonedBackup(backup, path);
    updateWindowTitle();
    toast->showMessage(tr("Session recovered"), 1200, int(ToastPlacement::Upper));
    reportLoadProblems(backup);
    return AbandonedBackupAnswer::Recovered;
}

// ---- recent projects ----

void MainWindow::updateRecentFilesMenu()
{
    if (!openRecentMenu)
        return;
    openRecentMenu->clear();
    populateRecentMenu(openRecentMenu);
}

void MainWindow::populateRecentMenu(QMenu *menu)
{
    const QStringList paths = RecentFiles::list();
    for (const QString &path : paths) {
        QAction *action = menu->addAction(QFileInfo(path).fileName());
        connect(action, &QAction::triggered, this, [this, path] { openFilePath(path); });
    }
    if (!paths.isEmpty())
        menu->addSeparator();
    QAction *clear = menu->addAction(tr("Clear Recent Files"));
    clear->setEnabled(!paths.isEmpty());
    connect(clear, &QAction::triggered, this, [this] {
        RecentFiles::clear();
        updateRecentFilesMenu();
    });
}

// ---- auto-backup ----

void MainWindow::applyAutoBackupSettings()
{
    QSettings settings;
    if (settings.value(QStringLiteral("autobackup/enabled"), true).toBool()) {
        const int minutes = std::clamp(settings.value(QStringLiteral("autobackup/interval"), 1).toInt(),
                                       kMinBackupMinutes, kMaxBackupMinutes);
        autoBackupTimer->setInterval(minutes * 60000);
        if (!autoBackupTimer->isActive())
            autoBackupTimer->start();
    } else {
        autoBackupTimer->stop();
    }
}

void MainWindow::autoBackup()
{
    recordBreadcrumb("autobackup");
    // A tick during a load (progressive or blocking) or a save, on an unchanged board,
    // while the last backup still runs or while a recovery question is open is
    // skipped, not queued.
    if (canvas->loadSession || canvas->boardBusy() || canvas->undoStack->isClean() || m_autoBackupWatcher
        || m_recoveryQuestionOpen)
        return;

    // The capture encodes nothing: an animation without bytes (a cropped one) goes as its
    // frames, and the worker writes its frame blob, which the item keeps afterwards.
    auto adoption = std::make_shared<FrameBlobAdoption>();
    CrvSaveData snapshot = CrvFormat::captureSaveData(canvas, adoption.get());
    m_autoBackupBlobs = adoption;
    // Beside the project (or the session's unsaved backup for an untitled board); when
    // the project's folder refuses it, the session's file for the project in the
    // sessions folder, which the session file names with the project.
    const QString target = crashRecovery->autobackPath(m_currentProjectPath);
    const QString fallback = crashRecovery->fallbackBackupPath(m_currentProjectPath);

    m_autoBackupWatcher = new QFutureWatcher<AutoBackupResult>(this);
    connect(m_autoBackupWatcher, &QFutureWatcher<AutoBackupResult>::finished, this,
            &MainWindow::onAutoBackupFinished);
    // The snapshot moves into the task: its implicitly shared pixels are then referenced
    // from the worker only. The writer goes through a temporary file named after this
    // process, so two instances backing up the same project never share one, and the old
    // backup is replaced only by a complete file. The folder checks touch the disk, so
    // they run here too, not on the GUI thread.
    m_autoBackupWatcher->setFuture(
        QtConcurrent::run(QThreadPool::globalInstance(), [target, fallback, data = std::move(snapshot)]() {
            AutoBackupResult result;
            result.path = target;
            if (!fallback.isEmpty() && checkProjectWritable(target) != SaveError::None)
                result.path = fallback;
            if (!CrvFormat::writeSnapshot(result.path, data, QStringLiteral("crv_autoback_worker"),
                                          &result.frameBlobs)) {
                result.failure = checkProjectWritable(result.path);
                if (result.failure == SaveError::None)
                    result.failure = SaveError::Other;
            }
            return result;
        }));
}

void MainWindow::onAutoBackupFinished()
{
    QFutureWatcher<AutoBackupResult> *watcher = m_autoBackupWatcher;
    m_autoBackupWatcher = nullptr;
    if (!watcher)
        return;
    const AutoBackupResult result = watcher->result();
    watcher->deleteLater();
    // The blobs are good whatever became of the file.
    if (const std::shared_ptr<FrameBlobAdoption> adoption = std::exchange(m_autoBackupBlobs, nullptr))
        adoption->adopt(result.frameBlobs);
    if (result.failure == SaveError::None) {
        crashRecovery->noteBackupWritten(result.path);
        return;
    }
    // The reason found for the file that could not be written.
    const QString folder = QDir::toNativeSeparators(QFileInfo(result.path).absolutePath());
    QString text;
    switch (result.failure) {
    case SaveError::FolderMissing:
        text = tr("Auto-backup failed — the folder %1 could not be found").arg(folder);
        break;
    case SaveError::PathTooLong:
        text = tr("Auto-backup failed — the backup path in %1 is too long").arg(folder);
        break;
    case SaveError::NoWriteAccess:
        text = tr("Auto-backup failed — no write access to %1").arg(folder);
        break;
    case SaveError::DiskFull:
        text = tr("Auto-backup failed — not enough disk space in %1").arg(folder);
        break;
    default:
        text = tr("Auto-backup failed — %1 could not be written").arg(QDir::toNativeSeparators(result.path));
        break;
    }
    qWarning("Auto-backup of %s failed: %s", qPrintable(result.path), qPrintable(text));
    toast->showAction(text, QString(), {});
}

void MainWindow::waitForAutoBackup()
{
    if (!m_autoBackupWatcher)
        return;
    m_autoBackupWatcher->waitForFinished();
    // The finished signal is queued behind the wait: run the completion now, and only
    // once (a later backup must not be completed by this one's signal).
    disconnect(m_autoBackupWatcher, nullptr, this, nullptr);
    onAutoBackupFinished();
}
