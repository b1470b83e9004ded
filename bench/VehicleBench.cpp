// The vehicle's frame against the physics step: 32 player-driven trucks of the level's
// Truck definition (the generated model in data_gen/, the shipped definitions) on a ground
// plane, spawned headless (null renderer) and driving in circles with the throttle held.
// Each truck carries its crew: the body panels, the cabin, the driver, the signal lamps
// and the headlights (switched on), so that their steps run in the vehicle's frame.
// One frame of ours is Vehicle::Update of every truck: the driver's controls, the motor,
// steering, speed limit, the wheeled body's steps (wheel refresh, down force, wheel bones),
// smoke, jumps and drifts, the breaking sweep and ghost mode. The peer is
// PhysicsWorld::Update of the same world. The benchmark times whole frames (update, then
// step, a fixed 600 a run) and measures both halves inside each of them, so the figure
// ours / step compares the two in the very same frames. Aim: ours at most 0.2 x the step,
// and no heap allocation per frame after the warm-up.
//
// Then the AI: 50 AI trucks ("Truck_AI", racing with obstacle scans) on five loops of the
// combat level's octagon (scaled 1 to 3 times), with parked trucks in their lanes. Ours is
// Vehicle::UpdateAi of every AI truck (scans, look-ahead, avoidance, braking, fire
// control); the peer makes the same physics queries directly: one sphere overlap per
// truck whenever its scan timer rescans, and the box-box tests of its swept boxes against
// its obstacles. The benchmark times whole frames (controls, AI step, the peer's queries,
// physics step; 600 a run) and measures the AI step and the peer's queries inside each.
// Aim: ours at most 1.5 x the peer, under 1 ms a frame, and no heap allocation per frame.
// Each part builds its own trucks when it runs after the other (the other's are removed),
// so every repetition drives the trucks it names.
//
//     bench_vehicles [--benchmark_filter=REGEX] [--benchmark_min_time=0.5]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"
#include "engine/ModelManager.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameEvent.h"
#include "game/logic/LevelPhysics.h"
#include "game/vehicles/PathObject.h"
#include "game/vehicles/Vehicle.h"
#include "game/entities/DebugPrimitives.h"
#include "kernel/ClassRegistry.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "platform/gfx/NullGfx.h"
#include "platform/physics/SdkScene.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

constexpr u32 TRUCKS = 32;
constexpr float DT = 1.0f / 60.0f;

// Every game material is the scene's first physics material.
struct Materials : IGameMaterialLookup {
    bool GetPhysMaterialIndex(const char*, u16& index) override
    {
        index = 0;
        return true;
    }
};

struct World {
    std::string root;
    Materials materials;
    std::vector<Vehicle*> trucks;
    PhysicsActor* floor = nullptr;
};
World* g_world = nullptr;

// A data folder whose sources are the shipped game data and the generated content.
bool StartFiles()
{
    char root[] = "/tmp/brakmor_bench_vehicles_XXXXXX";
    if (!::mkdtemp(root))
        return false;
    g_world->root = root;
    std::filesystem::create_directories(g_world->root + "/data");
    const std::string source = ZEL_SOURCE_DIR;
    std::ofstream(g_world->root + "/DataSources.txt")
        << "data\n" << source << "/data/gamedata\n" << source << "/data_gen\n";
    char previous[4096];
    if (!::getcwd(previous, sizeof(previous)) || ::chdir(root) != 0)
        return false;
    const bool ok = FileServer::Get()->Initialize("DataSources.txt");
    return ::chdir(previous) == 0 && ok && FileServer::Get()->FileExists("models/vehicles/truck.mdl");
}

void Frame(bool withPhysics)
{
    EntityContainer::s_frameTime = DT;
    EntityContainer::s_time += DT;
    for (Vehicle* v : g_world->trucks)
        v->Update();
    if (withPhysics)
        PhysicsWorld::Update(DT);
}

bool SpawnPlayerTrucks();

