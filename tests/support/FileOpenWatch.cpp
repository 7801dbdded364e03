/*
 * Queues the folder's open events in an inotify descriptor from construction on. Each call of
 * opened() drains that queue, so a second call reports just what came after the first.
 */
#include "FileOpenWatch.h"

#include <QFile>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace corvana::test {

FileOpenWatch::FileOpenWatch(const QString &folder)
{
    fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd >= 0)
        wd = inotify_add_watch(fd, QFile::encodeName(folder).constData(), IN_OPEN);
}

FileOpenWatch::~FileOpenWatch()
{
    if (fd >= 0)
        ::close(fd);
}

QStringList FileOpenWatch::opened()
{
    QStringList names;
    if (!watching())
        return names;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break; // EAGAIN: nothing more queued
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            // An event about the folder itself has no name.
            if (event->len > 0) {
                const QString name = QFile::decodeName(event->name);
                if (!names.contains(name))
                    names.append(name);
            }
            // len includes the NUL padding after the name, so this lands on the next event's
            // header.
            at += ssize_t(sizeof(inotify_event)) + event->len;
        }
    }
    return names;
}

} // namespace corvana::test
