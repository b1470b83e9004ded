// Costs of the script debugger, in bench_script's run:
//   - a loop of 10^6 script lines with the debugger attached and 100 breakpoints in other
//     files, against a bare line hook that calls lua_getinfo("Sl") (aim: at most 2x);
//   - the same loop with the debugger started but detached, against no debugger at all
//     (aim: at most 1.05x);
//   - FuncList::Rebuild over 2,000 file functions in 400 tables, against a plain
//     lua_next walk of the same globals calling lua_getinfo(">S") on every function
//     (aim: at most 3x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>

#include <lua.hpp>

#include "BenchSupport.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "script/ScriptServer.h"
#include "tools/FuncList.h"
#include "tools/ScriptDebugger.h"

namespace {

using namespace zel;

constexpr int LOOP_LINES = 1000000;

// A window that is ready at once and never stops anything.
class BenchWindow : public IDebuggerWindow {
public:
    bool Open(ScriptDebugger& debugger, std::string&) override
    {
        debugger.OnWindowReady();
        m_debugger = &debugger;
        return true;
    }
    void ShowStop(const DebuggerStop&) override { m_debugger->Continue(); }
    void ShowMessage(const char*, const char*) override {}
    void Resumed() override {}
    void SetButtonStates(u32) override {}
    void AddLogLine(u32, const char*) override {}
    void ApplySettings(const DebuggerSettings&) override {}
    void FillSettings(DebuggerSettings&) override {}
    void Close() override { m_debugger->OnWindowClosed(); }

private:
    ScriptDebugger* m_debugger = nullptr;
};

struct DebuggerBench {
    DebuggerBench()
    {
        Kernel::Get();
        // A data folder holding the file whose functions the list walks.
        char pattern[] = "/tmp/brakmor_bench_debugger_XXXXXX";
        root = ::mkdtemp(pattern) ? pattern : "/tmp";
        std::filesystem::create_directories(root + "/data");
        std::string funcs = "Bench = {}\n";
        for (int t = 0; t < 400; ++t) {
            funcs += "Bench.T" + std::to_string(t) + " = {\n";
            for (int f = 0; f < 5; ++f)
                funcs += "  f" + std::to_string(f) + " = function(a) return a end,\n";
            funcs += "}\n";
        }
        WriteText(root + "/data/benchfuncs.lua", funcs);
        WriteText(root + "/DataSources.txt", root + "/data\n");
        char previous[4096];
        if (::getcwd(previous, sizeof previous) && ::chdir(root.c_str()) == 0) {
            FileServer::Get()->Initialize((root + "/DataSources.txt").c_str());
            if (::chdir(previous) != 0)
                std::fprintf(stderr, "cannot go back to %s\n", previous);
        }
        server = ScriptServer::Get();
        if (!server->GetState())
            server->Initialize();
        L = server->GetState();
        server->RunFile("benchfuncs.lua");
        server->RunString("function Lines(n) local s = 0 for i = 1, n do s = s + i end return s end", "bench_lines");
        debugger.SetSettingsPath(root + "/settings.lua");
        debugger.Start(std::this_thread::get_id(), std::make_unique<BenchWindow>());
        for (int i = 0; i < 100; ++i)
            debugger.AddBreakpointRow(("/bench/other" + std::to_string(i % 10) + ".lua").c_str(), i, true, nullptr);
        debugger.Detach();
        debugger.Frame();
    }
    ~DebuggerBench()
    {
        debugger.Stop();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    static void WriteText(const std::string& path, const std::string& text)
    {
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
    }

    std::string root;
    ScriptServer* server = nullptr;
    lua_State* L = nullptr;
    ScriptDebugger debugger;
};

DebuggerBench& Bench()
{
    static DebuggerBench bench;
    return bench;
}

// What each row's last run returned: the loop's sum, the functions found.
std::map<std::string, double> g_results;

void RunLines(benchmark::State& state, const char* key)
{
    lua_State* L = Bench().L;
    double sum = 0.0;
    // The peers: the bare hook, and no debugger at all.
    const std::string name = key;
    const bool peer = name == "bare hook" || name == "no debugger";
    for (auto _ : zel::bench::Timed(state, peer ? zel::bench::Side::Peer : zel::bench::Side::Ours)) {
        lua_getglobal(L, "Lines");
        lua_pushinteger(L, LOOP_LINES);
        lua_call(L, 1, 1);
        sum = lua_tonumber(L, -1);
        lua_pop(L, 1);
    }
    g_results[key] = sum;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * LOOP_LINES);
}

void BareLineHook(lua_State* L, lua_Debug* ar)
{
    lua_getinfo(L, "Sl", ar);
    benchmark::DoNotOptimize(ar->currentline);
}

void LinesAttached(benchmark::State& state)
{
    DebuggerBench& b = Bench();
    b.debugger.Attach();
    b.debugger.Frame();
    RunLines(state, "attached");
    b.debugger.Detach();
    b.debugger.Frame();
}

void LinesBareHook(benchmark::State& state)
{
    lua_State* L = Bench().L;
    lua_sethook(L, &BareLineHook, LUA_MASKLINE, 0);
    RunLines(state, "bare hook");
    lua_sethook(L, nullptr, 0, 0);
}

void LinesDetached(benchmark::State& state)
{
    RunLines(state, "detached"); // started, detached: no hook
}

void LinesNoDebugger(benchmark::State& state)
{
    DebuggerBench& b = Bench();
    b.server->SetDebugListener(nullptr);
    RunLines(state, "no debugger");
}

void FuncListRebuild(benchmark::State& state)
{
    DebuggerBench& b = Bench();
    static FuncList list;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        list.Rebuild(b.L);
        benchmark::DoNotOptimize(list.GetEntryCount());
    }
    state.counters["functions"] = list.GetEntryCount();
    g_results["FuncList"] = list.GetEntryCount();
}

