// CpuInfo: two services about the processor. MeasureClock gives the time-stamp
// counter's rate in ticks per second (the profiler turns it into milliseconds per tick,
// and the world graph's path search times itself with the counter). CountProcessors
// tells how many physical packages, cores and logical processors the process may use
// (the physics statistics page prints it). A processor without cpuid gives neutral
// answers: per-package counts of 1 and a clock of 0.
//
// Everything that touches the processor or the scheduler goes through ICpuHost, so that
// tests can stand in a processor of their own; the default host is the real one.
#pragma once

#include "kernel/Types.h"

namespace zel {

// How long MeasureClock lets both counters run.
constexpr u32 CPU_CLOCK_MEASURE_MS = 100;
constexpr u32 CPUID_EDX_TSC = 1u << 4;
constexpr u32 CPUID_EDX_HTT = 1u << 28;

// Results of CpuInfo::CountProcessors.
enum CpuTopologyStatus : int {
    CPU_HT_ENABLED = 0,              // one core per package, several threads per core
    CPU_HT_DISABLED = 1,             // hyper-threading capable, fewer logical than cores
    CPU_SINGLE_CORE = 2,             // one core per package, one thread per core
    CPU_MULTI_CORE = 3,              // several cores per package, one thread per core
    CPU_MULTI_CORE_HT_ENABLED = 4,   // several cores, several threads per core
    CPU_MULTI_CORE_HT_DISABLED = 5,  // several cores, hyper-threading capable but off
    CPU_AFFINITY_RESTRICTED = 6,     // the process may not use every processor
};

// The processor and scheduler services CpuInfo needs. Affinity masks have bit n for
// processor n (the first 64 processors).
class ICpuHost {
public:
    virtual ~ICpuHost() = default;
    // Executes cpuid; false when the processor has no cpuid or leaf is beyond its
    // maximum function (regs are then zero). regs: eax, ebx, ecx, edx.
    virtual bool Cpuid(u32 leaf, u32 subLeaf, u32 regs[4]) = 0;
    virtual u64 ReadTimeStamp() = 0;
    // False when the performance counter cannot be read.
    virtual bool GetPerformanceFrequency(u64& ticksPerSecond) = 0;
    virtual u64 ReadPerformanceCounter() = 0;
    // Sleeps; 0 yields the processor once.
    virtual void Sleep(u32 milliseconds) = 0;
    virtual u64 GetProcessAffinity() = 0;
    virtual u64 GetSystemAffinity() = 0;
    // Restricts the calling thread to the processors of mask; false when not allowed.
    virtual bool SetThreadAffinity(u64 mask) = 0;
    // Raises the calling thread to the highest scheduling priority it may have, saving
    // the previous one; RestorePriority undoes it.
    virtual void RaisePriority() = 0;
    virtual void RestorePriority() = 0;
};

// What Query reports; the system relies only on clock.
struct CpuRecord {
    char vendor[13] = {};
    char brand[49] = {};
    u32 family = 0;
    u32 model = 0;
    u32 stepping = 0;
    u32 featuresEdx = 0; // cpuid 1
    u32 featuresEcx = 0;
    u32 logicalPerPackage = 1;
    u32 coresPerPackage = 1;
    u64 clock = 0; // time-stamp ticks per second, 0 when unknown
};

class CpuInfo {
public:
    // The real processor, measuring for CPU_CLOCK_MEASURE_MS.
    CpuInfo();
    // Another host; measureMilliseconds shortens the clock measurement for tests.
    explicit CpuInfo(ICpuHost& host, u32 measureMilliseconds = CPU_CLOCK_MEASURE_MS);

    // Time-stamp ticks per second, 0 when it cannot be measured. Pins the thread to one
    // processor at raised priority for the measurement and restores both.
    u64 MeasureClock();
    void Query(CpuRecord& record);
    u32 GetCoresPerPackage();
    u32 GetLogicalPerPackage();
    // A CpuTopologyStatus; logical is left alone for CPU_AFFINITY_RESTRICTED. Moves the
    // calling thread across the processors and gives it back its affinity.
    int CountProcessors(u32& logical, u32& cores, u32& packages);

    // The host of the real processor (cpuid and rdtsc intrinsics, the monotonic clock,
    // the scheduler's affinity and priority).
    static ICpuHost& GetSystemHost();

private:
    bool IsIntelWithHyperThreading(u32& maxFunction);

    ICpuHost& m_host;
    u32 m_measureMilliseconds;
};

} // namespace zel
