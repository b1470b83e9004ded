// The resource items that run scripts and create UI objects and prototypes from script
// tables, loaded through load-info files with a started UI manager.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "kernel/CVar.h"
#include "support/TestUtil.h"
#include "rendersystem/QuadBatch.h"
#include "ui/UiResources.h"
#include "UiTestUtil.h"

namespace zel::test {
namespace {

void SetVar(const char* name, const char* value)
{
    CVar* var = CVar::Find(name);
    ASSERT_NE(var, nullptr) << name;
    var->SetText(value);
}

// Textures are not needed by these items; images of any name are 64 by 64.
class AnyTextures : public IUiTextureSource {
public:
    void* Load(const char*, bool, bool, bool) override { return this; }
    void* CreateDynamic(const char*, u32, u32) override { return this; }
    void AddRef(void*) override {}
    void Release(void*) override {}
    void GetSize(void*, u32& w, u32& h) override { w = h = 64; }
    u32 GetMaxSize() override { return 4096; }
    // The "device image" of a binding is the binding itself.
    gfx::ITexture* GetDeviceTexture(void* binding) override { return static_cast<gfx::ITexture*>(binding); }
};

class UiScriptResourcesTest : public UiTest {
protected:
    void TearDown() override
    {
        UiTest::TearDown();
        SetVar("ui_pathToSysUiResources", "UI\\SysUiResources.txt");
        SetVar("ui_pathToUiResources", "UI\\UiResources.txt");
        RunUiLua("Defs = nil; Other = nil; AFTER = nil");
    }
    // Starts the manager over a load-info list of items {file, type, group} written here.
    bool Start(const std::string& items)
    {
        SetVar("ui_pathToSysUiResources", WriteUiDataFile("t/sys.lst", items).c_str());
        SetVar("ui_pathToUiResources", WriteUiDataFile("t/app.lst", "").c_str());
        m_res = new UiResources(&m_textures);
        return StartUi("UI = {}", -1, -1, nullptr, m_res);
    }
    static std::string Item(const char* file, const char* type, const char* group)
    {
        return std::string("Item { fileName \"") + file + "\" resourceType " + type + " loadingGroup \"" + group +
               "\" }\n";
    }
    // The shipped HUD's script and resources, started.
    void StartShippedHud()
    {
        const char* testData = std::getenv("ZEL_TEST_DATA");
        const std::string shipped = std::string(testData ? testData : "tests/data") + "/../../data/gamedata/";
        for (const char* f : {"UI/Resources/SysFrames.txt", "UI/Resources/SysTextures.txt", "UI/Scripts/WndBase.lua",
                              "UI/Scripts/Hud.lua", "UI/Resources/HudObjects.txt"}) {
            const std::string text = ReadFile(shipped + f);
            ASSERT_FALSE(text.empty()) << f;
            WriteUiDataFile(f, text);
        }
        ASSERT_TRUE(Start(Item("UI/Resources/SysTextures.txt", "TEXTURE", "BASE") +
                          Item("UI/Resources/SysFrames.txt", "FRAME", "BASE") +
                          Item("UI/Scripts/WndBase.lua", "SCRIPT", "BASE") +
                          Item("UI/Scripts/Hud.lua", "SCRIPT", "APP_START") +
                          Item("UI/Resources/HudObjects.txt", "OBJ", "APP_START")));
    }
    // The live window an OBJ or PROTOTYPE resource holds, or null.
    Wnd* Held(const char* name, u32 type)
    {
        const i32 h = m_res->GetResourceHandleByName(name, type);
        const i32 obj = m_res->GetObjHandle(h);
        m_res->ReleaseResourceHandle(h);
        return obj == -1 ? nullptr : W(obj);
    }

