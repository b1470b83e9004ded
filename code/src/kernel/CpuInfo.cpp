/*
 * Identifies the processor, measures its clock and counts logical processors, cores and packages.
 * CpuInfo does the reasoning and reaches the machine only through ICpuHost, which SystemCpuHost
 * implements with cpuid and Linux calls. Query fills a record from the cpuid leaves and then runs
 * the clock measurement. CountProcessors and MeasureClock both move the calling thread to chosen
 * processors, so they read the affinity mask first and put it back afterwards.
 */
#include "kernel/CpuInfo.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define ZEL_HAS_CPUID 1
#else
#define ZEL_HAS_CPUID 0
#endif

namespace zel {

namespace {

// Masks are one u64, so a processor numbered 64 or higher is not seen.
constexpr u32 MAX_MASK_BITS = 64;
// The vendor text of Intel processors, as cpuid 0 spells it in ebx, edx, ecx.
constexpr char INTEL_VENDOR[] = "GenuineIntel";

class SystemCpuHost final : public ICpuHost {
public:
    bool Cpuid(u32 leaf, u32 subLeaf, u32 regs[4]) override
    {
        // Zeroed first, so a caller that ignores the result reads zeros and not leftovers.
        regs[0] = regs[1] = regs[2] = regs[3] = 0;
#if ZEL_HAS_CPUID
        // __get_cpuid_max answers 0 when the processor has no cpuid instruction.
        const u32 maxLeaf = __get_cpuid_max(leaf & 0x80000000u, nullptr);
        // The limit was asked for the leaf's own range: 0x80000002 is held against the highest
        // extended leaf, 4 against the highest basic one.
        if (maxLeaf == 0 || leaf > maxLeaf)
            return false;
        __cpuid_count(leaf, subLeaf, regs[0], regs[1], regs[2], regs[3]);
        return true;
#else
        return false;
#endif
    }

    u64 ReadTimeStamp() override
    {
#if ZEL_HAS_CPUID
        return __rdtsc();
#else
        return 0;
#endif
    }

    bool GetPerformanceFrequency(u64& ticksPerSecond) override
    {
        timespec resolution;
        // The resolution itself is not used; the call only tests that the clock exists.
        if (clock_getres(CLOCK_MONOTONIC, &resolution) != 0)
            return false;
        ticksPerSecond = 1000000000ull; // the counter is in nanoseconds
        return true;
    }

    u64 ReadPerformanceCounter() override
    {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<u64>(now.tv_sec) * 1000000000ull + static_cast<u64>(now.tv_nsec);
    }

    void Sleep(u32 milliseconds) override
    {
        if (milliseconds == 0) {
            sched_yield();
            return;
        }
        // 1500 ms becomes 1 s and 500000000 ns. When a signal interrupts the sleep, nanosleep
        // stores the rest in left, and the loop sleeps on for just that long.
        timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }

    u64 GetProcessAffinity() override
    {
        // Id 0 means the calling thread, so while the thread is pinned this returns the pinned
        // mask.
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof(set), &set) != 0)
            return 0;
        u64 mask = 0;
        for (u32 i = 0; i < MAX_MASK_BITS; ++i)
            if (CPU_ISSET(i, &set))
                mask |= 1ull << i;
        return mask;
    }

