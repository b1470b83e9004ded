// Windows: interfaces, appearances and the keyboard focus, properties and user data,
// loading from definition tables and prototypes, and the drawing pass over the layers.
#include <string>
#include <vector>

#include "kernel/CVar.h"
#include "support/TestUtil.h"
#include "ui/UiTestUtil.h"
#include "ui/UiUtils.h"

namespace zel::test {
namespace {

const char* const WND_BASE = R"(
UI = { NUM_EVENTS = 40 }
UIM = SystemGetGlobalObject("UiManager")
)";

// Many tests write a definition into the Lua table UI, let the manager build a window from it and
// then look at the window or the error log. Table and FromScript cover those steps, and Prototype
// gives a window a resource name that definitions can refer to.
class WndTest : public UiTest {
protected:
    void SetUp() override
    {
        // The screen size is global and some tests change it, so it is set here and put back in
        // TearDown. The numbers below count on 1024 x 768, which scales the 1280 x 960 layout
        // units by 0.8.
        SetUiScreen(1024, 768);
        m_resources = new FakeResources();
        m_resources->entries.reserve(16);
        ASSERT_TRUE(StartUi(WND_BASE, -1, -1, nullptr, m_resources));
    }
    void TearDown() override
    {
        SetUiScreen(1024, 768);
        UiTest::TearDown();
    }
    // The table at a global path, made by the Lua assignment first.
    ScriptDict Table(const std::string& path, const std::string& code = "")
    {
        // The checks are EXPECTs because GoogleTest's ASSERT can't be used in a function that
        // returns a value; after a failure the caller still gets a dictionary, one that was not
        // resolved.
        if (!code.empty()) {
            EXPECT_TRUE(RunUiLua(code)) << code;
        }
        ScriptDict t;
        EXPECT_TRUE(ResolveScriptPath(path.c_str(), t)) << path;
        return t;
    }
    // A window made from the table at path by the manager (def.className "Wnd").
    Wnd* FromScript(const std::string& path)
    {
        return W(Ui()->CreateUiObjFromScript(path.c_str()));
    }
    // The resource holds a handle, not a window, so the prototype window has to exist while a
    // definition that names it loads.
    void Prototype(const std::string& name, i32 handle)
    {
        m_resources->Add(name, UIRES_OBJ);
        m_resources->Find(name)->obj = handle;
    }
    FakeResources* m_resources = nullptr;
};

TEST_F(WndTest, InterfacesOfAWindowAndOfAPlainObject)
{
    Wnd* w = W(MakeWnd(0, 0, 10, 10));
    UiObj* plain = Ui()->GetUiObj(Ui()->CreateUiObj("UiObj", true, -1));
    ASSERT_TRUE(w && plain);
    // Over -1 to 6 a plain object answers to -1 alone, while a window answers to all but 2; for a
    // window -1 and 0 give the same pointer.
    for (i32 id = -1; id <= 6; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(plain->GetInterface(id) != nullptr, id == -1);
        EXPECT_EQ(w->GetInterface(id) != nullptr, id != 2);
    }
    EXPECT_EQ(w->GetInterface(-1), w->GetInterface(0));
}

TEST_F(WndTest, AppearancesGrowWithTheStyleAndFallBackToNormal)
{
    Wnd* w = FromScript("UI.A");
    ASSERT_EQ(w, nullptr) << "no table yet";
    Table("UI.A", "UI.A = { def = { className = 'Wnd', props = { rect = Quat(0, 0, 100, 100) },"
                  " layers = { {layerType = 3}, {layerType = 3} } } }");
    w = FromScript("UI.A");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->GetNumAppearances(), 1);
    EXPECT_EQ(w->GetNumAppearanceLists(), 1);
    EXPECT_EQ(w->FindLayer(LAYER_DUMMY, 1, WA_FOCUSED), nullptr) << "one appearance only";
    // Setting the style grows the lists from 1 to 3 at once, with no layers of their own in the
    // new ones. FindLayer falls back to the normal look for such a gap, GetLayer reports it as
    // null.
    w->SetStyle(WS_ENABLE_APPEARANCES);
    EXPECT_EQ(w->GetNumAppearanceLists(), 3);
    WndLayer* normal = w->FindLayer(LAYER_DUMMY, 1, WA_NORMAL);
    ASSERT_NE(normal, nullptr);
    EXPECT_EQ(w->FindLayer(LAYER_DUMMY, 1, WA_FOCUSED), normal) << "inherited";
    EXPECT_EQ(w->GetLayer(LAYER_DUMMY, 1, WA_FOCUSED), nullptr) << "not its own";
    w->SetStyle(0);
    EXPECT_EQ(w->GetNumAppearanceLists(), 3) << "never shrinks";
    EXPECT_EQ(w->GetAppearanceByName("WA_GRAYED"), WA_GRAYED);
    // An unknown name gives 3, one past the last appearance, which GetAppearanceName in turn
    // answers with null.
    EXPECT_EQ(w->GetAppearanceByName("other"), 3);
    EXPECT_EQ(w->GetAppearanceName(3), nullptr);
}

TEST_F(WndTest, FocusAndStyleChooseTheAppearanceAndWhoKeepsTheFocus)
{
    const i32 outer = MakeWnd(0, 0, 500, 500);
    const i32 middle = MakeWnd(0, 0, 100, 100, outer);
    const i32 inner = MakeWnd(0, 0, 10, 10, middle);
    W(inner)->SetStyle(WS_ENABLE_APPEARANCES);
    Ui()->SetKeyboardFocus(inner);
    // Called by hand because baseHandlers isn't set on this window, so getting the focus does not
    // refresh the look. SetStyle below refreshes it by itself.
    W(inner)->UpdateAppearance();
    EXPECT_EQ(W(inner)->GetCurrentAppearance(), WA_FOCUSED);
    W(inner)->SetStyle(WS_ENABLE_APPEARANCES | WS_GRAYED);
    EXPECT_EQ(W(inner)->GetCurrentAppearance(), WA_GRAYED) << "grayed wins over focused";

    // Taking WS_NOT_KB_REACT sends the focus to the nearest ancestor that takes it.
    W(middle)->SetStyle(WS_NOT_KB_REACT);
    // middle has refused the keyboard already, so the focus of inner must pass over it instead of
    // stopping at the direct parent.
    W(inner)->SetStyle(WS_NOT_KB_REACT);
    EXPECT_EQ(Ui()->GetKeyboardFocus(), outer);
    // With no ancestor left that takes it, no window has the focus.
    const i32 lone = MakeWnd(0, 0, 10, 10);
    // The OR keeps the root's own styles. With the root refusing too, lone has no ancestor to hand
    // the focus to.
    W(UI_HANDLE_ROOT)->SetStyle(W(UI_HANDLE_ROOT)->GetStyle() | WS_NOT_KB_REACT);
    Ui()->SetKeyboardFocus(lone);
    ASSERT_EQ(Ui()->GetKeyboardFocus(), lone);
    W(lone)->SetStyle(WS_NOT_KB_REACT);
    EXPECT_EQ(Ui()->GetKeyboardFocus(), UI_HANDLE_NONE);
}

