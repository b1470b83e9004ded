// The settings file: written by the debugger, read back as hostile text.
#include <gtest/gtest.h>

#include <filesystem>

#include <lua.hpp>

#include "tools/DebuggerSettings.h"
#include "tools/DebuggerTestSupport.h"

using namespace zel;
using namespace zel::test;

namespace {

// A file in the tests' settings folder, which exists (each test may run alone).
std::string SettingsFile(const char* name)
{
    std::filesystem::create_directories(DebuggerTestRoot() + "/settings");
    return DebuggerTestRoot() + "/settings/" + name;
}

// Counts warnings alone; a line of another level, such as an error, does not change the result.
int Warnings(const LogCapture& log)
{
    int n = 0;
    for (const auto& line : log.Lines())
        n += line.level == LOG_WARNING;
    return n;
}

TEST(DebuggerSettingsTest, RoundTripKeepsEveryText)
{
    // Unescaped, this text would close a quoted or a long-bracket Lua string, call os.exit and
    // comment out the rest of the line.
    const std::string hostile = "\"]] os.exit() --";
    DebuggerSettings s;
    s.currentDir = "/home/dev/brakmor/data";
    s.recentFiles = {"/home/dev/brakmor/data/a.lua", "/home/dev/brakmor/data/b \"quoted\".lua"};
    s.window = DebuggerWindowPlacement{0.25, -10, 20, 1230.5, 900};
    // The rows cover what a writer must escape, quotes, a backslash and a line break, and also the
    // first line, 0, with an empty condition.
    s.breakpoints = {{"/data/scripts/ai.lua", 9, true, "x == \"a\\b\"\nand y"},
                     {"/data/scripts/ai.lua", 12, false, hostile},
                     {"/data/scripts/z.lua", 0, true, ""}};
    // Lua turns a raw carriage return in source text into a newline, so such bytes come back
    // unchanged only when they are written as escapes.
    s.watches = {"player.health", hostile, "a\n\tb\r\x01"};
    // The last number is above 2147483647, the largest signed 32-bit value, so a conversion to int
    // on the way would change it.
    s.docs = {{"/data/scripts/ai.lua", true, 41, "0011\n", 30512345.0, 4000000000.0}};
    const std::string path = SettingsFile("roundtrip.lua");
    ASSERT_TRUE(SaveDebuggerSettings(path.c_str(), s));

    // The file is read in the scripts' own Lua server, so the load has to leave that stack as high
    // as it found it.
    const int top = lua_gettop(ScriptServer::Get()->GetState());
    DebuggerSettings back;
    LogCapture log;
    ASSERT_TRUE(LoadDebuggerSettings(*ScriptServer::Get(), path.c_str(), back));
    EXPECT_EQ(Warnings(log), 0);
    EXPECT_EQ(lua_gettop(ScriptServer::Get()->GetState()), top);
    EXPECT_EQ(back.currentDir, s.currentDir);
    EXPECT_EQ(back.recentFiles, s.recentFiles);
    // 0.25 and 1230.5 have exact binary forms, so plain equality holds after the trip through
    // text.
    EXPECT_EQ(back.window.splitter, 0.25);
    EXPECT_EQ(back.window.left, -10);
    EXPECT_EQ(back.window.right, 1230.5);
    ASSERT_EQ(back.breakpoints.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back.breakpoints[i].file, s.breakpoints[i].file);
        EXPECT_EQ(back.breakpoints[i].line, s.breakpoints[i].line);
        EXPECT_EQ(back.breakpoints[i].active, s.breakpoints[i].active);
        EXPECT_EQ(back.breakpoints[i].condition, s.breakpoints[i].condition);
    }
    EXPECT_EQ(back.watches, s.watches);
    ASSERT_EQ(back.docs.size(), 1u);
    EXPECT_EQ(back.docs[0].fold, "0011\n");
    EXPECT_EQ(back.docs[0].timeLow, 4000000000.0);
    EXPECT_TRUE(back.docs[0].active);
    // The file is the debugger's own text: DebuggerSettings and nothing run.
    EXPECT_EQ(ReadFile(path).rfind("DebuggerSettings = {", 0), 0u);
    // The file's text assigns DebuggerSettings, yet the scripts' globals do not have it after the
    // load.
    EXPECT_EQ(EvalText("DebuggerSettings"), "nil");
}

