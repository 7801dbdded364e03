// While it lives: the thread on which pasted or dropped image data was decoded, as the
// decoder's own log line "raster decode via ..." (category corvana.dragin) tells it. The
// category's debug output is switched on meanwhile; its other lines are dropped.
#pragma once

#include <QLoggingCategory>
#include <QSemaphore>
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
        holding = false;
        released.acquire(released.available());
    }
    QThread *thread() const { return decodingThread.load(); }

    // From now on the decoding thread waits, right after its decode, until release() (or
    // 30 seconds): the decode lasts as long as the test needs.
    void holdDecodes() { holding = true; }
    void release() { released.release(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtDebugMsg && context.category && qstrcmp(context.category, "corvana.dragin") == 0) {
            if (message.startsWith(QLatin1String("raster decode via"))) {
                decodingThread = QThread::currentThread();
                if (holding)
                    released.tryAcquire(1, 30000);
            }
            return;
        }
        if (previous)
            previous(type, context, message);
    }
    static inline QtMessageHandler previous = nullptr;
    static inline std::atomic<QThread *> decodingThread{nullptr};
    static inline std::atomic<bool> holding{false};
    static inline QSemaphore released{0};
};

} // namespace corvana::test
