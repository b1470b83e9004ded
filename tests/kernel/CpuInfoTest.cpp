// CpuInfo against a stand-in processor (cpuid table, counters and scheduler of its
// own), and a short smoke test on the real one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "kernel/CpuInfo.h"

using namespace zel;

namespace {

// One processor of the fake system; its position in the processors vector is its bit number in the
// affinity masks.
struct FakeProcessor {
    u32 apicId;
    // When false, a request to run on this processor alone fails, as if the scheduler refused it.
    bool movable = true;
};

// A processor whose cpuid answers come from a table; leaf 1 EBX carries the APIC id of
// the processor the thread is on. Sleeping advances both counters.
class FakeCpuHost final : public ICpuHost {
public:
    bool hasCpuid = true;
    // A leaf that is absent here makes Cpuid fail. Each vector must hold four values, since Cpuid
    // reads all four without checking the size.
    std::map<u32, std::vector<u32>> leaves; // leaf -> eax, ebx, ecx, edx
    // Ticks per second of the time stamp; frequency is the same for the performance counter. Sleep
    // moves both by these rates, so the expected clock is known exactly.
    u64 stampRate = 2400000000ull;
    u64 frequency = 10000000ull;
    bool frequencyReadable = true;
    u64 processMask = 0xF;
    u64 systemMask = 0xF;
    std::vector<FakeProcessor> processors;

    u64 stamp = 1000;
    u64 counter = 5000;
    u32 currentProcessor = 0;
    // Every mask asked for, refused ones included, in call order; the last entry shows whether the
    // affinity was given back.
    std::vector<u64> affinityCalls;
    std::vector<u32> sleeps;
    int raised = 0;
    int restored = 0;

    // The twelve vendor characters lie in EBX, EDX, ECX order, hence the indexes 1, 3, 2:
    // "GenuineIntel" is stored as "Genu", "ineI", "ntel". The string must have at least 12
    // characters. EAX carries the highest basic leaf.
    void SetVendor(const char* vendor, u32 maxFunction)
    {
        std::vector<u32> r(4, 0);
        r[0] = maxFunction;
        std::memcpy(&r[1], vendor, 4);
        std::memcpy(&r[3], vendor + 4, 4);
        std::memcpy(&r[2], vendor + 8, 4);
        leaves[0] = r;
    }
    // cpuid 1: EDX feature bits and EBX bits 16-23 (logical per package).
    void SetLeaf1(u32 edx, u32 logicalPerPackage) { leaves[1] = {0x000906EA, logicalPerPackage << 16, 0, edx}; }
    // Leaf 4 holds the core count less one in EAX bits 26-31, so 8 cores are stored as 7. The
    // count must be from 1 to 64 to fit the field.
    void SetCoresPerPackage(u32 cores) { leaves[4] = {(cores - 1) << 26, 0, 0, 0}; }

    bool Cpuid(u32 leaf, u32 subLeaf, u32 regs[4]) override
    {
        // The registers are cleared before any failure return, so a caller that ignores the result
        // reads zeros, not leftovers.
        regs[0] = regs[1] = regs[2] = regs[3] = 0;
        if (!hasCpuid)
            return false;
        auto it = leaves.find(leaf);
        if (it == leaves.end())
            return false;
        for (u32 i = 0; i < 4; ++i)
            regs[i] = it->second[i];
        // The top byte of EBX depends on where the thread runs, so the same leaf answers
        // differently after each SetThreadAffinity. With no processors listed, the table's value
        // stays as it is.
        if (leaf == 1 && currentProcessor < processors.size())
            regs[1] = (regs[1] & 0x00FFFFFFu) | (processors[currentProcessor].apicId << 24);
        return true;
    }
    u64 ReadTimeStamp() override { return stamp; }
    bool GetPerformanceFrequency(u64& f) override
    {
        f = frequency;
        return frequencyReadable;
    }
    u64 ReadPerformanceCounter() override { return counter; }
    void Sleep(u32 ms) override
    {
        sleeps.push_back(ms);
        // Multiplying before dividing keeps the precision; whatever is left of a tick is cut off.
        // Time moves only here, so a test takes no real time.
        stamp += stampRate * ms / 1000;
        counter += frequency * ms / 1000;
    }
    u64 GetProcessAffinity() override { return processMask; }
    u64 GetSystemAffinity() override { return systemMask; }
    bool SetThreadAffinity(u64 mask) override
    {
        affinityCalls.push_back(mask);
        // Only systemMask limits the request, not processMask. The zero test also has to come
        // before the bit scan below, which is undefined for 0.
        if ((mask & systemMask) != mask || mask == 0)
            return false;
        const u32 first = static_cast<u32>(__builtin_ctzll(mask));
        // A mask with a single bit pins the thread, and only then can an immovable processor
        // refuse. A wider mask succeeds and puts the thread on its lowest processor: 0xC selects
        // processor 2.
        if ((mask & (mask - 1)) == 0 && first < processors.size() && !processors[first].movable)
            return false;
        currentProcessor = first;
        return true;
    }
    void RaisePriority() override { ++raised; }
    void RestorePriority() override { ++restored; }
};

} // namespace

