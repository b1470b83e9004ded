// The hunters' row of bench_monsters: 64 hunters on their generated model in two hostile
// groups, standing in pairs 1.2 m apart among 16 boxes, clawing and biting each other for
// 600 frames at 60 fps (health high enough that nobody dies). The peer is a plain loop that
// makes, each frame, as many line traces between hunters' eyes and as many claw-box
// overlaps as the recorded run made in that frame, the same character-controller moves
// (each controller, displacement and groups, in the recorded order, from the recorded
// run's starting places) and the frame's physics step. Aims: ours at most 2 x the peer, no
// heap allocation per frame. The row shares the physics scene of the other rows and runs
// with only its own monsters in the AI manager.
#include "HunterBench.h"

#include <algorithm>
#include <cmath>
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
#include "physics/PhysicsController.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "physics/TraceHelpers.h"
#include "platform/gfx/NullGfx.h"
#include "platform/physics/SdkController.h"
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

// A hunter's controller place in the layer's double precision, put back exactly. The
// controllers themselves are made anew whenever another row has had the scene, so a place
// and a move name the hunter, not the controller.
struct ControllerPlace {
    u32 hunter = 0;
    double at[3] = {0.0, 0.0, 0.0};
};

// One move of the recorded run, to be made again as it was.
struct RecordedMove {
    u32 hunter = 0;
    Vec3 displacement;
    u32 groups = 0;
};

// Keeps the moves the hunters' frames make, by hunter; a move of anything else is counted
// apart (there should be none).
class MoveRecorder : public IControllerMoveObserver {
public:
    MoveRecorder(const std::vector<Hunter*>& hunters, std::vector<RecordedMove>& moves)
        : m_hunters(hunters), m_moves(moves)
    {
    }
    void OnMove(PhysicsController& controller, const Vec3& displacement, u32 activeGroups, u32) override
    {
        for (u32 i = 0; i < m_hunters.size(); ++i)
            if (m_hunters[i]->GetController() == &controller) {
                m_moves.push_back(RecordedMove{i, displacement, activeGroups});
                return;
            }
        ++m_others;
    }
    u32 Others() const { return m_others; }

private:
    const std::vector<Hunter*>& m_hunters;
    std::vector<RecordedMove>& m_moves;
    u32 m_others = 0;
};

struct HunterWorld {
    std::vector<Hunter*> hunters;
    std::vector<BaseMonster*> row;
    std::vector<PhysicsActor*> boxes;
    std::vector<u32> raysPerFrame;
    std::vector<u32> overlapsPerFrame;
    std::vector<RecordedMove> moves;      // the recorded run's, in order
    std::vector<u32> movesBefore;         // the first move of each frame, and the end
    std::vector<ControllerPlace> starts;  // where the controllers stood when it began
    std::vector<ControllerPlace> ends;    // and where they ended
    std::string moveCheck;                // the replay against the recorded run
    bool movesAlike = false;
    u32 otherMoves = 0;                   // moves of no hunter in the recorded run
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

TimedTraces g_hunterTraces;

void BM_HunterFrames(benchmark::State& state)
{
    RegisterOnly(g_hunters->row);
    const zel::u64 before = TracesMade();
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        for (int f = 0; f < HUNTER_FRAMES; ++f)
            HunterFrame();
    }
    g_hunterTraces.Keep(0, before, zel::u64(state.iterations()) * HUNTER_FRAMES);
}

sdk::Controller* HunterController(u32 hunter)
{
    PhysicsController* c = g_hunters->hunters[hunter]->GetController();
    return c ? c->controller : nullptr;
}

std::vector<ControllerPlace> ControllerPlaces()
{
    std::vector<ControllerPlace> places;
    for (u32 i = 0; i < g_hunters->hunters.size(); ++i)
        if (sdk::Controller* c = HunterController(i)) {
            ControllerPlace p;
            p.hunter = i;
            c->GetPosition(p.at);
            places.push_back(p);
        }
    return places;
}

void PutControllers(const std::vector<ControllerPlace>& places)
{
    for (const ControllerPlace& p : places)
        if (sdk::Controller* c = HunterController(p.hunter))
            c->SetPosition(p.at);
}

// One frame of the peer: the recorded frame's traces between hunters' eyes, claw-box
// overlaps and controller moves, then the physics step. `at` walks the hunters.
void HunterPeerFrame(int f, u32& at)
{
    const std::vector<Hunter*>& hs = g_hunters->hunters;
    const size_t frames = g_hunters->raysPerFrame.size();
    const size_t slot = size_t(f) % frames;
    const u32 rays = g_hunters->raysPerFrame[slot];
    const u32 overlaps = g_hunters->overlapsPerFrame[slot];
    const Vec3 half(0.1f, 0.1f, 0.3f);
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
    for (u32 m = g_hunters->movesBefore[slot]; m < g_hunters->movesBefore[slot + 1]; ++m) {
        const RecordedMove& move = g_hunters->moves[m];
        if (PhysicsController* c = hs[move.hunter]->GetController())
            benchmark::DoNotOptimize(c->Move(move.displacement, move.groups));
    }
    PhysicsWorld::Update(HB_DT); // the frame's physics step, as the hunters' frame has
}

