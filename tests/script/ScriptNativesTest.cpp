// The system natives, the plain global functions, the general natives and the bit table.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/MathVec3.h"
#include "kernel/Timer.h"
#include "script/GlobalScriptNatives.h"
#include "script/ScriptTestUtil.h"

using namespace zel;
using namespace zel::test;

namespace {

// Scripts look these cvars up by name, so the names must match the strings in the tests. Each type
// takes its own path through GetCvarValue and SetCvarValue.
CVar test_scriptInt("test_scriptInt", CVAR_INT, "3");
CVar test_scriptFloat("test_scriptFloat", CVAR_FLOAT, "1.5");
CVar test_scriptString("test_scriptString", CVAR_STRING, "text");
CVar test_scriptColor("test_scriptColor", CVAR_COLOR, "255 0 0 255");
CVar test_scriptSecret("test_scriptSecret", CVAR_STRING, "hunter2", CVAR_SECRET);

// Keeps only the console lines, in the order they were logged. Comparing the whole list also
// catches an extra, missing or misplaced line, which LogCapture::Contains would not.
std::vector<std::string> ConsoleLines(const LogCapture& log)
{
    std::vector<std::string> lines;
    for (const LogCapture::Line& l : log.Lines())
        if (l.level == LOG_CONSOLE)
            lines.push_back(l.text);
    return lines;
}

// A sound system and camera that record what the natives ask of them.
struct FakeServices {
    // The services are plain function pointers without a context argument, so the recordings have
    // to be static.
    static inline std::vector<std::pair<u32, bool>> groups;
    static inline std::vector<bool> all;
    static inline std::string reflection;
    static void PauseGroup(u32 id, bool pause) { groups.push_back({id, pause}); }
    static void PauseAll(bool pause) { all.push_back(pause); }
    static void SetReflection(const char* name) { reflection = name; }
    static bool CameraPos(Vec3& out)
    {
        // Three different components, so that swapped axes would show in the result.
        out = Vec3(1, 2, 3);
        return true;
    }
};

// Installs the fakes for the length of one test. The recordings are emptied on entry because they
// are static and would otherwise carry over, and the destructor puts back default services, the
// state that WithoutServicesTheNativesActOnNothing expects.
class ServicesScope {
public:
    ServicesScope()
    {
        FakeServices::groups.clear();
        FakeServices::all.clear();
        FakeServices::reflection.clear();
        GlobalNativeServices s;
        s.getActiveCameraPos = &FakeServices::CameraPos;
        s.soundPauseGroup = &FakeServices::PauseGroup;
        s.soundPauseAll = &FakeServices::PauseAll;
        s.setDefaultReflectionTexture = &FakeServices::SetReflection;
        SetGlobalNativeServices(s);
    }
    ~ServicesScope() { SetGlobalNativeServices(GlobalNativeServices()); }
};

// Copies of the last call's arguments, kept so that the test can compare them after the command
// has returned. Index 0 is the command's own name.
std::vector<std::string> g_ruledArgs;
void Cmd_TestRuled(const ConCmdArgs& args)
{
    g_ruledArgs.clear();
    for (u32 i = 0; i < args.Argc(); ++i)
        g_ruledArgs.push_back(args.Argv(i));
}

} // namespace

TEST(ScriptSystemNativesTest, ScriptPrintPrintsOnlyStrings)
{
    LogCapture log;
    // The number 2 is skipped although Lua could convert it to a string, and the table and the nil
    // are skipped too, without a message.
    ASSERT_TRUE(RunLua("ScriptPrint('one', 2, 'three', {}, nil)"));
    EXPECT_EQ(ConsoleLines(log), (std::vector<std::string>{"one", "three"}));
}

