#include "ShaderBounds.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <unordered_set>
#include <vector>

namespace zel::gfx {

namespace {

std::atomic<u32> s_timeBudgetMs{ShaderCompiler::DEFAULT_TIME_BUDGET_MS};

} // namespace

// --- SPIR-V

bool CheckSpirvBounds(const u32* words, size_t count, std::string& errors)
{
    if (!words || count < 5) {
        errors = "not SPIR-V";
        return false;
    }
    const u32 bound = words[3];
    if (bound == 0 || bound > count * 4 + 16) {
        errors = "the id bound does not fit the words";
        return false;
    }
    std::vector<u64> size(bound, 0);
    std::vector<u64> constant(bound, 0);
    std::vector<bool> isConstant(bound, false);
    std::vector<std::vector<u32>> calls(bound);
    std::vector<bool> isFunction(bound, false);
    u32 current = 0;
    auto id = [&](size_t at) -> u32 { return words[at] < bound ? words[at] : 0; };
    auto mul = [](u64 a, u64 b) { return a != 0 && b > ~u64(0) / a ? ~u64(0) : a * b; };
    for (size_t at = 5; at < count;) {
        const u32 n = words[at] >> 16;
        const u32 op = words[at] & 0xFFFF;
        if (n == 0 || n > count - at) {
            errors = "an instruction runs past the words";
            return false;
        }
        switch (op) {
        case 20: // OpTypeBool
            if (n >= 2)
                size[id(at + 1)] = 4;
            break;
        case 21: // OpTypeInt
        case 22: // OpTypeFloat
            if (n >= 3)
                size[id(at + 1)] = std::max<u32>(words[at + 2] / 8, 1);
            break;
        case 23: // OpTypeVector
        case 24: // OpTypeMatrix
            if (n >= 4)
                size[id(at + 1)] = mul(size[id(at + 2)], words[at + 3]);
            break;
        case 28: // OpTypeArray
            if (n >= 4) {
                const u32 length = id(at + 3);
                const u64 bytes = mul(size[id(at + 2)], isConstant[length] ? constant[length] : 1);
                if (bytes > ShaderCompiler::MAX_ARRAY_BYTES) {
                    errors = "an array of " + std::to_string(bytes) + " bytes passes the bound of " +
                             std::to_string(ShaderCompiler::MAX_ARRAY_BYTES);
                    return false;
                }
                size[id(at + 1)] = bytes;
            }
            break;
        case 30: { // OpTypeStruct
            u64 total = 0;
            for (u32 i = 2; i < n; ++i)
                total += size[id(at + i)];
            if (n >= 2) {
                if (total > ShaderCompiler::MAX_ARRAY_BYTES) {
                    errors = "a structure of " + std::to_string(total) + " bytes passes the bound";
                    return false;
                }
                size[id(at + 1)] = total;
            }
            break;
        }
        case 43: // OpConstant
            if (n >= 4) {
                constant[id(at + 2)] = words[at + 3];
                isConstant[id(at + 2)] = true;
            }
            break;
        case 54: // OpFunction
            if (n >= 3) {
                current = id(at + 2);
                isFunction[current] = true;
            }
            break;
        case 56: // OpFunctionEnd
            current = 0;
            break;
        case 57: // OpFunctionCall
            if (n >= 4 && current != 0)
                calls[current].push_back(id(at + 3));
            break;
        default:
            break;
        }
        at += n;
    }
    // The longest call chain, walked without recursion; a cycle is refused.
    std::vector<u32> depth(bound, 0);
    std::vector<u8> state(bound, 0); // 0 new, 1 on the path, 2 done
    for (u32 f = 1; f < bound; ++f) {
        if (!isFunction[f] || state[f] == 2)
            continue;
        std::vector<std::pair<u32, size_t>> path{{f, 0}};
        state[f] = 1;
        while (!path.empty()) {
            auto& [fn, next] = path.back();
            if (next < calls[fn].size()) {
                const u32 callee = calls[fn][next++];
                if (state[callee] == 1) {
                    errors = "a function calls itself";
                    return false;
                }
                if (state[callee] == 0) {
                    state[callee] = 1;
                    path.emplace_back(callee, 0);
                }
                continue;
            }
            u32 d = 1;
            for (u32 callee : calls[fn])
                d = std::max(d, depth[callee] + 1);
            depth[fn] = d;
            state[fn] = 2;
            if (d > ShaderCompiler::MAX_CALL_DEPTH) {
                errors = "calls nest deeper than " + std::to_string(ShaderCompiler::MAX_CALL_DEPTH);
                return false;
            }
            path.pop_back();
        }
    }
    return true;
}

// --- The worker

void ShaderCompiler::SetTimeBudget(u32 milliseconds)
{
    s_timeBudgetMs = milliseconds;
}

u32 ShaderCompiler::GetTimeBudget()
{
    return s_timeBudgetMs;
}

namespace {

// One worker thread, reused for every bounded run: the null device checks every shader it
// makes and a cache file checks all its modules, so a thread a run (a 256 MiB stack mapped
// and joined each time) would cost more than most checks. A worker whose run passes its
// budget is abandoned: it finishes the run and ends, and the next run gets a new one.
struct Worker {
    std::mutex lock;
    std::condition_variable wake;       // a job was handed over
    std::condition_variable doneSignal; // the job finished
    std::function<void()> job;
    bool hasJob = false;
    bool done = false;
    bool abandoned = false;  // end after the job instead of waiting for the next
    bool clockKnown = false; // the worker's CPU clock, set by the worker itself
    clockid_t clock{};
    i64 startCpuMs = 0; // the worker's processor time when its current job started
};

// The wall-clock guard of a budget: far beyond it, for a run that waits rather than works
// (a busy machine slows work down, it does not make the run's work larger).
i64 WallGuardMs(u32 budgetMs)
{
    return std::max<i64>(i64(budgetMs) * ShaderCompiler::WALL_GUARD_FACTOR, ShaderCompiler::MIN_WALL_GUARD_MS);
}

i64 CpuMs(clockid_t clock, bool& ok)
{
    timespec t{};
    ok = clock_gettime(clock, &t) == 0;
    return ok ? i64(t.tv_sec) * 1000 + t.tv_nsec / 1000000 : 0;
}

// Runs in progress, a timed-out one among them: shutdown waits for them, as they use the
// engine's heap.
std::mutex s_liveLock;
std::condition_variable s_liveSignal;
u32 s_live = 0;

// The workers' records and their list come from the system allocator, not the engine's
// heap, which is released at the program's end while a waiting worker may still sleep on
// its record's lock (and wake to read it when the leak check stops the threads).
template <typename T>
struct SystemAllocator {
    using value_type = T;
    SystemAllocator() = default;
    template <typename U>
    SystemAllocator(const SystemAllocator<U>&) {}
    T* allocate(size_t n)
    {
        // Out of memory for a few small records: nothing sensible is left to do, as with
        // the engine's own operator new.
        void* p = std::malloc(n * sizeof(T));
        if (!p)
            std::abort();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { std::free(p); }
    template <typename U>
    bool operator==(const SystemAllocator<U>&) const { return true; }
    template <typename U>
    bool operator!=(const SystemAllocator<U>&) const { return false; }
};

// Workers waiting for a job, at most MAX_IDLE_WORKERS (more only while runs overlap);
// WaitForWorkers ends them before the heap goes. The list itself is never destroyed.
constexpr size_t MAX_IDLE_WORKERS = 2;
using WorkerList = std::vector<std::shared_ptr<Worker>, SystemAllocator<std::shared_ptr<Worker>>>;
struct IdleWorkers {
    std::mutex lock;
    WorkerList workers;
};
IdleWorkers& Idle()
{
    static IdleWorkers* idle = new (SystemAllocator<IdleWorkers>().allocate(1)) IdleWorkers;
    return *idle;
}

void* WorkerMain(void* arg)
{
    std::shared_ptr<Worker> owned = std::move(*static_cast<std::shared_ptr<Worker>*>(arg));
    delete static_cast<std::shared_ptr<Worker>*>(arg);
    Worker& w = *owned;
    {
        std::lock_guard<std::mutex> hold(w.lock);
        w.clockKnown = pthread_getcpuclockid(pthread_self(), &w.clock) == 0;
    }
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> hold(w.lock);
            w.wake.wait(hold, [&] { return w.hasJob; });
            job = std::move(w.job);
            w.job = nullptr;
            w.hasJob = false;
            bool ok = false;
            const i64 now = w.clockKnown ? CpuMs(w.clock, ok) : 0;
            w.startCpuMs = ok ? now : 0;
        }
        job();
        // What the job holds goes before the caller hears of its end: nothing of this
        // thread frees memory while the caller goes on (a compile may fork next).
        job = nullptr;
        bool leave = false;
        {
            std::lock_guard<std::mutex> hold(w.lock);
            w.done = true;
            leave = w.abandoned;
            w.doneSignal.notify_all();
        }
        // A leaving worker lets go of its record (heap memory) before it counts as ended:
        // once WaitForWorkers returns, no worker thread touches the heap again.
        if (leave)
            owned.reset();
        {
            std::lock_guard<std::mutex> hold(s_liveLock);
            --s_live;
            s_liveSignal.notify_all();
        }
        if (leave)
            break;
    }
    return nullptr;
}

// A waiting worker, or a new one; null when no thread could be started.
std::shared_ptr<Worker> TakeWorker()
{
    {
        IdleWorkers& idle = Idle();
        std::lock_guard<std::mutex> hold(idle.lock);
        if (!idle.workers.empty()) {
            std::shared_ptr<Worker> w = std::move(idle.workers.back());
            idle.workers.pop_back();
            return w;
        }
    }
    auto w = std::allocate_shared<Worker>(SystemAllocator<Worker>());
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, ShaderCompiler::WORKER_STACK_BYTES);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    auto* arg = new std::shared_ptr<Worker>(w);
    const int made = pthread_create(&thread, &attr, WorkerMain, arg);
    pthread_attr_destroy(&attr);
    if (made != 0) {
        delete arg;
        return nullptr;
    }
    return w;
}

