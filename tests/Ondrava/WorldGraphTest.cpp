// The world graph in a Bullet room: the build's links, pruning, caps, symmetric moves and
// zones; the ".wg" text, save and load round trips, and the files the loader refuses.
#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

#include "game/Ondrava/WorldGraph.h"
#include "script/ScriptServer.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "Ondrava/OndravaTestUtil.h"

namespace zel::ai::test {
namespace {

// Builds small node layouts on a flat Bullet plane and checks what WorldGraph makes of them:
// links, zones, hull moves, saved text and routes. A typical test adds nodes, calls Rebuild and
// reads the node and link arrays, where a node's links are the run that starts at its firstLink.
// Several text tests fill a two-node graph by hand instead, so that its text is known and can be
// altered before loading. The last two run the build in steps, first through StepRebuild, then
// through the AI manager's update.
class WorldGraphTest : public OndravaTest {
protected:
    // The base class comes first, since the plane goes into a list that belongs to it. The build
    // needs this ground to set the height of the nodes.
    void SetUp() override
    {
        OndravaTest::SetUp();
        // A plane: rays meet it at one exact height, so equal layouts cost the same.
        PhysicsActor* ground = PhysicsShared::CreatePlaneActor(Vec3(), Vec3(0.0f, 0.0f, 1.0f), Vec3(1.0f, 0.0f, 0.0f));
        ASSERT_NE(ground, nullptr);
        wrappers.push_back(ground);
    }
    static i32 LinkCount(const WorldGraph& g, i32 node) { return i32(g.GetNodes()[size_t(node)].links); }
    // Looks one way only, from a to b, and takes a negative index as no link; the way back needs a
    // second call.
    static bool Linked(const WorldGraph& g, i32 a, i32 b) { return g.FindLink(a, b) >= 0; }
    std::string Path(const char* name) const { return tmp.Path() + "/" + name; }

