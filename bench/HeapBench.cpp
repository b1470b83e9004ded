// Allocation speed of the engine's heaps under a game's load, against glibc's malloc and
// mimalloc in the same run.
//
// The load is frame-shaped: every frame each thread allocates a batch of blocks, keeps
// the batches of the last few frames, and frees the oldest batch first-in-first-out.
// With several threads every other batch is handed to the next thread, which frees it
// there, as a job's results are consumed by another thread. Sizes are fixed (32, 200 and
// 4096 bytes) or mixed: mostly small blocks, some up to 4 KB. Each heap runs the same
// sizes in the same order. Repetitions of all benchmarks are shuffled together, so that
// load changes on the machine hit every heap alike, and the medians are compared.
//
// glibc runs as a program that frees in batches tunes it (mallopt, for the whole process,
// the engine heaps' own chunks included): memory freed at the top of its heap stays
// there instead of going back to the system, which the next batch would fault in again
// page by page, and no block is mapped on its own. Untuned, its 4 KB rows mostly measure
// those page faults.
//
//     bench_heap [--benchmark_repetitions=9] [--benchmark_filter=4t]
#include "BenchSupport.h"

#include <algorithm>
#include <atomic>
#include <type_traits>
#include <ctime>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <mimalloc.h>

#include "kernel/Kernel.h"
#include "kernel/Memory.h"

extern "C" void* __libc_malloc(size_t size);

