/*
 * Measures time in two separate ways: a tree of named, nested scopes and a flat set of numbered
 * sections per frame. BeginScope finds or makes a node below the innermost open scope and pushes
 * the start times; EndScope pops them and adds the elapsed time to the node and to its parent's
 * child total. Nodes live in a fixed table whose first entry is the root. All of this is plain
 * global state without locks, so calls must not overlap between threads.
 */
#include "kernel/Profiler.h"

#include <cstring>
#include <limits>

#include "kernel/CpuInfo.h"
#include "kernel/Log.h"
#include "kernel/Str.h"
#include "kernel/Timer.h"

namespace zel {

namespace {

struct Scope {
    ProfilerNode* node; // null when the table was full
    double start;       // running real time; a float would round a short scope away after hours
    u64 startTicks;
};

ProfilerNode g_nodes[PROFILER_MAX_NODES];
u32 g_nodeCount = 0;
u32 g_nextSerial = 0;
Scope g_scopes[PROFILER_MAX_DEPTH];
// May rise above PROFILER_MAX_DEPTH: scopes too deep to record are still counted, so that each
// EndScope pairs with its own BeginScope.
u32 g_depth = 0;
double g_msPerTick = 0.0;
double g_usPerTick = 0.0;
bool g_clockKnown = false;

// Measuring the processor clock takes 100 ms, so it happens on the first use of the
// conversion factors instead of at every start of the program.
u64 ReadTicks()
{
    return CpuInfo::GetSystemHost().ReadTimeStamp();
}

void EnsureClock()
{
    if (!g_clockKnown)
        Profiler::SetClock(CpuInfo().MeasureClock());
}
const char ROOT_NAME[] = "__internal_root_profiler__";

float g_sectionMs[PROFILER_SECTIONS] = {};
u64 g_sectionStart[PROFILER_SECTIONS] = {};
bool g_sectionOpen[PROFILER_SECTIONS] = {};

// A node's stats are u32 words; floats are kept there by bit pattern, so 1.0f is stored as
// 0x3F800000.
float StatFloat(u32 bits)
{
    return __builtin_bit_cast(float, bits);
}
u32 FloatStat(float f)
{
    return __builtin_bit_cast(u32, f);
}

} // namespace

// Forgets all nodes and open scopes, so node pointers obtained earlier no longer mean what they
// did. The root must be created first to land at index 0, where GetRoot and BeginScope expect it.
// Clock factors and sections are kept.
void Profiler::Init()
{
    std::memset(g_nodes, 0, sizeof(g_nodes));
    g_nodeCount = 0;
    g_nextSerial = 0;
    g_depth = 0;
    GetOrCreateNode(ROOT_NAME, PROFILER_ROOT_KEY);
}

// For 2000000000 ticks per second the factors become 0.0000005 ms and 0.0005 us per tick. A clock
// set here first also spares EnsureClock the measurement.
void Profiler::SetClock(u64 ticksPerSecond)
{
    // A clock of 0 leaves the factors infinite, as callers expect of a missing counter.
    g_msPerTick = 1000.0 / static_cast<double>(ticksPerSecond);
    g_usPerTick = 1000000.0 / static_cast<double>(ticksPerSecond);
    g_clockKnown = true;
}

ProfilerNode* Profiler::FindNode(const char* name, u32 key)
{
    for (u32 i = 0; i < g_nodeCount; ++i)
        if (g_nodes[i].key == key && StrCmp(g_nodes[i].name, name) == 0)
            return &g_nodes[i];
    return nullptr;
}

ProfilerNode* Profiler::GetOrCreateNode(const char* name, u32 key)
{
    if (ProfilerNode* node = FindNode(name, key))
        return node;
    if (g_nodeCount >= PROFILER_MAX_NODES) {
        ZEL_LOG_WARNING("Profiler::GetOrCreateNode: node table full, '%s' not profiled", name ? name : "");
        return nullptr;
    }
    ProfilerNode& node = g_nodes[g_nodeCount++];
    std::memset(&node, 0, sizeof(node));
    // The node keeps the pointer, not the text, so the name must live as long as the node.
    node.name = name;
    node.serial = g_nextSerial++;
    node.key = key;
    return &node;
}

ProfilerNode* Profiler::GetOrCreateChild(ProfilerNode* parent, const char* name)
{
    // The enclosing scope got no node when the table was full; its inner scopes then go unprofiled
    // as well.
    if (!parent)
        return nullptr;
    // Walks the links rather than the nodes: at the end it points to the null link to fill, be it
    // the parent's first child or the last sibling's next. Children thus stay in order of first
    // use.
    ProfilerNode** link = &parent->firstChild;
    for (; *link; link = &(*link)->nextSibling)
        if (StrCmp((*link)->name, name) == 0)
            return *link;
    if (g_nodeCount >= PROFILER_MAX_NODES) {
        ZEL_LOG_WARNING("Profiler::GetOrCreateChild: node table full, '%s' not profiled", name ? name : "");
        return nullptr;
    }
    ProfilerNode& node = g_nodes[g_nodeCount++];
    std::memset(&node, 0, sizeof(node));
    node.name = name;
    node.serial = g_nextSerial++;
    node.parent = parent;
    *link = &node;
    return &node;
}

void Profiler::BeginScope(const char* name)
{
    Timer::Update();
    if (g_depth >= PROFILER_MAX_DEPTH) {
        ZEL_LOG_WARNING("Profiler::BeginScope: scopes nested deeper than %u, '%s' ignored", PROFILER_MAX_DEPTH,
                        name ? name : "");
        ++g_depth;
        return;
    }
    if (g_nodeCount == 0)
        Init();
    ProfilerNode* parent = g_depth ? g_scopes[g_depth - 1].node : &g_nodes[0];
    // Braced initialisers run left to right, so the node lookup is finished before the clocks are
    // read and is not charged to the scope.
    g_scopes[g_depth++] = Scope{GetOrCreateChild(parent, name), Timer::GetRunningRealTimePrecise(), ReadTicks()};
}

void Profiler::EndScope()
{
    Timer::Update();
    if (g_depth == 0)
        return;
    --g_depth;
    // This scope was beyond the depth limit and has no entry on the stack.
    if (g_depth >= PROFILER_MAX_DEPTH)
        return;
    const Scope& scope = g_scopes[g_depth];
    ProfilerNode* node = scope.node;
    if (!node)
        return;
    const float ms = static_cast<float>((Timer::GetRunningRealTimePrecise() - scope.start) * 1000.0);
    // The three stats are the number of runs, the summed milliseconds and the milliseconds of the
    // latest run.
    node->stats[0] += 1;
    node->stats[1] = FloatStat(StatFloat(node->stats[1]) + ms);
    node->stats[2] = FloatStat(ms);
    const i64 ticks = static_cast<i64>(ReadTicks() - scope.startTicks);
    node->calls += 1;
    node->totalTicks += ticks;
    // Lets a reader get a node's own time as its total ticks minus its child ticks.
    if (node->parent)
        node->parent->childTicks += ticks;
}

ProfilerNode* Profiler::GetRoot()
{
    return g_nodeCount ? &g_nodes[0] : nullptr;
}

u32 Profiler::GetNodeCount()
{
    return g_nodeCount;
}

ProfilerNode* Profiler::GetNode(u32 index)
{
    return index < g_nodeCount ? &g_nodes[index] : nullptr;
}

u32 Profiler::GetDepth()
{
    return g_depth;
}

double Profiler::GetMillisecondsPerTick()
{
    EnsureClock();
    return g_msPerTick;
}

double Profiler::GetMicrosecondsPerTick()
{
    EnsureClock();
    return g_usPerTick;
}

void Profiler::BeginFrame()
{
    for (u32 i = 0; i < PROFILER_SECTIONS; ++i) {
        g_sectionMs[i] = 0.0f;
        // A section still open from the last frame is dropped: its EndSection adds nothing.
        g_sectionOpen[i] = false;
    }
}

void Profiler::BeginSection(u32 section)
{
    if (section >= PROFILER_SECTIONS)
        return;
    g_sectionStart[section] = Timer::ReadCounter();
    g_sectionOpen[section] = true;
}

void Profiler::EndSection(u32 section)
{
    if (section >= PROFILER_SECTIONS || !g_sectionOpen[section])
        return;
    g_sectionOpen[section] = false;
    // Before Timer::Init the counter reads nanoseconds.
    const u64 frequency = Timer::GetFrequency() ? Timer::GetFrequency() : 1000000000ull;
    const u64 elapsed = Timer::ReadCounter() - g_sectionStart[section];
    // Adds up, so a section may run several times in a frame. At 1000000000 ticks per second,
    // 3000000 ticks add 3 ms.
    g_sectionMs[section] += static_cast<float>(static_cast<double>(elapsed) * 1000.0 / static_cast<double>(frequency));
}

float Profiler::GetSectionMilliseconds(u32 section)
{
    return section < PROFILER_SECTIONS ? g_sectionMs[section] : 0.0f;
}

} // namespace zel