    AnyTextures m_textures;
    UiResources* m_res = nullptr; // owned by the manager
};

const char* DEFS = "Defs = {\n"
                   "  Proto = { def = { className = 'Wnd' } },\n"
                   "  Tip = { def = { className = 'Wnd' },\n"
                   "          F_Init = function(self) LOG[#LOG + 1] = 'init tip'; return true end },\n"
                   "  Plain = { def = { className = 'Wnd' } },\n"
                   "}\n";

TEST_F(UiScriptResourcesTest, ScriptsDefineTheTablesObjectsAndPrototypesAreMadeFrom)
{
    WriteUiDataFile("t/defs.lua", DEFS);
    WriteUiDataFile("t/protos.txt", "\"Defs.Proto\"");
    // Tokens other than strings are skipped.
    WriteUiDataFile("t/objs.txt", "Obj \"Defs.Tip\" 12 , \"Defs.Plain\"");
    LogCapture log(LOG_MASK_ALL);
    ASSERT_TRUE(Start(Item("t/objs.txt", "OBJ", "APP_START") + Item("t/protos.txt", "PROTOTYPE", "APP_START") +
                      Item("t/defs.lua", "SCRIPT", "APP_START")))
        << "the script runs before the prototypes and objects whatever the file order";
    for (const auto& line : log.Lines())
        EXPECT_NE(line.level, LOG_ERROR) << line.text;

    Wnd* tip = Held("Tip", UIRES_OBJ);
    ASSERT_NE(tip, nullptr);
    EXPECT_NE(Held("Plain", UIRES_OBJ), nullptr);
    EXPECT_NE(Held("Proto", UIRES_PROTOTYPE), nullptr);
    EXPECT_EQ(Held("Proto", UIRES_OBJ), nullptr) << "each item keeps its own type";
    EXPECT_EQ(Log(), "init tip") << "the script's F_Init ran once";

    // Unloading the group destroys the objects it made; a reload makes them again.
    const i32 plain = Held("Plain", UIRES_OBJ)->GetUiHandle();
    const i32 tipHandle = tip->GetUiHandle();
    EXPECT_TRUE(m_res->UnloadGroup("APP_START", true));
    Ui()->Purge();
    EXPECT_EQ(W(tipHandle), nullptr);
    EXPECT_EQ(W(plain), nullptr);
    EXPECT_TRUE(m_res->LoadGroup("APP_START"));
    EXPECT_NE(Held("Tip", UIRES_OBJ), nullptr);
    EXPECT_EQ(Log(), "init tip");
}

// An object of a fixed role (a reserved handle) is made again on its handle after its
// group was unloaded by force and purged, also when that happens inside a callback.
TEST_F(UiScriptResourcesTest, AReservedHandleIsTakenAgainAfterAForcedUnload)
{
    WriteUiDataFile("t/defs.lua", "Defs = { Tip = { def = { className = 'Wnd', uiHandle = 1 } } }");
    WriteUiDataFile("t/objs.txt", "\"Defs.Tip\"");
    ASSERT_TRUE(Start(Item("t/objs.txt", "OBJ", "APP_START") + Item("t/defs.lua", "SCRIPT", "APP_START")));
    ASSERT_NE(W(1), nullptr);
    for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(m_res->UnloadGroup("APP_START", true));
        Ui()->Purge();
        EXPECT_EQ(W(1), nullptr);
        EXPECT_TRUE(m_res->LoadGroup("APP_START")) << round;
        ASSERT_NE(W(1), nullptr) << round;
        EXPECT_EQ(Held("Tip", UIRES_OBJ), W(1));
    }
    // From a script inside a pass: the purge waits for the pass, the load must not fail.
    ASSERT_TRUE(RunUiLua("UIM = SystemGetGlobalObject('UiManager')"));
    {
        UiEventPass pass(Ui());
        ASSERT_TRUE(RunUiLua("UIM:UnloadResourcesByGroup('APP_START'); OK = UIM:LoadResourcesByGroup('APP_START')"));
    }
    EXPECT_EQ(UiEval("OK"), "true");
    EXPECT_NE(W(1), nullptr);
    RunUiLua("UIM = nil; OK = nil");
}

// Scripts read each kind's value through its own class, share the handle's references,
// and reach the drawer and sounds the manager made.
TEST_F(UiScriptResourcesTest, ResourceObjectsAnswerThroughTheirKind)
{
    WriteUiDataFile("t/str.txt", "\"Hello\" \"World\"");
    WriteUiDataFile("t/tex.txt", "Texture { name \"Cut\" fileName \"img/a\" rect \"16 0 32 16\" wrapHorz 1 }");
    WriteUiDataFile("t/col.txt", "Red = 0xFFFF0000");
    WriteUiDataFile("t/cur.txt", "Cursor { name \"arrow\" texture \"Cut\" size 24 \"x\" spot 3 4 }");
    WriteUiDataFile("t/frm.txt", "Frame F { class BorderFrame borderWidth 16 cornerSize 8 innerBg 1 cornerLT \"Cut\" }");
    SetUiScreen(1280, 960);
    ASSERT_TRUE(Start(Item("t/str.txt", "STRING", "BASE") + Item("t/tex.txt", "TEXTURE", "BASE") +
                      Item("t/col.txt", "COLOR", "BASE") + Item("t/cur.txt", "CURSOR", "BASE") +
                      Item("t/frm.txt", "FRAME", "BASE")));
    ASSERT_TRUE(RunUiLua("UIM = SystemGetGlobalObject('UiManager')\n"
                         "function R(name, t) return UIM:GetResourceByHandle(UIM:GetResourceHandleByName(name, t)) end"));
    struct Case {
        const char* expression;
        const char* result;
    };
    const Case cases[] = {
        {"R('Hello', 1):GetStr()", "World"},
        {"R('Hello', 1):GetName()", "Hello"},
        {"R('Hello', 1):GetLoadGroup()", "BASE"},
        {"R('Hello', 1):GetFileName()", "t/str.txt"},
        {"R('Hello', 1):GetRefCount()", "6"}, // the manager's and five lookups
        {"R('Cut', 2):GetU0()", "0.25"},
        {"R('Cut', 2):GetU1()", "0.75"},
        {"R('Cut', 2):GetV1()", "0.25"},
        {"R('Cut', 2):IsHorizontalWrap()", "true"},
        {"R('Cut', 2):IsVerticalWrap()", "false"},
        {"R('Cut', 2):GetTextureWidth()", "64"},
        {"R('Red', 128):GetColor() == -65536", "true"},
        {"R('arrow', 16):GetCursor():GetName()", "arrow"},
        {"R('arrow', 16):GetCursor():GetWidth()", "24"},
        {"R('arrow', 16):GetCursor():GetHeight()", "0"},
        {"R('arrow', 16):GetCursor():GetSpotPointY()", "4"},
        {"R('arrow', 16):GetCursor():GetTexture() == UIM:GetResourceHandleByName('Cut', 2)", "true"},
        {"math.floor(UIM:GetWndFrameByHandle(UIM:GetResourceHandleByName('F', 4)):GetBorderWidth() * 10 + 0.5)", "128"},
        {"UIM:GetWndFrameByHandle(UIM:GetResourceHandleByName('F', 4)):IsBgInner()", "true"},
        {"UIM:GetWndFrameByHandle(UIM:GetResourceHandleByName('F', 4)):GetTexture(9)", "-1"},
        {"UIM:GetCursorByHandle(UIM:GetResourceHandleByName('arrow', 16)):GetSpotPointX()", "3"},
        {"UIM.GetStr == nil and R('Red', 128).GetStr == nil", "true"}, // no other kind's methods
        {"select('#', SystemGetGlobalObject('UiDrawer').ClipRect(nil, 0, 0, 1, 1, 0, 0, 1, 1))", "0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UiEval(c.expression), c.result) << c.expression;
    EXPECT_NE(UiEval("R('Red', 128).GetStr(R('Red', 128))").find("<error"), std::string::npos)
        << "a colour is not a string";
    RunUiLua("UIM = nil; R = nil");
}

// The cursor under the mouse is drawn as a quad through the drawer at the mouse less its
// hot spot, or handed to the device as its image with the hot spot.
TEST_F(UiScriptResourcesTest, TheCursorIsDrawnThroughTheDrawerOrGivenToTheDevice)
{
    SetUiScreen(1024, 768);
    WriteUiDataFile("t/tex.txt", "Texture { name \"Arrow\" fileName \"img/arrow\" }");
    WriteUiDataFile("t/cur.txt", "Cursor { name \"default\" texture \"Arrow\" size 32 32 spot 4 2 }");
    ASSERT_TRUE(Start(Item("t/tex.txt", "TEXTURE", "BASE") + Item("t/cur.txt", "CURSOR", "BASE")));
    rend::QuadBatch& batch = rend::QuadBatch::Get();
    batch.Init(nullptr);

    Ui()->EnableDXCursor(false);
    MouseTo(100, 200);
    Frame();
    ASSERT_STREQ(Ui()->GetCursorName(Ui()->GetCurrentCursor()), "default");
    const u32 before = batch.GetVertexCount();
    Ui()->Draw();
    ASSERT_EQ(batch.GetVertexCount(), before + 4);
    const rend::QuadVertex* v = batch.GetVertices() + before;
    EXPECT_EQ(v[0].x, 96.0f);
    EXPECT_EQ(v[0].y, 198.0f);
    EXPECT_EQ(v[2].x, 128.0f);

    UiCursorInfo info;
    ASSERT_TRUE(m_res->GetCursor(Ui()->GetCurrentCursor(), info));
    EXPECT_EQ(info.texture, static_cast<gfx::ITexture*>(static_cast<void*>(&m_textures))) << "the device image";
    EXPECT_EQ(info.hotX, 4.0f);
    Ui()->EnableDXCursor(true);
    Frame();
    const u32 device = batch.GetVertexCount();
    Ui()->Draw();
    EXPECT_EQ(batch.GetVertexCount(), device) << "the device shows the cursor";
    batch.Shutdown();
}

TEST_F(UiScriptResourcesTest, ABrokenItemFailsWithOneErrorAndTheRestOfTheGroupLoads)
{
    WriteUiDataFile("t/broken.lua", "Defs = { Proto = ");
    WriteUiDataFile("t/defs.lua", DEFS);
    WriteUiDataFile("t/after.lua", "AFTER = 1");
    WriteUiDataFile("t/more.lua", "Other = { Plain = { def = { className = 'Wnd' } } }");
    WriteUiDataFile("t/objs.txt", "\"Defs.Missing\" \"Defs.Plain\" \"Other.Plain\"");
    LogCapture log(LOG_MASK_ALL);
    EXPECT_FALSE(Start(Item("t/broken.lua", "SCRIPT", "BASE") + Item("t/defs.lua", "SCRIPT", "BASE") +
                       Item("t/after.lua", "SCRIPT", "BASE") + Item("t/more.lua", "SCRIPT", "BASE") +
                       Item("t/objs.txt", "OBJ", "BASE") +
                       Item("t/none.lua", "SCRIPT", "BASE")));
    int brokenErrors = 0;
    for (const auto& line : log.Lines())
        if (line.level == LOG_ERROR && line.text.find("t/broken.lua") != std::string::npos)
            ++brokenErrors;
    EXPECT_EQ(brokenErrors, 1);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "error while executing script( fileName=t/broken.lua"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "error while executing script( fileName=t/none.lua"));
    EXPECT_EQ(UiEval("AFTER"), "1");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "UiResourceManager::LoadUiObjects - cannot create UiObj (file: t/objs.txt)"));
    // The second "Plain" makes a window whose name is taken: that window is destroyed again.
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Duplicate resource name Plain (in file t/objs.txt)"));
    Wnd* plain = Held("Plain", UIRES_OBJ);
    ASSERT_NE(plain, nullptr);
    const i32 kept = plain->GetUiHandle();
    Ui()->Purge();
    int plainWindows = 0;
    for (i32 h = 0; h < 64; ++h)
        if (Wnd* w = W(h); w && h != UI_HANDLE_ROOT && std::string(w->GetName()) == "Plain")
            ++plainWindows;
    EXPECT_EQ(plainWindows, 1);
    EXPECT_NE(W(kept), nullptr);
}

