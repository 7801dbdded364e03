// Crash reports: when the program crashes (a fatal signal, an abort, an exception nothing
// catches, a pure virtual call) a text report of the process is written into a private
// folder, the user is told where it is, and the process ends by the original signal.
#pragma once

#include <QString>

// The folder of the crash reports: <local state folder>/Corvana/crashes.
QString crashDumpFolder();

// Prepares the folder (mode 0700, the five newest reports kept), the dump thread and the
// process-wide crash hooks. Called once by main before the application object exists.
void installCrashHandler();

// The notice mode: when the command line is "<program> --crash-notice <report path>",
// shows the crash notice in a message box (the path empty: no report could be saved),
// sets *exitCode and returns true. Otherwise returns false at once.
bool runCrashNoticeMode(int argc, char **argv, int *exitCode);

// The notice's text for a report at `path`, or for no report when `path` is empty.
QString crashNoticeText(const QString &path);
