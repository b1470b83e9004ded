// Process entry of brakmor: guards the main thread against stack overflow and hands the
// arguments to the kernel (zel::ProcessMain joins them into one command line), whose main
// calls the application's main (app/AppServices.h).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <pthread.h>
#include <unistd.h>

#include "app/AppServices.h"
#include "kernel/Kernel.h"
#include "platform/crash/OsCrash.h"
#if defined(BRAKMOR_DEBUGGER_MODULE)
#include "tools/DebuggerModule.h"
#include "tools/ScriptDebugger.h"
#endif

namespace {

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


// The kernel's main calls the application's main; the kernel library comes after the
// application library on the link line, so the executable names it to pull it in. The
// pointer is read as volatile: a constant one is folded away by an optimised build, and
// with it the reference that pulls the application in.
int (*volatile g_appMain)(zel::AppHost&) = &zel::AppMain;

int main(int argc, char** argv)
{
    if (!g_appMain)
        return 1;
    InstallStackGuard();
#if defined(BRAKMOR_DEBUGGER_MODULE)
    // The debugger window's module (and its toolkit) is loaded when the debugger first
    // opens, not here.
    zel::SetScriptDebuggerWindowFactory(&zel::CreateModuleDebuggerWindow);
#endif
    return zel::ProcessMain(argc, argv);
}
