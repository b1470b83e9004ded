// The whole application frame on the null device (game logic, physics, camera, interface,
// the scene's recording with particles, decals, beams and post effects, and the draw of
// the command lists on the device) on the combat level and on the compound, against the
// physics step inside the same frames. The null device draws nothing anybody sees, so
// the frame should cost little more than the simulation it shows: the figure printed is
// the frame's time over its physics step's (aim: at most 3x), with the pixel operations
// the device had to compute a frame (aim: 0).
//
//     bench_null_frame [--benchmark_min_time=2]
//     bench_null_frame --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//
// Times are of the clock (the draw runs on a job thread), the frame's including the wait
// for its draw. Each row loads its level when it starts, outside the timing, and lets it
// run 120 frames first.
#include "BenchSupport.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/AppServices.h"
#include "app/Application.h"
#include "engine/BeamRenderer.h"
#include "engine/ModelManager.h"
#include "engine/ParticlesStorage.h"
#include "engine/PostEffects.h"
#include "engine/Scene.h"
#include "game/logic/GameLogic.h"
#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/FileServer.h"
#include "kernel/InputSystem.h"
#include "kernel/Kernel.h"
#include "kernel/MessageSystem.h"
#include "kernel/SystemPaths.h"
#include "kernel/XmlFile.h"
#include "physics/PhysicsWorld.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/TextStartup.h"
#include "script/ScriptServer.h"

