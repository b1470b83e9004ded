// The game's start to its first frame on a level, as a player starts it (the release
// binary, headless, "-skiplogos -s <level>"), against reading the files that start opens:
// the list is captured by the bench itself from a first run with the file server's access
// log on, and read whole by "cat" in a process of its own, measured the same way. Both
// sides run warm (the files in the page cache after that first run) and cold (each file of
// the list dropped from the page cache before every run of either side, posix_fadvise
// DONTNEED; the program and its libraries stay cached). The figure is the median
// processor time (user and system) of the starts over that of the reads (aim: at most
// 3x); wall times are printed beside it.
//
//     bench_start [--benchmark_repetitions=3]
//
// Rows: the test track and the combat level on the null device; the same on OpenGL with
// the offscreen video driver when Mesa gives a 4.5 core context there (else skipped);
// each warm and cold.
// The game quits on its second frame after the level load ("wait 1; quit" runs after
// the first frame of the level has been drawn).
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
    for (auto _ : state) {
        if (cold)
            Evict(list);
        const ProcessRun run = RunGame(level, gl);
        if (run.exitCode != 0) {
            state.SkipWithError("the game did not end with 0");
            return;
        }
        state.SetIterationTime(run.cpuSeconds);
        f.cpu.push_back(run.cpuSeconds);
        f.wall.push_back(run.wallSeconds);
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
        const ProcessRun run = bench::RunProcess(argv, Folder().Environment("dummy"), Folder().Data());
        if (run.exitCode != 0) {
            state.SkipWithError("cat failed");
            return;
        }
        state.SetIterationTime(run.cpuSeconds);
        f.cpu.push_back(run.cpuSeconds);
        f.wall.push_back(run.wallSeconds);
    }
    state.counters["files"] = double(list.paths.size());
    state.counters["MiB"] = list.bytes / (1024.0 * 1024.0);
}

// Arguments: the level (0 the test track, 1 combat), the device (0 null, 1 OpenGL), the
// page cache (0 warm, 1 cold).
BENCHMARK(BM_GameStart)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStartFiles)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    bench::RatioReporter reporter(bench::RatioReporter::Clock::Real);
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    for (int level = 0; level < 2; ++level)
        for (const bool gl : {false, true})
            for (const bool cold : {false, true}) {
                const std::string name = RowName(level, gl, cold);
                if (!g_figures.count(name) && !g_figures.count("read " + name))
                    continue; // not selected
                const Figures& game = g_figures[name];
                const Figures& read = g_figures["read " + name];
                const FileList& list = g_lists[level][gl ? 1 : 0];
                char check[320];
                std::snprintf(check, sizeof check,
                              "cat read the %zu files (%.1f MiB) this start opened%s; medians of processor time, the "
                              "start %.3f s of %zu runs (%.3f s on the clock), the read %.4f s of %zu runs (%.4f s "
                              "on the clock)",
                              list.paths.size(), list.bytes / (1024.0 * 1024.0),
                              cold ? ", both sides with those files dropped from the page cache before each run" : "",
                              Median(game.cpu), game.cpu.size(), Median(game.wall), Median(read.cpu),
                              read.cpu.size(), Median(read.wall));
                bench::PrintVerdict(bench::RatioVerdict("start to first frame / reading its files, " + name,
                                                        Median(game.cpu), Median(read.cpu), 3.0, check));
            }
    benchmark::Shutdown();
    return bench::ExitCode();
}
