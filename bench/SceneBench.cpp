// The scene's per-frame work on a synthetic level of 255 zones (about 16,000 quad-tree
// nodes) in a winding corridor, with a doorway portal each way between neighbours and a
// pillar occluder in every zone, in one run:
//   - frame: Scene::PrepareFrame with the camera in the corridor, shadows off (the
//     shadow fit has its own rows in bench_shadow_beam); the peer is the static
//     world's culling an engine without portals makes: a bounding-volume hierarchy over
//     the leaves' outer boxes (built once, as the scene's trees are at load), walked
//     against the camera frustum with the planes a node lies wholly inside left out
//     below it, and whole subtrees inside the frustum listed without a test;
//   - items: 1,000 Scene::UpdateItem of moving items; the peer keeps each item's leaves
//     and each leaf's items in plain lists, found through a uniform 10 m grid over the
//     level's ground plan whose cells list the leaves they touch (built once, as the
//     scene's trees are at load), and relinks an item when its leaves change;
//   - lights: 128 Scene::UpdateLight moves; the peer finds the leaves whose outer box
//     the light's sphere meets through the same grid and relists the light in them when
//     they change.
// Each side's timed loop starts from links made a zone away from any place of the run
// and leaves its own: the bounds and positions of a step are a function of the step, so
// the checks compare each side's items' and lights' leaves, read right after its loop,
// with the other side's code taking the same step's bounds. The frame's check compares
// the visible sets the timed frames left: the hierarchy's must be the flat frustum test's
// exactly; the scene's, which the portals and the pillars cut down, stamped by the last
// timed frame (the frame counter advanced once an iteration), must lie within it and hold
// every leaf of it nearer than the camera zone's pillar (nothing can hide those).
// After the runs it prints each engine time as a fraction of its peer (aim: at most
// 0.5), each in milliseconds (aim: under 1 ms a frame) and the heap allocations per
// frame (aim: 0).
//
//     bench_scene [--benchmark_min_time=0.5]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <cstdio>
#include <vector>

#include "BenchSupport.h"
#include "engine/ModelFileWriter.h"
#include "engine/Scene.h"
#include "engine/SceneFileWriter.h"
#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "kernel/Memory.h"
#include "rendersystem/Camera.h"

