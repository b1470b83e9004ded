// The world graph's A* against Boost.Graph's astar_search with the same costs (the link
// lengths) and the same heuristic (the straight distance to the goal), on the compound's
// generated graph and on a grid of 5,041 nodes with diagonals; and Mover::TestMove over
// 8 m against a plain loop issuing the same overlap and ray queries on the same floor.
// Both searches stop when the goal leaves the open list and both walk the path back from
// it. Boost's documented early exit throws from the visitor; this program links
// libunwind, whose unwinding masks signals with system calls, so a throw would cost more
// than the search. The peer stops without one: once its visitor examines the goal, a
// filtered view of the graph hides every edge, and the search only pops what is left on
// its open list.
// Before the runs the program checks that both searches find the same paths: found by
// both or by neither, of equal length, node for node the same or an equal-cost tie.
// Aims: FindNodePath at most 1.5 x Boost, TestMove at most 1.3 x its queries, no heap
// allocation per search after the warm-up.
//
//     bench_navigation [--benchmark_filter=REGEX] [--benchmark_min_time=0.5]
#include <benchmark/benchmark.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/astar_search.hpp>
#include <boost/graph/filtered_graph.hpp>
#include <algorithm>
#include <array>
#include <map>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "BenchSupport.h"
#include "game/Ondrava/BaseMonster.h"
#include "game/Ondrava/WorldGraph.h"
#include "game/entities/GameClasses.h"
#include "kernel/ClassRegistry.h"
#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "kernel/Memory.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "physics/TraceHelpers.h"
#include "script/ScriptServer.h"

#ifndef ZEL_BENCH_COMPOUND_WG
#define ZEL_BENCH_COMPOUND_WG "data_gen/levels/compound/worldgraph.wg"
#endif

using namespace zel;
using namespace zel::ai;

