#include "app/HangWatchdog.h"

#include <atomic>
#include <ctime>

namespace {

constexpr int kSlots = 6;
constexpr int kNameBytes = 48; // 47 characters and the terminating zero

// A slot's sequence is 0 when never written, odd while being written, even when complete.
struct Slot {
    std::atomic<int> sequence{0};
    std::atomic<quint64> tick{0};
    std::atomic<char> name[kNameBytes];
};

Slot ring[kSlots];
std::atomic<quint32> counter{0};

quint64 tickMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<quint64>(ts.tv_sec) * 1000u + static_cast<quint64>(ts.tv_nsec) / 1000000u;
}

} // namespace

void recordBreadcrumb(const char *name)
{
    if (!name || !*name)
        return;
    Slot &slot = ring[counter.fetch_add(1, std::memory_order_relaxed) % kSlots];
    const int s = slot.sequence.load(std::memory_order_relaxed);
    slot.sequence.store(s + 1, std::memory_order_release);
    int i = 0;
    for (; i < kNameBytes - 1 && name[i]; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        char out = '?';
        if (c == '"')
            out = '\'';
        else if (c >= 0x20 && c <= 0x7e)
            out = static_cast<char>(c);
        slot.name[i].store(out, std::memory_order_relaxed);
    }
    slot.name[i].store('\0', std::memory_order_relaxed);
    slot.tick.store(tickMs(), std::memory_order_relaxed);
    slot.sequence.store(s + 2, std::memory_order_release);
}

namespace HangWatchdog {

int readBreadcrumbs(Breadcrumb *out, int max)
{
    const quint32 written = counter.load(std::memory_order_acquire);
    int count = 0;
    for (int k = 0; k < kSlots && count < max; ++k) {
        if (written < static_cast<quint32>(k) + 1)
            break;
        const Slot &slot = ring[(written - 1 - k) % kSlots];
        const int before = slot.sequence.load(std::memory_order_acquire);
        if (before == 0 || (before & 1))
            continue;
        Breadcrumb copy;
        copy.tickMs = slot.tick.load(std::memory_order_relaxed);
        for (int i = 0; i < kNameBytes; ++i)
            copy.name[i] = slot.name[i].load(std::memory_order_relaxed);
        copy.name[kNameBytes - 1] = '\0';
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.sequence.load(std::memory_order_relaxed) != before)
            continue;
        out[count++] = copy;
    }
    return count;
}

} // namespace HangWatchdog
