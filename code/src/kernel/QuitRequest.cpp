#include "kernel/QuitRequest.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace zel {

namespace {

std::atomic<int> g_quitRequested{0};
// The exit code a quit signal ends the process with at once, or -1.
std::atomic<int> g_quitEndCode{-1};
std::atomic<int> g_quitWatchReady{0};
sem_t g_quitSignalled;
// The log file the watch appends its last line to; empty for none. Written before the
// watch can read it (the first quit signal comes later), read only by the watch.
char g_quitLogPath[4096];
// The deadline in use: QUIT_DEADLINE_MS unless the environment names another (read once,
// before the watch can run).
int g_quitDeadlineMs = QUIT_DEADLINE_MS;

void QuitWrite(int fd, const char* text)
{
    size_t length = 0;
    while (text[length])
        ++length;
    while (length > 0) {
        const ssize_t n = write(fd, text, length);
        if (n <= 0)
            return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

void OnQuitSignal(int)
{
    const int saved = errno;
    const int code = g_quitEndCode.load();
    if (code >= 0)
        _exit(code);
    if (g_quitRequested.exchange(1) == 0 && g_quitWatchReady.load())
        sem_post(&g_quitSignalled); // async-signal-safe
    errno = saved;
}

// The main thread's processor-time clock, taken when the signals are installed.
clockid_t g_mainCpuClock;
bool g_haveMainCpuClock = false;

double ReadMs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

QuitClocks ReadSystemClocks()
{
    QuitClocks c;
    c.wallMs = ReadMs(CLOCK_MONOTONIC);
    // Without the thread's clock the main thread is taken as always advancing: the wall
    // clock's bound still ends a frozen game.
    c.mainCpuMs = g_haveMainCpuClock ? ReadMs(g_mainCpuClock) : c.wallMs;
    return c;
}

QuitClocks (*g_readClocks)() = &ReadSystemClocks;

// Waits for the first signal, then watches the main thread until it is frozen.
void* QuitWatchMain(void*)
{
    while (sem_wait(&g_quitSignalled) != 0) {
    }
    QuitDeadline deadline(g_quitDeadlineMs);
    deadline.Start(g_readClocks());
    const char* reason = nullptr;
    while (!reason) {
        timespec rest{0, QUIT_WATCH_PERIOD_MS * 1000000L};
        while (clock_nanosleep(CLOCK_MONOTONIC, 0, &rest, &rest) == EINTR) {
        }
        reason = deadline.Frozen(g_readClocks());
    }
    // The main thread may hold the log's lock: the line goes straight to the file.
    char line[200];
    std::snprintf(line, sizeof(line), "Quitting took longer than the deadline: ending now (%s; exit code %d)\n",
                  reason, QUIT_DEADLINE_EXIT_CODE);
    QuitWrite(2, line);
    if (g_quitLogPath[0]) {
        const int fd = open(g_quitLogPath, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            QuitWrite(fd, "[ERROR] ");
            QuitWrite(fd, line);
            close(fd);
        }
    }
    _exit(QUIT_DEADLINE_EXIT_CODE);
}

// The window system's message box may run in a child process of its own (forked, or a
// helper program it starts). While a quit signal ends this process at once, such a child
// is asked to end with its parent, so the box does not outlive the game.
std::atomic<int> g_parentPid{0};

void OnForkChild()
{
    if (g_quitEndCode.load() < 0)
        return;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != g_parentPid.load()) // the parent ended before the request took hold
        _exit(g_quitEndCode.load());
}

} // namespace

void QuitDeadline::Start(const QuitClocks& now)
{
    m_start = now;
    m_lastProgress = now;
}

const char* QuitDeadline::Frozen(const QuitClocks& now)
{
    if (now.mainCpuMs > m_lastProgress.mainCpuMs)
        m_lastProgress = now;
    if (now.mainCpuMs - m_start.mainCpuMs >= m_deadlineMs)
        return "the main thread spent the deadline's time quitting";
    if (now.wallMs - m_lastProgress.wallMs >= m_deadlineMs)
        return "the main thread made no progress within the deadline";
    if (now.wallMs - m_start.wallMs >= double(m_deadlineMs) * QUIT_DEADLINE_WALL_FACTOR)
        return "the main thread had not ended long after the deadline";
    return nullptr;
}

void SetQuitClocks(QuitClocks (*read)())
{
    g_readClocks = read ? read : &ReadSystemClocks;
}

void InstallQuitSignals()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    g_haveMainCpuClock = pthread_getcpuclockid(pthread_self(), &g_mainCpuClock) == 0;
    if (const char* deadline = std::getenv(QUIT_DEADLINE_ENV)) {
        const long ms = std::strtol(deadline, nullptr, 10);
        if (ms >= QUIT_DEADLINE_MS && ms <= QUIT_DEADLINE_MAX_MS)
            g_quitDeadlineMs = static_cast<int>(ms);
    }
    if (sem_init(&g_quitSignalled, 0, 0) == 0) {
        // The watch thread only waits: it keeps the process's mask and blocks the two
        // signals, so they always reach a thread that handles them promptly.
        sigset_t quitSignals;
        sigset_t previous;
        sigemptyset(&quitSignals);
        sigaddset(&quitSignals, SIGINT);
        sigaddset(&quitSignals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &quitSignals, &previous);
        pthread_t watch;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 64 * 1024);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        if (pthread_create(&watch, &attr, &QuitWatchMain, nullptr) == 0) {
            pthread_setname_np(watch, "quit-watch");
            g_quitWatchReady.store(1);
        }
        pthread_attr_destroy(&attr);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    struct sigaction action{};
    action.sa_handler = &OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void SetQuitLogFile(const char* path)
{
    size_t n = 0;
    if (path)
        while (path[n] && n + 1 < sizeof(g_quitLogPath))
            ++n;
    if (path && path[n]) // too long for the buffer: no file rather than another one
        n = 0;
    for (size_t i = 0; i < n; ++i)
        g_quitLogPath[i] = path[i];
    g_quitLogPath[n] = 0;
}

bool IsQuitRequested()
{
    return g_quitRequested.load(std::memory_order_relaxed) != 0;
}

void RequestQuit()
{
    g_quitRequested.store(1);
}

void ClearQuitRequest()
{
    g_quitRequested.store(0);
}

QuitEndsProcessScope::QuitEndsProcessScope(int exitCode) : m_previous(g_quitEndCode.exchange(exitCode))
{
    static const bool forkWatched = pthread_atfork(nullptr, nullptr, &OnForkChild) == 0;
    (void)forkWatched;
    g_parentPid.store(getpid());
    // A signal that came just before the wait began ends it too.
    if (IsQuitRequested() && exitCode >= 0)
        _exit(exitCode);
}

QuitEndsProcessScope::~QuitEndsProcessScope()
{
    g_quitEndCode.store(m_previous);
}

} // namespace zel
