/*
 * Mounts a size-limited tmpfs over a temporary folder for the object's lifetime, and writes filler
 * files. A refused mount leaves a message instead of stopping the test, and remounting and
 * unmounting act only after a successful mount.
 */
#include "TmpfsMount.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace corvana::test {

TmpfsMount::TmpfsMount(qint64 sizeBytes)
{
    if (!dir.isValid()) {
        failure = QStringLiteral("no temporary folder");
        return;
    }
    const QByteArray target = QFile::encodeName(dir.path());
    const QByteArray options = "size=" + QByteArray::number(sizeBytes);
    if (::mount("tmpfs", target.constData(), "tmpfs", 0, options.constData()) != 0) {
        failure = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    mounted = true;
}

TmpfsMount::~TmpfsMount()
{
    // This runs before the member `dir` is destroyed and deletes its folder; MNT_DETACH detaches
    // the mount even while files on it are open.
    if (mounted)
        ::umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH);
}

bool TmpfsMount::remountReadOnly()
{
    return mounted
        && ::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

bool writeFiller(const QString &path, qint64 bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The fixed seed gives the same bytes in every run.
    QRandomGenerator random(7);
    QByteArray chunk(65536, Qt::Uninitialized);
    qint64 left = bytes;
    while (left > 0) {
        random.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        // The last chunk is cut short: 70000 bytes are written as 65536 and 4464.
        const qint64 n = qMin<qint64>(left, chunk.size());
        if (file.write(chunk.constData(), n) != n)
            return false;
        left -= n;
    }
    // QFile buffers writes, so a full disk may show only at the flush.
    return file.flush();
}

} // namespace corvana::test
