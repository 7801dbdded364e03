/*
 * Reads or checks a path by its native bytes and accepts regular files only. readRegularFile opens
 * first, judges the open descriptor, and gathers the content in a local array that reaches the
 * caller only after the last read succeeded. regularFileStatus answers from stat alone.
 */
#include "platform/RegularFile.h"

#include "platform/NativeFileNames.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

RegularFileRead readRegularFile(const QString &path, qint64 maxBytes, QByteArray *bytes)
{
    bytes->clear();
    const QByteArray native = nativePathBytes(path);
    // O_NONBLOCK: opening a FIFO without a writer returns at once instead of waiting.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return RegularFileRead::Missing;
    struct stat info = {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return RegularFileRead::Failed;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return RegularFileRead::NotRegular;
    }
    // A file of exactly maxBytes is still accepted.
    if (qint64(info.st_size) > maxBytes) {
        ::close(fd);
        return RegularFileRead::TooLarge;
    }
    QByteArray data;
    // The size is only a hint for the allocation; the loop below reads until read returns 0,
    // whatever the size said.
    data.reserve(qsizetype(info.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return RegularFileRead::Failed;
        }
        if (got == 0)
            break;
        // The file may grow while it is read.
        if (qint64(data.size()) + got > maxBytes) {
            ::close(fd);
            return RegularFileRead::TooLarge;
        }
        data.append(chunk, qsizetype(got));
    }
    ::close(fd);
    *bytes = std::move(data);
    return RegularFileRead::Ok;
}

RegularFileRead regularFileStatus(const QString &path)
{
    // stat, not open: opening some devices has effects of its own.
    const QByteArray native = nativePathBytes(path);
    struct stat info = {};
    // A missing name, a file used as a folder and a folder that may not be searched count as
    // Missing. Other errors, such as a loop of links, are Failed.
    if (::stat(native.constData(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR || errno == EACCES ? RegularFileRead::Missing
                                                                       : RegularFileRead::Failed;
    return S_ISREG(info.st_mode) ? RegularFileRead::Ok : RegularFileRead::NotRegular;
}
