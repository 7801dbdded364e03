#include "project/CrashRecovery.h"

#include "project/ProjectPath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSet>
#include <QStandardPaths>
#include <QUuid>

#include <vector>

namespace {

const char kLegacySessionFile[] = "corvana_session.json";
// Session JSON key: the project's backup in the sessions folder, used when the project's
// own folder refuses its backup.
const char kFallbackKey[] = "fallback_backup_path";
// Fallback backups end so, never as an unsaved backup ("_unsaved_autoback.crv") does.
const char kFallbackSuffix[] = "_project_autoback.crv";
// Room kept for the session id and the suffix within a 255-byte file name.
constexpr int kMaxFallbackBaseName = 120;

// A session whose lock could be taken: its owner is gone. The lock stays held until the
// scan ends, so no other starting instance can pick the same session meanwhile.
struct OrphanSession
{
    QString id;
    QString jsonPath;
    std::unique_ptr<QLockFile> lock;
    QString backupPath;
    QString projectPath;
    QDateTime startedAt;
    // Its project was recorded relative to the folder that session started from (files
    // of older versions): read from another folder it names nothing, so the record is
    // kept for a start from that folder.
    bool relativeProject = false;
};

// Unreadable or non-object files read as empty objects (they name no backup).
QJsonObject readJsonObject(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    return doc.isObject() ? doc.object() : QJsonObject();
}

// A lock that counts as stale only when its owner process is gone, never by age.
std::unique_ptr<QLockFile> tryTakeLock(const QString &path)
{
    auto lock = std::make_unique<QLockFile>(path);
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return {};
    return lock;
}

// Every file a session description names as the backup of its board: the unsaved backup
// of an untitled board (possibly empty), else the backup beside the project and, when
// recorded, the project's fallback backup. A recorded fallback is taken only in the
// sessions folder, so a damaged description cannot make recovery offer, or Discard
// delete, any other file.
// The unsaved backup a session description names, taken only when it is one of the
// sessions folder's unsaved backups (empty otherwise): recovery offers it and Discard
// deletes it, so a damaged or planted description must not name any other file.
QString recordedUnsavedBackup(const QJsonObject &session)
{
    const QString backup = session.value(QStringLiteral("unsaved_backup_path")).toString();
    if (backup.isEmpty() || !backup.endsWith(QStringLiteral("_unsaved_autoback.crv"))
        || QFileInfo(backup).absolutePath() != CrashRecovery::sessionsDir())
        return {};
    return backup;
}

QStringList sessionBackups(const QJsonObject &session)
{
    const QString project = session.value(QStringLiteral("current_project_path")).toString();
    if (project.isEmpty())
        return {recordedUnsavedBackup(session)};
    QStringList backups{CrashRecovery::projectBackupPath(project)};
    const QString fallback = session.value(QLatin1String(kFallbackKey)).toString();
    if (!fallback.isEmpty() && fallback.endsWith(QLatin1String(kFallbackSuffix))
        && QFileInfo(fallback).absolutePath() == CrashRecovery::sessionsDir())
        backups.append(fallback);
    return backups;
}

// The most recently written of the files that exist (the first on equal times); empty
// when none exists.
QString newestExisting(const QStringList &paths)
{
    QString newest;
    QDateTime newestTime;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (path.isEmpty() || !info.isFile())
            continue;
        if (newest.isEmpty() || info.lastModified() > newestTime) {
            newest = path;
            newestTime = info.lastModified();
        }
    }
    return newest;
}

// Another session's file, read while its lock was tried: `ended` when the lock could be
// taken (its owner is gone). The lock is released again at once.
struct SessionRecord
{
    QString jsonPath;
    QJsonObject session;
    bool ended = false;
};