TEST_F(UiScriptResourcesTest, AnEndlessScriptStopsAtTheDataBudget)
{
    CVar* budget = CVar::Find("script_dataInstructions");
    ASSERT_NE(budget, nullptr);
    const std::string old = budget->GetText();
    budget->SetText("100000");
    WriteUiDataFile("t/endless.lua", "while true do end");
    WriteUiDataFile("t/after.lua", "AFTER = 2");
    LogCapture log(LOG_ERROR);
    const bool ok = Start(Item("t/endless.lua", "SCRIPT", "APP_START") + Item("t/after.lua", "SCRIPT", "APP_START"));
    budget->SetText(old.c_str());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "fileName=t/endless.lua"));
    EXPECT_EQ(UiEval("AFTER"), "2") << "the next item still runs";
    EXPECT_TRUE(Ui()->IsInitialised());
}

// The shipped window base: a window table inherits its prototype's table, else its
// class's; a table with a metatable of its own and a link that closes a loop stay as they are.
TEST_F(UiScriptResourcesTest, WindowTablesInheritTheirPrototypeElseTheirClass)
{
    const char* testData = std::getenv("ZEL_TEST_DATA");
    const std::string shipped = std::string(testData ? testData : "tests/data") + "/../../data/gamedata/";
    const std::string base = ReadFile(shipped + "UI/Scripts/WndBase.lua");
    ASSERT_FALSE(base.empty());
    WriteUiDataFile("UI/Scripts/WndBase.lua", base);
    LogCapture log(LOG_ERROR);
    ASSERT_TRUE(Start(Item("UI/Scripts/WndBase.lua", "SCRIPT", "BASE")));
    EXPECT_TRUE(log.Lines().empty());
    ASSERT_TRUE(RunUiLua("UI.classTables.Wnd = { kind = 'class' }\n"
                         "UI.prototypeTables.Panel = { kind = 'panel' }\n"
                         "local own = setmetatable({ def = { className = 'Wnd' } }, { __index = { kind = 'own' } })\n"
                         "T = { proto = { def = { className = 'Wnd', prototype = 'Panel' } },\n"
                         "      unknownProto = { def = { className = 'Wnd', prototype = 'Nope' } },\n"
                         "      class = { def = { className = 'Wnd' } },\n"
                         "      none = { def = { className = 'Other' } },\n"
                         "      noDef = {}, own = own }\n"
                         "for _, t in pairs(T) do UI:SetupWndInheritance(t) end\n"
                         "T.selfish = { def = { prototype = 'Selfish' } }\n"
                         "UI.prototypeTables.Selfish = T.selfish\n"
                         "UI:SetupWndInheritance(T.selfish)\n"
                         "T.a = { def = { prototype = 'B' } }\n"
                         "UI.prototypeTables.B = setmetatable({}, { __index = T.a })\n"
                         "UI:SetupWndInheritance(T.a)"));
    const std::pair<const char*, const char*> cases[] = {
        {"T.proto.kind", "panel"},    {"T.unknownProto.kind", "class"}, {"T.class.kind", "class"},
        {"T.none.kind", "nil"},       {"T.noDef.kind", "nil"},          {"T.own.kind", "own"},
        {"getmetatable(T.selfish)", "nil"}, {"getmetatable(T.a)", "nil"},
    };
    for (const auto& [expression, expected] : cases)
        EXPECT_EQ(UiEval(expression), expected) << expression;
    // A table that already inherits keeps its link: binding it again makes no loop.
    EXPECT_TRUE(RunUiLua("T.proto.def = { prototype = 'Self' }; UI:SetupWndInheritance(T.proto)"));
    EXPECT_EQ(UiEval("T.proto.kind"), "panel");
    RunUiLua("T = nil");
}