namespace {

using namespace zel;

constexpr u32 ZONES = 255;
constexpr u32 ITEMS = 1000;
constexpr u32 LIGHTS = 128;
constexpr float ZONE_LENGTH = 40.0f;
// Where each zone's pillar occluder stands, from the zone's start.
constexpr float PILLAR_Z = 20.0f;

Aabb Box(float x0, float y0, float z0, float x1, float y1, float z1)
{
    return Aabb(Vec3(x0, y0, z0), Vec3(x1, y1, z1));
}

// Root, four quadrants, sixteen cells of 10 x 10; the first ten cells hold three leaves,
// the others two: 63 nodes.
scenefile::QuadTreeDesc MakeZone(u32 k)
{
    const float z0 = ZONE_LENGTH * float(k);
    scenefile::QuadTreeDesc t;
    t.name = "zone" + std::to_string(k);
    t.zoneIndex = k;
    const Aabb box = Box(0, 0, z0, 40, 10, z0 + ZONE_LENGTH);
    t.hullPlanes = scenefile::MakeBoxHull(box);
    scenefile::InnerNodeDesc root;
    root.outer = root.cell = box;
    t.inner.push_back(root);
    for (u32 q = 0; q < 4; ++q) {
        scenefile::InnerNodeDesc n;
        const float x = 20.0f * float(q & 1), z = z0 + 20.0f * float(q >> 1);
        n.outer = n.cell = Box(x, 0, z, x + 20, 10, z + 20);
        t.inner[0].children[q] = i32(1 + q);
        t.inner.push_back(n);
    }
    u32 leaf = 0;
    for (u32 q = 0; q < 4; ++q) {
        for (u32 c = 0; c < 4; ++c) {
            const u32 cell = q * 4 + c;
            const float x = 20.0f * float(q & 1) + 10.0f * float(c & 1);
            const float z = z0 + 20.0f * float(q >> 1) + 10.0f * float(c >> 1);
            scenefile::InnerNodeDesc n;
            n.outer = n.cell = Box(x, 0, z, x + 10, 10, z + 10);
            const u32 parts = cell < 10 ? 3 : 2;
            for (u32 p = 0; p < parts; ++p) {
                scenefile::LeafDesc l;
                const float w = 10.0f / float(parts);
                l.outer = l.cell = l.geometry = Box(x + w * float(p), 0, z, x + w * float(p + 1), 10, z + 10);
                t.leaves.push_back(l);
                n.children[p] = -2 - i32(leaf++);
            }
            t.inner[1 + q].children[c] = i32(t.inner.size());
            t.inner.push_back(n);
        }
    }
    return t;
}

struct World {
    Scene* scene = nullptr;
    std::vector<QuadTreeNode*> leaves;
    std::vector<i32> items;
    std::vector<Aabb> itemBounds;
    std::vector<Aabb> itemStart;
    std::vector<u16> lights;
    std::vector<SceneLightDesc> lightDescs;
    std::vector<float> lightStartX, lightStartZ;
    // The peer: a uniform grid over x and z whose cells list the leaves (by scene-wide
    // leaf id) whose cell or outer box reaches into them, and plain link lists.
    float gridX = 0.0f, gridZ = 0.0f;
    u32 gridW = 0, gridH = 0;
    std::vector<std::vector<u32>> gridLeaves;
    std::vector<const QuadTreeNode*> leafById;
    std::vector<u32> leafStamp; // by leaf id: the query that last reached it
    u32 query = 0;
    std::vector<u32> found;     // scratch: the leaves of one query, sorted
    std::vector<std::vector<i32>> leafItems;
    std::vector<std::vector<u32>> itemLeaves;
    std::vector<std::vector<u16>> leafLights;
    std::vector<u8> leafLightsChanged; // by leaf id: its light constants need writing
    std::vector<std::vector<u32>> lightLeaves;
    // The peer of the frame: the hierarchy's nodes (the root first) over bvhLeaves, the
    // leaf ids in the order the nodes' ranges read them, and the frame's visible leaf ids.
    struct BvhNode {
        Aabb box;
        u32 first = 0; // a range of bvhLeaves
        u32 count = 0;
        i32 left = -1; // the children, -1 in a node that lists its leaves
        i32 right = -1;
    };
    std::vector<BvhNode> bvh;
    std::vector<u32> bvhLeaves;
    std::vector<u32> peerVisible;
    // What each side's last timed loop left: the frames it ran and the visible leaves; the
    // step it ended on and every item's and light's leaves (sorted leaf ids).
    u64 oursFrames = 0, oursFrameAdvance = 0;
    std::vector<u32> oursVisible, peerVisibleLeft;
    u32 oursItemStep = 0, peerItemStep = 0, oursLightStep = 0, peerLightStep = 0;
    std::vector<std::vector<u32>> oursItemLeaves, peerItemLeaves, oursLightLeaves, peerLightLeaves;
};

constexpr float GRID_CELL = 10.0f;

// The grid cells (inclusive) that the x-z extent of the box covers.
void GridRange(const World& w, const Aabb& b, u32& x0, u32& z0, u32& x1, u32& z1)
{
    auto cell = [](float v, float origin, u32 count) {
        const float c = std::floor((v - origin) / GRID_CELL);
        return c <= 0.0f ? 0u : std::min(u32(c), count - 1);
    };
    x0 = cell(b.min.x, w.gridX, w.gridW);
    x1 = cell(b.max.x, w.gridX, w.gridW);
    z0 = cell(b.min.z, w.gridZ, w.gridH);
    z1 = cell(b.max.z, w.gridZ, w.gridH);
}

void BuildGrid(World& w)
{
    Aabb all = QuadTreeNode::EmptyBox();
    for (const QuadTreeNode* leaf : w.leaves)
        for (const Aabb* b : {&leaf->cellBox, &leaf->outerBox}) {
            all.min = Vec3(std::min(all.min.x, b->min.x), 0.0f, std::min(all.min.z, b->min.z));
            all.max = Vec3(std::max(all.max.x, b->max.x), 0.0f, std::max(all.max.z, b->max.z));
        }
    w.gridX = all.min.x;
    w.gridZ = all.min.z;
    w.gridW = u32((all.max.x - all.min.x) / GRID_CELL) + 1;
    w.gridH = u32((all.max.z - all.min.z) / GRID_CELL) + 1;
    w.gridLeaves.assign(size_t(w.gridW) * w.gridH, {});
    w.leafById.assign(w.leaves.size(), nullptr);
    w.leafStamp.assign(w.leaves.size(), 0);
    for (const QuadTreeNode* leaf : w.leaves) {
        w.leafById[leaf->firstLeaf] = leaf;
        Aabb b = leaf->cellBox;
        b.min = Vec3(std::min(b.min.x, leaf->outerBox.min.x), 0.0f, std::min(b.min.z, leaf->outerBox.min.z));
        b.max = Vec3(std::max(b.max.x, leaf->outerBox.max.x), 0.0f, std::max(b.max.z, leaf->outerBox.max.z));
        u32 x0, z0, x1, z1;
        GridRange(w, b, x0, z0, x1, z1);
        for (u32 z = z0; z <= z1; ++z)
            for (u32 x = x0; x <= x1; ++x)
                w.gridLeaves[size_t(z) * w.gridW + x].push_back(leaf->firstLeaf);
    }
    w.leafItems.assign(w.leaves.size(), {});
    w.leafLights.assign(w.leaves.size(), {});
    w.leafLightsChanged.assign(w.leaves.size(), 0);
    w.itemLeaves.assign(ITEMS, {});
    w.lightLeaves.assign(LIGHTS, {});
    w.found.reserve(64);
}

bool BoxesMeet(const Aabb& a, const Aabb& b)
{
    return a.min.x <= b.max.x && a.max.x >= b.min.x && a.min.y <= b.max.y && a.max.y >= b.min.y &&
           a.min.z <= b.max.z && a.max.z >= b.min.z;
}

// The leaves of the grid cells under `area` that pass the test, each once, sorted, into
// w.found.
template <typename Test>
void GridQuery(World& w, const Aabb& area, Test&& test)
{
    w.found.clear();
    ++w.query;
    u32 x0, z0, x1, z1;
    GridRange(w, area, x0, z0, x1, z1);
    for (u32 z = z0; z <= z1; ++z)
        for (u32 x = x0; x <= x1; ++x)
            for (u32 id : w.gridLeaves[size_t(z) * w.gridW + x]) {
                if (w.leafStamp[id] == w.query)
                    continue;
                w.leafStamp[id] = w.query;
                if (test(*w.leafById[id]))
                    w.found.push_back(id);
            }
    std::sort(w.found.begin(), w.found.end());
}

// The item's leaves are those whose cell box its bounds meet; its links change only when
// they do.
void PeerUpdateItem(World& w, u32 i)
{
    const Aabb& b = w.itemBounds[i];
    GridQuery(w, b, [&b](const QuadTreeNode& leaf) { return BoxesMeet(leaf.cellBox, b); });
    std::vector<u32>& mine = w.itemLeaves[i];
    if (mine == w.found)
        return;
    for (u32 leaf : mine) {
        std::vector<i32>& list = w.leafItems[leaf];
        list.erase(std::find(list.begin(), list.end(), i32(i)));
    }
    mine = w.found;
    for (u32 leaf : mine)
        w.leafItems[leaf].push_back(i32(i));
}

// The light's leaves are those whose outer box its sphere meets; a moved light changes the
// light constants of the leaves it leaves and of those it lights.
void PeerUpdateLight(World& w, u32 j)
{
    const SceneLightDesc& d = w.lightDescs[j];
    const Sphere sphere{d.position, d.outerRadius};
    const Vec3 r(d.outerRadius, d.outerRadius, d.outerRadius);
    GridQuery(w, Aabb(d.position - r, d.position + r),
              [&sphere](const QuadTreeNode& leaf) { return sphere.IntersectsBox(leaf.outerBox); });
    std::vector<u32>& mine = w.lightLeaves[j];
    if (mine != w.found) {
        for (u32 leaf : mine) {
            std::vector<u16>& list = w.leafLights[leaf];
            list.erase(std::find(list.begin(), list.end(), u16(j)));
            w.leafLightsChanged[leaf] = 1;
        }
        mine = w.found;
        for (u32 leaf : mine)
            w.leafLights[leaf].push_back(u16(j));
    }
    for (u32 leaf : mine)
        w.leafLightsChanged[leaf] = 1;
}
// Up to this many leaves a node lists its leaves itself.
constexpr u32 BVH_NODE_LEAVES = 4;

// A node over bvhLeaves[first, first + count): the leaves' centres split at the median
// along the longest side of their bounds.
i32 BuildBvhNode(World& w, u32 first, u32 count)
{
    Aabb box = QuadTreeNode::EmptyBox();
    for (u32 i = first; i < first + count; ++i) {
        const Aabb& b = w.leafById[w.bvhLeaves[i]]->outerBox;
        box.min = Vec3(std::min(box.min.x, b.min.x), std::min(box.min.y, b.min.y), std::min(box.min.z, b.min.z));
        box.max = Vec3(std::max(box.max.x, b.max.x), std::max(box.max.y, b.max.y), std::max(box.max.z, b.max.z));
    }
    const i32 index = i32(w.bvh.size());
    w.bvh.push_back({box, first, count, -1, -1});
    if (count <= BVH_NODE_LEAVES)
        return index;
    const Vec3 size = box.max - box.min;
    const int axis = size.x >= size.y && size.x >= size.z ? 0 : (size.y >= size.z ? 1 : 2);
    auto centre = [&w, axis](u32 id) {
        const Vec3 c = w.leafById[id]->outerBox.GetCenter();
        return axis == 0 ? c.x : (axis == 1 ? c.y : c.z);
    };
    const u32 half = count / 2;
    std::nth_element(w.bvhLeaves.begin() + first, w.bvhLeaves.begin() + first + half,
                     w.bvhLeaves.begin() + first + count, [&](u32 a, u32 b) { return centre(a) < centre(b); });
    const i32 left = BuildBvhNode(w, first, half);
    const i32 right = BuildBvhNode(w, first + half, count - half);
    w.bvh[size_t(index)].left = left;
    w.bvh[size_t(index)].right = right;
    return index;
}

void BuildBvh(World& w)
{
    w.bvhLeaves.clear();
    for (const QuadTreeNode* leaf : w.leaves)
        w.bvhLeaves.push_back(leaf->firstLeaf);
    w.bvh.clear();
    w.bvh.reserve(2 * w.leaves.size() / BVH_NODE_LEAVES + 1);
    BuildBvhNode(w, 0, u32(w.bvhLeaves.size()));
    w.peerVisible.reserve(w.leaves.size());
}

// The visible leaves below the node: the planes the node lies wholly inside stay out of
// the tests below it, a node wholly inside lists its leaves untested.
void CullBvhNode(World& w, Frustum& frustum, i32 index)
{
    const World::BvhNode& node = w.bvh[size_t(index)];
    const u32 planes = frustum.GetActiveMask();
    const int result = frustum.TestBoxMasked(node.box);
    if (result == FRUSTUM_INSIDE) {
        w.peerVisible.insert(w.peerVisible.end(), w.bvhLeaves.begin() + node.first,
                             w.bvhLeaves.begin() + node.first + node.count);
    } else if (result != FRUSTUM_OUTSIDE) {
        if (node.left >= 0) {
            CullBvhNode(w, frustum, node.left);
            CullBvhNode(w, frustum, node.right);
        } else {
            const u32 inside = frustum.GetActiveMask();
            for (u32 i = node.first; i < node.first + node.count; ++i) {
                const u32 id = w.bvhLeaves[i];
                frustum.SetActiveMask(inside);
                if (frustum.TestBoxMasked(w.leafById[id]->outerBox) != FRUSTUM_OUTSIDE)
                    w.peerVisible.push_back(id);
            }
        }
    }
    frustum.SetActiveMask(planes);
}

void PeerCullFrame(World& w, const Frustum& camera)
{
    Frustum frustum = camera;
    frustum.SetActiveMask(FRUSTUM_ALL_PLANES);
    w.peerVisible.clear();
    CullBvhNode(w, frustum, 0);
}

World* g_world = nullptr;

void Build()
{
    g_world = new World();
    World& w = *g_world;
    std::vector<std::pair<u32, std::vector<u8>>> chunks;
    std::vector<scenefile::PortalDesc> portals;
    for (u32 k = 0; k < ZONES; ++k) {
        chunks.push_back({SCENE_CHUNK_QUAD_TREE, scenefile::WriteQuadTreeChunk(MakeZone(k))});
        const float z0 = ZONE_LENGTH * float(k);
        // A pillar in the middle of every zone, seen from either end.
        portals.push_back(scenefile::MakeQuadPortalZ(k, k, z0 + PILLAR_Z, 15, 0, 25, 10, true, 1));
        portals.push_back(scenefile::MakeQuadPortalZ(k, k, z0 + PILLAR_Z + 0.5f, 15, 0, 25, 10, false, 1));
        if (k + 1 < ZONES) {
            // Doorways alternate sides, so the corridor winds.
            const float x0 = k % 2 ? 28.0f : 5.0f;
            portals.push_back(scenefile::MakeQuadPortalZ(k, k + 1, z0 + ZONE_LENGTH, x0, 0, x0 + 7, 8, true, 0));
            portals.push_back(scenefile::MakeQuadPortalZ(k + 1, k, z0 + ZONE_LENGTH, x0, 0, x0 + 7, 8, false, 0));
        }
    }
    chunks.push_back({SCENE_CHUNK_PORTALS, scenefile::WritePortalsChunk(portals)});
    const std::vector<u8> image = models::WriteModelFile(chunks);
    w.scene = Scene::Create();
    w.scene->LoadZoneImage("bench.mdl", nullptr, image.data(), u32(image.size()));
    w.scene->LinkLoadedZones();
    std::fprintf(stderr, "zones %u, nodes %u, leaves %u, portals and occluders %u\n", w.scene->GetZoneCount(),
                w.scene->GetTotalNodeCount(), unsigned(w.scene->GetLeafCount()), w.scene->GetPortalCount());
    for (u32 s = 0; s < w.scene->GetZoneCount(); ++s) {
        SceneZone* zone = w.scene->GetZone(s);
        for (u32 i = zone->GetInnerCount(); i < zone->GetNodeCount(); ++i)
            w.leaves.push_back(&zone->GetNode(i));
    }

    if (CVar* fix = CVar::Find("scene_fixCamera"))
        fix->SetInt(1);
    // The frame's visibility alone: the shadow fit PrepareFrame also makes has its rows in
    // bench_shadow_beam, and the peer makes none.
    if (CVar* shadows = CVar::Find("g_drawShadows"))
        shadows->SetInt(0);
    rend::Camera& cam = w.scene->GetCamera();
    cam.SetPosition({8, 5, 2});
    cam.SetTarget({9, 5, 40});
    cam.SetNearFar(1.0f, 2000.0f);
    cam.UpdateFrustum();
    Scene::PrepareFrame();
    SceneStats stats;
    w.scene->GetStats(stats);
    std::fprintf(stderr, "from the corridor: camera zone %d, %u zones and %u leaves visible\n", int(stats.cameraZone),
                stats.visZones, stats.visLeaves);

    for (u32 i = 0; i < ITEMS; ++i) {
        const u32 zone = (i * 37) % ZONES;
        const float x = 2.0f + float((i * 7) % 34);
        const float z = ZONE_LENGTH * float(zone) + 2.0f + float((i * 13) % 34);
        const Aabb b = Box(x, 1, z, x + 1, 2, z + 1);
        const i32 item = w.scene->AddItem(&w, nullptr, false);
        w.scene->UpdateItem(item, b);
        w.items.push_back(item);
        w.itemBounds.push_back(b);
        w.itemStart.push_back(b);
    }
    BuildGrid(w);
    BuildBvh(w);
    for (u32 i = 0; i < ITEMS; ++i)
        PeerUpdateItem(w, i);
    for (u32 j = 0; j < LIGHTS; ++j) {
        SceneLightDesc d;
        d.position = Vec3(20, 5, ZONE_LENGTH * float((j * 2) % ZONES) + 10);
        d.innerRadius = 2;
        d.outerRadius = 6;
        w.lightDescs.push_back(d);
        w.lightStartX.push_back(d.position.x);
        w.lightStartZ.push_back(d.position.z);
        w.lights.push_back(w.scene->AddLight(d));
        PeerUpdateLight(w, j);
    }
}

u64 Allocations()
{
    MemoryManager* global = Kernel::Get()->GetGlobalHeap();
    return global ? global->GetStats().allocations : 0;
}

double g_allocations[3] = {-1.0, -1.0, -1.0};


void BM_EnginePrepareFrame(benchmark::State& state)
{
    World& w = *g_world;
    u64 frames = 0;
    const u32 firstFrame = w.scene->GetFrame();
    const u64 before = Allocations();
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        Scene::PrepareFrame();
        benchmark::ClobberMemory();
        ++frames;
    }
    g_allocations[0] = frames ? double(Allocations() - before) / double(frames) : 0.0;
    // The leaves the last timed frame stamped visible.
    const u32 frame = w.scene->GetFrame();
    w.oursFrames = u64(state.iterations());
    w.oursFrameAdvance = frame - firstFrame;
    w.oursVisible.clear();
    for (const QuadTreeNode* leaf : w.leaves)
        if (frame != firstFrame && leaf->visibleStamp == frame)
            w.oursVisible.push_back(leaf->firstLeaf);
}

