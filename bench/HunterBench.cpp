// The hunters' row of bench_monsters: 64 hunters on their generated model in two hostile
// groups, standing in pairs 1.2 m apart among 16 boxes, clawing and biting each other for
// 600 frames at 60 fps (health high enough that nobody dies). The peer is a plain loop that
// makes, each frame, as many line traces between hunters' eyes and as many claw-box
// overlaps as the recorded run made in that frame, and the frame's physics step. Aims:
// ours at most 2 x the peer, no
// heap allocation per frame. The row shares the physics scene of the other rows and runs
// with only its own monsters in the AI manager.
#include "HunterBench.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/ModelManager.h"
#include "game/Ondrava/AIManager.h"
#include "game/Ondrava/AISoundPool.h"
#include "game/Ondrava/Hunter.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/Str.h"
#include "kernel/Memory.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "physics/TraceHelpers.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "game/entities/DebugPrimitives.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

constexpr u32 HUNTERS = 64;
constexpr u32 HUNTER_BOXES = 16;
constexpr int HUNTER_FRAMES = 600;
constexpr float HB_DT = 1.0f / 60.0f;
constexpr float HUNTER_FIELD_Z = 70.0f;

struct HunterWorld {
    std::vector<Hunter*> hunters;
    std::vector<BaseMonster*> row;
    std::vector<PhysicsActor*> boxes;
    std::vector<u32> raysPerFrame;
    std::vector<u32> overlapsPerFrame;
    double allocations = 0.0;
    std::string check;  // what the recorded run did, for the verdict line
    u64 recorded = 0;   // traces and overlaps it made
    u32 hits = 0;
    std::string folder;
};
HunterWorld* g_hunters = nullptr;

u64 HunterAllocations()
{
    MemoryManager* global = Kernel::Get()->GetGlobalHeap();
    return global ? global->GetStats().allocations : 0;
}

void HunterFrame()
{
    EntityContainer::s_frameTime = HB_DT;
    EntityContainer::s_time += HB_DT;
    for (Hunter* h : g_hunters->hunters)
        h->Update();
    AIManager* manager = AIManager::Get();
    if (EntityContainer::s_time > manager->GetLastUpdateTime() + AI_MANAGER_PERIOD)
        manager->Update();
    AISoundPool::Get()->Update(EntityContainer::s_time);
    PhysicsWorld::Update(HB_DT);
}

void BM_HunterFrames(benchmark::State& state)
{
    RegisterOnly(g_hunters->row);
    for (auto _ : state) {
        for (int f = 0; f < HUNTER_FRAMES; ++f)
            HunterFrame();
    }
}

void BM_HunterPeer(benchmark::State& state)
{
    RegisterOnly(g_hunters->row);
    const std::vector<Hunter*>& hs = g_hunters->hunters;
    const size_t frames = g_hunters->raysPerFrame.size();
    u32 at = 0;
    const Vec3 half(0.1f, 0.1f, 0.3f);
    for (auto _ : state) {
        for (int f = 0; f < HUNTER_FRAMES; ++f) {
            const u32 rays = g_hunters->raysPerFrame[size_t(f) % frames];
            const u32 overlaps = g_hunters->overlapsPerFrame[size_t(f) % frames];
            for (u32 k = 0; k < rays; ++k, ++at) {
                Hunter* a = hs[at % hs.size()];
                Hunter* b = hs[(at * 7 + 13) % hs.size()];
                TraceResult r;
                TraceHelpers::TraceLineIgnoreEntity(a->GetEyePos(), b->GetEyePos(), r, 3, 3, a);
                benchmark::DoNotOptimize(r.hitCount);
            }
            for (u32 k = 0; k < overlaps; ++k, ++at) {
                Hunter* a = hs[at % hs.size()];
                const Matrix4 claw = Matrix4::Translation(a->GetPosition() + Vec3(0.0f, 0.3f, -0.6f));
                OverlapResult found;
                PhysicsShared::OverlapBox(DebugPrimitives::BoxFromAabb(-half, half, claw), 2, 0x40001, true, found);
                benchmark::DoNotOptimize(found.count);
            }
            PhysicsWorld::Update(HB_DT); // the frame's physics step, as the hunters' frame has
        }
    }
}

BENCHMARK(BM_HunterFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HunterPeer)->Unit(benchmark::kMillisecond);

// Blows dealt so far: the hunters' lost health.
float HunterDamageTaken()
{
    float lost = 0.0f;
    for (Hunter* h : g_hunters->hunters)
        lost += h->m_maxHealth - h->m_health;
    return lost;
}

} // namespace

