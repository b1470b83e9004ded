// The world graph: editing, the build of links and zones, the ".wg" file and the debug
// display. The queries are in WorldGraphSearch.cpp.
#include "game/Ondrava/WorldGraph.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <lua.hpp>
#include <string>

#include "game/entities/EntityContainer.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/ReadBuffers.h"
#include "kernel/UserFile.h"
#include "rendersystem/DebugText.h"
#include "rendersystem/HelperDraw.h"
#include "script/ScriptServer.h"

namespace zel::ai {

// Value 2 limits DrawDebugInfo to its text; with other values it also draws the nodes and, on a
// valid graph, the links. The mode is handed out through GetDrawMode.
CVar wg_draw("wg_draw", CVAR_INT, "0", CVAR_NOSAVE);
// Picks the hull whose moves decide the link colours in the debug display; nothing in the build
// depends on it.
CVar wg_hullType("wg_hullType", CVAR_INT, "0", CVAR_NOSAVE, 0, 3);

namespace {

constexpr const char* WG_TAG = "WorldGraph";
// Compared with the dot product of two unit directions, so it is a cosine: links less than about
// 22.5 degrees apart count as running the same way.
constexpr float WG_PRUNE_DOT = 0.92388f;
// 64 MiB. Load compares it with the size of the file before any of the text reaches Lua.
constexpr u32 WG_FILE_MAX_BYTES = 64u << 20;

double WgMillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

WorldGraph& WorldGraph::Get()
{
    static WorldGraph s_graph;
    return s_graph;
}

WorldGraph::WorldGraph() = default;

// Drops what was derived from the nodes and keeps their positions. Links refer to nodes by index,
// so any edit of the node list has to come through here. Resetting m_rebuild also cancels a build
// spread over frames: the next ContinueRebuild then returns true while m_valid is still false.
// Zones and m_maxZoneSize keep their old values until the next build.
void WorldGraph::Invalidate()
{
    m_rebuild = RebuildState();
    m_valid = false;
    m_links.clear();
    for (WorldGraphNode& n : m_nodes) {
        n.links = 0;
        n.firstLink = -1;
    }
    m_cacheCount = 0;
    m_cacheRing = 0;
}

// Unlike Invalidate this removes the nodes as well, together with the test route and the search
// buffers. LoadText begins with it, so a failed load leaves an empty graph and not the previous
// one.
void WorldGraph::Clear()
{
    m_rebuild = RebuildState();
    m_nodes.clear();
    m_links.clear();
    m_valid = false;
    m_cacheCount = 0;
    m_cacheRing = 0;
    m_testRoute.Clear();
    m_testStart = Vec3();
    m_visited.clear();
    m_open.clear();
    m_maxZoneSize = 1;
}

bool WorldGraph::AddNode(const Vec3& position)
{
    MemoryTagScope tag(WG_TAG);
    Invalidate();
    if (m_nodes.size() >= WG_MAX_NODES) {
        ZEL_LOG_ERROR("WorldGraph: a graph holds at most %u nodes", WG_MAX_NODES);
        return false;
    }
    WorldGraphNode n;
    n.x = position.x;
    n.y = position.y;
    n.z = position.z;
    m_nodes.push_back(n);
    return true;
}

// Returns the first node in array order that lies less than one unit away, which need not be the
// nearest. With nodes at distances 0.9 and 0.1, in that order, the first one is returned.
i32 WorldGraph::FindNodeAt(const Vec3& position) const
{
    for (size_t i = 0; i < m_nodes.size(); ++i)
        if (m_nodes[i].Position().DistanceSquared(position) < 1.0f)
            return i32(i);
    return -1;
}

bool WorldGraph::DeleteNode(const Vec3& position)
{
    const i32 i = FindNodeAt(position);
    if (i < 0)
        return false;
    // Erasing shifts the index of each later node down by one, which would make the src and dest
    // of existing links point at the wrong nodes, so the links go first. When no node was found
    // the graph stays as it was.
    Invalidate();
    m_nodes.erase(m_nodes.begin() + i);
    return true;
}

// Returns an index into m_links, not a position within the node's run, or -1 when there is no such
// link. It reads just the run given by firstLink and links, so it also works while
// MakeLinksSymmetric has left unused entries behind the shortened runs.
i32 WorldGraph::FindLink(i32 node, i32 dest) const
{
    if (node < 0 || size_t(node) >= m_nodes.size())
        return -1;
    const WorldGraphNode& n = m_nodes[size_t(node)];
    for (u32 k = 0; k < n.links; ++k) {
        const i32 l = n.firstLink + i32(k);
        if (m_links[size_t(l)].dest == dest)
            return l;
    }
    return -1;
}

// Tests one direction for one hull. The hull must be able to stand at the source, and the move
// must end with exactly MOVE_OK. The way back is tested when the destination node gets its own
// links, and MakeLinksSymmetric combines the two results.
bool WorldGraph::TestLinkMove(const WorldGraph& graph, i32 src, i32 dest, i32 hull)
{
    const MoveRequest request(nullptr, FLT_MAX, hull, MOVER_STATIC_GROUPS);
    const Vec3 a = graph.m_nodes[size_t(src)].Position();
    const Vec3 b = graph.m_nodes[size_t(dest)].Position();
    if (!Mover::CanStand(a, request))
        return false;
    MoveResult r;
    Mover::TestMove(a, b, request, r);
    return r.code == MOVE_OK;
}

bool WorldGraph::Rebuild()
{
    BeginRebuild();
    // With the largest u64 as its limit the first step normally runs through to the end; the loop
    // keeps the contract of StepRebuild, which returns false while work remains.
    while (!StepRebuild(~u64(0))) {
    }
    return true;
}

// Sets up a build without doing any of its work; StepRebuild advances it. The graph is invalid
// from here until the last step. m_lastSearchMs is cleared because the build adds the time of its
// steps to it.
void WorldGraph::BeginRebuild()
{
    Invalidate();
    m_rebuild = RebuildState();
    m_rebuild.active = true;
    m_lastSearchMs = 0.0;
    MemoryTagScope tag(WG_TAG);
    m_links.reserve(std::min(m_nodes.size() * WG_MAX_NODE_LINKS, size_t(WG_MAX_LINKS)));
}

bool WorldGraph::ContinueRebuild()
{
    // True means that no build is pending, which is also the answer when none was started or an
    // edit cancelled it.
    return !m_rebuild.active || StepRebuild(WG_REBUILD_QUERIES_PER_FRAME);
}

// The build in three passes, each resumable where a frame's queries ran out: every node
// dropped to the ground; for every node, a line traced to every other within range (the
// candidates), the pruning of links in nearly one direction and the walk tests of what is
// left; then the symmetric links, the zones and the search state.
bool WorldGraph::StepRebuild(u64 maxQueries)
{
    if (!m_rebuild.active)
        return true;
    MemoryTagScope tag(WG_TAG);
    const auto start = std::chrono::steady_clock::now();
    RebuildState& st = m_rebuild;
    u64 queries = 0;
    const size_t count = m_nodes.size();
    // The second pass cannot begin before this one is through, since a spent budget stops both
    // loops. That matters because the line traces use the final node heights. A node with no
    // ground found keeps its height.
    for (; st.ground < count && queries < maxQueries; ++st.ground, ++queries) {
        WorldGraphNode& n = m_nodes[st.ground];
        Vec3 ground;
        if (Mover::DropToGround(n.Position(), ground))
            n.y = ground.y + 0.2f;
    }
    while (st.node < count && queries < maxQueries) {
        // The node, the next partner and the candidates gathered so far live in m_rebuild, so a
        // later frame resumes in the middle of a node without repeating traces.
        const size_t i = st.node;
        const Vec3 pi = m_nodes[i].Position();
        for (; st.other < count && queries < maxQueries; ++st.other) {
            const size_t j = st.other;
            if (j == i)
                continue;
            // Pairs out of range cost no trace, but a graph of far-apart nodes still
            // has N x N of them.
            if (++st.pairs % WG_REBUILD_PAIRS_PER_QUERY == 0)
                ++queries;
            const Vec3 pj = m_nodes[j].Position();
            const float d = pi.Distance(pj);
            if (d > WG_LINK_RANGE)
                continue;
            // A pair in range costs one query. The limit is checked before each pair and
            // FinishNodeLinks always handles a whole node, so a step may end somewhat above
            // maxQueries.
            ++queries;
            TraceResult r;
            TraceHelpers::TraceLine(pi, pj, r, 3, MOVER_STATIC_GROUPS);
            if (r.hitCount > 0)
                continue;
            WorldGraphLink l;
            l.src = i32(i);
            l.dest = i32(j);
            l.len = d;
            st.candidates.push_back(l);
        }
        if (st.other < count)
            break; // the frame's queries ran out inside this node's traces
        // Reached once node i has been tried against all the others. FinishNodeLinks empties the
        // candidate list, and st.other must return to 0 for the next node.
        queries += FinishNodeLinks(i);
        ++st.node;
        st.other = 0;
    }
    st.queries += queries;
    m_lastStepQueries = queries;
    m_lastSearchMs += WgMillisecondsSince(start);
    if (st.ground < count || st.node < count)
        return false;
    // The order counts: dropping one-sided links leaves gaps that CompactLinks closes, the zones
    // are filled over the final links, and PrepareSearchState needs the m_maxZoneSize that
    // ComputeZones sets.
    MakeLinksSymmetric();
    CompactLinks();
    ComputeZones();
    PrepareSearchState();
    // st refers to m_rebuild, so this clears the active flag and ends the build. Setting m_valid
    // comes last, when links, zones and search buffers agree.
    st = RebuildState();
    m_valid = true;
    return true;
}

// Turns the traced candidates of node i into its run in m_links and returns the number of walk
// tests made. Nodes must be finished one at a time, because the run is appended at the end of
// m_links and firstLink is taken from the size before the insertion.
u64 WorldGraph::FinishNodeLinks(size_t i)
{
    std::vector<WorldGraphLink>& candidates = m_rebuild.candidates;
    std::vector<Vec3>& dirs = m_rebuild.directions;
    const WorldGraphNode& ni = m_nodes[i];
    dirs.clear();
    for (const WorldGraphLink& l : candidates) {
        const WorldGraphNode& d = m_nodes[size_t(l.dest)];
        const float dx = d.x - ni.x, dz = d.z - ni.z;
        // Directions are compared in the horizontal plane, so height differences play no part. The
        // small constant keeps the root above zero for a node straight above or below; its
        // direction is then zero, its dot products are 0, and it neither prunes nor is pruned.
        const float inv = 1.0f / std::sqrt(dx * dx + dz * dz + 1.1920929e-7f);
        dirs.push_back(Vec3(dx * inv, 0.0f, dz * inv));
    }
    // Fills the hole with the last entry, so the order is not kept. candidates and dirs must
    // change together, as index k has to mean the same link in both; the callers leave k in place
    // to examine the entry moved in.
    const auto removeAt = [&](size_t k) {
        candidates[k] = candidates.back();
        candidates.pop_back();
        dirs[k] = dirs.back();
        dirs.pop_back();
    };
    // Of links in nearly the same direction only the shortest survives.
    for (size_t k = 0; k < candidates.size();) {
        bool removed = false;
        for (size_t q = 0; q < candidates.size(); ++q) {
            if (q == k)
                continue;
            // The length test is strict, so two links of equal length in the same direction both
            // stay. Lengths 5 and 8 at 10 degrees apart have a dot product of about 0.985, and the
            // link of length 8 goes.
            if (dirs[k].Dot(dirs[q]) >= WG_PRUNE_DOT && candidates[k].len > candidates[q].len) {
                removeAt(k);
                removed = true;
                break;
            }
        }
        if (!removed)
            ++k;
    }
    // The walk tests run after the pruning, so they are spent on fewer links. A link stays if at
    // least one hull can make the move; moves[h] records which ones can.
    u64 queries = 0;
    for (size_t k = 0; k < candidates.size();) {
        bool any = false;
        for (i32 h = 0; h < HULL_COUNT; ++h) {
            candidates[k].moves[h] = TestLinkMove(*this, candidates[k].src, candidates[k].dest, h) ? 1 : 0;
            any = any || candidates[k].moves[h] != 0;
            ++queries;
        }
        if (any)
            ++k;
        else
            removeAt(k);
    }
    if (candidates.size() > WG_MAX_NODE_LINKS) {
        ZEL_LOG_DEBUG("node #%d has to much available links (%d)", int(i), int(candidates.size()));
        // Removals have shuffled the list, so it is sorted by length to make the cut drop the
        // longest links.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const WorldGraphLink& a, const WorldGraphLink& b) { return a.len < b.len; });
        candidates.resize(WG_MAX_NODE_LINKS);
    }
    m_nodes[i].links = u32(candidates.size());
    m_nodes[i].firstLink = i32(m_links.size());
    m_links.insert(m_links.end(), candidates.begin(), candidates.end());
    candidates.clear();
    return queries;
}

// Keeps a link for the hulls that can walk it both ways. If A to B allows 1 1 0 for the first
// three hulls and B to A allows 1 0 0, both end as 1 0 0. One pass is enough: when the second
// direction is visited it meets the reduced first one, or finds it gone and is dropped too.
void WorldGraph::MakeLinksSymmetric()
{
    for (size_t i = 0; i < m_nodes.size(); ++i) {
        WorldGraphNode& n = m_nodes[i];
        for (u32 k = 0; k < n.links;) {
            WorldGraphLink& l = m_links[size_t(n.firstLink) + k];
            const i32 back = FindLink(l.dest, i32(i));
            bool keep = false;
            if (back >= 0) {
                const WorldGraphLink& r = m_links[size_t(back)];
                for (i32 h = 0; h < HULL_COUNT; ++h) {
                    l.moves[h] = l.moves[h] & r.moves[h];
                    keep = keep || l.moves[h] != 0;
                }
            }
            if (keep) {
                ++k;
                continue;
            }
            // The last link of the run takes the place of the dropped one, and k stays so that it
            // is examined next. The run gets shorter inside m_links, and the entry behind it is
            // left unused.
            l = m_links[size_t(n.firstLink) + n.links - 1];
            --n.links;
        }
    }
}

// Copies the live part of each run into a new array in node order and renumbers firstLink. Links
// name nodes and not other links, so src and dest stay correct.
void WorldGraph::CompactLinks()
{
    std::vector<WorldGraphLink> compact;
    size_t total = 0;
    for (const WorldGraphNode& n : m_nodes)
        total += n.links;
    compact.reserve(total);
    for (WorldGraphNode& n : m_nodes) {
        const i32 first = i32(compact.size());
        for (u32 k = 0; k < n.links; ++k)
            compact.push_back(m_links[size_t(n.firstLink) + k]);
        n.firstLink = first;
    }
    m_links.swap(compact);
}

// Numbers the connected groups by a flood fill along the links. Nodes without links share zone 1,
// groups are numbered from 3 up, and 0 marks a node not reached yet. With links 0-1 and 3-4-5 and
// node 2 alone, the zones are 3 3 1 4 4 4 and m_maxZoneSize is 3. A link joins two nodes whichever
// hulls can use it.
void WorldGraph::ComputeZones()
{
    for (WorldGraphNode& n : m_nodes)
        n.zone = n.links == 0 ? 1 : 0;
    m_maxZoneSize = 1;
    i32 zone = 3;
    std::vector<i32> stack;
    for (size_t i = 0; i < m_nodes.size(); ++i) {
        if (m_nodes[i].zone != 0)
            continue;
        u32 count = 0;
        stack.clear();
        stack.push_back(i32(i));
        m_nodes[i].zone = zone;
        while (!stack.empty()) {
            const i32 u = stack.back();
            stack.pop_back();
            ++count;
            const WorldGraphNode& n = m_nodes[size_t(u)];
            for (u32 k = 0; k < n.links; ++k) {
                const i32 d = m_links[size_t(n.firstLink) + k].dest;
                if (m_nodes[size_t(d)].zone == 0) {
                    // The zone is set when the node is pushed and not when it is popped, so no
                    // node enters the stack twice and count is the true size of the group.
                    m_nodes[size_t(d)].zone = zone;
                    stack.push_back(d);
                }
            }
        }
        if (count > m_maxZoneSize)
            m_maxZoneSize = count;
        ++zone;
    }
}

// Sizes the search buffers to the present node count. It has to run again whenever the nodes are
// replaced, and after m_maxZoneSize is known.
void WorldGraph::PrepareSearchState()
{
    m_visited.assign(m_nodes.size(), 0);
    m_open.clear();
    m_open.reserve(std::max<size_t>(m_maxZoneSize, m_nodes.size() + 1));
}

// ---- the file ---------------------------------------------------------------------------

void WorldGraph::FormatText(std::string& out) const
{
    char line[256];
    // The output is Lua source that assigns one global table, which LoadText runs to read it back.
    // Positions and lengths are rounded to three decimals, so 1.23456 returns as 1.235. Node
    // indices stay zero-based although Lua lists start at 1. An invalid graph can be written too:
    // its nodes are kept and valid is false.
    out = "-- generated by zelengine, do not modify\nWorldGraph = \n{\n";
    std::snprintf(line, sizeof line, "\tvalid = %s,\n\tmax_zone_size = %d,\n", m_valid ? "true" : "false",
                  int(m_maxZoneSize));
    out += line;
    out += "\tNodes = \n\t{\n";
    for (const WorldGraphNode& n : m_nodes) {
        std::snprintf(line, sizeof line,
                      "\t\t{ x = %.3f, y = %.3f, z = %.3f, links = %d, firstLink = %d, zone = %d, type = %d, },\n",
                      double(n.x), double(n.y), double(n.z), int(n.links), n.firstLink, n.zone, n.type);
        out += line;
    }
    out += "\t},\n\tLinks = \n\t{\n";
    for (const WorldGraphLink& l : m_links) {
        std::snprintf(line, sizeof line, "\t\t{ src = %d, dest = %d, len = %.3f, moves = {", l.src, l.dest,
                      double(l.len));
        out += line;
        for (i32 h = 0; h < HULL_COUNT; ++h) {
            std::snprintf(line, sizeof line, " %d,", l.moves[h]);
            out += line;
        }
        out += " }, },\n";
    }
    out += "\t},\n}\n";
}

bool WorldGraph::Save(const char* path)
{
    std::string name = path ? path : "";
    const size_t slash = name.find_last_of("/\\");
    const size_t dot = name.find_last_of('.');
    // A dot counts as the start of an extension only when it stands behind the last slash.
    // "maps/a.b/level.map" becomes "maps/a.b/level.wg", while "maps/a.b/level" keeps its folder
    // name and just gains ".wg".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        name.resize(dot);
    name += ".wg";
    std::string text;
    FormatText(text);
    if (!userfile::WriteReplacing("WorldGraph::Save", name.c_str(), text.data(), text.size())) {
        ZEL_LOG_ERROR("World Graph save to '%s' failed", name.c_str());
        return false;
    }
    if (FileServer* files = FileServer::Get(); files && files->IsInitialized())
        files->RegisterDiskFile(name.c_str());
    ZEL_LOG_INFO("World Graph saved succesfuly to '%s'", name.c_str());
    return true;
}

namespace {

// Carries the text into WgReadBody and the results out. LoadText owns it outside the protected
// call, so the results survive a Lua error. text is borrowed and must outlive the reading; an
// empty error means success so far.
struct WgReader {
    const char* text = nullptr;
    size_t size = 0;
    const char* name = nullptr;
    std::string error;
    bool valid = false;
    bool hasMaxZone = false;
    double maxZone = 0.0;
    std::vector<WorldGraphNode> nodes;
    std::vector<WorldGraphLink> links;
};

// The field of the table at index t as a number; def when absent or not a number.
double WgNumber(lua_State* L, int t, const char* key, double def, bool* bad)
{
    // The key is pushed before the read, so t must be an absolute index; a relative one would
    // point at another slot. The type is compared directly because lua_isnumber would also accept
    // a string such as "12".
    lua_pushstring(L, key);
    lua_rawget(L, t);
    double v = def;
    if (lua_type(L, -1) == LUA_TNUMBER)
        v = lua_tonumber(L, -1);
    else if (!lua_isnil(L, -1) && bad)
        *bad = true;
    lua_pop(L, 1);
    return v;
}

bool WgToInt(double v, i32& out)
{
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused as well. The conversion of a value outside i32 would be undefined. Fractions are cut
    // off: 2.7 gives 2.
    if (!(v >= -2147483648.0 && v <= 2147483647.0))
        return false;
    out = i32(v);
    return true;
}

// Runs inside lua_cpcall, so an error raised by Lua, such as lack of memory, returns to LoadText.
// Expected failures are reported through r.error with a normal return; the stack may be left
// untidy, as LoadText restores its top.
int WgReadBody(lua_State* L)
{
    WgReader& r = *static_cast<WgReader*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    // luaL_loadbuffer takes precompiled chunks as well as source and tells them apart by this
    // first byte. Only source text is accepted here.
    if (r.size > 0 && r.text[0] == '\x1b') {
        r.error = "it is a precompiled chunk";
        return 0;
    }
    if (luaL_loadbuffer(L, r.text, r.size, "=WorldGraph") != 0) {
        r.error = lua_isstring(L, -1) ? lua_tostring(L, -1) : "it does not compile";
        return 0;
    }
    // The chunk gets an empty table as its globals, so its assignment to WorldGraph lands there
    // and leaves the globals of the game untouched. The chunk is then called through a copy, which
    // keeps the environment at index 2.
    lua_newtable(L); // [chunk, env]
    lua_pushvalue(L, 2);
    lua_setfenv(L, 1);
    lua_pushvalue(L, 1);
    if (lua_pcall(L, 0, 0, 0) != 0) {
        r.error = lua_isstring(L, -1) ? lua_tostring(L, -1) : "it raised an error";
        return 0;
    }
    lua_getfield(L, 2, "WorldGraph"); // the environment has no metatable: a plain read
    if (!lua_istable(L, -1)) {
        r.error = "it holds no table 'WorldGraph'";
        return 0;
    }
    const int g = lua_gettop(L);
    lua_pushstring(L, "valid");
    lua_rawget(L, g);
    if (lua_type(L, -1) != LUA_TBOOLEAN) {
        r.error = "its field 'valid' is not a boolean";
        return 0;
    }
    r.valid = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    lua_pushstring(L, "max_zone_size");
    lua_rawget(L, g);
    if (lua_type(L, -1) == LUA_TNUMBER) {
        r.hasMaxZone = true;
        r.maxZone = lua_tonumber(L, -1);
    }
    lua_pop(L, 1);
    bool bad = false;
    lua_pushstring(L, "Nodes");
    lua_rawget(L, g);
    if (lua_istable(L, -1)) {
        const int t = lua_gettop(L);
        const size_t n = lua_objlen(L, t);
        // The length is checked before the reserve, so a huge list is refused before memory is set
        // aside for it.
        if (n > WG_MAX_NODES) {
            r.error = "it lists more than 65536 nodes";
            return 0;
        }
        r.nodes.reserve(n);
        for (size_t i = 1; i <= n; ++i) {
            lua_rawgeti(L, t, int(i));
            WorldGraphNode node;
            if (lua_istable(L, -1)) {
                const int e = lua_gettop(L);
                node.x = float(WgNumber(L, e, "x", 0.0, &bad));
                node.y = float(WgNumber(L, e, "y", 0.0, &bad));
                node.z = float(WgNumber(L, e, "z", 0.0, &bad));
                i32 links = 0;
                // The order of the operands matters. WgNumber may set bad while the left side is
                // evaluated, and the right side then reads the new value. With bad in front, the
                // || would skip reading the field after the first error.
                bad = !WgToInt(WgNumber(L, e, "links", 0.0, &bad), links) || bad;
                bad = !WgToInt(WgNumber(L, e, "firstLink", 0.0, &bad), node.firstLink) || bad;
                bad = !WgToInt(WgNumber(L, e, "zone", 0.0, &bad), node.zone) || bad;
                bad = !WgToInt(WgNumber(L, e, "type", 0.0, &bad), node.type) || bad;
                if (links < 0)
                    bad = true;
                node.links = u32(links < 0 ? 0 : links);
            } else {
                bad = true;
            }
            lua_pop(L, 1);
            r.nodes.push_back(node);
        }
    }
    lua_pop(L, 1);
    lua_pushstring(L, "Links");
    lua_rawget(L, g);
    if (lua_istable(L, -1)) {
        const int t = lua_gettop(L);
        const size_t n = lua_objlen(L, t);
        if (n > WG_MAX_LINKS) {
            r.error = "it lists more than 1048576 links";
            return 0;
        }
        r.links.reserve(n);
        for (size_t i = 1; i <= n; ++i) {
            lua_rawgeti(L, t, int(i));
            WorldGraphLink link;
            if (lua_istable(L, -1)) {
                const int e = lua_gettop(L);
                // A missing src or dest reads as -1, which is a number in range here but is
                // refused later by WgCheck as no node.
                bad = !WgToInt(WgNumber(L, e, "src", -1.0, &bad), link.src) || bad;
                bad = !WgToInt(WgNumber(L, e, "dest", -1.0, &bad), link.dest) || bad;
                link.len = float(WgNumber(L, e, "len", 0.0, &bad));
                lua_pushstring(L, "moves");
                lua_rawget(L, e);
                if (lua_istable(L, -1)) {
                    const int m = lua_gettop(L);
                    for (int h = 0; h < HULL_COUNT; ++h) {
                        lua_rawgeti(L, m, h + 1);
                        // An entry that is missing or not a number is skipped and leaves
                        // link.moves[h] at its initial value.
                        if (lua_type(L, -1) == LUA_TNUMBER)
                            bad = !WgToInt(lua_tonumber(L, -1), link.moves[h]) || bad;
                        lua_pop(L, 1);
                    }
                }
                lua_pop(L, 1);
            } else {
                bad = true;
            }
            lua_pop(L, 1);
            r.links.push_back(link);
        }
    }
    lua_pop(L, 1);
    if (bad)
        r.error = "a node or link holds a field that is not a number in range";
    return 0;
}

// The indices a search follows: each node's run inside the link array, each link's source
// its node and its destination a node; positions and lengths finite.
bool WgCheck(WgReader& r)
{
    const size_t nodes = r.nodes.size(), links = r.links.size();
    for (size_t i = 0; i < nodes; ++i) {
        const WorldGraphNode& n = r.nodes[i];
        if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z)) {
            r.error = "node " + std::to_string(i) + " has no finite position";
            return false;
        }
        // The firstLink of a node without links is not looked at: a graph saved after Invalidate
        // has -1 there.
        if (n.links == 0)
            continue;
        // The sum of firstLink and links is avoided, as the subtraction cannot wrap once firstLink
        // is known to be at most links. With 10 links, a run of 3 starting at 8 fails because 3 >
        // 2.
        if (n.firstLink < 0 || size_t(n.firstLink) > links || n.links > links - size_t(n.firstLink)) {
            r.error = "the links of node " + std::to_string(i) + " lie outside the link list";
            return false;
        }
        for (u32 k = 0; k < n.links; ++k)
            if (r.links[size_t(n.firstLink) + k].src != i32(i)) {
                r.error = "link " + std::to_string(size_t(n.firstLink) + k) + " does not leave its node " +
                          std::to_string(i);
                return false;
            }
    }
    // Covers the whole list, including links that belong to no node's run, because DrawDebugInfo
    // walks m_links directly.
    for (size_t i = 0; i < links; ++i) {
        const WorldGraphLink& l = r.links[i];
        if (l.src < 0 || size_t(l.src) >= nodes || l.dest < 0 || size_t(l.dest) >= nodes) {
            r.error = "link " + std::to_string(i) + " names a node that does not exist";
            return false;
        }
        if (!std::isfinite(l.len) || l.len < 0.0f) {
            r.error = "link " + std::to_string(i) + " has no finite length";
            return false;
        }
    }
    return true;
}

} // namespace

