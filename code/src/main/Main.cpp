// Process entry of brakmor: guards the main thread against stack overflow and hands the
// arguments to the kernel (zel::ProcessMain joins them into one command line).
//
// Until the application shell has a window, the event source is the process itself:
// SIGINT and SIGTERM post the quit message, and the loop is paced at about 60 passes a
// second so an idle game does not spin a core.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <pthread.h>
#include <unistd.h>

#include "kernel/Kernel.h"
#include "kernel/FileLogSink.h"
#include "kernel/Log.h"
#include "kernel/SystemPaths.h"
#include "platform/crash/OsCrash.h"

namespace {

std::atomic<bool> g_quitRequested{false};

void OnQuitSignal(int)
{
    g_quitRequested.store(true);
}

class ProcessEventSource final : public zel::IEventSource {
public:
    zel::u32 Pump(zel::KernelMessage* out, zel::u32 capacity) override
    {
        timespec pace{0, 16 * 1000 * 1000};
        nanosleep(&pace, nullptr);
        if (capacity == 0 || !g_quitRequested.exchange(false))
            return 0;
        out[0] = zel::KernelMessage();
        out[0].id = zel::MSG_QUIT;
        return 1;
    }
};

// Stack-overflow guard: SIGSEGV runs on an alternate stack; a fault just below the main
// thread's stack is reported as a stack overflow and ends the process with 1. Any other
// fault goes on to the handler installed before (the crash reporter) or the default.
uintptr_t g_stackLow = 0;
uintptr_t g_stackHigh = 0;
struct sigaction g_previousSegv;

void WriteAll(int fd, const char* text)
{
    size_t len = std::strlen(text);
    while (len > 0) {
        ssize_t n = write(fd, text, len);
        if (n <= 0)
            return;
        text += n;
        len -= static_cast<size_t>(n);
    }
}

void OnSegv(int sig, siginfo_t* info, void* context)
{
    const uintptr_t addr = reinterpret_cast<uintptr_t>(info->si_addr);
    const uintptr_t slack = 1u << 20; // guard pages and the red zone below the stack
    if (g_stackLow != 0 && addr + slack >= g_stackLow && addr < g_stackHigh) {
        char exe[128] = {};
        ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
        exe[n > 0 ? n : 0] = 0;
        WriteAll(2, "Application error.\nApplication just crashed!\n\nApplication:\t\t");
        WriteAll(2, exe);
        WriteAll(2, "\nException Details:\t\tEXCEPTION_STACK_OVERFLOW\n");
        _exit(1);
    }
    if (g_previousSegv.sa_flags & SA_SIGINFO) {
        if (g_previousSegv.sa_sigaction) {
            g_previousSegv.sa_sigaction(sig, info, context);
            return;
        }
    } else if (g_previousSegv.sa_handler != SIG_DFL && g_previousSegv.sa_handler != SIG_IGN) {
        g_previousSegv.sa_handler(sig);
        return;
    }
    // Default action: re-raise on return.
    signal(SIGSEGV, SIG_DFL);
}

void InstallStackGuard()
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* addr = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
            g_stackLow = reinterpret_cast<uintptr_t>(addr);
            g_stackHigh = g_stackLow + size;
        }
        pthread_attr_destroy(&attr);
    }
    zel::os::EnsureAltStack();

    struct sigaction sa{};
    sa.sa_sigaction = &OnSegv;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &g_previousSegv);
}

} // namespace

namespace zel {

// The application main until the application shell takes over: derives the user
// folders, keeps to one copy per user, logs to "game.log" and runs the kernel loop until
// the quit message.
int AppMain(AppHost& host)
{
    Kernel::SetGameName("Brakmor");
    InitSystemPaths();
    if (host.FindArg("-multiCopies") < 0 && !AcquireSingleInstance(Kernel::GetGameName())) {
        std::fprintf(stderr, "Error: Can not run another copy of %s!\n", Kernel::GetGameName());
        return 1;
    }
    CreateUserFolders();

    FileLogSink logFile;
    FixedPath logPath(GetSystemPaths().userFolder.CStr());
    logPath.Append("/game.log");
    if (logFile.Open(logPath.CStr()))
        Kernel::Get()->GetLog()->AddSink(&logFile, host.FindArg("-logFull") >= 0 ? LOG_MASK_ALL : LOG_MASK_PROBLEMS);

    struct sigaction sa{};
    sa.sa_handler = &OnQuitSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    ZEL_LOG_INFO("AppMain: %s started with %d arguments", Kernel::GetGameName(), host.GetArgCount());
    ProcessEventSource events;
    const int result = host.Run(&events);
    ZEL_LOG_INFO("AppMain: %s shut down", Kernel::GetGameName());

    Kernel::Get()->GetLog()->RemoveSink(&logFile);
    ReleaseSingleInstance();
    return result;
}

} // namespace zel

int main(int argc, char** argv)
{
    InstallStackGuard();
    return zel::ProcessMain(argc, argv);
}
