// The script debugger's breakpoints, and the listener it registers with the script
// server. The table keeps at most DEBUGGER_MAX_BREAKPOINTS records (file name, line
// counted from 0), sorted by file name (letter case counts, as in the debugger's
// documents: "a.lua" and "A.lua" are two files), then by line.
// On every script line event it looks the line up and hands the event to the
// debugger's callback with code 0 (a breakpoint) or 1 (none); call, return and error
// events pass with codes 2, 3 and 4.
//
//     BreakpointTable table(&OnEvent, debugger);
//     table.Toggle("/data/scripts/ai.lua", 9);   // script line 10
//
// Toggle and GetLinesOfFile may be called from any thread; the events arrive on the
// main thread. The callback runs after the table's lock is released, so it may block.
#pragma once

#include <atomic>
#include <mutex>

#include "kernel/FixedString.h"
#include "script/ScriptDebug.h"

namespace zel {

constexpr u32 DEBUGGER_MAX_BREAKPOINTS = 128;
constexpr u32 DEBUGGER_LINES_OF_FILE = 16; // lines GetLinesOfFile delivers at most

// What the table reports to the debugger.
enum DebugEventKind : int {
    DEBUG_EVENT_BREAKPOINT_LINE = 0,
    DEBUG_EVENT_LINE = 1,
    DEBUG_EVENT_CALL = 2,
    DEBUG_EVENT_RETURN = 3,
    DEBUG_EVENT_ERROR = 4,
};

struct Breakpoint {
    FixedPath file;
    int line = 0; // counted from 0
};

class BreakpointTable final : public ScriptDebugListener {
public:
    using Callback = void (*)(void* debugger, int kind, ScriptDebugEvent& event);

    BreakpointTable(Callback callback, void* debugger);
    ~BreakpointTable() override = default;
    BreakpointTable(const BreakpointTable&) = delete;
    BreakpointTable& operator=(const BreakpointTable&) = delete;

    // Adds the breakpoint when absent, removes it when present. False (and an ERROR) when
    // it would be the 129th record, or for a null name or a name longer than a path.
    bool Toggle(const char* fileName, int line);
    // Whether the breakpoint is in the table.
    bool Contains(const char* fileName, int line) const;
    // The number of breakpoints in the file; the lines of the first
    // DEBUGGER_LINES_OF_FILE of them go to lines (ascending), their count to *delivered.
    int GetLinesOfFile(const char* fileName, int* lines, int* delivered) const;
    u32 GetCount() const;
    // A copy of every record in table order.
    u32 GetAll(Breakpoint* out, u32 capacity) const;

    void OnLine(ScriptDebugEvent& event) override;
    void OnCall(ScriptDebugEvent& event) override;
    void OnReturn(ScriptDebugEvent& event) override;
    void OnError(ScriptDebugEvent& event) override;

private:
    // The first record not less than (file, line); line -1 finds the file's first.
    u32 LowerBound(const char* file, int line) const;

    mutable std::mutex m_lock;
    std::atomic<u32> m_count{0}; // written under the lock
    Breakpoint m_records[DEBUGGER_MAX_BREAKPOINTS];
    Callback m_callback;
    void* m_debugger;
};

} // namespace zel