namespace {

using namespace zel;

const char* const LEVELS[] = {"levels/combat/combat", "levels/compound/compound"};
const char* const LEVEL_NAMES[] = {"combat", "compound"};

struct Setup {
    Setup()
    {
        root = std::filesystem::temp_directory_path() / ("bench_null_frame_" + std::to_string(::getpid()));
        std::filesystem::create_directories(root);
        const std::string source = BRAKMOR_SOURCE_DIR;
        std::ofstream(root / "DataSources.txt") << source << "/data/gamedata\n" << source << "/data_gen\n";
        std::filesystem::current_path(root);
        ::setenv("XDG_DATA_HOME", (root / "localdata").c_str(), 1);
        Kernel::Get();
        CVarRegistry::RegisterStatic();
        InitSystemPaths();
        FileServer::Get()->Initialize("DataSources.txt");
        // The null backend as the game makes it: its calls counted, not kept as text.
        auto backend = std::make_unique<gfx::NullGfxSystem>();
        backend->recordCalls = false;
        gfx = backend.get();
        rend::InitWith(std::move(backend));
        rend::CreateDevice(gfx::WindowHandle{}, 1024, 768, false);
        rend::MaterialManager::Get()->LoadPatterns();
        rend::InitFontsAndText();
        rend::InitDeviceDependents();
        ClassRegistry::Init();
        ScriptServer::Get()->Initialize();
        if (!XmlFile::IsLibraryInitialized())
            XmlFile::InitLibrary();
        InputSystem::Init();
        InputSystem::Get()->SetControlMode(CONTROL_MODE_GAME);
        CreateModelsParticlesBeams();
        StartPhysicsWithSoundTrace();
        ai::GameLogic* logic = ai::GameLogic::Create();
        if (!logic || !logic->Init()) {
            failure = "the game logic did not start";
            return;
        }
        Application::RegisterConsoleCommands();
        ConCmdSystem::RegisterBuiltins();
        SetApplication(&app);
        app.SetSubsystems(&frame);
        app.CreateCameras();
        PostEffectsManager::Init();
        listener = Kernel::Get()->RegisterListener(&app);
        if (listener < 0 || !Kernel::Get()->Subscribe(listener, MSG_WAIT_DRAW_JOB)) {
            failure = "the application does not listen";
            return;
        }
        failure = nullptr;
    }
    bool Use(int index)
    {
        if (failure)
            return false;
        if (level == index)
            return true;
        level = -1;
        frame.WaitForDrawJob();
        if (!app.StartGame(LEVELS[index], false, false)) {
            failure = "the level did not load";
            return false;
        }
        KernelMessage loaded;
        loaded.id = MSG_LEVEL_LOADED;
        app.HandleMessage(loaded);
        for (int i = 0; i < 120; ++i)
            app.Frame(1.0f / 60.0f, 1.0f / 60.0f);
        frame.WaitForDrawJob();
        level = index;
        return true;
    }
    int level = -1;
    i32 listener = -1;
    std::filesystem::path root;
    Application app{nullptr, nullptr};
    AppSubsystems frame;
    gfx::NullGfxSystem* gfx = nullptr;
    const char* failure = "the setup did not run"; // null once ready
};

Setup& Get()
{
    static Setup setup;
    return setup;
}

struct RowFigures {
    double frameSeconds = 0.0;
    double physicsSeconds = 0.0;
    double pixelOperations = 0.0;
    double frames = 0.0;
};
RowFigures g_rows[2];

// One frame as the game runs it, its draw waited for; the clock time of the frame and of
// the physics step inside it are added to the row.
void BM_NullDeviceFrame(benchmark::State& state)
{
    Setup& s = Get();
    const int index = static_cast<int>(state.range(0));
    if (!s.Use(index)) {
        state.SkipWithError(s.failure);
        return;
    }
    RowFigures& row = g_rows[index];
    const gfx::NullGfxDevice* device = s.gfx->GetDevice();
    const u64 pixelsBefore = device ? device->pixelOperationsApplied : 0;
    for (auto _ : state) {
        const u64 physicsBefore = PhysicsWorld::GetUpdateNanoseconds();
        const auto started = std::chrono::steady_clock::now();
        s.app.Frame(1.0f / 60.0f, 1.0f / 60.0f);
        s.frame.WaitForDrawJob();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.SetIterationTime(seconds);
        row.frameSeconds += seconds;
        row.physicsSeconds += double(PhysicsWorld::GetUpdateNanoseconds() - physicsBefore) * 1e-9;
        row.frames += 1.0;
    }
    row.pixelOperations += device ? double(device->pixelOperationsApplied - pixelsBefore) : 0.0;
}

// Argument: 0 the combat level, 1 the compound.
BENCHMARK(BM_NullDeviceFrame)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    bench::RatioReporter reporter(bench::RatioReporter::Clock::Real);
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    bool met = true;
    for (int r = 0; r < 2; ++r) {
        const RowFigures& row = g_rows[r];
        if (row.frames <= 0.0 || row.physicsSeconds <= 0.0)
            continue;
        const double ratio = row.frameSeconds / row.physicsSeconds;
        met &= ratio <= 3.0 && row.pixelOperations == 0.0;
        std::printf("\n%s, null device: a frame %.3f ms, its physics step %.3f ms: the frame is %.2fx its physics "
                    "step (aim: at most 3x); pixel operations computed a frame: %.3f (aim: 0)\n",
                    LEVEL_NAMES[r], 1e3 * row.frameSeconds / row.frames, 1e3 * row.physicsSeconds / row.frames,
                    ratio, row.pixelOperations / row.frames);
    }
    std::printf("%s\n", met ? "aims met" : "an aim is not met");
    if (Get().listener >= 0)
        Kernel::Get()->UnregisterListener(Get().listener);
    Get().frame.WaitForDrawJob();
    SetApplication(nullptr);
    Get().app.DestroyCameras();
    if (ai::GameLogic* logic = ai::GameLogic::Get()) {
        logic->Shutdown();
        logic->ReleaseScriptTables();
        ai::GameLogic::Destroy();
    }
    PostEffectsManager::Shutdown();
    Scene::Destroy();
    ShutdownPrecacherModelsParticlesBeams();
    StopPhysicsWithSoundTrace();
    InputSystem::Shutdown();
    Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
    ScriptServer::Get()->Shutdown();
    rend::ShutdownFontsAndText();
    rend::Shutdown();
    FileServer::Get()->Shutdown();
    std::filesystem::current_path("/");
    std::filesystem::remove_all(Get().root);
    benchmark::Shutdown();
    return 0;
}
