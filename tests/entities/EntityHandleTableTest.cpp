// The handle table: slot order, generations, retirement, own ids, the used list and the
// render pass's draw list.
#include <vector>

#include "entities/EntitiesTestUtil.h"

namespace zel::ai::test {
namespace {

class HandleTable : public ::testing::Test {
protected:
    std::vector<i32> Walk() const
    {
        std::vector<i32> slots;
        for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next)
            slots.push_back(i);
        return slots;
    }

    EntityInnerContainer table;
    BaseEntity a, b, c;
};

TEST_F(HandleTable, FreshSlotsInOrderAndReuseMovesTheGeneration)
{
    const EntityId h0 = table.Add(&a);
    const EntityId h1 = table.Add(&b);
    const EntityId h2 = table.Add(&c);
    EXPECT_EQ(h0, 0);
    EXPECT_EQ(h1, 1);
    EXPECT_EQ(h2, 2);
    table.Free(table.GetNode(1), false);
    EXPECT_EQ(table.Resolve(h1), nullptr);

    const EntityId reused = table.Add(&c);
    EXPECT_EQ(reused, 16385); // slot 1, generation 1
    EXPECT_EQ(table.Resolve(reused), &c);
    EXPECT_EQ(table.Resolve(h1), nullptr) << "a kept handle must not reach the slot's new object";
    EXPECT_EQ(table.Resolve(-5), nullptr);
    EXPECT_EQ(table.GetCount(), 3);
}

TEST_F(HandleTable, UsedListKeepsInsertionOrderAcrossFrees)
{
    table.Add(&a);
    table.Add(&b);
    table.Add(&c);
    table.Free(table.GetNode(1), false);
    EXPECT_EQ(Walk(), (std::vector<i32>{0, 2}));
    EXPECT_EQ(table.GetNode(table.GetTail()).object, &c);
    EXPECT_EQ(table.GetNode(table.GetTail()).prev, 0);

    // Remove ignores the none handle and free slots.
    table.Remove(ENTITY_ID_NONE);
    table.Remove(1);
    EXPECT_EQ(table.GetCount(), 2);
    table.Remove(0);
    EXPECT_EQ(Walk(), (std::vector<i32>{2}));
}

TEST_F(HandleTable, FullTableRefusesTheNextAdd)
{
    for (u32 i = 0; i < ENTITY_MAX_OBJECTS; ++i)
        ASSERT_NE(table.Add(&a), ENTITY_ID_NONE);
    LogCapture log;
    EXPECT_EQ(table.Add(&b), ENTITY_ID_NONE);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Maximum objects count (16384) exceeded when attempting to add "
                                        "'Type: 'BaseEntity', id: -1"));
    EXPECT_EQ(table.GetCount(), static_cast<i32>(ENTITY_MAX_OBJECTS));
    EXPECT_EQ(table.GetFreeCount(), 0u);
}

TEST_F(HandleTable, LastGenerationRetiresTheSlot)
{
    const EntityId old = static_cast<i32>((ENTITY_MAX_GENERATION << ENTITY_SLOT_BITS) | 5);
    ASSERT_TRUE(table.AddWithOwnId(old, &a));
    const u32 freeBefore = table.GetFreeCount();
    table.Free(table.GetNode(5), false);
    EXPECT_EQ(table.GetFreeCount(), freeBefore) << "a retired slot does not go back on the stack";
    EXPECT_EQ(table.GetCount(), 0);
    EXPECT_EQ(table.GetNode(5).generation, ENTITY_MAX_GENERATION + 1);
    for (u32 i = 0; i + 1 < ENTITY_MAX_OBJECTS; ++i)
        ASSERT_NE(table.Add(&b).GetSlot(), 5);
    LogCapture log;
    EXPECT_EQ(table.Add(&b), ENTITY_ID_NONE);
    EXPECT_EQ(table.Resolve(old), nullptr);

    // A reset brings the slot back at generation 0.
    table.Reset();
    EXPECT_EQ(table.GetNode(5).generation, 0u);
    EXPECT_EQ(table.GetFreeCount(), ENTITY_MAX_OBJECTS);
}

TEST_F(HandleTable, OwnIdTakesExactlyItsFreeSlot)
{
    ASSERT_TRUE(table.AddWithOwnId(3, &a));
    EXPECT_EQ(table.Resolve(3), &a);
    // The other free slots keep their order: 0, 1, 2, then 4.
    EXPECT_EQ(table.Add(&b), 0);
    EXPECT_EQ(table.Add(&b), 1);
    EXPECT_EQ(table.Add(&b), 2);
    EXPECT_EQ(table.Add(&b), 4);
    EXPECT_EQ(Walk(), (std::vector<i32>{3, 0, 1, 2, 4}));

    // The live handle itself is refused without a word.
    LogCapture log;
    EXPECT_FALSE(table.AddWithOwnId(3, &c));
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(table.Resolve(3), &a);
    EXPECT_EQ(table.GetCount(), 5);

    // A handle of a retired or distant generation lands on its slot as well.
    const EntityId far = static_cast<i32>((7u << ENTITY_SLOT_BITS) | 9);
    ASSERT_TRUE(table.AddWithOwnId(far, &c));
    EXPECT_EQ(table.Resolve(far), &c);
    EXPECT_EQ(table.Resolve(9), nullptr);
}