namespace {

using zel::u32;
using zel::u64;

constexpr u32 BATCH = 256;        // blocks allocated per thread and frame
constexpr u32 KEEP_FRAMES = 4;    // a thread's own batches live this many frames
constexpr u32 FRAMES = 64;        // frames per thread and benchmark iteration
constexpr u32 MAX_THREADS = 4;
constexpr u32 MAILBOX = 8;        // batches in flight from one thread to the next
constexpr u32 BENCH_BUDGET = 0xFFFFFFFFu;

enum class Sizes { Fixed32, Fixed200, Fixed4K, Mixed };

// Sizes of one thread's blocks, in allocation order; the same for every heap.
std::vector<u32> MakeSizes(Sizes kind, u32 thread)
{
    std::vector<u32> sizes(static_cast<size_t>(FRAMES) * BATCH);
    u32 x = 0x9E3779B9u + thread * 0x85EBCA6Bu; // xorshift32, fixed seed per thread
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    for (u32& s : sizes) {
        switch (kind) {
        case Sizes::Fixed32: s = 32; break;
        case Sizes::Fixed200: s = 200; break;
        case Sizes::Fixed4K: s = 4096; break;
        case Sizes::Mixed: {
            // Half up to 64 bytes, a quarter up to 256, most of the rest up to 1 KB,
            // one in ten between 1 and 4 KB.
            const u32 r = next() % 100;
            const u32 lo = r < 50 ? 8 : r < 75 ? 65 : r < 90 ? 257 : 1025;
            const u32 hi = r < 50 ? 64 : r < 75 ? 256 : r < 90 ? 1024 : 4096;
            s = lo + next() % (hi - lo + 1);
            break;
        }
        }
    }
    return sizes;
}

struct Glibc {
    static const char* Name() { return "glibc"; }
    void* Alloc(size_t n) { return std::malloc(n); }
    void Free(void* p) { std::free(p); }
};

struct Mimalloc {
    static const char* Name() { return "mimalloc"; }
    void* Alloc(size_t n) { return mi_malloc(n); }
    void Free(void* p) { mi_free(p); }
};

// A locked heap shared by every thread, as the physics tasks share theirs.
struct Locked {
    static const char* Name() { return "locked heap"; }
    zel::MemoryManager& heap;
    void* Alloc(size_t n) { return heap.Alloc(n, nullptr); }
    void Free(void* p) { heap.Free(p); }
};

// The global operator new and delete: the "Global" heap charged to the current tag.
struct GlobalNew {
    static const char* Name() { return "Global new"; }
    void* Alloc(size_t n) { return ::operator new(n); }
    void Free(void* p) { ::operator delete(p); }
};

zel::MemoryManager& BenchLockedHeap()
{
    static zel::MemoryManager heap("BenchLocked", BENCH_BUDGET, zel::HeapMode::Pooled);
    return heap;
}

template <typename Heap>
Heap MakeHeap()
{
    if constexpr (std::is_same_v<Heap, Locked>)
        return Locked{BenchLockedHeap()};
    else
        return Heap{};
}

// Batches that one thread hands to the next: a single-producer, single-consumer ring.
struct Mailbox {
    alignas(64) std::atomic<u32> head{0}; // batches posted
    alignas(64) std::atomic<u32> tail{0}; // batches freed
    void* blocks[MAILBOX][BATCH];
};

// One thread's part of an iteration: FRAMES frames of allocations; odd frames' batches
// go to the next thread's mailbox, the others stay for KEEP_FRAMES frames and are freed
// here. Each frame also frees what the previous thread posted, when there is any.
// The blocks a thread allocated and freed.
struct Blocks {
    u64 allocs = 0, frees = 0;
};

template <typename Heap>
Blocks RunThread(Heap& heap, const std::vector<u32>& sizes, Mailbox* out, Mailbox* in, u32 expectIn)
{
    Blocks blocks;
    void* own[KEEP_FRAMES][BATCH];
    u32 ownCount = 0; // own batches alive, the oldest at (ownFirst)
    u32 ownFirst = 0;
    u32 received = 0;
    auto freeIncoming = [&](bool wait) {
        for (;;) {
            const u32 tail = in->tail.load(std::memory_order_relaxed);
            const u32 head = in->head.load(std::memory_order_acquire);
            if (tail == head) {
                if (!wait || received == expectIn)
                    return;
                in->head.wait(head, std::memory_order_acquire); // asleep: no CPU time
                continue;
            }
            void** batch = in->blocks[tail % MAILBOX];
            for (u32 i = 0; i < BATCH; ++i)
                heap.Free(batch[i]);
            blocks.frees += BATCH;
            in->tail.store(tail + 1, std::memory_order_release);
            in->tail.notify_one();
            ++received;
            if (!wait)
                return;
        }
    };

    const u32* size = sizes.data();
    for (u32 frame = 0; frame < FRAMES; ++frame) {
        const bool post = out && (frame & 1);
        void** batch;
        u32 head = 0;
        if (post) {
            head = out->head.load(std::memory_order_relaxed);
            for (u32 tail; head - (tail = out->tail.load(std::memory_order_acquire)) >= MAILBOX;)
                out->tail.wait(tail, std::memory_order_acquire);
            batch = out->blocks[head % MAILBOX];
        } else {
            if (ownCount == KEEP_FRAMES) {
                for (u32 i = 0; i < BATCH; ++i)
                    heap.Free(own[ownFirst][i]);
                blocks.frees += BATCH;
                ownFirst = (ownFirst + 1) % KEEP_FRAMES;
                --ownCount;
            }
            batch = own[(ownFirst + ownCount) % KEEP_FRAMES];
            ++ownCount;
        }
        for (u32 i = 0; i < BATCH; ++i) {
            void* p = heap.Alloc(*size++);
            static_cast<char*>(p)[0] = static_cast<char>(i);
            batch[i] = p;
        }
        blocks.allocs += BATCH;
        if (post) {
            out->head.store(head + 1, std::memory_order_release);
            out->head.notify_one();
        }
        if (in)
            freeIncoming(false);
    }
    while (ownCount > 0) {
        for (u32 i = 0; i < BATCH; ++i)
            heap.Free(own[ownFirst][i]);
        blocks.frees += BATCH;
        ownFirst = (ownFirst + 1) % KEEP_FRAMES;
        --ownCount;
    }
    if (in)
        freeIncoming(true);
    return blocks;
}

// Helper threads that stay for the whole program, as a job system's workers do; the
// benchmark's own thread is thread 0.
class Crew {
public:
    static Crew& Get()
    {
        static Crew crew;
        return crew;
    }