bool WorldGraph::LoadText(const char* text, size_t size, const char* name)
{
    MemoryTagScope tag(WG_TAG);
    Clear();
    ScriptServer* scripts = ScriptServer::Get();
    lua_State* L = scripts ? scripts->GetState() : nullptr;
    if (!L || !text) {
        ZEL_LOG_ERROR("World Graph load of '%s' failed: no script state", name ? name : "");
        return false;
    }
    WgReader reader;
    reader.text = text;
    reader.size = size;
    reader.name = name;
    {
        ScriptBudgetScope scope(*scripts, name ? name : "WorldGraph");
        // The script state is shared with the game, so the stack height is noted and restored
        // whatever the read left behind.
        const int top = lua_gettop(L);
        const int status = lua_cpcall(L, &WgReadBody, &reader);
        if (status != 0 && reader.error.empty())
            reader.error = lua_isstring(L, -1) ? lua_tostring(L, -1) : "reading it failed";
        lua_settop(L, top);
        // The message of the budget scope is used only when the reader has not already recorded a
        // cause.
        if (scope.Failed() && reader.error.empty())
            reader.error = scope.GetMessage();
    }
    if (reader.error.empty())
        WgCheck(reader);
    if (!reader.error.empty()) {
        ZEL_LOG_ERROR("World Graph load of '%s' failed: %s", name ? name : "", reader.error.c_str());
        Clear();
        return false;
    }
    // The graph takes the data over after all checks have passed. From here the load succeeds even
    // if the file says valid = false; such a graph has no search state prepared and needs a
    // rebuild.
    m_nodes.swap(reader.nodes);
    m_links.swap(reader.links);
    m_valid = reader.valid;
    if (m_valid) {
        i32 maxZone = 0;
        if (reader.hasMaxZone && !WgToInt(reader.maxZone, maxZone))
            maxZone = 0;
        // A size that is missing, not positive or out of range becomes 0, and ComputeZones then
        // works out both the zones and the size, replacing the zones from the file. A size above
        // the node count is cut down to it: 500 with 10 nodes becomes 10.
        m_maxZoneSize = maxZone > 0 ? u32(maxZone) : 0;
        if (m_maxZoneSize == 0)
            ComputeZones();
        else if (m_maxZoneSize > m_nodes.size())
            m_maxZoneSize = u32(m_nodes.size());
        PrepareSearchState();
    }
    return true;
}