// The check of the frame pair: the hierarchy's visible leaves must be exactly those the
// frustum test of every leaf finds; the scene's, cut down by its portals and occluders,
// must all be among them and include every one nearer than the camera zone's pillar,
// which no portal or occluder can hide.
zel::bench::Check CheckVisibleLeaves()
{
    World& w = *g_world;
    const Frustum& frustum = w.scene->GetCamera().GetFrustum();
    std::vector<u32> ours = w.oursVisible, flat;
    for (const QuadTreeNode* leaf : w.leaves)
        if (frustum.TestBox(leaf->outerBox) != FRUSTUM_OUTSIDE)
            flat.push_back(leaf->firstLeaf);
    std::vector<u32> peer = w.peerVisibleLeft;
    std::sort(ours.begin(), ours.end());
    std::sort(flat.begin(), flat.end());
    std::sort(peer.begin(), peer.end());
    u32 outside = 0, near = 0, nearMissed = 0;
    for (u32 id : ours)
        outside += std::binary_search(peer.begin(), peer.end(), id) ? 0 : 1;
    for (u32 id : peer)
        if (w.leafById[id]->outerBox.max.z <= PILLAR_Z) {
            ++near;
            nearMissed += std::binary_search(ours.begin(), ours.end(), id) ? 0 : 1;
        }
    const bool peerExact = peer == flat;
    const bool everyFrame = w.oursFrames > 0 && w.oursFrameAdvance == w.oursFrames;
    const bool held = everyFrame && peerExact && !ours.empty() && outside == 0 && near > 0 && nearMissed == 0;
    std::string text;
    if (!everyFrame)
        text = "the scene's frame counter advanced " + zel::bench::Grouped(double(w.oursFrameAdvance)) + " in " +
               zel::bench::Grouped(double(w.oursFrames)) + " timed frames";
    else if (!peerExact)
        text = "the hierarchy found " + zel::bench::Grouped(double(peer.size())) +
               " leaves where the flat frustum test finds " + zel::bench::Grouped(double(flat.size()));
    else
        text = "the scene's " + zel::bench::Grouped(double(ours.size())) + " visible leaves: " +
               zel::bench::Grouped(double(outside)) + " outside the hierarchy's " +
               zel::bench::Grouped(double(peer.size())) + " (the flat frustum test's), " +
               zel::bench::Grouped(double(nearMissed)) + " of its " + zel::bench::Grouped(double(near)) +
               " before the first pillar missing (portals and pillars hide the rest)";
    return zel::bench::Check{text, held};
}