    // Runs job(t) on threads 0..count-1 and returns when all are done.
    template <typename Job>
    void Run(u32 count, Job& job)
    {
        m_job = [](void* j, u32 t) { (*static_cast<Job*>(j))(t); };
        m_jobArg = &job;
        m_count = count;
        m_pending.store(count - 1, std::memory_order_relaxed);
        m_round.fetch_add(1, std::memory_order_release);
        m_round.notify_all();
        job(0);
        for (u32 left; (left = m_pending.load(std::memory_order_acquire)) != 0;)
            m_pending.wait(left, std::memory_order_acquire);
    }

private:
    Crew()
    {
        for (u32 t = 1; t < MAX_THREADS; ++t)
            m_threads.emplace_back([this, t] { Loop(t); });
    }
    ~Crew()
    {
        m_quit.store(true);
        m_round.fetch_add(1, std::memory_order_release);
        m_round.notify_all();
        for (std::thread& th : m_threads)
            th.join();
    }

    void Loop(u32 t)
    {
        u32 seen = 0;
        for (;;) {
            m_round.wait(seen, std::memory_order_acquire);
            seen = m_round.load(std::memory_order_acquire);
            if (m_quit.load())
                return;
            if (t < m_count) {
                m_job(m_jobArg, t);
                if (m_pending.fetch_sub(1, std::memory_order_acq_rel) == 1)
                    m_pending.notify_all();
            }
        }
    }

