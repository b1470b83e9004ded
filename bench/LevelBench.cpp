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
//     plain loop of RenderEntity::SetColors with the settings' colours on the same render
//     entities that lie in no ambient box; checked by every entity's colours after each;
//   - point lights: the Update of 128 flickering lights against a plain loop working out
//     the same flicker (each frame letter's value, interpolated on the same clock) and
//     calling the bare Scene::UpdateLight; both start from the same animation times
//     and checked by the intensities each side's timed frames left in the scene and the
//     animation times they reached, against the plain flicker run as many frames;
//   - construction cascade: a knock on the first of 64 held parts, each linked to every
//     earlier one, releasing all 64 in turn (SelfDestructor::OnImpact over the links it
//     indexed from the script table), against a cascade over an adjacency list built once
//     from the same table; both hold the parts again before each knock;
//   - trafficator signs: TrafficatorSigns::Update of 512 signs near the camera on a
//     clock that switches their lamps, against a plain loop over the same entities;
//     checked by every lamp after each of 20 frames run by both from a common time;
//   - doors (DoorBench.cpp): 64 garage doors opening and closing at once against
//     AnimatedEntity::Update of the same model plus the same kinematic moves.
// After the runs it prints each pair's ratio with its aim (volumes at most 1.3, tag
// points at most 1, environment at most 1.5, point lights at most 1.2, cascade at most 2,
// signs at most 1.2, doors at most 1.2) and the heap allocations per frame of the
// locations, the lights, the cascade, the signs and the doors (aim: 0).
//
//     bench_level [--benchmark_min_time=0.5]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "DoorBench.h"
#include "game/entities/ActionEvent.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameEvent.h"
#include "game/entities/GameHooks.h"
#include "engine/RenderEntity.h"
#include "engine/Scene.h"
#include "game/entities/RenderEntityPool.h"
#include "game/level/EnvironmentSettings.h"
#include "game/level/BreakableEntity.h"
#include "game/level/LevelClasses.h"
#include "game/level/MultiBodies.h"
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
#include "rendersystem/Pins.h"
#include "script/ScriptServer.h"
#include "script/ScriptTable.h"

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
Listener* g_listener = nullptr; // hears every location's enter and leave events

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
    g_listener = listener;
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

// Enters and leaves a frame: events the locations delivered, reports the counters took.
double g_eventsPerFrame = 0, g_reportsPerFrame = 0;

void BM_LocationsDispatch(benchmark::State& state)
{
    Listen(true);
    // One lap first: the touching lists reach their largest.
    for (int i = 0; i < 600; ++i)
        Frame(true);
    const u64 before = Allocations();
    const u64 heard = g_listener->heard;
    u64 frames = 0;
    for (auto _ : bench::Timed(state, bench::Side::Ours)) {
        Frame(true);
        ++frames;
    }
    g_allocationsPerFrame = frames ? double(Allocations() - before) / double(frames) : -1.0;
    g_eventsPerFrame = frames ? double(g_listener->heard - heard) / double(frames) : 0.0;
    state.SetItemsProcessed(state.iterations());
}

