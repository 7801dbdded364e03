// The optional log file: when CORVANA_LOG_FILE names a file, every Qt log message of
// the process is appended to it as one time-stamped line.
#pragma once

#include <QString>
#include <QtGlobal>

class QMessageLogContext;

// Value of CORVANA_LOG_FILE decoded from the local 8-bit encoding; empty when unset.
QString logFilePathFromEnvironment();

// Opens (creating when needed) the file for appending and, only when that succeeded,
// installs logMessageHandler as the process's message handler. An empty path or a
// file that cannot be opened (for example in a folder that does not exist) installs
// nothing and leaves Qt's default output in force. Calling it again switches files.
bool installLogFile(const QString &path);

// Appends "<local time, ISO 8601 with ms> <message>\n" and flushes it before returning.
// Safe from any thread: one process-wide mutex keeps every line whole.
void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