TEST_F(HandleTable, OwnIdOverAForeignGenerationKeepsOneListEntry)
{
    table.Add(&a); // slot 0, generation 0
    table.Add(&b); // slot 1
    LogCapture log;
    const EntityId foreign = static_cast<i32>((1u << ENTITY_SLOT_BITS) | 0);
    ASSERT_TRUE(table.AddWithOwnId(foreign, &c));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "EntityInnerContainer::AddWithOwnId: Adding object 'Type: 'BaseEntity'"));
    EXPECT_TRUE(log.ContainsAny("another object is present in the node"));
    EXPECT_EQ(table.GetCount(), 2);
    EXPECT_EQ(Walk(), (std::vector<i32>{1, 0}));
    EXPECT_EQ(table.Resolve(foreign), &c);
    EXPECT_EQ(table.Resolve(0), nullptr);

    // Freeing it leaves a consistent table.
    table.Free(table.GetNode(0), false);
    EXPECT_EQ(table.GetCount(), 1);
    EXPECT_EQ(Walk(), (std::vector<i32>{1}));
    EXPECT_FALSE(table.AddWithOwnId(-7, &a)) << "a negative handle can never resolve";
}

// The draw list follows the used list; a freed object leaves a gap until packing, and
// packing keeps the order, the keys and the place of a walk in progress.
TEST_F(HandleTable, DrawListKeepsOrderKeysAndTheWalkAcrossPacking)
{
    table.EnableDrawList();
    const EntityId ha = table.Add(&a);
    const EntityId hb = table.Add(&b);
    const EntityId hc = table.Add(&c);
    table.SetDrawKey(hc, &c, 3);
    table.SetDrawKey(hb, &a, 9); // not the object under that handle: ignored
    ASSERT_EQ(table.GetDrawCount(), 3u);
    EXPECT_EQ(table.GetDrawKeys()[0], ENTITY_DRAW_ALWAYS) << "a new entry is always called";
    EXPECT_EQ(table.GetDrawKeys()[1], ENTITY_DRAW_ALWAYS);
    EXPECT_EQ(table.GetDrawKeys()[2], 3);

    table.Free(table.GetNode(hb.GetSlot()), false);
    EXPECT_EQ(table.GetDrawObjects()[1], nullptr);
    EXPECT_EQ(table.GetDrawKeys()[1], ENTITY_DRAW_NONE);
    EXPECT_EQ(table.GetDrawGaps(), 1u);

    // A walk whose next entry is c's.
    table.DrawCursor() = 2;
    table.PackDrawList();
    ASSERT_EQ(table.GetDrawCount(), 2u);
    EXPECT_EQ(table.GetDrawObjects()[0], &a);
    EXPECT_EQ(table.GetDrawObjects()[1], &c);
    EXPECT_EQ(table.GetDrawKeys()[1], 3) << "the key moves with its object";
    EXPECT_EQ(table.DrawCursor(), 1u) << "the walk still goes on with c";

    // Keys reach moved entries; an add after packing goes to the end.
    table.SetDrawKey(hc, &c, 4);
    EXPECT_EQ(table.GetDrawKeys()[1], 4);
    const EntityId hb2 = table.Add(&b);
    table.SetDrawKey(hb2, &b, 6);
    ASSERT_EQ(table.GetDrawCount(), 3u);
    EXPECT_EQ(table.GetDrawObjects()[2], &b);
    EXPECT_EQ(table.GetDrawKeys()[2], 6);

    // A walk whose next entry was the freed one goes on with the entry after it; a walk
    // past the end stays past it.
    table.Free(table.GetNode(hc.GetSlot()), false);
    table.DrawCursor() = 1;
    table.PackDrawList();
    EXPECT_EQ(table.DrawCursor(), 1u);
    EXPECT_EQ(table.GetDrawObjects()[1], &b);
    table.Free(table.GetNode(ha.GetSlot()), false);
    table.DrawCursor() = 2;
    table.PackDrawList();
    EXPECT_EQ(table.DrawCursor(), table.GetDrawCount());
    table.DrawCursor() = EntityInnerContainer::DRAW_NO_CURSOR;

    table.Reset();
    EXPECT_EQ(table.GetDrawCount(), 0u);
}

} // namespace
} // namespace zel::ai::test
