// Entity handles and the update pass, in one run:
//   - resolve: EntityId::GetEntity of 16,384 live handles in a shuffled order, and of as
//     many stale ones, against reading the same positions of a plain pointer array;
//   - update: EntityContainer::UpdateEntities over 16,384 entities whose think only
//     counts, against a loop that makes the same virtual Update call on each.
//   - bones: BaseEntity::UpdateAnimatedBones of a 256-bone pose with every bone dirty,
//     against a straight loop of 256 parent-times-pose products;
//   - animated: AnimatedEntity::Update of 100 entities of 64 bones looping with a fade,
//     against the pose evaluation of the same sequences alone (AnimatedEntityBench.cpp);
//   - render: EntityContainer::UpdateVisibilities over the 16,384 entities, each with a
//     one-bone model and a scene item, one in ten seen by the frame's visibility pass,
//     against a plain loop doing the same stamp test and squared distance over an array;
//   - level: EntityContainer::LoadFromXmlNode of 5,000 entities from a parsed document,
//     against libxml2 parsing and walking the same text;
//   - effects: the update pass over 2,000 effect entities of which 200 play, against the
//     same 200 effect instances updated free-standing (EffectEntityBench.cpp);
//   - save games: saving and loading 2,000 effect entities and 32 trucks against a bare
//     write and read of the same bytes, and the load against the same level's XML
//     (SaveGameBench.cpp).
// The families share the one entity container: each builds its world in it again when
// another's is there (EntityBenchWorld.h), so they run in any order, with
// --benchmark_enable_random_interleaving too.
// After the runs it prints each pair's ratio with its aim, the heap allocations per
// update pass, per render pass and per animated frame (aim: 0) and the level load's time
// (aim: under 50 ms).
//
//     bench_entities [--benchmark_min_time=0.5]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "AnimatedEntityBench.h"
#include "EntityBenchWorld.h"
#include "EffectEntityBench.h"
#include "SaveGameBench.h"
#include "BenchSupport.h"
#include "engine/ModelFileWriter.h"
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

struct Scene {
    std::vector<BaseEntity*> entities;  // in update order
    std::vector<EntityId> live;         // shuffled
    std::vector<EntityId> stale;
    std::vector<BaseEntity*> pointers;  // the peer: pointers at the same positions
    std::vector<u32> positions;         // slot of each shuffled handle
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
    s.pointers.assign(ENTITY_MAX_OBJECTS, nullptr);
    for (u32 i = 0; i < ENTITY_MAX_OBJECTS; ++i) {
        auto* e = new Ticker;
        e->SetThink(static_cast<BaseEntity::ThinkFn>(&Ticker::Think));
        c->AddEntity(e);
        s.entities.push_back(e);
        s.live.push_back(e->m_id);
        s.pointers[static_cast<u32>(e->m_id.GetSlot())] = e;
    }
    std::mt19937 rng(7);
    std::shuffle(s.live.begin(), s.live.end(), rng);
    std::shuffle(s.stale.begin(), s.stale.end(), rng);
    for (EntityId id : s.live)
        s.positions.push_back(static_cast<u32>(id.GetSlot()));
    DressForRender();
    return true;
}

