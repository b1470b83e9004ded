// The combo box: the list's height from its items between the minimum and the maximum,
// the box's height from the list or the demo, opening and closing through the box, the
// drop button and the demo, activation of an item, hiding, and a box missing its demo.
#include "support/TestUtil.h"
#include "ui/UiTestUtil.h"
#include "ui/windows/CheckButtonWnd.h"
#include "ui/windows/ComboBoxWnd.h"
#include "ui/windows/StringList.h"

namespace zel::test {
namespace {

// Lengths in definitions are written for 1280 x 960 here: vertical ones scale by 0.8.
const char* const COMBO_BASE = R"(
UI = { NUM_EVENTS = 40 }
Watcher = { def = { className = 'Wnd', props = { name = 'Watcher' } },
    F_OnEventComboOpen = function(self, sender, open) LOG[#LOG + 1] = 'open:' .. tostring(open) end,
    F_OnEventComboItemActivated = function(self, sender, src, idx) LOG[#LOG + 1] = 'act' .. src .. ':' .. idx end,
    F_OnEventBtnCheck = function(self, sender, src, on) LOG[#LOG + 1] = 'check' .. src .. ':' .. tostring(on) end }
Demo = { def = { className = 'Wnd', props = { name = 'demo', rectAbs = Quat(0, 0, 100, 20) },
                 layers = { { layerType = 2 } } } }
Drop = { def = { className = 'CheckButtonWnd', props = { name = 'dropBtn', rectAbs = Quat(100, 0, 20, 20),
                 checkStyle = 'CHS_CHECK_ON_MOUSE_DOWN' } } }
Items = { def = { className = 'StringList', props = { name = 'list', rectAbs = Quat(0, 24, 120, 50),
                  spaceBwItems = 2.5, clientTop = 3.75, clientBottom = 6.25 } },
          F_MeasureItem = function(self, i) return 20 end }
Combo = { def = { className = 'ComboBoxWnd', props = { name = 'Combo', rectAbs = Quat(50, 50, 120, 20),
                  maxListHeight = 1250, spaceBwListAndBottom = 5, spaceBwDemoAndBottom = 2.5 },
                  children = { 'Demo', 'Drop', 'Items' } } }
NoDemo = { def = { className = 'ComboBoxWnd', props = { name = 'NoDemo' }, children = { 'Drop' } } }
)";

// With the vertical scale of 0.8 the definition gives a maximum list height of 1000, 4 below the
// list, 2 below the demo, 2 between items, and 3 and 5 at the list's client top and bottom. The
// rectAbs values are not scaled, so the demo stays 20 high and the list starts at 24.
class ComboBoxWndTest : public UiTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartUi(COMBO_BASE));
        const i32 watcher = Ui()->CreateUiObjFromScript("Watcher");
        for (i32 e : {i32{EV_COMBO_OPEN}, EV_COMBO_ITEM_ACTIVATED, EV_BTN_CHECK})
            ASSERT_TRUE(Ui()->SubscribeUiObjOnEvent(watcher, e));
        m_combo = DynamicCast<ComboBoxWnd>(Ui()->GetUiObj(Ui()->CreateUiObjFromScript("Combo")));
        ASSERT_NE(m_combo, nullptr);
        W(0)->AddChild(m_combo, false, true);
        // PostLoad is what finds the box's parts among its children, so the list and the drop
        // button are checked only after it.
        m_combo->PostLoad();
        ASSERT_NE(m_combo->GetList(), nullptr);
        ASSERT_NE(m_combo->GetDropButton(), nullptr);
    }
    // Runs two frames because one event can cause another: the drop button's check event makes the
    // box open or close, which posts an event of its own. Reading the log also empties it, so
    // tests call this to discard earlier events.
    std::string Events()
    {
        Frame();
        Frame();
        return Log();
    }
    // Each new item must get the index i, so the box has to be empty before. A failed ASSERT here
    // leaves only this helper, and the calling test goes on.
    void Fill(int n)
    {
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(m_combo->AddItem(("item" + std::to_string(i)).c_str()), i);
    }
    // Bubbling is imitated by hand: the target gets the press first, then the box. The target
    // handle stays the same in both calls, which lets the box tell its demo from its own area.
    void Press(Wnd* target)
    {
        UiInputArgs a;
        a.target = target->GetUiHandle();
        target->OnInput(SLOT_LBUTTON_DOWN, a);
        m_combo->OnInput(SLOT_LBUTTON_DOWN, a);
    }
    ComboBoxWnd* m_combo = nullptr;
};

TEST_F(ComboBoxWndTest, ListHeightFollowsTheItemsBetweenTheBounds)
{
    EXPECT_EQ(Events(), "open:false") << "a new box is closed and says so";
    // A closed box takes the list out of the window tree, but GetList still returns it.
    EXPECT_EQ(m_combo->GetList()->GetParent(), nullptr);
    EXPECT_FLOAT_EQ(m_combo->GetRect().h, 20.0f + 2.0f) << "closed: the demo's bottom and its space";
    Fill(10);
    // 10 * 20 + 9 * 2 + 3 + 5 = 226, well under the maximum of 1000. The height follows the items
    // even while the box is closed.
    EXPECT_FLOAT_EQ(m_combo->GetList()->GetRect().h, 226.0f) << "ten of 20, nine gaps of 2, client 3 and 5";
    // Heights set from code are taken as they are, without the scale, and take effect at once: 226
    // is cut to 100.
    m_combo->SetMaxListHeight(100);
    EXPECT_FLOAT_EQ(m_combo->GetList()->GetRect().h, 100.0f);
    m_combo->SetMinListHeight(120);
    EXPECT_FLOAT_EQ(m_combo->GetList()->GetRect().h, 120.0f) << "the minimum wins when the bounds cross";
    m_combo->Open();
    EXPECT_EQ(m_combo->GetList()->GetParent(), m_combo);
    // The list starts at 24, so the open box is 24 + 120 + 4 = 148 high.
    EXPECT_FLOAT_EQ(m_combo->GetRect().h, 24.0f + 120.0f + 4.0f) << "open: the list's bottom and its space";
    m_combo->RemoveAllItems();
    // With no items the content needs far less than 120, so the minimum still holds.
    EXPECT_FLOAT_EQ(m_combo->GetList()->GetRect().h, 120.0f);
}

TEST_F(ComboBoxWndTest, OpeningSyncsTheSelectionWithTheDemo)
{
    // Drops the open:false that a new box posts, which would otherwise turn up in the expectation
    // below.
    Events();
    m_combo->Open();
    EXPECT_TRUE(m_combo->IsOpen());
    EXPECT_TRUE(m_combo->GetDropButton()->IsChecked());
    EXPECT_EQ(m_combo->GetSelectedItem(), -1) << "an empty box selects nothing";
    // The source -1 marks a check made by the box itself, not by input. The button's event comes
    // before the box's.
    EXPECT_EQ(Events(), "check-1:true;open:true");
    m_combo->Close();
    Fill(3);
    m_combo->SetDemoText("item2");
    m_combo->Open();
    // Open looks for the demo's text among the items, and item2 has index 2.
    EXPECT_EQ(m_combo->GetSelectedItem(), 2);
    m_combo->SetDemoText("other");
    // The text is matched when the box opens, so it has to be closed and opened again. No item is
    // called other, and the earlier selection of 2 is cleared.
    m_combo->Close();
    m_combo->Open();
    EXPECT_EQ(m_combo->GetSelectedItem(), -1);
}

TEST_F(ComboBoxWndTest, TheDropButtonClosesThroughItsEventAlone)
{
    m_combo->Open();
    Events();
    CheckButtonWnd* drop = m_combo->GetDropButton();
    // Check changes the button at once, but the box learns of it only from the posted event. Until
    // a frame runs, button and box therefore disagree.
    drop->Check(false, CHECK_SRC_MOUSE); // what a click on the button does
    EXPECT_TRUE(m_combo->IsOpen()) << "the event is still on its way";
    EXPECT_EQ(Events(), "check1:false;open:false") << "one check change: the box does not check the button again";
    EXPECT_FALSE(m_combo->IsOpen());
    EXPECT_EQ(m_combo->GetList()->GetParent(), nullptr);
    EXPECT_FALSE(drop->IsChecked());

    drop->Check(true, CHECK_SRC_MOUSE);
    EXPECT_EQ(Events(), "check1:true;open:true");
    EXPECT_TRUE(m_combo->IsOpen());
}

TEST_F(ComboBoxWndTest, PressingTheDemoToggles)
{
    Events();
    // Unlike the drop button, the demo works without waiting for a frame: the box opens inside
    // OnInput and checks the button to match.
    Press(m_combo->GetDemo());
    EXPECT_TRUE(m_combo->IsOpen());
    EXPECT_TRUE(m_combo->GetDropButton()->IsChecked());
    Press(m_combo->GetDemo());
    EXPECT_FALSE(m_combo->IsOpen());
    Press(m_combo); // the box's own area is not the demo
    EXPECT_FALSE(m_combo->IsOpen());
}

TEST_F(ComboBoxWndTest, ActivationShowsTheItemClosesAndReports)
{
    Fill(3);
    m_combo->Open();
    Events();
    m_combo->ActivateItem(1, 0);
    EXPECT_STREQ(m_combo->GetDemoText(), "item1");
    EXPECT_FALSE(m_combo->IsOpen());
    // The box closes before it reports, so the activation comes last, with source 0 and index 1 as
    // passed in.
    EXPECT_EQ(Events(), "check-1:false;open:false;act0:1");

    m_combo->Open();
    Events();
    // -1 stands for no item. It empties the demo and the selection, but still closes the box and
    // reports like any other activation.
    m_combo->ActivateItem(-1, 0);
    EXPECT_STREQ(m_combo->GetDemoText(), "");
    EXPECT_EQ(m_combo->GetSelectedItem(), -1);
    EXPECT_FALSE(m_combo->IsOpen());
    EXPECT_EQ(Events(), "check-1:false;open:false;act0:-1");

    m_combo->Open();
    Events();
    // The box hears of this through the list's event, so frames must run before its state is
    // checked. The source 1 is passed on in the box's own event.
    m_combo->GetList()->ActivateItem(2, 1); // Enter or a double click in the list
    Frame();
    Frame();
    EXPECT_STREQ(m_combo->GetDemoText(), "item2");
    EXPECT_FALSE(m_combo->IsOpen());
    EXPECT_EQ(Events(), "check-1:false;open:false;act1:2");
}

TEST_F(ComboBoxWndTest, HidingClosesAndScriptsReachTheList)
{
    ASSERT_TRUE(RunUiLua("Combo.w:AddItem('a'); Combo.w:AddItem('b'); Combo.w:Open()"));
    // Item indices start at 0 in scripts too, so GetItem(1) is b, the second item.
    EXPECT_EQ(UiEval("Combo.w:GetNumItems() .. Combo.w:GetItem(1) .. tostring(Combo.w:IsOpen())"), "2btrue");
    Events();
    // Removal closes the box at once and its events still arrive. The box is not destroyed, as the
    // script and m_combo go on using it below.
    W(0)->RemoveChild(m_combo, true);
    EXPECT_FALSE(m_combo->IsOpen());
    EXPECT_EQ(Events(), "check-1:false;open:false");
    ASSERT_TRUE(RunUiLua("Combo.w:ResetContent()"));
    EXPECT_EQ(m_combo->GetNumItems(), 0);
}

TEST_F(ComboBoxWndTest, ABoxWithoutADemoSaysSo)
{
    // Capturing starts before the box is made, so that an error logged at any point from then on
    // is seen.
    LogCapture log(LOG_ERROR);
    auto* box = DynamicCast<ComboBoxWnd>(Ui()->GetUiObj(Ui()->CreateUiObjFromScript("NoDemo")));
    ASSERT_NE(box, nullptr);
    box->PostLoad();
    EXPECT_TRUE(log.Contains(LOG_ERROR, "ComboBox::PostLoad error - cannot find demo window; expected name: "
                                        "\"demo\" (wndName=NoDemo)"));
    // The box does have a drop button child, but PostLoad leaves its handle unset when the demo is
    // missing.
    EXPECT_EQ(box->GetDropButtonHandle(), UI_HANDLE_NONE);
    // Opening such a box has to do nothing, as it has neither a demo nor a list.
    box->Open();
    EXPECT_FALSE(box->IsOpen()) << "nothing to open";
}

} // namespace
} // namespace zel::test
