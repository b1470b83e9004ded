// Script callbacks and values: the registry, the typed call, the Variant conversions,
// dotted paths, screen shapes, and the UI state store.
#include <lua.hpp>

#include "ui/UiTestUtil.h"

namespace zel::test {
namespace {

TEST(UiValuesTest, AspectNamesAndDesignSizes)
{
    struct Case {
        float w, h;
        const char* name;
        float designH;
    };
    // Known shapes scale the width of 1280: 1680x1050 has the ratio 0.625 and gives 800. A shape
    // without a name, and a width of zero, fall back to a height of 960.
    const Case cases[] = {{1920, 1080, "9x16", 720},  {2560, 1080, "", 960},   {1280, 1024, "4x5", 1024},
                          {1024, 768, "3x4", 960},    {1680, 1050, "10x16", 800}, {0, 768, "", 960}};
    for (const Case& c : cases) {
        EXPECT_STREQ(AspectName(c.w, c.h), c.name) << c.w << "x" << c.h;
        float dw = 0.0f;
        float dh = 0.0f;
        DesignSize(c.w > 0 ? c.h / c.w : 0.0f, dw, dh);
        EXPECT_EQ(dw, 1280.0f);
        EXPECT_EQ(dh, c.designH) << c.w << "x" << c.h;
    }
    // The UI space is 1024 by 768, so a 1280 by 960 screen scales by 0.8 both ways: 128 becomes
    // 102.4 and 480 becomes 384. A difference of 0.01 in one side already makes the rectangles
    // unequal.
    const UiRect r = ScaleRectToUiSpace(UiRect{128, 96, 640, 480}, 1280, 960);
    EXPECT_TRUE(RectsEqual(r, UiRect{102.4f, 76.8f, 512.0f, 384.0f}));
    EXPECT_FALSE(RectsEqual(r, UiRect{102.4f, 76.8f, 512.0f, 384.01f}));
}

TEST(UiValuesTest, DottedScriptPaths)
{
    ASSERT_TRUE(RunUiLua("A = { B = { C = { tag = 'abc' }, ['x.y'] = { tag = 'quoted' } } }\n"
                         "N = { a = { a = { a = { a = { a = { a = { a = { tag = 'eight', a = { tag = 'nine' } } } } } } } } }"));
    struct Case {
        const char* path;
        const char* tag; // null: not found
    };
    // Empty pieces between dots are skipped, and quotes keep a dot inside a name, even with no dot
    // before the quote. Only eight names are followed: the path with nine, N and eight times a,
    // ends at the table tagged eight. A path with no names at all finds nothing.
    const Case cases[] = {
        {"A.B.C", "abc"},       {"A..B..C", "abc"},       {"A.B.'x.y'", "quoted"}, {"A.B\"x.y\"", "quoted"},
        {"N.a.a.a.a.a.a.a", "eight"}, {"N.a.a.a.a.a.a.a.a", "eight"}, {"A.B.D", nullptr}, {"", nullptr},
        {"...", nullptr},       {"A.B.'x.y", "abc"},
    };
    for (const Case& c : cases) {
        ScriptDict out;
        const bool found = ResolveScriptPath(c.path, out);
        EXPECT_EQ(found, c.tag != nullptr) << c.path;
        const char* tag = nullptr;
        // For the path with the unclosed quote only the fact that something is found is checked;
        // its abc in the table merely marks it as found.
        if (found && c.tag && std::string(c.path) != "A.B.'x.y") {
            EXPECT_TRUE(out.GetString("tag", tag)) << c.path;
            EXPECT_STREQ(tag, c.tag) << c.path;
        }
    }
    FixedString<1023> path("keep");
    FixedString<UI_NAME_LENGTH> leaf;
    // With no dot in the name, the path argument keeps its old content, so a caller has to clear
    // it beforehand if that matters.
    SplitAtLastDot("leaf", path, leaf);
    EXPECT_STREQ(path.CStr(), "keep");
    EXPECT_STREQ(leaf.CStr(), "leaf");
    SplitAtLastDot("UI.Menu.Button", path, leaf);
    EXPECT_STREQ(path.CStr(), "UI.Menu");
    EXPECT_STREQ(leaf.CStr(), "Button");
}

TEST(UiValuesTest, TableValuesBecomeVariantsOfTheirKind)
{
    ASSERT_TRUE(RunUiLua("T = { 7, 2.5, 'txt', true, Vec3(1, 2, 3), {}, function() end }"));
    ScriptDict globals;
    ScriptServer::Get()->GetGlobals(globals);
    ScriptDict t;
    ASSERT_TRUE(globals.GetDict("T", t));
    const VariantType expected[] = {VALUE_INT, VALUE_FLOAT, VALUE_STRING, VALUE_BOOL, VALUE_VECTOR3, VALUE_NONE, VALUE_NONE};
    // Starts after the script has run, so the two lines counted at the end can come only from the
    // conversions.
    LogCapture capture(LOG_ERROR);
    ScriptDictIter it(t);
    ASSERT_TRUE(it.First());
    do {
        float key = 0;
        ASSERT_TRUE(it.GetKeyFloat(key));
        Variant v;
        const bool ok = ScriptTableVal2Variant(it, v);
        // The expected type is looked up by the Lua key, not by a running count, so the order in
        // which the iterator visits the table does not matter. Key 5, the vector, reads
        // expected[4].
        const VariantType want = expected[static_cast<int>(key) - 1];
        EXPECT_EQ(ok, want != VALUE_NONE) << key;
        if (ok) {
            EXPECT_EQ(v.GetType(), want) << key;
        }
    } while (it.Next());
    it.Finish();
    EXPECT_EQ(capture.Lines().size(), 2u) << "the table and the function";
    EXPECT_TRUE(capture.Contains(LOG_ERROR, "ScriptTableVal2Variant - conversion is not supported"));
}

class UiCallbackTest : public UiTest {};

TEST_F(UiCallbackTest, RegisteringUserEvents)
{
    ASSERT_TRUE(StartUi("UI = { NUM_EVENTS = 40 }"));
    LogCapture capture(LOG_ERROR);
    // User events sit 60 above their number among the callback ids: event 30 becomes 90, and with
    // NUM_EVENTS = 40 the last one, 39, becomes 99.
    EXPECT_TRUE(Ui()->RegisterEvent(30, "OnThirty"));
    EXPECT_FALSE(Ui()->RegisterEvent(30, "OnThirtyAgain"));
    EXPECT_TRUE(capture.Contains(LOG_ERROR, "info for callback with id 90 already exists (eventId=30, callback name=OnThirty)"));
    EXPECT_FALSE(Ui()->RegisterEvent(5, "OnFrame")) << "the new-frame callback exists";
    EXPECT_FALSE(Ui()->RegisterEvent(40, "OnForty"));
    EXPECT_TRUE(capture.Contains(LOG_ERROR, "(max event id is \"39\")"));
    EXPECT_FALSE(Ui()->RegisterEvent(31, ""));
    EXPECT_TRUE(capture.Contains(LOG_ERROR, "empty default script function name (eventId=31)"));

    // A batch finds what it registered only after its end.
    Ui()->BeginCallbackInfoRegistration();
    // Registered with the higher id first, so the lookup of 92 after the batch also shows that the
    // order of registration does not matter.
    EXPECT_TRUE(Ui()->RegisterEvent(33, "OnB"));
    EXPECT_TRUE(Ui()->RegisterEvent(32, "OnA"));
    EXPECT_FALSE(Ui()->RegisterEvent(33, "OnB2")) << "duplicates are found one by one during a batch";
    Ui()->EndCallbackInfoRegistration();
    ASSERT_NE(Ui()->FindCallbackInfo(92), nullptr);
    EXPECT_STREQ(Ui()->FindCallbackInfo(92)->name.CStr(), "OnA");
    EXPECT_STREQ(Ui()->FindCallbackInfo(F_OnMouseLButtonDown)->name.CStr(), "F_OnMouseLButtonDown");
    // Id 60 would be event 0, which nothing registered.
    EXPECT_EQ(Ui()->FindCallbackInfo(60), nullptr);
    EXPECT_EQ(Ui()->FindCallbackInfo(55), nullptr);
}

TEST_F(UiCallbackTest, TypedCallsCheckTheirArgumentsAndResults)
{
    ASSERT_TRUE(StartUi("UI = {}"));
    ASSERT_TRUE(RunUiLua("T = { F_OnMouseLButtonDown = function(self, x, y, h) LOG[#LOG + 1] = x .. ',' .. y .. ',' .. h; return h == 1 end,\n"
                         "      F_MeasureItem = function(self, i) if i < 0 then error('bad item') end return i * 2 end }"));
    ScriptDict globals;
    ScriptServer::Get()->GetGlobals(globals);
    ScriptDict t;
    ASSERT_TRUE(globals.GetDict("T", t));
    const UiCallbackInfo* down = Ui()->FindCallbackInfo(F_OnMouseLButtonDown);
    const UiCallbackInfo* measure = Ui()->FindCallbackInfo(45);
    lua_State* L = ScriptServer::Get()->GetState();
    // Taken before the first call and compared after the last, so a value left on the Lua stack by
    // any outcome, refusal and script error included, shows up.
    const int top = lua_gettop(L);

    Variant result;
    // Preset to the opposite of the expected answer, so that true can only have come from the
    // script, where h == 1 holds.
    result.SetBool(false);
    EXPECT_TRUE(Ui()->UnsafeExecuteCallbackScriptFunction(down, &result, t,
                                                          {UiCallArg::Float(1.5f), UiCallArg::Float(2), UiCallArg::Int(1)}));
    EXPECT_EQ(Log(), "1.5,2,1");
    EXPECT_EQ(result.GetType(), VALUE_BOOL);
    EXPECT_TRUE(result.ToBool());

    LogCapture capture(LOG_ERROR);
    // One string is passed where the record wants two floats and an int. The empty log afterwards
    // shows that the refusal comes before the Lua function runs.
    EXPECT_FALSE(Ui()->UnsafeExecuteCallbackScriptFunction(down, &result, t, {UiCallArg::String("x")}))
        << "arguments that do not match the record are refused";
    EXPECT_EQ(Log(), "");

    result.SetFloat(0);
    EXPECT_TRUE(Ui()->UnsafeExecuteCallbackScriptFunction(measure, &result, t, {UiCallArg::Int(4)}));
    EXPECT_EQ(result.ToFloat(), 8.0f);
    // A true return does not mean there is a result: when the function raises an error, the preset
    // 0 is replaced by an empty Variant, which callers have to test for.
    result.SetFloat(0);
    EXPECT_TRUE(Ui()->UnsafeExecuteCallbackScriptFunction(measure, &result, t, {UiCallArg::Int(-1)}))
        << "a script error still counts as called";
    EXPECT_TRUE(result.IsNone());
    EXPECT_TRUE(capture.Contains(LOG_ERROR, "PopVariantFromScriptFuncStack: script error"));
    EXPECT_FALSE(Ui()->UnsafeExecuteCallbackScriptFunction(Ui()->FindCallbackInfo(F_OnMouseMove), nullptr, t,
                                                           {UiCallArg::Float(0), UiCallArg::Float(0), UiCallArg::Float(0),
                                                            UiCallArg::Float(0), UiCallArg::Int(0)}))
        << "no such function";
    EXPECT_FALSE(Ui()->UnsafeExecuteCallbackScriptFunction(nullptr, nullptr, t, {}));
    EXPECT_EQ(lua_gettop(L), top) << "the stack is restored";
}

TEST_F(UiCallbackTest, UiStatesConvertAndRefuseUndeclaredIds)
{
    // The value of each pair is the state id and the key plays no part: [7] = 8 declares 8. The
    // ids 3, 5, 8 and 5 again make four, as the repeated one is counted too.
    ASSERT_TRUE(StartUi("UI = { states = { volume = 3, name = 5, bad = 'x', [7] = 8, same = 5 } }\n"
                        "UIM = SystemGetGlobalObject('UiManager')"));
    UiStateManager* states = Ui()->GetStates();
    EXPECT_EQ(states->GetCount(), 4u) << "the string value is skipped";
    EXPECT_EQ(UiEval("UIM:GetUiStateI(3)"), "0");
    // One stored float is read in every form: as an integer 0.5 is cut to 0, as a bool it is true
    // because it is not zero, and as a string it has six decimals.
    ASSERT_TRUE(RunUiLua("UIM:SetUiStateF(3, 0.5)"));
    EXPECT_EQ(UiEval("UIM:GetUiStateF(3)"), "0.5");
    EXPECT_EQ(UiEval("UIM:GetUiStateI(3)"), "0");
    EXPECT_EQ(UiEval("UIM:GetUiStateB(3)"), "true");
    EXPECT_EQ(UiEval("UIM:GetUiStateS(3)"), "0.500000");
    ASSERT_TRUE(RunUiLua("UIM:SetUiStateS(8, 'hello')"));
    EXPECT_EQ(UiEval("UIM:GetUiStateS(8)"), "hello");
    ASSERT_TRUE(RunUiLua("UIM:SetUiStateQ(5, Quat(1, 2, 3, 4))"));
    EXPECT_EQ(UiEval("UIM:GetUiStateQ(5).z"), "3");
    LogCapture capture(LOG_ERROR);
    // The script call itself succeeds, and the refusal is seen only in the log. Reading the id
    // afterwards gives false or nil, so the failed set did not create it.
    ASSERT_TRUE(RunUiLua("UIM:SetUiStateI(99, 1)"));
    EXPECT_TRUE(capture.Contains(LOG_ERROR, "UiStateManager::SetState - cannot find state with id 99"));
    EXPECT_EQ(UiEval("UIM:GetUiStateB(99)"), "false");
    EXPECT_TRUE(capture.Contains(LOG_ERROR, "UiStateManager::GetState - cannot find state with id 99"));
    EXPECT_EQ(UiEval("UIM:GetUiStateS(99)"), "nil");
}

} // namespace
} // namespace zel::test

