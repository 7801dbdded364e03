// A FIFO that tells whether anybody opened it for reading. HTML may name a FIFO as an
// image or style sheet; a reader of such a file blocks until a writer comes, so the tests
// that check that HTML never reaches the file system use one of these.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <thread>

namespace corvana::test {

class FifoWatch
{
public:
    // Makes the FIFO at `path` (see created()) and starts watching it: a thread opens it
    // for writing, which returns only once somebody opens it for reading. Nothing is
    // written, so such a reader sees the end at once and never hangs.
    explicit FifoWatch(const QString &path);
    // With `everyOpen`, every opening for reading is answered (each reader sees the end
    // at once), not only the first: a reader that opens the FIFO again never hangs.
    FifoWatch(const QString &path, bool everyOpen);
    ~FifoWatch();
    bool created() const { return made; }
    // Ends the watch (opening the FIFO for reading ourselves); true when somebody else
    // opened it before. Called again, answers the same.
    bool finish();

private:
    QByteArray fifo;
    bool made = false;
    bool finished = false;
    std::thread thread;
    std::atomic<bool> releasing{false};
    std::atomic<bool> readBySomeone{false};
    bool serveEveryOpen = false;
};

} // namespace corvana::test