bool Build()
{
    World& w = *g_world;
    if (!StartFiles())
        return false;
    if (!rend::InitWith(std::make_unique<gfx::NullGfxSystem>()) ||
        !rend::CreateDevice(gfx::WindowHandle{}, 320, 240, false))
        return false;
    rend::MaterialManager::Get()->LoadPatterns();
    ModelManager::Create();
    EntityDefs::Create();
    if (!EntityDefs::Get()->Load("GameData/def/main.lua"))
        return false;

    if (!PhysicsWorld::Init())
        return false;
    sdk::SceneDesc desc;
    if (!PhysicsWorld::CreateScene(desc))
        return false;
    PhysicsShared::SetGameMaterialLookup(&w.materials);
    ApplyLevelPhysicsTables();
    // The ground plane y = 0: the trucks never leave it. (The wheels' rays miss a wide box
    // in places: on a box of 2 km half extents every truck sank onto its belly and spun its
    // wheels in place, on one of 500 m some.)
    sdk::ShapeDesc box;
    box.type = sdk::SHAPE_PLANE;
    box.normal = sdk::Vec3(0, 1, 0);
    box.d = 0.0f;
    box.group = 1;
    sdk::ActorDesc a;
    sdk::Actor* floor = PhysicsWorld::CreateActor(a, box);
    if (!floor)
        return false;
    w.floor = PhysicsActor::Create();
    PhysicsActor::Bind(w.floor, floor);

    CreateEntityContainer();
    GameEventManager::Create();
    return SpawnPlayerTrucks();
}

// The 32 player trucks, settled and driving in circles.
bool SpawnPlayerTrucks()
{
    World& w = *g_world;
    for (u32 i = 0; i < TRUCKS; ++i) {
        BaseEntity* e = EntityContainer::Get()->SpawnEntity("Truck", nullptr);
        if (!e || !IsGameClass(e, GameClass::Vehicle))
            return false;
        auto* v = static_cast<Vehicle*>(e);
        // Rows 40 m apart so that the circles do not meet.
        v->SetPosition(Vec3(float(i % 8) * 40.0f - 140.0f, 0.8f, float(i / 8) * 40.0f - 60.0f));
        if (!v->CreatePhysics())
            return false;
        v->SetPlayerControlled(true);
        // The crew the shipped truck carries: a truck without it measures less than the game.
        if (v->m_panelManager.GetCount() == 0 || !v->GetCabin() || !v->m_driver.GetEntity() ||
            !v->m_lightSignals[0].GetEntity()) {
            std::fprintf(stderr, "bench_vehicles: the truck has no panels, cabin, driver or lamps\n");
            return false;
        }
        v->SwitchHeadlight(true);
        w.trucks.push_back(v);
    }
    // Settle, then drive: the throttle held, half the trucks turning left, half right.
    for (int f = 0; f < 60; ++f)
        Frame(true);
    for (u32 i = 0; i < TRUCKS; ++i) {
        w.trucks[i]->SetControl(true, VEHICLE_CONTROL_THROTTLE, 1.0f);
        w.trucks[i]->SetControl(true, i % 2 ? VEHICLE_CONTROL_LEFT : VEHICLE_CONTROL_RIGHT, 1.0f);
    }
    for (int f = 0; f < 120; ++f)
        Frame(true);
    return true;
}

u64 Allocations()
{
    u64 n = 0;
    if (MemoryManager* global = Kernel::Get()->GetGlobalHeap())
        n += global->GetStats().allocations;
    return n;
}

double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

u64 g_vehicleFrames = 0;
u64 g_vehicleAllocations = 0;
double g_updateSeconds = 0.0; // the vehicles' update in all timed frames (thread CPU time)
double g_stepSeconds = 0.0;   // the physics step in the same frames
u64 g_trucksUpdated = 0;      // trucks updated in all timed frames
u64 g_trucksMoving = 0;       // trucks driving in each timed frame (DroveTruck)

// One whole game frame, the vehicles' update and the physics step, as the game runs it,
// with both halves measured in the thread's CPU time.
// Where the truck's body stands, as the physics step leaves it.
Vec3 BodyPlace(BaseEntity* v)
{
    return v->m_actor ? v->m_actor->pose.GetTranslation() : v->GetPosition();
}

