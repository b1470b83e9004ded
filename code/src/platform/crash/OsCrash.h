// The platform side of crash reports: fatal-signal handlers on an alternate stack, the
// faulting context, stack unwinding (libunwind) and symbols (libdw). Nothing here
// allocates from the engine's heaps; texts go through caller buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel::os {

// What the handler learned about the fault.
struct CrashInfo {
    int signal;          // SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, or 0 (pure call)
    int code;            // si_code
    uint32_t exceptionCode; // the equivalent exception code (0xC0000005 access violation, ...)
    uintptr_t faultAddress; // the address that could not be accessed (si_addr), or 0
    bool hasFaultAddress;   // the kernel raised the signal for a fault (si_code > 0)
    int senderPid;          // a signal sent by a process (kill, tgkill, sigqueue): its id
    uintptr_t instruction;  // program counter at the fault
    bool isWrite;           // access violations: the access was a write
    const void* context;    // ucontext_t of the fault, or null
};

using CrashCallback = void (*)(const CrashInfo& info);

// Installs handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and SIGTRAP on an
// alternate stack. The callback runs once; then the signal is raised again with its
// default action, so the process ends by that signal whether the kernel raised it for a
// fault or another process sent it.
void InstallCrashSignals(CrashCallback callback);
void RemoveCrashSignals();
// Gives the calling thread an alternate signal stack (each thread needs its own).
void EnsureAltStack();

// One frame of a symbolised stack.
struct CrashFrame {
    uintptr_t pc;
    char function[1024];
    char file[1024];
    int line;
    char module[256];
};

// Walks the stack of the faulting context (or the current one when null) and
// symbolises each frame; returns the number of frames written (at most capacity).
int UnwindStack(const void* context, CrashFrame* frames, int capacity);

// Registers of the context as name/value pairs, for the report; returns the count.
int ReadRegisters(const void* context, const char** names, uint64_t* values, int capacity);

// The stack bytes of the faulting thread from its stack pointer upwards, at most max
// bytes and only what is mapped readable; returns the count copied.
size_t CopyStackBytes(const void* context, uint8_t* out, size_t max);

} // namespace zel::os
