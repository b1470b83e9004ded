// The application's frame on the test track with 32 trucks (the level's own and 31 more
// spawned from the "Truck" definition with their bodies, spread down the track ahead of
// it), null device, overlays off: the whole recording of AppSubsystems::RecordFrame
// (camera, scene, pooled records, entities, debug and interface passes) against the
// scene's and the entities' own queueing alone (Scene::PrepareFrame, Scene::Render, the
// pooled records given back and the entities' visibility pass, with the same camera).
// Both end with the frame's submission as the game makes it (the screen quads uploaded,
// MeshRenderer::SubmitFrame: on the game's null device, which draws no frame, the queued
// items' occlusion queries answered and the frame presented), so what the first costs
// beyond the second is the application's own steps; the ratio printed is the
// application's frame over the queueing (the aim is at most 1.05: its own steps within
// 5 % of the queueing), with the heap allocations a frame of the application's recording
// (the aim is 0) and of the submission after each.
//
// The check compares the work both sides still do on a device that draws nothing: the
// meshes the scene and the entities queue a frame (counted on their way to the mesh
// renderer's queue) and the frames presented.
//
//     bench_app_frame [--benchmark_min_time=1]
//     bench_app_frame --benchmark_repetitions=6 --benchmark_enable_random_interleaving=true
//
// The two differ by a few microseconds in about 85, so on a shared machine a single run
// swings either way; the repetitions' medians (which the ratio then uses) hold steady.
//
// The second row is the compound with the hero on foot (the game's getting-out script run
// as g runs it, the character camera following him): the same two measures, its own ratio
// and allocations. The rows load their level when they start, outside the timing.
#include "AppBenchGame.h"
#include "BenchSupport.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/RenderEntity.h"
#include "engine/Scene.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityView.h"
#include "game/entities/GameClasses.h"
#include "game/entities/RenderEntityPool.h"
#include "game/Ondrava/PlayerCharacter.h"
#include "rendersystem/Camera.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/QuadBatch.h"

namespace {

using namespace zel;

constexpr int TRUCKS = 32;

// The vehicles the entity container holds.
int CountTrucks()
{
    int count = 0;
    ai::EntityInnerContainer& table = ai::EntityContainer::Get()->GetMainTable();
    for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next)
        if (ai::IsGameClass(table.GetNode(i).object, ai::GameClass::Vehicle))
            ++count;
    return count;
}

struct Setup {
    bench::AppBenchGame game{{640, 480, false}};
    Application& app = game.app;
    AppSubsystems& frame = game.frame;
    // The level started as the game starts one, up to its mission's start; false with the
    // failure set.
    bool StartLevel(const char* level, const char* failed)
    {
        if (!game.StartLevel(level)) {
            failure = failed;
            return false;
        }
        return true;
    }
    // The test track with its 32 trucks; false with the failure set.
    bool LoadTrack()
    {
        if (!StartLevel("levels/testtrack/testtrack", "the test track did not load"))
            return false;
        ai::EntityContainer* entities = ai::EntityContainer::Get();
        if (!entities) {
            failure = "the level has no entity container";
            return false;
        }
        // Four abreast, eight metres apart, down the track ahead of the start pad.
        for (int n = CountTrucks(), slot = 0; n < TRUCKS; ++n, ++slot) {
            ai::BaseEntity* truck = entities->SpawnEntity("Truck", nullptr);
            if (!truck || !ai::IsGameClass(truck, ai::GameClass::Vehicle)) {
                failure = "a truck did not spawn";
                return false;
            }
            truck->SetPosition(Vec3(-6.0f + 4.0f * float(slot % 4), 1.0f, -10.0f - 8.0f * float(slot / 4)));
            if (!truck->CreatePhysics()) {
                failure = "a truck got no body";
                return false;
            }
        }
        trucks = CountTrucks();
        // The trucks settle on their wheels; the chase camera finds its place
        // behind the player's.
        for (int i = 0; i < 60; ++i)
            app.Frame(1.0f / 60.0f, 1.0f / 60.0f);
        if (trucks != TRUCKS) {
            failure = "the container lost trucks";
            return false;
        }
        return true;
    }
    // The compound, the hero stepped out of the truck under the character camera.
    bool LoadCompoundOnFoot()
    {
        if (!StartLevel("levels/compound/compound", "the compound did not load"))
            return false;
        ScriptServer* scripts = ScriptServer::Get();
        for (int i = 0; i < 30; ++i)
            app.Frame(1.0f / 60.0f, 1.0f / 60.0f);
        if (!scripts->RunDataFile("scripts/OnFoot.lua") || !scripts->RunString("ToggleOnFoot()", "bench")) {
            failure = "the getting-out script did not run";
            return false;
        }
        // He stands, and the camera settles behind his shoulder.
        for (int i = 0; i < 60; ++i)
            app.Frame(1.0f / 60.0f, 1.0f / 60.0f);
        if (!ai::PlayerCharacter::GetCurrentCharacter() || app.GetCameraMode() != CAMERA_MODE_CHARACTER) {
            failure = "the hero is not on foot";
            return false;
        }
        return true;
    }
    // The row's level, loaded when another row's is up.
    bool Use(bool onFoot)
    {
        if (failure)
            return false;
        if (level == (onFoot ? 2 : 1))
            return true;
        level = 0;
        if (!(onFoot ? LoadCompoundOnFoot() : LoadTrack()))
            return false;
        level = onFoot ? 2 : 1;
        return true;
    }
    int level = 0; // 1 the test track, 2 the compound on foot
    int trucks = 0;
    const char* failure = game.failure; // null once ready
};

