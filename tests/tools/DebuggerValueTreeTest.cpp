// The locals and watch tree: value formatting, expansion through the core, the
// expression of a row, value edits, entity members and dropped watches.
#include <gtest/gtest.h>

#include <cmath>
#include <lua.hpp>

#include "tools/ScriptDebugger/DebuggerEval.h"
#include "tools/DebuggerTestSupport.h"
#include "tools/DebuggerValueTree.h"

using namespace zel;
using namespace zel::test;

namespace {

// The numeric flag decides how a row expression writes the key: "2" with it set under t becomes
// t[2], while a plain name is written t.name or, where Lua needs quotes, t["my key"].
DebuggerValue Row(const char* name, const char* value, const char* type, bool expandable, bool numericKey = false)
{
    DebuggerValue v{name, value, type, expandable, false};
    v.numericKey = numericKey;
    return v;
}

// Answers members from a fixed table of expressions, and records what it was asked.
class FakeSource : public IDebuggerValueSource {
public:
    // Keyed by the expression, followed by "|" and each special name, so the "Exports" row below
    // ent is looked up as "ent|Exports".
    std::map<std::string, std::vector<DebuggerValue>> members;
    std::vector<std::string> asked;
    std::vector<std::pair<std::string, std::string>> modified;

    // The request is recorded before the lookup, so asked also holds requests that fail. An
    // unknown key returns false and leaves out untouched.
    bool GetMembers(const std::string& expression, const std::vector<std::string>& special,
                    std::vector<DebuggerValue>& out) override
    {
        std::string key = expression;
        for (const std::string& s : special)
            key += "|" + s;
        asked.push_back(key);
        auto found = members.find(key);
        if (found == members.end())
            return false;
        out = found->second;
        return true;
    }
    // Accepts every edit with the fixed result "1" and evaluates nothing; the tests check the
    // recorded pair, which is exactly what the tree sent.
    bool Modify(const std::string& lhs, const std::string& rhs, std::string& result) override
    {
        modified.emplace_back(lhs, rhs);
        result = "1";
        return true;
    }
};

TEST(DebuggerValueTreeTest, FormatValue)
{
    RestartScripts();
    lua_State* L = ScriptServer::Get()->GetState();
    // Each case pushes one value and pops it again, so the height must be the same at the end. A
    // difference means that FormatValue left something on the stack or took too much off it.
    const int top = lua_gettop(L);
    struct Case {
        // Must leave exactly one value on top of the stack, because the loop formats index -1 and
        // pops a single slot.
        std::function<void()> push;
        const char* value;
        const char* type;
        bool expandable;
    };
    // Vector components carry six decimals, but plain numbers are as short as possible (7, not
    // 7.000000). Quotes inside a string are not escaped. A function and nil both give an empty
    // value, so only the type tells them apart.
    const Case cases[] = {
        {[L] { lua_pushboolean(L, 1); }, "true", "bool", false},
        {[L] { lua_pushboolean(L, 0); }, "false", "bool", false},
        {[L] { lua_newtable(L); }, "{...}", "table", true},
        {[L] {
             // The components are written through the returned pointer after the push, while the
             // vector is already on the stack.
             float* v = ScriptServer::PushNewVec3(L);
             v[0] = 1, v[1] = 2, v[2] = 3;
         },
         "{x=1.000000, y=2.000000, z=3.000000}", "Vec3", true},
        {[L] {
             float* q = ScriptServer::PushNewQuat(L);
             q[0] = 1, q[1] = 2, q[2] = 3, q[3] = 4;
         },
         "{x=1.000000, y=2.000000, z=3.000000, w=4.000000}", "Quat", true},
        {[L] { lua_pushstring(L, "a \"b\""); }, "\"a \"b\"\"", "string", false},
        {[L] { lua_pushnumber(L, 2.5); }, "2.5", "float", false},
        {[L] { lua_pushnumber(L, 7); }, "7", "float", false},
        {[L] { lua_pushcfunction(L, [](lua_State*) { return 0; }); }, "", "function", false},
        {[L] { lua_pushnil(L); }, "", "null", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        c.push();
        DebuggerValue v;
        dbgeval::FormatValue(L, -1, v);
        lua_pop(L, 1);
        EXPECT_EQ(v.value, c.value);
        EXPECT_EQ(v.type, c.type);
        EXPECT_EQ(v.expandable, c.expandable);
    }
    EXPECT_EQ(lua_gettop(L), top);
}

class DebuggerValueTreeFixture : public ::testing::Test {
protected:
    // Row order matters: the first number of a path in these tests is the index here, so {1} is t
    // and {4} is "a + b". The members of pos and t are given out of order on purpose, so that a
    // tree that does not sort them fails.
    void SetUp() override
    {
        tree.SetRows({Row("pos", "{x=1.000000, y=2.000000, z=3.000000}", "Vec3", true),
                      Row("t", "{...}", "table", true), Row("ent", "{...}", "GameEntity", true),
                      Row("player.stats", "{...}", "table", true), Row("a + b", "3", "float", false)});
        source.members["pos"] = {Row("z", "3.000000", "float", false), Row("x", "1.000000", "float", false),
                                 Row("y", "2.000000", "float", false)};
        source.members["t"] = {Row("name", "\"n\"", "string", false), Row("2", "{...}", "table", true, true),
                               Row("f", "", "function", false), Row("my key", "1", "float", false),
                               Row("end", "1", "float", false), Row("v", "{x=0}", "Vec3", true)};
        // The key is the text the tree has to build for the row "2" of t. If it built another one,
        // such as t["2"], the lookup would miss and Expand would return false.
        source.members["t[2]"] = {Row("1", "5", "float", false, true)};
        source.members["t.v"] = {Row("x", "0.000000", "float", false)};
        source.members["ent"] = DebuggerEntityMembers(DebuggerEntityInfo{17, "Car", true});
        source.members["ent|Exports"] = {Row("Fire", "Fires the gun", "method", false)};
        source.members["player.stats"] = {Row("hp", "10", "float", false)};
    }

    // The row found is used without a check, so the path must exist; callers expand its parents
    // first.
    std::vector<std::string> ChildNames(const DebuggerRowPath& path)
    {
        std::vector<std::string> names;
        for (const DebuggerTreeRow& r : tree.Find(path)->children)
            names.push_back(r.value.name);
        return names;
    }

    DebuggerValueTree tree;
    FakeSource source;
};

TEST_F(DebuggerValueTreeFixture, ExpandsSortedMembers)
{
    ASSERT_TRUE(tree.Expand({0}, source));
    EXPECT_EQ(ChildNames({0}), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_FALSE(tree.Expand({0}, source)); // expanded already
    ASSERT_TRUE(tree.Expand({1}, source));
    // Plain character order: the digit comes before the letters. Later paths depend on these
    // positions: {1, 0} is t[2], {1, 3} is "my key" and {1, 5} is v.
    EXPECT_EQ(ChildNames({1}), (std::vector<std::string>{"2", "end", "f", "my key", "name", "v"}));
    // An entity: its members sort with capitals first.
    ASSERT_TRUE(tree.Expand({2}, source));
    EXPECT_EQ(ChildNames({2}), (std::vector<std::string>{"Exports", "Properties", "def", "id"}));
    EXPECT_EQ(tree.Find({2, 3})->value.value, "17");
    EXPECT_EQ(tree.Find({2, 2})->value.type, "EntityDef");
    // "Exports" is asked of the source as the object and the names below it.
    ASSERT_TRUE(tree.Expand({2, 0}, source));
    EXPECT_EQ(source.asked.back(), "ent|Exports");
    EXPECT_EQ(ChildNames({2, 0}), std::vector<std::string>{"Fire"});
    // Not expandable; a failing source changes nothing.
    EXPECT_FALSE(tree.Expand({4}, source));
    ASSERT_TRUE(tree.Expand({1, 0}, source)); // t[2]
    EXPECT_FALSE(tree.Expand({1, 0, 0}, source));
    // Collapsing drops the child rows, including t[2], which was expanded itself. A second
    // collapse finds nothing to drop and returns false.
    ASSERT_TRUE(tree.Collapse({1}));
    EXPECT_TRUE(tree.Find({1})->children.empty());
    EXPECT_FALSE(tree.Collapse({1}));

    // Without descriptions an entity has no "Properties".
    const std::vector<DebuggerValue> bare = DebuggerEntityMembers(DebuggerEntityInfo{3, "Crate", false});
    ASSERT_EQ(bare.size(), 3u);
    EXPECT_EQ(bare[0].name, "Exports");
    EXPECT_EQ(bare[1].name, "def");
}

TEST_F(DebuggerValueTreeFixture, RowExpressions)
{
    // A path reaches only rows that exist, so parents are expanded before their children: {1} has
    // to come before {1, 0} and {1, 5}.
    ASSERT_TRUE(tree.Expand({0}, source));
    ASSERT_TRUE(tree.Expand({1}, source));
    ASSERT_TRUE(tree.Expand({1, 0}, source));
    ASSERT_TRUE(tree.Expand({1, 5}, source));
    ASSERT_TRUE(tree.Expand({2}, source));
    ASSERT_TRUE(tree.Expand({3}, source));
    const struct {
        DebuggerRowPath path;
        // True lets a whole vector row give its expression. It does not help a row such as t.f,
        // whose value is a function.
        bool allowComponent;
        // An expression is built from the top row's text, taken as it stands, plus one step for
        // each level. For {1, 0, 0} that is t, then [2], then [1]. The key "end" is a Lua keyword,
        // so t.end would not parse and the quoted form is needed.
        const char* expression; // null: none
    } cases[] = {
        {{0, 1}, false, "pos.y"},
        {{0}, true, "pos"},  // a drag carries the whole vector
        {{0}, false, nullptr}, // an edit of the whole vector is refused
        {{1, 0}, false, "t[2]"},
        {{1, 0, 0}, false, "t[2][1]"},
        {{1, 1}, false, "t[\"end\"]"},
        {{1, 2}, true, nullptr}, // a function
        {{1, 3}, false, "t[\"my key\"]"},
        {{1, 4}, false, "t.name"},
        {{1, 5, 0}, false, "t.v.x"},
        {{2}, false, "ent"},
        {{2, 3}, false, nullptr}, // members of an engine object
        {{3, 0}, false, "player.stats.hp"},
        {{4}, false, "a + b"},
        {{9}, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression ? c.expression : "(none)");
        std::string expression;
        EXPECT_EQ(tree.RowExpression(c.path, c.allowComponent, expression), c.expression != nullptr);
        // A refused row must also leave the string empty, not hold a half-built expression.
        EXPECT_EQ(expression, c.expression ? c.expression : "");
    }
}

TEST_F(DebuggerValueTreeFixture, EditsSendModifyOnlyWithAnExpression)
{
    ASSERT_TRUE(tree.Expand({0}, source));
    std::string result;
    EXPECT_FALSE(tree.EditValue({0}, "5", source, result)); // pos itself
    // The refusal comes before the source is called, so nothing was sent for the whole vector.
    EXPECT_TRUE(source.modified.empty());
    ASSERT_TRUE(tree.EditValue({0, 1}, "5", source, result));
    ASSERT_TRUE(tree.EditValue({4}, "", source, result)); // cleared: nil
    EXPECT_EQ(source.modified, (std::vector<std::pair<std::string, std::string>>{{"pos.y", "5"}, {"a + b", "nil"}}));
}

// A table that holds itself under "next" as deep as the chain goes.
class DeepSource : public IDebuggerValueSource {
public:
    bool GetMembers(const std::string&, const std::vector<std::string>&, std::vector<DebuggerValue>& out) override
    {
        out = {Row("next", "{...}", "table", true)};
        return true;
    }
    bool Modify(const std::string&, const std::string&, std::string&) override { return false; }
};

TEST(DebuggerValueTreeTest, ChainsDeeperThan32AreRefused)
{
    DebuggerValueTree tree;
    tree.SetRows({Row("t", "{...}", "table", true)});
    DeepSource source;
    DebuggerRowPath path{0};
    // The top row already counts as one name, so the loop starts at 1 and expands 31 times for a
    // limit of 32, which leaves a path of 32 indices.
    for (u32 depth = 1; depth < DEBUGGER_MAX_CHAIN; ++depth) {
        ASSERT_TRUE(tree.Expand(path, source)) << depth;
        path.push_back(0);
    }
    ASSERT_EQ(tree.NameChain(path).size(), DEBUGGER_MAX_CHAIN);
    EXPECT_FALSE(tree.Expand(path, source)); // its members would be 33 deep
    std::string expression;
    ASSERT_TRUE(tree.RowExpression(path, false, expression));
    // "t" is one character and each of the 31 levels below it adds ".next", five more: 1 + 5 * 31
    // = 156. The deepest row still gives its expression although it can't be expanded.
    EXPECT_EQ(expression.size(), 1 + 5 * (DEBUGGER_MAX_CHAIN - 1));
}

TEST(DebuggerValueTreeTest, PropertyTypeLabelsAndDroppedWatches)
{
    const struct {
        int index;
        const char* label;
    } labels[] = {{0, "int"}, {1, "float"}, {6, "RGBA"}, {13, "Sound path"}, {14, ""}, {18, "Skin"}, {19, ""}, {-1, ""}};
    // Index 14 is a gap inside the range, 19 and -1 lie outside it. All three must give an empty
    // string; a null pointer would fail the comparison.
    for (const auto& l : labels)
        EXPECT_STREQ(DebuggerPropertyTypeLabel(l.index), l.label) << l.index;

    // Each control character becomes a space of its own and runs are not merged, so "\r\n" leaves
    // two spaces.
    EXPECT_EQ(DebuggerDroppedWatch("player.\r\nhealth\t+ 1"), "player.  health + 1");
    EXPECT_EQ(DebuggerDroppedWatch(std::string(3000, 'a')).size(), DEBUGGER_MAX_DROP_TEXT);
    // The length of 5 keeps the zero byte and "cd" in the argument; without it the string would
    // end at "ab" before the call and the cut would go untested.
    EXPECT_EQ(DebuggerDroppedWatch(std::string("ab\0cd", 5)), "ab");
}

// The tree over the real core at a stop: a Vec3 local, a table holding itself.
TEST(DebuggerValueTreeTest, ExpandsThroughTheCoreAtAStop)
{
    RestartScripts();
    ASSERT_TRUE(RunLua("function Probe(n)\n"
                       "  local pos = Vec3(1, 2, 3)\n"
                       "  local t = { 10, 20, name = 'x' }\n"
                       "  t.self = t\n"
                       "  return n\n"
                       "end"));
    // Filled by the handler on the window's thread and read here once the call has returned. They
    // are declared before the scope so that they outlive the window whose handler refers to them.
    std::vector<std::string> vec, table, names;
    std::string expression;
    DebuggerScope scope([&](ScriptDebugger& debugger, const DebuggerStop&) {
        // Passes the tree's requests on to the debugger. The special names are ignored, as no
        // engine object is expanded here.
        struct CoreSource : IDebuggerValueSource {
            ScriptDebugger& d;
            explicit CoreSource(ScriptDebugger& debugger) : d(debugger) {}
            bool GetMembers(const std::string& e, const std::vector<std::string>&, std::vector<DebuggerValue>& out) override
            {
                return d.GetMembers(e.c_str(), out);
            }
            bool Modify(const std::string& l, const std::string& r, std::string& result) override
            {
                return d.Modify(l.c_str(), r.c_str(), result);
            }
        } source(debugger);
        std::vector<DebuggerValue> locals;
        debugger.GetLocals(locals);
        DebuggerValueTree tree;
        tree.SetRows(locals);
        for (const DebuggerTreeRow& r : tree.GetRows())
            names.push_back(r.value.name);
        for (int i = 0; i < int(tree.GetRows().size()); ++i) {
            if (tree.GetRows()[size_t(i)].value.name == "pos" && tree.Expand({i}, source))
                for (const DebuggerTreeRow& m : tree.Find({i})->children)
                    vec.push_back(m.value.name + "=" + m.value.value);
            if (tree.GetRows()[size_t(i)].value.name == "t" && tree.Expand({i}, source)) {
                for (const DebuggerTreeRow& m : tree.Find({i})->children)
                    table.push_back(m.value.name);
                // Child 0 is the first after sorting, the numeric key 1, hence t[1]. The edit
                // below goes to the core as that expression with "11", while the script is still
                // held at the stop.
                tree.RowExpression({i, 0}, false, expression);
                std::string result;
                tree.EditValue({i, 0}, "11", source, result);
            }
        }
        // Has to come last: it lets the script run on, after which the locals can no longer be
        // read and the test thread goes on to check the results.
        debugger.Continue();
    });
    ASSERT_TRUE(scope.Started());
    ASSERT_TRUE(scope->ToggleBreakpoint("test", 4));
    // Probe returns its argument, so 1 shows that the script ran to its end after the stop; a
    // failed call would give NaN, which equals nothing.
    EXPECT_EQ(CallGlobal("Probe", 1), 1);
    EXPECT_EQ(names, (std::vector<std::string>{"n", "pos", "t"}));
    EXPECT_EQ(vec, (std::vector<std::string>{"x=1.000000", "y=2.000000", "z=3.000000"}));
    // The table's own reference is not listed.
    EXPECT_EQ(table, (std::vector<std::string>{"1", "2", "name"}));
    EXPECT_EQ(expression, "t[1]");
}

} // namespace
