/*
 * Runs one poll loop on its own thread that accepts clients, reads each request head and sends the
 * reply set for its path. A reply leaves by one of two ways: sendOn() sends it from hold to hold,
 * stream() sends made or trickled bodies piece by piece. The test's thread talks to the loop
 * through the mutex-guarded maps and counters, and wakes it with a byte in a pipe. The connections
 * belong to the server thread alone, until the destructor has joined it.
 */
#include "LocalHttpServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvana::test {

// One client connection: the request head read so far, then the reply and how far it is.
struct LocalHttpServer::Connection
{
    int fd = -1;
    QByteArray head;
    bool answered = false;
    QString path;
    Reply reply;
    // Body bytes passed by sendOn(); stream() counts its own in streamed.
    int sent = 0;
    // Index into the reply's sorted holds of the next one to stop at.
    int nextHold = 0;
    bool waiting = false; // stopped at a hold
    bool finished = false; // the whole reply is out (the connection is then closed)
    // The descriptor is closed, but the entry stays in the list until the server is destroyed, so
    // each pass over the connections has to check this first.
    bool closed = false;
    bool streaming = false; // a made or trickled body is going out
    qint64 streamed = 0;    // body bytes of it sent
    std::chrono::steady_clock::time_point nextPiece; // when the next trickled piece is due
};

namespace {

const char *reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    default: return "Status";
    }
}

// Writes everything; false when the client has gone.
bool sendAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL: a client that has gone gives an error here instead of a SIGPIPE, which
        // would end the test process.
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

LocalHttpServer::LocalHttpServer()
{
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname() below reads back which one it was.
    address.sin_port = 0;
    ::bind(listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(listenFd, 16);
    socklen_t length = sizeof address;
    ::getsockname(listenFd, reinterpret_cast<sockaddr *>(&address), &length);
    port = ntohs(address.sin_port);
    // Non-blocking, so that draining the pipe ends when it is empty. Should the pipe fail, poll()
    // ignores the -1 and the loop still turns at its timeout.
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        wakePipe[0] = wakePipe[1] = -1;
    // Started last, since the thread uses the socket and the pipe from its first turn.
    thread = std::thread([this] { serve(); });
}

LocalHttpServer::~LocalHttpServer()
{
    stopping = true;
    if (wakePipe[1] >= 0)
        (void)!::write(wakePipe[1], "x", 1);
    // The descriptors and connections below are in use by the thread until it has ended.
    thread.join();
    for (const auto &c : connections) {
        if (!c->closed)
            ::close(c->fd);
    }
    ::close(listenFd);
    ::close(wakePipe[0]);
    ::close(wakePipe[1]);
}

QString LocalHttpServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
}

// answer() copies the reply when a request comes in, so a change made here reaches later requests,
// not one already being answered.
void LocalHttpServer::setReply(const QString &path, const Reply &reply)
{
    std::lock_guard<std::mutex> lock(mutex);
    replies.insert(path, reply);
}

void LocalHttpServer::release(const QString &path)
{
    std::unique_lock<std::mutex> lock(mutex);
    releaseQueue.append(path);
    // The ticket tells this call's request from earlier ones: the third call waits until
    // releasesDone is at least 3, even if a wake-up for the second comes first.
    const quint64 ticket = ++releasesAsked;
    (void)!::write(wakePipe[1], "x", 1);
    // Returns once the server thread has sent on every held reply of the path.
    releasedCondition.wait(lock, [&] { return releasesDone >= ticket || stopping; });
}

int LocalHttpServer::requestCount(const QString &path) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return requests.value(path);
}

int LocalHttpServer::heldCount(const QString &path) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return held.value(path);
}

int LocalHttpServer::closedByClient() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return clientClosed;
}

qint64 LocalHttpServer::bodyBytesSent(const QString &path) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return bodySent.value(path);
}

// For a connection that ended from the client's side. Takes the mutex itself, so the caller must
// not hold it.
void LocalHttpServer::clientGone(Connection &c)
{
    c.closed = true;
    ::close(c.fd);
    std::lock_guard<std::mutex> lock(mutex);
    if (!c.finished)
        ++clientClosed;
    // A reply that was waiting at a hold no longer counts as held.
    if (c.waiting)
        --held[c.path];
}