// Where the truck's wheels stand (the sum of their places), as its update last read them
// from the physics.
Vec3 WheelPlaces(Vehicle* v)
{
    Vec3 sum(0.0f, 0.0f, 0.0f);
    for (u32 i = 0; i < v->GetWheelCount(); ++i)
        sum = sum + v->GetWheel(i).globalPose.GetTranslation();
    return sum;
}

// A truck drove in a timed frame when its wheels were above 5 km/h, the frame's update
// read them at new places and the frame's step moved its body: an update left out reads
// no wheel, a step left out moves no body.
bool DroveTruck(Vehicle* v, const Vec3& placeBefore, const Vec3& wheelsBefore)
{
    return std::fabs(v->GetSignedSpeedKmh()) > 5.0f && (WheelPlaces(v) - wheelsBefore).Length() > 1e-3f &&
           (BodyPlace(v) - placeBefore).Length() > 1e-3f;
}

void TimedFrame()
{
    EntityContainer::s_frameTime = DT;
    EntityContainer::s_time += DT;
    // Where the trucks stand before the frame: a truck drives when the frame moved it.
    static std::vector<Vec3> before;
    static std::vector<Vec3> wheels;
    before.clear();
    wheels.clear();
    for (Vehicle* v : g_world->trucks) {
        before.push_back(BodyPlace(v));
        wheels.push_back(WheelPlaces(v));
    }
    const u64 allocations = Allocations();
    const double t0 = ThreadSeconds();
    if (!bench::Emptied(bench::Side::Ours))
        for (Vehicle* v : g_world->trucks)
            v->Update();
    const double t1 = ThreadSeconds();
    g_vehicleAllocations += Allocations() - allocations;
    ++g_vehicleFrames;
    if (!bench::Emptied(bench::Side::Peer))
        PhysicsWorld::Update(DT);
    const double t2 = ThreadSeconds();
    g_updateSeconds += t1 - t0;
    g_stepSeconds += t2 - t1;
    g_trucksUpdated += g_world->trucks.size();
    for (size_t i = 0; i < g_world->trucks.size(); ++i)
        g_trucksMoving += DroveTruck(g_world->trucks[i], before[i], wheels[i]);
}

bool EnsurePlayerTrucks(); // below: removes the AI trucks when they are there

void BM_VehicleFrame(benchmark::State& state)
{
    if (!EnsurePlayerTrucks()) {
        state.SkipWithError("the trucks could not be made");
        return;
    }
    for (auto _ : state)
        TimedFrame();
    state.SetItemsProcessed(state.iterations() * TRUCKS);
}

BENCHMARK(BM_VehicleFrame)->Iterations(600)->Unit(benchmark::kMillisecond);

// ---- The AI trucks ----------------------------------------------------------------------

constexpr u32 AI_TRUCKS = 50;
constexpr u32 AI_LOOPS = 5;
constexpr u32 AI_PARKED_PER_LOOP = 4;

struct AiWorld {
    std::vector<Vehicle*> trucks;
    std::vector<PathObject*> loops;
    std::vector<BaseEntity*> parked;
    bool built = false;
    bool ok = false;
};
AiWorld g_ai;
u64 g_aiFrames = 0;
u64 g_aiQueryHits = 0; // what the timed queries found
u64 g_aiAllocations = 0;

// The combat level's loop, its corners scaled about the origin.
PathObject* MakeLoop(u32 index, float scale)
{
    static const float CORNERS[][2] = {{0, -68}, {30, -68}, {68, -30}, {68, 30}, {30, 68},
                                       {-30, 68}, {-68, 30}, {-68, -30}, {-30, -68}, {0, -68}};
    char name[32];
    std::snprintf(name, sizeof(name), "bench_loop%u", index);
    BaseEntity* e = EntityContainer::Get()->SpawnEntity("PathObject", name);
    if (!e || e->GetClassDesc() != &PathObject::s_classDesc)
        return nullptr;
    auto* p = static_cast<PathObject*>(e);
    for (const auto& c : CORNERS)
        p->AddPoint(PathPoint{Vec3(c[0] * scale, 0.8f, c[1] * scale), 0.0f, 5.0f, 5.0f});
    p->m_maxAllowedSpeed = 80.0f;
    return p;
}

