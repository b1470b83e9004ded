// The world graph: the navigation network of the AI on foot. Developers place nodes; the
// build computes the links between them (which hulls can walk each one, both ways), and
// groups the nodes into zones (connected components) so that a search between zones is
// refused at once. Saved and loaded as a small Lua-syntax text (".wg"):
//
//     WorldGraph& g = WorldGraph::Get();
//     g.AddNode(p0); g.AddNode(p1); g.Rebuild();
//     Route route;
//     if (g.FindPath(MoveRequest(monster), from, to, route, 1.0f, nullptr)) ...
//
// One graph serves the process (Get); tests and tools may make their own. Loading reads
// the file as data in an environment of its own and checks every index before it is used.
// Main thread only; the searches share scratch fields and are not reentrant.
#pragma once

#include <string>
#include <vector>

#include "game/Ondrava/Mover.h"

namespace zel::ai {

constexpr u32 WG_MAX_NODES = 65536;
constexpr u32 WG_MAX_LINKS = 1048576;
constexpr u32 WG_MAX_NODE_LINKS = 16;
constexpr float WG_LINK_RANGE = 10.0f;
constexpr float WG_DIRECT_RANGE = 10.0f;
constexpr u32 WG_CACHE_SIZE = 20;
constexpr float WG_BLOCK_TIME = 4.0f;
constexpr u32 WG_LINK_BLOCKED = 1;
// The physics queries (traces, ground drops, walk tests) a rebuild runs in one frame;
// pairs of nodes out of link range count one for this many.
constexpr u64 WG_REBUILD_QUERIES_PER_FRAME = 2048;
constexpr u64 WG_REBUILD_PAIRS_PER_QUERY = 64;

struct WorldGraphNode {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    i32 type = 0;
    u32 links = 0;
    i32 firstLink = -1;
    i32 zone = 0;
    float g = 0.0f, h = 0.0f, f = 0.0f;
    i32 parent = -1;

    Vec3 Position() const { return Vec3(x, y, z); }
};

struct WorldGraphLink {
    i32 src = -1;
    i32 dest = -1;
    float len = 0.0f;
    i32 moves[HULL_COUNT] = {0, 0, 0, 0};
    u32 flags = 0;
    float blockedUntil = 0.0f;
};

struct WorldGraphCacheEntry {
    Vec3 point;
    i32 node = -1;
    i32 hull = 0;
};

class WorldGraph {
public:
    // The process's graph.
    static WorldGraph& Get();

    WorldGraph();

    // ---- editing, build and files ----
    void Clear();
    bool AddNode(const Vec3& position);
    bool DeleteNode(const Vec3& position);
    i32 FindNodeAt(const Vec3& position) const;
    // The whole build at once (tools, the content generator, tests).
    bool Rebuild();
    // The build spread over frames: BeginRebuild drops the links (the graph is invalid,
    // searches fail, until it ends); StepRebuild runs at most about maxQueries physics
    // queries and says whether the build is done; ContinueRebuild is the frame's step
    // (WG_REBUILD_QUERIES_PER_FRAME), true when none is running. Editing, clearing or
    // loading the graph ends a build that runs.
    void BeginRebuild();
    bool StepRebuild(u64 maxQueries);
    bool ContinueRebuild();
    bool IsRebuilding() const { return m_rebuild.active; }
    // The queries the last step ran (tests).
    u64 GetLastStepQueries() const { return m_lastStepQueries; }
    // Writes the text to a disk path through a temporary file; false (with the ERROR) when
    // it cannot be written.
    bool Save(const char* path);
    // The text Save writes.
    void FormatText(std::string& out) const;
    // Reads a file through the file server (a name of the data folders, or a trusted
    // absolute path); false with an empty, invalid graph when it does not read.
    bool Load(const char* name);
    // The same from a text already in memory (name: for the messages).
    bool LoadText(const char* text, size_t size, const char* name);
    i32 FindLink(i32 node, i32 dest) const;
    void DrawDebugInfo();
    // The cvar wg_draw: 0 off, 1 text, nodes and links, 2 text only.
    static int GetDrawMode();
    void ComputeZones();

