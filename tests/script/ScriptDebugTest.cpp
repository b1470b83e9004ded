// The debug hook, the script console commands and the export listing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kernel/ClassRegistry.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/SystemPaths.h"
#include "script/ScriptDebug.h"
#include "script/ScriptTestUtil.h"
#include "support/PlantedFiles.h"

using namespace zel;
using namespace zel::test;

namespace {

// Records every event as "call name", "line 3", "return", "tailreturn", "error".
class RecordingListener : public ScriptDebugListener {
public:
    void OnLine(ScriptDebugEvent& e) override { events.push_back("line " + std::to_string(e.GetRecord()->currentline)); }
    // The name comes from Lua's call-site information and is null when C calls the function
    // directly. That is why CallGlobal records "call ?", while a call made by a script line
    // carries the name.
    void OnCall(ScriptDebugEvent& e) override
    {
        const char* name = e.GetRecord()->name;
        events.push_back(std::string("call ") + (name ? name : "?"));
        // The depth has to be read inside the event, while Deep is still on the call stack.
        if (name && std::string(name) == "Deep")
            deepDepth = e.GetStackDepth();
    }
    void OnReturn(ScriptDebugEvent& e) override
    {
        // Lua 5.1 raises LUA_HOOKTAILRET once for each frame that a tail call replaced, right
        // after the real return event. The two get different texts so that tests can count them
        // apart.
        events.push_back(e.GetRecord()->event == LUA_HOOKTAILRET ? "tailreturn" : "return");
    }
    void OnError(ScriptDebugEvent& e) override
    {
        events.push_back("error");
        errorText = e.GetErrorText() ? e.GetErrorText() : "";
        errorSource = e.GetRecord()->source ? e.GetRecord()->source : "";
        errorLine = e.GetRecord()->currentline;
        // Leaves an extra value on the Lua stack on purpose; ErrorsInFilesReachTheListener then
        // checks that the stack is back at its usual height.
        lua_pushstring(e.GetState(), "left behind by the listener");
    }
    int Count(const std::string& prefix) const
    {
        int n = 0;
        for (const std::string& e : events)
            n += e.rfind(prefix, 0) == 0;
        return n;
    }

    std::vector<std::string> events;
    // Stays -1 if no call event named Deep ever arrives, which cannot be mistaken for a real
    // depth.
    int deepDepth = -1;
    std::string errorText;
    std::string errorSource;
    int errorLine = 0;
};

// Attaches a listener for the length of a block and detaches it on every way out, including the
// early return of a failed ASSERT. The listener must be declared before the scope, so that it
// outlives the server's pointer to it.
class ListenerScope {
public:
    explicit ListenerScope(ScriptDebugListener* listener) { Scripts()->SetDebugListener(listener); }
    ~ListenerScope() { Scripts()->SetDebugListener(nullptr); }
};

// Looks the function up afresh and calls it without arguments or results. A failed ASSERT here
// leaves only this helper, so the calling test goes on to its own checks.
void CallGlobal(const char* name)
{
    ScriptDict fn;
    ASSERT_TRUE(Scripts()->Globals().GetFunction(name, fn));
    ASSERT_TRUE(fn.BeginCall());
    ASSERT_TRUE(fn.CallVoid());
}

// Keeps only what was printed to the console, in order, so that other log levels cannot upset an
// exact comparison.
std::vector<std::string> ConsoleLines(const LogCapture& log)
{
    std::vector<std::string> lines;
    for (const LogCapture::Line& l : log.Lines())
        if (l.level == LOG_CONSOLE)
            lines.push_back(l.text);
    return lines;
}

} // namespace

TEST(ScriptDebugHookTest, AThreeLineFunctionGivesOneCallThreeLinesOneReturn)
{
    // The chunk runs before a listener is attached; otherwise the call, line and return events of
    // the chunk itself would be recorded along with those of ThreeLines.
    ASSERT_TRUE(Scripts()->RunString("function ThreeLines()\n"
                                     "  local a = 1\n"
                                     "  local b = 2\n"
                                     "  Sum = a + b\n"
                                     "end\n",
                                     "three"));
    RecordingListener listener;
    {
        ListenerScope scope(&listener);
        EXPECT_NE(lua_gethook(State()), nullptr);
        CallGlobal("ThreeLines");
    }
    EXPECT_EQ(lua_gethook(State()), nullptr) << "no listener, no hook";
    EXPECT_EQ(listener.events,
              (std::vector<std::string>{"call ?", "line 2", "line 3", "line 4", "line 5", "return"}))
        << "the final 'end' runs the implicit return on line 5";
    EXPECT_EQ(listener.Count("call"), 1);
    EXPECT_EQ(listener.Count("return"), 1);
}

