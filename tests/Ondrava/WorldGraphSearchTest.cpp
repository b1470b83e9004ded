// The world graph's searches on a Bullet floor: straight walks, detours, graph routes,
// zones, A* order, link blocks and their re-test, the nearest-node cache, crowded boxes,
// and the heap open list against the plain linear scan on seeded graphs.
#include <cmath>
#include <random>

#include "game/Ondrava/WorldGraph.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "Ondrava/OndravaTestUtil.h"

namespace zel::ai::test {
namespace {

class WorldGraphSearchTest : public OndravaTest {
protected:
    void SetUp() override
    {
        OndravaTest::SetUp();
        // A plane: rays meet it at one exact height, so equal layouts cost the same.
        PhysicsActor* ground = PhysicsShared::CreatePlaneActor(Vec3(), Vec3(0.0f, 0.0f, 1.0f), Vec3(1.0f, 0.0f, 0.0f));
        ASSERT_NE(ground, nullptr);
        wrappers.push_back(ground);
    }
    static MoveRequest Human() { return MoveRequest(nullptr, 50.0f, HUMAN_HULL, 0x12003); }
    // Nodes every 3 m along x from 0 to 24 at z.
    void Line(float z)
    {
        for (int i = 0; i <= 8; ++i)
            graph.AddNode(Vec3(float(i) * 3.0f, 0.5f, z));
    }
    WorldGraph graph;
};

TEST_F(WorldGraphSearchTest, NineMetresInTheOpenIsOneGoalPointWhereTheWalkEnded)
{
    for (const bool valid : {false, true}) {
        if (valid) {
            Line(0.0f);
            ASSERT_TRUE(graph.Rebuild());
        }
        Route route;
        ASSERT_TRUE(graph.FindPath(Human(), Vec3(0.0f, 0.0f, 5.0f), Vec3(9.0f, 0.3f, 5.0f), route, 0.8f, nullptr))
            << valid;
        ASSERT_EQ(route.count, 1u);
        EXPECT_EQ(route.points[0].flags, ROUTE_GOAL);
        EXPECT_EQ(route.points[0].node, -1);
        EXPECT_NEAR(route.points[0].position.x, 9.0f, 1e-3f);
        EXPECT_NEAR(route.points[0].position.y, 0.0f, 0.06f); // on the ground, not at the goal's height
    }
}

TEST_F(WorldGraphSearchTest, ElevenMetresUseTheGraph)
{
    Route route;
    EXPECT_FALSE(graph.FindPath(Human(), Vec3(0.0f, 0.0f, 0.0f), Vec3(21.0f, 0.0f, 0.0f), route, 0.8f, nullptr));
    Line(0.0f);
    ASSERT_TRUE(graph.Rebuild());
    ASSERT_TRUE(graph.FindPath(Human(), Vec3(0.5f, 0.0f, 1.0f), Vec3(21.0f, 0.0f, 1.0f), route, 0.8f, nullptr));
    EXPECT_GT(route.count, 2u);
    EXPECT_NE(route.points[0].flags & ROUTE_GOAL, 0u);
    // Goal first, distances growing towards the next point, nodes in between.
    bool nodes = false;
    for (u32 i = 1; i < route.count; ++i) {
        EXPECT_GE(route.points[i].distance, route.points[i - 1].distance);
        nodes = nodes || route.points[i].node >= 0;
    }
    EXPECT_TRUE(nodes);
    EXPECT_LT(route.Back().position.x, 5.0f);
}

TEST_F(WorldGraphSearchTest, AWallWithinTenMetresGivesADetourPointAside)
{
    Box(Vec3(5.0f, 1.0f, 0.0f), Vec3(0.2f, 1.0f, 0.4f), false, 1);
    Route route;
    ASSERT_TRUE(graph.FindPath(Human(), Vec3(0.0f, 0.0f, 0.0f), Vec3(9.0f, 0.0f, 0.0f), route, 0.8f, nullptr));
    ASSERT_EQ(route.count, 2u);
    EXPECT_EQ(route.points[0].flags, ROUTE_GOAL);
    EXPECT_EQ(route.points[0].position, Vec3(9.0f, 0.0f, 0.0f));
    EXPECT_EQ(route.Back().flags, ROUTE_DETOUR);
    const float aside = std::fabs(route.Back().position.z);
    EXPECT_GE(aside, 0.4f - 1e-4f);
    EXPECT_LE(aside, 1.6f + 1e-4f);
}

TEST_F(WorldGraphSearchTest, DifferentZonesFailWithoutASearch)
{
    Line(0.0f);
    for (int i = 0; i < 3; ++i)
        graph.AddNode(Vec3(float(i) * 3.0f, 0.5f, 40.0f));
    // A wall between the two groups of nodes.
    Box(Vec3(10.0f, 2.0f, 20.0f), Vec3(40.0f, 2.0f, 0.3f), false, 1);
    ASSERT_TRUE(graph.Rebuild());
    EXPECT_NE(graph.GetNodes()[0].zone, graph.GetNodes()[9].zone);
    const u32 searches = graph.GetSearchCount();
    Route route;
    EXPECT_FALSE(graph.BuildGraphRoute(Human(), Vec3(1.0f, 0.0f, 1.0f), Vec3(3.0f, 0.0f, 39.0f), route, 0.8f));
    EXPECT_EQ(graph.GetSearchCount(), searches);
    EXPECT_TRUE(graph.BuildGraphRoute(Human(), Vec3(1.0f, 0.0f, 1.0f), Vec3(22.0f, 0.0f, 1.0f), route, 0.8f));
    EXPECT_EQ(graph.GetSearchCount(), searches + 1);
}

// s - a - t and s - b - t with equal costs; a pillar hides t from s.
void Diamond(WorldGraph& g, bool aFirst)
{
    g.AddNode(Vec3(0.0f, 0.5f, 0.0f));
    g.AddNode(Vec3(4.0f, 0.5f, aFirst ? 3.0f : -3.0f));
    g.AddNode(Vec3(4.0f, 0.5f, aFirst ? -3.0f : 3.0f));
    g.AddNode(Vec3(8.0f, 0.5f, 0.0f));
}

TEST_F(WorldGraphSearchTest, EqualCostsTakeTheFirstAppendedWay)
{
    Box(Vec3(4.0f, 1.0f, 0.0f), Vec3(0.6f, 1.0f, 0.6f), false, 1);
    for (const bool heap : {true, false}) {
        for (const bool aFirst : {true, false}) {
            WorldGraph g;
            g.SetLinearOpenList(!heap);
            Diamond(g, aFirst);
            ASSERT_TRUE(g.Rebuild());
            ASSERT_LT(g.FindLink(0, 3), 0);
            Route route;
            ASSERT_TRUE(g.FindNodePath(0, HUMAN_HULL, 3, route, Human()));
            ASSERT_EQ(route.count, 3u);
            EXPECT_EQ(route.points[1].node, 1) << heap << aFirst; // the first appended way
            EXPECT_EQ(route.points[1].position.z, aFirst ? 3.0f : -3.0f);
        }
    }
}

TEST_F(WorldGraphSearchTest, ABlockedLinkIsSkippedUntilARetestOrFourSeconds)
{
    // s(0) - a(1) - t(3) short, s - b(2) - t long.
    graph.AddNode(Vec3(0.0f, 0.5f, 0.0f));
    graph.AddNode(Vec3(4.0f, 0.5f, 2.0f));
    graph.AddNode(Vec3(3.0f, 0.5f, -6.0f));
    graph.AddNode(Vec3(8.0f, 0.5f, 0.0f));
    Box(Vec3(5.0f, 1.0f, 0.0f), Vec3(0.4f, 1.0f, 0.4f), false, 1); // hides t from s
    ASSERT_TRUE(graph.Rebuild());
    Route route;
    ASSERT_TRUE(graph.FindNodePath(0, HUMAN_HULL, 3, route, Human()));
    ASSERT_EQ(route.points[1].node, 1);
    // Something now stands between s and a.
    BaseEntity crate;
    PhysicsActor* body = Box(Vec3(2.0f, 1.0f, 1.0f), Vec3(0.5f, 1.0f, 0.5f), false, 1, &crate);
    EntityContainer::s_time = 10.0f;
    graph.BlockLink(0, 1);
    ASSERT_TRUE(graph.FindNodePath(0, HUMAN_HULL, 3, route, Human()));
    EXPECT_EQ(route.points[1].node, 2);
    EntityContainer::s_time = 11.0f; // a later frame re-tests and still finds it blocked
    ASSERT_TRUE(graph.FindNodePath(0, HUMAN_HULL, 3, route, Human()));
    EXPECT_EQ(route.points[1].node, 2);
    // Gone: the re-test of a later frame frees the link.
    Forget(body);
    PhysicsActor::Release(body);
    ASSERT_TRUE(graph.FindNodePath(0, HUMAN_HULL, 3, route, Human())); // same frame: no second re-test
    EXPECT_EQ(route.points[1].node, 2);
    EntityContainer::s_time = 12.0f;
    ASSERT_TRUE(graph.FindNodePath(0, HUMAN_HULL, 3, route, Human()));
    EXPECT_EQ(route.points[1].node, 1);
    // Blocked again with the obstacle back: free once the four seconds are over.
    Box(Vec3(2.0f, 1.0f, 1.0f), Vec3(0.5f, 1.0f, 0.5f), false, 1, &crate);
    graph.BlockLink(0, 1);
    EntityContainer::s_time = 15.9f;
    ASSERT_TRUE(graph.FindNodePath(0, HUMAN_HULL, 3, route, Human()));
    EXPECT_EQ(route.points[1].node, 2);
    EntityContainer::s_time = 16.1f;
    ASSERT_TRUE(graph.FindNodePath(0, HUMAN_HULL, 3, route, Human()));
    EXPECT_EQ(route.points[1].node, 1);
}

TEST_F(WorldGraphSearchTest, TheTwentyFirstCacheStoreOverwritesTheFirst)
{
    for (int i = 0; i < 21; ++i)
        graph.StoreNearestNode(Vec3(float(i), 0.0f, 0.0f), i, HUMAN_HULL);
    EXPECT_EQ(graph.GetCacheCount(), 20u);
    EXPECT_EQ(graph.GetCacheEntry(0).node, 20);
    EXPECT_EQ(graph.GetCacheEntry(1).node, 1);
    i32 node = -1;
    EXPECT_TRUE(graph.LookupNearestNode(Vec3(5.1f, 0.3f, -0.1f), HUMAN_HULL, node));
    EXPECT_EQ(node, 5);
    EXPECT_FALSE(graph.LookupNearestNode(Vec3(5.1f, 0.5f, 0.0f), HUMAN_HULL, node)); // 0.4 up is out
    EXPECT_FALSE(graph.LookupNearestNode(Vec3(5.0f, 0.0f, 0.0f), TINY_HULL, node));
    EXPECT_FALSE(graph.LookupNearestNode(Vec3(0.0f, 0.0f, 0.0f), HUMAN_HULL, node)); // overwritten
    EXPECT_EQ(graph.GetCacheHits(), 1u);
    EXPECT_EQ(graph.GetCacheMisses(), 3u);
    graph.AddNode(Vec3()); // an edit empties the cache
    EXPECT_EQ(graph.GetCacheCount(), 0u);
}

TEST_F(WorldGraphSearchTest, FortyNodesInTheBoxAreTooClose)
{
    for (int i = 0; i < 40; ++i)
        graph.AddNode(Vec3(float(i % 8) * 0.5f, 0.2f, float(i / 8) * 0.5f));
    graph.AddNode(Vec3(0.0f, 0.2f, 20.0f)); // outside
    LogCapture log;
    i32 nodes[32];
    const u32 n = graph.GetNodesInBox(Vec3(-5.0f, -2.0f, -5.0f), Vec3(5.0f, 3.0f, 5.0f), nodes, 32);
    EXPECT_TRUE(log.Contains(LOG_DEBUG, "Many nodes are too close"));
    EXPECT_LE(n, 32u);
    EXPECT_GE(n, 16u);
    // Nearest the box's centre (0, 0.5, 0) first.
    EXPECT_EQ(nodes[0], 0);
    for (u32 i = 1; i < n; ++i)
        EXPECT_LE(graph.GetNodes()[size_t(nodes[i - 1])].Position().DistanceSquared(Vec3(0.0f, 0.5f, 0.0f)),
                  graph.GetNodes()[size_t(nodes[i])].Position().DistanceSquared(Vec3(0.0f, 0.5f, 0.0f)));
}

TEST_F(WorldGraphSearchTest, WalksAlongADirectionStopAtTheGraphsEnd)
{
    Route route;
    EXPECT_FALSE(graph.BuildRouteAlongDirection(Human(), Vec3(), 10.0f, route, Vec3(1.0f, 0.0f, 0.0f))); // invalid
    // Two nodes only: one step, then no unvisited neighbour ends the walk early.
    graph.AddNode(Vec3(0.0f, 0.5f, 0.0f));
    graph.AddNode(Vec3(4.0f, 0.5f, 0.0f));
    graph.AddNode(Vec3(40.0f, 0.5f, 0.0f)); // alone: zone 1
    ASSERT_TRUE(graph.Rebuild());
    ASSERT_TRUE(graph.BuildRouteAlongDirection(Human(), Vec3(-0.5f, 0.0f, 0.0f), 20.0f, route,
                                               Vec3(1.0f, 0.0f, 0.0f)));
    ASSERT_GE(route.count, 2u);
    EXPECT_EQ(route.points[0].node, 1);
    EXPECT_NE(route.points[0].flags & ROUTE_GOAL, 0u);
    EXPECT_EQ(route.Back().node, -1); // the start itself is walked from
    EXPECT_NEAR(route.Back().distance, 4.5f, 0.1f);
    // From a node of zone 1 there is no walk.
    EXPECT_FALSE(graph.BuildRouteAlongDirection(Human(), Vec3(40.0f, 0.0f, 0.5f), 10.0f, route, Vec3()));
}

TEST_F(WorldGraphSearchTest, TestRouteTakesAStartThenAGoal)
{
    Line(0.0f);
    ASSERT_TRUE(graph.Rebuild());
    graph.TestRoute(Vec3(0.0f, 0.0f, 1.0f));
    EXPECT_NEAR(graph.GetTestStart().y, 0.2f, 1e-5f);
    EXPECT_EQ(graph.GetTestRoute().count, 0u);
    graph.TestRoute(Vec3(22.0f, 0.0f, 1.0f));
    EXPECT_GT(graph.GetTestRoute().count, 2u);
    EXPECT_EQ(graph.GetTestStart(), Vec3()); // cleared for the next pair
    EXPECT_EQ(graph.GetTestRoute().Back().position, Vec3(0.0f, 0.2f, 1.0f));
    EXPECT_TRUE(graph.BuildTestRoute(Vec3(3.0f, 0.0f, 1.0f), Vec3(0.0f, 0.0f, 1.0f)));
    EXPECT_FALSE(graph.BuildTestRoute(Vec3(300.0f, 0.0f, 1.0f), Vec3(0.0f, 0.0f, 1.0f)));
    EXPECT_EQ(graph.GetTestRoute().count, 0u);
}

// A random graph written straight into the arrays: integer positions (many equal costs),
// symmetric links.
void SeededGraph(WorldGraph& g, u32 seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> coord(0, 6);
    const u32 n = 8 + rng() % 24;
    g.Clear();
    g.Nodes().resize(n);
    for (WorldGraphNode& node : g.Nodes()) {
        node.x = float(coord(rng));
        node.z = float(coord(rng));
    }
    std::vector<std::vector<i32>> adj(n);
    for (u32 i = 0; i < n; ++i)
        for (u32 j = i + 1; j < n; ++j)
            if (rng() % 4 == 0) {
                adj[i].push_back(i32(j));
                adj[j].push_back(i32(i));
            }
    for (u32 i = 0; i < n; ++i) {
        g.Nodes()[i].firstLink = i32(g.Links().size());
        g.Nodes()[i].links = u32(adj[i].size());
        for (const i32 j : adj[i]) {
            WorldGraphLink l;
            l.src = i32(i);
            l.dest = j;
            l.len = g.Nodes()[i].Position().Distance(g.Nodes()[size_t(j)].Position());
            for (i32& m : l.moves)
                m = 1;
            g.Links().push_back(l);
        }
    }
    g.ComputeZones();
    g.SetValid(true);
}

TEST(WorldGraphOpenList, TheHeapGivesTheLinearScansRoutes)
{
    const MoveRequest request(nullptr, 50.0f, HUMAN_HULL, 0x12003);
    int compared = 0;
    for (u32 seed = 1; seed <= 1000; ++seed) {
        WorldGraph heap, linear;
        SeededGraph(heap, seed);
        SeededGraph(linear, seed);
        linear.SetLinearOpenList(true);
        const i32 n = i32(heap.GetNodes().size());
        const i32 s = i32(seed % u32(n)), t = i32((seed * 7 + 3) % u32(n));
        Route a, b;
        const bool okA = heap.FindNodePath(s, HUMAN_HULL, t, a, request);
        const bool okB = linear.FindNodePath(s, HUMAN_HULL, t, b, request);
        ASSERT_EQ(okA, okB) << seed;
        if (!okA)
            continue;
        ++compared;
        ASSERT_EQ(a.count, b.count) << seed;
        for (u32 i = 0; i < a.count; ++i)
            ASSERT_EQ(a.points[i].node, b.points[i].node) << seed;
    }
    EXPECT_GT(compared, 500);
}

} // namespace
} // namespace zel::ai::test
