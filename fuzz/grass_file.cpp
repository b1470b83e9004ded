// Fuzz target: one "Grass.dat" image read by the grass into three leaves, then frames
// from a few cameras. Either the file loads whole or it fails with nothing kept; every
// frame stays within the visible limit and its batches within 150.
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "engine/Grass.h"

using namespace zel;
using fuzz::Check;

// Each input gets its own leaves and Grass, but the static frame counter carries on, so frame
// numbers and wind time keep rising from one input to the next.
extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    fuzz::StartKernelOnce();
    if (size > 0x100000)
        return 0;
    static u32 s_grassFuzzFrame = 1;
    std::vector<GrassSceneLeaf> leaves(3);
    leaves[0].box = Aabb(Vec3(-100, -100, -100), Vec3(0, 100, 100));
    leaves[1].box = Aabb(Vec3(0, -100, -100), Vec3(100, 100, 100));
    leaves[1].planes.push_back(Plane{Vec3(0, 0, 1), -50.0f});
    // The bounds are finite, yet squaring them overflows a float to infinity, which puts extreme
    // distances through the culling.
    leaves[2].box = Aabb(Vec3(-1e30f, -1e30f, -1e30f), Vec3(1e30f, 1e30f, 1e30f));
    // All three leaves point at the counter itself, so their drawn frame equals the number passed
    // to Render, and the increment below updates them together.
    leaves[0].drawnFrame = leaves[1].drawnFrame = leaves[2].drawnFrame = &s_grassFuzzFrame;

    // Declared after the leaves, so it is destroyed before the array whose pointer it was given.
    Grass grass;
    fuzz::Reached();
    const bool ok = grass.LoadImage("Grass.dat", data, u32(size), leaves.data(), u32(leaves.size()));
    if (!ok) {
        Check(grass.GetModelCount() == 0 && grass.GetLeafCount() == 0 && grass.GetTypeCount() == 0);
        return 0;
    }
    u32 loaded = 0;
    for (u32 l = 0; l < grass.GetLeafCount(); ++l) {
        Check(grass.GetLeaf(l).instances.size() <= GRASS_MAX_LEAF_INSTANCES);
        loaded += u32(grass.GetLeaf(l).instances.size());
    }
    Check(loaded == grass.GetLoadedTotal());
    const Vec3 cameras[3][2] = {{Vec3(0, 0, 0), Vec3(0, 0, 1)},
                                {Vec3(10, 5, -20), Vec3(0.6f, 0, 0.8f)},
                                {Vec3(-50, 0, 50), Vec3(0, -1, 0)}};
    for (const auto& c : cameras) {
        grass.GetWind().Update(float(s_grassFuzzFrame) * 0.03f);
        grass.Render(s_grassFuzzFrame, c[0], c[1], 0.1f);
        Check(grass.GetVisibleCount() < GRASS_MAX_VISIBLE);
        u32 drawn = 0;
        for (u32 b = 0; b < grass.GetBatchCount(); ++b) {
            const GrassBatch& batch = grass.GetBatch(b);
            // Batches must be non-empty and contiguous: with counts 150 and 20, first must be 0
            // and then 150, and the visible count 170.
            Check(batch.count >= 1 && batch.count <= GRASS_BATCH_SIZE && batch.first == drawn);
            Check(batch.model < grass.GetModelCount() && batch.type < grass.GetTypeCount());
            drawn += batch.count;
        }
        Check(drawn == grass.GetVisibleCount());
        ++s_grassFuzzFrame;
    }
    return 0;
}