// The shipped windows: the tooltip is made at start as handle 1, the "Panel" prototype
// loads, and a window made from it comes on screen fading in with its frame and title.
TEST_F(UiScriptResourcesTest, ShippedTooltipAndPanelLoadAtStart)
{
    const char* testData = std::getenv("ZEL_TEST_DATA");
    const std::string shipped = std::string(testData ? testData : "tests/data") + "/../../data/gamedata/";
    for (const char* f : {"UI/Resources/SysFrames.txt", "UI/Resources/SysTextures.txt", "UI/Scripts/WndBase.lua",
                          "UI/Scripts/SysWindows.lua", "UI/Resources/SysObjects.txt",
                          "UI/Resources/SysPrototypes.txt"}) {
        const std::string text = ReadFile(shipped + f);
        ASSERT_FALSE(text.empty()) << f;
        WriteUiDataFile(f, text);
    }
    LogCapture log(LOG_MASK_ALL);
    ASSERT_TRUE(Start(Item("UI/Resources/SysTextures.txt", "TEXTURE", "BASE") +
                      Item("UI/Resources/SysFrames.txt", "FRAME", "BASE") +
                      Item("UI/Scripts/WndBase.lua", "SCRIPT", "BASE") +
                      Item("UI/Scripts/SysWindows.lua", "SCRIPT", "APP_START") +
                      Item("UI/Resources/SysPrototypes.txt", "PROTOTYPE", "APP_START") +
                      Item("UI/Resources/SysObjects.txt", "OBJ", "APP_START")));
    // These tests run without a font manager: the text layers' fonts, and the load results
    // they fail, are the only errors allowed.
    const char* const noFont[] = {"FontInfo::LoadFromScript - cannot create font from pattern",
                                  "cannot load wnd layer (wnd name: Panel, appearance: WA_NORMAL, layer id: 1)",
                                  "cannot load wnd layer (wnd name: Tooltip, appearance: WA_NORMAL, layer id: 1)",
                                  "error while loading UiObj from file"};
    for (const auto& line : log.Lines()) {
        bool allowed = false;
        for (const char* text : noFont)
            allowed = allowed || line.text.find(text) != std::string::npos;
        EXPECT_TRUE(line.level != LOG_ERROR || allowed) << line.text;
    }
    auto* tip = DynamicCast<TooltipWnd>(Ui()->GetUiObj(UI_HANDLE_TOOLTIP));
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->GetTextLayer(), 1);
    EXPECT_NE(tip->GetLayer(LAYER_FRAME, 0, 0), nullptr);

    Wnd* panel = Held("Panel", UIRES_PROTOTYPE);
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->IsPrototype());
    RunUiLua("Menu = { def = { className = 'Wnd', prototype = 'Panel', props = { name = 'Options' } } }");
    Wnd* w = W(Ui()->CreateUiObjFromScript("Menu"));
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->IsKindOfPrototype("Panel"));
    ASSERT_TRUE(w->SetText("Options", -1, 0));
    ASSERT_TRUE(Ui()->ShowWindow(w->GetUiHandle()));
    EXPECT_EQ(w->FindLayer(LAYER_FRAME, 0, 0)->GetColor() >> 24, 0u) << "the fade starts transparent";
    Frame(0.1f);
    const u32 half = w->FindLayer(LAYER_TEXT, 1, 0)->GetColor() >> 24;
    EXPECT_GT(half, 64u);
    EXPECT_LT(half, 192u);
    Frame(0.2f);
    EXPECT_EQ(w->FindLayer(LAYER_FRAME, 0, 0)->GetColor() >> 24, 255u);
    EXPECT_FALSE(w->IsPlayingAnimation());

    // A destroyed window takes its table along; the group's script makes them again.
    EXPECT_TRUE(m_res->UnloadGroup("APP_START", true));
    Ui()->Purge();
    EXPECT_EQ(Ui()->GetUiObj(UI_HANDLE_TOOLTIP), nullptr);
    EXPECT_EQ(UiEval("UI.Tooltip"), "nil");
    EXPECT_TRUE(m_res->LoadGroup("APP_START"));
    EXPECT_NE(DynamicCast<TooltipWnd>(Ui()->GetUiObj(UI_HANDLE_TOOLTIP)), nullptr);
    EXPECT_NE(Held("Panel", UIRES_PROTOTYPE), nullptr);
}

