// Entity handles and the update pass, in one run:
//   - resolve: EntityId::GetEntity of 16,384 live handles in a shuffled order, and of as
//     many stale ones, against a plain table of object and generation pairs resolving the
//     same handles with the same refusal of stale ones;
//   - update: EntityContainer::UpdateEntities over 16,384 entities whose think only
//     counts, against a loop over a packed array of the same entities doing what the pass
//     requires of each (update stamp, updating flag, think delay, parent first) and the
//     same virtual Update call;
//   - bones: BaseEntity::UpdateAnimatedBones of a 256-bone pose with every bone dirty,
//     against a straight loop of 256 parent-times-pose products;
//   - animated: AnimatedEntity::Update of 100 entities of 64 bones looping with a fade,
//     against the pose evaluation of the same sequences alone (AnimatedEntityBench.cpp);
//   - render: EntityContainer::UpdateVisibilities over the 16,384 entities, each with a
//     one-bone model and a scene item, one in ten seen by the frame's visibility pass,
//     against a packed array of what the pass reads of each entity doing the same stamp
//     and distance tests, fade and render entity draw request;
//   - level: EntityContainer::LoadFromXmlNode of 5,000 entities from a parsed document
//     (aim: under 50 ms);
//   - effects: the update pass over 2,000 effect entities of which 200 play, against the
//     same 200 effect instances updated free-standing (EffectEntityBench.cpp);
//   - save games: saving 2,000 effect entities and 32 trucks against a durable replace
//     of a file with the same bytes (a bare write timed beside it), and the load against
//     the same level's XML (SaveGameBench.cpp).
// The families share the one entity container: each builds its world in it again when
// another's is there (EntityBenchWorld.h), so they run in any order, with
// --benchmark_enable_random_interleaving too.
// After the runs it prints one verdict line per compared row (ours / peer, the aim, what
// shows both did the same work) and the heap allocations per update pass, per render
// pass and per animated frame (aim: 0).
//
//     bench_entities [--benchmark_min_time=0.5]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "AnimatedEntityBench.h"
#include "EntityBenchWorld.h"
#include "EffectEntityBench.h"
#include "SaveGameBench.h"
#include "BenchSupport.h"
#include "engine/ModelFileWriter.h"
#include "engine/RenderEntity.h"
#include "engine/RenderModel.h"
#include "engine/Scene.h"
#include "engine/SceneFileWriter.h"
#include "game/entities/EntityView.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EntityDefs.h"
#include "kernel/Str.h"
#include "kernel/XmlFile.h"
#include "script/ScriptServer.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameClasses.h"
#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "kernel/Kernel.h"