    WorldGraph graph;
    zel::test::TempDir tmp;
};

TEST_F(WorldGraphTest, LoneNodesGetZoneOneAndNeighboursShareAZone)
{
    graph.AddNode(Vec3(0.0f, 0.5f, 0.0f));
    graph.AddNode(Vec3(4.0f, 0.5f, 0.0f));
    graph.AddNode(Vec3(8.0f, 0.5f, 0.0f));
    graph.AddNode(Vec3(40.0f, 0.5f, 0.0f)); // nothing within 10
    ASSERT_TRUE(graph.Rebuild());
    EXPECT_TRUE(graph.IsValid());
    const auto& n = graph.GetNodes();
    EXPECT_EQ(n[3].zone, 1);
    EXPECT_EQ(n[3].links, 0u);
    EXPECT_EQ(n[0].zone, 3);
    EXPECT_EQ(n[1].zone, 3);
    EXPECT_EQ(n[2].zone, 3);
    EXPECT_EQ(graph.GetMaxZoneSize(), 3u);
    // Lifted to 0.2 above the ground found under them.
    EXPECT_NEAR(n[0].y, 0.2f, 0.06f);
    // Every link has its way back, each node's links one run in node order.
    i32 expectedFirst = 0;
    // firstLink must equal the sum of the link counts before it, so the runs lie end to end
    // without gaps. Node 3 has no links and still has to hold that running sum.
    for (size_t i = 0; i < n.size(); ++i) {
        EXPECT_EQ(n[i].firstLink, expectedFirst);
        expectedFirst += i32(n[i].links);
        for (u32 k = 0; k < n[i].links; ++k) {
            const WorldGraphLink& l = graph.GetLinks()[size_t(n[i].firstLink) + k];
            EXPECT_EQ(l.src, i32(i));
            EXPECT_GE(graph.FindLink(l.dest, l.src), 0);
        }
    }
    // An edit leaves the graph invalid and without links.
    graph.AddNode(Vec3(2.0f, 0.5f, 2.0f));
    EXPECT_FALSE(graph.IsValid());
    EXPECT_TRUE(graph.GetLinks().empty());
    // The point is 0.3 m off node 1, so an exact position is not needed. The node at x = 8 then
    // moves from index 2 to 1: indices taken before a deletion no longer hold.
    EXPECT_TRUE(graph.DeleteNode(Vec3(4.3f, 0.2f, 0.0f)));
    EXPECT_EQ(graph.GetNodes().size(), 4u);
    EXPECT_EQ(graph.GetNodes()[1].x, 8.0f); // later nodes move down
    EXPECT_FALSE(graph.DeleteNode(Vec3(100.0f, 0.0f, 0.0f)));
}

// Seen from node 0, nodes 1 and 2 lie about 9 degrees apart, at 3 m and 7 m, so the farther one is
// dropped though nothing blocks it. It stays reachable through node 1. Node 3 is farther than node
// 1 too, but keeps its link because it lies in another direction.
TEST_F(WorldGraphTest, OfNeighboursInOneDirectionOnlyTheNearerIsLinked)
{
    graph.AddNode(Vec3(0.0f, 0.5f, 0.0f));
    graph.AddNode(Vec3(3.0f, 0.5f, 0.3f));  // 5.7 degrees
    graph.AddNode(Vec3(7.0f, 0.5f, -0.4f)); // -3.3 degrees, farther, in plain sight
    graph.AddNode(Vec3(0.0f, 0.5f, 6.0f));  // another direction
    ASSERT_TRUE(graph.Rebuild());
    EXPECT_TRUE(Linked(graph, 0, 1));
    EXPECT_FALSE(Linked(graph, 0, 2));
    EXPECT_TRUE(Linked(graph, 0, 3));
    EXPECT_TRUE(Linked(graph, 1, 2));
}

TEST_F(WorldGraphTest, MoreThanSixteenLinksKeepTheShortestWithTheDebugLine)
{
    // 17 neighbours at exactly one distance (the pruning keeps all of them) and four
    // farther ones in between, pruned; node 0 at the centre.
    graph.AddNode(Vec3(0.0f, 0.5f, 0.0f));
    // The pairs share one squared length, such as 9 + 72.25 = 81.25 for (3, 8.5) and 25 + 56.25 =
    // 81.25 for (5, 7.5). These values are exact in binary, so the distances tie and none counts
    // as nearer. There are 6 + 6 + 5 = 17 of them, one above the cap.
    const float ring[][2] = {{0.5f, 9.0f},  {3.0f, 8.5f},  {5.0f, 7.5f},  {7.5f, 5.0f},  {8.5f, 3.0f},  {9.0f, 0.5f},
                             {9.0f, -0.5f}, {8.5f, -3.0f}, {7.5f, -5.0f}, {5.0f, -7.5f}, {3.0f, -8.5f}, {0.5f, -9.0f},
                             {-0.5f, 9.0f}, {-3.0f, 8.5f}, {-5.0f, 7.5f}, {-7.5f, 5.0f}, {-8.5f, 3.0f}};
    for (const auto& p : ring)
        graph.AddNode(Vec3(p[0], 0.5f, p[1]));
    LogCapture log;
    ASSERT_TRUE(graph.Rebuild());
    EXPECT_TRUE(log.Contains(LOG_DEBUG, "node #0 has to much available links (17)"));
    ASSERT_EQ(LinkCount(graph, 0), 16);
    float previous = 0.0f;
    // The kept links must come shortest first; equal lengths are allowed, a drop is not.
    for (u32 k = 0; k < 16; ++k) {
        const float len = graph.GetLinks()[size_t(graph.GetNodes()[0].firstLink) + k].len;
        EXPECT_NEAR(len, 9.0139f, 1e-3f);
        EXPECT_GE(len, previous);
        previous = len;
    }
}

// A hull's move is granted for both directions or for neither. The tiny hull gets down the step
// but not up, so its move is 0 on both links, while the human hull passes both ways and keeps its
// move.
TEST_F(WorldGraphTest, ALinkOnlyOneWayWalkableCarriesTheSameMovesBothWays)
{
    // A 0.4 m step: the tiny hull steps down it but not up; the human hull both ways.
    Box(Vec3(0.0f, 0.2f, -5.0f), Vec3(3.0f, 0.2f, 3.0f), false, 1);
    graph.AddNode(Vec3(0.0f, 0.9f, -3.0f)); // on the step
    graph.AddNode(Vec3(0.0f, 0.5f, 2.0f));  // on the floor
    graph.Rebuild();
    // The single walks differ by direction...
    WorldGraph probe;
    // The probe gets the nodes after the build has set their heights, so the single walks run
    // between the same points as the built links.
    probe.Nodes() = graph.GetNodes();
    EXPECT_TRUE(WorldGraph::TestLinkMove(probe, 0, 1, TINY_HULL));
    EXPECT_FALSE(WorldGraph::TestLinkMove(probe, 1, 0, TINY_HULL));
    // ...the built links agree.
    const i32 down = graph.FindLink(0, 1), up = graph.FindLink(1, 0);
    ASSERT_GE(down, 0);
    ASSERT_GE(up, 0);
    for (i32 h = 0; h < HULL_COUNT; ++h)
        EXPECT_EQ(graph.GetLinks()[size_t(down)].moves[h], graph.GetLinks()[size_t(up)].moves[h]) << h;
    EXPECT_EQ(graph.GetLinks()[size_t(down)].moves[TINY_HULL], 0);
    EXPECT_NE(graph.GetLinks()[size_t(down)].moves[HUMAN_HULL], 0);
}

// Two nodes linked by hand, so that the text is exact.
void TwoNodes(WorldGraph& g)
{
    g.Clear();
    g.Nodes().resize(2);
    g.Nodes()[0].x = 1.0f;
    g.Nodes()[0].y = 0.2f;
    g.Nodes()[0].z = -2.5f;
    g.Nodes()[0].links = 1;
    g.Nodes()[0].firstLink = 0;
    g.Nodes()[1].x = 4.0f;
    g.Nodes()[1].y = 0.2f;
    g.Nodes()[1].z = 1.5f;
    g.Nodes()[1].links = 1;
    g.Nodes()[1].firstLink = 1;
    g.Nodes()[1].type = 7;
    WorldGraphLink a;
    a.src = 0;
    a.dest = 1;
    // The distance between the two nodes: 3 in x and 4 in z give 5, with equal heights.
    a.len = 5.0f;
    a.moves[0] = 1;
    a.moves[2] = 1;
    WorldGraphLink b = a;
    b.src = 1;
    b.dest = 0;
    g.Links() = {a, b};
    // Zones follow from the links, so this comes after the runs and the list are filled. It gives
    // both nodes zone 3 and a largest zone size of 2.
    g.ComputeZones();
    g.SetValid(true);
}

TEST_F(WorldGraphTest, TheSaveTextOfTwoNodesByteForByte)
{
    TwoNodes(graph);
    ASSERT_TRUE(graph.Save(Path("two.txt").c_str())); // the extension becomes "wg"
    std::ifstream in(Path("two.wg"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "-- generated by zelengine, do not modify\n"
                          "WorldGraph = \n"
                          "{\n"
                          "\tvalid = true,\n"
                          "\tmax_zone_size = 2,\n"
                          "\tNodes = \n"
                          "\t{\n"
                          "\t\t{ x = 1.000, y = 0.200, z = -2.500, links = 1, firstLink = 0, zone = 3, type = 0, },\n"
                          "\t\t{ x = 4.000, y = 0.200, z = 1.500, links = 1, firstLink = 1, zone = 3, type = 7, },\n"
                          "\t},\n"
                          "\tLinks = \n"
                          "\t{\n"
                          "\t\t{ src = 0, dest = 1, len = 5.000, moves = { 1, 0, 1, 0, }, },\n"
                          "\t\t{ src = 1, dest = 0, len = 5.000, moves = { 1, 0, 1, 0, }, },\n"
                          "\t},\n"
                          "}\n");
    EXPECT_FALSE(std::ifstream(Path("two.wg.tmp")).good());
    LogCapture log;
    // A folder that cannot be made (a file holds its name): the save fails and says so.
    std::ofstream(Path("blocker")) << "x";
    EXPECT_FALSE(graph.Save((tmp.Path() + "/blocker/x.wg").c_str()));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "World Graph save to '"));
}

TEST_F(WorldGraphTest, SaveThenLoadGivesTheSameGraph)
{
    for (int i = 0; i < 5; ++i)
        graph.AddNode(Vec3(float(i) * 3.0f, 0.5f, float(i % 2)));
    graph.AddNode(Vec3(60.0f, 0.5f, 0.0f));
    graph.AddNode(Vec3(63.0f, 0.5f, 0.0f));
    ASSERT_TRUE(graph.Rebuild());
    // Shows that a block is a state of the running graph only: the moves come back from the file
    // unchanged, with flags 0.
    graph.BlockLink(0, 1);
    ASSERT_TRUE(graph.Save(Path("g.wg").c_str()));
    WorldGraph loaded;
    ASSERT_TRUE(loaded.Load(Path("g.wg").c_str()));
    EXPECT_TRUE(loaded.IsValid());
    EXPECT_EQ(loaded.GetMaxZoneSize(), graph.GetMaxZoneSize());
    ASSERT_EQ(loaded.GetNodes().size(), graph.GetNodes().size());
    ASSERT_EQ(loaded.GetLinks().size(), graph.GetLinks().size());
    for (size_t i = 0; i < graph.GetNodes().size(); ++i) {
        const WorldGraphNode &a = graph.GetNodes()[i], &b = loaded.GetNodes()[i];
        // The text keeps three decimals, so a value can be off by half of the last one. The length
        // of 3.1623 from node 0 to node 1 is saved as 3.162.
        EXPECT_NEAR(a.x, b.x, 5e-4f);
        EXPECT_NEAR(a.y, b.y, 5e-4f);
        EXPECT_EQ(a.links, b.links);
        EXPECT_EQ(a.firstLink, b.firstLink);
        EXPECT_EQ(a.zone, b.zone);
    }
    for (size_t i = 0; i < graph.GetLinks().size(); ++i) {
        const WorldGraphLink &a = graph.GetLinks()[i], &b = loaded.GetLinks()[i];
        EXPECT_EQ(a.src, b.src);
        EXPECT_EQ(a.dest, b.dest);
        EXPECT_NEAR(a.len, b.len, 5e-4f);
        for (i32 h = 0; h < HULL_COUNT; ++h)
            EXPECT_EQ(a.moves[h], b.moves[h]);
        EXPECT_EQ(b.flags, 0u); // blocks are not kept
    }
}

// A file that says valid = false still loads and keeps its nodes. Only the path search changes: a
// straight route of 8 m is granted, one of 12 m refused.
TEST_F(WorldGraphTest, AnInvalidFileAllowsOnlyStraightRoutes)
{
    TwoNodes(graph);
    std::string text;
    graph.FormatText(text);
    text.replace(text.find("valid = true"), 12, "valid = false");
    WorldGraph g;
    ASSERT_TRUE(g.LoadText(text.data(), text.size(), "invalid.wg"));
    EXPECT_FALSE(g.IsValid());
    EXPECT_EQ(g.GetNodes().size(), 2u);
    const MoveRequest request(nullptr, 50.0f, HUMAN_HULL, 0x12003);
    Route route;
    EXPECT_FALSE(g.FindPath(request, Vec3(0.0f, 0.0f, 0.0f), Vec3(12.0f, 0.0f, 0.0f), route, 0.8f, nullptr));
    EXPECT_TRUE(g.FindPath(request, Vec3(0.0f, 0.0f, 0.0f), Vec3(8.0f, 0.0f, 0.0f), route, 0.8f, nullptr));
}

TEST_F(WorldGraphTest, AValidFileWithoutTheZoneSizeComputesTheZones)
{
    TwoNodes(graph);
    std::string text;
    graph.FormatText(text);
    text.erase(text.find("\tmax_zone_size"), std::string("\tmax_zone_size = 2,\n").size());
    // The new text no longer matches the search, so the loop ends. The false zone 9 makes sure
    // that the 3 found after loading was computed and not read.
    for (size_t at; (at = text.find("zone = 3")) != std::string::npos;)
        text.replace(at, 8, "zone = 9");
    WorldGraph g;
    ASSERT_TRUE(g.LoadText(text.data(), text.size(), "nozones.wg"));
    EXPECT_TRUE(g.IsValid());
    EXPECT_EQ(g.GetMaxZoneSize(), 2u);
    EXPECT_EQ(g.GetNodes()[0].zone, 3);
    EXPECT_EQ(g.GetNodes()[1].zone, 3);
}

TEST_F(WorldGraphTest, BadFilesGiveOneErrorAndAnEmptyGraph)
{
    // Each node claims one link, at index 0 and index 1. The cases add the link list and the
    // closing braces; a list of one link leaves node 1's run outside it.
    const char* const head = "WorldGraph = { valid = true, max_zone_size = 2, Nodes = { "
                              "{ x = 0, y = 0, z = 0, links = 1, firstLink = 0 }, "
                              "{ x = 3, y = 0, z = 0, links = 1, firstLink = 1 } }, Links = { ";
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    };
    // The count 4294967296 is 2 to the 32nd, one more than 32 bits can hold; cut down it would
    // become 0, so it must be refused. The endless loop must be stopped by the loader, or the test
    // would hang.
    const Case cases[] = {
        {"dest out of range", std::string(head) + "{ src = 0, dest = 5, len = 3 }, { src = 1, dest = 0, len = 3 } } }",
         "names a node that does not exist"},
        {"a run outside the links", std::string(head) + "{ src = 0, dest = 1, len = 3 } } }",
         "lie outside the link list"},
        {"src not its node", std::string(head) + "{ src = 1, dest = 1, len = 3 }, { src = 1, dest = 0, len = 3 } } }",
         "does not leave its node"},
        {"valid a number", "WorldGraph = { valid = 1 }", "'valid' is not a boolean"},
        {"a call to a global", "print('hello') WorldGraph = { valid = true }", "print"},
        {"no table", "x = 1", "no table 'WorldGraph'"},
        {"not Lua", "WorldGraph = {", "WorldGraph"},
        {"a huge count", "WorldGraph = { valid = true, Nodes = { { links = 4294967296 } } }", "not a number in range"},
        {"an endless loop", "while true do end", "passed its budget"},
    };
    for (const Case& c : cases) {
        // Refilled for each case, so that the empty lists below prove that a failed load clears
        // what was there.
        TwoNodes(graph);
        LogCapture log;
        EXPECT_FALSE(graph.LoadText(c.text.data(), c.text.size(), "bad.wg")) << c.what;
        EXPECT_TRUE(log.Contains(LOG_ERROR, "bad.wg")) << c.what;
        EXPECT_TRUE(log.Contains(LOG_ERROR, c.message)) << c.what;
        EXPECT_TRUE(graph.GetNodes().empty()) << c.what;
        EXPECT_TRUE(graph.GetLinks().empty()) << c.what;
        EXPECT_FALSE(graph.IsValid()) << c.what;
    }
    // The loader leaves the script globals alone.
    EXPECT_EQ(ScriptServer::Get()->Globals().GetType("WorldGraph"), ScriptValueType::Null);
}

