// Precompiled chunks are refused by every loader, and the file loaders scripts reach
// stay inside the file server's data folders.
#include <gtest/gtest.h>

#include <string>

#include "script/ScriptTestUtil.h"

using namespace zel;
using namespace zel::test;

namespace {

// Real bytecode of a chunk that would set Ran = true, made by string.dump.
std::string MakeBytecode()
{
    // Ran is cleared first, so a true left over from elsewhere cannot pass for a run of the chunk.
    // Dumped stays a global because the loader calls in the test pass it by name.
    EXPECT_TRUE(RunLua("Ran = nil; Dumped = string.dump(function() Ran = true end)"));
    lua_State* L = State();
    lua_getglobal(L, "Dumped");
    size_t size = 0;
    const char* bytes = lua_tolstring(L, -1, &size);
    // Bytecode holds zero bytes, so the string is built from the pointer and the size; the pointer
    // alone would stop at the first zero.
    std::string code(bytes, size);
    lua_pop(L, 1);
    EXPECT_EQ(code.substr(0, 4), "\x1bLua");
    return code;
}

bool RanIsSet()
{
    return EvalText("Ran") == "true";
}

} // namespace

TEST(ScriptLoaderTest, PrecompiledChunksAreRefusedEverywhere)
{
    const std::string bytecode = MakeBytecode();
    WriteDataFile("scripts/compiled.lua", bytecode);
    LogCapture log;

    // Only a C string is passed here, so the loader sees the bytes up to the first zero. The
    // signature at the front is enough for the refusal.
    EXPECT_FALSE(Scripts()->RunString(bytecode.c_str(), "bytes"));
    EXPECT_STREQ(Scripts()->GetLastError(), "'bytes': precompiled chunks are not accepted");
    EXPECT_FALSE(Scripts()->RunFile("scripts/compiled.lua"));
    EXPECT_NE(std::string(Scripts()->GetLastError()).find("precompiled chunks are not accepted"), std::string::npos);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "ScriptServer::RunFile: refused the precompiled chunk"));

    // The loaders scripts can reach: nil and the message, like any load error.
    EXPECT_EQ(EvalText("select(2, loadstring(Dumped))"),
              "'" + bytecode.substr(0, bytecode.find('\0')) + "': precompiled chunks are not accepted")
        << "the chunk name of loadstring defaults to the text";
    EXPECT_EQ(EvalText("select(2, loadstring(Dumped, 'named'))"), "'named': precompiled chunks are not accepted");
    // load calls its reader until it returns nil. This reader hands out the chunk once and clears
    // Dumped, so the check must come after those that still need the global.
    EXPECT_EQ(EvalText("select(2, load(function() local d = Dumped; Dumped = nil; return d end))"),
              "'=(load)': precompiled chunks are not accepted");
    EXPECT_NE(EvalText("select(2, loadfile('scripts/compiled.lua'))").find("precompiled chunks are not accepted"),
              std::string::npos);
    EXPECT_NE(ErrorOf("dofile('scripts/compiled.lua')").find("precompiled chunks are not accepted"),
              std::string::npos);
    // Ran was cleared when the bytecode was made, so this one check covers each load attempt
    // above.
    EXPECT_FALSE(RanIsSet());
}

TEST(ScriptLoaderTest, TextChunksStillLoad)
{
    EXPECT_EQ(EvalNumber("loadstring('return 6 * 7')()"), 42.0);
    // The reader gives 'return ', then '5', then nothing when the coroutine ends, so the joined
    // chunk is 'return 5'.
    EXPECT_EQ(EvalNumber("load(coroutine.wrap(function() coroutine.yield('return ') coroutine.yield('5') end))()"),
              5.0);
    EXPECT_EQ(EvalText("select(2, loadstring('x = = 1', 'bad'))"), "[string \"bad\"]:1: unexpected symbol near '='");
    EXPECT_NE(ErrorOf("load(function() return {} end)").find("reader function must return a string"),
              std::string::npos);

    WriteDataFile("scripts/returns.lua", "local a = ... return 40 + 2, 'two'");
    EXPECT_EQ(EvalNumber("dofile('scripts/returns.lua')"), 42.0);
    EXPECT_EQ(EvalText("select(2, dofile('scripts/returns.lua'))"), "two");
    // loadfile only compiles; the second pair of parentheses runs the chunk.
    EXPECT_EQ(EvalNumber("loadfile('scripts/returns.lua')()"), 42.0);
}

TEST(ScriptLoaderTest, FileLoadersKeepToTheDataFolders)
{
    LogCapture log;
    EXPECT_EQ(ErrorOf("dofile('/etc/passwd')"), "could not read file '/etc/passwd'");
    EXPECT_EQ(EvalText("select(2, loadfile('/etc/passwd'))"), "could not read file '/etc/passwd'");
    EXPECT_EQ(ErrorOf("dofile('../DataSources.txt')"), "could not read file '../DataSources.txt'");
    // The script is told only that the file could not be read; the refusal of the name goes to the
    // log.
    EXPECT_TRUE(log.Contains(LOG_ERROR, "refused the name '/etc/passwd'"));
    EXPECT_NE(ErrorOf("dofile()").find("bad argument #1 to 'dofile'"), std::string::npos)
        << "no standard input either";

    // Cleared so that no line from the calls above can satisfy the console check below.
    log.Clear();
    EXPECT_FALSE(Scripts()->RunFile("/etc/passwd"));
    EXPECT_STREQ(Scripts()->GetLastError(), "could not read file '/etc/passwd'");
    // RunLua succeeds because ExecScriptFile prints the failure and does not raise it.
    EXPECT_TRUE(RunLua("ExecScriptFile('/etc/passwd')"));
    EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Script error: could not read file '/etc/passwd'"));
}
