// The shipped system script helpers: sys.tostring writes Lua text that rebuilds a table
// in a stable key order, sys.new copies deeply; both refuse a table that holds itself.
#include "logic/LogicTestUtil.h"
#include "script/ScriptServer.h"

namespace zel::ai::test {
namespace {

class SysScripts : public ShippedLogicTest {
protected:
    void SetUp() override
    {
        ShippedLogicTest::SetUp();
        ASSERT_TRUE(ScriptServer::Get()->RunDataFile("scripts/zelsys.lua"));
        ASSERT_TRUE(RunScript("t = { name = 'say \"hi\"\\nand\\r\\0go', [1] = -2.5, [2] = 1e-7, [10] = 3,"
                        "      [-4] = 'negative key', [0.5] = true, flag = false,"
                        "      inner = { deep = { 1, 2, { x = -0 } }, [true] = 'yes' } }"));
    }

    // Compares two values deeply in script.
    static constexpr const char* EQUAL =
        "function same(a, b)"
        "  if type(a) ~= type(b) then return false end"
        "  if type(a) ~= 'table' then return a == b end"
        "  for k, v in pairs(a) do if not same(v, b[k]) then return false end end"
        "  for k in pairs(b) do if a[k] == nil then return false end end"
        "  return true end";
};

TEST_F(SysScripts, TostringRebuildsTheTableWithItsKeysInOrder)
{
    ASSERT_TRUE(RunScript(EQUAL));
    ASSERT_TRUE(RunScript("text = sys.tostring(t); back = loadstring('return ' .. text)()"));
    EXPECT_EQ(Eval("same(t, back)"), "true") << Eval("text");
    // The same table gives the same text, whatever order the pairs come in.
    ASSERT_TRUE(RunScript("u = {}; for k, v in pairs(back) do u[k] = v end"));
    EXPECT_EQ(Eval("sys.tostring(u) == text"), "true");
    EXPECT_EQ(Eval("sys.tostring({ b = 1, a = 2, [2] = 3, [1] = 4 })"), "{[1]=4,[2]=3,[\"a\"]=2,[\"b\"]=1,}");
    // Plain values are literals.
    EXPECT_EQ(Eval("sys.tostring(0.1) == string.format('%.17g', 0.1)"), "true");
    EXPECT_EQ(Eval("sys.tostring('a\\nb')"), "\"a\\\nb\"");
}

TEST_F(SysScripts, NewCopiesEveryTableInside)
{
    ASSERT_TRUE(RunScript(EQUAL));
    ASSERT_TRUE(RunScript("c = sys.new(t)"));
    EXPECT_EQ(Eval("same(t, c)"), "true");
    EXPECT_EQ(Eval("c ~= t and c.inner ~= t.inner and c.inner.deep[3] ~= t.inner.deep[3]"), "true");
    ASSERT_TRUE(RunScript("c.inner.deep[3].x = 7; c.name = 'changed'"));
    EXPECT_EQ(Eval("t.inner.deep[3].x == 0"), "true");
    EXPECT_EQ(Eval("t.name == 'changed'"), "false");
}

TEST_F(SysScripts, ATableThatHoldsItselfIsAnError)
{
    ASSERT_TRUE(RunScript("cyc = { a = { } }; cyc.a.back = cyc"));
    EXPECT_EQ(Eval("select(2, pcall(sys.tostring, cyc))"), "sys.tostring: the table holds itself");
    EXPECT_EQ(Eval("select(2, pcall(sys.new, cyc))"), "sys.new: the table holds itself");
    // A table met twice without a cycle is fine.
    ASSERT_TRUE(RunScript("shared = { 1 }; twice = { a = shared, b = shared }"));
    EXPECT_EQ(Eval("sys.tostring(twice)"), "{[\"a\"]={[1]=1,},[\"b\"]={[1]=1,},}");
    EXPECT_EQ(Eval("pcall(sys.tostring, { f = print })"), "false");
}

} // namespace
} // namespace zel::ai::test
