// The application's frame on the test track, null device, overlays off: the whole
// recording of AppSubsystems::RecordFrame (camera, scene, pooled records, entities, debug
// and interface passes) against the scene's own queueing alone (Scene::PrepareFrame and
// Scene::Render with the same camera). Both end with the same swap and null draw, so
// their difference is the application's own steps; the ratio printed is that difference
// over the scene's queueing (the aim is at most 0.05), with the heap allocations a frame
// of the application's recording (the aim is 0) and of the swap and null draw.
//
//     bench_app_frame [--benchmark_min_time=1]
#include "BenchSupport.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/Application.h"
#include "engine/ModelManager.h"
#include "engine/Scene.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/QuadBatch.h"
#include "rendersystem/TextStartup.h"

namespace {

using namespace zel;

struct Setup {
    Setup()
    {
        root = std::filesystem::temp_directory_path() / ("bench_app_frame_" + std::to_string(::getpid()));
        std::filesystem::create_directories(root);
        const std::string source = BRAKMOR_SOURCE_DIR;
        std::ofstream(root / "DataSources.txt") << source << "/data/gamedata\n" << source << "/data_gen\n";
        std::filesystem::current_path(root);
        Kernel::Get();
        CVarRegistry::RegisterStatic();
        FileServer::Get()->Initialize("DataSources.txt");
        rend::InitWith(std::make_unique<gfx::NullGfxSystem>());
        rend::CreateDevice(gfx::WindowHandle{}, 640, 480, false);
        rend::MaterialManager::Get()->LoadPatterns();
        rend::InitFontsAndText();
        rend::InitDeviceDependents();
        ModelManager::Create();
        SetApplication(&app);
        app.CreateCameras();
        ready = app.LoadLevel("levels/testtrack/testtrack", false, false, false);
        app.GetFreeCamera()->SetPosition(Vec3(0, 6, 10));
        app.GetFreeCamera()->SetTarget(Vec3(0, 0, -30));
        app.UpdateCamera(0.016f);
    }
    std::filesystem::path root;
    Application app{nullptr, nullptr};
    AppSubsystems frame;
    bool ready = false;
};

Setup& Get()
{
    static Setup setup;
    return setup;
}

void Submit()
{
    rend::QuadBatch::Get().Upload();
    rend::MeshRenderer::SwapCommandLists();
    rend::MeshRenderer::DrawAndPresent();
}

u64 Allocations()
{
    MemoryManager* global = Kernel::Get()->GetGlobalHeap();
    return global ? global->GetStats().allocations : 0;
}

double g_allocations = -1.0;
double g_drawAllocations = -1.0;

void BM_AppRecordFrame(benchmark::State& state)
{
    Setup& s = Get();
    if (!s.ready) {
        state.SkipWithError("the test track did not load");
        return;
    }
    for (int i = 0; i < 8; ++i) {
        s.frame.RecordFrame();
        Submit();
    }
    u64 recording = 0;
    u64 frames = 0;
    for (auto _ : state) {
        const u64 before = Allocations();
        s.frame.RecordFrame();
        recording += Allocations() - before;
        Submit();
        ++frames;
    }
    g_allocations = frames ? double(recording) / double(frames) : 0.0;
}

void BM_SceneQueueing(benchmark::State& state)
{
    Setup& s = Get();
    if (!s.ready) {
        state.SkipWithError("the test track did not load");
        return;
    }
    u64 drawing = 0;
    u64 frames = 0;
    for (auto _ : state) {
        s.app.GetFrameCamera()->Apply();
        Scene::PrepareFrame();
        Scene::Render();
        const u64 before = Allocations();
        Submit();
        drawing += Allocations() - before;
        ++frames;
    }
    g_drawAllocations = frames ? double(drawing) / double(frames) : 0.0;
}

BENCHMARK(BM_AppRecordFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SceneQueueing)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    bench::RatioReporter reporter;
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    const double app = reporter.Time("BM_AppRecordFrame");
    const double scene = reporter.Time("BM_SceneQueueing");
    if (app > 0.0 && scene > 0.0)
        std::printf("\nthe application's own steps over the scene's queueing: %.3fx (aim: at most 0.05x); "
                    "heap allocations a frame while recording: %.3f (aim: 0); in the swap and null "
                    "draw: %.3f\n",
                    (app - scene) / scene, g_allocations, g_drawAllocations);
    SetApplication(nullptr);
    Get().app.DestroyCameras();
    Scene::Destroy();
    ModelManager::Destroy();
    rend::ShutdownFontsAndText();
    rend::Shutdown();
    FileServer::Get()->Shutdown();
    std::filesystem::current_path("/");
    std::filesystem::remove_all(Get().root);
    benchmark::Shutdown();
    return 0;
}
