/*
 * Catches fatal signals, hands the first one to a callback as a CrashInfo, and then lets the
 * process end by that signal. InstallCrashSignals stores the callback, prepares an alternate stack
 * for the calling thread and saves the earlier handlers, which RemoveCrashSignals puts back. The
 * handler passes on the kernel's ucontext, and the callback can give it to UnwindStack,
 * ReadRegisters and CopyStackBytes to gather the frames, registers and raw stack of the faulting
 * thread. Those three write into the caller's buffers and return how much they filled, with 0 when
 * they could not begin.
 */
#include "platform/crash/OsCrash.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#define UNW_LOCAL_ONLY
#include <libunwind.h>
#include <signal.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zel::os {

namespace {

constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr size_t ALT_STACK_BYTES = 256 * 1024; // symbolising needs room

// Written before the handlers go in and cleared after they come out, so the handler tests it for
// null.
CrashCallback g_callback = nullptr;
std::atomic<int> g_entered{0};
// Entry i holds the earlier handler of CRASH_SIGNALS[i]; both loops below rely on the same order
// and length.
struct sigaction g_previous[sizeof(CRASH_SIGNALS) / sizeof(CRASH_SIGNALS[0])];
// Without this flag, a removal with no install before it would write the zero-filled g_previous
// entries, which mean the default action, over handlers set elsewhere.
bool g_installed = false;

// Maps a signal and its si_code to the matching Windows-style exception code. An integer division
// by zero, for example, arrives as SIGFPE with FPE_INTDIV and gives 0xC0000094, while SIGSEGV
// gives 0xC0000005 whatever its si_code.
uint32_t ExceptionCodeOf(int sig, int code)
{
    switch (sig) {
    case SIGSEGV:
        return 0xC0000005u;
    case SIGBUS:
        return code == BUS_ADRALN ? 0x80000002u : 0xC0000006u;
    case SIGILL:
        return code == ILL_PRVOPC || code == ILL_PRVREG ? 0xC0000096u : 0xC000001Du;
    case SIGTRAP:
        return 0x80000003u;
    case SIGFPE:
        switch (code) {
        case FPE_INTDIV: return 0xC0000094u;
        case FPE_INTOVF: return 0xC0000095u;
        case FPE_FLTDIV: return 0xC000008Eu;
        case FPE_FLTOVF: return 0xC0000091u;
        case FPE_FLTUND: return 0xC0000093u;
        case FPE_FLTRES: return 0xC000008Fu;
        case FPE_FLTINV: return 0xC0000090u;
        case FPE_FLTSUB: return 0xC000008Cu;
        // Also reached when a process sent the SIGFPE, as si_code then names no arithmetic fault.
        default: return 0xC0000090u;
        }
    default:
        return 0; // no equivalent (SIGABRT)
    }
}

void OnCrashSignal(int sig, siginfo_t* info, void* context)
{
    // exchange returns the old value, so the first entry sees 0 and runs the callback. A later
    // entry, such as a different signal raised inside the callback, sees 1 and goes straight to
    // the default action instead of reporting again.
    if (g_entered.exchange(1) == 0 && g_callback) {
        CrashInfo ci{};
        ci.signal = sig;
        ci.code = info ? info->si_code : 0;
        ci.exceptionCode = ExceptionCodeOf(sig, ci.code);
        // Only a signal the kernel raised for a fault (si_code > 0) has si_addr; for one
        // sent by kill, tgkill or sigqueue that field holds the sender's process id.
        ci.hasFaultAddress = info && info->si_code > 0;
        ci.faultAddress = ci.hasFaultAddress ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
        ci.senderPid = info && info->si_code <= 0 ? static_cast<int>(info->si_pid) : 0;
        ci.context = context;
        if (context && ci.hasFaultAddress) {
            const ucontext_t* uc = static_cast<const ucontext_t*>(context);
            // Bit 1 of the x86 error code marks a write: 6 (a user-mode write) & 2 is 2 and gives
            // true, 4 (a user-mode read) & 2 is 0 and gives false.
            ci.isWrite = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0; // page-fault error code: write
        }
        if (context)
            ci.instruction = static_cast<uintptr_t>(static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
        g_callback(ci);
    }
    // End the process by the signal's default action. Raising it again covers a signal
    // another process sent (returning alone would carry on running without a handler);
    // it stays pending while this handler runs and is delivered as the handler returns.
    signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

void EnsureAltStack()
{
    stack_t current{};
    // Keeps an alternate stack the thread already has if it is large enough; SS_DISABLE means
    // there is none.
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_size >= ALT_STACK_BYTES)
        return;
    // The first thread (the main thread) gets static storage; any other thread's stack
    // stays for the life of the process, as a crashed thread does not come back.
    static char mainAltStack[ALT_STACK_BYTES];
    static std::atomic<bool> mainTaken{false};
    // The exchange lets one caller alone see false and take the static block, even when threads
    // arrive together.
    void* mem = !mainTaken.exchange(true) ? mainAltStack : std::malloc(ALT_STACK_BYTES);
    if (!mem)
        return;
    stack_t ss{};
    ss.ss_sp = mem;
    ss.ss_size = ALT_STACK_BYTES;
    // On failure the kernel does not hold the block, so heap memory goes back; the static block
    // must never reach free.
    if (sigaltstack(&ss, nullptr) != 0 && mem != mainAltStack)
        std::free(mem);
}

void InstallCrashSignals(CrashCallback callback)
{
    // The callback and the cleared entry flag must be in place before the first sigaction below,
    // because a signal can arrive right after it.
    g_callback = callback;
    g_entered.store(0);
    EnsureAltStack();
    struct sigaction sa{};
    sa.sa_sigaction = &OnCrashSignal;
    // SA_ONSTACK moves the handler to the alternate stack, without which a stack overflow would
    // leave it no room to run. Threads that have not called EnsureAltStack get the handler on
    // their normal stack.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // No other signals are blocked during the handler, but the one being handled is, as SA_NODEFER
    // is not set. That is what keeps the raise at the handler's end pending until it returns.
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < sizeof(CRASH_SIGNALS) / sizeof(CRASH_SIGNALS[0]); ++i)
        sigaction(CRASH_SIGNALS[i], &sa, &g_previous[i]);
    g_installed = true;
}

void RemoveCrashSignals()
{
    if (!g_installed)
        return;
    for (size_t i = 0; i < sizeof(CRASH_SIGNALS) / sizeof(CRASH_SIGNALS[0]); ++i)
        sigaction(CRASH_SIGNALS[i], &g_previous[i], nullptr);
    g_installed = false;
    g_callback = nullptr;
}

int UnwindStack(const void* context, CrashFrame* frames, int capacity)
{
    unw_context_t local;
    unw_cursor_t cursor;
    int rc;
    if (context) {
        // The kernel's ucontext is what libunwind's local context is on x86_64 Linux.
        std::memcpy(&local, context, sizeof(local) < sizeof(ucontext_t) ? sizeof(local) : sizeof(ucontext_t));
        // The flag tells libunwind that the context's program counter is the interrupted
        // instruction itself and not a return address.
        rc = unw_init_local2(&cursor, &local, UNW_INIT_SIGNAL_FRAME);
    } else {
        unw_getcontext(&local);
        rc = unw_init_local(&cursor, &local);
    }
    if (rc != 0)
        return 0;

    static const Dwfl_Callbacks callbacks = {
        dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr, nullptr,
    };
    // If this fails the walk still goes on: frames keep their pc and take a function name from
    // libunwind, but have no module, file or line.
    Dwfl* dwfl = dwfl_begin(&callbacks);
    if (dwfl) {
        dwfl_report_begin(dwfl);
        // Reports the modules mapped into this very process, so that addresses can be matched to
        // them.
        dwfl_linux_proc_report(dwfl, getpid());
        dwfl_report_end(dwfl, nullptr, nullptr);
    }

    int n = 0;
    uintptr_t previousPc = 0;
    while (n < capacity) {
        unw_word_t pc = 0;
        unw_get_reg(&cursor, UNW_REG_IP, &pc);
        if (pc == 0)
            break;
        // n goes up before the frame is filled, so n == 1 below means the innermost frame, whose
        // pc is used unchanged.
        CrashFrame& f = frames[n++];
        // Fields that find no symbol stay empty strings or 0; the fallback below tests for the
        // empty function name.
        std::memset(&f, 0, sizeof(f));
        f.pc = pc;
        // Return addresses point after the call; look up the call itself.
        const uintptr_t lookup = n == 1 ? pc : pc - 1;
        if (dwfl) {
            if (Dwfl_Module* mod = dwfl_addrmodule(dwfl, lookup)) {
                if (const char* modName = dwfl_module_info(mod, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
                    std::snprintf(f.module, sizeof(f.module), "%s", modName);
                if (const char* sym = dwfl_module_addrname(mod, lookup)) {
                    int status = -1;
                    // A plain C name does not demangle: status is then not 0 and the raw symbol is
                    // kept. The result is malloc memory, and freeing null is allowed.
                    char* demangled = abi::__cxa_demangle(sym, nullptr, nullptr, &status);
                    std::snprintf(f.function, sizeof(f.function), "%s", status == 0 && demangled ? demangled : sym);
                    std::free(demangled);
                }
                if (Dwfl_Line* line = dwfl_module_getsrc(mod, lookup)) {
                    int lineNo = 0;
                    if (const char* file = dwfl_lineinfo(line, nullptr, &lineNo, nullptr, nullptr, nullptr)) {
                        std::snprintf(f.file, sizeof(f.file), "%s", file);
                        f.line = lineNo;
                    }
                }
            }
        }
        if (f.function[0] == 0) {
            char name[512];
            unw_word_t off = 0;
            if (unw_get_proc_name(&cursor, name, sizeof(name), &off) == 0)
                std::snprintf(f.function, sizeof(f.function), "%s", name);
        }
        // unw_step returns 0 after the outermost frame and a negative value on error. Two frames
        // in a row with the same pc also end the walk, with the second one already counted.
        if (pc == previousPc || unw_step(&cursor) <= 0)
            break;
        previousPc = pc;
    }
    if (dwfl)
        dwfl_end(dwfl);
    return n;
}

int ReadRegisters(const void* context, const char** names, uint64_t* values, int capacity)
{
    if (!context)
        return 0;
    static const struct {
        const char* name;
        int reg;
    } regs[] = {
        {"RIP", REG_RIP}, {"RSP", REG_RSP}, {"RBP", REG_RBP}, {"RAX", REG_RAX}, {"RBX", REG_RBX},
        {"RCX", REG_RCX}, {"RDX", REG_RDX}, {"RSI", REG_RSI}, {"RDI", REG_RDI}, {"R8", REG_R8},
        {"R9", REG_R9},   {"R10", REG_R10}, {"R11", REG_R11}, {"R12", REG_R12}, {"R13", REG_R13},
        {"R14", REG_R14}, {"R15", REG_R15}, {"EFL", REG_EFL}, {"CSGSFS", REG_CSGSFS}, {"ERR", REG_ERR},
        {"TRAPNO", REG_TRAPNO},
    };
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
    int n = 0;
    for (const auto& r : regs) {
        if (n >= capacity)
            break;
        // The names point at string literals, so they stay valid after the call. All 21 entries
        // need a capacity of 21; a smaller one gets the first ones in table order.
        names[n] = r.name;
        values[n] = static_cast<uint64_t>(uc->uc_mcontext.gregs[r.reg]);
        ++n;
    }
    return n;
}

size_t CopyStackBytes(const void* context, uint8_t* out, size_t max)
{
    if (!context || max == 0)
        return 0;
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
    uintptr_t sp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
    // Copy page by page through a pipe-free probe: /proc/self/mem reads fail cleanly on
    // unmapped pages instead of faulting again inside the handler.
    FILE* mem = std::fopen("/proc/self/mem", "rb");
    if (!mem)
        return 0;
    size_t copied = 0;
    while (copied < max) {
        // Bytes left in the current page. With sp ending in 0xF00 and max 1000, the first round
        // reads 4096 - 3840 = 256 bytes and the second the other 744.
        const size_t pageLeft = 4096 - ((sp + copied) & 4095);
        const size_t want = pageLeft < max - copied ? pageLeft : max - copied;
        if (fseeko(mem, static_cast<off_t>(sp + copied), SEEK_SET) != 0)
            break;
        const size_t got = std::fread(out + copied, 1, want, mem);
        copied += got;
        // A short read ends the copy, so out holds one unbroken run from the stack pointer; the
        // bytes that did arrive are counted.
        if (got != want)
            break;
    }
    std::fclose(mem);
    return copied;
}

} // namespace zel::os
