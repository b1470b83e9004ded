// Input routing through synthetic kernel messages and the frame clock: targets and
// relative positions, clicks and double clicks, bubbling with script callbacks, capture,
// the gamepad switch, cursors and the tooltip.
#include "kernel/CVar.h"
#include "kernel/InputSystem.h"
#include "ui/UiTestUtil.h"

namespace zel::test {
namespace {

// Checks which window hears an input, in whose coordinates and in which frame. SetUp boots the
// interface with fake resources and a script that exposes the manager as UIM. The tests then build
// windows whose Lua callbacks append to the LOG table, or whose C++ class counts handler calls. A
// mouse press carries no position of its own, so a test moves the mouse first. Reading through
// Log() also empties the log, which is why some calls ignore the result: they drop entries of the
// preparation.
class UiInputTest : public UiTest {
protected:
    void SetUp() override
    {
        // The raw pointer is kept beside the one given to StartUi so that the cursor test can add
        // entries and read reference counts later; the fixture itself never deletes it.
        m_resources = new FakeResources();
        ASSERT_TRUE(StartUi("UI = {}\nUIM = SystemGetGlobalObject('UiManager')", -1, -1, nullptr, m_resources));
    }
    // The cast is unchecked, so the handle must belong to a CountingWnd.
    CountingWnd* C(i32 handle) { return static_cast<CountingWnd*>(W(handle)); }
    // Down and up go out with no frame between them, so no interface time passes during the press.
    void Press(i32 button) { Send(MSG_MOUSE_DOWN, button); Send(MSG_MOUSE_UP, button); }
    // The name must be that of a registered variable, because the result of Find is used directly.
    void SetVar(const char* name, const char* value) { CVar::Find(name)->SetText(value); }
    FakeResources* m_resources = nullptr;
};

// Logs "<name>:<what>:<x>,<y>,<target>" for the named callbacks.
std::string Logger(const std::string& name, const std::string& extra = "")
{
    std::string t = "{ name = '" + name + "'";
    // The text cb + 2 skips the "F_" prefix, so F_OnMouseIn is logged as "OnMouseIn". The
    // callbacks return nothing, which leaves the event unhandled and lets it bubble on to the
    // parent.
    for (const char* cb : {"F_OnMouseLButtonDown", "F_OnMouseRButtonDown", "F_OnMouseMButtonDown",
                           "F_OnMouseLButtonClick", "F_OnMouseLButtonDblClick", "F_OnMouseIn"})
        t += std::string(", ") + cb + " = function(self, x, y, h) LOG[#LOG + 1] = self.name .. ':" + (cb + 2) +
             ":' .. x .. ',' .. y .. ',' .. h end";
    // The out callback receives only a handle, so its entry has no coordinates.
    t += ", F_OnMouseOut = function(self, h) LOG[#LOG + 1] = self.name .. ':OnMouseOut:' .. h end";
    return t + extra + " }";
}

TEST_F(UiInputTest, APressReachesTheWindowUnderItInItsCoordinates)
{
    const i32 a = MakeWnd(100, 100, 200, 200, 0, Logger("a"));
    // b lies at (110, 120) on the screen, as its position is relative to a. The mouse at (130,
    // 150) is therefore (20, 30) in b and (30, 50) in a.
    const i32 b = MakeWnd(10, 20, 50, 50, a, Logger("b"));
    MouseTo(130, 150);
    Log();
    // The last logged argument is the target of the event, so b's handle is expected in a's entry
    // too.
    const std::string hb = std::to_string(b);
    struct Case {
        i32 button;
        const char* callback;
    };
    const Case cases[] = {{UI_BUTTON_LEFT, "OnMouseLButtonDown"},
                          {UI_BUTTON_RIGHT, "OnMouseRButtonDown"},
                          {UI_BUTTON_MIDDLE, "OnMouseMButtonDown"}};
    for (const Case& c : cases) {
        Send(MSG_MOUSE_DOWN, c.button);
        Send(MSG_MOUSE_UP, c.button);
        // b's callback returns nothing: not handled, so a hears it too, in a's coordinates.
        EXPECT_EQ(Log(), "b:" + std::string(c.callback) + ":20,30," + hb + ";a:" + c.callback + ":30,50," + hb);
        // Three seconds let the pending click come due, and the Log() after them discards it.
        // Without this it would show up in the next button's expected text.
        for (int i = 0; i < 30; ++i)
            Frame(0.1f);
        Log();
    }
    Send(MSG_MOUSE_DOWN, 3);
    EXPECT_EQ(Log(), "") << "other buttons are ignored";
    EXPECT_EQ(Ui()->GetMouseX(), 130.0f);
    InputSystem::Get()->SetControlMode(CONTROL_MODE_GAME);
    MouseTo(5, 6);
    EXPECT_EQ(Ui()->GetMouseX(), 5.0f) << "moves are tracked outside the UI mode";
    Send(MSG_MOUSE_DOWN, 0);
    EXPECT_EQ(Log(), "") << "but not routed";
}

TEST_F(UiInputTest, ClicksAndDoubleClicksFollowTheClock)
{
    const i32 a = MakeWnd(0, 0, 100, 100, 0, Logger("a"));
    const i32 b = MakeWnd(200, 0, 100, 100, 0, Logger("b"));
    (void)b;
    const std::string ha = std::to_string(a);
    // Runs frames of 0.1 s after a press at time `at`; returns the log items with their times.
    float now = 0.0f;
    std::string timeline;
    // Adding 0.5 before the cast rounds to the nearest tenth, so float error in the summed time
    // cannot turn frame 3 into 2. The number in the timeline is thus the count of frames since now
    // was last reset.
    auto step = [&](int frames) {
        for (int i = 0; i < frames; ++i) {
            Frame(0.1f);
            now += 0.1f;
            const std::string log = Log();
            if (!log.empty())
                timeline += std::to_string(static_cast<int>(now * 10.0f + 0.5f)) + "=" + log + " ";
        }
    };
    auto press = [&](float x) {
        MouseTo(x, 50);
        Press(UI_BUTTON_LEFT);
        Log(); // the press itself
    };

    // The second press comes after two frames, at 0.2 s, and the double click is reported by the
    // next frame, at 0.3 s. The remaining five frames would reveal a single click arriving late.
    press(50);
    step(2);
    press(50);
    step(6);
    EXPECT_EQ(timeline, "3=a:OnMouseLButtonDblClick:50,50," + ha + " ") << "one double click, no click";

    timeline.clear();
    now = 0.0f;
    // Here the second press comes at 0.4 s, after the first click was already reported at 0.3 s,
    // so it starts a new wait that ends at 0.7 s.
    press(50);
    step(4);
    press(50);
    step(6);
    EXPECT_EQ(timeline, "3=a:OnMouseLButtonClick:50,50," + ha + " 7=a:OnMouseLButtonClick:50,50," + ha + " ")
        << "two clicks, each 0.3 s after its press";

    timeline.clear();
    press(50);
    step(1);
    press(250);
    step(6);
    EXPECT_EQ(timeline, "") << "a press on A, then on B: nothing";
}

TEST_F(UiInputTest, BubblingLetsTheScriptDecide)
{
    const i32 parent = MakeWnd(0, 0, 100, 100);
    C(parent)->handles = true;
    struct Case {
        const char* table; // the child's script table
        int childClass;    // calls of the child's own handler
        int parentClass;
    };
    // A script callback replaces the child's own handler, even when it fails. Only the boolean
    // true stops the bubbling: false, the number 1 and an error all pass the press on to the
    // parent. With an empty table the child's own handler runs once and the parent still hears the
    // press.
    const Case cases[] = {
        {"{ F_OnMouseLButtonDown = function() return false end }", 0, 1},
        {"{ F_OnMouseLButtonDown = function() return true end }", 0, 0},
        {"{ F_OnMouseLButtonDown = function() return 1 end }", 0, 1},
        {"{}", 1, 1},
        {"{ F_OnMouseLButtonDown = function() error('broken') end }", 0, 1},
    };
    for (const Case& c : cases) {
        const i32 child = MakeWnd(10, 10, 20, 20, parent, c.table);
        C(parent)->calls.clear();
        MouseTo(15, 15);
        Send(MSG_MOUSE_DOWN, UI_BUTTON_LEFT);
        EXPECT_EQ(C(child)->calls[SLOT_LBUTTON_DOWN], c.childClass) << c.table;
        EXPECT_EQ(C(parent)->calls[SLOT_LBUTTON_DOWN], c.parentClass) << c.table;
        // The next child takes the same place, so the old one is removed and given frames in which
        // to be purged.
        Ui()->RemoveUiObj(child);
        for (int i = 0; i < 5; ++i)
            Frame(0.1f);
    }
}

TEST_F(UiInputTest, TheCaptureWindowTakesTheMouseAndHearsNoInOrOut)
{
    const i32 c = MakeWnd(0, 0, 100, 100, 0, Logger("c"));
    const i32 d = MakeWnd(200, 0, 100, 100, 0, Logger("d"));
    MouseTo(50, 50);
    Log();
    // CaptureMouse returns the previous holder, and -1 means there was none.
    EXPECT_EQ(Ui()->CaptureMouse(c), -1);
    EXPECT_EQ(Ui()->GetMouseCapture(), c);
    MouseTo(250, 50);
    EXPECT_EQ(Log(), "") << "no in or out while captured";
    Send(MSG_MOUSE_DOWN, UI_BUTTON_LEFT);
    // The position stays relative to c although x 250 is far outside its width of 100.
    EXPECT_EQ(Log(), "c:OnMouseLButtonDown:250,50," + std::to_string(c));
    EXPECT_EQ(C(d)->calls[SLOT_LBUTTON_DOWN], 0);
    EXPECT_EQ(Ui()->CaptureMouse(-1), c);
    // The release tells c that the mouse is gone; d, which is now under the mouse, logs no entry
    // at this point.
    EXPECT_EQ(Log(), "c:OnMouseOut:" + std::to_string(c));
    EXPECT_EQ(C(c)->calls[SLOT_RELEASE_CAPTURE], 1);
    W(d)->SetStyle(WS_NOT_MOUSE_REACT);
    EXPECT_EQ(Ui()->CaptureMouse(d), -1) << "a window that does not react to the mouse";
    // A refusal returns -1, just as a first capture does, so the holder has to be checked as well.
    EXPECT_EQ(Ui()->GetMouseCapture(), -1);
}

TEST_F(UiInputTest, FocusAndTheGamepadSwitch)
{
    const i32 w = MakeWnd(0, 0, 10, 10);
    const i32 locked = MakeWnd(0, 0, 10, 10);
    W(locked)->SetStyle(WS_NOT_KB_REACT);
    EXPECT_EQ(Ui()->SetKeyboardFocus(locked), -1);
    // The -1 shows that the refused window before it did not become the focus; the count below
    // proves that this call succeeded.
    EXPECT_EQ(Ui()->SetKeyboardFocus(w), -1);
    EXPECT_EQ(C(w)->calls[SLOT_OBTAIN_FOCUS], 1);
    struct Case {
        const char* joy;
        int keys;
        int pad;
    };
    // Value 0 passes only keys, 1 only gamepad buttons and 2 both.
    const Case cases[] = {{"0", 1, 0}, {"1", 0, 1}, {"2", 1, 1}};
    for (const Case& c : cases) {
        SetVar("ui_joy", c.joy);
        C(w)->calls.clear();
        Send(MSG_KEY_DOWN, 40);
        Send(MSG_INPUT_BUTTON_DOWN, 227);
        EXPECT_EQ(C(w)->calls[SLOT_KEY_DOWN], c.keys) << "ui_joy " << c.joy;
        EXPECT_EQ(C(w)->calls[SLOT_JOY_KEY_DOWN], c.pad) << "ui_joy " << c.joy;
    }
    // In the last case both messages arrive, and the gamepad button was sent second.
    EXPECT_EQ(C(w)->last.key, 227);
    EXPECT_EQ(Ui()->SetKeyboardFocus(-1), w);
    EXPECT_EQ(C(w)->calls[SLOT_LOST_FOCUS], 1);
    // Hiding the focus window's parent takes the focus away.
    const i32 parent = MakeWnd(0, 0, 50, 50);
    const i32 child = MakeWnd(0, 0, 5, 5, parent);
    EXPECT_EQ(Ui()->SetKeyboardFocus(child), -1);
    EXPECT_TRUE(Ui()->HideWindow(parent));
    EXPECT_EQ(Ui()->GetKeyboardFocus(), -1);
}

TEST_F(UiInputTest, CursorsFollowTheWindowUnderTheMouse)
{
    FakeResources::Entry* unused = nullptr;
    (void)unused;
    m_resources->Add("default", UIRES_CURSOR);
    m_resources->Add("hand", UIRES_CURSOR);
    Ui()->EnableDXCursor(false);
    Ui()->SetDefaultCursor("default");
    EXPECT_EQ(UiEval("UIM:GetDefaultCursorName()"), "default");
    const i32 plain = MakeWnd(0, 0, 100, 100);
    const i32 hidden = MakeWnd(200, 0, 100, 100);
    // A window with its cursor disabled shows none at all; it does not fall back to the default.
    W(hidden)->SetCursorEnabled(false);
    const i32 hand = MakeWnd(400, 0, 100, 100);
    W(hand)->SetCursor(m_resources->GetHandleByName("hand", UIRES_CURSOR));
    (void)plain;
    struct Case {
        float x;
        const char* cursor;
    };
    // The last step returns to the first window, to see that the default replaces the hand again.
    const Case cases[] = {{50, "default"}, {250, "nil"}, {450, "hand"}, {50, "default"}};
    for (const Case& c : cases) {
        MouseTo(c.x, 50);
        Frame();
        EXPECT_EQ(UiEval("UIM:GetCurrentCursorName()"), c.cursor) << c.x;
    }
    Ui()->EnableCursor(false);
    Frame();
    EXPECT_EQ(UiEval("UIM:GetCurrentCursorName()"), "nil");
    Ui()->EnableCursor(true);
    Ui()->SetDefaultCursor("");
    EXPECT_EQ(UiEval("UIM:GetDefaultCursorName()"), "nil");
    Frame();
    // The hand was on show at x 450 and then left, so a higher count would mean that showing it
    // had kept a reference.
    EXPECT_EQ(m_resources->Find("hand")->refs, 2) << "the manager's own and the window's, nothing leaked";
}

TEST_F(UiInputTest, TooltipDelayAndLifeTime)
{
    ASSERT_EQ(Ui()->CreateUiObj("TooltipWnd", true, UI_HANDLE_TOOLTIP), UI_HANDLE_TOOLTIP);
    const i32 w = MakeWnd(0, 0, 100, 100);
    W(w)->SetTooltip("Start a new game");
    // This window has no tooltip text; moving onto it must hide the tooltip.
    MakeWnd(200, 0, 100, 100);
    SetVar("ui_tooltipDelay", "0");
    SetVar("ui_tooltipLifeTime", "-1");
    MouseTo(50, 50);
    EXPECT_TRUE(Ui()->IsTooltipShown()) << "shown on the hover change itself";
    EXPECT_TRUE(Ui()->IsWindowOnScreen(UI_HANDLE_TOOLTIP));
    EXPECT_STREQ(static_cast<TooltipWnd*>(W(UI_HANDLE_TOOLTIP))->GetText(), "Start a new game");
    for (int i = 0; i < 100; ++i)
        Frame(0.1f);
    EXPECT_TRUE(Ui()->IsTooltipShown()) << "a negative life time keeps it";
    MouseTo(250, 50);
    EXPECT_FALSE(Ui()->IsTooltipShown());
    EXPECT_FALSE(Ui()->IsWindowOnScreen(UI_HANDLE_TOOLTIP));

    SetVar("ui_tooltipDelay", "0.5");
    SetVar("ui_tooltipLifeTime", "1");
    MouseTo(50, 50);
    EXPECT_FALSE(Ui()->IsTooltipShown());
    // Six frames make 0.6 s, one frame beyond the delay of 0.5 s. The eleven below make 1.1 s, one
    // frame beyond the life time of 1 s, so rounding in the summed times cannot decide the result.
    for (int i = 0; i < 6; ++i)
        Frame(0.1f);
    EXPECT_TRUE(Ui()->IsTooltipShown());
    for (int i = 0; i < 11; ++i)
        Frame(0.1f);
    EXPECT_FALSE(Ui()->IsTooltipShown());
}

} // namespace
} // namespace zel::test
