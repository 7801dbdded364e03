#include "project/RecentFiles.h"

#include "project/ProjectPath.h"

#include <QDir>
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
        // A relative entry would name a different file from each start folder.
        if (!QDir::isRelativePath(path) && QFileInfo::exists(path))
            existing.append(path);
    }
    return existing;
}

void RecentFiles::add(const QString &path)
{
    const QString absolute = absoluteProjectPath(path);
    // Entries written by older versions may name the same file another way.
    QStringList paths;
    for (const QString &entry : list())
        paths.append(absoluteProjectPath(entry));
    paths.removeDuplicates();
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
