// The main-menu level drawn by the application's frame on the OpenGL backend (SDL's
// offscreen driver, so Mesa's software driver where there is no GPU): the time of one
// frame around frame 20 against the same scene from the same camera around frame 200
// (ten times as many frames drawn). A frame that leaves something behind for the driver (a buffer orphaned and
// never reused, a query or fence never released) makes the later frames slower; the
// verdict is the late frame time over the early one (the aim is at most 1.2). On a
// software driver a frame of this scene costs a quarter to half a second of processor
// time (its fragment shaders, whatever the window's size), so the run stays under two
// minutes only with these counts.
//
//     bench_app_frame_gl
#include "BenchSupport.h"
#include "ShippedDataRun.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/Application.h"
#include "engine/ModelManager.h"
#include "engine/Scene.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/SystemPaths.h"
#include "platform/gfx/GfxDevice.h"
#include "rendersystem/Camera.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/TextStartup.h"

namespace {

using namespace zel;

constexpr int EARLY_FRAME = 20;
constexpr int LATE_FRAME = 200;
constexpr int TIMED_FRAMES = 10;

struct GlSetup {
    GlSetup()
    {
        ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
        root = bench::EnterShippedData("bench_app_frame_gl");
        std::unique_ptr<gfx::IGfxSystem> system = gfx::CreateSystem(gfx::Backend::OpenGL);
        if (!system || !rend::InitWith(std::move(system)) ||
            !rend::CreateDevice(gfx::WindowHandle{}, 640, 480, false)) {
            failure = "no OpenGL 4.5 core context on the offscreen driver";
            return;
        }
        rend::MaterialManager::Get()->LoadPatterns();
        rend::InitFontsAndText();
        rend::InitDeviceDependents();
        ModelManager::Create();
        SetApplication(&app);
        app.SetSubsystems(&frame);
        app.CreateCameras();
        if (!app.LoadLevel("levels/mainmenu/mainmenu", false, false, false)) {
            failure = "the main-menu level did not load";
            return;
        }
        rend::Camera* camera = app.GetFreeCamera();
        camera->SetPosition(Vec3(0, 4, 10));
        camera->SetTarget(Vec3(0, 0, 0));
        app.UpdateCamera(0.016f);
        failure = nullptr;
    }
    void Frame()
    {
        frame.Render(0.016f);
        frame.WaitForDrawJob();
        ++drawn;
    }
    std::filesystem::path root;
    Application app{nullptr, nullptr};
    AppSubsystems frame;
    long drawn = 0;
    const char* failure = "the setup did not run"; // null once ready
};

GlSetup& Get()
{
    static GlSetup setup;
    return setup;
}

// The frames each timed run drew and presented: [late, early].
long g_timedFrames[2] = {0, 0};

// Draws up to the frame the benchmark is about, untimed, then times frames from there.
// The row compares the late frames with the early ones: the early run stands as the peer.
void FrameAt(benchmark::State& state, long at)
{
    GlSetup& s = Get();
    if (s.failure) {
        state.SkipWithError(s.failure);
        return;
    }
    while (s.drawn < at)
        s.Frame();
    const bool late = at == LATE_FRAME;
    const long before = s.drawn;
    for (auto _ : zel::bench::Timed(state, late ? zel::bench::Side::Ours : zel::bench::Side::Peer))
        s.Frame();
    g_timedFrames[late ? 0 : 1] = s.drawn - before;
    state.counters["frame"] = double(at);
}

void BM_MenuFrameEarly(benchmark::State& state)
{
    FrameAt(state, EARLY_FRAME);
}

void BM_MenuFrameLate(benchmark::State& state)
{
    FrameAt(state, LATE_FRAME);
}

// In this order: the late run starts where the early one left off.
BENCHMARK(BM_MenuFrameEarly)->Unit(benchmark::kMillisecond)->Iterations(TIMED_FRAMES);
BENCHMARK(BM_MenuFrameLate)->Unit(benchmark::kMillisecond)->Iterations(TIMED_FRAMES);

} // namespace

int main(int argc, char** argv)
{
    bench::RatioReporter reporter(bench::RatioReporter::Clock::Real);
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    const std::string timed = "/iterations:" + std::to_string(TIMED_FRAMES);
    char check[160];
    std::snprintf(check, sizeof check, "the same menu scene from the same camera, %d frames timed around frame %d and %d",
                  TIMED_FRAMES, EARLY_FRAME, LATE_FRAME);
    reporter.PrintVerdict("OpenGL menu frame late / early", "BM_MenuFrameLate" + timed, "BM_MenuFrameEarly" + timed,
                          1.2,
                          bench::Both(bench::Check{check, true},
                                      bench::Both(bench::SameCount("frames drawn by the late timed run",
                                                                   double(g_timedFrames[0]), TIMED_FRAMES),
                                                  bench::SameCount("by the early one", double(g_timedFrames[1]),
                                                                   TIMED_FRAMES))));
    return bench::ExitCode();
}