TEST(ScriptDebugHookTest, AThreeLineFunctionEndingInReturn)
{
    ASSERT_TRUE(Scripts()->RunString("function Returns()\n"
                                     "  local a = 1\n"
                                     "  local b = 2\n"
                                     "  return a + b\n"
                                     "end\n",
                                     "returns"));
    RecordingListener listener;
    {
        ListenerScope scope(&listener);
        CallGlobal("Returns");
    }
    EXPECT_EQ(listener.Count("call"), 1);
    EXPECT_EQ(listener.Count("line"), 3);
    EXPECT_EQ(listener.Count("return"), 1);
}

TEST(ScriptDebugHookTest, ATailCallReportsItsReturnThroughOnReturn)
{
    ASSERT_TRUE(Scripts()->RunString("function Callee() return 1 end\n"
                                     "function Tail() return Callee() end\n",
                                     "tail"));
    RecordingListener listener;
    {
        ListenerScope scope(&listener);
        CallGlobal("Tail");
    }
    // Tail and Callee each raise a call event, but Callee reuses Tail's frame, so there is one
    // ordinary return for the two calls.
    EXPECT_EQ(listener.Count("call"), 2);
    EXPECT_EQ(listener.Count("return"), 1);
    EXPECT_EQ(listener.Count("tailreturn"), 1) << "the function that tail-called returns through OnReturn too";
}

TEST(ScriptDebugHookTest, StackDepthCountsTheFunctionAndTheChunk)
{
    RecordingListener listener;
    {
        ListenerScope scope(&listener);
        // Here the listener is attached before the chunk runs, because Deep is called from the
        // chunk's second line. At that moment the stack holds Deep and the main chunk, hence a
        // depth of 2.
        ASSERT_TRUE(Scripts()->RunString("function Deep() end\nDeep()\n", "depth"));
    }
    EXPECT_EQ(listener.deepDepth, 2);
    EXPECT_EQ(StackTop(), 7);
}

TEST(ScriptDebugHookTest, ErrorsInFilesReachTheListener)
{
    // The error is raised on the second line, which is the line number expected from the listener
    // below.
    WriteDataFile("scripts/debug_error.lua", "local x = 1\nerror('file trouble')\n");
    RecordingListener listener;
    LogCapture log;
    {
        ListenerScope scope(&listener);
        EXPECT_FALSE(Scripts()->RunFile("scripts/debug_error.lua"));
        EXPECT_EQ(listener.Count("error"), 1);
        EXPECT_FALSE(Scripts()->RunString("error('not a file')", "nofile"));
        EXPECT_EQ(listener.Count("error"), 1) << "a chunk whose source is no file is not reported";
    }
    // The source must be the full path of the file, neither the relative name given to RunFile nor
    // a path with a leading '@'.
    EXPECT_EQ(listener.errorSource, ScriptTestRoot() + "/data/scripts/debug_error.lua");
    EXPECT_EQ(listener.errorLine, 2);
    EXPECT_NE(listener.errorText.find("file trouble\nStack trace:\n"), std::string::npos);
    EXPECT_EQ(StackTop(), 7) << "what the listener left is removed";

    // The file still fails, but the scope has ended, so the count stays at the 1 recorded earlier.
    EXPECT_FALSE(Scripts()->RunFile("scripts/debug_error.lua"));
    EXPECT_EQ(listener.Count("error"), 1) << "a detached listener hears nothing";
}

