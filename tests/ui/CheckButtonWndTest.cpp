// Check and radio buttons: check-style normalisation, toggling by the input its style
// names, the appearance of the pair states, the check events, and radio groups under one
// parent.
#include "support/TestUtil.h"
#include "ui/UiTestUtil.h"
#include "ui/windows/CheckButtonWnd.h"

namespace zel::test {
namespace {

// The check event carries a boolean, hence tostring. The radio event carries its state as a
// number, which is joined to the text directly and logs as 1 or 0.
const char* const CHECK_BASE = R"(
UI = { NUM_EVENTS = 40 }
Watcher = { def = { className = 'Wnd', props = { name = 'Watcher' } },
    F_OnEventBtnCheck = function(self, sender, src, on) LOG[#LOG + 1] = 'check:' .. src .. ':' .. tostring(on) end,
    F_OnEventBtnRadioCheck = function(self, sender, src, on, parent, group)
        LOG[#LOG + 1] = 'radio' .. sender .. ':' .. src .. ':' .. on .. ':' .. group end }
)";

class CheckButtonWndTest : public UiTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartUi(CHECK_BASE));
        const i32 watcher = Ui()->CreateUiObjFromScript("Watcher");
        // The tests read events only through the Watcher's log, so a failed subscription has to
        // stop them here.
        ASSERT_TRUE(Ui()->SubscribeUiObjOnEvent(watcher, 15));
        ASSERT_TRUE(Ui()->SubscribeUiObjOnEvent(watcher, 16));
        m_parent = MakeWnd(0, 0, 400, 400);
    }
    // Gives null when the window is not of class T, so callers check the result before use.
    template <class T>
    T* Make(const char* cls, i32 parent)
    {
        return DynamicCast<T>(Ui()->GetUiObj(MakeWnd(10, 10, 50, 20, parent, "", cls)));
    }
    i32 m_parent = -1;
};

TEST_F(CheckButtonWndTest, CheckStylesKeepOneBitOfEachPair)
{
    // The eight bits form four pairs. A pair with no bit set gets its upper one, so 0 becomes
    // 0xAA. A pair with both set keeps its lower one, so 0x3 becomes 0x1 while the other three
    // pairs are filled with 0x8, 0x20 and 0x80.
    EXPECT_EQ(NormaliseCheckStyle(0), 0xAAu);
    EXPECT_EQ(NormaliseCheckStyle(0x3), 0x1u | 0x8 | 0x20 | 0x80);
    CheckButtonWnd* b = Make<CheckButtonWnd>("CheckButtonWnd", m_parent);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetCheckStyle(), 0u) << "the initial style is not normalised";
    b->SetCheckStyle(0);
    EXPECT_EQ(b->GetCheckStyle(), 0xAAu);
    // 0xAA | 0x5 is 0xAF. The two low pairs are now full and keep their lower bits, 0x5, and the
    // two high pairs stay 0xA0.
    b->SetCheckStyle(b->GetCheckStyle() | 0x5);
    EXPECT_EQ(b->GetCheckStyle(), 0xA5u);
    Variant text;
    text.SetString("CHS_CHECK_ON_MOUSE_DOWN  CHS_CHECK_ON_JOY_OK_DOWN");
    ASSERT_TRUE(b->SetProperty(CHECK_PROP_STYLE, text, 1024, 768));
    // The text names a bit of the first and the last pair. The middle two are filled with their
    // upper bits, so a style read from text is normalised as well.
    EXPECT_EQ(b->GetCheckStyle(), 0x1u | 0x8 | 0x20 | 0x40);
}

