// The whole application frame on the null device (game logic, physics, camera, interface,
// the scene's recording with particles, decals, beams and post effects, and the draw of
// the command lists on the device) on the combat level and on the compound, against the
// physics step inside the same frames. The null device draws nothing anybody sees, so
// the frame should cost little more than the simulation it shows: the figure printed is
// the frame's time over its physics step's (aim: at most 3x), with the pixel operations
// the device had to compute a frame (aim: 0). Each row prints its verdict lines.
//
//     bench_null_frame [--benchmark_min_time=2]
//     bench_null_frame --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
//
// Times are of the clock (the draw runs on a job thread), the frame's including the wait
// for its draw. Each row loads its level when it starts, outside the timing, and lets it
// run 120 frames first.
#include "AppBenchGame.h"
#include "BenchSupport.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "game/Ondrava/BaseMonster.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameClasses.h"
#include "physics/PhysicsWorld.h"

namespace {

using namespace zel;

const char* const LEVELS[] = {"levels/combat/combat", "levels/compound/compound"};
const char* const LEVEL_NAMES[] = {"combat", "compound"};

struct Setup {
    bench::AppBenchGame game{{1024, 768, true}};
    int level = -1;
    const char* failure = nullptr;

    bool Use(int index)
    {
        if (game.failure || failure)
            return false;
        if (level == index)
            return true;
        level = -1;
        if (!game.StartLevel(LEVELS[index])) {
            failure = "the level did not load";
            return false;
        }
        for (int i = 0; i < 120; ++i)
            game.app.Frame(1.0f / 60.0f, 1.0f / 60.0f);
        game.frame.WaitForDrawJob();
        level = index;
        return true;
    }
    const char* Failure() const { return game.failure ? game.failure : failure; }
};

std::unique_ptr<Setup> g_setup;

Setup& Get()
{
    if (!g_setup)
        g_setup = std::make_unique<Setup>();
    return *g_setup;
}

// The routes the level's monsters have planned so far (what their sight and pursuit cost
// shows in).
double PathBuilds()
{
    ai::EntityContainer* entities = ai::EntityContainer::Get();
    if (!entities)
        return 0.0;
    double builds = 0.0;
    ai::EntityInnerContainer& table = entities->GetMainTable();
    for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next)
        if (ai::IsGameClass(table.GetNode(i).object, ai::GameClass::BaseMonster))
            builds += double(static_cast<ai::BaseMonster*>(table.GetNode(i).object)->m_nav.GetBuildCount());
    return builds;
}

struct RowFigures {
    bool tried = false; // the row was selected to run
    double frameSeconds = 0.0;
    double physicsSeconds = 0.0;
    double pixelOperations = 0.0;
    double pathBuilds = 0.0;
    double frames = 0.0;
};
RowFigures g_rows[2];

// One frame as the game runs it, its draw waited for; the clock time of the frame and of
// the physics step inside it are added to the row.
void BM_NullDeviceFrame(benchmark::State& state)
{
    Setup& s = Get();
    const int index = static_cast<int>(state.range(0));
    g_rows[index].tried = true;
    if (!s.Use(index)) {
        state.SkipWithError(s.Failure());
        return;
    }
    RowFigures& row = g_rows[index];
    const gfx::NullGfxDevice* device = s.game.gfx->GetDevice();
    const u64 pixelsBefore = device ? device->pixelOperationsApplied : 0;
    const double buildsBefore = PathBuilds();
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        const u64 physicsBefore = PhysicsWorld::GetUpdateNanoseconds();
        const auto started = std::chrono::steady_clock::now();
        s.game.app.Frame(1.0f / 60.0f, 1.0f / 60.0f);
        s.game.frame.WaitForDrawJob();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.SetIterationTime(seconds);
        row.frameSeconds += seconds;
        row.physicsSeconds += double(PhysicsWorld::GetUpdateNanoseconds() - physicsBefore) * 1e-9;
        row.frames += 1.0;
    }
    row.pixelOperations += device ? double(device->pixelOperationsApplied - pixelsBefore) : 0.0;
    row.pathBuilds += PathBuilds() - buildsBefore;
}

// Argument: 0 the combat level, 1 the compound.
BENCHMARK(BM_NullDeviceFrame)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    bench::RatioReporter reporter(bench::RatioReporter::Clock::Real);
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    for (int r = 0; r < 2; ++r) {
        const RowFigures& row = g_rows[r];
        if (!row.tried)
            continue;
        char check[200];
        std::snprintf(check, sizeof check,
                      "the physics step timed inside the same %.0f frames (%.3f ms of %.3f ms); routes planned a "
                      "frame %.2f",
                      row.frames, row.frames > 0.0 ? 1e3 * row.physicsSeconds / row.frames : 0.0,
                      row.frames > 0.0 ? 1e3 * row.frameSeconds / row.frames : 0.0,
                      row.frames > 0.0 ? row.pathBuilds / row.frames : 0.0);
        // The physics step is part of our frame, not work of a peer's: the row is ours alone.
        bench::Verdict v = bench::RatioVerdict(std::string("null frame / its physics step, ") + LEVEL_NAMES[r],
                                               row.frameSeconds, row.physicsSeconds, 3.0, check,
                                               row.frames > 0.0 && row.physicsSeconds > 0.0);
        v.peer = false;
        bench::PrintVerdict(v);
        bench::Verdict pixels;
        pixels.row = std::string("pixel operations a null frame computes, ") + LEVEL_NAMES[r];
        pixels.ran = row.frames > 0.0;
        pixels.figure = pixels.ran ? row.pixelOperations / row.frames : 0.0;
        pixels.unit = "ops/frame";
        pixels.check = "counted by the null device over the same frames";
        pixels.checked = row.frames > 0.0;
        pixels.peer = false;
        bench::PrintVerdict(pixels);
    }
    g_setup.reset();
    benchmark::Shutdown();
    return bench::ExitCode();
}
