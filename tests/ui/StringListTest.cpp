// The item lists through the string list: selection bookkeeping across insertion and
// removal with its events, keyboard and wheel navigation, the scroll bar that comes and
// goes with the items' extent, the item cap, the looks per item state and the script
// methods.
#include "support/TestUtil.h"
#include "ui/UiTestUtil.h"
#include "ui/windows/ScrollWnd.h"
#include "ui/windows/StringList.h"

namespace zel::test {
namespace {

// Exercises a StringList whose rows are 20 high through F_MeasureItem, with a Watcher window and
// F_DrawItem both writing into the script's LOG. The list builds its scroll bar from a named
// prototype at load, so SetUp creates and registers that prototype before the list itself. The
// tests then change the list through item calls, raw input, the manager's mouse path and Lua
// methods. They read the outcome through getters and through Events, which lets queued events
// arrive before it takes the text.
const char* const LIST_BASE = R"(
UI = { NUM_EVENTS = 40 }
Watcher = { def = { className = 'Wnd', props = { name = 'Watcher' } },
    F_OnEventListItemSelected = function(self, sender, src, new, old)
        LOG[#LOG + 1] = 'sel' .. src .. ':' .. new .. '<' .. old end,
    F_OnEventListItemActivated = function(self, sender, src, idx) LOG[#LOG + 1] = 'act' .. src .. ':' .. idx end }
ListBar = { def = { className = 'ScrollWnd', props = { name = 'ListBar', isPrototype = true,
                    rectAbs = Quat(0, 0, 16, 50) } } }
List = { def = { className = 'StringList', props = { name = 'List', rectAbs = Quat(10, 10, 200, 100),
                 clientRight = 5, scrollRight = 2.5, spaceBwClientAndScroll = 3.75, scrollPrototype = 'ListBar',
                 listStyle = 'LS_HIDE_SCROLLBARS_WHEN_NO_SCROLL', scrollWheelStep = 6.25 } },
         F_MeasureItem = function(self, i) return 20 end,
         F_DrawItem = function(self, i, x, y, w, h, cx, cy, cw, ch)
             LOG[#LOG + 1] = 'draw' .. i .. '@' .. y .. '/' .. cy .. '+' .. ch end }
)";

class StringListTest : public UiTest {
protected:
    void SetUp() override
    {
        m_res = new FakeResources();
        // Reserving ahead keeps the storage from being reallocated while a test adds a few
        // resources, so a pointer into it stays valid.
        m_res->entries.reserve(8);
        ASSERT_TRUE(StartUi(LIST_BASE, -1, -1, nullptr, m_res));
        const i32 bar = Ui()->CreateUiObjFromScript("ListBar");
        ASSERT_GE(bar, 0);
        m_res->Add("ListBar", UIRES_PROTOTYPE);
        // Ties the name ListBar to the window just made. The list's scrollPrototype refers to it
        // by that name, so this has to happen before List is created and loaded.
        m_res->Find("ListBar")->obj = bar;
        const i32 watcher = Ui()->CreateUiObjFromScript("Watcher");
        for (i32 e : {EV_LIST_ITEM_SELECTED, EV_LIST_ITEM_ACTIVATED})
            ASSERT_TRUE(Ui()->SubscribeUiObjOnEvent(watcher, e));
        m_list = DynamicCast<StringList>(Ui()->GetUiObj(Ui()->CreateUiObjFromScript("List")));
        ASSERT_NE(m_list, nullptr);
        m_list->PostLoad();
        W(0)->AddChild(m_list, false, true);
    }
    // Names go on from the current count, so Fill(4) and then Fill(2) give a to f. A failed
    // assertion here leaves this helper and not the calling test.
    void Fill(int n)
    {
        for (int i = 0; i < n; ++i) {
            const i32 count = m_list->GetNumItems();
            ASSERT_EQ(m_list->AddItemString(std::string(1, static_cast<char>('a' + count)).c_str()), count);
        }
    }
    // An event posted now is delivered in a later frame, so both frames have to run before the
    // text is taken. Taking it also empties LOG for the next check.
    std::string Events()
    {
        Frame();
        Frame();
        return Log();
    }
    // The key field serves two purposes: a key code for SLOT_KEY_DOWN and a signed amount for
    // SLOT_MOUSE_WHEEL, where a positive amount goes up.
    void Input(i32 slot, i32 key)
    {
        UiInputArgs a;
        a.key = key;
        a.target = m_list->GetUiHandle();
        m_list->OnInput(slot, a);
    }
    FakeResources* m_res = nullptr;
    StringList* m_list = nullptr;
};

TEST_F(StringListTest, SelectionSurvivesInsertionAndRemovalReselects)
{
    Fill(3);
    EXPECT_FLOAT_EQ(m_list->GetItemsSummarySize(), 60.0f);
    m_list->SelectItem(1, 7);
    EXPECT_EQ(Events(), "sel7:1<-1");
    // The items are now x, a, b, c. Index 1 stays selected but names a where it named b, and no
    // event tells of that.
    EXPECT_EQ(m_list->InsertItemString("x", 0), 0);
    EXPECT_EQ(m_list->GetSelectedItem(), 1) << "the index stays, naming another item now";
    EXPECT_STREQ(m_list->GetItemString(1), "a");
    m_list->SelectItem(1, 7);
    EXPECT_EQ(Events(), "") << "reselecting the same item says nothing";
    EXPECT_FLOAT_EQ(m_list->GetItemRect(3).y, 60.0f);

    m_list->SelectItem(-1, 4);
    EXPECT_EQ(Events(), "sel4:-1<1");
    // What remains is a, b, c, so index 2 becomes selected although the selection had just been
    // cleared. The event carries source -1, since no caller chose the item.
    m_list->RemoveItem(0);
    EXPECT_EQ(m_list->GetSelectedItem(), 2) << "removal with nothing selected selects the last";
    EXPECT_EQ(Events(), "sel-1:2<-1");
    // Emptying the list reports one change from 2 to -1, not one for each item that goes.
    m_list->RemoveAllItems();
    EXPECT_EQ(Events(), "sel-1:-1<2");
    EXPECT_EQ(m_list->GetNumItems(), 0);
    EXPECT_FLOAT_EQ(m_list->GetItemsSummarySize(), 0.0f);
    EXPECT_EQ(m_list->GetTopItem(), -1);
}

TEST_F(StringListTest, BadIndexesAndNullTextsChangeNothing)
{
    Fill(2);
    LogCapture log(LOG_ERROR);
    // With two items, 3 is beyond even the append position 2. Like the other bad calls here it
    // must leave items, selection and events untouched.
    EXPECT_EQ(m_list->InsertItemString("z", 3), -1);
    EXPECT_EQ(m_list->InsertItemString("z", -1), -1);
    EXPECT_EQ(m_list->AddItemString(nullptr), -1);
    m_list->SetItemString(0, nullptr);
    m_list->SelectItem(5, 0);
    m_list->ActivateItem(-1, 0);
    m_list->RemoveItem(2);
    // A bad index answers 0, which a caller cannot tell from a stored 0, while GetItemString
    // answers null.
    EXPECT_EQ(m_list->GetItemData(9), 0);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "TList< _Item >::InsertItem error - invald item idx (wndName=List, itemIdx=3, numItems=2)"));
    EXPECT_EQ(m_list->GetNumItems(), 2);
    EXPECT_STREQ(m_list->GetItemString(0), "a");
    EXPECT_EQ(m_list->GetItemString(2), nullptr);
    EXPECT_EQ(m_list->GetSelectedItem(), -1);
    EXPECT_EQ(Events(), "");
}

TEST_F(StringListTest, KeysAndWheelMoveTheSelection)
{
    // Has to run before Fill: with no items, Down has no first item to go to.
    Input(SLOT_KEY_DOWN, 0x28);
    EXPECT_EQ(m_list->GetSelectedItem(), -1) << "an empty list ignores keys";
    Fill(5);
    Input(SLOT_KEY_DOWN, 0x26);
    EXPECT_EQ(m_list->GetSelectedItem(), -1) << "Up with nothing selected";
    Input(SLOT_KEY_DOWN, 0x28);
    EXPECT_EQ(m_list->GetSelectedItem(), 0) << "Down with nothing selected";
    Input(SLOT_KEY_DOWN, 0x27);
    EXPECT_EQ(m_list->GetSelectedItem(), 0) << "Right moves a horizontal list only";
    Input(SLOT_KEY_DOWN, 0x0D);
    EXPECT_EQ(Events(), "sel0:0<-1;act0:0");
    m_list->SelectItem(4, 0);
    Input(SLOT_KEY_DOWN, 0x28);
    EXPECT_EQ(m_list->GetSelectedItem(), 4) << "Down on the last item";
    m_list->SelectItem(2, 0);
    // No frame has run since the two SelectItem calls, so this clears only text already delivered.
    // Their events are still queued and open the expected text at the end: 4<0, then 2<4.
    Log();
    // With this style the wheel moves the selection; without it the wheel scrolls the content, as
    // the scroll bar test shows.
    m_list->SetListStyle(m_list->GetListStyle() | LS_CHANGE_SELECTION_BY_WHEEL);
    // 2 - 3 = -1 is held at item 0. The wheel's changes appear in the events with source 2.
    Input(SLOT_MOUSE_WHEEL, 3);
    EXPECT_EQ(m_list->GetSelectedItem(), 0) << "three up from item 2 stops at item 0";
    Input(SLOT_MOUSE_WHEEL, -2);
    EXPECT_EQ(m_list->GetSelectedItem(), 2);
    EXPECT_EQ(Events(), "sel0:4<0;sel0:2<4;sel2:0<2;sel2:2<0");
}

// The manager hands the list mouse positions in its own frame: a click picks the item
// under the pointer wherever the list stands on the screen.
TEST_F(StringListTest, AClickThroughTheManagerPicksTheItemUnderThePointer)
{
    Fill(3);
    // Moving the list away from the origin makes screen and list positions differ. Screen y 445
    // less the top 400 is 45, and 45 / 20 falls in row 2; an unconverted 445 would lie below all
    // three rows.
    m_list->SetRect(UiRect{300, 400, 200, 100});
    m_list->SetListStyle(m_list->GetListStyle() | LS_ACTIVATE_ITEM_BY_SINGLE_CLICK);
    Log();
    MouseTo(350, 445); // 45 down the list: the third item (rows of 20)
    Ui()->OnMouseButton(UI_BUTTON_LEFT, true);
    Ui()->OnMouseButton(UI_BUTTON_LEFT, false);
    EXPECT_EQ(m_list->GetSelectedItem(), 2);
    EXPECT_NE(Events().find("act"), std::string::npos) << "a single click activates in this style";
}

TEST_F(StringListTest, TheBarComesWithOverflowAndNarrowsTheClient)
{
    Fill(4);
    auto* bar = DynamicCast<ScrollWnd>(Ui()->GetUiObj(m_list->GetScrollHandle()));
    ASSERT_NE(bar, nullptr) << "built at load from the prototype";
    EXPECT_EQ(bar->GetParent(), nullptr) << "80 of items fit in 100";
    // Sizes from LIST_BASE come out times 0.8 here: clientRight 5 becomes 4, leaving 200 - 4 =
    // 196. In the same way scrollRight 2.5 becomes 2, spaceBwClientAndScroll 3.75 becomes 3 and
    // scrollWheelStep 6.25 becomes 5, while rectAbs is taken as it stands.
    EXPECT_FLOAT_EQ(m_list->GetListClientRect().w, 196.0f);
    Fill(2);
    EXPECT_EQ(bar->GetParent(), m_list);
    // Once the bar is attached, clientRight no longer counts. The scroll margin of 2, the gap of 3
    // and the bar's 16 are taken off, which leaves 179.
    EXPECT_FLOAT_EQ(m_list->GetListClientRect().w, 200.0f - 2 - 3 - 16);
    EXPECT_FLOAT_EQ(bar->GetRect().x, 200.0f - 2 - 16);
    // Six rows of 20 make 120, and 120 - 100 of view leaves 20 to scroll.
    EXPECT_FLOAT_EQ(bar->GetMax(), 20.0f);

    m_list->SetTopItem(1);
    EXPECT_FLOAT_EQ(m_list->GetScrollPos(), 0.0f) << "a fully visible item does not move";
    // Item 5 starts at 100, but the range ends at 20. The first row in view is then 20 / 20 = 1.
    m_list->SetTopItem(5);
    EXPECT_FLOAT_EQ(m_list->GetScrollPos(), 20.0f) << "clamped to the range";
    EXPECT_EQ(m_list->GetTopItem(), 1);
    EXPECT_EQ(m_list->GetItemAtPoint(50, 0), 1) << "the hit test does not clip to the client";
    // A positive wheel scrolls towards the start: 20 - 2 * 5 = 10. The drawing check below depends
    // on this scroll of 10.
    Input(SLOT_MOUSE_WHEEL, 2);
    EXPECT_FLOAT_EQ(m_list->GetScrollPos(), 10.0f) << "two wheel units of 5";

    Log();
    // A row's screen top is the list's y 10 plus index * 20 less the scroll of 10, so rows 2 and 3
    // stand at 40 and 60. The clip covers 45 to 65, which leaves 15 units of row 2 and 5 of row 3;
    // row 1 ends at 40 and is skipped.
    m_list->DrawItems(UiRect{10, 45, 180, 20});
    EXPECT_EQ(Log(), "draw2@40/45+15;draw3@60/60+5") << "only the items the clip meets, the scroll applied";

    // The higher index goes first; after removing 4, index 5 would no longer exist. Four rows make
    // 80 and fit again.
    m_list->RemoveItem(5);
    m_list->RemoveItem(4);
    EXPECT_EQ(bar->GetParent(), nullptr) << "detached again, kept alive";
    EXPECT_FLOAT_EQ(m_list->GetListClientRect().w, 196.0f);
    EXPECT_EQ(Ui()->GetUiObj(m_list->GetScrollHandle()), bar);
}

TEST_F(StringListTest, StyleTextsKeepOneOrientation)
{
    // Setting the text replaces the whole style. LS_SORTED follows LS_HORIZONTAL on the same list
    // and comes out vertical, so the earlier orientation does not carry over.
    const struct {
        const char* text;
        u32 style;
    } CASES[] = {
        {"LS_HORIZONTAL LS_VERTICAL", LS_VERTICAL},
        {"LS_HORIZONTAL", LS_HORIZONTAL},
        {"LS_SORTED", LS_VERTICAL | LS_SORTED},
        {"", LS_VERTICAL},
    };
    for (const auto& c : CASES) {
        Variant v;
        v.SetString(c.text);
        ASSERT_TRUE(m_list->SetProperty(LIST_PROP_STYLE, v, 1024, 768));
        EXPECT_EQ(m_list->GetListStyle(), c.style) << c.text;
    }
}

TEST_F(StringListTest, TheListRefusesItemsPastItsCap)
{
    // Off screen and without a measuring callback, a full list fills quickly.
    auto* list = DynamicCast<StringList>(Ui()->GetUiObj(Ui()->CreateUiObj("StringList", true, UI_HANDLE_NONE)));
    ASSERT_NE(list, nullptr);
    for (i32 i = 0; i < TLIST_MAX_ITEMS; ++i)
        ASSERT_EQ(list->AddItemString("x"), i);
    LogCapture log(LOG_ERROR);
    EXPECT_EQ(list->AddItemString("one too many"), -1);
    // Index 0 is valid, so this refusal comes from the cap and not from the index check.
    EXPECT_EQ(list->InsertItemString("one too many", 0), -1);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "TList::InsertItem error - the list is full"));
    EXPECT_EQ(list->GetNumItems(), TLIST_MAX_ITEMS);
    EXPECT_STREQ(list->GetItemString(0), "x");
}

TEST_F(StringListTest, LooksPerStateThroughTheScriptMethods)
{
    // State 4 addresses the four states 0 to 3 together, and 5 is out of range. The getter has no
    // single answer for 4 and gives -1.
    ASSERT_TRUE(RunUiLua("List.w:SetItemsTextColor(0x12345678, 4)"));
    for (i32 s = 0; s < 4; ++s)
        EXPECT_EQ(m_list->GetLook(s)->textColor, 0x12345678u) << s;
    ASSERT_TRUE(RunUiLua("List.w:SetItemsTextColor(7, 5); List.w:SetItemsBgColor(9, 2)"));
    EXPECT_EQ(m_list->GetLook(0)->textColor, 0x12345678u) << "state 5 changes nothing";
    EXPECT_EQ(UiEval("List.w:GetItemsTextColor(4)"), "-1");
    EXPECT_EQ(UiEval("List.w:GetItemsBgColor(2)"), "9");
    EXPECT_EQ(m_list->GetLook(1)->bgColor, 0xFFFFFFFFu);

    const i32 tex = m_res->Add("Plate", UIRES_TEXTURE);
    const int base = m_res->Find("Plate")->refs;
    ASSERT_TRUE(RunUiLua("List.w:SetItemsBgTexture('Plate', 4)"));
    // Each of the four states holds its own reference on the texture.
    EXPECT_EQ(m_res->Find("Plate")->refs, base + 4);
    EXPECT_EQ(m_list->GetLook(3)->bgTexture, tex);
    // A name that cannot be found still replaces the old background: state 0 drops its reference
    // and its handle becomes -1, but it keeps the new name.
    ASSERT_TRUE(RunUiLua("List.w:SetItemsBgTexture('Missing', 0)"));
    EXPECT_EQ(m_res->Find("Plate")->refs, base + 3);
    EXPECT_EQ(m_list->GetLook(0)->bgTexture, -1);
    EXPECT_EQ(UiEval("List.w:GetItemsBgTextureName(0)"), "Missing");
    UiEvent reload;
    reload.id = EV_BEFORE_RELOAD_RESOURCE;
    reload.p0.SetInt(UIRES_TEXTURE);
    // The handles are given up before the reload while the names stay. Afterwards three states
    // find Plate again, and state 0 still names Missing, so the count returns to base + 3 and not
    // base + 4.
    EXPECT_TRUE(m_list->HandleEvent(reload));
    EXPECT_EQ(m_res->Find("Plate")->refs, base);
    reload.id = EV_AFTER_RELOAD_RESOURCE;
    EXPECT_TRUE(m_list->HandleEvent(reload));
    EXPECT_EQ(m_res->Find("Plate")->refs, base + 3) << "the backgrounds come back by name";
    EXPECT_EQ(m_list->GetLook(2)->bgTexture, tex);

    ASSERT_TRUE(RunUiLua("List.w:AddItem('one'); List.w:AddItem('two'); List.w:InsertItem('zero', 0)"));
    EXPECT_EQ(UiEval("List.w:GetItemString(0) .. List.w:GetNumItems() .. tostring(List.w:GetItemString(3))"),
              "zero3nil");
    EXPECT_EQ(m_list->FindItemString("two"), 2);
    EXPECT_EQ(m_list->FindItemString("three"), -1);
    m_list->SelectItem(1, 0);
    m_list->OverrolItem(1);
    EXPECT_EQ(m_list->GetItemState(1), ITEM_STATE_SELECTED_OVERROLED);
    // Only one item is overrolled at a time: moving to item 2 takes the mark off item 1, which
    // falls back to plain selected.
    m_list->OverrolItem(2);
    EXPECT_EQ(m_list->GetItemState(1), ITEM_STATE_SELECTED);
    EXPECT_EQ(m_list->GetItemState(2), ITEM_STATE_OVERROLED);
}

} // namespace
} // namespace zel::test
