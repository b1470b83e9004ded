// The breakpoints pane over the core's rows, the call stack rows and the log queue.
#include <gtest/gtest.h>

#include <thread>

#include "tools/DebuggerPanes.h"
#include "tools/DebuggerTestSupport.h"

using namespace zel;
using namespace zel::test;

namespace {

std::vector<std::string> Listed(const DebuggerBreakpointPane& pane)
{
    std::vector<std::string> out;
    for (const DebuggerBreakpointView& v : pane.Rows())
        out.push_back(v.row.file + ":" + std::to_string(v.row.line + 1) + (v.row.active ? "" : " off"));
    return out;
}

TEST(DebuggerPanesTest, F9UntickAndDelete)
{
    // The pane is built over core, so core is declared first and outlives it. The table holds the
    // ticked breakpoints alone, while the pane's rows hold both kinds; the checks below compare
    // the two.
    ScriptDebugger core;
    DebuggerBreakpointPane pane(core);
    BreakpointTable& table = *core.GetBreakpointTable();

    // F9 adds a ticked row, F9 again removes it.
    ASSERT_TRUE(pane.Toggle("/s/a.lua", 4));
    EXPECT_EQ(pane.MarkerAt("/s/a.lua", 4), DebuggerMarker::Active);
    EXPECT_TRUE(table.Contains("/s/a.lua", 4));
    ASSERT_TRUE(pane.Toggle("/s/a.lua", 4));
    EXPECT_EQ(pane.MarkerAt("/s/a.lua", 4), DebuggerMarker::None);
    EXPECT_FALSE(table.Contains("/s/a.lua", 4));
    EXPECT_TRUE(pane.Rows().empty());

    // Unticking rings the marker and takes the line out of the table; F9 ticks it again.
    ASSERT_TRUE(pane.Toggle("/s/a.lua", 4));
    ASSERT_TRUE(pane.SetTicked(0, false));
    EXPECT_EQ(pane.MarkerAt("/s/a.lua", 4), DebuggerMarker::Inactive);
    EXPECT_FALSE(table.Contains("/s/a.lua", 4));
    ASSERT_TRUE(pane.Toggle("/s/a.lua", 4));
    EXPECT_EQ(pane.MarkerAt("/s/a.lua", 4), DebuggerMarker::Active);
    EXPECT_TRUE(table.Contains("/s/a.lua", 4));

    // Deleting an unticked row changes no table; deleting a ticked one empties it.
    ASSERT_TRUE(pane.Toggle("/s/b.lua", 1));
    // Rows are sorted by file, so b.lua is row 1 and the ticked a.lua stays row 0.
    ASSERT_TRUE(pane.SetTicked(1, false));
    ASSERT_EQ(table.GetCount(), 1u);
    ASSERT_TRUE(pane.Delete(1));
    EXPECT_EQ(table.GetCount(), 1u);
    EXPECT_EQ(pane.MarkerAt("/s/b.lua", 1), DebuggerMarker::None);
    ASSERT_TRUE(pane.Delete(0));
    EXPECT_EQ(table.GetCount(), 0u);
    // Both rows are gone, so index 0 is out of range and is refused.
    EXPECT_FALSE(pane.Delete(0));
}

TEST(DebuggerPanesTest, RowsSortByFileThenLine)
{
    ScriptDebugger core;
    DebuggerBreakpointPane pane(core);
    // The first element names std::pair so that the type of the braced list can be deduced; the
    // other elements convert to it.
    for (auto [file, line] : {std::pair{"b.lua", 9}, {"a.lua", 99}, {"b.lua", 8}})
        ASSERT_TRUE(pane.Toggle(file, line));
    // Lines sort as numbers: as text, "b.lua:10" would come before "b.lua:9".
    EXPECT_EQ(Listed(pane), (std::vector<std::string>{"a.lua:100", "b.lua:9", "b.lua:10"}));
    ASSERT_TRUE(pane.SetCondition(2, "x > 1"));
    EXPECT_EQ(pane.Rows()[2].row.condition, "x > 1");
    EXPECT_EQ(pane.Markers("b.lua"), (std::map<int, DebuggerMarker>{{8, DebuggerMarker::Active}, {9, DebuggerMarker::Active}}));
}

TEST(DebuggerPanesTest, TheHundredAndTwentyNinthStaysUnticked)
{
    ScriptDebugger core;
    DebuggerBreakpointPane pane(core);
    for (int line = 0; line < int(DEBUGGER_MAX_BREAKPOINTS); ++line)
        ASSERT_TRUE(pane.Toggle("/s/many.lua", line));
    LogCapture log;
    // False means that the breakpoint could not be ticked, not that nothing happened: the row is
    // added all the same, as an inactive one.
    EXPECT_FALSE(pane.Toggle("/s/many.lua", 500));
    EXPECT_EQ(pane.MarkerAt("/s/many.lua", 500), DebuggerMarker::Inactive);
    EXPECT_EQ(core.GetBreakpointTable()->GetCount(), DEBUGGER_MAX_BREAKPOINTS);
    // Unticking another makes room for it.
    ASSERT_TRUE(pane.SetTicked(0, false));
    EXPECT_TRUE(pane.SetTicked(int(pane.Rows().size()) - 1, true));
    EXPECT_EQ(pane.MarkerAt("/s/many.lua", 500), DebuggerMarker::Active);
}

std::vector<std::string> Frames(const std::vector<DebuggerStackRow>& rows)
{
    std::vector<std::string> out;
    for (const DebuggerStackRow& r : rows)
        out.push_back(r.frame + "/" + std::to_string(r.level) + "/" + std::to_string(int(r.image)));
    return out;
}

TEST(DebuggerPanesTest, CallStackRows)
{
    // Takes the place of a look at the disk: a source that begins with /s/ counts as a file.
    // Searching backwards from position 0 can match at the start alone.
    auto onDisk = [](const std::string& source) { return source.rfind("/s/", 0) == 0; };
    // Nested calls stopped in inner; called from a console chunk.
    const std::vector<DebuggerFrame> nested = {
        {"/s/a.lua", 3, "inner", "Lua"},
        {"/s/a.lua", 9, "outer", "Lua"},
        {"console_string", 1, "", "main"},
    };
    DebuggerStop stop{"/s/a.lua", 3, false, ""};
    // The level is the frame's place in the list. A source that is not on disk gives a row without
    // file and line, with level -1, which cannot be selected later. The third argument changes the
    // image of the stopped row: 2 here, CURRENT when it is false.
    std::vector<DebuggerStackRow> rows = BuildCallStackRows(nested, stop, true, onDisk);
    EXPECT_EQ(Frames(rows), (std::vector<std::string>{"/s/a.lua!inner Line 3/0/2", "/s/a.lua!outer Line 9/1/0",
                                                      "(frame info unavailable)/-1/0"}));
    EXPECT_EQ(rows[2].what, "main");
    EXPECT_EQ(BuildCallStackRows(nested, stop, false, onDisk)[0].image, DebuggerStackRow::CURRENT);
    // Activating a caller marks it; the console chunk's row is not activatable.
    ASSERT_TRUE(SelectCallStackRow(rows, 1));
    EXPECT_EQ(rows[1].image, DebuggerStackRow::SELECTED);
    EXPECT_FALSE(SelectCallStackRow(rows, 2));
    EXPECT_FALSE(SelectCallStackRow(rows, 7));

    // An error() stop: the C function raising it is below the calling line, which ends
    // the stack.
    const std::vector<DebuggerFrame> error = {
        {"=[C]", -1, "error", "C"},
        {"/s/b.lua", 5, "check", "Lua"},
        {"/s/b.lua", 12, "", "main"},
    };
    // Levels still count the C function, which was level 0 and gets no row, so the first row shown
    // is level 1. A frame without a name shows "?".
    const DebuggerStop errorStop{"/s/b.lua", 5, true, "b.lua:5: bad"};
    EXPECT_EQ(Frames(BuildCallStackRows(error, errorStop, false, onDisk)),
              (std::vector<std::string>{"/s/b.lua!check Line 5/1/1", "/s/b.lua!? Line 12/2/0"}));
}

TEST(DebuggerPanesTest, LogQueueFromManyThreads)
{
    DebuggerLogQueue queue;
    // Push returns true when the queue was empty before it, which tells the caller that a drain is
    // due. The second push finds a line waiting and returns false, yet its null text is queued as
    // an empty line.
    EXPECT_TRUE(queue.Push(LOG_INFO, "first"));
    EXPECT_FALSE(queue.Push(LOG_WARNING, nullptr));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&queue, t] {
            for (int i = 0; i < 1000; ++i)
                queue.Push(LOG_INFO, ("t" + std::to_string(t)).c_str());
        });
    // All threads are joined before Take, so the count is exact: 2 lines from above and 4 times
    // 1000. The order among the threads is open, so only the first two lines are checked.
    for (std::thread& t : threads)
        t.join();
    const std::vector<DebuggerLogLine> lines = queue.Take();
    ASSERT_EQ(lines.size(), 4002u);
    EXPECT_EQ(lines[0].text, "first");
    EXPECT_EQ(lines[1].text, "");
    EXPECT_EQ(lines[1].level, u32(LOG_WARNING));
    EXPECT_TRUE(queue.Take().empty());
    EXPECT_TRUE(queue.Push(LOG_INFO, "again")); // empty again: one more drain

    // Nobody draining: the queue keeps the newest pane-full.
    for (u32 i = 0; i < DEBUGGER_LOG_PANE_LINES + 5; ++i)
        queue.Push(LOG_INFO, std::to_string(i).c_str());
    // With "again" still waiting, six lines more than the limit were pushed. The oldest six,
    // "again" and "0" to "4", are dropped, which leaves "5" in front.
    const std::vector<DebuggerLogLine> kept = queue.Take();
    ASSERT_EQ(kept.size(), DEBUGGER_LOG_PANE_LINES);
    EXPECT_EQ(kept.front().text, "5");
    // 9990 lines shown and 20 new ones make 10010, which is 10 over a pane of 10000; 10 and 20
    // fit.
    EXPECT_EQ(DebuggerLogLinesToDrop(9990, 20), 10u);
    EXPECT_EQ(DebuggerLogLinesToDrop(10, 20), 0u);
}

