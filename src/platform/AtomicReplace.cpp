#include "platform/AtomicReplace.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Flushes the file's content to the disk; errno on failure.
int syncFileContent(const QByteArray &file)
{
    const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int result = 0;
    if (::fsync(fd) != 0)
        result = errno;
    ::close(fd);
    return result;
}

} // namespace

bool replaceFileAtomically(const QString &from, const QString &to, int *osError)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // The new content must be on the disk before its name replaces the old file's: after
    // a power cut the name could otherwise point at a file whose blocks were never written.
    if (const int syncError = syncFileContent(source)) {
        if (osError)
            *osError = syncError;
        return false;
    }
    if (::rename(source.constData(), target.constData()) != 0) {
        if (osError)
            *osError = errno;
        return false;
    }
    // Make the new directory entry durable; a failure here does not undo the rename.
    const QByteArray folder = QFile::encodeName(QFileInfo(to).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return true;
}
