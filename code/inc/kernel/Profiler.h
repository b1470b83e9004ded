// A small profiler: named scopes around the long start-up steps and level loads, kept as
// a tree the developer overlays walk, and the conversion factors from processor ticks to
// milliseconds and microseconds. A scope's node is a child of the enclosing scope's node
// (of the root for an outermost scope), found again by name on the next pass, so the same
// name under two parents makes two nodes. Nodes live in one table of 500 in creation
// order, the root first. Main thread only.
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

// The frame's sections, timed every frame on the main thread apart from the scope tree:
// what the frame graphs show as "prof01" to "prof04".
enum ProfilerSection : u32 {
    PROFILE_GAME_LOGIC = 0, // the game logic update
    PROFILE_PHYSICS = 1,    // the physics step
    PROFILE_UI = 2,         // the user interface's events and update
    PROFILE_RENDER = 3,     // building and submitting the frame on the main thread
    PROFILER_SECTIONS = 4,
};

struct ProfilerNode {
    // Statistics of the start-up report: [0] calls, [1] total milliseconds (float bits),
    // [2] last milliseconds (float bits); the rest stay 0.
    u32 stats[13];
    const char* name;
    u32 serial;
    u32 key;
    // The tree: calls, time-stamp ticks spent inside the scope and inside its children.
    i32 calls;
    i64 totalTicks;
    i64 childTicks;
    ProfilerNode* parent;
    ProfilerNode* firstChild;
    ProfilerNode* nextSibling;
};

class Profiler {
public:
    // Empties the node table, creates the root and measures the processor clock.
    static void Init();
    static ProfilerNode* FindNode(const char* name, u32 key);
    // A node outside the tree (no parent), found by name and key.
    static ProfilerNode* GetOrCreateNode(const char* name, u32 key);
    // The child of parent with this name, made (after its other children) when missing; null
    // when the table is full.
    static ProfilerNode* GetOrCreateChild(ProfilerNode* parent, const char* name);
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

    // The frame's sections: BeginFrame zeroes them; each Begin/EndSection pair adds the
    // milliseconds between them (timer counter) to its section. A section not run this
    // frame reads 0. An End without its Begin, or an unknown section, does nothing.
    static void BeginFrame();
    static void BeginSection(u32 section);
    static void EndSection(u32 section);
    static float GetSectionMilliseconds(u32 section);
};

// Times one frame section for the life of the object.
class ProfilerSectionScope {
public:
    explicit ProfilerSectionScope(u32 section) : m_section(section) { Profiler::BeginSection(section); }
    ~ProfilerSectionScope() { Profiler::EndSection(m_section); }
    ProfilerSectionScope(const ProfilerSectionScope&) = delete;
    ProfilerSectionScope& operator=(const ProfilerSectionScope&) = delete;

private:
    u32 m_section;
};

} // namespace zel
