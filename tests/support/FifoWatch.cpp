/*
 * Lets a background thread block in opening a FIFO for writing until a reader appears, and records
 * whether that reader came from outside. finish() gets the thread out by playing the reader
 * itself.
 */
#include "FifoWatch.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvana::test {

FifoWatch::FifoWatch(const QString &path)
    : FifoWatch(path, false)
{
}

FifoWatch::FifoWatch(const QString &path, bool everyOpen)
    : fifo(QFile::encodeName(path))
    , serveEveryOpen(everyOpen)
{
    made = ::mkfifo(fifo.constData(), 0600) == 0;
    if (!made)
        return;
    thread = std::thread([this] {
        do {
            const int fd = ::open(fifo.constData(), O_WRONLY);
            if (!releasing.load())
                readBySomeone.store(true);
            if (fd >= 0)
                ::close(fd);
        } while (serveEveryOpen && !releasing.load());
    });
}

FifoWatch::~FifoWatch()
{
    finish();
}

bool FifoWatch::finish()
{
    if (made && !finished) {
        finished = true;
        // Set before the opening below, so the thread does not count it.
        releasing.store(true);
        // Held until after the join, so a thread still on its way to open() gets through.
        const int fd = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
        thread.join();
        if (fd >= 0)
            ::close(fd);
    }
    return readBySomeone.load();
}

} // namespace corvana::test