bool WorldGraph::Load(const char* name)
{
    Clear();
    FileServer* files = FileServer::Get();
    void* data = nullptr;
    u32 size = 0;
    const FileAccess access = name && FileServer::IsAbsolutePath(name) ? FILE_ACCESS_TRUSTED : FILE_ACCESS_DATA;
    if (!name || !files || !files->ReadFile(name, &data, &size, nullptr, access)) {
        ZEL_LOG_ERROR("World Graph load of '%s' failed: the file cannot be read", name ? name : "");
        return false;
    }
    bool ok = false;
    if (size > WG_FILE_MAX_BYTES)
        ZEL_LOG_ERROR("World Graph load of '%s' failed: the file is larger than %u bytes", name, WG_FILE_MAX_BYTES);
    else
        ok = LoadText(static_cast<const char*>(data), size, name);
    // Reached on success and failure alike once the read has worked. LoadText has parsed the text
    // into vectors of its own, so the graph keeps no pointer into this buffer.
    ReadBuffers::Release(data);
    return ok;
}

// ---- debug display ----------------------------------------------------------------------

int WorldGraph::GetDrawMode()
{
    return wg_draw.GetInt();
}

void WorldGraph::DrawDebugInfo()
{
    rend::DebugText& text = rend::DebugText::Get();
    const i32 hull = std::clamp(wg_hullType.GetInt(), 0, HULL_COUNT - 1);
    float y = 160.0f;
    const auto line = [&](auto... args) {
        text.Printf(10.0f, y, args...);
        y += 10.0f;
    };
    line("^2World Graph");
    line("^2status      : %s", m_valid ? "valid" : "invalid");
    line("^2nodes       : %d", int(m_nodes.size()));
    if (m_valid)
        line("^2links       : %d", int(m_links.size()));
    line("^2hull type   : %s", Hull::Get(hull).name);
    line("^2max zone    : %d", int(m_maxZoneSize));
    y += 10.0f;
    line("^2last search : %0.3f ms", m_lastSearchMs);
    line("^2cache hit   : %d", int(m_cacheHits));
    line("^2cache miss  : %d", int(m_cacheMisses));
    if (wg_draw.GetInt() == 2)
        return;
    const Vec3 e(0.2f, 0.2f, 0.2f);
    for (const WorldGraphNode& n : m_nodes)
        rend::HelperDraw::Box(n.Position() - e, n.Position() + e, Matrix4(), 0xFF00FF00u);
    if (m_valid) {
        for (size_t i = 0; i < m_links.size(); ++i) {
            const WorldGraphLink& l = m_links[i];
            const i32 back = FindLink(l.dest, l.src);
            // A pair matches when the way back exists and has the same value for the chosen hull.
            const bool matching = back >= 0 && m_links[size_t(back)].moves[hull] == l.moves[hull];
            u32 colour = matching ? 0xFF00DD00u : 0xFF007700u;
            // Later tests override earlier ones, so a blocked link shows its own colour whether or
            // not the hull can use it.
            if (l.moves[hull] == 0)
                colour = 0xFF770000u;
            if (l.flags & WG_LINK_BLOCKED)
                colour = 0xFFDD0000u;
            const Vec3 a = m_nodes[size_t(l.src)].Position(), b = m_nodes[size_t(l.dest)].Position();
            // A link that differs from its way back is drawn as an arrow to show its direction. A
            // matching pair is drawn once, as a plain line from the node with the lower index.
            if (!matching)
                rend::HelperDraw::Arrow(a, b, colour);
            else if (l.src < l.dest)
                rend::HelperDraw::Line(a, b, colour);
        }
    }
    // The marker for the start is shown while there is no route yet. A start at the origin, the
    // value Clear sets, counts as not set.
    if (m_testRoute.count > 0)
        m_testRoute.DebugDraw();
    else if (m_testStart.LengthSquared() > 0.001f)
        rend::HelperDraw::Box(m_testStart - e, m_testStart + e, Matrix4(), 0xFFFF0000u);
}

} // namespace zel::ai