void BM_PeerBvhFrustum(benchmark::State& state)
{
    World& w = *g_world;
    const Frustum& frustum = w.scene->GetCamera().GetFrustum();
    w.peerVisible.clear();
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        PeerCullFrame(w, frustum);
        benchmark::DoNotOptimize(w.peerVisible.data());
        benchmark::ClobberMemory();
    }
    w.peerVisibleLeft = w.peerVisible;
}

// Items drift along x, 5 cm a step, 15 m one way and back every 600 steps (every other
// item the other way first), stopping short of the zone's walls: where an item is at a step
// depends on the step alone. Their sides never lie on a whole metre, where the leaves' and
// the grid's cells meet (a box touching a cell there is the scene's or not by a rounding).
Aabb ItemBoundsAt(const World& w, u32 i, u32 step)
{
    const u32 k = (step + (i % 2) * 300) % 600;
    const float dx = 0.0125f + 0.05f * float(k < 300 ? k : 600 - k) * (i % 2 ? 1.0f : -1.0f);
    Aabb b = w.itemStart[i];
    const float x = std::clamp(b.min.x + dx, 1.0125f, 38.9875f - (b.max.x - b.min.x));
    b.max.x += x - b.min.x;
    b.min.x = x;
    return b;
}

void MoveItems(World& w, u32 step)
{
    for (u32 i = 0; i < ITEMS; ++i)
        w.itemBounds[i] = ItemBoundsAt(w, i, step);
}