std::vector<SessionRecord> otherSessions(const QString &dir, const QString &ownId)
{
    std::vector<SessionRecord> records;
    const QFileInfoList files = QDir(dir).entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Unsorted);
    for (const QFileInfo &file : files) {
        const QString id = file.completeBaseName();
        if (id == ownId)
            continue;
        SessionRecord record;
        record.jsonPath = file.absoluteFilePath();
        record.ended = tryTakeLock(dir + QLatin1Char('/') + id + QStringLiteral(".lock")) != nullptr;
        record.session = readJsonObject(record.jsonPath);
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace

CrashRecovery::CrashRecovery(QObject *parent)
    : QObject(parent)
    , m_sessionId(QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

CrashRecovery::~CrashRecovery() = default; // unique_ptr unlocks and removes the lock file

QString CrashRecovery::appDataDir()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dir);
    return dir;
}

QString CrashRecovery::sessionsDir()
{
    const QString dir = appDataDir() + QStringLiteral("/sessions");
    QDir().mkpath(dir);
    return dir;
}

QString CrashRecovery::legacyUnsavedBackupPath()
{
    return appDataDir() + QStringLiteral("/unsaved_autoback.crv");
}

QString CrashRecovery::lockPath() const
{
    return sessionsDir() + QLatin1Char('/') + m_sessionId + QStringLiteral(".lock");
}

QString CrashRecovery::jsonPath() const
{
    return sessionsDir() + QLatin1Char('/') + m_sessionId + QStringLiteral(".json");
}

QString CrashRecovery::unsavedBackupPath() const
{
    return sessionsDir() + QLatin1Char('/') + m_sessionId + QStringLiteral("_unsaved_autoback.crv");
}

QString CrashRecovery::projectBackupPath(const QString &projectPath)
{
    const QFileInfo info(projectPath);
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral("_autoback.crv");
}

void CrashRecovery::removeProjectFiles(const QString &path)
{
    if (path.isEmpty())
        return;
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
}

bool CrashRecovery::isSameProject(const QString &a, const QString &b)
{
    if (a.isEmpty() || b.isEmpty())
        return a.isEmpty() && b.isEmpty();
    const QFileInfo first(a);
    const QFileInfo second(b);
    const QString canonicalFirst = first.canonicalFilePath();
    const QString canonicalSecond = second.canonicalFilePath();
    if (!canonicalFirst.isEmpty() && !canonicalSecond.isEmpty())
        return canonicalFirst == canonicalSecond;
    return QDir::cleanPath(first.absoluteFilePath()) == QDir::cleanPath(second.absoluteFilePath());
}

void discardBackup(const QString &path)
{
    CrashRecovery::removeProjectFiles(path);
}

QString CrashRecovery::autobackPath(const QString &projectPath) const
{
    return projectPath.isEmpty() ? unsavedBackupPath() : projectBackupPath(projectPath);
}

QString CrashRecovery::ownFallbackPath(const QString &projectPath) const
{
    const QString name = QFileInfo(projectPath).completeBaseName().left(kMaxFallbackBaseName);
    return sessionsDir() + QLatin1Char('/') + m_sessionId + QLatin1Char('_') + name + QLatin1String(kFallbackSuffix);
}

QString CrashRecovery::fallbackBackupPath(const QString &projectPath) const
{
    if (projectPath.isEmpty())
        return {};
    if (!m_fallbackPath.isEmpty() && isSameProject(projectPath, m_currentProjectPath))
        return m_fallbackPath;
    return ownFallbackPath(projectPath);
}

bool CrashRecovery::isOwnBackup(const QString &path) const
{
    const auto written = m_writtenBackups.constFind(path);
    return written != m_writtenBackups.constEnd() && written.value() == QFileInfo(path).lastModified();
}