namespace {

using BoostGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                         boost::property<boost::edge_weight_t, float>>;
using BoostVertex = boost::graph_traits<BoostGraph>::vertex_descriptor;

// After the goal has been examined every edge is hidden: the search then drains its open
// list without relaxing anything and returns.
struct EdgesUntilGoal {
    const bool* reached = nullptr;
    template <typename Edge>
    bool operator()(const Edge&) const
    {
        return !*reached;
    }
};
using StoppableGraph = boost::filtered_graph<BoostGraph, EdgesUntilGoal>;

struct NavCase {
    WorldGraph graph;
    BoostGraph boost;
    bool goalReached = false;
    StoppableGraph stoppable{boost, EdgesUntilGoal{&goalReached}};
    std::vector<std::pair<i32, i32>> pairs;
    std::vector<BoostVertex> predecessors;
    std::vector<float> distances;
    std::vector<BoostVertex> path; // the last search's nodes, goal first
};

NavCase g_compound, g_grid;
const MoveRequest g_request(nullptr, FLT_MAX, HUMAN_HULL, 0x12003);

class GoalVisitor : public boost::default_astar_visitor {
public:
    GoalVisitor(BoostVertex goal, bool& reached) : m_goal(goal), m_reached(&reached) {}
    void examine_vertex(BoostVertex u, const StoppableGraph&)
    {
        if (u == m_goal)
            *m_reached = true;
    }

private:
    BoostVertex m_goal;
    bool* m_reached;
};

class StraightDistance : public boost::astar_heuristic<StoppableGraph, float> {
public:
    StraightDistance(const WorldGraph& g, BoostVertex goal) : m_graph(g), m_goal(goal) {}
    float operator()(BoostVertex u) const
    {
        return m_graph.GetNodes()[u].Position().Distance(m_graph.GetNodes()[m_goal].Position());
    }

private:
    const WorldGraph& m_graph;
    BoostVertex m_goal;
};

// The length of Boost's path, -1 when there is none; the path's nodes in c.path, goal
// first, as FindNodePath lists its route.
float BoostSearch(NavCase& c, i32 s, i32 t)
{
    const size_t n = boost::num_vertices(c.boost);
    c.predecessors.resize(n);
    c.distances.resize(n);
    c.path.clear();
    c.goalReached = false;
    boost::astar_search(c.stoppable, BoostVertex(s), StraightDistance(c.graph, BoostVertex(t)),
                        boost::predecessor_map(&c.predecessors[0])
                            .distance_map(&c.distances[0])
                            .visitor(GoalVisitor(BoostVertex(t), c.goalReached)));
    if (!c.goalReached)
        return -1.0f;
    for (BoostVertex v = BoostVertex(t);; v = c.predecessors[v]) {
        c.path.push_back(v);
        if (v == BoostVertex(s) || c.path.size() > n)
            break;
    }
    return c.distances[size_t(t)];
}

void FillBoost(NavCase& c)
{
    c.boost.clear(); // filled in place: the filtered view refers to this graph
    for (size_t i = 0; i < c.graph.GetNodes().size(); ++i)
        boost::add_vertex(c.boost);
    for (const WorldGraphLink& l : c.graph.GetLinks())
        if (l.moves[HUMAN_HULL])
            boost::add_edge(BoostVertex(l.src), BoostVertex(l.dest), l.len, c.boost);
}

void FillPairs(NavCase& c, u32 count)
{
    u32 seed = 12345u;
    const u32 n = u32(c.graph.GetNodes().size());
    for (u32 i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const i32 s = i32((seed >> 8) % n);
        seed = seed * 1664525u + 1013904223u;
        c.pairs.emplace_back(s, i32((seed >> 8) % n));
    }
}

// A square grid of nodes 3 m apart, linked to their eight neighbours.
void BuildGrid(WorldGraph& g, u32 side)
{
    g.Clear();
    g.Nodes().resize(side * side);
    for (u32 j = 0; j < side; ++j)
        for (u32 i = 0; i < side; ++i) {
            WorldGraphNode& n = g.Nodes()[j * side + i];
            n.x = float(i) * 3.0f;
            n.z = float(j) * 3.0f;
            n.y = 0.2f + 0.1f * float((i * 7 + j * 3) % 5); // uneven, so that costs differ
        }
    for (u32 j = 0; j < side; ++j)
        for (u32 i = 0; i < side; ++i) {
            WorldGraphNode& n = g.Nodes()[j * side + i];
            n.firstLink = i32(g.Links().size());
            for (int dj = -1; dj <= 1; ++dj)
                for (int di = -1; di <= 1; ++di) {
                    const int x = int(i) + di, z = int(j) + dj;
                    if ((di == 0 && dj == 0) || x < 0 || z < 0 || x >= int(side) || z >= int(side))
                        continue;
                    WorldGraphLink l;
                    l.src = i32(j * side + i);
                    l.dest = i32(u32(z) * side + u32(x));
                    l.len = n.Position().Distance(g.Nodes()[size_t(l.dest)].Position());
                    for (i32& m : l.moves)
                        m = 1;
                    g.Links().push_back(l);
                    ++n.links;
                }
        }
    g.ComputeZones();
    g.SetValid(true);
    Route warm;
    g.FindNodePath(0, HUMAN_HULL, i32(side * side - 1), warm, g_request); // sizes the scratch
}

// The paths each side's timed searches found, a thousand searches: [ours, peer].
std::map<const NavCase*, std::array<double, 2>> g_pathsFound;

void BM_FindNodePath(benchmark::State& state, NavCase* c)
{
    size_t i = 0;
    Route route;
    u64 found = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        const auto& p = c->pairs[i++ % c->pairs.size()];
        const bool path = c->graph.FindNodePath(p.first, HUMAN_HULL, p.second, route, g_request);
        benchmark::DoNotOptimize(path);
        found += path;
    }
    g_pathsFound[c][0] = 1e3 * double(found) / double(state.iterations());
}

void BM_BoostAstar(benchmark::State& state, NavCase* c)
{
    size_t i = 0;
    u64 found = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        const auto& p = c->pairs[i++ % c->pairs.size()];
        const float cost = BoostSearch(*c, p.first, p.second);
        benchmark::DoNotOptimize(cost);
        found += cost >= 0.0f && std::isfinite(cost);
    }
    g_pathsFound[c][1] = 1e3 * double(found) / double(state.iterations());
}

bench::Check TimedPaths(const NavCase& c)
{
    const auto it = g_pathsFound.find(&c);
    return bench::SameCount("paths found a thousand timed searches (within 2%)", it == g_pathsFound.end() ? 0.0 : it->second[0],
                            it == g_pathsFound.end() ? 0.0 : it->second[1], 0.02);
}

Mover::Counters g_moveQueries;

// The queries each side's timed moves made, a move: [overlaps, rays][ours, peer].
double g_timedQueries[2][2] = {};

void BM_TestMove(benchmark::State& state)
{
    const Mover::Counters before = Mover::GetCounters();
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        MoveResult r;
        Mover::TestMove(Vec3(0.0f, 0.0f, 0.0f), Vec3(8.0f, 0.0f, 0.0f), g_request, r);
        benchmark::DoNotOptimize(r.code);
    }
    const Mover::Counters& after = Mover::GetCounters();
    g_timedQueries[0][0] = double(after.overlaps - before.overlaps) / double(state.iterations());
    g_timedQueries[1][0] = double(after.rays - before.rays) / double(state.iterations());
}