// A place no step reaches: the neighbouring zone's. Each side's links start there, so that
// a timed loop that moved nothing leaves links no step has.
Aabb ElsewhereZ(Aabb b)
{
    const float dz = b.min.z >= ZONE_LENGTH ? -ZONE_LENGTH : ZONE_LENGTH;
    b.min.z += dz;
    b.max.z += dz;
    return b;
}

std::vector<u32> OursItemLeaves(World& w, u32 i)
{
    std::vector<const QuadTreeNode*> leaves;
    w.scene->GetItemLeaves(w.items[i], leaves);
    std::vector<u32> ids;
    for (const QuadTreeNode* leaf : leaves)
        ids.push_back(leaf->firstLeaf);
    std::sort(ids.begin(), ids.end());
    return ids;
}

void BM_EngineUpdateItems(benchmark::State& state)
{
    World& w = *g_world;
    for (u32 i = 0; i < ITEMS; ++i)
        w.scene->UpdateItem(w.items[i], ElsewhereZ(ItemBoundsAt(w, i, 0)));
    u32 step = 1;
    u64 frames = 0;
    const u64 before = Allocations();
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        MoveItems(w, step++);
        for (u32 i = 0; i < ITEMS; ++i)
            w.scene->UpdateItem(w.items[i], w.itemBounds[i]);
        benchmark::ClobberMemory();
        ++frames;
    }
    g_allocations[1] = frames ? double(Allocations() - before) / double(frames) : 0.0;
    w.oursItemStep = step - 1;
    w.oursItemLeaves.resize(ITEMS);
    for (u32 i = 0; i < ITEMS; ++i)
        w.oursItemLeaves[i] = OursItemLeaves(w, i);
}

