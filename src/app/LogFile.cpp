#include "app/LogFile.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTextStream>

#include <memory>

namespace {

// Created on first need and kept until process exit, so a message logged from a
// worker during shutdown never meets a destroyed file.
struct LogFileState
{
    QMutex mutex;
    std::unique_ptr<QFile> file;
};

LogFileState &logState()
{
    static LogFileState *state = new LogFileState; // intentionally never destroyed
    return *state;
}

} // namespace

QString logFilePathFromEnvironment()
{
    return QString::fromLocal8Bit(qgetenv("CORVANA_LOG_FILE"));
}

bool installLogFile(const QString &path)
{
    if (path.isEmpty())
        return false;
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return false;
    LogFileState &state = logState();
    {
        QMutexLocker lock(&state.mutex);
        state.file = std::move(file);
    }
    qInstallMessageHandler(logMessageHandler);
    return true;
}

void logMessageHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    LogFileState &state = logState();
    QMutexLocker lock(&state.mutex);
    if (!state.file)
        return;
    {
        QTextStream stream(state.file.get());
        stream.setEncoding(QStringConverter::Utf8);
        stream << QDateTime::currentDateTime().toString(Qt::ISODateWithMs) << ' ' << message << '\n';
    } // the stream writes its buffer when it goes out of scope
    state.file->flush();
}
