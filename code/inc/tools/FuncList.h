// The script debugger's function list: every Lua function reachable from the script
// globals whose source is a file, with the key it was found under, the table path
// ("AI", "t[ 2.000000 ]") and its line range, sorted by source file and name. The
// window selects one file's functions and finds the one holding a line or having a
// full name ("AI.Think").
//
//     list.Rebuild(scripts->GetState());       // main thread, while the game is stopped
//     list.SelectFile(fullPath);
//     const FuncListEntry* f = list.FindByLine(caretLine + 1);
//
// The walk keeps a stack of at most FUNCLIST_MAX_DEPTH tables (deeper tables are not
// walked, one WARNING), at most FUNCLIST_MAX_TABLES table records and
// FUNCLIST_MAX_ENTRIES functions (then "Not enough space to store functions
// declarations!", once). A table on the stack is not walked again, so cycles end; the
// tables "debug", "debug.watches" and "debug.env" are never walked. No lock: it is
// rebuilt and read while the main thread is stopped.
#pragma once

#include <vector>

#include "kernel/FixedString.h"

struct lua_State;

namespace zel {

constexpr u32 FUNCLIST_MAX_DEPTH = 32;
constexpr u32 FUNCLIST_MAX_TABLES = 512;
constexpr u32 FUNCLIST_MAX_ENTRIES = 2048;
constexpr u32 FUNCLIST_KEY_SIZE = 128;

// Where a function was defined.
struct FunctionInfo {
    FixedPath source;
    FixedString<4> kind; // "Lua", "C" or "main"
    int firstLine = 0;
    int lastLine = 0;
};

struct FuncListTable {
    FixedString<144> path;
};

struct FuncListEntry {
    FixedString<48> name;
    int table = -1; // index into the table records; -1 for a function found in the globals
    FunctionInfo info;
};

class FuncList {
public:
    FuncList();

    // Walks the globals of the state. Main thread; returns false (logged) when the walk
    // raised an error (the lists then hold what was recorded).
    bool Rebuild(lua_State* L);
    // Selects the run of entries whose source equals the name without letter case.
    void SelectFile(const char* fileName);
    // The first selected entry (sorted order) whose lines hold the 1-based line, or null.
    const FuncListEntry* FindByLine(int line) const;
    // The first selected entry with that full name (letter case counts), or null.
    const FuncListEntry* FindByName(const char* fullName) const;
    // "path.name", or the name alone without a table.
    FixedString<200> GetFullName(const FuncListEntry& entry) const;

    // The selected entries in sorted order, which the window lists by full name.
    u32 GetSelectedCount() const { return m_selEnd - m_selBegin; }
    const FuncListEntry& GetSelected(u32 i) const { return m_entries[m_order[m_selBegin + i]]; }
    // Every entry in sorted order.
    u32 GetEntryCount() const { return u32(m_order.size()); }
    const FuncListEntry& GetEntry(u32 i) const { return m_entries[m_order[i]]; }
    u32 GetTableCount() const { return u32(m_tables.size()); }
    const FuncListTable& GetTable(u32 i) const { return m_tables[i]; }

private:
    friend struct FuncListWalker;

    std::vector<FuncListTable> m_tables;
    std::vector<FuncListEntry> m_entries; // in the order found
    std::vector<u32> m_order;             // m_entries indices, sorted
    u32 m_selBegin = 0; // a range of m_order
    u32 m_selEnd = 0;
};

} // namespace zel