TEST_F(WndTest, UserDataSlotsAreBoundedAndCheckedById)
{
    Wnd* w = W(MakeWnd(0, 0, 10, 10));
    ASSERT_TRUE(w->SetNumUserData(5));
    Variant v;
    v.SetInt(42);
    EXPECT_TRUE(w->SetUserData(2, v));
    w->SetUserDataSaveType(2, 2);
    EXPECT_TRUE(w->IsUserDataSavedWithGame());
    // Shrinking from 5 to 3 keeps slots 0 to 2; slot 2, the last to survive, still has its value
    // and its save type.
    ASSERT_TRUE(w->SetNumUserData(3));
    EXPECT_EQ(w->GetI(2), 42);
    EXPECT_EQ(w->GetUserDataSaveType(2), 2);
    LogCapture log;
    // Valid ids are now 0 to 2. The getters answer an id outside with 0 or null, the setter with
    // false, and a refused resize leaves the count at 3.
    EXPECT_EQ(w->GetI(4), 0);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Trying to get user data with invalid id"));
    EXPECT_EQ(w->GetS(-1), nullptr);
    EXPECT_FALSE(w->SetUserData(3, v));
    EXPECT_EQ(w->GetUserDataSaveType(9), 0);
    log.Clear();
    EXPECT_FALSE(w->SetNumUserData(WND_MAX_USER_DATA + 1));
    EXPECT_FALSE(w->SetNumUserData(-1));
    EXPECT_EQ(w->GetNumUserData(), 3);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Wnd::SetNumUserData - count out of range"));
}

TEST_F(WndTest, PropertiesScaleTheRectAndKeepSiblingNamesUnique)
{
    Wnd* w = W(MakeWnd(0, 0, 10, 10));
    Variant v;
    v.SetBounds(0, 0, 1280, 960);
    // The last two arguments give the size the value was written for, so 1280 x 960 maps to the
    // full 1024 x 768.
    ASSERT_TRUE(w->SetProperty(w->GetPropertyId("rect"), v, 1280, 960));
    EXPECT_TRUE(RectsEqual(w->GetRect(), UiRect{0, 0, 1024, 768}));
    EXPECT_EQ(w->GetPropertyId("nothing"), -1);
    EXPECT_EQ(w->GetPropertyId("style"), WND_PROP_STYLE);
    EXPECT_FALSE(w->SetProperty(2, v, 1024, 768)) << "no property has id 2";

    Wnd* a = W(MakeWnd(0, 0, 1, 1));
    Wnd* b = W(MakeWnd(0, 0, 1, 1));
    a->SetName("a");
    b->SetName("b");
    Variant name;
    name.SetString("a");
    // Children are looked up by name, so a second a among the siblings is refused and b keeps the
    // name it had.
    EXPECT_FALSE(b->SetProperty(WND_PROP_NAME, name, 1024, 768));
    EXPECT_STREQ(a->GetName(), "a");
    EXPECT_STREQ(b->GetName(), "b");

    m_resources->Add("Hint", UIRES_STRING);
    m_resources->Find("Hint")->text = "Press start";
    // A leading ^ means that the rest names a string resource. With nothing after it there is no
    // name to look up, and the text stays as it is.
    w->SetTooltip("^Hint");
    EXPECT_STREQ(w->GetTooltip(), "Press start");
    w->SetTooltip("^");
    EXPECT_STREQ(w->GetTooltip(), "^");
}

TEST_F(WndTest, AspectTablesWinOverTheFourByThreeOne)
{
    // Each aspect table is written for its own page: 1280 x 720 fills a 16:9 screen, and 640 x 512
    // is half of 1280 x 1024 and gives 512 x 384. The unlisted 2560 x 1080 takes props_, scaled by
    // 0.8 (128 to 102.4), and 4:3 uses props.
    RunUiLua("UI.P = { def = { className = 'Wnd',"
             " props = { rect = Quat(0, 0, 1280, 960), activationOrder = 1 },"
             " props_9x16 = { rect = Quat(0, 0, 1280, 720) },"
             " props_4x5 = { rect = Quat(0, 0, 640, 512) },"
             " props_ = { rect = Quat(128, 96, 128, 96) } } }");
    struct Case {
        int width, height;
        UiRect expected;
    };
    const Case cases[] = {
        {1920, 1080, {0, 0, 1024, 768}},
        {1280, 1024, {0, 0, 512, 384}},
        {2560, 1080, {102.4f, 76.8f, 102.4f, 76.8f}},
        {1024, 768, {0, 0, 1024, 768}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        SetUiScreen(c.width, c.height);
        // UI.Q is built anew each round because loading removes its def. It borrows the table of
        // UI.P, whose own def field stays and serves the next round.
        RunUiLua("UI.Q = { def = UI.P.def }");
        Wnd* w = FromScript("UI.Q");
        ASSERT_NE(w, nullptr);
        EXPECT_NEAR(w->GetRect().x, c.expected.x, 0.01f);
        EXPECT_NEAR(w->GetRect().w, c.expected.w, 0.01f);
        EXPECT_NEAR(w->GetRect().h, c.expected.h, 0.01f);
        EXPECT_EQ(w->GetActivationOrder(), 1) << "keys only in props still load";
        EXPECT_EQ(UiEval("UI.Q.def"), "nil") << "def goes after loading";
        EXPECT_EQ(UiEval("UI.Q.w ~= nil"), "true");
    }
    SetUiScreen(1024, 768);
    // rectAbs is taken as written, where rect would have become 8, 16, 80, 40.
    RunUiLua("UI.R = { def = { className = 'Wnd', props = { rectAbs = Quat(10, 20, 100, 50) } } }");
    Wnd* abs = FromScript("UI.R");
    ASSERT_NE(abs, nullptr);
    EXPECT_TRUE(RectsEqual(abs->GetRect(), UiRect{10, 20, 100, 50}));

    LogCapture log;
    RunUiLua("UI.S = { def = { className = 'Wnd', props = { nope = 1, style = 2 } } }");
    Wnd* bad = FromScript("UI.S");
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->GetStyle(), 2u) << "the other keys still load";
    EXPECT_TRUE(log.Contains(LOG_ERROR, "invalid property name"));
}