void LocalHttpServer::serve()
{
    while (!stopping) {
        // Releases asked for by the test.
        QList<QString> toRelease;
        quint64 asked = 0;
        {
            // The queue and its count are taken under one lock, so asked covers exactly the paths
            // taken so far. A release that arrives later stays queued for the next turn and is not
            // reported as done in this one.
            std::lock_guard<std::mutex> lock(mutex);
            toRelease = std::exchange(releaseQueue, {});
            asked = releasesAsked;
        }
        for (const QString &path : toRelease) {
            for (const auto &c : connections) {
                if (!c->closed && c->waiting && c->path == path) {
                    c->waiting = false;
                    {
                        // Locked for the count alone: sendOn() locks the same mutex, which is not
                        // recursive. It may raise the count again at the next hold, so once
                        // release() returns, heldCount() already tells of that next stop.
                        std::lock_guard<std::mutex> lock(mutex);
                        --held[path];
                    }
                    sendOn(*c);
                }
            }
        }
        if (!toRelease.isEmpty()) {
            std::lock_guard<std::mutex> lock(mutex);
            releasesDone = asked;
            releasedCondition.notify_all();
        }

        // Trickled pieces that are due, and how long until the next one.
        const auto now = std::chrono::steady_clock::now();
        // The longest sleep, in ms; it also bounds how long a stop can go unnoticed without a
        // wake-up.
        int timeoutMs = 100;
        for (const auto &c : connections) {
            if (c->closed || !c->streaming || c->reply.trickleBytes <= 0)
                continue;
            // When the socket takes nothing, nextPiece stays in the past, and the clamp below
            // makes that a new try after 1 ms.
            if (c->nextPiece <= now)
                stream(*c, true);
            if (!c->closed) {
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(c->nextPiece - now).count();
                // Keeps the shortest wait: pieces due in 40 and 15 ms bring the timeout from 100
                // to 40 and then to 15.
                timeoutMs = int(std::clamp<long long>(wait, 1, timeoutMs));
            }
        }

        std::vector<pollfd> fds;
        fds.push_back({listenFd, POLLIN, 0});
        fds.push_back({wakePipe[0], POLLIN, 0});
        std::vector<Connection *> polled;
        for (const auto &c : connections) {
            if (!c->closed) {
                // A made body is sent on whenever the client has taken what was sent.
                const bool pumped = c->streaming && c->reply.trickleBytes <= 0;
                // POLLIN stays asked for after the request is read, because that is how a client
                // hanging up during a hold is noticed. POLLOUT is asked for made bodies only; on
                // an idle connection it would be ready at once and keep the loop spinning.
                fds.push_back({c->fd, short(POLLIN | (pumped ? POLLOUT : 0)), 0});
                polled.push_back(c.get());
            }
        }
        if (::poll(fds.data(), nfds_t(fds.size()), timeoutMs) <= 0)
            continue;
        if (fds[1].revents) {
            char drain[64];
            // Several wake-ups may be read as one; the release queue, not the number of bytes,
            // says what to do.
            while (::read(wakePipe[0], drain, sizeof drain) > 0) {
            }
        }
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                auto c = std::make_unique<Connection>();
                c->fd = fd;
                // Not in polled yet, so its request is read from the next turn on. The pointers in
                // polled stay good when this vector grows, as they point to the connections
                // themselves.
                connections.push_back(std::move(c));
            }
        }
        for (size_t i = 0; i < polled.size(); ++i) {
            Connection &c = *polled[i];
            // The first two entries are the listening socket and the pipe, so connection i is at i
            // + 2.
            const short revents = fds[i + 2].revents;
            if (!revents)
                continue;
            // Only room to write was reported, so there is nothing to receive.
            if (!(revents & (POLLIN | POLLHUP | POLLERR))) {
                stream(c, true);
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;
            if (n <= 0) {
                // The client closed its end (or was killed) before the reply was out.
                clientGone(c);
                continue;
            }
            if (c.streaming && (revents & POLLOUT))
                stream(c, true);
            // What a client sends after its request head is read and dropped.
            if (c.answered)
                continue;
            c.head.append(buffer, n);
            // The head may come in several parts; the blank line marks its end.
            if (c.head.contains("\r\n\r\n"))
                answer(c);
        }
    }
    std::lock_guard<std::mutex> lock(mutex);
    releasedCondition.notify_all();
}

