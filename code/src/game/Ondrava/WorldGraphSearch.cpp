// The world graph's queries: straight walks, the way onto and off the graph, the A*
// search, wander routes, link blocks and the developer's test routes.
//
// The A* open list is a binary heap keyed by (f, order of insertion): it hands out the
// entries in the order the plain linear scan (the smallest f, the first of equal ones)
// would, without its quadratic cost.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "game/Ondrava/WorldGraph.h"
#include "game/entities/EntityContainer.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Random.h"

namespace zel::ai {

// Read by TestRoute and BuildTestRoute: 1 asks for a wander route along a direction, while other
// values ask for a path to the given point.
CVar wg_testRouteType("wg_testRouteType", CVAR_INT, "0", CVAR_NOSAVE);
extern CVar wg_hullType;

namespace {

// Size of the candidate arrays and also the count at which GetNodesInBox prunes, so an array of
// this size holds whatever one query returns.
constexpr u32 WGS_BOX_MAX = 32;
// Half extents, taken both ways from the point: the searched box is 10 units wide in x and z, and
// 5 high with the next constant.
constexpr float WGS_BOX_XZ = 5.0f;
constexpr float WGS_BOX_Y = 2.5f;

float WgsHorizontal(const Vec3& a, const Vec3& b)
{
    const float dx = a.x - b.x, dz = a.z - b.z;
    return std::sqrt(dx * dx + dz * dz);
}

// Relies on the blocked codes being contiguous in the enum from MOVE_BLOCKED_ENTITY to
// MOVE_BLOCKED_CHARACTER. A null entity matches nothing, so callers without one to ignore pass
// nullptr.
bool WgsBlockedBy(const MoveResult& r, const BaseEntity* entity)
{
    return entity && r.code >= MOVE_BLOCKED_ENTITY && r.code <= MOVE_BLOCKED_CHARACTER && r.entity == entity;
}

// The heap's order: the smallest f on top, the earlier insertion among equal f.
struct WgsOpenLater {
    template <class E>
    bool operator()(const E& a, const E& b) const
    {
        // The standard heap functions keep the greatest element on top, so "greater" here has to
        // mean "handed out later". With (f 5, order 2), (f 5, order 7) and (f 6, order 1), the
        // first one is on top.
        return a.f > b.f || (a.f == b.f && a.order > b.order);
    }
};

Vec3 WgsClosestOnSegment(const Vec3& p, const Vec3& a, const Vec3& b)
{
    const Vec3 ab = b - a;
    const float len2 = ab.LengthSquared();
    // A segment of no length would divide by zero below; its one point is the answer.
    if (len2 <= 0.0f)
        return a;
    float t = (p - a).Dot(ab) / len2;
    // Clamping keeps the result between the two ends: a point beyond b gives t above 1 and so
    // yields b itself.
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    return a + ab * t;
}

} // namespace

// Tries the cheap straight walk first and searches the graph only if that fails and the graph is
// valid. The ignored entity counts only for the straight attempt. The measured time covers both
// attempts, failed ones included.
bool WorldGraph::FindPath(const MoveRequest& request, const Vec3& start, const Vec3& goal, Route& route,
                          float tolerance, const BaseEntity* ignore)
{
    const auto t0 = std::chrono::steady_clock::now();
    bool ok = BuildDirectRoute(request, start, goal, route, tolerance, ignore);
    if (!ok && m_valid)
        ok = BuildGraphRoute(request, start, goal, route, tolerance);
    m_lastSearchMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return ok;
}

// Routes are stored backwards: the goal is points[0] and the last point is the one to walk to
// first. Each point carries the distance still left from it to the goal. On failure the route is
// left as it was.
bool WorldGraph::BuildDirectRoute(const MoveRequest& request, const Vec3& start, const Vec3& goal, Route& route,
                                  float tolerance, const BaseEntity* ignore)
{
    const float horizontal = WgsHorizontal(start, goal);
    if (horizontal > WG_DIRECT_RANGE)
        return false;
    MoveResult r;
    Mover::TestMove(start, goal, request, r);
    const float height = Hull::Get(request.hull).GetHeight();
    // A move that stops short still counts if the rest is under the tolerance and the height
    // differs by less than a hull. With 10 to go, 9.2 covered and a tolerance of 1, the 0.8 left
    // is accepted.
    if (r.code == MOVE_OK || WgsBlockedBy(r, ignore) ||
        (tolerance > horizontal - r.distance && std::fabs(r.end.y - goal.y) < height)) {
        route.Clear();
        // The route ends where the tested move ended, which may be short of the goal asked for.
        route.Append(r.end, -1, 0.0f, ROUTE_GOAL);
        return true;
    }
    Vec3 detour;
    if (!Mover::FindDetour(start, goal, request, ignore, r.distance, detour))
        return false;
    route.Clear();
    route.Append(goal, -1, 0.0f, ROUTE_GOAL);
    // Appended after the goal because the detour point is walked to first; its remaining distance
    // is the straight leg from there to the goal.
    route.Append(detour, -1, (goal - detour).Length(), ROUTE_DETOUR);
    return true;
}

// The cheaper form of BuildDirectRoute: one move test with the same tolerance rule, but no ignored
// entity and no detour. ConnectToGraph falls back on it once its fuller attempts are used up.
bool WorldGraph::BuildShortRoute(const MoveRequest& request, const Vec3& start, const Vec3& goal, Route& route,
                                 float tolerance)
{
    const float horizontal = WgsHorizontal(start, goal);
    if (horizontal > WG_DIRECT_RANGE)
        return false;
    MoveResult r;
    Mover::TestMove(start, goal, request, r);
    const float height = Hull::Get(request.hull).GetHeight();
    if (r.code == MOVE_OK || (tolerance > horizontal - r.distance && std::fabs(r.end.y - goal.y) < height)) {
        route.Clear();
        route.Append(r.end, -1, 0.0f, ROUTE_GOAL);
        return true;
    }
    return false;
}

// Joins three pieces: start to node ns, ns to ng along the links, and ng to the goal. They are
// built apart, so a failure at any stage leaves the caller's route untouched.
bool WorldGraph::BuildGraphRoute(const MoveRequest& request, const Vec3& start, const Vec3& goal, Route& route,
                                 float tolerance)
{
    Route startPiece, goalPiece, graphPiece;
    i32 ns = -1, ng = -1;
    if (!ConnectToGraph(request, start, true, tolerance, startPiece, ns))
        return false;
    if (!ConnectToGraph(request, goal, false, tolerance, goalPiece, ng))
        return false;
    // Rejects pairs in different zones before the search, which would otherwise expand everything
    // it can reach from ns just to find no path.
    if (!InSameZone(ns, ng))
        return false;
    if (!FindNodePath(ns, request.hull, ng, graphPiece, request))
        return false;
    route.Clear();
    // Goal piece first and start piece last, since routes run from the goal back to the start.
    route.AppendRoute(goalPiece);
    route.AppendRoute(graphPiece);
    route.AppendRoute(startPiece);
    if (route.count > 1 && ns != ng) {
        const Vec3 c = WgsClosestOnSegment(start, route.points[route.count - 1].position,
                                           route.points[route.count - 2].position);
        // Drops the first point to walk to if the start already lies beside the leg that follows,
        // so the walker does not turn back for it. With that leg from x 0 to x 10, a start at x 3
        // and 0.2 off the line, and a radius of 0.5, the point at x 0 goes.
        if (WgsHorizontal(c, start) < Hull::Get(request.hull).radius)
            route.PopBack();
    }
    return true;
}

// Finds a node that can be walked to from the point, or from which the point can be walked to when
// fromPoint is false. The direction matters because the move is tested the way it will be walked.
// The remembered node goes first, then those in the box, nearest first. On failure route and
// nodeOut keep their values.
bool WorldGraph::ConnectToGraph(const MoveRequest& request, const Vec3& point, bool fromPoint, float tolerance,
                                Route& route, i32& nodeOut)
{
    // Limits the costly move tests to four per call, of which the first two may look for a detour.
    // If the remembered node fails, three tests remain and only one of them with a detour.
    u32 budget = 4, direct = 2;
    const i32 hull = request.hull;
    const auto tryNode = [&](i32 node) {
        const Vec3 p = m_nodes[size_t(node)].Position();
        const Vec3 from = fromPoint ? point : p;
        const Vec3 to = fromPoint ? p : point;
        bool ok;
        if (direct > 0) {
            --direct;
            ok = BuildDirectRoute(request, from, to, route, tolerance, nullptr);
        } else {
            ok = BuildShortRoute(request, from, to, route, tolerance);
        }
        --budget;
        return ok;
    };
    i32 cached = -1;
    // A lookup can succeed with -1, the mark of an earlier failure. That is no node to try, so the
    // box is scanned again.
    if (LookupNearestNode(point, hull, cached) && cached != -1 && NodeHasMoves(cached, hull)) {
        if (tryNode(cached)) {
            nodeOut = cached;
            return true;
        }
    }
    i32 candidates[WGS_BOX_MAX];
    const Vec3 half(WGS_BOX_XZ, WGS_BOX_Y, WGS_BOX_XZ);
    const u32 n = GetNodesInBox(point - half, point + half, candidates, WGS_BOX_MAX);
    for (u32 i = 0; i < n && budget > 0; ++i) {
        const i32 node = candidates[i];
        if (node == cached || !NodeHasMoves(node, hull))
            continue;
        const Vec3 p = m_nodes[size_t(node)].Position();
        // The hull check and the line trace below weed out candidates without spending the budget,
        // which only tryNode lowers.
        if (!Mover::HullFits(p, request))
            continue;
        // The point practically is the node (within about 0.03 units), so a single-point route
        // does and no move is tested.
        if (point.DistanceSquared(p) < 0.001f) {
            route.Clear();
            route.Append(point, node, 0.0f, ROUTE_GOAL);
            StoreNearestNode(point, node, hull);
            nodeOut = node;
            return true;
        }
        TraceResult r;
        TraceHelpers::TraceLine(point, p, r, 3, MOVER_STATIC_GROUPS);
        if (r.hitCount > 0)
            continue;
        if (tryNode(node)) {
            StoreNearestNode(point, node, hull);
            nodeOut = node;
            return true;
        }
    }
    StoreNearestNode(point, -1, hull);
    return false;
}

// Looser than ConnectToGraph: the node needs usable moves, room for the hull and a clear line to
// the point, but no walk to it is tested. Returns -1 if none qualifies.
i32 WorldGraph::FindNearestNode(const Vec3& point, i32 hull, const MoveRequest& request)
{
    if (m_nodes.empty())
        return -1;
    i32 cached = -1;
    // The cache is keyed by point and hull only, so the fit is checked again for this particular
    // request.
    if (LookupNearestNode(point, hull, cached) && cached != -1 && NodeHasMoves(cached, hull) &&
        Mover::HullFits(m_nodes[size_t(cached)].Position(), request))
        return cached;
    i32 candidates[WGS_BOX_MAX];
    const Vec3 half(WGS_BOX_XZ, WGS_BOX_Y, WGS_BOX_XZ);
    const u32 n = GetNodesInBox(point - half, point + half, candidates, WGS_BOX_MAX);
    for (u32 i = 0; i < n; ++i) {
        const i32 node = candidates[i];
        const Vec3 p = m_nodes[size_t(node)].Position();
        if (!NodeHasMoves(node, hull) || !Mover::HullFits(p, request))
            continue;
        TraceResult r;
        TraceHelpers::TraceLine(point, p, r, 3, MOVER_STATIC_GROUPS);
        if (r.hitCount > 0)
            continue;
        StoreNearestNode(point, node, hull);
        return node;
    }
    StoreNearestNode(point, -1, hull);
    return -1;
}

// Returning true means only that an entry matched; node may then be -1. Points count as the same
// within 0.2 in x and z and 0.4 in height, so a slightly moved asker still gets a hit.
bool WorldGraph::LookupNearestNode(const Vec3& point, i32 hull, i32& node)
{
    for (u32 i = 0; i < m_cacheCount; ++i) {
        const WorldGraphCacheEntry& e = m_cache[i];
        if (e.hull == hull && std::fabs(e.point.x - point.x) < 0.2f && std::fabs(e.point.z - point.z) < 0.2f &&
            std::fabs(e.point.y - point.y) < 0.4f) {
            ++m_cacheHits;
            node = e.node;
            return true;
        }
    }
    ++m_cacheMisses;
    return false;
}

void WorldGraph::StoreNearestNode(const Vec3& point, i32 node, i32 hull)
{
    // The slots form a ring, so once all are filled the oldest entry is overwritten. m_cacheCount
    // stops at the ring's size and keeps lookups off slots not yet written.
    m_cache[m_cacheRing] = WorldGraphCacheEntry{point, node, hull};
    m_cacheRing = (m_cacheRing + 1) % WG_CACHE_SIZE;
    if (m_cacheCount < WG_CACHE_SIZE)
        ++m_cacheCount;
}

// Tests every node against the box and returns the hits nearest to its centre first; callers rely
// on that order to stop at the first one that suits. Equal distances keep index order because the
// sort is stable.
u32 WorldGraph::GetNodesInBox(const Vec3& min, const Vec3& max, i32* nodes, u32 capacity)
{
    struct Entry {
        i32 node;
        float d2;
    };
    Entry entries[WGS_BOX_MAX];
    u32 count = 0;
    const Vec3 centre = (min + max) * 0.5f;
    const auto nearer = [](const Entry& a, const Entry& b) { return a.d2 < b.d2; };
    for (size_t i = 0; i < m_nodes.size(); ++i) {
        const WorldGraphNode& n = m_nodes[i];
        if (n.x < min.x || n.x > max.x || n.y < min.y || n.y > max.y || n.z < min.z || n.z > max.z)
            continue;
        entries[count++] = Entry{i32(i), n.Position().DistanceSquared(centre)};
        // Pruning as soon as the buffer fills keeps the next write in bounds. Of 32 hits the
        // nearer 16 stay and the scan goes on. A dropped node has 16 at least as near, so the
        // first 16 results are right, but later places may miss dropped nodes.
        if (count == WGS_BOX_MAX) {
            ZEL_LOG_DEBUG("Many nodes are too close");
            std::stable_sort(entries, entries + count, nearer);
            count = WGS_BOX_MAX / 2;
        }
    }
    std::stable_sort(entries, entries + count, nearer);
    const u32 n = count < capacity ? count : capacity;
    for (u32 i = 0; i < n; ++i)
        nodes[i] = entries[i].node;
    return n;
}

bool WorldGraph::InSameZone(i32 a, i32 b) const
{
    if (a == b)
        return true;
    if (a < 0 || b < 0 || size_t(a) >= m_nodes.size() || size_t(b) >= m_nodes.size())
        return false;
    const i32 za = m_nodes[size_t(a)].zone, zb = m_nodes[size_t(b)].zone;
    // Nodes in zone 1 are never joined to one another; there only a node and itself pass, through
    // the test at the top.
    return za == zb && za != 1;
}

bool WorldGraph::NodeHasMoves(i32 node, i32 hull) const
{
    if (node < 0 || size_t(node) >= m_nodes.size() || hull < 0 || hull >= HULL_COUNT)
        return false;
    const WorldGraphNode& n = m_nodes[size_t(node)];
    for (u32 k = 0; k < n.links; ++k) {
        const WorldGraphLink& l = m_links[size_t(n.firstLink) + k];
        // Looks at the flag alone and not at blockedUntil, so an expired block still counts until
        // the flag is cleared, as IsLinkUsable does.
        if (!(l.flags & WG_LINK_BLOCKED) && l.moves[hull] != 0)
            return true;
    }
    return false;
}

// Not a pure query: it may clear the link's blocked flag and may run a move test.
bool WorldGraph::IsLinkUsable(u32 link, const MoveRequest& request)
{
    WorldGraphLink& l = m_links[link];
    if (!(l.flags & WG_LINK_BLOCKED))
        return true;
    const float now = EntityContainer::s_time;
    if (now > l.blockedUntil) {
        l.flags &= ~WG_LINK_BLOCKED;
        return true;
    }
    // One retest per moment of game time, shared by all links, since each costs a move test. If
    // two blocked links come up at time 12.0, the first is tested and the second is simply
    // refused.
    if (m_lastRetestTime >= now)
        return false;
    m_lastRetestTime = now;
    MoveResult r;
    Mover::TestMove(m_nodes[size_t(l.src)].Position(), m_nodes[size_t(l.dest)].Position(), request, r);
    if (r.code == MOVE_OK) {
        l.flags &= ~WG_LINK_BLOCKED;
        return true;
    }
    return false;
}

void WorldGraph::BlockLink(i32 a, i32 b)
{
    if (!m_valid)
        return;
    const float until = EntityContainer::s_time + WG_BLOCK_TIME;
    // Blocks both directions where they exist; FindLink gives a negative index for a missing one.
    // Taking the maximum means a new block never shortens a longer one.
    for (const i32 l : {FindLink(a, b), FindLink(b, a)}) {
        if (l < 0)
            continue;
        WorldGraphLink& link = m_links[size_t(l)];
        link.flags |= WG_LINK_BLOCKED;
        link.blockedUntil = std::max(link.blockedUntil, until);
    }
}

void WorldGraph::PushOpen(i32 node, float f)
{
    // The rising order number breaks ties between equal f in the heap. In linear mode the position
    // in the vector does that job.
    m_open.push_back(OpenEntry{node, f, m_openOrder++});
    if (!m_linearOpen)
        std::push_heap(m_open.begin(), m_open.end(), WgsOpenLater());
}

bool WorldGraph::PopOpen(i32& node)
{
    if (m_open.empty())
        return false;
    if (m_linearOpen) {
        size_t best = 0;
        // The strict comparison keeps the earliest of equal entries, and erase preserves the order
        // of the rest, so the position goes on standing for insertion order.
        for (size_t i = 1; i < m_open.size(); ++i)
            if (m_open[i].f < m_open[best].f)
                best = i;
        node = m_open[best].node;
        m_open.erase(m_open.begin() + long(best));
        return true;
    }
    std::pop_heap(m_open.begin(), m_open.end(), WgsOpenLater());
    node = m_open.back().node;
    m_open.pop_back();
    return true;
}

// A* over the links this hull can use, with link length as cost and straight distance to t as
// estimate. Search state lives in the nodes themselves and in m_visited and m_open, so two
// searches cannot overlap on one graph. The route is written only on success.
bool WorldGraph::FindNodePath(i32 s, i32 hull, i32 t, Route& route, const MoveRequest& request)
{
    if (s < 0 || t < 0 || size_t(s) >= m_nodes.size() || size_t(t) >= m_nodes.size() || hull < 0 ||
        hull >= HULL_COUNT)
        return false;
    if (s == t) {
        route.Clear();
        route.Append(m_nodes[size_t(s)].Position(), s, 0.0f, 0);
        return true;
    }
    ++m_searchCount;
    if (m_visited.size() != m_nodes.size())
        m_visited.assign(m_nodes.size(), 0);
    else
        std::fill(m_visited.begin(), m_visited.end(), u8(0));
    for (WorldGraphNode& n : m_nodes) {
        n.g = FLT_MAX;
        n.parent = -1;
    }
    const Vec3 goal = m_nodes[size_t(t)].Position();
    WorldGraphNode& sn = m_nodes[size_t(s)];
    sn.g = 0.0f;
    sn.h = sn.Position().Distance(goal);
    sn.f = sn.g + sn.h;
    m_visited[size_t(s)] = 1;
    m_open.clear();
    m_openOrder = 0;
    PushOpen(s, sn.f);
    bool found = false;
    i32 u = -1;
    while (PopOpen(u)) {
        // The search ends when t is taken off the list, not when first reached, so a cheaper way
        // found in between still replaces its parent.
        if (u == t) {
            found = true;
            break;
        }
        const WorldGraphNode& un = m_nodes[size_t(u)];
        for (u32 k = 0; k < un.links; ++k) {
            const u32 li = u32(un.firstLink) + k;
            const WorldGraphLink& l = m_links[li];
            // The hull is checked first so that the single retest of a blocked link is not spent
            // on one this hull cannot use.
            if (l.moves[hull] == 0 || !IsLinkUsable(li, request))
                continue;
            const i32 w = l.dest;
            const float c = m_nodes[size_t(u)].g + l.len;
            WorldGraphNode& wn = m_nodes[size_t(w)];
            // Visited means reached, not finished: a cheaper way reopens a node. With g at 9, a
            // new cost of 7 replaces it and pushes a second entry. The old entry stays, and when
            // it comes up its neighbours show no gain.
            if (m_visited[size_t(w)] && !(c < wn.g))
                continue;
            wn.parent = u;
            wn.g = c;
            wn.h = wn.Position().Distance(goal);
            wn.f = wn.g + wn.h;
            m_visited[size_t(w)] = 1;
            PushOpen(w, wn.f);
        }
    }
    m_open.clear();
    if (!found)
        return false;
    route.Clear();
    const float total = m_nodes[size_t(t)].g;
    u32 guard = 0;
    // Follows the parents from t back to s, which gives the goal-first order directly. With g of
    // 0, 4 and 9 along the path, the points are appended with 0, 5 and 9 left to go. The guard
    // ends the walk even if the parents formed a loop.
    for (i32 n = t; n != -1 && guard <= m_nodes.size(); n = m_nodes[size_t(n)].parent, ++guard)
        route.Append(m_nodes[size_t(n)].Position(), n, total - m_nodes[size_t(n)].g, 0);
    return true;
}

bool WorldGraph::CanReach(const MoveRequest& request, const Vec3& from, const Vec3& to, const BaseEntity* ignore,
                          float radius)
{
    MoveResult r;
    Mover::TestMove(from, to, request, r);
    if (r.code == MOVE_OK || WgsBlockedBy(r, ignore))
        return true;
    // Only the horizontal gap is measured, so a move that ends above or below the target can still
    // count as reaching it.
    return WgsHorizontal(r.end, to) <= radius;
}

// Walks from node to node, never revisiting one, until the length is covered or ten steps are
// made. It shares m_visited and the parent fields with FindNodePath, which resets both before it
// searches.
bool WorldGraph::BuildRouteAlongDirection(const MoveRequest& request, const Vec3& start, float length, Route& route,
                                          const Vec3& dir)
{
    if (!m_valid)
        return false;
    const i32 hull = request.hull;
    const i32 n0 = FindNearestNode(start, hull, request);
    if (n0 < 0 || m_nodes[size_t(n0)].zone == 1)
        return false;
    const float d0 = (m_nodes[size_t(n0)].Position() - start).Length();
    const bool hasDir = dir.LengthSquared() > 0.01f;
    if (m_visited.size() != m_nodes.size())
        m_visited.assign(m_nodes.size(), 0);
    else
        std::fill(m_visited.begin(), m_visited.end(), u8(0));
    m_visited[size_t(n0)] = 1;
    m_nodes[size_t(n0)].parent = -1;
    // The way from the start to the first node counts towards the length. If it alone is long
    // enough, no step is taken and the route is just that node and the start.
    float total = d0;
    Vec3 working = dir;
    i32 n = n0;
    u32 steps = 0;
    while (total < length && steps < 10) {
        i32 candidates[WG_MAX_NODE_LINKS];
        u32 count = 0;
        const WorldGraphNode& nn = m_nodes[size_t(n)];
        for (u32 k = 0; k < nn.links && count < WG_MAX_NODE_LINKS; ++k) {
            const u32 li = u32(nn.firstLink) + k;
            const WorldGraphLink& l = m_links[li];
            if (l.moves[hull] == 0 || m_visited[size_t(l.dest)] || !IsLinkUsable(li, request))
                continue;
            candidates[count++] = l.dest;
        }
        // A dead end at the first node is a failure; after at least one step the shorter route is
        // kept.
        if (count == 0) {
            if (steps == 0)
                return false;
            break;
        }
        const Vec3 np = nn.Position();
        i32 pick = candidates[0];
        // Without a direction the first step is random. After that working holds the last step's
        // direction, so the walk carries on as straight as the links allow.
        if (working.LengthSquared() < 0.01f) {
            pick = candidates[u32(Rand()) % count];
        } else {
            float best = -FLT_MAX;
            for (u32 i = 0; i < count; ++i) {
                const float d = (m_nodes[size_t(candidates[i])].Position() - np).GetNormalized().Dot(working);
                if (d > best) {
                    best = d;
                    pick = candidates[i];
                }
            }
        }
        const Vec3 stepDir = (m_nodes[size_t(pick)].Position() - np).GetNormalized();
        // Blending the last step with the wanted direction smooths the turns: a step along z with
        // dir along x gives about (0.71, 0, 0.71) for the next choice.
        working = hasDir ? (stepDir + dir).GetNormalized() : stepDir;
        m_nodes[size_t(pick)].parent = n;
        m_visited[size_t(pick)] = 1;
        total += (m_nodes[size_t(pick)].Position() - np).Length();
        n = pick;
        ++steps;
    }
    route.Clear();
    const Vec3 p0 = m_nodes[size_t(n0)].Position();
    if (steps == 0) {
        route.Append(p0, n0, 0.0f, 0);
        route.Append(start, -1, d0, 0);
        route.points[0].flags |= ROUTE_GOAL;
        return true;
    }
    float walked = 0.0f;
    i32 following = -1;
    // Goes back from the last node to the one after n0, so the far end becomes points[0]. Only
    // parents set during this walk are followed, so stale ones in other nodes do no harm.
    for (i32 c = n; c != n0; c = m_nodes[size_t(c)].parent) {
        route.Append(m_nodes[size_t(c)].Position(), c, walked, 0);
        const i32 parent = m_nodes[size_t(c)].parent;
        walked += (m_nodes[size_t(c)].Position() - m_nodes[size_t(parent)].Position()).Length();
        following = c;
    }
    bool appendN0 = false;
    if (following >= 0) {
        const Vec3 c = WgsClosestOnSegment(start, p0, m_nodes[size_t(following)].Position());
        appendN0 = WgsHorizontal(c, start) < Hull::Get(hull).radius;
        if (appendN0 && hasDir) {
            const Vec3 toN0 = Vec3::NormalizedXZ(p0.x - start.x, p0.z - start.z);
            appendN0 = toN0.Dot(dir) > 0.0f;
        }
    }
    if (appendN0)
        route.Append(p0, n0, walked, 0);
    route.Append(start, -1, walked + d0, 0);
    route.points[0].flags |= ROUTE_GOAL;
    return true;
}

// Works in pairs of calls: the first stores the start, the second builds a route from it to the
// new point. If that fails, the new point becomes the start for the next try.
void WorldGraph::TestRoute(const Vec3& point)
{
    const Vec3 up(0.0f, 0.2f, 0.0f);
    // A start at the origin stands for "none chosen yet".
    if (m_testStart.LengthSquared() <= 0.001f) {
        m_testStart = point + up;
        m_testRoute.Clear();
        return;
    }
    // The variable can hold any integer; clamping keeps it a valid hull index for the lookups that
    // follow.
    const i32 hull = std::clamp(wg_hullType.GetInt(), 0, HULL_COUNT - 1);
    const MoveRequest request(nullptr, 50.0f, hull, 0x12003);
    bool ok;
    if (wg_testRouteType.GetInt() == 1)
        ok = BuildRouteAlongDirection(request, m_testStart, 20.0f, m_testRoute, (point - m_testStart).GetNormalized());
    else
        ok = FindPath(request, m_testStart, point + up, m_testRoute, 2.0f * Hull::Get(hull).radius, nullptr);
    if (ok) {
        m_testRoute.Append(m_testStart, -1, 10.0f, 0);
        m_testStart = Vec3();
    } else {
        m_testStart = point + up;
        m_testRoute.Clear();
    }
}

// Does in one call what TestRoute does in two, and leaves the start stored there alone. Note the
// order of arguments: the target comes before the start.
bool WorldGraph::BuildTestRoute(const Vec3& target, const Vec3& start)
{
    const Vec3 up(0.0f, 0.2f, 0.0f);
    const i32 hull = std::clamp(wg_hullType.GetInt(), 0, HULL_COUNT - 1);
    const MoveRequest request(nullptr, 50.0f, hull, 0x12003);
    const Vec3 a = start + up;
    bool ok;
    if (wg_testRouteType.GetInt() == 1)
        ok = BuildRouteAlongDirection(request, a, 20.0f, m_testRoute, (target - start).GetNormalized());
    else
        ok = FindPath(request, a, target + up, m_testRoute, 2.0f * Hull::Get(hull).radius, nullptr);
    if (ok)
        m_testRoute.Append(a, -1, 10.0f, 0);
    else
        m_testRoute.Clear();
    return ok;
}

} // namespace zel::ai