// The HUD's string lookup over the shipped strings: a prompt and a weapon's display name
// by name, nil for a name without a string (so that callers show their own text).
TEST_F(UiScriptResourcesTest, TheHudLooksUpItsStringsAndAnswersNilWithoutOne)
{
    const char* testData = std::getenv("ZEL_TEST_DATA");
    const std::string shipped = std::string(testData ? testData : "tests/data") + "/../../data/gamedata/";
    for (const char* f : {"UI/Resources/HudStrings.txt", "UI/Scripts/Hud.lua"}) {
        const std::string text = ReadFile(shipped + f);
        ASSERT_FALSE(text.empty()) << f;
        WriteUiDataFile(f, text);
    }
    ASSERT_TRUE(Start(Item("UI/Resources/HudStrings.txt", "STRING", "BASE") +
                      Item("UI/Scripts/Hud.lua", "SCRIPT", "BASE")));
    EXPECT_EQ(UiEval("UI:GetStringByName('player_activate')"), "Hold <E> to activate");
    EXPECT_EQ(UiEval("UI:GetStringByName('Weapons_ChainGun')"), "Chain gun");
    for (const char* missing : {"'no_such_string'", "''", "nil", "12"})
        EXPECT_EQ(UiEval(std::string("tostring(UI:GetStringByName(") + missing + "))"), "nil") << missing;
    // A line by id shows its string, or the id itself without one; no id shows nothing.
    ASSERT_TRUE(RunUiLua("function UI:ShowInfoText(text, seconds) SHOWN = tostring(text) .. '/' .. tostring(seconds) end"));
    const struct {
        const char* call;
        const char* shown;
    } lines[] = {
        {"UI:ShowInfoTextById('portrait_kill')", "Got one!/nil"},
        {"UI:ShowInfoTextById('no_such_line', 3)", "no_such_line/3"},
        {"UI:ShowInfoTextById('')", "none"},
        {"UI:ShowInfoTextById(nil)", "none"},
    };
    for (const auto& line : lines) {
        ASSERT_TRUE(RunUiLua(std::string("SHOWN = 'none' ") + line.call)) << line.call;
        EXPECT_EQ(UiEval("SHOWN"), line.shown) << line.call;
    }
}

