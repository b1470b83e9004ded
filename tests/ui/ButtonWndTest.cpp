// The push button: press state and appearance from the mouse, the click keys its style
// names and the pad's OK keys; the style texts of its "btnStyle" property; and its input
// still bubbling to the parent.
#include "support/TestUtil.h"
#include "ui/UiTestUtil.h"
#include "ui/windows/ButtonWnd.h"

namespace zel::test {
namespace {

// Only the UI table is set here, as SetUp makes the windows itself through MakeWnd.
const char* const BUTTON_BASE = R"(
UI = { NUM_EVENTS = 40 }
)";

// The button covers x 100 to 200 and y 100 to 140 inside a 400 by 400 parent, so a pointer can be
// on the parent yet off the button. Handles are kept, and B() looks the button up anew on each
// call.
class ButtonWndTest : public UiTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartUi(BUTTON_BASE));
        // The parent's handler logs key and target, which is how a test sees that a key the button
        // handled still reached its parent.
        m_parent = MakeWnd(0, 0, 400, 400, 0,
                           "{ F_OnKeyboardKeyDown = function(self, k, t) LOG[#LOG + 1] = 'key' .. k .. ':' .. t end }");
        m_button = MakeWnd(100, 100, 100, 40, m_parent, "", "ButtonWnd");
        // The tests use B() without checking it, so a window of the wrong class has to stop them
        // here.
        ASSERT_NE(B(), nullptr);
    }
    ButtonWnd* B() { return DynamicCast<ButtonWnd>(Ui()->GetUiObj(m_button)); }
    i32 m_parent = -1;
    i32 m_button = -1;
};

TEST_F(ButtonWndTest, InputAndStyleGiveStateAndAppearance)
{
    struct Case {
        const char* what;
        i32 slot;
        i32 key;
        u32 btnStyle;
        u32 windowStyle;
        bool pointerInside;
        i32 state;
        i32 appearance;
    };
    const u32 APP = WS_ENABLE_APPEARANCES;
    const u32 ALL = BS_ENTER_AS_CLICK | BS_SPACE_AS_CLICK | BS_JOY_OK_AS_CLICK;
    // Neighbouring rows differ in little, so each shows one rule. Releasing Space with the pointer
    // at (10, 10) gives state 0, and the same release at (150, 120) gives state 1. In the last two
    // rows the state is 2 as for any press, and only the appearance gives way: to BA_GRAYED, or to
    // BA_NORMAL without WS_ENABLE_APPEARANCES.
    const Case cases[] = {
        {"left button down", SLOT_LBUTTON_DOWN, 0, 0, APP, true, 2, BA_PRESSED},
        {"left button up", SLOT_LBUTTON_UP, 0, 0, APP, true, 1, BA_OVERROLED},
        {"pointer in", SLOT_MOUSE_IN, 0, 0, APP, true, 1, BA_OVERROLED},
        {"pointer out", SLOT_MOUSE_OUT, 0, 0, APP, false, 0, BA_NORMAL},
        {"Enter with its style", SLOT_KEY_DOWN, 13, BS_ENTER_AS_CLICK, APP, false, 2, BA_PRESSED},
        {"Enter without", SLOT_KEY_DOWN, 13, BS_SPACE_AS_CLICK, APP, false, 0, BA_NORMAL},
        {"Space with its style", SLOT_KEY_DOWN, 32, BS_SPACE_AS_CLICK, APP, false, 2, BA_PRESSED},
        {"Space up, pointer outside", SLOT_KEY_UP, 32, ALL, APP, false, 0, BA_NORMAL},
        {"Space up, pointer inside", SLOT_KEY_UP, 32, ALL, APP, true, 1, BA_OVERROLED},
        {"pad A", SLOT_JOY_KEY_DOWN, 237, BS_JOY_OK_AS_CLICK, APP, false, 2, BA_PRESSED},
        {"joy1", SLOT_JOY_KEY_DOWN, 241, BS_JOY_OK_AS_CLICK, APP, false, 2, BA_PRESSED},
        {"pad A without its style", SLOT_JOY_KEY_DOWN, 237, BS_ENTER_AS_CLICK, APP, false, 0, BA_NORMAL},
        {"Space is not a pad key", SLOT_JOY_KEY_DOWN, 32, ALL, APP, false, 0, BA_NORMAL},
        {"grayed", SLOT_LBUTTON_DOWN, 0, 0, APP | WS_GRAYED, true, 2, BA_GRAYED},
        {"no appearances", SLOT_LBUTTON_DOWN, 0, 0, 0, true, 2, BA_NORMAL},
    };
    for (const Case& c : cases) {
        ButtonWnd* b = B();
        b->SetStyle(c.windowStyle);
        b->SetBtnStyle(c.btnStyle);
        // One button serves all rows. Without this reset "Enter without" would still find the
        // state 2 left by "Enter with its style".
        b->OnInput(SLOT_MOUSE_OUT, UiInputArgs{}); // state 0
        // The pointer is placed before the input, because a key going up takes its new state from
        // where the pointer is.
        MouseTo(c.pointerInside ? 150.0f : 10.0f, c.pointerInside ? 120.0f : 10.0f);
        UiInputArgs a;
        a.key = c.key;
        a.target = m_button;
        EXPECT_FALSE(b->OnInput(c.slot, a)) << c.what << ": the input bubbles on";
        EXPECT_EQ(b->GetMouseState(), c.state) << c.what;
        EXPECT_EQ(b->GetCurrentAppearance(), c.appearance) << c.what;
    }
}