void CrashRecovery::noteBackupWritten(const QString &path)
{
    if (path.isEmpty())
        return;
    const QString fallback = fallbackBackupPath(m_currentProjectPath);
    const bool forCurrentBoard = path == autobackPath(m_currentProjectPath) || path == fallback;
    const bool inSessionsFolder = QFileInfo(path).absolutePath() == sessionsDir();
    if (!forCurrentBoard && inSessionsFolder) {
        // Written for a board this session has left meanwhile (its file was already
        // tidied away when the board moved on): nothing would ever offer it.
        removeProjectFiles(path);
        m_writtenBackups.remove(path);
        return;
    }
    m_writtenBackups.insert(path, QFileInfo(path).lastModified());
    // Beside the project again (its folder accepts writes once more): an older fallback
    // backup of the project is superseded.
    if (!fallback.isEmpty() && path != fallback && QFileInfo::exists(fallback)) {
        removeProjectFiles(fallback);
        m_writtenBackups.remove(fallback);
    }
}

CrashRecovery::BackupChoice CrashRecovery::choiceFromSession(const QString &jsonPath,
                                                             const QString &unsavedFallback)
{
    const QJsonObject session = readJsonObject(jsonPath);
    const QString projectPath = session.value(QStringLiteral("current_project_path")).toString();
    if (projectPath.isEmpty()) {
        QString backup = recordedUnsavedBackup(session);
        if (backup.isEmpty())
            backup = unsavedFallback;
        if (!backup.isEmpty() && QFileInfo::exists(backup))
            return {backup, QString()};
        return {};
    }
    // Beside the project, or in the sessions folder when the project's folder refused
    // it: the latest of those that exist holds the session's last work. It holds work the
    // project lacks only when written after the project's last save: an older one (the
    // session saved after it) is not offered, or recovering it and saving would put older
    // work over that save. It stays on the disk.
    const QString backup = newestExisting(sessionBackups(session));
    const QFileInfo project(projectPath);
    if (!backup.isEmpty() && (!project.isFile() || QFileInfo(backup).lastModified() > project.lastModified()))
        return {backup, absoluteProjectPath(projectPath)};
    return {};
}

void CrashRecovery::start()
{
    if (m_lock)
        return;
    m_startedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);

    auto lock = std::make_unique<QLockFile>(lockPath());
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        m_lock = std::move(lock);
    } else {
        qWarning("CrashRecovery: cannot lock %s error %d", qPrintable(lockPath()), int(lock->error()));
    }

    scanSessions();
    if (m_recoveryBackupPath.isEmpty())
        readLegacySessionFile();
    writeSessionFile();
}

void CrashRecovery::scanSessions()
{
    const QString dir = sessionsDir();
    const QFileInfoList files = QDir(dir).entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Unsorted);

    std::vector<OrphanSession> orphans;
    QSet<QString> liveBackups;
    for (const QFileInfo &file : files) {
        const QString id = file.completeBaseName();
        if (id == m_sessionId)
            continue;
        const QString sessionLock = dir + QLatin1Char('/') + id + QStringLiteral(".lock");
        if (std::unique_ptr<QLockFile> lock = tryTakeLock(sessionLock)) {
            const QString json = file.absoluteFilePath();
            if (!QFileInfo::exists(json))
                continue; // the lock goes with the record: released right here
            OrphanSession orphan;
            orphan.id = id;
            orphan.jsonPath = json;
            orphan.lock = std::move(lock);
            const BackupChoice choice = choiceFromSession(json, QString());
            orphan.backupPath = choice.backupPath;
            orphan.projectPath = choice.projectPath;
            const QJsonObject session = readJsonObject(json);
            const QString project = session.value(QStringLiteral("current_project_path")).toString();
            orphan.relativeProject = !project.isEmpty() && QDir::isRelativePath(project);
            const QString started = session.value(QStringLiteral("started_at")).toString();
            orphan.startedAt = QDateTime::fromString(started, Qt::ISODate);
            if (!orphan.startedAt.isValid())
                orphan.startedAt = QFileInfo(json).lastModified();
            orphans.push_back(std::move(orphan));
        } else {
            // A live session: whatever backup it names is its own.
            for (const QString &backup : sessionBackups(readJsonObject(file.absoluteFilePath())))
                liveBackups.insert(backup);
        }
    }
    liveBackups.remove(QString());

    const OrphanSession *chosen = nullptr;
    for (const OrphanSession &orphan : orphans) {
        if (orphan.backupPath.isEmpty() || liveBackups.contains(orphan.backupPath))
            continue;
        // Strictly later wins: on equal times the first one listed stays.
        if (!chosen || orphan.startedAt > chosen->startedAt)
            chosen = &orphan;
    }
    if (chosen) {
        m_recoveryBackupPath = chosen->backupPath;
        m_recoveryProjectPath = chosen->projectPath;
    }

    // An orphan whose backup may still be offered later keeps its JSON file; backups
    // themselves are never deleted here.
    for (OrphanSession &orphan : orphans) {
        const bool drop = &orphan == chosen || (orphan.backupPath.isEmpty() && !orphan.relativeProject)
            || (chosen && orphan.backupPath == chosen->backupPath) || liveBackups.contains(orphan.backupPath);
        if (drop)
            QFile::remove(orphan.jsonPath);
        orphan.lock->unlock(); // removes the lock file
    }
}