TEST(ScriptSystemNativesTest, ExecScriptFileChecksItsArgumentAndReportsFailures)
{
    // Counts its runs, so the check for 1 below would also notice a file that was run twice.
    WriteDataFile("scripts/exec.lua", "Executed = (Executed or 0) + 1");
    LogCapture log;
    // select('#', ...) counts results, so "0" means that the native returned nothing at all; a
    // returned nil would count as 1.
    EXPECT_EQ(EvalText("select('#', ExecScriptFile())"), "0");
    EXPECT_EQ(EvalText("select('#', ExecScriptFile(1))"), "0");
    EXPECT_EQ(EvalText("select('#', ExecScriptFile('scripts/nothere.lua'))"), "0");
    // A bad argument gives one line, while a missing file gives two: the native's own message and
    // then the script error.
    EXPECT_EQ(ConsoleLines(log), (std::vector<std::string>{
                                     "ExecScriptFile: bad argument",
                                     "ExecScriptFile: bad argument",
                                     "ExecScriptFile: failed to run file 'scripts/nothere.lua'",
                                     "Script error: could not read file 'scripts/nothere.lua'",
                                 }));
    ASSERT_TRUE(RunLua("ExecScriptFile('scripts/exec.lua')"));
    EXPECT_EQ(EvalNumber("Executed"), 1.0);

    // A file that fails does not end the calling script.
    WriteDataFile("scripts/exec_fails.lua", "error('inner')");
    // AfterExec is set only if control comes back from the failing file, which shows that the
    // inner error was caught.
    EXPECT_TRUE(RunLua("ExecScriptFile('scripts/exec_fails.lua'); AfterExec = true"));
    EXPECT_EQ(EvalText("AfterExec"), "true");
}

TEST(ScriptSystemNativesTest, RuleConsoleRunsTheCommandAtOnce)
{
    ConCmdSystem::RegisterCommand("testRuled", &Cmd_TestRuled);
    LogCapture log;
    // The arguments are compared right after the call with no frame run in between, so a command
    // that was merely queued would fail here. The quotes keep "b c" together, which makes three
    // arguments with the name.
    ASSERT_TRUE(RunLua("RuleConsole('testRuled alpha \"b c\"')"));
    EXPECT_EQ(g_ruledArgs, (std::vector<std::string>{"testRuled", "alpha", "b c"}));
    // A number is refused, not converted to the text "5".
    ASSERT_TRUE(RunLua("RuleConsole(5)"));
    EXPECT_EQ(ConsoleLines(log), (std::vector<std::string>{"RuleConsole: bad argument"}));
}

TEST(ScriptSystemNativesTest, GetFileListListsTheSearchInOrder)
{
    WriteDataFile("listed/a.lua", "");
    WriteDataFile("listed/b.lua", "");
    WriteDataFile("listed/c.txt", "");
    LogCapture log;
    // A bad argument still returns an empty table, so a script can take the length of the result
    // without checking for nil.
    EXPECT_EQ(EvalText("#GetFileList(5)"), "0");
    EXPECT_EQ(ConsoleLines(log), (std::vector<std::string>{"GetFileList: bad argument"}));
    // Sorting makes the comparison independent of the order in which the search finds the files.
    // c.txt is left out by the pattern.
    ASSERT_TRUE(RunLua("Listed = GetFileList('listed/*.lua') table.sort(Listed)"));
    EXPECT_EQ(EvalText("table.concat(Listed, ',')"), "listed\\a.lua,listed\\b.lua") << "the file server's own spelling";
    EXPECT_EQ(EvalText("#GetFileList('/etc/*')"), "0") << "absolute patterns are refused";
}