namespace {

using namespace zel;
using namespace zel::ai;

class Ticker : public BaseEntity {
public:
    void Think() { ++ticks; }
    static inline u64 ticks = 0;
};

// The peer's table: per slot the object and the generation it is live under, resolved
// with the same refusal of stale handles (a plain array of pairs, no counter).
struct PlainSlot {
    BaseEntity* object;
    u32 generation;
};

struct Scene {
    std::vector<BaseEntity*> entities;  // in update order
    std::vector<EntityId> live;         // shuffled
    std::vector<EntityId> stale;
    std::vector<PlainSlot> plain;       // the peer's table, by slot
};

Scene* g_scene = nullptr;

void DressForRender();

// The ticker world: one generation of every slot is used up first, so that stale
// handles exist, then every slot holds a ticker.
bool BuildTickers()
{
    EntityContainer* c = EntityContainer::Get();
    Scene& s = *g_scene;
    s = Scene();
    for (u32 i = 0; i < ENTITY_MAX_OBJECTS; ++i) {
        BaseEntity* e = new Ticker;
        c->AddEntity(e);
        s.stale.push_back(e->m_id);
        e->Remove();
    }
    c->PurgeRemoved();
    s.plain.assign(ENTITY_MAX_OBJECTS, PlainSlot{nullptr, 0});
    for (u32 i = 0; i < ENTITY_MAX_OBJECTS; ++i) {
        auto* e = new Ticker;
        e->SetThink(static_cast<BaseEntity::ThinkFn>(&Ticker::Think));
        c->AddEntity(e);
        s.entities.push_back(e);
        s.live.push_back(e->m_id);
        s.plain[static_cast<u32>(e->m_id.GetSlot())] = {e, e->m_id.GetGeneration()};
    }
    std::mt19937 rng(7);
    std::shuffle(s.live.begin(), s.live.end(), rng);
    std::shuffle(s.stale.begin(), s.stale.end(), rng);
    DressForRender();
    return true;
}

void Build()
{
    ClassRegistry::Init();
    ai::savebench::RegisterSaveGameClasses();
    RegisterGameClasses();
    CreateEntityContainer();
    g_scene = new Scene;
    benchworld::Claim(benchworld::Owner::Tickers, &BuildTickers);
}

// The ticker benchmarks' start: the container holds the tickers.
bool TickersReady(benchmark::State& state)
{
    if (benchworld::Claim(benchworld::Owner::Tickers, &BuildTickers))
        return true;
    state.SkipWithError("the tickers could not be made");
    return false;
}

uintptr_t ResolveAll(const std::vector<EntityId>& ids)
{
    uintptr_t sum = 0;
    for (EntityId id : ids) // a refused handle counts 1
        sum += id.GetEntity() ? reinterpret_cast<uintptr_t>(id.GetEntity()) : 1;
    return sum;
}

uintptr_t PlainResolveAll(const std::vector<EntityId>& ids)
{
    const PlainSlot* slots = g_scene->plain.data();
    uintptr_t sum = 0;
    for (EntityId id : ids) {
        const PlainSlot& s = slots[id.GetSlot()];
        sum += id.value >= 0 && s.generation == id.GetGeneration() && s.object ? reinterpret_cast<uintptr_t>(s.object)
                                                                                : 1;
    }
    return sum;
}

// The last sum of each resolve row's timed loop, and the other side's sum of the same
// handles right after it: [live, stale][ours, peer].
uintptr_t g_resolveSums[2][2] = {};
uintptr_t g_resolveOther[2][2] = {};

void ResolveRow(benchmark::State& state, bool live, bool plain)
{
    if (!TickersReady(state))
        return;
    const std::vector<EntityId>& ids = live ? g_scene->live : g_scene->stale;
    uintptr_t sum = 0;
    for (auto _ : zel::bench::Timed(state, plain ? zel::bench::Side::Peer : zel::bench::Side::Ours)) {
        sum = plain ? PlainResolveAll(ids) : ResolveAll(ids);
        benchmark::DoNotOptimize(sum);
    }
    g_resolveSums[live ? 0 : 1][plain ? 1 : 0] = sum;
    g_resolveOther[live ? 0 : 1][plain ? 1 : 0] = plain ? ResolveAll(ids) : PlainResolveAll(ids);
    state.SetItemsProcessed(state.iterations() * i64(ids.size()));
}

void BM_ResolveLive(benchmark::State& state)
{
    ResolveRow(state, true, false);
}

void BM_PlainTableLive(benchmark::State& state)
{
    ResolveRow(state, true, true);
}

void BM_ResolveStale(benchmark::State& state)
{
    ResolveRow(state, false, false);
}

void BM_PlainTableStale(benchmark::State& state)
{
    ResolveRow(state, false, true);
}

u64 Allocations()
{
    MemoryManager* global = Kernel::Get()->GetGlobalHeap();
    return global ? global->GetStats().allocations : 0;
}

double g_allocationsPerPass = -1.0;

u64 g_ticksPerPass = 0;
u64 g_peerTicksPerPass = 0;

void BM_UpdatePass(benchmark::State& state)
{
    if (!TickersReady(state))
        return;
    EntityContainer* c = EntityContainer::Get();
    c->UpdateEntities(0.016f);
    const u64 before = Allocations();
    const u64 ticks = Ticker::ticks;
    u64 passes = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        c->UpdateEntities(0.016f);
        ++passes;
    }
    g_allocationsPerPass = passes ? double(Allocations() - before) / double(passes) : 0.0;
    g_ticksPerPass = passes ? (Ticker::ticks - ticks) / passes : 0;
    state.SetItemsProcessed(state.iterations() * i64(g_scene->entities.size()));
}

// One entity of the peer's pass: what the update pass requires of each, the stamp, the
// updating flag, the think delay and the parent first, then the same virtual call.
void PlainUpdate(BaseEntity* e, float dt)
{
    if (e->m_updateStamp == EntityContainer::s_updateStamp || !(e->m_flags & ENTITY_UPDATING))
        return;
    e->m_updateStamp = EntityContainer::s_updateStamp;
    if (e->m_thinkDelay < ENTITY_THINK_DUE) {
        if (e->m_parent != ENTITY_ID_NONE)
            if (BaseEntity* parent = e->m_parent.GetEntity(); parent && (parent->m_flags & ENTITY_UPDATING))
                PlainUpdate(parent, dt);
        e->Update();
    }
    e->m_thinkDelay -= dt;
}

