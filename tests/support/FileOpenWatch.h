// Tells whether anything opened a file in a folder: a file that should never be read on
// another file's say-so (an image an SVG names) is put in a watched folder, and the test
// asks afterwards which of its files were opened. Uses inotify, so an open by any thread
// of the process (Qt's readers open files themselves) is seen.
#pragma once

#include <QString>
#include <QStringList>

namespace corvana::test {

class FileOpenWatch
{
public:
    explicit FileOpenWatch(const QString &folder);
    ~FileOpenWatch();
    FileOpenWatch(const FileOpenWatch &) = delete;
    FileOpenWatch &operator=(const FileOpenWatch &) = delete;

    bool watching() const { return fd >= 0 && wd >= 0; }
    // The names of the folder's files opened since the watch began (or since the last
    // call), in the order of their first opening.
    QStringList opened();

private:
    int fd = -1;
    int wd = -1;
};

} // namespace corvana::test
