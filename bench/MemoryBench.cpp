// Resident memory of the game, as a player starts it (the release binary, headless), on
// the main menu, the test track, the combat level and the compound, against a bare window
// this program makes of the same libraries (BareWindow.h), like with like: on OpenGL,
// SDL2 with an OpenGL 4.5 core context (the offscreen video driver) and an OpenAL device
// and context, clearing and presenting every frame; on the null device, the same window
// and sound without OpenGL on SDL's dummy video driver, as the null device runs. Both run
// the same number of frames and are measured the same way: the peak resident set of the
// process (wait4), which for the game is its footprint once the level plays. The figure
// is the game's over its bare window's (aim: at most 1.5x), on the null device and on
// OpenGL (when Mesa gives a 4.5 core context offscreen).
//
//     bench_memory [--benchmark_repetitions=3]
//
// The game quits at frame FRAMES of the level ("wait FRAMES; quit"); the bare window after
// FRAMES presents. By then the level is loaded and drawn and its shaders made; on a
// software OpenGL driver a frame costs a fifth of a second or more, so more frames would
// keep the run from ending within a few minutes.
#include "BareWindow.h"
#include "BenchSupport.h"
#include "GameProcess.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace {

using namespace zel;
using bench::GameFolder;
using bench::ProcessRun;

constexpr int FRAMES = 60;
const char* const LEVELS[] = {nullptr, "levels/testtrack/testtrack", "levels/combat/combat",
                              "levels/compound/compound"};
const char* const LEVEL_NAMES[] = {"main menu", "test track", "combat", "compound"};
const char* g_self = nullptr;

GameFolder& Folder()
{
    static GameFolder folder("bench_memory");
    return folder;
}

std::map<std::string, std::pair<double, int>> g_peaks; // MiB summed, runs

void Add(const std::string& name, double mib)
{
    auto& p = g_peaks[name];
    p.first += mib;
    ++p.second;
}

double Peak(const std::string& name)
{
    const auto it = g_peaks.find(name);
    return it == g_peaks.end() || it->second.second == 0 ? 0.0 : it->second.first / it->second.second;
}

bool g_glKnown = false;
bool g_glRuns = false;

// Argument: 0 without OpenGL on the dummy driver, 1 with it on the offscreen driver.
void BM_BareWindow(benchmark::State& state)
{
    const bool gl = state.range(0) != 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        const ProcessRun run = bench::RunProcess(bench::BareWindowArgs(g_self, gl, FRAMES),
                                                 Folder().Environment(gl ? "offscreen" : "dummy"), Folder().Data());
        if (gl) {
            g_glKnown = true;
            g_glRuns = run.exitCode == 0;
        }
        if (run.exitCode != 0) {
            state.SkipWithError(gl ? "no window with an OpenGL 4.5 core context on the offscreen driver"
                                   : "no window on the dummy driver");
            return;
        }
        state.SetIterationTime(run.wallSeconds);
        Add(gl ? "bare, OpenGL" : "bare, null device", run.peakResidentMiB);
        state.counters["MiB"] = run.peakResidentMiB;
    }
}

void BM_Game(benchmark::State& state)
{
    const int level = static_cast<int>(state.range(0));
    const bool gl = state.range(1) != 0;
    g_peaks[std::string(LEVEL_NAMES[level]) + (gl ? ", OpenGL" : ", null device")]; // the row was selected
    if (gl && g_glKnown && !g_glRuns) {
        state.SkipWithError("no OpenGL 4.5 core context on the offscreen driver");
        return;
    }
    std::vector<std::string> args = {BRAKMOR_EXE, "-skiplogos", "-logFull"};
    if (LEVELS[level]) {
        args.push_back("-s");
        args.push_back(LEVELS[level]);
    }
    args.push_back("-concmd");
    args.push_back(std::string("set r_device ") + (gl ? "gl" : "null") + "; wait " + std::to_string(FRAMES) +
                   "; quit");
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        const ProcessRun run = bench::RunProcess(args, Folder().Environment(gl ? "offscreen" : "dummy"), Folder().Data());
        if (run.exitCode != 0) {
            state.SkipWithError("the game did not end with 0");
            return;
        }
        if (gl && bench::ReadText(Folder().UserFile("DeviceCaps.log")).find("Driver:      null") != std::string::npos) {
            state.SkipWithError("the game fell back to the null device");
            return;
        }
        state.SetIterationTime(run.wallSeconds);
        Add(std::string(LEVEL_NAMES[level]) + (gl ? ", OpenGL" : ", null device"), run.peakResidentMiB);
        state.counters["MiB"] = run.peakResidentMiB;
    }
}

BENCHMARK(BM_BareWindow)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
// Arguments: the level (0 the main menu, 1 the test track, 2 combat, 3 the compound), the
// device (0 null, 1 OpenGL).
BENCHMARK(BM_Game)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The bare window runs in the game's scratch folder: this program by its full path.
    static const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    g_self = self.c_str();
    int status = 0;
    if (bench::BareWindowMain(argc, argv, status))
        return status;
    bench::RatioReporter reporter(bench::RatioReporter::Clock::Real);
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    for (int level = 0; level < 4; ++level)
        for (const bool gl : {false, true}) {
            const std::string name = std::string(LEVEL_NAMES[level]) + (gl ? ", OpenGL" : ", null device");
            if (!g_peaks.count(name))
                continue; // not selected
            const double bare = Peak(gl ? "bare, OpenGL" : "bare, null device");
            char check[200];
            std::snprintf(check, sizeof check,
                          "peak resident through %d frames each, the game %.1f MiB, the bare window %.1f MiB%s", FRAMES,
                          Peak(name), bare, gl ? "" : " (dummy video driver, neither loads OpenGL)");
            const std::string peer = gl ? "a bare SDL2 + GL + OpenAL window, " : "a bare SDL2 + OpenAL window, ";
            // Each side's timed run reached its last frame, ended with 0 and left its peak.
            bench::PrintVerdict(bench::RatioVerdict("resident memory / " + peer + name, Peak(name), bare, 1.5, check,
                                                    Peak(name) > 0.0 && bare > 0.0));
        }
    benchmark::Shutdown();
    return bench::ExitCode();
}