bool BuildAi()
{
    // The AI trucks take the floor alone.
    for (Vehicle* v : g_world->trucks)
        v->Remove();
    EntityContainer::Get()->PurgeRemoved();
    g_world->trucks.clear();
    g_ai.trucks.clear();
    g_ai.loops.clear();
    g_ai.parked.clear();
    const float scales[AI_LOOPS] = {1.0f, 1.5f, 2.0f, 2.5f, 3.0f};
    for (u32 l = 0; l < AI_LOOPS; ++l) {
        PathObject* loop = MakeLoop(l, scales[l]);
        if (!loop)
            return false;
        g_ai.loops.push_back(loop);
        const Vec3 a = loop->GetPointPos(0), b = loop->GetPointPos(1);
        const Vec3 along = (b - a).GetNormalized();
        for (u32 i = 0; i < AI_TRUCKS / AI_LOOPS; ++i) {
            BaseEntity* e = EntityContainer::Get()->SpawnEntity("Truck_AI", nullptr);
            if (!e || !IsGameClass(e, GameClass::Vehicle))
                return false;
            auto* v = static_cast<Vehicle*>(e);
            v->SetPositionDirection(a - along * (float(i) * 12.0f + 5.0f), along);
            if (!v->CreatePhysics())
                return false;
            v->SetRelationshipGroup(2);
            v->SetRole("race");
            v->SetPath(loop);
            g_ai.trucks.push_back(v);
        }
        // Parked trucks in the lane, on the far straights.
        for (u32 k = 0; k < AI_PARKED_PER_LOOP; ++k) {
            BaseEntity* e = EntityContainer::Get()->SpawnEntity("Truck_Enemy", nullptr);
            if (!e)
                return false;
            const Vec3 p = loop->GetPointPos(int(2 + 2 * k)) * 0.5f + loop->GetPointPos(int(3 + 2 * k)) * 0.5f;
            e->SetPosition(p + Vec3(2.5f, 0.0f, 0.0f));
            if (!e->CreatePhysics())
                return false;
            g_ai.parked.push_back(e);
        }
    }
    return true;
}

// The player trucks again after the AI's part.
bool EnsurePlayerTrucks()
{
    if (!g_world->trucks.empty())
        return true;
    for (Vehicle* v : g_ai.trucks)
        v->Remove();
    for (PathObject* p : g_ai.loops)
        p->Remove();
    for (BaseEntity* e : g_ai.parked)
        e->Remove();
    EntityContainer::Get()->PurgeRemoved();
    g_ai.trucks.clear();
    g_ai.loops.clear();
    g_ai.parked.clear();
    g_ai.built = false;
    return SpawnPlayerTrucks();
}

