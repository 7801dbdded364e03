// A small HTTP/1.1 server on 127.0.0.1 for tests of programs that download (curl): each
// path answers with a set reply, and a reply may stop part-way until the test releases
// it, so a download can be held running for as long as a test needs. A reply may also be
// a huge or endless body made while it is sent (never held whole), or a small body sent a
// few bytes at a time. Plain sockets on a thread of its own, so that a client blocking the
// test's GUI thread is still answered.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvana::test {

class LocalHttpServer
{
public:
    struct Reply
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/octet-stream";
        QByteArray location;    // a Location header (redirects) when not empty
        bool sendLength = true; // false: no Content-Length, the body ends with the connection
        // Body offsets at which the reply stops until release() (0 holds before the first
        // body byte); each release sends on to the next one, the last to the end.
        QList<int> holds;
        // Not 0: the body is `body` followed by filler bytes up to this many bytes in all,
        // made while it is sent; -1 never ends. The stated length is this one. No holds.
        qint64 generatedLength = 0;
        // Above 0: the body goes out this many bytes at a time, one piece every
        // `trickleIntervalMs`. No holds.
        int trickleBytes = 0;
        int trickleIntervalMs = 0;
    };

    // Listens on a free port of 127.0.0.1 at once.
    LocalHttpServer();
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer &) = delete;
    LocalHttpServer &operator=(const LocalHttpServer &) = delete;

    // "http://127.0.0.1:<port>" followed by the path (which starts with "/").
    QString url(const QString &path) const;
    // The reply for the path; unknown paths answer 404.
    void setReply(const QString &path, const Reply &reply);
    // Every reply of the path that waits at a hold goes on to its next hold (or its end).
    void release(const QString &path);
    // Requests received for the path so far.
    int requestCount(const QString &path) const;
    // Replies of the path now waiting at a hold.
    int heldCount(const QString &path) const;
    // Connections the clients have closed (a killed client closes its connections).
    int closedByClient() const;
    // Body bytes sent so far for the path (all its replies together).
    qint64 bodyBytesSent(const QString &path) const;

private:
    struct Connection;
    void serve();
    void answer(Connection &c);
    void sendOn(Connection &c);
    // Sends the next part of a made or trickled body; `writable`: the socket has room.
    void stream(Connection &c, bool writable);
    void clientGone(Connection &c);

    int listenFd = -1;
    int wakePipe[2] = {-1, -1};
    quint16 port = 0;
    std::thread thread;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    std::condition_variable releasedCondition;
    QHash<QString, Reply> replies;
    QHash<QString, int> requests;
    QHash<QString, int> held;
    QHash<QString, qint64> bodySent;
    QList<QString> releaseQueue; // paths to release, taken by the server thread
    quint64 releasesDone = 0;
    quint64 releasesAsked = 0;
    int clientClosed = 0;
    std::vector<std::unique_ptr<Connection>> connections; // server thread only
};

} // namespace corvana::test
