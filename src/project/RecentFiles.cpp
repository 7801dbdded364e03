#include "project/RecentFiles.h"

#include <QFileInfo>
#include <QSettings>

namespace {
const char kRecentFilesKey[] = "recentFiles";
}

QStringList RecentFiles::list()
{
    const QStringList stored = QSettings().value(QLatin1String(kRecentFilesKey), QStringList()).toStringList();
    QStringList existing;
    for (const QString &path : stored) {
        if (QFileInfo::exists(path))
            existing.append(path);
    }
    return existing;
}

void RecentFiles::add(const QString &path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QStringList paths = list();
    paths.removeAll(absolute);
    paths.prepend(absolute);
    while (paths.size() > kMaxEntries)
        paths.removeLast();
    QSettings().setValue(QLatin1String(kRecentFilesKey), paths);
}

void RecentFiles::clear()
{
    QSettings().setValue(QLatin1String(kRecentFilesKey), QStringList());
}
