// Keyboard activation among a window's children: navigation keys, Tab, clicks that
// activate, the default child and the input still bubbling to the parent.
#include "kernel/InputSystem.h"
#include "kernel/KeyBindings.h"
#include "support/TestUtil.h"
#include "ui/UiTestUtil.h"

namespace zel::test {
namespace {

const char* const INPUT_BASE = R"(
UI = { NUM_EVENTS = 40 }
)";

// A panel holds A, B and C in one column, inside an outer window whose script logs key presses.
// Press sends a key and reads the focus back; the tests change styles, order and focus between
// presses.
class WndInputTest : public UiTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartUi(INPUT_BASE));
        // The panel's own handler navigates; the scripted window around it logs what bubbles.
        const i32 outer = MakeWnd(0, 0, 600, 600, 0, "{ F_OnKeyboardKeyDown = function(self, k) LOG[#LOG + 1] = 'outer' .. k end }");
        m_panel = MakeWnd(0, 0, 500, 500, outer);
        const char* names[] = {"A", "B", "C"};
        for (int i = 0; i < 3; ++i) {
            m_kids[i] = MakeWnd(0, 50.0f * i, 100, 40, m_panel);
            W(m_kids[i])->SetName(names[i]);
            W(m_kids[i])->SetActivationOrder(i);
        }
        W(m_panel)->SetStyle(WS_CHANGE_ACTIVE_BY_UD);
        // The tests need the built-in key and click handling, which CountingWnd runs with this
        // flag set. The static_cast holds as long as MakeWnd creates CountingWnd objects.
        for (i32 h : {outer, m_panel, m_kids[0], m_kids[1], m_kids[2]})
            static_cast<CountingWnd*>(W(h))->baseHandlers = true;
    }
    void TearDown() override
    {
        // Shift is kept by the input system, not by the fixture; left down, it would turn Tab into
        // Shift+Tab for a later test.
        if (InputSystem* input = InputSystem::Get())
            input->SetKeyDown(KEY_SHIFT, false);
        UiTest::TearDown();
    }
    // The focused child's name after a key press ("-" for none of them).
    std::string Press(i32 key)
    {
        Ui()->OnKeyboardKey(key, true);
        Ui()->OnKeyboardKey(key, false);
        const Wnd* f = W(Ui()->GetKeyboardFocus());
        return f && f->GetParent() == W(m_panel) ? f->GetName() : "-";
    }
    i32 m_panel = -1;
    i32 m_kids[3] = {};
};

TEST_F(WndInputTest, ArrowsAndTabWalkTheActivationOrder)
{
    const i32 DOWN = 40, UP = 38, RIGHT = 39;
    Ui()->SetKeyboardFocus(m_kids[0]);
    EXPECT_EQ(Press(DOWN), "B");
    EXPECT_EQ(Press(DOWN), "C");
    EXPECT_EQ(Press(DOWN), "C") << "the end without wrapping";
    EXPECT_EQ(Press(RIGHT), "C") << "left and right are not enabled";
    // The log holds the three Downs, including the one that moved nothing, and the Right: moving
    // the focus does not use the key up.
    EXPECT_EQ(Log(), "outer40;outer40;outer40;outer39") << "the parent still hears every key";
    W(m_panel)->SetStyle(WS_CHANGE_ACTIVE_BY_UD | WS_CHANGE_ACTIVE_CYCLED);
    EXPECT_EQ(Press(DOWN), "A");
    EXPECT_EQ(Press(UP), "C") << "up from the first wraps to the last";
    W(m_panel)->SetStyle(0);
    Ui()->SetKeyboardFocus(m_kids[0]);
    EXPECT_EQ(Press(KEY_TAB), "B") << "Tab needs no style";
    InputSystem::Get()->SetKeyDown(KEY_SHIFT, true);
    EXPECT_EQ(Press(KEY_TAB), "A") << "Shift+Tab goes back";
    EXPECT_EQ(Press(KEY_TAB), "A") << "and stops at the first";
}

TEST_F(WndInputTest, ChildrenOutOfTheOrderAreSkipped)
{
    // Order -1 takes B out of the walk. Further down B gets order 1 back, so that WS_NOT_KB_REACT
    // alone is the reason for skipping it.
    W(m_kids[1])->SetActivationOrder(-1);
    Ui()->SetKeyboardFocus(m_kids[0]);
    EXPECT_EQ(Press(40), "C");
    W(m_kids[1])->SetActivationOrder(1);
    W(m_kids[1])->SetStyle(WS_NOT_KB_REACT);
    Ui()->SetKeyboardFocus(m_kids[0]);
    EXPECT_EQ(Press(40), "C");
    EXPECT_EQ(W(m_panel)->GetNextActivatableChild(nullptr, true, false), W(m_kids[0]));
}

TEST_F(WndInputTest, ClicksActivateAndTheDefaultChildTakesTheFocus)
{
    W(m_kids[1])->SetStyle(WS_ACTIVATE_ON_LMOUSE_CLICK | WS_NOT_KB_REACT);
    W(m_panel)->SetStyle(WS_ACTIVATE_ON_LMOUSE_CLICK);
    // B covers y 50 to 90, so the click lands on it. B asks for activation but refuses the
    // keyboard, and the focus goes up to the panel.
    MouseTo(10, 60);
    Send(MSG_MOUSE_DOWN, UI_BUTTON_LEFT);
    Send(MSG_MOUSE_UP, UI_BUTTON_LEFT);
    EXPECT_EQ(Ui()->GetKeyboardFocus(), m_panel) << "the nearest ancestor that takes the focus";

    LogCapture log;
    W(m_panel)->ActivateChild(W(m_kids[1]));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "WS_NOT_KB_REACT"));
    const i32 stranger = MakeWnd(0, 0, 1, 1);
    W(m_panel)->ActivateChild(W(stranger));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "the window is not child of this"));
    EXPECT_EQ(Ui()->GetKeyboardFocus(), m_panel);

    // Redirecting to a default child that does not exist keeps the focus.
    W(m_panel)->SetStyle(WS_REDIRECT_ACTIVATION_TO_CHILDREN);
    // The new default applies at once because the panel holds the focus and redirects. Below, the
    // focus is cleared before the panel gets it again, so that the redirect is tested on a fresh
    // change of focus.
    W(m_panel)->SetDefaultActivatableChild("C");
    EXPECT_EQ(Ui()->GetKeyboardFocus(), m_kids[2]) << "set while focused and redirecting";
    Ui()->SetKeyboardFocus(UI_HANDLE_NONE);
    Ui()->SetKeyboardFocus(m_panel);
    EXPECT_EQ(Ui()->GetKeyboardFocus(), m_kids[2]);
    W(m_panel)->SetDefaultActivatableChild("nobody");
    Ui()->SetKeyboardFocus(UI_HANDLE_NONE);
    Ui()->SetKeyboardFocus(m_panel);
    EXPECT_EQ(Ui()->GetKeyboardFocus(), m_panel);
    // A null child takes the focus back only from a direct child.
    Ui()->SetKeyboardFocus(m_kids[0]);
    // The root is an ancestor of A but not its parent, so a null child leaves the focus alone
    // here; the same call on the panel takes it back.
    W(UI_HANDLE_ROOT)->ActivateChild(nullptr);
    EXPECT_EQ(Ui()->GetKeyboardFocus(), m_kids[0]);
    W(m_panel)->ActivateChild(nullptr);
    EXPECT_EQ(Ui()->GetKeyboardFocus(), m_panel) << "back to the panel, whose default child is missing";
}

} // namespace
} // namespace zel::test