void BM_PeerGridItems(benchmark::State& state)
{
    World& w = *g_world;
    for (u32 i = 0; i < ITEMS; ++i) {
        w.itemBounds[i] = ElsewhereZ(ItemBoundsAt(w, i, 0));
        PeerUpdateItem(w, i);
    }
    u32 step = 1;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        MoveItems(w, step++);
        for (u32 i = 0; i < ITEMS; ++i)
            PeerUpdateItem(w, i);
        benchmark::ClobberMemory();
    }
    w.peerItemStep = step - 1;
    w.peerItemLeaves = w.itemLeaves;
}

// Lights swing 5 m either side of where they were added, 5 cm a step, so that however
// many steps a run takes they stay in their zones.
void MoveLights(World& w, u32 step)
{
    const i32 k = i32(step % 400);
    // Off the whole metres, as the items are.
    const float offset = 0.0125f + 0.05f * float(k < 100 ? k : (k < 300 ? 200 - k : k - 400));
    for (u32 j = 0; j < LIGHTS; ++j) {
        w.lightDescs[j].position.x = w.lightStartX[j] + offset;
        w.lightDescs[j].position.z = w.lightStartZ[j];
    }
}

// The lights where no step puts them: in the neighbouring zone.
void MoveLightsElsewhere(World& w)
{
    MoveLights(w, 0);
    for (SceneLightDesc& d : w.lightDescs)
        d.position.z += d.position.z >= ZONE_LENGTH ? -ZONE_LENGTH : ZONE_LENGTH;
}

