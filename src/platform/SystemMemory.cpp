/*
 * Reads the memory figures of the machine and of this process from /proc, and narrows the
 * machine's to the cgroup limit where one applies. The query functions gather the text and hand it
 * to parsers that touch no file and keep no state. A file that cannot be opened arrives as empty
 * text and a missing field as -1, and the parsers turn both into their fallbacks.
 */
#include "platform/SystemMemory.h"

#include <QFile>
#include <QList>

namespace {

QByteArray readProcFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // /proc and /sys files report a size of 0; readAll reads until the end regardless.
    return file.readAll();
}

// The value in bytes of a "Key:   123 kB" line, or -1 when the key is absent.
qint64 kibField(const QByteArray &text, const QByteArray &key)
{
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray &line : lines) {
        const int colon = line.indexOf(':');
        // The whole key must match, so a longer key that merely contains it is passed over.
        if (colon <= 0 || line.left(colon).trimmed() != key)
            continue;
        const QList<QByteArray> parts = line.mid(colon + 1).simplified().split(' ');
        bool ok = false;
        const qint64 value = parts.value(0).toLongLong(&ok);
        if (!ok || value < 0)
            return -1;
        // "MemTotal:   16 kB" is cut down to "16" and becomes 16384 bytes.
        return value * 1024;
    }
    return -1;
}

// The unified (v2) cgroup of this process from /proc/self/cgroup ("0::/path"), or empty.
QByteArray unifiedCgroupPath()
{
    const QList<QByteArray> lines = readProcFile(QStringLiteral("/proc/self/cgroup")).split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("0::"))
            return line.mid(3).trimmed();
    }
    return QByteArray();
}

} // namespace

PhysicalMemory parseMeminfo(const QByteArray &meminfo)
{
    PhysicalMemory memory;
    const qint64 total = kibField(meminfo, "MemTotal");
    const qint64 available = kibField(meminfo, "MemAvailable");
    // Without both figures the result stays as it was constructed; an available amount of 0 is a
    // valid reading.
    if (total <= 0 || available < 0)
        return memory;
    memory.totalBytes = total;
    memory.availableBytes = qMin(available, total);
    return memory;
}

PhysicalMemory applyCgroupLimit(PhysicalMemory machine, const QByteArray &memoryMax, const QByteArray &memoryCurrent)
{
    if (!machine.isValid())
        return machine;
    bool ok = false;
    const qint64 limit = memoryMax.trimmed().toLongLong(&ok);
    // "max" and empty text are no numbers, so they leave the machine's figures as they are, as
    // does a limit that is not below the total.
    if (!ok || limit <= 0 || limit >= machine.totalBytes)
        return machine;
    qint64 used = memoryCurrent.trimmed().toLongLong(&ok);
    // An unreadable usage counts as 0, so the limit still applies.
    if (!ok || used < 0)
        used = 0;
    machine.totalBytes = limit;
    // The smaller amount wins: a limit of 4 GiB with 3 in use leaves 1, even if the machine has 8
    // available. Usage above the limit gives 0.
    machine.availableBytes = qMin(machine.availableBytes, qMax<qint64>(limit - used, 0));
    return machine;
}

ProcessMemory parseProcessStatus(const QByteArray &status)
{
    ProcessMemory memory;
    memory.rssBytes = qMax<qint64>(kibField(status, "VmRSS"), 0);
    memory.peakRssBytes = qMax<qint64>(kibField(status, "VmHWM"), 0);
    const qint64 anon = kibField(status, "RssAnon");
    const qint64 swap = kibField(status, "VmSwap");
    // Each absent field is raised from -1 to 0 before adding, so it cannot reduce the sum.
    memory.privateBytes = qMax<qint64>(anon, 0) + qMax<qint64>(swap, 0);
    return memory;
}

PhysicalMemory queryPhysicalMemory()
{
    const PhysicalMemory machine = parseMeminfo(readProcFile(QStringLiteral("/proc/meminfo")));
    const QByteArray cgroup = unifiedCgroupPath();
    if (cgroup.isEmpty())
        return machine;
    const QString dir = QStringLiteral("/sys/fs/cgroup") + QString::fromLocal8Bit(cgroup);
    // The root cgroup has no memory.max; a nested one without a limit reads "max".
    return applyCgroupLimit(machine, readProcFile(dir + QStringLiteral("/memory.max")),
                            readProcFile(dir + QStringLiteral("/memory.current")));
}

ProcessMemory queryProcessMemory()
{
    return parseProcessStatus(readProcFile(QStringLiteral("/proc/self/status")));
}
