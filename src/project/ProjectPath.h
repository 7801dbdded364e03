// The one form in which the program keeps a project's path: absolute, so that a path
// given relative to the folder the program was started from (on the command line) still
// names the same file when it is read back by a process started elsewhere, and clean, so
// that one file is remembered under one name.
#pragma once

#include <QString>

// `path` made absolute against the current folder, with "." and ".." parts and doubled
// separators removed. When the file's folder exists, the folder is taken as the file
// system resolves it (symbolic links in the folder part followed, so "link/../x" means
// what the system means by it); the file name itself is kept as given, so a link to a
// project file stays that link. Empty for an empty path.
QString absoluteProjectPath(const QString &path);