// Every light's leaves in the scene, as sorted leaf ids.
std::vector<std::vector<u32>> OursLightLeaves(World& w)
{
    std::vector<std::vector<u32>> ours(LIGHTS);
    for (const QuadTreeNode* leaf : w.leaves) {
        for (u32 k = 0; leaf->litArray && k < leaf->lightCount; ++k)
            for (u32 j = 0; j < LIGHTS; ++j)
                if (w.lights[j] == leaf->litArray->lights[k])
                    ours[j].push_back(leaf->firstLeaf);
    }
    for (std::vector<u32>& ids : ours)
        std::sort(ids.begin(), ids.end());
    return ours;
}

void BM_EngineUpdateLights(benchmark::State& state)
{
    World& w = *g_world;
    MoveLightsElsewhere(w);
    for (u32 j = 0; j < LIGHTS; ++j)
        w.scene->UpdateLight(w.lights[j], w.lightDescs[j], LIGHT_CHANGE_POSITION);
    u32 step = 1;
    u64 frames = 0;
    const u64 before = Allocations();
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        MoveLights(w, step++);
        for (u32 j = 0; j < LIGHTS; ++j)
            w.scene->UpdateLight(w.lights[j], w.lightDescs[j], LIGHT_CHANGE_POSITION);
        benchmark::ClobberMemory();
        ++frames;
    }
    g_allocations[2] = frames ? double(Allocations() - before) / double(frames) : 0.0;
    w.oursLightStep = step - 1;
    w.oursLightLeaves = OursLightLeaves(w);
}

void BM_PeerGridLights(benchmark::State& state)
{
    World& w = *g_world;
    MoveLightsElsewhere(w);
    for (u32 j = 0; j < LIGHTS; ++j)
        PeerUpdateLight(w, j);
    u32 step = 1;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        MoveLights(w, step++);
        for (u32 j = 0; j < LIGHTS; ++j)
            PeerUpdateLight(w, j);
        benchmark::ClobberMemory();
    }
    w.peerLightStep = step - 1;
    w.peerLightLeaves = w.lightLeaves;
}

