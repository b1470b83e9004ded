// A small profiler: named scopes around the long start-up steps and level loads, a node
// table the developer overlays walk, and the conversion factors from processor ticks to
// milliseconds and microseconds. Main thread only.
//
//     Profiler::BeginScope("Init font");
//     ...
//     Profiler::EndScope();
#pragma once

#include "kernel/Types.h"

namespace zel {

constexpr u32 PROFILER_MAX_NODES = 500;
constexpr u32 PROFILER_MAX_DEPTH = 16;
constexpr u32 PROFILER_ROOT_KEY = 4;

struct ProfilerNode {
    // Statistics the overlays read: [0] calls, [1] total milliseconds (float bits),
    // [2] last milliseconds (float bits); the rest stay 0.
    u32 stats[13];
    const char* name;
    u32 serial;
    u32 key;
};

class Profiler {
public:
    // Empties the node table, creates the root and measures the processor clock.
    static void Init();
    static ProfilerNode* FindNode(const char* name, u32 key);
    static ProfilerNode* GetOrCreateNode(const char* name, u32 key);
    static void BeginScope(const char* name);
    static void EndScope();

    static ProfilerNode* GetRoot();
    static u32 GetNodeCount();
    static ProfilerNode* GetNode(u32 index);
    static u32 GetDepth();
    static double GetMillisecondsPerTick();
    static double GetMicrosecondsPerTick();
    // Sets the conversion factors from a processor clock in ticks per second.
    static void SetClock(u64 ticksPerSecond);
};

} // namespace zel