TEST(ScriptCommandsTest, RunCommandsPrintUsageAndErrors)
{
    LogCapture log;
    // One command gets too few arguments and the other too many; both must answer with their usage
    // line and run nothing.
    ConCmdSystem::ExecuteLine("scriptRun");
    ConCmdSystem::ExecuteLine("scriptRunFile a b");
    EXPECT_EQ(ConsoleLines(log), (std::vector<std::string>{"usage: /scriptRun '<script command>'",
                                                           "usage: /scriptRunFile '<script file>'"}));
    log.Clear();
    // The quotes make the whole statement one argument; without them its spaces would split it and
    // the usage line would be printed.
    ConCmdSystem::ExecuteLine("scriptRun \"CommandRan = 1 + 1\"");
    EXPECT_EQ(EvalNumber("CommandRan"), 2.0);
    EXPECT_TRUE(ConsoleLines(log).empty());

    ConCmdSystem::ExecuteLine("scriptRun \"undefinedFunction()\"");
    const std::vector<std::string> lines = ConsoleLines(log);
    // Must be an ASSERT, since lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u);
    // Only the beginning is compared, because the stack trace that follows is not fixed by this
    // test.
    EXPECT_EQ(lines[0].rfind("Script error: [string \"concmd_string\"]:1: attempt to call global 'undefinedFunction' "
                             "(a nil value)\nStack trace:\n",
                             0),
              0u)
        << lines[0];

    // Drops the earlier script error, so that the last comparison sees only what the two file
    // commands print.
    log.Clear();
    WriteDataFile("scripts/command.lua", "CommandFile = 7");
    ConCmdSystem::ExecuteLine("scriptRunFile scripts/command.lua");
    EXPECT_EQ(EvalNumber("CommandFile"), 7.0);
    ConCmdSystem::ExecuteLine("scriptRunFile scripts/absent.lua");
    EXPECT_EQ(ConsoleLines(log), (std::vector<std::string>{"Script error: could not read file 'scripts/absent.lua'"}));
}

// ---------------------------------------------------------------------------------------
// The export listing of a three-class fixture, against golden files.

