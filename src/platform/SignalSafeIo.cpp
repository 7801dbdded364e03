/*
 * A full-length write and a clock reading, built on system calls alone.
 */
#include "platform/SignalSafeIo.h"

#include <cerrno>
#include <ctime>
#include <unistd.h>

bool writeAll(int fd, const char *data, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // After a partial write only the rest is sent: 4 of 10 bytes written leaves 6.
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

long long signalSafeMonotonicMs()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}