// Ends a waiting worker: handed an empty job marked abandoned, it runs nothing and leaves.
void DismissWorker(const std::shared_ptr<Worker>& w)
{
    std::lock_guard<std::mutex> hold(s_liveLock);
    ++s_live;
    std::lock_guard<std::mutex> holdWorker(w->lock);
    w->abandoned = true;
    w->done = false;
    w->job = [] {};
    w->hasJob = true;
    w->wake.notify_all();
}

// A worker whose run finished in time waits for the next, unless enough already wait.
void ReturnWorker(std::shared_ptr<Worker> w)
{
    {
        IdleWorkers& idle = Idle();
        std::lock_guard<std::mutex> hold(idle.lock);
        if (idle.workers.size() < MAX_IDLE_WORKERS) {
            idle.workers.push_back(std::move(w));
            return;
        }
    }
    DismissWorker(w);
}

} // namespace

bool ShaderCompiler::WaitForWorkers(u32 milliseconds)
{
    // The waiting workers end too: their records and the lock they wait on live in the
    // heap, which the program releases after this (a worker left waiting on freed memory
    // wakes to read it when the leak check stops the threads at exit).
    WorkerList idle;
    {
        IdleWorkers& list = Idle();
        std::lock_guard<std::mutex> hold(list.lock);
        idle.swap(list.workers);
    }
    for (const std::shared_ptr<Worker>& w : idle)
        DismissWorker(w);
    idle.clear();
    std::unique_lock<std::mutex> hold(s_liveLock);
    return s_liveSignal.wait_for(hold, std::chrono::milliseconds(milliseconds), [] { return s_live == 0; });
}