void BM_CountingListeners(benchmark::State& state)
{
    Listen(false);
    u64 reports = 0;
    for (const CountingListener& c : g_world->counters)
        reports -= c.enters + c.leaves;
    for (auto _ : bench::Timed(state, bench::Side::Peer))
        Frame(false);
    for (const CountingListener& c : g_world->counters)
        reports += c.enters + c.leaves;
    g_reportsPerFrame = state.iterations() ? double(reports) / double(state.iterations()) : 0.0;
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

double g_tagsFound = 0, g_plainTagsFound = 0; // points each side found in its last search

void BM_TagPrefixSearch(benchmark::State& state)
{
    TagPoint* out[TAG_POINT_MAX_RESULTS];
    g_tagsFound = 0;
    for (auto _ : bench::Timed(state, bench::Side::Ours)) {
        const int n = TagPoint::FindInRadius(Vec3(50, 0, 50), 40.0f, out, "c_");
        benchmark::DoNotOptimize(n);
        g_tagsFound = n;
    }
}

void BM_PlainTagLoop(benchmark::State& state)
{
    const PlainPoint* out[TAG_POINT_MAX_RESULTS];
    const Vec3 centre(50, 0, 50);
    g_plainTagsFound = 0;
    for (auto _ : bench::Timed(state, bench::Side::Peer)) {
        int n = 0;
        for (const PlainPoint& p : g_plain)
            if (n < TAG_POINT_MAX_RESULTS && StrNCmp(p.name.c_str(), "c_", 2) == 0 &&
                p.position.DistanceSquared(centre) < 1600.0f)
                out[n++] = &p;
        benchmark::DoNotOptimize(out);
        benchmark::DoNotOptimize(n);
        g_plainTagsFound = n;
    }
}

// The look: render entities lit by the environment settings, flickering lights.
constexpr int LIT_ENTITIES = 16384 - 512 - 256;
constexpr int FLICKERING_LIGHTS = 128;
constexpr int SIGNS = 512;
// The lit entities leave room in the container for the lights and the signs made after
// them.
constexpr i32 LIT_CONTAINER_CAP = i32(ENTITY_MAX_OBJECTS) - FLICKERING_LIGHTS - SIGNS - 64;
std::vector<RenderEntity*> g_lit;
std::vector<BaseEntity*> g_litEntities; // the owners of g_lit, in the same order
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
    for (int i = 0; i < LIT_ENTITIES && EntityContainer::Get()->GetEntityCount() < LIT_CONTAINER_CAP; ++i) {
        BaseEntity* e = Make<BaseEntity>("BaseEntity", EntityContainer::Get()->GenerateUniqueName("lit"));
        if (!e)
            break;
        e->m_renderEntity = new (RenderEntityPool::Alloc()) RenderEntity();
        g_lit.push_back(e->m_renderEntity);
        g_litEntities.push_back(e);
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

// The colours every lit render entity was left with by each side's run (ours, the peer):
// both start from the same black and must leave the same colours on the same entities.
std::vector<float> g_litColours[2];

void DarkenLit()
{
    for (RenderEntity* re : g_lit)
        re->SetColors(0xFF000000u, 0xFF000000u, 0xFF000000u, Vec3(0.0f, 1.0f, 0.0f), false);
}

void KeepLitColours(std::vector<float>& out)
{
    out.clear();
    for (const RenderEntity* re : g_lit)
        out.insert(out.end(), re->GetTargetColors(), re->GetTargetColors() + 16);
}

void BM_EnvironmentApply(benchmark::State& state)
{
    DarkenLit();
    for (auto _ : bench::Timed(state, bench::Side::Ours))
        g_settings->ApplySettings();
    KeepLitColours(g_litColours[0]);
    state.SetItemsProcessed(state.iterations() * i64(g_lit.size()));
}

// The plain loop: the settings' colours given to every lit entity that neither it nor a
// parent of it lies in an ambient box (those take the box's light).
void BM_PlainSetColors(benchmark::State& state)
{
    DarkenLit();
    const EnvironmentSettings& env = *g_settings;
    for (auto _ : bench::Timed(state, bench::Side::Peer))
        for (BaseEntity* e : g_litEntities) {
            bool boxed = false;
            for (const BaseEntity* a = e; a && !boxed; a = a->GetParent())
                boxed = a->m_renderEntity && a->m_renderEntity->GetAmbientBoxCount() > 0;
            if (!boxed)
                e->m_renderEntity->SetColors(env.m_ambientColor, env.m_diffuseColor, env.m_specularColor, env.m_lightDir,
                                             false);
        }
    KeepLitColours(g_litColours[1]);
    state.SetItemsProcessed(state.iterations() * i64(g_lit.size()));
}

// Both sides' colours compared entity by entity; the entities that took the settings'.
bench::Check CheckLitColours()
{
    const std::vector<float>& ours = g_litColours[0];
    const std::vector<float>& peer = g_litColours[1];
    const float white = 1.0f;
    u32 coloured = 0, differing = 0;
    for (size_t i = 0; i + 16 <= ours.size() && i + 16 <= peer.size(); i += 16) {
        differing += std::equal(ours.begin() + i, ours.begin() + i + 16, peer.begin() + i) ? 0 : 1;
        coloured += ours[i + 1] == white ? 1 : 0; // the ambient's red: the settings' white, not the black
    }
    const bool held = !ours.empty() && ours.size() == peer.size() && differing == 0 && coloured > 0 &&
                      coloured < g_lit.size();
    return bench::Check{held ? "same colours on all " + bench::Grouped(double(g_lit.size())) + " render entities, " +
                                   bench::Grouped(double(coloured)) + " of them given the settings' (the rest in "
                                   "ambient boxes)"
                             : bench::Grouped(double(differing)) + " render entities coloured otherwise, " +
                                   bench::Grouped(double(coloured)) + " given the settings' colours",
                       held};
}

// The peer of the flickering lights: the same flicker frames (each letter's value, the
// first frame again after the last), animation time and rate per light, interpolated and
// handed to the scene in a plain loop.
struct PlainFlicker {
    u16 index;
    SceneLightDesc desc;
    std::vector<float> frames; // the flicker's values and the first again
    float time;
    float fps;
};
std::vector<PlainFlicker> g_plainFlickers;

void BuildPlainFlickers()
{
    g_plainFlickers.clear();
    for (PointLight* l : g_lights) {
        PlainFlicker f{l->GetLightIndex(), l->GetDesc(), {}, l->m_animTime, l->m_fps};
        for (const char* c = "azmzkazmqzazb"; *c; ++c)
            f.frames.push_back(float(static_cast<unsigned char>(*c) - 97) * 0.04f);
        f.frames.push_back(f.frames.front());
        g_plainFlickers.push_back(std::move(f));
    }
}

// One frame of a plain flicker: its intensity, and its clock advanced.
float PlainFlickerStep(PlainFlicker& f)
{
    const i32 n = i32(f.frames.size()) - 1;
    const float t = std::clamp(f.time, 0.0f, 1.0f);
    const float x = t * float(n);
    const i32 i = std::min(i32(std::floor(x)), n - 1);
    const float intensity = f.frames[size_t(i)] + (f.frames[size_t(i) + 1] - f.frames[size_t(i)]) * (x - float(i));
    f.time += EntityContainer::s_frameTime / (float(n) / f.fps);
    f.time -= std::floor(f.time);
    return intensity;
}

void PlainFlickerFrame(Scene* scene)
{
    for (PlainFlicker& f : g_plainFlickers) {
        f.desc.intensity = PlainFlickerStep(f);
        scene->UpdateLight(f.index, f.desc, LIGHT_CHANGE_INTENSITY);
    }
}

// What a side's timed frames left: how many they were, and every light's intensity in the
// scene and animation time.
struct FlickersLeft {
    u64 frames = 0;
    std::vector<float> intensities, times;
};
FlickersLeft g_flickersLeft[2]; // ours, the peer
std::vector<float> g_flickerStart;

// Outside the timing: every light back at the same animation time, its intensity in the
// scene at -1, which no flicker frame gives.
void StartFlickers(Scene* scene)
{
    if (g_flickerStart.empty())
        for (PointLight* l : g_lights)
            g_flickerStart.push_back(l->m_animTime);
    for (size_t i = 0; i < g_lights.size(); ++i) {
        g_lights[i]->m_animTime = g_flickerStart[i];
        SceneLightDesc d = scene->GetLight(g_lights[i]->GetLightIndex())->desc;
        d.intensity = -1.0f;
        scene->UpdateLight(g_lights[i]->GetLightIndex(), d, LIGHT_CHANGE_INTENSITY);
    }
}

void KeepFlickers(Scene* scene, FlickersLeft& left, u64 frames, bool ours)
{
    left.frames = frames;
    left.intensities.clear();
    left.times.clear();
    for (size_t i = 0; i < g_lights.size(); ++i) {
        left.intensities.push_back(scene->GetLight(g_lights[i]->GetLightIndex())->desc.intensity);
        left.times.push_back(ours ? g_lights[i]->m_animTime : g_plainFlickers[i].time);
    }
}

void BM_FlickeringLights(benchmark::State& state)
{
    Scene* scene = Scene::Get();
    StartFlickers(scene);
    const u64 before = Allocations();
    u64 frames = 0;
    for (auto _ : bench::Timed(state, bench::Side::Ours)) {
        for (PointLight* l : g_lights)
            l->Update();
        ++frames;
    }
    g_lightAllocationsPerFrame = frames ? double(Allocations() - before) / double(frames) : -1.0;
    KeepFlickers(scene, g_flickersLeft[0], u64(state.iterations()), true);
}

void BM_BareUpdateLight(benchmark::State& state)
{
    Scene* scene = Scene::Get();
    StartFlickers(scene);
    BuildPlainFlickers();
    for (auto _ : bench::Timed(state, bench::Side::Peer))
        PlainFlickerFrame(scene);
    KeepFlickers(scene, g_flickersLeft[1], u64(state.iterations()), false);
}

// What each side's timed frames left against the plain flicker run from the same start as
// many frames (outside the scene): the same intensity and animation time on every light.
bench::Check CheckFlickers()
{
    Scene* scene = Scene::Get();
    StartFlickers(scene);
    BuildPlainFlickers();
    const u64 last = std::max(g_flickersLeft[0].frames, g_flickersLeft[1].frames);
    u32 differing = 0;
    float lo = 1e9f, hi = -1e9f;
    std::vector<float> intensities(g_plainFlickers.size(), -1.0f);
    const auto compare = [&](u64 frame) {
        for (const FlickersLeft& left : g_flickersLeft) {
            if (left.frames != frame)
                continue;
            for (size_t i = 0; i < g_plainFlickers.size(); ++i)
                differing += left.intensities.size() == g_plainFlickers.size() &&
                                     left.intensities[i] == intensities[i] && left.times[i] == g_plainFlickers[i].time
                                 ? 0
                                 : 1;
        }
    };
    for (u64 frame = 1; frame <= last; ++frame) {
        for (size_t i = 0; i < g_plainFlickers.size(); ++i) {
            intensities[i] = PlainFlickerStep(g_plainFlickers[i]);
            lo = std::min(lo, intensities[i]);
            hi = std::max(hi, intensities[i]);
        }
        compare(frame);
    }
    const u64 ours = g_flickersLeft[0].frames, peer = g_flickersLeft[1].frames;
    const bool held = differing == 0 && !g_lights.empty() && ours > 0 && peer > 0 && hi > lo;
    char text[240];
    std::snprintf(text, sizeof text,
                  "%s intensities and animation times of %zu lights left by %s and %s timed frames from the same "
                  "start (%.2f to %.2f)",
                  held ? "same" : "other", g_lights.size(), bench::Grouped(double(ours)).c_str(),
                  bench::Grouped(double(peer)).c_str(), double(lo), double(hi));
    return bench::Check{differing ? std::to_string(differing) + " " + text : std::string(text), held};
}

// ---- construction cascade and trafficator signs ----

constexpr int CASCADE_PARTS = 64;

struct Cascade {
    std::vector<PhysicsActor*> actors;
    std::vector<std::string> names;
    ScriptDict links;
    SelfDestructor destructor;
    std::vector<i32> weights; // as indexed, before any knock
    // The peer: for each part, the parts that list it with their weights.
    std::vector<std::vector<std::pair<int, int>>> dependents;
    std::vector<i32> peerWeights;
    std::vector<char> peerBroken;
};
Cascade* g_cascade = nullptr;
double g_cascadeAllocationsPerFrame = -1.0;

std::vector<BaseEntity*> g_signs;
std::vector<char> g_signLit;
double g_signAllocationsPerFrame = -1.0;

bool SignNear(BaseEntity*, Vec3& camera)
{
    camera = Vec3(0.0f, 0.0f, 0.0f);
    return true;
}

bool BuildCascade()
{
    if (!ScriptServer::Get()->GetState() && !ScriptServer::Get()->Initialize())
        return false;
    Cascade& c = *new Cascade;
    g_cascade = &c;
    c.names.reserve(CASCADE_PARTS);
    for (int i = 0; i < CASCADE_PARTS; ++i) {
        c.names.push_back(Format("p%02d", i));
        PhysicsBodyParams p;
        p.mass = 20.0f;
        PhysicsActor* a = PhysicsShared::CreateBoxActor(&p, Vec3(0.4f, 0.4f, 0.4f),
                                                        Matrix4::Translation(Vec3(500.0f, 1.0f + float(i), 0.0f)),
                                                        nullptr, false);
        if (!a)
            return false;
        a->name = c.names.back().c_str();
        c.actors.push_back(a);
    }
    if (!ScriptServer::Get()->RunString("__links = {} for k = 1, 63 do local l = {} for j = 0, k - 1 do "
                                        "l[#l + 1] = string.format('p%02d', j) end "
                                        "__links[string.format('p%02d', k)] = l end",
                                        "bench links"))
        return false;
    ScriptDict globals;
    ScriptServer::Get()->GetGlobals(globals);
    if (!globals.GetDict("__links", c.links))
        return false;
    SelfDestructor::Init(c.destructor, &c.links, c.actors.data(), CASCADE_PARTS, 1.0f);
    for (int i = 0; i < c.destructor.count; ++i)
        c.weights.push_back(c.destructor.parts[i].weight);
    // The peer's list, built once from the same table.
    c.dependents.resize(CASCADE_PARTS);
    c.peerWeights.assign(CASCADE_PARTS, 0);
    c.peerBroken.assign(CASCADE_PARTS, 0);
    for (int k = 0; k < CASCADE_PARTS; ++k) {
        ScriptDict list;
        if (!c.links.GetDict(c.names[size_t(k)].c_str(), list))
            continue;
        for (int j = 0; j < list.GetLength(); ++j) {
            const char* name = nullptr;
            if (!list.GetStringByIndex(j, name))
                continue;
            for (int src = 0; src < CASCADE_PARTS; ++src)
                if (c.names[size_t(src)] == name)
                    c.dependents[size_t(src)].push_back({k, 1});
            ++c.peerWeights[size_t(k)];
        }
    }
    return c.destructor.count == CASCADE_PARTS;
}

// False when a sign found no room in the entity container (the update skips a sign its
// handle does not find).
bool BuildSigns()
{
    for (int i = 0; i < SIGNS; ++i) {
        BaseEntity* e = new BaseEntity;
        if (!EntityContainer::Get()->AddEntity(e).IsValid()) {
            delete e;
            return false;
        }
        e->SetPosition(Vec3(float(i % 32) * 3.0f - 48.0f, 0.0f, float(i / 32) * 3.0f - 24.0f));
        TrafficatorSigns::Register(e);
        g_signs.push_back(e);
    }
    g_signLit.assign(SIGNS, 0);
    TrafficatorSigns::SetViewTest(&SignNear);
    return true;
}

void HoldParts(std::vector<i32>& weights, const std::vector<i32>& from)
{
    Cascade& c = *g_cascade;
    for (int i = 0; i < CASCADE_PARTS; ++i) {
        weights[size_t(i)] = from[size_t(i)];
        c.actors[size_t(i)]->SetKinematic(true);
    }
}

double g_cascadeReleased = 0, g_adjacencyReleased = 0; // parts each side released in its last knock

void BM_ConstructionCascade(benchmark::State& state)
{
    Cascade& c = *g_cascade;
    std::vector<i32> weights(CASCADE_PARTS);
    const u64 before = Allocations();
    u64 frames = 0;
    int released = 0;
    for (auto _ : bench::Timed(state, bench::Side::Ours)) {
        for (int i = 0; i < CASCADE_PARTS; ++i) {
            c.destructor.parts[i].weight = c.weights[size_t(i)];
            c.destructor.parts[i].broken = false;
            c.actors[size_t(i)]->SetKinematic(true);
        }
        released = SelfDestructor::OnImpact(Vec3(0.0f, 2.0f, 0.0f), c.destructor, nullptr, c.actors[0]);
        benchmark::DoNotOptimize(released);
        ++frames;
    }
    g_cascadeReleased = released;
    g_cascadeAllocationsPerFrame = frames ? double(Allocations() - before) / double(frames) : -1.0;
}

void BM_AdjacencyCascade(benchmark::State& state)
{
    Cascade& c = *g_cascade;
    std::vector<i32> weights(CASCADE_PARTS);
    const std::vector<i32> saved = c.peerWeights;
    int stack[CASCADE_PARTS + 1];
    g_adjacencyReleased = 0;
    for (auto _ : bench::Timed(state, bench::Side::Peer)) {
        HoldParts(weights, saved);
        std::fill(c.peerBroken.begin(), c.peerBroken.end(), 0);
        int top = 0, released = 0;
        stack[top++] = 0;
        c.peerBroken[0] = 1;
        while (top > 0) {
            const int n = stack[--top];
            PhysicsActor* a = c.actors[size_t(n)];
            a->SetKinematic(false);
            a->WakeUp(0.4f);
            ++released;
            for (const auto& [k, w] : c.dependents[size_t(n)]) {
                PhysicsActor* q = c.actors[size_t(k)];
                if (c.peerBroken[size_t(k)] || !(!q->IsDynamic() || q->IsKinematic()))
                    continue;
                weights[size_t(k)] -= w;
                if (weights[size_t(k)] <= 0) {
                    c.peerBroken[size_t(k)] = 1;
                    stack[top++] = k;
                }
            }
        }
        benchmark::DoNotOptimize(released);
        g_adjacencyReleased = released;
    }
}

// Every other sign out of view: lamps no frame of the timed loops leaves (all signs are in
// view there, so their lamps are all lit or all dark).
bool EvenSignsNear(BaseEntity* sign, Vec3& camera)
{
    camera = Vec3(0.0f, 0.0f, 0.0f);
    return i32(std::lround((sign->GetPosition().x + 48.0f) / 3.0f)) % 2 == 0;
}

// What each side's timed frames left: every sign's lamp.
std::vector<char> g_signsLeft[2];
float g_signTime = 0.0f; // the signs' clock of ours, kept between its runs

bool Uniform(const std::vector<char>& lamps)
{
    return lamps.size() == size_t(SIGNS) && std::count(lamps.begin(), lamps.end(), lamps[0]) == SIGNS;
}

std::vector<char> OurLamps()
{
    std::vector<char> lamps;
    for (u32 i = 0; i < TrafficatorSigns::GetCount(); ++i)
        lamps.push_back(TrafficatorSigns::GetEntry(i)->lit);
    return lamps;
}

void BM_TrafficatorSigns(benchmark::State& state)
{
    EntityContainer::s_time = g_signTime;
    TrafficatorSigns::SetViewTest(&EvenSignsNear);
    for (int f = 0; f < 40 && Uniform(OurLamps()); ++f) {
        EntityContainer::s_time += 0.05f;
        TrafficatorSigns::Update();
    }
    TrafficatorSigns::SetViewTest(&SignNear);
    const u64 before = Allocations();
    u64 frames = 0;
    for (auto _ : bench::Timed(state, bench::Side::Ours)) {
        EntityContainer::s_time += 0.05f;
        TrafficatorSigns::Update();
        ++frames;
    }
    g_signAllocationsPerFrame = frames ? double(Allocations() - before) / double(frames) : -1.0;
    state.SetItemsProcessed(state.iterations() * SIGNS);
    g_signTime = EntityContainer::s_time;
    g_signsLeft[0] = OurLamps();
}

// The peer's period and lamps: a plain loop over the signs.
struct PlainSigns {
    float time = 0.0f, periodStart = 0.0f, nextPeriod = 0.0f;
};
PlainSigns g_plainSigns;

void PlainSignFrame()
{
    PlainSigns& p = g_plainSigns;
    const float d = 100.0f; // game_trafficatorGlowDist's default
    p.time += 0.05f;
    if (p.time > p.nextPeriod) {
        p.nextPeriod = p.time + 0.5f;
        p.periodStart = p.time;
    }
    const bool lit = p.time > p.periodStart + 0.2f;
    for (size_t i = 0; i < g_signs.size(); ++i) {
        BaseEntity* sign = g_signs[i];
        Vec3 camera;
        bool near = SignNear(sign, camera);
        if (near) {
            const Vec3 at = sign->GetPosition();
            const float dx = at.x - camera.x, dz = at.z - camera.z;
            near = dx * dx + dz * dz < d * d;
        }
        const bool on = near && lit;
        if (bool(g_signLit[i]) != on) {
            if (sign->m_renderEntity) {
                sign->m_renderEntity->SetPin(rend::PIN_USER0, on ? 1 : 0);
                sign->m_renderEntity->InvalidatePins();
            }
            g_signLit[i] = on;
        }
    }
}

void BM_PlainSignLoop(benchmark::State& state)
{
    for (size_t i = 0; i < g_signLit.size(); ++i)
        g_signLit[i] = i % 2 == 0;
    for (auto _ : bench::Timed(state, bench::Side::Peer)) {
        PlainSignFrame();
        benchmark::DoNotOptimize(g_signLit.data());
    }
    g_signsLeft[1] = g_signLit;
    state.SetItemsProcessed(state.iterations() * SIGNS);
}

// Both sides frame by frame from a common time past either's last period: every sign's
// lamp must be the same on both after each frame, through a period's dark and lit parts.
bench::Check CheckSigns()
{
    const float start = std::max(EntityContainer::s_time, g_plainSigns.time) + 10.0f;
    EntityContainer::s_time = start;
    g_plainSigns.time = start;
    constexpr int FRAMES = 20;
    u32 differing = 0, litFrames = 0, darkFrames = 0;
    for (int frame = 0; frame < FRAMES; ++frame) {
        EntityContainer::s_time += 0.05f;
        TrafficatorSigns::Update();
        PlainSignFrame();
        u32 lit = 0;
        for (u32 i = 0; i < TrafficatorSigns::GetCount() && i < g_signs.size(); ++i) {
            differing += TrafficatorSigns::GetEntry(i)->lit != bool(g_signLit[i]) ? 1 : 0;
            lit += g_signLit[i] ? 1 : 0;
        }
        litFrames += lit > 0 ? 1 : 0;
        darkFrames += lit == 0 ? 1 : 0;
    }
    // Each side's timed frames started from every other lamp lit and must have left them
    // all alike.
    const bool left = Uniform(g_signsLeft[0]) && Uniform(g_signsLeft[1]);
    const bool held = differing == 0 && TrafficatorSigns::GetCount() == g_signs.size() && litFrames > 0 &&
                      darkFrames > 0 && left;
    return bench::Check{std::string(held ? "same" : "other") + " lamps of " + std::to_string(SIGNS) +
                            " signs after each of " + std::to_string(FRAMES) + " frames (" +
                            std::to_string(litFrames) + " lit, " + std::to_string(darkFrames) + " dark)" +
                            (differing ? ", " + std::to_string(differing) + " lamps differing" : "") +
                            (left ? ", all alike where the timed frames left them"
                                  : ", a side's timed frames left mixed lamps"),
                        held};
}

BENCHMARK(BM_LocationsDispatch);
BENCHMARK(BM_CountingListeners);
BENCHMARK(BM_TagPrefixSearch);
BENCHMARK(BM_PlainTagLoop);
BENCHMARK(BM_EnvironmentApply);
BENCHMARK(BM_PlainSetColors);
BENCHMARK(BM_FlickeringLights);
BENCHMARK(BM_BareUpdateLight);
BENCHMARK(BM_ConstructionCascade);
BENCHMARK(BM_AdjacencyCascade);
BENCHMARK(BM_TrafficatorSigns);
BENCHMARK(BM_PlainSignLoop);

} // namespace

int main(int argc, char** argv)
{
    Kernel::Get();
    CVarRegistry::RegisterStatic();
    if (!Build()) {
        std::fprintf(stderr, "bench_level: the level could not be built\n");
        return 1;
    }
    // The doors before the environment's entities, which fill the container.
    if (!doorbench::BuildDoors()) {
        std::fprintf(stderr, "bench_level: the doors could not be built\n");
        return 1;
    }
    BuildTags();
    BuildLook();
    if (!BuildCascade()) {
        std::fprintf(stderr, "bench_level: the construction could not be built\n");
        return 1;
    }
    if (!BuildSigns()) {
        std::fprintf(stderr, "bench_level: the signs found no room in the entity container\n");
        return 1;
    }
    doorbench::RecordDoorRun();
    bench::RatioReporter reporter;
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    using bench::Check;
    // The same bodies go round the same laps on both sides: the enters and leaves a frame
    // agree to within the part of a lap the runs' lengths differ by.
    const Check volumes = bench::SameCount("enters and leaves a frame (within 10%)", g_eventsPerFrame,
                                           g_reportsPerFrame, 0.1);
    reporter.PrintVerdict("volumes / counting listeners", "BM_LocationsDispatch", "BM_CountingListeners", 1.3, volumes);
    bench::PrintValueVerdict("volumes heap allocations", g_allocationsPerFrame, 0.0, "allocs/frame", volumes);
    reporter.PrintVerdict("tag points / plain loop", "BM_TagPrefixSearch", "BM_PlainTagLoop", 1.0,
                          bench::SameCount("points found", g_tagsFound, g_plainTagsFound));
    const Check lit = CheckLitColours();
    reporter.PrintVerdict("environment / plain SetColors", "BM_EnvironmentApply", "BM_PlainSetColors", 1.5, lit);
    const Check lights = CheckFlickers();
    reporter.PrintVerdict("point lights / bare UpdateLight", "BM_FlickeringLights", "BM_BareUpdateLight", 1.2, lights);
    bench::PrintValueVerdict("point lights heap allocations", g_lightAllocationsPerFrame, 0.0, "allocs/frame", lights);
    // Every part falls on both sides, each knock.
    const Check parts =
        bench::Both(bench::SameCount("parts released a knock", g_cascadeReleased, g_adjacencyReleased),
                    bench::SameCount("parts held", g_cascadeReleased, CASCADE_PARTS));
    reporter.PrintVerdict("cascade / adjacency walk", "BM_ConstructionCascade", "BM_AdjacencyCascade", 2.0, parts);
    bench::PrintValueVerdict("cascade heap allocations", g_cascadeAllocationsPerFrame, 0.0, "allocs/knock", parts);
    const Check signs = CheckSigns();
    reporter.PrintVerdict("signs / plain loop", "BM_TrafficatorSigns", "BM_PlainSignLoop", 1.2, signs);
    bench::PrintValueVerdict("signs heap allocations", g_signAllocationsPerFrame, 0.0, "allocs/frame", signs);
    doorbench::PrintDoors(reporter);
    TrafficatorSigns::Clear();
    TrafficatorSigns::SetViewTest(nullptr);
    if (g_cascade) {
        for (PhysicsActor* a : g_cascade->actors)
            PhysicsActor::Release(a);
        delete g_cascade;
    }
    DestroyEntityContainer();
    doorbench::FreeDoors();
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
    return bench::ExitCode();
}