    u64 GetSystemAffinity() override
    {
        // The online processors, as the kernel lists them ("0-3,6,8-9").
        u64 mask = 0;
        if (FILE* f = std::fopen("/sys/devices/system/cpu/online", "r")) {
            char text[256] = {};
            const bool read = std::fgets(text, sizeof(text), f) != nullptr;
            std::fclose(f);
            const char* p = text;
            // "0-3,6,8-9" sets bits 0 to 3, 6, 8 and 9, giving 0x34F. A single number is a range
            // whose first and last are equal, and the line break at the end stops the loop.
            while (read && *p >= '0' && *p <= '9') {
                char* end;
                const unsigned long first = std::strtoul(p, &end, 10);
                unsigned long last = first;
                p = end;
                if (*p == '-') {
                    last = std::strtoul(p + 1, &end, 10);
                    p = end;
                }
                for (unsigned long i = first; i <= last && i < MAX_MASK_BITS; ++i)
                    mask |= 1ull << i;
                if (*p == ',')
                    ++p;
            }
        }
        // Without a usable list the processors are taken to be numbered from 0 without gaps, so a
        // count of 4 gives 0xF.
        if (mask == 0) {
            const long count = sysconf(_SC_NPROCESSORS_ONLN);
            for (long i = 0; i < count && i < static_cast<long>(MAX_MASK_BITS); ++i)
                mask |= 1ull << i;
        }
        return mask;
    }

    bool SetThreadAffinity(u64 mask) override
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (u32 i = 0; i < MAX_MASK_BITS; ++i)
            if (mask & (1ull << i))
                CPU_SET(i, &set);
        return sched_setaffinity(0, sizeof(set), &set) == 0;
    }

    void RaisePriority() override
    {
        // Stays false unless the switch succeeds, so RestorePriority never applies parameters that
        // were not saved.
        m_raised = false;
        if (pthread_getschedparam(pthread_self(), &m_savedPolicy, &m_savedParam) != 0)
            return;
        // The real-time class needs the right to it; without it the measurement runs at
        // the normal priority, only a little noisier.
        sched_param param{};
        param.sched_priority = sched_get_priority_max(SCHED_FIFO);
        m_raised = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    }

    void RestorePriority() override
    {
        if (m_raised)
            pthread_setschedparam(pthread_self(), m_savedPolicy, &m_savedParam);
        m_raised = false;
    }

private:
    bool m_raised = false;
    int m_savedPolicy = SCHED_OTHER;
    sched_param m_savedParam{};
};

// The number of bits needed to hold value (0 for 0).
u32 BitsNeeded(u32 value)
{
    // 3 needs 2 bits and 4 needs 3. The test against 32 comes first because shifting a u32 by 32
    // is undefined.
    u32 bits = 0;
    while (bits < 32 && (value >> bits) != 0)
        ++bits;
    return bits;
}

// Adds value to a set of distinct values; returns the new size.
u32 AddDistinct(u32* values, u32 count, u32 value)
{
    // There is no bound check: the arrays in CountProcessors have one place for each mask bit, and
    // each bit adds at most one value.
    for (u32 i = 0; i < count; ++i)
        if (values[i] == value)
            return count;
    values[count] = value;
    return count + 1;
}

} // namespace

ICpuHost& CpuInfo::GetSystemHost()
{
    // Built on first use and shared by each CpuInfo made without a host, including the saved
    // priority.
    static SystemCpuHost s_host;
    return s_host;
}

CpuInfo::CpuInfo() : CpuInfo(GetSystemHost()) {}

CpuInfo::CpuInfo(ICpuHost& host, u32 measureMilliseconds) : m_host(host), m_measureMilliseconds(measureMilliseconds)
{
}