namespace zel::test {
namespace {

// Without a font manager every choice fails, but the message tells which one was taken.
TEST(UiValuesTest, FontInfoPrefersThePattern)
{
    struct Case {
        const char* table;
        const char* message;
        float height;
    };
    // The first row has both a pattern and a description, and its message names the pattern. The
    // heights differ from row to row to show that height is read even when no font can be made.
    const Case cases[] = {
        {"{ patternName = 'Menu', fontDesc = { fontName = 'Arial' }, height = 12 }",
         "cannot create font from pattern (patternName: Menu)", 12.0f},
        {"{ fontDesc = { fontName = 'Arial' }, height = 14, scaledForResolution = true }",
         "cannot set font from FontDesc (fontName: Arial", 14.0f},
        {"{ height = 9 }", "FontInfo::LoadFromScript - cannot find font", 9.0f},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(RunUiLua(std::string("F = ") + c.table));
        ScriptDict globals;
        ScriptServer::Get()->GetGlobals(globals);
        ScriptDict t;
        ASSERT_TRUE(globals.GetDict("F", t));
        LogCapture capture(LOG_ERROR);
        FontInfo info;
        // A made-up earlier id: a failed load must reset it to -1 and not leave the old font in
        // use.
        info.fontId = 3;
        EXPECT_FALSE(info.LoadFromScript(t)) << c.table;
        EXPECT_TRUE(capture.Contains(LOG_ERROR, c.message)) << c.table;
        EXPECT_EQ(info.fontId, -1);
        EXPECT_EQ(info.height, c.height);
    }
}

} // namespace
} // namespace zel::test