// The same entities in a packed array of pointers, in update order.
void BM_PackedUpdateLoop(benchmark::State& state)
{
    if (!TickersReady(state))
        return;
    const float dt = 0.016f;
    const u64 ticks = Ticker::ticks;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        EntityContainer::s_frameTime = dt;
        EntityContainer::s_time += dt;
        for (BaseEntity* e : g_scene->entities)
            PlainUpdate(e, dt);
        ++EntityContainer::s_updateStamp;
        benchmark::ClobberMemory();
    }
    g_peerTicksPerPass = state.iterations() ? (Ticker::ticks - ticks) / u64(state.iterations()) : 0;
    state.SetItemsProcessed(state.iterations() * i64(g_scene->entities.size()));
}

// A 256-bone binary tree (bone i under (i - 1) / 2), one pivot.
struct Bones {
    RenderModel model;
    BaseEntity entity;
    std::vector<Matrix4> poses, worlds;
    std::vector<int> parents;
};
Bones* g_bones = nullptr;

void BuildBones()
{
    g_bones = new Bones;
    models::SkeletonDesc skeleton;
    skeleton.boxMask[0] = 1;
    for (u32 i = 0; i < 256; ++i) {
        const int parent = i == 0 ? -1 : int((i - 1) / 2);
        ModelBone b = models::MakeBone("b", parent);
        b.bind = Matrix4::Translation(Vec3(float(i % 7), float(i % 5), float(i % 3)));
        skeleton.bones.push_back(b);
        g_bones->parents.push_back(parent);
    }
    for (u32 i = 255; i > 0; --i) {
        const u32 p = (i - 1) / 2;
        skeleton.bones[p].descendants[i >> 5] |= 1u << (i & 31);
        for (u32 w = 0; w < 8; ++w)
            skeleton.bones[p].descendants[w] |= skeleton.bones[i].descendants[w];
    }
    const std::vector<u8> file = models::WriteModelFile({{MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(skeleton)}});
    RenderModel::LoadMeshImage(g_bones->model, "bench.mdl", file.data(), u32(file.size()));
    g_bones->entity.SetBoneModel(&g_bones->model);
    for (u32 i = 0; i < 256; ++i)
        g_bones->poses.push_back(Matrix4::RotationY(0.01f * float(i)) * Matrix4::Translation(Vec3(0, 1, 0)));
    g_bones->worlds.assign(256, Matrix4::Identity());
}

void BM_UpdateAnimatedBones(benchmark::State& state)
{
    BaseEntity& e = g_bones->entity;
    for (u32 i = 0; i < 256; ++i)
        e.SetBoneMatrix(int(i), g_bones->poses[i]);
    for (u32 i = 0; i < 256; ++i) // what the timed updates leave, not an earlier run's
        std::fill(std::begin(e.m_boneMatrices[i].m), std::end(e.m_boneMatrices[i].m), std::nanf(""));
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        for (u32& w : e.m_dirtyBones.words)
            w = 0xFFFFFFFFu;
        e.UpdateAnimatedBones();
        benchmark::DoNotOptimize(e.m_boneMatrices[255].m[12]);
    }
    state.SetItemsProcessed(state.iterations() * 256);
}

void BM_PoseProducts(benchmark::State& state)
{
    const Matrix4* poses = g_bones->poses.data();
    Matrix4* worlds = g_bones->worlds.data();
    const int* parents = g_bones->parents.data();
    for (Matrix4& m : g_bones->worlds)
        std::fill(std::begin(m.m), std::end(m.m), std::nanf(""));
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        worlds[0] = poses[0];
        for (u32 i = 1; i < 256; ++i)
            worlds[i] = Matrix4::Multiply(poses[i], worlds[parents[i]]);
        benchmark::DoNotOptimize(worlds[255].m[12]);
    }
    state.SetItemsProcessed(state.iterations() * 256);
}

// The render pass: a scene of one leaf over the box the visible tenth stands in; the
// others stand outside every zone, so the visibility pass never stamps them. The peer is
// a packed array of what the pass reads of each entity, and does the same work for the
// ones it draws: the distance test, the fade, and the render entity's draw request.
constexpr u32 RENDER_FRAME = 3;
struct RenderPeer {
    u32 stamp;
    Vec3 position;
    float maxDistance2;
    float opacity;
    RenderEntity* renderEntity;
    const Matrix4* bones;
    u32 boneCount;
};
u64 g_renderPeerDraws = 0; // per pass
// Entities the render pass drew in one pass with the same transparency as the peer's pass
// gave them (RenderMatches), and the peer's draws of that pass.
u64 g_renderMatches = 0;
u64 g_renderMatchPeerDraws = 0;
std::vector<RenderPeer> g_renderPeers;
RenderModel* g_renderModel = nullptr;
double g_allocationsPerRender = -1.0;

