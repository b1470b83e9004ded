// The script debugger's call stack, breakpoints and log panes, free of any toolkit:
// the rows each shows and what its keys and clicks do. The window draws the rows.
//
//     DebuggerBreakpointPane breakpoints(core);
//     breakpoints.Toggle(docPath, caretLine);             // F9, a click in the margin
//     for (const DebuggerBreakpointView& row : breakpoints.Rows()) ...
//
//     std::vector<DebuggerStackRow> rows = BuildCallStackRows(frames, stop, held, exists);
//
//     DebuggerLogQueue queue;                             // any thread pushes
//     if (queue.Push(level, text)) ScheduleDrain();       // the first pending line
//     for (const DebuggerLogLine& l : queue.Take()) ...   // the window's thread
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tools/ScriptDebugger.h"

namespace zel {

constexpr u32 DEBUGGER_LOG_PANE_LINES = 10000; // lines the log pane keeps
constexpr const char* DEBUGGER_FRAME_UNAVAILABLE = "(frame info unavailable)";

enum class DebuggerMarker { None, Active, Inactive };

// One row of the breakpoints pane, in the pane's order.
struct DebuggerBreakpointView {
    DebuggerBreakpointRow row;
    int coreRow = -1; // the core's row index
};

// The breakpoints pane over the core's rows: sorted by file (letter case counts), then
// line; a ticked row is in the breakpoint table, an unticked one shows a ring.
class DebuggerBreakpointPane {
public:
    explicit DebuggerBreakpointPane(ScriptDebugger& core) : m_core(core) {}

    // F9 or a margin click on a line (from 0): an active breakpoint goes away, an
    // inactive one is ticked again, a new one is added ticked. False when refused (a
    // 129th active breakpoint stays as an unticked row).
    bool Toggle(const std::string& file, int line);
    // Ticks or unticks the row at view index; false when refused (it stays unticked).
    bool SetTicked(int viewRow, bool ticked);
    // Delete or Backspace on a row: a ticked one leaves the table.
    bool Delete(int viewRow);
    bool SetCondition(int viewRow, const std::string& condition);

    std::vector<DebuggerBreakpointView> Rows() const;
    // The markers of a file's lines (from 0).
    std::map<int, DebuggerMarker> Markers(const std::string& file) const;
    DebuggerMarker MarkerAt(const std::string& file, int line) const;

private:
    ScriptDebugger& m_core;
};

// One row of the call stack, innermost first.
struct DebuggerStackRow {
    enum Image { NONE, CURRENT, CURRENT_BREAKPOINT, SELECTED };
    std::string frame;  // "source!name Line n", or DEBUGGER_FRAME_UNAVAILABLE
    std::string what;   // "Lua", "C", "main"
    int level = -1;     // stack level to select; -1: not on disk, not activatable
    Image image = NONE;
};

// The rows of a stop's call stack from the core's frames (innermost first). At a
// run-time error the stack ends at the stop's own line: the levels of the error
// handling below it are not listed. stopHoldsBreakpoint gives the top row the
// breakpoint image; sourceExists tells whether a frame's file can be shown.
std::vector<DebuggerStackRow> BuildCallStackRows(const std::vector<DebuggerFrame>& frames, const DebuggerStop& stop,
                                                 bool stopHoldsBreakpoint,
                                                 const std::function<bool(const std::string&)>& sourceExists);
// Activating a row: the rows with the selected image moved to it (the top row keeps
// its image). False for a row that is not activatable.
bool SelectCallStackRow(std::vector<DebuggerStackRow>& rows, int index);

struct DebuggerLogLine {
    u32 level = 0;
    std::string text;
};

// Log lines handed from any thread to the window's thread. Push only appends under a
// short lock; at most DEBUGGER_LOG_PANE_LINES lines wait (older ones are dropped, the
// pane would drop them anyway).
class DebuggerLogQueue {
public:
    // True when the queue was empty: the caller schedules one drain.
    bool Push(u32 level, const char* text);
    std::vector<DebuggerLogLine> Take();

private:
    std::mutex m_lock;
    std::deque<DebuggerLogLine> m_lines;
};

// How many of the pane's first lines go when adding lines to a pane holding current.
inline u32 DebuggerLogLinesToDrop(u32 current, u32 adding)
{
    const u32 total = current + adding;
    return total > DEBUGGER_LOG_PANE_LINES ? total - DEBUGGER_LOG_PANE_LINES : 0;
}

constexpr int DEBUGGER_SPLITTER_MARGIN = 100; // pixels the splitter keeps from either edge

// The splitter's position for a height: the ratio's, kept DEBUGGER_SPLITTER_MARGIN
// pixels from the edges (the middle when the pane is lower than two margins).
int DebuggerSplitterPosition(double ratio, int height);
// The ratio after the user moved the splitter: the new one while the position stays
// more than DEBUGGER_SPLITTER_MARGIN from both edges, else the previous one.
double DebuggerSplitterRatio(int position, int height, double previous);

} // namespace zel