std::unique_ptr<Setup> g_setup;

Setup& Get()
{
    if (!g_setup)
        g_setup = std::make_unique<Setup>();
    return *g_setup;
}

// The frame's submission as the game makes it after its recording.
void Submit()
{
    rend::QuadBatch::Get().Upload();
    rend::MeshRenderer::SubmitFrame();
}

u64 Allocations()
{
    MemoryManager* global = Kernel::Get()->GetGlobalHeap();
    return global ? global->GetStats().allocations : 0;
}

// The meshes the scene and the entities hand to the mesh renderer's queue, counted on
// their way there.
u64 g_queuedMeshes = 0;

void CountQueued(rend::MaterialInst* inst, rend::Geometry* geometry, u16 first, u16 count, float sort)
{
    ++g_queuedMeshes;
    rend::MeshRenderer::QueueMesh(inst, geometry, first, count, sort);
}

// A row's figures: heap allocations a frame of the application's recording, of the
// submission after it and after the queueing alone, and the meshes queued and frames
// presented a frame on each side (the trucks in view show in the meshes).
struct RowFigures {
    bool tried = false; // the row was selected to run
    double allocations = -1.0;
    double drawAllocations = -1.0;
    double appDrawAllocations = -1.0;
    double appMeshes = -1.0;
    double meshes = -1.0;
    double appPresents = -1.0;
    double presents = -1.0;
};
RowFigures g_rows[2]; // the test track, the compound on foot

u32 Presents()
{
    const gfx::NullGfxDevice* device = Get().game.gfx ? Get().game.gfx->GetDevice() : nullptr;
    return device ? device->presentCount : 0;
}

// Counts the meshes queued while it lives.
struct CountingQueue {
    CountingQueue()
    {
        g_queuedMeshes = 0;
        Scene::SetQueueFunction(&CountQueued);
        RenderEntity::SetQueueFunction(&CountQueued);
    }
    ~CountingQueue()
    {
        Scene::SetQueueFunction(nullptr);
        RenderEntity::SetQueueFunction(nullptr);
    }
    CountingQueue(const CountingQueue&) = delete;
    CountingQueue& operator=(const CountingQueue&) = delete;
};

