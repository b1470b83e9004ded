// The window list: item windows join the box and stack along the list, the box covers the
// client area and stays put while scrolling moves the item windows, and the handles the
// list refuses. Items written as XML elements come back through the pending items.
#include "kernel/XmlFile.h"
#include "support/TestUtil.h"
#include "ui/UiTestUtil.h"
#include "ui/windows/ScrollWnd.h"
#include "ui/windows/WndList.h"

namespace zel::test {
namespace {

// Both lists name ListBar as their scrollPrototype. The rectAbs values are taken as written, while
// spaceBwItems = 6.25 is scaled from 1280 to 1024 units and becomes a gap of 5.
const char* const WNDLIST_BASE = R"(
UI = { NUM_EVENTS = 40 }
ListBar = { def = { className = 'ScrollWnd', props = { name = 'ListBar', isPrototype = true,
                    rectAbs = Quat(0, 0, 16, 50) } } }
Items = { def = { className = 'WndList', props = { name = 'Items', rectAbs = Quat(10, 10, 200, 100),
                  clientTop = 5, scrollPrototype = 'ListBar', spaceBwItems = 6.25 } } }
Other = { def = { className = 'WndList', props = { name = 'Other', rectAbs = Quat(10, 120, 200, 100),
                  scrollPrototype = 'ListBar' } } }
)";

class WndListTest : public UiTest {
protected:
    void SetUp() override
    {
        m_res = new FakeResources();
        // Find hands out pointers to entries; the reserve keeps later Adds from moving them.
        m_res->entries.reserve(4);
        ASSERT_TRUE(StartUi(WNDLIST_BASE, -1, -1, nullptr, m_res));
        const i32 bar = Ui()->CreateUiObjFromScript("ListBar");
        m_res->Add("ListBar", UIRES_PROTOTYPE);
        m_res->Find("ListBar")->obj = bar;
        // The list is created here but not loaded to the end: each test calls PostLoad itself,
        // because adding an item before it and after it gives different results.
        m_list = DynamicCast<WndList>(Ui()->GetUiObj(Ui()->CreateUiObjFromScript("Items")));
        ASSERT_NE(m_list, nullptr);
    }
    i32 Item(float h) { return MakeWnd(3, 0, 50, h, -1); }
    FakeResources* m_res = nullptr;
    WndList* m_list = nullptr;
};

TEST_F(WndListTest, ItemWindowsStackInTheBoxAndScrollInsideIt)
{
    const i32 first = Item(30);
    {
        LogCapture log(LOG_MASK_PROBLEMS);
        // The box exists from PostLoad on. Until then an item is refused without a log line, and
        // first stays usable: it is added again below.
        EXPECT_EQ(m_list->AddItem(first), -1) << "no box before loading ends";
        EXPECT_TRUE(log.Lines().empty());
    }
    m_list->PostLoad();
    W(0)->AddChild(m_list, false, true);
    Wnd* box = Ui()->GetWnd(m_list->GetBoxHandle());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetParent(), m_list);

    const i32 handles[] = {first, Item(50), Item(40)};
    for (i32 h : handles)
        ASSERT_NE(m_list->AddItem(h), -1);
    // Each top is the previous top plus its height plus the gap of 5: 0 + 30 + 5 = 35 and 35 + 50
    // + 5 = 90. The summary size has no gap after the last item: 90 + 40 = 130.
    const float tops[] = {0, 35, 90};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(W(handles[i])->GetParent(), box);
        EXPECT_FLOAT_EQ(W(handles[i])->GetRect().y, tops[i]) << i;
        EXPECT_FLOAT_EQ(W(handles[i])->GetRect().x, 3.0f) << "across the axis the window keeps its place";
    }
    EXPECT_FLOAT_EQ(m_list->GetItemsSummarySize(), 130.0f);
    const UiRect boxRect = box->GetRect();
    EXPECT_FLOAT_EQ(boxRect.y, m_list->GetListClientRect().y);

    auto* bar = DynamicCast<ScrollWnd>(Ui()->GetUiObj(m_list->GetScrollHandle()));
    ASSERT_NE(bar, nullptr);
    // The new position reaches the item windows through the frames that follow: their tops become
    // -10, 25 and 80 inside the box.
    bar->SetPos(10, -1);
    Frame();
    Frame();
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(W(handles[i])->GetRect().y, tops[i] - 10) << i;
    EXPECT_FLOAT_EQ(box->GetRect().y, boxRect.y) << "the box stays";

    // The items behind move up one index, so the second window is now item 0. An index past the
    // end reads as -1.
    m_list->RemoveItem(0);
    EXPECT_NE(W(first), nullptr) << "the list does not own its windows";
    EXPECT_EQ(m_list->GetItemHandle(0), handles[1]);
    EXPECT_EQ(m_list->GetItemHandle(7), -1);
}

