// The level logic's costs, in one run:
//   - volumes: one frame of 64 kinematic bodies circling through a grid of 200 locations
//     (each with a subscriber and an "OnEnter" and "OnLeave" wired to a counter): the
//     physics step with the locations as the trigger listeners (touching lists, filter,
//     location events, output events, then the event and action queues delivered),
//     against the same step with a listener that only counts the reports;
//   - tag points: TagPoint::FindInRadius with a prefix that 64 of 512 names share, against
//     a plain loop over the same 512 names and positions testing prefix and distance.
//   - environment: EnvironmentSettings::ApplySettings over 16,384 entities with render
//     entities, a quarter of them children of parents inside an ambient box, against a
//     plain loop of RenderEntity::SetColors on the same render entities;
//   - point lights: the Update of 128 flickering lights against the bare
//     Scene::UpdateLight calls that send the same values.
// After the runs it prints each pair's ratio with its aim (volumes at most 1.3, tag
// points at most 1, environment at most 1.5, point lights at most 1.2) and the heap
// allocations per frame of the locations and of the lights (aim: 0).
//
//     bench_level [--benchmark_min_time=0.5]
#include <benchmark/benchmark.h>

#include <cmath>
#include <new>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "game/entities/ActionEvent.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameEvent.h"
#include "game/entities/GameHooks.h"
#include "engine/RenderEntity.h"
#include "engine/Scene.h"
#include "game/entities/RenderEntityPool.h"
#include "game/level/EnvironmentSettings.h"
#include "game/level/LevelClasses.h"
#include "game/level/PointLight.h"
#include "game/level/LogicEntities.h"
#include "game/level/TagPoint.h"
#include "game/level/Touchable.h"
#include "game/logic/LevelPhysics.h"
#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "kernel/Kernel.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkActor.h"
#include "platform/physics/SdkScene.h"

