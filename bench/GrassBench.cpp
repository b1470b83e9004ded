// The grass frame, in one run: Grass::Render of 19,996 visible tufts over four leaves (two
// types, so the batches split) against a peer that gathers the same instances, sorts
// their keys with std::sort and packs their registers in flat loops (aim: at most 1.3 x
// the peer). After the runs it prints the ratio and the heap allocations a frame (aim: 0).
// No device and no models: the batches are made, not queued.
//
//     bench_grass [--benchmark_min_time=0.5]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "engine/Grass.h"
#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "kernel/Memory.h"

namespace {

using namespace zel;

constexpr u32 GRASS_BENCH_LEAVES = 4;
constexpr u32 GRASS_BENCH_PER_LEAF = 4999; // a leaf of 20,000 would pass the frame's limit

// Shared by both benchmarks, so they work on the same tufts: Render reads them through the grass
// loaded from the file image, the peer straight from instances.
struct GrassBenchWorld {
    Grass grass;
    std::vector<GrassSceneLeaf> leaves;
    std::vector<GrassInstance> instances;
    u32 frame = 1;
    Vec3 camera{0.0f, 1.0f, -10.0f};
    Vec3 direction{0.0f, 0.0f, 1.0f};
};

GrassBenchWorld* g_grassWorld = nullptr;
// Stays at -1 until the Render benchmark has run.
double g_grassAllocations = -1.0;
double g_grassVisible = 0, g_grassPacked = 0; // tufts each side handled in its last frame
// Index 0 is Grass::Render, index 1 the peer.
std::vector<float> g_grassLeft[2];             // what each side's last timed frame packed

// Callers subtract two readings. Without a global heap both are 0, and so is the difference.
u64 GrassBenchAllocations()
{
    MemoryManager* global = Kernel::Get()->GetGlobalHeap();
    return global ? global->GetStats().allocations : 0;
}

void GrassBenchPut(std::string& out, const void* p, size_t n)
{
    out.append(static_cast<const char*>(p), n);
}

// A version-2 file: one model, two types, the instances on a 100 x 200 m field in front
// of the camera.
std::string GrassBenchFile(std::vector<GrassInstance>& instances)
{
    // The order of the writes is the file layout: header, model name without its terminator (the
    // header carries its length), type count, the types, instance count, then the raw instances.
    std::string out;
    const char* model = "models/grass/tuft.mdl";
    const u32 head[] = {GRASS_FILE_MARKER_V2, 1, 0, u32(std::strlen(model))};
    GrassBenchPut(out, head, sizeof head);
    out += model;
    const u32 types = 2, noTexture = 0;
    GrassBenchPut(out, &types, 4);
    for (u32 t = 0; t < types; ++t) {
        GrassBenchPut(out, &noTexture, 4);
        const float type[7] = {-100, 0, -100, 400, 1000, 400, 0};
        GrassBenchPut(out, type, sizeof type);
    }
    const u32 count = GRASS_BENCH_LEAVES * GRASS_BENCH_PER_LEAF;
    GrassBenchPut(out, &count, 4);
    // A fixed seed gives the same field on every run; the unsigned product simply wraps.
    u32 seed = 12345;
    for (u32 i = 0; i < count; ++i) {
        GrassInstance g;
        seed = seed * 1664525u + 1013904223u;
        g.type = u8((seed >> 13) & 1);
        g.shaderIndex = u8((seed >> 5) % 8);
        g.x = -50.0f + 100.0f * float((seed >> 8) & 0xFFFF) / 65535.0f;
        seed = seed * 1664525u + 1013904223u;
        // The remainder picks the leaf and the random part stays within its 100 m. For i = 6 the
        // leaf is 2 and z falls in 201 to 300, inside that leaf's box of 200 to 300. Over the four
        // leaves z runs from 1 to 400.
        g.z = 1.0f + 100.0f * float(i % GRASS_BENCH_LEAVES) + 99.0f * float((seed >> 8) & 0xFFFF) / 65535.0f;
        g.shaderValue1 = 1.0f;
        g.shaderValue2 = float(i % 10);
        instances.push_back(g);
        GrassBenchPut(out, &g, sizeof g);
    }
    return out;
}

void GrassBenchBuild()
{
    static GrassBenchWorld world;
    g_grassWorld = &world;
    // The farthest tuft is 410 m ahead of the camera and 50 m aside, about 413 m, so distance
    // leaves out none of them and both sides handle all 19,996.
    CVar::Find("g_grassFarDist")->SetText("1000");
    CVar::Find("g_grassNearDist")->SetText("900");
    for (u32 l = 0; l < GRASS_BENCH_LEAVES; ++l) {
        GrassSceneLeaf leaf;
        leaf.box = Aabb(Vec3(-60, -10, 100.0f * float(l)), Vec3(60, 10, 100.0f * float(l + 1)));
        // All leaves point at the one counter whose value is passed to Render. The world is
        // static, so the address stays valid.
        leaf.drawnFrame = &world.frame;
        world.leaves.push_back(leaf);
    }
    const std::string file = GrassBenchFile(world.instances);
    if (!world.grass.LoadImage("Grass.dat", file.data(), u32(file.size()), world.leaves.data(),
                               u32(world.leaves.size())))
        std::fprintf(stderr, "bench_grass: the grass file did not load\n");
}

void BM_EngineGrassRender(benchmark::State& state)
{
    GrassBenchWorld& w = *g_grassWorld;
    u64 frames = 0;
    // The library may call this function several times with different iteration counts; the world
    // is kept between calls and the last call's average stands. A single allocation in 1,000
    // frames would already show as 0.001.
    const u64 before = GrassBenchAllocations();
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        w.grass.Render(w.frame, w.camera, w.direction, 0.1f);
        benchmark::DoNotOptimize(w.grass.GetInstanceData());
        ++frames;
    }
    g_grassAllocations = frames ? double(GrassBenchAllocations() - before) / double(frames) : 0.0;
    state.counters["visible"] = double(w.grass.GetVisibleCount());
    g_grassVisible = double(w.grass.GetVisibleCount());
    // Four floats a tuft, copied after the loop and after the allocation count is taken, so the
    // copy enters neither figure.
    g_grassLeft[0].assign(w.grass.GetInstanceData(), w.grass.GetInstanceData() + size_t(w.grass.GetVisibleCount()) * 4);
    state.counters["batches"] = double(w.grass.GetBatchCount());
}

