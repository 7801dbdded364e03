#include "platform/ProcessAlive.h"

#include <cerrno>
#include <csignal>
#include <sys/types.h>

bool isProcessRunning(qint64 pid)
{
    if (pid <= 0 || pid != static_cast<qint64>(static_cast<pid_t>(pid)))
        return false;
    // Signal 0 checks for the process without sending anything; a process of another
    // user answers EPERM, which still means it exists.
    if (::kill(static_cast<pid_t>(pid), 0) == 0)
        return true;
    return errno == EPERM;
}