// A build spread over frames with a few queries a step ends with the same links and
// zones as the build at once.
TEST_F(WorldGraphTest, ABuildInSmallStepsGivesTheSameGraph)
{
    const auto addNodes = [](WorldGraph& g) {
        for (int i = 0; i < 30; ++i)
            g.AddNode(Vec3(float(i % 6) * 3.0f, 0.5f, float(i / 6) * 2.5f));
    };
    addNodes(graph);
    ASSERT_TRUE(graph.Rebuild());
    const std::vector<WorldGraphNode> nodes = graph.GetNodes();
    const std::vector<WorldGraphLink> links = graph.GetLinks();

    graph.Clear();
    addNodes(graph);
    graph.BeginRebuild();
    u32 steps = 0;
    while (!graph.StepRebuild(7)) {
        EXPECT_FALSE(graph.IsValid());
        // A step may pass its 7 queries by a bounded amount only: one walk per hull, both ways,
        // for a full set of links. With 16 links and 4 hulls that is 7 + 128 = 135.
        EXPECT_LE(graph.GetLastStepQueries(), 7u + u64(WG_MAX_NODE_LINKS) * HULL_COUNT * 2);
        ASSERT_LT(++steps, 100000u);
    }
    EXPECT_GT(steps, 10u);
    ASSERT_TRUE(graph.IsValid());
    ASSERT_EQ(graph.GetNodes().size(), nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(graph.GetNodes()[i].links, nodes[i].links) << i;
        EXPECT_EQ(graph.GetNodes()[i].zone, nodes[i].zone) << i;
        EXPECT_EQ(graph.GetNodes()[i].y, nodes[i].y) << i;
    }
    ASSERT_EQ(graph.GetLinks().size(), links.size());
    for (size_t k = 0; k < links.size(); ++k) {
        EXPECT_EQ(graph.GetLinks()[k].dest, links[k].dest) << k;
        for (i32 h = 0; h < HULL_COUNT; ++h)
            EXPECT_EQ(graph.GetLinks()[k].moves[h], links[k].moves[h]) << k;
    }
}