TEST(CpuInfo, MeasureClockPinsRaisesAndRestores)
{
    FakeCpuHost host;
    host.SetVendor("GenuineIntel", 4);
    host.SetLeaf1(CPUID_EDX_TSC, 1);
    host.processMask = 0xC; // the first usable processor is 2
    host.systemMask = 0xF;
    CpuInfo cpu(host);
    EXPECT_EQ(cpu.MeasureClock(), 2400000000ull);
    EXPECT_EQ(host.sleeps, std::vector<u32>{CPU_CLOCK_MEASURE_MS}); // a stand-in: no real sleep
    EXPECT_EQ(host.raised, 1);
    EXPECT_EQ(host.restored, 1);
    ASSERT_EQ(host.affinityCalls.size(), 2u);
    EXPECT_EQ(host.affinityCalls[0], 0x4u);
    EXPECT_EQ(host.affinityCalls[1], 0xCu); // given back

    // Ticks over elapsed seconds, to the nearest integer: 10 ms advance the stand-in's
    // counters by 33333333 and 35795 ticks.
    FakeCpuHost odd;
    odd.SetVendor("AuthenticAMD", 1);
    odd.SetLeaf1(CPUID_EDX_TSC, 1);
    odd.stampRate = 3333333337ull;
    odd.frequency = 3579545ull;
    CpuInfo oddCpu(odd, 10);
    // This gives 3333375205 and not the set rate of 3333333337, because the counter's 35795.45
    // ticks lost their fraction. The expected value therefore has to be built from the truncated
    // ticks.
    EXPECT_EQ(oddCpu.MeasureClock(), static_cast<u64>(std::llround(33333333.0 / (35795.0 / 3579545.0))));
    EXPECT_EQ(odd.sleeps, std::vector<u32>{10});
}

TEST(CpuInfo, ClockIsZeroWithoutWhatItNeeds)
{
    // Each case takes away one requirement and leaves the others in place. The lack must be
    // noticed before priority or affinity is changed, as the checks on the host's records demand.
    struct Case {
        const char* what;
        bool hasCpuid;
        u32 edx;
        bool frequencyReadable;
    } cases[] = {
        {"no time-stamp counter", true, CPUID_EDX_HTT, true},
        {"no cpuid", false, CPUID_EDX_TSC, true},
        {"no performance counter", true, CPUID_EDX_TSC, false},
    };
    for (const Case& c : cases) {
        FakeCpuHost host;
        host.SetVendor("GenuineIntel", 4);
        host.SetLeaf1(c.edx, 1);
        host.hasCpuid = c.hasCpuid;
        host.frequencyReadable = c.frequencyReadable;
        CpuInfo cpu(host);
        EXPECT_EQ(cpu.MeasureClock(), 0u) << c.what;
        // Nothing about the scheduler was touched.
        EXPECT_EQ(host.raised, 0) << c.what;
        EXPECT_TRUE(host.affinityCalls.empty()) << c.what;
        EXPECT_TRUE(host.sleeps.empty()) << c.what;
    }
}

TEST(CpuInfo, PerPackageCounts)
{
    struct Case {
        const char* what;
        const char* vendor;
        u32 maxFunction;
        u32 edx;
        u32 logicalField;
        u32 coresLeaf4; // 0: no leaf 4
        bool hasCpuid;
        // Both fall back to 1 when the answers cannot be used. Without the HT bit, the 16 and 8 in
        // the leaves are ignored; with HT but no leaf 4, the logical count is still taken and only
        // the cores become 1.
        u32 cores, logical;
    } cases[] = {
        {"Intel with HT and leaf 4", "GenuineIntel", 11, CPUID_EDX_HTT, 16, 8, true, 8, 16},
        {"Intel with HT, no leaf 4", "GenuineIntel", 2, CPUID_EDX_HTT, 2, 0, true, 1, 2},
        {"Intel without HT", "GenuineIntel", 11, 0, 16, 8, true, 1, 1},
        {"another vendor", "AuthenticAMD", 13, CPUID_EDX_HTT, 16, 8, true, 1, 1},
        {"no cpuid", "GenuineIntel", 11, CPUID_EDX_HTT, 16, 8, false, 1, 1},
        {"max function 0", "GenuineIntel", 0, CPUID_EDX_HTT, 16, 8, true, 1, 1},
    };
    for (const Case& c : cases) {
        FakeCpuHost host;
        host.SetVendor(c.vendor, c.maxFunction);
        host.SetLeaf1(c.edx, c.logicalField);
        if (c.coresLeaf4)
            host.SetCoresPerPackage(c.coresLeaf4);
        host.hasCpuid = c.hasCpuid;
        CpuInfo cpu(host);
        EXPECT_EQ(cpu.GetCoresPerPackage(), c.cores) << c.what;
        EXPECT_EQ(cpu.GetLogicalPerPackage(), c.logical) << c.what;
    }
}