TEST(ScriptSystemNativesTest, SystemExecFileTakesOnlyStrings)
{
    // Unlike ExecScriptFile, which prints a line for a bad argument, this native raises Lua's
    // argument error.
    EXPECT_NE(ErrorOf("SystemExecFile(5)").find("bad argument #1 to 'SystemExecFile' (string expected, got number)"),
              std::string::npos);
    LogCapture log;
    // A missing file is only logged, as an error, and the calling script goes on.
    EXPECT_TRUE(RunLua("SystemExecFile('scripts/gone.lua')"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Script error: could not read file 'scripts/gone.lua'"));
}

TEST(ScriptSystemNativesTest, SystemLogNamesTheCallersCaller)
{
    LogCapture log;
    ASSERT_TRUE(Scripts()->RunString("function Inner(t) SystemLog(t) end\n"
                                     "function Outer(t)\n"
                                     "  Inner(t)\n"
                                     "end\n"
                                     "Outer('hello')\n"
                                     "Inner({})\n"
                                     "SystemLog('top')\n"
                                     "SystemLog()\n",
                                     "syslog"));
    // Three warnings are expected from four calls: a table is reported as an invalid string, but
    // the last call, with no argument at all, adds no warning.
    std::vector<std::string> warnings;
    for (const LogCapture::Line& l : log.Lines())
        if (l.level == LOG_WARNING)
            warnings.push_back(l.text);
    // Called from the chunk's top level there is no level 2: the chunk itself is named.
    EXPECT_EQ(warnings, (std::vector<std::string>{"script (syslog@3): hello", "script (syslog@6): invalid string",
                                                  "script (syslog@7): top"}));
}

TEST(ScriptSystemNativesTest, SystemGetGlobalObjectFetchesRegisteredSingletons)
{
    zelUnk* object = zelUnk::Create();
    ASSERT_TRUE(GlobalObjectRegistry::Register("TestSingleton", object));
    EXPECT_EQ(EvalText("type(SystemGetGlobalObject('TestSingleton'))"), "userdata");
    // Both lookups must give the same script value, otherwise scripts could not compare singletons
    // with ==.
    EXPECT_EQ(EvalText("SystemGetGlobalObject('TestSingleton') == SystemGetGlobalObject('TestSingleton')"), "true");
    LogCapture log;
    EXPECT_EQ(EvalText("SystemGetGlobalObject('NoSuchThing')"), "nil");
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Script side: could not find global 'NoSuchThing'"));
    // Erased before the object is destroyed, so the registry never holds a pointer to freed
    // memory.
    GlobalObjectRegistry::Erase(GlobalObjectRegistry::Find("TestSingleton"));
    zelUnk::Destroy(object);
}

TEST(ScriptSystemNativesTest, CvarValuesByTypeAndSecretsStayHidden)
{
    // Cvars keep their values between tests, so a repeated run in the same process would otherwise
    // start from what the last one left.
    for (CVar* v : {&test_scriptInt, &test_scriptFloat, &test_scriptString})
        v->SetText(v->GetDefaultText()); // the test changes them below
    test_scriptColor.SetUInt(0xFF00FF00u);
    EXPECT_EQ(EvalNumber("GetCvarValue('test_scriptInt')"), 3.0);
    EXPECT_EQ(EvalNumber("GetCvarValue('TEST_SCRIPTFLOAT')"), 1.5) << "names ignore case";
    EXPECT_EQ(EvalText("GetCvarValue('test_scriptString')"), "text");
    // 0xFF00FF00 read as unsigned is 4278255360; passed through a signed int it would arrive as
    // -16711936.
    EXPECT_EQ(EvalNumber("GetCvarValue('test_scriptColor')"), 4278255360.0);

    LogCapture log;
    EXPECT_EQ(EvalText("GetCvarValue('test_noSuchVar')"), "nil");
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Script side: GetCvarValue: could not find cvar 'test_noSuchVar'"));
    // To a script a secret cvar looks like one that does not exist: both read as nil. The value
    // must not slip out through the log either, which the next line checks.
    EXPECT_EQ(EvalText("GetCvarValue('test_scriptSecret')"), "nil");
    EXPECT_FALSE(log.ContainsAny("hunter2"));

    ASSERT_TRUE(RunLua("SetCvarValue('test_scriptInt', true)"));
    EXPECT_EQ(test_scriptInt.GetInt(), 1) << "a boolean goes through the boolean setter";
    // 6.5 lies halfway between 6 and 7 and goes to the even 6; rounding halves up would give 7.
    ASSERT_TRUE(RunLua("SetCvarValue('test_scriptInt', 6.5)"));
    EXPECT_EQ(test_scriptInt.GetInt(), 6) << "rounded, halves to even";
    ASSERT_TRUE(RunLua("SetCvarValue('test_scriptInt', 'abc')"));
    EXPECT_EQ(test_scriptInt.GetInt(), 0) << "a value that is no number gives 0";
    // A numeric string is parsed for a float cvar. 2.25 has an exact binary form, so comparing
    // with == is sound.
    ASSERT_TRUE(RunLua("SetCvarValue('test_scriptFloat', '2.25')"));
    EXPECT_EQ(test_scriptFloat.GetFloat(), 2.25f);
    // 0x80FFFFFF is 2164260863, above the largest signed 32-bit value, so the color has to travel
    // as unsigned to arrive intact.
    ASSERT_TRUE(RunLua("SetCvarValue('test_scriptColor', 0x80FFFFFF)"));
    EXPECT_EQ(test_scriptColor.GetUInt(), 0x80FFFFFFu);
    // A number is turned into text for a string cvar; the table below has no text form, so the
    // "12" set here must survive it.
    ASSERT_TRUE(RunLua("SetCvarValue('test_scriptString', 12)"));
    EXPECT_STREQ(test_scriptString.GetText(), "12");
    ASSERT_TRUE(RunLua("SetCvarValue('test_scriptString', {})"));
    EXPECT_STREQ(test_scriptString.GetText(), "12") << "a value without text leaves the string";
    ASSERT_TRUE(RunLua("SetCvarValue('test_scriptSecret', 'swordfish')"));
    EXPECT_STREQ(test_scriptSecret.GetText(), "swordfish") << "secrets can be set, not read";
    ASSERT_TRUE(RunLua("SetCvarValue('test_noSuchVar', 1)"));
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Script side: SetCvarValue: could not find cvar 'test_noSuchVar'"));
    test_scriptInt.SetInt(3);
    test_scriptString.SetText("text");
}

TEST(ScriptGeneralNativesTest, TimersRefuseArguments)
{
    EXPECT_EQ(ErrorOf("TimerGetGameTime(1)"), "TimerGetGameTime: bad arguments");
    EXPECT_EQ(ErrorOf("TimerGetRealTime(1)"), "TimerGetRealTime: bad arguments");
    // The two values match only while the timer's value does not change between the script's read
    // and this one.
    EXPECT_EQ(EvalNumber("TimerGetGameTime()"), static_cast<double>(Timer::GetGameTime()));
    EXPECT_EQ(EvalNumber("TimerGetRealTime()"), static_cast<double>(Timer::GetRealTime()));
    EXPECT_EQ(ErrorOf("GenerateRandomSeed(1)"), "GenerateRandomSeed: bad arguments!");
    EXPECT_TRUE(RunLua("GenerateRandomSeed()"));
}

TEST(ScriptGeneralNativesTest, WithoutServicesTheNativesActOnNothing)
{
    // Without a camera service the position is the zero vector, and joining its components gives
    // "000". Of the natives below, only SoundPauseGroup raises an error when its service is
    // missing; the other two quietly do nothing.
    EXPECT_EQ(EvalText("(function() local p = GetCameraPos() return p.x .. p.y .. p.z end)()"), "000");
    EXPECT_EQ(ErrorOf("SoundPauseGroup(1, true)"), "Error: Sound system unavailable!");
    EXPECT_TRUE(RunLua("SoundPauseAllSounds(true)"));
    EXPECT_TRUE(RunLua("RenderSetDefaultReflection('textures/sky')"));
}

TEST(ScriptGeneralNativesTest, SoundAndRenderNativesCheckTheirArguments)
{
    // The services must be in place before the calls, otherwise SoundPauseGroup would stop at its
    // "unavailable" error.
    ServicesScope services;
    LogCapture log;
    struct Case {
        const char* call;
        const char* error;
    };
    // 32 and -1 are the nearest ids outside the half-open range [0, 32). The argument numbers in
    // these messages count from 0, unlike those in Lua's own argument errors.
    const Case cases[] = {
        {"SoundPauseGroup(1)", "Usage: SoundPauseGroup( <groupId>, <pause> )"},
        {"SoundPauseGroup(32, true)", "Sound group id should be in range [0, 32)"},
        {"SoundPauseGroup(-1, true)", "Sound group id should be in range [0, 32)"},
        {"SoundPauseAllSounds()", "Usage: SoundPauseAllSounds( <pause> )"},
        {"SoundPauseAllSounds(1)", "Bad #0 argument type: bool expected"},
        {"RenderSetDefaultReflection()", "Usage: RenderSetDefaultReflection( 'reflection_texture_name' )"},
        {"RenderSetDefaultReflection(5)", "Bad #0 argument type: string expected"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf(c.call), c.error) << c.call;
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Sound group id should be in range [0, 32)"));
    // A refused call must not reach the sound system, so the checks have to come before the
    // service is called.
    EXPECT_TRUE(FakeServices::groups.empty());

    // 31 is the highest valid group id, and 0.4 becomes group 0. The fakes record in call order,
    // so the expected pairs stand in the order of the calls.
    ASSERT_TRUE(RunLua("SoundPauseGroup(31, true) SoundPauseGroup(0.4, false) SoundPauseAllSounds(false)"
                       " RenderSetDefaultReflection('textures/sky')"));
    EXPECT_EQ(FakeServices::groups, (std::vector<std::pair<u32, bool>>{{31, true}, {0, false}}));
    EXPECT_EQ(FakeServices::all, (std::vector<bool>{false}));
    EXPECT_EQ(FakeServices::reflection, "textures/sky");
    EXPECT_EQ(EvalText("(function() local p = GetCameraPos() return p.x .. p.y .. p.z end)()"), "123");
}

TEST(ScriptBitLibraryTest, IntegerOperations)
{
    struct Case {
        const char* expression;
        double value;
    };
    // Arguments become signed 32-bit integers with the fraction cut off: 3.9 counts as 3, so
    // shifting it left by 1 gives 6, and 4294967295 wraps to -1, whose lowest bit is 1. A shift
    // count uses its low five bits, so 33 acts as 1.
    const Case cases[] = {
        {"bit.band(0xF0, 0x3C, 0x0C)", 0},
        {"bit.band(0xFF, 0x0F)", 15},
        {"bit.bor(1, 2, 4)", 7},
        {"bit.bxor(5, 3)", 6},
        {"bit.bxor(1, 1, 1)", 1},
        {"bit.bnot(0)", -1},
        {"bit.bnot(-1)", 0},
        {"bit.rshift(-8, 1)", -4},
        {"bit.arshift(-16, 2)", -4},
        {"bit.rshift(256, 4)", 16},
        {"bit.lshift(1, 31)", -2147483648.0},
        {"bit.lshift(1, 33)", 2},
        {"bit.lshift(3.9, 1)", 6},
        {"bit.mod(-7, 3)", -1},
        {"bit.mod(7, -3)", 1},
        {"bit.mod(7, -1)", 0},
        {"bit.mod(-2147483648, -1)", 0},
        {"bit.band(4294967295, 1)", 1},
    };
    // rshift keeps the sign: -8 gives -4, where a logical shift would give 2147483644. mod takes
    // the sign of the dividend as C++ does, so -7 mod 3 is -1, while Lua's % gives 2. The lowest
    // integer mod -1 needs care because that division overflows in C++; the result must be 0.
    for (const Case& c : cases)
        EXPECT_EQ(EvalNumber(c.expression), c.value) << c.expression;
    // A zero divisor has to be caught before the division, which is undefined in C++; the script
    // gets an ordinary argument error instead.
    EXPECT_EQ(ErrorOf("bit.mod(1, 0)"), "[string \"test\"]:1: bad argument #2 to 'mod' (division by zero)");
    EXPECT_NE(ErrorOf("bit.band('x')").find("bad argument #1 to 'band' (number expected, got string)"),
              std::string::npos);
    EXPECT_NE(ErrorOf("bit.band()").find("bad argument #1 to 'band'"), std::string::npos);
}
