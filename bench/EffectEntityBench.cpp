// Effect entities in the update pass: 2,000 of them, 1,800 with their effect ended (out of
// the update table), the other 200 playing a looped puff, updated by
// EntityContainer::UpdateEntities; against the same 200 effect instances updated
// free-standing in the loop the particle storage runs for its spawned effects (the live
// test, then ParticleEffectInstance::Update). The difference is the entity's share:
// the update table, the liveness test and the call through the entity. Aim: at most 1.15,
// no heap allocation per frame. Built on its first run, which empties the container.
//
// Every frame of either side starts by restoring the emitters' budget of new particles per
// frame, as the engine's frame does (ParticlesStorage::UpdateEffects): without it the
// budget runs out in the warm-up and both sides update empty systems.
//
// The printed ratio comes from the paired run: each iteration updates both sides once, in
// alternating order, and times each with the steady clock; frames that a side took more
// than four times its median (the process was preempted) are left out of both sums. Two
// separate runs of a shared machine drift apart by more than the difference measured.
#include "EffectEntityBench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/ParticleEffect.h"
#include "engine/ParticleEffectInstance.h"
#include "engine/ParticleEmitter.h"
#include "engine/ParticlesStorage.h"
#include "EntityBenchWorld.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "kernel/Kernel.h"
#include "kernel/Lexan.h"
#include "kernel/Memory.h"