TEST(CpuInfo, CountProcessors)
{
    struct Case {
        const char* what;
        const char* vendor;
        u32 logicalPerPackage, coresPerPackage; // as cpuid reports them (HT bit set)
        std::vector<u32> apicIds;               // one per processor of the system
        int status;
        // The expected counts follow from the APIC ids. With 4 logical processors and 2 cores per
        // package, bit 0 is the thread, bit 1 the core and the higher bits the package: ids 0 to 7
        // give 4 cores in 2 packages. Ids 0, 2, 4, 6 give the same cores and packages but one
        // thread each, which reads as HT disabled.
        u32 logical, cores, packages;
    } cases[] = {
        {"two packages, two cores, two threads", "GenuineIntel", 4, 2, {0, 1, 2, 3, 4, 5, 6, 7},
         CPU_MULTI_CORE_HT_ENABLED, 8, 4, 2},
        {"same with HT off in the firmware", "GenuineIntel", 4, 2, {0, 2, 4, 6}, CPU_MULTI_CORE_HT_DISABLED, 4, 4, 2},
        {"one core with two threads", "GenuineIntel", 2, 1, {0, 1}, CPU_HT_ENABLED, 2, 1, 1},
        {"one core, HT off", "GenuineIntel", 2, 1, {0}, CPU_HT_DISABLED, 1, 1, 1},
        {"four cores, no HT", "GenuineIntel", 4, 4, {0, 1, 2, 3}, CPU_MULTI_CORE, 4, 4, 1},
        {"another vendor: every processor its own package", "AuthenticAMD", 8, 4, {0, 1, 2, 3}, CPU_SINGLE_CORE, 4, 4, 4},
    };
    for (const Case& c : cases) {
        FakeCpuHost host;
        host.SetVendor(c.vendor, 11);
        host.SetLeaf1(CPUID_EDX_HTT | CPUID_EDX_TSC, c.logicalPerPackage);
        host.SetCoresPerPackage(c.coresPerPackage);
        for (u32 id : c.apicIds)
            host.processors.push_back({id});
        // One bit per processor, so 8 ids give 0xFF. The masks must be equal, or the count ends
        // early with CPU_AFFINITY_RESTRICTED.
        host.systemMask = host.processMask = (1ull << c.apicIds.size()) - 1;
        CpuInfo cpu(host);
        // No case expects 99, so an output that was never written shows up as a mismatch.
        u32 logical = 99, cores = 99, packages = 99;
        EXPECT_EQ(cpu.CountProcessors(logical, cores, packages), c.status) << c.what;
        EXPECT_EQ(logical, c.logical) << c.what;
        EXPECT_EQ(cores, c.cores) << c.what;
        EXPECT_EQ(packages, c.packages) << c.what;
        EXPECT_EQ(host.sleeps.size(), c.apicIds.size()) << c.what << ": one yield per processor";
        ASSERT_FALSE(host.affinityCalls.empty());
        EXPECT_EQ(host.affinityCalls.back(), host.processMask) << c.what << ": affinity given back";
    }
}

