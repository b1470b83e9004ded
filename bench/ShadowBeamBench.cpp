// The sun's shadow fit and the beam batches, in one run:
//   - shadows: Scene::PrepareShadows with 500 visible casters in front of the camera; the
//     peer projects the same 4,000 corners into the light frame and then through a
//     perspective in two flat loops (aim: at most 3 x the peer, under 0.3 ms);
//   - beams: BeamRenderer::Render of 1,024 stamped, visible beams; the peer writes the
//     same three rows a beam in a flat loop (aim: at most 1.5 x the peer). Both stamp the
//     beams first, as their owners do each frame.
// After the runs it prints each engine time against its peer and the heap allocations a
// frame (aim: 0). No device: the beams' batches are written, not queued.
//
//     bench_shadow_beam [--benchmark_min_time=0.5]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "engine/BeamRenderer.h"
#include "engine/ModelFileWriter.h"
#include "engine/RenderEntity.h"
#include "engine/Scene.h"
#include "engine/SceneFileWriter.h"
#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "kernel/Memory.h"
#include "rendersystem/Camera.h"

namespace {

using namespace zel;

constexpr u32 CASTERS = 500;
constexpr u32 BEAMS = 1024;

struct ShadowBeamWorld {
    std::unique_ptr<rend::Camera> camera;
    std::vector<std::unique_ptr<RenderEntity>> entities;
    std::vector<Aabb> boxes;
    std::vector<float> rows;
};

ShadowBeamWorld* g_sbWorld = nullptr;

u64 ShadowBeamAllocations()
{
    MemoryManager* global = Kernel::Get()->GetGlobalHeap();
    return global ? global->GetStats().allocations : 0;
}

double g_sbAllocations[2] = {-1.0, -1.0};
// What each side handled in its last frame: caster corners and beams written.
double g_oursCorners = 0, g_peerCorners = 0, g_oursBeams = 0, g_peerBeams = 0;

void ShadowBeamBuild()
{
    static ShadowBeamWorld world;
    g_sbWorld = &world;
    Scene* scene = Scene::Create();
    // One zone of one leaf under everything, so that the items are seen.
    scenefile::QuadTreeDesc zone = scenefile::MakeBoxZone("g", 0, Aabb(Vec3(-300, -50, -300), Vec3(300, 50, 300)), {});
    const std::vector<u8> image =
        models::WriteModelFile({{SCENE_CHUNK_QUAD_TREE, scenefile::WriteQuadTreeChunk(zone)}});
    scene->LoadZoneImage("g.mdl", nullptr, image.data(), u32(image.size()));
    scene->LinkLoadedZones();
    world.camera = std::make_unique<rend::Camera>(rend::CAMERA_ASPECT_4_3, rend::CAMERA_FOV_QUARTER_PI);
    world.camera->SetPosition({0, 8, -30});
    world.camera->SetTarget({0, 0, 20});
    world.camera->SetNearFar(0.5f, 1000.0f);
    world.camera->Apply();
    for (u32 i = 0; i < CASTERS; ++i) {
        const float x = -40.0f + 4.0f * float(i % 20);
        const float z = -5.0f + 4.0f * float(i / 20);
        const Aabb box(Vec3(x, 0, z), Vec3(x + 1.5f, 1.0f + float(i % 3), z + 2.0f));
        world.entities.push_back(std::make_unique<RenderEntity>());
        const i32 item = scene->AddItem(world.entities.back().get(), world.entities.back().get(), true);
        scene->UpdateItem(item, box);
        world.boxes.push_back(box);
    }
    Scene::PrepareFrame();
    BeamRenderer* beams = BeamRenderer::Create();
    for (u32 i = 0; i < BEAMS; ++i) {
        const i32 b = beams->AddLaserBeam(i % 2 == 0);
        const float x = -30.0f + 0.06f * float(i);
        beams->SetBeam(b, Vec3(x, 1, 5), Vec3(x, 3, 25), 0.1f);
        beams->GetBeam(b)->colour = 0xFFFF2010u;
    }
    world.rows.resize(BEAMS * BEAM_ROWS * 4);
    Scene::PrepareFrame(); // the beams' own items are seen too
}

void BM_EnginePrepareShadows(benchmark::State& state)
{
    Scene* scene = Scene::Get();
    u64 frames = 0;
    scene->SetCastPointCountForTest(0); // the count the timed frames leave, not the build's
    const u64 before = ShadowBeamAllocations();
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        scene->PrepareShadows();
        benchmark::DoNotOptimize(scene->GetShadowProjection());
        ++frames;
    }
    g_sbAllocations[0] = frames ? double(ShadowBeamAllocations() - before) / double(frames) : 0.0;
    state.counters["points"] = double(scene->GetCastPointCount());
    g_oursCorners = double(scene->GetCastPointCount());
}

