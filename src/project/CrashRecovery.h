// Crash-recovery sessions: every running instance is a session with a random id that
// marks itself alive with a lock file in the per-user "sessions" folder and describes
// itself in a small JSON file (open project, where its unsaved work is backed up). At
// start it looks for sessions that ended without a clean exit and picks the newest one
// whose backup still exists and that no live session is using; the main window offers
// that backup to the user. On a clean exit the session tidies its files away.
//
// Several instances may run at once (one process per window): a backup named by a live
// session (by its project or its unsaved-backup path) is never offered to another
// instance, and the live session's JSON file is left alone.
//
// A project's backup sits beside the project. When the project's folder refuses it
// (read-only, full, gone), it goes to this session's fallback file in the sessions
// folder instead; the session file names that file together with the project, so
// recovery still knows which project the backup belongs to.
//
// GUI thread only. Every delete or rename of a backup also handles its "-wal" and "-shm"
// companion files.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

class QLockFile;

class CrashRecovery : public QObject
{
    Q_OBJECT
public:
    // New session id; nothing on disk yet.
    explicit CrashRecovery(QObject *parent = nullptr);
    // Releases a lock still held (the session's JSON file stays: only shutdownClean
    // removes it).
    ~CrashRecovery() override;

    // Takes the session lock, scans for abandoned sessions (choosing the backup to offer),
    // reads and removes the legacy session file, writes this session's file. Does nothing
    // while the lock is already held. A lock that cannot be taken logs one warning; the
    // session then runs unprotected and undescribed, but the scan still runs.
    void start();

    // The backup chosen by start; empty when there is none to offer.
    QString recoveryBackupPath() const { return m_recoveryBackupPath; }
    // The project that backup belongs to; empty for an unsaved board's backup.
    QString recoveryProjectPath() const { return m_recoveryProjectPath; }

    // The board's project path changed (new board, open, save as, import, recovery).
    // The path is kept and written absolute (absoluteProjectPath), in whatever form it
    // came. When the board just got its first project file, the session's unsaved backup
    // and a recovered unsaved backup waiting for deletion are removed.
    void setCurrentProjectPath(const QString &path);
    QString currentProjectPath() const { return m_currentProjectPath; }

    // Where the auto-backup of a board goes: the session's unsaved backup for an empty
    // project path, else projectBackupPath(projectPath).
    QString autobackPath(const QString &projectPath) const;
    // Where the auto-backup of a board with a project goes when the project's folder
    // refuses autobackPath: this session's file in sessionsDir() named after the session
    // id and the project's complete base name. Empty for an empty project path.
    QString fallbackBackupPath(const QString &projectPath) const;
    // This session has just written an auto-backup to `path`: the file as it is now is
    // this session's own work and never offered back to it. A backup that finished after
    // the board left the project it was written for is removed.
    void noteBackupWritten(const QString &path);

    // A backup of `projectPath` that a session which did not end cleanly left behind (the
    // choice of start not answered yet, or found in the session files now), that is newer
    // than the project file and that no live session uses; the newest such file, or
    // empty when there is none. Opening the project by its path offers it first.
    QString abandonedBackupFor(const QString &projectPath);
    // The offer of `backupPath` for `projectPath` was answered (recovered or discarded):
    // the files of the ended sessions that named it go, so it is not offered again.
    void settleAbandonedBackup(const QString &backupPath, const QString &projectPath);

    // A chosen backup was loaded. A recovered unsaved backup of another session is then
    // deleted once the board has a project file or the program exits cleanly; a recovered
    // project backup beside its project is kept while the board stays on that project
    // (later auto-backups overwrite it) and deleted when the board leaves it, one in the
    // sessions folder is deleted once the board leaves that project or the program exits
    // cleanly.
    void markRecovered();
    // The same for a backup loaded by the offer made when its project was opened.
    void markRecovered(const QString &backupPath, const QString &projectPath);

    // Clean exit, after unsaved changes were settled. Runs once: deletes a recovered
    // backup still pending, moves the session's unsaved backup to
    // legacyUnsavedBackupPath() (replacing an older one), deletes the session's JSON file
    // and releases the lock.
    void shutdownClean();

    QString sessionId() const { return m_sessionId; }
    QString startedAt() const { return m_startedAt; }
    bool holdsLock() const { return m_lock != nullptr; }
    bool isShutDown() const { return m_shutDown; }

    // The session's own files in sessionsDir().
    QString lockPath() const;
    QString jsonPath() const;
    QString unsavedBackupPath() const;

    // AppData + "/sessions", created when missing.
    static QString sessionsDir();
    // The per-user application data folder, created when missing.
    static QString appDataDir();
    // AppData + "/unsaved_autoback.crv": the last cleanly closed session's unsaved backup.
    static QString legacyUnsavedBackupPath();
    // The project's absolute folder + "/" + its complete base name + "_autoback.crv".
    static QString projectBackupPath(const QString &projectPath);
    // Removes path, path + "-wal" and path + "-shm"; nothing for an empty path.
    static void removeProjectFiles(const QString &path);
    // Whether two project paths name the same file (relative, absolute or through a
    // link); two empty paths are the same (untitled).
    static bool isSameProject(const QString &a, const QString &b);

private:
    struct BackupChoice
    {
        QString backupPath;
        QString projectPath;
    };
    // The backup a session description names, taken only when the file exists.
    static BackupChoice choiceFromSession(const QString &jsonPath, const QString &unsavedFallback);
    void scanSessions();
    void readLegacySessionFile();
    void writeSessionFile() const;
    // Whether `path` is, unchanged since, a backup this session wrote.
    bool isOwnBackup(const QString &path) const;
    // This session's own fallback file name for a project.
    QString ownFallbackPath(const QString &projectPath) const;

    QString m_sessionId;
    QString m_startedAt;
    QString m_currentProjectPath;
    QString m_pendingDeletePath;
    QString m_recoveryBackupPath;
    QString m_recoveryProjectPath;
    std::unique_ptr<QLockFile> m_lock; // held while set
    bool m_shutDown = false;
    // The current project's fallback backup: this session's own file, or the recovered
    // file of an ended session that this session carries on; empty while untitled.
    QString m_fallbackPath;
    // The choice of start was recovered (a discarded one is gone from disk anyway).
    bool m_recoverySettled = false;
    // Backups this session wrote or carries on from a recovery, with the file's
    // modification time right after.
    QHash<QString, QDateTime> m_writtenBackups;
};

// Deletes a backup and its companions; nothing for an empty path. The recovery prompt's
// Discard.
void discardBackup(const QString &path);
