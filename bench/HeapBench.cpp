// Allocation speed of the engine's heaps against the C library's malloc.
//
// Each benchmark keeps a ring of live blocks and, per iteration, frees one block and
// allocates another in its place, with sizes of 4 to 1024 bytes (every size class about
// equally often) and ring slots from a fixed pseudo-random pattern, the same for every
// heap. After the runs the program prints how many times faster than malloc each heap is.
//
//     bench_heap [--benchmark_min_time=1]
#include "BenchSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

#include "kernel/Kernel.h"
#include "kernel/Memory.h"

namespace {

using zel::u32;

constexpr u32 RING_SIZE = 4096;     // live blocks
constexpr u32 PATTERN_SIZE = 1 << 16; // steps before the pattern repeats
constexpr u32 BENCH_BUDGET = 0xFFFFFFFFu;

struct Pattern {
    std::vector<u32> sizes;
    std::vector<u32> slots;

    Pattern() : sizes(PATTERN_SIZE), slots(PATTERN_SIZE)
    {
        u32 x = 0x9E3779B9u; // xorshift32, fixed seed
        auto next = [&x] {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            return x;
        };
        for (u32 i = 0; i < PATTERN_SIZE; ++i) {
            // A class first, then a size inside it: 4, 5..8, 9..16, ..., 513..1024.
            const u32 cls = next() % zel::HEAP_CLASS_COUNT;
            const u32 hi = zel::HEAP_MIN_CLASS << cls;
            const u32 lo = cls == 0 ? zel::HEAP_MIN_CLASS : hi / 2 + 1;
            sizes[i] = lo + next() % (hi - lo + 1);
            slots[i] = next() % RING_SIZE;
        }
    }
};

const Pattern& GetPattern()
{
    static const Pattern pattern;
    return pattern;
}

struct MallocHeap {
    void* Alloc(size_t n) { return std::malloc(n); }
    void Free(void* p) { std::free(p); }
};

struct UnlockedHeap {
    zel::UnlockedMemoryManager heap{"BenchUnlocked", BENCH_BUDGET, zel::HeapMode::Pooled};
    void* Alloc(size_t n) { return heap.Alloc(n); }
    void Free(void* p) { heap.Free(p); }
};

struct LockedHeap {
    zel::MemoryManager heap{"BenchLocked", BENCH_BUDGET, zel::HeapMode::Pooled};
    void* Alloc(size_t n) { return heap.Alloc(n, nullptr); }
    void Free(void* p) { heap.Free(p); }
};

// The global operator new and delete: the "Global" heap, its lock and the tag charge.
struct GlobalNewHeap {
    void* Alloc(size_t n) { return ::operator new(n); }
    void Free(void* p) { ::operator delete(p); }
};

template <typename Heap>
void FreeAndAlloc(benchmark::State& state)
{
    const Pattern& pattern = GetPattern();
    Heap heap;
    std::vector<void*> ring(RING_SIZE);
    for (u32 i = 0; i < RING_SIZE; ++i)
        ring[i] = heap.Alloc(pattern.sizes[i]);

    u32 k = 0;
    for (auto _ : state) {
        const u32 slot = pattern.slots[k];
        heap.Free(ring[slot]);
        void* p = heap.Alloc(pattern.sizes[k]);
        static_cast<char*>(p)[0] = static_cast<char>(k);
        benchmark::DoNotOptimize(p);
        ring[slot] = p;
        k = (k + 1) & (PATTERN_SIZE - 1);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));

    for (void* p : ring)
        heap.Free(p);
}

BENCHMARK_TEMPLATE(FreeAndAlloc, MallocHeap)->Name("malloc");
BENCHMARK_TEMPLATE(FreeAndAlloc, UnlockedHeap)->Name("UnlockedMemoryManager");
BENCHMARK_TEMPLATE(FreeAndAlloc, LockedHeap)->Name("MemoryManager");
BENCHMARK_TEMPLATE(FreeAndAlloc, GlobalNewHeap)->Name("operator new (Global heap)");

} // namespace

int main(int argc, char** argv)
{
    zel::Kernel::Get();
    zel::bench::RatioReporter reporter(zel::bench::RatioReporter::Clock::Cpu);
    if (!zel::bench::RunAll(argc, argv, reporter))
        return 1;
    std::printf("\nSpeed against glibc malloc (free + allocate of one block):\n");
    reporter.PrintRatios("malloc", {"UnlockedMemoryManager", "MemoryManager", "operator new (Global heap)"}, "x malloc");
    benchmark::Shutdown();
    return 0;
}