bool BuildHunterWorld()
{
    g_hunters = new HunterWorld();
    // The hunter's model comes from the generated data beside the shipped data.
    const std::string source = BRAKMOR_SOURCE_DIR;
    g_hunters->folder = (std::filesystem::temp_directory_path() / ("bench_hunters_" + std::to_string(::getpid()))).string();
    std::error_code ec;
    std::filesystem::create_directories(g_hunters->folder, ec);
    const std::string list = g_hunters->folder + "/DataSources.txt";
    if (FILE* f = std::fopen(list.c_str(), "w")) {
        std::fprintf(f, "%s/data/gamedata\n%s/data_gen\n", source.c_str(), source.c_str());
        std::fclose(f);
    }
    if (!FileServer::Get()->Initialize(list.c_str()))
        return false;
    // The game's own null device: it counts calls and keeps no call text nor constants.
    if (!rend::InitWith(gfx::CreateSystem(gfx::Backend::Null)) ||
        !rend::CreateDevice(gfx::WindowHandle{}, 64, 64, false))
        return false;
    rend::MaterialManager::Get()->LoadPatterns();
    if (!ModelManager::Get())
        ModelManager::Create();
    if (!ScriptServer::Get()->RunString(
            "Def.HA = { class = 'Hunter', model = 'models/characters/hunter', relationship_group = 4,"
            "  health = 1000000, eye_bone = 'eyes', left_claw = 'claw_l', right_claw = 'claw_r', damage = 8,"
            "  attack_dist = 1.6, flee_dist = 0.3, melee_evade = 0, range_evade = 0, time_between_attacks = 1 }"
            "Def.HB = {} for k, v in pairs(Def.HA) do Def.HB[k] = v end Def.HB.relationship_group = 5",
            "bench hunters"))
        return false;
    EntityDefs::Get()->LoadDefsTable();
    for (u32 i = 0; i < HUNTER_BOXES; ++i)
        g_hunters->boxes.push_back(PhysicsShared::CreateBoxActor(
            nullptr, Vec3(0.5f, 0.5f, 0.5f),
            Matrix4::Translation(Vec3(float(i % 8) * 8.0f - 26.0f, 0.5f, HUNTER_FIELD_Z + float(i / 8) * 8.0f + 2.0f)),
            nullptr, true));
    // 32 pairs on a grid of 8 by 4, 4 m apart; in each pair an A faces a B 1.2 m in front.
    for (u32 p = 0; p < HUNTERS / 2; ++p) {
        const Vec3 at(float(p % 8) * 8.0f - 30.0f, 0.1f, HUNTER_FIELD_Z + float(p / 8) * 4.0f);
        for (int side = 0; side < 2; ++side) {
            BaseEntity* e = EntityContainer::Get()->SpawnEntity(side == 0 ? "HA" : "HB", nullptr);
            if (!e || !IsGameClass(e, GameClass::Hunter))
                return false;
            auto* h = static_cast<Hunter*>(e);
            h->SetPositionDirection(at + Vec3(0.0f, 0.0f, side == 0 ? 0.0f : -1.2f),
                                    Vec3(0.0f, 0.0f, side == 0 ? -1.0f : 1.0f));
            h->CreatePhysics();
            g_hunters->hunters.push_back(h);
            g_hunters->row.push_back(h);
        }
    }
    return true;
}

void RecordHunterRun()
{
    RegisterOnly(g_hunters->row);
    // Room for the records first: their growth is no allocation of the frames.
    g_hunters->raysPerFrame.reserve(HUNTER_FRAMES);
    g_hunters->overlapsPerFrame.reserve(HUNTER_FRAMES);
    for (int f = 0; f < 60; ++f)
        HunterFrame();
    const float lostBefore = HunterDamageTaken();
    const u64 before = HunterAllocations();
    for (int f = 0; f < HUNTER_FRAMES; ++f) {
        TraceHelpers::Counters() = TraceCounters();
        PhysicsShared::OverlapCount() = 0;
        HunterFrame();
        const TraceCounters& c = TraceHelpers::Counters();
        g_hunters->raysPerFrame.push_back(c.lineTraces + c.visibilityTests);
        g_hunters->overlapsPerFrame.push_back(PhysicsShared::OverlapCount());
    }
    g_hunters->allocations = double(HunterAllocations() - before) / double(HUNTER_FRAMES);
    u64 rays = 0, overlaps = 0;
    for (size_t f = 0; f < g_hunters->raysPerFrame.size(); ++f) {
        rays += g_hunters->raysPerFrame[f];
        overlaps += g_hunters->overlapsPerFrame[f];
    }
    u32 engaged = 0;
    for (Hunter* h : g_hunters->hunters)
        engaged += h->HasEnemy();
    g_hunters->check = Format("%u hunters, %u with an enemy, %.0f health dealt in the recorded run; the same %.1f "
                              "line traces and %.1f overlaps a frame replayed, physics stepped alike",
                              HUNTERS, engaged, double(HunterDamageTaken() - lostBefore), double(rays) / HUNTER_FRAMES,
                              double(overlaps) / HUNTER_FRAMES);
    g_hunters->recorded = rays + overlaps;
}

void PrintHunterRatios(bench::RatioReporter& reporter)
{
    if (!g_hunters)
        return;
    reporter.PrintVerdict("hunter frames / their traces and overlaps", "BM_HunterFrames", "BM_HunterPeer", 2.0,
                          g_hunters->check, g_hunters->recorded > 0);
    bench::PrintVerdict({"hunter allocations", g_hunters->allocations, 0.0, "allocs/frame",
                         "global heap's count over the recorded run", true, g_hunters->allocations >= 0.0});
}

void DestroyHunterWorld()
{
    if (!g_hunters)
        return;
    for (PhysicsActor* a : g_hunters->boxes)
        PhysicsActor::Release(a);
    ModelManager::Destroy();
    rend::Shutdown();
    FileServer::Get()->Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(g_hunters->folder, ec);
    delete g_hunters;
    g_hunters = nullptr;
}