// The same queries in a plain loop: per step an oriented-box overlap, four rays down.
void BM_MoveQueries(benchmark::State& state)
{
    const u32 steps = g_moveQueries.overlaps;
    u64 overlaps = 0, rays = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        for (u32 s = 0; s < steps; ++s) {
            const float x = 0.4f * float(s);
            OrientedBox box;
            box.center = Vec3(x + 0.2f, 0.752f, 0.0f);
            box.halfExtents = Vec3(0.55f, 0.75f, 0.75f);
            OverlapResult found;
            PhysicsShared::OverlapBox(box, 3, g_request.groups, true, found);
            benchmark::DoNotOptimize(found.count);
            ++overlaps;
            for (u32 k = 0; k < g_moveQueries.rays / (steps ? steps : 1); ++k) {
                TraceResult r;
                const Vec3 from(x + ((k & 1) ? 0.4f : -0.4f), 0.15f, (k & 2) ? 0.4f : -0.4f);
                TraceHelpers::TraceLine(from, from - Vec3(0.0f, 1.15f, 0.0f), r, 3, g_request.groups, &g_request.passable);
                benchmark::DoNotOptimize(r.hitCount);
                ++rays;
            }
        }
    }
    g_timedQueries[0][1] = double(overlaps) / double(state.iterations());
    g_timedQueries[1][1] = double(rays) / double(state.iterations());
}

u64 NavAllocations()
{
    MemoryManager* global = Kernel::Get()->GetGlobalHeap();
    return global ? global->GetStats().allocations : 0;
}

// The cost of a node sequence (goal first) along the graph's cheapest links; -1 when two
// neighbours in it are not linked.
float PathCost(const WorldGraph& g, const std::vector<BoostVertex>& path)
{
    float total = 0.0f;
    for (size_t k = path.size(); k-- > 1;) {
        const WorldGraphNode& from = g.GetNodes()[path[k]];
        float best = -1.0f;
        for (u32 j = 0; j < from.links; ++j) {
            const WorldGraphLink& l = g.GetLinks()[size_t(from.firstLink) + j];
            if (l.moves[HUMAN_HULL] && BoostVertex(l.dest) == path[k - 1] && (best < 0.0f || l.len < best))
                best = l.len;
        }
        if (best < 0.0f)
            return -1.0f;
        total += best;
    }
    return total;
}

// Every pair searched by both: found by both or by neither, of the same length, and the
// same nodes, or where the nodes differ a path of Boost's whose links add up to the same
// length (A* may settle ties either way). A route keeps at most ROUTE_MAX_POINTS nodes
// from the start end; those are compared.
bench::Check ComparePaths(NavCase& c)
{
    u32 compared = 0, sameNodes = 0, ties = 0, differing = 0;
    for (const auto& p : c.pairs) {
        Route route;
        const bool ours = c.graph.FindNodePath(p.first, HUMAN_HULL, p.second, route, g_request);
        const float theirs = BoostSearch(c, p.first, p.second);
        if (ours != (theirs >= 0.0f)) {
            ++differing;
            continue;
        }
        if (!ours)
            continue;
        ++compared;
        const float tolerance = 1e-3f * (1.0f + theirs);
        const float length = route.count ? route.points[route.count - 1].distance : -1.0f;
        if (route.count == 0 || std::fabs(length - theirs) > tolerance) {
            ++differing;
            continue;
        }
        bool same = route.count == std::min<size_t>(c.path.size(), ROUTE_MAX_POINTS);
        for (u32 j = 0; same && j < route.count; ++j)
            same = BoostVertex(route.points[route.count - 1 - j].node) == c.path[c.path.size() - 1 - j];
        if (same)
            ++sameNodes;
        else if (std::fabs(PathCost(c.graph, c.path) - theirs) <= tolerance)
            ++ties;
        else
            ++differing;
    }
    const std::string text =
        differing == 0 ? "same lengths of " + bench::Grouped(compared) + " paths over " +
                             bench::Grouped(double(c.graph.GetNodes().size())) + " nodes, " +
                             bench::Grouped(sameNodes) + " node for node, " + bench::Grouped(ties) + " equal-cost ties"
                       : bench::Grouped(differing) + " of " + bench::Grouped(double(c.pairs.size())) +
                             " searches found other paths";
    return bench::Check{text, differing == 0 && compared > 0};
}

} // namespace