    std::vector<std::thread> m_threads;
    std::atomic<u32> m_round{0};
    std::atomic<u32> m_pending{0};
    std::atomic<bool> m_quit{false};
    void (*m_job)(void*, u32) = nullptr;
    void* m_jobArg = nullptr;
    u32 m_count = 0;
};

// CPU time of all threads per iteration, by benchmark, one entry per run: on a machine
// that others share, it counts the work whatever the scheduler did meanwhile.
std::map<std::string, std::vector<double>>& CpuTimes()
{
    static std::map<std::string, std::vector<double>> times;
    return times;
}

double ProcessCpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double MedianCpu(const std::string& name)
{
    auto it = CpuTimes().find(name);
    if (it == CpuTimes().end() || it->second.empty())
        return 0.0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Blocks allocated and freed by one untimed pass of each benchmark, through a counting
// wrapper of its heap: the check that every heap got the same work and gave it all back.
struct Work {
    u64 allocs = 0, frees = 0, bytes = 0;
};
// The blocks each run's timed frames allocated and freed, an iteration.
std::map<std::string, Work>& Timed()
{
    static std::map<std::string, Work> timed;
    return timed;
}

std::map<std::string, Work>& Counted()
{
    static std::map<std::string, Work> counted;
    return counted;
}

template <typename Heap>
struct Counting {
    Heap& inner;
    std::atomic<u64> allocs{0}, frees{0}, bytes{0};
    void* Alloc(size_t n)
    {
        allocs.fetch_add(1, std::memory_order_relaxed);
        bytes.fetch_add(n, std::memory_order_relaxed);
        return inner.Alloc(n);
    }
    void Free(void* p)
    {
        if (p)
            frees.fetch_add(1, std::memory_order_relaxed);
        inner.Free(p);
    }
};

template <typename Heap>
void Frames(benchmark::State& state, const std::string& name, Sizes kind, u32 threads)
{
    std::vector<std::vector<u32>> sizes;
    for (u32 t = 0; t < threads; ++t)
        sizes.push_back(MakeSizes(kind, t));
    std::vector<Mailbox> mail(threads);
    Heap heap = MakeHeap<Heap>();
    std::atomic<u64> allocs{0}, frees{0}; // what the timed frames did, over all threads
    auto job = [&](u32 t) {
        Mailbox* out = threads > 1 ? &mail[t] : nullptr;
        Mailbox* in = threads > 1 ? &mail[(t + threads - 1) % threads] : nullptr;
        const Blocks b = RunThread(heap, sizes[t], out, in, FRAMES / 2);
        allocs.fetch_add(b.allocs, std::memory_order_relaxed);
        frees.fetch_add(b.frees, std::memory_order_relaxed);
    };
    if (!Counted().count(name)) {
        Counting<Heap> counting{heap};
        auto counted = [&](u32 t) {
            Mailbox* out = threads > 1 ? &mail[t] : nullptr;
            Mailbox* in = threads > 1 ? &mail[(t + threads - 1) % threads] : nullptr;
            RunThread(counting, sizes[t], out, in, FRAMES / 2);
        };
        if (threads == 1)
            counted(0);
        else
            Crew::Get().Run(threads, counted);
        for (Mailbox& m : mail) {
            m.head.store(0);
            m.tail.store(0);
        }
        Counted()[name] = Work{counting.allocs.load(), counting.frees.load(), counting.bytes.load()};
    }
    const double cpu0 = ProcessCpuSeconds();
    const zel::bench::Side side = std::is_same_v<Heap, Glibc> ? zel::bench::Side::Peer : zel::bench::Side::Ours;
    for (auto _ : zel::bench::Timed(state, side)) {
        for (Mailbox& m : mail) {
            m.head.store(0);
            m.tail.store(0);
        }
        if (threads == 1)
            job(0);
        else
            Crew::Get().Run(threads, job);
    }
    const double cpu = ProcessCpuSeconds() - cpu0;
    const double n = double(state.iterations());
    Timed()[name] = Work{u64(double(allocs.load()) / n), u64(double(frees.load()) / n), 0};
    if (state.iterations() > 0)
        CpuTimes()[name].push_back(cpu / static_cast<double>(state.iterations()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * threads * FRAMES * BATCH);
}

std::string BenchName(const char* load, u32 threads, const char* heap)
{
    return std::string(load) + "/" + std::to_string(threads) + "t/" + heap;
}

// The name the reporter knows a run by.
std::string RunName(const char* load, u32 threads, const char* heap)
{
    return BenchName(load, threads, heap) + "/real_time";
}

template <typename Heap>
void Register(const char* load, Sizes kind, u32 threads)
{
    const std::string name = BenchName(load, threads, Heap::Name());
    benchmark::RegisterBenchmark(name.c_str(),
                                 [name, kind, threads](benchmark::State& s) { Frames<Heap>(s, name, kind, threads); })
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
}

struct Load {
    const char* name;
    Sizes kind;
    u32 threads;
};

const Load LOADS[] = {
    {"32B", Sizes::Fixed32, 1},  {"32B", Sizes::Fixed32, 4},  {"200B", Sizes::Fixed200, 1},
    {"200B", Sizes::Fixed200, 4}, {"mixed", Sizes::Mixed, 1}, {"mixed", Sizes::Mixed, 4},
    {"4KB", Sizes::Fixed4K, 1},  {"4KB", Sizes::Fixed4K, 4},
};

struct Aim {
    const char* load;
    u32 threads;
    const char* heap;
    double aim; // speed against glibc
};

const Aim AIMS[] = {
    {"32B", 1, GlobalNew::Name(), 0.9}, {"32B", 4, GlobalNew::Name(), 0.9}, {"200B", 4, GlobalNew::Name(), 0.9},
    {"mixed", 4, Locked::Name(), 1.0},  {"4KB", 1, Locked::Name(), 1.0},
};

} // namespace

int main(int argc, char** argv)
{
    // glibc tuned before the first allocation of note (see the top).
    if (mallopt(M_TRIM_THRESHOLD, 256 << 20) != 1 || mallopt(M_MMAP_THRESHOLD, 32 << 20) != 1)
        std::fprintf(stderr, "bench_heap: glibc refused its tuning\n");
    zel::Kernel::Get();
    // mimalloc is linked for its own functions only: malloc must still be glibc's, or the
    // comparison (and the engine heaps' chunks) would run on mimalloc.
    if (reinterpret_cast<void*>(&std::malloc) != reinterpret_cast<void*>(&__libc_malloc))
        std::fprintf(stderr, "bench_heap: malloc is not glibc's; the glibc figures are not glibc\n");

    for (const Load& l : LOADS) {
        Register<Glibc>(l.name, l.kind, l.threads);
        Register<Mimalloc>(l.name, l.kind, l.threads);
        Register<Locked>(l.name, l.kind, l.threads);
        Register<GlobalNew>(l.name, l.kind, l.threads);
    }

    // Repetitions shuffled among each other's; arguments on the command line come later
    // and win.
    std::vector<char*> args;
    args.push_back(argv[0]);
    char repetitions[] = "--benchmark_repetitions=7";
    char minTime[] = "--benchmark_min_time=0.2";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_display_aggregates_only=true";
    args.push_back(repetitions);
    args.push_back(minTime);
    args.push_back(interleave);
    args.push_back(aggregates);
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);

    zel::bench::RatioReporter reporter(zel::bench::RatioReporter::Clock::Real);
    if (!zel::bench::RunAll(count, args.data(), reporter))
        return 1;

    std::fprintf(stderr, "\nSpeed against glibc and mimalloc, median of the runs, by elapsed time and by the CPU time of\n"
                "all threads (%u blocks per thread and frame, batches freed first-in-first-out):\n",
                BATCH);
    std::fprintf(stderr, "%-6s %-3s %-12s %12s %12s %12s %12s\n", "load", "thr", "heap", "glibc, time", "glibc, CPU",
                "mimalloc, time", "mimalloc, CPU");
    for (const Load& l : LOADS) {
        const double glibc = reporter.Time(RunName(l.name, l.threads, Glibc::Name()));
        const double mi = reporter.Time(RunName(l.name, l.threads, Mimalloc::Name()));
        const double glibcCpu = MedianCpu(BenchName(l.name, l.threads, Glibc::Name()));
        const double miCpu = MedianCpu(BenchName(l.name, l.threads, Mimalloc::Name()));
        for (const char* heap : {Locked::Name(), GlobalNew::Name()}) {
            const double t = reporter.Time(RunName(l.name, l.threads, heap));
            const double cpu = MedianCpu(BenchName(l.name, l.threads, heap));
            if (t <= 0.0 || cpu <= 0.0 || glibc <= 0.0 || mi <= 0.0)
                continue;
            std::fprintf(stderr, "%-6s %-3u %-12s %11.2fx %11.2fx %13.2fx %13.2fx\n", l.name, l.threads, heap, glibc / t,
                        glibcCpu / cpu, mi / t, miCpu / cpu);
        }
    }
    // One verdict per aim: time ours / glibc (an aim of speed s is a time of at most 1/s).
    for (const Aim& a : AIMS) {
        const Work& ours = Counted()[BenchName(a.load, a.threads, a.heap)];
        const Work& peer = Counted()[BenchName(a.load, a.threads, Glibc::Name())];
        const Work& oursTimed = Timed()[BenchName(a.load, a.threads, a.heap)];
        const Work& peerTimed = Timed()[BenchName(a.load, a.threads, Glibc::Name())];
        const bool same = ours.allocs > 0 && ours.allocs == peer.allocs && ours.bytes == peer.bytes &&
                          ours.frees == ours.allocs && peer.frees == peer.allocs && oursTimed.allocs == ours.allocs &&
                          oursTimed.frees == ours.allocs && peerTimed.allocs == ours.allocs &&
                          peerTimed.frees == ours.allocs;
        char row[96], check[240];
        std::snprintf(row, sizeof row, "%s / tuned glibc, %s, %u thread%s", a.heap, a.load, a.threads,
                      a.threads == 1 ? "" : "s");
        std::snprintf(check, sizeof check, "%s %s blocks (%s bytes) allocated and freed on both sides, in each timed "
                      "iteration too",
                      same ? "same" : "not the same", zel::bench::Grouped(double(ours.allocs)).c_str(),
                      zel::bench::Grouped(double(ours.bytes)).c_str());
        reporter.PrintVerdict(row, RunName(a.load, a.threads, a.heap), RunName(a.load, a.threads, Glibc::Name()),
                              1.0 / a.aim, zel::bench::Check{check, same});
    }
    benchmark::Shutdown();
    return zel::bench::ExitCode();
}
