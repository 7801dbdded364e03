// While it lives: the thread on which pasted or dropped image data was decoded, as the
// decoder's own log line "raster decode via ..." (category corvana.dragin) tells it. The
// category's debug output is switched on meanwhile; its other lines are dropped.
#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QThread>
#include <QtGlobal>

#include <atomic>

namespace corvana::test {

class DecodeThreadLog
{
public:
    DecodeThreadLog()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("corvana.dragin.debug=true"));
        previous = qInstallMessageHandler(&DecodeThreadLog::handle);
    }
    ~DecodeThreadLog()
    {
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        decodingThread = nullptr;
    }
    QThread *thread() const { return decodingThread.load(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtDebugMsg && context.category && qstrcmp(context.category, "corvana.dragin") == 0) {
            if (message.startsWith(QLatin1String("raster decode via")))
                decodingThread = QThread::currentThread();
            return;
        }
        if (previous)
            previous(type, context, message);
    }
    static inline QtMessageHandler previous = nullptr;
    static inline std::atomic<QThread *> decodingThread{nullptr};
};

} // namespace corvana::test
