#include "FifoWatch.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvana::test {

FifoWatch::FifoWatch(const QString &path)
    : fifo(QFile::encodeName(path))
{
    made = ::mkfifo(fifo.constData(), 0600) == 0;
    if (!made)
        return;
    thread = std::thread([this] {
        const int fd = ::open(fifo.constData(), O_WRONLY);
        if (!releasing.load())
            readBySomeone.store(true);
        if (fd >= 0)
            ::close(fd);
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
        releasing.store(true);
        const int fd = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
        thread.join();
        if (fd >= 0)
            ::close(fd);
    }
    return readBySomeone.load();
}

} // namespace corvana::test