void LocalHttpServer::answer(Connection &c)
{
    c.answered = true;
    const QList<QByteArray> requestLine = c.head.left(c.head.indexOf("\r\n")).split(' ');
    c.path = requestLine.size() >= 2 ? QString::fromLatin1(requestLine.at(1)) : QString();
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++requests[c.path];
        known = replies.contains(c.path);
        if (known)
            c.reply = replies.value(c.path);
    }
    if (!known) {
        c.reply.status = 404;
        c.reply.body = "not found";
        c.reply.contentType = "text/plain";
    }
    // sendOn() walks the holds in order and never goes back.
    std::sort(c.reply.holds.begin(), c.reply.holds.end());
    QByteArray header = "HTTP/1.1 " + QByteArray::number(c.reply.status) + ' ' + reasonPhrase(c.reply.status) + "\r\n";
    header += "Content-Type: " + c.reply.contentType + "\r\n";
    const bool made = c.reply.generatedLength != 0;
    // With a body of 10 bytes, a generatedLength of 1000 states 1000 and one of 0 states 10. An
    // endless body has no length to state, so it ends with the connection.
    if (c.reply.sendLength && !(made && c.reply.generatedLength < 0))
        header += "Content-Length: " + QByteArray::number(made ? c.reply.generatedLength : c.reply.body.size()) + "\r\n";
    if (!c.reply.location.isEmpty())
        header += "Location: " + c.reply.location + "\r\n";
    header += "Connection: close\r\n\r\n";
    if (!sendAll(c.fd, header))
        return;
    if (made || c.reply.trickleBytes > 0) {
        c.streaming = true;
        // Due now, so the first piece follows the header without a wait.
        c.nextPiece = std::chrono::steady_clock::now();
        stream(c, true);
        return;
    }
    sendOn(c);
}

void LocalHttpServer::stream(Connection &c, bool writable)
{
    if (c.closed || !c.streaming || !writable)
        return;
    const qint64 total = c.reply.generatedLength != 0 ? c.reply.generatedLength : c.reply.body.size();
    const bool endless = total < 0;
    const bool trickled = c.reply.trickleBytes > 0;
    // A trickled piece, or as much of a made body as the socket takes now (64 KiB a turn).
    const qint64 want = trickled ? c.reply.trickleBytes : 65536;
    // The last piece is cut to what is left: of 100000 bytes, 34464 after the first full 65536. An
    // empty trickled body gives 0, sends nothing and goes straight to the closing below.
    const qint64 count = endless ? want : std::min(want, total - c.streamed);
    QByteArray piece;
    if (count > 0) {
        piece.reserve(count);
        // The set body goes first, then filler: with 10 body bytes and a count of 65536, the piece
        // is those 10 and 65526 filler bytes.
        if (c.streamed < c.reply.body.size())
            piece = c.reply.body.mid(c.streamed, count);
        if (piece.size() < count)
            piece.append(QByteArray(count - piece.size(), 'U'));
        const ssize_t n = ::send(c.fd, piece.constData(), size_t(piece.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            // The client went away (a killed curl): nothing more is made for it.
            clientGone(c);
            return;
        }
        // The socket may take less than the piece; the next call builds its piece from this
        // offset, so nothing is skipped or sent twice.
        c.streamed += n;
        std::lock_guard<std::mutex> lock(mutex);
        bodySent[c.path] += n;
    }
    // Paces trickled bodies; a made body is paced by POLLOUT instead.
    c.nextPiece = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.reply.trickleIntervalMs);
    if (!endless && c.streamed >= total) {
        c.streaming = false;
        c.finished = true;
        c.closed = true;
        ::shutdown(c.fd, SHUT_WR);
        ::close(c.fd);
    }
}

void LocalHttpServer::sendOn(Connection &c)
{
    const int size = int(c.reply.body.size());
    if (c.nextHold < c.reply.holds.size()) {
        // The hold is kept between what is sent and the body's size. With 10 bytes and holds at 4
        // and 20, the reply stops after 4, then after all 10 with the connection still open, and
        // the next release closes it.
        const int hold = qBound(c.sent, c.reply.holds.at(c.nextHold++), size);
        sendAll(c.fd, c.reply.body.mid(c.sent, hold - c.sent));
        std::lock_guard<std::mutex> lock(mutex);
        bodySent[c.path] += hold - c.sent;
        c.sent = hold;
        c.waiting = true;
        ++held[c.path];
        return;
    }
    sendAll(c.fd, c.reply.body.mid(c.sent));
    {
        std::lock_guard<std::mutex> lock(mutex);
        bodySent[c.path] += size - c.sent;
    }
    c.sent = size;
    c.finished = true;
    c.closed = true;
    ::shutdown(c.fd, SHUT_WR);
    ::close(c.fd);
}

} // namespace corvana::test