TEST_F(WndTest, LayerListsTakeIdsTypesAndCounts)
{
    // An entry without an id takes the index after the previous entry: 0, then 5 by its id, then
    // 6. Eight layers were announced, so the gaps make the whole appearance incomplete.
    RunUiLua("UI.L = { def = { className = 'Wnd', layers = { numLayers = 8,"
             " {layerType = 3}, {id = 5, layerType = 3}, {layerType = 2} } } }");
    LogCapture log;
    Wnd* w = FromScript("UI.L");
    ASSERT_NE(w, nullptr);
    // Indexes 1..4 and 7 stay empty: the check of appearance 0 throws every layer away.
    EXPECT_TRUE(log.Contains(LOG_ERROR, "not all layers in 0 appearance are present"));
    EXPECT_EQ(w->GetLayer(LAYER_DUMMY, 0, 0), nullptr);

    // Positions again follow the last id: 0, 2, 3, then 1 by its id, so four entries fill four
    // slots. LAYER_DUMMY in GetLayer accepts a layer of any type, which is why the loop below can
    // read them all.
    RunUiLua("UI.M = { def = { className = 'Wnd', layers = {"
             " {layerType = 3}, {id = 2, layerType = 0}, {layerType = 1}, {id = 1, layerType = 3} } } }");
    w = FromScript("UI.M");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->GetNumLayers(), 4);
    const i32 types[] = {LAYER_DUMMY, LAYER_DUMMY, LAYER_TEXTURE, LAYER_FRAME};
    for (i32 i = 0; i < 4; ++i)
        EXPECT_EQ(w->GetLayer(LAYER_DUMMY, i, 0)->GetLayerType(), types[i]) << i;
    EXPECT_EQ(w->GetLayer(LAYER_FRAME, -1, 0), w->GetLayer(LAYER_DUMMY, 3, 0)) << "-1: the first of the type";
    EXPECT_EQ(w->GetLayer(LAYER_TEXT, -1, 0), nullptr);

    log.Clear();
    RunUiLua("UI.N = { def = { className = 'Wnd', layers = { {layerType = 3}, {} } } }");
    w = FromScript("UI.N");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "cannot find attribute <layerType>"));

    log.Clear();
    // A script can ask for a billion layers; the count is held to WND_MAX_LAYERS, and the window
    // is still made.
    RunUiLua("UI.H = { def = { className = 'Wnd', layers = { numLayers = 1e9, {layerType = 3} } } }");
    w = FromScript("UI.H");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "numLayers out of range"));
    EXPECT_LE(w->GetNumLayers(), WND_MAX_LAYERS);

    log.Clear();
    RunUiLua("UI.O = { def = { className = 'Wnd', layers = { firstOverlayLayer = 3, {layerType = 3} } } }");
    w = FromScript("UI.O");
    EXPECT_EQ(w->GetFirstOverlayLayer(), -1);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "invalid first overlay layer id"));
}

TEST_F(WndTest, CopiesFromPrototypesTakeLayersChildrenAndScriptTables)
{
    // Proto has three layers and one child, made from UI.ProtoOk. It then gets the name Panel and
    // a resource of that name, which is what prototype = 'Panel' finds.
    RunUiLua("UI.Proto = { def = { className = 'Wnd', props = { rectAbs = Quat(0, 0, 200, 100), tooltip = 'tip' },"
             " layers = { {layerType = 3}, {layerType = 3}, {layerType = 3} }, children = { 'UI.ProtoOk' } } }"
             "UI.ProtoOk = { def = { className = 'Wnd', props = { name = 'ok', rectAbs = Quat(1, 2, 3, 4) } } }");
    Wnd* proto = FromScript("UI.Proto");
    ASSERT_NE(proto, nullptr);
    proto->SetName("Panel");
    ASSERT_NE(proto->FindChildByName("ok"), nullptr);
    Prototype("Panel", proto->GetUiHandle());

    // UI.Menu has to exist before a field is set in it. The dialog gives just a layer count;
    // rectangle, tooltip and the child come from Panel, and two of its three layers are copied.
    RunUiLua("UI.Menu = {} UI.Menu.Dialog = { def = { className = 'Wnd', prototype = 'Panel',"
             " layers = { numLayers = 2 } } }");
    Wnd* dialog = FromScript("UI.Menu.Dialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(dialog->GetPrototypeName(), "Panel");
    EXPECT_TRUE(dialog->IsKindOfPrototype("Panel"));
    EXPECT_EQ(dialog->GetPrototypeWnd(), proto);
    EXPECT_STREQ(dialog->GetTooltip(), "tip");
    EXPECT_TRUE(RectsEqual(dialog->GetRect(), UiRect{0, 0, 200, 100}));
    EXPECT_EQ(dialog->GetNumLayers(), 2) << "numLayers below the prototype's drops the rest";
    EXPECT_NE(dialog->GetLayer(LAYER_DUMMY, 1, 0), proto->GetLayer(LAYER_DUMMY, 1, 0)) << "copies, not shared";
    Wnd* ok = dialog->FindChildByName("ok");
    ASSERT_NE(ok, nullptr);
    EXPECT_NE(ok, proto->FindChildByName("ok"));
    EXPECT_TRUE(RectsEqual(ok->GetRect(), UiRect{1, 2, 3, 4}));
    // A copied child gets a table of its own, named after the parent's table and the child, and
    // its def records the handle of the child it was copied from.
    EXPECT_STREQ(ok->GetScriptTableName(), "UI.Menu.Dialog_ok");
    EXPECT_EQ(UiEval("UI.Menu.Dialog_ok.def.hPrototype"), std::to_string(proto->FindChildByName("ok")->GetUiHandle()));

    LogCapture log;
    RunUiLua("UI.Lost = { def = { className = 'Wnd', prototype = 'Nowhere' } }");
    EXPECT_NE(FromScript("UI.Lost"), nullptr) << "the window stays with what loaded";
    EXPECT_TRUE(log.Contains(LOG_ERROR, "cannot find prototype Nowhere"));
    // A window cannot copy itself or the prototype it sits in.
    EXPECT_FALSE(proto->InitFromPrototype(proto));
    EXPECT_FALSE(proto->FindChildByName("ok")->InitFromPrototype(proto));
}

TEST_F(WndTest, HostileDefinitionsEndWithALogLine)
{
    LogCapture log;
    // A table listing itself as its own child nests without end.
    RunUiLua("UI.Self = { def = { className = 'Wnd', children = { 'UI.Self' } } }");
    Wnd* self = FromScript("UI.Self");
    ASSERT_NE(self, nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "windows nest deeper than 32"));
    // Two tables naming each other.
    log.Clear();
    // Neither table names itself, so a check for direct self-reference would miss this loop; the
    // depth limit catches both kinds.
    RunUiLua("UI.A1 = { def = { className = 'Wnd', children = { 'UI.A2' } } }"
             "UI.A2 = { def = { className = 'Wnd', children = { 'UI.A1' } } }");
    EXPECT_NE(FromScript("UI.A1"), nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "windows nest deeper than 32"));
    Ui()->RemoveAllWindows();

    // A prototype chain that closes on itself: the walk stops.
    const i32 a = MakeWnd(0, 0, 1, 1, -5);
    const i32 b = MakeWnd(0, 0, 1, 1, -5);
    W(a)->SetName("PA");
    W(b)->SetName("PB");
    Prototype("PA", a);
    Prototype("PB", b);
    // Now the prototype of PA is PB and that of PB is PA. Asking for a name that neither has would
    // go round for ever without a stop.
    ASSERT_TRUE(W(a)->InitFromPrototype(W(b)));
    ASSERT_TRUE(W(b)->InitFromPrototype(W(a)));
    EXPECT_FALSE(W(a)->IsKindOfPrototype("nothing"));
    EXPECT_TRUE(W(a)->IsKindOfPrototype("PA"));

    // Values of the wrong kind and entries that are not tables.
    log.Clear();
    // A function as rect, a number as layer, a layer type that does not exist, a number as child
    // and a name without a table: none of them keeps the window from being made.
    RunUiLua("UI.Junk = { def = { className = 'Wnd', props = { rect = function() end },"
             " layers = { 5, {layerType = 99} }, children = { 7, 'UI.Missing' } } }");
    EXPECT_NE(FromScript("UI.Junk"), nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "cannot get table for layer"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "unhandled wnd layer type"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "cannot get child table name"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "cannot create child"));
}