// One frame of the AI trucks: Update (controls, motor, wheels) with the AI step taken out,
// then the AI step of every truck, then the physics step. Returns the AI step's time.
double AiFrame(bool timeQueries, double& queryTime)
{
    EntityContainer::s_frameTime = DT;
    EntityContainer::s_time += DT;
    for (Vehicle* v : g_ai.trucks) {
        v->m_aiEnabled = false;
        v->Update();
        v->m_aiEnabled = true;
    }
    const u64 allocations = Allocations();
    const double t0 = ThreadSeconds();
    if (!bench::Emptied(bench::Side::Ours) || !timeQueries)
        for (Vehicle* v : g_ai.trucks)
            v->UpdateAi(DT);
    const double t1 = ThreadSeconds();
    g_aiAllocations += Allocations() - allocations;
    ++g_aiFrames;
    queryTime = 0.0;
    if (timeQueries && !bench::Emptied(bench::Side::Peer)) {
        // The same physics queries, made directly: a sphere overlap for each truck whose
        // obstacle scan ran this frame, and the swept boxes against its obstacles.
        const double q0 = ThreadSeconds();
        u32 hits = 0;
        for (Vehicle* v : g_ai.trucks) {
            if (v->m_obstacleTimer == 0.0f) {
                OverlapResult found;
                PhysicsShared::OverlapSphere(v->GetPosition(), std::max(v->GetBrakingDistance(0.0f, 1.0f), 30.0f) +
                                                                   v->BoundingRadius(),
                                             sdk::DYNAMIC_SHAPES, 0x30, true, found);
                hits += u32(found.count);
            }
            if (v->m_obstacleCount == 0)
                continue;
            const Vec3* box = v->GetBoundingBox();
            const Vec3 dir = v->GetDirection();
            const Vec3 bumper = v->GetPosition() - dir * box[0].z;
            const Vec3 size(box[1].x - box[0].x, 1.2f * (box[1].y - box[0].y), 0.0f);
            const OrientedBox swept = DebugPrimitives::BoxFromSegment(
                bumper, bumper + dir * (v->GetBrakingDistance(0.0f, 2.5f) + 4.0f), size, v->GetWorldMatrix().GetRow(1));
            for (u32 k = 0; k < v->m_obstacleCount; ++k)
                if (BaseEntity* o = v->m_obstacles[k].GetEntity()) {
                    const Vec3* ob = o->GetBoundingBox();
                    const OrientedBox other = DebugPrimitives::BoxFromAabb(ob[0], ob[1], o->GetWorldMatrix());
                    hits += PhysicsWorld::BoxesIntersect(swept, other) ? 1u : 0u;
                    hits += PhysicsWorld::BoxesIntersect(swept, other) ? 1u : 0u;
                }
        }
        benchmark::DoNotOptimize(hits);
        queryTime = ThreadSeconds() - q0;
        g_aiQueryHits += hits;
    }
    PhysicsWorld::Update(DT);
    return t1 - t0;
}

bool EnsureAi()
{
    if (!g_ai.built) {
        g_ai.built = true;
        g_ai.ok = BuildAi();
        // Settle and get going before anything is timed; the settling frames count nowhere.
        const u64 frames = g_aiFrames, allocations = g_aiAllocations;
        double unused = 0.0;
        for (int f = 0; g_ai.ok && f < 240; ++f)
            AiFrame(false, unused);
        g_aiFrames = frames;
        g_aiAllocations = allocations;
    }
    return g_ai.ok;
}

double g_aiSeconds = 0.0, g_querySeconds = 0.0; // the AI step and the peer's queries in all timed frames
u64 g_aiTimedFrames = 0, g_aiTrucksUpdated = 0, g_aiTrucksMoving = 0, g_aiTrucksScanned = 0;

// Whole AI frames; the AI step and the same queries made directly are measured inside each.
void BM_AiFrame(benchmark::State& state)
{
    if (!EnsureAi()) {
        state.SkipWithError("the AI trucks could not be made");
        return;
    }
    std::vector<Vec3> before;
    std::vector<Vec3> wheels;
    std::vector<float> timers;
    for (auto _ : state) {
        double queries = 0.0;
        before.clear();
        wheels.clear();
        timers.clear();
        for (Vehicle* v : g_ai.trucks) {
            before.push_back(BodyPlace(v));
            wheels.push_back(WheelPlaces(v));
            timers.push_back(v->m_obstacleTimer);
        }
        g_aiSeconds += AiFrame(true, queries);
        g_querySeconds += queries;
        ++g_aiTimedFrames;
        g_aiTrucksUpdated += g_ai.trucks.size();
        for (size_t i = 0; i < g_ai.trucks.size(); ++i) {
            Vehicle* v = g_ai.trucks[i];
            g_aiTrucksMoving += DroveTruck(v, before[i], wheels[i]);
            // The AI step counts its obstacle scan's time each frame, or starts it again.
            g_aiTrucksScanned += v->m_obstacleTimer != timers[i];
        }
    }
    state.SetItemsProcessed(state.iterations() * AI_TRUCKS);
}