TEST(DebuggerSettingsTest, HostileFilesGiveTheDefaults)
{
    struct Case {
        const char* name;
        const char* text;
    };
    // Each text tries another way out of plain data: a call, a write to the globals directly or
    // through _G, endless work, huge memory, and a method reached through a string value instead
    // of a global. The last ones are a wrong type, a syntax error and the first bytes of a
    // precompiled Lua chunk.
    const Case cases[] = {
        {"calls", "DebuggerSettings = { currentDir = print('x') }"},
        {"sets_global", "print = nil DebuggerSettings = { currentDir = '/a' }"},
        {"sets_global_through_G", "_G.settingsGlobal = 1 DebuggerSettings = {}"},
        {"loops", "while true do end"},
        {"grows", "local t = {} for i = 1, 1e9 do t[i] = i end"},
        {"string_method", "DebuggerSettings = { currentDir = ('x'):rep(1e9) }"},
        {"not_a_table", "DebuggerSettings = 5"},
        {"syntax", "DebuggerSettings = {"},
        {"binary", "\x1bLua"},
    };
    for (const Case& c : cases) {
        const std::string path = SettingsFile((std::string(c.name) + ".lua").c_str());
        WriteFile(path, c.text);
        // A fresh object for each case, so a value left by an earlier case cannot hide or cause a
        // failure.
        DebuggerSettings s;
        LogCapture log;
        EXPECT_FALSE(LoadDebuggerSettings(*ScriptServer::Get(), path.c_str(), s)) << c.name;
        EXPECT_EQ(Warnings(log), 1) << c.name;
        // The "sets_global" file also holds a well-formed currentDir of '/a'; the empty result
        // shows that a refused file gives none of its values.
        EXPECT_TRUE(s.currentDir.empty()) << c.name;
        EXPECT_EQ(s.window.right, 640) << c.name;
        // Checked after every case, so a change that leaks into the scripts' globals is reported
        // under the file that made it.
        EXPECT_EQ(EvalText("type(print)"), "function") << c.name;
        EXPECT_EQ(EvalText("settingsGlobal"), "nil") << c.name;
    }
}

TEST(DebuggerSettingsTest, OnlyKnownKeysTypesAndBoundsAreTaken)
{
    const std::string path = SettingsFile("odd.lua");
    WriteFile(path, "DebuggerSettings = { currentDir = '../escape', unknown = 1, Window = { left = 5, right = 'x' },"
                    " Breakpoints = { { file = '/d/a.lua', line = 3, active = true }, { file = '../relative.lua', line = 1 },"
                    " { file = '/d/../etc/b.lua', line = 1 }, { file = '/d/c.lua', line = -1 } },"
                    " Watches = { 'ok', 5, ('w'):rep(2000) } }");
    DebuggerSettings s;
    LogCapture log;
    // Bad entries do not fail the load: they are dropped one by one and the good ones are kept.
    // One warning covers all of them.
    EXPECT_TRUE(LoadDebuggerSettings(*ScriptServer::Get(), path.c_str(), s));
    EXPECT_EQ(Warnings(log), 1);
    EXPECT_TRUE(s.currentDir.empty());
    // The fields of the window are taken separately: left is a number and is used, right is a text
    // and keeps its default of 640.
    EXPECT_EQ(s.window.left, 5);
    EXPECT_EQ(s.window.right, 640);
    // One row of four is left. Two paths contain "..", one at the start and one inside a full
    // path, and the last row has a line below 0, the first line.
    ASSERT_EQ(s.breakpoints.size(), 1u);
    EXPECT_EQ(s.breakpoints[0].file, "/d/a.lua");
    // The number 5 is dropped, not turned into the text "5" as Lua's own conversion would do, and
    // the text of 2000 characters is too long.
    EXPECT_EQ(s.watches, (std::vector<std::string>{"ok"}));
}

TEST(DebuggerSettingsTest, DataNamesOfArchivesAreKept)
{
    const std::string path = SettingsFile("names.lua");
    WriteFile(path, "DebuggerSettings = { Breakpoints = { { file = 'scripts/ai.lua', line = 3, active = true },"
                    " { file = 'scripts/../../x.lua', line = 1 }, { file = 'a\\n.lua', line = 1 } } }");
    DebuggerSettings s;
    LogCapture log;
    EXPECT_TRUE(LoadDebuggerSettings(*ScriptServer::Get(), path.c_str(), s));
    // A relative name is accepted, since it may name a script inside an archive. The second row is
    // dropped for its ".." parts and the third for the line break in its name: the doubled
    // backslash here is an escape for Lua to read.
    ASSERT_EQ(s.breakpoints.size(), 1u);
    EXPECT_EQ(s.breakpoints[0].file, "scripts/ai.lua");
    EXPECT_EQ(Warnings(log), 1);
}

TEST(DebuggerSettingsTest, FirstStartMakesAnEmptyFile)
{
    // Neither of the two folders in this path is made by the test, so the load has to create them
    // along with the file.
    const std::string path = DebuggerTestRoot() + "/first/ScriptDebugger/settings.lua";
    DebuggerSettings s;
    // A missing file counts as success, not as a failure to read.
    EXPECT_TRUE(LoadDebuggerSettings(*ScriptServer::Get(), path.c_str(), s));
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    // An empty file reads as the defaults, without a word.
    LogCapture log;
    EXPECT_TRUE(LoadDebuggerSettings(*ScriptServer::Get(), path.c_str(), s));
    EXPECT_EQ(Warnings(log), 0);
}