void CrashRecovery::readLegacySessionFile()
{
    const QString legacy = appDataDir() + QLatin1Char('/') + QLatin1String(kLegacySessionFile);
    if (!QFileInfo::exists(legacy))
        return;
    const BackupChoice choice = choiceFromSession(legacy, legacyUnsavedBackupPath());
    m_recoveryBackupPath = choice.backupPath;
    m_recoveryProjectPath = choice.projectPath;
    QFile::remove(legacy);
}

void CrashRecovery::writeSessionFile() const
{
    if (!m_lock || m_shutDown)
        return;
    QJsonObject session;
    session.insert(QStringLiteral("session_id"), m_sessionId);
    session.insert(QStringLiteral("started_at"), m_startedAt);
    session.insert(QStringLiteral("current_project_path"), m_currentProjectPath);
    session.insert(QStringLiteral("unsaved_backup_path"), unsavedBackupPath());
    session.insert(QLatin1String(kFallbackKey), m_fallbackPath);
    session.insert(QStringLiteral("pid"), QCoreApplication::applicationPid());
    QFile file(jsonPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(QJsonDocument(session).toJson(QJsonDocument::Compact));
}

void CrashRecovery::setCurrentProjectPath(const QString &given)
{
    // The session file is read by later starts, from whatever folder they run in.
    const QString path = absoluteProjectPath(given);
    const QString previous = m_currentProjectPath;
    m_currentProjectPath = path;
    if (previous.isEmpty() && !path.isEmpty()) {
        // The board's work now lives in its project file and its backup beside it.
        removeProjectFiles(unsavedBackupPath());
    }
    if (!isSameProject(previous, path)) {
        // The board left its project (or its untitled state): what the backups of the
        // board before held was settled by then (saved, or discarded by the user).
        // The backup beside the project goes too when it holds this session's work (its
        // own, or the recovered one it carried on): left there, a later crash of any
        // session that merely opened the project would offer that settled work again.
        if (!previous.isEmpty()) {
            const QString beside = projectBackupPath(previous);
            if (isOwnBackup(beside))
                removeProjectFiles(beside);
            m_writtenBackups.remove(beside);
        }
        removeProjectFiles(m_fallbackPath);
        m_fallbackPath = path.isEmpty() ? QString() : ownFallbackPath(path);
        if (!m_pendingDeletePath.isEmpty()) {
            removeProjectFiles(m_pendingDeletePath);
            m_pendingDeletePath.clear();
        }
    }
    writeSessionFile();
}

void CrashRecovery::markRecovered()
{
    markRecovered(m_recoveryBackupPath, m_recoveryProjectPath);
}

void CrashRecovery::markRecovered(const QString &backupPath, const QString &projectPath)
{
    if (backupPath.isEmpty())
        return;
    if (backupPath == m_recoveryBackupPath)
        m_recoverySettled = true;
    if (projectPath.isEmpty()) {
        if (!m_pendingDeletePath.isEmpty() && m_pendingDeletePath != backupPath)
            removeProjectFiles(m_pendingDeletePath);
        m_pendingDeletePath = backupPath;
        return;
    }
    if (!isSameProject(projectPath, m_currentProjectPath))
        return;
    if (backupPath == projectBackupPath(projectPath)) {
        // This session carries the file on as its own backup: later auto-backups of the
        // board overwrite it, and it goes when the board leaves the project (unless another
        // session has written it since).
        m_writtenBackups.insert(backupPath, QFileInfo(backupPath).lastModified());
        return;
    }
    // A project's backup from the sessions folder: its folder refused the backup. This
    // session carries on in that same file, so it stays named (by this session's file)
    // until the board is saved elsewhere, left, or closed cleanly.
    if (m_fallbackPath != backupPath)
        removeProjectFiles(m_fallbackPath);
    m_fallbackPath = backupPath;
    writeSessionFile();
}

QString CrashRecovery::abandonedBackupFor(const QString &projectPath)
{
    const QFileInfo project(projectPath);
    if (projectPath.isEmpty() || !project.isFile())
        return {};

    QStringList candidates;
    if (!m_recoverySettled && !m_recoveryProjectPath.isEmpty() && isSameProject(m_recoveryProjectPath, projectPath))
        candidates.append(m_recoveryBackupPath);
    QSet<QString> liveBackups;
    for (const SessionRecord &record : otherSessions(sessionsDir(), m_sessionId)) {
        const QStringList backups = sessionBackups(record.session);
        if (!record.ended) {
            for (const QString &backup : backups)
                liveBackups.insert(backup);
        } else if (isSameProject(record.session.value(QStringLiteral("current_project_path")).toString(),
                                 projectPath)) {
            candidates.append(backups);
        }
    }

    // Only work the project file does not have yet: a backup older than the last save
    // holds nothing new.
    const QDateTime saved = project.lastModified();
    QStringList newer;
    for (const QString &backup : std::as_const(candidates)) {
        if (!backup.isEmpty() && !liveBackups.contains(backup) && !isOwnBackup(backup)
            && QFileInfo(backup).lastModified() > saved)
            newer.append(backup);
    }
    return newestExisting(newer);
}

void CrashRecovery::settleAbandonedBackup(const QString &backupPath, const QString &projectPath)
{
    if (backupPath.isEmpty())
        return;
    if (backupPath == m_recoveryBackupPath)
        m_recoverySettled = true;
    for (const SessionRecord &record : otherSessions(sessionsDir(), m_sessionId)) {
        if (record.ended
            && isSameProject(record.session.value(QStringLiteral("current_project_path")).toString(), projectPath)
            && sessionBackups(record.session).contains(backupPath))
            QFile::remove(record.jsonPath);
    }
}

void CrashRecovery::shutdownClean()
{
    if (m_shutDown)
        return;
    if (!m_pendingDeletePath.isEmpty()) {
        removeProjectFiles(m_pendingDeletePath);
        m_pendingDeletePath.clear();
    }

    const QString unsaved = unsavedBackupPath();
    if (QFileInfo::exists(unsaved)) {
        const QString target = legacyUnsavedBackupPath();
        removeProjectFiles(target);
        if (QFile::rename(unsaved, target)) {
            for (const char *companion : {"-wal", "-shm"}) {
                const QString from = unsaved + QLatin1String(companion);
                if (QFileInfo::exists(from))
                    QFile::rename(from, target + QLatin1String(companion));
            }
        } else {
            qWarning("CrashRecovery: cannot move %s to %s", qPrintable(unsaved), qPrintable(target));
        }
        removeProjectFiles(unsaved);
    }

    // A project's fallback backup is no longer needed once unsaved changes are settled
    // (its session file, the only thing naming it, goes below).
    removeProjectFiles(m_fallbackPath);

    QFile::remove(jsonPath());
    m_lock.reset();
    m_shutDown = true;
}
