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

constexpr int WINDOWS = 200;

struct Setup {
    ScriptServer* server = nullptr;
    UiManager* ui = nullptr;
    int funcsRef = LUA_NOREF;
    int tablesRef = LUA_NOREF;
};

Setup& Get()
{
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
        for (int i = 0; i < WINDOWS; ++i) {
            const i32 h = r.ui->CreateUiObj("Wnd", true, -1);
            Wnd* w = r.ui->GetWnd(h);
            ScriptDict t;
            windows.GetDictByIndex(i, t);
            w->LoadFromScript(t, "bench");
            r.ui->SubscribeUiObjOnEvent(h, EV_NEW_FRAME);
        }
        lua_getglobal(L, "Funcs");
        r.funcsRef = luaL_ref(L, LUA_REGISTRYINDEX);
        lua_getglobal(L, "Windows");
        r.tablesRef = luaL_ref(L, LUA_REGISTRYINDEX);
        return r;
    }();
    return s;
}

void NewFrameEvent(benchmark::State& state)
{
    Setup& s = Get();
    Variant p0;
    Variant p1;
    p0.SetFloat(0.016f);
    p1.SetFloat(0.016f);
    for (auto _ : state)
        s.ui->GetEvents()->Post(DELIVER_IMMEDIATE, EV_NEW_FRAME, UI_HANDLE_NONE, UI_HANDLE_NONE, p0, p1);
}

void BarePcall(benchmark::State& state)
{
    Setup& s = Get();
    lua_State* L = s.server->GetState();
    lua_rawgeti(L, LUA_REGISTRYINDEX, s.funcsRef);
    lua_rawgeti(L, LUA_REGISTRYINDEX, s.tablesRef);
    const int funcs = lua_gettop(L) - 1;
    const int tables = funcs + 1;
    for (auto _ : state) {
        for (int i = 1; i <= WINDOWS; ++i) {
            lua_rawgeti(L, funcs, i);
            lua_rawgeti(L, tables, i);
            lua_pushnumber(L, -1);
            lua_pushnumber(L, 0.016);
            lua_pushnumber(L, 0.016);
            if (lua_pcall(L, 4, 0, 0) != 0)
                lua_pop(L, 1);
        }
    }
    lua_pop(L, 2);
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
    if (!EveryWindowIsCalled()) {
        std::fprintf(stderr, "bench_ui: the new-frame event does not reach every window's script\n");
        return 1;
    }
    bench::RatioReporter reporter;
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    const double a = reporter.Time("EV_NEW_FRAME to 200 windows");
    const double b = reporter.Time("bare lua_pcall x200");
    if (a > 0.0 && b > 0.0)
        std::printf("\nEV_NEW_FRAME to 200 windows / bare lua_pcall x200: %.2f (aim: at most 1.5)\n", a / b);
    UiManager::Destroy();
    Get().server->Shutdown();
    benchmark::Shutdown();
    return 0;
}
