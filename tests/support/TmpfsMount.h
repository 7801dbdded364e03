// A small tmpfs mounted for one test (a nearly full disk on demand). Needs root; when the
// mount is refused, isMounted() is false and the test decides what to do.
#pragma once

#include <QString>
#include <QTemporaryDir>

namespace corvana::test {

class TmpfsMount
{
public:
    explicit TmpfsMount(qint64 sizeBytes);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;

    bool isMounted() const { return mounted; }
    QString path() const { return dir.path(); }
    QString filePath(const QString &name) const { return dir.filePath(name); }
    QString error() const { return failure; }
    // Makes the file system read-only (as a write-protected volume is).
    bool remountReadOnly();

private:
    QTemporaryDir dir;
    bool mounted = false;
    QString failure;
};

// Writes `bytes` of incompressible data to the file (to fill a disk).
bool writeFiller(const QString &path, qint64 bytes);

} // namespace corvana::test
