// Crash reports. When the program dies of a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT, SIGTRAP) or a pure virtual call, the handler writes a report for the
// developers under the user folder:
//
//   Exceptions/YYYY.MM.DD hh.mm.ss/<exe>.stack.txt   exception, registers, symbolised stack, modules
//   Exceptions/YYYY.MM.DD hh.mm.ss/<exe>.dmp         binary dump (layout below)
//   Exceptions/YYYY.MM.DD hh.mm.ss/*.log             copies of the user folder's logs
//
// The dump holds what Linux lets a signal handler write, little-endian, field by field:
//   char magic[8] = "BRKDUMP\0"; u32 version = 1; u32 signal; u32 signalCode;
//   u32 exceptionCode; u64 faultAddress; u64 instruction;
//   u32 registerCount; registerCount x { char name[8]; u64 value };
//   u32 stackBytes; u64 stackAddress; stackBytes bytes of the faulting thread's stack;
//   u32 mapsBytes; mapsBytes bytes of /proc/self/maps.
// faultAddress is 0 when the signal carries none (signalCode <= 0: sent by kill and the
// like). After the report the process ends by the signal it received.
// Nothing of the report uses the engine's heaps, the network or a library looked up by name.
#pragma once

#include <ctime>

#include "kernel/FixedString.h"

namespace zel {

class CrashHandler {
public:
    static void Install();
    static void Remove();

    static const char* GetExceptionName(u32 code);
    // "Write to inaccessible address 0x..." / "Read from ..." for access violations, else "None".
    static void GetAccessDetail(u32 code, bool isWrite, u64 address, char* out, u32 capacity);
    // The report folder for a moment: <user folder>/Exceptions/YYYY.MM.DD hh.mm.ss.
    static FixedPath GetReportFolder(time_t when);

    // Tests fix the clock; null restores time().
    static void SetClock(time_t (*clock)());
    // The window layer shows message boxes once a display exists; standard error before.
    static void SetMessageBoxHook(void (*show)(const char* title, const char* text));

    // The pure-virtual-call handler: writes a report, shows the box, ends the process
    // with a non-zero code.
    [[noreturn]] static void OnPureCall();
};

} // namespace zel