struct GrassPeerKey {
    u32 type;
    float distanceSquared;
    u32 index;
};

void BM_PeerSortAndPack(benchmark::State& state)
{
    GrassBenchWorld& w = *g_grassWorld;
    // Both buffers get their full size before the timed loop, which then only overwrites them.
    std::vector<GrassPeerKey> keys(w.instances.size());
    std::vector<float> packed(w.instances.size() * 4);
    g_grassPacked = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        u32 n = 0;
        for (u32 i = 0; i < w.instances.size(); ++i) {
            const GrassInstance& g = w.instances[i];
            const Vec3 d = Vec3(g.x, g.y, g.z) - w.camera;
            keys[n++] = GrassPeerKey{g.type, d.Dot(d), i};
        }
        // Types ascend and, within a type, the farthest tuft comes first: (type 0, 25), (1, 400),
        // (0, 100) becomes (0, 100), (0, 25), (1, 400).
        std::sort(keys.begin(), keys.begin() + n, [](const GrassPeerKey& a, const GrassPeerKey& b) {
            return a.type != b.type ? a.type < b.type : a.distanceSquared > b.distanceSquared;
        });
        for (u32 e = 0; e < n; ++e)
            Grass::Pack(w.instances[keys[e].index], &packed[size_t(e) * 4]);
        benchmark::DoNotOptimize(packed.data());
        // Makes the compiler treat the packed floats as read, so it cannot drop the writes.
        benchmark::ClobberMemory();
        g_grassPacked = double(n);
    }
    g_grassLeft[1].assign(packed.begin(), packed.begin() + size_t(g_grassPacked) * 4);
}

BENCHMARK(BM_EngineGrassRender)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerSortAndPack)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    zel::Kernel::Get();
    // Must come before GrassBenchBuild, which finds two variables by name; the build in turn must
    // precede RunAll, as both benchmarks use g_grassWorld.
    zel::CVarRegistry::RegisterStatic();
    GrassBenchBuild();
    zel::bench::RatioReporter reporter;
    if (!zel::bench::RunAll(argc, argv, reporter))
        return 1;
    zel::bench::Check same = zel::bench::SameCount("tufts sorted and packed a frame", g_grassVisible, g_grassPacked);
    // The floats are compared exactly, in order. Two empty vectors would compare equal, so the
    // first test keeps a run in which neither side packed anything from passing.
    same = zel::bench::Both(same, zel::bench::Check{"the last timed frames' packed tufts alike",
                                                    !g_grassLeft[0].empty() && g_grassLeft[0] == g_grassLeft[1]});
    reporter.PrintVerdict("Grass::Render / sort and pack", "BM_EngineGrassRender", "BM_PeerSortAndPack", 1.3, same);
    zel::bench::PrintValueVerdict("grass heap allocations", g_grassAllocations, 0.0, "allocs/frame", same);
    return zel::bench::ExitCode();
}