TEST(CpuInfo, CountProcessorsEdgeCases)
{
    // A process restricted to part of the system cannot tell.
    FakeCpuHost restricted;
    restricted.SetVendor("GenuineIntel", 11);
    restricted.SetLeaf1(CPUID_EDX_HTT, 2);
    restricted.processMask = 0x3;
    restricted.systemMask = 0xF;
    CpuInfo cpu(restricted);
    u32 logical = 99, cores = 99, packages = 99;
    EXPECT_EQ(cpu.CountProcessors(logical, cores, packages), CPU_AFFINITY_RESTRICTED);
    // The logical count is left untouched in this case, while cores and packages are set to 1; a
    // caller must look at the status before using it.
    EXPECT_EQ(logical, 99u);
    EXPECT_EQ(cores, 1u);
    EXPECT_EQ(packages, 1u);
    EXPECT_TRUE(restricted.affinityCalls.empty());

    // A processor the thread cannot move to is skipped.
    FakeCpuHost host;
    host.SetVendor("GenuineIntel", 11);
    host.SetLeaf1(CPUID_EDX_HTT, 4);
    host.SetCoresPerPackage(4);
    // Processor 1 refuses to be pinned, so its APIC id is never read and three of the four are
    // counted.
    host.processors = {{0}, {1, false}, {2}, {3}};
    CpuInfo skipping(host);
    EXPECT_EQ(skipping.CountProcessors(logical, cores, packages), CPU_MULTI_CORE);
    EXPECT_EQ(logical, 3u);
    EXPECT_EQ(cores, 3u);

    // A hypervisor that reports no logical processors per package still counts.
    FakeCpuHost odd;
    odd.SetVendor("GenuineIntel", 11);
    // With 0 logical processors and 2 cores per package, threads per core would come to 0. The
    // test fixes the logical count at 4 and holds the status only to a range, which relies on the
    // numeric order of the constants.
    odd.SetLeaf1(CPUID_EDX_HTT, 0);
    odd.SetCoresPerPackage(2);
    odd.processors = {{0}, {1}, {2}, {3}};
    CpuInfo oddCpu(odd);
    const int status = oddCpu.CountProcessors(logical, cores, packages);
    EXPECT_GE(status, CPU_HT_ENABLED);
    EXPECT_LE(status, CPU_MULTI_CORE_HT_DISABLED);
    EXPECT_EQ(logical, 4u);
}

TEST(CpuInfo, QueryFillsTheRecord)
{
    FakeCpuHost host;
    host.SetVendor("GenuineIntel", 11);
    host.SetLeaf1(CPUID_EDX_TSC | CPUID_EDX_HTT, 4);
    host.SetCoresPerPackage(2);
    // The highest extended leaf, which must reach 0x80000004 to cover the three brand leaves
    // filled below.
    host.leaves[0x80000000u] = {0x80000004u, 0, 0, 0};
    const char brand[49] = "Stand-in Processor @ 2.40GHz                    ";
    // Each leaf carries 16 of the 48 brand characters; the array's 49th byte is the terminator and
    // is not copied.
    for (u32 i = 0; i < 3; ++i) {
        std::vector<u32> r(4);
        std::memcpy(r.data(), brand + 16 * i, 16);
        host.leaves[0x80000002u + i] = r;
    }
    CpuInfo cpu(host, 1);
    CpuRecord record;
    cpu.Query(record);
    EXPECT_STREQ(record.vendor, "GenuineIntel");
    // Only the first 28 characters are compared, so the padding may be kept or trimmed.
    EXPECT_EQ(std::string(record.brand).substr(0, 28), "Stand-in Processor @ 2.40GHz");
    // Family, model and stepping come from the 0x000906EA that SetLeaf1 stores: stepping A, family
    // 6, and model 9E from the extended digit 9 before the low digit E.
    EXPECT_EQ(record.family, 6u);
    EXPECT_EQ(record.model, 0x9Eu);
    EXPECT_EQ(record.stepping, 0xAu);
    EXPECT_EQ(record.logicalPerPackage, 4u);
    EXPECT_EQ(record.coresPerPackage, 2u);
    EXPECT_EQ(record.clock, 2400000000ull);
}

// The real processor, briefly: the answers are sane and the thread keeps its affinity.
TEST(CpuInfo, RealProcessorSmoke)
{
    ICpuHost& host = CpuInfo::GetSystemHost();
    const u64 affinityBefore = host.GetProcessAffinity();
    CpuInfo cpu(host, 5);
    u32 regs[4];
    // The registers are looked at only if the call succeeded, because a real host need not fill
    // them otherwise.
    const bool hasTsc = host.Cpuid(1, 0, regs) && (regs[3] & CPUID_EDX_TSC);
    const u64 clock = cpu.MeasureClock();
    if (hasTsc) {
        // The bounds, 100 MHz and 100 GHz, are wide because the real clock is unknown; they catch
        // errors of scale.
        EXPECT_GT(clock, 100000000ull);
        EXPECT_LT(clock, 100000000000ull);
    } else {
        EXPECT_EQ(clock, 0u);
    }
    EXPECT_EQ(host.GetProcessAffinity(), affinityBefore);

    u32 logical = 0, cores = 0, packages = 0;
    const int status = cpu.CountProcessors(logical, cores, packages);
    EXPECT_GE(status, CPU_HT_ENABLED);
    EXPECT_LE(status, CPU_AFFINITY_RESTRICTED);
    EXPECT_GE(cores, 1u);
    EXPECT_GE(packages, 1u);
    // In the restricted case logical keeps its initial 0 while cores is 1, so the comparison would
    // fail.
    if (status != CPU_AFFINITY_RESTRICTED) {
        EXPECT_GE(logical, cores);
    }
    EXPECT_EQ(host.GetProcessAffinity(), affinityBefore);
    EXPECT_GE(cpu.GetCoresPerPackage(), 1u);
}