TEST(DebuggerSettingsTest, AFailedWriteKeepsTheOldFile)
{
    const std::string path = SettingsFile("kept.lua");
    DebuggerSettings s;
    s.currentDir = "/old";
    ASSERT_TRUE(SaveDebuggerSettings(path.c_str(), s));
    const std::string old = ReadFile(path);
    std::filesystem::create_directories(path + ".tmp"); // the temporary file cannot be made
    s.currentDir = "/new";
    LogCapture log;
    // The new text goes to the .tmp file first, so when that file cannot be made the old settings
    // are still whole.
    EXPECT_FALSE(SaveDebuggerSettings(path.c_str(), s));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "SaveDebuggerSettings"));
    EXPECT_EQ(ReadFile(path), old);
    std::filesystem::remove(path + ".tmp");
}

TEST(DebuggerSettingsTest, TheDebuggerRestoresItsRowsAndWindow)
{
    const std::string path = DebuggerTestRoot() + "/settings.lua";
    {
        // The scope removes an older settings file before it starts its debugger, so the saved
        // rows come from this block alone. Its end stops the debugger, and the file is there
        // afterwards.
        DebuggerScope debugger;
        ASSERT_TRUE(debugger.Started());
        debugger->AddBreakpointRow("/d/b.lua", 4, true, "x > 1");
        debugger->AddBreakpointRow("/d/a.lua", 2, false, nullptr);
        debugger->AddWatch("player");
    }
    ASSERT_TRUE(std::filesystem::exists(path));
    // Built by hand because a DebuggerScope would delete the file that is to be read back.
    ScriptDebugger debugger;
    debugger.SetSettingsPath(path);
    auto window = std::make_unique<TestDebuggerWindow>();
    // Start takes the ownership of the window, so a plain pointer is kept for the check made
    // before Stop.
    TestDebuggerWindow* shown = window.get();
    ASSERT_TRUE(debugger.Start(std::this_thread::get_id(), std::move(window)));
    const auto rows = debugger.GetBreakpointRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].file, "/d/a.lua"); // sorted by file, then line
    EXPECT_FALSE(rows[0].active);
    EXPECT_EQ(rows[1].condition, "x > 1");
    EXPECT_TRUE(rows[1].active);
    // Both rows come back, but only the active one is entered in the table.
    EXPECT_TRUE(debugger.GetBreakpointTable()->Contains("/d/b.lua", 4));
    EXPECT_FALSE(debugger.GetBreakpointTable()->Contains("/d/a.lua", 2));
    EXPECT_EQ(debugger.GetWatches(), (std::vector<std::string>{"player"}));
    EXPECT_EQ(shown->Placement().right, 640);
    EXPECT_TRUE(debugger.Stop());
}

// A saved window opens inside the screen at no more than its size, whatever the file
// says: a 65,536-pixel window is more than a window system takes.
TEST(DebuggerSettingsTest, TheSavedWindowFitsTheScreen)
{
    // An area is x, y, width and height, so the second screen begins at x 1920, where the first
    // one ends.
    const DebuggerScreenArea screen{0, 0, 1920, 1080};
    const DebuggerScreenArea second{1920, 0, 1280, 1024};
    struct Case {
        const char* name;
        DebuggerWindowPlacement saved;
        DebuggerScreenArea area;
        bool fitted;
        int x, y, width, height;
    } cases[] = {
        {"as saved", {0.5, 100, 50, 900, 650}, screen, true, 100, 50, 800, 600},
        {"too large", {0.5, -65536, -65536, 65536, 65536}, screen, true, 0, 0, 1920, 1080},
        {"off the right", {0.5, 60000, 200, 60800, 800}, screen, true, 1120, 200, 800, 600},
        {"too small", {0.5, 10, 10, 20, 20}, screen, true, 10, 10, 640, 480},
        {"on the second monitor", {0.5, 2000, 100, 2900, 700}, second, true, 2000, 100, 900, 600},
        {"a tiny screen", {0.5, 0, 0, 800, 600}, {0, 0, 320, 240}, true, 0, 0, 320, 240},
        {"the default", DebuggerWindowPlacement(), screen, false, 0, 0, 0, 0},
        {"no rectangle", {0.5, 500, 500, 100, 100}, screen, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // No expected value is negative, so an output that was never written cannot pass by
        // chance.
        int x = -1, y = -1, width = -1, height = -1;
        // "off the right" is 60800 - 60000 = 800 wide, so x moves back to 1920 - 800 = 1120. "too
        // small" grows from 10 by 10 to the least size of 640 by 480, but on the tiny screen the
        // screen's size wins over that least size. "no rectangle" has its right edge left of its
        // left edge and is refused.
        EXPECT_EQ(FitDebuggerWindow(c.saved, c.area, x, y, width, height), c.fitted) << c.name;
        if (!c.fitted)
            continue;
        EXPECT_EQ(x, c.x) << c.name;
        EXPECT_EQ(y, c.y) << c.name;
        EXPECT_EQ(width, c.width) << c.name;
        EXPECT_EQ(height, c.height) << c.name;
    }
}

} // namespace
