// The game's start to its first frame on a level, as a player starts it (the release
// binary, headless, "-skiplogos -s <level>"), against the floor every game pays: a bare
// window of the same libraries reaching its first frame, run by this program as a process
// of its own and measured the same way (BareWindow.h; like with like: on OpenGL an SDL2
// window with an OpenGL 4.5 core context and an OpenAL device, clearing and presenting;
// on the null device the same window and sound without OpenGL on the dummy video driver).
// The figure is the median processor time (user and system, from wait4) of the starts
// over that of the bare windows, each bare window run right after a start (aim: at most
// 3x); wall times are printed beside it.
// The rows run warm (the level's files in the page cache after a first run) and cold
// (each file that start opens dropped from the page cache before every run, posix_fadvise
// DONTNEED; the programs and their libraries stay cached, for both sides). The list of
// files is captured by the bench itself from a first run with the file server's access
// log on; "cat" reading them all, in a process of its own, is measured too and printed
// beside each row: on some kernels a process that maps and reads 10 MB costs far more
// processor time than the reading itself, so it is no floor.
//
//     bench_start [--benchmark_repetitions=3]
//
// Rows: the test track and the combat level on the null device; the same on OpenGL with
// the offscreen video driver when Mesa gives a 4.5 core context there (else skipped);
// each warm and cold.
// The game quits on its second frame after the level load ("wait 1; quit" runs after
// the first frame of the level has been drawn); the bare window after its second frame.
#include "BareWindow.h"
#include "BenchSupport.h"
#include "GameProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>

namespace {

using namespace zel;
using bench::GameFolder;
using bench::Median;
using bench::ProcessRun;

const char* const LEVELS[] = {"levels/testtrack/testtrack", "levels/combat/combat"};
const char* const LEVEL_NAMES[] = {"test track", "combat"};
const char* g_self = nullptr;

GameFolder& Folder()
{
    static GameFolder folder("bench_start");
    return folder;
}

std::vector<std::string> GameArgs(int level, bool gl)
{
    const std::string commands = std::string("set r_device ") + (gl ? "gl" : "null") + "; wait 1; quit";
    return {BRAKMOR_EXE, "-skiplogos", "-logFull", "-s", LEVELS[level], "-concmd", commands};
}

ProcessRun RunGame(int level, bool gl)
{
    return bench::RunProcess(GameArgs(level, gl), Folder().Environment(gl ? "offscreen" : "dummy"),
                             Folder().Data());
}

// The files a start opens: a run with the access log switched on by the configuration
// itself, so the configuration files are in the list too.
struct FileList {
    bool captured = false;
    bool failed = false;
    std::vector<std::string> paths;
    double bytes = 0.0;
};
FileList g_lists[2][2]; // [level][gl]

const FileList& Capture(int level, bool gl)
{
    FileList& list = g_lists[level][gl ? 1 : 0];
    if (list.captured)
        return list;
    list.captured = true;
    const std::string config = Folder().Data() + "/config.cfg";
    const std::string shipped = bench::ReadText(config);
    std::ofstream(config) << "set file_logAccess 1\n" << shipped;
    const ProcessRun run = RunGame(level, gl);
    std::ofstream(config) << shipped;
    const std::string log = bench::ReadText(Folder().UserFile("game.log"));
    if (run.exitCode != 0 || log.empty()) {
        list.failed = true;
        return list;
    }
    std::set<std::string> seen;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("[r] ");
        if (at == std::string::npos)
            continue;
        std::string name = line.substr(at + 4);
        while (!name.empty() && (name.back() == '\r' || name.back() == ' '))
            name.pop_back();
        const std::string path = Folder().Resolve(name);
        if (!path.empty() && seen.insert(path).second)
            list.paths.push_back(path);
    }
    for (const char* own : {"DataSources.txt", "config.cfg"}) {
        const std::string path = Folder().Data() + "/" + own;
        if (seen.insert(path).second)
            list.paths.push_back(path);
    }
    for (const std::string& p : list.paths)
        list.bytes += double(std::filesystem::file_size(p));
    return list;
}