void BM_AppRecordFrame(benchmark::State& state)
{
    Setup& s = Get();
    const bool onFoot = state.range(0) != 0;
    g_rows[onFoot ? 1 : 0].tried = true;
    if (!s.Use(onFoot)) {
        state.SkipWithError(s.failure);
        return;
    }
    for (int i = 0; i < 8; ++i) {
        s.frame.RecordFrame();
        Submit();
    }
    u64 recording = 0;
    u64 drawing = 0;
    u64 frames = 0;
    const u32 presents = Presents();
    CountingQueue counting;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        const u64 before = Allocations();
        s.frame.RecordFrame();
        recording += Allocations() - before;
        const u64 beforeDraw = Allocations();
        Submit();
        drawing += Allocations() - beforeDraw;
        ++frames;
    }
    RowFigures& row = g_rows[onFoot ? 1 : 0];
    row.allocations = frames ? double(recording) / double(frames) : 0.0;
    row.appDrawAllocations = frames ? double(drawing) / double(frames) : 0.0;
    row.appMeshes = frames ? double(g_queuedMeshes) / double(frames) : 0.0;
    row.appPresents = frames ? double(Presents() - presents) / double(frames) : 0.0;
}

void BM_SceneQueueing(benchmark::State& state)
{
    Setup& s = Get();
    const bool onFoot = state.range(0) != 0;
    g_rows[onFoot ? 1 : 0].tried = true;
    if (!s.Use(onFoot)) {
        state.SkipWithError(s.failure);
        return;
    }
    ai::EntityContainer* entities = ai::EntityContainer::Get();
    u64 drawing = 0;
    u64 frames = 0;
    const u32 presents = Presents();
    CountingQueue counting;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        rend::Camera* camera = s.app.GetFrameCamera();
        camera->Apply();
        Scene::PrepareFrame();
        Scene::Render();
        ai::RenderEntityPool::ReleaseAll();
        ai::SetEntityView(Scene::Get()->GetFrame(), camera->GetPosition());
        entities->UpdateVisibilities();
        const u64 before = Allocations();
        Submit();
        drawing += Allocations() - before;
        ++frames;
    }
    RowFigures& row = g_rows[onFoot ? 1 : 0];
    row.drawAllocations = frames ? double(drawing) / double(frames) : 0.0;
    row.meshes = frames ? double(g_queuedMeshes) / double(frames) : 0.0;
    row.presents = frames ? double(Presents() - presents) / double(frames) : 0.0;
}

// Argument 0 the test track with its trucks, 1 the compound with the hero on foot.
BENCHMARK(BM_AppRecordFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SceneQueueing)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    bench::RatioReporter reporter;
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    for (int r = 0; r < 2; ++r) {
        const RowFigures& row = g_rows[r];
        const std::string arg = r == 0 ? "/0" : "/1";
        if (!row.tried)
            continue; // not selected
        const std::string what = r == 0 ? std::to_string(Get().trucks) + " trucks" : "the compound, hero on foot";
        // Both sides queue the same scene and entities with the same camera and end with the
        // same submission; the application's frame adds its own steps on top.
        char check[240];
        std::snprintf(check, sizeof check,
                      "the same scene queued: %.1f meshes a frame alone, %.1f with the application's own passes; "
                      "presents a frame %.2f and %.2f; allocations in the submission %.3f and %.3f",
                      row.meshes, row.appMeshes, row.presents, row.appPresents, row.drawAllocations,
                      row.appDrawAllocations);
        // The application's passes may add a few meshes of their own (decals, flares);
        // more than 5 % apart, or a frame not presented once on either side, is other work.
        const bool like = row.meshes > 0.0 && std::fabs(row.appMeshes - row.meshes) <= 0.05 * row.meshes &&
                          row.presents == 1.0 && row.appPresents == 1.0;
        reporter.PrintVerdict("application frame / the scene and entity queueing, " + what, "BM_AppRecordFrame" + arg,
                              "BM_SceneQueueing" + arg, 1.05, check, like);
        bench::Verdict allocations;
        allocations.row = "heap allocations a frame of the application's recording, " + what;
        allocations.ran = row.allocations >= 0.0;
        allocations.figure = row.allocations;
        allocations.unit = "allocs/frame";
        allocations.check = std::string("the engine's global heap counted around each recording; ") + check;
        allocations.checked = like;
        bench::PrintVerdict(allocations);
    }
    g_setup.reset();
    benchmark::Shutdown();
    return bench::ExitCode();
}
