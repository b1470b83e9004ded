// Resident memory of the game, as a player starts it (the release binary, headless), on
// the main menu, the test track, the combat level and the compound, against a bare window
// this program makes of the same libraries: SDL2 with an OpenGL 4.5 core context (the
// offscreen video driver) and an OpenAL device and context, clearing and presenting every
// frame. Both run the same number of frames and are measured the same way: the peak
// resident set of the process (wait4), which for the game is its footprint once the
// level plays. The figure is the game's over the bare window's (aim: at most 1.5x), on
// the null device and on OpenGL (when Mesa gives a 4.5 core context offscreen).
//
//     bench_memory [--benchmark_repetitions=3]
//
// The game quits at frame FRAMES of the level ("wait FRAMES; quit"); the bare window after
// FRAMES presents. By then the level is loaded and drawn and its shaders made; on a
// software OpenGL driver a frame costs a fifth of a second or more, so more frames would
// keep the run from ending within a few minutes.
#include "BenchSupport.h"
#include "GameProcess.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <SDL.h>
#include <epoxy/gl.h>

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

// The peer, run as "bench_memory --bare-window": 0 when it made its window, context and
// sound device and presented every frame.
int BareWindow()
{
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
        return 2;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_Window* window =
        SDL_CreateWindow("bare", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1024, 768, SDL_WINDOW_OPENGL);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context)
        return 3;
    ALCdevice* device = alcOpenDevice(nullptr);
    ALCcontext* sound = device ? alcCreateContext(device, nullptr) : nullptr;
    if (sound)
        alcMakeContextCurrent(sound);
    for (int frame = 0; frame < FRAMES; ++frame) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
        }
        glClearColor(0.1f, 0.2f, 0.3f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        SDL_GL_SwapWindow(window);
    }
    if (sound) {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(sound);
    }
    if (device)
        alcCloseDevice(device);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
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

void BM_BareWindow(benchmark::State& state)
{
    for (auto _ : state) {
        const ProcessRun run = bench::RunProcess({g_self, "--bare-window"}, Folder().Environment("offscreen"),
                                                 Folder().Data());
        g_glKnown = true;
        g_glRuns = run.exitCode == 0;
        if (!g_glRuns) {
            state.SkipWithError("no window with an OpenGL 4.5 core context on the offscreen driver");
            return;
        }
        state.SetIterationTime(run.wallSeconds);
        Add("bare", run.peakResidentMiB);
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
    for (auto _ : state) {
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

BENCHMARK(BM_BareWindow)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
// Arguments: the level (0 the main menu, 1 the test track, 2 combat, 3 the compound), the
// device (0 null, 1 OpenGL).
BENCHMARK(BM_Game)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The bare window runs in the game's scratch folder: this program by its full path.
    static const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    g_self = self.c_str();
    if (argc > 1 && std::strcmp(argv[1], "--bare-window") == 0)
        return BareWindow();
    bench::RatioReporter reporter(bench::RatioReporter::Clock::Real);
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    const double bare = Peak("bare");
    for (int level = 0; level < 4; ++level)
        for (const bool gl : {false, true}) {
            const std::string name = std::string(LEVEL_NAMES[level]) + (gl ? ", OpenGL" : ", null device");
            if (!g_peaks.count(name))
                continue; // not selected
            char check[160];
            std::snprintf(check, sizeof check,
                          "peak resident through %d frames each, the game %.1f MiB, the bare window %.1f MiB", FRAMES,
                          Peak(name), bare);
            bench::PrintVerdict(bench::RatioVerdict("resident memory / a bare SDL2 + GL + OpenAL window, " + name,
                                                    Peak(name), bare, 1.5, check));
        }
    benchmark::Shutdown();
    return bench::ExitCode();
}