void Build()
{
    ClassRegistry::Init();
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

void BM_ResolveLive(benchmark::State& state)
{
    if (!TickersReady(state))
        return;
    for (auto _ : state) {
        uintptr_t sum = 0;
        for (EntityId id : g_scene->live)
            sum += reinterpret_cast<uintptr_t>(id.GetEntity());
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * i64(g_scene->live.size()));
}

void BM_ResolveStale(benchmark::State& state)
{
    if (!TickersReady(state))
        return;
    for (auto _ : state) {
        uintptr_t sum = 0;
        for (EntityId id : g_scene->stale)
            sum += reinterpret_cast<uintptr_t>(id.GetEntity());
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * i64(g_scene->stale.size()));
}

void BM_PointerArray(benchmark::State& state)
{
    if (!TickersReady(state))
        return;
    const BaseEntity* const* pointers = g_scene->pointers.data();
    for (auto _ : state) {
        uintptr_t sum = 0;
        for (u32 p : g_scene->positions)
            sum += reinterpret_cast<uintptr_t>(pointers[p]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * i64(g_scene->positions.size()));
}

u64 Allocations()
{
    MemoryManager* global = Kernel::Get()->GetGlobalHeap();
    return global ? global->GetStats().allocations : 0;
}

double g_allocationsPerPass = -1.0;

void BM_UpdatePass(benchmark::State& state)
{
    if (!TickersReady(state))
        return;
    EntityContainer* c = EntityContainer::Get();
    c->UpdateEntities(0.016f);
    const u64 before = Allocations();
    u64 passes = 0;
    for (auto _ : state) {
        c->UpdateEntities(0.016f);
        ++passes;
    }
    g_allocationsPerPass = passes ? double(Allocations() - before) / double(passes) : 0.0;
    state.SetItemsProcessed(state.iterations() * i64(g_scene->entities.size()));
}

void BM_VirtualLoop(benchmark::State& state)
{
    if (!TickersReady(state))
        return;
    for (auto _ : state) {
        for (BaseEntity* e : g_scene->entities)
            e->Update();
        benchmark::ClobberMemory();
    }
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
    for (auto _ : state) {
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
    for (auto _ : state) {
        worlds[0] = poses[0];
        for (u32 i = 1; i < 256; ++i)
            worlds[i] = Matrix4::Multiply(poses[i], worlds[parents[i]]);
        benchmark::DoNotOptimize(worlds[255].m[12]);
    }
    state.SetItemsProcessed(state.iterations() * 256);
}

// The render pass: a scene of one leaf over the box the visible tenth stands in; the
// others stand outside every zone, so the visibility pass never stamps them.
constexpr u32 RENDER_FRAME = 3;
struct RenderPeer {
    u32 stamp;
    Vec3 position;
    float maxDistance2;
};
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
        g_renderPeers.push_back({seen ? RENDER_FRAME : 0u, e->GetPosition(), e->m_maxViewDistance * e->m_maxViewDistance});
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

void BM_RenderPass(benchmark::State& state)
{
    if (!TickersReady(state))
        return;
    EntityContainer* c = EntityContainer::Get();
    c->UpdateVisibilities();
    const u64 before = Allocations();
    u64 passes = 0;
    for (auto _ : state) {
        c->UpdateVisibilities();
        ++passes;
    }
    g_allocationsPerRender = passes ? double(Allocations() - before) / double(passes) : 0.0;
    state.SetItemsProcessed(state.iterations() * i64(g_renderPeers.size()));
}

void BM_StampAndDistanceLoop(benchmark::State& state)
{
    const Vec3 viewer(0, 0, 0);
    for (auto _ : state) {
        float sum = 0.0f;
        for (const RenderPeer& p : g_renderPeers) {
            if (p.stamp != RENDER_FRAME)
                continue;
            const float d2 = p.position.DistanceSquared(viewer);
            if (d2 < p.maxDistance2)
                sum += d2;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * i64(g_renderPeers.size()));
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
    for (auto _ : state) {
        state.PauseTiming();
        c->Clear();
        state.ResumeTiming();
        if (!c->LoadFromXmlNode(element) || c->GetEntityCount() != i32(LEVEL_ENTITIES)) {
            state.SkipWithError("the level did not load");
            break;
        }
    }
    c->Clear();
    state.SetItemsProcessed(state.iterations() * LEVEL_ENTITIES);
}

u32 Walk(XmlFileNode& node)
{
    u32 n = 0;
    for (XmlFileNode::ConstIterT it = node.ChildrenBegin(); it != node.ChildrenEnd(); ++it) {
        for (const char* a : {"Name", "Def", "Relationship", "Pos", "Rot", "color", "maxViewDist"})
            n += it->GetAttribute(a) ? 1u : 0u;
        n += Walk(*it);
    }
    return n;
}

void BM_XmlParseAndWalk(benchmark::State& state)
{
    for (auto _ : state) {
        XmlFile doc;
        doc.LoadFromMemory(g_levelText.data(), u32(g_levelText.size()));
        benchmark::DoNotOptimize(Walk(doc));
    }
    state.SetItemsProcessed(state.iterations() * LEVEL_ENTITIES);
}

BENCHMARK(BM_ResolveLive);
BENCHMARK(BM_ResolveStale);
BENCHMARK(BM_PointerArray);
BENCHMARK(BM_UpdatePass);
BENCHMARK(BM_VirtualLoop);
BENCHMARK(BM_UpdateAnimatedBones);
BENCHMARK(BM_PoseProducts);
BENCHMARK(BM_RenderPass);
BENCHMARK(BM_StampAndDistanceLoop);
BENCHMARK(BM_XmlParseAndWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LevelLoad)->Unit(benchmark::kMillisecond);

void PrintRatio(bench::RatioReporter& r, const char* label, const char* ours, const char* peer, const char* aim)
{
    const double a = r.Time(ours), b = r.Time(peer);
    if (a > 0.0 && b > 0.0)
        std::printf("%-14s ours / peer: %.2f (aim: at most %s)\n", label, a / b, aim);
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
        std::printf("the animated entities' model could not be made\n");
    BuildRender();
    BuildLevel();
    ai::effectbench::RegisterEffects();
    ai::savebench::RegisterSaveGame();
    bench::RatioReporter reporter;
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    std::printf("\n");
    PrintRatio(reporter, "resolve live", "BM_ResolveLive", "BM_PointerArray", "2");
    PrintRatio(reporter, "resolve stale", "BM_ResolveStale", "BM_PointerArray", "2");
    PrintRatio(reporter, "update pass", "BM_UpdatePass", "BM_VirtualLoop", "1.3");
    std::printf("heap allocations per update pass (aim: 0): %.3f\n", g_allocationsPerPass);
    PrintRatio(reporter, "bones", "BM_UpdateAnimatedBones", "BM_PoseProducts", "1.3");
    PrintRatio(reporter, "render pass", "BM_RenderPass", "BM_StampAndDistanceLoop", "1.5");
    std::printf("heap allocations per render pass (aim: 0): %.3f\n", g_allocationsPerRender);
    if (const double a = reporter.Time("BM_LevelLoad"), b = reporter.Time("BM_XmlParseAndWalk"); a > 0.0 && b > 0.0)
        std::printf("%-14s ours / libxml2 parse and walk: %.2f\n", "level load", a / b);
    if (const double t = reporter.Time("BM_LevelLoad"); t > 0.0)
        std::printf("level load of %u entities: %.2f ms (aim: under 50 ms)\n", LEVEL_ENTITIES, t);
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
    return 0;
}
