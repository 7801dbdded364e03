// The main window's project commands: new, open, save, save as, new window, the
// periodic auto-backup, the recent-projects list and the offer to recover a session
// that did not end cleanly.
//
// The undo stack's clean state is the window's notion of "modified": saving marks it
// clean; recovering a session marks it not clean. Everything runs on the GUI thread but
// the body of the auto-backup, which writes its own snapshot on a pool thread through
// its own SQLite connection and touches no widget or item.
#include "app/HangWatchdog.h"
#include "app/MainWindow.h"
#include "project/CrvLoadSession.h"
#include "canvas/ImageCanvas.h"
#include "dialogs/FileDialogUtil.h"
#include "project/CrashRecovery.h"
#include "project/CrvFormat.h"
#include "project/ProgressOverlay.h"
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
#include <QSettings>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QUndoStack>
#include <QtConcurrent/QtConcurrentRun>

namespace {

constexpr int kMinBackupMinutes = 1;
constexpr int kMaxBackupMinutes = 120;
constexpr int kProgressShowDelayMs = 100; // long operations show the overlay after this

const char kProjectFilter[] = QT_TRANSLATE_NOOP("MainWindow", "Corvana Projects (*.crv)");
const char kOpenFilter[] = QT_TRANSLATE_NOOP("MainWindow", "Corvana Projects (*.crv *.bee);;All Files (*)");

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
    m_currentProjectPath = path;
    crashRecovery->setCurrentProjectPath(path);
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
    canvas->cancelLoad();
    // BeeRef boards are not imported by this build: they fail like unreadable files.
    const bool isProject = !path.endsWith(QLatin1String(".bee"), Qt::CaseInsensitive);
    if (!isProject || !openProgressive(path, canvas)) {
        QMessageBox::warning(this, tr("Open Failed"), tr("Could not open %1").arg(path));
        return;
    }
    setCurrentFile(path);
    RecentFiles::add(path);
    updateRecentFilesMenu();
    QSettings().setValue(QStringLiteral("lastOpenDir"), QFileInfo(path).absolutePath());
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
    if (m_currentProjectPath.isEmpty()) {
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
    QString folder = QSettings().value(QStringLiteral("lastSaveDir"), QString()).toString();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    QString path = FileDialogUtil::getSaveFileName(this, tr("Save Project As"), folder, tr(kProjectFilter));
    if (path.isEmpty())
        return;
    if (!path.endsWith(QLatin1String(".crv"), Qt::CaseInsensitive))
        path += QLatin1String(".crv");
    if (!writeProject(path))
        return;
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
    box.exec();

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
    // A tick during a load, on an unchanged board or while the last backup still runs
    // is skipped, not queued.
    if (canvas->loadSession || canvas->undoStack->isClean() || m_autoBackupWatcher)
        return;

    CrvSaveData snapshot = CrvFormat::captureSaveData(canvas);
    const QString target = crashRecovery->autobackPath(m_currentProjectPath);

    m_autoBackupWatcher = new QFutureWatcher<bool>(this);
    connect(m_autoBackupWatcher, &QFutureWatcher<bool>::finished, this, &MainWindow::onAutoBackupFinished);
    // The snapshot moves into the task: its implicitly shared pixels are then referenced
    // from the worker only. The writer goes through a temporary file named after this
    // process, so two instances backing up the same project never share one, and the old
    // backup is replaced only by a complete file.
    m_autoBackupWatcher->setFuture(
        QtConcurrent::run(QThreadPool::globalInstance(), [target, data = std::move(snapshot)]() {
            return CrvFormat::writeSnapshot(target, data, QStringLiteral("crv_autoback_worker"));
        }));
}

void MainWindow::onAutoBackupFinished()
{
    QFutureWatcher<bool> *watcher = m_autoBackupWatcher;
    m_autoBackupWatcher = nullptr;
    if (!watcher)
        return;
    if (!watcher->result())
        toast->showAction(tr("Auto-backup failed — check disk space or antivirus"), QString(), {});
    watcher->deleteLater();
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
