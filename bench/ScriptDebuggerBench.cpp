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

void RunLines(benchmark::State& state)
{
    lua_State* L = Bench().L;
    for (auto _ : state) {
        lua_getglobal(L, "Lines");
        lua_pushinteger(L, LOOP_LINES);
        lua_call(L, 1, 1);
        lua_pop(L, 1);
    }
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
    RunLines(state);
    b.debugger.Detach();
    b.debugger.Frame();
}

void LinesBareHook(benchmark::State& state)
{
    lua_State* L = Bench().L;
    lua_sethook(L, &BareLineHook, LUA_MASKLINE, 0);
    RunLines(state);
    lua_sethook(L, nullptr, 0, 0);
}

void LinesDetached(benchmark::State& state)
{
    RunLines(state); // started, detached: no hook
}

void LinesNoDebugger(benchmark::State& state)
{
    DebuggerBench& b = Bench();
    b.server->SetDebugListener(nullptr);
    RunLines(state);
}

void FuncListRebuild(benchmark::State& state)
{
    DebuggerBench& b = Bench();
    static FuncList list;
    for (auto _ : state) {
        list.Rebuild(b.L);
        benchmark::DoNotOptimize(list.GetEntryCount());
    }
    state.counters["functions"] = list.GetEntryCount();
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
    for (auto _ : state) {
        lua_pushvalue(L, LUA_GLOBALSINDEX);
        benchmark::DoNotOptimize(WalkBare(L, 1));
        lua_pop(L, 1);
    }
}

BENCHMARK(LinesAttached)->Name("debugger attached, 10^6 lines")->Unit(benchmark::kMillisecond);
BENCHMARK(LinesBareHook)->Name("bare line hook, 10^6 lines")->Unit(benchmark::kMillisecond);
BENCHMARK(LinesDetached)->Name("debugger detached, 10^6 lines")->Unit(benchmark::kMillisecond);
BENCHMARK(LinesNoDebugger)->Name("no debugger, 10^6 lines")->Unit(benchmark::kMillisecond);
BENCHMARK(FuncListRebuild)->Name("FuncList::Rebuild, 2000 functions")->Unit(benchmark::kMicrosecond);
BENCHMARK(LuaNextWalk)->Name("lua_next walk, 2000 functions")->Unit(benchmark::kMicrosecond);

} // namespace

namespace zel::bench {

// Called by bench_script's main after the runs.
void PrintDebuggerRatios(const RatioReporter& reporter)
{
    struct Pair {
        const char* ours;
        const char* peer;
        double aim;
    };
    for (const Pair& p : {Pair{"debugger attached, 10^6 lines", "bare line hook, 10^6 lines", 2.0},
                          Pair{"debugger detached, 10^6 lines", "no debugger, 10^6 lines", 1.05},
                          Pair{"FuncList::Rebuild, 2000 functions", "lua_next walk, 2000 functions", 3.0}}) {
        const double a = reporter.Time(p.ours);
        const double b = reporter.Time(p.peer);
        if (a > 0.0 && b > 0.0)
            std::printf("%s / %s: %.2f (aim: at most %.2f)\n", p.ours, p.peer, a / b, p.aim);
    }
    Bench().debugger.Stop();
}

} // namespace zel::bench
