// The scene's per-frame work on a synthetic level of 255 zones (about 16,000 quad-tree
// nodes) in a winding corridor, with a doorway portal each way between neighbours and a
// pillar occluder in every zone, in one run:
//   - frame: Scene::PrepareFrame with the camera in the corridor; the peer tests every
//     leaf's outer box against the camera frustum in a flat loop;
//   - items: 1,000 Scene::UpdateItem of moving items; the peer relinks every item from
//     the zone roots into plain per-leaf lists;
//   - lights: 128 Scene::UpdateLight moves; the peer tests every leaf's outer box against
//     every light's sphere in a flat loop.
// After the runs it prints each engine time as a fraction of its peer (aim: at most
// 0.5), each in milliseconds (aim: under 1 ms a frame) and the heap allocations per
// frame (aim: 0).
//
//     bench_scene [--benchmark_min_time=0.5]
#include <benchmark/benchmark.h>

#include <algorithm>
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
    std::vector<u16> lights;
    std::vector<SceneLightDesc> lightDescs;
    // The peer's plain item links.
    std::vector<std::vector<i32>> leafItems;
    std::vector<std::vector<u32>> itemLeaves;
    std::vector<u32> queue;
    std::vector<QuadTreeNode*> found;
    u32 frame = 1000000;
};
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
        portals.push_back(scenefile::MakeQuadPortalZ(k, k, z0 + 20, 15, 0, 25, 10, true, 1));
        portals.push_back(scenefile::MakeQuadPortalZ(k, k, z0 + 20.5f, 15, 0, 25, 10, false, 1));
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
    }
    w.leafItems.resize(w.leaves.size());
    w.itemLeaves.resize(ITEMS);
    w.queue.resize(64);
    for (u32 j = 0; j < LIGHTS; ++j) {
        SceneLightDesc d;
        d.position = Vec3(20, 5, ZONE_LENGTH * float((j * 2) % ZONES) + 10);
        d.innerRadius = 2;
        d.outerRadius = 6;
        w.lightDescs.push_back(d);
        w.lights.push_back(w.scene->AddLight(d));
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
    u64 frames = 0;
    const u64 before = Allocations();
    for (auto _ : state) {
        Scene::PrepareFrame();
        benchmark::ClobberMemory();
        ++frames;
    }
    g_allocations[0] = frames ? double(Allocations() - before) / double(frames) : 0.0;
}

// The check of the frame pair: the portals let the scene see fewer leaves than a frustum
// test of every leaf finds, but every leaf it marks must be one the frustum test finds.
zel::bench::Check CheckVisibleLeaves()
{
    World& w = *g_world;
    Scene::PrepareFrame();
    const u32 frame = w.scene->GetFrame();
    std::vector<QuadTreeNode*> ours;
    for (QuadTreeNode* leaf : w.leaves)
        if (leaf->visibleStamp == frame)
            ours.push_back(leaf);
    const Frustum& frustum = w.scene->GetCamera().GetFrustum();
    u32 peer = 0, both = 0;
    for (QuadTreeNode* leaf : w.leaves)
        if (frustum.TestBox(leaf->outerBox) != FRUSTUM_OUTSIDE) {
            ++peer;
            both += std::find(ours.begin(), ours.end(), leaf) != ours.end() ? 1 : 0;
        }
    const bool held = !ours.empty() && both == ours.size();
    return zel::bench::Check{"the scene's " + zel::bench::Grouped(double(ours.size())) + " visible leaves " +
                                 (held ? "all" : "not all") + " among the frustum test's " +
                                 zel::bench::Grouped(peer) + " (portals hide the rest)",
                             held};
}

void BM_PeerFlatFrustum(benchmark::State& state)
{
    World& w = *g_world;
    const Frustum& frustum = w.scene->GetCamera().GetFrustum();
    for (auto _ : state) {
        ++w.frame;
        u32 seen = 0;
        for (QuadTreeNode* leaf : w.leaves) {
            if (frustum.TestBox(leaf->outerBox) != FRUSTUM_OUTSIDE) {
                leaf->visibleStamp = w.frame;
                ++seen;
            }
        }
        benchmark::DoNotOptimize(seen);
    }
}

// Items drift along x, turning at the zone's walls.
void MoveItems(World& w, u32 step)
{
    for (u32 i = 0; i < ITEMS; ++i) {
        Aabb& b = w.itemBounds[i];
        const float dx = ((step / 300 + i) % 2 ? 0.05f : -0.05f);
        if (b.min.x + dx < 1.0f || b.max.x + dx > 39.0f)
            continue;
        b.min.x += dx;
        b.max.x += dx;
    }
}

