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
// GUI thread only. Every delete or rename of a backup also handles its "-wal" and "-shm"
// companion files.
#pragma once

#include <QDateTime>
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
    // When the board just got its first project file, the session's unsaved backup and a
    // recovered unsaved backup waiting for deletion are removed.
    void setCurrentProjectPath(const QString &path);
    QString currentProjectPath() const { return m_currentProjectPath; }

    // Where the auto-backup of a board goes: the session's unsaved backup for an empty
    // project path, else projectBackupPath(projectPath).
    QString autobackPath(const QString &projectPath) const;

    // A chosen backup was loaded. A recovered unsaved backup of another session is then
    // deleted once the board has a project file or the program exits cleanly; a recovered
    // project backup is kept (later auto-backups overwrite it).
    void markRecovered();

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

    QString m_sessionId;
    QString m_startedAt;
    QString m_currentProjectPath;
    QString m_pendingDeletePath;
    QString m_recoveryBackupPath;
    QString m_recoveryProjectPath;
    std::unique_ptr<QLockFile> m_lock; // held while set
    bool m_shutDown = false;
};

// Deletes a backup and its companions; nothing for an empty path. The recovery prompt's
// Discard.
void discardBackup(const QString &path);
