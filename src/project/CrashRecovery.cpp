#include "project/CrashRecovery.h"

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

void discardBackup(const QString &path)
{
    CrashRecovery::removeProjectFiles(path);
}

QString CrashRecovery::autobackPath(const QString &projectPath) const
{
    return projectPath.isEmpty() ? unsavedBackupPath() : projectBackupPath(projectPath);
}

CrashRecovery::BackupChoice CrashRecovery::choiceFromSession(const QString &jsonPath,
                                                             const QString &unsavedFallback)
{
    const QJsonObject session = readJsonObject(jsonPath);
    const QString projectPath = session.value(QStringLiteral("current_project_path")).toString();
    if (projectPath.isEmpty()) {
        QString backup = session.value(QStringLiteral("unsaved_backup_path")).toString();
        if (backup.isEmpty())
            backup = unsavedFallback;
        if (!backup.isEmpty() && QFileInfo::exists(backup))
            return {backup, QString()};
        return {};
    }
    const QString backup = projectBackupPath(projectPath);
    if (QFileInfo::exists(backup))
        return {backup, projectPath};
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
            const QString started = readJsonObject(json).value(QStringLiteral("started_at")).toString();
            orphan.startedAt = QDateTime::fromString(started, Qt::ISODate);
            if (!orphan.startedAt.isValid())
                orphan.startedAt = QFileInfo(json).lastModified();
            orphans.push_back(std::move(orphan));
        } else {
            // A live session: whatever backup it names is its own.
            const QJsonObject session = readJsonObject(file.absoluteFilePath());
            const QString project = session.value(QStringLiteral("current_project_path")).toString();
            liveBackups.insert(project.isEmpty()
                                   ? session.value(QStringLiteral("unsaved_backup_path")).toString()
                                   : projectBackupPath(project));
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
        const bool drop = &orphan == chosen || orphan.backupPath.isEmpty()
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
    session.insert(QStringLiteral("pid"), QCoreApplication::applicationPid());
    QFile file(jsonPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(QJsonDocument(session).toJson(QJsonDocument::Compact));
}

void CrashRecovery::setCurrentProjectPath(const QString &path)
{
    const bool hadNoProject = m_currentProjectPath.isEmpty();
    m_currentProjectPath = path;
    if (hadNoProject && !path.isEmpty()) {
        // The board's work now lives in its project file and its backup beside it.
        removeProjectFiles(unsavedBackupPath());
        if (!m_pendingDeletePath.isEmpty()) {
            removeProjectFiles(m_pendingDeletePath);
            m_pendingDeletePath.clear();
        }
    }
    writeSessionFile();
}

void CrashRecovery::markRecovered()
{
    if (!m_recoveryBackupPath.isEmpty() && m_recoveryProjectPath.isEmpty())
        m_pendingDeletePath = m_recoveryBackupPath;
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

    QFile::remove(jsonPath());
    m_lock.reset();
    m_shutDown = true;
}