TEST_F(WndListTest, StaleHandlesAreRefused)
{
    m_list->PostLoad();
    const i32 h = Item(20);
    // The handle is still a plausible number but its object is gone; the list looks it up before
    // making an item, so the count stays 0.
    Ui()->RemoveUiObj(h);
    LogCapture log(LOG_ERROR);
    EXPECT_EQ(m_list->AddItem(h), -1);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "WndList::InsertItem error - invalid item UiHandle (wndName=Items"));
    EXPECT_EQ(m_list->GetNumItems(), 0);
}

TEST_F(WndListTest, RemovingWithDeleteStyleDestroysTheWindow)
{
    m_list->PostLoad();
    const i32 h = Item(20);
    ASSERT_EQ(m_list->AddItem(h), 0);
    // The flag is added to the styles the list already has. With it RemoveItem also destroys the
    // window, the opposite of the default tested above.
    m_list->SetListStyle(m_list->GetListStyle() | LS_DELETE_ITEMS_ON_REMOVING);
    m_list->RemoveItem(0);
    EXPECT_EQ(W(h), nullptr);
    EXPECT_EQ(m_list->GetNumItems(), 0);
}

TEST_F(WndListTest, ItemElementsComeBackAsItemsWithTheirData)
{
    if (!XmlFile::IsLibraryInitialized())
        XmlFile::InitLibrary();
    m_list->PostLoad();
    const i32 first = MakeWnd(0, 0, 50, 20, -1);
    const i32 second = MakeWnd(0, 0, 50, 20, -1);
    W(first)->SetName("first");
    W(second)->SetName("second");
    ASSERT_NE(m_list->AddItem(first), -1);
    ASSERT_NE(m_list->AddItem(second), -1);
    m_list->SetItemData(0, -7);
    m_list->SetItemData(1, 42);
    XmlFileNode saved[2] = {XmlFileNode("item"), XmlFileNode("item")};
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(m_list->SaveItem(i, saved[i]));
    EXPECT_STREQ(saved[0].GetAttribute("name"), "first");
    EXPECT_STREQ(saved[0].GetAttribute("data"), "-7");
    XmlFileNode none("item");
    EXPECT_FALSE(m_list->SaveItem(5, none));
    EXPECT_EQ(none.GetAttribute("name"), nullptr) << "nothing written for a bad index";

    // A second list whose children carry those names: the elements name them, one names
    // no child, one has no name and one no data.
    WndList* other = DynamicCast<WndList>(Ui()->GetUiObj(Ui()->CreateUiObjFromScript("Other")));
    ASSERT_NE(other, nullptr);
    const i32 a = MakeWnd(0, 0, 50, 20, -1);
    const i32 b = MakeWnd(0, 0, 50, 20, -1);
    W(a)->SetName("first");
    W(b)->SetName("second");
    other->AddChild(W(a), false, true);
    other->AddChild(W(b), false, true);
    XmlFileNode missing("item"), unnamed("item"), bare("item");
    missing.SetAttribute("name", "gone");
    bare.SetAttribute("name", "first");
    LogCapture log;
    // Before PostLoad an element is just queued. An unknown name is accepted here and reported
    // later, when names are matched against the children; an element without a name can't be
    // matched and is refused at once, which leaves 3 pending.
    EXPECT_TRUE(other->LoadItem(saved[1]));
    EXPECT_TRUE(other->LoadItem(missing));
    EXPECT_FALSE(other->LoadItem(unnamed));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "WndList::LoadItem error - empty item name (wndName=Other)"));
    EXPECT_TRUE(other->LoadItem(bare));
    EXPECT_EQ(other->GetPendingItemCount(), 3u);
    // Pending elements are worked off in the order they came: second gives b with 42, gone is
    // logged and dropped, first gives a. The order in which the children were added, a before b,
    // plays no part.
    other->PostLoad();
    EXPECT_TRUE(log.Contains(LOG_ERROR, "WndList::PostLoad error - cannot find item (wndName=Other, itemName=gone)"));
    EXPECT_EQ(other->GetPendingItemCount(), 0u);
    ASSERT_EQ(other->GetNumItems(), 2);
    EXPECT_EQ(other->GetItemHandle(0), b);
    EXPECT_EQ(other->GetItemData(0), 42);
    EXPECT_EQ(other->GetItemHandle(1), a);
    EXPECT_EQ(other->GetItemData(1), 0) << "no data reads as 0";
}

} // namespace
} // namespace zel::test