namespace {

using namespace zel;
using namespace zel::ai;

constexpr int LOCATIONS = 200;
constexpr int BODIES = 64;
constexpr int TAG_POINTS = 512;
constexpr float FRAME = 1.0f / 60.0f;

// Hears what its location would hear and counts it.
struct CountingListener : ITriggerListener {
    void OnTrigger(sdk::Shape&, sdk::Shape&, u32 status) override
    {
        if (status & TRIGGER_ENTER)
            ++enters;
        else if (status & TRIGGER_LEAVE)
            ++leaves;
    }
    u64 enters = 0;
    u64 leaves = 0;
};

// A subscriber that takes the location events.
class Listener : public BaseEntity {
public:
    bool OnGameEvent(const GameEvent*) override
    {
        ++heard;
        return true;
    }
    u64 heard = 0;
};

struct World {
    LevelHooks hooks;
    std::vector<Location*> locations;
    std::vector<PhysicsActor*> bodies;
    std::vector<CountingListener> counters;
    u64 frame = 0;
};
World* g_world = nullptr;

ActionRecord* Record(const char* target, const char* action)
{
    ActionRecord* r = ActionList::NewRecord();
    r->target.Assign(target);
    r->action.Assign(action);
    r->params = "1";
    r->timesToFire = -1;
    return r;
}

template <class T>
T* Make(const char* className, const char* name)
{
    const ClassDesc* desc = ClassRegistry::FindByName(className);
    T* e = desc && desc->create ? static_cast<T*>(static_cast<BaseEntity*>(dynamic_cast<BaseEntity*>(desc->create())))
                                : nullptr;
    if (!e)
        return nullptr;
    e->m_name.Assign(name);
    EntityContainer::Get()->AddEntity(e);
    return e;
}

bool Build()
{
    World& w = *new World;
    g_world = &w;
    ClassRegistry::Init();
    RegisterLevelClasses();
    RegisterGameClasses();
    SetGameHooks(&w.hooks);
    if (!PhysicsWorld::Init())
        return false;
    sdk::SceneDesc desc;
    if (!PhysicsWorld::CreateScene(desc))
        return false;
    ApplyLevelPhysicsTables();
    CreateEntityContainer();
    GameEventManager::Create();
    ActionEventManager::Create();
    // Counters far from everything, one for the enters and one for the leaves.
    LogicCounter* in = Make<LogicCounter>("LogicCounter", "enters");
    LogicCounter* out = Make<LogicCounter>("LogicCounter", "leaves");
    in->m_maxValue = out->m_maxValue = 1e30f;
    Listener* listener = new Listener;
    EntityContainer::Get()->AddEntity(listener);
    // A grid of 20 x 10 boxes of 4 m, 6 m apart.
    for (int i = 0; i < LOCATIONS; ++i) {
        Location* loc = Make<Location>("Location", Format("loc%03d", i));
        loc->SetPosition(Vec3(float(i % 20) * 6.0f, 0.0f, float(i / 20) * 6.0f));
        loc->SetProperty("box_dimensions", "4 4 4");
        loc->m_enterEvent.head = Record("enters", "Add");
        loc->m_enterEvent.count = 1;
        loc->m_leaveEvent.head = Record("leaves", "Add");
        loc->m_leaveEvent.count = 1;
        loc->Subscribe(EVENT_ENTER_LOCATION, listener->GetId());
        loc->Subscribe(EVENT_LEAVE_LOCATION, listener->GetId());
        loc->PostSpawn();
        loc->CreatePhysics();
        w.locations.push_back(loc);
    }
    // Kinematic bodies with one group-2 box each, owned by plain entities.
    for (int i = 0; i < BODIES; ++i) {
        BaseEntity* owner = new BaseEntity;
        EntityContainer::Get()->AddEntity(owner);
        sdk::ShapeDesc s;
        s.type = sdk::SHAPE_BOX;
        s.dimensions = sdk::Vec3(0.5f, 0.5f, 0.5f);
        s.group = 2;
        sdk::BodyDesc body;
        sdk::ActorDesc a;
        a.body = &body;
        sdk::Actor* actor = PhysicsWorld::CreateActor(a, s);
        if (!actor)
            return false;
        PhysicsActor* wrapper = PhysicsActor::Create();
        PhysicsActor::Bind(wrapper, actor);
        wrapper->SetKinematic(true);
        wrapper->owner = owner;
        owner->m_actor = wrapper;
        w.bodies.push_back(wrapper);
    }
    w.counters.resize(LOCATIONS);
    return true;
}

// Each body circles the grid on its own circle, one lap in 10 s.
void MoveBodies(u64 frame)
{
    World& w = *g_world;
    const float t = float(frame % 600) * FRAME;
    for (int i = 0; i < BODIES; ++i) {
        const float angle = t * 0.6283185f + float(i) * 0.098f;
        const float radius = 8.0f + float(i % 8) * 3.0f;
        const Vec3 centre(57.0f, 0.0f, 27.0f);
        w.bodies[size_t(i)]->MoveKinematic(
            Matrix4::Translation(centre + Vec3(std::cos(angle) * radius * 1.5f, 0.0f, std::sin(angle) * radius)));
    }
}

void Listen(bool locations)
{
    World& w = *g_world;
    for (int i = 0; i < LOCATIONS; ++i) {
        Location* loc = w.locations[size_t(i)];
        loc->m_actor->triggerListener = locations ? static_cast<ITriggerListener*>(loc) : &w.counters[size_t(i)];
    }
}

void Frame(bool deliver)
{
    World& w = *g_world;
    MoveBodies(w.frame++);
    EntityContainer::s_frameTime = FRAME;
    EntityContainer::s_time += FRAME;
    PhysicsWorld::Update(FRAME);
    if (deliver) {
        GameEventManager::Get()->Update(FRAME);
        ActionEventManager::Get()->Update(FRAME);
    }
}

u64 Allocations()
{
    MemoryManager* global = Kernel::Get()->GetGlobalHeap();
    return global ? global->GetStats().allocations : 0;
}

double g_allocationsPerFrame = -1.0;

void BM_LocationsDispatch(benchmark::State& state)
{
    Listen(true);
    // One lap first: the touching lists reach their largest.
    for (int i = 0; i < 600; ++i)
        Frame(true);
    const u64 before = Allocations();
    u64 frames = 0;
    for (auto _ : state) {
        Frame(true);
        ++frames;
    }
    g_allocationsPerFrame = frames ? double(Allocations() - before) / double(frames) : -1.0;
    state.SetItemsProcessed(state.iterations());
}

void BM_CountingListeners(benchmark::State& state)
{
    Listen(false);
    for (auto _ : state)
        Frame(false);
    state.SetItemsProcessed(state.iterations());
    Listen(true);
}

// Tag points: names t000..t511 in eight families of 64 (a_, b_, ... h_), scattered.
struct PlainPoint {
    std::string name;
    Vec3 position;
};
std::vector<PlainPoint> g_plain;

void BuildTags()
{
    for (int i = 0; i < TAG_POINTS; ++i) {
        const std::string name = std::string(1, char('a' + i % 8)) + "_" + std::to_string(i);
        TagPoint* p = Make<TagPoint>("TagPoint", name.c_str());
        const Vec3 at(float((i * 37) % 100), 0.0f, float((i * 61) % 100));
        p->SetPosition(at);
        g_plain.push_back({name, at});
    }
    GetGameHooks().OnLevelLoaded();
}

void BM_TagPrefixSearch(benchmark::State& state)
{
    TagPoint* out[TAG_POINT_MAX_RESULTS];
    for (auto _ : state) {
        const int n = TagPoint::FindInRadius(Vec3(50, 0, 50), 40.0f, out, "c_");
        benchmark::DoNotOptimize(n);
    }
}

void BM_PlainTagLoop(benchmark::State& state)
{
    const PlainPoint* out[TAG_POINT_MAX_RESULTS];
    const Vec3 centre(50, 0, 50);
    for (auto _ : state) {
        int n = 0;
        for (const PlainPoint& p : g_plain)
            if (n < TAG_POINT_MAX_RESULTS && StrNCmp(p.name.c_str(), "c_", 2) == 0 &&
                p.position.DistanceSquared(centre) < 1600.0f)
                out[n++] = &p;
        benchmark::DoNotOptimize(out);
        benchmark::DoNotOptimize(n);
    }
}

// The look: render entities lit by the environment settings, flickering lights.
constexpr int LIT_ENTITIES = 16384 - 512 - 256;
constexpr int FLICKERING_LIGHTS = 128;
std::vector<RenderEntity*> g_lit;
EnvironmentSettings* g_settings = nullptr;
std::vector<PointLight*> g_lights;
std::vector<SceneLightDesc> g_lightDescs;
double g_lightAllocationsPerFrame = -1.0;

void BuildLook()
{
    Scene::Create();
    g_settings = Make<EnvironmentSettings>("EnvironmentSettings", "map_env_settings");
    // Every fourth entity is the child of a parent that lies in an ambient box.
    BaseEntity* parent = nullptr;
    for (int i = 0; i < LIT_ENTITIES && EntityContainer::Get()->GetEntityCount() < 16000; ++i) {
        BaseEntity* e = Make<BaseEntity>("BaseEntity", EntityContainer::Get()->GenerateUniqueName("lit"));
        if (!e)
            break;
        e->m_renderEntity = new (RenderEntityPool::Alloc()) RenderEntity();
        g_lit.push_back(e->m_renderEntity);
        if (i % 4 == 0) {
            parent = e;
            parent->m_renderEntity->AddAmbientBox(1);
        } else if (i % 4 == 1 && parent) {
            parent->AddChild(e);
        }
    }
    for (int i = 0; i < FLICKERING_LIGHTS; ++i) {
        PointLight* l = Make<PointLight>("PointLight", EntityContainer::Get()->GenerateUniqueName("flicker"));
        l->SetFlicker("azmzkazmqzazb");
        l->Desc().position = Vec3(float(i % 16) * 8.0f, 2.0f, float(i / 16) * 8.0f);
        l->Desc().outerRadius = 6.0f;
        l->ActionTurnOn(nullptr);
        // Updated by the benchmark alone, not by the volumes' frames.
        l->ClearFlags(ENTITY_UPDATING);
        l->SetUpdating(false);
        g_lights.push_back(l);
    }
    EntityContainer::s_frameTime = FRAME;
}

void BM_EnvironmentApply(benchmark::State& state)
{
    for (auto _ : state)
        g_settings->ApplySettings();
    state.SetItemsProcessed(state.iterations() * i64(g_lit.size()));
}

void BM_PlainSetColors(benchmark::State& state)
{
    const Vec3 down(0.0f, -1.0f, 0.0f);
    for (auto _ : state)
        for (RenderEntity* re : g_lit)
            re->SetColors(0xFF405060u, 0xFFFFE0C0u, 0xFFFFFFFFu, down, false);
    state.SetItemsProcessed(state.iterations() * i64(g_lit.size()));
}

void BM_FlickeringLights(benchmark::State& state)
{
    const u64 before = Allocations();
    u64 frames = 0;
    for (auto _ : state) {
        for (PointLight* l : g_lights)
            l->Update();
        ++frames;
    }
    g_lightAllocationsPerFrame = frames ? double(Allocations() - before) / double(frames) : -1.0;
}

void BM_BareUpdateLight(benchmark::State& state)
{
    Scene* scene = Scene::Get();
    g_lightDescs.clear();
    for (PointLight* l : g_lights)
        g_lightDescs.push_back(l->GetDesc());
    float t = 0.0f;
    for (auto _ : state) {
        t = t >= 1.0f ? 0.0f : t + 0.05f;
        for (size_t i = 0; i < g_lights.size(); ++i) {
            g_lightDescs[i].intensity = t;
            scene->UpdateLight(g_lights[i]->GetLightIndex(), g_lightDescs[i], LIGHT_CHANGE_INTENSITY);
        }
    }
}

BENCHMARK(BM_LocationsDispatch);
BENCHMARK(BM_CountingListeners);
BENCHMARK(BM_TagPrefixSearch);
BENCHMARK(BM_PlainTagLoop);
BENCHMARK(BM_EnvironmentApply);
BENCHMARK(BM_PlainSetColors);
BENCHMARK(BM_FlickeringLights);
BENCHMARK(BM_BareUpdateLight);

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
    if (!Build()) {
        std::printf("the level could not be built\n");
        return 1;
    }
    BuildTags();
    BuildLook();
    bench::RatioReporter reporter;
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    std::printf("\n");
    PrintRatio(reporter, "volumes", "BM_LocationsDispatch", "BM_CountingListeners", "1.3");
    std::printf("heap allocations per frame of the locations (aim: 0): %.3f\n", g_allocationsPerFrame);
    PrintRatio(reporter, "tag points", "BM_TagPrefixSearch", "BM_PlainTagLoop", "1");
    PrintRatio(reporter, "environment", "BM_EnvironmentApply", "BM_PlainSetColors", "1.5");
    PrintRatio(reporter, "point lights", "BM_FlickeringLights", "BM_BareUpdateLight", "1.2");
    std::printf("heap allocations per frame of the lights (aim: 0): %.3f\n", g_lightAllocationsPerFrame);
    DestroyEntityContainer();
    Scene::Destroy();
    ActionEventManager::Destroy();
    ActionEventPool::FreeAll();
    ActionRecordPool::FreeAll();
    GameEventManager::Destroy();
    PhysicsWorld::ReleaseScene();
    PhysicsWorld::Shutdown();
    SetGameHooks(nullptr);
    delete g_world;
    benchmark::Shutdown();
    return 0;
}