// The plain walk: every table once along its path (tables on the path skipped), every
// function asked for its source.
int WalkBare(lua_State* L, int depth)
{
    int functions = 0;
    const int table = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, table)) {
        if (lua_isfunction(L, -1)) {
            lua_Debug ar;
            lua_pushvalue(L, -1);
            lua_getinfo(L, ">S", &ar);
            functions += ar.what[0] == 'L';
        } else if (lua_istable(L, -1) && depth < 32) {
            bool onPath = false;
            for (int i = 1; i <= depth && !onPath; ++i)
                onPath = lua_rawequal(L, -1, table - 3 * (depth - i));
            if (!onPath) {
                lua_pushvalue(L, -1);
                functions += WalkBare(L, depth + 1);
                lua_pop(L, 1);
            }
        }
        lua_pop(L, 1);
    }
    return functions;
}

void LuaNextWalk(benchmark::State& state)
{
    lua_State* L = Bench().L;
    int functions = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        lua_pushvalue(L, LUA_GLOBALSINDEX);
        functions = WalkBare(L, 1);
        benchmark::DoNotOptimize(functions);
        lua_pop(L, 1);
    }
    g_results["walk"] = functions;
}

BENCHMARK(LinesAttached)->Name("debugger attached, 10^6 lines")->Unit(benchmark::kMillisecond);
BENCHMARK(LinesBareHook)->Name("bare line hook, 10^6 lines")->Unit(benchmark::kMillisecond);
BENCHMARK(LinesDetached)->Name("debugger detached, 10^6 lines")->Unit(benchmark::kMillisecond);
BENCHMARK(LinesNoDebugger)->Name("no debugger, 10^6 lines")->Unit(benchmark::kMillisecond);
BENCHMARK(FuncListRebuild)->Name("FuncList::Rebuild, 2000 functions")->Unit(benchmark::kMicrosecond);
BENCHMARK(LuaNextWalk)->Name("lua_next walk, 2000 functions")->Unit(benchmark::kMicrosecond);

} // namespace

namespace zel::bench {

namespace {
// The list leaves out a few functions the walk counts (those of the benchmark's own
// chunks); the two agree to within 1%.
Check FunctionsFound(double listed, double walked)
{
    const bool near = listed > 0.0 && walked >= listed && walked - listed <= 0.01 * walked;
    return Check{"script functions: ours " + Grouped(listed) + ", walk " + Grouped(walked) +
                     (near ? " (within 1%)" : ""),
                 near};
}
} // namespace

// Called by bench_script's main after the runs.
void PrintDebuggerRatios(const RatioReporter& reporter)
{
    reporter.PrintVerdict("debugger attached / bare line hook", "debugger attached, 10^6 lines",
                          "bare line hook, 10^6 lines", 2.0,
                          SameCount("sum of the 10^6-line loop", g_results["attached"], g_results["bare hook"]));
    reporter.PrintVerdict("debugger detached / no debugger", "debugger detached, 10^6 lines", "no debugger, 10^6 lines",
                          1.05, SameCount("sum of the 10^6-line loop", g_results["detached"], g_results["no debugger"]));
    reporter.PrintVerdict("FuncList::Rebuild / lua_next walk", "FuncList::Rebuild, 2000 functions",
                          "lua_next walk, 2000 functions", 3.0,
                          FunctionsFound(g_results["FuncList"], g_results["walk"]));
    Bench().debugger.Stop();
}

} // namespace zel::bench