// Records the layer draws and the children's passes in order.
class RecordingWnd : public Wnd {
public:
    // Both recording windows get the same vector, so parent and child write one common sequence.
    // The vector must outlive them.
    explicit RecordingWnd(std::vector<std::string>* out, std::string tag) : m_out(out), m_tag(std::move(tag)) {}
    // Records instead of drawing: the base method isn't called, so the order can be read without
    // any output on a screen.
    void DrawLayer(const WndDrawRects& rects, WndLayer* layer, i32 index) override
    {
        m_out->push_back(m_tag + std::to_string(index));
    }
    void Draw(const UiRect& screen, const UiRect& clip) override
    {
        // A call with an empty clip is passed on but not recorded, so an entry means that there
        // was an area to draw in.
        if (clip.w != 0.0f || clip.h != 0.0f)
            m_out->push_back(m_tag);
        Wnd::Draw(screen, clip);
    }

private:
    std::vector<std::string>* m_out;
    std::string m_tag;
};

std::string Joined(const std::vector<std::string>& v)
{
    std::string s;
    for (const std::string& x : v)
        s += (s.empty() ? "" : " ") + x;
    return s;
}

TEST_F(WndTest, DrawingOrderClipsAndStyles)
{
    // Declared first and so destroyed last, after the windows that hold its address. They live on
    // the stack too, which is why the child is unlinked at the end, before either is destroyed.
    std::vector<std::string> out;
    RecordingWnd parent(&out, "p");
    RecordingWnd child(&out, "c");
    parent.SetRect(UiRect{0, 0, 100, 100});
    child.SetRect(UiRect{10, 10, 20, 20});
    ASSERT_TRUE(parent.AddChild(&child, true, true));
    // firstOverlayLayer = 2 splits the layers around the children: 0 and 1 go below them, 2 to 4
    // on top.
    ScriptDict layers = Table("L5", "L5 = { firstOverlayLayer = 2, {layerType = 3}, {layerType = 3}, {layerType = 3},"
                                    " {layerType = 3}, {layerType = 3} }");
    ASSERT_TRUE(parent.LoadLayersFromScript(layers));
    const UiRect screen{0, 0, 100, 100};
    parent.Draw(screen, screen);
    EXPECT_EQ(Joined(out), "p p0 p1 c p2 p3 p4");

    out.clear();
    parent.Draw(screen, UiRect{});
    EXPECT_EQ(Joined(out), "") << "a zero clip draws nothing, children included";

    out.clear();
    parent.SetStyle(WS_NOT_DRAW);
    parent.Draw(screen, screen);
    EXPECT_EQ(Joined(out), "p c") << "WS_NOT_DRAW keeps the children";

    out.clear();
    parent.SetStyle(0);
    parent.SetLayerVisible(false, 1, 0);
    // At 200, 200 the child lies outside the 100 x 100 clip and drops out, as does layer 1, hidden
    // for appearance 0.
    child.SetRect(UiRect{200, 200, 10, 10});
    parent.Draw(screen, screen);
    EXPECT_EQ(Joined(out), "p p0 p2 p3 p4") << "hidden layer and a child outside the clip";
    parent.RemoveChild(&child, true);
}

