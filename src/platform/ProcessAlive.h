// Whether a process of this machine is still running, for files named after the process
// that wrote them (a save's temporary file carries its writer's process id).
#pragma once

#include <QtGlobal>

// True while a process with the id `pid` exists (also when it belongs to another user);
// false when there is none or the id is not a valid process id.
bool isProcessRunning(qint64 pid);