zel::Scene* g_renderScene = nullptr;

// The tickers' models and places, and the visibility pass's stamps of their scene items.
void DressForRender()
{
    if (!g_renderModel || !g_renderScene)
        return;
    g_renderPeers.clear();
    u32 i = 0;
    for (BaseEntity* e : g_scene->entities) {
        const bool seen = i % 10 == 0;
        e->SetModel(g_renderModel, 0);
        e->SetPosition(seen ? Vec3(float(i % 300) - 150.0f, 0.0f, 10.0f) : Vec3(1000.0f + float(i), 0.0f, 0.0f));
        g_renderPeers.push_back({seen ? RENDER_FRAME : 0u, e->GetPosition(),
                                 e->m_maxViewDistance * e->m_maxViewDistance, e->m_opacity, e->m_renderEntity,
                                 e->m_boneMatrices, e->m_boneCount});
        ++i;
    }
    SceneZone* zone = g_renderScene->GetZone(0);
    g_renderScene->StampLeafItems(zone->GetNode(zone->GetInnerCount()), RENDER_FRAME, nullptr);
    SetEntityView(RENDER_FRAME, Vec3(0, 0, 0));
}

void BuildRender()
{
    zel::Scene* scene = zel::Scene::Create();
    g_renderScene = scene;
    const std::vector<u8> tree = scenefile::WriteQuadTreeChunk(
        scenefile::MakeBoxZone("z", 0, Aabb(Vec3(-200, -200, -200), Vec3(200, 200, 200)), {}));
    const std::vector<u8> image = models::WriteModelFile({{SCENE_CHUNK_QUAD_TREE, tree}});
    scene->LoadZoneImage("bench_zone.mdl", nullptr, image.data(), u32(image.size()));
    models::SkeletonDesc skeleton;
    skeleton.boxMask[0] = 1;
    skeleton.bones.push_back(models::MakeBone("root", -1));
    const std::vector<u8> file = models::WriteModelFile({{MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(skeleton)}});
    g_renderModel = new RenderModel();
    RenderModel::LoadMeshImage(*g_renderModel, "render.mdl", file.data(), u32(file.size()));
    g_renderModel->AddRef(); // kept for the whole run
    DressForRender();
}

constexpr float RENDER_UNDRAWN = -2.0f;
u64 g_renderOursDraws = 0; // the entities the last timed pass of ours asked to draw

void BM_RenderPass(benchmark::State& state)
{
    if (!TickersReady(state))
        return;
    EntityContainer* c = EntityContainer::Get();
    c->UpdateVisibilities();
    for (BaseEntity* e : g_scene->entities) // the draws the timed passes ask for
        e->m_renderEntity->SetTransparency(RENDER_UNDRAWN);
    const u64 before = Allocations();
    u64 passes = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        c->UpdateVisibilities();
        ++passes;
    }
    g_renderOursDraws = 0;
    for (BaseEntity* e : g_scene->entities)
        g_renderOursDraws += e->m_renderEntity->GetRequestedTransparency() != RENDER_UNDRAWN;
    g_allocationsPerRender = passes ? double(Allocations() - before) / double(passes) : 0.0;
    state.SetItemsProcessed(state.iterations() * i64(g_renderPeers.size()));
}

// One pass of the peer; the draws it asked for.
u64 PackedDrawPass()
{
    const Vec3 viewer(0, 0, 0);
    u64 draws = 0;
    for (const RenderPeer& p : g_renderPeers) {
        if (p.stamp != RENDER_FRAME || !p.renderEntity)
            continue;
        const float d2 = p.position.DistanceSquared(viewer);
        if (!(d2 < p.maxDistance2))
            continue;
        const float near2 = 0.64f * p.maxDistance2;
        const float fade = std::clamp((near2 - d2) / (p.maxDistance2 - near2), 0.0f, 1.0f);
        p.renderEntity->SetTransparency(p.opacity * fade);
        p.renderEntity->Draw(p.bones, p.boneCount, d2);
        ++draws;
    }
    return draws;
}