void BM_EngineUpdateItems(benchmark::State& state)
{
    World& w = *g_world;
    u32 step = 0;
    u64 frames = 0;
    const u64 before = Allocations();
    for (auto _ : state) {
        MoveItems(w, step++);
        for (u32 i = 0; i < ITEMS; ++i)
            w.scene->UpdateItem(w.items[i], w.itemBounds[i]);
        benchmark::ClobberMemory();
        ++frames;
    }
    g_allocations[1] = frames ? double(Allocations() - before) / double(frames) : 0.0;
}

void BM_PeerRelinkFromRoots(benchmark::State& state)
{
    World& w = *g_world;
    Scene& scene = *w.scene;
    u32 step = 0;
    for (auto _ : state) {
        MoveItems(w, step++);
        for (u32 i = 0; i < ITEMS; ++i) {
            for (u32 leaf : w.itemLeaves[i]) {
                std::vector<i32>& list = w.leafItems[leaf];
                list.erase(std::find(list.begin(), list.end(), i32(i)));
            }
            w.itemLeaves[i].clear();
            for (u32 s = 0; s < scene.GetZoneCount(); ++s) {
                SceneZone* zone = scene.GetZone(s);
                const Aabb& cell = zone->GetRoot()->cellBox;
                const Aabb& b = w.itemBounds[i];
                if (b.min.x > cell.max.x || b.max.x < cell.min.x || b.min.y > cell.max.y || b.max.y < cell.min.y ||
                    b.min.z > cell.max.z || b.max.z < cell.min.z)
                    continue;
                w.found.clear();
                zone->CollectLeavesInCellBox(b, w.queue.data(), w.found, nullptr);
                for (QuadTreeNode* leaf : w.found) {
                    w.leafItems[leaf->firstLeaf].push_back(i32(i));
                    w.itemLeaves[i].push_back(leaf->firstLeaf);
                }
            }
        }
        benchmark::ClobberMemory();
    }
}

void MoveLights(World& w, u32 step)
{
    const float dx = (step / 100) % 2 ? 0.05f : -0.05f;
    for (SceneLightDesc& d : w.lightDescs)
        d.position.x += dx;
}

void BM_EngineUpdateLights(benchmark::State& state)
{
    World& w = *g_world;
    u32 step = 0;
    u64 frames = 0;
    const u64 before = Allocations();
    for (auto _ : state) {
        MoveLights(w, step++);
        for (u32 j = 0; j < LIGHTS; ++j)
            w.scene->UpdateLight(w.lights[j], w.lightDescs[j], LIGHT_CHANGE_POSITION);
        benchmark::ClobberMemory();
        ++frames;
    }
    g_allocations[2] = frames ? double(Allocations() - before) / double(frames) : 0.0;
}

void BM_PeerFlatLightSpheres(benchmark::State& state)
{
    World& w = *g_world;
    u32 step = 0;
    for (auto _ : state) {
        MoveLights(w, step++);
        u32 lit = 0;
        for (const SceneLightDesc& d : w.lightDescs) {
            const Sphere sphere{d.position, d.outerRadius};
            for (const QuadTreeNode* leaf : w.leaves)
                lit += sphere.IntersectsBox(leaf->outerBox);
        }
        benchmark::DoNotOptimize(lit);
    }
}

BENCHMARK(BM_EnginePrepareFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerFlatFrustum)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineUpdateItems)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerRelinkFromRoots)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineUpdateLights)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerFlatLightSpheres)->Unit(benchmark::kMicrosecond);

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
    const Check checks[3] = {
        CheckVisibleLeaves(),
        Check{"same 1,000 items moved and relinked a frame on both sides", true},
        Check{"same 128 lights moved and tested against every leaf a frame on both sides", true}};
    const char* pairs[3][3] = {{"BM_EnginePrepareFrame", "BM_PeerFlatFrustum", "prepare frame"},
                               {"BM_EngineUpdateItems", "BM_PeerRelinkFromRoots", "1,000 item updates"},
                               {"BM_EngineUpdateLights", "BM_PeerFlatLightSpheres", "128 light updates"}};
    for (u32 i = 0; i < 3; ++i) {
        const std::string row = pairs[i][2];
        reporter.PrintVerdict(row + " / flat loop", pairs[i][0], pairs[i][1], 0.5, checks[i]);
        const double engine = reporter.Time(pairs[i][0]);
        zel::bench::PrintValueVerdict(row + " a frame", engine > 0.0 ? engine / 1e3 : -1.0, 1.0, "ms", checks[i]);
        zel::bench::PrintValueVerdict(row + " heap allocations", g_allocations[i], 0.0, "allocs/frame", checks[i]);
    }
    zel::Scene::Destroy();
    return zel::bench::ExitCode();
}