BENCHMARK(BM_AiFrame)->Iterations(600)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    Kernel::Get();
    CVarRegistry::RegisterStatic();
    ClassRegistry::Init();
    if (!ScriptServer::Get()->Initialize() || !RegisterVehicleClasses() || !RegisterGameClasses()) {
        std::fprintf(stderr, "bench_vehicles: the script server or the classes did not start\n");
        return 1;
    }
    g_world = new World();
    if (!Build()) {
        std::fprintf(stderr, "bench_vehicles: the trucks could not be made (is data_gen/ generated?)\n");
        return 1;
    }
    bench::RatioReporter reporter;
    if (!bench::RunAll(argc, argv, reporter))
        return 1;
    // The halves of the same frames: the check is that every timed frame updated all the
    // trucks and that they were driving (a truck at rest costs less than one at speed): its
    // wheels above 5 km/h, read at new places by the frame's update, and its body moved by
    // the frame's step; 90 % of the player trucks, 75 % of the AI's (they brake behind each
    // other and for the parked trucks).
    auto driving = [](u64 updated, u64 moving, u64 frames, u32 trucks, u64 percent) {
        const bool all = frames > 0 && updated == frames * trucks && moving * 100 >= updated * percent;
        char text[160];
        std::snprintf(text, sizeof text, "%s %s frames of %u trucks in both halves, %.0f%% of them driving",
                      all ? "same" : "not all trucks in", bench::Grouped(double(frames)).c_str(), trucks,
                      updated ? 100.0 * double(moving) / double(updated) : 0.0);
        return bench::Check{text, all};
    };
    const bench::Check vehicles = driving(g_trucksUpdated, g_trucksMoving, g_vehicleFrames, TRUCKS, 90);
    bench::PrintVerdict(bench::RatioVerdict("vehicle update / physics step, 32 trucks", g_updateSeconds, g_stepSeconds,
                                            0.2, vehicles.text, vehicles.held));
    bench::PrintValueVerdict("vehicle update heap allocations",
                             g_vehicleFrames ? double(g_vehicleAllocations) / double(g_vehicleFrames) : -1.0, 0.0,
                             "allocs/frame", vehicles, false);
    // The AI step's own work: every truck's obstacle scan timed on or started again in the frame.
    const bench::Check aiOurs = bench::Both(
        driving(g_aiTrucksUpdated, g_aiTrucksMoving, g_aiTimedFrames, AI_TRUCKS, 75),
        bench::Check{bench::Grouped(double(g_aiTrucksScanned)) + " obstacle scans the AI steps timed",
                     g_aiTimedFrames > 0 && g_aiTrucksScanned * 10 >= g_aiTrucksUpdated * 9});
    const bench::Check ai =
        bench::Both(aiOurs,
                    bench::Check{bench::Grouped(double(g_aiQueryHits)) + " bodies and obstacles the timed queries met",
                                 g_aiQueryHits > 0});
    bench::PrintVerdict(bench::RatioVerdict("AI update / its queries made directly, 50 trucks", g_aiSeconds,
                                            g_querySeconds, 1.5, ai.text, ai.held));
    const double aiFrames = double(g_aiTimedFrames);
    bench::PrintValueVerdict("AI update per frame", aiFrames > 0 ? g_aiSeconds / aiFrames * 1e3 : -1.0, 1.0, "ms",
                             aiOurs, false);
    bench::PrintValueVerdict("AI update heap allocations",
                             g_aiFrames ? double(g_aiAllocations) / double(g_aiFrames) : -1.0, 0.0, "allocs/frame",
                             aiOurs, false);
    DestroyEntityContainer();
    GameEventManager::Destroy();
    PhysicsActor::Release(g_world->floor);
    PhysicsShared::SetGameMaterialLookup(nullptr);
    PhysicsWorld::ReleaseScene();
    PhysicsWorld::Shutdown();
    EntityDefs::Destroy(EntityDefs::Get());
    ModelManager::Destroy();
    rend::Shutdown();
    ScriptServer::Get()->Shutdown();
    FileServer::Get()->Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(g_world->root, ec);
    delete g_world;
    benchmark::Shutdown();
    return bench::ExitCode();
}
