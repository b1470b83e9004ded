// Scene items: indices and their reuse, linking to leaves and relinking on moves, items
// across a portal, and the box query.
#include <gtest/gtest.h>

#include "engine/SceneTestUtil.h"
#include "kernel/Kernel.h"
#include "kernel/MathMatrix.h"
#include "kernel/Memory.h"

namespace zel::test {

namespace {

Aabb At(float x0, float x1)
{
    return Aabb(Vec3(x0, 1, 1), Vec3(x1, 2, 2));
}

Plane HullSide(float x, bool below)
{
    // Inside where n . p - d >= 0.
    return below ? Plane{Vec3(-1, 0, 0), -x, 0.0f} : Plane{Vec3(1, 0, 0), x, 0.0f};
}

// Zone 0: hull x 0..80, eight leaves; zone 1: hull x 80..120, four leaves; a portal each
// way at x 80. Zone 2: no hull, four leaves from x 200.
class SceneItems : public SceneLoad {
protected:
    Scene* StartLevel()
    {
        QuadTreeDesc a = RowZone("a", 0, 8);
        a.hullPlanes = {HullSide(0, false), HullSide(80, true)};
        QuadTreeDesc b = RowZone("b", 1, 4, 80.0f);
        b.hullPlanes = {HullSide(80, false), HullSide(120, true)};
        QuadTreeDesc c = RowZone("c", 2, 4, 200.0f);
        AddZoneFile("levels/z", {a, b, c},
                    {scenefile::MakeQuadPortal(0, 1, 80, 0, 0, 10, 10), scenefile::MakeQuadPortal(1, 0, 80, 0, 0, 10, 10)});
        AddMap("levels/t", "zone z\n");
        Scene* scene = Start();
        EXPECT_TRUE(scene->Load("levels/t"));
        EXPECT_EQ(scene->GetZoneCount(), 3u);
        return scene;
    }
    // The scene-wide ids of the item's leaves.
    std::vector<u32> Leaves(const Scene* scene, i32 item)
    {
        std::vector<const QuadTreeNode*> leaves;
        scene->GetItemLeaves(item, leaves);
        std::vector<u32> ids;
        for (const QuadTreeNode* leaf : leaves)
            ids.push_back(leaf->firstLeaf);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    int owners[4] = {};
};

} // namespace

TEST_F(SceneItems, IndicesAreReusedAndBadRemovalsChangeNothing)
{
    Scene* scene = StartLevel();
    // The scene's own item comes first and is never linked.
    EXPECT_EQ(scene->GetOwnItem(), 0);
    const i32 a = scene->AddItem(&owners[0], nullptr, false);
    scene->RemoveItem(a);
    EXPECT_EQ(scene->AddItem(&owners[1], nullptr, false), a);

    const i32 b = scene->AddItem(&owners[2], nullptr, false);
    scene->UpdateItem(b, At(12, 14));
    LogCapture log(LOG_WARNING);
    scene->RemoveItem(b);
    struct Case {
        i32 index;
        bool warns;
    } cases[] = {{-1, false}, {scene->GetOwnItem(), false}, {b, true}, {9999, true}, {-7, true}};
    for (const Case& c : cases) {
        log.Clear();
        scene->RemoveItem(c.index);
        scene->UpdateItem(c.index, At(12, 14));
        scene->SetItemShadowCast(c.index, true);
        EXPECT_EQ(log.Lines().size(), c.warns ? 3u : 0u) << c.index;
    }
    // A second removal did not free the index twice: two adds give two indices.
    const i32 c1 = scene->AddItem(&owners[3], nullptr, false);
    const i32 c2 = scene->AddItem(&owners[3], nullptr, false);
    EXPECT_EQ(c1, b);
    EXPECT_NE(c2, b);
    // The own item stays unlinked; the removed one left its leaf.
    EXPECT_EQ(scene->GetItem(scene->GetOwnItem()).leafCount, 0u);
    EXPECT_EQ(scene->GetZone(0)->GetNode(3 + 1).firstItemLink, -1);
}

TEST_F(SceneItems, MovesKeepLinksInsideACellAndRelinkBelowTheHomeNode)
{
    Scene* scene = StartLevel();
    const SceneZone* zone = scene->GetZone(0);
    const i32 item = scene->AddItem(&owners[0], nullptr, false);
    scene->UpdateItem(item, At(12, 14));
    EXPECT_EQ(Leaves(scene, item), std::vector<u32>({1}));
    // Node 2 groups leaves 0 to 3, node 1 leaves 4 to 7.
    EXPECT_EQ(scene->GetItem(item).home, &zone->GetNode(2));
    const i32 link = scene->GetItem(item).firstLink;

    scene->UpdateItem(item, At(15, 17));
    EXPECT_EQ(scene->GetItem(item).firstLink, link);
    EXPECT_EQ(scene->GetItem(item).bounds.min.x, 15.0f);

    scene->UpdateItem(item, At(18, 22));
    EXPECT_EQ(Leaves(scene, item), std::vector<u32>({1, 2}));
    EXPECT_EQ(scene->GetItem(item).leafCount, 2u);
    EXPECT_EQ(scene->GetItem(item).home, &zone->GetNode(2));

    // Across the group's border: relinked from the root.
    scene->UpdateItem(item, At(38, 42));
    EXPECT_EQ(Leaves(scene, item), std::vector<u32>({3, 4}));
    EXPECT_EQ(scene->GetItem(item).home, &zone->GetNode(0));

    // Nowhere: unlinked, and the leaves forget it.
    scene->UpdateItem(item, At(1000, 1001));
    EXPECT_EQ(scene->GetItem(item).leafCount, 0u);
    EXPECT_EQ(scene->GetItem(item).home, nullptr);
    EXPECT_EQ(zone->GetNode(3 + 3).firstItemLink, -1);
    EXPECT_EQ(zone->GetNode(3 + 4).firstItemLink, -1);
}

TEST_F(SceneItems, AnItemAcrossAPortalLiesInBothZonesAndIsFoundOnce)
{
    Scene* scene = StartLevel();
    const i32 item = scene->AddItem(&owners[0], nullptr, false);
    const i32 other = scene->AddItem(&owners[1], nullptr, false);
    scene->UpdateItem(item, At(62, 68));
    scene->UpdateItem(other, At(72, 74));
    ASSERT_NE(scene->GetItem(item).home, nullptr);

    u32 slots[8];
    scene->FindZonesOfBox(At(75, 85), slots);
    EXPECT_EQ(slots[0], 3u);
    scene->FindZonesOfBox(At(62, 68), slots);
    EXPECT_EQ(slots[0], 1u);

    // From its home node into the portal: both zones, no home node.
    scene->UpdateItem(item, At(75, 85));
    EXPECT_EQ(Leaves(scene, item), std::vector<u32>({7, 8}));
    EXPECT_EQ(scene->GetItem(item).home, nullptr);

    std::vector<void*> found;
    EXPECT_EQ(scene->FindItemsInBox(Aabb(Vec3(-10, -1, -1), Vec3(10, 3, 3)), Matrix4::Translation(Vec3(80, 0, 0)),
                                    found),
              2u);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NE(found[0], found[1]);
    // A second query finds them again.
    found.clear();
    EXPECT_EQ(scene->FindItemsInBox(At(84, 86), Matrix4(), found), 1u);
    EXPECT_EQ(found[0], &owners[0]);

    // Back inside zone 0 only.
    scene->UpdateItem(item, At(52, 54));
    EXPECT_EQ(Leaves(scene, item), std::vector<u32>({5}));
    EXPECT_NE(scene->GetItem(item).home, nullptr);
}

TEST_F(SceneItems, ItemsOutsideEveryHullGoToHullLessZones)
{
    Scene* scene = StartLevel();
    const i32 item = scene->AddItem(&owners[0], nullptr, false);
    scene->UpdateItem(item, At(205, 207));
    // Zone 2's leaves follow the 12 of zones 0 and 1.
    EXPECT_EQ(Leaves(scene, item), std::vector<u32>({12}));
    EXPECT_EQ(scene->GetItem(item).home->zone, scene->GetZone(2));
}

TEST_F(SceneItems, PoolsStopGrowingOnceWarm)
{
    Scene* scene = StartLevel();
    i32 items[8];
    for (i32& item : items)
        item = scene->AddItem(&owners[0], nullptr, false);
    auto round = [&](float shift) {
        for (u32 i = 0; i < 8; ++i)
            scene->UpdateItem(items[i], At(5.0f + 10.0f * i + shift, 16.0f + 10.0f * i + shift));
    };
    round(0);
    round(40);
    const u32 links = scene->GetItemLinkPoolSize();
    const u32 nodes = scene->GetLeafNodePoolSize();
    for (int k = 0; k < 50; ++k)
        round(k % 2 ? 0.0f : 40.0f);
    EXPECT_EQ(scene->GetItemLinkPoolSize(), links);
    EXPECT_EQ(scene->GetLeafNodePoolSize(), nodes);
    for (i32 item : items)
        scene->RemoveItem(item);
    std::vector<void*> found;
    EXPECT_EQ(scene->FindItemsInBox(At(-100, 300), Matrix4(), found), 0u);
}

// Past its first reserve a link pool grows at its high mark only: taking the links
// back (removal, relinking) and handing them out again must not touch the heap.
TEST_F(SceneItems, LinkPoolsGrowOnlyAtTheirHighMark)
{
    Scene* scene = StartLevel();
    MemoryManager* heap = Kernel::Get()->GetGlobalHeap();
    ASSERT_NE(heap, nullptr);
    // Across the portal: every leaf of zones 0 and 1, twelve links an item.
    std::vector<i32> items;
    const u64 beforeGrowth = heap->GetStats().allocations;
    while (scene->GetItemLinkPoolSize() <= SCENE_ITEM_LINK_RESERVE + 100) {
        items.push_back(scene->AddItem(&owners[0], nullptr, false));
        scene->UpdateItem(items.back(), At(1, 119));
    }
    EXPECT_EQ(Leaves(scene, items.back()).size(), 12u);
    // The growth itself is seen, so the count below can see an allocation.
    EXPECT_GT(heap->GetStats().allocations, beforeGrowth);

    const u64 grown = heap->GetStats().allocations;
    for (int round = 0; round < 3; ++round) {
        // Each item moves to one leaf and back, freeing eleven links and taking them again.
        for (i32 item : items)
            scene->UpdateItem(item, At(2, 3));
        for (i32 item : items)
            scene->UpdateItem(item, At(1, 119));
    }
    for (i32 item : items)
        scene->RemoveItem(item);
    for (i32& item : items) {
        item = scene->AddItem(&owners[1], nullptr, false);
        scene->UpdateItem(item, At(1, 119));
    }
    EXPECT_EQ(heap->GetStats().allocations, grown);
    for (i32 item : items)
        scene->RemoveItem(item);
}

TEST_F(SceneItems, SmallMovesOverLeafBordersLinkTheLeavesTheBoundsMeetAndPutTheItemFirst)
{
    Scene* scene = StartLevel();
    const SceneZone* zone = scene->GetZone(0);
    const i32 item = scene->AddItem(&owners[0], nullptr, false);
    // Steps of a quarter, so that the item keeps its leaves over most and comes within
    // a tenth of the borders on some (a box ending on a border is kept in the leaf it
    // lies in, which a walk would not give).
    std::vector<float> path;
    for (u32 i = 0; i <= 120; ++i)
        path.push_back(5.1f + 0.25f * float(i));
    for (u32 i = 0; i <= 120; ++i)
        path.push_back(35.1f - 0.25f * float(i));
    for (float x : path) {
        SCOPED_TRACE(x);
        const Aabb bounds = At(x, x + 2.3f);
        scene->UpdateItem(item, bounds);
        std::vector<u32> expected;
        for (u32 k = 0; k < 8; ++k) {
            const QuadTreeNode& leaf = zone->GetNode(zone->GetInnerCount() + k);
            const bool meets = leaf.cellBox.min.x <= bounds.max.x && leaf.cellBox.max.x >= bounds.min.x;
            if (meets)
                expected.push_back(k);
            // The leaves it left forget it; nothing else lies in this zone.
            ASSERT_EQ(leaf.firstItemLink >= 0, meets) << "leaf " << k;
        }
        ASSERT_EQ(Leaves(scene, item), expected);
    }

    // Two items over the same two leaves: the one moved last comes first in their
    // lists, whether its move kept the leaves or not.
    const i32 other = scene->AddItem(&owners[1], nullptr, false);
    auto order = [scene]() {
        std::vector<void*> found;
        scene->FindItemsInBox(At(15, 25), Matrix4(), found);
        return found;
    };
    scene->UpdateItem(item, At(19, 21));
    scene->UpdateItem(item, At(19.1f, 21.1f));
    scene->UpdateItem(other, At(18.5f, 21.5f));
    scene->UpdateItem(other, At(18.6f, 21.6f));
    EXPECT_EQ(order(), (std::vector<void*>{&owners[1], &owners[0]}));
    for (float x : {19.2f, 19.3f}) {
        scene->UpdateItem(item, At(x, x + 2.0f));
        EXPECT_EQ(order(), (std::vector<void*>{&owners[0], &owners[1]}));
        scene->UpdateItem(other, At(x - 0.5f, x + 2.5f));
        EXPECT_EQ(order(), (std::vector<void*>{&owners[1], &owners[0]}));
    }
    EXPECT_EQ(Leaves(scene, item), std::vector<u32>({1, 2}));
    EXPECT_EQ(Leaves(scene, other), std::vector<u32>({1, 2}));
}

} // namespace zel::test