namespace {

int Export_Dummy(IScriptCall&)
{
    return 0;
}

int Native_Dummy(const ScriptCallContext&)
{
    return 0;
}

// The row of nulls ends the table. SetGear has no description, so the listing also meets a null
// text.
const ScriptMethodRecord g_vehicleMethods[] = {
    {"GetSpeed", &Export_Dummy, "float", "void", "current speed"},
    {"SetGear", &Export_Dummy, "void", "int gear", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
// GetSpeed repeats a name of the base class, and Honk has neither signature nor description;
// together they cover an overridden method and a bare one.
const ScriptMethodRecord g_truckMethods[] = {
    {"GetSpeed", &Export_Dummy, "float", "void", "truck speed"},
    {"Honk", &Export_Dummy, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
// Holds only the end row: ExportCrate has no methods of its own and can show only those inherited
// from ExportVehicle.
const ScriptMethodRecord g_crateMethods[] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

ClassDesc g_vehicleDesc = {"ExportVehicle", 0, nullptr, nullptr, &zelUnk::s_classDesc, -1, -1, 0xFFFFFFFFu,
                           g_vehicleMethods};
ClassDesc g_truckDesc = {"ExportTruck", 0, nullptr, nullptr, &g_vehicleDesc, -1, -1, 0xFFFFFFFFu, g_truckMethods};
ClassDesc g_crateDesc = {"ExportCrate", 0, nullptr, nullptr, &g_vehicleDesc, -1, -1, 0xFFFFFFFFu, g_crateMethods};

class ScriptExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RestartScriptServer(); // exactly the system and general natives
        // Must follow the restart, which would otherwise drop it. The empty texts cover a native
        // registered without a signature.
        Scripts()->RegisterFunction("ExportNoSignature", "", "", &Native_Dummy);
        ClassRegistry::Init();
        ASSERT_TRUE(ClassRegistry::Register(&g_vehicleDesc));
        ASSERT_TRUE(ClassRegistry::Register(&g_truckDesc));
        ASSERT_TRUE(ClassRegistry::Register(&g_crateDesc));
    }
    // Removes ExportNoSignature again, so that later tests start from a fresh server.
    void TearDown() override { RestartScriptServer(); }

    // The exports are written into a folder of their own in the user folder.
    std::string UserFile(const char* name)
    {
        return std::string(GetSystemPaths().userFolder.CStr()) + "/ScriptExports/" + name;
    }
};

} // namespace

TEST_F(ScriptExportTest, DefaultListingSkipsEmptyClassesAndShowsInheritedMethods)
{
    LogCapture log;
    // Without arguments the command writes ScriptExports.txt with the same content as SaveExports
    // called with both flags true.
    ConCmdSystem::ExecuteLine("scriptSaveExports", CONCMD_SOURCE_PLAYER);
    const std::string written = ReadFile(UserFile("ScriptExports.txt"));
    EXPECT_EQ(written, ReadFile(ScriptFixtureDir() + "/exports_default.txt"));
    EXPECT_TRUE(log.Contains(LOG_INFO, "Script exports saved to '"));
}

TEST_F(ScriptExportTest, ListingOfEveryClassWithoutInheritedMethods)
{
    // The two zeros switch off both defaults: classes without methods are listed too, and
    // inherited methods are left out.
    ConCmdSystem::ExecuteLine("scriptSaveExports custom_exports.txt 0 0", CONCMD_SOURCE_PLAYER);
    const std::string written = ReadFile(UserFile("custom_exports.txt"));
    EXPECT_EQ(written, ReadFile(ScriptFixtureDir() + "/exports_all.txt"));
}

// The name may come from a script, a mod's configuration or a peer: it stays inside the
// exports' folder, so it can replace neither the user's configuration nor anything else.
TEST_F(ScriptExportTest, NamesStayInsideTheExportsFolder)
{
    const std::string user = GetSystemPaths().userFolder.CStr();
    WriteFile(user + "/user_config.cfg", "bind a +fwd\n");
    LogCapture log;
    ConCmdSystem::ExecuteLine("scriptSaveExports user_config.cfg", CONCMD_SOURCE_PLAYER);
    EXPECT_EQ(ReadFile(user + "/user_config.cfg"), "bind a +fwd\n");
    // The listing was written under the same file name, but in the exports' folder, which shows
    // that the command succeeded without touching the configuration.
    EXPECT_FALSE(ReadFile(UserFile("user_config.cfg")).empty());

    // Three ways out of the folder: a leading parent step, an absolute path, and a path that
    // enters a folder and then climbs two levels, ending at game.log in the user folder.
    for (const char* name : {"../user_config.cfg", "/tmp/escaped.txt", "a/../../game.log"}) {
        EXPECT_FALSE(Scripts()->SaveExports(name, true, true)) << name;
        EXPECT_TRUE(log.Contains(LOG_ERROR, std::string("scriptSaveExports: refused '") + name + "'")) << name;
    }
    EXPECT_EQ(ReadFile(user + "/user_config.cfg"), "bind a +fwd\n");

    // A regular file stands where the path needs a folder, so the name passes the check and the
    // failure comes on opening. The logged name ends in .tmp because the listing is first written
    // under a temporary name.
    WriteFile(UserFile("blocker"), "a file where a folder would be");
    EXPECT_FALSE(Scripts()->SaveExports("blocker/exports.txt", true, true));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "scriptSaveExports: cannot create '" + UserFile("blocker/exports.txt") +
                                            ".tmp'"));
}

// A link or a pipe a download planted at the listing's name or at its temporary name: the
// listing replaces it whole, the linked file keeps its bytes, nothing waits on the pipe.
TEST_F(ScriptExportTest, PlantedLinksAndPipesNeitherRedirectNorStopTheListing)
{
    const std::string outside = std::string(GetSystemPaths().userFolder.CStr()) + "/outside.txt";
    const std::string path = UserFile("ScriptExports.txt");
    const std::string expected = ReadFile(ScriptFixtureDir() + "/exports_default.txt");
    // No listing has been saved yet in this test, so the folder must be made before anything can
    // be planted in it.
    std::filesystem::create_directories(UserFile(""));
    for (const PlantedCase& planted : PLANTED_CASES) {
        // Written anew for each case, so that damage done in one case cannot show up as a failure
        // of the next.
        WriteFile(outside, "the player's other file");
        ASSERT_TRUE(Plant(planted, path, outside)) << planted.what;
        EXPECT_TRUE(Scripts()->SaveExports("ScriptExports.txt", true, true)) << planted.what;
        EXPECT_EQ(ReadFile(outside), "the player's other file") << planted.what;
        EXPECT_TRUE(ReplacedWhole(path)) << planted.what;
        EXPECT_EQ(ReadFile(path), expected) << planted.what;
    }
}
