#include "transfer/DecodeBudget.h"

#include <unistd.h>

namespace {

// 1.5 GiB: the floor of the budget on small machines and when memory cannot be queried.
constexpr qint64 kBudgetFloor = 1610612736;

qint64 totalPhysicalMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<qint64>(pages) * static_cast<qint64>(pageSize);
}

} // namespace

qint64 ramBudgetBytes()
{
    static const qint64 budget = qMax(totalPhysicalMemory() * 3 / 16, kBudgetFloor);
    return budget;
}

bool fitsRamBudget(QSize size, int frames)
{
    if (size.isEmpty())
        return true;
    // w x h fits in 64 bits (both below 2^31); the factor goes to the other side of the
    // comparison so that nothing can overflow: p x k <= B  <=>  p <= floor(B / k).
    const qint64 pixels = static_cast<qint64>(size.width()) * size.height();
    const qint64 bytesPerPixel = 4 * static_cast<qint64>(qMax(frames, 1));
    return pixels <= ramBudgetBytes() / bytesPerPixel;
}