std::string BoundedRunFailure(BoundedRun run, const char* what)
{
    const u32 budget = ShaderCompiler::GetTimeBudget();
    switch (run) {
    case BoundedRun::NoThread:
        return std::string("no worker thread for the ") + what;
    case BoundedRun::NoProcess:
        return std::string("no process for the ") + what;
    case BoundedRun::TimedOut:
        return std::string("the ") + what + " used more than " + std::to_string(budget) + " ms of processor time";
    case BoundedRun::WallClock:
        return std::string("the ") + what + " took longer than " + std::to_string(WallGuardMs(budget)) +
               " ms on the clock";
    case BoundedRun::Stalled:
        return std::string("the ") + what + " stopped working (its process made no progress for " +
               std::to_string(ShaderCompiler::STALL_MS) + " ms)";
    case BoundedRun::Crashed:
        return std::string("the shader compiler crashed during the ") + what;
    case BoundedRun::OutOfBounds:
        return std::string("the ") + what + " passed its memory or output bound";
    default:
        return std::string("the ") + what + " did not finish";
    }
}

BoundedRun RunBounded(std::function<void()> job)
{
    std::shared_ptr<Worker> worker = TakeWorker();
    if (!worker)
        return BoundedRun::NoThread;
    {
        std::lock_guard<std::mutex> hold(s_liveLock);
        ++s_live;
    }
    {
        std::lock_guard<std::mutex> hold(worker->lock);
        worker->job = std::move(job);
        worker->done = false;
        worker->hasJob = true;
        worker->wake.notify_all();
    }
    // The budget counts the worker's processor time since the job started, read every few
    // milliseconds while it runs; the clock on the wall ends only a run that waits far
    // longer.
    const u32 budget = s_timeBudgetMs.load();
    const auto start = std::chrono::steady_clock::now();
    BoundedRun run = BoundedRun::Done;
    {
        std::unique_lock<std::mutex> hold(worker->lock);
        for (;;) {
            if (worker->doneSignal.wait_for(hold, std::chrono::milliseconds(ShaderCompiler::BUDGET_POLL_MS),
                                            [&] { return worker->done; }))
                break;
            bool ok = false;
            // The worker waits for this lock to end its job, so its clock is still valid.
            if (!worker->hasJob && worker->clockKnown &&
                CpuMs(worker->clock, ok) - worker->startCpuMs > i64(budget) && ok) {
                run = BoundedRun::TimedOut;
                break;
            }
            const auto waited = std::chrono::steady_clock::now() - start;
            if (std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() > WallGuardMs(budget)) {
                run = BoundedRun::WallClock;
                break;
            }
        }
        // Past its budget the worker finishes on its own and ends.
        if (run != BoundedRun::Done)
            worker->abandoned = true;
    }
    if (run == BoundedRun::Done)
        ReturnWorker(std::move(worker));
    return run;
}