void BM_PeerProjectCorners(benchmark::State& state)
{
    const Scene* scene = Scene::Get();
    const Matrix4 light = scene->GetShadowProjection();
    const Matrix4 view = g_sbWorld->camera->GetCachedViewMatrix();
    g_peerCorners = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        Aabb b(Vec3(3e38f, 3e38f, 3e38f), Vec3(-3e38f, -3e38f, -3e38f));
        for (const Aabb& box : g_sbWorld->boxes)
            for (u32 c = 0; c < 8; ++c) {
                const Vec3 q = view.TransformPoint(box.GetCorner(c));
                b.min = Vec3(std::min(b.min.x, q.x), std::min(b.min.y, q.y), std::min(b.min.z, q.z));
                b.max = Vec3(std::max(b.max.x, q.x), std::max(b.max.y, q.y), std::max(b.max.z, q.z));
            }
        float lo = 3e38f, hi = -3e38f;
        for (const Aabb& box : g_sbWorld->boxes)
            for (u32 c = 0; c < 8; ++c) {
                const Vec3 p = box.GetCorner(c);
                const float x = p.x * light.m[0] + p.y * light.m[4] + p.z * light.m[8] + light.m[12];
                const float w = p.x * light.m[3] + p.y * light.m[7] + p.z * light.m[11] + light.m[15];
                const float v = x / w;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
        benchmark::DoNotOptimize(b);
        benchmark::DoNotOptimize(lo + hi);
        g_peerCorners = double(8 * g_sbWorld->boxes.size());
    }
}

void BM_EngineBeamRender(benchmark::State& state)
{
    BeamRenderer* beams = BeamRenderer::Get();
    u64 frames = 0;
    const u64 before = ShadowBeamAllocations();
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        for (u32 i = 0; i < BEAMS; ++i)
            beams->GetBeam(i32(i))->frame = beams->GetFrame();
        beams->Render();
        benchmark::DoNotOptimize(beams->GetBatchRows(BEAM_LASER, 0));
        ++frames;
    }
    g_sbAllocations[1] = frames ? double(ShadowBeamAllocations() - before) / double(frames) : 0.0;
    state.counters["batches"] = double(beams->GetBatchCount(BEAM_LASER));
    u32 written = 0;
    for (u32 b = 0; b < beams->GetBatchCount(BEAM_LASER); ++b)
        written += beams->GetBatchSize(BEAM_LASER, b);
    g_oursBeams = written;
}

void BM_PeerWriteBeamRows(benchmark::State& state)
{
    BeamRenderer* beams = BeamRenderer::Get();
    float* rows = g_sbWorld->rows.data();
    u32 frame = 1;
    g_peerBeams = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        // The owners' stamps, as in the engine's loop.
        ++frame;
        for (u32 i = 0; i < BEAMS; ++i)
            beams->GetBeam(i32(i))->frame = frame;
        for (u32 i = 0; i < BEAMS; ++i) {
            const Beam& b = *beams->GetBeam(i32(i));
            float* r = rows + i * BEAM_ROWS * 4;
            r[0] = b.start.x, r[1] = b.start.y, r[2] = b.start.z, r[3] = b.width;
            r[4] = b.end.x, r[5] = b.end.y, r[6] = b.end.z, r[7] = 0.0f;
            r[8] = float((b.colour >> 16) & 0xFF) / 255.0f, r[9] = float((b.colour >> 8) & 0xFF) / 255.0f;
            r[10] = float(b.colour & 0xFF) / 255.0f, r[11] = float(b.colour >> 24) / 255.0f;
        }
        benchmark::DoNotOptimize(rows);
        benchmark::ClobberMemory();
        g_peerBeams = BEAMS;
    }
}

BENCHMARK(BM_EnginePrepareShadows)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerProjectCorners)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineBeamRender)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerWriteBeamRows)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    zel::Kernel::Get();
    zel::CVarRegistry::RegisterStatic();
    ShadowBeamBuild();
    zel::bench::RatioReporter reporter;
    if (!zel::bench::RunAll(argc, argv, reporter))
        return 1;
    // The scene projects the corners of the casters whose shadow can reach the view; the
    // peer those of all 500. The peer does at most a tenth more than ours.
    const bool near = g_oursCorners > 0.0 && g_oursCorners <= g_peerCorners && g_oursCorners >= 0.9 * g_peerCorners;
    const zel::bench::Check corners{"caster corners: ours " + zel::bench::Grouped(g_oursCorners) + ", peer " +
                                        zel::bench::Grouped(g_peerCorners) + (near ? " (within a tenth)" : ""),
                                    near};
    const zel::bench::Check beams = zel::bench::SameCount("beams written a frame", g_oursBeams, g_peerBeams);
    reporter.PrintVerdict("PrepareShadows, 500 casters / corner projection", "BM_EnginePrepareShadows",
                          "BM_PeerProjectCorners", 3.0, corners);
    const double shadows = reporter.Time("BM_EnginePrepareShadows");
    zel::bench::PrintValueVerdict("PrepareShadows a frame", shadows > 0.0 ? shadows / 1e3 : -1.0, 0.3, "ms", corners);
    zel::bench::PrintValueVerdict("PrepareShadows heap allocations", g_sbAllocations[0], 0.0, "allocs/frame", corners);
    reporter.PrintVerdict("BeamRenderer::Render, 1,024 beams / row writes", "BM_EngineBeamRender",
                          "BM_PeerWriteBeamRows", 1.5, beams);
    zel::bench::PrintValueVerdict("beam render heap allocations", g_sbAllocations[1], 0.0, "allocs/frame", beams);
    zel::BeamRenderer::Shutdown();
    zel::Scene::Destroy();
    return zel::bench::ExitCode();
}