void BM_PackedDrawLoop(benchmark::State& state)
{
    if (!TickersReady(state))
        return;
    u64 draws = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer))
        draws += PackedDrawPass();
    g_renderPeerDraws = state.iterations() ? draws / u64(state.iterations()) : 0;
    state.SetItemsProcessed(state.iterations() * i64(g_renderPeers.size()));
}

// The transparency each ticker's render entity was asked for by one pass, every one set to
// a mark first (a ticker not drawn keeps the mark).
std::vector<float> RequestedAfter(const std::function<void()>& pass)
{
    for (BaseEntity* e : g_scene->entities)
        e->m_renderEntity->SetTransparency(RENDER_UNDRAWN);
    pass();
    std::vector<float> out;
    for (BaseEntity* e : g_scene->entities)
        out.push_back(e->m_renderEntity->GetRequestedTransparency());
    return out;
}

// The entities the two passes drew: the same ones, with the same transparency. Run after
// the timed loops, on the tickers' world.
void RenderMatches()
{
    if (!benchworld::Claim(benchworld::Owner::Tickers, &BuildTickers))
        return;
    EntityContainer* c = EntityContainer::Get();
    const std::vector<float> ours = RequestedAfter([c] { c->UpdateVisibilities(); });
    u64 peerDraws = 0;
    const std::vector<float> peer = RequestedAfter([&peerDraws] { peerDraws = PackedDrawPass(); });
    u64 matches = 0;
    bool same = true;
    for (size_t i = 0; i < ours.size(); ++i) {
        same = same && ours[i] == peer[i];
        matches += ours[i] != RENDER_UNDRAWN && ours[i] == peer[i];
    }
    g_renderMatches = same ? matches : 0;
    g_renderMatchPeerDraws = peerDraws;
}

constexpr u32 LEVEL_ENTITIES = 5000;
std::string g_levelText;

void BuildLevel()
{
    ScriptServer::Get()->Initialize();
    XmlFile::InitLibrary();
    EntityDefs* defs = EntityDefs::Create();
    ScriptServer::Get()->RunString(ai::savebench::BENCH_DEFS, "bench defs");
    defs->LoadDefsTable();
    g_levelText = "<?xml version=\"1.0\"?>\n<Scene>\n<EntityContainer>\n";
    for (u32 i = 0; i < LEVEL_ENTITIES; ++i)
        g_levelText += Format("<Entity Name=\"crate%u\" Def=\"Crate\" Relationship=\"1\" Pos=\"%u.5 2.0 %u.25\" "
                              "Rot=\"0.000 0.000 0.000 1.000\" color=\"0xFF808080\" maxViewDist=\"250.000\"/>\n",
                              i, i % 97, i % 89);
    g_levelText += "</EntityContainer>\n</Scene>\n";
}

u32 g_levelLoaded = 0; // the entities the last timed load left in the container

void BM_LevelLoad(benchmark::State& state)
{
    if (!benchworld::Claim(benchworld::Owner::Level, nullptr)) {
        state.SkipWithError("the container could not be emptied");
        return;
    }
    EntityContainer* c = EntityContainer::Get();
    XmlFile doc;
    doc.LoadFromMemory(g_levelText.data(), u32(g_levelText.size()));
    const XmlFileNode element(*doc.FindChild("Scene")->FindChild("EntityContainer"));
    g_levelLoaded = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        state.PauseTiming();
        c->Clear();
        state.ResumeTiming();
        if (!c->LoadFromXmlNode(element) || c->GetEntityCount() != i32(LEVEL_ENTITIES)) {
            state.SkipWithError("the level did not load");
            break;
        }
    }
    g_levelLoaded = u32(c->GetEntityCount());
    c->Clear();
    state.SetItemsProcessed(state.iterations() * LEVEL_ENTITIES);
}

BENCHMARK(BM_ResolveLive);
BENCHMARK(BM_PlainTableLive);
BENCHMARK(BM_ResolveStale);
BENCHMARK(BM_PlainTableStale);
BENCHMARK(BM_UpdatePass);
BENCHMARK(BM_PackedUpdateLoop);
BENCHMARK(BM_UpdateAnimatedBones);
BENCHMARK(BM_PoseProducts);
BENCHMARK(BM_RenderPass);
BENCHMARK(BM_PackedDrawLoop);
BENCHMARK(BM_LevelLoad)->Unit(benchmark::kMillisecond);

// Bone matrices the two bone rows left: the same products, bone by bone.
bool SameBones()
{
    const BaseEntity& e = g_bones->entity;
    for (u32 i = 0; i < 256; ++i)
        for (u32 k = 0; k < 16; ++k)
            if (!(std::fabs(e.m_boneMatrices[i].m[k] - g_bones->worlds[i].m[k]) <= 1e-3f))
                return false;
    return true;
}

