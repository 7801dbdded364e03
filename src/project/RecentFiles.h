// The recent-projects list (settings key "recentFiles"): absolute paths, newest first,
// at most 10. Every call reads or writes the settings store itself, so all windows of
// the program share one list.
#pragma once

#include <QString>
#include <QStringList>

class RecentFiles
{
public:
    static constexpr int kMaxEntries = 10;

    // The stored absolute paths whose files still exist (the store is not rewritten).
    static QStringList list();
    // Puts absoluteProjectPath(path) first, removing other entries equal to it and
    // entries whose files are gone, and keeps the first kMaxEntries.
    static void add(const QString &path);
    // Stores an empty list.
    static void clear();
};
