// Particle updates, in one run: 100 effect instances, each one system fed by an omni
// emitter of 1,000 particles per second living 1 s (about 1,000 live particles each),
// updated at 1/60 s per frame, against a plain loop over plain arrays that emits with
// the same draws of the same generator, integrates and compacts the dead in place.
// After the runs it prints particles per second of both, their ratio (aim: at least 0.8)
// and the heap allocations per frame after warm-up (aim: 0).
//
//     bench_particles [--benchmark_min_time=0.5]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "BenchSupport.h"
#include "engine/ParticleEffect.h"
#include "engine/ParticleEffectInstance.h"
#include "engine/ParticleSystem.h"
#include "engine/ParticlesStorage.h"
#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "kernel/Lexan.h"
#include "kernel/Memory.h"
#include "kernel/Random.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"

namespace {

using namespace zel;

constexpr u32 INSTANCES = 100;
constexpr float FRAME = 1.0f / 60.0f;
constexpr float RATE = 1000.0f;
constexpr float SPEED = 3.0f;
const char kEffect[] = "effect { system a { lifetime 1 move_type free } omni_emitter e { rate 1000 velocity 3 } "
                       "binders { e a } }";

ParticleEffect* g_effect = nullptr;
std::vector<ParticleEffectInstance*> g_instances;

// The peer: the same work on plain arrays.
struct PlainSystem {
    std::vector<Particle> particles;
    float remainder = 0.0f;
};
std::vector<PlainSystem> g_plain;

void PlainFrame(PlainSystem& s)
{
    const float x = RATE * FRAME + s.remainder;
    const float whole = std::floor(x);
    s.remainder = x - whole;
    const u32 n = static_cast<u32>(whole);
    for (u32 i = 0; i < n && s.particles.size() < PARTICLE_LIST_MAX; ++i) {
        Particle p{};
        p.lifetime = 1.0f + static_cast<float>(Rand()) * 0.0f;
        const float z = static_cast<float>(Rand()) * PARTICLE_RAND_SCALE2 - 1.0f;
        const float y = static_cast<float>(Rand()) * PARTICLE_RAND_SCALE2 - 1.0f;
        const float xx = static_cast<float>(Rand()) * PARTICLE_RAND_SCALE2 - 1.0f;
        const Vec3 d = Vec3(xx, y, z) / std::sqrt(xx * xx + y * y + z * z + 1.1920929e-07f);
        const float speed = SPEED + static_cast<float>(Rand()) * 0.0f;
        p.velocity = d * speed;
        s.particles.push_back(p);
    }
    size_t write = 0;
    for (size_t i = 0; i < s.particles.size(); ++i) {
        Particle& p = s.particles[i];
        p.age += FRAME / p.lifetime;
        p.velocity += p.acceleration * FRAME;
        p.position += p.velocity * FRAME;
        p.acceleration = Vec3();
        if (p.age < 1.0f)
            s.particles[write++] = p;
    }
    s.particles.resize(write);
}

void Build()
{
    rend::InitWith(std::make_unique<gfx::NullGfxSystem>());
    rend::CreateDevice(gfx::WindowHandle{}, 1024, 768, false);
    ParticlesStorage::Create();
    g_effect = new ParticleEffect;
    Lexan lexer;
    lexer.OpenBuffer(kEffect, static_cast<u32>(std::strlen(kEffect)), "bench.fx", LexanFlags::PathNames);
    g_effect->Parse(lexer, "bench.fx");
    lexer.Close();
    for (u32 i = 0; i < INSTANCES; ++i) {
        auto* inst = new ParticleEffectInstance;
        inst->Init(g_effect, -1, Matrix4::Translation(Vec3(float(i), 0, 0)), 1e9f);
        g_instances.push_back(inst);
    }
    g_plain.resize(INSTANCES);
    for (PlainSystem& s : g_plain)
        s.particles.reserve(PARTICLE_LIST_MAX);
    // Warm up to the steady state (2 s).
    for (int f = 0; f < 120; ++f) {
        for (ParticleEffectInstance* inst : g_instances)
            inst->Update(FRAME);
        for (PlainSystem& s : g_plain)
            PlainFrame(s);
    }
}

u64 Allocations()
{
    MemoryManager* global = Kernel::Get()->GetGlobalHeap();
    return global ? global->GetStats().allocations : 0;
}

double g_allocationsPerFrame = -1.0;

void BM_EffectInstances(benchmark::State& state)
{
    const u64 before = Allocations();
    u64 frames = 0;
    u64 particles = 0;
    for (auto _ : state) {
        for (ParticleEffectInstance* inst : g_instances) {
            inst->Update(FRAME);
            particles += inst->GetParticleCount();
        }
        ++frames;
    }
    g_allocationsPerFrame = frames ? double(Allocations() - before) / double(frames) : 0.0;
    state.SetItemsProcessed(static_cast<i64>(particles));
}

void BM_PlainArrays(benchmark::State& state)
{
    u64 particles = 0;
    for (auto _ : state) {
        for (PlainSystem& s : g_plain) {
            PlainFrame(s);
            particles += s.particles.size();
        }
    }
    state.SetItemsProcessed(static_cast<i64>(particles));
}

BENCHMARK(BM_EffectInstances)->Iterations(1000);
BENCHMARK(BM_PlainArrays)->Iterations(1000);

} // namespace

int main(int argc, char** argv)
{
    Kernel::Get();
    CVarRegistry::RegisterStatic();
    LexanPools::Create();
    Build();
    bench::RatioReporter reporter;
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    const double ours = reporter.Time("BM_EffectInstances/iterations:1000");
    const double peer = reporter.Time("BM_PlainArrays/iterations:1000");
    std::printf("\n");
    if (ours > 0.0 && peer > 0.0)
        std::printf("particles per second, ours / plain loop: %.2f (aim: at least 0.8)\n", peer / ours);
    std::printf("heap allocations per frame after warm-up (aim: 0): %.3f\n", g_allocationsPerFrame);
    for (ParticleEffectInstance* inst : g_instances)
        delete inst;
    delete g_effect;
    ParticlesStorage::Destroy();
    rend::Shutdown();
    benchmark::Shutdown();
    return 0;
}