// Returns the time stamp ticks per second, or 0 when the counter or the clock is missing or the
// readings make no sense.
u64 CpuInfo::MeasureClock()
{
    u32 regs[4];
    if (!m_host.Cpuid(1, 0, regs) || !(regs[3] & CPUID_EDX_TSC))
        return 0;
    u64 frequency = 0;
    if (!m_host.GetPerformanceFrequency(frequency) || frequency == 0)
        return 0;

    const u64 affinity = m_host.GetProcessAffinity();
    m_host.RaisePriority();
    // Both counters are read on one processor: the first one the process may use.
    const u64 first = affinity & (~affinity + 1);
    // The expression above isolates the lowest set bit: 0xC gives 0x4. An empty mask falls back to
    // processor 0.
    m_host.SetThreadAffinity(first ? first : 1);

    m_host.Cpuid(0, 0, regs); // serialises the instruction stream before the reads
    const u64 counterStart = m_host.ReadPerformanceCounter();
    const u64 stampStart = m_host.ReadTimeStamp();
    m_host.Sleep(m_measureMilliseconds);
    const u64 counterEnd = m_host.ReadPerformanceCounter();
    const u64 stampEnd = m_host.ReadTimeStamp();

    if (affinity)
        m_host.SetThreadAffinity(affinity);
    m_host.RestorePriority();

    // Equal counters would divide by zero below, and a stamp that went backwards would wrap to a
    // huge unsigned difference.
    if (counterEnd <= counterStart || stampEnd < stampStart)
        return 0;
    // With a frequency of 1000000000, a difference of 50000000 is 0.05 s; 150000000 stamps in that
    // time give 3000000000 per second.
    const double seconds = static_cast<double>(counterEnd - counterStart) / static_cast<double>(frequency);
    return static_cast<u64>(std::llround(static_cast<double>(stampEnd - stampStart) / seconds));
}

bool CpuInfo::IsIntelWithHyperThreading(u32& maxFunction)
{
    u32 regs[4];
    if (!m_host.Cpuid(0, 0, regs) || regs[0] == 0)
        return false;
    maxFunction = regs[0];
    // The 12 characters fill the array without a terminator, so they are compared by length.
    char vendor[12];
    std::memcpy(vendor, &regs[1], 4);
    std::memcpy(vendor + 4, &regs[3], 4);
    std::memcpy(vendor + 8, &regs[2], 4);
    if (std::memcmp(vendor, INTEL_VENDOR, 12) != 0)
        return false;
    return m_host.Cpuid(1, 0, regs) && (regs[3] & CPUID_EDX_HTT);
}

u32 CpuInfo::GetCoresPerPackage()
{
    u32 maxFunction = 0;
    if (!IsIntelWithHyperThreading(maxFunction) || maxFunction < 4)
        return 1;
    u32 regs[4];
    if (!m_host.Cpuid(4, 0, regs))
        return 1;
    // The top six bits hold the core count less one: 3 there means 4 cores.
    return (regs[0] >> 26) + 1;
}

u32 CpuInfo::GetLogicalPerPackage()
{
    u32 maxFunction = 0;
    if (!IsIntelWithHyperThreading(maxFunction))
        return 1;
    u32 regs[4];
    if (!m_host.Cpuid(1, 0, regs))
        return 1;
    // Bits 16 to 23 hold the count, so 0x00080800 gives 8. The field may be 0, which
    // CountProcessors raises to 1.
    return (regs[1] >> 16) & 0xFF;
}

