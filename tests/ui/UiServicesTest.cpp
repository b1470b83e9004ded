// The UI manager's services: message boxes, saving and restoring them, reloading
// resources, the device reset, and removal from inside callbacks.
#include "kernel/CVar.h"
#include "ui/UiTestUtil.h"
#include "ui/windows/MsgBoxWnd.h"

namespace zel::test {
namespace {

// The hooks only write to LOG and pass the call on, so a test can read the order in which the
// manager runs them. SaveUiStates and RestoreUiStates must call back into UIM, because the
// manager's own saving and restoring is reached from script here.
const char* const SERVICES_BASE = R"(
UI = { NUM_EVENTS = 40 }
UIM = SystemGetGlobalObject("UiManager")
function UI:OnBeforeReloadResources(mask) LOG[#LOG + 1] = "before:" .. mask end
function UI:OnAfterReloadResources(mask) LOG[#LOG + 1] = "after:" .. mask end
function UI:SaveUiStates() LOG[#LOG + 1] = "save"; UIM:SaveUiStates() end
function UI:RestoreUiStates() LOG[#LOG + 1] = "restore"; UIM:RestoreUiStates() end
)";

class UiServicesTest : public UiTest {
protected:
    void SetUp() override
    {
        m_resources = new FakeResources();
        ASSERT_TRUE(StartUi(SERVICES_BASE, -1, -1, nullptr, m_resources));
        // A box prototype: caption and message text layers over a background of the first,
        // at least 300 wide.
        ASSERT_TRUE(RunUiLua("MsgBoxProto = { def = { className = 'MsgBoxWnd', props = {"
                             " name = 'MsgBoxProto', rect = Quat(100, 100, 300, 150), minRect = Quat(0, 0, 300, 0),"
                             " captionLayerIdx = 0, msgLayerIdx = 1, bgLayerIdx = 0 },"
                             " layers = { { layerType = 2 }, { layerType = 2 } } } }"));
        // The script table has to exist before this call, and the handle has to exist before the
        // resource entry below can point at it. Message boxes are then made from this live object,
        // which the first test checks through def.hPrototype.
        m_proto = Ui()->CreateUiObjFromScript("MsgBoxProto");
        ASSERT_GE(m_proto, 0);
        // Reserved before the first Add, so that adding up to eight entries need not regrow the
        // storage. The fixture uses one and the string and colour test two more.
        m_resources->entries.reserve(8);
        m_resources->Add("MsgBox", UIRES_OBJ);
        m_resources->Find("MsgBox")->obj = m_proto;
    }
    FakeResources* m_resources = nullptr;
    i32 m_proto = -1;
};

TEST_F(UiServicesTest, MessageBoxesOpenFromThePrototype)
{
    const i32 box = Ui()->MessageBox("Quit", "Leave the game?", 3);
    ASSERT_GE(box, 0);
    const MsgBoxWnd* w = static_cast<const MsgBoxWnd*>(W(box));
    EXPECT_STREQ(w->GetCaption(), "Quit");
    // The number passed in is not the style that is kept. 3 has the bits 1 and 2 set, of which
    // only 1 stays, and 8 is added: 8 + 1 = 9.
    EXPECT_EQ(w->GetMsgBoxStyle(), 0x9) << "one button set and one default button";
    // 300 * 0.8 = 240, the ratio of a 1024 wide screen to 1280.
    EXPECT_EQ(w->GetRect().w, 240.0f) << "the prototype's least width, written for 1280 wide";
    EXPECT_TRUE(Ui()->IsWindowOnScreen(box));
    EXPECT_EQ(Ui()->GetKeyboardFocus(), box);
    EXPECT_STREQ(w->GetName(), ("Obj_" + std::to_string(box)).c_str());
    EXPECT_EQ(UiEval("UI.Obj_" + std::to_string(box) + ".def.hPrototype"), std::to_string(m_proto));

    CVar::Find("ui_enableStatus")->SetInt(0);
    EXPECT_EQ(Ui()->MessageBox("a", "b", 0), -1);
    // Switched back on first, or the next call would return -1 because of the variable and never
    // get as far as looking for the prototype.
    CVar::Find("ui_enableStatus")->SetInt(3);
    ASSERT_TRUE(RunUiLua("UI.msgBoxProto = 'Other'"));
    LogCapture capture(LOG_ERROR);
    EXPECT_EQ(Ui()->MessageBox("a", "b", 0), -1);
    EXPECT_TRUE(capture.Contains(LOG_ERROR, "cannot find or invalid prototype Other"));
}

TEST_F(UiServicesTest, SavedMessageBoxesReopenOnRestore)
{
    const i32 a = Ui()->MessageBox("A", "first", 1);
    const i32 b = Ui()->MessageBox("B", "second", 2);
    ASSERT_GE(b, 0);
    Ui()->SaveUiStates();
    // The handles stop resolving as soon as the save returns, before any frame has run.
    EXPECT_EQ(Ui()->GetUiObj(a), nullptr);
    EXPECT_EQ(Ui()->GetUiObj(b), nullptr);
    EXPECT_TRUE(Ui()->GetMessageBoxes().empty());
    ASSERT_EQ(Ui()->GetSavedMessageBoxes().size(), 2u);
    Frame();
    Ui()->RestoreUiStates();
    ASSERT_EQ(Ui()->GetMessageBoxes().size(), 2u);
    EXPECT_TRUE(Ui()->GetSavedMessageBoxes().empty());
    // Gathered into one string so that the order of the boxes is compared along with their
    // contents.
    std::string seen;
    for (i32 h : Ui()->GetMessageBoxes()) {
        EXPECT_NE(h, a);
        EXPECT_NE(h, b);
        const MsgBoxWnd* w = static_cast<const MsgBoxWnd*>(W(h));
        ASSERT_NE(w, nullptr);
        seen += std::string(w->GetCaption()) + "/" + w->GetMessage() + "/" + std::to_string(w->GetMsgBoxStyle()) + " ";
    }
    // Styles 1 and 2 became 9 and 10 when the boxes were opened, and the same values must come
    // back after the round trip.
    EXPECT_EQ(seen, "A/first/9 B/second/10 ");
}

TEST_F(UiServicesTest, ReloadingTexturesKeepsTheWindows)
{
    ASSERT_TRUE(Ui()->RegisterEvent(30, "Unused"));
    const i32 w = MakeWnd(0, 0, 10, 10, 0,
                          "{ F_OnEventBeforeReloadResource = function(self, s, m) LOG[#LOG + 1] = 'ev10:' .. m end,"
                          "  F_OnEventAfterReloadResource = function(self, s, m) LOG[#LOG + 1] = 'ev11:' .. m end }");
    ASSERT_TRUE(Ui()->SubscribeUiObjOnEvent(w, EV_BEFORE_RELOAD_RESOURCE));
    ASSERT_TRUE(Ui()->SubscribeUiObjOnEvent(w, EV_AFTER_RELOAD_RESOURCE));
    Frame();
    // Reading the log also empties it, so the exact comparison below sees only what the reload
    // wrote.
    Log();
    Ui()->ReloadResources(UIRES_TEXTURE);
    // The window's before event is delivered inside the call, between the two script hooks. Its
    // after event is still waiting at this point and arrives with the next Frame.
    EXPECT_EQ(Log(), "before:2;ev10:2;after:2");
    EXPECT_EQ(m_resources->reloads, std::vector<u32>{2u});
    Frame();
    EXPECT_EQ(Log(), "ev11:2") << "the next frame";
    EXPECT_NE(Ui()->GetUiObj(w), nullptr);
}

TEST_F(UiServicesTest, ReloadingLayoutsRebuildsTheWindowsBetweenTheScriptCalls)
{
    const i32 w = MakeWnd(0, 0, 10, 10);
    const i32 plain = Ui()->CreateUiObj("UiObj", true, -1);
    // Run by the fake resources in the middle of the reload. It logs whether the window's handle
    // still resolves at that moment, and nil proves the windows were gone before the resources
    // were touched.
    m_resources->onReload = "LOG[#LOG + 1] = 'reload:' .. tostring(UIM:GetUiObjByHandle(" + std::to_string(w) + "))";
    Frame();
    Log();
    Ui()->ReloadResources(UIRES_OBJ);
    // The before hook gets the mask as requested, 8, while the after hook gets the widened one,
    // 0x68 = 104. Saving has to come before the windows are destroyed and restoring after the new
    // resources are in.
    EXPECT_EQ(Log(), "before:8;save;reload:nil;after:104;restore") << "0x68 added for the layout";
    EXPECT_EQ(m_resources->reloads, std::vector<u32>{0x68u});
    EXPECT_EQ(Ui()->GetUiObj(w), nullptr);
    EXPECT_EQ(Ui()->GetUiObj(m_proto), nullptr) << "every window but the root";
    EXPECT_NE(Ui()->GetUiObj(plain), nullptr) << "objects that are not windows stay";
    EXPECT_NE(W(UI_HANDLE_ROOT), nullptr);
}

TEST_F(UiServicesTest, AHandlerMayRemoveItsWindowAndPurgeOrReload)
{
    // Under AddressSanitizer a window freed while its handler runs is a use after free.
    struct Case {
        const char* after; // what the click handler does after removing its window
    };
    // Each call could free the removed window while its handler is still on the stack: a purge, a
    // layout reload that drops the windows, a nested update and a group unload.
    const Case cases[] = {{"UIM:Purge()"}, {"UIM:ReloadResources(8)"}, {"UIM:UpdateInternal(0.02)"},
                          {"UIM:UnloadResourcesByGroup('BASE')"}};
    for (const Case& c : cases) {
        const i32 parent = MakeWnd(0, 0, 100, 100, 0, "{}");
        // 'done' is logged last, so finding it shows that the handler ran to its end after its own
        // window was removed.
        const i32 w = MakeWnd(10, 10, 50, 50, parent,
                              std::string("{ F_OnMouseLButtonDown = function(self, x, y, h) UIM:RemoveUiObj(h); ") +
                                  c.after + "; LOG[#LOG + 1] = 'done' end }");
        // (20, 20) lies inside the child, which covers 10 to 60 both ways, so the click goes to
        // the child and not to the parent.
        MouseTo(20, 20);
        Send(MSG_MOUSE_DOWN, UI_BUTTON_LEFT);
        const std::string log = Log();
        // Only the tail is compared, since the reload case logs its hooks ahead of 'done'. The
        // size check matters for a short log: size() - 4 would wrap round and substr would throw
        // instead of the test failing cleanly.
        EXPECT_EQ(log.substr(log.size() < 4 ? 0 : log.size() - 4), "done") << c.after;
        EXPECT_EQ(Ui()->GetUiObj(w), nullptr) << c.after;
        // Releases the button so that the next case starts with a fresh press.
        Send(MSG_MOUSE_UP, UI_BUTTON_LEFT);
        Frame();
        // Removal may be put off while the handler runs, but one frame later nothing may be left
        // waiting.
        EXPECT_EQ(Ui()->GetObjects()->GetPendingCount(), 0) << c.after;
        Ui()->RemoveUiObj(parent);
        Frame();
        Log();
    }
}

TEST_F(UiServicesTest, StringAndColourReferences)
{
    m_resources->Add("title", UIRES_STRING);
    m_resources->Find("title")->text = "Brakmor";
    m_resources->Add("red", UIRES_COLOR);
    m_resources->Find("red")->colour = 0xFFFF0000u;
    struct Case {
        const char* text;
        u32 colour;
    };
    // A leading ^ looks up a colour by name and other text is read as hex. Unknown names, bad
    // digits, empty text and null all give 0, so a caller cannot tell a failure from a real colour
    // of 0.
    const Case colours[] = {{"^red", 0xFFFF0000u}, {"^blue", 0}, {"^", 0}, {"ff00ff00", 0xFF00FF00u},
                            {"zz", 0}, {"", 0}, {nullptr, 0}};
    for (const Case& c : colours)
        EXPECT_EQ(Ui()->ParseColor(c.text), c.colour) << (c.text ? c.text : "null");
    EXPECT_STREQ(Ui()->ResolveStringReference("^title"), "Brakmor");
    // A missing string gives its name with a suffix, so the gap shows on screen, whereas a missing
    // colour gives 0. A lone ^ names nothing and comes back unchanged.
    EXPECT_STREQ(Ui()->ResolveStringReference("^other"), "other_MISSING");
    EXPECT_STREQ(Ui()->ResolveStringReference("^"), "^");
    EXPECT_STREQ(Ui()->ResolveStringReference("plain"), "plain");
    EXPECT_EQ(m_resources->Find("title")->refs, 1) << "look-ups give their reference back";
}

TEST_F(UiServicesTest, ADeviceResetOfTheSameShapeOnlyTellsTheWindows)
{
    const i32 scripted = MakeWnd(0, 0, 10, 10, 0, "{ F_OnResetDevice = function() LOG[#LOG + 1] = 'reset' end }");
    // Has no F_OnResetDevice, so the reset must pass over it without trouble. The log then holds
    // exactly one entry.
    const i32 plain = MakeWnd(0, 0, 10, 10);
    (void)scripted;
    Send(MSG_DEVICE_RESET);
    EXPECT_EQ(Log(), "reset");
    EXPECT_TRUE(m_resources->reloads.empty());
    (void)plain;
}

} // namespace
} // namespace zel::test
