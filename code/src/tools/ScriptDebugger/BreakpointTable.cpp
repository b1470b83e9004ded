/*
 * Keeps a sorted table of script breakpoints and turns Lua debug events into calls to one debugger
 * callback. Toggle, Contains, the listing methods and OnLine share the records under m_lock, and
 * the lookups among them go through the same binary search. Lines are stored from zero, while Lua
 * and the log messages count from one. Call, return and error events pass straight to the callback
 * without touching the table.
 */
#include "tools/BreakpointTable.h"

#include <algorithm>

#include <lua.hpp>

#include "kernel/Log.h"
#include "kernel/Str.h"

namespace zel {

namespace {

// Byte order, letter case counting: Linux names "a.lua" and "A.lua" two files, as the
// debugger's documents do. Inline: the table is searched at every script line.
inline int BreakpointNameCompare(const char* a, const char* b)
{
    // Unsigned bytes give names with non-ASCII characters one fixed order, whether or not plain
    // char is signed. A null name compares as an empty one.
    const auto* pa = reinterpret_cast<const unsigned char*>(a ? a : "");
    const auto* pb = reinterpret_cast<const unsigned char*>(b ? b : "");
    for (;; ++pa, ++pb) {
        if (*pa != *pb)
            return *pa < *pb ? -1 : 1;
        if (!*pa)
            return 0;
    }
}

// Table order: file name, then line.
int CompareBreakpoint(const char* fileA, int lineA, const char* fileB, int lineB)
{
    const int byName = BreakpointNameCompare(fileA, fileB);
    if (byName != 0)
        return byName;
    return lineA < lineB ? -1 : (lineA > lineB ? 1 : 0);
}

} // namespace

BreakpointTable::BreakpointTable(Callback callback, void* debugger) : m_callback(callback), m_debugger(debugger) {}

// Returns the first record not below (file, line), or m_count when all are below. With a.lua:3,
// a.lua:7 and b.lua:1, a search for a.lua:5 gives 1 and one for c.lua:0 gives 3, so callers must
// check the index before reading. It takes no lock itself; the caller holds m_lock.
u32 BreakpointTable::LowerBound(const char* file, int line) const
{
    u32 low = 0;
    u32 high = m_count;
    while (low < high) {
        const u32 mid = (low + high) / 2;
        const Breakpoint& b = m_records[mid];
        if (CompareBreakpoint(b.file.Data(), b.line, file, line) < 0)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

// Returns true when the table changed, whether the breakpoint was set or removed; false means a
// null or overlong name, or a full table.
bool BreakpointTable::Toggle(const char* fileName, int line)
{
    if (!fileName)
        return false;
    if (StrLen(fileName) >= FixedPath::Capacity) {
        ZEL_LOG_ERROR("BreakpointTable::Toggle: the file name is longer than a path");
        return false;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    const u32 at = LowerBound(fileName, line);
    if (at < m_count && CompareBreakpoint(m_records[at].file.CStr(), m_records[at].line, fileName, line) == 0) {
        // Closes the gap by shifting the later records down one, which keeps the order the search
        // depends on.
        std::move(m_records + at + 1, m_records + m_count, m_records + at);
        --m_count;
        return true;
    }
    if (m_count >= DEBUGGER_MAX_BREAKPOINTS) {
        ZEL_LOG_ERROR("BreakpointTable::Toggle: the table holds %u breakpoints already; '%s' line %d was not set",
                      DEBUGGER_MAX_BREAKPOINTS, fileName, line + 1);
        return false;
    }
    // Inserting at the lower bound keeps the records sorted.
    std::move_backward(m_records + at, m_records + m_count, m_records + m_count + 1);
    m_records[at].file.Assign(fileName);
    m_records[at].file.CStr(); // terminated once, so that searches read Data()
    m_records[at].line = line;
    ++m_count;
    return true;
}

bool BreakpointTable::Contains(const char* fileName, int line) const
{
    if (!fileName)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    const u32 at = LowerBound(fileName, line);
    return at < m_count && CompareBreakpoint(m_records[at].file.CStr(), m_records[at].line, fileName, line) == 0;
}

// Returns the number of breakpoints in the file, even beyond what fits. At most
// DEBUGGER_LINES_OF_FILE lines are written, and only when both pointers are given; delivered tells
// how many.
int BreakpointTable::GetLinesOfFile(const char* fileName, int* lines, int* delivered) const
{
    if (delivered)
        *delivered = 0;
    if (!fileName)
        return 0;
    std::lock_guard<std::mutex> guard(m_lock);
    // Lines below 0 never occur, so (file, INT_MIN) opens the file's run.
    u32 at = LowerBound(fileName, -2147483647 - 1);
    int count = 0;
    for (; at < m_count && BreakpointNameCompare(m_records[at].file.CStr(), fileName) == 0; ++at, ++count) {
        if (lines && delivered && count < int(DEBUGGER_LINES_OF_FILE))
            lines[(*delivered)++] = m_records[at].line;
    }
    return count;
}

u32 BreakpointTable::GetCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_count;
}

u32 BreakpointTable::GetAll(Breakpoint* out, u32 capacity) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // A capacity below the count cuts the copy off at the first records in table order.
    const u32 n = std::min<u32>(capacity, m_count);
    std::copy(m_records, m_records + n, out);
    return n;
}

void BreakpointTable::OnLine(ScriptDebugEvent& event)
{
    const lua_Debug* ar = event.GetRecord();
    bool found = false;
    // The count is read without the lock, so script lines run without locking while no breakpoint
    // is set.
    if (ar->source && m_count.load(std::memory_order_relaxed) > 0) {
        const int line = ar->currentline - 1;
        std::lock_guard<std::mutex> guard(m_lock);
        const u32 at = LowerBound(ar->source, line);
        found = at < m_count && CompareBreakpoint(m_records[at].file.Data(), m_records[at].line, ar->source, line) == 0;
    }
    // The lock is released by now, so the callback can call back into the table without
    // deadlocking on the non-recursive mutex.
    m_callback(m_debugger, found ? DEBUG_EVENT_BREAKPOINT_LINE : DEBUG_EVENT_LINE, event);
}

void BreakpointTable::OnCall(ScriptDebugEvent& event)
{
    m_callback(m_debugger, DEBUG_EVENT_CALL, event);
}

void BreakpointTable::OnReturn(ScriptDebugEvent& event)
{
    m_callback(m_debugger, DEBUG_EVENT_RETURN, event);
}

void BreakpointTable::OnError(ScriptDebugEvent& event)
{
    m_callback(m_debugger, DEBUG_EVENT_ERROR, event);
}

} // namespace zel
