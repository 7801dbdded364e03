/*
 * Decides from the kernel's memory pressure text whether the system is short of memory; unreadable
 * or unexpected text counts as no signal.
 */
#include "platform/LowMemorySignal.h"

#include <QFile>
#include <QList>

bool parseMemoryPressureStall(const QByteArray &pressure)
{
    const QList<QByteArray> lines = pressure.split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.value(0) != "full")
            continue;
        for (const QByteArray &field : fields) {
            if (!field.startsWith("avg10="))
                continue;
            bool ok = false;
            // Skips the six characters of "avg10=": "full avg10=6.20" gives 6.2, which reaches the
            // limit of 5.0.
            const double percent = field.mid(6).toDouble(&ok);
            return ok && percent >= kFullStallPercent;
        }
    }
    return false;
}

bool lowMemorySignalled()
{
    QFile file(QStringLiteral("/proc/pressure/memory"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return parseMemoryPressureStall(file.readAll());
}