TEST_F(ButtonWndTest, TheFocusedButtonShowsItsFocusedAppearanceAndKeysBubble)
{
    ButtonWnd* b = B();
    b->SetBtnStyle(BS_ENTER_AS_CLICK);
    Ui()->SetKeyboardFocus(m_button);
    EXPECT_EQ(b->GetCurrentAppearance(), BA_NORMAL_FOCUSED);
    // This goes through the manager to the focused window, not straight into OnInput as in the
    // table above, so the route by focus is tested too.
    Ui()->OnKeyboardKey(13, true);
    EXPECT_EQ(b->GetCurrentAppearance(), BA_PRESSED_FOCUSED);
    EXPECT_EQ(Log(), "key13:" + std::to_string(m_button)) << "the parent learns which button";
    // Taking WS_NOT_MOUSE_REACT drops the press.
    b->SetStyle(b->GetStyle() | WS_NOT_MOUSE_REACT);
    EXPECT_EQ(b->GetMouseState(), 0);
    // Appearance names and their fallbacks.
    EXPECT_EQ(b->GetAppearanceByName("BA_PRESSED_FOCUSED"), BA_PRESSED_FOCUSED);
    // An unknown name gives 7, a number that has no name of its own, so a caller cannot test for
    // -1 to find a failed lookup.
    EXPECT_EQ(b->GetAppearanceByName("ba_pressed"), 7) << "exact names only";
    EXPECT_EQ(b->GetAppearanceName(7), nullptr);
    // Indexed by appearance number: each entry is the appearance to fall back to, and -1 ends the
    // chain. It needs an entry for every value below BA_COUNT, or the loop reads past its end.
    const i32 parents[] = {-1, BA_OVERROLED, BA_NORMAL, BA_NORMAL_FOCUSED, BA_OVERROLED, BA_PRESSED, BA_NORMAL};
    for (i32 a = 0; a < BA_COUNT; ++a)
        EXPECT_EQ(b->GetParentAppearance(a), parents[a]) << a;
}

TEST_F(ButtonWndTest, StyleTextsReadNamesAndWriteThemBack)
{
    struct Case {
        const char* text;
        u32 style;
    };
    // Enter is 1, Space 2 and the pad's OK 4, so the first row gives 2 + 4 = 6. Any run of blanks,
    // tabs or line ends separates names. In the second row the lower-case name is skipped and only
    // 4 remains.
    const Case cases[] = {
        {"BS_SPACE_AS_CLICK  BS_JOY_OK_AS_CLICK", 6},
        {"bs_space_as_click BS_JOY_OK_AS_CLICK", 4},
        {"\tBS_ENTER_AS_CLICK\r\nBS_SPACE_AS_CLICK\n", 3},
        {"", 0},
        {"NOPE", 0},
    };
    ButtonWnd* b = B();
    for (const Case& c : cases) {
        Variant v;
        v.SetString(c.text);
        // Unknown names do not make the call fail. The text replaces the old style, so the empty
        // row turns the 3 before it into 0.
        ASSERT_TRUE(b->SetProperty(BTN_PROP_STYLE, v, 1024, 768));
        EXPECT_EQ(b->GetBtnStyle(), c.style) << c.text;
    }
    Variant n;
    n.SetInt(5);
    b->SetProperty(BTN_PROP_STYLE, n, 1024, 768);
    EXPECT_EQ(b->GetBtnStyle(), 5u) << "a number is the style";
    Variant out;
    ASSERT_TRUE(b->GetProperty(BTN_PROP_STYLE, out));
    // 5 is 1 + 4, written back as the Enter and pad names with one space between them.
    EXPECT_STREQ(out.ToString(), "BS_ENTER_AS_CLICK BS_JOY_OK_AS_CLICK");
    // Only the first 32 words count.
    std::string many;
    for (int i = 0; i < 32; ++i)
        many += "X ";
    // Unknown words use up the limit too: 32 times X leaves the Enter name as word 33, which is
    // not read.
    EXPECT_EQ(ParseStyleText((many + "BS_ENTER_AS_CLICK").c_str(), ButtonStyleNames()), 0u);
    EXPECT_EQ(b->GetPropertyId("btnStyle"), BTN_PROP_STYLE);
    EXPECT_EQ(b->GetPropertyId("rect"), WND_PROP_RECT) << "the base window's properties after the button's";
}

TEST_F(ButtonWndTest, ScriptsReadAndChangeTheStyle)
{
    const std::string self = "SystemGetGlobalObject('UiManager'):GetUiObjByHandle(" + std::to_string(m_button) + ")";
    // The style goes from 1 to 1 + 4 = 5, and taking 1 away leaves 4.
    ASSERT_TRUE(RunUiLua("local b = " + self + "; b:SetBtnStyle(1); b:AddBtnStyle(4); b:RemoveBtnStyle(1)"));
    EXPECT_EQ(B()->GetBtnStyle(), 4u);
    EXPECT_EQ(UiEval(self + ":HasBtnStyle(4)"), "true");
    EXPECT_EQ(UiEval(self + ":GetMouseState()"), "0");
    EXPECT_EQ(UiEval(self + ":GetWidth()"), "100") << "the window's methods still answer";
}

} // namespace
} // namespace zel::test