int main(int argc, char** argv)
{
    Kernel::Get();
    CVarRegistry::RegisterStatic();
    ClassRegistry::Init();
    if (!ScriptServer::Get()->Initialize() || !RegisterCharacterClasses() || !RegisterGameClasses()) {
        std::fprintf(stderr, "bench_navigation: the script server or the classes did not start\n");
        return 1;
    }
    std::ifstream file(ZEL_BENCH_COMPOUND_WG, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    const std::string wg = text.str();
    if (!g_compound.graph.LoadText(wg.data(), wg.size(), ZEL_BENCH_COMPOUND_WG) || !g_compound.graph.IsValid()) {
        std::fprintf(stderr, "bench_navigation: the compound's graph did not load from %s\n", ZEL_BENCH_COMPOUND_WG);
        return 1;
    }
    BuildGrid(g_grid.graph, 71);
    for (NavCase* c : {&g_compound, &g_grid}) {
        FillBoost(*c);
        FillPairs(*c, 256);
        c->path.reserve(c->graph.GetNodes().size() + 1);
    }
    if (!PhysicsWorld::Init() || !PhysicsWorld::CreateScene(Vec3(-100, -100, -100), Vec3(100, 100, 100)))
        return 1;
    PhysicsActor* floor = PhysicsShared::CreatePlaneActor(Vec3(), Vec3(0, 0, 1), Vec3(1, 0, 0));
    // The row measures the walk's own queries: the same walk asked again in an unchanged
    // scene would be answered from the last one.
    if (CVar* reuse = CVar::Find("mover_reuseMoves"))
        reuse->SetInt(0);
    PhysicsWorld::Update(1.0f / 60.0f);
    Mover::GetCounters() = Mover::Counters();
    MoveResult probe;
    Mover::TestMove(Vec3(0.0f, 0.0f, 0.0f), Vec3(8.0f, 0.0f, 0.0f), g_request, probe);
    g_moveQueries = Mover::GetCounters();
    const bench::Check compound = ComparePaths(g_compound), grid = ComparePaths(g_grid);
    // The plain loop makes, per step, the overlap and the rays TestMove made per step.
    const u32 steps = g_moveQueries.overlaps;
    const bool moveSame = steps > 0 && g_moveQueries.rays % steps == 0;
    const bench::Check queries{std::string(moveSame ? "same " : "not the same ") + std::to_string(steps) +
                                   " overlaps and " + std::to_string(g_moveQueries.rays) + " rays over 8 m",
                               moveSame};
    // Allocations of searches after the warm-up above.
    const u64 before = NavAllocations();
    for (const auto& p : g_grid.pairs) {
        Route route;
        g_grid.graph.FindNodePath(p.first, HUMAN_HULL, p.second, route, g_request);
    }
    const double perSearch = double(NavAllocations() - before) / double(g_grid.pairs.size());
    benchmark::RegisterBenchmark("BM_FindNodePath/compound", BM_FindNodePath, &g_compound);
    benchmark::RegisterBenchmark("BM_BoostAstar/compound", BM_BoostAstar, &g_compound);
    benchmark::RegisterBenchmark("BM_FindNodePath/grid", BM_FindNodePath, &g_grid)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_BoostAstar/grid", BM_BoostAstar, &g_grid)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_TestMove", BM_TestMove)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_MoveQueries", BM_MoveQueries)->Unit(benchmark::kMicrosecond);
    bench::RatioReporter reporter;
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    reporter.PrintVerdict("FindNodePath / Boost astar_search, compound", "BM_FindNodePath/compound",
                          "BM_BoostAstar/compound", 1.5, bench::Both(compound, TimedPaths(g_compound)));
    const bench::Check gridTimed = bench::Both(grid, TimedPaths(g_grid));
    reporter.PrintVerdict("FindNodePath / Boost astar_search, 71 x 71 grid", "BM_FindNodePath/grid",
                          "BM_BoostAstar/grid", 1.5, gridTimed);
    bench::PrintValueVerdict("FindNodePath heap allocations", perSearch, 0.0, "allocs/search", gridTimed);
    // Each timed move of both sides made the queries one move makes.
    reporter.PrintVerdict(
        "Mover::TestMove / its queries", "BM_TestMove", "BM_MoveQueries", 1.3,
        bench::Both(queries, bench::Both(bench::SameCount("overlaps a timed move", g_timedQueries[0][0],
                                                          g_timedQueries[0][1]),
                                         bench::SameCount("rays a timed move", g_timedQueries[1][0],
                                                          g_timedQueries[1][1]))));
    PhysicsActor::Release(floor);
    PhysicsWorld::ReleaseScene();
    PhysicsWorld::Shutdown();
    ScriptServer::Get()->Shutdown();
    benchmark::Shutdown();
    return bench::ExitCode();
}
