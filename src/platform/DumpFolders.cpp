/*
 * Supplies the crash path with private folders, clean-up of old reports and a local time that
 * needs no locks. The time works in two steps: the UTC offset is stored in advance by a normal
 * library call, and later only added to the system clock and split into fields by integer
 * arithmetic.
 */
#include "platform/DumpFolders.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stays 0, meaning UTC, until prepareLocalTime has run.
long utcOffsetSeconds = 0;

} // namespace

QString localStateFolder()
{
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!state.isEmpty())
        return state;
    return QDir::homePath() + QStringLiteral("/.local/state");
}

bool makePrivateFolder(const QString &path)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString sofar;
    for (const QString &part : parts) {
        sofar += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(sofar);
        // A parent that already exists is accepted and keeps its mode.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    const QByteArray native = QFile::encodeName(clean);
    // lstat does not follow links, so a symbolic link as the last part is refused.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // A folder left by an older version or made by hand keeps no wider rights.
    if ((st.st_mode & 0777) != 0700 && st.st_uid == ::geteuid())
        ::chmod(native.constData(), 0700);
    return true;
}

void pruneDumpFiles(const QString &folder, int keep)
{
    const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.dmp")},
                                                           QDir::Files | QDir::NoSymLinks | QDir::Hidden,
                                                           QDir::Time);
    // QDir::Time sorts newest first: with 5 files and keep 3, indexes 3 and 4 go.
    for (int i = keep; i < files.size(); ++i)
        QFile::remove(files.at(i).absoluteFilePath());
}

void prepareLocalTime()
{
    const time_t now = ::time(nullptr);
    struct tm local {};
    if (::localtime_r(&now, &local))
        utcOffsetSeconds = local.tm_gmtoff;
}

CalendarTime localCalendarTime()
{
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    const long long seconds = static_cast<long long>(ts.tv_sec) + utcOffsetSeconds;
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    // Division rounds toward zero; one second before 1970 must become day -1, second 86399.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year, so they belong to the next calendar year.
    const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
    return CalendarTime{year, month, day, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                        static_cast<int>(rest % 60), static_cast<int>(ts.tv_nsec / 1000000)};
}