int CpuInfo::CountProcessors(u32& logical, u32& cores, u32& packages)
{
    cores = 1;
    packages = 1;
    const u64 processMask = m_host.GetProcessAffinity();
    const u64 systemMask = m_host.GetSystemAffinity();
    // The loop below must visit each online processor, so a process confined to some of them
    // cannot be counted. In that case logical keeps the caller's value.
    if (processMask != systemMask)
        return CPU_AFFINITY_RESTRICTED;

    // A hypervisor may report fewer addressable logical processors than cores, or none:
    // keep at least one thread per core so the bit widths stay meaningful.
    const u32 coresPerPackage = GetCoresPerPackage();
    const u32 logicalPerPackage = std::max(GetLogicalPerPackage(), 1u);
    const u32 threadsPerCore = std::max(logicalPerPackage / coresPerPackage, 1u);
    // With 8 logical processors and 4 cores there are 2 threads per core, so smtBits is 1,
    // coreBits 2 and packageShift 3. The core mask is then 6 and the package mask ~7. Ids 12 and
    // 13 both give package 8 and core 4, so they count as one core.
    const u32 smtBits = BitsNeeded(threadsPerCore - 1);
    const u32 coreBits = BitsNeeded(coresPerPackage - 1);
    const u32 packageShift = BitsNeeded(logicalPerPackage - 1);
    const u32 coreMask = ((coreBits >= 32 ? 0u : (1u << coreBits)) - 1u) << std::min(smtBits, 31u);
    const u32 packageMask = packageShift >= 32 ? 0u : ~((1u << packageShift) - 1u);

    u32 coreIds[MAX_MASK_BITS];
    u32 packageIds[MAX_MASK_BITS];
    u32 coreCount = 0, packageCount = 0, counted = 0;
    for (u32 i = 0; i < MAX_MASK_BITS; ++i) {
        const u64 bit = 1ull << i;
        if (bit > systemMask)
            break;
        if (!m_host.SetThreadAffinity(bit))
            continue;
        m_host.Sleep(0); // let the scheduler move the thread there
        u32 regs[4];
        m_host.Cpuid(1, 0, regs);
        const u32 apicId = regs[1] >> 24;
        const u32 packageId = apicId & packageMask;
        const u32 coreId = apicId & coreMask;
        // Core numbers repeat from package to package; joining in the package id keeps them apart.
        coreCount = AddDistinct(coreIds, coreCount, packageId | coreId);
        packageCount = AddDistinct(packageIds, packageCount, packageId);
        ++counted;
    }
    m_host.SetThreadAffinity(processMask);

    logical = counted;
    cores = std::max(coreCount, 1u);
    packages = std::max(packageCount, 1u);
    // More cores than packages means that some package holds several cores.
    if (cores > packages) {
        if (threadsPerCore == 1)
            return CPU_MULTI_CORE;
        // The cpuid values say what a core could run, the count what is really online: 4 cores
        // with 2 threads each but only 4 logical processors means the second threads are off.
        return cores < logical ? CPU_MULTI_CORE_HT_ENABLED : CPU_MULTI_CORE_HT_DISABLED;
    }
    if (threadsPerCore == 1)
        return CPU_SINGLE_CORE;
    return logical <= cores ? CPU_HT_DISABLED : CPU_HT_ENABLED;
}

void CpuInfo::Query(CpuRecord& record)
{
    record = CpuRecord();
    u32 regs[4];
    if (m_host.Cpuid(0, 0, regs)) {
        std::memcpy(record.vendor, &regs[1], 4);
        std::memcpy(record.vendor + 4, &regs[3], 4);
        std::memcpy(record.vendor + 8, &regs[2], 4);
    }
    if (m_host.Cpuid(1, 0, regs)) {
        // 0x000906EA gives stepping 0xA, model 0xE and family 6; family 6 also takes the extended
        // model 9, making the model 0x9E. The extended family is added first, so the test for 0xF
        // or more sees the final family.
        record.stepping = regs[0] & 0xF;
        record.model = (regs[0] >> 4) & 0xF;
        record.family = (regs[0] >> 8) & 0xF;
        if (record.family == 0xF)
            record.family += (regs[0] >> 20) & 0xFF;
        if (record.family == 0x6 || record.family >= 0xF)
            record.model |= ((regs[0] >> 16) & 0xF) << 4;
        record.featuresEcx = regs[2];
        record.featuresEdx = regs[3];
    }
    // Each of the three leaves gives 16 characters, 48 in all, and the terminator goes after them.
    if (m_host.Cpuid(0x80000000u, 0, regs) && regs[0] >= 0x80000004u) {
        for (u32 i = 0; i < 3; ++i) {
            m_host.Cpuid(0x80000002u + i, 0, regs);
            std::memcpy(record.brand + i * 16, regs, 16);
        }
        record.brand[48] = 0;
    }
    record.logicalPerPackage = GetLogicalPerPackage();
    record.coresPerPackage = GetCoresPerPackage();
    // Sleeps for the measuring time, so Query blocks that long when the processor has a time stamp
    // counter.
    record.clock = MeasureClock();
}

} // namespace zel
