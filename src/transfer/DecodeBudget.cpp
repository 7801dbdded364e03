#include "transfer/DecodeBudget.h"

#include "platform/SystemMemory.h"

#include <QtNumeric>

qint64 ramBudgetForTotal(qint64 totalPhysicalBytes)
{
    // Signed 64-bit arithmetic, rounding towards zero; a total near the top of the range
    // is divided first so that the multiplication cannot overflow.
    const qint64 total = qMax<qint64>(totalPhysicalBytes, 0);
    const qint64 share = total / 16 * 3 + (total % 16) * 3 / 16;
    return qMax(share, kMinRamBudgetBytes);
}

qint64 ramBudgetBytes()
{
    // A function-local static is initialised once, thread-safely, on the first call.
    static const qint64 budget = ramBudgetForTotal(queryPhysicalMemory().totalBytes);
    return budget;
}

bool fitsBudget(QSize size, int frames, qint64 budgetBytes)
{
    if (size.isEmpty())
        return true;
    const qint64 frameCount = qMax(frames, 1);
    qint64 bytes = 0;
    if (qMulOverflow(qint64(size.width()), qint64(size.height()), &bytes)
        || qMulOverflow(bytes, qint64(4), &bytes) || qMulOverflow(bytes, frameCount, &bytes)) {
        return false;
    }
    return bytes <= budgetBytes;
}

bool fitsRamBudget(QSize size, int frames)
{
    return fitsBudget(size, frames, ramBudgetBytes());
}