TEST_F(CheckButtonWndTest, InputTogglesByTheCheckStyleAndPostsEvents)
{
    CheckButtonWnd* b = Make<CheckButtonWnd>("CheckButtonWnd", m_parent);
    ASSERT_NE(b, nullptr);
    // The source is 1 for the mouse, 0 for the keyboard and 3 for the pad. It is compared only in
    // rows that toggle.
    struct Case {
        const char* what;
        u32 checkStyle;
        i32 slot;
        i32 key;
        bool toggles;
        i32 src;
    };
    // 0xAA toggles on release for each kind of input. 0xFF is normalised to 0x55, which toggles on
    // press, yet pad B still does nothing because 238 is not an OK key.
    const Case cases[] = {
        {"initial style: no toggling", 0, SLOT_LBUTTON_UP, 0, false, 1},
        {"mouse down", CHS_CHECK_ON_MOUSE_DOWN, SLOT_LBUTTON_DOWN, 0, true, 1},
        {"mouse up", 0xAA, SLOT_LBUTTON_UP, 0, true, 1},
        {"Space down without the button style", CHS_CHECK_ON_SPACE_DOWN, SLOT_KEY_DOWN, 32, true, 0},
        {"Enter up", 0xAA, SLOT_KEY_UP, 13, true, 0},
        {"Enter down with the up style", 0xAA, SLOT_KEY_DOWN, 13, false, 0},
        {"pad OK up", 0xAA, SLOT_JOY_KEY_UP, 241, true, 3},
        {"pad B", 0xFF, SLOT_JOY_KEY_DOWN, 238, false, 3},
    };
    for (const Case& c : cases) {
        // SetCheckStyle(0) would store 0xAA, and the left button going up would then toggle.
        if (c.checkStyle != 0) // the first case keeps the new button's raw 0
            b->SetCheckStyle(c.checkStyle);
        // The check state carries over from row to row, so each expectation is relative to it and
        // both directions get tested.
        const bool before = b->IsChecked();
        UiInputArgs a;
        a.key = c.key;
        EXPECT_FALSE(b->OnInput(c.slot, a)) << c.what;
        EXPECT_EQ(b->IsChecked(), c.toggles ? !before : before) << c.what;
        // The event is posted, not sent at once, and reaches the Watcher when a frame runs.
        Frame();
        EXPECT_EQ(Log(), c.toggles ? "check:" + std::to_string(c.src) + ":" + (before ? "false" : "true") : "")
            << c.what;
    }
    // No change, no event.
    const bool now = b->IsChecked();
    // The source differs from earlier ones, but only a change of state posts an event.
    b->Check(now, 5);
    Frame();
    EXPECT_EQ(Log(), "");
    // Appearances of the pair states.
    b->Check(true, -1);
    b->SetStyle(WS_ENABLE_APPEARANCES | WS_GRAYED);
    EXPECT_EQ(b->GetCurrentAppearance(), CBA_GRAYED_CHECKED);
    b->SetStyle(WS_ENABLE_APPEARANCES);
    b->OnInput(SLOT_MOUSE_IN, UiInputArgs{});
    EXPECT_EQ(b->GetCurrentAppearance(), CBA_OVERROLED_CHECKED);
    b->SetStyle(0);
    EXPECT_EQ(b->GetCurrentAppearance(), 1) << "without appearances: checked is 1";
    // Without WS_ENABLE_APPEARANCES there are just two appearances, 0 for unchecked and 1 for
    // checked.
    EXPECT_EQ(b->GetNumAppearances(), 2);
    EXPECT_EQ(b->GetAppearanceByName("CBA_GRAYED_CHECKED"), CBA_GRAYED_CHECKED);
    EXPECT_EQ(b->GetAppearanceByName("nope"), CBA_COUNT);
    // The fallback chain runs from overroled focused to normal focused to overroled, and stays
    // among the checked appearances.
    EXPECT_EQ(b->GetParentAppearance(CBA_OVERROLED_FOCUSED_CHECKED), CBA_NORMAL_FOCUSED_CHECKED);
    EXPECT_EQ(b->GetParentAppearance(CBA_NORMAL_FOCUSED_CHECKED), CBA_OVERROLED_CHECKED);
}

TEST_F(CheckButtonWndTest, RadioGroupsAreExclusiveUnderOneParentOnly)
{
    const i32 other = MakeWnd(0, 0, 400, 400);
    RadioButtonWnd* a = Make<RadioButtonWnd>("RadioButtonWnd", m_parent);
    RadioButtonWnd* b = Make<RadioButtonWnd>("RadioButtonWnd", m_parent);
    RadioButtonWnd* elsewhere = Make<RadioButtonWnd>("RadioButtonWnd", other);
    RadioButtonWnd* loose = Make<RadioButtonWnd>("RadioButtonWnd", m_parent);
    ASSERT_TRUE(a && b && elsewhere && loose);
    // The fourth button, loose, is left out on purpose, so that it has no group.
    for (RadioButtonWnd* r : {a, b, elsewhere})
        r->SetGroupId(3);
    b->Check(true, -1);
    elsewhere->Check(true, -1);
    loose->Check(true, -1);
    Frame();
    // Reading the log empties it, which drops the events of the setup above.
    Log();
    // A radio button with the initial style checks on the left button going up, never unchecks.
    a->OnInput(SLOT_LBUTTON_UP, UiInputArgs{});
    EXPECT_TRUE(a->IsChecked());
    a->OnInput(SLOT_LBUTTON_UP, UiInputArgs{});
    EXPECT_TRUE(a->IsChecked()) << "input only checks";
    Frame();
    EXPECT_FALSE(b->IsChecked()) << "the group's other button yields";
    EXPECT_TRUE(elsewhere->IsChecked()) << "another parent's group is its own";
    EXPECT_TRUE(loose->IsChecked()) << "no group, no exclusivity";
    // Another frame runs before the log is read, so that events posted during the last one are
    // delivered too.
    Frame();
    // Two clicks on a give just one event from it, as the second changes nothing. The event of b
    // carries source 1, the mouse, though b itself was not clicked.
    EXPECT_EQ(Log(), "radio" + std::to_string(a->GetUiHandle()) + ":1:1:3;radio" + std::to_string(b->GetUiHandle()) +
                         ":1:0:3")
        << "the yielding button reports the source of the check";

    // A checked button joining a parent whose group already has one yields at once.
    RadioButtonWnd* late = Make<RadioButtonWnd>("RadioButtonWnd", other);
    ASSERT_NE(late, nullptr);
    // Its first parent already has a checked button in group 3. Taken out of it, late can be
    // checked and given that group with no rival near.
    late->UnlinkFromParent(true);
    late->Check(true, -1);
    late->SetGroupId(3);
    Frame();
    Log();
    // Both a and late are checked in group 3 at this point. The button already there keeps its
    // check and the newcomer loses its own.
    ASSERT_TRUE(W(m_parent)->AddChild(late, false, true));
    EXPECT_FALSE(late->IsChecked());
    EXPECT_TRUE(a->IsChecked());
    Frame();
    // The source is -1, as no input caused the change.
    EXPECT_EQ(Log(), "radio" + std::to_string(late->GetUiHandle()) + ":-1:0:3");
}

} // namespace
} // namespace zel::test
