// The UI's new-frame event to 200 windows with script callbacks, against a bare
// lua_pcall loop over the same 200 functions in the same run. After the runs the program
// prints the ratio with its aim of at most 1.5.
//
//     bench_ui [--benchmark_min_time=1]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <lua.hpp>

#include "BenchSupport.h"

#include <cmath>
#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "script/GlobalScriptNatives.h"
#include "script/ScriptServer.h"
#include "ui/UiManager.h"
#include "ui/windows/Wnd.h"

namespace {

using namespace zel;

// The Lua snippets below spell out 200 themselves, so a change here has to be made in them too.
constexpr int WINDOWS = 200;

// Plain pointers that this struct does not free: main ends the UI manager and the script server
// itself. The two references are registry slots for the Lua tables Funcs and Windows.
struct Setup {
    ScriptServer* server = nullptr;
    UiManager* ui = nullptr;
    int funcsRef = LUA_NOREF;
    int tablesRef = LUA_NOREF;
};

Setup& Get()
{
    // Runs once, on the first call, which main makes through EveryWindowIsCalled before any
    // benchmark starts. The script server is initialized before the natives are registered and the
    // windows are loaded from its tables.
    static Setup s = [] {
        Setup r;
        Kernel::Get();
        CVarRegistry::RegisterStatic();
        Kernel::Get()->GetLog()->SetMask(LOG_MASK_PROBLEMS & ~LOG_ERROR); // no base script here: that is expected
        ClassRegistry::Init();
        UiManager::RegisterScriptClasses();
        r.server = ScriptServer::Get();
        r.server->Initialize();
        RegisterGlobalScriptNatives();
        r.ui = UiManager::Create();
        r.ui->Init(-1, -1, nullptr, nullptr);
        lua_State* L = r.server->GetState();
        // All 200 windows share one tick function, and Funcs holds that same function 200 times,
        // so both benchmarks run identical Lua code. Each window has its own t, which is how the
        // calls are counted later.
        r.server->RunString("Windows = {}; Funcs = {}\n"
                            "local function tick(self, sender, dt, gdt) self.t = self.t + dt end\n"
                            "for i = 1, 200 do\n"
                            "  Windows[i] = { t = 0, def = { className = 'Wnd' }, F_OnNewFrame = tick }\n"
                            "  Funcs[i] = tick\n"
                            "end",
                            "bench");
        ScriptDict globals;
        r.server->GetGlobals(globals);
        ScriptDict windows;
        globals.GetDict("Windows", windows);
        // Ties window i to its script table and then subscribes it to the event. The index here
        // runs from 0 while the Lua loops run from 1; EveryWindowIsCalled shows whether all the
        // tables were reached.
        for (int i = 0; i < WINDOWS; ++i) {
            const i32 h = r.ui->CreateUiObj("Wnd", true, -1);
            Wnd* w = r.ui->GetWnd(h);
            ScriptDict t;
            windows.GetDictByIndex(i, t);
            w->LoadFromScript(t, "bench");
            r.ui->SubscribeUiObjOnEvent(h, EV_NEW_FRAME);
        }
        lua_getglobal(L, "Funcs");
        // luaL_ref pops the table and keeps it in the registry, so the stack is left as it was and
        // BarePcall can fetch the table by number.
        r.funcsRef = luaL_ref(L, LUA_REGISTRYINDEX);
        lua_getglobal(L, "Windows");
        r.tablesRef = luaL_ref(L, LUA_REGISTRYINDEX);
        return r;
    }();
    return s;
}

// The window scripts run a frame, counted by the time their tick adds up: the check that
// both sides called every window's function each frame.
double g_eventCalls = 0, g_pcallCalls = 0;

// The library may call a benchmark several times with growing iteration counts, so the sums must
// restart for each run or the ticks a frame would come out too high.
void ResetTicks()
{
    Get().server->RunString("for i = 1, 200 do Windows[i].t = 0 end", "bench");
}

// Turns the summed time back into calls a frame. With 1,000 iterations, 200 windows add up to
// about 200 x 1,000 x 0.016 = 3,200, and 3,200 / 0.016 / 1,000 = 200.
double TicksPerFrame(benchmark::State& state)
{
    Setup& s = Get();
    // The sum is handed over in the global TICKS, which is then read from the stack and popped to
    // keep the stack level.
    s.server->RunString("TICKS = 0 for i = 1, 200 do TICKS = TICKS + Windows[i].t end", "bench");
    lua_State* L = s.server->GetState();
    lua_getglobal(L, "TICKS");
    const double total = lua_tonumber(L, -1);
    lua_pop(L, 1);
    // Rounding hides the small error of repeated adding and the gap between the event's 0.016f and
    // the 0.016 used here. With no iterations the result is 0 instead of a division by zero.
    return state.iterations() ? std::round(total / 0.016 / double(state.iterations())) : 0.0;
}

void NewFrameEvent(benchmark::State& state)
{
    Setup& s = Get();
    Variant p0;
    Variant p1;
    p0.SetFloat(0.016f);
    p1.SetFloat(0.016f);
    ResetTicks();
    // Immediate delivery runs the window scripts inside Post, so their cost falls within the timed
    // iteration.
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours))
        s.ui->GetEvents()->Post(DELIVER_IMMEDIATE, EV_NEW_FRAME, UI_HANDLE_NONE, UI_HANDLE_NONE, p0, p1);
    g_eventCalls = TicksPerFrame(state);
}

