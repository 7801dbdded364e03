#include "transfer/DecodeBudget.h"

#include "platform/SystemMemory.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QtNumeric>

#include <atomic>

namespace {

// 0: new ledgers take ramBudgetBytes().
std::atomic<qint64> defaultLimitOverride{0};

} // namespace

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

bool fitsDecodeBudget(qint64 bytes)
{
    return bytes >= 0 && bytes <= DecodeBudget::defaultLimit();
}

QString tooLargeImageHint()
{
    // The canvas's own words for the refusal (its translation context).
    return QCoreApplication::translate("ImageCanvas", "The image is too large - please reduce the size and try again");
}

DecodeBudget::DecodeBudget(qint64 limit)
    : limitBytes(qMax<qint64>(limit, 0))
{
}

bool DecodeBudget::take(qint64 bytes)
{
    if (bytes <= 0)
        return true;
    QMutexLocker lock(&mutex);
    // Written as a difference, so a share near the top of the range cannot overflow.
    if (bytes > limitBytes - takenBytes) {
        ++refusedCount;
        return false;
    }
    takenBytes += bytes;
    return true;
}

void DecodeBudget::giveBack(qint64 bytes)
{
    if (bytes <= 0)
        return;
    QMutexLocker lock(&mutex);
    takenBytes = qMax<qint64>(takenBytes - bytes, 0);
}

qint64 DecodeBudget::taken() const
{
    QMutexLocker lock(&mutex);
    return takenBytes;
}

int DecodeBudget::refusals() const
{
    QMutexLocker lock(&mutex);
    return refusedCount;
}

qint64 DecodeBudget::defaultLimit()
{
    const qint64 replaced = defaultLimitOverride.load(std::memory_order_relaxed);
    return replaced > 0 ? replaced : ramBudgetBytes();
}

void DecodeBudget::setDefaultLimit(qint64 bytes)
{
    defaultLimitOverride.store(qMax<qint64>(bytes, 0), std::memory_order_relaxed);
}
