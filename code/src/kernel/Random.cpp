/*
 * Steps one linear congruential generator shared by all threads, using compare-and-swap instead of
 * a lock.
 */
#include "kernel/Random.h"

#include <atomic>

namespace zel {

namespace {

std::atomic<u32> s_next{1};

} // namespace

int Rand()
{
    u32 current = s_next.load(std::memory_order_relaxed);
    u32 next;
    do {
        next = current * 1103515245u + 12345u;
    } while (!s_next.compare_exchange_weak(current, next, std::memory_order_relaxed));
    // From seed 1 the state becomes 1103527590, which gives 16838.
    return static_cast<int>((next / 65536u) % 32768u);
}

void SeedRand(u32 seed) { s_next.store(seed, std::memory_order_relaxed); }

} // namespace zel
