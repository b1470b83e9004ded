// Tag points (registry, searches, pool), teleport points and spawn spots.
#include <cmath>
#include <string>
#include <vector>

#include "game/level/TagPoint.h"
#include "game/vehicles/Vehicle.h"
#include "kernel/Random.h"
#include "level/LevelTestUtil.h"

namespace zel::ai::test {
namespace {

// Runs tag point searches, the tag registry and its block pool, a teleport and spawn spots against
// a live entity container. Points go in through TagAt, searches fill the shared found array, and
// Names turns the hits into strings so that content and order are compared at once. The registry
// and pool are reached through static functions, so tests clear or recreate the container to bring
// their counts back down. Where the outcome depends on simulation, Frame is stepped before the
// check.
class Points : public LevelTest {
protected:
    TagPoint* Tag(const std::string& name, const Vec3& at)
    {
        return static_cast<TagPoint*>(container->SpawnEntity("TagPoint", name.c_str()));
    }
    // A failed spawn is recorded as a test failure but still returns null, so callers that go on
    // to use the point must check it.
    TagPoint* TagAt(const std::string& name, const Vec3& at)
    {
        TagPoint* p = Tag(name, at);
        EXPECT_NE(p, nullptr);
        if (p)
            p->SetPosition(at);
        return p;
    }
    std::vector<std::string> Names(TagPoint** found, int n)
    {
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i)
            names.push_back(found[i]->GetName());
        return names;
    }
    // Not cleared between searches: only the first n entries, n being the last search's result,
    // belong to that search.
    TagPoint* found[TAG_POINT_MAX_RESULTS] = {};
};

TEST_F(Points, PrefixAndDistanceSearchesInNameOrder)
{
    // Spawned out of name order, so the expected lists can only match if the search sorts its
    // hits.
    TagAt("patrol_2", Vec3(1, 0, 0));
    TagAt("guard_1", Vec3(0, 0, 1));
    TagAt("patrol_1", Vec3(-1, 0, 0));
    TagAt("patrol_far", Vec3(100, 0, 0));
    int n = TagPoint::FindInRadius(Vec3(0, 0, 0), 10.0f, found, "patrol");
    EXPECT_EQ(Names(found, n), (std::vector<std::string>{"patrol_1", "patrol_2"}));
    // A null prefix accepts every name, so guard_1 joins the two near patrol points.
    n = TagPoint::FindInRadius(Vec3(0, 0, 0), 10.0f, found, nullptr);
    EXPECT_EQ(Names(found, n), (std::vector<std::string>{"guard_1", "patrol_1", "patrol_2"}));
    EXPECT_EQ(TagPoint::FindInRadius(Vec3(0, 0, 0), 10.0f, found, "nobody"), 0);
    // Exactly at the radius: out. Ring ends: out.
    EXPECT_EQ(TagPoint::FindInRadius(Vec3(0, 0, 0), 1.0f, found, nullptr), 0);
    // The points lie at distance 1 or 100, exactly on the two ends. Widening the ring by 0.5 each
    // way lets the three patrol points in.
    n = TagPoint::FindInRing(Vec3(0, 0, 0), 1.0f, 100.0f, found, nullptr);
    EXPECT_EQ(n, 0);
    n = TagPoint::FindInRing(Vec3(0, 0, 0), 0.5f, 100.5f, found, "patrol");
    EXPECT_EQ(Names(found, n), (std::vector<std::string>{"patrol_1", "patrol_2", "patrol_far"}));
    // The bosses ask through the game hooks.
    BaseEntity* out[TAG_POINT_MAX_RESULTS];
    // An inner bound of -1 rules out nothing on the near side, so both near patrol points count.
    EXPECT_EQ(GetGameHooks().FindTagPoints(Vec3(0, 0, 0), -1.0f, 10.0f, "patrol", out, TAG_POINT_MAX_RESULTS), 2);
    EXPECT_EQ(GetGameHooks().FindTagPoints(Vec3(0, 0, 0), 50.0f, 150.0f, nullptr, out, 1), 1);
    EXPECT_STREQ(out[0]->GetName(), "patrol_far");
}

TEST_F(Points, SixtyMatchesGiveFiftyAndRemovedOrRenamedPointsFollow)
{
    // Numbering from 100 keeps the names equally long, so text order is also number order. The
    // last point is at x = 5.9, well inside the radius.
    for (int i = 0; i < 60; ++i)
        TagAt("m" + std::to_string(100 + i), Vec3(float(i) * 0.1f, 0, 0));
    EXPECT_EQ(TagPoint::FindInRadius(Vec3(0, 0, 0), 100.0f, found, "m"), TAG_POINT_MAX_RESULTS);
    EXPECT_STREQ(found[0]->GetName(), "m100");
    EXPECT_STREQ(found[49]->GetName(), "m149");
    TagPoint* p = static_cast<TagPoint*>(container->FindEntityByName("m100"));
    // Removal takes effect at once for searches: prefix m10 covers m100 to m109, ten names, and
    // now gives nine. The entity itself can still be read through the old result until a frame has
    // run.
    p->Remove();
    EXPECT_STREQ(found[0]->GetName(), "m100");
    EXPECT_EQ(TagPoint::FindInRadius(Vec3(0, 0, 0), 100.0f, found, "m10"), 9);
    // m159 fell outside the first fifty names; under its new name it must be found by the new
    // prefix.
    container->SetEntityName(container->FindEntityByName("m159")->GetId(), "a_renamed");
    int n = TagPoint::FindInRadius(Vec3(0, 0, 0), 100.0f, found, "a_");
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(found[0]->GetName(), "a_renamed");
    Frame(1);
    EXPECT_EQ(TagPoint::GetRegisteredCount(), 59u);
    container->Clear();
    EXPECT_EQ(TagPoint::GetRegisteredCount(), 0u);
}

TEST_F(Points, TheRegistryHolds512AndThePoolReusesItsBlocks)
{
    // One block is there before the first point is spawned.
    EXPECT_EQ(TagPoint::GetPoolBlockCount(), 1u);
    for (int i = 0; i < 512; ++i)
        ASSERT_NE(TagAt("t" + std::to_string(i), Vec3(0, 0, 0)), nullptr);
    const u32 blocks = TagPoint::GetPoolBlockCount();
    EXPECT_GT(blocks, 1u);
    LogCapture log;
    // Point 513 still spawns as an entity, but it stays out of the registry, so searches miss it
    // even at the exact centre.
    TagPoint* extra = TagAt("extra", Vec3(0, 0, 0));
    ASSERT_NE(extra, nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Too many tag points"));
    EXPECT_EQ(TagPoint::FindInRadius(Vec3(0, 0, 0), 1.0f, found, "extra"), 0);
    EXPECT_EQ(TagPoint::GetRegisteredCount(), 512u);
    container->Clear();
    EXPECT_EQ(TagPoint::GetLiveCount(), 0u);
    // 300 points need less room than the 512 before them, so the freed slots must serve them
    // without a new block.
    for (int i = 0; i < 300; ++i)
        ASSERT_NE(TagAt("again" + std::to_string(i), Vec3(0, 0, 0)), nullptr);
    EXPECT_EQ(TagPoint::GetPoolBlockCount(), blocks);
    // The container's end frees every block (LeakSanitizer sees any left).
    DestroyEntityContainer();
    EXPECT_EQ(TagPoint::GetPoolBlockCount(), 0u);
    // The old container is gone, so the fixture's pointer must be replaced before anything else
    // uses it.
    container = CreateEntityContainer();
    EXPECT_EQ(TagPoint::GetPoolBlockCount(), 1u);
}

TEST_F(Points, TeleportPlacesAndAimsItsTarget)
{
    Vehicle* truck = MakeTruck("player_truck", Vec3(0, 0.8f, 0));
    ASSERT_NE(truck, nullptr);
    Frame(30);
    PointTeleport* pad = Make<PointTeleport>("PointTeleport", "pad", Vec3(40, 1, 10));
    // Facing +x: the point's forward (-z row) turned a quarter.
    Matrix4 m = Matrix4::FromDirection(Vec3(1, 0, 0));
    // SetWorldMatrix replaces the whole matrix, so the position has to be put back beside the new
    // rotation.
    m.SetTranslation(Vec3(40, 1, 10));
    pad->SetWorldMatrix(m);
    // An unknown target leaves the truck where it was, yet the action still reports success.
    pad->m_target.Assign("nobody");
    EXPECT_TRUE(Act(pad, "Teleport"));
    EXPECT_LT(truck->GetPosition().DistanceSquared(Vec3(0, 0.8f, 0)), 1.0f);
    pad->m_target.Assign("player_truck");
    EXPECT_TRUE(Act(pad, "Teleport"));
    // Read before any frame runs, so the match must be within 0.01 units. After 30 simulated
    // frames the truck may have settled, hence the looser bounds.
    EXPECT_LT(truck->GetPosition().DistanceSquared(Vec3(40, 1, 10)), 1e-4f);
    EXPECT_LT(truck->GetDirection().DistanceSquared(Vec3(1, 0, 0)), 1e-4f);
    Frame(30);
    EXPECT_LT(truck->GetPosition().DistanceSquared(Vec3(40, 1, 10)), 1.0f);
    EXPECT_GT(truck->GetDirection().x, 0.95f);
}

TEST_F(Points, SpawnDirectionsAndBusySpots)
{
    SpawnSpot* spot = Make<SpawnSpot>("SpawnSpot", "spot", Vec3(20, 0.5f, 0));
    const Vec3* box = spot->GetBoundingBox();
    EXPECT_EQ(box[0], Vec3(-2, -2, -2));
    Matrix4 m = Matrix4::FromDirection(Vec3(0, 0, 1));
    m.SetTranslation(Vec3(20, 0.5f, 0));
    spot->SetWorldMatrix(m);
    spot->m_dirType = 0;
    EXPECT_LT(SpawnSpot::ComputeSpawnDir(spot).DistanceSquared(m.GetRow(2)), 1e-6f);
    spot->m_dirType = 1;
    // With a fixed seed, two draws in a row must differ, and seeding again must bring back the
    // first one.
    SeedRand(7);
    const Vec3 a = SpawnSpot::ComputeSpawnDir(spot);
    const Vec3 b = SpawnSpot::ComputeSpawnDir(spot);
    EXPECT_FLOAT_EQ(a.y, 0.0f);
    EXPECT_NEAR(a.Length(), 1.0f, 1e-5f);
    EXPECT_NEAR(b.Length(), 1.0f, 1e-5f);
    EXPECT_GT(a.DistanceSquared(b), 1e-6f);
    SeedRand(7);
    EXPECT_LT(SpawnSpot::ComputeSpawnDir(spot).DistanceSquared(a), 1e-10f);
    // Types other than 0 and 1, negative ones included, fall back to a fixed direction whatever
    // the spot's matrix says.
    for (int type : {2, 3, -1}) {
        spot->m_dirType = type;
        EXPECT_EQ(SpawnSpot::ComputeSpawnDir(spot), Vec3(0, 0, -1));
    }
    EXPECT_TRUE(spot->IsVisible());

    EXPECT_FALSE(spot->IsBusy());
    // One unit from the spot, so it is occupied; the later move to x = 60 puts the truck 40 units
    // away.
    Vehicle* truck = MakeTruck("truck", Vec3(21, 0.8f, 0));
    ASSERT_NE(truck, nullptr);
    Frame(2);
    EXPECT_TRUE(spot->IsBusy());
    truck->SetPosition(Vec3(60, 0.8f, 0));
    Frame(2);
    EXPECT_FALSE(spot->IsBusy());
}

} // namespace
} // namespace zel::ai::test