// The shipped vehicle HUD: window 6 is made at start with the portrait's box as UI object 1,
// and a bar is shown only when the vehicle (or its gun or booster) has the methods it reads.
TEST_F(UiScriptResourcesTest, TheVehicleHudIsWindowSixWithThePortraitAndOnlyTheBarsItCanFill)
{
    StartShippedHud();
    if (HasFatalFailure())
        return;
    Wnd* hud = W(UI_HANDLE_HUD);
    ASSERT_NE(hud, nullptr);
    EXPECT_STREQ(hud->GetName(), "VehicleHud");
    EXPECT_EQ(UiEval("UI.VehicleHud.w:GetUiHandle()"), "6");
    ASSERT_NE(hud->FindLayer(LAYER_FRAME, 0, 0), nullptr) << "the portrait's box";

    // The portrait's UI object is the box at the window's corner while the window is on the
    // screen; other objects have none.
    EXPECT_EQ(UiEval("tostring(UI:GetUiObjectRect(1))"), "nil") << "the window is not shown";
    ASSERT_TRUE(RunUiLua("SystemGetGlobalObject('UiManager'):ShowWindow(6)"));
    ASSERT_TRUE(RunUiLua("local r, w = UI:GetUiObjectRect(1), UI.VehicleHud.w:GetRectQuat()\n"
                         "PORTRAIT = string.format('%g %g %s', r.x - w.x, r.y - w.y, tostring(r.z == r.w and r.z > 0))"));
    EXPECT_EQ(UiEval("PORTRAIT"), "0 0 true");
    EXPECT_EQ(UiEval("tostring(UI:GetUiObjectRect(2))"), "nil");

    // The bars through a window that records them: {vehicle} -> bars shown (layer=visible).
    ASSERT_TRUE(RunUiLua(
        "REAL = UI.VehicleHud.w\n"
        "SHOWN = {}\n"
        "UI.VehicleHud.w = { SetLayerVisible = function(_, on, layer) SHOWN[layer] = on end,\n"
        "                    SetText = function(_, text, layer) TEXT = TEXT or {}; TEXT[layer] = text end }\n"
        "function Bars(vehicle) SHOWN = {}; TEXT = {}; UI:FillVehicleHud(vehicle)\n"
        "  return string.format('%s %s %s %s', tostring(SHOWN[1]), tostring(SHOWN[2]), tostring(SHOWN[3]),"
        " tostring(SHOWN[4])) end\n"
        "GUN = { GetShellsInCharge = function() return 3 end, GetChargeSize = function() return 6 end,\n"
        "        GetSpecialShotFullRechargeTime = function() return 10 end,\n"
        "        GetSpecialShotRechargeTime = function() return 10 end }\n"
        "HALF = { GetHealth = function() return 50 end, GetMaxHealth = function() return 100 end }\n"));
    const struct {
        const char* vehicle;
        const char* shown;
    } cases[] = {
        {"nil", "false false false false"},
        {"{}", "false false false false"},
        {"HALF", "true false false false"},
        {"{ GetHealth = function() return 50 end }", "false false false false"},
        {"{ GetHealth = HALF.GetHealth, GetMaxHealth = function() return 0 end }", "false false false false"},
        {"{ GetPrimaryGun = function() return GUN end }", "false true true false"},
        {"{ GetBooster = function() return { GetHeatValue = function() return 0.5 end } end }",
         "false false false true"},
        {"{ GetBooster = function() return nil end, GetPrimaryGun = function() return {} end }",
         "false false false false"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UiEval(std::string("Bars(") + c.vehicle + ")"), c.shown) << c.vehicle;
    UiEval("Bars(HALF)");
    EXPECT_EQ(UiEval("TEXT[1]"), "Health   [||||||||||..........]");
    UiEval("Bars({ GetPrimaryGun = function() return GUN end })");
    EXPECT_EQ(UiEval("TEXT[2]"), "Shells   [||||||||||..........]");
    EXPECT_EQ(UiEval("TEXT[3]"), "Special  [....................]") << "a shot just fired recharges from empty";
    RunUiLua("UI.VehicleHud.w = REAL");
}

// Each frame the HUD's update reads the player's truck, but gives its window texts only
// when a bar's text changes (a value that fills the same cells is the same text), when
// the window is another one, or after a direct fill; then all four bars are given again.
TEST_F(UiScriptResourcesTest, TheVehicleHudsUpdateGivesTheWindowOnlyChangedBars)
{
    StartShippedHud();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(RunUiLua(
        "REAL = UI.VehicleHud.w\n"
        "CALLS = 0\n"
        "TEXT = {}\n"
        "local function Recorder() return { SetLayerVisible = function() CALLS = CALLS + 1 end,\n"
        "    SetText = function(_, text, layer) CALLS = CALLS + 1; TEXT[layer] = text end,\n"
        "    GetUiHandle = function() return 6 end } end\n"
        "FIRST, SECOND = Recorder(), Recorder()\n"
        "UI.VehicleHud.w = FIRST\n"
        "HP = 50\n"
        "TRUCK = { GetHealth = function() return HP end, GetMaxHealth = function() return 100 end }\n"
        "PLAYER = { GetVehicle = function() return TRUCK end }\n"
        "function GetPlayer() return PLAYER end\n"
        "function Frame() UI:Update(0.016, 0.016) return CALLS end\n"));
    const struct {
        const char* before; // run before the frame
        int calls;          // the window's calls so far after it
    } frames[] = {
        {"", 8},                                    // all four bars, shown or hidden, and their texts
        {"", 8},                                    // nothing changed
        {"HP = 51", 8},                             // the same ten cells
        {"HP = 80", 16},                            // the health bar's text changed
        {"UI:FillVehicleHud(TRUCK)", 24 + 8},       // the direct fill, then the frame after it
        {"", 32},
        {"UI.VehicleHud.w = SECOND", 40},           // another window
        {"PLAYER = { GetVehicle = function() end }", 48}, // no truck: every bar hidden
        {"", 48},
    };
    for (const auto& f : frames) {
        ASSERT_TRUE(RunUiLua(f.before)) << f.before;
        EXPECT_EQ(UiEval("Frame()"), std::to_string(f.calls)) << f.before;
    }
    RunUiLua("PLAYER = { GetVehicle = function() return TRUCK end } HP = 80 UI.VehicleHud.w = FIRST Frame()");
    EXPECT_EQ(UiEval("TEXT[1]"), "Health   [||||||||||||||||....]");
    RunUiLua("UI.VehicleHud.w = REAL GetPlayer = nil");
}

// The player's truck is an engine object (a userdata, here a proxy whose index counts the
// look-ups): its methods are looked up on the first frame only, and its bars follow its
// values on every frame after.
TEST_F(UiScriptResourcesTest, AnEngineObjectsMethodsAreLookedUpOnceAndItsBarsFollowEveryFrame)
{
    StartShippedHud();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(RunUiLua(
        "REAL = UI.VehicleHud.w\n"
        "TEXT = {}\n"
        "UI.VehicleHud.w = { SetLayerVisible = function() end,\n"
        "    SetText = function(_, text, layer) TEXT[layer] = text end,\n"
        "    GetUiHandle = function() return 6 end }\n"
        "HP, LOOKUPS = 50, 0\n"
        "local methods = { GetHealth = function() return HP end, GetMaxHealth = function() return 100 end }\n"
        "TRUCK = newproxy(true)\n"
        "getmetatable(TRUCK).__index = function(_, name) LOOKUPS = LOOKUPS + 1 return methods[name] end\n"
        "PLAYER = { GetVehicle = function() return TRUCK end }\n"
        "function GetPlayer() return PLAYER end\n"
        "function Frame() UI:Update(0.016, 0.016) return LOOKUPS .. ' ' .. TEXT[1] end\n"));
    const std::string first = UiEval("Frame()");
    const std::string looked = first.substr(0, first.find(' '));
    EXPECT_NE(looked, "0");
    EXPECT_EQ(first, looked + " Health   [||||||||||..........]");
    const struct {
        int hp;
        const char* bar;
    } frames[] = {
        {80, "Health   [||||||||||||||||....]"},
        {80, "Health   [||||||||||||||||....]"},
        {5, "Health   [|...................]"},
        {100, "Health   [||||||||||||||||||||]"},
    };
    for (const auto& f : frames) {
        ASSERT_TRUE(RunUiLua("HP = " + std::to_string(f.hp)));
        EXPECT_EQ(UiEval("Frame()"), looked + " " + f.bar) << f.hp;
    }
    RunUiLua("UI.VehicleHud.w = REAL GetPlayer = nil");
}

} // namespace
} // namespace zel::test
