// Frame graphs: eleven named per-frame quantities (frame rate, frame time, draw calls,
// polygons, three user values, four profiler values). Each slot may be active on a bar of
// the display; "grapher_activateGraph", "grapher_deactivateGraph" switch them and the
// active slots persist in grapher_settings (the profiler slots never do).
// "grapher_dumpGraphs" writes the next frames' values of the active slots to a text file
// below the user folder. grapher_enable draws the active graphs as lines.
//
// The application creates the one grapher, calls Init and RegisterCommands, hands it each
// frame's values (Record) and draws it.
#pragma once

#include "kernel/FixedString.h"
#include "kernel/Types.h"

namespace zel {

constexpr u32 GRAPHER_SLOTS = 11;
constexpr u32 GRAPHER_SAVED_SLOTS = 7; // "Fps" to "User2"
constexpr u32 GRAPHER_HISTORY = 512;
constexpr u32 GRAPHER_USER_SLOTS = 3;
constexpr u32 GRAPHER_PROFILE_SLOTS = 4; // "prof01" to "prof04"
constexpr u32 GRAPHER_MAX_DUMP_FRAMES = 100000;
constexpr u32 GRAPHER_DEFAULT_DUMP_FRAMES = 1000;

enum GrapherSlot : u32 {
    GRAPH_FPS = 0,
    GRAPH_FRAME_TIME = 1,
    GRAPH_DIPS = 2,
    GRAPH_POLYS = 3,
    GRAPH_USER0 = 4,
    GRAPH_PROF01 = 7,
};

class Grapher {
public:
    Grapher();
    ~Grapher();
    Grapher(const Grapher&) = delete;
    Grapher& operator=(const Grapher&) = delete;

    static Grapher* Get();

    void Init();
    // Registers the three commands (once per process) and loads the settings.
    void RegisterCommands();
    void LoadSettings();
    void SaveSettings();

    bool Activate(const char* name, int bar);
    bool Deactivate(const char* name);
    // Requests a dump of the next frames into a disk path; false when no graph is active
    // or the buffer cannot be had.
    bool StartDump(const char* path, u32 frames);
    // One frame's values: frame time in seconds, draw calls, polygons and, when given,
    // GRAPHER_PROFILE_SLOTS profiler times in milliseconds (else the profiler slots read 0).
    void Record(float frameTime, u32 drawCalls, u32 polygons, const float* profile = nullptr);
    // Values of the user slots 0..2 for the next Record.
    static void SetUserValue(u32 index, float value);
    void Draw();

    static const char* GetSlotName(u32 slot);
    static u32 GetSlotColour(u32 slot);
    bool IsActive(u32 slot) const { return slot < GRAPHER_SLOTS && m_active[slot]; }
    int GetBar(u32 slot) const { return slot < GRAPHER_SLOTS ? m_bar[slot] : 0; }
    float GetValue(u32 slot, u32 framesBack) const;
    bool IsDumping() const { return m_dumping; }
    u32 GetDumped() const { return m_dumped; }

private:
    bool WriteDump();

    float m_history[GRAPHER_SLOTS][GRAPHER_HISTORY] = {};
    u32 m_head = 0; // next history index
    i16 m_bar[GRAPHER_SLOTS] = {};
    bool m_active[GRAPHER_SLOTS] = {};
    bool m_dumping = false;
    FixedString<260> m_dumpPath;
    u32 m_dumpFrames = 0;
    u32 m_dumped = 0;
    u32 m_dumpActive = 0;
    u32 m_dumpSlots[GRAPHER_SLOTS] = {};
    float* m_dumpBuffer = nullptr;
};

} // namespace zel