// The process's graph of 4,000 nodes within 5 m (16 million traces at once, a frame of
// minutes): the frames' updates each run at most their share of queries, the graph is
// invalid meanwhile, and an edit ends the build.
TEST_F(WorldGraphTest, ARebuildOfFourThousandCloseNodesRunsAShareAFrame)
{
    WorldGraph& world = WorldGraph::Get();
    world.Clear();
    // There are 64 nodes to a row, the last at 63 * 0.078 = 4.9 m, and 63 rows, the last at 4.8 m.
    for (int i = 0; i < 4000; ++i)
        ASSERT_TRUE(world.AddNode(Vec3(float(i % 64) * 0.078f, 0.5f, float(i / 64) * 0.078f)));
    world.BeginRebuild();
    ASSERT_NE(AIManager::Get(), nullptr);
    u64 total = 0;
    for (int frame = 0; frame < 40; ++frame) {
        AIManager::Get()->Update();
        EXPECT_LE(world.GetLastStepQueries(), WG_REBUILD_QUERIES_PER_FRAME + u64(WG_MAX_NODE_LINKS) * HULL_COUNT * 2)
            << "frame " << frame;
        // Summed for the lower bound below, since the limit above would also hold for a build that
        // did nothing.
        total += world.GetLastStepQueries();
        EXPECT_TRUE(world.IsRebuilding());
        EXPECT_FALSE(world.IsValid());
    }
    EXPECT_GE(total, 40 * WG_REBUILD_QUERIES_PER_FRAME) << "every frame did its share";
    world.AddNode(Vec3(20.0f, 0.5f, 20.0f));
    EXPECT_FALSE(world.IsRebuilding());
    world.Clear();
}

} // namespace
} // namespace zel::ai::test