// Drops the listed files from the page cache, so that the next run reads them from the
// disk. The files are clean (nothing writes them), so the kernel can let them go.
void Evict(const FileList& list)
{
    for (const std::string& p : list.paths) {
        const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
}

std::string RowName(int level, bool gl, bool cold)
{
    return std::string(LEVEL_NAMES[level]) + (gl ? ", OpenGL" : ", null device") + (cold ? ", cold" : "");
}

// Every run's times: the verdict compares medians, which a busy machine moves less than
// means.
struct Figures {
    std::vector<double> cpu;
    std::vector<double> wall;

    // Keeps a run that ended with 0; false (with the row skipped) for one that did not.
    bool Keep(const ProcessRun& run, benchmark::State& state, const char* failure, bool timed = true)
    {
        if (run.exitCode != 0) {
            state.SkipWithError(failure);
            return false;
        }
        if (timed)
            state.SetIterationTime(run.cpuSeconds);
        cpu.push_back(run.cpuSeconds);
        wall.push_back(run.wallSeconds);
        return true;
    }
};
std::map<std::string, Figures> g_figures;

bool GlRuns()
{
    static int runs = -1;
    if (runs < 0) {
        const ProcessRun run = RunGame(0, true);
        const std::string caps = bench::ReadText(Folder().UserFile("DeviceCaps.log"));
        runs = run.exitCode == 0 && caps.find("Driver:      null") == std::string::npos ? 1 : 0;
    }
    return runs == 1;
}

void BM_GameStart(benchmark::State& state)
{
    const int level = static_cast<int>(state.range(0));
    const bool gl = state.range(1) != 0;
    const bool cold = state.range(2) != 0;
    Figures& f = g_figures[RowName(level, gl, cold)];
    if (gl && !GlRuns()) {
        state.SkipWithError("no OpenGL 4.5 core context on the offscreen driver");
        return;
    }
    const FileList& list = Capture(level, gl);
    if (list.failed) {
        state.SkipWithError("the game did not start");
        return;
    }
    // The bare window runs right after each start, so that both sides of a row meet the
    // same load of the machine.
    Figures& bare = g_figures["bare " + RowName(level, gl, cold)];
    const std::vector<std::string> bareArgs = bench::BareWindowArgs(g_self, gl, 2);
    // Each side's runs that reached their first frame and ended with 0 are counted (the
    // empty-loop mode leaves a side's processes out).
    const bool oursEmpty = bench::Emptied(bench::Side::Ours), peerEmpty = bench::Emptied(bench::Side::Peer);
    for (auto _ : state) {
        if (cold)
            Evict(list);
        if (oursEmpty) {
            state.SetIterationTime(0.0);
        } else {
            if (!f.Keep(RunGame(level, gl), state, "the game did not end with 0"))
                return;
        }
        if (peerEmpty)
            continue;
        const ProcessRun floor = bench::RunProcess(bareArgs, Folder().Environment(gl ? "offscreen" : "dummy"),
                                                   Folder().Data());
        if (!bare.Keep(floor, state, "the bare window did not end with 0", false))
            return;
    }
}

void BM_ReadStartFiles(benchmark::State& state)
{
    const int level = static_cast<int>(state.range(0));
    const bool gl = state.range(1) != 0;
    const bool cold = state.range(2) != 0;
    Figures& f = g_figures["read " + RowName(level, gl, cold)];
    if (gl && !GlRuns()) {
        state.SkipWithError("no OpenGL 4.5 core context on the offscreen driver");
        return;
    }
    const FileList& list = Capture(level, gl);
    if (list.failed || list.paths.empty()) {
        state.SkipWithError("no file list");
        return;
    }
    std::vector<std::string> argv = {"/bin/cat"};
    argv.insert(argv.end(), list.paths.begin(), list.paths.end());
    for (auto _ : state) {
        if (cold)
            Evict(list);
        if (!f.Keep(bench::RunProcess(argv, Folder().Environment("dummy"), Folder().Data()), state, "cat failed"))
            return;
    }
    state.counters["files"] = double(list.paths.size());
    state.counters["MiB"] = list.bytes / (1024.0 * 1024.0);
}

// Arguments: the level (0 the test track, 1 combat), the device (0 null, 1 OpenGL), the
// page cache (0 warm, 1 cold).
BENCHMARK(BM_GameStart)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStartFiles)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    static const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    g_self = self.c_str();
    int status = 0;
    if (bench::BareWindowMain(argc, argv, status))
        return status;
    bench::RatioReporter reporter(bench::RatioReporter::Clock::Real);
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    for (int level = 0; level < 2; ++level)
        for (const bool gl : {false, true})
            for (const bool cold : {false, true}) {
                const std::string name = RowName(level, gl, cold);
                if (!g_figures.count(name))
                    continue; // not selected
                const Figures& game = g_figures[name];
                const Figures& bare = g_figures["bare " + name];
                const Figures& read = g_figures["read " + name];
                const FileList& list = g_lists[level][gl ? 1 : 0];
                char check[512];
                std::snprintf(check, sizeof check,
                              "medians of processor time: the start %.3f s of %zu runs (%.3f s on the clock)%s, the "
                              "bare window %.3f s of %zu runs (%.3f s on the clock); cat of the %zu files (%.1f MiB) "
                              "the start opened %.3f s (%.3f s on the clock)",
                              Median(game.cpu), game.cpu.size(), Median(game.wall),
                              cold ? " with those files dropped from the page cache before each run" : "",
                              Median(bare.cpu), bare.cpu.size(), Median(bare.wall), list.paths.size(),
                              list.bytes / (1024.0 * 1024.0), Median(read.cpu), Median(read.wall));
                const std::string peer = gl ? "a bare SDL2 + GL + OpenAL window's, " : "a bare SDL2 + OpenAL window's, ";
                bench::PrintVerdict(bench::RatioVerdict("start to first frame / " + peer + name, Median(game.cpu),
                                                        Median(bare.cpu), 3.0, check,
                                                        !game.cpu.empty() && game.cpu.size() == bare.cpu.size()));
            }
    benchmark::Shutdown();
    return bench::ExitCode();
}
