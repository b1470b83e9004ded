// The object table: automatic and explicit handles, serials, deferred destruction and the
// limits.
#include "ui/UiTestUtil.h"

namespace zel::test {
namespace {

// `destroyed` is declared before `table`, so it is still alive while the table is torn down and
// the factory may write to it. Init starts automatic handles at 2, which leaves 0 and 1 to
// explicit requests.
class UiObjContainerTest : public ::testing::Test {
protected:
    void SetUp() override { table.Init(2, new CountingFactory(&destroyed)); }
    int destroyed = 0;
    UiObjContainer table;
};

TEST_F(UiObjContainerTest, AutomaticHandlesSkipTheReservedOnesAndReusedSlotsCarryANewSerial)
{
    EXPECT_EQ(table.Create("Wnd", -1), 2);
    EXPECT_EQ(table.Create("Wnd", -1), 3);
    EXPECT_EQ(table.Create("Wnd", -1), 4);
    EXPECT_EQ(table.Create("Wnd", -1), 5);

    UiObj* five = table.Resolve(5);
    ASSERT_NE(five, nullptr);
    table.Remove(five);
    EXPECT_EQ(table.Resolve(5), nullptr) << "removed: no longer resolves";
    EXPECT_EQ(destroyed, 0) << "destroyed only by the purge";
    table.Remove(five); // a second removal changes nothing
    EXPECT_EQ(table.GetPendingCount(), 1);
    table.Purge();
    EXPECT_EQ(destroyed, 1);
    // A handle is the slot plus 1024 times its serial: 5 + 1 * 1024 = 1029. The purge raised slot
    // 5's serial from 0 to 1, which is why handle 5 stays dead.
    EXPECT_EQ(table.Create("Wnd", -1), 1029) << "slot 5 with serial 1";
    EXPECT_EQ(table.Resolve(5), nullptr) << "the old handle never reaches the new object";
    EXPECT_NE(table.Resolve(1029), nullptr);
}

TEST_F(UiObjContainerTest, ExplicitHandles)
{
    ASSERT_EQ(table.Create("Wnd", 1), 1);
    ASSERT_EQ(table.Create("Wnd", -1), 2);
    ASSERT_EQ(table.Create("Wnd", -1), 3);
    ASSERT_EQ(table.Create("Wnd", -1), 4);
    table.Remove(table.Resolve(4));
    table.Purge(); // slot 4 is free at serial 1
    // This removal has to follow the purge above, or slot 2 would be freed along with slot 4 and
    // the awaiting case below would have nothing to test.
    table.Remove(table.Resolve(2)); // slot 2 awaits the purge

    struct Case {
        i32 handle;
        bool accepted;
        const char* why;
    };
    // The accepted case stands last because it fills slot 4, which the stale case needs free. Its
    // handle is 4 + 5 * 1024 = 5124.
    const Case cases[] = {
        {-5, false, "negative"},
        {1, false, "reserved slot 1 holds a live object"},
        {3, false, "slot 3 holds a live object"},
        {2, false, "slot 2 holds an object awaiting the purge"},
        {2 + 1024, false, "the same slot under a later serial"},
        {4, false, "serial 0 on unreserved slot 4 at serial 1: a stale handle"},
        {UI_SERIAL_RETIRED * 1024 + 7, false, "the retired serial"},
        {4 + 5 * 1024, true, "a later serial on a free slot"},
    };
    for (const Case& c : cases) {
        const int before = destroyed;
        EXPECT_EQ(table.Create("Wnd", c.handle), c.accepted ? c.handle : -1) << c.why;
        // A refused object is destroyed inside Create, with no purge in between, so the count is
        // read afresh for each case.
        if (!c.accepted) {
            EXPECT_EQ(destroyed, before + 1) << "refused objects are destroyed: " << c.why;
        }
    }
    // A free reserved slot takes any serial.
    table.Remove(table.Resolve(1));
    table.Purge();
    EXPECT_EQ(table.Create("Wnd", 1025), 1025);
    EXPECT_EQ(table.Create("Nope", -1), -1) << "a class the factory does not make";
}

TEST_F(UiObjContainerTest, TheTableHoldsAtMost1024Objects)
{
    ASSERT_EQ(table.Create("Wnd", 0), 0);
    ASSERT_EQ(table.Create("Wnd", 1), 1);
    // Two explicit objects and 1022 automatic ones fill the 1024 slots exactly.
    for (int i = 0; i < 1022; ++i)
        ASSERT_GE(table.Create("Wnd", -1), 2);
    const int before = destroyed;
    EXPECT_EQ(table.Create("Wnd", -1), -1) << "the 1025th object";
    EXPECT_EQ(destroyed, before + 1);
    table.Clear();
    EXPECT_EQ(table.GetUsedCount(), 0);
    // The answer is 2 and not 1026, so Clear resets the serials as well as the slots.
    EXPECT_EQ(table.Create("Wnd", -1), 2) << "a cleared table starts over";
}

} // namespace
} // namespace zel::test