    // ---- queries ----
    bool FindPath(const MoveRequest& request, const Vec3& start, const Vec3& goal, Route& route, float tolerance,
                  const BaseEntity* ignore);
    bool BuildDirectRoute(const MoveRequest& request, const Vec3& start, const Vec3& goal, Route& route,
                          float tolerance, const BaseEntity* ignore);
    bool BuildShortRoute(const MoveRequest& request, const Vec3& start, const Vec3& goal, Route& route,
                         float tolerance);
    bool BuildGraphRoute(const MoveRequest& request, const Vec3& start, const Vec3& goal, Route& route,
                         float tolerance);
    bool ConnectToGraph(const MoveRequest& request, const Vec3& point, bool fromPoint, float tolerance, Route& route,
                        i32& node);
    bool FindNodePath(i32 start, i32 hull, i32 goal, Route& route, const MoveRequest& request);
    i32 FindNearestNode(const Vec3& point, i32 hull, const MoveRequest& request);
    bool BuildRouteAlongDirection(const MoveRequest& request, const Vec3& start, float length, Route& route,
                                  const Vec3& direction);
    bool CanReach(const MoveRequest& request, const Vec3& from, const Vec3& to, const BaseEntity* ignore,
                  float radius);
    void BlockLink(i32 a, i32 b);
    bool IsLinkUsable(u32 link, const MoveRequest& request);
    bool NodeHasMoves(i32 node, i32 hull) const;
    bool InSameZone(i32 a, i32 b) const;
    void TestRoute(const Vec3& point);
    bool BuildTestRoute(const Vec3& target, const Vec3& start);
    // The nodes inside the box (inclusive), nearest its centre first; at most 32.
    u32 GetNodesInBox(const Vec3& min, const Vec3& max, i32* nodes, u32 capacity);
    bool LookupNearestNode(const Vec3& point, i32 hull, i32& node);
    void StoreNearestNode(const Vec3& point, i32 node, i32 hull);
    static bool TestLinkMove(const WorldGraph& graph, i32 src, i32 dest, i32 hull);

    // ---- state ----
    const std::vector<WorldGraphNode>& GetNodes() const { return m_nodes; }
    const std::vector<WorldGraphLink>& GetLinks() const { return m_links; }
    std::vector<WorldGraphNode>& Nodes() { return m_nodes; }
    std::vector<WorldGraphLink>& Links() { return m_links; }
    bool IsValid() const { return m_valid; }
    void SetValid(bool valid) { m_valid = valid; }
    u32 GetMaxZoneSize() const { return m_maxZoneSize; }
    u32 GetCacheCount() const { return m_cacheCount; }
    const WorldGraphCacheEntry& GetCacheEntry(u32 i) const { return m_cache[i]; }
    u32 GetCacheHits() const { return m_cacheHits; }
    u32 GetCacheMisses() const { return m_cacheMisses; }
    double GetLastSearchTime() const { return m_lastSearchMs; }
    const Route& GetTestRoute() const { return m_testRoute; }
    const Vec3& GetTestStart() const { return m_testStart; }
    // A* runs (FindNodePath calls that searched), for the tests and the benchmark.
    u32 GetSearchCount() const { return m_searchCount; }
    // Takes the open entry by a linear scan in place of the heap (the tests compare them).
    void SetLinearOpenList(bool on) { m_linearOpen = on; }

private:
    struct OpenEntry {
        i32 node;
        float f;
        u32 order;
    };

    // Where a build spread over frames stands.
    struct RebuildState {
        bool active = false;
        size_t ground = 0; // nodes dropped to the ground
        size_t node = 0;   // the node whose links are being found
        size_t other = 0;  // the next node traced to from it
        u64 pairs = 0;
        u64 queries = 0;
        std::vector<WorldGraphLink> candidates;
        std::vector<Vec3> directions;
    };

    void Invalidate();
    // Prunes, tests and stores the candidates of node i; the walk tests it ran.
    u64 FinishNodeLinks(size_t i);
    void MakeLinksSymmetric();
    void CompactLinks();
    void PrepareSearchState();
    bool PopOpen(i32& node);
    void PushOpen(i32 node, float f);

    std::vector<WorldGraphNode> m_nodes;
    std::vector<WorldGraphLink> m_links;
    bool m_valid = false;
    std::vector<u8> m_visited;
    std::vector<OpenEntry> m_open;
    u32 m_openOrder = 0;
    bool m_linearOpen = false;
    u32 m_maxZoneSize = 1;
    WorldGraphCacheEntry m_cache[WG_CACHE_SIZE];
    u32 m_cacheCount = 0;
    u32 m_cacheRing = 0;
    float m_lastRetestTime = -1.0f;
    bool m_retested = false;
    Route m_testRoute;
    Vec3 m_testStart;
    double m_lastSearchMs = 0.0;
    u32 m_cacheHits = 0;
    u32 m_cacheMisses = 0;
    u32 m_searchCount = 0;
    RebuildState m_rebuild;
    u64 m_lastStepQueries = 0;
};

} // namespace zel::ai
