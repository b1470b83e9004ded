// The breakpoint table: its order, its file runs, its limit and its thread safety.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <lua.hpp>

#include "tools/BreakpointTable.h"
#include "tools/DebuggerTestSupport.h"

using namespace zel;
using namespace zel::test;

namespace {

// A table gets Callback together with the address of a Counter, so each test keeps its own tally.
// The tests declare the Counter before the table, which means it is destroyed after the table that
// points to it.
struct Counter {
    std::atomic<int> hits{0};
    std::atomic<int> misses{0};
    static void Callback(void* self, int kind, ScriptDebugEvent&)
    {
        // Every kind other than a line breakpoint counts as a miss, so hits plus misses is the
        // number of callbacks received.
        Counter& c = *static_cast<Counter*>(self);
        (kind == DEBUG_EVENT_BREAKPOINT_LINE ? c.hits : c.misses)++;
    }
};

// A line event of a source at a 1-based script line.
void SendLine(BreakpointTable& table, const char* source, int line)
{
    // Only the three fields set below are filled and the event's other arguments are null, which
    // lets OnLine be driven with no script running.
    lua_Debug ar{};
    ar.event = LUA_HOOKLINE;
    ar.source = source;
    ar.currentline = line;
    ScriptDebugEvent event(nullptr, &ar, nullptr);
    table.OnLine(event);
}

std::vector<std::pair<std::string, int>> Records(const BreakpointTable& table)
{
    // The records are copied out in table order, so comparing two results checks the order as well
    // as the contents.
    Breakpoint all[DEBUGGER_MAX_BREAKPOINTS];
    const u32 n = table.GetAll(all, DEBUGGER_MAX_BREAKPOINTS);
    std::vector<std::pair<std::string, int>> out;
    for (u32 i = 0; i < n; ++i)
        out.emplace_back(all[i].file.CStr(), all[i].line);
    return out;
}

TEST(BreakpointTableTest, ToggleTwiceRestores)
{
    Counter c;
    BreakpointTable table(&Counter::Callback, &c);
    table.Toggle("/d/b.lua", 3);
    table.Toggle("/d/a.lua", 7);
    const auto before = Records(table);
    EXPECT_TRUE(table.Toggle("/d/a.lua", 1));
    EXPECT_TRUE(table.Toggle("/d/a.lua", 1));
    EXPECT_EQ(Records(table), before);
    // b.lua was added first but a.lua comes first here: records are ordered by file, not by
    // insertion.
    EXPECT_EQ(before, (std::vector<std::pair<std::string, int>>{{"/d/a.lua", 7}, {"/d/b.lua", 3}}));
    EXPECT_FALSE(table.Toggle(nullptr, 1));
}

// Linux names: "A.lua" and "a.lua" are two files, as they are two documents.
TEST(BreakpointTableTest, LetterCaseAndSlashesNameOtherFiles)
{
    struct Case {
        const char* stored;
        const char* looked;
        bool same;
    };
    for (const Case& k : {Case{"A.lua", "a.lua", false}, Case{"/Data/AI.LUA", "/data/ai.lua", false},
                          Case{"/data/ai.lua", "/data/ai.lua", true},
                          Case{"a/b.lua", "a\\b.lua", false}, Case{"a.lua", "a.lua ", false}}) {
        Counter c;
        BreakpointTable table(&Counter::Callback, &c);
        table.Toggle(k.stored, 4);
        EXPECT_EQ(table.Contains(k.looked, 4), k.same) << k.stored << " / " << k.looked;
        // Toggling the other spelling removes the record when both name one file.
        table.Toggle(k.looked, 4);
        // The second toggle removes the only record when the names match, leaving 0, and otherwise
        // adds another, making 2.
        EXPECT_EQ(table.GetCount(), k.same ? 0u : 2u);
    }
}

TEST(BreakpointTableTest, GetLinesOfFileDeliversTheFirstSixteenAscending)
{
    Counter c;
    BreakpointTable table(&Counter::Callback, &c);
    for (int line = 20; line >= 1; --line)
        table.Toggle("/d/m.lua", line * 3);
    // These files sort just before and after m.lua, so its run must end correctly on both sides.
    table.Toggle("/d/a.lua", 0);
    table.Toggle("/d/z.lua", 0);
    int lines[DEBUGGER_LINES_OF_FILE] = {};
    int delivered = 0;
    EXPECT_EQ(table.GetLinesOfFile("/D/M.lua", lines, &delivered), 0) << "another file";
    // The return value is the full count of 20, while delivered tells how many were written to the
    // array, at most 16.
    EXPECT_EQ(table.GetLinesOfFile("/d/m.lua", lines, &delivered), 20);
    ASSERT_EQ(delivered, 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(lines[i], (i + 1) * 3);
    EXPECT_EQ(table.GetLinesOfFile(nullptr, lines, &delivered), 0);
    EXPECT_EQ(table.GetLinesOfFile("/d/none.lua", lines, &delivered), 0);
}

TEST(BreakpointTableTest, TheHundredAndTwentyNinthIsRefused)
{
    Counter c;
    BreakpointTable table(&Counter::Callback, &c);
    for (int i = 0; i < 128; ++i)
        ASSERT_TRUE(table.Toggle("/d/a.lua", i));
    LogCapture log;
    EXPECT_FALSE(table.Toggle("/d/b.lua", 0));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "BreakpointTable::Toggle"));
    EXPECT_EQ(table.GetCount(), 128u);
    EXPECT_TRUE(table.Toggle("/d/a.lua", 5)); // removing still works
    EXPECT_TRUE(table.Toggle("/d/b.lua", 0));
}

TEST(BreakpointTableTest, ScriptLineTenMatchesStoredLineNine)
{
    Counter c;
    BreakpointTable table(&Counter::Callback, &c);
    table.Toggle("/d/a.lua", 9);
    SendLine(table, "/d/a.lua", 10);
    SendLine(table, "/d/a.lua", 9);
    SendLine(table, "/d/b.lua", 10);
    EXPECT_EQ(c.hits, 1);
    EXPECT_EQ(c.misses, 2);
}

// Toggling on one thread while line events arrive on another (run under ThreadSanitizer
// in the TSan build).
TEST(BreakpointTableTest, ToggleAgainstLineEvents)
{
    Counter c;
    BreakpointTable table(&Counter::Callback, &c);
    constexpr int ROUNDS = 100000;
    std::thread toggler([&] {
        // 200 lines compete for 128 places: the first pass adds 0 to 127 and is refused from 128
        // to 199, so adding, removing and refusing all occur during the run.
        for (int i = 0; i < ROUNDS; ++i)
            table.Toggle("/d/a.lua", i % 200);
    });
    for (int i = 0; i < ROUNDS; ++i)
        SendLine(table, "/d/a.lua", 1 + i % 200);
    toggler.join();
    // How the events split into hits and misses depends on timing. Only the sum is fixed, at one
    // callback for each event.
    EXPECT_EQ(c.hits + c.misses, ROUNDS);
    EXPECT_LE(table.GetCount(), 128u);
}

} // namespace