// --- The compile in a process of its own

namespace {

constexpr u32 ISOLATED_MAGIC = 0x43534C5Au; // "ZLSC"

bool WriteAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool WriteU32(int fd, u32 value)
{
    return WriteAll(fd, &value, sizeof value);
}

// The child's address space so far, in bytes (0 when it cannot be read).
u64 AddressSpaceBytes()
{
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[64] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    u64 pages = 0;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
        pages = pages * 10 + u64(text[i] - '0');
    return pages * u64(::sysconf(_SC_PAGESIZE));
}

void* IsolatedCompileMain(void* arg)
{
    RunGlslang(*static_cast<CompileJob*>(arg));
    return nullptr;
}

// The child: bounds of its own, the compile on a thread with the worker's stack, the
// result into the pipe, and out without running the parent's exit handlers.
[[noreturn]] void RunCompileChild(CompileJob& job, int out, u32 budgetMs)
{
    // A crash ends this process quietly: not the game's crash reporter, no core file.
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGXCPU, SIGPIPE})
        ::signal(sig, SIG_DFL);
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    // The processor time the budget allows, and a second more, then the system ends it.
    const rlim_t seconds = rlim_t(budgetMs / 1000 + 1);
    rlimit cpu{seconds, seconds + 1};
    ::setrlimit(RLIMIT_CPU, &cpu);