void PrintVerdicts(const bench::RatioReporter& r)
{
    const u32 handles = u32(g_scene->live.size());
    // Each side's last timed sum against the other side's sum of the same handles right
    // after it (interleaved runs may build the tickers again between the sides' runs: new
    // objects, other sums). A refused handle counts 1 on both sides.
    const auto same = [](int k) {
        return g_resolveSums[k][0] != 0 && g_resolveSums[k][0] == g_resolveOther[k][0] &&
               g_resolveSums[k][1] != 0 && g_resolveSums[k][1] == g_resolveOther[k][1];
    };
    r.PrintVerdict("resolve live", "BM_ResolveLive", "BM_PlainTableLive", 2.0,
                   Format("same sum of %u shuffled handles' entities on both sides' timed loops", handles),
                   same(0) && g_resolveSums[0][0] > handles);
    r.PrintVerdict("resolve stale", "BM_ResolveStale", "BM_PlainTableStale", 2.0,
                   Format("%u stale handles, all refused in both sides' timed loops", handles),
                   same(1) && g_resolveSums[1][0] == g_scene->stale.size() &&
                       g_resolveSums[1][1] == g_scene->stale.size());
    const bench::Check update{Format("%llu and %llu thinks a timed pass", (unsigned long long)g_ticksPerPass,
                                     (unsigned long long)g_peerTicksPerPass),
                              g_ticksPerPass == g_peerTicksPerPass && g_ticksPerPass == g_scene->entities.size()};
    r.PrintVerdict("update pass", "BM_UpdatePass", "BM_PackedUpdateLoop", 1.3, update);
    bench::PrintVerdict({"update pass allocations", g_allocationsPerPass, 0.0, "allocs/pass",
                         "global heap's count over the timed passes; " + update.text, update.held,
                         g_allocationsPerPass >= 0.0});
    r.PrintVerdict("bones", "BM_UpdateAnimatedBones", "BM_PoseProducts", 1.3,
                   "same 256 world matrices left by both sides' timed updates", SameBones());
    RenderMatches();
    const bench::Check render{
        Format("%llu entities drawn a pass by each side of %zu, with the same transparency; %llu and %llu by the "
               "timed passes",
               (unsigned long long)g_renderMatches, g_renderPeers.size(), (unsigned long long)g_renderOursDraws,
               (unsigned long long)g_renderPeerDraws),
        g_renderMatches == g_renderMatchPeerDraws && g_renderMatches == g_renderPeerDraws &&
            g_renderMatches == g_renderOursDraws && g_renderMatches > 0};
    r.PrintVerdict("render pass", "BM_RenderPass", "BM_PackedDrawLoop", 1.5, render);
    bench::PrintVerdict({"render pass allocations", g_allocationsPerRender, 0.0, "allocs/pass",
                         "global heap's count over the timed passes; " + render.text, render.held,
                         g_allocationsPerRender >= 0.0});
    const double load = r.Time("BM_LevelLoad");
    bench::PrintVerdict({"level load", load, 50.0, "ms",
                         Format("%u of %u entities loaded by the last timed load", g_levelLoaded, LEVEL_ENTITIES),
                         g_levelLoaded == LEVEL_ENTITIES, load > 0.0, false});
}

} // namespace

int main(int argc, char** argv)
{
    Kernel::Get();
    CVarRegistry::RegisterStatic();
    Build();
    BuildBones();
    // Before the render scene exists, so the animated entities add no scene items to it.
    if (!ai::animbench::BuildAnimated())
        std::fprintf(stderr, "the animated entities' model could not be made\n");
    BuildRender();
    BuildLevel();
    ai::effectbench::RegisterEffects();
    ai::savebench::RegisterSaveGame();
    bench::RatioReporter reporter;
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    PrintVerdicts(reporter);
    ai::animbench::PrintAnimated(reporter);
    ai::effectbench::PrintEffects(reporter);
    ai::savebench::PrintSaveGame(reporter);
    ai::savebench::FreeSaveGame();
    ai::effectbench::FreeEffects();
    ai::animbench::FreeAnimated();
    DestroyEntityContainer();
    zel::Scene::Destroy();
    EntityDefs::Destroy(EntityDefs::Get());
    delete g_bones;
    delete g_scene;
    benchmark::Shutdown();
    return bench::ExitCode();
}