namespace zel::ai::effectbench {

namespace {

constexpr u32 ENTITIES = 2000;
constexpr u32 LIVE = 200;
constexpr float FRAME = 0.016f;
const char* EFFECT = "effect { cycle_time 1 system puff { lifetime 1 move_type free } "
                     "omni_emitter source { rate 20 velocity 3 } binders { source puff } }";

struct World {
    std::unique_ptr<ParticleEffect> effect;
    std::vector<std::unique_ptr<ParticleEffectInstance>> free;
    u32 updating = 0;
    bool ok = false;
};
World* g_world = nullptr;
double g_allocationsPerFrame = -1.0;
double g_pairedRatio = -1.0;
u64 g_pairedFrames = 0;
u64 g_pairedDropped = 0;
u32 g_entityParticles = 0, g_freeParticles = 0; // live particles after the paired run
double g_work[2] = {0, 0}; // particle updates each side's paired frames did
// Frame times of the paired run, nanoseconds; made before it so that it allocates nothing.
constexpr size_t PAIRED_CAPACITY = size_t(1) << 18;
std::vector<float> g_oursTimes;
std::vector<float> g_peerTimes;

// A frame's start for the particles, as the game's frame makes it: the emission budget
// and the particle work budget renewed (the storage's update ends each frame so; without
// it the work budget spent by earlier frames refuses every later update).
void StartParticleFrame()
{
    ParticleEffectInstance::NewFrame();
    Emitter::ResetFrameBudget();
}

u64 Allocations()
{
    MemoryManager* global = Kernel::Get()->GetGlobalHeap();
    return global ? global->GetStats().allocations : 0;
}

// The 2,000 effect entities, warmed up to their steady particle count.
bool FillEffects()
{
    EntityContainer* c = EntityContainer::Get();
    ParticleEffect* def = g_world->effect.get();
    for (u32 i = 0; i < ENTITIES; ++i) {
        EffectEntity* e = EffectEntity::Create();
        if (!e || c->AddEntity(e) == ENTITY_ID_NONE)
            return false;
        const Matrix4 at = Matrix4::Translation(Vec3(float(i % 50), 0.0f, float(i / 50)));
        e->SetWorldMatrix(at);
        if (!e->m_effect.Init(def, -1, at, 1e6f))
            return false;
        e->Start(false);
        if (i % (ENTITIES / LIVE) != 0)
            e->StopImmediately(); // ended: leaves the table at its next update
    }
    for (int f = 0; f < 120; ++f) {
        StartParticleFrame();
        c->UpdateEntities(FRAME);
    }
    // The ended ones have left the update table; the pass walks the live ones only.
    u32 updating = 0;
    EntityInnerContainer& table = c->GetUpdateTable();
    for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next)
        ++updating;
    g_world->updating = updating;
    return true;
}

// The effect and the free-standing instances, once.
bool Build()
{
    g_world = new World;
    if (!EntityContainer::Get() || !ParticlesStorage::Create())
        return false;
    auto effect = std::make_unique<ParticleEffect>();
    Lexan lexer;
    if (!lexer.OpenBuffer(EFFECT, u32(std::char_traits<char>::length(EFFECT)), "bench.fx", LexanFlags::PathNames) ||
        !effect->Parse(lexer, "bench.fx"))
        return false;
    lexer.Close();
    g_world->effect = std::move(effect);
    ParticleEffect* def = g_world->effect.get();
    for (u32 i = 0; i < LIVE; ++i) {
        g_world->free.push_back(std::make_unique<ParticleEffectInstance>());
        if (!g_world->free.back()->Init(def, -1, Matrix4::Translation(Vec3(float(i), 0.0f, 0.0f)), 1e6f))
            return false;
        g_world->free.back()->Start(false);
    }
    // Warmed up as long as the entities are.
    for (int f = 0; f < 120; ++f) {
        StartParticleFrame();
        for (auto& inst : g_world->free)
            inst->Update(FRAME);
    }
    g_world->ok = true;
    return true;
}

bool Ready(benchmark::State& state)
{
    if (!g_world)
        Build();
    if (g_world->ok && !benchworld::Claim(benchworld::Owner::Effects, &FillEffects))
        g_world->ok = false;
    if (!g_world->ok)
        state.SkipWithError("the effect entities could not be made");
    return g_world->ok;
}

void BM_EffectEntities(benchmark::State& state)
{
    if (!Ready(state))
        return;
    EntityContainer* c = EntityContainer::Get();
    const u64 before = Allocations();
    u64 frames = 0;
    for (auto _ : bench::Timed(state, bench::Side::Ours)) {
        StartParticleFrame();
        c->UpdateEntities(FRAME);
        ++frames;
    }
    g_allocationsPerFrame = frames ? double(Allocations() - before) / double(frames) : 0.0;
    state.SetItemsProcessed(state.iterations() * i64(LIVE));
}

// The storage's pass over its spawned effects.
void UpdateFreeStanding()
{
    StartParticleFrame();
    for (auto& inst : g_world->free)
        if (inst->playing || inst->distanceSuspended || inst->GetParticleCount() > 0)
            inst->Update(FRAME);
    benchmark::ClobberMemory();
}

void BM_FreeStandingInstances(benchmark::State& state)
{
    if (!Ready(state))
        return;
    for (auto _ : bench::Timed(state, bench::Side::Peer))
        UpdateFreeStanding();
    state.SetItemsProcessed(state.iterations() * i64(LIVE));
}

float Median(std::vector<float> v)
{
    if (v.empty())
        return 0.0f;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

void BM_EffectEntitiesPaired(benchmark::State& state)
{
    if (!Ready(state))
        return;
    using Clock = std::chrono::steady_clock;
    EntityContainer* c = EntityContainer::Get();
    g_oursTimes.clear();
    g_peerTimes.clear();
    g_oursTimes.reserve(PAIRED_CAPACITY);
    g_peerTimes.reserve(PAIRED_CAPACITY);
    bool oursFirst = true;
    const bool oursEmpty = bench::Emptied(bench::Side::Ours), peerEmpty = bench::Emptied(bench::Side::Peer);
    // The particle updates a side's frame did: each side's frame starts a work frame.
    g_work[0] = g_work[1] = 0;
    for (auto _ : state) {
        ParticleEffectInstance::NewFrame(); // the work counted below is this side's alone
        const Clock::time_point a = Clock::now();
        if (oursFirst) {
            if (!oursEmpty) {
                StartParticleFrame();
                c->UpdateEntities(FRAME);
            }
        } else if (!peerEmpty)
            UpdateFreeStanding();
        const Clock::time_point b = Clock::now();
        g_work[oursFirst ? 0 : 1] += double(ParticleEffectInstance::GetFrameWork());
        ParticleEffectInstance::NewFrame();
        if (oursFirst) {
            if (!peerEmpty)
                UpdateFreeStanding();
        } else if (!oursEmpty) {
            StartParticleFrame();
            c->UpdateEntities(FRAME);
        }
        const Clock::time_point d = Clock::now();
        g_work[oursFirst ? 1 : 0] += double(ParticleEffectInstance::GetFrameWork());
        const float first = float(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count());
        const float second = float(std::chrono::duration_cast<std::chrono::nanoseconds>(d - b).count());
        if (g_oursTimes.size() < PAIRED_CAPACITY) {
            g_oursTimes.push_back(oursFirst ? first : second);
            g_peerTimes.push_back(oursFirst ? second : first);
        }
        oursFirst = !oursFirst;
    }
    const float oursLimit = 4.0f * Median(g_oursTimes);
    const float peerLimit = 4.0f * Median(g_peerTimes);
    double ours = 0.0;
    double peer = 0.0;
    g_pairedFrames = g_oursTimes.size();
    g_pairedDropped = 0;
    for (size_t i = 0; i < g_oursTimes.size(); ++i) {
        if (g_oursTimes[i] > oursLimit || g_peerTimes[i] > peerLimit) {
            ++g_pairedDropped;
            continue;
        }
        ours += g_oursTimes[i];
        peer += g_peerTimes[i];
    }
    g_pairedRatio = peer > 0.0 ? ours / peer : -1.0;

    // The populations both sides updated, before any later benchmark changes the container.
    g_entityParticles = CountEffectEntityParticles();
    g_freeParticles = 0;
    for (auto& inst : g_world->free)
        g_freeParticles += inst->GetParticleCount();
    state.SetItemsProcessed(state.iterations() * i64(2 * LIVE));
}

} // namespace

void RegisterEffects()
{
    // At run time, so that they follow every statically registered benchmark.
    benchmark::RegisterBenchmark("BM_EffectEntities", &BM_EffectEntities);
    benchmark::RegisterBenchmark("BM_FreeStandingInstances", &BM_FreeStandingInstances);
    benchmark::RegisterBenchmark("BM_EffectEntitiesPaired", &BM_EffectEntitiesPaired);
}

void PrintEffects(bench::RatioReporter& reporter)
{
    (void)reporter; // the figure is the paired run's, measured by the program itself
    bench::Check check{"the effect entities were not made", false};
    if (g_world && g_world->ok) {
        // Both sides emit at the same rate, but each also ran its own benchmark's number of
        // frames, so their emitters may stand at different phases: a particle born exactly
        // one lifetime ago is alive on one side and gone on the other. The counts agree to
        // one particle an effect.
        const double onePerEffect = g_freeParticles ? double(LIVE) / double(g_freeParticles) : 0.0;
        check = bench::Both(bench::SameCount("particle updates by the paired frames (within 2%)", g_work[0], g_work[1],
                                             0.02),
                            bench::SameCount("live particles", g_entityParticles, g_freeParticles, onePerEffect));
        if (g_world->updating != LIVE)
            check = bench::Check{check.text + ", but " + std::to_string(g_world->updating) +
                                     " effect entities in the update table", false};
        else
            check.text += ", " + std::to_string(LIVE) + " effects updated a frame on both sides";
    }
    bench::Verdict v = bench::RatioVerdict("effect entities update / free-standing instances (paired frames)",
                                           g_pairedRatio > 0.0 ? g_pairedRatio : 0.0, g_pairedRatio > 0.0 ? 1.0 : 0.0,
                                           1.15, check.text, check.held);
    bench::PrintVerdict(v);
    bench::PrintValueVerdict("effect entities heap allocations", g_allocationsPerFrame, 0.0, "allocs/frame", check);
}

void FreeEffects()
{
    if (EntityContainer* c = EntityContainer::Get())
        c->Clear();
    benchworld::Forget();
    if (g_world)
        g_world->free.clear();
    g_oursTimes = {};
    g_peerTimes = {};
    ParticlesStorage::Destroy();
    delete g_world;
    g_world = nullptr;
}

} // namespace zel::ai::effectbench