#if !defined(__SANITIZE_ADDRESS__)
    // The address sanitizer reserves terabytes of shadow: there the parent's output and
    // time bounds stand alone.
    if (const u64 now = AddressSpaceBytes()) {
        const rlim_t bytes = rlim_t(now + ShaderCompiler::COMPILE_MEMORY_BYTES + ShaderCompiler::WORKER_STACK_BYTES);
        rlimit as{bytes, bytes};
        ::setrlimit(RLIMIT_AS, &as);
    }
#endif
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, ShaderCompiler::WORKER_STACK_BYTES);
    pthread_t thread;
    if (pthread_create(&thread, &attr, IsolatedCompileMain, &job) != 0)
        ::_exit(3);
    pthread_join(thread, nullptr);
    const bool ok = WriteU32(out, ISOLATED_MAGIC) && WriteU32(out, u32(job.result)) &&
                    WriteU32(out, u32(job.errors.size())) && WriteAll(out, job.errors.data(), job.errors.size()) &&
                    WriteU32(out, u32(job.spirv.size())) &&
                    WriteAll(out, job.spirv.data(), job.spirv.size() * sizeof(u32));
    ::_exit(ok ? 0 : 4);
}

struct OutputReader {
    const std::string& bytes;
    size_t at = 0;
    bool U32(u32& out)
    {
        if (bytes.size() - at < 4)
            return false;
        std::memcpy(&out, bytes.data() + at, 4);
        at += 4;
        return true;
    }
};

// Reads the child's result; false when it is not whole.
bool ParseOutput(const std::string& bytes, CompileJob& job)
{
    OutputReader r{bytes};
    u32 magic = 0, result = 0, errorBytes = 0, wordCount = 0;
    if (!r.U32(magic) || magic != ISOLATED_MAGIC || !r.U32(result) || !r.U32(errorBytes) ||
        errorBytes > bytes.size() - r.at)
        return false;
    job.errors.assign(bytes.data() + r.at, errorBytes);
    r.at += errorBytes;
    if (!r.U32(wordCount) || wordCount > (bytes.size() - r.at) / 4 || r.at + size_t(wordCount) * 4 != bytes.size())
        return false;
    job.spirv.resize(wordCount);
    if (wordCount)
        std::memcpy(job.spirv.data(), bytes.data() + r.at, size_t(wordCount) * 4);
    job.result = result == u32(Result::Ok) ? Result::Ok : Result::InvalidData;
    return true;
}

} // namespace