TEST_F(WndTest, OwnerDrawnLayersReachTheScriptOnlyWhenVisible)
{
    const i32 h = MakeWnd(0, 0, 100, 100, 0,
                          "{ F_DrawLayer = function(self, sx, sy, sw, sh, cx, cy, cw, ch, i)"
                          " LOG[#LOG + 1] = 'owner' .. i end }");
    Wnd* w = W(h);
    // layerStyle 64 is the owner-draw flag, as checked below. Hiding layer 0 must also keep its
    // script call away, so the log holds index 1 alone.
    ScriptDict layers = Table("OD", "OD = { {layerType = 3, layerStyle = 64}, {layerType = 3, layerStyle = 64} }");
    ASSERT_TRUE(w->LoadLayersFromScript(layers));
    ASSERT_TRUE(w->GetLayer(LAYER_DUMMY, 0, 0)->HasLayerStyle(WLS_OWNERDRAW));
    w->SetLayerVisible(false, 0, 0);
    w->Draw(UiRect{0, 0, 100, 100}, UiRect{0, 0, 100, 100});
    EXPECT_EQ(Log(), "owner1");
}

TEST_F(WndTest, AnOwnerDrawThatEnablesAppearancesLeavesTheRestOfThePassSound)
{
    // The first layer's script switches appearances on, which grows (and moves) the
    // window's appearance lists; the pass goes on from the lists as they are now.
    const i32 h = MakeWnd(0, 0, 100, 100, 0,
                          "{ F_DrawLayer = function(self, sx, sy, sw, sh, cx, cy, cw, ch, i)"
                          " LOG[#LOG + 1] = 'owner' .. i; self.w:AddStyle(" +
                              std::to_string(WS_ENABLE_APPEARANCES) + ") end }");
    Wnd* w = W(h);
    ScriptDict layers = Table("OA", "OA = { {layerType = 3, layerStyle = 64}, {layerType = 3, layerStyle = 64} }");
    ASSERT_TRUE(w->LoadLayersFromScript(layers));
    ASSERT_EQ(w->GetNumAppearanceLists(), 1);
    // The script of layer 0 runs while the pass over the layers is under way and takes the lists
    // from 1 to 3. A pointer into the old storage would be dead by layer 1; the owner1 entry shows
    // that the pass still reaches that layer.
    w->Draw(UiRect{0, 0, 100, 100}, UiRect{0, 0, 100, 100});
    EXPECT_EQ(Log(), "owner0;owner1");
    EXPECT_EQ(w->GetNumAppearanceLists(), 3);
}

TEST_F(WndTest, DrawLayersTakesAnyRangeAScriptGives)
{
    const i32 h = MakeWnd(0, 0, 100, 100, 0,
                          "{ F_DrawLayer = function(self, sx, sy, sw, sh, cx, cy, cw, ch, i)"
                          " LOG[#LOG + 1] = 'owner' .. i end }");
    ScriptDict layers = Table("OR", "OR = { {layerType = 3, layerStyle = 64}, {layerType = 3, layerStyle = 64},"
                                    " {layerType = 3, layerStyle = 64} }");
    ASSERT_TRUE(W(h)->LoadLayersFromScript(layers));
    ASSERT_TRUE(RunUiLua("WR = UIM:GetUiObjByHandle(" + std::to_string(h) + ")"));
    struct Case {
        const char* range; // first, count
        const char* drawn;
    };
    // What is drawn is the overlap of the asked range with layers 0 to 2: first -1 with count 2
    // covers -1 and 0 and leaves layer 0. With first 1 and count 2147483647 a plain 32-bit
    // addition would overflow, yet layers 1 and 2 must come out.
    const Case cases[] = {
        {"0, 3", "owner0;owner1;owner2"},
        {"1, 1", "owner1"},
        {"-1, 2", "owner0"},
        {"2, 5", "owner2"},
        {"1, 2147483647", "owner1;owner2"},
        {"2147483647, 2147483647", ""},
        {"0, 0", ""},
        {"2, -1", ""},
        {"-2147483648, -2147483648", ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(RunUiLua(std::string("WR:DrawLayers(Quat(0, 0, 100, 100), Quat(0, 0, 100, 100), ") + c.range + ")"));
        EXPECT_EQ(Log(), c.drawn) << c.range;
    }
}

TEST_F(WndTest, AChildsDrawOverrideMayRemoveItsSiblings)
{
    // a's F_Draw removes b (and purges) before b's turn; c still draws, with its screen
    // rectangle and its clip (x, y, w, h in the quaternion's x, y, z, w).
    const i32 parent = MakeWnd(0, 0, 100, 100);
    const std::string logs = "function(self, s, c) LOG[#LOG + 1] = self.tag .. ':' .. s.x .. ',' .. c.z end";
    // VICTIM is read when the function runs, so it can be set after b has been created. Removal
    // and purge happen in the middle of the parent's pass over its children.
    MakeWnd(0, 0, 10, 10, parent,
            "{ F_Draw = function(self) LOG[#LOG + 1] = 'a'; UIM:RemoveUiObj(VICTIM); UIM:Purge() end }");
    const i32 b = MakeWnd(20, 0, 10, 10, parent, "{ tag = 'b', F_Draw = " + logs + " }");
    // At x 95 and 10 wide it sticks out of the 100 wide parent, so 5 of its width remain in the
    // clip.
    MakeWnd(95, 0, 10, 10, parent, "{ tag = 'c', F_Draw = " + logs + " }");
    ASSERT_TRUE(RunUiLua("VICTIM = " + std::to_string(b)));
    W(parent)->Draw(UiRect{0, 0, 100, 100}, UiRect{0, 0, 100, 100});
    EXPECT_EQ(Log(), "a;c:95,5");
    EXPECT_EQ(W(b), nullptr);
}

TEST_F(WndTest, SettersCopyAnInheritedLayerOnceAndRespectTypes)
{
    Wnd* w = W(MakeWnd(0, 0, 100, 100));
    ScriptDict layers = Table("ST", "ST = { {layerType = 3}, {layerType = 1} }");
    ASSERT_TRUE(w->LoadLayersFromScript(layers));
    EXPECT_FALSE(w->SetColor(0xFF0000FFu, 0, WA_FOCUSED)) << "without appearances there is no focused one";
    w->SetStyle(WS_ENABLE_APPEARANCES);
    WndLayer* normal = w->GetLayer(LAYER_DUMMY, 0, WA_NORMAL);
    EXPECT_FALSE(w->SetColor(0xFF0000FFu, 0, 5));
    // The focused look starts without a layer of its own. The first setter copies the normal one
    // and changes the copy; the second finds the copy and reuses it, so a pointer to it stays
    // valid.
    ASSERT_TRUE(w->SetColor(0xFF0000FFu, 0, WA_FOCUSED));
    WndLayer* copy = w->GetLayer(LAYER_DUMMY, 0, WA_FOCUSED);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, normal);
    EXPECT_EQ(copy->GetColor(), 0xFF0000FFu);
    EXPECT_EQ(normal->GetColor(), 0xFFFFFFFFu) << "the normal look is untouched";
    ASSERT_TRUE(w->SetColor(0xFF00FF00u, 0, WA_FOCUSED));
    EXPECT_EQ(w->GetLayer(LAYER_DUMMY, 0, WA_FOCUSED), copy) << "copied once";
    EXPECT_EQ(w->FindLayer(LAYER_DUMMY, 1, WA_GRAYED), w->GetLayer(LAYER_DUMMY, 1, WA_NORMAL));
    // A typed setter finds a layer of another type and stops there.
    EXPECT_FALSE(w->SetTexture("x", 1, WA_NORMAL));
    // Layer 1 is a frame. The type is checked before a copy is made, otherwise a failed call would
    // leave a grayed layer behind that no longer follows the normal one.
    EXPECT_FALSE(w->SetText("x", 1, WA_GRAYED));
    EXPECT_EQ(w->GetLayer(LAYER_DUMMY, 1, WA_GRAYED), nullptr) << "nothing copied";
}

} // namespace
} // namespace zel::test