void BarePcall(benchmark::State& state)
{
    Setup& s = Get();
    lua_State* L = s.server->GetState();
    // Both tables are fetched once, outside the timing, and stay at the bottom of what this
    // function pushes.
    lua_rawgeti(L, LUA_REGISTRYINDEX, s.funcsRef);
    lua_rawgeti(L, LUA_REGISTRYINDEX, s.tablesRef);
    // Absolute indices stay right while the loop pushes on top: on an empty stack Funcs is at 1
    // and Windows at 2.
    const int funcs = lua_gettop(L) - 1;
    const int tables = funcs + 1;
    ResetTicks();
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        for (int i = 1; i <= WINDOWS; ++i) {
            // Pushes the function, then tick's four arguments: the window table as self, -1 as
            // sender, and the two times. tick uses only self and dt.
            lua_rawgeti(L, funcs, i);
            lua_rawgeti(L, tables, i);
            lua_pushnumber(L, -1);
            lua_pushnumber(L, 0.016);
            lua_pushnumber(L, 0.016);
            // lua_pcall removes the function and its arguments. Success leaves nothing, as no
            // results are asked for; an error leaves one message, which is popped so the stack
            // does not grow over the run.
            if (lua_pcall(L, 4, 0, 0) != 0)
                lua_pop(L, 1);
        }
    }
    lua_pop(L, 2);
    g_pcallCalls = TicksPerFrame(state);
}

BENCHMARK(NewFrameEvent)->Name("EV_NEW_FRAME to 200 windows");
BENCHMARK(BarePcall)->Name("bare lua_pcall x200");

} // namespace

// Whether one new-frame event reaches every window's script (a bench that delivers
// nothing would measure nothing).
bool EveryWindowIsCalled()
{
    Setup& s = Get();
    s.server->RunString("for i = 1, 200 do Windows[i].t = 0 end", "bench");
    Variant p0;
    Variant p1;
    // 1.0 is exact in floating point, so the script can test t == 1. A window called twice would
    // reach 2 and, like one never called, would not be counted.
    p0.SetFloat(1.0f);
    p1.SetFloat(1.0f);
    s.ui->GetEvents()->Post(DELIVER_IMMEDIATE, EV_NEW_FRAME, UI_HANDLE_NONE, UI_HANDLE_NONE, p0, p1);
    s.server->RunString("CALLED = 0 for i = 1, 200 do if Windows[i].t == 1 then CALLED = CALLED + 1 end end", "bench");
    lua_State* L = s.server->GetState();
    lua_getglobal(L, "CALLED");
    const int called = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 1);
    return called == WINDOWS;
}

int main(int argc, char** argv)
{
    // Comes before the timing, and also builds the shared setup through Get.
    if (!EveryWindowIsCalled()) {
        std::fprintf(stderr, "bench_ui: the new-frame event does not reach every window's script\n");
        return 1;
    }
    bench::RatioReporter reporter;
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    // These strings must equal the names given to the two benchmarks at registration, not the C++
    // function names.
    reporter.PrintVerdict("EV_NEW_FRAME to 200 windows / bare lua_pcall", "EV_NEW_FRAME to 200 windows",
                          "bare lua_pcall x200", 1.5, bench::SameCount("window ticks a frame", g_eventCalls, g_pcallCalls));
    // The windows were loaded from script tables, so the UI manager goes before the script server.
    UiManager::Destroy();
    Get().server->Shutdown();
    benchmark::Shutdown();
    return bench::ExitCode();
}