// The checks of the item and light pairs: each side's leaves, as its timed loop left them,
// against the other side's code given the bounds and positions of the step it ended on.
zel::bench::Check CheckItemLeaves()
{
    World& w = *g_world;
    u32 links = 0, differing = 0;
    if (w.oursItemStep > 0 && w.peerItemStep > 0 && w.oursItemLeaves.size() == ITEMS &&
        w.peerItemLeaves.size() == ITEMS) {
        MoveItems(w, w.oursItemStep);
        for (u32 i = 0; i < ITEMS; ++i) {
            PeerUpdateItem(w, i);
            links += u32(w.oursItemLeaves[i].size());
            differing += w.oursItemLeaves[i] != w.itemLeaves[i] ? 1 : 0;
        }
        MoveItems(w, w.peerItemStep);
        for (u32 i = 0; i < ITEMS; ++i) {
            w.scene->UpdateItem(w.items[i], w.itemBounds[i]);
            differing += w.peerItemLeaves[i] != OursItemLeaves(w, i) ? 1 : 0;
        }
    }
    const bool held = differing == 0 && links >= ITEMS;
    return zel::bench::Check{held ? "same leaves for all 1,000 moved items on both sides (" +
                                        zel::bench::Grouped(links) + " links)"
                                  : w.oursItemStep == 0 || w.peerItemStep == 0
                                        ? "the timed loops ended on steps " + zel::bench::Grouped(w.oursItemStep) +
                                              " and " + zel::bench::Grouped(w.peerItemStep) + ": a side moved nothing"
                                        : zel::bench::Grouped(differing) + " of 2 x 1,000 items linked to other leaves (" +
                                              zel::bench::Grouped(links) + " links)",
                             held};
}

zel::bench::Check CheckLightLeaves()
{
    World& w = *g_world;
    u32 listed = 0, differing = 0;
    if (w.oursLightStep > 0 && w.peerLightStep > 0 && w.oursLightLeaves.size() == LIGHTS &&
        w.peerLightLeaves.size() == LIGHTS) {
        MoveLights(w, w.oursLightStep);
        for (u32 j = 0; j < LIGHTS; ++j) {
            PeerUpdateLight(w, j);
            listed += u32(w.oursLightLeaves[j].size());
            differing += w.oursLightLeaves[j] != w.lightLeaves[j] ? 1 : 0;
        }
        MoveLights(w, w.peerLightStep);
        for (u32 j = 0; j < LIGHTS; ++j)
            w.scene->UpdateLight(w.lights[j], w.lightDescs[j], LIGHT_CHANGE_POSITION);
        const std::vector<std::vector<u32>> ours = OursLightLeaves(w);
        for (u32 j = 0; j < LIGHTS; ++j)
            differing += w.peerLightLeaves[j] != ours[j] ? 1 : 0;
    }
    const bool held = differing == 0 && listed >= LIGHTS;
    return zel::bench::Check{held ? "same leaves for all 128 moved lights on both sides (" +
                                        zel::bench::Grouped(listed) + " listings)"
                                  : w.oursLightStep == 0 || w.peerLightStep == 0
                                        ? "the timed loops ended on steps " + zel::bench::Grouped(w.oursLightStep) +
                                              " and " + zel::bench::Grouped(w.peerLightStep) + ": a side moved nothing"
                                        : zel::bench::Grouped(differing) + " of 2 x 128 lights listed in other leaves",
                             held};
}

BENCHMARK(BM_EnginePrepareFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerBvhFrustum)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineUpdateItems)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerGridItems)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineUpdateLights)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerGridLights)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    zel::Kernel::Get();
    zel::CVarRegistry::RegisterStatic(); // the scene's console variables take their defaults
    Build();
    zel::bench::RatioReporter reporter;
    if (!zel::bench::RunAll(argc, argv, reporter))
        return 1;
    using zel::bench::Check;
    const Check checks[3] = {CheckVisibleLeaves(), CheckItemLeaves(), CheckLightLeaves()};
    const char* pairs[3][4] = {
        {"BM_EnginePrepareFrame", "BM_PeerBvhFrustum", "prepare frame", " / a hierarchy's frustum culling"},
        {"BM_EngineUpdateItems", "BM_PeerGridItems", "1,000 item updates", " / a grid's links"},
        {"BM_EngineUpdateLights", "BM_PeerGridLights", "128 light updates", " / a grid's links"}};
    for (u32 i = 0; i < 3; ++i) {
        const std::string row = pairs[i][2];
        reporter.PrintVerdict(row + pairs[i][3], pairs[i][0], pairs[i][1], 0.5, checks[i]);
        const double engine = reporter.Time(pairs[i][0]);
        zel::bench::PrintValueVerdict(row + " a frame", engine > 0.0 ? engine / 1e3 : -1.0, 1.0, "ms", checks[i]);
        zel::bench::PrintValueVerdict(row + " heap allocations", g_allocations[i], 0.0, "allocs/frame", checks[i]);
    }
    zel::Scene::Destroy();
    return zel::bench::ExitCode();
}
