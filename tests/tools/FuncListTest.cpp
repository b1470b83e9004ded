// The function list over real script globals.
#include <gtest/gtest.h>

#include "tools/DebuggerTestSupport.h"
#include "tools/FuncList.h"

using namespace zel;
using namespace zel::test;

namespace {

class FuncListTest : public ::testing::Test {
protected:
    void SetUp() override { RestartScripts(); }
    void TearDown() override { RestartScripts(); }

    std::vector<std::string> SelectedNames(FuncList& list, const std::string& file)
    {
        list.SelectFile(file.c_str());
        std::vector<std::string> names;
        for (u32 i = 0; i < list.GetSelectedCount(); ++i)
            names.push_back(list.GetFullName(list.GetSelected(i)).CStr());
        return names;
    }
};

TEST_F(FuncListTest, ListsFileFunctionsByFullName)
{
    const std::string file = RunFixture("funcs.lua");
    ASSERT_TRUE(RunLua("function fromString() end"));
    FuncList list;
    LogCapture log;
    ASSERT_TRUE(list.Rebuild(ScriptServer::Get()->GetState()));
    EXPECT_FALSE(log.ContainsAny("Not enough space"));
    // Sorted by name without letter case; "loop" lists its function once although the
    // table holds itself; nothing under debug, no C function, no string chunk.
    EXPECT_EQ(SelectedNames(list, file),
              (std::vector<std::string>{"t.1.000000", "O.aouter", "f", "t[ 2.000000 ].g", "loop.h", "AI.Think",
                                        "O.zinner"}));
    for (u32 i = 0; i < list.GetEntryCount(); ++i) {
        EXPECT_EQ(list.GetEntry(i).info.source.CStr(), file);
        EXPECT_STREQ(list.GetEntry(i).info.kind.CStr(), "Lua");
    }

    list.SelectFile(file.c_str());
    const FuncListEntry* think = list.FindByName("AI.Think");
    ASSERT_NE(think, nullptr);
    EXPECT_STREQ(think->name.CStr(), "Think");
    EXPECT_EQ(think->info.firstLine, 3);
    const FuncListEntry* f = list.FindByName("f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->table, -1);
    EXPECT_EQ(list.FindByName("AI.Thin"), nullptr);
    EXPECT_EQ(list.FindByName("ai.Think"), nullptr);
    EXPECT_EQ(list.FindByName("Think"), nullptr);
    // Line 8 lies in zinner (8) and in aouter (7-10): the first in name order wins.
    const FuncListEntry* atEight = list.FindByLine(8);
    ASSERT_NE(atEight, nullptr);
    EXPECT_STREQ(atEight->name.CStr(), "aouter");
    EXPECT_EQ(list.FindByLine(100), nullptr);
    list.SelectFile("/no/such/file.lua");
    EXPECT_EQ(list.GetSelectedCount(), 0u);
}

TEST_F(FuncListTest, CapsHoldWithOneWarningEach)
{
    const std::string file = RunFixture("funcs.lua");
    struct Case {
        const char* script;
        const char* warning;
        u32 maxTables;
    };
    // 513 tables each holding a function; a chain of 40 nested tables each holding one.
    for (const Case& c : {Case{"for i = 1, 513 do _G['T' .. i] = { fn = f } end", "Not enough space to store functions declarations!", 512},
                          Case{"local t = _G for i = 1, 40 do t.n = { fn = f } t = t.n end", "nested deeper than 32", 512}}) {
        ASSERT_TRUE(RunLua(c.script));
        FuncList list;
        LogCapture log;
        list.Rebuild(ScriptServer::Get()->GetState());
        int warnings = 0;
        for (const auto& line : log.Lines())
            warnings += line.level == LOG_WARNING;
        EXPECT_EQ(warnings, 1) << c.script;
        EXPECT_TRUE(log.Contains(LOG_WARNING, c.warning)) << c.script;
        EXPECT_LE(list.GetTableCount(), c.maxTables);
        EXPECT_LE(list.GetEntryCount(), FUNCLIST_MAX_ENTRIES);
        RestartScripts();
        RunFixture("funcs.lua");
    }
    // The chain: the globals and 31 tables fit on the stack of 32.
    ASSERT_TRUE(RunLua("local t = _G for i = 1, 40 do t.n = { fn = f } t = t.n end"));
    FuncList list;
    list.Rebuild(ScriptServer::Get()->GetState());
    int chain = 0;
    for (u32 i = 0; i < list.GetEntryCount(); ++i)
        chain += std::string(list.GetEntry(i).name.CStr()) == "fn";
    EXPECT_EQ(chain, 31);
}

} // namespace