namespace {

BoundedRun RunCompileChildOnce(CompileJob& job)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return BoundedRun::NoProcess;
    const u32 budget = s_timeBudgetMs.load();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return BoundedRun::NoProcess;
    }
    if (pid == 0) {
        ::close(fds[0]);
        RunCompileChild(job, fds[1], budget);
    }
    ::close(fds[1]);
    clockid_t clock{};
    const bool clockKnown = ::clock_getcpuclockid(pid, &clock) == 0;
    const auto start = std::chrono::steady_clock::now();
    std::string output;
    BoundedRun run = BoundedRun::Done;
    bool open = true;
    i64 lastUsed = -1;
    i64 lastProgress = 0;
    int status = 0;
    bool reaped = false;
    while (!reaped) {
        if (open) {
            pollfd p{fds[0], POLLIN, 0};
            const int ready = ::poll(&p, 1, int(ShaderCompiler::BUDGET_POLL_MS));
            if (ready > 0) {
                char buffer[65536];
                const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
                if (n > 0) {
                    output.append(buffer, size_t(n));
                    if (output.size() > ShaderCompiler::MAX_COMPILE_OUTPUT_BYTES) {
                        run = BoundedRun::OutOfBounds;
                        break;
                    }
                } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                    open = false;
                }
            }
        } else {
            ::usleep(1000);
        }
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            reaped = true;
            if (!open)
                break;
            // Whatever is still in the pipe is read before the verdict.
            for (;;) {
                char buffer[65536];
                const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
                if (n <= 0)
                    break;
                output.append(buffer, size_t(n));
                if (output.size() > ShaderCompiler::MAX_COMPILE_OUTPUT_BYTES) {
                    run = BoundedRun::OutOfBounds;
                    break;
                }
            }
            break;
        }
        bool ok = false;
        const i64 used = clockKnown ? CpuMs(clock, ok) : 0;
        if (ok && used > i64(budget)) {
            run = BoundedRun::TimedOut;
            break;
        }
        const i64 now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                            .count();
        // The compile only works: a child whose processor time stands still for seconds
        // is not starved but stuck (a lock another thread held when the process forked).
        if (ok && used != lastUsed) {
            lastUsed = used;
            lastProgress = now;
        } else if (ok && open && now - lastProgress > i64(ShaderCompiler::STALL_MS)) {
            run = BoundedRun::Stalled;
            break;
        }
        // While the child's processor time can be read and its output is open, the budget
        // ends a runaway compile and the stall check a stuck one; a child that works slowly
        // on a busy machine is neither, so the clock on the wall ends only a child whose
        // time cannot be read or that closed its output and does not exit.
        if ((!ok || !open) && now > WallGuardMs(budget)) {
            run = BoundedRun::WallClock;
            break;
        }
    }
    ::close(fds[0]);
    if (!reaped) {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (run != BoundedRun::Done)
        return run;
    if (WIFSIGNALED(status)) {
        // The system's processor-time limit ends the child with SIGXCPU or SIGKILL.
        const int sig = WTERMSIG(status);
        return sig == SIGXCPU || sig == SIGKILL ? BoundedRun::TimedOut : BoundedRun::Crashed;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !ParseOutput(output, job))
        return BoundedRun::Crashed;
    return BoundedRun::Done;
}

} // namespace

BoundedRun RunCompileIsolated(CompileJob& job)
{
    // A child stuck from its start is tried once more: the lock it waited on is not held
    // by the next one.
    const BoundedRun run = RunCompileChildOnce(job);
    return run == BoundedRun::Stalled ? RunCompileChildOnce(job) : run;
}

// --- The compiler entry points