// Each repetition starts the controllers where the recorded run started them, so that
// every one makes the same moves; ours gets its own places back at the end.
void BM_HunterPeer(benchmark::State& state)
{
    RegisterOnly(g_hunters->row);
    const std::vector<ControllerPlace> ours = ControllerPlaces();
    u32 at = 0;
    const zel::u64 before = TracesMade();
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        PutControllers(g_hunters->starts);
        for (int f = 0; f < HUNTER_FRAMES; ++f)
            HunterPeerFrame(f, at);
    }
    g_hunterTraces.Keep(1, before, zel::u64(state.iterations()) * HUNTER_FRAMES);
    PutControllers(ours);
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
    g_hunters->movesBefore.reserve(HUNTER_FRAMES + 1);
    g_hunters->moves.reserve(size_t(HUNTER_FRAMES) * HUNTERS * 2);
    for (int f = 0; f < 60; ++f)
        HunterFrame();
    // The allocations are counted over a run of their own, before the recorded one, so
    // that the recorder's growth is not among them.
    const u64 before = HunterAllocations();
    for (int f = 0; f < HUNTER_FRAMES; ++f)
        HunterFrame();
    g_hunters->allocations = double(HunterAllocations() - before) / double(HUNTER_FRAMES);
    const float lostBefore = HunterDamageTaken();
    g_hunters->starts = ControllerPlaces();
    MoveRecorder recorder(g_hunters->hunters, g_hunters->moves);
    PhysicsController::SetMoveObserver(&recorder);
    for (int f = 0; f < HUNTER_FRAMES; ++f) {
        TraceHelpers::Counters() = TraceCounters();
        PhysicsShared::OverlapCount() = 0;
        g_hunters->movesBefore.push_back(u32(g_hunters->moves.size()));
        HunterFrame();
        const TraceCounters& c = TraceHelpers::Counters();
        g_hunters->raysPerFrame.push_back(c.lineTraces + c.visibilityTests);
        g_hunters->overlapsPerFrame.push_back(PhysicsShared::OverlapCount());
    }
    PhysicsController::SetMoveObserver(nullptr);
    g_hunters->movesBefore.push_back(u32(g_hunters->moves.size()));
    g_hunters->ends = ControllerPlaces();
    g_hunters->otherMoves = recorder.Others();
    u64 rays = 0, overlaps = 0;
    for (size_t f = 0; f < g_hunters->raysPerFrame.size(); ++f) {
        rays += g_hunters->raysPerFrame[f];
        overlaps += g_hunters->overlapsPerFrame[f];
    }
    u32 engaged = 0;
    for (Hunter* h : g_hunters->hunters)
        engaged += h->HasEnemy();
    g_hunters->check = Format("%u hunters, %u with an enemy, %.0f health dealt in the recorded run; the same %.1f "
                              "line traces, %.1f overlaps and %.1f controller moves a frame replayed, physics stepped "
                              "alike",
                              HUNTERS, engaged, double(HunterDamageTaken() - lostBefore), double(rays) / HUNTER_FRAMES,
                              double(overlaps) / HUNTER_FRAMES, double(g_hunters->moves.size()) / HUNTER_FRAMES);
    g_hunters->recorded = rays + overlaps + g_hunters->moves.size();
}

// One replay of the recorded run outside the timing, as the peer makes it: the same number
// of moves, and every controller ending where it ended in the recorded run.
void CheckHunterPeer()
{
    RegisterOnly(g_hunters->row);
    const std::vector<ControllerPlace> ours = ControllerPlaces();
    PutControllers(g_hunters->starts);
    PhysicsController::MoveCount() = 0;
    u32 at = 0;
    for (int f = 0; f < HUNTER_FRAMES; ++f)
        HunterPeerFrame(f, at);
    const u32 made = PhysicsController::MoveCount();
    const std::vector<ControllerPlace> replayed = ControllerPlaces();
    PutControllers(ours);
    double worst = 0.0;
    bool sameControllers = replayed.size() == g_hunters->ends.size();
    for (size_t i = 0; sameControllers && i < replayed.size(); ++i) {
        sameControllers = replayed[i].hunter == g_hunters->ends[i].hunter;
        double d2 = 0.0;
        for (int k = 0; k < 3; ++k)
            d2 += (replayed[i].at[k] - g_hunters->ends[i].at[k]) * (replayed[i].at[k] - g_hunters->ends[i].at[k]);
        worst = std::max(worst, std::sqrt(d2));
    }
    const size_t recorded = g_hunters->moves.size();
    g_hunters->movesAlike =
        sameControllers && made == recorded && recorded > 0 && g_hunters->otherMoves == 0 && worst < 1e-3;
    g_hunters->moveCheck = Format("%u of %zu controller moves made again, the %zu controllers ending within %.1e m "
                                  "of the recorded run",
                                  made, recorded, replayed.size(), worst);
}

void PrintHunterRatios(bench::RatioReporter& reporter)
{
    if (!g_hunters)
        return;
    CheckHunterPeer();
    const bench::Check check = bench::Both(
        bench::Check{g_hunters->check + "; " + g_hunters->moveCheck, g_hunters->recorded > 0 && g_hunters->movesAlike},
        g_hunterTraces.Same());
    reporter.PrintVerdict("hunter frames / their traces, overlaps and moves", "BM_HunterFrames", "BM_HunterPeer", 2.0,
                          check);
    bench::PrintVerdict({"hunter allocations", g_hunters->allocations, 0.0, "allocs/frame",
                         "global heap's count over the recorded run; " + check.text, check.held,
                         g_hunters->allocations >= 0.0});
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