namespace zel::test {
namespace {

TEST_F(WndTest, ScriptMethodsReachTheWindowAndNilSelfGivesTheEmptyResult)
{
    const i32 h = MakeWnd(10, 20, 100, 50);
    ScriptDict layers = Table("SM", "SM = { {layerType = 3}, {layerType = 2, text = 'hi', font = { patternName = 'x' } } }");
    W(h)->LoadLayersFromScript(layers);
    RunUiLua("WW = UIM:GetUiObjByHandle(" + std::to_string(h) + ")");
    struct Case {
        const char* expression;
        const char* expected;
    };
    // Bounds include the left and top edges and exclude the right and bottom: x from 10 up to 110,
    // y from 20 up to 70. Later cases lean on earlier ones: the colour for appearance 1 can be set
    // because style 0x2000 was added before, and appearance 2 stays white.
    const Case cases[] = {
        {"WW:HasStyle(0)", "false"},
        {"(function() WW:AddStyle(0x2000); return WW:HasStyle(0x2000) end)()", "true"},
        {"WW:IsPtInBounds(10, 20)", "true"},
        {"WW:IsPtInBounds(109.99, 69.99)", "true"},
        {"WW:IsPtInBounds(110, 30)", "false"},
        {"WW:IsPtInBounds(20, 70)", "false"},
        {"WW:IsPtInBounds(9.99, 30)", "false"},
        {"WW:GetDefaultAnimationName(2)", "nil"},
        {"(function() WW:SetDefaultAnimation(1, 'fade'); return WW:GetDefaultAnimationName(1) end)()", "fade"},
        {"WW:GetNumLayers()", "2"},
        {"WW:SetColor(0xFF00FF00, 0, 1)", "true"},
        {"WW:GetColor(0, 2) == 0xFFFFFFFF", "true"},
        {"WW.HasStyle(nil, 1)", "false"},
        {"WW.GetText(nil, -1, 0)", "nil"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UiEval(c.expression), c.expected) << c.expression;
}

} // namespace
} // namespace zel::test

namespace zel::test {
namespace {

TEST_F(WndTest, CyclesCannotBeLinked)
{
    const i32 a = MakeWnd(0, 0, 10, 10);
    const i32 b = MakeWnd(0, 0, 10, 10, a);
    EXPECT_FALSE(W(a)->AddChild(W(a), true, true)) << "itself";
    // b sits under a, so taking a as its child would close a ring in which walks up or down the
    // tree have no end.
    EXPECT_FALSE(W(b)->AddChild(W(a), true, true)) << "its parent";
    const i32 loose = MakeWnd(0, 0, 10, 10, -5);
    EXPECT_FALSE(W(loose)->AddChild(W(UI_HANDLE_ROOT), true, true)) << "the root, even under a detached window";
    EXPECT_FALSE(W(b)->AddChild(nullptr, true, true));
    // The refused calls must not have loosened a link: b is still on screen through a, and a is
    // still under the root.
    EXPECT_TRUE(W(b)->IsOnScreen());
    EXPECT_EQ(W(a)->GetParent(), W(UI_HANDLE_ROOT));
}

} // namespace
} // namespace zel::test

namespace zel::test {
namespace {

TEST_F(WndTest, TheTooltipFitsBetweenItsSizesAndStaysOnScreen)
{
    // The tooltip is built at 1280 x 960 and placed at 1024 x 768. Its values still come out
    // multiplied by 0.8: the edges go from 10 to 8 and the minimum from 125 x 25 to 100 x 20.
    SetUiScreen(1280, 960);
    RunUiLua("UI.Tip = { def = { className = 'TooltipWnd', props = { textLayer = 1, textEdges = Quat(10, 10, 10, 10),"
             " minSize = Quat(125, 25, 0, 0), maxSize = Quat(375, 250, 0, 0) },"
             " layers = { {layerType = 3}, {layerType = 2, font = { patternName = 'none' } } } } }");
    auto* tip = static_cast<TooltipWnd*>(FromScript("UI.Tip"));
    SetUiScreen(1024, 768);
    ASSERT_NE(tip, nullptr);
    ASSERT_STREQ(tip->GetClassDesc()->name, "TooltipWnd");
    EXPECT_FLOAT_EQ(tip->GetTextEdges()[0], 8.0f) << "scaled from the 1280 x 960 definition";
    EXPECT_FLOAT_EQ(tip->GetTextEdges()[3], 8.0f);
    // Nothing measured (no font): the margins and then the minimum give the size.
    tip->PrepareTooltip("hello", 1000, 760);
    // Without a text size the edges alone give 16 x 16, which the minimum lifts to 100 x 20. At
    // 1000, 760 that would leave the screen, so it moves to 924, 748. The text gets what the edges
    // leave: 100 - 16 = 84 by 20 - 16 = 4.
    EXPECT_TRUE(RectsEqual(tip->GetRect(), UiRect{1024 - 100, 768 - 20, 100, 20}));
    EXPECT_TRUE(RectsEqual(tip->GetLayer(LAYER_TEXT, 1, 0)->GetRect(), UiRect{8, 8, 84, 4}));
    EXPECT_STREQ(tip->GetText(1), "hello");
    tip->PrepareTooltip("x", 10, 20);
    EXPECT_TRUE(RectsEqual(tip->GetRect(), UiRect{10, 20, 100, 20})) << "no cursor: the top at the mouse";
}

} // namespace
} // namespace zel::test

namespace zel::test {
namespace {

TEST_F(WndTest, EveryAppearanceShowsTheNormalLooksText)
{
    const i32 h = MakeWnd(0, 0, 100, 100);
    Wnd* w = W(h);
    static_cast<CountingWnd*>(w)->baseHandlers = true; // the appearance follows the focus
    ScriptDict layers = Table("TX", "TX = { {layerType = 2, text = 'old', font = { patternName = 'none' } } }");
    w->LoadLayersFromScript(layers);
    w->SetStyle(WS_ENABLE_APPEARANCES);
    // Colouring the focused look gives it its own copy of the text layer, made while the text is
    // still old. SetText is then sent to the normal layer, and the copy must show the new text by
    // the time it has been drawn, so Draw comes before the last check.
    ASSERT_TRUE(w->SetColor(0xFF0000FFu, 0, WA_FOCUSED));
    ASSERT_TRUE(w->SetText("new", 0, WA_FOCUSED)) << "the text goes to the normal look";
    auto* focused = static_cast<TextLayer*>(w->GetLayer(LAYER_TEXT, 0, WA_FOCUSED));
    ASSERT_NE(focused, nullptr);
    EXPECT_STREQ(w->GetText(0), "new");
    Ui()->SetKeyboardFocus(h);
    ASSERT_EQ(w->GetCurrentAppearance(), WA_FOCUSED);
    w->Draw(UiRect{0, 0, 100, 100}, UiRect{0, 0, 100, 100});
    EXPECT_STREQ(focused->GetText(), "new");
}

} // namespace
} // namespace zel::test

namespace zel::test {
namespace {

TEST_F(WndTest, GeometryChildrenLayersAndUserDataThroughScripts)
{
    const i32 p = MakeWnd(100, 50, 400, 300);
    const i32 h = MakeWnd(10, 20, 100, 50, p);
    W(h)->SetName("kid");
    ScriptDict layers = Table("SL", "SL = { {layerType = 3, rect = Quat(1, 2, 30, 40)},"
                                    " {layerType = 2, text = 'hi', font = { patternName = 'x' } },"
                                    " {layerType = 0} }");
    W(h)->LoadLayersFromScript(layers);
    RunUiLua("WW = UIM:GetUiObjByHandle(" + std::to_string(h) + "); PP = WW:GetParent()");
    struct Case {
        const char* expression;
        const char* expected;
    };
    // Offsets add up through the parents: x 1 is 1 + 10 + 100 = 111 on screen, and y 70 is 70 - 50
    // - 20 = 0 in the window. Sizes written in layer definitions are scaled, 30 * 0.8 = 24, while
    // SetWidth takes its value as it is.
    const Case cases[] = {
        {"WW:XToScreen(1)", "111"},
        {"WW:YToWindow(70)", "0"},
        {"WW:XToParent(1)", "11"},
        {"PP:XToParent(1)", "101"},
        {"(function() local q = WW:ToParent(Quat(1, 2, 3, 4)) return q.x .. ',' .. q.y .. ',' .. q.z .. ',' .. q.w end)()",
         "11,22,3,4"},
        {"(function() local q = WW:ToScreen(Quat(1, 2, 3, 4)) return q.x .. ',' .. q.y end)()", "111,72"},
        {"(function() WW:SetWidth(120); return WW:GetWidth() .. ',' .. WW:GetLeft() end)()", "120,10"},
        {"PP:GetChildByName('kid') == WW", "true"},
        {"PP:GetChildByUiHandle(WW:GetUiHandle()) == WW", "true"},
        {"PP:GetFirstChild() == WW and PP:GetLastChild() == WW", "true"},
        {"WW:GetNextSibling()", "nil"},
        {"PP:IsDirectChild(WW)", "true"},
        {"WW:IsChildOf(PP)", "true"},
        {"WW:GetLayerWidth(0, 0)", "24"},
        {"(function() WW:SetLayerLeft(5, 0, 0); return WW:GetLayerLeft(0, 0) end)()", "5"},
        {"WW:GetText(-1, 1)", "hi"},
        {"WW:GetTextCharSpacing(-1, 0)", "-666"},
        {"(function() WW:SetTextLineSpacing(25, -1, 0); return WW:GetTextLineSpacing(-1, 0) end)()", "25"},
        {"(function() WW:SetTextureCoordinates(0.25, 0.5, 0.75, 1, -1, 0); return WW:GetTextureU0(-1, 0) end)()",
         "0.25"},
        {"(function() WW:SetTextureV1(0.5, -1, 0); return WW:GetTextureV1(-1, 0) end)()", "0.5"},
        {"WW:GetTextureU1(0, 0)", "1"},
        {"WW:GetFont(0, 0)", "-1"},
        {"WW:GetBlendMode(7, 0)", "2"},
        {"WW:GetFrameName(-1, 0)", "nil"},
        {"(function() WW:SetAppearance(WW:GetNumAppearances()); return WW:GetAppearance() end)()", "0"},
        {"(function() WW:SetNumUserData(4); WW:SetU(0, 0xFF0000FF); return WW:GetU(0) == 0xFF0000FF end)()", "true"},
        {"(function() WW:SetQ(1, Quat(1, 2, 3, 4)); return WW:GetQ(1).w end)()", "4"},
        {"(function() WW:SetO(2, PP); return WW:GetO(2) == PP end)()", "true"},
        {"(function() WW:SetF(3, 1.5); return WW:GetI(3) end)()", "1"},
        {"WW:GetUserDataSaveType(-1)", "0"},
        {"(function() WW:SetTooltipText('tip'); return WW:GetTooltipText() end)()", "tip"},
        {"(function() WW:SetDefaultActivatableChild('x'); return WW:GetDefaultActivatableChildName() end)()", "x"},
        {"WW:GetActiveChild()", "nil"},
        {"WW:GetDefaultAnimationName(2)", "nil"},
        {"WW.GetLayerWidth(nil, 0, 0)", "0"},
    };
    // The cases change the window as they go, so their order counts: user data needs
    // SetNumUserData first, and an appearance index out of range leaves 0 in place. Getters asked
    // about a missing layer or one of another kind still answer, such as 2 for the blend mode of
    // layer 7.
    for (const Case& c : cases)
        EXPECT_EQ(UiEval(c.expression), c.expected) << c.expression;
}

} // namespace
} // namespace zel::test

namespace zel::test {
namespace {

// Shutdown takes the subtree with it, the window's events and its table in its script
// parent; reload events release and take back the cursor.
TEST_F(WndTest, ShutdownAndReloadEvents)
{
    m_resources->Add("arrow", UIRES_CURSOR);
    RunUiLua("UI.Shut = { def = { className = 'Wnd', props = { cursor = 'arrow' } } }");
    Wnd* w = FromScript("UI.Shut");
    ASSERT_NE(w, nullptr);
    const i32 h = w->GetUiHandle();
    ASSERT_TRUE(Ui()->ShowWindow(h));
    // One reference exists without the window, the other is the window's own. Before a reload the
    // window gives its reference back, and afterwards it takes the cursor again.
    EXPECT_EQ(m_resources->Find("arrow")->refs, 2);
    EXPECT_TRUE(Ui()->GetEvents()->IsSubscribed(EV_BEFORE_RELOAD_RESOURCE, h));

    Variant mask;
    mask.SetInt(UIRES_CURSOR);
    // Immediate delivery runs the handlers inside the call, so the cursor can be checked on the
    // next line. The mask names the kind of resource being reloaded.
    Ui()->PostUiEvent(DELIVER_IMMEDIATE, EV_BEFORE_RELOAD_RESOURCE, UI_HANDLE_NONE, UI_HANDLE_NONE, mask, Variant());
    EXPECT_EQ(w->GetCursor(), -1);
    EXPECT_EQ(m_resources->Find("arrow")->refs, 1);
    Ui()->PostUiEvent(DELIVER_IMMEDIATE, EV_AFTER_RELOAD_RESOURCE, UI_HANDLE_NONE, UI_HANDLE_NONE, mask, Variant());
    EXPECT_NE(w->GetCursor(), -1);
    EXPECT_EQ(m_resources->Find("arrow")->refs, 2);

    const i32 kid = MakeWnd(0, 0, 10, 10, h);
    const i32 grandkid = MakeWnd(0, 0, 5, 5, kid);
    // Removing the top window takes kid and grandkid along, ends its subscription and returns the
    // cursor; a reference left behind would show as 2 below.
    Ui()->RemoveUiObj(h);
    EXPECT_EQ(Ui()->GetUiObj(kid), nullptr) << "the children are destroyed with it";
    EXPECT_EQ(Ui()->GetUiObj(grandkid), nullptr);
    EXPECT_FALSE(Ui()->GetEvents()->IsSubscribed(EV_BEFORE_RELOAD_RESOURCE, h));
    EXPECT_EQ(m_resources->Find("arrow")->refs, 1);
    EXPECT_EQ(UiEval("UI.Shut"), "nil") << "its table left its script parent";
    EXPECT_TRUE(W(UI_HANDLE_ROOT)->GetChildren().empty());
}

} // namespace
} // namespace zel::test

namespace zel::test {
namespace {

// Scripts get the window's layer and sound objects themselves; a value kept after its
// object died raises a script error rather than reaching freed memory.
TEST_F(WndTest, LayerAndSoundObjectsReachScripts)
{
    const i32 h = MakeWnd(10, 20, 100, 50);
    ScriptDict layers = Table("SO", "SO = { {layerType = 3, rect = Quat(1, 2, 30, 40)},"
                                    " {layerType = 2, text = 'hi', font = { patternName = 'x' } },"
                                    " {layerType = 0} }");
    W(h)->LoadLayersFromScript(layers);
    RunUiLua("WW = UIM:GetUiObjByHandle(" + std::to_string(h) + ")");
    struct Case {
        const char* expression;
        const char* expected;
    };
    // The first argument is a type, and 3 fits any layer; with another type the layer at the index
    // must match, so type 0 at index 1, a text layer, is nil. Index -1 takes the first of the
    // type. The sound cases depend on their order: click is missing, then added, found again and
    // at last removed.
    const Case cases[] = {
        {"WW:GetLayer(3, 1, 0):GetLayerType()", "2"},
        {"WW:GetLayer(3, 2, 0):GetLayerType()", "0"},
        {"WW:GetLayer(2, -1, 0):GetLayerType()", "2"},
        {"WW:GetLayer(0, -1, 0) == WW:GetLayer(3, 2, 0)", "true"},
        {"WW:GetLayer(1, -1, 0)", "nil"},
        {"WW:GetLayer(0, 1, 0)", "nil"},
        {"WW:GetLayer(3, 1, -1)", "nil"},
        {"WW:GetLayer(3, 1, WW:GetNumAppearances())", "nil"},
        {"WW:GetLayer(-1, 1, 0)", "nil"},
        {"WW:GetLayer(3, 3, 0)", "nil"},
        {"WW.GetLayer(nil, 3, 0, 0)", "nil"},
        {"(function() WW:GetLayer(3, 0, 0):SetLeft(7); return WW:GetLayerLeft(0, 0) end)()", "7"},
        {"WW:GetSound('click')", "nil"},
        {"WW:AddSound('click'):GetSoundName()", "click"},
        {"WW:AddSound('click') == WW:GetSound('click')", "true"},
        {"WW:AddSound('')", "nil"},
        {"WW:GetSound('')", "nil"},
        {"WW.AddSound(nil, 'x')", "nil"},
        {"(function() local s = WW:GetSound('click'); WW:RemoveSound('click'); return pcall(s.GetSoundName, s) end)()",
         "false"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UiEval(c.expression), c.expected) << c.expression;

    // KEPT is still a value in Lua once the window and its layers are destroyed; pcall turns the
    // error it raises into the false checked below.
    ASSERT_TRUE(RunUiLua("KEPT = WW:GetLayer(3, 1, 0); UIM:RemoveUiObj(" + std::to_string(h) + "); UIM:Purge()"));
    EXPECT_EQ(W(h), nullptr);
    EXPECT_EQ(UiEval("pcall(KEPT.GetLayerType, KEPT)"), "false") << "the layer went with its window";
}

} // namespace
} // namespace zel::test