TEST(DebuggerPanesTest, SplitterKeepsAwayFromTheEdges)
{
    // A move counts only when it stays more than 100 pixels from both edges: 101 and 499 are
    // taken, 100 and 500 leave the old ratio of 0.5.
    const struct {
        int position;
        double ratio; // after the move, from 0.5 on a 600-pixel pane
    } moves[] = {{300, 0.5}, {450, 0.75}, {100, 0.5}, {99, 0.5}, {101, 101.0 / 600}, {500, 0.5}, {499, 499.0 / 600}};
    for (const auto& m : moves)
        EXPECT_DOUBLE_EQ(DebuggerSplitterRatio(m.position, 600, 0.5), m.ratio) << m.position;
    EXPECT_EQ(DebuggerSplitterPosition(2.0 / 3.0, 600), 400);
    // A ratio too near an edge is moved to the nearest allowed position: 0.01 of 600 is 6 and
    // becomes 101. A 150-pixel pane has no position more than 100 from both edges, so the splitter
    // goes to its middle, 75.
    EXPECT_EQ(DebuggerSplitterPosition(0.01, 600), 101);
    EXPECT_EQ(DebuggerSplitterPosition(0.99, 600), 499);
    EXPECT_EQ(DebuggerSplitterPosition(0.9, 150), 75);
}

} // namespace
