// Costs of the script binding against the bare Lua API, in one run:
//   - a ScriptDict float read by name against lua_getfield on a table already on the stack,
//   - a method call through the class dispatcher (obj:GetSpeed()) against a bare
//     lua_CFunction doing the same work (GetSpeedBare(obj)), both called 1000 times from
//     a script loop,
//   - Vec3 arithmetic (v = v + w * 0.5) in a script loop of 1000 steps.
// After the runs the program prints the ratios of the first two pairs with their aims: at
// most 1.3 for the read, at most 2.0 for the method call. The script debugger's costs
// (ScriptDebuggerBench.cpp) run and print their ratios in the same program.
//
//     bench_script [--benchmark_min_time=1]
#include <benchmark/benchmark.h>

#include <cstdio>

#include <lua.hpp>

#include "BenchSupport.h"

#include <map>
#include <string>
#include "kernel/ClassRegistry.h"
#include "kernel/Kernel.h"
#include "script/ScriptObject.h"
#include "script/ScriptServer.h"

namespace {

using namespace zel;

constexpr int CALLS_PER_LOOP = 1000;

class BenchCar : public zelUnk {
public:
    static ClassDesc s_classDesc;
    BenchCar() { SetClassDesc(&s_classDesc); }
    float speed = 12.5f;
};

int Car_GetSpeed(IScriptCall& call)
{
    auto* car = static_cast<BenchCar*>(call.GetObject(0, &BenchCar::s_classDesc));
    call.PushFloat(car ? car->speed : 0.0f);
    return 1;
}

const ScriptMethodRecord g_carMethods[] = {
    {"GetSpeed", &Car_GetSpeed, "float", "void", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

ClassDesc BenchCar::s_classDesc = {"BenchCar", sizeof(BenchCar), nullptr, nullptr, &zelUnk::s_classDesc,
                                   -1,         -1,               0xFFFFFFFFu, g_carMethods};

// The same work without the binding: the object pointer out of the userdata, one number back.
int GetSpeedBare(lua_State* L)
{
    auto* car = *static_cast<BenchCar**>(lua_touserdata(L, 1));
    lua_pushnumber(L, car ? car->speed : 0.0f);
    return 1;
}

struct Scripts {
    Scripts()
    {
        Kernel::Get();
        ClassRegistry::Init();
        ClassRegistry::Register(&BenchCar::s_classDesc);
        server = ScriptServer::Get();
        server->Initialize();
        L = server->GetState();
        ScriptServer::PushObject(L, &car);
        lua_setglobal(L, "Car");
        lua_pushcfunction(L, &GetSpeedBare);
        lua_setglobal(L, "GetSpeedBare");
        server->RunString("Def = { speed = 12.5, mass = 1200, name = 'truck' }\n"
                          "function MethodLoop() local c, s = Car, 0 for i = 1, 1000 do s = s + c:GetSpeed() end return s end\n"
                          "function BareLoop() local c, f, s = Car, GetSpeedBare, 0 for i = 1, 1000 do s = s + f(c) end "
                          "return s end\n"
                          "function VectorLoop()\n"
                          "  local v, w = Vec3(1, 2, 3), Vec3(0.5, 0.5, 0.5)\n"
                          "  for i = 1, 1000 do v = v + w * 0.5 end\n"
                          "  return v\n"
                          "end\n",
                          "bench");
        server->Globals().GetDict("Def", def);
    }
    BenchCar car;
    ScriptServer* server = nullptr;
    lua_State* L = nullptr;
    ScriptDict def;
};

Scripts& Get()
{
    static Scripts scripts;
    return scripts;
}

// What each side read or summed in its last iteration: both must agree.
double g_dictValue = 0, g_rawValue = 0;
std::map<std::string, double> g_loopResults;

void DictGetFloat(benchmark::State& state)
{
    Scripts& s = Get();
    float value = 0.0f;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        s.def.GetFloat("speed", value);
        benchmark::DoNotOptimize(value);
    }
    g_dictValue = value;
}

void RawGetField(benchmark::State& state)
{
    Scripts& s = Get();
    lua_State* L = s.L;
    s.def.Push(L);
    float value = 0.0f;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        lua_getfield(L, -1, "speed");
        if (lua_isnumber(L, -1))
            value = static_cast<float>(lua_tonumber(L, -1));
        lua_pop(L, 1);
        benchmark::DoNotOptimize(value);
    }
    lua_pop(L, 1);
    g_rawValue = value;
}

// Runs a global script function once per iteration.
void RunLoop(benchmark::State& state, const char* function)
{
    Scripts& s = Get();
    lua_State* L = s.L;
    double result = 0.0;
    const bool peer = std::string(function) == "BareLoop";
    for (auto _ : zel::bench::Timed(state, peer ? zel::bench::Side::Peer : zel::bench::Side::Ours)) {
        lua_getglobal(L, function);
        lua_call(L, 0, 1);
        result = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : 0.0;
        lua_pop(L, 1);
    }
    g_loopResults[function] = result;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * CALLS_PER_LOOP);
}

void MethodCall(benchmark::State& state)
{
    RunLoop(state, "MethodLoop");
}

void BareCFunction(benchmark::State& state)
{
    RunLoop(state, "BareLoop");
}

void Vec3Arithmetic(benchmark::State& state)
{
    RunLoop(state, "VectorLoop");
}

BENCHMARK(DictGetFloat)->Name("ScriptDict::GetFloat");
BENCHMARK(RawGetField)->Name("lua_getfield");
BENCHMARK(MethodCall)->Name("method call x1000");
BENCHMARK(BareCFunction)->Name("bare lua_CFunction x1000");
BENCHMARK(Vec3Arithmetic)->Name("Vec3 v = v + w * 0.5 x1000");

} // namespace

namespace zel::bench {
// The script debugger's ratios (ScriptDebuggerBench.cpp).
void PrintDebuggerRatios(const RatioReporter& reporter);
} // namespace zel::bench

int main(int argc, char** argv)
{
    bench::RatioReporter reporter;
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    reporter.PrintVerdict("ScriptDict::GetFloat / lua_getfield", "ScriptDict::GetFloat", "lua_getfield", 1.3,
                          bench::SameCount("speed read (x1000)", g_dictValue * 1000, g_rawValue * 1000));
    reporter.PrintVerdict("method call / bare lua_CFunction", "method call x1000", "bare lua_CFunction x1000", 2.0,
                          bench::SameCount("sum of 1,000 speeds", g_loopResults["MethodLoop"],
                                           g_loopResults["BareLoop"]));
    bench::PrintDebuggerRatios(reporter);
    Get().def.Release();
    Get().server->Shutdown();
    benchmark::Shutdown();
    return bench::ExitCode();
}