namespace {

// Words validated, and translated when asked, on the worker.
u64 ReadU64(const u8* p)
{
    u64 v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

u64 Rotl(u64 x, int b)
{
    return (x << b) | (x >> (64 - b));
}

// The keyed hashes of the words noted as validated, under a key of this process.
struct NotedWords {
    std::mutex lock;
    u8 key[16] = {};
    bool keyed = false;
    std::unordered_set<u64> hashes;
};

NotedWords& Noted()
{
    static NotedWords* noted = new NotedWords; // used up to the program's last shader
    return *noted;
}

// The hash of the words under the process's key; the lock is held.
u64 NotedHash(NotedWords& noted, const u32* words, size_t count)
{
    if (!noted.keyed) {
        std::random_device random;
        for (u8& b : noted.key)
            b = static_cast<u8>(random());
        noted.keyed = true;
    }
    return ShaderCompiler::KeyedHash(noted.key, words, count);
}

bool IsNotedValidated(const u32* words, size_t count)
{
    NotedWords& noted = Noted();
    std::lock_guard<std::mutex> hold(noted.lock);
    return !noted.hashes.empty() && noted.hashes.count(NotedHash(noted, words, count)) != 0;
}

struct WordsJob {
    std::vector<u32> words;
    ShaderStage stage = ShaderStage::Vertex;
    bool withText = true;
    bool validated = false; // noted as validated before: the translator only
    std::string glsl;
    ShaderReflection reflection;
    std::string errors;
    Result result = Result::InvalidData;
};

bool IsIdentifier(const char* s)
{
    if (!s || !*s || (*s >= '0' && *s <= '9'))
        return false;
    for (; *s; ++s) {
        const char c = *s;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return true;
}

} // namespace

Result ShaderCompiler::CompileHlsl(const char* source, size_t length, const char* sourceName, const char* entryPoint,
                                   const char* profile, const ShaderMacro* macros, u32 macroCount,
                                   IShaderIncludeHandler* includes, bool debug, std::vector<u32>& spirv,
                                   std::string& errors, ShaderSource from)
{
    spirv.clear();
    errors.clear();
    auto job = std::make_shared<CompileJob>();
    if (!source || !entryPoint || !StageOfProfile(profile, job->stage)) {
        errors = "unknown shader profile or missing source";
        return Result::InvalidCall;
    }
    if (length > MAX_PREPROCESSED_BYTES) {
        errors = "the text passes " + std::to_string(MAX_PREPROCESSED_BYTES) + " bytes";
        return Result::InvalidData;
    }
    for (u32 i = 0; i < macroCount; ++i) {
        if (!IsIdentifier(macros[i].name) || (macros[i].definition && std::strchr(macros[i].definition, '\n'))) {
            errors = "bad macro name or definition";
            return Result::InvalidCall;
        }
        job->preamble += "#define ";
        job->preamble += macros[i].name;
        job->preamble += ' ';
        job->preamble += macros[i].definition ? macros[i].definition : "";
        job->preamble += '\n';
    }
    job->name = sourceName ? sourceName : "shader";
    // Our own pass first, on this thread: it reads the includes and refuses text that
    // would crash, hang or balloon the compiler.
    if (!CheckShaderText(source, length, job->name.c_str(), job->preamble, includes, job->includes, errors))
        return Result::InvalidData;
    job->source.assign(source, length);
    job->entryPoint = entryPoint;
    job->debug = debug;
    // Text no shipped cache holds reaches here, mod text among it: the compiler library
    // runs in a process of its own, so its crash or hang costs one compile. The engine's
    // built-in text (the default shader) compiles on a worker of this process.
    const BoundedRun run =
        from == ShaderSource::BuiltIn ? RunBounded([job] { RunGlslang(*job); }) : RunCompileIsolated(*job);
    if (run != BoundedRun::Done) {
        errors = BoundedRunFailure(run, "compile");
        return Result::InvalidData;
    }
    errors = job->errors;
    if (job->result == Result::Ok)
        spirv = std::move(job->spirv);
    return job->result;
}

Result ShaderCompiler::ValidateSpirv(const u32* words, size_t count, std::string& errors)
{
    errors.clear();
    if (!words) {
        errors = "not SPIR-V";
        return Result::InvalidData;
    }
    // The validator walks type and control-flow graphs of words from outside: on the
    // worker, with its stack and time budget.
    auto job = std::make_shared<WordsJob>();
    job->words.assign(words, words + count);
    const BoundedRun run =
        RunBounded([job] { job->result = ValidateWords(job->words.data(), job->words.size(), job->errors); });
    if (run != BoundedRun::Done) {
        errors = BoundedRunFailure(run, "validation");
        return Result::InvalidData;
    }
    errors = std::move(job->errors);
    if (job->result == Result::Ok)
        NoteValidated(words, count);
    return job->result;
}

u64 ShaderCompiler::KeyedHash(const u8 key[16], const u32* words, size_t count)
{
    const u64 k0 = ReadU64(key), k1 = ReadU64(key + 8);
    u64 v0 = 0x736f6d6570736575ull ^ k0, v1 = 0x646f72616e646f6dull ^ k1;
    u64 v2 = 0x6c7967656e657261ull ^ k0, v3 = 0x7465646279746573ull ^ k1;
    auto round = [&] {
        v0 += v1; v1 = Rotl(v1, 13); v1 ^= v0; v0 = Rotl(v0, 32);
        v2 += v3; v3 = Rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = Rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = Rotl(v1, 17); v1 ^= v2; v2 = Rotl(v2, 32);
    };
    auto compress = [&](u64 m) {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    };
    const u64 bytes = static_cast<u64>(count) * 4;
    size_t i = 0;
    for (; i + 1 < count; i += 2)
        compress(static_cast<u64>(words[i]) | (static_cast<u64>(words[i + 1]) << 32));
    u64 last = bytes << 56;
    if (i < count)
        last |= words[i];
    compress(last);
    v2 ^= 0xff;
    for (int r = 0; r < 4; ++r)
        round();
    return v0 ^ v1 ^ v2 ^ v3;
}

void ShaderCompiler::NoteValidated(const u32* words, size_t count)
{
    if (!words)
        return;
    NotedWords& noted = Noted();
    std::lock_guard<std::mutex> hold(noted.lock);
    if (noted.hashes.size() < MAX_NOTED_MODULES)
        noted.hashes.insert(NotedHash(noted, words, count));
}

bool ShaderCompiler::ValidateSpirvEach(const std::vector<SpirvWords>& modules, std::vector<std::string>& errors)
{
    struct Batch {
        std::vector<std::vector<u32>> modules;
        std::vector<std::string> errors;
    };
    auto batch = std::make_shared<Batch>();
    for (const SpirvWords& m : modules)
        batch->modules.emplace_back(m.words, m.words + (m.words ? m.count : 0));
    batch->errors.resize(modules.size());
    const BoundedRun run = RunBounded([batch] {
        for (size_t i = 0; i < batch->modules.size(); ++i) {
            const std::vector<u32>& w = batch->modules[i];
            std::string& why = batch->errors[i];
            if (ValidateWords(w.data(), w.size(), why) == Result::Ok)
                why.clear();
            else if (why.empty())
                why = "invalid";
        }
    });
    if (run != BoundedRun::Done) {
        errors.assign(modules.size(), BoundedRunFailure(run, "validation"));
        return false;
    }
    errors = std::move(batch->errors);
    for (size_t i = 0; i < modules.size(); ++i)
        if (errors[i].empty())
            NoteValidated(modules[i].words, modules[i].words ? modules[i].count : 0);
    return true;
}

Result ShaderCompiler::Translate(const u32* words, size_t count, ShaderStage stage, std::string& glsl,
                                 ShaderReflection& reflection, std::string& errors)
{
    return TranslateOrReflect(words, count, stage, &glsl, reflection, errors);
}

Result ShaderCompiler::Reflect(const u32* words, size_t count, ShaderStage stage, ShaderReflection& reflection,
                               std::string& errors)
{
    return TranslateOrReflect(words, count, stage, nullptr, reflection, errors);
}

Result ShaderCompiler::TranslateOrReflect(const u32* words, size_t count, ShaderStage stage, std::string* glsl,
                                          ShaderReflection& reflection, std::string& errors)
{
    if (glsl)
        glsl->clear();
    errors.clear();
    reflection = ShaderReflection();
    if (!words) {
        errors = "not SPIR-V";
        return Result::InvalidData;
    }
    // Words reach the device from cache files too: the translator sees only words the
    // validator and our bounds accept (now, on the worker, or before, as noted).
    auto job = std::make_shared<WordsJob>();
    job->words.assign(words, words + count);
    job->stage = stage;
    job->withText = glsl != nullptr;
    job->validated = IsNotedValidated(words, count);
    const BoundedRun run = RunBounded([job] {
        job->result =
            job->validated ? Result::Ok : ValidateWords(job->words.data(), job->words.size(), job->errors);
        if (job->result == Result::Ok)
            job->result = TranslateWords(job->words.data(), job->words.size(), job->stage, job->glsl,
                                         job->reflection, job->errors, job->withText);
    });
    if (run != BoundedRun::Done) {
        errors = BoundedRunFailure(run, "translation");
        return Result::InvalidData;
    }
    errors = std::move(job->errors);
    if (job->result != Result::Ok)
        return job->result;
    if (glsl)
        *glsl = std::move(job->glsl);
    reflection = std::move(job->reflection);
    return Result::Ok;
}

} // namespace zel::gfx
